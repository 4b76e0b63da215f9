// Shows a sample of every UI language's texts in a real window, one language after the
// other, and saves each window as a bitmap: completion, error and unsupported-system texts,
// the popup buttons at their dialog sizes, the main buttons, check-box texts and a slide.
// Popup button texts that do not fit are listed in clipped.txt beside the pictures, the
// widest main-button text of each language in main-buttons.txt.
//
//   ui_language_sampler.exe <TavoInstaller.exe> <output folder> [language id ...]
// Without language ids every language of the list is shown; ids are hexadecimal (0411).
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/StringUtil.h"
#include "common/TextConvert.h"
#include "support/ScreenCapture.h"
#include "ui/Languages.h"
#include "ui/LineBreaking.h"
#include "ui/LocaleNames.h"
#include "common/StringTable.h"
#include "ui/UIStrings.h"

namespace {

constexpr int kWidth = 640;   // the main window: 425 x 325 dialog units of "MS Shell Dlg" 8 pt
constexpr int kHeight = 600;
constexpr COLORREF kText = RGB(51, 51, 51);
constexpr COLORREF kLink = RGB(7, 107, 206);
constexpr COLORREF kGreen = RGB(42, 171, 111);

struct Sample {
  LANGID language = 0;
  std::vector<std::wstring> clipped;  // popup buttons, whose sizes the dialogs fix
  int widestMainLabel = 0;            // the main buttons are sized by the window's layout
};
Sample g_sample;

HFONT MakeFont(const wchar_t* face, int points, bool bold = false, bool underline = false) {
  HDC screen = GetDC(nullptr);
  int height = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, underline, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, face);
}

// Draws wrapped text in a box and returns the height used.
int DrawBlock(HDC dc, HFONT font, COLORREF color, const std::wstring& text, int x, int y, int width) {
  SelectObject(dc, font);
  SetTextColor(dc, color);
  if (NeedsWrapAnywhere(g_sample.language)) {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    int used = 0;
    const auto measure = [dc](const std::wstring& part) {
      SIZE extent{};
      GetTextExtentPoint32W(dc, part.c_str(), static_cast<int>(part.size()), &extent);
      return static_cast<int>(extent.cx);
    };
    // Laid out as the installer lays out such text (its screen text control).
    for (const std::wstring& line : BreakLinesAnywhere(text, width, measure)) {
      TextOutW(dc, x, y + used, line.c_str(), static_cast<int>(line.size()));
      used += metrics.tmHeight;
    }
    return used;
  }
  RECT box{x, y, x + width, y + 1000};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, DT_WORDBREAK | DT_NOPREFIX);
  return box.bottom - box.top;
}

// The link tags are not shown: the part between them is drawn in the link colour after the text.
int DrawTagged(HDC dc, HFONT font, HFONT linkFont, const std::wstring& text, int x, int y, int width) {
  size_t open = text.find(L"<a>");
  size_t close = text.find(L"</a>");
  if (open == std::wstring::npos || close == std::wstring::npos || close < open)
    return DrawBlock(dc, font, kText, text, x, y, width);
  int used = DrawBlock(dc, font, kText, text.substr(0, open), x, y, width);
  used += DrawBlock(dc, linkFont, kLink, text.substr(open + 3, close - open - 3), x, y + used, width);
  if (close + 4 < text.size()) used += DrawBlock(dc, font, kText, text.substr(close + 4), x, y + used, width);
  return used;
}

// A button of `width` x `height` pixels; a label wider than the button is reported.
void DrawButton(HDC dc, HFONT font, UINT id, const std::wstring& label, int x, int y, int width, int height,
                bool main) {
  HBRUSH fill = CreateSolidBrush(main ? kGreen : RGB(225, 225, 225));
  HGDIOBJ oldBrush = SelectObject(dc, fill);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(main ? NULL_PEN : BLACK_PEN));
  RoundRect(dc, x, y, x + width, y + height, 6, 6);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(fill);
  SelectObject(dc, font);
  SetTextColor(dc, main ? RGB(255, 255, 255) : RGB(0, 0, 0));
  RECT box{x, y, x + width, y + height};
  DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SIZE extent{};
  GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &extent);
  if (main) {
    g_sample.widestMainLabel = std::max<int>(g_sample.widestMainLabel, extent.cx);
  } else if (extent.cx > width - 6) {
    g_sample.clipped.push_back(FormatWide(L"%04x %u: %d px text in a %d px button: %s", g_sample.language,
                                          id, static_cast<int>(extent.cx), width, label.c_str()));
  }
}

void Paint(HWND window, HDC dc) {
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetBkMode(dc, TRANSPARENT);

  // The fonts the screens and popups use.
  HFONT dialog = MakeFont(L"MS Shell Dlg", 8);
  HFONT text = MakeFont(L"Segoe UI", 9);
  HFONT link = MakeFont(L"Segoe UI", 9, false, true);
  HFONT title = MakeFont(L"Segoe UI", 12, true);
  HFONT button = MakeFont(L"Segoe UI", 9, true);

  CUIStrings cache = UIStrings().Copy();
  const int left = 20;
  const int width = kWidth - 2 * left;
  int y = 12;
  std::wstring header = LoadUiString(LanguageList()[LanguagePosition(g_sample.language)].nameStringId) + L"   (" +
                        LocaleNameOf(g_sample.language) + FormatWide(L", 0x%04X)", g_sample.language);
  y += DrawBlock(dc, dialog, RGB(125, 125, 125), header, left, y, width) + 8;

  std::wstring installed = LoadUiString(349);
  ReplaceAll(installed, L"[TAVOHUB]", L"Tavo Hub");
  y += DrawBlock(dc, title, RGB(0, 0, 0), installed, left, y, width) + 4;
  y += DrawTagged(dc, text, link, cache.GetString(348), left, y, width) + 6;
  std::wstring done = LoadUiString(383);
  y += DrawBlock(dc, text, kText, done, left, y, width) + 4;
  y += DrawBlock(dc, link, kLink, cache.GetString(159), left, y, width) + 10;

  y += DrawBlock(dc, title, RGB(0, 0, 0), cache.GetString(141), left, y, width) + 4;
  std::wstring error = cache.GetString(221) + cache.GetString(370);
  ReplaceAll(error, L"Tavo Installer", L"Tavo Reel");
  y += DrawTagged(dc, text, link, error, left, y, width) + 6;
  std::wstring verify = LoadUiString(253);
  ReplaceAll(verify, L"[COMPONENT]", L"Tavo Reel");
  y += DrawBlock(dc, dialog, kText, verify, left, y, 285) + 4;  // the popup's text: 190 dialog units
  y += DrawBlock(dc, dialog, kText, cache.GetString(143), left, y, 285) + 8;

  // Popup buttons at their dialog sizes: 83 x 14 dialog units (retry/confirm) and 96 x 14
  // (restart; both answers widen together to the longer text and a margin of 10 px a side).
  int x = left;
  for (UINT id : {255u, 256u, 257u}) {
    DrawButton(dc, dialog, id, LoadUiString(id), x, y, 124, 23, false);
    x += 134;
  }
  y += 31;
  x = left;
  int restartWidth = 144;
  SelectObject(dc, dialog);
  for (UINT id : {222u, 223u}) {
    SIZE extent{};
    std::wstring label = LoadUiString(id);
    GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &extent);
    restartWidth = std::max<int>(restartWidth, extent.cx + 20);
  }
  for (UINT id : {222u, 223u}) {
    DrawButton(dc, dialog, id, LoadUiString(id), x, y, restartWidth, 23, false);
    x += restartWidth + 10;
  }
  y += 31;
  x = left;
  for (UINT id : {133u, 357u, 149u, 142u}) {
    DrawButton(dc, button, id, LoadUiString(id), x, y, 140, 30, true);
    x += 150;
  }
  y += 40;

  std::wstring space = cache.GetString(361);
  ReplaceAll(space, L"[FREESPACE]", L"12");
  ReplaceAll(space, L"[TOTALSPACE]", L"465");
  for (const std::wstring& line : {cache.GetString(129), cache.GetString(282), cache.GetString(327), space}) {
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, left, y + 2, left + 10, y + 12);
    y += DrawBlock(dc, dialog, kText, line, left + 16, y, width - 16) + 2;
  }
  y += 8;
  y += DrawBlock(dc, title, RGB(0, 0, 0), UIStrings().SlideTitle(1), left, y, width) + 2;
  DrawBlock(dc, text, kText, UIStrings().SlideText(1), left, y, width);

  for (HFONT font : {dialog, text, link, title, button}) DeleteObject(font);
}

LRESULT CALLBACK SampleProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    Paint(window, dc);
    EndPaint(window, &ps);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Copies the window's client area as the screen shows it into a 24-bit bitmap file.
bool SaveClient(HWND window, const std::wstring& path) {
  RECT client;
  GetClientRect(window, &client);
  HDC windowDc = GetDC(window);
  const bool ok = SaveBitmapFile(windowDc, client, path);
  ReleaseDC(window, windowDc);
  return ok;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) {
    fprintf(stderr, "usage: ui_language_sampler <TavoInstaller.exe> <output folder> [language id ...]\n");
    return 2;
  }
  std::vector<LANGID> wanted;
  for (int i = 3; i < argc; ++i) wanted.push_back(static_cast<LANGID>(wcstoul(argv[i], nullptr, 16)));
  HMODULE resources = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!resources) {
    fprintf(stderr, "cannot load %s\n", WideToUtf8(argv[1]).c_str());
    return 1;
  }
  SetStringResourceModule(resources);
  std::wstring folder = argv[2];
  CreateDirectoryW(folder.c_str(), nullptr);

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = SampleProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.lpszClassName = L"TavoLanguageSample";
  RegisterClassW(&windowClass);

  std::vector<std::wstring> clipped;
  std::vector<std::wstring> mainLabels;
  int failures = 0;
  int shown = 0;
  for (size_t i = 0; i < LanguageList().size(); ++i) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), LanguageList()[i].languageId) == wanted.end())
      continue;
    ++shown;
    g_sample = Sample{LanguageList()[i].languageId, {}, 0};
    ApplyLanguageChange(g_sample.language);
    RECT frame{0, 0, kWidth, kHeight};
    AdjustWindowRect(&frame, WS_POPUP | WS_BORDER, FALSE);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, windowClass.lpszClassName, L"Tavo Installer", WS_POPUP | WS_BORDER,
                                  0, 0, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance,
                                  nullptr);
    if (!window) return 1;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    for (int round = 0; round < 5; ++round) {
      PumpMessages();
      Sleep(60);
    }
    std::wstring name = FormatWide(L"%s\\%02d-%04x.bmp", folder.c_str(), static_cast<int>(i), g_sample.language);
    if (!SaveClient(window, name)) ++failures;
    DestroyWindow(window);
    PumpMessages();
    clipped.insert(clipped.end(), g_sample.clipped.begin(), g_sample.clipped.end());
    mainLabels.push_back(FormatWide(L"%04x: widest main-button text %d px", g_sample.language,
                                    g_sample.widestMainLabel));
  }

  std::string report;
  for (const auto& line : clipped) report += WideToUtf8(line) + "\n";
  std::string widths;
  for (const auto& line : mainLabels) widths += WideToUtf8(line) + "\n";
  HANDLE widthFile = CreateFileW((folder + L"\\main-buttons.txt").c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (widthFile != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(widthFile, widths.data(), static_cast<DWORD>(widths.size()), &written, nullptr);
    CloseHandle(widthFile);
  }
  // Appended: the script runs one pass per group of scripts.
  HANDLE out = CreateFileW((folder + L"\\clipped.txt").c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    CloseHandle(out);
  }
  printf("%d languages rendered, %d pictures failed, %d clipped labels\n", shown, failures,
         static_cast<int>(clipped.size()));
  return failures == 0 ? 0 : 1;
}
