// The table of connection classes by connection type. Each connection class registers itself
// in its own source file:
//
//   REGISTER_CONNECTION_TYPE(OTTELNET, CTTelnet, CLSID_TTelnet);
//
// and the manager (CreateNewConnection) and the class objects of the server library create
// connections through this table only. A type without a registered class cannot be created.
#pragma once

#include "platform/guid.h"

class CTConnection;

namespace zelcom {

using ConnectionFactory = CTConnection *(*)();

struct ConnectionClass {
  int type = -1;
  ConnectionFactory create = nullptr;
  const CLSID *clsid = nullptr;
};

// Registers (or replaces) the class of a connection type; false for a type outside 0 to 6.
bool RegisterConnectionClass(int type, ConnectionFactory create, const CLSID *clsid);
// A new connection (one reference, owned by the caller) of the type, or null.
CTConnection *CreateConnectionOfType(int type);
// The registered class of a type or of a class identifier; type -1 when none.
ConnectionClass ConnectionClassOfType(int type);
ConnectionClass ConnectionClassOfClsid(const CLSID &clsid);

struct ConnectionClassRegistration {
  ConnectionClassRegistration(int type, ConnectionFactory create, const CLSID *clsid) {
    RegisterConnectionClass(type, create, clsid);
  }
};

}  // namespace zelcom

#define ZEL_CONCAT2(a, b) a##b
#define ZEL_CONCAT(a, b) ZEL_CONCAT2(a, b)
#define REGISTER_CONNECTION_TYPE(type, Class, clsid)                                             \
  static ::zelcom::ConnectionClassRegistration ZEL_CONCAT(s_connectionClass_, __LINE__)(          \
      (type), []() -> CTConnection * { return new Class(); }, &(clsid))
