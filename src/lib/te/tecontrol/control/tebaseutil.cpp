#include "te/tecontrol/control/tecontrolbase.h"

#include "util/keymap.h"

std::u16string CTeControlBase::GetModuleFolder() { return {}; }
void CTeControlBase::InstallFonts() {}
void CTeControlBase::SetRCPos() {}
KeyMap *CTeControlBase::KeyMapFromString(const std::string &) { return nullptr; }
KeyMap *CTeControlBase::MergeKeyMapFromString(KeyMap *map, const std::string &) { return map; }
bool CTeControlBase::IsKeyAssignment(const char16_t *, const std::string &) { return false; }
RECT CTeControlBase::GetScreenRect() {
  RECT rc{};
  GetClientRect(GetScreenWindow(), &rc);
  return rc;
}
void CTeControlBase::CopyScreenBitmap() {}
void CTeControlBase::CopyScreenBitmapEx(int, int, int, int) {}
