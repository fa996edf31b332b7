// Capture to the printer: the page-setup dialog chooses the printer (shown unless the printer
// options take the default printer's setup), the captured bytes are drawn into one print job
// and each stop or pause of the capture prints what was captured.
#include "ite/control/itecontrol.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/sysui.h"
#include "platform/utf.h"

namespace ite {
namespace {

class ControlCapturePrinter : public CapturePrinter {
 public:
  explicit ControlCapturePrinter(CIteControl *control) : c_(control) {}
  ~ControlCapturePrinter() override { Close(); }

  bool Start() override {
    const uint32_t options = static_cast<uint32_t>(c_->Printer().GetMode()) & 0xFF0;
    PAGESETUPDLGW setup{};
    setup.lStructSize = sizeof setup;
    setup.hwndOwner = c_->hwnd();
    // The default printer's setup without a dialog only when asked for (0x40) and not overruled
    // by the setup-for-every-print option (0x10).
    setup.Flags = PSD_MARGINS | PSD_RETURNDEFAULT;
    if ((options & HostPrinter::kOptSetupEachBatch) || !(options & HostPrinter::kOptDefaultSetup))
      setup.Flags = PSD_MARGINS;
    const std::string named = c_->Printer().File();
    if (!named.empty() && !(setup.Flags & PSD_RETURNDEFAULT)) setup.hDevNames = makeDevNames(plat::utf8ToUtf16(named));
    const BOOL ok = PageSetupDlgW(&setup);
    std::u16string device = ok ? devNamesDevice(setup.hDevNames) : std::u16string();
    if (setup.hDevNames) GlobalFree(setup.hDevNames);
    if (!ok) return false;
    std::string name = device.empty() ? named : plat::utf16ToUtf8(device);
    c_->Printer().SetPageSetup(name);
    dc_ = CreateDCA("WINSPOOL", name.c_str(), nullptr, nullptr);
    if (!dc_) return false;
    c_->FireEPrint(TRUE);
    printing_ = true;
    LOGFONTA font{};
    std::strncpy(font.lfFaceName, "Lucida Console", sizeof font.lfFaceName - 1);
    if (!job_.Start(dc_, &font, 0, 0)) {
      Close();
      return false;
    }
    return true;
  }

  void Char(uint8_t ch) override { job_.Char(ch); }

  void Close() override {
    job_.Close(false);
    if (dc_) DeleteDC(dc_);
    dc_ = nullptr;
    if (printing_) c_->FireEPrint(FALSE);
    printing_ = false;
  }

 private:
  CIteControl *c_;
  HDC dc_ = nullptr;
  PrintJob job_;
  bool printing_ = false;
};

}  // namespace

std::string CIteControl::PrintSetupMember() {
  bool list = true;
  const std::string text = m_printer.PrintSetup(
      [this](std::string &chosen) {
        PRINTDLG pd{};
        pd.lStructSize = sizeof pd;
        pd.hwndOwner = hwnd();
        pd.Flags = 0x140;  // print setup, return the device context
        if (!m_printer.File().empty()) pd.hDevNames = makeDevNames(plat::utf8ToUtf16(m_printer.File()));
        const BOOL ok = PrintDlg(&pd);
        if (ok) chosen = plat::utf16ToUtf8(devNamesDevice(pd.hDevNames));
        if (pd.hDC) DeleteDC(pd.hDC);
        if (pd.hDevNames) GlobalFree(pd.hDevNames);
        return ok && !chosen.empty();
      },
      &list);
  return list ? plat::utf16ToUtf8(GetPrinterList(plat::utf8ToUtf16(text))) : std::string();
}

std::unique_ptr<CapturePrinter> CIteControl::MakeCapturePrinter() {
  return std::make_unique<ControlCapturePrinter>(this);
}

}  // namespace ite
