// A script form hosts the character-terminal control "Norvane.TE.1" against inetutils telnetd on
// loopback: the script sets the connection properties and connects, its EConnect handler runs,
// it logs in with WaitForString and SendKey, reads the screen with GetSelection, and its
// EDisconnect handler runs when it disconnects. Once headless, once under a private Xvfb where
// the screenshot of the form shows the session.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "forms_fixture.h"
#include "peer_process.h"
#include "platform/folders.h"
#include "platform/ui/x11.h"
#include "support/xvfb.h"
#include "support/xwindows.h"

#include <X11/Xlib.h>

namespace {

constexpr const char *kUser = "peeruser";
constexpr const char *kPassword = "Peer-Pass-123";

// A private class registry with this build's control and communications server registered, as
// installing them does.
struct Installed {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("jvqaxpeer-" + std::to_string(getpid()));
  std::optional<std::string> old = plat::getEnv("XDG_CONFIG_HOME");
  bool ok = true;
  Installed() {
    std::filesystem::create_directories(dir);
    plat::setEnv("XDG_CONFIG_HOME", dir.string());
    for (const char *lib : {"zelcom.so", "ZelTE.so"}) {
      std::string path = std::string(ZEL_BIN_DIR) + "/" + lib;
      // Kept loaded to the end: the control's classes and state live in it.
      void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
      auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
      ok = ok && reg && reg() == S_OK;
    }
  }
  ~Installed() {
    if (old)
      plat::setEnv("XDG_CONFIG_HOME", *old);
    else
      plat::unsetEnv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
  }
};

const char *kSessionScript = R"(
extern string _str(value) = builtin(@_str);
var t = 0;
function open(port) {
  t = sl_CreateObject("Term", "[Norvane.TE.1]", 0, 0x50000000, 0, 0, 640, 384, "", 102, sl_GetObject("Main"));
  if (t == 0) return -1;
  t.ConnectionType = 0;
  t.Node = "127.0.0.1";
  t.NetPort = port;
  return t.Connect();
}
function Term_EConnect(host, ctl, id) { note("connected " + _str(ctl == t) + " " + _str(id)); }
function Term_EDisconnect(host, ctl, id) { note("disconnected"); }
function login(user, pw) {
  if (!t.WaitForString(40000, 1, 1, "login:", 24, 80)) return "no login prompt";
  t.SendKey(user + "<enter>");
  if (!t.WaitForString(40000, 1, 1, "assword:", 24, 80)) return "no password prompt";
  t.SendKey(pw + "<enter>");
  // Login flushes what was typed ahead: the command waits for the shell's prompt.
  if (!t.WaitForString(40000, 1, 1, user + "@", 24, 80)) return "no shell prompt: " + t.GetSelection(1, 1, -1, -1, 0);
  t.SendKey("echo ok-$((6*7))<enter>");
  if (!t.WaitForString(40000, 1, 1, "ok-42", 24, 80)) return "no shell: " + t.GetSelection(1, 1, -1, -1, 0);
  return t.GetSelection(1, 1, -1, -1, 0);
}
function close() { return t.Disconnect(); }
)";

class AxHostPeer : public formstest::FormsTest {
 protected:
  void SetUp() override {
    if (!peer::haveTelnetd()) GTEST_SKIP() << "needs root and inetutils-telnetd";
    ASSERT_TRUE(installed_.ok);
    ASSERT_TRUE(telnetd_.ready());
    FormsTest::SetUp();
    started_ = true;
    ASSERT_TRUE(Script(kSessionScript));
  }
  void TearDown() override {
    if (started_) FormsTest::TearDown();
  }
  bool started_ = false;

  // The whole road: connect, the connect handler, the login, the screen, the disconnect handler.
  void runSession() {
    const char *open[] = {"open", reinterpret_cast<const char *>(static_cast<intptr_t>(telnetd_.port()))};
    ASSERT_EQ(jvq::JVQExecute(2, open, &result, "si"), 1) << jvqtest::CapturedErr();
    ASSERT_EQ(result, 0) << "Connect";
    ASSERT_EQ(plat::runLoopUntil([] { return Global("log").find("connected") != std::string::npos; }, 40000),
              plat::LoopEnd::Done);
    EXPECT_EQ(Global("log"), "connected 1 1;");
    const char *login[] = {"login", kUser, kPassword};
    ASSERT_EQ(jvq::JVQExecute(3, login, &result, "sss"), 1) << jvqtest::CapturedErr();
    screen = AccText();
    EXPECT_NE(screen.find("ok-42"), std::string::npos) << screen;
  }
  void closeSession() {
    ASSERT_EQ(Exec("close"), 1) << jvqtest::CapturedErr();
    EXPECT_EQ(plat::runLoopUntil([] { return Global("log").find("disconnected") != std::string::npos; }, 30000),
              plat::LoopEnd::Done)
        << Global("log");
  }

  Installed installed_;
  peer::Telnetd telnetd_;
  std::string screen;
};

TEST_F(AxHostPeer, AScriptFormLogsInThroughTheHostedTerminalControl) {
  runSession();
  EXPECT_NE(screen.find("login:"), std::string::npos) << screen;
  closeSession();
}

class AxHostPeerX11 : public AxHostPeer {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
    display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    AxHostPeer::SetUp();
  }
  void TearDown() override {
    if (!display) return;
    AxHostPeer::TearDown();
    plat::x11::disable();
    XCloseDisplay(display);
  }
  Xvfb xvfb;
  Display *display = nullptr;
};

TEST_F(AxHostPeerX11, TheSessionShowsInTheForm) {
  if (IsWindow(formWindow)) MoveWindow(formWindow, 0, 0, 660, 420, TRUE);
  runSession();
  Window w = zeltest::findShownWindow(display, "form", 30000);
  ASSERT_NE(w, 0u);
  // The control paints the host's text: within its area more than one colour shows, and the
  // picture keeps changing until the last output is drawn.
  std::string png = std::filesystem::temp_directory_path() / "axhost_session.png";
  int distinct = 0;
  zeltest::waitUntil([&] {
    plat::Pixmap pm = zeltest::screenshot(display, w, png);
    std::map<uint32_t, int> colours;
    for (int y = 0; y < std::min(pm.height, 384); ++y)
      for (int x = 0; x < std::min(pm.width, 640); ++x) ++colours[pm.at(x, y)];
    int common = 0;
    for (auto &[c, n] : colours) common = std::max(common, n);
    distinct = std::min(pm.height, 384) * std::min(pm.width, 640) - common;
    return distinct > 500;
  }, 30000);
  EXPECT_GT(distinct, 500) << png;
  RecordProperty("screenshot", png);
  closeSession();
}

}  // namespace
