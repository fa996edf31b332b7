// The printer utilities every control shares: the device name of a page setup and the list of
// the system's printers.
#include <string>
#include <vector>

#include "platform/draw/print.h"
#include "platform/utf.h"
#include "te/tecontrol/control/tecontrolbase.h"
#include "te/tecontrol/engine/print.h"

std::u16string CTeControlBase::GetPrinterDeviceName(const TEPageSetup *setup) {
  return setup ? setup->deviceName : std::u16string();
}

std::u16string CTeControlBase::GetPrinterList(const std::u16string &name) {
  std::vector<std::u16string> printers;
  for (const std::string &p : plat::printerNames()) printers.push_back(plat::utf8ToUtf16(p));
  std::u16string list;
  auto add = [&list](const std::u16string &p) {
    if (!list.empty()) list += u'|';
    list += p;
  };
  // The printer of that name first ...
  for (const std::u16string &p : printers)
    if (!name.empty() && p == name) {
      add(p);
      break;
    }
  // ... then every printer whose name does not begin with it (all of them for an empty name).
  for (const std::u16string &p : printers)
    if (name.empty() || p.compare(0, name.size(), name) != 0) add(p);
  return list;
}
