// Module-wide bookkeeping of the server library: live objects and locks, for DllCanUnloadNow.
#pragma once

#include "platform/types.h"

namespace zelcom {
void ObjectCreated();
void ObjectDestroyed();
LONG ObjectCount();
void LockModule(bool lock);
LONG LockCount();
}  // namespace zelcom
