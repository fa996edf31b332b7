#include "te/tecontrol/control/tescript.h"

#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/engine.h"

HRESULT TeScriptMethods::invoke(const plat::ctl::DispMember &, WORD, std::span<plat::ctl::Variant>, plat::ctl::Variant &) {
  return DISP_E_MEMBERNOTFOUND;
}

void TeScriptMethods::DisplayText(const std::string &text) {
  if (TESession *s = c_.Session())
    for (unsigned char ch : text) TEDisplayChar(s, ch);
}

int CTecontrolCtrl::AS_ScreenCB(const std::u16string &text, int x, int y) { return CTeSpeech::AS_ScreenCB(text, x, y); }
int CTecontrolCtrl::AS_PressKey(int key) { return CTeSpeech::AS_PressKey(key); }
int CTecontrolCtrl::AS_SetText(const std::u16string &text) { return CTeSpeech::AS_SetText(text); }
std::u16string CTecontrolCtrl::AS_GetDataAtLocation(int x, int y, int length) {
  return CTeSpeech::AS_GetDataAtLocation(x, y, length);
}
