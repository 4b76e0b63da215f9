// The Tavo multimedia suite: its products, the string ids of their one-line descriptions and
// the executables its applications run as. Screens, shortcuts and the running-application
// check all take the suite's names from here.
#pragma once
#include <windows.h>

#include <cstddef>

struct CatalogProduct {
  const wchar_t* displayName;
  UINT descriptionId;       // one-line description in the string table
  bool matchesNamePrefix;   // editions such as "Tavo Reel 12 Ultra" belong to the same row
  const wchar_t* mainExecutable;  // nullptr for content without a program
};

inline constexpr CatalogProduct kCatalogProducts[] = {
    {L"Tavo Reel", 329, true, L"Reel.exe"},                 // video editor
    {L"Tavo Prism", 330, false, L"Prism.exe"},              // photo editor
    {L"Tavo Disc Studio", 331, false, L"DiscStudio.exe"},   // burning and copying discs
    {L"Tavo Disc Author", 332, false, L"DiscAuthor.exe"},   // video discs with menus
    {L"Tavo Converter", 333, false, L"Converter.exe"},      // video and audio conversion
    {L"Tavo Capture", 334, false, L"Capture.exe"},          // screen recorder
    {L"Tavo Cover Designer", 335, false, L"CoverDesigner.exe"},
    {L"Tavo Audio Lab", 336, false, L"AudioLab.exe"},       // audio recording and editing
    {L"Tavo Lantern", 337, false, L"Lantern.exe"},          // media server
    {L"Tavo Hub", 338, false, L"TavoHub.exe"},              // launcher, updates, account
    {L"Tavo Atrium", 339, false, L"Atrium.exe"},            // media browser and player
    {L"Tavo Morrow", 340, false, L"Morrow.exe"},            // backup
    {L"Tavo Keel", 341, false, L"Keel.exe"},                // spans several drives as one
    {L"Tavo Conveyor", 342, false, L"Conveyor.exe"},        // transfers between phone and PC
    {L"Tavo Bench", 343, false, L"Bench.exe"},              // multimedia benchmark
    {L"Tavo Codec Pack", 344, false, nullptr},              // decoders for more formats
    {L"Tavo Content", 378, true, nullptr},                  // effects, templates, music
    {L"Tavo Slideshow", 379, false, L"Slideshow.exe"},      // photo and video slideshows
};
inline constexpr size_t kCatalogProductCount = sizeof(kCatalogProducts) / sizeof(kCatalogProducts[0]);

inline constexpr const wchar_t* kHubName = L"Tavo Hub";
inline constexpr const wchar_t* kBenchName = L"Tavo Bench";

// Every executable of the suite that may be running while it is being installed, in the
// order the running-application check walks them: applications, their background servers,
// helpers and the updaters. The hub's launcher and the hub are rows 8 and 9 (1-based), the
// media server 20, the media browser 25, backup 35, drive spanning 39 and transfer 40.
inline constexpr const wchar_t* kSuiteExecutables[] = {
    L"DiscStudio.exe",         L"DiscCopy.exe",          L"Reel.exe",
    L"ReelRender.exe",         L"Prism.exe",             L"DiscAuthor.exe",
    L"CoverDesigner.exe",      L"TavoLauncher.exe",      L"TavoHub.exe",
    L"TavoHubService.exe",     L"AudioLab.exe",          L"Converter.exe",
    L"Capture.exe",            L"Slideshow.exe",         L"Bench.exe",
    L"TavoDecoderSetup.exe",   L"TavoCrashReporter.exe", L"TavoUpdateNotifier.exe",
    L"TavoAgent.exe",          L"Lantern.exe",           L"LanternService.exe",
    L"LanternTray.exe",        L"AtriumIndexer.exe",     L"AtriumTray.exe",
    L"Atrium.exe",             L"ConverterAgent.exe",    L"CaptureHelper.exe",
    L"AudioLabService.exe",    L"DiscStudioAgent.exe",   L"TavoDeviceService.exe",
    L"TavoCommonService.exe",  L"TavoUpdater.exe",       L"MorrowTray.exe",
    L"MorrowService.exe",      L"Morrow.exe",            L"KeelService.exe",
    L"KeelTray.exe",           L"ConveyorService.exe",   L"Keel.exe",
    L"Conveyor.exe",
};
inline constexpr size_t kSuiteExecutableCount = sizeof(kSuiteExecutables) / sizeof(kSuiteExecutables[0]);
static_assert(kSuiteExecutableCount == 40, "the running-application check walks 40 rows");
static_assert(kCatalogProductCount == 18, "one description row per product");
