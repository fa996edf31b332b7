/*
 * Gives automation controls their common behaviour, and registers and creates their classes.
 * Control::Invoke finds the member in the table, converts the arguments to their declared kinds,
 * then uses the property store or the derived control's invokeMember; the result is converted on
 * its way back. Events go outward: fireEvent converts against the event table and hands the values
 * to the sinks. The last Release destroys the window, then the object. The free functions write
 * the class registry entries that classFromName and createControl resolve.
 */
#include "platform/ctl/control.h"

#include <new>
#include <string>

#include "platform/com/classreg.h"

const IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

namespace plat::ctl {

namespace {
// The value a member answers when the control put nothing into its result.
Variant neutralValue(VARTYPE t) {
  switch (t) {
    case VT_I2: return Variant::fromShort(0);
    case VT_I4: return Variant::fromLong(0);
    case VT_BOOL: return Variant::fromBool(false);
    case VT_BSTR: return Variant::fromText("");
    default: return Variant();
  }
}

// Settles two cases before VariantChangeType. A declared kind of VT_EMPTY drops the value, and an
// empty input becomes the neutral value of the kind, so an unset VT_I4 property reads as 0.
HRESULT convertTo(Variant &out, const Variant &in, VARTYPE t) {
  if (t == VT_EMPTY) {
    out = Variant();
    return S_OK;
  }
  if (in.type() == VT_EMPTY) {
    out = neutralValue(t);
    return S_OK;
  }
  return VariantChangeType(out.get(), in.get(), t);
}

const Variant &emptyVariant() {
  static const Variant v;
  return v;
}
}  // namespace

Control::Control(const DispatchTable &members, const DispatchTable &events) : members_(members), events_(events) {}

Control::~Control() = default;

HRESULT Control::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  // Both interfaces bring their own IUnknown base. IID_IUnknown must give the same pointer each
  // time, so it is answered from the IDispatch side.
  if (riid == IID_IUnknown || riid == IID_IDispatch) {
    *ppv = static_cast<IDispatch *>(this);
  } else if (riid == IID_IConnectionPoint) {
    *ppv = static_cast<IConnectionPoint *>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG Control::AddRef() { return ref_.add(); }

ULONG Control::Release() {
  ULONG n = ref_.release();
  if (n == 0) {
    // The window goes first, while the derived control's state still exists for WM_DESTROY.
    destroyControlWindow();
    delete this;
  }
  return n;
}

HRESULT Control::GetIDsOfNames(LPCOLESTR name, DISPID *id) {
  if (!name || !id) return E_POINTER;
  const DispMember *m = members_.byName(com::utf16ToUtf8(name));
  *id = m ? m->id : DISPID_UNKNOWN;
  return m ? S_OK : DISP_E_UNKNOWNNAME;
}

// Runs one property read, property write or method call. When flags carry both put and get, the
// put wins because it is tested first.
HRESULT Control::Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) {
  const DispMember *m = members_.byId(id);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  UINT argc = params ? params->cArgs : 0;
  if (argc && !params->rgvarg) return E_POINTER;
  Variant r;
  HRESULT hr = S_OK;
  if (m->kind == MemberKind::Property) {
    if (flags & DISPATCH_PROPERTYPUT) {
      if (argc != 1) return DISP_E_BADPARAMCOUNT;
      Variant in;
      VariantCopy(in.get(), &params->rgvarg[0]);
      Variant value;
      if (FAILED(convertTo(value, in, m->type))) return DISP_E_TYPEMISMATCH;
      if (m->form == PropForm::Stored) {
        // The value is stored before the announcement, so invokeMember can already read it with
        // storedValue. No argument is passed, because the value has been moved into the store.
        storeValue(m->id, std::move(value));
        hr = invokeGuarded(*m, DISPATCH_PROPERTYPUT, {}, r);
      } else {
        hr = invokeGuarded(*m, DISPATCH_PROPERTYPUT, std::span<Variant>(&value, 1), r);
      }
      setModified();
      if (result) VariantClear(result);
      return hr;
    }
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (argc != 0) return DISP_E_BADPARAMCOUNT;
    if (m->form == PropForm::Stored)
      r = storedValue(m->id);
    else
      hr = invokeGuarded(*m, DISPATCH_PROPERTYGET, {}, r);
  } else if (m->kind == MemberKind::Method) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (argc != m->params.size()) return DISP_E_BADPARAMCOUNT;
    std::vector<Variant> args(argc);
    // Arguments map in table order: rgvarg[0] belongs to params[0], unlike the reversed order of
    // classic Automation. With parameters VT_I4 and VT_BSTR, a second argument that cannot be
    // converted sets argErr to 1 and the member is not called.
    for (UINT i = 0; i < argc; ++i) {
      Variant in;
      VariantCopy(in.get(), &params->rgvarg[i]);
      if (FAILED(convertTo(args[i], in, m->params[i].type))) {
        if (params->argErr) *params->argErr = i;
        return DISP_E_TYPEMISMATCH;
      }
    }
    hr = invokeGuarded(*m, DISPATCH_METHOD, args, r);
  } else {
    return DISP_E_MEMBERNOTFOUND;
  }
  // A result that cannot be converted is replaced by the neutral value and leaves hr unchanged. A
  // method declared VT_I4 that puts nothing into r therefore answers 0.
  if (result) {
    Variant out;
    if (FAILED(convertTo(out, r, m->type))) out = neutralValue(m->type);
    VariantClear(result);
    *result = *out.get();
    VariantInit(out.get());  // ownership moved to the caller
  }
  return hr;
}

// A member that throws has failed; the exception never crosses the interface into the caller.
HRESULT Control::invokeGuarded(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  try {
    return invokeMember(m, flags, args, result);
  } catch (const std::bad_alloc &) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return DISP_E_EXCEPTION;
  }
}

bool Control::createControlWindow(int x, int y, int cx, int cy) {
  if (hwnd_) return true;
  HWND parent = container_ ? container_->containerWindow() : nullptr;
  HWND h = createWindow(this, nullptr, "", (parent ? WS_CHILD : 0) | WS_VISIBLE, x, y, cx, cy, parent);
  if (!h) {
    // windowProc may have recorded a handle during a creation that then failed. It must not
    // remain, or the next attempt would return true at once.
    hwnd_ = nullptr;
    return false;
  }
  hwnd_ = h;
  return true;
}

void Control::destroyControlWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

LRESULT Control::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // WM_CREATE arrives before createWindow returns the handle.
  if (!hwnd_) hwnd_ = hwnd;
  LRESULT r = onMessage(msg, wParam, lParam);
  // WM_NCDESTROY is the last message of a window. The handle is cleared only after onMessage,
  // whose default passes hwnd_ to DefWindowProc.
  if (msg == WM_NCDESTROY) hwnd_ = nullptr;
  return r;
}

LRESULT Control::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProc(hwnd_, msg, wParam, lParam); }

const Variant &Control::storedValue(DISPID id) const {
  auto it = store_.find(id);
  return it == store_.end() ? emptyVariant() : it->second;
}

void Control::storeValue(DISPID id, Variant v) { store_[id] = std::move(v); }

void Control::setModified(bool on) {
  modified_ = on;
  // The container hears of each call that sets the flag, even when it was already set; clearing it
  // is silent.
  if (on && container_) container_->controlModified();
}

int Control::fireEvent(DISPID id, std::span<Variant> args) {
  const DispMember *e = events_.byId(id);
  if (!e || e->params.size() != args.size()) return -1;
  // All arguments are converted into a separate list before a sink is called, so one unfit
  // argument stops the event for every sink and the caller's values stay unchanged.
  std::vector<Variant> conv(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    if (FAILED(convertTo(conv[i], args[i], e->params[i].type))) return -1;
  return sinks_.fire(id, conv);
}

bool registerProgId(const std::string &progId, REFCLSID clsid) {
  return com::ClassRegistry::setValue(progId + "\\CLSID", "", formatGuid(clsid));
}

bool removeRegistryTree(const std::string &key) {
  return !com::ClassRegistry::keyExists(key) || com::ClassRegistry::deleteTree(key);
}

bool registerTypeLib(REFGUID libid, const std::string &name, const std::string &path, bool helpDir,
                     std::span<const TypeLibInterface> interfaces) {
  using com::ClassRegistry;
  const std::string lib = formatGuid(libid);
  const std::string v = "TypeLib\\" + lib + "\\1.0";
  // Each write runs only if the earlier ones succeeded. A failure stops the rest but leaves what
  // was already written.
  bool ok = ClassRegistry::setValue(v, "", name);
  ok = ok && ClassRegistry::setValue(v + "\\0\\linux", "", path);
  ok = ok && ClassRegistry::setValue(v + "\\FLAGS", "", "0");
  if (helpDir) {
    const size_t slash = path.find_last_of('/');
    // For example, /opt/a/lib.so gives /opt/a; a path without a slash gives an empty folder.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    ok = ok && ClassRegistry::setValue(v + "\\HELPDIR", "", folder);
  }
  for (const TypeLibInterface &i : interfaces) {
    const std::string k = "Interface\\" + formatGuid(*i.iid);
    ok = ok && ClassRegistry::setValue(k, "", i.name);
    ok = ok && ClassRegistry::setValue(k + "\\TypeLib", "", lib);
    ok = ok && ClassRegistry::setValue(k + "\\TypeLib", "Version", "1.0");
  }
  return ok;
}

bool registerClass(const ClassRegistration &r) {
  using com::ClassRegistry;
  const std::string key = "CLSID\\" + formatGuid(*r.clsid);
  bool ok = ClassRegistry::setValue(key, "", r.name);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "", r.path);
  ok = ok && ClassRegistry::setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  ok = ok && ClassRegistry::setValue(key + "\\ProgID", "", r.progId);
  if (r.typeLib) {
    ok = ok && ClassRegistry::setValue(key + "\\TypeLib", "", formatGuid(*r.typeLib));
    ok = ok && ClassRegistry::setValue(key + "\\Version", "", "1.0");
  }
  // This tests for presence, not for a nonzero number: a given value of 0 is still written, as
  // decimal text.
  if (r.miscStatus) {
    ok = ok && ClassRegistry::setValue(key + "\\MiscStatus", "", "0");
    ok = ok && ClassRegistry::setValue(key + "\\MiscStatus\\1", "", std::to_string(*r.miscStatus));
  }
  if (r.insertable) ok = ok && ClassRegistry::createKey(key + "\\Insertable");
  if (r.control) ok = ok && ClassRegistry::createKey(key + "\\Control");
  ok = ok && ClassRegistry::setValue(r.progId, "", r.name);
  ok = ok && registerProgId(r.progId, *r.clsid);
  return ok;
}

std::optional<CLSID> classFromName(const std::string &name) {
  // A leading brace selects the identifier form, which is parsed without a registry lookup. Other
  // names are looked up under the CLSID key that registerProgId writes.
  if (!name.empty() && name.front() == '{') return parseGuid(name);
  auto v = com::ClassRegistry::getValue(name + "\\CLSID");
  if (!v) return std::nullopt;
  return parseGuid(*v);
}

HRESULT createControl(const std::string &name, REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto clsid = classFromName(name);
  if (!clsid) return REGDB_E_CLASSNOTREG;
  return CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
}

}  // namespace plat::ctl
