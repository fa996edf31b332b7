// The Basic macro host: the program's one host of the outside Basic engine, made by the main
// frame on first use, the extension object that macros reach under the name "-", the main
// frame's part (making, opening with the development window, polling a running macro before
// the host ends), and the running of macro files.
//
// No Basic engine is installed with this system: creating it fails, the host then exists
// without an engine, and every place that would run Basic reports that Basic is not available.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "exe/JVQRun/basic/basic_wrapper.h"

namespace bv {

extern const IID IID_IBasicExtension;
extern const CLSID CLSID_BasicExtension;  // its type-library class; it has no class factory

// What macros reach as "-". Pause keeps the program's messages flowing while it waits.
class BasicExtension final : public IDispatch {
 public:
  enum : DISPID { kPause = 1, kAutECLMacro = 2 };
  BasicExtension() = default;

  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override { return m_ref.add(); }
  ULONG Release() override;
  HRESULT GetIDsOfNames(LPCOLESTR name, DISPID *id) override;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) override;

  // Waits the seconds on the loop clock while the thread's messages are dispatched; 0 or less
  // returns at once. A quit message ends the wait early and is left for the outer loop.
  static void Pause(LONG seconds);
  // Accepts the name and does nothing.
  static void autECLMacro(const std::string &macroName) { (void)macroName; }

 private:
  ~BasicExtension() = default;
  plat::com::RefCount m_ref;
};

class CBasicObj : public CWW_BasicIdeObj {
 public:
  // closeRequest: the engine asked to close its development window (the main frame decides).
  CBasicObj(BasicAppLink *app, std::function<void()> closeRequest);
  ~CBasicObj() override;

  // The construction after the wrapper part: the engine and its sink, member 99, member 73
  // with the sink, the owner thread, the captions and the extension object (member 24).
  void Construct();
  // Hands the request to the main frame; the engine is told to leave its window open.
  bool CloseWindow() override;
  BasicExtension *extension() const { return m_pExtension; }

 private:
  BasicExtension *m_pExtension = nullptr;
  std::function<void()> m_closeRequest;
};

// The function library of the host, handed to the engine as this relative text.
constexpr const char *kBasicFunctionLibrary = "scripts\\vba_functions.bvb";
// What a user is told when Basic would run.
constexpr const char *kBasicUnavailable = "Basic macros are not available: this system has no Basic engine";
// Timer of the main frame that polls a running macro, and its period.
constexpr UINT_PTR kBasicPollTimer = 1;
constexpr UINT kBasicPollMs = 500;
// The main frame's message that ends the host.
constexpr UINT kBasicEndHost = WM_USER + 256;

// Reports that Basic is not available (the trace and the error output); `who` names the caller.
void ReportBasicUnavailable(const char *who);

// The main frame's part. `app.mainWindow()` is the frame: the poll timer and the end message
// go to it.
class BasicHostOwner {
 public:
  explicit BasicHostOwner(BasicAppLink &app) : m_app(app) {}
  ~BasicHostOwner() { EndHost(); }
  BasicHostOwner(const BasicHostOwner &) = delete;
  BasicHostOwner &operator=(const BasicHostOwner &) = delete;

  // Makes the host on first use and loads its function library.
  CBasicObj *GetBasicHost();
  // The same; with the flag, shows the development window. Reports when Basic is not available.
  void OpenBasicHost(bool showEditor);
  // The engine asked to close its window: ends the host once no macro runs.
  void CheckBasicState();
  // WM_TIMER of the frame.
  void OnTimer(UINT_PTR id);
  // The frame's end message: ends and deletes the host; the result is 1.
  LRESULT OnEndHost();
  CBasicObj *host() const { return m_host.get(); }

 private:
  void EndHost();
  BasicAppLink &m_app;
  std::unique_ptr<CBasicObj> m_host;
};

// Runs a macro file in the host (IBrelvon.ExecuteScriptFile): a ".mac" file is converted, any
// other file renamed and preceded by the function library. Without a frame nothing runs. When
// the host has no engine, that Basic is not available is reported and the result is
// REGDB_E_CLASSNOTREG. A file that cannot be opened runs nothing and is not reported; a file
// over the size bound is reported and gives E_INVALIDARG; a failing engine call gives its result.
HRESULT RunBasicMacroFile(const std::string &path, BasicHostOwner *frame);

}  // namespace bv
