// The installer's only top-level window: a modeless, caption-less dialog that lives for the
// whole run, shows one screen at a time (welcome, progress, completion, error, uninstall) by
// showing and hiding groups of its controls, hosts the install driver, and ends the process
// when it is destroyed. Its members are defined by job: MainDlg.cpp (creation, messages,
// start-up, the engine's view), MainWindowControls, MainWindowLayout, MainWindowPaint,
// MainScreens (the screen table) and MainActions (buttons and links).
#pragma once
#include <richedit.h>

#include <memory>
#include <set>
#include <string>

#include "engine/InstallSession.h"
#include "engine/PartnerOffer.h"
#include "ui/CustomControls.h"
#include "ui/DialogBase.h"
#include "ui/DialogTemplate.h"

// The window is the engine's view: it shows what the install session asks for and forwards the
// engine's messages to it.
class CMainDlg : public CDialogBase, public InstallView, public SelfUpdateView, private CIdleHandler {
 public:
  enum ScreenId { kScreenNone = 0, kScreenWelcome = 1, kScreenProgress = 3, kScreenCompleted = 4, kScreenError = 7,
                  kScreenUninstallWelcome = 9 };
  enum LastOutcome { kOutcomeNone = 0, kOutcomeProgress = 1, kOutcomeCompleted = 2, kOutcomeError = 3,
                     kOutcomeReportResult = 4, kOutcomeWelcome = 10 };
  // Timers of the window (3 and 4 belong to the transfers and the driver).
  static constexpr UINT_PTR kCountdownTimerId = 6;

  CMainDlg();
  ~CMainDlg() override;
  // Creates the window (hidden until OnInitDialog shows it); null on failure.
  HWND Create(HWND owner = nullptr);

  // Set when a setup asked for a restart; the process then exits with 3010.
  bool RestartNeeded() { return m_session.Driver().restartRequired(); }
  CInstallDriver& Driver() { return m_session.Driver(); }

  // InstallView
  HWND Window() override { return m_hWnd; }
  void ShowProgressPage() override;
  bool ProgressCaptionPending() override { return m_captionPending; }
  void SetProgressCaption(const std::wstring& title, const std::wstring& text) override;
  void SetProgress(int percent) override;
  int Progress() override { return m_progress; }
  void SetStatusText(const std::wstring& text) override;
  void ShowTransferDetail(double doneBytes, double totalBytes) override;
  void SettingsManifestReady() override;
  void ShowCompleted() override;
  void ShowErrorPage() override;
  void ShowReportResult(bool sent) override;
  void EndRun(int quitCode) override;
  int AskRetryOrGiveUp(const std::wstring& message, bool countdownAllowed, bool helpLink) override;
  std::wstring UiString(int id) override;

  // SelfUpdateView
  void ShowSelfUpdateScreen(int state, const std::wstring& text, const std::wstring& status) override;
  void ContinueAfterSelfUpdate() override;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnFinalMessage() override;

 private:
  void OnInitDialog();
  // Start-up pieces, in the order OnInitDialog calls them.
  void AttachControls();
  // The controls of the screens after the welcome screen; CreateLaterControls makes those left
  // out of the window at its creation, then attaches and names them.
  void AttachScreenControls();
  void CreateLaterControls();
  // The languages in their own names, the window's language chosen (when the list is made).
  void FillLanguageList();
  void CreateAgreementViewer();
  void DecidePartnerOffer();
  // Shows or hides the offer for `language` (the one chosen in the language list).
  void ApplyPartnerOffer(LANGID language);
  void ChooseInstallFolder();
  // What the first painted screen does not need, done once the window has been painted (at
  // the loop's first idle moment, or before a command that comes earlier): the other screens'
  // controls, the taskbar icon and the background requests. A silent run starts the requests
  // from OnInitDialog.
  void OnIdle() override;
  void FinishStartup();
  void StartBackgroundWork();
  void SetWindowIcons();

  void OnCommand(int id, int code);
  void OnMainAction();
  void OnCompletionAction();
  // A restart a setup asked for, offered unless silent: true when the user chose it (the
  // restart is under way and the run ended).
  bool RestartAccepted();
  void OnCloseRequest();
  void OnLinkClicked(int id);
  void OnBrowseFolder();
  void OnLanguageChanged();
  void OnCountdownTick();
  void OnProgressCreep();
  void OnAgreementLink(const ENLINK& link);
  void AllowHubMessages();
  // The run installs (not an uninstall run).
  static bool InstallMode();
  // The suite's shared settings ask for the window's language list.
  static bool LanguageListShown();

  // Shows the controls of `screen` (ui/MainScreens' table) and hides every other screen's;
  // kScreenNone hides them all.
  void ShowScreen(ScreenId screen);
  // Each screen's texts, states and analytics once its controls show.
  void EnterWelcome();
  void EnterUninstallWelcome();
  void EnterProgress();
  void EnterCompleted();
  void EnterError(bool reportResult, bool reportSent);
  void ResetToWelcome();

  // The options area below the screens (install folder, free space, check boxes).
  void SetOptionsArea(bool expanded);
  void UpdateFreeSpace();
  // Texts of the current language that do not depend on the screen.
  void ApplyLanguageTexts();
  // Every control's text, or only those of the controls in `only`.
  void ApplyControlTexts(const std::set<int>* only = nullptr);
  void LoadAgreement(LANGID language);
  // Chooses the variant for the screen the window opens on (the large one zooms every control,
  // the dialog font and the window) and measures the window with and without the options area.
  void LayOutForScreen();
  // A vertical distance of the dialog's template in pixels of the window as laid out.
  int DialogUnitsToPixelsY(int dialogUnits);
  void LayOut();

  // The page the completion action and the close handler open; empty for none.
  std::wstring CompletionPage();
  // Opens a page in the default browser unless the run is silent (a link the user clicked).
  void OpenWebPage(const std::wstring& url) const;
  // The page shown when the window ends (completion action, close): none for the benchmark line.
  void OpenClosingPage(const std::wstring& url) const;
  void Paint(HDC dc);
  // The first frame: the window's buttons and texts draw themselves into the window's own
  // paint (`area`, which must be the whole client area) and are left with nothing to paint, so
  // that the screen appears in one pass instead of one child window after another.
  void PaintControlsInto(HDC dc, const RECT& area);
  HBRUSH StaticColors(HDC dc, HWND control);

  CInstallSession m_session;
  ScreenId m_screen = kScreenNone;
  LastOutcome m_outcome = kOutcomeNone;
  LANGID m_startupLanguage = 0x0409;
  bool m_optionsExpanded = false;
  bool m_smallScreen = true;
  int m_zoomPercent = 100;
  bool m_lowSpace = false;
  bool m_partnerOffer = false;
  bool m_offerAttached = false;
  PartnerOfferFacts m_offerFacts;
  bool m_selectableProducts = false;
  bool m_benchmarkLine = false;
  bool m_hubLine = false;
  bool m_captionPending = true;
  bool m_autoStartPending = false;  // /accepteula waits for the update check
  bool m_startupPending = false;    // FinishStartup has yet to run
  bool m_firstFramePainted = false;
  int m_progress = 0;
  int m_countdown = 0;
  // The current download's speed: its bytes and the time when its detail was first shown.
  double m_detailStartBytes = -1;
  DWORD m_detailStartTick = 0;
  int m_quitCode = 0;
  int m_collapsedHeight = 0;  // window height without the options area, in pixels
  int m_expandedHeight = 0;
  // Dragging the caption-less window by its background.
  bool m_dragging = false;
  POINT m_dragStart{};
  RECT m_dragWindow{};

  CDialogTemplate m_template;
  std::set<int> m_laterControls;  // left out of the window until its first paint
  HWND m_agreement = nullptr;
  CAgreementViewer m_agreementViewer;
  HBRUSH m_background = nullptr;
  UniqueFont m_dialogFont;  // the template's font, zoomed for the large variant
  UniqueFont m_titleFont, m_headerFont, m_buttonFont, m_smallFont, m_linkFont;

  CCustomMainButtonCtrlT m_mainButton, m_completeButton;
  CCustomButtonCtrlT m_customizeButton, m_browseButton, m_settingsButton, m_closeButton, m_minimizeButton;
  CCustomImageCheckCtrlT m_accept, m_improvement, m_fileAssoc, m_offerCheck;
  CCustomImageCheckCtrlT m_learnMore{CCustomImageCheckCtrlT::Mode::kText};
  CCustomImageCheckCtrlT m_title{CCustomImageCheckCtrlT::Mode::kText};
  CCustomImageCheckCtrlT m_percent{CCustomImageCheckCtrlT::Mode::kText};
  CCustomImageCheckCtrlT m_secondary{CCustomImageCheckCtrlT::Mode::kText};
  CCustomProgressBarCtrlT m_progressBar;
  CHyperLink m_screenText, m_completionLink, m_cleanupLink, m_offerTerms, m_offerPrivacy;
};
