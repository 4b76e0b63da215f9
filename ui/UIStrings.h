// The UI texts of the chosen language, cached by string id, and the process-wide holder
// through which the windows read them.
#pragma once
#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

// Doubles every "&" so that a product name shown in a static text is not read as a
// keyboard-mnemonic marker.
std::wstring EscapeAmpersands(std::wstring text);

// The ids cached for a language, in the order they are loaded.
const std::vector<UINT>& CachedStringIds();

class CUIStrings {
 public:
  LANGID Language() const { return language_; }
  void SetLanguageId(LANGID language) { language_ = language; }

  // The cached text; an id that is not cached is added with an empty text.
  std::wstring GetString(UINT id);
  void Store(UINT id, std::wstring text) { texts_[id] = std::move(text); }
  bool Contains(UINT id) const { return texts_.count(id) != 0; }
  size_t Size() const { return texts_.size(); }
  void Clear() { texts_.clear(); }

 private:
  LANGID language_ = 0;
  std::map<UINT, std::wstring> texts_;
};

// Owner of the process's strings cache. The slide operations depend on the variant of the
// installer; copying the cache and filling it for a language are common to all variants.
class UIStringsVersion {
 public:
  virtual ~UIStringsVersion() = default;
  virtual std::wstring SlideTitle(int index) = 0;
  virtual std::wstring SlideText(int index) = 0;
  virtual int SlideCount() = 0;
  virtual CUIStrings Copy();
  // Fills the cache from the table of `languageId` (its primary-language table for Czech,
  // Dutch and Swedish), with "[PRODUCTNAME]" read as "Tavo Installer". Texts the language
  // does not have are cached empty. Returns false when no table serves the language.
  virtual bool SetLanguage(LANGID languageId);

 protected:
  std::wstring CachedText(UINT id);

 private:
  std::mutex lock_;
  CUIStrings strings_;
};

// The variant without the communication slides: four slides from the table.
class UIStringsCommunicationFree : public UIStringsVersion {
 public:
  std::wstring SlideTitle(int index) override;
  std::wstring SlideText(int index) override;
  int SlideCount() override;
};

// The process-wide holder (a UIStringsCommunicationFree).
UIStringsVersion& UIStrings();
