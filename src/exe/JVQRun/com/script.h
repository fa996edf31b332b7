// COM objects from scripts: the built-ins _CreateCOMObject, _DeleteCOMObject and _COMSleep, and
// row 1 of the property-handler table, which turns property reads, writes and method calls of
// script objects bound to bridge objects into signature-lettered calls of the bridge.
#pragma once

namespace jvqcom {

// Adds the built-ins to the registry and installs row 1 (once; later calls do nothing).
void RegisterCOMScripting();
// Releases every bridge object (before the engine ends).
void ShutdownCOMScripting();

}  // namespace jvqcom
