// Facts about the running Windows: bitness and version.
#pragma once
#include <string>

// The (32-bit) installer runs under WOW64 on 64-bit Windows.
bool Is64BitWindows();

// "10", "8.1", "8", "7" or "6" for the true Windows version.
std::wstring WindowsVersionText();

// Windows is at least major.minor with at least the given service pack.
bool IsWindowsAtLeast(int major, int minor, int servicePackMajor);
