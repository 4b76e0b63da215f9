// An extended dialog template (DIALOGEX) read from the program's resources, so that a dialog can
// be created with some of its controls left out and those controls made later, exactly as the
// dialog manager would have made them (same class, texts, styles, place, font and tab order).
#pragma once
#include <windows.h>

#include <set>
#include <string>
#include <vector>

class CDialogTemplate {
 public:
  struct Item {
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    int id = 0;
    WORD classAtom = 0;     // a predefined class by number (0x80 button ... 0x85 combo box), or
    std::wstring className;  // a class by name
    std::wstring title;
    size_t offset = 0;  // the item's bytes in the template
    size_t length = 0;
  };

  // False when the resource is missing or is not a well-formed DIALOGEX template.
  bool Load(HMODULE module, UINT templateId);

  // A copy of the template without the items whose ids `leaveOut` names, in a buffer aligned
  // for CreateDialogIndirectParam.
  std::vector<DWORD> Without(const std::set<int>& leaveOut) const;

  // Creates the controls of `ids` that `dialog` lacks, in the template's order: each in the
  // template's place scaled by the dialog's units and `zoomPercent`, with `font` (the one its
  // controls carry; null for the template's), in its tab-order place among the controls that
  // exist; `hidden` makes every one of them hidden whatever the template says. Returns how many
  // were made.
  int CreateMissing(HWND dialog, const std::set<int>& ids, int zoomPercent, HFONT font, bool hidden) const;

  // The control that comes last in the template's order among the existing ones up to and
  // including `id` (null when none exists): where a control placed after `id` goes.
  HWND ExistingAtOrBefore(HWND dialog, int id) const;

 private:
  const BYTE* bytes_ = nullptr;
  size_t size_ = 0;
  size_t headerLength_ = 0;  // everything before the first item
  size_t countOffset_ = 0;   // where the item count is
  std::vector<Item> items_;
};
