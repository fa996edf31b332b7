/*
 * Builds type libraries out of member tables and finds libraries by identifier and version. A
 * control's tables become interface descriptions, and a co-class description then points at them
 * inside the same library. LoadRegTypeLib looks first among the libraries registered in this
 * process and then in the class registry, where an entry leads to a server library that is loaded
 * and asked for its description. One mutex guards the process-wide list and is not held during the
 * registry search.
 */
#include "platform/ctl/typeinfo.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

#include "platform/com/classreg.h"

namespace plat::ctl {

// Descriptions sit behind unique_ptr so that growing the vector does not move them; the ImplType
// pointers of a co-class and references returned earlier rely on that.
TypeDesc &TypeLib::add(TypeDesc desc) {
  types_.push_back(std::make_unique<TypeDesc>(std::move(desc)));
  return *types_.back();
}

const TypeDesc *TypeLib::find(const GUID &guid) const {
  for (auto &t : types_)
    if (t->guid == guid) return t.get();
  return nullptr;
}

TypeDesc DispInterfaceFromTable(const std::string &name, const IID &iid, const DispatchTable &table) {
  TypeDesc d;
  d.name = name;
  d.guid = iid;
  d.kind = TKIND_DISPATCH;
  int slot = 7;  // after the three of IUnknown and the four of IDispatch
  for (const DispMember &m : table.members()) {
    if (m.kind == MemberKind::Property) {
      d.vars.push_back(VarDesc{m.name, m.id, m.type});
      continue;
    }
    FuncDesc f;
    f.name = m.name;
    f.id = m.id;
    f.invokeKind = INVOKE_FUNC;
    f.result = m.kind == MemberKind::Event ? VT_VOID : (m.type == VT_EMPTY ? VT_VOID : m.type);
    for (const DispParam &p : m.params) f.params.push_back(p.type);
    // Only functions use up a slot, since properties have already gone to vars. With 8-byte
    // pointers the first function gets offset 56 and the second 64.
    f.vtableOffset = static_cast<int>(sizeof(void *)) * slot++;
    d.funcs.push_back(std::move(f));
  }
  return d;
}

std::unique_ptr<TypeLib> TypeLibFromTables(const ControlTypes &c) {
  auto lib = std::make_unique<TypeLib>(c.libid, c.major, c.minor, c.lcid);
  // Both interfaces must be in the library before the co-class is filled, because its entries
  // point at the stored descriptions, not at copies.
  const TypeDesc &in = lib->add(DispInterfaceFromTable(c.interfaceName, c.iid, *c.members));
  const TypeDesc *out = c.events ? &lib->add(DispInterfaceFromTable(c.eventsName, c.eventsIid, *c.events)) : nullptr;
  TypeDesc cls;
  cls.name = c.className;
  cls.guid = c.clsid;
  cls.kind = TKIND_COCLASS;
  cls.impl.push_back(ImplType{&in, IMPLTYPEFLAG_FDEFAULT});
  if (out) cls.impl.push_back(ImplType{out, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE});
  lib->add(std::move(cls));
  return lib;
}

namespace {

std::mutex &lock() {
  static std::mutex m;
  return m;
}
std::vector<std::shared_ptr<const TypeLib>> &local() {
  static std::vector<std::shared_ptr<const TypeLib>> v;
  return v;
}

// A library of version 2.3 serves a request for 2.1, but not one for 2.4 or 3.0.
bool fits(WORD haveMajor, WORD haveMinor, WORD major, WORD minor) { return haveMajor == major && haveMinor >= minor; }

std::string versionText(WORD major, WORD minor) {
  char b[16];
  std::snprintf(b, sizeof b, "%u.%u", major, minor);
  return b;
}

}  // namespace

void RegisterTypeLibObject(std::shared_ptr<const TypeLib> lib) {
  if (!lib) return;
  std::lock_guard g(lock());
  local().push_back(std::move(lib));
}

void RevokeTypeLibObject(const GUID &libid, WORD major, WORD minor) {
  std::lock_guard g(lock());
  auto &v = local();
  std::erase_if(v, [&](auto &l) { return l->libid() == libid && l->major() == major && l->minor() == minor; });
}

bool RegisterTypeLibPath(const GUID &libid, WORD major, WORD minor, LCID lcid, const std::string &path) {
  const std::string key = "TypeLib\\" + formatGuid(libid) + "\\" + versionText(major, minor);
  return com::ClassRegistry::setValue(key + "\\" + std::to_string(lcid) + "\\linux", "", path);
}

HRESULT LoadRegTypeLib(const GUID &libid, WORD major, WORD minor, LCID lcid, std::shared_ptr<const TypeLib> *out) {
  if (!out) return E_POINTER;
  out->reset();
  {
    std::lock_guard g(lock());
    // The first fitting library in order of registration wins, even if a later one has a higher
    // minor version.
    for (auto &l : local())
      if (l->libid() == libid && fits(l->major(), l->minor(), major, minor) && (l->lcid() == lcid || l->lcid() == 0)) {
        *out = l;
        return S_OK;
      }
  }
  const std::string libKey = "TypeLib\\" + formatGuid(libid);
  for (const std::string &ver : com::ClassRegistry::subKeys(libKey)) {
    unsigned M = 0, m = 0;
    if (std::sscanf(ver.c_str(), "%u.%u", &M, &m) != 2 || !fits(static_cast<WORD>(M), static_cast<WORD>(m), major, minor))
      continue;
    // The exact locale is preferred and locale 0 is the fallback. Once a fitting version has a
    // path, a failure to load it ends the search instead of moving on to the next version.
    std::optional<std::string> path = com::ClassRegistry::getValue(libKey + "\\" + ver + "\\" + std::to_string(lcid) + "\\linux");
    if (!path) path = com::ClassRegistry::getValue(libKey + "\\" + ver + "\\0\\linux");
    if (!path) continue;
    // Only absolute paths: a relative one would be searched for where anybody may put a file.
    if (path->empty() || path->front() != '/') return TYPE_E_CANTLOADLIBRARY;
    // The server library stays loaded: it owns the libraries it hands out.
    void *h = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return TYPE_E_CANTLOADLIBRARY;
    auto get = reinterpret_cast<DllGetTypeLibFn>(dlsym(h, "DllGetTypeLib"));
    // The server is given the version found in the registry, not the one asked for. It keeps
    // ownership, so the shared_ptr made below has a deleter that does nothing.
    const TypeLib *lib = nullptr;
    if (!get || FAILED(get(libid, static_cast<WORD>(M), static_cast<WORD>(m), &lib)) || !lib)
      return TYPE_E_CANTLOADLIBRARY;
    *out = std::shared_ptr<const TypeLib>(lib, [](const TypeLib *) {});
    return S_OK;
  }
  return TYPE_E_LIBNOTREGISTERED;
}

}  // namespace plat::ctl
