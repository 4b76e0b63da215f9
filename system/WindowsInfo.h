// Facts about the running Windows and its processor: bitness, version, instruction sets.
#pragma once
#include <string>

// The (32-bit) installer runs under WOW64 on 64-bit Windows.
bool Is64BitWindows();

// "10", "8.1", "8", "7" or "6" for the true Windows version.
std::wstring WindowsVersionText();

// Windows is at least major.minor with at least the given service pack.
bool IsWindowsAtLeast(int major, int minor, int servicePackMajor);

// The processor supports SSE4.1, SSE4.2 or (on AMD processors) SSE4a.
bool ProcessorHasSse4();
