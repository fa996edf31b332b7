// Stand-ins for the automation tests: a control that answers the terminal control's member ids
// and records every call, and a host with a session list in memory whose snippets and script
// calls are recorded (and, when asked, run by the real script engine).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "exe/JVQRun/automation/objects.h"
#include "exe/JVQRun/automation/scripthost.h"
#include "platform/com/bstr.h"

namespace autotest {

using bv::automation::ControlKind;
using bv::automation::ControlRef;
using bv::automation::SessionRecord;
using plat::com::ComPtr;
using plat::ctl::Variant;

// One recorded control call: the member id and its arguments as text ("I:5", "S:abc", "B:1").
struct Call {
  DISPID id;
  std::vector<std::string> args;
  // Joins the id and the arguments into the text the tests compare: id 274 with "I:0" and "B:1"
  // gives "274(I:0,B:1)", and no arguments give "274()".
  std::string text() const {
    std::string s = std::to_string(id) + "(";
    for (size_t i = 0; i < args.size(); ++i) s += (i ? "," : "") + args[i];
    return s + ")";
  }
};

// Counts its own references and deletes itself when the last one goes. Calls arrive through
// Invoke, which records them and answers from the public fields, so a test sets those before the
// call and reads calls after it.
class FakeControl : public IDispatch {
 public:
  static ComPtr<FakeControl> make() { return ComPtr<FakeControl>::adopt(new FakeControl); }
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    ULONG n = --refs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetIDsOfNames(LPCOLESTR, DISPID *) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *p, VARIANT *result) override {
    Call c{id, {}};
    // Keeps the index order of rgvarg, so index 0 comes first in the text; a null p records a call
    // without arguments.
    for (UINT i = 0; p && i < p->cArgs; ++i) {
      const VARIANT &v = p->rgvarg[i];
      switch (v.vt) {
        case VT_I4: c.args.push_back("I:" + std::to_string(v.lVal)); break;
        case VT_BOOL: c.args.push_back(std::string("B:") + (v.boolVal ? "1" : "0")); break;
        case VT_BSTR: c.args.push_back("S:" + plat::com::bstrToUtf8(v.bstrVal)); break;
        // Other types leave just their type number: a VT_I2 argument reads "?2" and can't pass for
        // the VT_I4 form "I:5".
        default: c.args.push_back("?" + std::to_string(v.vt)); break;
      }
    }
    // Recorded ahead of the failing check, so a refused call still shows up in calls, while its
    // result is left untouched.
    calls.push_back(c);
    if (failing) return E_FAIL;
    Variant r;
    switch (id) {
      case 30: r = Variant::fromLong(cols); break;
      case 31: r = Variant::fromLong(rows); break;
      case 217: r = Variant::fromLong(caretRow); break;
      case 218: r = Variant::fromLong(caretCol); break;
      case 189: r = Variant::fromText(selection); break;
      case 262:
        // The IBM host controls read (column, row); the terminal's type library says (row, column).
        if (p && p->cArgs == 2) {
          // With arguments 5 and 10 an IbmHost control ends at column 5, row 10, any other kind at
          // row 5, column 10. Both are read through lVal, so they must be VT_I4.
          if (kind == ControlKind::IbmHost) {
            caretCol = p->rgvarg[0].lVal;
            caretRow = p->rgvarg[1].lVal;
          } else {
            caretRow = p->rgvarg[0].lVal;
            caretCol = p->rgvarg[1].lVal;
          }
        }
        break;
      default:
        // A property read of an id without a case leaves r as constructed; a method call or
        // property write gets answer.
        if (!(flags & DISPATCH_PROPERTYGET)) r = Variant::fromLong(answer);
        break;
    }
    if (result) {
      // Clearing needs an initialised VARIANT from the caller. The struct copy then hands a
      // string's ownership to the caller, and VariantInit makes r forget it, so it isn't freed
      // twice.
      VariantClear(result);
      *result = *r.get();
      VariantInit(r.get());
    }
    return S_OK;
  }
  std::string lastCall() const { return calls.empty() ? std::string() : calls.back().text(); }
  std::vector<std::string> callsOf(DISPID id) const {
    std::vector<std::string> out;
    for (const Call &c : calls)
      if (c.id == id) out.push_back(c.text());
    return out;
  }

  ULONG refs = 1;
  std::vector<Call> calls;
  ControlKind kind = ControlKind::Terminal;
  LONG rows = 24, cols = 80, caretRow = 1, caretCol = 1, answer = 1;
  std::string selection = "text";
  bool failing = false;

 private:
  virtual ~FakeControl() = default;
};

// Answers from public fields the test fills in, and appends what it is told to do to snippets,
// scriptCalls and events.
class FakeHost : public bv::automation::ScriptedHost {
 public:
  bool application = true;
  std::vector<SessionRecord> list;
  int32_t current = -1;
  std::map<HWND, ControlRef> controls;
  std::vector<std::string> snippets;
  std::vector<std::pair<std::string, std::string>> scriptCalls;
  bool useEngine = false;
  std::function<void(const std::string &)> onSnippet;
  std::function<void(const std::string &, const std::string &)> onScript;
  std::vector<std::string> events;
  int locks = 0;
  int ended = 0;

  bool hasApplication() override { return application; }
  std::vector<SessionRecord> sessions() override { return list; }
  int32_t currentSession() override { return current; }
  ControlRef controlOfWindow(HWND w) override {
    auto it = controls.find(w);
    return it == controls.end() ? ControlRef{} : it->second;
  }
  // A test gives the main window a control by storing one in controls under 0x900. Handles from
  // addSession start at 0x1000 for ids from 0 up, so they don't collide with it.
  ControlRef mainWindowControl() override { return controlOfWindow(reinterpret_cast<HWND>(0x900)); }
  void runSnippet(const std::string &text) override {
    snippets.push_back(text);
    if (onSnippet) onSnippet(text);
    // Runs last, after the recording and the hook. The qualified name reaches the base version; a
    // plain call would come back here without end.
    if (useEngine) ScriptedHost::runSnippet(text);
  }
  void callScript(const std::string &fn, const std::string &text) override {
    scriptCalls.emplace_back(fn, text);
    if (onScript) onScript(fn, text);
    if (useEngine) ScriptedHost::callScript(fn, text);
  }
  void showMainWindow(bool show) override { events.push_back(show ? "show" : "hide"); }
  void closeAllDocuments() override { events.push_back("close documents"); }
  std::string programPath() override { return path; }
  std::string chooseConfigFile() override { return chosen; }
  void executeScriptFile(const std::string &p) override { events.push_back("execute " + p); }
  void lockServer(bool lock) override { locks += lock ? 1 : -1; }
  void endProcess() override { ++ended; }

  std::string path = "/opt/norvane/bin/bv";
  std::string chosen;

  // Adds a session whose window holds a new fake control; returns the control.
  ComPtr<FakeControl> addSession(int32_t id, const std::string &name, ControlKind kind = ControlKind::Terminal) {
    // A made-up handle that serves as the key into controls: id 2 becomes 0x1002.
    HWND w = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1000 + id));
    auto c = FakeControl::make();
    c->kind = kind;
    ControlRef ref;
    ref.dispatch = ComPtr<IDispatch>(c.get());
    ref.kind = kind;
    controls[w] = ref;
    SessionRecord r;
    r.name = name;
    r.id = id;
    r.window = w;
    list.push_back(r);
    return c;
  }
  // Drops the session record but keeps the window's entry in controls, so controlOfWindow still
  // finds the control.
  void remove(int32_t id) {
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->id == id) {
        list.erase(it);
        return;
      }
  }
};

// Late-bound calls with arguments in declared order.
inline HRESULT invoke(IDispatch *d, DISPID id, WORD flags, std::vector<Variant> args, Variant *r = nullptr) {
  // Shallow copies: args still owns the strings and objects, and has to outlive the Invoke below.
  std::vector<VARIANT> raw;
  for (auto &a : args) raw.push_back(*a.get());
  DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
  // Takes the result when the caller passes no r, so Invoke gets a non-null pointer either way.
  Variant local;
  return d->Invoke(id, flags, &p, r ? r->get() : local.get());
}
inline Variant call(IDispatch *d, DISPID id, std::vector<Variant> args = {}) {
  Variant r;
  EXPECT_EQ(invoke(d, id, DISPATCH_METHOD, std::move(args), &r), S_OK) << "member " << id;
  return r;
}
inline Variant get(IDispatch *d, DISPID id) {
  Variant r;
  EXPECT_EQ(invoke(d, id, DISPATCH_PROPERTYGET, {}, &r), S_OK) << "member " << id;
  return r;
}
inline void put(IDispatch *d, DISPID id, Variant v) {
  EXPECT_EQ(invoke(d, id, DISPATCH_PROPERTYPUT, {std::move(v)}), S_OK) << "member " << id;
}
// An object result, with its reference taken over.
inline ComPtr<IDispatch> object(Variant v) {
  EXPECT_EQ(v.type(), VT_DISPATCH);
  return ComPtr<IDispatch>(v.asDispatch());
}

}  // namespace autotest
