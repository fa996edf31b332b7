/*
 * Serves automation requests by passing them to the running application object, and starts and
 * stops the automation service around it. Script calls go through a check that the engine is up
 * before the ScriptedHost base carries them out. StartAutomation installs the one host object and
 * registers the class objects; StartAutomationServer does that too, then opens listeners for two
 * classes and has the application's loop serve them. StopAutomation takes the pieces down again,
 * the server first.
 */
#include "exe/JVQRun/automation/apphost.h"

#include "exe/JVQRun/automation/objects.h"
#include "exe/JVQRun/forms/stddlg.h"
#include "exe/JVQRun/shell/shell.h"
#include "platform/dynlib.h"
#include "platform/localserver/localserver.h"
#include "platform/folders.h"
#include "platform/ui/toolkit.h"
#include "util/trace.h"

namespace bv::automation {

// The records are copies, so the list is a snapshot: a window handle in it may go stale once its
// session closes.
std::vector<SessionRecord> AppHost::sessions() {
  std::vector<SessionRecord> out;
  for (const SessionInfo &s : TheApp().m_sessions) {
    SessionRecord r;
    r.text1 = s.m_strText1;
    r.name = s.m_strName;
    r.id = s.m_nId;
    r.window = s.m_hWnd;
    r.altName = s.m_strAltName;
    out.push_back(std::move(r));
  }
  return out;
}

int32_t AppHost::currentSession() { return TheApp().m_nCurSession; }

namespace {
// Looks at direct children only and compares class names exactly; names must end with a null
// pointer. A null parent gives null, which lets lookups be chained without a check between them.
HWND childOfClass(HWND parent, const char *const *names) {
  for (HWND h = parent ? GetWindow(parent, GW_CHILD) : nullptr; h; h = GetWindow(h, GW_HWNDNEXT)) {
    char cls[257] = {0};
    GetClassName(h, cls, 256);
    for (const char *const *n = names; *n; ++n)
      if (std::string(cls) == *n) return h;
  }
  return nullptr;
}
}  // namespace

// Descends one level per lookup, from main window to frame to control. If a level is absent, the
// later lookups pass the null on and the result is an empty ControlRef.
ControlRef AppHost::mainWindowControl() {
  static const char *const kMain[] = {"zelMainWindow", nullptr};
  static const char *const kFrame[] = {"zelFrame", nullptr};
  static const char *const kControl[] = {"AfxOleControl90", "AfxOleControl90d", nullptr};
  HWND h = childOfClass(TheApp().mainWindow(), kMain);
  h = childOfClass(h, kFrame);
  h = childOfClass(h, kControl);
  return h ? ResolveControl(h) : ControlRef{};
}

void AppHost::ensureScriptsRun() {
  CEngine &e = TheApp().engine();
  // An engine that is still starting counts as up, so a second call during start-up does not
  // launch it again.
  if (!e.running() && !e.starting()) e.RunJVQEngine(TheApp().mainWindow());
}

void AppHost::runSnippet(const std::string &text) {
  ensureScriptsRun();
  ScriptedHost::runSnippet(text);
}

void AppHost::callScript(const std::string &function, const std::string &text) {
  ensureScriptsRun();
  ScriptedHost::callScript(function, text);
}

void AppHost::showMainWindow(bool show) {
  // The handle can outlast its window, hence the IsWindow test besides the null test.
  if (HWND w = TheApp().mainWindow(); w && IsWindow(w)) ShowWindow(w, show ? SW_SHOWNORMAL : SW_HIDE);
}

void AppHost::closeAllDocuments() {
  if (CDoc *d = TheApp().doc()) d->OnCloseDocument();
}

std::string AppHost::programPath() { return plat::programPath(); }

std::string AppHost::chooseConfigFile() {
  const char *p = StdOpen(plat::homeDir().c_str(), "Wexo Connection Files|*.kvz|", "", "Choose a connection file to open");
  // The dialog's null result becomes an empty string, as a std::string must not be built from a
  // null pointer.
  return p ? p : "";
}

// The main frame's Basic host runs the file; on this system it reports that Basic is not
// available. The member itself answers as the host's method does: with nothing.
void AppHost::executeScriptFile(const std::string &path) {
  // A failure goes to the trace only; the caller gets no sign of it.
  HRESULT hr = ExecuteScriptFile(path);
  if (FAILED(hr))
    TraceLog(TRACE_FAIL, "%s: %s not run, 0x%08X\n", "Brelvon::ExecuteScriptFile", path.c_str(), static_cast<unsigned>(hr));
}

void AppHost::lockServer(bool lock) {
  if (lock)
    TheApp().OleLockApp();
  else
    TheApp().OleUnlockApp();
}

// The end is posted, not taken here: this runs inside the release of the last reference, often
// in the middle of serving a client's frame. The loop then runs ExitInstance and the program
// ends with exit code 0.
void AppHost::endProcess() { TheApp().AppQuit(0); }

namespace {
AppHost g_appHost;
std::unique_ptr<plat::localserver::LocalServer> g_server;
}  // namespace

void StartAutomation() {
  SetAutomationHost(&g_appHost);
  if (!RegisterClassObjects()) TraceLog(TRACE_FAIL, "%s: class objects not registered\n", "StartAutomation");
}

bool StartAutomationServer() {
  StartAutomation();
  // On a repeated call the existing server is kept, so its sockets and loop source are not made
  // twice.
  if (g_server) return true;
  auto server = std::make_unique<plat::localserver::LocalServer>();
  // Both listeners must succeed before the server is stored in g_server. On failure the local
  // pointer destroys it and g_server stays null, so a later call can try again; the class objects
  // remain registered.
  bool ok = server->listen(CLSID_Brelvon, BrelvonFactory()) && server->listen(CLSID_autECLSession, AutECLSessionFactory());
  if (!ok) {
    TraceLog(TRACE_FAIL, "%s: the automation sockets could not be made\n", "StartAutomationServer");
    return false;
  }
  g_server = std::move(server);
  // Both functions look up g_server at each call and capture nothing, so after StopAutomation the
  // source offers no descriptors and dispatches nothing.
  AddLoopSource({[] { return g_server ? g_server->descriptors() : std::vector<int>{}; },
                 [] {
                   if (g_server) g_server->dispatch(0);
                 }});
  return true;
}

// The server goes first so that no client request is served while the class objects are being
// revoked, and the host pointer is cleared last.
void StopAutomation() {
  g_server.reset();
  RevokeClassObjects();
  SetAutomationHost(nullptr);
}

}  // namespace bv::automation
