// Type information in place of registered type libraries: a library holds type descriptions
// (co-classes, dispatch and other interfaces) with their functions and variables. The suite's
// controls keep their member and event tables as data, and their libraries are built from those
// tables. A library is found by its identifier and version through the class registry
// ("TypeLib\{...}\<major>.<minor>\<locale>\linux" names the server library that hands it out
// through its exported DllGetTypeLib) or among the libraries registered in this process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ctl/dispatch.h"

typedef DWORD LCID;

namespace plat::ctl {

// Kinds of type descriptions.
constexpr int TKIND_ENUM = 0, TKIND_RECORD = 1, TKIND_MODULE = 2, TKIND_INTERFACE = 3, TKIND_DISPATCH = 4,
              TKIND_COCLASS = 5;
// Invoke kinds of functions.
constexpr WORD INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4;
// Flags of an interface that a co-class implements.
constexpr int IMPLTYPEFLAG_FDEFAULT = 1, IMPLTYPEFLAG_FSOURCE = 2;

struct FuncDesc {
  std::string name;
  DISPID id = DISPID_UNKNOWN;
  WORD invokeKind = INVOKE_FUNC;
  VARTYPE result = VT_EMPTY;
  std::vector<VARTYPE> params;
  int vtableOffset = 0;
};

struct VarDesc {
  std::string name;
  DISPID id = DISPID_UNKNOWN;
  VARTYPE type = VT_EMPTY;
};

struct TypeDesc;
struct ImplType {
  const TypeDesc *type;
  int flags;
};

struct TypeDesc {
  std::string name;
  GUID guid{};
  int kind = TKIND_DISPATCH;
  DISPID ctorId = DISPID_UNKNOWN, dtorId = DISPID_UNKNOWN;
  std::vector<FuncDesc> funcs;
  std::vector<VarDesc> vars;
  std::vector<ImplType> impl;  // co-classes: the interfaces they implement, in order
};

class TypeLib {
 public:
  TypeLib(const GUID &libid, WORD major, WORD minor, LCID lcid) : libid_(libid), major_(major), minor_(minor), lcid_(lcid) {}
  // Adds a description (kept at a stable address for the life of the library).
  TypeDesc &add(TypeDesc desc);
  const GUID &libid() const { return libid_; }
  WORD major() const { return major_; }
  WORD minor() const { return minor_; }
  LCID lcid() const { return lcid_; }
  size_t count() const { return types_.size(); }
  const TypeDesc &type(size_t i) const { return *types_[i]; }
  const TypeDesc *find(const GUID &guid) const;

 private:
  GUID libid_;
  WORD major_, minor_;
  LCID lcid_;
  std::vector<std::unique_ptr<TypeDesc>> types_;
};

// A dispatch interface from a member table: each method is a function (invoke kind method) with
// its result and parameter kinds; each property a dispatch variable of its kind. An event table
// gives one function per event.
TypeDesc DispInterfaceFromTable(const std::string &name, const IID &iid, const DispatchTable &table);

// The library of a control: its dispatch interface, its event interface and one co-class that
// implements both (the event interface as source).
struct ControlTypes {
  GUID libid;
  WORD major, minor;
  LCID lcid;
  std::string className;
  CLSID clsid;
  std::string interfaceName;
  IID iid;
  const DispatchTable *members;
  std::string eventsName;
  IID eventsIid;
  const DispatchTable *events;  // may be null: no event interface
};
std::unique_ptr<TypeLib> TypeLibFromTables(const ControlTypes &c);

// Registers a library of this process (tests, programs that serve classes themselves); it is
// found before the class registry is asked. Revoking by identifier and version.
void RegisterTypeLibObject(std::shared_ptr<const TypeLib> lib);
void RevokeTypeLibObject(const GUID &libid, WORD major, WORD minor);
// Writes "TypeLib\{libid}\<major>.<minor>\<locale>\linux" = the server library's absolute path.
bool RegisterTypeLibPath(const GUID &libid, WORD major, WORD minor, LCID lcid, const std::string &path);

// Finds a library: the major version must match, the minor version be at least the one asked
// for; the locale matches exactly or the library is locale-neutral (0). TYPE_E_LIBNOTREGISTERED
// when no such library is registered, TYPE_E_CANTLOADLIBRARY when its server does not hand it out.
HRESULT LoadRegTypeLib(const GUID &libid, WORD major, WORD minor, LCID lcid, std::shared_ptr<const TypeLib> *out);

// The entry point a server library exports to hand out its libraries (the library stays loaded
// and owns them).
typedef HRESULT (*DllGetTypeLibFn)(const GUID &libid, WORD major, WORD minor, const TypeLib **out);

}  // namespace plat::ctl

constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801D);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4A);
