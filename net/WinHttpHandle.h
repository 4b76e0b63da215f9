// Owner of a WinHTTP handle (session, connection, request). Include after <winhttp.h>.
#pragma once
#include "common/UniqueHandle.h"

struct WinHttpHandleTraits {
  using Type = HINTERNET;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::WinHttpCloseHandle(h); }
};
using UniqueWinHttp = UniqueResource<WinHttpHandleTraits>;
