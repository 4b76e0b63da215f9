// The one translation unit that defines the 7-Zip interface identifiers the program uses.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>

#include "Common/MyInitGuid.h"

#include "archive/SevenZipInterfaces.h"
