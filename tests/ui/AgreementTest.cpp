// The licence agreements: each "EULA" resource of the real program unzips to one RTF
// document that the agreement viewer (RichEdit 5.0) loads, in the right language.
#include <gtest/gtest.h>

#include <windows.h>
#include <richedit.h>

#include <set>

#include "InstallerResources.h"
#include "common/TextConvert.h"
#include "common/UniqueHandle.h"
#include "support/TestSupport.h"
#include "ui/Agreement.h"
#include "ui/StringTable.h"

namespace {

struct AgreementCase {
  LANGID language;
  UINT resource;
  const wchar_t* source;  // text the RTF is generated from
};

const AgreementCase kAgreements[] = {
    {0x0409, 297, L"en"}, {0x0407, 298, L"de"},    {0x0C0A, 300, L"es"},    {0x040C, 301, L"fr"},
    {0x0410, 302, L"it"}, {0x0411, 303, L"ja"},    {0x0412, 304, L"ko"},    {0x0013, 305, L"nl"},
    {0x0415, 306, L"pl"}, {0x041D, 307, L"sv"},    {0x0804, 308, L"zh-CN"}, {0x0404, 309, L"zh-TW"},
    {0x0416, 310, L"pt-BR"}, {0x0419, 311, L"ru"},
};

struct StreamSource {
  const std::string* data;
  size_t pos;
};

DWORD CALLBACK FeedRtf(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given) {
  auto* source = reinterpret_cast<StreamSource*>(cookie);
  size_t count = std::min(static_cast<size_t>(wanted), source->data->size() - source->pos);
  memcpy(buffer, source->data->data() + source->pos, count);
  source->pos += count;
  *given = static_cast<LONG>(count);
  return 0;
}

// Loads the document into a RichEdit 5.0 control as the welcome screen does and returns the
// plain text it shows; empty when the control rejects the document.
std::wstring ShowInRichEdit(const std::string& rtf) {
  static HMODULE library = LoadLibraryW(L"msftedit.dll");
  if (!library) return L"";
  HWND edit = CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_POPUP | ES_MULTILINE, 0, 0, 400, 300, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!edit) return L"";
  SendMessageW(edit, EM_EXLIMITTEXT, 0, 16777215);
  StreamSource source{&rtf, 0};
  EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, FeedRtf};
  LRESULT read = SendMessageW(edit, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
  std::wstring text;
  if (read > 0 && stream.dwError == 0) {
    GETTEXTLENGTHEX lengthQuery{GTL_DEFAULT, 1200};
    LRESULT length = SendMessageW(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&lengthQuery), 0);
    text.resize(length + 1);
    GETTEXTEX textQuery{static_cast<DWORD>((length + 1) * sizeof(wchar_t)), GT_DEFAULT, 1200, nullptr, nullptr};
    LRESULT copied = SendMessageW(edit, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&textQuery),
                                  reinterpret_cast<LPARAM>(&text[0]));
    text.resize(copied);
  }
  DestroyWindow(edit);
  return text;
}

std::wstring FirstLineOf(const std::wstring& sourceFile) {
  std::wstring text = Utf8ToWide(testing_support::ReadFileBytes(sourceFile));
  return text.substr(0, text.find_first_of(L"\r\n"));
}

class Agreements : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(resources_.loaded()) << "cannot map TavoInstaller.exe"; }
  InstallerResources resources_;
};

}  // namespace

TEST_F(Agreements, EachLanguageUnzipsToAnRtfDocumentTheViewerShows) {
  std::set<std::string> documents;
  for (const AgreementCase& c : kAgreements) {
    SCOPED_TRACE(WideToUtf8(c.source));
    EXPECT_EQ(AgreementResourceId(c.language), c.resource);
    std::string rtf;
    ASSERT_TRUE(LoadAgreementRtf(c.resource, rtf));
    EXPECT_TRUE(documents.insert(rtf).second) << "same document as another language";
    std::wstring title = FirstLineOf(testing_support::SourcePath(std::wstring(L"resources\\eula\\eula_") + c.source + L".txt"));
    ASSERT_FALSE(title.empty());
    std::wstring shown = ShowInRichEdit(rtf);
    EXPECT_EQ(shown.rfind(title, 0), 0u) << "viewer shows: " << WideToUtf8(shown.substr(0, 80));
    // The whole document arrived: it ends with the maker's name, the last line of the text.
    std::wstring trimmed = shown.substr(0, shown.find_last_not_of(L"\r\n ") + 1);
    EXPECT_TRUE(trimmed.size() >= 7 && trimmed.compare(trimmed.size() - 7, 7, L"Tavo AG") == 0)
        << "viewer ends with: " << WideToUtf8(trimmed.substr(trimmed.size() > 40 ? trimmed.size() - 40 : 0));
  }
}

TEST_F(Agreements, LanguagesWithoutTheirOwnAgreementGetTheEnglishOne) {
  for (LANGID language : {0x041F, 0x0406, 0x0405, 0x0408, 0x041E, 0x0816, 0x0813, 0x0422, 0x0000})
    EXPECT_EQ(AgreementResourceId(language), 297u) << std::hex << language;
}

TEST_F(Agreements, MissingOrForeignResourcesAreRefused) {
  std::string rtf = "untouched";
  EXPECT_FALSE(LoadAgreementRtf(299, rtf));  // no agreement has that id
  EXPECT_FALSE(LoadAgreementRtf(133, rtf));
  // A module without agreements (the test program itself).
  SetStringResourceModule(GetModuleHandleW(nullptr));
  EXPECT_FALSE(LoadAgreementRtf(297, rtf));
  EXPECT_EQ(rtf, "untouched");
}
