// Class and interface identifiers: 128-bit values with the usual text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
  friend bool operator==(const GUID &, const GUID &) = default;
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID &REFGUID;
typedef const IID &REFIID;
typedef const CLSID &REFCLSID;

namespace plat {
// Parses the braced or bare form; hex digits of either case. Anything else gives nothing.
std::optional<GUID> parseGuid(std::string_view text);
// Upper-case braced form, as the registry stores it.
std::string formatGuid(const GUID &g);
// A new random (version 4) identifier.
GUID newGuid();
}  // namespace plat

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
