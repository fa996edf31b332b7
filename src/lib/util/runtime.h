// Loading the suite's optional libraries by name, a timed message pump, and a ring of ints.
#pragma once

#include "platform/types.h"

// Loads the named library from the installation folder only (never from the user folder, the
// working folder or a search path). A name without extension gets ".dll" (the platform maps it
// to its own library suffix). Traces "LoadDriver: %s loaded" or "LoadDriver: Can't load '%s'".
HMODULE LoadDriver(const char *name);
HMODULE LoadDriverNoPath(const char *name);
void *DrvGetProcAddress(HMODULE module, const char *entry);
BOOL DrvFreeLibrary(HMODULE module);

// Dispatches the thread's window messages for the given time, keeping the user interface alive.
// Non-zero when the wait ran.
int PumpMessagesFor(DWORD milliseconds);

// A fixed-size ring of ints. It keeps no count: the owner counts what it queued.
struct IntRing {
  int *wp = nullptr;
  int *rp = nullptr;
  int size = 0;
  int *buffer = nullptr;
};
int IntRingInit(IntRing *ring, int count);
void IntRingPut(int value, IntRing *ring);
int IntRingGet(IntRing *ring);
void IntRingFree(IntRing *ring);
