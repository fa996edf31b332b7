// A script's modal form on a real X server (a private Xvfb): the form comes from a ".res"
// dialog with its object data, xdotool types into the first edit, presses Tab, types into the
// second and presses Enter; the script's Exit handler reads both texts, and the screenshot
// taken before Enter shows them.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exe/JVQRun/forms/form.h"
#include "forms_fixture.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/x11.h"
#include "res_packer.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

namespace {

constexpr uint32_t kVisible = 0x10000000, kChild = 0x40000000, kTab = 0x00010000, kBorder = 0x00800000;

class FormX11 : public formstest::FormsTest {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!zeltest::haveXdotool()) GTEST_SKIP() << "needs xdotool";
    FormsTest::SetUp();
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
    char t[] = "/tmp/formx11XXXXXX";
    dir = mkdtemp(t);
  }
  void TearDown() override {
    if (dir.empty()) return;
    FormsTest::TearDown();
    plat::x11::disable();
    std::filesystem::remove_all(dir);
  }
  Xvfb xvfb;
  std::string dir;
};

TEST_F(FormX11, TypedTextReachesTheScriptsExitHandler) {
  formstest::ResPacker p;
  p.dialog(300, "Entry form", 180, 70,
           {{"STATIC", "&First:", 0xFFFF, kChild | kVisible, 5, 7, 30, 10},
            {"EDIT", "", 101, kChild | kVisible | kTab | kBorder, 40, 5, 130, 12},
            {"STATIC", "&Second:", 0xFFFF, kChild | kVisible, 5, 25, 30, 10},
            {"EDIT", "", 102, kChild | kVisible | kTab | kBorder, 40, 23, 130, 12},
            {"BUTTON", "OK", 1, kChild | kVisible | kTab | 1, 65, 48, 50, 14},
            {"BUTTON", "Cancel", 2, kChild | kVisible | kTab, 120, 48, 50, 14}},
           0x80C800C0 | kVisible);
  p.objectData(300, 300, "Dlg", {{101, "Edit", "first", {}}, {102, "Edit", "second", {}}});
  std::string res = dir + "/form.res";
  p.write(res);
  ASSERT_TRUE(Script("var text = \"\";"
                     "function Dlg_Exit(o, c, n) {"
                     "  text = sl_GetPropStr(sl_GetObject(\"first\"), \"Caption\") + \"|\" +"
                     "         sl_GetPropStr(sl_GetObject(\"second\"), \"Caption\"); }"
                     "function run() { sl_AddResFile(\"" + res + "\"); return sl_ModalForm(300, 0, 0); }"));
  std::string display = xvfb.display();
  std::atomic<bool> photographed{false};
  std::thread person([&] {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return;
    if (Window w = zeltest::findShownWindow(d, "Entry form", 20000)) {
      zeltest::xdotool(display, "windowfocus --sync " + std::to_string(w));
      zeltest::xdotool(display, "type --delay 30 alpha");
      zeltest::xdotool(display, "key --delay 30 Tab");
      zeltest::xdotool(display, "type --delay 30 beta");
      photographed = zeltest::waitUntil([&] {
        plat::Pixmap shot = zeltest::screenshot(d, w, std::string(ZEL_BIN_DIR) + "/form_entry.png");
        // Both edits hold glyphs: the upper and the lower text field.
        int rowHeight = shot.height / 5;
        return zeltest::darkPixels(shot, shot.width / 4, 0, shot.width, rowHeight) > 20 &&
               zeltest::darkPixels(shot, shot.width / 4, rowHeight, shot.width, 2 * rowHeight + rowHeight / 2) > 20;
      }, 20000);
      zeltest::xdotool(display, "key --delay 30 Return");
    }
    XCloseDisplay(d);
  });
  bool ran = Call("run");
  person.join();
  ASSERT_TRUE(ran) << jvqtest::CapturedErr();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(photographed);
  EXPECT_EQ(Global("text"), "alpha|beta");
}

// The bands of rows holding dark (text) pixels in the left part of a picture, top to bottom.
std::vector<std::pair<int, int>> inkBands(const plat::Pixmap &shot, int right) {
  std::vector<std::pair<int, int>> bands;
  bool in = false;
  for (int y = 0; y < shot.height; ++y) {
    bool inky = zeltest::darkPixels(shot, 0, y, right, y + 1) > 0;
    if (inky && !in) bands.push_back({y, y + 1});
    if (inky) bands.back().second = y + 1;
    in = inky;
  }
  return bands;
}

bool sameBand(const plat::Pixmap &shot, std::pair<int, int> a, std::pair<int, int> b, int right) {
  if (a.second - a.first != b.second - b.first) return false;
  for (int dy = 0; dy < a.second - a.first; ++dy)
    for (int x = 0; x < right; ++x)
      if (shot.at(x, a.first + dy) != shot.at(x, b.first + dy)) return false;
  return true;
}

// The shown top-level windows.
std::set<Window> shownWindows(Display *d) {
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  std::set<Window> out;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n))
    for (unsigned i = 0; i < n; ++i)
      if (zeltest::isViewable(d, kids[i])) out.insert(kids[i]);
  if (kids) XFree(kids);
  return out;
}

// A shown top-level window not among `before` (0 when none).
Window newShownWindow(Display *d, const std::set<Window> &before) {
  for (Window w : shownWindows(d))
    if (!before.count(w)) return w;
  return 0;
}

// Texts with accents as a person sees them: a form of a ".res" file whose caption and first
// label come from the dialog template, a label and the button set from the string table, a
// label set by the script in Latin-1, and a context menu from a menu resource. The three labels
// hold the same characters and show the same pixels; the caption reaches the server in both of
// its forms; the button keeps the string table's bytes; the menu is screenshot for a person.
TEST_F(FormX11, TextsWithAccentsFromResourcesAndScriptsShowAsTheirCharacters) {
  formstest::ResPacker p;
  p.string(1, "caf\xC3\xA9").string(2, "Gr\xC3\xBC\xC3\x9F" "e");
  p.dialog(310, "Caf\xC3\xA9 Gr\xC3\xBC\xC3\x9F" "e", 180, 90,
           {{"STATIC", "Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9", 0xFFFF, kChild | kVisible, 5, 5, 90, 10},
            {"STATIC", "", 102, kChild | kVisible, 5, 20, 90, 10},
            {"STATIC", "", 103, kChild | kVisible, 5, 35, 90, 10},
            {"BUTTON", "", 1, kChild | kVisible | kTab | 1, 115, 70, 50, 14}},
           0x80C800C0 | kVisible);
  p.objectData(310, 310, "Dlg", {{102, "Static", "script", {}}, {103, "Static", "table", {}}, {1, "Button", "ok", {}}});
  // A menu of one pop-up: "Men\u00FC" with "caf\u00E9" and "Gr\u00FC\u00DFe".
  formstest::ResPacker::Bytes menu;
  using P = formstest::ResPacker;
  P::put16(menu, 0), P::put16(menu, 0);
  P::put16(menu, 0x10 | 0x80), P::putText(menu, "Men\xC3\xBC");
  P::put16(menu, 0), P::put16(menu, 401), P::putText(menu, "caf\xC3\xA9");
  P::put16(menu, 0x80), P::put16(menu, 402), P::putText(menu, "Gr\xC3\xBC\xC3\x9F" "e");
  p.raw("4", "200", menu);
  std::string res = dir + "/accents.res";
  p.write(res);
  ASSERT_TRUE(Script("extern int sl_SetPropInt(int, string, int) = builtin(@sl_SetPropInt);\n"
                     "var text = \"\";\n"
                     "function Dlg_Load(o, c, n) {\n"
                     "  sl_SetPropStr(sl_GetObject(\"script\"), \"Caption\", \"Gr\xFC\xDF" "e caf\xE9\");\n"
                     "  sl_SetPropStr(sl_GetObject(\"table\"), \"Caption\", sl_LoadString(2, 0) + \" \" + sl_LoadString(1, 0));\n"
                     "  sl_SetPropStr(sl_GetObject(\"ok\"), \"Caption\", sl_LoadString(1, 0));\n"
                     "  sl_SetPropInt(sl_GetObject(\"Dlg\"), \"ContextMenuID\", 200); }\n"
                     "function Dlg_Exit(o, c, n) { text = sl_GetPropStr(sl_GetObject(\"ok\"), \"Caption\"); }\n"
                     "function run() { sl_AddResFile(\"" + res + "\"); return sl_ModalForm(310, 0, 0); }"));
  std::string display = xvfb.display();
  std::atomic<bool> found{false}, labelsAlike{false}, menuShown{false};
  std::string netName;
  std::thread person([&] {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return;
    // The form by its window text (UTF-8, as the template gives it), and its X window shown.
    HWND form = nullptr;
    Window w = 0;
    zeltest::waitUntil([&] {
      form = FindWindow(nullptr, "Caf\xC3\xA9 Gr\xC3\xBC\xC3\x9F" "e");
      w = form ? static_cast<Window>(plat::x11::xWindowOf(form)) : 0;
      return w && zeltest::isViewable(d, w);
    }, 20000);
    if (w) {
      // Its plain name is Latin-1.
      char *plain = nullptr;
      if (XFetchName(d, w, &plain) && plain) {
        found = std::string(plain) == "Caf\xE9 Gr\xFC\xDF" "e";
        XFree(plain);
      }
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char *data = nullptr;
      if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                             XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
          data)
        netName.assign(reinterpret_cast<const char *>(data), count);
      if (data) XFree(data);
      labelsAlike = zeltest::waitUntil([&] {
        plat::Pixmap shot = zeltest::screenshot(d, w, std::string(ZEL_BIN_DIR) + "/form_accents.png");
        int right = shot.width * 6 / 10;
        auto bands = inkBands(shot, right);
        return bands.size() >= 3 && sameBand(shot, bands[0], bands[1], right) &&
               sameBand(shot, bands[0], bands[2], right);
      }, 20000);
      const std::set<Window> before = shownWindows(d);
      // The context menu as a user asks for it: a right click on the form.
      zeltest::xdotool(display, "mousemove --window " + std::to_string(w) + " 250 30 click 3");
      Window popup = 0;
      // The pop-up is shown once its two items are drawn in it.
      menuShown = zeltest::waitUntil([&] {
        popup = newShownWindow(d, before);
        if (!popup) return false;
        plat::Pixmap shot = zeltest::screenshot(d, popup, std::string(ZEL_BIN_DIR) + "/form_accents_popup.png");
        return inkBands(shot, shot.width * 6 / 10).size() >= 2;
      }, 20000);
      if (menuShown) {
        XWindowAttributes root{};
        XGetWindowAttributes(d, DefaultRootWindow(d), &root);
        zeltest::grab(d, DefaultRootWindow(d), root.width, root.height,
                      std::string(ZEL_BIN_DIR) + "/form_accents_menu.png");
        // Keys of any window go to the menu while it is shown.
        zeltest::xdotool(display, "windowfocus --sync " + std::to_string(w));
        zeltest::xdotool(display, "key --delay 30 Escape");
        zeltest::waitUntil([&] { return newShownWindow(d, before) == 0; }, 20000);
      }
      zeltest::xdotool(display, "windowfocus --sync " + std::to_string(w));
      zeltest::xdotool(display, "key --delay 30 Return");
      // Should the menu have stayed, the form still ends (the test fails above instead of hanging).
      if (!zeltest::waitUntil([&] { return !IsWindow(form); }, 20000))
        PostMessage(form, WM_COMMAND, MAKELONG(IDOK, BN_CLICKED), 0);
    } else if (form) {
      PostMessage(form, WM_COMMAND, MAKELONG(IDOK, BN_CLICKED), 0);
    }
    XCloseDisplay(d);
  });
  bool ran = Call("run");
  person.join();
  ASSERT_TRUE(ran) << jvqtest::CapturedErr();
  EXPECT_TRUE(found) << "the plain name is not the caption in Latin-1";
  EXPECT_EQ(netName, "Caf\xC3\xA9 Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_TRUE(labelsAlike) << "the three labels differ (see form_accents.png)";
  EXPECT_TRUE(menuShown);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Global("text"), "caf\xC3\xA9");
}

}  // namespace
