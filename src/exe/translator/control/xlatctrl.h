// The translator control "XLAT.XlatCtrl.1": the translation core behind a dispatch interface of
// three properties and the method Translate. It is invisible at run time and fires no events.
// The function prefix and the last error belong to the core and are shared by every control of
// the process.
#pragma once

#include <string>

#include "platform/ctl/control.h"

namespace xlatctl {

extern const CLSID CLSID_Xlat;
extern const CLSID CLSID_XlatPropPage;
extern const GUID LIBID_XLATLib;
extern const IID DIID__DXlat;
extern const IID DIID__DXlatEvents;
constexpr const char *kXlatProgId = "XLAT.XlatCtrl.1";
constexpr const char *kXlatPropPageProgId = "XLAT.XlatPropPage.1";
// Control status bits: invisible at run time, activate when visible, set client site first,
// inside-out, cannot link inside, recompose on resize.
constexpr int kXlatMiscStatus = 0x20591;

enum : DISPID {
  DISPID_LastError = 1,
  DISPID_LastErrorText = 2,
  DISPID_FunctionPrefix = 3,
  DISPID_Translate = 4
};

const plat::ctl::DispatchTable &XlatMemberTable();
const plat::ctl::DispatchTable &XlatEventTable();

// String resources of the module.
std::string XlatResourceString(int id);

class CXlatCtrl final : public plat::ctl::Control {
 public:
  CXlatCtrl();

 protected:
  ~CXlatCtrl() override = default;
  HRESULT invokeMember(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                       plat::ctl::Variant &result) override;
  // In a container's design mode the window shows a white rectangle with an ellipse; at run
  // time nothing is painted.
  LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

// The property page: dialog 200 captioned "General", with nothing but a static text.
class CXlatPropPage final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override { return ref_.add(); }
  ULONG Release() override;
  static constexpr UINT kDialogId = 200;
  std::string Caption() const { return XlatResourceString(200); }

 private:
  ~CXlatPropPage() = default;
  plat::com::RefCount ref_;
};

}  // namespace xlatctl
