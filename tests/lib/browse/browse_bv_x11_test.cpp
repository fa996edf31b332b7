// The control as its user meets it: a script in bv on a private Xvfb holds two shell browser
// controls, a drag source and a drop target in list mode. xdotool expands folders and drags a
// file, a folder with a non-ASCII name, a folder the user may not read and a folder of thousands
// of entries onto the target; a click on the script's button collects the target's files with
// GetFirstFile and GetNextFile. The paths come back whole; the screenshot is kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <filesystem>
#include <fstream>

#include "exe/JVQRun/shell/bv_run.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

namespace {

namespace fs = std::filesystem;

const char *kScript = R"(extern string _str(value) = builtin(@_str);
extern int _TE_Trace_SetMask(int) = builtin(@_TE_Trace_SetMask);
extern int sl_RegisterFile(string) = builtin(@sl_RegisterFile);
extern int sl_CreateFrame(string, int, int, int, int, int, string) = builtin(@sl_CreateFrame);
extern int sl_ShowWindow(int, int) = builtin(@sl_ShowWindow);
extern int sl_CreateObject(string, string, int, int, int, int, int, int, string, int, int) = builtin(@sl_CreateObject);
extern int sl_GetObject(string) = builtin(@sl_GetObject);
var src = 0;
var dst = 0;
function Collect_Click(o, c, n) {
  local f = dst.GetFirstFile();
  local count = 0;
  while (f != "") {
    _println("FILE <" + f + ">");
    count = count + 1;
    f = dst.GetNextFile();
  }
  _println("COLLECTED " + _str(count));
}
function main() {
  _TE_Trace_SetMask(0x20000040);
  local reg = sl_RegisterFile("@LIB@");
  local f = sl_CreateFrame("Main", 0x00CF0000, 0, 0, 780, 560, "browse pair");
  sl_ShowWindow(f.hWnd, 1);
  sl_CreateObject("Collect", "Button", 0, 0x50000000, 0, 0, 120, 30, "Collect", 103, sl_GetObject("Main"));
  local panel = sl_CreateObject("Panel", "Static", 0, 0x50000000, 0, 0, 780, 530, "", 500, sl_GetObject("Main"));
  src = sl_CreateObject("Src", "[Norvane.ShellBrowse.1]", 0, 0x50000000, 10, 10, 360, 500, "", 101, panel);
  dst = sl_CreateObject("Dst", "[Norvane.ShellBrowse.1]", 0, 0x50000000, 390, 10, 380, 500, "", 102, panel);
  src.BecomeDragSource();
  dst.BecomeDropTarget();
  dst.ListMode = 1;
  _println("READY " + _str(reg));
  return 0;
}
)";

class BrowseOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (x.display().empty()) GTEST_SKIP() << "Xvfb not available";
    if (!zeltest::haveXdotool()) GTEST_SKIP() << "xdotool not available";
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv";
    fs::path lib = fs::path(BV_PATH).parent_path() / "ZelBrows.so";
    fs::copy_file(lib, inst.dir() / "ZelBrows.so");
    std::string script = kScript;
    script.replace(script.find("@LIB@"), 5, (inst.dir() / "ZelBrows.so").string());
    bvtest::writeText(inst.dir() / "bv.SRC", script);
    // The user's files: names with spaces and non-ASCII characters, a folder that cannot be
    // read, a folder of some thousands of entries.
    const fs::path h = inst.home();
    fs::create_directories(h / "Projects" / "Reports 2026");
    fs::create_directories(h / "Projects" / "Ünïcødé — 名前");
    fs::create_directories(h / "locked");
    fs::create_directories(h / "big");
    std::ofstream(h / "Projects" / "Reports 2026" / "annual report.txt") << "x";
    std::ofstream(h / "Projects" / "Reports 2026" / "q1 figures.csv") << "x";
    std::ofstream(h / "Projects" / "Ünïcødé — 名前" / "Größe ß.txt") << "x";
    std::ofstream(h / "locked" / "secret.txt") << "x";
    for (int i = 0; i < 3000; ++i) std::ofstream(h / "big" / ("entry" + std::to_string(i) + ".dat"));
    fs::permissions(h / "locked", fs::perms::none);
  }
  void TearDown() override {
    if (fs::exists(inst.home() / "locked")) fs::permissions(inst.home() / "locked", fs::perms::owner_all);
  }
  // A press on a point, moves over to another, and the release there.
  void drag(int x0, int y0, int x1, int y1) {
    auto at = [](int a, int b) { return std::to_string(a) + " " + std::to_string(b); };
    xdo("mousemove " + at(x0, y0) + " mousedown 1");
    xdo("mousemove " + at(x0 + 30, y0 + 15));
    xdo("mousemove " + at(x1, y1));
    xdo("mousemove " + at(x1 + 10, y1 + 10) + " mouseup 1");
  }
  void click(int x0, int y0) { xdo("mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " click 1"); }
  void xdo(const std::string &args) { zeltest::xdotool(x.display(), args); }

  Xvfb x;
  bvtest::Install inst;
};

TEST_F(BrowseOnX, TheUserDragsFilesOntoTheTargetAndTheScriptCollectsTheirPaths) {
  auto env = inst.env();
  env["DISPLAY"] = x.display();
  // The settings and run-time folders stay out of the home, whose folders the tree shows.
  env["XDG_CONFIG_HOME"] = (inst.dir() / "config").string();
  env["XDG_RUNTIME_DIR"] = (inst.dir() / "run").string();
  fs::create_directories(inst.dir() / "run");
  fs::permissions(inst.dir() / "run", fs::perms::owner_all);
  // Root reads every folder: the user is an ordinary one, who owns the home.
  fs::path program = inst.program();
  std::vector<std::string> args{"-nosplash"};
  if (geteuid() == 0) {
    for (const fs::path &p : {inst.home(), inst.dir() / "run"}) {
      ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
      for (auto &e : fs::recursive_directory_iterator(p, fs::directory_options::skip_permission_denied))
        ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0);
    }
    fs::create_directories(inst.dir() / "config");
    ASSERT_EQ(chown((inst.dir() / "config").c_str(), 65534, 65534), 0);
    args = {"--reuid=65534", "--regid=65534", "--clear-groups", program.string(), "-nosplash"};
    program = "/usr/bin/setpriv";
  }
  bvtest::Process p(program, args, inst.dir(), env);
  ASSERT_TRUE(p.waitFor("READY 0", 60000)) << p.sofar().err;
  Display *d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  // An X error (a window read while it changes) must not end the test process.
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  Window w = zeltest::findShownWindow(d, "browse pair", 60000);
  ASSERT_NE(w, 0u);
  // The trees start below the button band (30) and 10 pixels into the panel, rows 18 high;
  // labels start at 49 on the top level and 19 further in for each level. Home is expanded:
  // big (row 1), locked (2), Projects (3), then Computer.
  const int top = 40, row = 18;
  auto rowY = [&](int r) { return top + r * row + row / 2; };
  std::string shot = (fs::temp_directory_path() / "browse_pair.png").string();
  // Waits until a row shows text between x0 and x1 (what an expansion brings there).
  auto rowShows = [&](int r, int x0, int x1) {
    return zeltest::waitUntil([&] {
      p.pump(10);
      plat::Pixmap pm = zeltest::screenshot(d, w, shot);
      return zeltest::darkPixels(pm, x0, rowY(r) - 6, x1, rowY(r) + 6) > 10;
    }, 30000);
  };
  ASSERT_TRUE(rowShows(3, 68, 120)) << "Projects";
  click(39, rowY(3));  // expand Projects: Reports 2026 (4), Ünïcødé (5)
  ASSERT_TRUE(rowShows(4, 120, 180)) << "Reports 2026";
  click(58, rowY(4));  // expand Reports 2026: annual report (5), q1 figures (6), Ünïcødé (7)
  ASSERT_TRUE(rowShows(5, 190, 240)) << "annual report.txt";
  drag(140, rowY(5), 520, 200);            // the file
  drag(120, rowY(7), 560, 250);            // the non-ASCII folder, with its file
  drag(90, rowY(2), 560, 300);             // the folder that cannot be read: no files
  drag(80, rowY(1), 560, 350);             // thousands of entries: too big for one drag
  // Collect. On a loaded machine the click can reach the program while the last drag's loop still
  // runs (the big folder's records take a while to refuse), which takes the click as its own; it
  // is clicked again until the script answers.
  bool collected = false;
  for (int tries = 0; tries < 6 && !collected; ++tries) {
    click(400, 15);
    collected = p.waitFor("COLLECTED", 10000);
  }
  ASSERT_TRUE(collected) << p.sofar().err;
  zeltest::screenshot(d, w, shot);
  RecordProperty("screenshot", shot);
  const std::string &err = p.sofar().err;
  const std::string h = inst.home().string();
  EXPECT_NE(err.find("FILE <" + h + "/Projects/Reports 2026/annual report.txt>"), std::string::npos) << err;
  EXPECT_NE(err.find("FILE <" + h + "/Projects/Ünïcødé — 名前/Größe ß.txt>"), std::string::npos) << err;
  EXPECT_NE(err.find("COLLECTED 2"), std::string::npos) << err;
  XCloseDisplay(d);
}

}  // namespace
