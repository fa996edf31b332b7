/*
 * Maps each connection type to its factory and class identifier, so callers can create a
 * connection by number without knowing its class. Registration fills one slot per type, and
 * lookups return copies of a slot taken under the table's lock.
 */
#include "zelcom/connfactory.h"

#include <array>
#include <mutex>

#include "zelcom/interfaces.h"

namespace zelcom {
namespace {
// Filled by the registrations of the connection classes during static initialisation.
struct Table {
  std::mutex lock;
  std::array<ConnectionClass, kConnectionTypeCount> classes;
};
Table &table() {
  // Built on first use, so a registration running during another source file's static
  // initialisation finds a constructed table.
  static Table t;
  return t;
}
}  // namespace

bool RegisterConnectionClass(int type, ConnectionFactory create, const CLSID *clsid) {
  if (type < 0 || type >= kConnectionTypeCount || !create) return false;
  Table &t = table();
  std::lock_guard g(t.lock);
  t.classes[static_cast<size_t>(type)] = {type, create, clsid};
  return true;
}

ConnectionClass ConnectionClassOfType(int type) {
  if (type < 0 || type >= kConnectionTypeCount) return {};
  Table &t = table();
  std::lock_guard g(t.lock);
  // A slot nobody registered still has its defaults: type -1 and a null factory.
  return t.classes[static_cast<size_t>(type)];
}

ConnectionClass ConnectionClassOfClsid(const CLSID &clsid) {
  Table &t = table();
  std::lock_guard g(t.lock);
  for (const auto &c : t.classes)
    if (c.create && c.clsid && *c.clsid == clsid) return c;
  return {};
}

CTConnection *CreateConnectionOfType(int type) {
  ConnectionClass c = ConnectionClassOfType(type);
  return c.create ? c.create() : nullptr;
}

}  // namespace zelcom
