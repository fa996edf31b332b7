// The translator control (see xlatctrl.h).
#include "exe/translator/control/xlatctrl.h"

#include <iterator>

#include "exe/translator/core/xlat.h"
#include "platform/draw/gdi.h"
#include "util/trace.h"

namespace xlatctl {

using plat::ctl::DispMember;
using plat::ctl::DispParam;
using plat::ctl::MemberKind;
using plat::ctl::PropForm;
using plat::ctl::Variant;

// Connects the dispatch interface to the translation core. The member table declares names, ids
// and types, and invokeMember routes an id from it to the matching core call and wraps the answer
// in a variant. Translate clears the core's last error before it works, so the two error
// properties read afterwards describe that translation. The window draws a placeholder while a
// form is being designed, and the property page keeps its own reference count.
const CLSID CLSID_Xlat = *plat::parseGuid("{5CF6B248-9305-11D3-B770-005004813EFE}");
const CLSID CLSID_XlatPropPage = *plat::parseGuid("{2A2824C8-9388-11D3-B771-005004813EFE}");
const GUID LIBID_XLATLib = *plat::parseGuid("{2A2824C5-9388-11D3-B771-005004813EFE}");
const IID DIID__DXlat = *plat::parseGuid("{2A2824C6-9388-11D3-B771-005004813EFE}");
const IID DIID__DXlatEvents = *plat::parseGuid("{2A2824C7-9388-11D3-B771-005004813EFE}");

namespace {

constexpr DispParam kTranslateParams[] = {{"szIn", VT_BSTR}, {"iFlags", VT_I2}, {"szOutFile", VT_BSTR}};
// The ids must agree with the cases of invokeMember: a member listed here without a case there
// answers DISP_E_MEMBERNOTFOUND.
constexpr DispMember kMembers[] = {
    {DISPID_LastError, "LastError", MemberKind::Property, VT_I2, PropForm::GetSet, {}},
    {DISPID_LastErrorText, "LastErrorText", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {DISPID_FunctionPrefix, "FunctionPrefix", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {DISPID_Translate, "Translate", MemberKind::Method, VT_BSTR, PropForm::None, kTranslateParams},
};

// A missing or empty argument is an empty text.
std::string textOf(const Variant &v) {
  VARTYPE t = v.type();
  // Automation passes an omitted optional argument as VT_ERROR, so that type counts as missing and
  // not as a failure.
  if (t == VT_EMPTY || t == VT_NULL || t == VT_ERROR) return {};
  return v.asText();
}

}  // namespace

const plat::ctl::DispatchTable &XlatMemberTable() {
  // A local static is built on first use, so the table does not depend on the order in which
  // static objects of different files are initialised.
  static const plat::ctl::DispatchTable table{kMembers};
  return table;
}

const plat::ctl::DispatchTable &XlatEventTable() {
  static const plat::ctl::DispatchTable table{std::span<const DispMember>{}};
  return table;
}

std::string XlatResourceString(int id) {
  switch (id) {
    case 1:
      return "Xlat Control";
    case 2:
      return "Xlat Property Page";
    case 200:
      return "General";
    default:
      return {};
  }
}

CXlatCtrl::CXlatCtrl() : Control(XlatMemberTable(), XlatEventTable()) {
  TraceLog(0x10, "CXlatCtrl::CXlatCtrl()\n");
  // The prefix is process-wide, so creating another control also clears a prefix set through an
  // earlier one.
  xlat::SetFunctionPrefix({});
}

HRESULT CXlatCtrl::invokeMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool put = flags & DISPATCH_PROPERTYPUT;
  switch (m.id) {
    case DISPID_LastError:
      if (put) {
        // The put succeeds and marks the control modified, but the core's error stays as it was.
        setModified();  // accepted and ignored
        return S_OK;
      }
      result = Variant::fromShort(static_cast<SHORT>(xlat::LastErrorId()));
      return S_OK;
    case DISPID_LastErrorText:
      if (put) {
        setModified();
        return S_OK;
      }
      result = Variant::fromText(xlat::LastErrorText());
      return S_OK;
    case DISPID_FunctionPrefix:
      if (put) {
        xlat::SetFunctionPrefix(textOf(args[0]));
        setModified();
        return S_OK;
      }
      result = Variant::fromText(xlat::FunctionPrefix());
      return S_OK;
    case DISPID_Translate: {
      // Must come before the translation, or an error of the previous call would still be reported
      // after a successful one.
      xlat::ResetLastError();
      // The indexes follow kTranslateParams: 0 is the input, 1 the flags, 2 the output file.
      const std::string out = textOf(args[2]);
      const std::string in = textOf(args[0]);
      try {
        result = Variant::fromText(xlat::xlatfile(in, args[1].asLong(), out));
      } catch (const std::exception &) {
        return E_OUTOFMEMORY;  // never past the dispatch interface
      }
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

LRESULT CXlatCtrl::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT) return Control::onMessage(msg, wParam, lParam);
  PAINTSTRUCT ps;
  // BeginPaint and EndPaint run even when nothing is drawn, because they validate the window's
  // update region; without them WM_PAINT would keep coming.
  HDC dc = BeginPaint(hwnd(), &ps);
  if (dc && container() && !container()->userMode()) {
    RECT r;
    GetClientRect(hwnd(), &r);
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    Ellipse(dc, r.left, r.top, r.right, r.bottom);
  }
  EndPaint(hwnd(), &ps);
  return 0;
}

HRESULT CXlatPropPage::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown) {
    *ppv = static_cast<IUnknown *>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CXlatPropPage::Release() {
  // The count is kept in a local because ref_ is gone once the object has deleted itself.
  ULONG n = ref_.release();
  if (n == 0) delete this;
  return n;
}

}  // namespace xlatctl
