/*
 * Connects hosted controls to the script object model in both directions. AxCreateControl makes a
 * control, wraps it in an AxSite, builds an AxClass from the type library when the class text has
 * none yet, registers the object and then subscribes to events. Script access arrives through the
 * functions that AxEnableContainer installs; they find the site by window and go through
 * IDispatch::Invoke. Events run the other way, from the sink to dispatchEvent and on to
 * CallJVQFunction. g_sites owns the sites and g_classes the classes, and registered entries are
 * raw pointers into those classes, so a class must stay in place while it is registered.
 */
#include "exe/JVQRun/forms/axhost.h"

#include <strings.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exe/JVQRun/engine/interp.h"
#include "platform/com/classreg.h"
#include "platform/ctl/control.h"
#include "platform/ctl/typeinfo.h"
#include "util/trace.h"

using plat::com::ComPtr;
using plat::ctl::Variant;

namespace {

// These codes go into the same ObjPropEntry field as those in classes.cpp: kRowMethod, kRowText
// and kRowNumber equal METHOD, RW_TEXT and RW_NUM there and have to change together with them.
constexpr DWORD kRowMethod = 0x1000000, kRowConstructor = 0x2000000, kRowDestructor = 0x4000000;
constexpr DWORD kRowText = 0x1B0000, kRowNumber = 0x170000;
constexpr const char *kManaged = "ZelManaged";

bool isTextType(VARTYPE vt) { return vt == VT_BSTR || vt == VT_LPSTR || vt == VT_LPWSTR; }

// Reduces a type to the signature letter that argumentOf and invoke act on. Whatever is neither
// empty nor text becomes 'i', floats and booleans included; the exact type survives in
// Member::types.
char letterOf(VARTYPE vt) {
  if (vt == VT_EMPTY || vt == VT_NULL || vt == VT_VOID) return 'x';
  if (isTextType(vt)) return 's';
  return 'i';
}

// A class built from type information. Rows name their member: variables by member id (get)
// and type (set); functions by their index in `info` (get) and the event flag (set).
struct AxClass {
  struct Member {
    DISPID id = DISPID_UNKNOWN;
    bool event = false;
    std::vector<VARTYPE> types;  // result, then one per parameter
  };
  std::string name;
  // Rows hold bare c_str pointers into these strings. Each string has its own allocation because a
  // short text lies inside the string object and would move when the vector grows.
  std::vector<std::unique_ptr<std::string>> texts;  // row names and signatures
  std::vector<Member> info;
  std::vector<ObjPropEntry> rows;
  ObjClassEntry entry{};
};
std::map<std::string, std::unique_ptr<AxClass>> g_classes;  // by class name

// Matches by address, so only an entry that lives inside an AxClass of g_classes is found; a class
// from classes.cpp gives null.
AxClass *classOfEntry(const ObjClassEntry *e) {
  for (auto &[name, c] : g_classes)
    if (&c->entry == e) return c.get();
  return nullptr;
}

// Only method, constructor and destructor rows carry an index in get. In a variable's row the same
// field is a member id, which could pass the range check and pick an unrelated member.
const AxClass::Member *memberOf(const AxClass *cls, const ObjPropEntry *row) {
  if (!cls || !row || !(row->type & (kRowMethod | kRowConstructor | kRowDestructor))) return nullptr;
  size_t i = static_cast<size_t>(row->get);
  return i < cls->info.size() ? &cls->info[i] : nullptr;
}

// ---- sites ----

struct AxSite;
void dispatchEvent(void *context, const plat::ctl::DispMember &event, std::span<const VARIANT> args);

// A hosted control: its window in the parent, its object, its class and its event map.
struct AxSite : plat::ctl::IControlContainer {
  HWND parent = nullptr;
  HWND window = nullptr;
  ComPtr<IDispatch> dispatch;
  plat::ctl::Control *control = nullptr;
  ObjRecord *obj = nullptr;
  std::string classText;
  const AxClass *cls = nullptr;
  std::map<std::string, std::string> events;  // event name (with case) -> function
  plat::ctl::EventSink *sink = nullptr;
  DWORD cookie = 0;

  HWND containerWindow() override { return parent; }
  // The sink's context is a raw pointer to this site, so the sink is cut off first, then the
  // control's window goes, and the container link is cleared while the control is still held by
  // dispatch. A site given up halfway through AxCreateControl has no sink and skips that part.
  ~AxSite() override {
    if (sink) {
      sink->detach();
      if (cookie) control->Unadvise(cookie);
      sink->Release();
    }
    if (control) {
      control->destroyControlWindow();
      control->setContainer(nullptr);
    }
  }
};
std::map<HWND, std::unique_ptr<AxSite>> g_sites;

// Looks up by window and then compares the record, so another object record that names the same
// window is not taken for the hosted control.
AxSite *siteOf(const ObjRecord *obj) {
  if (!obj) return nullptr;
  auto it = g_sites.find(obj->hwnd);
  return it == g_sites.end() || it->second->obj != obj ? nullptr : it->second.get();
}

void dispatchEvent(void *context, const plat::ctl::DispMember &event, std::span<const VARIANT> args) {
  auto *site = static_cast<AxSite *>(context);
  if (!site->obj || !ObjIsValid(site->obj) || !site->cls) return;
  ObjRecord *host = ObjFindByHWND(nullptr, site->parent);
  // Copies: the handler may destroy the control (and the site) while the event runs.
  const AxClass *cls = site->cls;
  ObjRecord *self = site->obj;
  std::map<std::string, std::string> bound = site->events;
  for (size_t i = 0; i < cls->rows.size() && cls->rows[i].type; ++i) {
    const ObjPropEntry &row = cls->rows[i];
    const AxClass::Member *m = memberOf(cls, &row);
    // Event and method ids come from different interfaces and may coincide, so the event flag is
    // tested as well as the id.
    if (row.type != kRowMethod || !m || m->id != event.id || !m->event) continue;
    std::string function;
    auto it = bound.find(row.name);
    // A missing or empty binding falls back to the default name: event "Click" of an object named
    // "cal" calls "cal_Click".
    if (it != bound.end() && !it->second.empty())
      function = it->second;
    else
      function = std::string(self->name) + "_" + row.name;
    std::vector<ObjCallArg> list(3);
    std::vector<std::string> texts;
    // The argument list keeps c_str pointers into texts, so the vector must not reallocate while
    // it fills; reserving one place per argument guarantees that.
    texts.reserve(args.size());
    list[0].number = static_cast<int32_t>(ObjHandleOf(host));
    list[1].number = static_cast<int32_t>(ObjHandleOf(self));
    list[2].number = m->id;
    for (size_t a = 0; a < args.size(); ++a) {
      // types[0] is the result, so argument 0 is described by types[1]. Arguments beyond the
      // declared ones count as VT_EMPTY and are passed as numbers.
      VARTYPE declared = a + 1 < m->types.size() ? m->types[a + 1] : VT_EMPTY;
      Variant v;
      VariantCopy(v.get(), &args[a]);
      ObjCallArg arg;
      if (isTextType(declared)) {
        texts.push_back(v.asText());
        arg.text = texts.back().c_str();
      } else {
        arg.number = v.asLong();
      }
      list.push_back(arg);
    }
    CallJVQFunction(function.c_str(), list.data(), static_cast<int>(list.size()));
  }
}

// ---- type information ----

std::shared_ptr<const plat::ctl::TypeLib> loadTypeLib(const char *classText) {
  std::string key = classText;
  // The registry lists classes by identifier, so a name that resolves is replaced by its formatted
  // identifier; other text is used as the key unchanged.
  if (auto clsid = plat::ctl::classFromName(classText)) key = plat::formatGuid(*clsid);
  auto value = plat::com::ClassRegistry::getValue("CLSID\\" + key + "\\Typelib");
  if (!value || value->size() > 126) return nullptr;
  auto libid = plat::parseGuid(*value);
  if (!libid) return nullptr;
  std::shared_ptr<const plat::ctl::TypeLib> lib;
  if (FAILED(plat::ctl::LoadRegTypeLib(*libid, 1, 0, 0x409, &lib))) return nullptr;
  return lib;
}

// Appends the members of one interface. It may run several times for a class, and the indexes
// continue: if the first interface has 3 functions, the next one starts at 3.
void addMembers(AxClass &cls, const plat::ctl::TypeDesc &t, bool event) {
  auto keep = [&](std::string s) {
    cls.texts.push_back(std::make_unique<std::string>(std::move(s)));
    return cls.texts.back()->c_str();
  };
  for (const plat::ctl::FuncDesc &f : t.funcs) {
    AxClass::Member m;
    m.id = f.id;
    m.event = event;
    m.types.push_back(f.result);
    // The signature starts with the result letter: a VT_I4 result with VT_BSTR and VT_I2
    // parameters gives "isi".
    std::string sig(1, letterOf(f.result));
    for (VARTYPE p : f.params) {
      m.types.push_back(p);
      sig += letterOf(p);
    }
    DWORD type = f.id == t.ctorId ? kRowConstructor : f.id == t.dtorId ? kRowDestructor : kRowMethod;
    const char *name = keep(f.name);
    const char *s = keep(sig);
    // The index is taken before the push below, so it is the place this member is about to get.
    // The signature pointer travels in def, where invoke reads it.
    cls.rows.push_back(ObjPropEntry{name, type, reinterpret_cast<intptr_t>(s), static_cast<int32_t>(cls.info.size()),
                                    event ? 1 : 0, nullptr, nullptr});
    cls.info.push_back(std::move(m));
  }
  for (const plat::ctl::VarDesc &v : t.vars) {
    const char *name = keep(v.name);
    cls.rows.push_back(ObjPropEntry{name, isTextType(v.type) ? kRowText : kRowNumber, 0, v.id, v.type, nullptr, nullptr});
  }
}

// ---- the generic operations ----

HWND createControl(const char *name, const char *cls, DWORD style, int x, int y, int cx, int cy, const char *caption,
                   UINT id, HWND parent) {
  return AxCreateControl(name, cls, style, x, y, cx, cy, caption, id, parent);
}

void destroyControl(HWND window) { g_sites.erase(window); }

// The common check of the property accessors: the object must be a hosted control with a dispatch
// interface, and the row must name a real member id.
AxSite *siteFor(ObjRecord *obj, const ObjPropEntry *row) {
  AxSite *s = siteOf(obj);
  return s && s->dispatch && row && row->get != DISPID_UNKNOWN ? s : nullptr;
}

bool getProperty(ObjRecord *obj, const ObjPropEntry *row, Variant &out) {
  AxSite *s = siteFor(obj, row);
  if (!s) return false;
  DISPPARAMS none{nullptr, 0};
  HRESULT hr;
  // An exception thrown by the control is turned into a failure code here, so it cannot unwind
  // through the object model and the script engine.
  try {
    hr = s->dispatch->Invoke(row->get, DISPATCH_PROPERTYGET, &none, out.get());
  } catch (...) {
    hr = DISP_E_EXCEPTION;
  }
  if (FAILED(hr)) TraceLog(TRACE_DRIVER, "AxGetProp %s: hr = %X\n", row->name, static_cast<unsigned>(hr));
  return SUCCEEDED(hr);
}

int setProperty(ObjRecord *obj, const ObjPropEntry *row, Variant value) {
  AxSite *s = siteFor(obj, row);
  if (!s) return 0;
  DISPPARAMS p{value.get(), 1};
  // A property put passes the new value as a named argument with the id DISPID_PROPERTYPUT; that
  // is how IDispatch tells the value from index arguments.
  static const DISPID kPut = DISPID_PROPERTYPUT;
  p.rgdispidNamedArgs = &kPut;
  p.cNamedArgs = 1;
  HRESULT hr;
  try {
    hr = s->dispatch->Invoke(row->get, DISPATCH_PROPERTYPUT, &p, nullptr);
  } catch (...) {
    hr = DISP_E_EXCEPTION;
  }
  if (FAILED(hr)) TraceLog(TRACE_DRIVER, "AxSetProp %s: hr = %X\n", row->name, static_cast<unsigned>(hr));
  return SUCCEEDED(hr) ? 1 : 0;
}

int getNumber(ObjRecord *obj, const ObjPropEntry *row, int32_t *out, int) {
  Variant v;
  if (!getProperty(obj, row, v)) return 0;
  if (out) *out = v.asLong();
  return 1;
}

int getText(ObjRecord *obj, const ObjPropEntry *row, char *buffer, int size) {
  Variant v;
  if (!getProperty(obj, row, v)) return 0;
  if (buffer && size > 0) {
    std::string t = v.asText();
    // One byte is kept for the terminating zero: with size 5, "Monday" is cut to "Mond". Without a
    // usable buffer the property is still read and the result is 1.
    size_t n = std::min(t.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, t.data(), n);
    buffer[n] = 0;
  }
  return 1;
}

int setNumber(ObjRecord *obj, const ObjPropEntry *row, int32_t value) {
  return setProperty(obj, row, Variant::fromLong(value));
}

int setText(ObjRecord *obj, const ObjPropEntry *row, const char *text) {
  return setProperty(obj, row, Variant::fromText(text ? text : ""));
}

// The shared result cell of method calls: a text stays until the next call.
std::string g_resultText;

// An argument word as a value of the parameter's declared type.
Variant argumentOf(char letter, VARTYPE vt, intptr_t word, bool *made) {
  Variant v;
  if (letter == 'i') {
    int32_t n = static_cast<int32_t>(word);
    VARIANT &r = *v.get();
    r.vt = vt;
    switch (vt) {
      case VT_I2: case VT_UI2: r.iVal = static_cast<SHORT>(n); break;
      case VT_I4: case VT_INT: case VT_UI4: case VT_UINT: r.lVal = n; break;
      case VT_R4: r.fltVal = static_cast<float>(n); break;
      case VT_R8: r.dblVal = n; break;
      case VT_BOOL: r.boolVal = n ? VARIANT_TRUE : VARIANT_FALSE; break;
      case VT_I1: case VT_UI1: r.bVal = static_cast<BYTE>(n); break;
      // A type without a case above is sent as the VT_I4 number 0, so the tag never disagrees with
      // the union member that was filled.
      default: r.vt = VT_I4; r.lVal = 0; break;
    }
  } else if (letter == 's') {
    const char *text = reinterpret_cast<const char *>(word);
    if (text && isTextType(vt)) {
      v = Variant::fromText(text);
      // A null string here means that the copy of the text failed. The flag lets invoke give up
      // before the control sees the call.
      if (!v.get()->bstrVal) *made = false;
    } else {
      v = Variant::fromLong(0);
    }
  }
  return v;
}

// Calls a method by name. The words come without types, so the row's signature says how to read
// each one and Member::types says what to convert it to. The result is a number, or for text a
// pointer into g_resultText, which the next call overwrites.
intptr_t invoke(ObjRecord *obj, const char *method, const intptr_t *words) {
  g_resultText.clear();
  const ObjPropEntry *row = ObjLookupProperty(obj, method);
  AxSite *s = siteOf(obj);
  const AxClass::Member *m = s ? memberOf(s->cls, row) : nullptr;
  if (!s || !m || !words || !s->dispatch) return 0;
  const char *sig = reinterpret_cast<const char *>(row->def);
  // The first letter is the result, so "isi" stands for two arguments, and sig[i + 1] belongs to
  // words[i].
  size_t n = sig ? std::strlen(sig) - 1 : 0;
  std::vector<Variant> args(n);
  bool made = true;
  for (size_t i = 0; i < n; ++i) {
    VARTYPE vt = i + 1 < m->types.size() ? m->types[i + 1] : VT_EMPTY;
    args[i] = argumentOf(sig[i + 1], vt, words[i], &made);
  }
  if (!made) {
    // The call's copies could not be made: no call with missing arguments.
    if (jvq::Running()) jvq::RuntimeError(4516);
    return 0;
  }
  std::vector<VARIANT> raw(n);
  // These are shallow copies: args owns the strings and must outlive the Invoke below, and raw
  // must not be cleared.
  for (size_t i = 0; i < n; ++i) raw[i] = *args[i].get();  // borrowed
  DISPPARAMS p{n ? raw.data() : nullptr, static_cast<UINT>(n)};
  Variant result;
  HRESULT hr;
  try {
    hr = s->dispatch->Invoke(m->id, DISPATCH_METHOD, &p, result.get());
  } catch (...) {
    hr = DISP_E_EXCEPTION;
  }
  if (FAILED(hr)) {
    TraceLog(TRACE_DRIVER, "AxInvoke %s: hr = %X\n", method, static_cast<unsigned>(hr));
    // An error the control raised in its member is the script's error, named by the member.
    if (jvq::Running()) jvq::RuntimeError(4553, method);
    return 0;
  }
  if (sig && sig[0] == 's') {
    // A member declared as text that returned something else gives 0, so a number is never handed
    // out as a text pointer.
    if (result.type() != VT_BSTR) return 0;
    g_resultText = result.asText();
    return reinterpret_cast<intptr_t>(g_resultText.c_str());
  }
  return result.asLong();
}

// Dropping the AxClass frees its rows and names with it, so nothing may use the entry afterwards.
// Entries not built here are left alone.
void freeClass(const ObjClassNode *node) {
  const ObjClassEntry *e = ObjClassEntryOf(node);
  AxClass *c = classOfEntry(e);
  if (c) g_classes.erase(c->name);
}

}  // namespace

int AxEnableContainer() {
  static bool done = false;
  if (done) return 1;
  CoInitialize(nullptr);
  ObjGenericOps &ops = ObjGetGenericOps();
  ops.create = createControl;
  ops.destroy = destroyControl;
  ops.setNumber = setNumber;
  ops.setText = setText;
  ops.getNumber = getNumber;
  ops.getText = getText;
  ops.invoke = invoke;
  ops.freeClass = freeClass;
  done = true;
  return 1;
}

int AxRegisterClassFromTypeLib(const char *classText, IDispatch *control) {
  if (!control || !classText || !*classText || ObjClassPropList(classText)) return 0;
  auto lib = loadTypeLib(classText);
  if (!lib) return 0;
  const plat::ctl::TypeDesc *coclass = nullptr;
  for (size_t i = 0; i < lib->count() && !coclass; ++i)
    if (lib->type(i).kind == plat::ctl::TKIND_COCLASS) coclass = &lib->type(i);
  if (!coclass) return 0;
  auto cls = std::make_unique<AxClass>();
  cls->name = classText;
  for (const plat::ctl::ImplType &impl : coclass->impl)
    addMembers(*cls, *impl.type, (impl.flags & plat::ctl::IMPLTYPEFLAG_FSOURCE) != 0);
  // The empty row ends the table; dispatchEvent stops at its zero type.
  cls->rows.push_back(ObjPropEntry{});
  cls->entry = ObjClassEntry{cls->name.c_str(), cls->rows.data(), 1};
  AxClass *kept = cls.get();
  // Moving the unique_ptr leaves the AxClass where it is, so the pointers in entry stay valid. The
  // class is stored before it is registered and taken out again when registration fails.
  g_classes[classText] = std::move(cls);
  if (!ObjRegisterClass(&kept->entry, nullptr)) {
    g_classes.erase(classText);
    return 0;
  }
  return 1;
}

HWND AxCreateControl(const char *name, const char *cls, DWORD style, int x, int y, int cx, int cy,
                     const char *caption, UINT id, HWND parent) {
  (void)style;
  (void)caption;
  if (!cls || !*cls || !parent || !IsWindow(parent)) return nullptr;
  IDispatch *raw = nullptr;
  if (FAILED(plat::ctl::createControl(cls, IID_IDispatch, reinterpret_cast<void **>(&raw))) || !raw) {
    TraceLog(TRACE_DRIVER, "AxCreateControl: cannot create %s\n", cls);
    return nullptr;
  }
  auto site = std::make_unique<AxSite>();
  // The site owns the reference from here on, so each early return below releases the control
  // through the site's destructor.
  site->dispatch = ComPtr<IDispatch>::adopt(raw);
  site->control = dynamic_cast<plat::ctl::Control *>(raw);
  site->parent = parent;
  site->classText = cls;
  if (!site->control) return nullptr;
  // The container is set before the window is created, because containerWindow is how the control
  // learns its parent.
  site->control->setContainer(site.get());
  if (!site->control->createControlWindow(x, y, cx, cy)) return nullptr;
  HWND h = site->control->hwnd();
  site->window = h;
  SetWindowLongPtr(h, GWLP_ID, static_cast<LONG_PTR>(id));
  // The parent carries the mark of a window the script manages.
  if (!GetProp(parent, kManaged)) SetProp(parent, kManaged, reinterpret_cast<HANDLE>(1));
  // The class has to exist before the instance is registered under it. Later controls of the same
  // class text find it and skip the type library.
  if (!ObjClassPropList(cls)) AxRegisterClassFromTypeLib(cls, raw);
  ObjRecord *parentObj = ObjFindByHWND(nullptr, parent);
  site->obj = ObjRegisterInstance(cls, name, h, id, parentObj);
  if (!site->obj) return nullptr;
  // This stays null for a class that was not built here; dispatchEvent then drops the control's
  // events and invoke returns 0.
  site->cls = classOfEntry(ObjClassEntryOf(ObjClassOf(site->obj)));
  site->sink = new plat::ctl::EventSink(site->control->eventTable(), dispatchEvent, site.get());
  site->control->Advise(site->sink, &site->cookie);
  // From here siteOf finds the control. The sink's context stays valid, since only the owning
  // pointer moves and not the site.
  g_sites[h] = std::move(site);
  return h;
}

// The event name is stored without checking it against the class and is matched with case, so a
// misspelled name simply has no effect.
void AxRegisterEvent(ObjRecord *obj, const char *event, const char *function) {
  AxSite *s = siteOf(obj);
  if (!s || !event) return;
  s->events[event] = function ? function : "";
}

// The site keeps the reference, so the pointer is good only until the control is destroyed.
IDispatch *AxControlDispatch(const ObjRecord *obj) {
  AxSite *s = siteOf(obj);
  return s ? s->dispatch.get() : nullptr;
}
