// The run's working folder: %TEMP%\TavoInstaller\<installId>. It holds the log, the
// downloaded manifest and the downloaded components.
#pragma once
#include <string>

std::wstring RunWorkFolder();
// Creates the folder with its parents; true when it exists afterwards.
bool CreateRunWorkFolder();
