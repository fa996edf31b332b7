// The shell in process: the engine host's rules for main, activation, OLE calls and the hidden
// frame; the frames' command forwarding; the frame, menu, window and session built-ins called
// from scripts; the in-place logic; the splash's minimum time on the loop clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../forms/res_packer.h"
#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/embed.h"
#include "exe/JVQRun/shell/forms_link.h"
#include "exe/JVQRun/shell/inplace.h"
#include "exe/JVQRun/shell/shell.h"
#include "platform/draw/surface.h"
#include "platform/ui/keys.h"
#include "platform/ui/menu.h"
#include "platform/ui/toolkit.h"
#include "support/trace_capture.h"
#include "util/strings.h"

namespace {

namespace fs = std::filesystem;
using bv::TheApp;

// These declarations go in front of each script that ShellBuiltins::compile() writes, and the
// adjacent literals join into one string. Windows and menus cross into scripts as int, which is
// why the tests convert them with HwndToScript, MenuToScript and their opposites.
const char *kDecls =
    "extern int sl_CreateFrame(string, int, int, int, int, int, string) = builtin(@sl_CreateFrame);\n"
    "extern int sl_SetAutoWindowTitle(int, string) = builtin(@sl_SetAutoWindowTitle);\n"
    "extern void sl_InsertMenuItem(int, int, int, int, string) = builtin(@sl_InsertMenuItem);\n"
    "extern int sl_TrackPopupMenu(int, int, int, int, int) = builtin(@sl_TrackPopupMenu);\n"
    "extern int sl_MenuStatus(int, int, int) = builtin(@sl_MenuStatus);\n"
    "extern int sl_MoveWindow(int, int, int, int, int, int) = builtin(@sl_MoveWindow);\n"
    "extern void sl_SessionDidAdd(int, string, string, int, string) = builtin(@sl_SessionDidAdd);\n"
    "extern void sl_SessionDidDelete(int) = builtin(@sl_SessionDidDelete);\n"
    "extern void sl_SessionDidSwitch(int) = builtin(@sl_SessionDidSwitch);\n"
    "extern void sl_execute_vba(string) = builtin(@sl_execute_vba);\n"
    "extern void sl_OpenVBA_IDE() = builtin(@sl_OpenVBA_IDE);\n"
    "extern int sl_GetObjectFromHWND(int) = builtin(@sl_GetObjectFromHWND);\n"
    "extern int sl_AddResFile(string) = builtin(@sl_AddResFile);\n"
    "extern int sl_SetFrameMenu(int, int) = builtin(@sl_SetFrameMenu);\n"
    "extern int sl_GetFrameMenu(int) = builtin(@sl_GetFrameMenu);\n"
    "extern int sl_FxScrollWindow(int, string, int) = builtin(@sl_FxScrollWindow);\n"
    "extern string _str(value) = builtin(@_str);\n";

// The process id keeps test programs that run side by side apart. Within one process all tests
// share the folder, so a file written under the same name replaces the earlier one.
fs::path tempDir() {
  fs::path d = fs::temp_directory_path() / ("bv-host-" + std::to_string(getpid()));
  fs::create_directories(d);
  return d;
}

// Points the application's command line at a start module with this source.
std::string useModule(const std::string &source, const char *name = "m.SRC") {
  fs::path p = tempDir() / name;
  // The temporary stream closes at the end of this statement, so the module is complete on disk
  // before an engine opens it.
  std::ofstream(p) << source;
  auto cmd = std::make_unique<bv::CCmdLine>("");
  cmd->m_strModule = p.string();
  cmd->m_bNoModuleYet = false;
  // The application takes over the command line and drops the previous one. Settings such as
  // m_scriptArgs must therefore be made after this call.
  TheApp().UseCommandLine(std::move(cmd));
  return p.string();
}

// The OLE calls a script saw, as "action;" each.
const char *kRecorder =
    "var calls = \"\";\n"
    "function OleAction(action) { calls = calls + action + \";\"; return 0; }\n"
    "function OleAddSession(path, node, remark) { calls = calls + path + \"|\" + node + \"|\" + remark + \";\"; "
    "return 0; }\n";

// Each test has an engine of its own, but the module to run comes from the application's command
// line. The order is therefore useModule, InitEngine, RunJVQEngine.
class EngineHost : public ::testing::Test {
 protected:
  // Script variables are read through free functions such as jvq::GetVarStr, not through the
  // engine object, so each test ends its engine before the next one starts.
  void TearDown() override { engine.KillJVQEngine(); }
  bv::CEngine engine;
};

TEST_F(EngineHost, AnActivationChangeBeforeMainArrivesOnceAfterIt) {
  useModule(std::string(kRecorder) + "function main() { return 0; }\n");
  // The two calls report success differently: InitEngine answers 1, while RunJVQEngine answers 0.
  // The other results of a run tested here are 1 for a module that cannot be loaded and 2 for a
  // main that returned non-zero.
  ASSERT_EQ(engine.InitEngine(), 1);
  engine.Activate(1);
  // Only the latest state is kept until main has returned. Activate(1) followed by Activate(0)
  // thus reaches the script as a single "Deactivate".
  engine.Activate(0);
  ASSERT_EQ(engine.RunJVQEngine(nullptr), 0);
  EXPECT_EQ(jvq::GetVarStr("calls"), "Deactivate;");
  engine.Activate(0);  // the same state again: no call
  EXPECT_EQ(jvq::GetVarStr("calls"), "Deactivate;");
  engine.Activate(1);
  EXPECT_EQ(jvq::GetVarStr("calls"), "Deactivate;Activate;");
  EXPECT_EQ(engine.RunJVQEngine(nullptr), 0);  // a run in progress is not started again
}

TEST_F(EngineHost, MainReturningNonZeroLeavesTheScriptsNotRunning) {
  useModule(std::string(kRecorder) + "function main() { return 1; }\n");
  ASSERT_EQ(engine.InitEngine(), 1);
  EXPECT_EQ(engine.RunJVQEngine(nullptr), 2);
  EXPECT_FALSE(engine.running());
  EXPECT_EQ(engine.hiddenFrame(), nullptr);
  // A call into scripts that are not running gives -1 and has no effect, so calls keeps its
  // initial empty text.
  EXPECT_EQ(engine.CallIntoJVQ("OleAction", "Activate"), -1);
  EXPECT_EQ(jvq::GetVarStr("calls"), "");
}

TEST_F(EngineHost, AModuleThatCannotBeLoadedIsReportedOnceAndNeverTriedAgain) {
  auto cmd = std::make_unique<bv::CCmdLine>("");
  cmd->m_strModule = (tempDir() / "absent.INT").string();
  TheApp().UseCommandLine(std::move(cmd));
  ASSERT_EQ(engine.InitEngine(), 1);
  zeltest::TraceCapture trace("bvhost", TRACE_FAIL);
  EXPECT_EQ(engine.RunJVQEngine(nullptr), 1);
  // The 0 here means that nothing was attempted, not that a module runs: the failure of the first
  // run is remembered.
  EXPECT_EQ(engine.RunJVQEngine(nullptr), 0);
  std::string t = trace.text();
  size_t first = t.find("error 1816");
  ASSERT_NE(first, std::string::npos) << t;
  // The search goes on one character past the first hit, so any further report of the error would
  // be found.
  EXPECT_EQ(t.find("error 1816", first + 1), std::string::npos) << t;
}

TEST_F(EngineHost, ASourceModuleIsCompiledBeforeMainRuns) {
  useModule(std::string(kRecorder) + "var seen = 0;\nfunction main(a) { seen = a; return 0; }\n");
  // This must follow useModule, which installs a new command line, and precede the run, which
  // passes these arguments to main.
  TheApp().cmdLine()->m_scriptArgs = {"first"};
  ASSERT_EQ(engine.InitEngine(), 1);
  ASSERT_EQ(engine.RunJVQEngine(nullptr), 0);
  // The script sets seen to the number 0 at first, so the text "first" shows both that main ran
  // and that its parameter got the first script argument.
  EXPECT_EQ(jvq::GetVarStr("seen"), "first");
}

TEST_F(EngineHost, TheApplicationLockIsTakenAndReleasedTwice) {
  // The lock count belongs to the application and not to this test's engine, so the sequence below
  // holds only when it starts from 0.
  ASSERT_EQ(TheApp().oleLocks(), 0);
  std::vector<int> seen;
  for (bool on : {true, false, true, false}) {
    engine.OleJVQLock(on);
    seen.push_back(TheApp().oleLocks());
    engine.OleJVQLock(on);  // a second order of the same kind changes nothing
    seen.push_back(TheApp().oleLocks());
  }
  // Each order is recorded twice, once after it is given and once after its repetition. Only a
  // change of state moves the count: 1, 1 for the lock, then 0, 0 for the release.
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 0, 0, 1, 1, 0, 0}));
}

TEST_F(EngineHost, AnAddedSessionIsReportedWithTheDocumentsPath) {
  useModule(std::string(kRecorder) + "function main() { return 0; }\n");
  ASSERT_EQ(engine.InitEngine(), 1);
  bv::CDoc doc;
  doc.m_strPathName = "/downloads/a.kvz";
  // The engine is given the address of a local object, so the document has to outlive its
  // attachment.
  ASSERT_EQ(engine.SetDocument(&doc), 1);
  ASSERT_EQ(engine.RunJVQEngine(nullptr), 0);
  engine.CheckForAddedSession();  // no session texts yet
  EXPECT_EQ(jvq::GetVarStr("calls"), "");
  // The report joins two sources: the path comes from the attached document, the node and the
  // remark from the frame state.
  engine.frameState().SetSessionInfo("node1", "remark");
  engine.CheckForAddedSession();
  EXPECT_EQ(jvq::GetVarStr("calls"), "/downloads/a.kvz|node1|remark;");
  // The document is detached while it still exists, because TearDown ends the engine only after
  // this local object is gone.
  engine.ReleaseDocument(&doc);
}

TEST_F(EngineHost, AGoneContainerEndsTheProgramThroughTheHeartbeat) {
  useModule(std::string(kRecorder) + "function main() { return 0; }\n");
  ASSERT_EQ(engine.InitEngine(), 1);
  ASSERT_EQ(engine.RunJVQEngine(nullptr), 0);
  ASSERT_EQ(engine.CreateHiddenFrame(), 1);
  HWND container = CreateWindow(nullptr, "container", 0, 0, 0, 100, 100, nullptr, nullptr);
  HWND inner = CreateWindow(nullptr, "site", WS_CHILD, 0, 0, 10, 10, container, nullptr);
  // A child window is passed in on purpose: the engine looks up from it and keeps the top-level
  // window, whose end is what counts.
  engine.SaveContainerFrameHwnd(inner);
  EXPECT_EQ(engine.containerFrame(), container);
  bv::Heartbeat beat;
  // The heartbeat gets a function instead of a handle, so it asks the engine for the hidden frame
  // when it needs it.
  beat.start([this] { return engine.hiddenFrame(); });
  beat.noteInputIdle();
  DestroyWindow(container);
  // Nothing else is posted: the heartbeat's message is what makes the hidden frame look.
  bool quit = false;
  long long end = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Each wait ends after a second at the latest, so the deadline is checked even when no message
  // arrives.
  while (!quit && std::chrono::steady_clock::now() < deadline) {
    plat::waitForWork(1000);
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      // PeekMessage hands WM_QUIT over like any other message, so it has to be recognised here.
      // The break leaves only the inner loop and the flag ends the outer one.
      if (m.message == WM_QUIT) {
        quit = true;
        break;
      }
      // The hidden frame sees each message first, and only what it does not take is dispatched.
      if (!engine.HiddenFramePreTranslate(m)) DispatchMessage(&m);
    }
  }
  (void)end;
  // The function given to the heartbeat refers to this fixture, so the heartbeat is stopped before
  // the engine is torn down.
  beat.stop();
  EXPECT_TRUE(quit);
  EXPECT_EQ(jvq::GetVarStr("calls"), "ContainerShutdown;");
}

TEST_F(EngineHost, HiddenFrameMessagesBecomeScriptCalls) {
  useModule(std::string(kRecorder) + "function main() { return 0; }\n");
  ASSERT_EQ(engine.InitEngine(), 1);
  ASSERT_EQ(engine.RunJVQEngine(nullptr), 0);
  engine.CreateHiddenFrame();
  HWND hidden = engine.hiddenFrame();
  ASSERT_NE(hidden, nullptr);
  char cls[64] = {0}, title[64] = {0};
  GetClassName(hidden, cls, sizeof cls);
  GetWindowText(hidden, title, sizeof title);
  EXPECT_STREQ(cls, "zelHiddenWindow");
  EXPECT_STREQ(title, "zelHiddenFrame");
  for (UINT m : {bv::kOleActivate, bv::kOlePrinting, bv::kOleDeactivate, bv::kHeartbeat}) {
    MSG msg{hidden, m, 0, 0, 0, {0, 0}};
    // The three OLE messages are consumed and become script calls. The heartbeat is left for
    // normal dispatch, and without a saved container it adds no call.
    EXPECT_EQ(engine.HiddenFramePreTranslate(msg), m != bv::kHeartbeat);
  }
  EXPECT_EQ(jvq::GetVarStr("calls"), "Activate;Printing;Deactivate;");
}

// ---- built-ins from scripts ---------------------------------------------------------------

HWND GetTheViewWindow() { return bv::GetTheView() ? bv::GetTheView()->hwnd() : nullptr; }

// These tests use the application's own engine, since the windows, sessions and frame state they
// check are reached through TheApp(). A test compiles its functions with compile() and then runs
// them one at a time with call(); the fixture itself does not run main.
class ShellBuiltins : public ::testing::Test {
 protected:
  void SetUp() override { useModule("function main() { return 0; }\n"); }
  void TearDown() override { TheApp().engine().KillJVQEngine(); }
  // Compiles the script into the application's engine.
  void compile(const std::string &body) {
    ASSERT_EQ(TheApp().engine().InitEngine(), 1);
    fs::path p = tempDir() / "b.SRC";
    std::ofstream(p) << kDecls << body;
    ASSERT_EQ(jvq::CompileFile(p.c_str()), 1);
  }
  // Whether the function ran is checked apart from its result, so a 0 returned by a script is not
  // mistaken for a call that failed.
  int32_t call(const char *fn, std::vector<jvq::ScriptArg> args = {}) {
    jvq::ScriptResult r = jvq::CallScriptFunction(fn, args);
    EXPECT_TRUE(r.ran) << fn;
    return r.number;
  }
};

TEST_F(ShellBuiltins, AutoTitlesTakeTheFirstFreeLetter) {
  bv::CWindClass cls;
  // A window class has to be registered before CreateWindow can use its name.
  ASSERT_TRUE(cls.Register("zelMainWindow"));
  std::vector<HWND> others;
  // Only "Host A" and "Host C" occupy letters of the title "Host". The digit in "Host 1" takes
  // none, and "Hosts A" and "Other B" belong to other titles, so B is still free.
  for (const char *t : {"Host A", "Host C", "Host 1", "Hosts A", "Other B"})
    others.push_back(CreateWindow("zelMainWindow", t, 0, 0, 0, 10, 10, nullptr, nullptr));
  HWND mine = CreateWindow("zelMainWindow", "", 0, 0, 0, 10, 10, nullptr, nullptr);
  compile("function t(w) { return sl_SetAutoWindowTitle(w, \"Host\"); }\n");
  EXPECT_EQ(call("t", {bv::HwndToScript(mine)}), 0);
  char title[64] = {0};
  GetWindowText(mine, title, sizeof title);
  EXPECT_STREQ(title, "Host B");
  for (HWND h : others) DestroyWindow(h);
  DestroyWindow(mine);
}

TEST_F(ShellBuiltins, MenuItemsFromScripts) {
  HMENU m = CreatePopupMenu();
  AppendMenu(m, MF_STRING, 1, "One");
  compile(
      "function sep(m) { sl_InsertMenuItem(m, -1, 0, 0, \"-\"); return 0; }\n"
      "function status(m, s) { return sl_MenuStatus(m, 0, s); }\n");
  int32_t sm = bv::MenuToScript(m);
  // Position -1 appends, and the text "-" makes a separator. The menu grows from one item to two,
  // with the separator at position 1.
  call("sep", {sm});
  ASSERT_EQ(GetMenuItemCount(m), 2);
  EXPECT_TRUE(GetMenuState(m, 1, MF_BYPOSITION) & MF_SEPARATOR);
  // The unknown state is handed back as it came, and the next line shows that the item stayed
  // unchecked.
  EXPECT_EQ(call("status", {sm, 5}), 5);  // an unknown state changes nothing
  EXPECT_FALSE(GetMenuState(m, 0, MF_BYPOSITION) & MF_CHECKED);
  call("status", {sm, 1});
  EXPECT_TRUE(GetMenuState(m, 0, MF_BYPOSITION) & MF_CHECKED);
  DestroyMenu(m);
}

TEST_F(ShellBuiltins, APopupMenuGivesTheChosenCommandOrZero) {
  HMENU m = CreatePopupMenu();
  AppendMenu(m, MF_STRING, 42, "Answer");
  compile("function track(m) { return sl_TrackPopupMenu(m, 1, 5, 5, 0); }\n");
  // With no chooser set no item is picked, which counts as dismissing the menu.
  EXPECT_EQ(call("track", {bv::MenuToScript(m)}), 0);  // dismissed
  // The chooser stands in for the user and picks the item with id 42.
  plat::setMenuChooser([](HMENU, POINT) -> UINT { return 42; });
  EXPECT_EQ(call("track", {bv::MenuToScript(m)}), 42);
  // The chooser would stay in force after this test, so an empty one is put back.
  plat::setMenuChooser({});
  DestroyMenu(m);
}

TEST_F(ShellBuiltins, SessionsAreKeptOnePerIdInTheOrderOfAddition) {
  // The list belongs to the application and outlives the fixture's engine, so entries from earlier
  // tests are removed first.
  TheApp().m_sessions.clear();
  compile(
      "function add(id, t) { sl_SessionDidAdd(id, t, \"name\", 0, \"alt\"); return 0; }\n"
      "function del(id) { sl_SessionDidDelete(id); return 0; }\n"
      "function sw(id) { sl_SessionDidSwitch(id); return 0; }\n");
  call("add", {3, "first"});
  call("add", {4, "four"});
  call("add", {3, "again"});
  // This is a reference, so the later size checks see what the script calls change.
  auto &s = TheApp().m_sessions;
  ASSERT_EQ(s.size(), 2u);
  // Adding id 3 again removes its old entry and appends the new one. The order of additions 3, 4,
  // 3 therefore leaves 4, 3.
  EXPECT_EQ(s[0].m_nId, 4);
  EXPECT_EQ(s[1].m_nId, 3);
  EXPECT_EQ(s[1].m_strText1, "again");
  // Deleting an id that is not in the list changes nothing.
  call("del", {9});
  EXPECT_EQ(s.size(), 2u);
  call("sw", {77});
  // The switch is not checked against the list: 77 becomes the current session although no entry
  // has that id.
  EXPECT_EQ(TheApp().m_nCurSession, 77);
  call("del", {4});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].m_nId, 3);
}

// No Basic engine exists here: both Basic built-ins say so through the main frame's host.
TEST_F(ShellBuiltins, BasicMacrosReportThatBasicIsNotAvailable) {
  bv::CWindClass cls;
  ASSERT_TRUE(cls.Register("zelMainWindow"));
  ASSERT_TRUE(TheApp().CreateDocumentWindows());
  // The previous error mode is kept and restored below, so the silence does not extend to later
  // tests.
  int mode = SetOutErrorMode(OUTERR_SILENT);
  compile(
      "function vba() { sl_execute_vba(\"macro.bvb\"); return 0; }\n"
      "function ide() { sl_OpenVBA_IDE(); return 0; }\n");
  zeltest::TraceCapture trace("bvbasic", TRACE_FAIL);
  call("vba");
  call("ide");
  const std::string t = trace.text();
  EXPECT_NE(t.find(std::string("Brelvon::ExecuteScriptFile: ") + bv::kBasicUnavailable), std::string::npos) << t;
  EXPECT_NE(t.find(std::string("CMainFrame::OpenBasicHost: ") + bv::kBasicUnavailable), std::string::npos) << t;
  ASSERT_NE(TheApp().mainFrame(), nullptr);
  EXPECT_FALSE(TheApp().mainFrame()->GetBasicHost()->hasEngine());
  SetOutErrorMode(mode);
  HWND main = TheApp().mainWindow();
  PostMessage(main, WM_CLOSE, 0, 0);
  // PostMessage only queues the close, and the window goes away when the queue is pumped.
  plat::pumpPending();
  EXPECT_FALSE(IsWindow(main));
  MSG m;
  // Emptying the queue keeps leftovers out of later tests. A WM_QUIT still waiting there, for
  // example, would end another test's loop early.
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// The script's frame is the forms runtime's frame object; the main frame offers the close and
// the script's own system-menu items to it, and it hands them to the script's Close and Command.
TEST_F(ShellBuiltins, TheFrameOffersSystemCommandsToTheScriptWindowFirst) {
  bv::CWindClass cls;
  ASSERT_TRUE(cls.Register("zelMainWindow"));
  ASSERT_TRUE(TheApp().CreateDocumentWindows());
  compile(
      "var got = \"\", keep = 1, obj = 0;\n"
      "function Frm_Load(f, code, n) { got = got + \"load;\"; return 0; }\n"
      "function Frm_Command(f, ctl, code, id) { got = got + _str(id) + \";\"; return 0; }\n"
      "function Frm_Close(f, code, n) { got = got + \"close;\"; return keep; }\n"
      "function make() { obj = sl_CreateFrame(\"Frm\", 0, 10, 20, 300, 200, \"Hello\"); return obj.hWnd; }\n"
      "function objectOf(w) { return sl_GetObjectFromHWND(w) == obj; }\n"
      "function move(w) { return sl_MoveWindow(w, 5, 5, 50, 50, 1); }\n");
  int32_t frame = call("make");
  ASSERT_NE(frame, 0);
  ASSERT_NE(jvq::sl_getvar_int("obj"), frame);  // an object handle, not the window's
  EXPECT_EQ(call("objectOf", {frame}), 1);
  char cls2[32] = {0};
  GetClassName(bv::ScriptToHwnd(frame), cls2, sizeof cls2);
  EXPECT_STREQ(cls2, "zelFrame");
  HWND main = TheApp().mainWindow();
  char title[64] = {0};
  GetWindowText(main, title, sizeof title);
  EXPECT_STREQ(title, "Hello");
  RECT rc;
  GetWindowRect(main, &rc);
  // The main window takes its outer size from the size the script asked for. The client areas
  // checked below are just as large, so no part of it goes to a border.
  EXPECT_EQ(rc.right - rc.left, 300);
  // The view fills the frame and the script's frame window fills the view.
  RECT vc, sc;
  GetClientRect(GetTheViewWindow(), &vc);
  GetClientRect(bv::ScriptToHwnd(frame), &sc);
  EXPECT_EQ(vc.right, 300);
  EXPECT_EQ(vc.bottom, 200);
  EXPECT_EQ(sc.right, 300);
  EXPECT_EQ(sc.bottom, 200);
  EXPECT_EQ(GetParent(bv::ScriptToHwnd(frame)), GetTheViewWindow());
  EXPECT_EQ(call("move", {frame}), 1);
  // A refused move gives 0, even though this is a valid window and the main one.
  EXPECT_EQ(call("move", {bv::HwndToScript(main)}), 0);  // only the script's frame moves
  SendMessage(main, WM_SYSCOMMAND, 0x0100, 0);  // an item the script added
  SendMessage(main, WM_SYSCOMMAND, SC_CLOSE, 0);
  // The item id 0x0100 is 256 in decimal, which _str writes into the record. "load;" stands first
  // because the frame's Load handler ran during its creation.
  EXPECT_EQ(jvq::GetVarStr("got"), "load;256;close;");
  EXPECT_TRUE(IsWindow(main));  // kept: the script answered non-zero
  // The value returned by Frm_Close decides: non-zero keeps the window, 0 lets it close. Changing
  // keep from here turns the same handler from refusal to consent.
  jvq::sl_setvar_int("keep", 0);
  PostMessage(main, WM_CLOSE, 0, 0);  // the window manager's close
  plat::pumpPending();
  EXPECT_EQ(jvq::GetVarStr("got"), "load;256;close;close;");
  EXPECT_FALSE(IsWindow(main));
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// The frame's menu bar comes from the resource files by its id; the engine host's frame state
// keeps the menu, replaces it and outlives the window with it.
TEST_F(ShellBuiltins, TheFrameMenuIsLoadedFromTheResourcesByItsId) {
  bv::CWindClass cls;
  ASSERT_TRUE(cls.Register("zelMainWindow"));
  ASSERT_TRUE(TheApp().CreateDocumentWindows());
  fs::path res = tempDir() / "menus.res";
  formstest::ResPacker p;
  // The numbers in quotes are the ids that the script later passes to sl_SetFrameMenu, while those
  // in the pairs are the command ids of the items.
  p.menu("200", {{1, "&Connect"}, {2, "E&xit"}}).menu("201", {{5, "&Only"}});
  p.write(res.string());
  compile(
      "var got = \"\";\n"
      "function Frm_Command(f, ctl, code, id) { got = got + _str(id) + \";\"; return 0; }\n"
      "function make(res) { sl_AddResFile(res);"
      "  var o = sl_CreateFrame(\"Frm\", 0, 10, 20, 300, 200, \"Menus\"); return o.hWnd; }\n"
      "function setMenu(w, id) { return sl_SetFrameMenu(w, id); }\n"
      "function getMenu(w) { return sl_GetFrameMenu(w); }\n");
  // The resource file has to be written before this call, because the script's make adds it before
  // it creates the frame.
  int32_t frame = call("make", {res.string()});
  ASSERT_NE(frame, 0);
  HWND main = TheApp().mainWindow();
  bv::AppFrameState &state = TheApp().engine().frameState();

  int32_t first = call("setMenu", {frame, 200});
  HMENU m = bv::ScriptToMenu(first);
  ASSERT_TRUE(m);
  EXPECT_EQ(GetMenu(main), m);
  // Asking for the menu gives the same script handle that setting it returned, so a script can
  // compare the two.
  EXPECT_EQ(call("getMenu", {frame}), first);
  EXPECT_EQ(state.menuId, 200);
  ASSERT_EQ(GetMenuItemCount(m), 2);
  char text[32] = {0};
  GetMenuString(m, 1, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "E&xit");
  // A chosen item reaches the script frame's Command handler.
  SendMessage(main, WM_COMMAND, GetMenuItemID(m, 0), 0);
  // The first packed item has command id 1, and that is the id the handler receives.
  EXPECT_EQ(jvq::GetVarStr("got"), "1;");

  // Another id replaces the menu and destroys the old one.
  HMENU second = bv::ScriptToMenu(call("setMenu", {frame, 201}));
  ASSERT_TRUE(second);
  // The frame state owns the menu, so the handle m is dead from here on and must not be used
  // again.
  EXPECT_FALSE(IsMenu(m));
  EXPECT_EQ(GetMenu(main), second);
  EXPECT_EQ(GetMenuItemID(second, 0), 5u);
  // An id the resources lack leaves the frame without a menu; so does 0.
  EXPECT_EQ(call("setMenu", {frame, 999}), 0);
  EXPECT_EQ(GetMenu(main), nullptr);
  // The id is remembered even though no menu could be loaded for it, so a menuId other than 0 does
  // not prove that a menu exists.
  EXPECT_EQ(state.menuId, 999);
  EXPECT_EQ(call("setMenu", {frame, 0}), 0);
  EXPECT_EQ(state.menu, nullptr);

  // The window's end leaves the state's menu to the state.
  HMENU kept = bv::ScriptToMenu(call("setMenu", {frame, 200}));
  ASSERT_TRUE(kept);
  // Under Win32 rules destroying a window also destroys the menu attached to it. The state still
  // refers to this menu, so the menu has to be spared here.
  DestroyWindow(main);
  EXPECT_TRUE(IsMenu(kept));
  // Setting id 0 is what finally releases the menu.
  state.SetMenuId(0);
  EXPECT_FALSE(IsMenu(kept));
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST_F(ShellBuiltins, TheScrollingTextRunsTheFormsRuntimesEffect) {
  HWND w = CreateWindow("STATIC", "", WS_VISIBLE, 0, 0, 120, 40, nullptr, nullptr);
  auto surface = plat::windowSurface(w);
  ASSERT_TRUE(surface);
  plat::DrawRecorder rec;
  surface->setRecorder(&rec);
  compile("function roll(w) { return sl_FxScrollWindow(w, \"The end\", 4); }\n");
  EXPECT_EQ(call("roll", {bv::HwndToScript(w)}), 0);
  // The recorder is a local object, so the surface has to let go of it before the test returns.
  surface->setRecorder(nullptr);
  int scrolls = 0;
  // The comparison counts as 1 or 0, so the sum is the number of scroll operations.
  for (const auto &op : rec.ops()) scrolls += op.kind == plat::DrawOp::Scroll;
  // The window is 40 rows high, which makes 10 steps of 4 rows on its own. The text's height adds
  // more.
  EXPECT_GT(scrolls, 10);  // the window's height and the text's, 4 rows a step
  DestroyWindow(w);
}

// ---- in-place logic -----------------------------------------------------------------------

TEST(InPlace, ScriptMenuPositionsMapToTheSharedMenuByText) {
  HMENU app = CreateMenu(), shared = CreateMenu();
  // The script's menu has File at 0, Edit at 1 and Session at 2. The shared menu has Session at 1
  // and File at 2, so position 0 maps to 2 and position 2 to 1.
  for (const char *t : {"&File", "&Edit", "&Session"}) AppendMenu(app, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), t);
  for (const char *t : {"Container", "&Session", "&File"})
    AppendMenu(shared, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), t);
  bv::CInPlaceFrame frame;
  frame.m_hSharedMenu = shared;
  bv::CEngine &e = TheApp().engine();
  e.AttachFrame(&frame);
  e.frameState().menu = app;
  // The reset comes after both menus are in place and before the first lookup.
  bv::ResetMenuPosMap();
  EXPECT_EQ(bv::MapMenuPos(0), 2);
  EXPECT_EQ(bv::MapMenuPos(2), 1);
  EXPECT_EQ(bv::MapMenuPos(1), -1);  // "&Edit" is not in the shared menu
  EXPECT_EQ(bv::MapMenuPos(-1), -1);
  // The test owns this menu, so the state's reference is cleared before DestroyMenu. The engine
  // likewise forgets the frame, which is a local object.
  e.frameState().menu = nullptr;
  e.ForgetFrame();
  DestroyMenu(app);
  DestroyMenu(shared);
}

TEST(InPlace, TheSharedMenuIsBuiltFromTheScriptsMenu) {
  HMENU src = CreateMenu();
  for (const char *t : {"File", "Edit", "View", "Host", "Empty", "Window", "Help"}) {
    HMENU p = CreatePopupMenu();
    // The pop-up called Empty gets no item, which is what keeps it out of the shared menu.
    if (std::string(t) != "Empty") AppendMenu(p, MF_STRING, 1, "item");
    AppendMenu(src, MF_POPUP, reinterpret_cast<UINT_PTR>(p), t);
  }
  bv::CInPlaceFrame frame;
  HMENU shared = bv::BuildInPlaceMenu(frame, src);
  EXPECT_EQ(frame.m_hSharedMenu, shared);
  std::vector<std::string> items;
  for (int i = 0; i < GetMenuItemCount(shared); ++i) {
    char t[64] = {0};
    // A separator has no text to read, so it is recorded as "-".
    if (GetMenuState(shared, i, MF_BYPOSITION) & MF_SEPARATOR)
      items.push_back("-");
    else
      GetMenuString(shared, i, t, sizeof t, MF_BYPOSITION), items.push_back(t);
  }
  // Position 0 and position 2 stay out; separators follow positions 3 and 4; an empty pop-up is
  // not taken.
  EXPECT_EQ(items, (std::vector<std::string>{"Edit", "Host", "-", "-", "Window", "Help"}));
  DestroyMenu(shared);
  DestroyMenu(src);
}

TEST(InPlace, KeysWithheldFromTheContainersHooks) {
  // Bit 29 of a key message's lParam is set while Alt is held down.
  constexpr LPARAM kAlt = LPARAM(1) << 29;
  struct Case {
    WPARAM vk;
    LPARAM flags;
    bool withheld;
  } cases[] = {
      {VK_LEFT, 0, true},    {VK_F1 + 4, 0, true},      {VK_ESCAPE, 0, true}, {VK_NUMLOCK, 0, true},
      {'A', 0, false},       {'A', kAlt, true},     {'7', kAlt, true},    {0x3D, kAlt, true},
      {0xBC, kAlt, false},   {VK_RETURN, 0, false}, {VK_F12, kAlt, true}, {0x2D, 0, true},
  };
  // Without Alt the letter A goes on to the container, but the arrow and function keys do not. Alt
  // withholds letters and digits too, and also 0x3D, which lies between them, but not 0xBC.
  for (const Case &c : cases) EXPECT_EQ(bv::InPlaceKeyWithheld(true, c.vk, c.flags), c.withheld) << c.vk;
  // While the main window is not the in-place frame no key goes on to other hooks.
  EXPECT_TRUE(bv::InPlaceKeyWithheld(false, 'A', 0));
}

TEST(InPlace, CommandStatusForTheContainer) {
  // Some entries start with values such as 99 and 5, which shows that the query overwrites the
  // field and does not add to it.
  bv::OleCmd cmds[] = {{bv::OLECMDID_REFRESH, 99}, {bv::OLECMDID_STOP, 0},   {bv::OLECMDID_PRINT, 0},
                       {bv::OLECMDID_PAGESETUP, 0}, {bv::OLECMDID_SAVE, 0}, {77, 5}};
  EXPECT_EQ(bv::QueryStatus(true, cmds, 6), bv::kS_OK);
  const uint32_t both = bv::OLECMDF_SUPPORTED | bv::OLECMDF_ENABLED;
  EXPECT_EQ(cmds[0].cmdf, both);
  EXPECT_EQ(cmds[1].cmdf, both);
  EXPECT_EQ(cmds[2].cmdf, both);
  EXPECT_EQ(cmds[3].cmdf, both);
  EXPECT_EQ(cmds[4].cmdf, bv::OLECMDF_SUPPORTED);  // save is disabled in place
  // An unknown command gets no flags, but it does not make the whole query fail.
  EXPECT_EQ(cmds[5].cmdf, 0u);
  // Outside in-place mode the query still succeeds, and the refusal lies in the flags, which are
  // all 0.
  EXPECT_EQ(bv::QueryStatus(false, cmds, 6), bv::kS_OK);
  for (auto &c : cmds) EXPECT_EQ(c.cmdf, 0u);
  // A count of 1 with no array behind it is answered with an error code, not read.
  EXPECT_EQ(bv::QueryStatus(true, nullptr, 1), bv::kE_POINTER);
}

TEST(InPlace, ForwardedSystemCommands) {
  // This is the item id that the frame test sends as a script's own system-menu item.
  EXPECT_TRUE(bv::IsForwardedSysCommand(0x0100));
  EXPECT_TRUE(bv::IsForwardedSysCommand(SC_CLOSE));
  // Moving is not offered to the script.
  EXPECT_FALSE(bv::IsForwardedSysCommand(SC_MOVE));
}

TEST(Document, ASecondObjectCannotCloseTheRunningDocument) {
  bv::CEngine &e = TheApp().engine();
  // The engine is shared with the tests above, and the count below depends on its scripts having
  // stopped.
  ASSERT_FALSE(e.running());
  e.CountObjectCreation();  // not running: the count starts at 0
  EXPECT_EQ(e.objectCount(), 0);
  bv::CDoc doc;
  // This document was not handed to the engine, and its Close answers 0.
  EXPECT_EQ(doc.Close(), 0);
  doc.m_strHostName = "NetScape";
  EXPECT_TRUE(doc.WantsNetscapeFit());
  doc.m_strHostName = "other";
  EXPECT_FALSE(doc.WantsNetscapeFit());
}

TEST(WindowClass, RegisteringTheSameNameTwiceIsOneRegistration) {
  bv::CWindClass cls;
  // The counter covers registrations by other tests as well, so only its growth is compared.
  int before = bv::CWindClass::registrations();
  EXPECT_TRUE(cls.Register("zelTwiceClass"));
  EXPECT_TRUE(cls.Register("zelTwiceClass"));
  EXPECT_EQ(bv::CWindClass::registrations(), before + 1);
}

TEST(Splash, StaysUpForItsMinimumOnTheLoopClock) {
  // While this clock exists time moves only through advance(), so the test needs no real waiting
  // and its limits are exact.
  plat::TestClock clock;
  bv::ShowSplashPicture(true);
  ASSERT_NE(bv::SplashWindow(), nullptr);
  clock.advance(100);
  // The request comes after 100 ms and is put off, not dropped: the window goes later without
  // another call.
  bv::ShowSplashPicture(false);  // main returned quickly
  plat::pumpPending();
  EXPECT_NE(bv::SplashWindow(), nullptr);
  // This makes 999 ms since the splash appeared, one short of the minimum.
  clock.advance(899);
  plat::pumpPending();
  EXPECT_NE(bv::SplashWindow(), nullptr);
  clock.advance(1);
  plat::pumpPending();
  // At 1000 ms the minimum is reached, counted from the showing and not from the request at 100
  // ms. The removal happens while messages are pumped.
  EXPECT_EQ(bv::SplashWindow(), nullptr);
  // Removed after the minimum: at once.
  bv::ShowSplashPicture(true);
  clock.advance(1500);
  bv::ShowSplashPicture(false);
  // No pumping is needed this time: after 1500 ms the call itself removes the window.
  EXPECT_EQ(bv::SplashWindow(), nullptr);
}

TEST(BuildString, HasTheVersionAndTheMachine) {
  std::string s = bv::BuildString();
  // rfind with position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(s.rfind("4.12.5877 ", 0), 0u) << s;
  // The prefix with its blank is 10 characters long, so a longer string has something after the
  // version.
  EXPECT_GT(s.size(), 10u);
}

}  // namespace

namespace {

// What the user types (passwords among it) never reaches the trace.
TEST(PreTranslate, CharacterMessagesAreTracedWithoutTheirValue) {
  // Every trace level is captured, so the value cannot be missing merely because its level was
  // switched off.
  zeltest::TraceCapture trace("bvchar", TRACE_ALL);
  HWND w = CreateWindow(nullptr, "typing", 0, 0, 0, 10, 10, nullptr, nullptr);
  // The character 'p' is 0x70. The two searches below look for that code and for the lParam, each
  // written as eight hex digits.
  MSG m{w, WM_CHAR, 'p', 0x00190001, 0, {0, 0}};
  // False means that the message was not consumed, so tracing it does not keep the character from
  // its window.
  EXPECT_FALSE(TheApp().PreTranslateMessage(m));
  std::string t = trace.text();
  // The message itself must appear in the trace, otherwise the two absence checks below would also
  // pass on an empty one.
  EXPECT_NE(t.find("WM_CHAR"), std::string::npos) << t;
  EXPECT_EQ(t.find("0x00000070"), std::string::npos) << t;
  EXPECT_EQ(t.find("0x00190001"), std::string::npos) << t;
  DestroyWindow(w);
}

}  // namespace
