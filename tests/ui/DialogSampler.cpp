// Shows every popup dialog and the drawn controls' states in each UI language and saves each
// as a bitmap: <folder>\dialog-<name>-<state>-<language>-<dpi>.bmp. The windows are shown
// without their fade (a layered window's alpha is not visible on a virtual display).
//
//   ui_dialog_sampler.exe <output folder> [language id ...]
// Run it once per display scale (the script sets the scale through the LogPixels value).
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/TextConvert.h"
#include "support/ScreenCapture.h"
#include "resources/resource.h"
#include "ui/CustomControls.h"
#include "ui/Drawing.h"
#include "ui/ErrorDlg.h"
#include "ui/InstallSettingsDlg.h"
#include "ui/Languages.h"
#include "ui/LearnMoreDlg.h"
#include "ui/ProcessCheckDlg.h"
#include "ui/ReportDlg.h"
#include "ui/RestartDlg.h"
#include "common/StringTable.h"
#include "ui/UIStrings.h"

namespace {

std::wstring g_folder;
int g_failures = 0;
std::vector<std::wstring> g_clipped;

void Pump(int rounds = 4) {
  for (int round = 0; round < rounds; ++round) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(30);
  }
}

// The client area as the screen shows it (a virtual display without a window manager draws
// no caption).
bool SaveWindow(HWND window, const std::wstring& path) {
  RECT r;
  GetClientRect(window, &r);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
  HDC screen = GetDC(nullptr);
  const bool ok = SaveBitmapFile(screen, r, path);
  ReleaseDC(nullptr, screen);
  return ok;
}

// Notes every drawn button, radio and row whose text is wider than the control: the text's
// extent in the font the control reports (the drawn controls report the one they draw with)
// against the control's client area.
BOOL CALLBACK CheckChild(HWND child, LPARAM param) {
  if (!IsWindowVisible(child)) return TRUE;
  wchar_t cls[32] = {};
  GetClassNameW(child, cls, 32);
  LONG style = GetWindowLongW(child, GWL_STYLE);
  wchar_t text[512] = {};
  GetWindowTextW(child, text, 512);
  if (!text[0]) return TRUE;
  if (lstrcmpiW(cls, L"Static") == 0 && (style & SS_TYPEMASK) == SS_LEFT) {
    // A wrapped text must fit its control's height, and a word that cannot wrap its width.
    HDC dc = GetDC(child);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)));
    RECT client;
    GetClientRect(child, &client);
    RECT need = client;
    // Measured as the control draws it: only an edit-control style breaks a word too long for a
    // line (Thai and other texts without spaces), otherwise the word runs past the edge.
    UINT format = DT_WORDBREAK | DT_EXPANDTABS | DT_CALCRECT;
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    if (style & SS_EDITCONTROL) format |= DT_EDITCONTROL;
    DrawTextW(dc, text, -1, &need, format);
    SelectObject(dc, old);
    ReleaseDC(child, dc);
    if (need.bottom > client.bottom || need.right > client.right) {
      auto* list = reinterpret_cast<std::vector<std::wstring>*>(param);
      list->push_back(std::wstring(text).substr(0, 40) + L"... (" + std::to_wstring(need.right) + L" x " +
                      std::to_wstring(need.bottom) + L" > " + std::to_wstring(client.right) + L" x " +
                      std::to_wstring(client.bottom) + L")");
    }
    return TRUE;
  }
  if (lstrcmpiW(cls, L"Button") != 0 || (style & BS_TYPEMASK) == BS_GROUPBOX) return TRUE;
  HDC dc = GetDC(child);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
  SelectObject(dc, old);
  ReleaseDC(child, dc);
  RECT client;
  GetClientRect(child, &client);
  // Radios and rows draw a box or picture before their text.
  int room = client.right - ((style & BS_TYPEMASK) == BS_OWNERDRAW ? 8 : 20);
  if (size.cx > room) {
    auto* list = reinterpret_cast<std::vector<std::wstring>*>(param);
    list->push_back(std::wstring(text) + L" (" + std::to_wstring(size.cx) + L" > " + std::to_wstring(room) + L")");
  }
  return TRUE;
}

void CheckClipping(HWND dialog) { EnumChildWindows(dialog, CheckChild, reinterpret_cast<LPARAM>(&g_clipped)); }

// Shows a dialog modeless, runs `states` (each a name and a change), saves one picture per state.
void Sample(CDialogBase& dialog, const std::wstring& name, LANGID language,
            const std::vector<std::pair<std::wstring, std::function<void(HWND)>>>& states) {
  HWND window = dialog.Create(nullptr);
  if (!window) {
    ++g_failures;
    return;
  }
  // No fade on a virtual display: show the finished window at once.
  KillTimer(window, kFadeInTimer);
  KillTimer(window, kRetryCountdownTimer);
  SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) & ~WS_EX_LAYERED);
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW | SWP_FRAMECHANGED);
  int dpi = WindowDpi(window);
  for (const auto& state : states) {
    state.second(window);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    Pump();
    wchar_t file[MAX_PATH];
    _snwprintf(file, MAX_PATH, L"%s\\dialog-%s-%s-%04x-%d.bmp", g_folder.c_str(), name.c_str(), state.first.c_str(),
               language, dpi);
    if (!SaveWindow(window, file)) ++g_failures;
    size_t before = g_clipped.size();
    CheckClipping(window);
    for (size_t i = before; i < g_clipped.size(); ++i) {
      wchar_t prefix[64];
      _snwprintf(prefix, 64, L"%04x %s: ", language, name.c_str());
      g_clipped[i] = prefix + g_clipped[i];
    }
  }
  DestroyWindow(window);
  Pump(1);
}

void Nothing(HWND) {}
void Focus(HWND dialog, int id) { SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, id)), TRUE); }
// The hover state follows the mouse: put it over the control and let the hover delay pass.
void Hover(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  RECT r;
  GetWindowRect(control, &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  POINT at{(r.right - r.left) / 2, (r.bottom - r.top) / 2};
  SendMessageW(control, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
  Pump(6);
}
void Press(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_SETSTATE, TRUE, 0); }

StepList SampleSteps() {
  StepList steps;
  for (const wchar_t* name : {L"Tavo Hub", L"Tavo Reel", L"Tavo Prism", L"Tavo Disc Studio", L"Tavo Disc Author",
                              L"Tavo Converter", L"Tavo Capture", L"Tavo Cover Designer", L"Tavo Audio Lab",
                              L"Tavo Lantern", L"Tavo Atrium"}) {
    InstallStep step;
    step.type = StepType::InstallItem;
    step.install_data.UpdateType = L"setup";
    step.install_data.DisplayName = name;
    steps.push_back(step);
  }
  return steps;
}

// The main window's template, made as it is (its own controls, no screen logic).
class MainWindowTemplate : public CDialogBase {
 public:
  MainWindowTemplate() : CDialogBase(IDD_MAINDLG) {}

 protected:
  bool OnMessage(UINT message, WPARAM, LPARAM, LRESULT& result) override {
    if (message != WM_INITDIALOG) return false;
    result = TRUE;
    return true;
  }
};

// The main window's drawn main buttons, set up as the window sets them up, with each of their
// texts in turn.
void SampleMainButtons(LANGID language) {
  MainWindowTemplate window;
  CCustomMainButtonCtrlT main, complete;
  UniqueFont font;
  auto setUp = [&](HWND d) {
    font.reset(BoldDialogFont(d, 10));
    for (CCustomMainButtonCtrlT* button : {&main, &complete}) {
      button->SetFont(font.get());
      button->SetGrowToText(true);
    }
    main.Attach(GetDlgItem(d, IDC_MAIN_BUTTON));
    complete.Attach(GetDlgItem(d, IDC_COMPLETE_BUTTON));
  };
  auto show = [](int id, UINT text) {
    return [id, text](HWND d) {
      for (int button : {IDC_MAIN_BUTTON, IDC_COMPLETE_BUTTON}) ShowWindow(GetDlgItem(d, button), button == id ? SW_SHOW : SW_HIDE);
      SetDlgItemTextW(d, id, LoadUiString(text).c_str());
    };
  };
  std::vector<std::pair<std::wstring, std::function<void(HWND)>>> states;
  states.push_back({L"install-now", [&](HWND d) { setUp(d); show(IDC_MAIN_BUTTON, 133)(d); }});
  states.push_back({L"uninstall-now", show(IDC_MAIN_BUTTON, 357)});
  states.push_back({L"send-report", show(IDC_MAIN_BUTTON, 141)});
  states.push_back({L"close", show(IDC_MAIN_BUTTON, 142)});
  states.push_back({L"start", show(IDC_COMPLETE_BUTTON, 149)});
  Sample(window, L"main", language, states);
}

void SampleLanguage(LANGID language) {
  ApplyLanguageChange(language);
  SampleMainButtons(language);
  {
    CErrorDlg retry(LoadUiString(150), L"Tavo Installer", LoadUiString(255), LoadUiString(256), true, 30);
    Sample(retry, L"retry", language,
           {{L"normal", Nothing},
            {L"focus-ok", [](HWND d) { Focus(d, IDOK); }},
            {L"hover-ok", [](HWND d) { Hover(d, IDOK); }},
            {L"pressed-cancel", [](HWND d) { Hover(d, IDCANCEL); Press(d, IDCANCEL); }},
            {L"focus-help", [](HWND d) { Press(d, IDCANCEL); SendMessageW(GetDlgItem(d, IDCANCEL), BM_SETSTATE, FALSE, 0); Focus(d, IDC_HELP_LINK); }}});
  }
  {
    CErrorDlg confirm(LoadUiString(375), L"Tavo Installer", LoadUiString(257), LoadUiString(256), false);
    Sample(confirm, L"confirm", language, {{L"normal", Nothing}, {L"disabled-ok", [](HWND d) { EnableWindow(GetDlgItem(d, IDOK), FALSE); }}});
  }
  {
    CErrorDlg_OS os;
    Sample(os, L"os", language, {{L"normal", Nothing}});
  }
  {
    CRestartDlg restart;
    Sample(restart, L"restart", language, {{L"normal", Nothing}});
  }
  {
    CReportDlg report;
    Sample(report, L"report", language,
           {{L"empty", Nothing},
            {L"filled", [](HWND d) {
               SetDlgItemTextW(d, IDC_REPORT_NAME, L"Ann Lee");
               SetDlgItemTextW(d, IDC_REPORT_EMAIL, L"ann.lee@example.com");
               SetDlgItemTextW(d, IDC_REPORT_SUBJECT, L"Install stopped");
               SetDlgItemTextW(d, IDC_REPORT_MESSAGE, L"The download stopped at 40 %.");
               Focus(d, IDC_REPORT_LOG_LINK);
             }}});
  }
  {
    RunningAppCheck check;
    for (const wchar_t* name : {L"TavoHub.exe", L"Reel.exe", L"Lantern.exe", L"Lantern.exe", L"chrome.exe"})
      check.AddRunning(name);
    CProcessCheckDlg processes(check);
    Sample(processes, L"processes", language,
           {{L"normal", Nothing}, {L"manual", [](HWND d) {
              CheckRadioButton(d, IDC_PROCESS_AUTO, IDC_PROCESS_MANUAL, IDC_PROCESS_MANUAL);
              Focus(d, IDC_PROCESS_OK);
            }}});
  }
  {
    CLearnMoreDlg learnMore;
    Sample(learnMore, L"learnmore", language, {{L"normal", Nothing}, {L"focus-privacy", [](HWND d) { Focus(d, IDC_PRIVACY_BUTTON); }}});
  }
  {
    CInstallSettingsDlg settings(SampleSteps());
    Sample(settings, L"settings", language,
           {{L"full", Nothing},
            {L"custom", [&settings](HWND d) {
               SendMessageW(settings.ProductList().RowWindow(2), BM_CLICK, 0, 0);
               Hover(GetParent(settings.ProductList().RowWindow(3)), CSubSettingsDlg::kFirstRowId + 3);
             }}});
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) {
    fprintf(stderr, "usage: ui_dialog_sampler <output folder> [language id ...]\n");
    return 2;
  }
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  g_folder = argv[1];
  CreateDirectoryW(g_folder.c_str(), nullptr);
  std::vector<LANGID> wanted;
  for (int i = 2; i < argc; ++i) wanted.push_back(static_cast<LANGID>(wcstoul(argv[i], nullptr, 16)));
  int shown = 0;
  for (const LanguageEntry& entry : LanguageList()) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), entry.languageId) == wanted.end()) continue;
    SampleLanguage(entry.languageId);
    ++shown;
  }
  std::string report;
  for (const auto& line : g_clipped) report += WideToUtf8(line) + "\n";
  HANDLE out = CreateFileW((g_folder + L"\\dialogs-clipped.txt").c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    CloseHandle(out);
  }
  printf("%d languages, %d pictures failed, %d clipped texts\n", shown, g_failures, static_cast<int>(g_clipped.size()));
  return g_failures == 0 && g_clipped.empty() ? 0 : 1;
}
