// Identities and member tables of the character-terminal control: the type library, the
// dispatch and event interfaces, the control class and its property page.
#pragma once

#include <cstddef>
#include <string>

#include "platform/ctl/dispatch.h"

extern const GUID LIBID_TECONTROLLib;
extern const IID DIID__DTecontrol;
extern const IID DIID__DTecontrolEvents;
extern const CLSID CLSID_Tecontrol;
extern const CLSID CLSID_TecontrolPropPage;
constexpr const char *kTecontrolProgId = "Norvane.TE.1";
constexpr const char *kTecontrolPropPageProgId = "Norvane.TEPropPage.1";

extern const plat::ctl::DispMember TEControlMembers[];
extern const size_t TEControlMemberCount;
extern const plat::ctl::DispMember TEControlEvents[];
extern const size_t TEControlEventCount;

// The tables as lookups.
const plat::ctl::DispatchTable &TEControlMemberTable();
const plat::ctl::DispatchTable &TEControlEventTable();

// The name of the control's own member behind a property access: "Get"/"Set" and the property
// name for a get/set property (with the three properties whose members are named otherwise),
// "On<name>Changed" for a stored property's change notification; a method's own name.
std::string TEMemberSlotName(const plat::ctl::DispMember &m, WORD flags);
