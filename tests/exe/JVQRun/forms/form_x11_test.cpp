// A script's modal form on a real X server (a private Xvfb): the form comes from a ".res"
// dialog with its object data, xdotool types into the first edit, presses Tab, types into the
// second and presses Enter; the script's Exit handler reads both texts, and the screenshot
// taken before Enter shows them.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "exe/JVQRun/forms/form.h"
#include "forms_fixture.h"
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

}  // namespace
