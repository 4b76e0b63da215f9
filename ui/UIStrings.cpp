/*
 * Builds each language's string cache off to the side and then swaps it in under the mutex.
 * Readers going through CachedText or Copy therefore see either the whole old set or the whole new
 * set. Slide texts are read as title/text pairs of ids starting at 226. The holder is a
 * function-local static, made on first use.
 */
#include "ui/UIStrings.h"

#include "common/StringUtil.h"
#include "common/StringTable.h"

std::wstring EscapeAmpersands(std::wstring text) {
  ReplaceAll(text, L"&", L"&&");
  return text;
}

const std::vector<UINT>& CachedStringIds() {
  static const std::vector<UINT> ids = [] {
    std::vector<UINT> list = {131, 129, 130, 282, 327, 328, 296, 321, 132, 133, 146, 134, 137, 313, 138, 139,
                              145, 144, 370, 221, 222, 223, 149, 225};
    // The 32 ids 226 to 257 include the slides' title and text pairs.
    for (UINT id = 226; id <= 257; ++id) list.push_back(id);
    const UINT rest[] = {141, 142, 159, 143, 136, 319, 140, 150, 152, 345, 358, 346, 348, 347, 349, 350,
                         351, 371, 352, 353, 354, 355, 314, 356, 357, 361, 362, 363, 364, 365, 366, 367,
                         369, 373, 374, 375, 376, 377, 380, 1091, 1092, 1093, 1095, 1097, 1098};
    list.insert(list.end(), std::begin(rest), std::end(rest));
    return list;
  }();
  return ids;
}

std::wstring CUIStrings::GetString(UINT id) { return texts_[id]; }

CUIStrings UIStringsVersion::Copy() {
  std::lock_guard<std::mutex> guard(lock_);
  return strings_;
}

bool UIStringsVersion::SetLanguage(LANGID languageId) {
  LANGID table = ResolveTableLanguage(languageId);
  CUIStrings filled;
  filled.SetLanguageId(languageId);
  for (UINT id : CachedStringIds()) {
    std::wstring text;
    // With no table, the text stays empty but is still stored, so every listed id is present in
    // the new cache.
    if (table) LoadTableString(table, id, text);
    ReplaceAll(text, L"[PRODUCTNAME]", L"Tavo Installer");
    filled.Store(id, std::move(text));
  }
  // The lock covers only the swap; loading runs unlocked, so readers are not held up while a
  // language loads.
  std::lock_guard<std::mutex> guard(lock_);
  strings_ = std::move(filled);
  return table != 0;
}

std::wstring UIStringsVersion::CachedText(UINT id) {
  std::lock_guard<std::mutex> guard(lock_);
  return strings_.GetString(id);
}

namespace {
constexpr int kSlides = 4;
constexpr UINT kFirstSlideTitle = 226;
}  // namespace

std::wstring UIStringsCommunicationFree::SlideTitle(int index) {
  // An out-of-range index falls back to slide 0.
  if (index < 0 || index >= kSlides) index = 0;
  // For example, index 2 reads title 226 + 4 = 230, and SlideText reads 231.
  return CachedText(kFirstSlideTitle + 2 * index);
}

std::wstring UIStringsCommunicationFree::SlideText(int index) {
  if (index < 0 || index >= kSlides) index = 0;
  return CachedText(kFirstSlideTitle + 1 + 2 * index);
}

int UIStringsCommunicationFree::SlideCount() { return kSlides; }

UIStringsVersion& UIStrings() {
  static UIStringsCommunicationFree holder;
  return holder;
}
