// The control's property page: dialog 200, caption "General". Its fields edit the properties of
// the object it is shown for, through that object's dispatch interface and by property name, so
// that a value set here takes the same path as one a container sets (pushed to the protocol
// object, Error recorded for a name that resolves to no protocol).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/ui/propsheet.h"

constexpr UINT IDD_PROPPAGE_ZELFT = 200;

// Field ids of the page.
enum : int {
  IDC_FT_PROTOCOL = 201,
  IDC_FT_SEPARATOR = 202,
  IDC_FT_HOSTNAME = 203,
  IDC_FT_USERNAME = 204,
  IDC_FT_PASSWORD = 205,
  IDC_FT_TAPFILE = 206,
  IDC_FT_FLAG = 207,
  IDC_FT_USERINTERFACE = 208,
  IDC_FT_COMMAND = 209,
  IDC_FT_MSGNUMBER = 210,
};

class CZelFTPropPage final : public IUnknown {
 public:
  CZelFTPropPage() = default;
  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override { return ref_.add(); }
  ULONG Release() override;

  UINT DialogId() const { return IDD_PROPPAGE_ZELFT; }
  std::string Caption() const { return "General"; }
  // The page's dialog template.
  static const std::vector<uint8_t> &Dialog();

  // The object whose properties the page shows and changes (held while the page lives).
  void SetObject(IDispatch *object);
  // The record that adds this page to a property sheet; the page must outlive the sheet.
  PROPSHEETPAGE SheetPage();

  // Moves values between the page's window and the object: load fills the fields, save writes
  // the fields whose value differs from what was loaded. False when a field holds a value its
  // property cannot take (the field then has the focus).
  bool DoDataExchange(HWND page, bool save);

 private:
  ~CZelFTPropPage() = default;
  static INT_PTR PageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
  std::optional<plat::ctl::Variant> GetProperty(const char *name);
  bool PutProperty(const char *name, plat::ctl::Variant value);

  plat::com::RefCount ref_;
  plat::com::ComPtr<IDispatch> object_;
  // What the fields showed after the last load or save, by field id.
  std::vector<std::pair<int, std::string>> loaded_;
  bool loading_ = false;
};

// The page's class object; its registration names the page with string 2.
class CZelFTPropPageFactory final : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override;
  static CZelFTPropPageFactory &instance();
};

// Shows the control's properties in a modal sheet holding the page, owned by `owner`: 1 after
// OK, 0 after Cancel, -1 when the sheet could not be shown.
INT_PTR ZelFTShowProperties(HWND owner, IDispatch *control);
