/*
 * Exercises the installation log through the same functions the program uses. The log is opened in
 * a scratch folder, lines are written with LogDebug, LogInfo and LogError, and the file is closed
 * and then read back as UTF-16. The checks cover the line format, the file names, the debugger
 * copy sent through the DBWIN buffer, very long messages, several threads writing at once, and
 * writes that arrive after the close.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <regex>
#include <thread>

#include <windows.h>

#include "common/InstallLog.h"
#include "support/TestSupport.h"

using testing_support::ReadFileBytes;
using testing_support::ReadUtf16File;
using testing_support::ScratchDir;

namespace {

// The prefix of each line: the thread id in brackets, the local time with milliseconds in
// brackets, then the level.
const std::wregex kLine(LR"(Stub Installer \[\d+\] \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] (Debug|Info|Error) )");

TEST(InstallLogTest, WritesFormattedUtf16LinesWithoutBom) {
  ScratchDir dir;
  ASSERT_TRUE(InstallLog::OpenLogFile(dir.path()));
  // The message mixes a wide %s with a non-ASCII character, so both the formatting and the UTF-16
  // output are checked.
  LogDebug(L"value %d of %s", 42, L"w\u00e9rt");
  LogInfo(L"ends in crlf\r\n");
  LogError(L"%lld bytes", 5000000000LL);
  LogInfo(nullptr);  // writes nothing
  std::wstring path = InstallLog::LogFilePath();
  InstallLog::CloseLogFile();
  LogInfo(L"after close");

  std::string bytes = ReadFileBytes(path);
  ASSERT_GE(bytes.size(), 2u);
  // The file's first two bytes must not be the UTF-16 little-endian byte-order mark.
  EXPECT_NE("\xFF\xFE", bytes.substr(0, 2)) << "no byte-order mark";
  std::wstring text = ReadUtf16File(path);
  std::wstring expectedTid = L"[" + std::to_wstring(GetCurrentThreadId()) + L"]";

  std::vector<std::wstring> lines;
  size_t start = 0;
  // Splits on LF only, so a CR written by the message itself stays at the end of its line.
  for (size_t nl = text.find(L'\n'); nl != std::wstring::npos; nl = text.find(L'\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  EXPECT_EQ(start, text.size()) << "every line ends in a line feed";
  // "ends in crlf\r\n" + "\n" gives a CR and two LFs: an empty line in between.
  ASSERT_EQ(4u, lines.size());
  for (const auto& line : {lines[0], lines[1], lines[3]}) {
    EXPECT_TRUE(std::regex_search(line, kLine)) << std::string(line.begin(), line.end());
    EXPECT_NE(std::wstring::npos, line.find(expectedTid));
  }
  EXPECT_NE(std::wstring::npos, lines[0].find(L"] Debug value 42 of w\u00e9rt"));
  EXPECT_NE(std::wstring::npos, lines[1].find(L"] Info ends in crlf\r"));
  EXPECT_EQ(L"", lines[2]);
  EXPECT_NE(std::wstring::npos, lines[3].find(L"] Error 5000000000 bytes"));
  // Once the log is closed, a write must not reach the file.
  EXPECT_EQ(std::wstring::npos, text.find(L"after close"));
}

// A debug monitor reads the debugger copy of each line through the shared DBWIN buffer, one
// call at a time: without its own line feed one line runs into the next there.
TEST(InstallLogTest, TheDebuggerCopyOfALineEndsWithALineFeed) {
  // The test plays the debug monitor: it owns the two named events and the 4096-byte shared
  // section that OutputDebugString writes into.
  HANDLE bufferReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
  HANDLE dataReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
  ASSERT_TRUE(bufferReady && dataReady && mapping);
  const char* view = static_cast<const char*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(nullptr, view);
  std::string copy;
  std::thread writer([] { LogInfo(L"debugger copy %d", 7); });
  // Other processes of the suite may write to the same buffer meanwhile: only ours counts.
  for (int i = 0; i < 50 && copy.empty(); ++i) {
    ::SetEvent(bufferReady);
    if (::WaitForSingleObject(dataReady, 5000) != WAIT_OBJECT_0) break;
    DWORD pid = 0;
    // The section starts with the writing process's id, followed by the text ending in NUL.
    memcpy(&pid, view, sizeof(pid));
    if (pid == ::GetCurrentProcessId()) copy = view + sizeof(DWORD);
  }
  writer.join();
  ::UnmapViewOfFile(view);
  ::CloseHandle(mapping);
  ::CloseHandle(dataReady);
  ::CloseHandle(bufferReady);
  ASSERT_NE(std::string::npos, copy.find("] Info debugger copy 7")) << copy;
  EXPECT_EQ('\n', copy.back());
  // Exactly one LF, so the logger adds its own only when the message lacks one.
  EXPECT_EQ(1, std::count(copy.begin(), copy.end(), '\n'));
}

TEST(InstallLogTest, LongMessagesAreWrittenWhole) {
  ScratchDir dir;
  ASSERT_TRUE(InstallLog::OpenLogFile(dir.path()));
  // A 100000-character message with a marker at its end must appear whole, followed by the line
  // feed.
  std::wstring big(100000, L'x');
  big += L"END";
  LogDebug(L"%s", big.c_str());
  std::wstring path = InstallLog::LogFilePath();
  InstallLog::CloseLogFile();
  std::wstring text = ReadUtf16File(path);
  EXPECT_NE(std::wstring::npos, text.find(big + L"\n"));
}

TEST(InstallLogTest, NamesFollowTheTimeAndCountOnCollision) {
  ScratchDir dir;
  std::wstring first, second, third, timeText;
  // Retry if the minute turns over between the opens.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The time text is read before the first open; if it has changed by the last open, the three
    // names may carry different times and the loop tries again.
    timeText = InstallLog::LogTimeText();
    ASSERT_TRUE(InstallLog::OpenLogFile(dir.path()));
    first = InstallLog::LogFilePath();
    InstallLog::CloseLogFile();
    ASSERT_TRUE(InstallLog::OpenLogFile(dir.path()));
    second = InstallLog::LogFilePath();
    InstallLog::CloseLogFile();
    ASSERT_TRUE(InstallLog::OpenLogFile(dir.path()));
    third = InstallLog::LogFilePath();
    InstallLog::CloseLogFile();
    if (InstallLog::LogTimeText() == timeText) break;
  }
  EXPECT_TRUE(std::regex_match(timeText, std::wregex(LR"(\d\d_\d\d_\d\d_\d\d-\d\d(AM|PM))")));
  // The first name is the time text plus ".Log"; later opens in the same minute add "-1", "-2" and
  // so on.
  EXPECT_EQ(dir.path() + L"\\" + timeText + L".Log", first);
  EXPECT_EQ(dir.path() + L"\\" + timeText + L"-1.Log", second);
  EXPECT_EQ(dir.path() + L"\\" + timeText + L"-2.Log", third);
  // The setup log shares the time text with "_ISM.Log" in place of the plain ending.
  EXPECT_EQ(dir.path() + L"\\" + timeText + L"_ISM.Log", InstallLog::SetupLogFilePath());
}

DWORD WINAPI WriteWorkerLines(void*) {
  for (int i = 0; i < 200; ++i) LogDebug(L"worker line %d", i);
  return 0;
}

// Four threads of 200 lines each must leave exactly 800 "worker line" entries, so concurrent
// writes neither drop lines nor overwrite each other.
TEST(InstallLogTest, ConcurrentWritersLoseNoLines) {
  ScratchDir dir;
  ASSERT_TRUE(InstallLog::OpenLogFile(dir.path()));
  std::vector<HANDLE> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(CreateThread(nullptr, 0, WriteWorkerLines, nullptr, 0, nullptr));
  }
  // Waits up to 30 s for all four threads.
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 30000);
  for (HANDLE h : threads) CloseHandle(h);
  std::wstring path = InstallLog::LogFilePath();
  InstallLog::CloseLogFile();
  std::wstring text = ReadUtf16File(path);
  size_t count = 0;
  for (size_t at = text.find(L"worker line"); at != std::wstring::npos; at = text.find(L"worker line", at + 1)) ++count;
  EXPECT_EQ(800u, count);
}

// A detached thread (the settings request) may still log while the log is closed: no line may
// land in a file that was opened after the close and got the freed handle's value.
TEST(InstallLogTest, LinesAfterTheCloseGoNowhere) {
  ScratchDir dir;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) LogDebug(L"late line from a detached thread");
  });
  size_t polluted = 0;
  // Each round closes the log and at once opens a new file, which may receive the handle value the
  // log just freed. The Sleep(1) gives the writer time to reach it, and any byte found in the new
  // file counts as a stray line.
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(InstallLog::OpenLogFile(dir.path()));
    InstallLog::CloseLogFile();
    std::wstring victim = dir / (L"victim" + std::to_wstring(round) + L".txt");
    HANDLE file = CreateFileW(victim.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    Sleep(1);
    CloseHandle(file);
    if (!ReadFileBytes(victim).empty()) ++polluted;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(0u, polluted);
}

}  // namespace
