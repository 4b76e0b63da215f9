// An administrator's offline layout (/layout <folder>): the run's manifest is fetched from the
// account server and every component it names is downloaded and verified into the folder, beside
// a copy of the installer and the manifest where the installer looks for a local one:
//
//   <folder>\TavoInstaller.exe
//   <folder>\TavoInstaller\<install id>.ini   (and its .sig when the server signed it)
//   <folder>\TavoInstaller\<component file>   (each under its manifest "filename")
//
// That copy then installs on a machine without network, taking every component from the folder.
// Nothing runs, nothing is installed and nothing is written to the registry. A second layout
// into the same folder reuses what is verified there and resumes what is partial.
#pragma once
#include <string>

// Lays out the run's installation into `folder` (made when missing). Returns the process exit
// code: 0 when every component was verified, -1 otherwise. Logs one line per component.
int RunLayout(const std::wstring& folder);
