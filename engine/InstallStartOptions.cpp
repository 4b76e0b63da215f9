/*
 * Records the file-association choice in the run settings and in the machine-wide "UseExtension"
 * value. For an interactive run the check box decides, and the value is stored; for a daemon run,
 * a stored DWORD replaces the setting.
 */
#include "engine/InstallStartOptions.h"

#include <windows.h>

#include "common/InstallLog.h"
#include "common/RunSettings.h"
#include "common/UniqueHandle.h"

void RecordExtensionChoice(bool checkBoxTicked) {
  RunSettings& settings = Settings();
  if (!settings.silent) settings.useExtension = checkBoxTicked ? TRUE : FALSE;

  UniqueRegKey key;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Tavo\\Tavo 10\\Shared", 0, nullptr, 0, KEY_READ | KEY_WRITE,
                        nullptr, key.receive(), nullptr) != ERROR_SUCCESS) {
    // Without the key nothing is read or stored: the setting keeps what the box gave it, or its
    // earlier value when the run is silent.
    key.reset();
    return;
  }
  DWORD value = 0, type = 0, size = sizeof(value);
  LONG rc = ::RegQueryValueExW(key.get(), L"UseExtension", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  LogInfo(L"Query UseExtension result:%d", static_cast<int>(rc));
  if (rc == ERROR_SUCCESS && type == REG_DWORD && settings.daemon) settings.useExtension = value != 0 ? TRUE : FALSE;

  if (!settings.silent) {
    DWORD ticked = checkBoxTicked ? 1 : 0;
    rc = ::RegSetValueExW(key.get(), L"UseExtension", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ticked),
                          sizeof(ticked));
    LogInfo(L"SetValue UseExtension result:%d", static_cast<int>(rc));
  }
}
