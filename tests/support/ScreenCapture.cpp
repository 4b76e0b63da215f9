/*
 * Copies a rectangle of a device context into a 24-bit DIB section through a memory DC with
 * BitBlt, then writes the file header, the info header and the DIB's pixel rows straight into a
 * BMP file.
 */
#include "support/ScreenCapture.h"

bool SaveBitmapFile(HDC source, const RECT& area, const std::wstring& path) {
  const int width = area.right - area.left, height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return false;
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A positive height makes the DIB bottom-up, the row order a BMP file stores, so the bits can be
  // written unchanged.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    ok = BitBlt(memory, 0, 0, width, height, source, area.left, area.top, SRCCOPY) != FALSE;
    SelectObject(memory, old);
    // Finishes any batched drawing before the bits are read directly.
    GdiFlush();
  }
  if (ok) {
    // Rows pad to four bytes: a width of 5 pixels gives 15 bytes, stored as 16.
    const DWORD stride = ((width * 3 + 3) / 4) * 4;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info.bmiHeader);
    file.bfSize = file.bfOffBits + stride * height;
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ok = out != INVALID_HANDLE_VALUE && WriteFile(out, &file, sizeof(file), &written, nullptr) &&
         WriteFile(out, &info.bmiHeader, sizeof(info.bmiHeader), &written, nullptr) &&
         WriteFile(out, bits, stride * height, &written, nullptr);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  }
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(memory);
  return ok;
}
