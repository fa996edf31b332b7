// The run engine's application shell: the application object (start-up in its fixed order, the
// message loop with pre-translation, the exit code, the heartbeat), the host of the script
// engine with its hidden frame, the document, the main frame and the view that carry the
// script's frame window, and the window class "zelMainWindow" by which other programs find the
// main window.
//
// Everything runs on the user-interface thread except the heartbeat, a platform thread that only
// sleeps and posts to the hidden frame; it reads the hidden frame's handle atomically and is
// stopped and joined at exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exe/JVQRun/basic/basic_host.h"
#include "exe/JVQRun/shell/cmdline.h"
#include "platform/thread.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"

namespace jvq {
struct DdeOptions;
}

namespace bv {

// Private messages of the hidden frame, and the heartbeat's.
constexpr UINT kOleActivate = WM_APP, kOleDeactivate = WM_APP + 1, kOlePrinting = WM_APP + 2,
               kOleResizeFrame = WM_APP + 3, kOleCheckAddSession = WM_APP + 4, kHeartbeat = WM_APP + 6;
// Messages of the platform that the toolkit does not name.
constexpr UINT WM_PARENTNOTIFY = 0x0210;
constexpr UINT PSM_ISDIALOGMESSAGE = WM_USER + 117;
constexpr UINT kBasicDone = WM_USER + 0x100;
// The view's activation (the framework's OnActivateView), posted by the main frame when it
// becomes active.
constexpr UINT kViewActivate = WM_USER + 0x7F0;
constexpr int kHeartbeatMs = 2000;

struct SessionInfo {
  std::string m_strText1;
  std::string m_strName;
  int32_t m_nId = 0;
  HWND m_hWnd = nullptr;
  std::string m_strAltName;
};

// Registers a window class under a name and unregisters it when destroyed.
class CWindClass {
 public:
  ~CWindClass();
  bool Register(const std::string &name, WNDPROC proc = nullptr);
  void Unregister();
  bool registered() const { return m_registered; }
  const std::string &name() const { return m_name; }
  static int registrations();  // RegisterClass calls made (tests)

 private:
  bool m_registered = false;
  std::string m_name;
};

class CDoc;
class CVw;

// The menu state of the script frame, kept by the engine host.
struct AppFrameState {
  int32_t menuId = 0;
  HMENU menu = nullptr;
  bool sessionInfoChanged = false;
  std::string sessionText1, sessionText2;
  void SetMenuId(int32_t id);
  void SetSessionInfo(const std::string &first, const std::string &second);
  ~AppFrameState();
};

// The in-place frame (the program active inside a container). No container exists on this
// platform to activate the program in place; the frame keeps the logic that works on its state:
// the shared menu, the container's frame window, the keyboard rule.
class CInPlaceFrame {
 public:
  HMENU m_hSharedMenu = nullptr;
  HWND m_hContainerFrame = nullptr;
  HMENU m_hInPlaceMenu = nullptr;  // the template's in-place menu (start-up clears it)
  CVw *m_pView = nullptr;
};

class CEngine {
 public:
  CEngine();
  ~CEngine();
  int InitEngine();
  int RunJVQEngine(HWND trigger);
  void KillJVQEngine();
  int32_t CallIntoJVQ(const char *name, const char *text);
  void Activate(int state);
  void CheckForAddedSession();
  void OleJVQLock(bool on);
  void SaveContainerFrameHwnd(HWND hwnd);
  int SetDocument(CDoc *doc);
  int ReleaseDocument(CDoc *doc);
  int AttachFrame(CInPlaceFrame *frame);
  // The in-place frame is gone (the container let the program go).
  void ForgetFrame() { m_pInPlace = nullptr; }
  int CreateHiddenFrame();
  void PostToHiddenFrame(UINT msg);
  void CountObjectCreation();
  void OnFrameActivate(CInPlaceFrame *frame);
  void ReparentScriptWindow(HWND view);
  // The hidden frame's pre-translation; true when the message was handled here.
  bool HiddenFramePreTranslate(const MSG &msg);

  bool running() const { return m_bRunning; }
  bool starting() const { return m_bStarting; }
  bool initialised() const { return m_bInitialised; }
  HWND hiddenFrame() const { return m_hHiddenFrame.load(std::memory_order_acquire); }
  // The script frame window, forgotten once it is no longer a window.
  HWND scriptWindow();
  void setScriptWindow(HWND h) { m_hScriptFrame = h; }
  CDoc *document() const { return m_pDoc; }
  AppFrameState &frameState() { return m_frameState; }
  HWND containerFrame() const { return m_hContainerFrame; }
  bool appLockTaken() const { return m_bAppLock; }
  bool docRefTaken() const { return m_bDocRef; }
  int objectCount() const { return m_nObjectCount; }
  // One object created during the run is used up by a refused close; false when none is left.
  bool ConsumeObjectCreation() {
    if (m_nObjectCount <= 0) return false;
    --m_nObjectCount;
    return true;
  }
  CInPlaceFrame *inPlaceFrame() const { return m_pInPlace; }

 private:
  int m_nObjectCount = 0;
  bool m_bRunning = false;
  bool m_bStarting = false;
  bool m_bInitialised = false;
  bool m_bControlsLoaded = false;
  CDoc *m_pDoc = nullptr;
  HWND m_hTrigger = nullptr;
  bool m_bAppLock = false;
  bool m_bDocRef = false;
  std::atomic<HWND> m_hHiddenFrame{nullptr};
  AppFrameState m_frameState;
  HWND m_hScriptFrame = nullptr;
  int m_nLastActivation = 0;
  HWND m_hContainerFrame = nullptr;
  CInPlaceFrame *m_pInPlace = nullptr;
  CWindClass m_hiddenClass;
};

// The document: no content of its own. It starts the script on activation and passes the
// container's events to the engine host. A connection file is never read: its path goes to the
// script.
class CDoc {
 public:
  CDoc();
  ~CDoc();
  bool OnNewDocument();
  bool OnOpenDocument(const std::string &path);
  void OnCloseDocument();
  void OnDeactivate();
  // The close of the document's object: refused while containers created objects during the run.
  int32_t Close();
  bool IsEmbedded() const { return m_bEmbedded; }
  bool IsDocObject() const { return m_bDocObject; }
  bool IsInPlaceActive() const { return m_bInPlaceActive; }
  const std::string &GetPathName() const { return m_strPathName; }
  bool IsModified() const { return m_bModified; }
  void AddRef() { m_nRefs.fetch_add(1); }
  void Release() { m_nRefs.fetch_sub(1); }
  int refs() const { return m_nRefs.load(); }
  void OnSetHostNames(const std::string &host) { m_strHostName = host; }
  bool WantsNetscapeFit() const;

  // States a container would set; tests set them to drive the rules.
  bool m_bEmbedded = false;
  bool m_bDocObject = false;
  bool m_bInPlaceActive = false;
  bool m_bUserControl = false;
  std::string m_strPathName;
  std::string m_strHostName;
  std::string m_strTitle;
  bool m_bClosing = false;
  int m_nInActivation = 0;

 private:
  bool m_bModified = false;
  std::atomic<int> m_nRefs{1};
};

// The view: the parent of the script's frame window.
class CVw : public plat::WindowHandler {
 public:
  bool Create(HWND frame);
  void Destroy();
  HWND hwnd() const { return m_hWnd; }
  void FitChildren(bool force);
  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  int childCount() const;
  void OnActivateView();
  static void ResetFitCache();

 private:
  HWND m_hWnd = nullptr;
};

// The main frame of the stand-alone program. It keeps the Basic macro host, made on first use;
// the host reaches the application through it.
class CMainFrame : public plat::WindowHandler, public BasicAppLink {
 public:
  bool Create();
  void Destroy();
  HWND hwnd() const { return m_hWnd; }
  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  // The Basic macro host. This system has no Basic engine: the host stands without one, and
  // opening it reports that Basic is not available.
  CBasicObj *GetBasicHost();
  void OpenBasicHost(bool showEditor);
  // The engine asked to close its window: the host ends once no macro runs.
  void CheckBasicState();
  BasicHostOwner &basic();

  // BasicAppLink
  HWND mainWindow() override { return m_hWnd; }
  void pumpMessage() override;

 private:
  HWND m_hWnd = nullptr;
  std::unique_ptr<BasicHostOwner> m_pBasic;
};

// Runs a Basic macro file in the main frame's host (the application object's
// ExecuteScriptFile and the built-in sl_execute_vba). Without a main frame nothing runs.
HRESULT ExecuteScriptFile(const std::string &path);

// The heartbeat: a platform thread that, once the program has first waited for input, posts
// kHeartbeat to the hidden frame every two seconds while that frame exists. It reads the frame's
// handle through `target` (an atomic read) and is stopped and joined, never killed.
class Heartbeat {
 public:
  ~Heartbeat() { stop(); }
  void start(std::function<HWND()> target, int intervalMs = kHeartbeatMs);
  void noteInputIdle();
  void stop() { m_thread.stopAndJoin(); }
  bool running() const { return m_thread.running(); }

 private:
  plat::Thread m_thread;
  plat::WakeFd m_idle;
  std::atomic<bool> m_idleSeen{false};
};

class CApp {
 public:
  CApp();
  ~CApp();
  // Start-up in its fixed order; false ends the program (ExitInstance gives the exit code).
  bool InitInstance(int argc, char **argv);
  // The message loop; returns ExitInstance's result.
  int Run();
  int ExitInstance();
  bool PreTranslateMessage(MSG &msg);
  void AppQuit(int exitCode);

  CCmdLine *cmdLine() const { return m_pCmdLine.get(); }
  CEngine &engine() { return m_engine; }
  CDoc *doc() const { return m_pDoc.get(); }
  CVw *view() { return IsWindow(m_view.hwnd()) ? &m_view : nullptr; }
  CMainFrame *mainFrame() { return IsWindow(m_frame.hwnd()) ? &m_frame : nullptr; }
  HWND mainWindow() const { return m_frame.hwnd(); }
  bool cmdLineParsed() const { return m_bCmdLineParsed; }
  int exitCode() const { return m_nExitCode; }
  void setExitCode(int code) { m_nExitCode = code; }
  std::vector<SessionInfo> m_sessions;
  int32_t m_nCurSession = -1;
  // The application lock of the component model (counted).
  void OleLockApp() { ++m_nOleLocks; }
  void OleUnlockApp() {
    if (m_nOleLocks > 0) --m_nOleLocks;
  }
  bool OleCanExitApp() const { return m_nOleLocks == 0; }
  int oleLocks() const { return m_nOleLocks; }
  // For tests that drive the shell in process: a command line without start-up.
  void UseCommandLine(std::unique_ptr<CCmdLine> cmd) {
    m_pCmdLine = std::move(cmd);
    m_bCmdLineParsed = true;
  }
  bool CreateDocumentWindows();
  // The loop has waited for input at least once (the heartbeat starts counting then).
  void NoteInputIdle();

 private:
  bool InternalInitInstance(int argc, char **argv);
  void fail(int position, int message, int exitCode, const char *arg = nullptr);
  bool RegistrationRun();
  bool UnregistrationRun();
  void StartHeartbeat();

  int m_nExitCode = 0;
  CEngine m_engine;
  CWindClass m_windClass;
  bool m_bCmdLineParsed = false;
  std::unique_ptr<CCmdLine> m_pCmdLine;
  std::unique_ptr<CDoc> m_pDoc;
  CMainFrame m_frame;
  CVw m_view;
  Heartbeat m_heartbeat;
  int m_nOleLocks = 0;
};

// A source of work for the message loop besides the window messages and the DDE service: the
// descriptors it waits on, and what serves them (called, without waiting, when one is ready).
struct LoopSource {
  std::function<std::vector<int>()> descriptors;
  std::function<void()> serve;
};
void AddLoopSource(LoopSource source);
std::vector<LoopSource> &loopSources();

// The one application object.
CApp &TheApp();
CDoc *GetTheDoc();
CVw *GetTheView();

// The engine's standard output and error go into the trace, line by line (510 characters at
// most a line).
int stdout_putc(int ch);
int stderr_putc(int ch);
constexpr size_t kOutputLine = 510;
// The trace categories the output lines are written under (TRACE_DRIVER unless changed); returns
// the previous ones.
uint32_t SetScriptOutputCategories(uint32_t categories);

// The splash window: shown at start-up unless switched off, removed after main returns but never
// before it has been up for kSplashMinMs of the loop clock.
constexpr uint64_t kSplashMinMs = 1000;
void ShowSplashPicture(bool show);
HWND SplashWindow();

// Build string parts.
constexpr int kMajorVersion = 4;
constexpr const char *kMinorVersion = "12";
constexpr const char *kBuildNumber = "5877";
std::string BuildString();
// Writes the build string to `path` without a line end; a link planted at the path is not
// followed. False when the file could not be written.
bool WriteBuildString(const std::string &path);

// The program's own settings file: "<name>.ini" in its folder (empty without a program path).
std::string ProgramSettingsFile(const CCmdLine &cmd);
// What the DDE service offers. Any program of the user can reach it, so it is offered only when
// the command line has "-dde" or the settings file's section [dde] has "serve = 1"; "functions"
// and "variables" list (comma or blank separated, "x*" a prefix) what an execute line may run and
// a request, poke or advise loop may reach; "terminal = 1" offers the Terminal topic; the Debugger
// topic comes with the "-debug" switch.
jvq::DdeOptions DdeServiceOptions(const CCmdLine &cmd);

// Registers the scripts' frame, menu, window and session built-ins (once per process).
void RegisterShellBuiltins();
// Menu handles as scripts hold them (the platform's are pointers).
int32_t MenuToScript(HMENU menu);
HMENU ScriptToMenu(int32_t value);

// The in-place menu logic of the frame built-ins.
int MapMenuPos(int appPos);
void ResetMenuPosMap();
HMENU BuildInPlaceMenu(CInPlaceFrame &frame, HMENU source);
// The in-place frame's keyboard rule: true when the key is withheld from the container's hooks.
bool InPlaceKeyWithheld(bool mainWindowIsInPlaceFrame, WPARAM virtualKey, LPARAM keyFlags);
// Commands whose system-menu form goes to the script frame window first.
bool IsForwardedSysCommand(WPARAM command);

}  // namespace bv
