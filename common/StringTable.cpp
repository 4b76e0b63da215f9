#include "common/StringTable.h"

#include <atomic>
#include <vector>

namespace {

std::atomic<HMODULE> g_module{nullptr};
// 0 = not chosen yet: follow the thread's UI language.
std::atomic<LANGID> g_uiLanguage{0};

constexpr LANGID kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// String tables are stored in blocks of 16 texts; block n holds the ids 16(n-1) .. 16n-1.
UINT BlockOf(UINT id) { return id / 16 + 1; }

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
  reinterpret_cast<std::set<LANGID>*>(param)->insert(language);
  return TRUE;
}

BOOL CALLBACK CollectBlock(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
  if (IS_INTRESOURCE(name)) {
    reinterpret_cast<std::vector<UINT>*>(param)->push_back(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)));
  }
  return TRUE;
}

std::set<LANGID> BlockLanguages(UINT block) {
  std::set<LANGID> languages;
  EnumResourceLanguagesW(StringResourceModule(), RT_STRING, MAKEINTRESOURCEW(block),
                         CollectLanguage, reinterpret_cast<LONG_PTR>(&languages));
  return languages;
}

std::vector<UINT> StringBlocks() {
  std::vector<UINT> blocks;
  EnumResourceNamesW(StringResourceModule(), RT_STRING, CollectBlock,
                     reinterpret_cast<LONG_PTR>(&blocks));
  return blocks;
}

// The 16 texts of one block in exactly `language`. The resource lookup itself falls back to
// other languages when the block is missing, so the block's languages are checked first.
bool ReadBlock(UINT block, LANGID language, std::wstring (&texts)[16]) {
  if (BlockLanguages(block).count(language) == 0) return false;
  HMODULE module = StringResourceModule();
  HRSRC info = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(block), language);
  if (!info) return false;
  HGLOBAL loaded = LoadResource(module, info);
  const auto* data = loaded ? static_cast<const WCHAR*>(LockResource(loaded)) : nullptr;
  DWORD size = SizeofResource(module, info) / sizeof(WCHAR);
  if (!data) return false;
  DWORD pos = 0;
  for (auto& text : texts) {
    if (pos >= size) break;
    DWORD length = data[pos++];
    if (length > size - pos) return false;  // damaged block: trust none of it
    text.assign(data + pos, length);
    pos += length;
  }
  return true;
}

}  // namespace

void SetStringResourceModule(HMODULE module) { g_module = module; }

HMODULE StringResourceModule() {
  HMODULE module = g_module;
  return module ? module : GetModuleHandleW(nullptr);
}

std::set<LANGID> StringTableLanguages() {
  std::set<LANGID> languages;
  for (UINT block : StringBlocks()) {
    for (LANGID language : BlockLanguages(block)) languages.insert(language);
  }
  return languages;
}

LANGID ResolveTableLanguage(LANGID languageId) {
  std::set<LANGID> languages = StringTableLanguages();
  if (languages.count(languageId)) return languageId;
  LANGID primary = MAKELANGID(PRIMARYLANGID(languageId), SUBLANG_NEUTRAL);
  if (languages.count(primary)) return primary;
  return 0;
}

bool LoadTableString(LANGID tableLanguage, UINT id, std::wstring& text) {
  std::wstring texts[16];
  if (!ReadBlock(BlockOf(id), tableLanguage, texts)) return false;
  // An empty entry is how a string table marks an id it does not have.
  if (texts[id % 16].empty()) return false;
  text = texts[id % 16];
  return true;
}

std::map<UINT, std::wstring> ReadStringTable(LANGID tableLanguage) {
  std::map<UINT, std::wstring> table;
  for (UINT block : StringBlocks()) {
    std::wstring texts[16];
    if (!ReadBlock(block, tableLanguage, texts)) continue;
    for (UINT i = 0; i < 16; ++i) {
      if (!texts[i].empty()) table[(block - 1) * 16 + i] = texts[i];
    }
  }
  return table;
}

void SetUiLanguage(LANGID languageId) {
  g_uiLanguage = languageId;
  SetThreadUILanguage(languageId);
}

LANGID UiLanguage() {
  LANGID language = g_uiLanguage;
  return language ? language : GetThreadUILanguage();
}

std::wstring LoadUiString(UINT id) {
  std::wstring text;
  LANGID table = ResolveTableLanguage(UiLanguage());
  if (table && LoadTableString(table, id, text)) return text;
  if (table != kEnglishUs && LoadTableString(kEnglishUs, id, text)) return text;
  return std::wstring();
}
