// The host of the script engine: start-up of the engine and its companions, the run of the start
// module's main on the first activation, the calls into the scripts for OLE events, the hidden
// frame that turns private messages into those calls, and the end of it all.
#include <vector>

#include "exe/JVQRun/com/script.h"
#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/module.h"
#include "exe/JVQRun/shell/forms_link.h"
#include "exe/JVQRun/shell/shell.h"
#include "exe/JVQRun/syslib/syslib.h"
#include "platform/ui/toolkit.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/trace.h"

namespace bv {

namespace {

void traceDocStates(CDoc *doc) {
  TraceLog(TRACE_INFO, "IsEmbedded:%d IsDocObject:%d IsInPlaceActive:%d\n", doc ? doc->IsEmbedded() : 0,
           doc ? doc->IsDocObject() : 0, doc ? doc->IsInPlaceActive() : 0);
}

// True when either embedding or automation was requested; without a command line the run counts as
// standalone.
bool runsEmbedded() {
  CCmdLine *cmd = TheApp().cmdLine();
  return cmd && (cmd->m_bRunEmbedded || cmd->m_bRunAutomated);
}

// Does nothing of its own: the private messages are acted on in HiddenFramePreTranslate.
LRESULT hiddenFrameProc(HWND h, UINT msg, WPARAM w, LPARAM l) { return DefWindowProc(h, msg, w, l); }

}  // namespace

// The old menu is destroyed before the new one is loaded, so calling this with the current id
// gives a fresh copy; RunJVQEngine relies on that. IsMenu guards against a handle that has already
// been destroyed elsewhere. Id 0 means no menu and is not reported as a failure.
void AppFrameState::SetMenuId(int32_t id) {
  if (menu && IsMenu(menu)) DestroyMenu(menu);
  menu = nullptr;
  menuId = id;
  if (id != 0 && Forms().loadMenu) menu = Forms().loadMenu(id);
  if (id != 0 && !menu)
    TraceLog(TRACE_FAIL, "%s: no menu %d in the resources\n", "AppFrameState::SetMenuId", id);
}

void AppFrameState::SetSessionInfo(const std::string &first, const std::string &second) {
  sessionText1 = first;
  sessionText2 = second;
  // CheckForAddedSession does nothing until this flag is set.
  sessionInfoChanged = true;
}

AppFrameState::~AppFrameState() {
  if (menu && IsMenu(menu)) DestroyMenu(menu);
}

CEngine::CEngine() = default;

// Gives back the document reference or application lock first, then destroys the hidden frame if
// it still exists.
CEngine::~CEngine() {
  OleJVQLock(false);
  HWND h = hiddenFrame();
  if (h && IsWindow(h)) DestroyWindow(h);
  m_hHiddenFrame.store(nullptr, std::memory_order_release);
}

// Returns 1 when the engine is ready, also on a repeated call, and 0 on failure. The steps build
// on each other, so a failing step undoes the earlier ones in reverse order and a later call can
// start afresh.
int CEngine::InitEngine() {
  if (!TheApp().cmdLine()) return 0;
  if (m_bInitialised) return 1;
  if (!Forms().runtimeInit()) return 0;
  if (!Forms().loadClassLibrary("wctl32")) {
    Forms().runtimeShutdown();
    return 0;
  }
  m_bControlsLoaded = true;
  if (jvq::JVQInit() != 1) {
    Forms().unloadClassLibrary();
    m_bControlsLoaded = false;
    Forms().runtimeShutdown();
    return 0;
  }
  // The built-in functions are registered only after JVQInit has succeeded, and before any module
  // is loaded by RunJVQEngine.
  jvqsys::RegisterSystemLibrary();
  jvqcom::RegisterCOMScripting();
  RegisterShellBuiltins();
  jvq::SetStdSinks([](int c) { stdout_putc(c); }, [](int c) { stderr_putc(c); });
  m_bInitialised = true;
  return 1;
}

// Forgets the script window once it has been destroyed, so callers get either a live window or
// null and need no check of their own.
HWND CEngine::scriptWindow() {
  if (m_hScriptFrame && !IsWindow(m_hScriptFrame)) m_hScriptFrame = nullptr;
  return m_hScriptFrame;
}

namespace {

// Compiles the source start module as the file compile entry does, then runs its top level. The
// compiler's reports (an error with its file, line and caret, a warning, an #echo) are written
// under the failure category as well, so that they reach the trace a person sees by default:
// otherwise a module with a syntax error is only "Could not load". What the top level prints
// keeps the script output's own category.
bool compileStartModule(const std::string &path) {
  jvq::Stream *s = jvq::OpenFileByPath(path.c_str(), "r");
  if (!s) return false;
  jvq::OuterScope scope;
  jvq::DictRemove(jvq::g_roots.sym, "$Outer");
  jvq::CompileContext cx;
  // The previous categories are kept and put back before the result is tested, so they are
  // restored after a failed compilation too, and before RunOuter prints anything.
  uint32_t categories = SetScriptOutputCategories(TRACE_DRIVER | TRACE_FAIL);
  int compiled = jvq::CompileStream(cx, s, path, 0);
  SetScriptOutputCategories(categories);
  if (compiled != 1) return false;
  jvq::RunOuter();
  return true;
}

}  // namespace

// Loads the start module and runs its main. Returns 0 when the engine is running or already
// starting, 1 when it is not initialised or the module or main fails, and 2 when main returns a
// non-zero code, which means no main loop is wanted.
int CEngine::RunJVQEngine(HWND trigger) {
  TraceLog(TRACE_INFO, "CEngine::RunJVQEngine()\n");
  traceDocStates(m_pDoc);
  if (!m_bInitialised) return 1;
  // m_bStarting covers the time in which main is still executing and m_bRunning is not yet set; a
  // nested call then returns here and does not run main twice.
  if (m_bRunning || m_bStarting) return 0;
  m_bStarting = true;
  m_bRunning = false;
  m_hTrigger = trigger;
  CCmdLine *cmd = TheApp().cmdLine();
  std::string module = cmd ? cmd->m_strModule : std::string();
  // This also covers a missing command line, which gives an empty module name, so cmd can be used
  // without a check further down.
  if (module.empty()) return 1;
  // A module's #include finds the files beside it (the installed session functions).
  if (size_t slash = module.rfind('/'); slash != std::string::npos) AddIncludeDir(module.substr(0, slash).c_str());
  // A source module is compiled first: the loader takes compiled modules only.
  bool loaded = IsSourceModule(module) ? compileStartModule(module) : jvq::JVQLoadModule(module.c_str(), 0) != 0;
  if (!loaded) {
    TraceLog(TRACE_FAIL, "COULD NOT LOAD %s\n", module.c_str());
    TraceLog(TRACE_FAIL, "%s:%d error %d\n", "CEngine::RunJVQEngine", 5, 1816);
    OutError(1816, module.c_str());
    return 1;
  }
  std::vector<std::string> args{"main"};
  for (const auto &a : cmd->m_scriptArgs) args.push_back(a);
  traceDocStates(m_pDoc);
  TraceLog(TRACE_INFO, "CEngine::RunJVQEngine JVQExecute Args:\n");
  // Holds pointers into the strings of args, so args must be complete before this loop and stay
  // unchanged until JVQExecute returns.
  std::vector<const char *> argv;
  for (size_t i = 0; i < args.size(); ++i) {
    TraceLog(TRACE_INFO, "\t[%d]: %s\n", static_cast<int>(i), args[i].c_str());
    argv.push_back(args[i].c_str());
  }
  int32_t result = 0;
  int ok = jvq::JVQExecute(static_cast<int>(argv.size()), argv.data(), &result, nullptr);
  // The splash picture goes away before the result is examined, so it does not stay up on the
  // failure paths.
  ShowSplashPicture(false);
  if (!ok) {
    TraceLog(TRACE_INFO | TRACE_FAIL, "COULD NOT RUN entry point %s\n", "main");
    TraceLog(TRACE_FAIL, "%s:%d error %d\n", "CEngine::RunJVQEngine", 8, 1808);
    OutError(1808, "main");
    m_bRunning = false;
    return 1;
  }
  if (result != 0) {
    TraceLog(TRACE_INFO, "JVQExecute return code is non zero - no main loop\n");
    m_bRunning = false;
    return 2;
  }
  // Must be set before the Activate call below, because Activate and CallIntoJVQ refuse to call
  // the script while this is false.
  m_bRunning = true;
  if (runsEmbedded()) {
    OleJVQLock(true);
    if (scriptWindow()) {
      CreateHiddenFrame();
      if (CVw *v = GetTheView()) ReparentScriptWindow(v->hwnd());
      if (m_pInPlace) {
        // Setting the same id again reloads the menu from the resources.
        m_frameState.SetMenuId(m_frameState.menuId);
        HMENU menu = m_frameState.menu;
        if (!menu) {
          m_pInPlace->m_hSharedMenu = nullptr;
        } else if (!m_pInPlace->m_hSharedMenu) {
          // A menu that contains a separator is shared as it is; one without is passed through
          // BuildInPlaceMenu. A shared menu that is already there is kept.
          bool separator = false;
          for (int i = 0; i < GetMenuItemCount(menu); ++i)
            if (GetMenuState(menu, i, MF_BYPOSITION) & MF_SEPARATOR) separator = true;
          m_pInPlace->m_hSharedMenu = separator ? menu : BuildInPlaceMenu(*m_pInPlace, menu);
        }
      }
    }
  }
  m_bStarting = false;
  // Delivers an activation that arrived during start-up. Activate stored its state and marked it
  // pending; if none arrived, the state equals the last one and the call does nothing.
  Activate(m_nLastActivation);
  TraceLog(TRACE_INFO, "CEngine::RunJVQEngine() - done\n");
  return 0;
}

// Ends in two independent stages: the windows if a script was running, then the libraries if the
// engine was initialised. The flags are cleared on the way, so a second call skips both.
void CEngine::KillJVQEngine() {
  TraceLog(TRACE_INFO, "CEngine::KillJVQEngine() Running:%d Init:%d\n", m_bRunning, m_bInitialised);
  if (m_bRunning) {
    HWND h = hiddenFrame();
    // The shared handle is cleared before the window is destroyed, so PostToHiddenFrame finds no
    // frame and posts nothing to a window that is going away.
    m_hHiddenFrame.store(nullptr, std::memory_order_release);
    if (h && IsWindow(h)) DestroyWindow(h);
    m_hScriptFrame = nullptr;
    m_hTrigger = nullptr;
    m_bRunning = false;
  }
  if (m_bInitialised) {
    // The system library and the COM support are shut down while the engine still exists; JVQTerm
    // follows, then the class library and the runtime, the reverse of InitEngine.
    jvqsys::ResetSystemLibrary();
    jvqcom::ShutdownCOMScripting();
    jvq::JVQTerm();
    if (m_bControlsLoaded) Forms().unloadClassLibrary();
    m_bControlsLoaded = false;
    Forms().runtimeShutdown();
    m_bInitialised = false;
  }
  m_hiddenClass.Unregister();
}

// Calls the named script function with one text argument and returns its result. Returns -1 when
// no script is running or the call fails, so a script function that itself returns -1 looks the
// same to the caller.
int32_t CEngine::CallIntoJVQ(const char *name, const char *text) {
  TraceLog(TRACE_INFO, "CEngine::CallIntoJVQ(%s, %s)\n", name, text);
  if (!m_bRunning) return -1;
  const char *argv[] = {name, text};
  int32_t result = 0;
  if (!jvq::JVQExecute(2, argv, &result, nullptr)) {
    TraceLog(TRACE_INFO, "CEngine::CallIntoJVQ() - JVQExecute() failed\n");
    TraceLog(TRACE_FAIL, "%s:%d error %d\n", "CEngine::CallIntoJVQ", 1, 1808);
    OutError(1808, name);
    return -1;
  }
  return result;
}

// Tells the script about a change of activation, once per change. Before the script runs, only the
// newest state is remembered: with 1 and then 0 during start-up, the script later gets a single
// "Deactivate".
void CEngine::Activate(int state) {
  static bool s_pending = false;
  TraceLog(TRACE_INFO, "CEngine::Activate(%d)\n", state);
  if (!m_bRunning) {
    m_nLastActivation = state;
    s_pending = true;
    return;
  }
  // A pending state has already been stored as the last one, so without the s_pending test it
  // would be taken for a repetition and never reach the script.
  if (!s_pending && state == m_nLastActivation) return;
  s_pending = false;
  // The state is recorded only if the call did not give -1, so the same state is offered to the
  // script again next time.
  if (CallIntoJVQ("OleAction", state ? "Activate" : "Deactivate") != -1) m_nLastActivation = state;
}

void CEngine::CheckForAddedSession() {
  if (!m_pDoc || !m_bRunning || !m_frameState.sessionInfoChanged) return;
  // The document's path is one of the arguments, so a document without a path is not reported.
  if (m_pDoc->GetPathName().empty()) return;
  TraceLog(TRACE_INFO, "CEngine::CheckForAddedSession() current session: szNode:<%s> szRemark:<%s>\n",
           m_frameState.sessionText1.c_str(), m_frameState.sessionText2.c_str());
  const char *argv[] = {"OleAddSession", m_pDoc->GetPathName().c_str(), m_frameState.sessionText1.c_str(),
                        m_frameState.sessionText2.c_str()};
  int32_t result = 0;
  if (!jvq::JVQExecute(4, argv, &result, nullptr)) {
    TraceLog(TRACE_INFO, "JVQExecute() failed\n");
    TraceLog(TRACE_FAIL, "%s:%d error %d\n", "CEngine::CheckForAddedSession", 1, 1808);
    OutError(1808, "OleAddSession");
  }
}

// Keeps the program alive while the script runs embedded. At most one hold exists at a time: a
// reference on the document if it is a document object, otherwise a lock on the application.
// Repeated calls with the same value change nothing.
void CEngine::OleJVQLock(bool on) {
  TraceLog(TRACE_INFO, "CEngine::OleJVQLock(%d) current: %d\n", on ? 1 : 0, (m_bAppLock || m_bDocRef) ? 1 : 0);
  if (on) {
    if (m_bAppLock || m_bDocRef) return;
    if (m_pDoc && m_pDoc->IsDocObject()) {
      m_pDoc->AddRef();
      m_bDocRef = true;
    } else {
      TheApp().OleLockApp();
      m_bAppLock = true;
    }
    return;
  }
  // Release goes by the flags, not by the document's present kind, so what is given back is what
  // was taken.
  if (m_bDocRef) {
    if (m_pDoc) m_pDoc->Release();
    m_bDocRef = false;
  }
  if (m_bAppLock) {
    // The lock is given back only while the application reports that it cannot exit yet.
    if (!TheApp().OleCanExitApp()) TheApp().OleUnlockApp();
    m_bAppLock = false;
  }
}

void CEngine::SaveContainerFrameHwnd(HWND hwnd) {
  m_hContainerFrame = hwnd;
  // Climb to the container's top-level window: that is the one whose end means the end.
  if (hwnd && IsWindow(hwnd)) {
    HWND top = hwnd;
    while (HWND p = GetParent(top)) top = p;
    m_hContainerFrame = top;
  }
  TraceLog(TRACE_INFO, "CEngine::SaveContainerFrameHwnd() hwnd:%08X\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_hContainerFrame)));
}

// Only one document can be attached; a second is refused with 0 until ReleaseDocument has run.
int CEngine::SetDocument(CDoc *doc) {
  if (m_pDoc) return 0;
  m_pDoc = doc;
  return 1;
}

int CEngine::ReleaseDocument(CDoc *doc) {
  if (!doc || m_pDoc != doc) return 0;
  // The reference is given back here because OleJVQLock finds no document to release once m_pDoc
  // is null.
  if (m_bDocRef) {
    doc->Release();
    m_bDocRef = false;
  }
  m_pDoc = nullptr;
  return 1;
}

int CEngine::AttachFrame(CInPlaceFrame *frame) {
  if (!frame) return 0;
  m_pInPlace = frame;
  // An existing hidden frame means that the script already runs embedded, so the view of a newly
  // attached frame has to be told about the script window.
  if (hiddenFrame() && frame->m_pView) ReparentScriptWindow(frame->m_pView->hwnd());
  return 1;
}

// The window is created once, with no size and no parent. Later calls reuse it but still announce
// the script window to the current view.
int CEngine::CreateHiddenFrame() {
  if (!hiddenFrame()) {
    m_hiddenClass.Register("zelHiddenWindow", hiddenFrameProc);
    HWND h = CreateWindow("zelHiddenWindow", "zelHiddenFrame", 0xCF0000, 0, 0, 0, 0, nullptr, nullptr);
    m_hHiddenFrame.store(h, std::memory_order_release);
  }
  if (CVw *v = GetTheView()) ReparentScriptWindow(v->hwnd());
  return 1;
}

// Posting returns at once, so the script call happens later from the message loop and not inside
// the caller. Without a hidden frame the message is dropped.
void CEngine::PostToHiddenFrame(UINT msg) {
  if (HWND h = hiddenFrame()) PostMessage(h, msg, 0, 0);
}

// The count is held at 0 until the script runs, so objects created during start-up are not
// included.
void CEngine::CountObjectCreation() {
  if (!m_bRunning)
    m_nObjectCount = 0;
  else
    ++m_nObjectCount;
}

// The frame is attached and its view fitted before anything is posted. The activation is posted
// ahead of the session check, so the script gets "Activate" before "OleAddSession".
void CEngine::OnFrameActivate(CInPlaceFrame *frame) {
  if (!frame) return;
  SaveContainerFrameHwnd(frame->m_hContainerFrame);
  AttachFrame(frame);
  if (frame->m_pView) frame->m_pView->FitChildren(false);
  ResetMenuPosMap();
  PostToHiddenFrame(kOleActivate);
  PostToHiddenFrame(kOleCheckAddSession);
}

void CEngine::ReparentScriptWindow(HWND view) {
  HWND s = scriptWindow();
  if (!view || !s) return;
  // The window layer cannot move a child to another parent: the script window is created in the
  // program's only view, so it is there already.
  if (GetParent(s) != view) TraceLog(TRACE_INFO, "CEngine::ReparentScriptWindow: another view\n");
  // The notification makes the view treat the script window as a newly created child.
  SendMessage(view, WM_PARENTNOTIFY, WM_CREATE, reinterpret_cast<LPARAM>(s));
}

// Returns true when the message has been dealt with here. The container check comes before the
// window test, so any message that passes through can reveal that the container is gone.
bool CEngine::HiddenFramePreTranslate(const MSG &msg) {
  if (m_hContainerFrame && !IsWindow(m_hContainerFrame)) {
    // Cleared before the script is called, so the shutdown is reported once even if the script
    // handles further messages meanwhile.
    m_hContainerFrame = nullptr;
    CallIntoJVQ("OleAction", "ContainerShutdown");
    TheApp().AppQuit(0);
    return true;
  }
  if (msg.hwnd != hiddenFrame()) return false;
  switch (msg.message) {
    case kOleActivate:
      TraceLog(TRACE_INFO, "oleActivate\n");
      Activate(1);
      return true;
    case kOleDeactivate:
      TraceLog(TRACE_INFO, "oleDeactivate\n");
      Activate(0);
      return true;
    case kOlePrinting:
      TraceLog(TRACE_INFO, "olePrinting\n");
      CallIntoJVQ("OleAction", "Printing");
      return true;
    case kOleResizeFrame:
      TraceLog(TRACE_INFO, "oleResizeframe\n");
      // The view is fitted only while the document is active in place; otherwise the message is
      // consumed without effect.
      if (m_pDoc && m_pDoc->IsInPlaceActive() && m_pInPlace && m_pInPlace->m_pView)
        m_pInPlace->m_pView->FitChildren(true);
      return true;
    case kOleCheckAddSession:
      TraceLog(TRACE_INFO, "oleCheckAddSession\n");
      CheckForAddedSession();
      return true;
  }
  return false;
}

}  // namespace bv
