#include "te/tecontrol/control/tecontrolbase.h"

#include "te/tecontrol/engine/print.h"

std::u16string CTeControlBase::GetPrinterDeviceName(const TEPageSetup *) { return {}; }
std::u16string CTeControlBase::GetPrinterList(const std::u16string &) { return {}; }
