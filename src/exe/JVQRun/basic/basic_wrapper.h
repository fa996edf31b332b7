// The wrapper around the outside Basic engine: the base wrapper owns the engine's dispatch
// interface and its event connection, the development-window variant creates the engine and
// answers the window's events, and the event sink turns every event of the engine into a
// virtual call on a wrapper and writes the wrapper's answer into the event's by-reference
// argument. Queued calls let another thread ask for an engine call that runs on the engine's
// owner thread.
//
// Everything but PostCall runs on the owner thread (the user-interface thread that made the
// wrapper). The call queue's lock guards the owner thread id and the queue only, and is never
// held during an engine call.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "exe/JVQRun/basic/basic_engine.h"
#include "platform/com/com.h"
#include "platform/ctl/control.h"
#include "platform/ctl/dispatch.h"
#include "platform/ui/window.h"

namespace bv {

// What the wrapper needs of the application around it.
class BasicAppLink {
 public:
  virtual ~BasicAppLink() = default;
  // The application's main window, null when there is none.
  virtual HWND mainWindow() = 0;
  // One pass of the user-interface thread's idle processing.
  virtual void runIdle() {}
  // Takes one message off the thread's queue and handles it as the application's loop does.
  virtual void pumpMessage();
  // Disables (false) or enables again (true) the application's modeless windows.
  virtual void enableModeless(bool enable) { (void)enable; }
};

// The engine's dispatch interface, or none. Calls without an engine do nothing and give an
// empty result with S_FALSE.
class BasicDispatchDriver {
 public:
  bool attached() const { return static_cast<bool>(m_disp); }
  IDispatch *get() const { return m_disp.get(); }
  HRESULT create(REFCLSID clsid);
  void release() { m_disp.reset(); }
  HRESULT invoke(DISPID id, WORD flags, std::span<plat::ctl::Variant> args, plat::ctl::Variant *result);
  HRESULT call(DISPID id, std::span<plat::ctl::Variant> args = {}, plat::ctl::Variant *result = nullptr) {
    return invoke(id, DISPATCH_METHOD, args, result);
  }
  HRESULT getProperty(DISPID id, plat::ctl::Variant &value) { return invoke(id, DISPATCH_PROPERTYGET, {}, &value); }
  HRESULT setProperty(DISPID id, plat::ctl::Variant value) {
    return invoke(id, DISPATCH_PROPERTYPUT, std::span<plat::ctl::Variant>(&value, 1), nullptr);
  }

 private:
  plat::com::ComPtr<IDispatch> m_disp;
};

class CWW_BasicObjEventSink;
class CWW_BasicObjSynchronizeWindow;

// The calls waiting for the owner thread, with the lock that guards them.
struct BasicCallQueue {
  struct Call {
    std::u16string text;
    LONG number;
  };
  std::mutex lock;
  DWORD ownerThread = 0;  // 0 until set
  std::deque<Call> calls;
};

class CWW_BasicBaseObj {
 public:
  explicit CWW_BasicBaseObj(BasicAppLink *app);
  virtual ~CWW_BasicBaseObj();
  CWW_BasicBaseObj(const CWW_BasicBaseObj &) = delete;
  CWW_BasicBaseObj &operator=(const CWW_BasicBaseObj &) = delete;

  // General events (the event sink calls these; the defaults do nothing unless stated).
  virtual void Begin() {}
  virtual void DebugClear() {}
  virtual void DebugPrint(const std::string &text) { (void)text; }
  virtual void DebugTrace(const std::string &text) { (void)text; }
  virtual void OnBasicDialogIdle() {}
  // One idle pass, then at most 100 waiting messages (never the quit message).
  virtual void DoEvents();
  virtual void End() {}
  virtual void ErrorAlert() {}
  virtual void ErrorLog(SHORT number) { (void)number; }
  virtual void HandleError() {}
  virtual void MacroBegin(const std::string &name) { (void)name; }
  virtual void MacroEnd(const std::string &name) { (void)name; }
  // The application's modeless windows are disabled while a macro dialog is up.
  virtual void ModalDialog(bool modal);
  // The owner that the engine should give its dialogs: the main window's last active pop-up.
  virtual void OverrideModalWindowOwner(LONG &window);
  virtual void Pause() {}
  virtual void Paused() {}
  virtual void Pending() {}
  virtual void Resume() {}
  virtual void Special1Print(const std::string &text) { (void)text; }
  virtual void Synchronizing(const std::string &text, LONG number) {
    (void)text;
    (void)number;
  }
  // The main window's handle, 0 without one.
  virtual LONG WindowHandle();
  virtual void GetMacroCaption(BSTR *caption) { (void)caption; }
  virtual void MapMacroName(BSTR *first, BSTR *second) {
    (void)first;
    (void)second;
  }
  // A new reference, or null for no object.
  virtual IDispatch *NewInstance(const std::string &first, const std::string &second) {
    (void)first;
    (void)second;
    return nullptr;
  }
  virtual bool ParseProperties(const std::string &first, const std::string &second) {
    (void)first;
    (void)second;
    return false;
  }
  virtual SHORT ReadMacro(const std::string &name, BSTR *text) {
    (void)name;
    (void)text;
    return 1;
  }
  // Whether the development window is the active one.
  virtual bool IsIdeActive() { return false; }
  // Creates the engine (nothing in the base); false when it could not be made.
  virtual bool CreateEngine() { return false; }

  // The engine's members that the program uses (without an engine they do nothing and give
  // FALSE, 0 or nothing). A failing engine call gives its result code through `hr`.
  bool LoadModuleFile(const std::string &path, HRESULT *hr = nullptr);
  HRESULT RunText(const std::u16string &text);
  HRESULT ShowIde();
  SHORT QueryCloseState(HRESULT *hr = nullptr);
  bool RequestShutdown(HRESULT *hr = nullptr);

  // Connects the event sink to the engine's connection point for the event interface.
  HRESULT ConnectEvents(REFIID events);
  void DisconnectEvents();

  // Records the calling thread as the engine's owner thread and makes the window that runs
  // queued calls there.
  void SetOwnerThread();
  // Asks for engine member 123 with the text and number: at once on the owner thread, else
  // queued for the owner thread's loop.
  void PostCall(const std::u16string &text, LONG number);
  // Runs the queued calls (the synchronize window's handler).
  void RunQueuedCalls();

  bool hasEngine() const { return m_engine.attached(); }
  BasicDispatchDriver &engine() { return m_engine; }
  IDispatch *sink() const { return m_pSink; }
  DWORD cookie() const { return m_dwCookie; }
  BasicAppLink *app() const { return m_app; }

 protected:
  BasicDispatchDriver m_engine;
  IDispatch *m_pSink = nullptr;
  plat::ctl::IConnectionPoint *m_pConnPoint = nullptr;
  DWORD m_dwCookie = 0;
  std::unique_ptr<BasicCallQueue> m_pCallQueue;
  std::unique_ptr<CWW_BasicObjSynchronizeWindow> m_pSyncWnd;
  // The sink object behind m_pSink: cut loose on destruction, so that an engine that keeps it
  // reaches nothing freed.
  CWW_BasicObjEventSink *m_pSinkObj = nullptr;
  BasicAppLink *m_app;
};

class CWW_BasicIdeObj : public CWW_BasicBaseObj {
 public:
  using CWW_BasicBaseObj::CWW_BasicBaseObj;

  void ErrorAlert() override;
  void ModalDialog(bool modal) override;
  bool IsIdeActive() override;
  bool CreateEngine() override;

  // Development-window events.
  virtual bool EnterDesignMode() { return true; }
  virtual bool Help(const std::string &text) {
    (void)text;
    return true;
  }
  virtual bool LeaveDesignMode() { return false; }
  // The main window is disabled while the development window shows a modal dialog.
  virtual void ModalIdeDialog(bool modal);
  virtual void StatusBar(const std::string &text, bool flag) {
    (void)text;
    (void)flag;
  }
  virtual void ActiveSheetChange() {}
  virtual void Change() {}
  virtual bool CloseSheet(SHORT sheet) {
    (void)sheet;
    return false;
  }
  virtual bool CloseWindow() { return false; }
  virtual void FileMRUChange() {}
  virtual void FontChanged() {}
  // Frees and empties the name text.
  virtual void GetMacroName(BSTR *name);
  virtual void OpenSheet(SHORT sheet) { (void)sheet; }
  virtual bool OverrideMenuCommand(SHORT command) {
    (void)command;
    return false;
  }
  virtual void OverrideTypeLibHelp(const std::string &text, LONG number, VARIANT_BOOL *flag) {
    (void)text;
    (void)number;
    (void)flag;
  }
  virtual void SelChange() {}
  virtual void UpdateProperties(const std::string &first, BSTR *second) {
    (void)first;
    (void)second;
  }
  virtual SHORT WriteMacro(const std::string &name, const std::string &text) {
    (void)name;
    (void)text;
    return 0;
  }
};

// Receives the engine's events (both event interfaces) and calls the wrappers.
class CWW_BasicObjEventSink final : public IDispatch {
 public:
  CWW_BasicObjEventSink(CWW_BasicBaseObj *base, CWW_BasicIdeObj *ide) : m_pBase(base), m_pIde(ide) {}

  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override { return m_ref.add(); }
  ULONG Release() override;
  HRESULT GetIDsOfNames(LPCOLESTR name, DISPID *id) override;
  // An event: DISP_E_MEMBERNOTFOUND for an unknown id, DISP_E_BADPARAMCOUNT or
  // DISP_E_TYPEMISMATCH when the arguments are not the event's (by-reference arguments must be
  // references of their kind, never null).
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) override;

  // The wrappers are going: later events reach nothing.
  void Detach() {
    m_pBase = nullptr;
    m_pIde = nullptr;
  }
  CWW_BasicBaseObj *base() const { return m_pBase; }
  CWW_BasicIdeObj *ide() const { return m_pIde; }

 private:
  ~CWW_BasicObjEventSink() = default;
  plat::com::RefCount m_ref;
  CWW_BasicBaseObj *m_pBase;
  CWW_BasicIdeObj *m_pIde;
};

// The hidden window that runs queued calls on the owner thread.
class CWW_BasicObjSynchronizeWindow : public plat::WindowHandler {
 public:
  explicit CWW_BasicObjSynchronizeWindow(CWW_BasicBaseObj *owner);
  ~CWW_BasicObjSynchronizeWindow() override;
  HWND hwnd() const { return m_hWnd; }
  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  CWW_BasicBaseObj *m_pOwner;
  HWND m_hWnd = nullptr;
};

// The message that asks the synchronize window to run the queue.
constexpr UINT kBasicRunQueue = WM_USER + 256;

// Handle values as the engine carries them (32-bit numbers).
inline LONG HwndToBasic(HWND h) { return static_cast<LONG>(reinterpret_cast<uintptr_t>(h)); }
inline HWND BasicToHwnd(LONG v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<ULONG>(v))); }

}  // namespace bv
