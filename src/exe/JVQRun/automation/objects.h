// The automation object model of the run engine: the application object "Norvane.Brelvon" with
// its sessions, session, screen and area objects, and the host-access objects of
// "Norvane.autECLSession". Sessions belong to the scripts: the objects open, switch and close
// them only by calling the application's script functions, and read and drive a session's screen
// through its hosted terminal control.
#pragma once

#include "exe/JVQRun/automation/combase.h"
#include "platform/ctl/control.h"

namespace bv::automation {

extern const CLSID CLSID_Brelvon;
extern const IID IID_IBrelvon;
extern const IID DIID_IBrelvonEvents;
extern const CLSID CLSID_autECLSession;
extern const IID IID_IautECLSession;
extern const IID IID_ISessions, IID_ISession, IID_IScreen, IID_IArea, IID_IautECLOIA, IID_IautECLPS;
extern const GUID LIBID_Brelvon;
constexpr const char *kBrelvonProgId = "Norvane.Brelvon";
constexpr const char *kAutECLSessionProgId = "Norvane.autECLSession";

// The member tables (as the type library gives them).
const DispatchTable &BrelvonMembers();
const DispatchTable &SessionsMembers();
const DispatchTable &SessionMembers();
const DispatchTable &ScreenMembers();
const DispatchTable &AreaMembers();
const DispatchTable &AutECLSessionMembers();
const DispatchTable &AutECLOIAMembers();
const DispatchTable &AutECLPSMembers();

// New objects with one reference, which passes to the caller.
IDispatch *NewBrelvon();
IDispatch *NewAutECLSession();

// The class objects of the two creatable classes (static; their counts never free them).
IClassFactory *BrelvonFactory();
IClassFactory *AutECLSessionFactory();
// Registers both class objects in this process; false when one could not be registered.
bool RegisterClassObjects();
void RevokeClassObjects();

// The host-access key text to the control's key text: the outer pair of each bracket group
// becomes angle brackets; a backslash keeps the next character from counting.
std::u16string ConvertHostAccessKeys(std::u16string_view keys);
// The data or mask byte of WaitForAttrib from its argument, or the default.
int AttributeByte(const Variant &v, int dflt);

// The snippets that name script functions with numbers only.
std::string CloseSessionSnippet(int32_t nSession);
std::string SwitchSessionSnippet(int32_t nSession);

}  // namespace bv::automation
