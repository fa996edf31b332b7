// The base of the run engine's automation objects: a reference-counted dispatch object over a
// member table of its own, its link to a parent object and the hosted terminal control that it
// drives through the control's dispatch interface by member id. What the objects need of the
// program (the session list, the scripts, the main window) comes through AutomationHost, so the
// objects run the same against the application and against a test's stand-in.
//
// All objects live on the user-interface thread; every call comes there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/ctl/dispatch.h"
#include "platform/ui/window.h"

namespace bv::automation {

using plat::com::ComPtr;
using plat::ctl::DispMember;
using plat::ctl::DispatchTable;
using plat::ctl::Variant;


// Trace category of the objects' life lines.
constexpr int kTraceObjects = 0x40000000;

// How a control takes the position of SetCursorPos. The type library names the arguments (row,
// column); the IBM host controls read the first as the column. The character-terminal control
// does not support the member at all (it reports so and changes nothing).
enum class ControlKind { Terminal, IbmHost };

struct ControlRef {
  ComPtr<IDispatch> dispatch;
  ControlKind kind = ControlKind::Terminal;
  explicit operator bool() const { return static_cast<bool>(dispatch); }
};

// One session as the scripts reported it (the application's session list).
struct SessionRecord {
  std::string text1;
  std::string name;
  int32_t id = -1;
  HWND window = nullptr;
  std::string altName;
  bool IsValid() const { return id >= 0; }
  const std::string &GetDisplayName() const { return name.empty() ? altName : name; }
};

class AutomationHost {
 public:
  virtual ~AutomationHost() = default;
  // False when the program has no application object (nothing to bind or close then).
  virtual bool hasApplication() = 0;
  // The session list in the order the scripts added the records, and the current session id.
  virtual std::vector<SessionRecord> sessions() = 0;
  virtual int32_t currentSession() = 0;
  // The hosted control of a session's window; empty when the window holds none.
  virtual ControlRef controlOfWindow(HWND window) = 0;
  // The hosted terminal control of the main window; empty when none is found.
  virtual ControlRef mainWindowControl() = 0;
  // Compiles and runs one line of script text (numbers only are ever formatted into it).
  virtual void runSnippet(const std::string &text) = 0;
  // Calls a script function with one text argument, the text passed as a value: it never
  // becomes source text.
  virtual void callScript(const std::string &function, const std::string &text) = 0;
  virtual void showMainWindow(bool show) = 0;
  // Closes all documents as at the end of the desktop session.
  virtual void closeAllDocuments() = 0;
  virtual std::string programPath() = 0;
  // The open-file dialog for a connection file; empty when cancelled.
  virtual std::string chooseConfigFile() = 0;
  virtual void executeScriptFile(const std::string &path) = 0;
  // The program's lock on the server: it stays alive while a client holds the application.
  virtual void lockServer(bool lock) = 0;
  // Ends the program after Quit and the last release of the application object (exit code 0).
  virtual void endProcess() = 0;
};

// The host the objects use; none makes every object act as without an application.
void SetAutomationHost(AutomationHost *host);
AutomationHost *Host();

// The time-out that every screen object passes to the control's waits.
int32_t TimeoutValue();
void SetTimeoutValue(int32_t value);

// Session list queries (copies; the empty record when nothing matches).
SessionRecord FindCurrentSession();
SessionRecord FindNextSession(int32_t id);
SessionRecord SessionAt(int64_t index);
SessionRecord FindSessionByName(const std::string &name);
size_t SessionCount();

// A failed call into the control: ends the automation call with DISP_E_EXCEPTION.
struct ControlFailure {
  HRESULT code;
  std::string member;
};

// Calls a control by member id, with its own reference on the control.
class ControlDriver {
 public:
  explicit ControlDriver(ControlRef ref) : ref_(std::move(ref)) {}
  IDispatch *dispatch() const { return ref_.dispatch.get(); }
  ControlKind kind() const { return ref_.kind; }
  const ControlRef &ref() const { return ref_; }
  // Throws ControlFailure when the control answers with a failure.
  Variant call(DISPID id, std::vector<Variant> args = {});
  Variant get(DISPID id);
  LONG callLong(DISPID id, std::vector<Variant> args = {}) { return call(id, std::move(args)).asLong(); }

 private:
  ControlRef ref_;
};

// Control member ids the objects call.
namespace ctlid {
constexpr DISPID NumColumns = 30, NumLines = 31, GetSelection = 189, GetCaretRow = 217, GetCaretCol = 218,
                 SendKey = 249, WaitForString = 260, SetCursorPos = 262, WaitForCursor = 274, WaitHostQuiet = 275,
                 WaitForKeys = 276, SendString = 277, Sleep = 282, WaitForInputReady = 283,
                 WaitForAppAvailable = 284, WaitForAttrib = 285;
}

// Optional-argument readers: an argument is present unless it is VT_ERROR; a present value
// gives its 32-bit value (a truth value its 16-bit value).
bool IsOmitted(const Variant &v);
LONG OptLong(const Variant &v, LONG dflt);
bool OptTruth(const Variant &v);

class ComBase : public IDispatch {
 public:
  ComBase(const ComBase &) = delete;
  ComBase &operator=(const ComBase &) = delete;

  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override { return ref_.add(); }
  ULONG Release() override;
  HRESULT GetIDsOfNames(LPCOLESTR name, DISPID *id) override;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) override;

  ControlDriver *controlDriver() const { return m_pControl.get(); }
  // The root of the parent chain, with a reference added.
  ComPtr<IDispatch> GetApplication();
  // The parent's interface with a reference added, or none.
  ComPtr<IDispatch> GetParent();
  // Drives that control from now on (the previous driver is released).
  void attachControl(ControlRef ref);

  static int liveObjects();  // objects not yet destroyed (tests)

 protected:
  ComBase(const DispatchTable &table, const IID &iid);
  virtual ~ComBase();
  // Links to the parent: takes its interface (a reference only with hold) and a driver of its
  // own on the parent's control.
  void initializeParent(ComBase *parent, bool hold);
  // A member with its arguments converted to their declared kinds (VT_VARIANT ones as given,
  // omitted ones as VT_ERROR). Property puts get the new value as the one argument.
  virtual HRESULT member(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) = 0;
  virtual void *extraInterface(REFIID) { return nullptr; }

  std::unique_ptr<ControlDriver> m_pControl;
  IDispatch *m_pControlDispatch = nullptr;
  IDispatch *m_pParentDispatch = nullptr;
  int32_t m_bHoldsParent = 0;
  ComBase *m_pParent = nullptr;

 private:
  plat::com::RefCount ref_;
  const DispatchTable &table_;
  const IID &iid_;
};

// Makes an object result: the new object's first reference passes to the caller.
Variant ObjectResult(ComBase *fresh);
Variant EmptyObject();

}  // namespace bv::automation
