// The listener as the program's component class LPDListener (ILPDListener, late-bound): the
// service thread makes its own listener through it, and other programs of the user make theirs
// through the program's local server.
//
// Objects made for other programs hold the module: when the last of them goes (and no
// LockServer lock is left), the module's unlock handler runs; a plain run of the program ends
// there. The service thread's own listener does not hold the module.
#pragma once

#include <functional>

#include "platform/com/com.h"
#include "platform/ctl/dispatch.h"

namespace lpd {

extern const CLSID CLSID_LPDListener;
extern const IID IID_ILPDListener;

// Members of ILPDListener.
enum ListenerMember : DISPID {
  kListenerResume = 1,
  kListenerPause = 2,
  kListenerStartListening = 3,
  kListenerStopListening = 4,
  kListenerServiceThreadID = 5,  // put only: the thread that takes restart requests
};

// The class object: `counted` for the one served to other programs.
IClassFactory *ListenerFactory(bool counted);

// The service thread: a listener given this thread id posts its restart requests with `post`;
// any other id (another program's thread) gets none. Cleared with an empty function.
void SetServiceThread(unsigned threadId, std::function<void(unsigned)> post);

// Runs when the count of counted objects and locks drops to zero (on the thread that let the
// last one go). Cleared with an empty function.
void SetModuleUnlockHandler(std::function<void()> handler);
long ModuleLockCount();

}  // namespace lpd
