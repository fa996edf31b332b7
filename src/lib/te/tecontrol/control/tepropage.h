// The control's one property page: dialog 200 with the caption "General", without controls and
// without data exchange, and its class object.
#pragma once

#include <string>

#include "platform/com/com.h"
#include "te/tecontrol/control/temodule.h"

class CTecontrolPropPage final : public IUnknown {
 public:
  CTecontrolPropPage() = default;
  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override { return ref_.add(); }
  ULONG Release() override;

  UINT DialogId() const { return IDD_PROPPAGE_TECONTROL; }
  std::string Caption() const { return TecontrolResourceString(IDS_TECONTROL_PPG_CAPTION); }
  const TecontrolDialogTemplate &Dialog() const { return TecontrolPropPageDialog(); }
  // The page has no fields: nothing moves between the dialog and the control.
  void DoDataExchange(bool /*save*/) {}

 private:
  ~CTecontrolPropPage() = default;
  plat::com::RefCount ref_;
};

// The page's class object; its registration names the page with string 2.
class CTecontrolPropPageFactory final : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override;
  static CTecontrolPropPageFactory &instance();
};
