/*
 * Defines the type library, interface and class ids of the control, hands out its member and event
 * arrays as dispatch tables that are built once on first call, and maps a dispatch member plus its
 * call flags to the name of the slot that serves it.
 */
#include <cstring>

#include "te/tecontrol/control/teinterface.h"

const GUID LIBID_TECONTROLLib = {0xD489CCB8, 0xA3FC, 0x11D1, {0xA5, 0x54, 0x00, 0x80, 0xC8, 0x63, 0x40, 0x64}};
const IID DIID__DTecontrol = {0xD489CCB9, 0xA3FC, 0x11D1, {0xA5, 0x54, 0x00, 0x80, 0xC8, 0x63, 0x40, 0x64}};
const IID DIID__DTecontrolEvents = {0xD489CCBA, 0xA3FC, 0x11D1, {0xA5, 0x54, 0x00, 0x80, 0xC8, 0x63, 0x40, 0x64}};
const CLSID CLSID_Tecontrol = {0xD489CCBB, 0xA3FC, 0x11D1, {0xA5, 0x54, 0x00, 0x80, 0xC8, 0x63, 0x40, 0x64}};
const CLSID CLSID_TecontrolPropPage = {0xD489CCBC, 0xA3FC, 0x11D1, {0xA5, 0x54, 0x00, 0x80, 0xC8, 0x63, 0x40, 0x64}};

const plat::ctl::DispatchTable &TEControlMemberTable() {
  static const plat::ctl::DispatchTable t({TEControlMembers, TEControlMemberCount});
  return t;
}

const plat::ctl::DispatchTable &TEControlEventTable() {
  static const plat::ctl::DispatchTable t({TEControlEvents, TEControlEventCount});
  return t;
}

std::string TEMemberSlotName(const plat::ctl::DispMember &m, WORD flags) {
  if (m.kind != plat::ctl::MemberKind::Property) return m.name;
  // A stored property has one slot name for reading and writing, for example OnScrollBarChanged,
  // so the flags play no part here.
  if (m.form == plat::ctl::PropForm::Stored) return std::string("On") + m.name + "Changed";
  // Properties whose member pair is named after an older spelling.
  static const struct {
    const char *prop, *member;
  } renamed[] = {{"DropDTROnExit", "DTRExit"}, {"CrossHairs", "ShowCrossHair"}, {"CrossHairsLineStyle", "CrossHairLineStyle"}};
  std::string base = m.name;
  // The whole name is compared, so CrossHairs does not catch CrossHairsLineStyle: a put of the
  // first gives SetShowCrossHair, of the second SetCrossHairLineStyle.
  for (auto &r : renamed)
    if (base == r.prop) base = r.member;
  return ((flags & DISPATCH_PROPERTYPUT) ? "Set" : "Get") + base;
}
