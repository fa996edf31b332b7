// ZelLPDAgent: the agent as component classes for scripts and the status program. LPDAgent
// (ILPDAgent, events DataIsWaiting through IConnectionPoint) and LPDPrinter, both late-bound
// through their member tables. Notifications of the monitor thread reach the apartment thread
// through its message loop (a watched descriptor), where DataIsWaiting fires. Failures of
// service and connection operations show the agent's error box and the call succeeds.
#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <string>

#include "exe/lpd/agent.h"
#include "exe/lpd/agentcom.h"
#include "platform/com/classreg.h"
#include "platform/com/com.h"
#include "platform/ctl/control.h"
#include "platform/ctl/dispatch.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/window.h"
#include "platform/utf.h"

namespace lpd {

namespace {

using plat::ctl::DispatchTable;
using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::PropForm;
using plat::ctl::Variant;

// Live AgentObject and PrinterObject instances: constructors add one, destructors take one away.
// DllCanUnloadNow reads it together with g_locks, so a new component class has to count itself
// here too, or the library could be unloaded under it.
std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};

// The first column is the DISPID that GetIDsOfNames hands out and AgentObject::Invoke switches on,
// so a row and its case must change together. Item has id 0, the automation default member, which
// lets a script index the agent object directly.
constexpr DispMember kAgentMembers[] = {
    {DISPID_NEWENUM, "_NewEnum", MemberKind::Property, VT_UNKNOWN, PropForm::GetSet, {}},
    {0, "Item", MemberKind::Method, VT_DISPATCH, PropForm::None, {}},
    {1, "Connect", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {2, "CloseConnection", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {3, "IsConnected", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {4, "StartLPDService", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {5, "StopLPDService", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {6, "PauseLPDService", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {7, "ContinueLPDService", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {8, "Remove", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {9, "Count", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {10, "AddPrinter", MemberKind::Method, VT_DISPATCH, PropForm::None, {}},
    {11, "LPDServiceIsRunning", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {12, "RefreshSettings", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {13, "IsServicePaused", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {14, "HasRegAccess", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
};

// PrinterObject::Invoke refuses an id without a row here before it looks at anything else. Ids 2-6
// are then served through textValueOf, 9-17 and 20 through flagOf, and 1, 7, 8, 18 and 19 by their
// own branches.
constexpr DispMember kPrinterMembers[] = {
    {1, "Name", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {2, "FontName", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {3, "LocalPrinter", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {4, "RemoteHost", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {5, "RemoteQueue", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {6, "SpoolDir", MemberKind::Property, VT_BSTR, PropForm::GetSet, {}},
    {7, "LoggingLevel", MemberKind::Property, VT_I2, PropForm::GetSet, {}},
    {8, "MinFree", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {9, "Banner", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {10, "Borders", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {11, "DirectToPort", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {12, "Enable", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {13, "Landscape", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {14, "Redirect", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {15, "Resume", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {16, "UseTempDir", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {17, "WrapText", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
    {18, "PagesPerPhysicalPage", MemberKind::Property, VT_I2, PropForm::GetSet, {}},
    {19, "CRLFTranslation", MemberKind::Property, VT_I4, PropForm::GetSet, {}},
    {20, "ForceBinary", MemberKind::Property, VT_BOOL, PropForm::GetSet, {}},
};


const DispatchTable kAgentTable{kAgentMembers};
const DispatchTable kPrinterTable{kPrinterMembers};

// The Flags bit of the boolean printer properties 9-17 and 20.
uint32_t flagOf(DISPID id) {
  // Zero means "not a flag property", and Invoke relies on it to go on to the numeric members: id
  // 12 gives kEnable, while id 18 gives 0 and falls through to PagesPerPhysicalPage.
  switch (id) {
    case 9: return kBanner;
    case 10: return kBorders;
    case 11: return kDirectToPort;
    case 12: return kEnable;
    case 13: return kLandscape;
    case 14: return kRedirect;
    case 15: return kResume;
    case 16: return kUseTempDir;
    case 17: return kWrapText;
    case 20: return kForceBinary;
    default: return 0;
  }
}

// Maps a text property's id to the value name that CLPDPrinter::getText and putText take. Null
// tells Invoke that the id is not a text property.
const char *textValueOf(DISPID id) {
  switch (id) {
    case 2: return "FontName";
    case 3: return "LocalPrinter";
    case 4: return "RemoteHost";
    case 5: return "RemoteQueue";
    case 6: return "SpoolDir";
    default: return nullptr;
  }
}

// Copies one argument, so the caller's array stays untouched. A missing argument yields a default
// Variant instead of a failure. Automation stores arguments last first, so index 0 is the last
// one, which for a one-argument member is the only one.
Variant arg(DISPPARAMS *p, UINT i) {
  Variant v;
  if (p && i < p->cArgs) VariantCopy(v.get(), &p->rgvarg[i]);
  return v;
}

// Hands the value over to the caller. A null result means the caller wants no value, and v simply
// drops it.
HRESULT put(VARIANT *result, Variant v) {
  if (result) {
    // Frees what the caller's VARIANT held before, so it must come in initialized.
    VariantClear(result);
    *result = *v.get();
    // The struct was copied bit by bit, so both sides now hold the same string or interface
    // pointer. Resetting v without freeing leaves the caller as sole owner; otherwise v's
    // destructor would release it too.
    VariantInit(v.get());
  }
  return S_OK;
}

// Looks a UTF-16 member name up in the UTF-8 table. On an unknown name *id keeps its old value.
HRESULT namesOf(const DispatchTable &t, LPCOLESTR name, DISPID *id) {
  if (!name || !id) return E_POINTER;
  const DispMember *m = t.byName(plat::utf16ToUtf8(name));
  if (!m) return DISP_E_UNKNOWNNAME;
  *id = m->id;
  return S_OK;
}

// Owns one CLPDPrinter and turns late-bound calls into calls on it. The private destructor means
// instances live on the heap and end through their reference count.
class PrinterObject final : public plat::com::UnknownOf<IDispatch, IID_IDispatch, IID_LPDPrinter> {
 public:
  // The class factory passes null, which gives a printer without a name; it gets its registry key
  // only when Name is put.
  explicit PrinterObject(std::unique_ptr<CLPDPrinter> p) : p_(p ? std::move(p) : std::make_unique<CLPDPrinter>()) {
    ++g_objects;
  }
  HRESULT GetIDsOfNames(LPCOLESTR name, DISPID *id) override { return namesOf(kPrinterTable, name, id); }
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) override {
    if (!kPrinterTable.byId(id)) return DISP_E_MEMBERNOTFOUND;
    // Only the property-put flag makes a write; a call with other flags is served as a read.
    const bool write = (flags & DISPATCH_PROPERTYPUT) != 0;
    if (write && (!params || params->cArgs < 1)) return DISP_E_BADPARAMCOUNT;
    Variant v = arg(params, 0);
    CLPDPrinter &p = *p_;
    if (id == 1) {
      // Putting the name opens or creates the queue's sub-key, so the later properties act on that
      // queue. A name that cannot be a queue's is refused with E_INVALIDARG.
      if (write) return p.putName(v.asText()) ? S_OK : E_INVALIDARG;
      return put(result, Variant::fromText(p.name()));
    }
    if (const char *text = textValueOf(id)) {
      if (write) {
        p.putText(text, v.asText());
        return S_OK;
      }
      return put(result, Variant::fromText(p.getText(text)));
    }
    if (uint32_t bit = flagOf(id)) {
      if (write) {
        p.putFlag(bit, v.asBool());
        return S_OK;
      }
      return put(result, Variant::fromBool(p.getFlag(bit)));
    }
    switch (id) {
      case 7:
        if (write) return p.putLoggingLevel(static_cast<int16_t>(v.asLong())), S_OK;
        return put(result, Variant::fromShort(p.getLoggingLevel()));
      case 8:
        if (write) return p.putMinFree(static_cast<uint32_t>(v.asLong())), S_OK;
        // The unsigned value travels as a signed 32-bit number with the same bits: 3000000000 is
        // read by a script as -1294967296, and writing that back stores 3000000000 again.
        return put(result, Variant::fromLong(static_cast<LONG>(p.getMinFree())));
      case 18:
        if (write) return p.putPagesPerPhysicalPage(static_cast<int16_t>(v.asLong())), S_OK;
        return put(result, Variant::fromShort(p.getPagesPerPhysicalPage()));
      case 19:
        if (write) return p.putCRLFTranslation(v.asLong()), S_OK;
        return put(result, Variant::fromLong(p.getCRLFTranslation()));
      default:
        // Reached only if the table gains an id that none of the branches above handles.
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  ~PrinterObject() { --g_objects; }
  std::unique_ptr<CLPDPrinter> p_;
};

// Wraps a printer for a script. No printer becomes a null object reference, which is what Item and
// AddPrinter then return.
Variant printerValue(std::unique_ptr<CLPDPrinter> p) {
  if (!p) return Variant::fromDispatch(nullptr);
  auto *obj = new PrinterObject(std::move(p));
  Variant v = Variant::fromDispatch(obj);
  // Gives up the reference the object was created with; the one held by the Variant keeps it
  // alive.
  obj->Release();
  return v;
}

// Joins a CLPDAgent to its event sinks. Method calls go from Invoke to agent_; notifications come
// back through the watched descriptor, dispatchEvents and fire to each sink that has called
// Advise.
class AgentObject final : public IDispatch, public plat::ctl::IConnectionPoint {
 public:
  AgentObject() {
    ++g_objects;
    // The message box is modal, so the failing call returns to the script only after the user has
    // closed it.
    agent_.onError = [](const std::string &text) {
      std::string body = text + "\n\nPlease click here to check for more information from our knowledgebase.";
      MessageBoxA(nullptr, body.c_str(), "Norvane LPD Error", 0);
    };
    agent_.onDataIsWaiting = [this](const Notification &n) { fire(n); };
    // Notifications fire where this object lives: its thread's message loop serves them.
    watch_ = plat::watchDescriptor(agent_.notifyEvent().fd(), [this] { agent_.dispatchEvents(); });
  }
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    // The two bases have different addresses within the object, so each interface needs its own
    // cast. IUnknown is answered through IDispatch every time, because COM compares that pointer
    // to tell whether two references are the same object.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ILPDAgent) {
      *ppv = static_cast<IDispatch *>(this);
    } else if (riid == IID_IConnectionPoint) {
      *ppv = static_cast<plat::ctl::IConnectionPoint *>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ref_.add(); }
  ULONG Release() override {
    ULONG n = ref_.release();
    // The count is kept in n because ref_ is gone after the delete.
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetIDsOfNames(LPCOLESTR name, DISPID *id) override { return namesOf(kAgentTable, name, id); }
  HRESULT Advise(IDispatch *sink, DWORD *cookie) override { return sinks_.advise(sink, cookie); }
  HRESULT Unadvise(DWORD cookie) override { return sinks_.unadvise(cookie); }

  // The member is chosen by id alone and the call flags are ignored. No member takes more than one
  // argument, so it is fetched once, up front.
  HRESULT Invoke(DISPID id, WORD, DISPPARAMS *params, VARIANT *result) override {
    Variant a = arg(params, 0);
    switch (id) {
      case DISPID_NEWENUM: {
        // One new printer object per queue key, each with its name set.
        std::vector<Variant> values;
        for (auto &p : agent_.printers()) values.push_back(printerValue(std::move(p)));
        Variant v;
        // Tag and pointer are set by hand, and put() then passes the enumerator on without taking
        // another reference.
        v.get()->vt = VT_UNKNOWN;
        v.get()->punkVal = plat::ctl::newValueEnumerator(std::move(values));
        return put(result, std::move(v));
      }
      case 0:
        return put(result, printerValue(agent_.Item(a.asText())));
      case 1: {
        // An omitted port is the service's own.
        bool omitted = !params || params->cArgs == 0 || a.type() == VT_ERROR || a.type() == VT_EMPTY;
        // Automation passes a left-out optional argument as VT_ERROR; without this test its error
        // code would be converted to a port number.
        if (omitted)
          agent_.Connect();
        else
          agent_.Connect(static_cast<uint16_t>(a.asLong()));
        return S_OK;
      }
      case 2: agent_.CloseConnection(); return S_OK;
      case 3: return put(result, Variant::fromBool(agent_.IsConnected()));
      case 4: agent_.StartLPDService(); return S_OK;
      case 5: agent_.StopLPDService(); return S_OK;
      case 6: agent_.PauseLPDService(); return S_OK;
      case 7: agent_.ContinueLPDService(); return S_OK;
      case 8: agent_.Remove(a.asText()); return S_OK;
      case 9: return put(result, Variant::fromLong(agent_.Count()));
      case 10: return put(result, printerValue(agent_.AddPrinter(a.asText())));
      case 11: return put(result, Variant::fromBool(agent_.LPDServiceIsRunning()));
      case 12: agent_.RefreshSettings(); return S_OK;
      case 13: return put(result, Variant::fromBool(agent_.IsServicePaused()));
      case 14: return put(result, Variant::fromBool(agent_.HasRegAccess()));
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  ~AgentObject() {
    // Must come before the members are destroyed, since the watch callback uses agent_. Zero means
    // nothing is being watched.
    if (watch_) plat::unwatchDescriptor(watch_);
    --g_objects;
  }
  void fire(const Notification &n) {
    // The order code, printer, remote machine is what event handlers in scripts depend on; the
    // event goes out under id 1.
    Variant args[3] = {Variant::fromShort(n.code), Variant::fromText(n.printer), Variant::fromText(n.remoteMachine)};
    sinks_.fire(1, args);
  }
  plat::com::RefCount ref_;
  CLPDAgent agent_;
  plat::ctl::EventSinks sinks_;
  int watch_ = 0;
};

// One class serves both components; the flag given at construction selects which object
// CreateInstance makes.
class Factory final : public plat::com::StaticClassFactory {
 public:
  explicit Factory(bool agent) : agent_(agent) {}
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IDispatch *obj = agent_ ? static_cast<IDispatch *>(new AgentObject())
                            : static_cast<IDispatch *>(new PrinterObject(nullptr));
    // The new object starts with one reference and a successful query adds the caller's. The
    // Release below then leaves just that one, or destroys the object if the interface was not
    // supported.
    HRESULT hr = obj->QueryInterface(riid, ppv);
    obj->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }

 private:
  bool agent_;
};

// Asks the loader which file holds this very function, which gives the library's path and not that
// of the program that loaded it. Empty if the loader cannot tell.
std::string modulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&modulePath), &info) && info.dli_fname) return info.dli_fname;
  return {};
}

bool registerClass(const CLSID &clsid, const char *progId, const char *versionless, const char *display) {
  using plat::com::ClassRegistry;
  std::string key = "CLSID\\" + plat::formatGuid(clsid);
  std::string id = plat::formatGuid(clsid);
  // Links names and class id in both directions: each ProgID leads to the class, the versionless
  // one by way of CurVer, and the CLSID key names both. The chain stops at the first failed write
  // and leaves the earlier entries in place. The Apartment model fits AgentObject, whose events
  // are served by the message loop of its own thread.
  return ClassRegistry::setValue(progId, "", display) && ClassRegistry::setValue(std::string(progId) + "\\CLSID", "", id) &&
         ClassRegistry::setValue(versionless, "", display) &&
         ClassRegistry::setValue(std::string(versionless) + "\\CurVer", "", progId) &&
         ClassRegistry::setValue(key, "", display) && ClassRegistry::setValue(key + "\\ProgID", "", progId) &&
         ClassRegistry::setValue(key + "\\VersionIndependentProgID", "", versionless) &&
         ClassRegistry::createKey(key + "\\Programmable") &&
         ClassRegistry::setValue(key + "\\InprocServer32", "", modulePath()) &&
         ClassRegistry::setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
}

}  // namespace
}  // namespace lpd

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Built on the first call and shared by later ones. Factories are not counted in g_objects; a
  // client that needs the library to stay loaded uses LockServer.
  static lpd::Factory agent(true), printer(false);
  if (clsid == lpd::CLSID_LPDAgent) return agent.QueryInterface(riid, ppv);
  if (clsid == lpd::CLSID_CLPDPrinter) return printer.QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // Unloading is allowed only when both counts are zero; one printer still held by a script is
  // enough to refuse it.
  return lpd::g_objects == 0 && lpd::g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  // The printer class is registered only after the agent class has succeeded.
  bool ok = lpd::registerClass(lpd::CLSID_LPDAgent, "ZelLPDAgent.LPDAgent.1", "ZelLPDAgent.LPDAgent", "LPDAgent Class") &&
            lpd::registerClass(lpd::CLSID_CLPDPrinter, "ZelLPDAgent.LPDPrinter.1", "ZelLPDAgent.LPDPrinter",
                               "LPDPrinter Class");
  return ok ? S_OK : E_FAIL;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  using plat::com::ClassRegistry;
  // These names must match the ones DllRegisterServer writes. Results of the deletions are not
  // looked at, so the call also succeeds when nothing was registered.
  for (const char *k : {"ZelLPDAgent.LPDAgent.1", "ZelLPDAgent.LPDAgent", "ZelLPDAgent.LPDPrinter.1",
                        "ZelLPDAgent.LPDPrinter"})
    ClassRegistry::deleteTree(k);
  ClassRegistry::deleteTree("CLSID\\" + plat::formatGuid(lpd::CLSID_LPDAgent));
  ClassRegistry::deleteTree("CLSID\\" + plat::formatGuid(lpd::CLSID_CLPDPrinter));
  return S_OK;
}
