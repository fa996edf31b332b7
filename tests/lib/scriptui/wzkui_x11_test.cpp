// The dialog library as script authors use it: a script of the run engine bv loads wzkui by name,
// hands it the hook table, builds a form and reads it; xdotool types into it on a private Xvfb
// and the typed values come back in the script's variables. A second form stays open (no-wait
// read) and reports its control events to a script function, which saves the form. The script
// declares only what it calls itself: the statements the library runs (its resource file, the
// read's result) reach their built-ins all the same.
#include <gtest/gtest.h>
#include <unistd.h>

// X11 after the test framework: its macros (None, Bool) clash with names there.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "bv_run.h"
#include "platform/draw/surface.h"
#include "platform/ui/dialog.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

namespace {

using bvtest::Install;
using bvtest::writeText;

const char *const kScript = R"(
extern int sl_hookinit(string) = builtin(@sl_hookinit);
extern int sl_get_altretval() = builtin(@sl_get_altretval);
extern int _TE_Trace_SetMask(int) = builtin(@_TE_Trace_SetMask);
extern string _str(value) = builtin(@_str);
extern int sl_dlgopen(int, int, int, int, int, int, int, int, string, string) = dll("wzkui", "sl_dlgopen");
extern int sl_wclose(int) = dll("wzkui", "sl_wclose");
extern int sl_atobjinit() = dll("wzkui", "sl_atobjinit");
extern int sl_atobjaddlist(string) = dll("wzkui", "sl_atobjaddlist");
extern int sl_atobjdone(int, int, int, int, int, int, int, string, string, int, int, int, string, string) = dll("wzkui", "sl_atobjdone");
extern int sl_at_read(int, string, int) = dll("wzkui", "sl_at_read");
extern int sl_at_save(int) = dll("wzkui", "sl_at_save");

var name = "Ann";
var colour = "green";
var flag = 0;
var note = "";
var events = "";

function field(id, kind, x, y, w, h, flags, text, maxlen, variable) {
  sl_atobjinit();
  return sl_atobjdone(id, kind, x, y, w, h, flags, text, "", maxlen, 0, -1, variable, "");
}

function OnEvent(w, m, id, code) {
  events = events + _str(id) + ":" + _str(code) + ";";
  if (id == 31) {
    _println("SAVE ", sl_at_save(3));
    _println("SAVED note=", note, " events=", events);
    sl_wclose(3);
  }
}

function main() {
  _TE_Trace_SetMask(0x20000040);
  _println("HOOK ", sl_hookinit("wzkui"));
  sl_dlgopen(2, -1, -1, 90, 180, 0, 0, 0, "Account", "");
  field(-1, 2, 6, 8, 40, 8, 0, "Name:", 0, "");
  field(10, 6, 50, 6, 100, 12, 0x4000, "", 20, "name");
  sl_atobjinit();
  sl_atobjaddlist("red"); sl_atobjaddlist("green"); sl_atobjaddlist("blue");
  sl_atobjdone(11, 9, 50, 22, 100, 30, 0x4000, "", "", 0, 0, -1, "colour", "");
  field(12, 11, 50, 56, 80, 10, 0x4000, "Remember", 0, "flag");
  field(20, 13, 30, 70, 50, 14, 0x4000, "OK", 2, "");
  field(21, 13, 100, 70, 50, 14, 0x4000, "Cancel", 1, "");
  _println("READING");
  sl_at_read(0, "", 0);
  _println("RESULT ", sl_get_altretval(), " name=", name, " colour=", colour, " flag=", flag);
  sl_wclose(2);

  sl_dlgopen(3, 10, 10, 40, 140, 0, 0, 0, "Events", "");
  field(30, 6, 6, 6, 80, 12, 0x4000, "", 20, "note");
  field(31, 13, 90, 6, 40, 14, 0x4000, "Save", 0, "");
  sl_at_read(1, "OnEvent", 0);
  _println("LIVE");
  return 0;
}
)";

// The window of that title once it is shown, waiting while the program runs.
Window shownWindow(Display *d, bvtest::Process &p, const std::string &title, XWindowAttributes &wa) {
  long long end = bvtest::nowMs() + 60000;
  while (bvtest::nowMs() < end) {
    p.pump(50);
    Window w = zeltest::findWindowByName(d, DefaultRootWindow(d), title);
    if (w && XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable) return w;
  }
  return 0;
}

void screenshot(Display *d, Window w, const XWindowAttributes &wa, const std::string &file) {
  XImage *img = XGetImage(d, w, 0, 0, static_cast<unsigned>(wa.width), static_cast<unsigned>(wa.height),
                          AllPlanes, ZPixmap);
  if (!img) return;
  plat::Pixmap pm;
  pm.resize(wa.width, wa.height, 0);
  for (int y = 0; y < wa.height; ++y)
    for (int x = 0; x < wa.width; ++x) pm.row(y)[x] = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF;
  XDestroyImage(img);
  plat::writePng(pm, (std::filesystem::temp_directory_path() / file).string());
}

// The script-dialog library and the script installed beside bv, and bv started on the server.
bvtest::Process startWithWzkui(const Xvfb &x, Install &inst, const std::string &script) {
  std::filesystem::copy_file(std::filesystem::path(BV_PATH).parent_path() / "wzkui.so",
                             inst.dir() / "wzkui.so");
  writeText(inst.dir() / "bv.SRC", script);
  auto env = inst.env();
  env["DISPLAY"] = x.display();
  std::filesystem::create_directories(inst.home() / "run");
  return bvtest::Process(inst.program(), {"-nosplash"}, inst.dir(), env);
}

TEST(WzkuiOnX, TypedInputReachesTheScriptsVariablesAndEventsReachItsFunction) {
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb not available";
  Install inst;
  bvtest::Process p = startWithWzkui(x, inst, kScript);
  ASSERT_TRUE(p.waitFor("READING", 60000)) << p.sofar().err;
  EXPECT_NE(p.sofar().err.find("HOOK 0"), std::string::npos) << p.sofar().err;

  Display *d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  XWindowAttributes wa{};
  Window form = shownWindow(d, p, "Account", wa);
  ASSERT_NE(form, 0u) << p.sofar().err;
  std::string win = std::to_string(form);
  // x and y of -1 centre the window on the screen.
  Screen *screen = DefaultScreenOfDisplay(d);
  EXPECT_NEAR(wa.x + wa.width / 2, WidthOfScreen(screen) / 2, 4);
  EXPECT_NEAR(wa.y + wa.height / 2, HeightOfScreen(screen) / 2, 4);
  // The name field has the focus and its text selected: typing replaces it. Then the list (one
  // down: "blue"), the check box (space), and the button OK (space), whose value 2 (even: the
  // values are stored) becomes the script's alternate return value.
  zeltest::xdotool(x.display(), "windowfocus --sync " + win);
  zeltest::xdotool(x.display(), "type --delay 30 Zoe");
  zeltest::xdotool(x.display(), "key --delay 50 Tab Down Tab space");
  screenshot(d, form, wa, "wzkui_form.png");
  zeltest::xdotool(x.display(), "key --delay 50 Tab space");
  ASSERT_TRUE(p.waitFor("RESULT", 60000)) << p.sofar().err;
  ASSERT_TRUE(p.waitFor("LIVE", 60000)) << p.sofar().err;
  EXPECT_NE(p.sofar().err.find("RESULT 2 name=Zoe colour=blue flag=1"), std::string::npos) << p.sofar().err;

  // The second form is live after the script's main returned: its events call OnEvent, which
  // saves it when Save is pressed.
  Window live = shownWindow(d, p, "Events", wa);
  ASSERT_NE(live, 0u) << p.sofar().err;
  // The host's message loop gives the keyboard no dialog meaning (Tab is typed into the field),
  // so Save is clicked: its centre in pixels from its place in dialog units (90, 6, 40 x 14) and
  // the base units of the dialog font, which this process measures as bv does.
  LONG units = GetDialogBaseUnits();
  int ux = LOWORD(static_cast<DWORD>(units)), uy = HIWORD(static_cast<DWORD>(units));
  std::string at = std::to_string((90 + 20) * ux / 4) + " " + std::to_string((6 + 7) * uy / 8);
  zeltest::xdotool(x.display(), "windowfocus --sync " + std::to_string(live));
  zeltest::xdotool(x.display(), "type --delay 30 hi");
  zeltest::xdotool(x.display(), "mousemove --window " + std::to_string(live) + " " + at + " click 1");
  ASSERT_TRUE(p.waitFor("SAVED", 60000)) << p.sofar().err;
  const std::string &err = p.sofar().err;
  EXPECT_NE(err.find("SAVE 0"), std::string::npos) << err;
  EXPECT_NE(err.find("SAVED note=hi events="), std::string::npos) << err;
  EXPECT_NE(err.find("31:0;"), std::string::npos) << "the click on Save was reported: " << err;
  EXPECT_NE(err.find("30:1;"), std::string::npos) << "typing in the field was reported: " << err;
  XCloseDisplay(d);
  p.kill();
}

// The program ends while a form is still open (an event of the form quits it): the library's
// unload at exit closes the window and its objects, and the program ends with 0.
TEST(WzkuiOnX, TheProgramEndsCleanlyWithAFormOpen) {
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
  Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb not available";
  Install inst;
  bvtest::Process p = startWithWzkui(x, inst, R"(
extern int sl_hookinit(string) = builtin(@sl_hookinit);
extern int _TE_Trace_SetMask(int) = builtin(@_TE_Trace_SetMask);
extern void sl_Quit(int) = builtin(@sl_Quit);
extern int sl_dlgopen(int, int, int, int, int, int, int, int, string, string) = dll("wzkui", "sl_dlgopen");
extern int sl_atobjinit() = dll("wzkui", "sl_atobjinit");
extern int sl_atobjdone(int, int, int, int, int, int, int, string, string, int, int, int, string, string) = dll("wzkui", "sl_atobjdone");
extern int sl_at_read(int, string, int) = dll("wzkui", "sl_at_read");
var note = "";
function OnEvent(w, m, id, code) {
  if (id == 31) { _println("QUIT"); sl_Quit(0); }
}
function main() {
  _TE_Trace_SetMask(0x20000040);
  sl_hookinit("wzkui");
  sl_dlgopen(3, 10, 10, 40, 140, 0, 0, 0, "Leaving", "");
  sl_atobjinit(); sl_atobjdone(30, 6, 6, 6, 80, 12, 0x4000, "", "", 20, 0, -1, "note", "");
  sl_atobjinit(); sl_atobjdone(31, 13, 90, 6, 40, 14, 0x4000, "Quit", "", 0, 0, -1, "", "");
  sl_at_read(1, "OnEvent", 0);
  _println("LIVE");
  return 0;
}
)");
  ASSERT_TRUE(p.waitFor("LIVE", 60000)) << p.sofar().err;
  Display *d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  XWindowAttributes wa{};
  Window form = shownWindow(d, p, "Leaving", wa);
  ASSERT_NE(form, 0u) << p.sofar().err;
  LONG units = GetDialogBaseUnits();
  int ux = LOWORD(static_cast<DWORD>(units)), uy = HIWORD(static_cast<DWORD>(units));
  zeltest::xdotool(x.display(), "mousemove --window " + std::to_string(form) + " " +
                           std::to_string((90 + 20) * ux / 4) + " " + std::to_string((6 + 7) * uy / 8) +
                           " click 1");
  bvtest::Result r = p.finish();
  XCloseDisplay(d);
  EXPECT_NE(r.err.find("QUIT"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
