#include "common/StringTable.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/PackedImage.h"

namespace {

std::atomic<HMODULE> g_module{nullptr};
// 0 = not chosen yet: follow the thread's UI language.
std::atomic<LANGID> g_uiLanguage{0};

constexpr LANGID kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// String tables are stored in blocks of 16 texts; block n holds the ids 16(n-1) .. 16n-1.
UINT BlockOf(UINT id) { return id / 16 + 1; }

// The blocks travel packed in two resources (resources/strings): US English, which every run
// needs as the fallback, alone, and every other language together; each holds records of
// <u16 language><u16 block><u32 byte length><the block as a string-table resource holds it>.
// A run in English never unpacks the other languages.
const wchar_t kPackedTablesType[] = L"TEXTS";
constexpr WORD kOtherLanguagesId = 1;
constexpr WORD kEnglishUsId = 2;

struct Tables {
  std::vector<unsigned char> bytes;
  // (language, block) -> offset and length of the block in `bytes`.
  std::map<std::pair<LANGID, UINT>, std::pair<size_t, size_t>> blocks;
  std::set<LANGID> languages;
};

std::mutex g_tablesLock;
HMODULE g_tablesModule = nullptr;  // the module the parts below were unpacked from
std::shared_ptr<const Tables> g_english, g_others;

std::shared_ptr<const Tables> UnpackTables(HMODULE module, WORD resourceId) {
  auto tables = std::make_shared<Tables>();
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(resourceId), kPackedTablesType);
  HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
  const void* packed = loaded ? LockResource(loaded) : nullptr;
  if (!packed || !UnpackImage(packed, SizeofResource(module, info), &tables->bytes)) return tables;
  const std::vector<unsigned char>& bytes = tables->bytes;
  size_t pos = 0;
  while (bytes.size() - pos >= 8) {
    const unsigned char* head = bytes.data() + pos;
    const LANGID language = static_cast<LANGID>(head[0] | (head[1] << 8));
    const UINT block = static_cast<UINT>(head[2] | (head[3] << 8));
    const size_t length = static_cast<size_t>(head[4]) | (static_cast<size_t>(head[5]) << 8) |
                          (static_cast<size_t>(head[6]) << 16) | (static_cast<size_t>(head[7]) << 24);
    pos += 8;
    if (length > bytes.size() - pos || length % sizeof(WCHAR) != 0) break;  // damaged: keep what came before
    tables->blocks[{language, block}] = {pos, length};
    tables->languages.insert(language);
    pos += length;
  }
  return tables;
}

// One part of the current string module's tables, unpacked on first use and again when a test
// points the readers at another image.
std::shared_ptr<const Tables> TablePart(WORD resourceId) {
  HMODULE module = StringResourceModule();
  std::lock_guard<std::mutex> lock(g_tablesLock);
  if (g_tablesModule != module) {
    g_tablesModule = module;
    g_english.reset();
    g_others.reset();
  }
  std::shared_ptr<const Tables>& part = resourceId == kEnglishUsId ? g_english : g_others;
  if (!part) part = UnpackTables(module, resourceId);
  return part;
}

// The part that holds `language`'s tables.
std::shared_ptr<const Tables> TablesOf(LANGID language) {
  return TablePart(language == kEnglishUs ? kEnglishUsId : kOtherLanguagesId);
}

std::set<UINT> StringBlocks(const Tables& tables) {
  std::set<UINT> blocks;
  for (const auto& entry : tables.blocks) blocks.insert(entry.first.second);
  return blocks;
}

// The 16 texts of one block in exactly `language`.
bool ReadBlock(const Tables& tables, UINT block, LANGID language, std::wstring (&texts)[16]) {
  auto found = tables.blocks.find({language, block});
  if (found == tables.blocks.end()) return false;
  const unsigned char* start = tables.bytes.data() + found->second.first;
  const DWORD size = static_cast<DWORD>(found->second.second / sizeof(WCHAR));
  std::vector<WCHAR> data(size);
  if (size != 0) std::memcpy(data.data(), start, size * sizeof(WCHAR));
  DWORD pos = 0;
  for (auto& text : texts) {
    if (pos >= size) break;
    DWORD length = data[pos++];
    if (length > size - pos) return false;  // damaged block: trust none of it
    text.assign(data.data() + pos, length);
    pos += length;
  }
  return true;
}

}  // namespace

void SetStringResourceModule(HMODULE module) {
  g_module = module;
  // Another image (or a new one loaded where the last was): its tables are unpacked afresh.
  std::lock_guard<std::mutex> lock(g_tablesLock);
  g_tablesModule = nullptr;
  g_english.reset();
  g_others.reset();
}

HMODULE StringResourceModule() {
  HMODULE module = g_module;
  return module ? module : GetModuleHandleW(nullptr);
}

std::set<LANGID> StringTableLanguages() {
  std::set<LANGID> languages = TablePart(kOtherLanguagesId)->languages;
  // Only the English part may hold US English, whatever the other holds.
  languages.erase(kEnglishUs);
  if (TablePart(kEnglishUsId)->languages.count(kEnglishUs)) languages.insert(kEnglishUs);
  return languages;
}

LANGID ResolveTableLanguage(LANGID languageId) {
  if (TablesOf(languageId)->languages.count(languageId)) return languageId;
  LANGID primary = MAKELANGID(PRIMARYLANGID(languageId), SUBLANG_NEUTRAL);
  if (TablesOf(primary)->languages.count(primary)) return primary;
  return 0;
}

bool LoadTableString(LANGID tableLanguage, UINT id, std::wstring& text) {
  std::wstring texts[16];
  if (!ReadBlock(*TablesOf(tableLanguage), BlockOf(id), tableLanguage, texts)) return false;
  // An empty entry is how a string table marks an id it does not have.
  if (texts[id % 16].empty()) return false;
  text = texts[id % 16];
  return true;
}

std::map<UINT, std::wstring> ReadStringTable(LANGID tableLanguage) {
  std::map<UINT, std::wstring> table;
  std::shared_ptr<const Tables> tables = TablesOf(tableLanguage);
  for (UINT block : StringBlocks(*tables)) {
    std::wstring texts[16];
    if (!ReadBlock(*tables, block, tableLanguage, texts)) continue;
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
