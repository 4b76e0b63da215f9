// The installation settings: full or custom installation and the list of the manifest's
// selectable products, whose unticked rows are left out of the installation.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/ProductChoice.h"
#include "ui/PopupDialogBase.h"

// The products a user may leave out: the display names of the manifest's product install
// steps, each once, in manifest order, the hub excepted (it is always installed).
std::vector<std::wstring> SelectableProducts(const StepList& steps);

// The child dialog that hosts one check-box row per product and scrolls when they do not fit.
class CSubSettingsDlg : public CDialogBase {
 public:
  CSubSettingsDlg() : CDialogBase(IDD_SUB_SETTINGS) {}
  // Creates the rows: the hub's (ticked, disabled) first, then one per product.
  void AddRows(const std::vector<std::wstring>& products, const std::vector<std::wstring>& excluded);
  size_t RowCount() const { return rows_.size(); }
  bool RowChecked(size_t index) const { return rows_[index]->Checked(); }
  void SetRowChecked(size_t index, bool checked) { rows_[index]->SetChecked(checked); }
  HWND RowWindow(size_t index) const { return rows_[index]->m_hWnd; }
  std::wstring RowName(size_t index) const { return names_[index]; }
  static constexpr int kFirstRowId = 2000;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void UpdateScrollBars();
  void Scroll(int bar, int newPosition);
  std::vector<std::unique_ptr<CCustomImageCheckCtrlT>> rows_;
  std::vector<std::wstring> names_;
  UniqueFont font_;
  HBRUSH background_ = nullptr;
  int contentWidth_ = 0, contentHeight_ = 0;
  int scrollX_ = 0, scrollY_ = 0;
};

class CInstallSettingsDlg : public CPopupDialogBase<IDD_INSTALL_SETTINGS> {
 public:
  // `steps`: the manifest's step list parsed for this screen.
  explicit CInstallSettingsDlg(StepList steps) : steps_(std::move(steps)) {}
  bool CustomChosen() const { return custom_; }
  CSubSettingsDlg& ProductList() { return list_; }

 protected:
  bool OnDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void OnInit();
  void OnRowClicked();
  void OnFullChosen();
  void OnOk();
  void Paint(HDC dc);
  StepList steps_;
  bool custom_ = false;
  CSubSettingsDlg list_;
  std::unique_ptr<CPngPicture> header_;
  UniqueFont headerFont_, textFont_;
};
