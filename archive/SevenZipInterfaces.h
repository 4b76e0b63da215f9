// 7-Zip's published plugin interfaces. They expect the full COM and OLE declarations, which
// the program's lean <windows.h> leaves out.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>

#include "7zip/Archive/IArchive.h"
#include "7zip/IPassword.h"
#include "7zip/IProgress.h"
#include "7zip/IStream.h"
#include "7zip/PropID.h"
