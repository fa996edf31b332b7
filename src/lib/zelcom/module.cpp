// Entry points of the server library: class objects, unloading and registration.
#include <dlfcn.h>

#include <atomic>
#include <string>

#include "platform/com/classreg.h"
#include "platform/com/com.h"
#include "zelcom/connection.h"
#include "zelcom/connfactory.h"
#include "zelcom/connlist.h"
#include "zelcom/module.h"

namespace zelcom {
namespace {
// Live objects and outside locks are counted apart; DllCanUnloadNow needs both at zero. Relaxed
// adds are enough because the counters guard no other data.
std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};
}  // namespace

void ObjectCreated() { g_objects.fetch_add(1, std::memory_order_relaxed); }
void ObjectDestroyed() { g_objects.fetch_sub(1, std::memory_order_relaxed); }
LONG ObjectCount() { return g_objects.load(); }
void LockModule(bool lock) { g_locks.fetch_add(lock ? 1 : -1, std::memory_order_relaxed); }
LONG LockCount() { return g_locks.load(); }

namespace {

enum class ClassKind { Manager, List, Connection };

// One class object per creatable class; static, so its count does not keep the module.
class ClassFactory final : public plat::com::StaticClassFactory {
 public:
  ClassFactory(ClassKind kind, int type) : kind_(kind), type_(type) {}
  // Makes or fetches the object, then lets QueryInterface pick the interface the caller asked for.
  // The result is cleared before the other checks, so a refusal after that point hands back null.
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IUnknown *obj = nullptr;
    if (kind_ == ClassKind::Manager) {
      obj = new CTConnectionManager();
    } else if (kind_ == ClassKind::List) {
      obj = CConnectionList::AcquireProcessList();
    } else {
      // A connection made this way is not in the process's list: no manager created it.
      CTConnection *c = CreateConnectionOfType(type_);
      if (!c) return E_OUTOFMEMORY;
      // Going through ITConnection settles which IUnknown base of the connection is meant.
      obj = static_cast<ITConnection *>(c);
    }
    HRESULT hr = obj->QueryInterface(riid, ppv);
    // Drops the reference held here. After a success the caller's own keeps the object; after a
    // failed QueryInterface nothing does, and a new object is destroyed instead of leaking.
    obj->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    // Calls must come in pairs: a lock without its unlock keeps DllCanUnloadNow at S_FALSE.
    LockModule(lock != FALSE);
    return S_OK;
  }

 private:
  ClassKind kind_;
  int type_;
};

struct ObjectMapEntry {
  const CLSID *clsid;
  const char *name;  // the class name; ProgID "<name>.<name>.1"
  int connectionType;  // -1: not a connection class
};

// The classes the library registers, in registration order.
const ObjectMapEntry kObjectMap[] = {
    {&CLSID_TConnectionManager, "TConnectionManager", -1},
    {&CLSID_ConnectionList, "ConnectionList", -1},
    {&CLSID_TAsynch, "TAsynch", OTASYNCH},
    {&CLSID_DataPump, "DataPump", -1},
    {&CLSID_TFile, "TFile", OTFILE},
    {&CLSID_TTAPI, "TTAPI", OTTAPI},
    {&CLSID_TTcp, "TTcp", OTTCP},
    {&CLSID_TTelnet, "TTelnet", OTTELNET},
    {&CLSID_TRlogin, "TRlogin", OTRLOGIN},
};

// Asks the loader which file holds the address of ObjectCount, a function of this library, so the
// path is the library's and not the host program's. Empty when the loader cannot tell.
std::string modulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&ObjectCount), &info) && info.dli_fname) return info.dli_fname;
  return {};
}

// Links the names to the class key: for TFile, TFile.TFile points by CurVer to TFile.TFile.1,
// which points to the CLSID. Once a value fails, ok skips the rest, and those already written
// stay.
bool registerEntry(const ObjectMapEntry &e, const std::string &path) {
  using plat::com::ClassRegistry;
  std::string name = e.name;
  std::string display = name + " Class";
  std::string progId = name + "." + name + ".1";
  std::string versionless = name + "." + name;
  std::string clsid = plat::formatGuid(*e.clsid);
  std::string key = "CLSID\\" + clsid;
  bool ok = ClassRegistry::setValue(progId, "", display);
  ok = ok && ClassRegistry::setValue(progId + "\\CLSID", "", clsid);
  ok = ok && ClassRegistry::setValue(versionless, "", display);
  ok = ok && ClassRegistry::setValue(versionless + "\\CurVer", "", progId);
  ok = ok && ClassRegistry::setValue(key, "", display);
  ok = ok && ClassRegistry::setValue(key + "\\ProgID", "", progId);
  ok = ok && ClassRegistry::setValue(key + "\\VersionIndependentProgID", "", versionless);
  ok = ok && ClassRegistry::createKey(key + "\\Programmable");
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "", path);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  return ok;
}
}  // namespace
}  // namespace zelcom

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void **ppv) {
  using namespace zelcom;
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  static ClassFactory manager(ClassKind::Manager, -1);
  static ClassFactory list(ClassKind::List, -1);
  // Indexed by connection type below, so entry i must carry type i. ClassFactory has no default
  // constructor: raising kConnectionTypeCount without adding an entry does not compile.
  static ClassFactory connections[kConnectionTypeCount] = {
      {ClassKind::Connection, 0}, {ClassKind::Connection, 1}, {ClassKind::Connection, 2},
      {ClassKind::Connection, 3}, {ClassKind::Connection, 4}, {ClassKind::Connection, 5},
      {ClassKind::Connection, 6}};
  // Stays null for an unknown identifier; for a connection, a non-null create function is what
  // marks it as known.
  ClassFactory *f = nullptr;
  if (clsid == CLSID_TConnectionManager) f = &manager;
  else if (clsid == CLSID_ConnectionList) f = &list;
  else if (ConnectionClass c = ConnectionClassOfClsid(clsid); c.create) f = &connections[c.type];
  if (!f) return CLASS_E_CLASSNOTAVAILABLE;
  return f->QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return zelcom::ObjectCount() == 0 && zelcom::LockCount() == 0 ? S_OK : S_FALSE;
}

// Needs the library's own path first, as each class entry stores it. The first failure ends the
// run with E_FAIL and leaves earlier entries in place.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  std::string path = zelcom::modulePath();
  if (path.empty()) return E_FAIL;
  // The type library's entry: its name under its identifier and version.
  const std::string lib = "TypeLib\\" + plat::formatGuid(LIBID_ZELCOMLib) + "\\1.0";
  if (!plat::com::ClassRegistry::setValue(lib, "", "ConnectionManager 1.0 Type Library") ||
      !plat::com::ClassRegistry::setValue(lib + "\\0\\linux", "", path))
    return E_FAIL;
  for (const auto &e : zelcom::kObjectMap)
    if (!zelcom::registerEntry(e, path)) return E_FAIL;
  return S_OK;
}

// Deletes the three top keys registerEntry makes for a class, with what lies below them, and goes
// on through the whole map whatever a deletion did.
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  for (const auto &e : zelcom::kObjectMap) {
    std::string name = e.name;
    plat::com::ClassRegistry::deleteTree(name + "." + name + ".1");
    plat::com::ClassRegistry::deleteTree(name + "." + name);
    plat::com::ClassRegistry::deleteTree("CLSID\\" + plat::formatGuid(*e.clsid));
  }
  return S_OK;
}
