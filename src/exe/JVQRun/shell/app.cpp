// The application object: start-up in its fixed order with its messages and exit codes, the
// message loop with its pre-translation, the heartbeat and the orderly end.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "exe/JVQRun/engine/dde_builtins.h"
#include "exe/JVQRun/shell/registration.h"
#include "exe/JVQRun/shell/shell.h"
#include "platform/draw/gdi.h"
#include "platform/dynlib.h"
#include "platform/folders.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/x11.h"
#include "util/inifile.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/trace.h"

#ifndef ZEL_BUILD_MACHINE
// Fallback for a build that does not define the machine name; BuildString puts it last in its
// text.
#define ZEL_BUILD_MACHINE "unknown"
#endif

namespace bv {

namespace {

// Registered in this order at start-up. InternalInitInstance ignores each result, so a font that
// is not there costs a trace line and the start goes on.
const char *const kFonts[] = {"DroidSansMonoSlashed.ttf", "DroidSansMono.ttf", "DroidSansFallback.ttf",
                              "lucon.ttf", "Apl385.ttf", "wexoall.fon"};

// Private fonts come from the installation folder only.
bool registerLocalFont(const char *name) {
  std::string path = plat::installDir() + "/" + name;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    TraceLog(0xC0, "%s: Failed to locate font [%s]\n", "CApp::_registerLocalFont", name);
    return false;
  }
  if (AddFontResourceExA(path.c_str(), FR_PRIVATE, nullptr) == 0) {
    TraceLog(0xC0, "%s: AddFontResourceEx failed for [%s]\n", "CApp::_registerLocalFont", name);
    return false;
  }
  TraceLog(0x80, "%s: Added font [%s]\n", "CApp::_registerLocalFont", name);
  return true;
}

// One line buffer for both streams, as the engine writes them from the one thread.
char g_line[kOutputLine + 1];
// Characters waiting in g_line. Between calls it stays below kOutputLine, because outputPutc
// flushes as soon as the limit is reached; the extra byte of g_line is for the terminator.
size_t g_lineLength = 0;

uint32_t g_outputCategories = TRACE_DRIVER;

void flushLine() {
  g_line[g_lineLength] = '\0';
  TraceLog(g_outputCategories, "%s\n", g_line);
  g_lineLength = 0;
}

// Collects characters until a newline or a full buffer and traces them as one line. Carriage
// returns are dropped, so "a\r\n" and "a\n" give the same line.
int outputPutc(int ch) {
  if (ch == '\r') return 0;
  if (ch == '\n') {
    flushLine();
    return '\n';
  }
  g_line[g_lineLength++] = static_cast<char>(ch);
  if (g_lineLength >= kOutputLine) flushLine();
  return ch;
}

// ---- the splash window --------------------------------------------------------------------

HWND g_splash = nullptr;
uint64_t g_splashShownAt = 0;
bool g_splashClassRegistered = false;

// Removes the picture when timer 1 fires. ShowSplashPicture also calls this directly with WM_TIMER
// when the minimum time has already passed, so both ways share one path. WM_NCDESTROY clears
// g_splash however the window came to be destroyed, which keeps SplashWindow from returning a dead
// handle.
LRESULT splashProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_TIMER && w == 1) {
    KillTimer(h, 1);
    TraceLog(TRACE_INFO, "ShowSplashPicture: removed after %llu ms\n",
             static_cast<unsigned long long>(plat::loopNowMs() - g_splashShownAt));
    DestroyWindow(h);
    return 0;
  }
  if (msg == WM_NCDESTROY && h == g_splash) g_splash = nullptr;
  return DefWindowProc(h, msg, w, l);
}

// ---- the DDE service ----------------------------------------------------------------------

std::vector<std::string> nameList(const char *text) {
  // The terminating zero counts as a separator, so the last word is stored before the loop ends.
  // Empty words are skipped: "a, b" gives "a" and "b", and an empty text gives an empty list.
  std::vector<std::string> out;
  std::string word;
  for (const char *p = text;; ++p) {
    if (*p == ',' || *p == ' ' || *p == '\t' || *p == '\0') {
      if (!word.empty()) out.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word.push_back(*p);
    }
  }
  return out;
}

}  // namespace

// Empty while the command line has no program folder; DdeServiceOptions then reads each setting as
// empty.
std::string ProgramSettingsFile(const CCmdLine &cmd) {
  if (cmd.programDir().empty()) return {};
  return cmd.programDir() + "/" + cmd.moduleName() + ".ini";
}

jvq::DdeOptions DdeServiceOptions(const CCmdLine &cmd) {
  jvq::DdeOptions o;
  std::string file = ProgramSettingsFile(cmd);
  char buf[256];
  // All settings share buf, so a result must be used up before the next read. Here atoi and
  // nameList do that within the same statement.
  auto read = [&](const char *key) -> const char * {
    if (file.empty()) return "";
    GetIniString("dde", key, "", buf, sizeof buf, file.c_str());
    return buf;
  };
  // The command line switch is enough by itself; otherwise the setting must be a number other than
  // 0. "1" turns the service on, while "yes" reads as 0 and leaves it off.
  o.serve = cmd.m_bServeDde || std::atoi(read("serve")) != 0;
  o.exportedFunctions = nameList(read("functions"));
  o.exportedVariables = nameList(read("variables"));
  o.terminalTopic = std::atoi(read("terminal")) != 0;
  o.debuggerTopic = cmd.m_nDebug > 0;
  return o;
}

// Hands back the earlier categories so that a caller can restore them afterwards.
uint32_t SetScriptOutputCategories(uint32_t categories) {
  uint32_t previous = g_outputCategories;
  g_outputCategories = categories;
  return previous;
}

int stdout_putc(int ch) { return outputPutc(ch); }
int stderr_putc(int ch) { return outputPutc(ch); }

HWND SplashWindow() { return g_splash; }

// Showing is ignored while a picture is up. Hiding counts the time since it was shown: after a
// quarter of kSplashMinMs the timer is set for the other three quarters, and from the full time on
// the window goes at once.
void ShowSplashPicture(bool show) {
  TraceLog(TRACE_INFO, "ShowSplashPicture(%d)\n", show ? 1 : 0);
  if (show) {
    if (g_splash) return;
    if (!g_splashClassRegistered) {
      WNDCLASSEX wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = splashProc;
      wc.lpszClassName = "zelSplash";
      wc.background = RGB(0x20, 0x40, 0x80);
      // A failed registration leaves the flag false, so the next call tries again.
      g_splashClassRegistered = RegisterClassEx(&wc) != 0;
    }
    g_splash = CreateWindow("zelSplash", "Norvane JVQRun", WS_POPUP | WS_VISIBLE, 200, 150, 400, 240, nullptr, nullptr);
    g_splashShownAt = plat::loopNowMs();
    return;
  }
  if (!g_splash) return;
  uint64_t up = plat::loopNowMs() - g_splashShownAt;
  // The picture stays up for its minimum time even when main returns sooner.
  if (up >= kSplashMinMs)
    splashProc(g_splash, WM_TIMER, 1, 0);
  else
    SetTimer(g_splash, 1, static_cast<UINT>(kSplashMinMs - up), nullptr);
}

std::string BuildString() {
  char text[256];
  std::snprintf(text, sizeof text, "%d.%s.%s %s", kMajorVersion, kMinorVersion, kBuildNumber, ZEL_BUILD_MACHINE);
  return text;
}

bool WriteBuildString(const std::string &path) {
  // O_NOFOLLOW: a link planted under the name is refused, never written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The check is made on the open descriptor, so it concerns the very file that will be written
  // and not whatever the path names a moment later.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string text = BuildString();
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close stands first in the condition so that it runs even after a short write. The result is
  // true only when both succeeded.
  return ::close(fd) == 0 && ok;
}

// ---- CApp ----------------------------------------------------------------------------------

std::vector<LoopSource> &loopSources() {
  // A function-local static is built at the first call, so a static initialiser elsewhere can add
  // a source whatever the order of initialisation.
  static std::vector<LoopSource> sources;
  return sources;
}

void AddLoopSource(LoopSource source) { loopSources().push_back(std::move(source)); }

CApp &TheApp() {
  static CApp app;
  return app;
}

CDoc *GetTheDoc() { return TheApp().doc(); }
CVw *GetTheView() { return TheApp().view(); }

CApp::CApp() = default;

// The heartbeat thread reaches this object through its target callback, so it is stopped before
// the members are destroyed.
CApp::~CApp() { m_heartbeat.stop(); }

// The position appears in the trace alone, while the message number also selects the text the user
// sees. A negative exitCode leaves m_nExitCode as it was.
void CApp::fail(int position, int message, int exitCode, const char *arg) {
  TraceLog(TRACE_FAIL, "%s:%d error %d\n", "CApp::InternalInitInstance", position, message);
  if (exitCode >= 0) m_nExitCode = exitCode;
  if (arg)
    OutError(message, arg);
  else
    OutError(message);
}

// Run calls this on every idle pass; the exchange lets the first call alone raise the signal.
void Heartbeat::noteInputIdle() {
  if (!m_idleSeen.exchange(true)) m_idle.signal();
}

// The thread works in two stages: it waits without a time limit for the first idle signal, then
// posts one beat per interval until it is stopped. The stop descriptor is polled in the first
// stage too, or a program that never became idle could not end the thread. target runs on this
// thread, and posting moves the actual work to the thread of the window.
void Heartbeat::start(std::function<HWND()> target, int intervalMs) {
  m_thread.start(
      [this, target, intervalMs](plat::Thread &self) {
        // Counting starts once the program first waits for input.
        pollfd fds[2] = {{m_idle.fd(), POLLIN, 0}, {self.wakeFd(), POLLIN, 0}};
        while (!self.stopRequested()) {
          if (::poll(fds, 2, -1) > 0 && (fds[0].revents & POLLIN)) break;
        }
        while (!self.waitForStop(intervalMs)) {
          if (HWND h = target()) PostMessage(h, kHeartbeat, 0, 0);
        }
      },
      "heartbeat");
}

void CApp::NoteInputIdle() { m_heartbeat.noteInputIdle(); }

void CApp::StartHeartbeat() {
  // The hidden frame is looked up again for every beat. The heartbeat starts before InitEngine
  // runs, and a beat that finds no frame is skipped.
  m_heartbeat.start([this] { return m_engine.hiddenFrame(); });
}

bool CApp::InitInstance(int argc, char **argv) { return InternalInitInstance(argc, argv); }

// Can be called again: it creates just what is not there yet. The order is document, frame, view,
// since the view is made inside the frame. A document that fails to open is dropped, so a later
// call starts afresh.
bool CApp::CreateDocumentWindows() {
  if (!m_pDoc) {
    m_pDoc = std::make_unique<CDoc>();
    bool ok = m_pCmdLine && !m_pCmdLine->m_strDocument.empty() ? m_pDoc->OnOpenDocument(m_pCmdLine->m_strDocument)
                                                               : m_pDoc->OnNewDocument();
    if (!ok) {
      m_pDoc.reset();
      return false;
    }
  }
  if (!IsWindow(m_frame.hwnd()) && !m_frame.Create()) return false;
  if (!IsWindow(m_view.hwnd()) && !m_view.Create(m_frame.hwnd())) return false;
  return true;
}

// False covers failures and also the one-shot jobs, namely the build string, registration and
// unregistration; m_nExitCode tells them apart. The arguments are parsed only after the window
// class and the engine are ready, so what runs before that sees an unparsed command line.
bool CApp::InternalInitInstance(int argc, char **argv) {
  m_nExitCode = 0;
  SetOutErrorMode(OUTERR_BOX);
  TraceSetMask(TRACE_FAIL);
  TraceSetRoute(TRACE_ROUTE_MONITOR | TRACE_ROUTE_STDERR);
  StartHeartbeat();
  m_pCmdLine = std::make_unique<CCmdLine>(plat::programPath());
  // The instance serves the scripts' DDE client from here on; the service itself is offered only
  // when the program's settings or its command line ask for it (below, once that is read).
  jvq::DdeServerInit(DdeServiceOptions(*m_pCmdLine));
  // The strings library comes from the installation folder; there is no other place to try.
  if (LoadStringsDLL()) SetTraceRoute(TraceGetRoute(), TraceGetMask(), TraceGetTimestamps(), 0, TraceGetFile());
  // Without a display name the X11 layer is not enabled, and a display that cannot be opened is
  // traced without ending the start.
  if (auto display = plat::getEnv("DISPLAY"); display && !display->empty()) {
    std::string error;
    if (!plat::x11::enable(nullptr, &error))
      TraceLog(TRACE_FAIL, "%s: no display: %s\n", "CApp::InternalInitInstance", error.c_str());
  }
  if (!m_windClass.Register("zelMainWindow")) {
    fail(7, 1814, 10, "zelMainWindow");
    return false;
  }
  for (const char *font : kFonts) registerLocalFont(font);
  if (!m_engine.InitEngine()) {
    fail(10, 1807, 3);
    return false;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  m_pCmdLine->Parse(args);
  m_bCmdLineParsed = true;
  CCmdLine &cmd = *m_pCmdLine;
  if (!jvq::DdeServerInit(DdeServiceOptions(cmd)))
    TraceLog(TRACE_FAIL, "%s: the DDE service could not be offered\n", "CApp::InternalInitInstance");
  if (!cmd.m_bNoSplash) ShowSplashPicture(true);
  // The file goes to the current folder. A failed write is traced, and the exit code is 0 either
  // way.
  if (cmd.m_bBuildString) {
    if (!WriteBuildString("buildstr.out"))
      TraceLog(TRACE_FAIL, "%s:%d error %d\n", "CApp::InternalInitInstance", 14, errno);
    m_nExitCode = 0;
    return false;
  }
  SetDebugMode(cmd.m_nDebug);
  // A module on the command line takes the place of the file name and makes this a new-file start.
  if (!cmd.m_strModule.empty()) {
    cmd.m_strFileName = cmd.m_strModule;
    cmd.m_nShellCommand = ShellCommand::FileNew;
  }
  bool embedded = cmd.m_bRunEmbedded || cmd.m_bRunAutomated;
  // Three outcomes. With a module named, message 1815 appears and the start ends with the exit
  // code untouched. Without one, message 1805 sets the code to 1 and a normal run ends, while an
  // embedded run goes on.
  if (cmd.m_bStopParsing || cmd.m_bNoModuleYet) {
    if (!cmd.m_strModule.empty()) {
      std::string app = cmd.moduleName().empty() ? std::string("bv") : cmd.moduleName();
      fail(17, 1815, -1, app.c_str());
      return false;
    }
    fail(17, 1805, 1);
    if (!embedded) return false;
  }
  // Tested before the embedded case, so registration also works in an embedded start;
  // unregistration is looked at in a normal start only.
  if (cmd.m_bRegister) return RegistrationRun();
  if (!embedded) {
    if (cmd.m_bUnregister) return UnregistrationRun();
    if (!CreateDocumentWindows()) {
      fail(19, 1806, 2);
      return false;
    }
    ShowWindow(m_frame.hwnd(), SW_SHOW);
    UpdateWindow(m_frame.hwnd());
    // Showing the frame activates it, and with it the view: the script starts from the loop.
    PostMessage(m_frame.hwnd(), WM_ACTIVATE, 1, 0);
    return true;
  }
  if (const char *user = getuserdir(); user && *user) {
    if (::chdir(user) != 0) TraceLog(TRACE_FAIL, "%s: chdir %s failed\n", "CApp::InternalInitInstance", user);
  }
  // Code 1 marks an embedded run that came through the 1805 case above: it continues without
  // document windows.
  if (m_nExitCode != 1) CreateDocumentWindows();
  if (m_frame.hwnd()) ShowWindow(m_frame.hwnd(), SW_HIDE);
  return true;
}

// Every step runs even when an earlier one failed, and each failure overwrites the exit code, so
// the last one counts: 7 from the server class and then 11 from the MIME type ends as 11.
bool CApp::RegistrationRun() {
  std::string program = plat::programPath();
  if (!RegisterServerClass(program)) fail(18, 1817, 7);
  if (!RegisterDesktopEntries(program, m_pCmdLine->m_setUrlProtocols)) fail(18, 1817, 7);
  if (!SetUrlHelper(m_pCmdLine->m_setUrlProtocols)) fail(18, 1810, 6);
  if (!RegisterMimeType(true)) fail(18, 1818, 11);
  return false;
}

// A MIME failure does not stop the rest, but the server is unregistered only after the URL helpers
// were undone. A failure there replaces code 12 with 7.
bool CApp::UnregistrationRun() {
  if (!RegisterMimeType(false)) fail(19, 1819, 12);
  bool ok = UndoUrlHelper(m_pCmdLine->m_undoUrlProtocols);
  if (ok) ok = UnregisterServer();
  if (!ok) fail(19, 1811, 7);
  return false;
}

bool CApp::PreTranslateMessage(MSG &msg) {
  // Key characters are never traced: they would put what the user types (passwords) in the log.
  if (msg.message == WM_CHAR) TraceLog(TRACE_KEYMAP, "%s: WM_CHAR\n", "CApp::PreTranslateMessage");
  // The engine's hidden frame has first claim on a message; one it consumes reaches neither the
  // dialog navigation nor the dispatch in Run.
  if (m_engine.hiddenFrame() && m_engine.HiddenFramePreTranslate(msg)) return true;
  // Dialog-style script forms and tab dialogs get their keyboard navigation from their top-level
  // windows.
  if (msg.message >= WM_KEYDOWN && msg.message <= WM_SYSCHAR) {
    for (HWND h = msg.hwnd; h; h = GetParent(h)) {
      // Child windows are passed over on the way up; every other window in the chain is asked,
      // until one takes the key.
      if (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD) continue;
      if (SendMessage(h, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(&msg)) != 0) return true;
    }
  }
  return false;
}

// Each pass empties the message queue, reports idle, then sleeps until something arrives. The
// descriptor list is built anew every time because channels and sources can come and go. WM_QUIT
// is the one way out, and the result is m_nExitCode, not the message's parameter.
int CApp::Run() {
  TraceLog(TRACE_INFO, "CApp::Run()\n");
  MSG msg;
  for (;;) {
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return ExitInstance();
      if (!PreTranslateMessage(msg)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
    }
    NoteInputIdle();
    // The DDE service's channels and the other sources of the loop wait with the window messages.
    std::vector<int> fds = jvq::DdeDescriptors();
    // The DDE descriptors come first, so the index of the ready one tells who is served. With 2 of
    // them and 3 others, 0 and 1 pump DDE and 2 to 4 serve the sources; a negative result serves
    // neither and returns to the queue.
    size_t dde = fds.size();
    for (const LoopSource &s : loopSources())
      for (int fd : s.descriptors()) fds.push_back(fd);
    int r = plat::waitForWork(-1, fds.data(), static_cast<int>(fds.size()));
    if (r >= 0 && r < static_cast<int>(dde)) jvq::DdePump(0);
    if (r >= static_cast<int>(dde))
      for (const LoopSource &s : loopSources()) s.serve();
  }
}

// The order matters: the engine ends while its windows still exist, the heartbeat stops before the
// windows it posts to go, the view goes before the frame that holds it, and the document closes
// after both.
int CApp::ExitInstance() {
  m_engine.KillJVQEngine();
  jvq::DdeServerTerm();
  // What the framework's destructor would do, done here while the window layer still stands.
  m_heartbeat.stop();
  m_view.Destroy();
  m_frame.Destroy();
  if (m_pDoc) m_pDoc->OnCloseDocument();
  m_pDoc.reset();
  // The picture can still be up here if the program ended within its minimum time.
  if (g_splash) DestroyWindow(g_splash);
  // The application object lives to the end of the process, past the window layer's own state:
  // its class goes now.
  m_windClass.Unregister();
  return m_nExitCode;
}

// The code is stored first because ExitInstance returns m_nExitCode. The script window is
// destroyed before the frame around it, and the posted quit then ends Run.
void CApp::AppQuit(int exitCode) {
  m_nExitCode = exitCode;
  if (HWND s = m_engine.scriptWindow()) DestroyWindow(s);
  if (m_frame.hwnd() && IsWindow(m_frame.hwnd())) DestroyWindow(m_frame.hwnd());
  PostQuitMessage(exitCode);
}

}  // namespace bv
