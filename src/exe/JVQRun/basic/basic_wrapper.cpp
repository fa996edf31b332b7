/*
 * Drives an outside Basic engine through its dispatch interface and routes the engine's events
 * back to the wrapper. Outgoing calls pass through the driver's invoke, which succeeds with
 * S_FALSE while no engine is attached. Incoming events reach the sink's Invoke, which finds the
 * event's row in a table, checks and converts the arguments and runs the row's handler on the
 * wrapper. CreateEngine makes the engine and connects the sink; SetOwnerThread makes the window
 * through which calls queued by other threads are run. Teardown goes the other way: events are cut
 * first, and the engine is released last.
 */
#include "exe/JVQRun/basic/basic_wrapper.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/thread.h"
#include "platform/ui/toolkit.h"
#include "util/trace.h"

using plat::ctl::Variant;

namespace bv {

const CLSID CLSID_BasicIdeEngine = {0xB20ABC78, 0x3858, 0x1110, {0x8F, 0x7F, 0x00, 0x00, 0x86, 0x1E, 0xF0, 0x1D}};
const IID DIID_BasicIdeEvents = {0xB20ABC77, 0x3858, 0x1110, {0x8F, 0x7F, 0x00, 0x00, 0x86, 0x1E, 0xF0, 0x1D}};
const IID DIID_BasicEvents = {0xB20ABC7A, 0x3858, 0x1110, {0x8F, 0x7F, 0x00, 0x00, 0x86, 0x1E, 0xF0, 0x1D}};

namespace {

// Handles one waiting message and returns at once when there is none, so it never blocks. Taking
// WM_QUIT off the queue would hide it from the outer loop, so it is posted again with the same
// exit code.
void pumpOneMessage() {
  MSG m;
  if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) return;
  if (m.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(m.wParam));  // for the outer loop
    return;
  }
  TranslateMessage(&m);
  DispatchMessage(&m);
}

// The top-level window that a window belongs to.
HWND topLevelOf(HWND h) {
  while (h && (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD)) h = GetParent(h);
  // An owned pop-up has no WS_CHILD style, so the climb stops there and not at its owner. Null
  // gives null.
  return h;
}

}  // namespace

void BasicAppLink::pumpMessage() { pumpOneMessage(); }

// ---- dispatch driver ------------------------------------------------------------------------

HRESULT BasicDispatchDriver::create(REFCLSID clsid) {
  // The old engine is dropped before the new one is asked for, so after a failure the driver holds
  // no engine and later calls give S_FALSE.
  m_disp.reset();
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, m_disp.putVoid());
}

// Every call, property read and property write of the engine ends up here. Failures are traced
// here, which lets callers such as PostCall drop the result code.
HRESULT BasicDispatchDriver::invoke(DISPID id, WORD flags, std::span<Variant> args, Variant *result) {
  // Emptied before anything can fail, so the caller reads an empty value, not an old one, after a
  // failure or without an engine.
  if (result) *result = Variant();
  // S_FALSE counts as success: FAILED() does not catch a missing engine. A caller that must tell
  // the two apart tests attached() or compares with S_FALSE.
  if (!m_disp) return S_FALSE;
  // Borrowed copies: the engine reads the arguments, it does not own them.
  std::vector<VARIANT> raw(args.size());
  // These are bitwise copies, so a text argument is still owned by `args`. The raw array must not
  // be cleared, or the text would be freed twice.
  for (size_t i = 0; i < args.size(); ++i) raw[i] = *args[i].get();
  DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
  HRESULT hr = m_disp->Invoke(id, flags, &p, result ? result->get() : nullptr);
  if (FAILED(hr)) TraceLog(TRACE_FAIL, "%s: engine member %d failed, 0x%08X\n", "BasicDispatchDriver::invoke",
                           static_cast<int>(id), static_cast<unsigned>(hr));
  return hr;
}

// ---- base wrapper ---------------------------------------------------------------------------

CWW_BasicBaseObj::CWW_BasicBaseObj(BasicAppLink *app) : m_pCallQueue(std::make_unique<BasicCallQueue>()), m_app(app) {}

// The order matters. The sink is cut off first, so that an event raised while the engine goes down
// no longer reaches this half-destroyed object. Calls still in the queue are dropped without being
// run.
CWW_BasicBaseObj::~CWW_BasicBaseObj() {
  DisconnectEvents();
  m_pCallQueue.reset();
  m_pSyncWnd.reset();
  m_engine.release();
}

void CWW_BasicBaseObj::DoEvents() {
  if (m_app) m_app->runIdle();
  // The bound keeps a steady stream of messages from holding the engine here for good; what
  // remains waits for the next DoEvents event.
  for (int i = 0; i < 100; ++i) {
    MSG m;
    // The message is only looked at, not removed, so a quit message stays in the queue and ends
    // the loop.
    if (!PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE) || m.message == WM_QUIT) break;
    if (m_app)
      m_app->pumpMessage();
    else
      pumpOneMessage();
  }
}

void CWW_BasicBaseObj::ModalDialog(bool modal) {
  if (m_app) m_app->enableModeless(!modal);
}

void CWW_BasicBaseObj::OverrideModalWindowOwner(LONG &window) {
  HWND main = m_app ? m_app->mainWindow() : nullptr;
  // Without a main window the engine's own value in `window` is left as it was.
  if (!main) return;
  window = HwndToBasic(GetLastActivePopup(main));
}

LONG CWW_BasicBaseObj::WindowHandle() { return HwndToBasic(m_app ? m_app->mainWindow() : nullptr); }

// True needs both a successful call and a true answer from the engine. False together with a
// succeeding `hr` means that the engine declined or, with S_FALSE, that there is none.
bool CWW_BasicBaseObj::LoadModuleFile(const std::string &path, HRESULT *hr) {
  Variant arg = Variant::fromText(path), r;
  HRESULT h = m_engine.call(kBasicLoadModuleFile, std::span<Variant>(&arg, 1), &r);
  if (hr) *hr = h;
  return SUCCEEDED(h) && r.asBool();
}

HRESULT CWW_BasicBaseObj::RunText(const std::u16string &text) {
  Variant arg = Variant::fromText16(text);
  return m_engine.call(kBasicRunText, std::span<Variant>(&arg, 1));
}

HRESULT CWW_BasicBaseObj::ShowIde() { return m_engine.call(kBasicShowIde); }

// A failed call, a missing engine and a real state of 0 all return 0; only `hr` tells them apart.
SHORT CWW_BasicBaseObj::QueryCloseState(HRESULT *hr) {
  Variant r;
  HRESULT h = m_engine.call(kBasicQueryCloseState, {}, &r);
  if (hr) *hr = h;
  return SUCCEEDED(h) ? static_cast<SHORT>(r.asLong()) : 0;
}

bool CWW_BasicBaseObj::RequestShutdown(HRESULT *hr) {
  Variant r;
  HRESULT h = m_engine.call(kBasicRequestShutdown, {}, &r);
  if (hr) *hr = h;
  return SUCCEEDED(h) && r.asBool();
}

// Needs m_pSink to be set first, otherwise E_FAIL. The connection point is asked of the engine
// object itself and kept, because DisconnectEvents needs the same pointer, with the cookie, to end
// the connection.
HRESULT CWW_BasicBaseObj::ConnectEvents(REFIID events) {
  (void)events;  // an engine object has the one event interface that its connection point serves
  if (!m_pSink) return E_FAIL;
  if (!m_pConnPoint && m_engine.get()) {
    HRESULT hr = m_engine.get()->QueryInterface(IID_IConnectionPoint, reinterpret_cast<void **>(&m_pConnPoint));
    if (FAILED(hr)) {
      // Cleared so that DisconnectEvents does not call Unadvise or Release on a pointer that a
      // failed query left behind.
      m_pConnPoint = nullptr;
      return hr;
    }
  }
  if (!m_pConnPoint) return E_FAIL;
  return m_pConnPoint->Advise(m_pSink, &m_dwCookie);
}

void CWW_BasicBaseObj::DisconnectEvents() {
  // The sink pointer marks whether there is anything to undo, so a second call does nothing.
  if (!m_pSink) return;
  if (m_pConnPoint) {
    m_pConnPoint->Unadvise(m_dwCookie);
    m_dwCookie = 0;
    m_pConnPoint->Release();
    m_pConnPoint = nullptr;
  }
  // Detach must come before Release, which may delete the sink. If the engine still holds a
  // reference, the sink lives on with null wrappers and answers its known events with S_OK without
  // running a handler.
  if (m_pSinkObj) m_pSinkObj->Detach();
  m_pSinkObj = nullptr;
  m_pSink->Release();
  m_pSink = nullptr;
}

// Until this has run, PostCall queues from whatever thread it is called on, because the owner id
// is still 0.
void CWW_BasicBaseObj::SetOwnerThread() {
  HWND post = nullptr;
  {
    std::lock_guard g(m_pCallQueue->lock);
    m_pCallQueue->ownerThread = plat::currentThreadId();
    // The window belongs to the thread that makes it, so it is made here, on the owner thread:
    // its handler then runs the queued calls where the engine lives.
    if (!m_pSyncWnd) m_pSyncWnd = std::make_unique<CWW_BasicObjSynchronizeWindow>(this);
    // Calls queued before the window existed had nowhere to post their wake-up message. One
    // message is sent for them now; otherwise they would wait forever, since PostCall posts only
    // when the queue was empty.
    if (!m_pCallQueue->calls.empty()) post = m_pSyncWnd->hwnd();
  }
  if (post) PostMessage(post, kBasicRunQueue, 0, 0);
}

// On the owner thread the engine is called directly, so such a call can overtake calls that other
// threads have queued. Elsewhere the call is queued and this returns before it has run; the caller
// gets no result in either case.
void CWW_BasicBaseObj::PostCall(const std::u16string &text, LONG number) {
  HWND post = nullptr;
  {
    std::lock_guard g(m_pCallQueue->lock);
    if (m_pCallQueue->ownerThread != 0 && m_pCallQueue->ownerThread == plat::currentThreadId()) {
      // fall through to the direct call below, outside the lock
    } else {
      // One message is enough for a whole batch, because the handler empties the queue. With three
      // calls queued in a row before the handler runs, the first finds the queue empty and posts;
      // the second and third only add themselves.
      bool wasEmpty = m_pCallQueue->calls.empty();
      m_pCallQueue->calls.push_back({text, number});
      // Without the window the call just stays queued; SetOwnerThread posts for it later.
      if (wasEmpty && m_pSyncWnd) post = m_pSyncWnd->hwnd();
      if (post) PostMessage(post, kBasicRunQueue, 0, 0);
      return;
    }
  }
  // Reached only on the owner thread and after the guard has gone out of scope, so the engine may
  // lead back into PostCall without locking the mutex twice.
  std::array<Variant, 2> args{Variant::fromText16(text), Variant::fromLong(number)};
  m_engine.call(kBasicQueuedCall, args);
}

// Takes the calls one by one in the order they were queued, until the queue is empty. A call added
// while another one runs is picked up by the same loop.
void CWW_BasicBaseObj::RunQueuedCalls() {
  for (;;) {
    BasicCallQueue::Call c;
    {
      // The lock covers just the removal. The engine call below can raise events such as DoEvents,
      // which pump messages and may enter this method again; a lock held across it would be taken
      // twice by the same thread.
      std::lock_guard g(m_pCallQueue->lock);
      if (m_pCallQueue->calls.empty()) return;
      c = std::move(m_pCallQueue->calls.front());
      m_pCallQueue->calls.pop_front();
    }
    std::array<Variant, 2> args{Variant::fromText16(c.text), Variant::fromLong(c.number)};
    m_engine.call(kBasicQueuedCall, args);
  }
}

// ---- development-window wrapper -------------------------------------------------------------

bool CWW_BasicIdeObj::CreateEngine() {
  HRESULT hr = m_engine.create(CLSID_BasicIdeEngine);
  if (FAILED(hr)) {
    TraceLog(TRACE_FAIL, "%s: no Basic engine, 0x%08X\n", "CWW_BasicIdeObj::CreateEngine", static_cast<unsigned>(hr));
    return false;
  }
  // One object serves as both wrappers here, so rows for either target can run. m_pSink holds the
  // reference that DisconnectEvents gives up, while m_pSinkObj is the same object under its own
  // type, needed for Detach.
  auto *sink = new CWW_BasicObjEventSink(this, this);
  m_pSink = sink;
  m_pSinkObj = sink;
  ConnectEvents(DIID_BasicIdeEvents);
  return true;
}

// The engine is first told of the error. A true answer ends the matter, as does a failed call;
// otherwise the development window is shown and the engine is asked to locate the error there.
void CWW_BasicIdeObj::ErrorAlert() {
  Variant arg = Variant::fromShort(21), r;
  if (FAILED(m_engine.call(kBasicErrorShown, std::span<Variant>(&arg, 1), &r))) return;
  if (r.asBool()) return;
  ShowIde();
  Variant at = Variant::fromShort(32765);
  m_engine.call(kBasicErrorLocate, std::span<Variant>(&at, 1), &r);
}

void CWW_BasicIdeObj::ModalDialog(bool modal) {
  CWW_BasicBaseObj::ModalDialog(modal);
  // The engine's enabled property is the reverse of `modal`: it is switched off while the dialog
  // is up and on again afterwards.
  m_engine.setProperty(kBasicEnabled, Variant::fromBool(!modal));
}

bool CWW_BasicIdeObj::IsIdeActive() {
  Variant w;
  // The attached() test is needed because reading a property without an engine gives S_FALSE,
  // which FAILED() lets through.
  if (FAILED(m_engine.getProperty(kBasicWindow, w)) || !m_engine.attached()) return false;
  HWND focus = GetFocus();
  // GetFocus sees only windows of the calling thread and is null when none has the focus. Leaving
  // here also keeps a zero window value from the engine from matching a null window.
  if (!focus) return false;
  return BasicToHwnd(w.asLong()) == topLevelOf(focus);
}

void CWW_BasicIdeObj::ModalIdeDialog(bool modal) {
  if (HWND main = m_app ? m_app->mainWindow() : nullptr) EnableWindow(main, modal ? FALSE : TRUE);
}

void CWW_BasicIdeObj::GetMacroName(BSTR *name) {
  if (!name) return;
  // SysFreeString accepts null, so an empty slot needs no test. Setting the slot to null
  // afterwards keeps the engine from using or freeing the old text again.
  SysFreeString(*name);
  *name = nullptr;
}

// ---- event sink -----------------------------------------------------------------------------

namespace {

constexpr VARTYPE REF = VT_BYREF;

struct SinkArgs {
  VARIANT *a;  // the event's arguments in declared order: values converted, references as given
  // Valid only for an argument declared as plain VT_BSTR. For a by-reference text the union holds
  // a pointer to the BSTR, which the rows use through pbstrVal.
  std::string text(int i) const { return plat::com::bstrToUtf8(a[i].bstrVal); }
};

// Which wrapper an event goes to.
enum class Target { Base, Ide };

// Describes one event: its id and name, the wrapper it needs, and the kinds of its first `count`
// arguments. Five is the limit, reached by GetMacroName; a longer event needs a larger `kinds`
// here and larger arrays in Invoke. `ide` may be null in a Base row, while Invoke runs an Ide row
// only when there is one.
struct SinkRow {
  DISPID id;
  const char *name;
  Target target;
  uint8_t count;
  std::array<VARTYPE, 5> kinds;
  void (*run)(CWW_BasicBaseObj &base, CWW_BasicIdeObj *ide, const SinkArgs &x);
};

VARIANT_BOOL vb(bool on) { return on ? VARIANT_TRUE : VARIANT_FALSE; }

// "TRUE when the slot returns FALSE, else FALSE": the engine goes ahead unless the host took it.
VARIANT_BOOL goAhead(bool handled) { return vb(!handled); }

// A handler can rely on what Invoke has checked: the argument count is exact, values have the
// declared kind and references are not null. Rows with goAhead turn the answer round:
// EnterDesignMode returns true by default, so the engine reads FALSE, while LeaveDesignMode
// returns false and the engine reads TRUE.
const SinkRow kSinkRows[] = {
    {kEvChange, "Change", Target::Ide, 0, {}, [](auto &, auto *i, auto &) { i->Change(); }},
    {kEvDebugPrint, "DebugPrint", Target::Base, 1, {VT_BSTR}, [](auto &b, auto *, auto &x) { b.DebugPrint(x.text(0)); }},
    {kEvDoEvents, "DoEvents", Target::Base, 0, {}, [](auto &b, auto *, auto &) { b.DoEvents(); }},
    // The declared arguments are a text and a flag by reference; the answer leaves both as the
    // engine gave them (the engine shows its own help).
    {kEvHelp, "Help", Target::Ide, 2, {VT_BSTR, VT_BOOL | REF}, [](auto &, auto *i, auto &x) { i->Help(x.text(0)); }},
    {kEvErrorAlert, "ErrorAlert", Target::Base, 0, {}, [](auto &b, auto *, auto &) { b.ErrorAlert(); }},
    {kEvBegin, "Begin", Target::Base, 0, {}, [](auto &b, auto *, auto &) { b.Begin(); }},
    {kEvEnd, "End", Target::Base, 0, {}, [](auto &b, auto *, auto &) { b.End(); }},
    {kEvPause, "Pause", Target::Base, 0, {}, [](auto &b, auto *, auto &) { b.Pause(); }},
    {kEvResume, "Resume", Target::Base, 0, {}, [](auto &b, auto *, auto &) { b.Resume(); }},
    {kEvPending, "Pending", Target::Base, 0, {}, [](auto &b, auto *, auto &) { b.Pending(); }},
    {kEvStatusBar, "StatusBar", Target::Ide, 2, {VT_BSTR, VT_BOOL},
     [](auto &, auto *i, auto &x) { i->StatusBar(x.text(0), x.a[1].boolVal != 0); }},
    {kEvCloseSheet, "CloseSheet", Target::Ide, 2, {VT_I2, VT_I2 | REF},
     [](auto &, auto *i, auto &x) {
       // The number is written only when the handler returns false, as the default does. On true
       // it keeps the value that the engine passed in.
       if (!i->CloseSheet(x.a[0].iVal)) *x.a[1].piVal = 1;
     }},
    {kEvGetMacroName, "GetMacroName", Target::Ide, 5, {VT_BSTR | REF, VT_BOOL, VT_BSTR, VT_BSTR, VT_I2 | REF},
     [](auto &, auto *i, auto &x) {
       i->GetMacroName(x.a[0].pbstrVal);
       // A non-empty name sets the number to 0, an empty but allocated one to -1. The default
       // handler leaves the name null, and the number then stays as the engine gave it.
       if (BSTR name = *x.a[0].pbstrVal) *x.a[4].piVal = SysStringLen(name) ? 0 : -1;
     }},
    {kEvReadMacro, "ReadMacro", Target::Base, 3, {VT_BSTR, VT_BSTR | REF, VT_I2 | REF},
     [](auto &b, auto *, auto &x) {
       // The old text is freed and the slot emptied before the handler runs, so a handler that
       // supplies nothing, like the default one, leaves null and not a freed text.
       SysFreeString(*x.a[1].pbstrVal);
       *x.a[1].pbstrVal = nullptr;
       *x.a[2].piVal = b.ReadMacro(x.text(0), x.a[1].pbstrVal);
     }},
    {kEvWriteMacro, "WriteMacro", Target::Ide, 3, {VT_BSTR, VT_BSTR, VT_I2 | REF},
     [](auto &, auto *i, auto &x) { *x.a[2].piVal = i->WriteMacro(x.text(0), x.text(1)); }},
    {kEvGetMacroCaption, "GetMacroCaption", Target::Base, 1, {VT_BSTR | REF},
     [](auto &b, auto *, auto &x) { b.GetMacroCaption(x.a[0].pbstrVal); }},
    {kEvMacroBegin, "MacroBegin", Target::Base, 1, {VT_BSTR}, [](auto &b, auto *, auto &x) { b.MacroBegin(x.text(0)); }},
    {kEvMacroEnd, "MacroEnd", Target::Base, 1, {VT_BSTR}, [](auto &b, auto *, auto &x) { b.MacroEnd(x.text(0)); }},
    {kEvOverrideMenuCommand, "OverrideMenuCommand", Target::Ide, 2, {VT_I2, VT_BOOL | REF},
     [](auto &, auto *i, auto &x) { *x.a[1].pboolVal = vb(i->OverrideMenuCommand(x.a[0].iVal)); }},
    {kEvNewInstance, "NewInstance", Target::Base, 3, {VT_BSTR, VT_BSTR, VT_DISPATCH | REF},
     [](auto &b, auto *, auto &x) {
       // The new reference passes to the engine through the slot, so it is not released here. The
       // object that was in the slot is released first, and a null result leaves the slot null.
       IDispatch *made = b.NewInstance(x.text(0), x.text(1));
       IDispatch **slot = x.a[2].ppdispVal;
       if (*slot) (*slot)->Release();
       *slot = made;
     }},
    {kEvParseProperties, "ParseProperties", Target::Base, 3, {VT_BSTR, VT_BSTR, VT_BOOL | REF},
     [](auto &b, auto *, auto &x) { *x.a[2].pboolVal = vb(b.ParseProperties(x.text(0), x.text(1))); }},
    {kEvUpdateProperties, "UpdateProperties", Target::Ide, 2, {VT_BSTR, VT_BSTR | REF},
     [](auto &, auto *i, auto &x) { i->UpdateProperties(x.text(0), x.a[1].pbstrVal); }},
    {kEvDebugTrace, "DebugTrace", Target::Base, 1, {VT_BSTR}, [](auto &b, auto *, auto &x) { b.DebugTrace(x.text(0)); }},
    {kEvHandleError, "HandleError", Target::Base, 0, {}, [](auto &b, auto *, auto &) { b.HandleError(); }},
    {kEvOverrideModalWindowOwner, "OverrideModalWindowOwner", Target::Base, 1, {VT_I4 | REF},
     [](auto &b, auto *, auto &x) {
       // The handler gets a copy that starts with the engine's value, so if it sets nothing, as
       // happens without a main window, the same value is written back.
       LONG w = *x.a[0].plVal;
       b.OverrideModalWindowOwner(w);
       *x.a[0].plVal = w;
     }},
    {kEvModalDialog, "ModalDialog", Target::Base, 1, {VT_BOOL}, [](auto &b, auto *, auto &x) { b.ModalDialog(x.a[0].boolVal != 0); }},
    {kEvEnterDesignMode, "EnterDesignMode", Target::Ide, 1, {VT_BOOL | REF},
     [](auto &, auto *i, auto &x) { *x.a[0].pboolVal = goAhead(i->EnterDesignMode()); }},
    {kEvLeaveDesignMode, "LeaveDesignMode", Target::Ide, 1, {VT_BOOL | REF},
     [](auto &, auto *i, auto &x) { *x.a[0].pboolVal = goAhead(i->LeaveDesignMode()); }},
    {kEvWindowHandle, "WindowHandle", Target::Base, 1, {VT_I4 | REF},
     [](auto &b, auto *, auto &x) { *x.a[0].plVal = b.WindowHandle(); }},
    {kEvCloseWindow, "CloseWindow", Target::Ide, 1, {VT_BOOL | REF},
     [](auto &, auto *i, auto &x) { *x.a[0].pboolVal = goAhead(i->CloseWindow()); }},
    {kEvOpenSheet, "OpenSheet", Target::Ide, 1, {VT_I2}, [](auto &, auto *i, auto &x) { i->OpenSheet(x.a[0].iVal); }},
    {kEvActiveSheetChange, "ActiveSheetChange", Target::Ide, 0, {}, [](auto &, auto *i, auto &) { i->ActiveSheetChange(); }},
    {kEvFileMRUChange, "FileMRUChange", Target::Ide, 0, {}, [](auto &, auto *i, auto &) { i->FileMRUChange(); }},
    {kEvModalIdeDialog, "ModalIdeDialog", Target::Ide, 1, {VT_BOOL},
     [](auto &, auto *i, auto &x) { i->ModalIdeDialog(x.a[0].boolVal != 0); }},
    {kEvDebugClear, "DebugClear", Target::Base, 0, {}, [](auto &b, auto *, auto &) { b.DebugClear(); }},
    {kEvMapMacroName, "MapMacroName", Target::Base, 2, {VT_BSTR | REF, VT_BSTR | REF},
     [](auto &b, auto *, auto &x) { b.MapMacroName(x.a[0].pbstrVal, x.a[1].pbstrVal); }},
    {kEvSelChange, "SelChange", Target::Ide, 0, {}, [](auto &, auto *i, auto &) { i->SelChange(); }},
    {kEvErrorLog, "ErrorLog", Target::Base, 1, {VT_I2}, [](auto &b, auto *, auto &x) { b.ErrorLog(x.a[0].iVal); }},
    {kEvFontChanged, "FontChanged", Target::Ide, 0, {}, [](auto &, auto *i, auto &) { i->FontChanged(); }},
    {kEvOverrideTypeLibHelp, "OverrideTypeLibHelp", Target::Ide, 3, {VT_BSTR, VT_I4, VT_BOOL | REF},
     [](auto &, auto *i, auto &x) { i->OverrideTypeLibHelp(x.text(0), x.a[1].lVal, x.a[2].pboolVal); }},
    {kEvSynchronizing, "Synchronizing", Target::Base, 2, {VT_BSTR, VT_I4},
     [](auto &b, auto *, auto &x) { b.Synchronizing(x.text(0), x.a[1].lVal); }},
    {kEvPaused, "Paused", Target::Base, 0, {}, [](auto &b, auto *, auto &) { b.Paused(); }},
    {kEvSpecial1Print, "Special1Print", Target::Base, 1, {VT_BSTR}, [](auto &b, auto *, auto &x) { b.Special1Print(x.text(0)); }},
    {kEvOnBasicDialogIdle, "OnBasicDialogIdle", Target::Base, 0, {}, [](auto &b, auto *, auto &) { b.OnBasicDialogIdle(); }},
};

// The first row with the id wins, so a second row with the same id would never run. Null means
// that the event is unknown.
const SinkRow *sinkRow(DISPID id) {
  for (const SinkRow &r : kSinkRows)
    if (r.id == id) return &r;
  return nullptr;
}

bool sameName(std::string_view a, std::string_view b) {
  // The lengths are compared first because std::equal reads as many characters from `b` as `a`
  // has. The casts are needed since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

HRESULT CWW_BasicObjEventSink::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  // Both event interfaces get the same IDispatch pointer, because their events all arrive through
  // Invoke and are told apart by id.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_BasicIdeEvents || riid == DIID_BasicEvents) {
    *ppv = static_cast<IDispatch *>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CWW_BasicObjEventSink::Release() {
  // The count is kept in a local, since the member is gone once the object has deleted itself.
  ULONG n = m_ref.release();
  if (n == 0) delete this;
  return n;
}

// Looks the name up in the event table without regard to case, so "debugprint" finds DebugPrint.
HRESULT CWW_BasicObjEventSink::GetIDsOfNames(LPCOLESTR name, DISPID *id) {
  if (!name || !id) return E_POINTER;
  std::string n = plat::com::utf16ToUtf8(reinterpret_cast<const char16_t *>(name));
  for (const SinkRow &r : kSinkRows)
    if (sameName(r.name, n)) {
      *id = r.id;
      return S_OK;
    }
  *id = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT CWW_BasicObjEventSink::Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) {
  (void)flags;
  // Events return nothing here; their answers go through the by-reference arguments. VariantClear
  // frees what the variant holds, so the caller must pass an initialized one.
  if (result) VariantClear(result);
  const SinkRow *row = sinkRow(id);
  if (!row) return DISP_E_MEMBERNOTFOUND;
  UINT given = params ? params->cArgs : 0;
  // The count must match exactly, as there are no optional arguments: StatusBar with one argument
  // is refused before any handler runs.
  if (given != row->count || (given && !params->rgvarg)) return DISP_E_BADPARAMCOUNT;
  // Values are converted to their declared kinds; a reference must be one of its kind and point
  // somewhere, since the answer is written through it.
  std::array<Variant, 5> converted;
  // Holds plain copies that own nothing. Converted texts belong to `converted`, which therefore
  // has to live until the handler has returned.
  std::array<VARIANT, 5> args{};
  for (UINT i = 0; i < given; ++i) {
    VARTYPE want = row->kinds[i];
    const VARIANT &in = params->rgvarg[i];
    if (want & VT_BYREF) {
      // The pointer members of a VARIANT share one union, so testing piVal for null covers every
      // by-reference kind. References are not converted, because the answer has to land in the
      // engine's own variable.
      if (in.vt != want || !in.piVal) return DISP_E_TYPEMISMATCH;
      args[i] = in;
    } else {
      // Converts into a separate variant and leaves the engine's argument alone. For example, a
      // VT_I4 of 5 given to OpenSheet, which declares VT_I2, arrives as the short 5.
      if (FAILED(VariantChangeType(converted[i].get(), &in, want))) return DISP_E_TYPEMISMATCH;
      args[i] = *converted[i].get();
    }
  }
  CWW_BasicBaseObj *base = m_pBase;
  CWW_BasicIdeObj *ide = m_pIde;
  // Checked after the arguments, so a malformed event still gets its error code once the sink is
  // detached. A well-formed one succeeds and leaves its references unchanged.
  if (!base || (row->target == Target::Ide && !ide)) return S_OK;  // the host is gone
  // Keep the sink alive through a handler that ends the host.
  plat::com::ComPtr<CWW_BasicObjEventSink> self(this);
  row->run(*base, ide, SinkArgs{args.data()});
  return S_OK;
}

// ---- synchronize window ---------------------------------------------------------------------

CWW_BasicObjSynchronizeWindow::CWW_BasicObjSynchronizeWindow(CWW_BasicBaseObj *owner) : m_pOwner(owner) {
  // The window belongs to the thread that runs this constructor, so the object must be made on the
  // thread that is to run the queued calls.
  m_hWnd = plat::createWindow(this, nullptr, "", 0, 0, 0, 0, 0, nullptr);
}

CWW_BasicObjSynchronizeWindow::~CWW_BasicObjSynchronizeWindow() {
  // The window may already have been destroyed, hence the IsWindow test. DestroyWindow works only
  // on the thread that made the window, so this object has to be deleted there.
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
}

LRESULT CWW_BasicObjSynchronizeWindow::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The message carries no data; the calls are in the queue. One that arrives after the queue has
  // been emptied simply finds nothing to do.
  if (msg == kBasicRunQueue) {
    m_pOwner->RunQueuedCalls();
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace bv
