// The capture members of the IBM host controls: the Capture method and the changes of
// CaptureOn, CaptureType, CaptureMode and CaptureDevice (stored properties: the value is already
// in the store when the change is announced).
#include "ite/control/itecontrol.h"

namespace ite {

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

HRESULT CIteControl::invokeCaptureMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool put = flags & DISPATCH_PROPERTYPUT;
  if (m.kind == MemberKind::Method && m.id == 174) {  // Capture(nType, pszFile)
    const int type = args.size() > 0 ? args[0].asLong() : 0;
    const std::string file = args.size() > 1 ? args[1].asText() : std::string();
    m_capture.Command(type, file);
    result = Variant::fromLong(0);
    return S_OK;
  }
  if (m.kind != MemberKind::Property || !put) return DISP_E_MEMBERNOTFOUND;
  const std::string device = storedValue(26).asText();
  switch (m.id) {
    case 25:  // CaptureMode
      m_capture.OnCaptureMode(storedValue(25).asLong());
      break;
    case 24:  // CaptureType
    case 26:  // CaptureDevice
      m_capture.OnCaptureTypeOrDevice(device);
      break;
    case 13: {  // CaptureOn
      const bool on = storedValue(13).asBool();
      m_capture.OnCaptureOn(on, device, storedValue(25).asLong());
      FireECapture(on ? TRUE : FALSE, storedValue(24).asLong(), device);
      break;
    }
    default: return DISP_E_MEMBERNOTFOUND;
  }
  setModified();
  return S_OK;
}

}  // namespace ite
