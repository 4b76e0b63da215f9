/*
 * Logs the request to restart the shell and reports true.
 */
#include "system/DesktopLaunch.h"

#include "common/InstallLog.h"

bool RestartExplorer() {
  LogInfo(L"RestartExplorer");
  return true;
}
