/*
 * Parses a DIALOGEX resource into its header length, the position of its item count, and a list of
 * items with their fields and byte ranges. The parsed items are then used in two ways. Without
 * rebuilds a template from the header and the kept items' bytes for CreateDialogIndirectParam.
 * CreateMissing later makes the left-out controls with CreateWindowEx, in template order. Load
 * must succeed first, since both methods work from its items and from the resource bytes whose
 * pointer it keeps.
 */
#include "ui/DialogTemplate.h"

#include <cstring>

namespace {

// Reads the template's little-endian fields with bounds checks: a short template reads as
// failed, never past its end.
class Reader {
 public:
  Reader(const BYTE* bytes, size_t size) : bytes_(bytes), size_(size) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  // Rounds the position up to a multiple of 4 from the buffer's start (13 becomes 16, 16 stays),
  // because DIALOGEX items start on DWORD boundaries.
  void Align() { pos_ = (pos_ + 3) & ~static_cast<size_t>(3); }

  WORD Word() {
    if (size_ - pos_ < 2 || pos_ > size_) return Fail();
    WORD value = static_cast<WORD>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return value;
  }
  DWORD Dword() {
    DWORD low = Word();
    // The low word comes first; after a failure, both reads return 0.
    return low | (static_cast<DWORD>(Word()) << 16);
  }
  void Skip(size_t count) {
    if (pos_ > size_ || size_ - pos_ < count) {
      Fail();
      return;
    }
    pos_ += count;
  }
  std::wstring String() {
    std::wstring text;
    // Reads 16-bit characters up to the terminating zero, which is consumed but not kept; a failed
    // read ends the loop with what was read so far.
    for (WORD c = Word(); ok_ && c != 0; c = Word()) text += static_cast<wchar_t>(c);
    return text;
  }
  // A number (0xFFFF, then the number), nothing (0) or a string.
  void NumberOrString(WORD& number, std::wstring& text) {
    number = 0;
    text.clear();
    const size_t start = pos_;
    WORD first = Word();
    if (first == 0xFFFF) {
      number = Word();
    } else if (first != 0) {
      // Any first word other than 0xFFFF or 0 is already the string's first character, so the
      // position is rewound to read it again.
      pos_ = start;
      text = String();
    }
  }

 private:
  WORD Fail() {
    // Moving to the end makes every later read fail as well, so one short read spoils the rest of
    // the parse, and ok() reports it.
    ok_ = false;
    pos_ = size_;
    return 0;
  }
  const BYTE* bytes_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

bool CDialogTemplate::Load(HMODULE module, UINT templateId) {
  items_.clear();
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(templateId), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
  HGLOBAL loaded = found ? ::LoadResource(module, found) : nullptr;
  bytes_ = static_cast<const BYTE*>(loaded ? ::LockResource(loaded) : nullptr);
  size_ = bytes_ ? ::SizeofResource(module, found) : 0;
  if (!bytes_) return false;
  Reader in(bytes_, size_);
  // The header starts with version 1 and then 0xFFFF; a plain DLGTEMPLATE fails here.
  if (in.Word() != 1 || in.Word() != 0xFFFF) return false;  // DIALOGEX only
  in.Dword();                                              // help id
  in.Dword();                                              // extended style
  const DWORD style = in.Dword();
  // The count's position is kept so Without can patch in the number of kept items.
  countOffset_ = in.pos();
  const WORD count = in.Word();
  in.Skip(8);  // place and size
  WORD number;
  std::wstring text;
  in.NumberOrString(number, text);  // menu
  in.NumberOrString(number, text);  // class
  in.String();                      // caption
  if (style & DS_SETFONT) {
    in.Skip(6);  // points, weight, italic, character set
    in.String();
  }
  // The header ends right after the font's face name, before any padding; Without pads each item
  // itself.
  headerLength_ = in.pos();
  for (WORD i = 0; i < count && in.ok(); ++i) {
    in.Align();
    Item item;
    item.offset = in.pos();
    in.Dword();  // help id
    item.exStyle = in.Dword();
    item.style = in.Dword();
    item.x = static_cast<short>(in.Word());
    item.y = static_cast<short>(in.Word());
    item.cx = static_cast<short>(in.Word());
    item.cy = static_cast<short>(in.Word());
    // DIALOGEX control ids are DWORDs.
    item.id = static_cast<int>(in.Dword());
    in.NumberOrString(item.classAtom, item.className);
    WORD titleNumber;
    in.NumberOrString(titleNumber, item.title);
    // A WORD count of creation bytes follows the title; those bytes stay inside the item's byte
    // range but are not parsed.
    in.Skip(in.Word());  // creation data
    // The length runs from the item's aligned start to the end of its creation data, without any
    // trailing padding.
    item.length = in.pos() - item.offset;
    items_.push_back(item);
  }
  // A malformed template leaves no items, and Load returns false.
  if (!in.ok()) items_.clear();
  return in.ok();
}

std::vector<DWORD> CDialogTemplate::Without(const std::set<int>& leaveOut) const {
  std::vector<BYTE> out(bytes_, bytes_ + headerLength_);
  WORD kept = 0;
  for (const Item& item : items_) {
    if (leaveOut.count(item.id)) continue;
    // Each kept item is padded with zeros to a 4-byte boundary, as Load found it.
    out.resize((out.size() + 3) & ~static_cast<size_t>(3), 0);
    out.insert(out.end(), bytes_ + item.offset, bytes_ + item.offset + item.length);
    ++kept;
  }
  // Writes the count of kept items in little-endian order over the original count.
  out[countOffset_] = static_cast<BYTE>(kept);
  out[countOffset_ + 1] = static_cast<BYTE>(kept >> 8);
  // Copying into DWORDs gives the DWORD alignment that CreateDialogIndirectParam needs. The size
  // rounds up: 37 bytes become 10 DWORDs, the last three bytes zero.
  std::vector<DWORD> aligned((out.size() + 3) / 4, 0);
  std::memcpy(aligned.data(), out.data(), out.size());
  return aligned;
}

HWND CDialogTemplate::ExistingAtOrBefore(HWND dialog, int id) const {
  HWND last = nullptr;
  for (const Item& item : items_) {
    // Follows template order and remembers the last existing control; the walk stops at `id`, so
    // an id the template lacks gives the last existing control of all.
    if (HWND control = ::GetDlgItem(dialog, item.id)) last = control;
    if (item.id == id) break;
  }
  return last;
}

int CDialogTemplate::CreateMissing(HWND dialog, const std::set<int>& ids, int zoomPercent, HFONT font,
                                   bool hidden) const {
  static const wchar_t* const kPredefined[] = {L"Button", L"Edit", L"Static", L"ListBox", L"ScrollBar", L"ComboBox"};
  // A zoom below 100 is treated as 100, matching WindowZoom.
  const int zoom = zoomPercent > 100 ? zoomPercent : 100;
  // A dialog keeps the template's font whatever it is told later (a zoomed one, for instance).
  if (!font) font = reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0));
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  int made = 0;
  HWND previous = nullptr;  // the last existing control before the current item
  for (const Item& item : items_) {
    // An item whose control already exists is never remade, even when `ids` names it. It becomes
    // the tab-order anchor for the next control created.
    if (HWND existing = ::GetDlgItem(dialog, item.id)) {
      previous = existing;
      continue;
    }
    if (!ids.count(item.id)) continue;
    const wchar_t* className = item.className.c_str();
    if (item.className.empty()) {
      // Atoms 0x80 to 0x85 map to kPredefined in that order; any other atom has no class name
      // here, so the item is skipped.
      if (item.classAtom < 0x80 || item.classAtom > 0x85) continue;
      className = kPredefined[item.classAtom - 0x80];
    }
    // The dialog manager's own arithmetic: each value in dialog units mapped on its own.
    RECT place{item.x, item.y, item.cx, item.cy};
    ::MapDialogRect(dialog, &place);
    // MulDiv rounds the zoomed pixels: 50 pixels at 125% become 63.
    HWND control = ::CreateWindowExW(
        item.exStyle | WS_EX_NOPARENTNOTIFY, className, item.title.c_str(),
        (item.style | WS_CHILD) & ~static_cast<DWORD>(hidden ? WS_VISIBLE : 0),
        ::MulDiv(place.left, zoom, 100), ::MulDiv(place.top, zoom, 100), ::MulDiv(place.right, zoom, 100),
        ::MulDiv(place.bottom, zoom, 100), dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance,
        nullptr);
    // A failed creation is skipped; it is not counted and does not move the anchor.
    if (!control) continue;
    if (font) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::SetWindowPos(control, previous ? previous : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = control;
    ++made;
  }
  return made;
}
