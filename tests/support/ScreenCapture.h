// Pictures for the demo and the samplers (not assertions): a part of what a device context
// shows, saved as a 24-bit BMP file.
#pragma once
#include <windows.h>

#include <string>

// Copies `area` (in `source`'s coordinates: the screen's for GetDC(nullptr), the client's for a
// window's DC) into the file at `path`. False when the copy or the file cannot be made.
bool SaveBitmapFile(HDC source, const RECT& area, const std::wstring& path);
