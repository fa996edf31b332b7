/*
 * Finds class factories and creates objects through them. A lookup tries the factories registered
 * in this process first, then the library path that the class registry holds for the class, whose
 * DllGetClassObject supplies the factory. CoCreateInstance can fall back on a local server
 * creator, while createFromLibrary goes straight to a given library. Registered factories and
 * loaded libraries are process-wide, each under its own mutex.
 */
#include "platform/com/com.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/com/classreg.h"
#include "platform/dynlib.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

struct Registered {
  DWORD cookie;
  CLSID clsid;
  IUnknown *factory;  // one reference held while registered
};

std::mutex &regLock() {
  static std::mutex m;
  return m;
}
std::vector<Registered> &registered() {
  static std::vector<Registered> r;
  return r;
}

// Server libraries stay loaded once loaded, to the very end of the process: objects they made
// may live anywhere in it, and their long-lived state goes with the process. The list is never
// destroyed, so no exit-time destructor unloads a library under such an object.
std::mutex &libLock() {
  static std::mutex m;
  return m;
}
std::map<std::string, plat::Library> &libraries() {
  static auto *l = new std::map<std::string, plat::Library>;
  return *l;
}

HRESULT classObjectFromLibrary(const std::string &path, REFCLSID clsid, REFIID riid, void **ppv,
                               std::string *error) {
  // Held through the load and the call of DllGetClassObject, so two threads cannot load one path
  // twice. The mutex is not recursive: a server must not request another library's class from
  // inside that call.
  std::lock_guard g(libLock());
  auto it = libraries().find(path);
  if (it == libraries().end()) {
    size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos) {
      if (error) *error = "not an absolute library path: " + path;
      return REGDB_E_KEYMISSING;
    }
    std::string why;
    plat::Library lib = plat::loadLibraryFrom(path.substr(0, slash), path.substr(slash + 1), &why);
    if (!lib) {
      if (error) *error = "Failed to load library at " + path + ": " + why;
      return REGDB_E_KEYMISSING;
    }
    it = libraries().emplace(path, std::move(lib)).first;
  }
  auto get = it->second.function<DllGetClassObjectFn>("DllGetClassObject");
  if (!get) {
    if (error) *error = "Failed to locate DllGetClassObject in " + path;
    return REGDB_E_KEYMISSING;
  }
  HRESULT hr = get(clsid, riid, ppv);
  if (FAILED(hr) && error) *error = "Failed to get the class factory";
  return hr;
}

HRESULT registeredClassObject(REFCLSID clsid, REFIID riid, void **ppv) {
  IUnknown *f = nullptr;
  {
    std::lock_guard g(regLock());
    for (const auto &r : registered())
      if (r.clsid == clsid) {
        f = r.factory;
        // This reference keeps the factory alive if another thread revokes it once the lock is
        // released. QueryInterface then runs unlocked, so the factory may itself register or
        // revoke classes.
        f->AddRef();
        break;
      }
  }
  if (!f) return REGDB_E_CLASSNOTREG;
  HRESULT hr = f->QueryInterface(riid, ppv);
  f->Release();
  return hr;
}

std::string inprocServerOf(REFCLSID clsid) {
  auto v = plat::com::ClassRegistry::getValue("CLSID\\" + plat::formatGuid(clsid) + "\\InprocServer32");
  return v ? *v : std::string();
}
}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void *, REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // A request for a local server alone ends here, with the very code that lets CoCreateInstance
  // turn to its creator.
  if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  HRESULT hr = registeredClassObject(clsid, riid, ppv);
  // Any other answer is final: a registered factory that lacks the interface is not passed over
  // for the library in the registry.
  if (hr != REGDB_E_CLASSNOTREG) return hr;
  std::string path = inprocServerOf(clsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  return classObjectFromLibrary(path, clsid, riid, ppv, nullptr);
}

namespace {
plat::com::LocalServerCreator g_localServer = nullptr;
}

void plat::com::SetLocalServerCreator(LocalServerCreator creator) { g_localServer = creator; }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory *f = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void **>(&f));
  // A library that fails to load gives REGDB_E_KEYMISSING and so gets no fallback. Aggregation
  // gets none either, as the creator has no parameter for the outer object.
  if (hr == REGDB_E_CLASSNOTREG && (context & CLSCTX_LOCAL_SERVER) && g_localServer && !outer)
    return g_localServer(clsid, riid, ppv);
  if (FAILED(hr)) return hr;
  hr = f->CreateInstance(outer, riid, ppv);
  f->Release();
  return hr;
}

// Takes a reference that CoRevokeClassObject gives back. A class may be registered more than once;
// lookups then find the earliest registration still in the list.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *factory, DWORD, DWORD, DWORD *cookie) {
  if (!factory || !cookie) return E_INVALIDARG;
  static DWORD next = 0;
  std::lock_guard g(regLock());
  factory->AddRef();
  *cookie = ++next;
  registered().push_back({*cookie, clsid, factory});
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown *f = nullptr;
  {
    std::lock_guard g(regLock());
    auto &r = registered();
    for (auto it = r.begin(); it != r.end(); ++it)
      if (it->cookie == cookie) {
        f = it->factory;
        r.erase(it);
        break;
      }
  }
  if (!f) return E_INVALIDARG;
  // Released outside the lock, because the last release may run the factory's own cleanup, which
  // may come back to these functions. A cookie revoked twice gives E_INVALIDARG.
  f->Release();
  return S_OK;
}

HRESULT CoInitialize(void *) { return S_OK; }
void CoUninitialize() {}

namespace plat::com {

HRESULT createFromLibrary(const std::string &path, REFCLSID clsid, REFIID riid, void **ppv, std::string *error) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory *f = nullptr;
  HRESULT hr = classObjectFromLibrary(path, clsid, IID_IClassFactory, reinterpret_cast<void **>(&f), error);
  if (FAILED(hr)) return hr;
  hr = f->CreateInstance(nullptr, riid, ppv);
  f->Release();
  // The earlier steps have filled in their own error text; only a failed creation is left to
  // describe.
  if (FAILED(hr) && error) *error = "the class factory failed to create the object";
  return hr;
}

}  // namespace plat::com
