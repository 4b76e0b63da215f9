// The licence agreements: each "EULA" resource of the real program unzips to one RTF
// document that the agreement viewer (RichEdit 5.0) loads, in the right language.
#include <gtest/gtest.h>

#include <windows.h>
#include <richedit.h>

#include <minizip/zip.h>

#include <set>
#include <vector>

#include "InstallerResources.h"
#include "common/TextConvert.h"
#include "support/TestSupport.h"
#include "ui/Agreement.h"
#include "common/StringTable.h"

namespace {

// Each row ties a language to the resource id that AgreementResourceId must choose for it, and to
// the text the viewer must show first for that resource.
struct AgreementCase {
  LANGID language;
  UINT resource;
  const wchar_t* title;  // first line of the language's agreement text
};

// The ids run from 297 to 311 with 299 left out, and MissingOrForeignResourcesAreRefused counts on
// 299 having no agreement; 297, the first row, is the resource every other language falls back to.
const AgreementCase kAgreements[] = {
    {0x0409, 297, L"Tavo Software End-User License Agreement"},
    {0x0407, 298, L"Tavo Software \u2013 Endbenutzer-Lizenzvereinbarung"},
    {0x0C0A, 300, L"Contrato de licencia para el usuario final del software Tavo"},
    {0x040C, 301, L"Contrat de licence utilisateur final des logiciels Tavo"},
    {0x0410, 302, L"Contratto di licenza con l'utente finale del software Tavo"},
    {0x0411, 303, L"Tavo \u30BD\u30D5\u30C8\u30A6\u30A7\u30A2 \u30A8\u30F3\u30C9 \u30E6\u30FC\u30B6\u30FC\u4F7F\u7528\u8A31\u8AFE\u5951\u7D04"},
    {0x0412, 304, L"Tavo \uC18C\uD504\uD2B8\uC6E8\uC5B4 \uCD5C\uC885 \uC0AC\uC6A9\uC790 \uC0AC\uC6A9\uAD8C \uACC4\uC57D"},
    {0x0013, 305, L"Licentieovereenkomst voor eindgebruikers van Tavo-software"},
    {0x0415, 306, L"Umowa licencyjna u\u017Cytkownika ko\u0144cowego oprogramowania Tavo"},
    {0x041D, 307, L"Licensavtal f\u00F6r slutanv\u00E4ndare av Tavo-programvara"},
    {0x0804, 308, L"Tavo \u8F6F\u4EF6\u6700\u7EC8\u7528\u6237\u8BB8\u53EF\u534F\u8BAE"},
    {0x0404, 309, L"Tavo \u8EDF\u9AD4\u4F7F\u7528\u8005\u6388\u6B0A\u5408\u7D04"},
    {0x0416, 310, L"Contrato de Licen\u00E7a de Usu\u00E1rio Final do Software Tavo"},
    {0x0419, 311, L"\u041B\u0438\u0446\u0435\u043D\u0437\u0438\u043E\u043D\u043D\u043E\u0435 \u0441\u043E\u0433\u043B\u0430\u0448\u0435\u043D\u0438\u0435 \u0441 \u043A\u043E\u043D\u0435\u0447\u043D\u044B\u043C \u043F\u043E\u043B\u044C\u0437\u043E\u0432\u0430\u0442\u0435\u043B\u0435\u043C \u043F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u043D\u043E\u0433\u043E \u043E\u0431\u0435\u0441\u043F\u0435\u0447\u0435\u043D\u0438\u044F Tavo"},
};

// Read position in an RTF string that EM_STREAMIN pulls through FeedRtf; pos only grows by what
// was copied, so it never passes data->size().
struct StreamSource {
  const std::string* data;
  size_t pos;
};

// RichEdit calls this again and again with room for `wanted` bytes, and it hands over the next
// slice. Once pos reaches the end the count is 0, and *given of 0 with a return of 0 ends the
// stream. A 10000-byte document read in 4096-byte requests gets 4096, 4096, 1808, then 0.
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
  // Static, so msftedit.dll loads once for the whole test process; the MSFTEDIT_CLASS window class
  // exists only after the library has loaded.
  static HMODULE library = LoadLibraryW(L"msftedit.dll");
  if (!library) return L"";
  HWND edit = CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_POPUP | ES_MULTILINE, 0, 0, 400, 300, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!edit) return L"";
  // A rich edit control's default limit is 32767 characters, so a long agreement would be cut
  // short and the check on its last line would fail.
  SendMessageW(edit, EM_EXLIMITTEXT, 0, 16777215);
  StreamSource source{&rtf, 0};
  EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, FeedRtf};
  // EM_STREAMIN returns the number of characters it read, and dwError holds any error from the
  // stream, so the text is taken only when both show success.
  LRESULT read = SendMessageW(edit, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
  std::wstring text;
  if (read > 0 && stream.dwError == 0) {
    // Code page 1200 is UTF-16, so the length is counted in wchar_t units, the same unit
    // EM_GETTEXTEX then writes.
    GETTEXTLENGTHEX lengthQuery{GTL_DEFAULT, 1200};
    LRESULT length = SendMessageW(edit, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&lengthQuery), 0);
    // The +1 leaves room for the terminating null that EM_GETTEXTEX writes, and cb gives that size
    // in bytes. The resize after the copy then drops the null.
    text.resize(length + 1);
    GETTEXTEX textQuery{static_cast<DWORD>((length + 1) * sizeof(wchar_t)), GT_DEFAULT, 1200, nullptr, nullptr};
    LRESULT copied = SendMessageW(edit, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&textQuery),
                                  reinterpret_cast<LPARAM>(&text[0]));
    text.resize(copied);
  }
  DestroyWindow(edit);
  return text;
}

// SetUp stops every test at once when the installer's resources are not loaded, so no test reads
// resources from an unmapped module.
class Agreements : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(resources_.loaded()) << "cannot map TavoInstaller.exe"; }
  InstallerResources resources_;
};

}  // namespace

TEST_F(Agreements, EachLanguageUnzipsToAnRtfDocumentTheViewerShows) {
  std::set<std::string> documents;
  for (const AgreementCase& c : kAgreements) {
    SCOPED_TRACE(c.resource);
    EXPECT_EQ(AgreementResourceId(c.language), c.resource);
    std::string rtf;
    ASSERT_TRUE(LoadAgreementRtf(c.resource, rtf));
    // insert().second is false when another language already produced the same bytes, which would
    // mean two ids point to one document.
    EXPECT_TRUE(documents.insert(rtf).second) << "same document as another language";
    const std::wstring title = c.title;
    std::wstring shown = ShowInRichEdit(rtf);
    // rfind(title, 0) only looks for a match at position 0, so this tests that the shown text
    // starts with the title.
    EXPECT_EQ(shown.rfind(title, 0), 0u) << "viewer shows: " << WideToUtf8(shown.substr(0, 80));
    // The whole document arrived: it ends with the maker's name, the last line of the text.
    std::wstring trimmed = shown.substr(0, shown.find_last_not_of(L"\r\n ") + 1);
    // When shown is empty or holds only CR, LF and spaces, find_last_not_of returns npos, npos + 1
    // wraps to 0 and trimmed is empty. The size check guards compare in that case, and the message
    // prints at most the last 40 characters.
    EXPECT_TRUE(trimmed.size() >= 7 && trimmed.compare(trimmed.size() - 7, 7, L"Tavo AG") == 0)
        << "viewer ends with: " << WideToUtf8(trimmed.substr(trimmed.size() > 40 ? trimmed.size() - 40 : 0));
  }
}

// None of these languages has a row in kAgreements, and neither does 0, so each must map to 297.
TEST_F(Agreements, LanguagesWithoutTheirOwnAgreementGetTheEnglishOne) {
  for (LANGID language : {0x041F, 0x0406, 0x0405, 0x0408, 0x041E, 0x0816, 0x0813, 0x0422, 0x0000})
    EXPECT_EQ(AgreementResourceId(language), 297u) << std::hex << language;
}

// After each refusal rtf must still read "untouched": a failed load leaves its output alone.
TEST_F(Agreements, MissingOrForeignResourcesAreRefused) {
  std::string rtf = "untouched";
  EXPECT_FALSE(LoadAgreementRtf(299, rtf));  // no agreement has that id
  EXPECT_FALSE(LoadAgreementRtf(133, rtf));
  // A module without agreements (the test program itself).
  SetStringResourceModule(GetModuleHandleW(nullptr));
  EXPECT_FALSE(LoadAgreementRtf(297, rtf));
  EXPECT_EQ(rtf, "untouched");
}

namespace {

// A zip archive written by minizip with the given entries, read back as bytes.
std::string MakeArchive(const testing_support::ScratchDir& dir,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
  // zipOpen64 takes a narrow char path, so the wide path is converted first.
  std::string path = WideToAnsi(dir / L"made.zip");
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return "";
  for (const auto& [name, content] : entries) {
    zip_fileinfo info{};
    zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  // The file is read only after zipClose has written the central directory. With no entries the
  // result is still not empty, because it holds the end-of-directory record.
  return testing_support::ReadFileBytes(dir / L"made.zip");
}

}  // namespace

// The real first agreement must extract, which proves the extractor works, before each damaged
// copy is shown to fail.
TEST_F(Agreements, DamagedArchivesAreRefused) {
  HMODULE module = StringResourceModule();
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(297), L"EULA");
  ASSERT_NE(info, nullptr);
  const char* data = static_cast<const char*>(LockResource(LoadResource(module, info)));
  const std::string archive(data, SizeofResource(module, info));
  std::string rtf;
  ASSERT_TRUE(ExtractAgreementRtf(archive.data(), archive.size(), rtf));

  // Cutting the archive in half drops the central directory that a zip reader finds at the end of
  // the file.
  std::string truncated = archive.substr(0, archive.size() / 2);
  std::string corrupted = archive;
  corrupted[60] ^= 0x5A;  // inside the compressed document, past the 30-byte header and name
  testing_support::ScratchDir dir;
  // A well-formed archive with an entry whose content is not RTF, so the refusal has to come from
  // checking the content, not the archive.
  std::string notRtf = MakeArchive(dir, {{"License.rtf", "Just plain text, not a document"}});
  std::string empty = MakeArchive(dir, {});
  ASSERT_FALSE(notRtf.empty());
  ASSERT_FALSE(empty.empty());
  // 4096 bytes that contain no zip signature anywhere.
  const std::string garbage(4096, 'x');

  for (const std::string* bad : std::vector<const std::string*>{&truncated, &corrupted, &notRtf, &empty, &garbage}) {
    rtf = "untouched";
    EXPECT_FALSE(ExtractAgreementRtf(bad->data(), bad->size(), rtf)) << bad->size();
    EXPECT_EQ(rtf, "untouched");
  }
  // A null pointer with a size of 0 is refused as well.
  EXPECT_FALSE(ExtractAgreementRtf(nullptr, 0, rtf));
}
