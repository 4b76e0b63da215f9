// The machine description every run writes to its log when the installation starts: Windows,
// memory, user, domain, installer file, processor, graphics adapter and running processes.
// Support staff read it in the log that a problem report attaches.
#pragma once
#include <string>

void LogSystemDescription();

// The graphics line's text ("adapter num:%d\n" ...); empty when no DXGI factory can be made.
std::wstring GraphicsDescription();
// The processor brand text; empty when the processor does not report one.
std::wstring ProcessorBrand();
