// The capture members of the IBM host controls: the Capture method and the changes of
// CaptureOn, CaptureType, CaptureMode and CaptureDevice (stored properties: the value is already
// in the store when the change is announced).
#include "ite/control/itecontrol.h"

namespace ite {

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

namespace {
// LastError of a print that failed, the number the terminal control's screen print gives.
constexpr int kPrintFailed = 1000;
}  // namespace

HRESULT CIteControl::invokeCaptureMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool put = flags & DISPATCH_PROPERTYPUT;
  if (!m_printerHooked) {
    m_printerHooked = true;
    m_printer.onPrint = [this](bool on) { FireEPrint(on ? TRUE : FALSE); };
    m_printer.onBatchScreen = [this](const std::string &t) { FireEPrintScreenMultiple(t); };
    m_capture.SetPrinter([this] { return MakeCapturePrinter(); });
  }
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : Variant(); };
  // Local printing.
  if (m.kind == MemberKind::Method) {
    switch (m.id) {
      case 193:  // PrintScreen
        SetLastErrorValue(m_printer.PrintScreen(TakeSnapshot(Screen(), 0)) == 0 ? 0 : kPrintFailed);
        result = Variant::fromText(m_printer.GetMode() & 0xF ? m_printer.File() : std::string());
        return S_OK;
      case 279: {  // PrintScreenMultiple
        const int option = arg(0).asLong();
        const int r = m_printer.Multiple(option, [this](int index) { return TakeSnapshot(Screen(), index); });
        // Only the options that print tell how it went.
        if (option == 1 || option == 2 || option == -1) SetLastErrorValue(r == 0 ? 0 : kPrintFailed);
        return S_OK;
      }
      case 195: result = Variant::fromBool(true); return S_OK;  // StopPrint: no host print runs here
      case 200: result = Variant::fromText(""); return S_OK;    // GetPrintSetup
      case 201: result = Variant::fromText(PrintSetupMember()); return S_OK;  // PrintSetup
      case 202: return S_OK;                                    // SetPrintSetup
      default: break;
    }
  } else if (m.kind == MemberKind::Property) {
    switch (m.id) {
      case 60:
        if (put) m_printer.SetMode(arg(0).asLong()), setModified();
        else result = Variant::fromLong(m_printer.GetMode());
        return S_OK;
      case 66:
        if (put) m_printer.SetFile(arg(0).asText()), setModified();
        else result = Variant::fromText(m_printer.File());
        return S_OK;
      case 67:
        if (put) m_printer.SetFlags(arg(0).asBool()), setModified();
        else result = Variant::fromLong(m_printer.GetFlags());
        return S_OK;
      case 68:
        if (put) m_printer.SetFlush(arg(0).asBool()), setModified();
        else result = Variant::fromBool(m_printer.Flush());
        return S_OK;
      default: break;
    }
  }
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
