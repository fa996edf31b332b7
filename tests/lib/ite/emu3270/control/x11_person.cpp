#include "x11_person.h"

#include "platform/ui/drawhelp.h"
#include "platform/ui/x11.h"
#include "support/wait.h"
#include "support/xwindows.h"

namespace peer3270 {

Person::Person(const std::string &display, std::vector<Look> windows, std::string pngPrefix) {
  thread_ = std::thread([this, display, windows, pngPrefix] {
    Display *d = XOpenDisplay(display.c_str());
    if (d) {
      for (const Look &look : windows) {
        const Window w = zeltest::findShownWindow(d, look.title, 60000);
        if (!w) break;
        const std::string png = std::string(ZEL_BIN_DIR) + "/" + pngPrefix + std::to_string(shots_) + ".png";
        int lastDark = -1;
        // Painted: mostly the dialog's face, with the dark strokes of its labels and buttons, the
        // same in two pictures in a row.
        const uint32_t face = plat::pixelFromColour(GetSysColor(COLOR_BTNFACE));
        zeltest::waitUntil([&] {
          const plat::Pixmap shot = zeltest::screenshot(d, w, png);
          int faced = 0;
          for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) faced += shot.at(x, y) == face;
          const int dark = zeltest::darkPixels(shot, 0, 0, shot.width, shot.height);
          const bool settled = dark == lastDark && dark > 200 && faced > shot.width * shot.height / 5;
          lastDark = dark;
          return settled;
        }, 20000);
        ++shots_;
        if (look.check) look.check();
        zeltest::xdotool(display, "windowfocus --sync " + std::to_string(w));
        for (std::string s : look.steps) {
          for (size_t at; (at = s.find("{window}")) != std::string::npos;) s.replace(at, 8, std::to_string(w));
          zeltest::xdotool(display, s);
        }
        if (look.then) look.then();
        // The next window may have the same title: this one must be gone first.
        zeltest::waitUntil([&] { return !zeltest::isViewable(d, w); }, 60000);
      }
      XCloseDisplay(d);
    }
    done_ = true;
  });
}

Person::~Person() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace peer3270
