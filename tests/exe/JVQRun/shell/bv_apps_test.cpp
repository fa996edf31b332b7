// The installed application run as its user runs it: "bv demo" plays the recorded session into a
// hosted terminal control and saves the final screen as text and PNG, headless; "bv --helperapp
// telnet://..." opens a session window connected to inetutils telnetd on loopback, headless and
// under a private Xvfb, where the screenshot shows the host's login prompt.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <png.h>

#include <algorithm>
#include <map>
#include <set>

#include "bv_run.h"
#include "peer_process.h"
#include "platform/draw/surface.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

namespace {

using bvtest::Install;
using bvtest::Result;
using bvtest::readText;
namespace fs = std::filesystem;

// Width and height from a PNG file's header; {0, 0} when it is not one.
std::pair<int, int> pngSize(const fs::path &path) {
  std::string h = readText(path).substr(0, 24);
  if (h.size() < 24 || h.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || h.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto be = [&](int at) {
    auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(h[at + i])); };
    return static_cast<int>((b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
  };
  return {be(16), be(20)};
}

// The distinct colours of a PNG file's pixels (empty when it cannot be read).
std::set<uint32_t> pngColours(const fs::path &path) {
  std::set<uint32_t> colours;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return colours;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return colours;
  for (size_t i = 0; i + 2 < pixels.size(); i += 3)
    colours.insert((uint32_t(pixels[i]) << 16) | (uint32_t(pixels[i + 1]) << 8) | pixels[i + 2]);
  return colours;
}

TEST(BvDemo, PlaysTheRecordedSessionAndSavesItsScreenAsTextAndPicture) {
  Install inst;
  inst.addApplication();
  Result r = inst.run({"demo", (inst.dir() / "shot").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text = readText(inst.dir() / "shot.txt");
  // The whole recording went through the emulation: the first and the last lines, the box drawn
  // at a position over earlier text, and the reverse-video line's text.
  for (const char *line : {"Norvane demo host", "guest@demo:~$ ls", "docs  run.sh  notes.txt  core.dump",
                           "| jobs: 2  mail: 1   |", "reverse:  inverse video", "Connection to demo.example closed."})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(pngSize(inst.dir() / "shot.png"), std::make_pair(640, 384));
  // The recording's colours are drawn: beside the background and the plain text, red words
  // ("core.dump", "red") and green ones (the prompt) show.
  std::set<uint32_t> colours = pngColours(inst.dir() / "shot.png");
  auto some = [&](auto pred) { return std::any_of(colours.begin(), colours.end(), pred); };
  auto red = [](uint32_t c) { return int(c >> 16); };
  auto green = [](uint32_t c) { return int((c >> 8) & 0xFF); };
  auto blue = [](uint32_t c) { return int(c & 0xFF); };
  EXPECT_TRUE(some([&](uint32_t c) { return red(c) > green(c) + 96 && red(c) > blue(c) + 96; })) << "no red text";
  EXPECT_TRUE(some([&](uint32_t c) { return green(c) > red(c) + 96 && green(c) > blue(c) + 96; })) << "no green text";
  EXPECT_NE(r.err.find("demo: screen saved as"), std::string::npos) << r.err;
}

TEST(BvDemo, AFolderThatCannotBeWrittenEndsWithOneAndSaysSo) {
  Install inst;
  inst.addApplication();
  Result r = inst.run({"demo", (inst.dir() / "missing" / "shot").string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("demo: cannot write"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(inst.dir() / "missing"));
}

class BvHelperApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peer::haveTelnetd()) GTEST_SKIP() << "needs root and inetutils-telnetd";
    ASSERT_TRUE(telnetd.ready());
    inst.addApplication();
    fs::create_directories(inst.home() / "run");
    fs::permissions(inst.home() / "run", fs::perms::owner_all);
  }
  std::string url() const { return "telnet://127.0.0.1:" + std::to_string(telnetd.port()); }
  peer::Telnetd telnetd;
  Install inst;
};

TEST_F(BvHelperApp, ATelnetLinkOpensASessionToTheHost) {
  bvtest::Process p(inst.program(), {"--helperapp", url() + "/"}, inst.dir(), inst.env());
  EXPECT_TRUE(p.waitFor("connected to " + url(), 60000)) << p.sofar().err;
}

TEST_F(BvHelperApp, AnotherKindOfLinkOpensNothingAndEnds) {
  Result r = inst.run({"--helperapp", "rlogin://127.0.0.1"});
  EXPECT_NE(r.err.find("only telnet links open a session here"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("connected to"), std::string::npos) << r.err;
  EXPECT_GE(r.status, 0) << "it ended by itself";
}

TEST_F(BvHelperApp, TheSessionWindowShowsTheHostsLoginPrompt) {
  Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb not available";
  auto env = inst.env();
  env["DISPLAY"] = x.display();
  bvtest::Process p(inst.program(), {"--helperapp", url()}, inst.dir(), env);
  ASSERT_TRUE(p.waitFor("connected to " + url(), 60000)) << p.sofar().err;
  Display *d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  Window w = zeltest::findShownWindow(d, "Norvane JVQRun", 60000);
  ASSERT_NE(w, 0u) << p.sofar().err;
  // The terminal paints the host's login prompt from the top of a blank screen: text pixels of
  // another colour than the background in the first rows of cells, once the output is drawn.
  std::string png = (fs::temp_directory_path() / "bv_helperapp_session.png").string();
  int text = 0;
  zeltest::waitUntil([&] {
    p.pump(20);
    plat::Pixmap pm = zeltest::screenshot(d, w, png);
    std::map<uint32_t, int> colours;
    const int top = std::min(pm.height, 48);
    for (int y = 0; y < top; ++y)
      for (int x0 = 0; x0 < pm.width; ++x0) ++colours[pm.at(x0, y)];
    int common = 0;
    for (auto &[c, n] : colours) common = std::max(common, n);
    text = pm.width * top - common;
    return text > 100;
  }, 60000);
  EXPECT_GT(text, 100) << png;
  RecordProperty("screenshot", png);
  XCloseDisplay(d);
}

}  // namespace
