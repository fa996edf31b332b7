#pragma once

#include <string>

#include "platform/types.h"

namespace emu3270 {
// Registers the library at `modulePath` as the 3270 control's server: S_OK, or the failing
// step's result.
HRESULT Emu3270RegisterServer(const std::string &modulePath);
HRESULT Emu3270UnregisterServer();
}  // namespace emu3270
