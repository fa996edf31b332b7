#include "te/tecontrol/control/teselect.h"

#include "te/tecontrol/control/tecontrol.h"

HRESULT TeSelection::invoke(const plat::ctl::DispMember &, WORD, std::span<plat::ctl::Variant>, plat::ctl::Variant &) {
  return DISP_E_MEMBERNOTFOUND;
}

LRESULT TeSelection::onMouseMessage(UINT, WPARAM, LPARAM, bool &handled) {
  handled = false;
  return 0;
}
std::u16string TeSelection::GetSelection(int, int, int, int, int) { return {}; }
int TeSelection::CopySelection(int, int, int, int) { return 0; }
int TeSelection::Paste(int) { return 0; }
void TeSelection::ClearSelection() {}
void TeSelection::CreateFormatter() {}
void TeSelection::DestroyFormatter() {}
void TeSelection::ScanUrls() {}
