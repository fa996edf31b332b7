// zelterm against a recording telnet host on loopback, and against sshd: the terminal type each
// emulation name gives, UTF-8 text, the keys a person types in the window (xdotool under Xvfb),
// and the exit status and report line of each way a session can fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <png.h>

#include "support/command_output.h"
#include "support/loopback.h"
#include "support/xvfb.h"
#include "support/sshd_peer.h"
#include "support/wait.h"
#include "telnet_host.h"
#include "zelterm_run.h"

namespace {

TEST(ZeltermHostTest, EachEmulationNameSelectsItsFamily) {
  // The name the host learns (telnet TTYPE), and the family's answer to a primary device
  // attributes request where the family has one of its own.
  struct Case {
    const char *name, *ttype, *daAnswer;
  } cases[] = {
      {nullptr, "linux", "\x1b[?63;"},  // the default
      {"LINUX", "linux", "\x1b[?63;"},      {"VT220", "vt220", "\x1b[?62;"}, {"VT100", "vt100", "\x1b[?1;2c"},
      {"VT320", "vt320", "\x1b[?63;"},     {"ANSI", "ansi", nullptr},       {"SCOANSI", "ansi", nullptr},
      {"WYSE60", "wyse60", nullptr},       {"TVI950", "tvi950", nullptr},   {"IBM3151", "ibm3151", nullptr},
      {"ADM1", "adm1", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "default");
    TelnetHost host;
    std::vector<std::string> args{host.url(), "--timeout", "60"};
    if (c.name) args.insert(args.end(), {"--emulation", c.name});
    Zelterm z(args);
    ASSERT_TRUE(host.waitFor([](const TelnetHost &h) { return !h.ttype_.empty(); })) << z.wait(0).err;
    EXPECT_EQ(host.terminalType(), c.ttype);
    if (c.daAnswer) {
      host.send("\x1b[c");
      EXPECT_TRUE(host.waitForTyped(c.daAnswer)) << host.typed();
    }
    host.hangUp();
    ZeltermRun r = z.wait(30000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("closed the connection"), std::string::npos) << r.err;
  }
}

TEST(ZeltermHostTest, Utf8TextShowsAsItsCharactersAndWideOnesTakeTwoCells) {
  for (const char *emulation : {"LINUX", "VT220", "ANSI"}) {
    SCOPED_TRACE(emulation);
    TelnetHost host;
    Zelterm z({host.url(), "--emulation", emulation, "--timeout", "60"});
    ASSERT_TRUE(host.waitFor([](const TelnetHost &h) { return !h.ttype_.empty(); })) << z.wait(0).err;
    // U+0410 is D0 90 and U+045D is D1 9D: taken as C1 controls those bytes would open a DCS
    // and an OSC string that swallow the rest.
    host.send("\x1b[H\x1b[2J" "caf\xc3\xa9 \xd0\x90\xd1\x9d after\r\n"
              "\xe6\x97\xa5\xe6\x9c\xac|\x1b[6n");
    // Two wide characters and the bar: the cursor stands in column 6.
    EXPECT_TRUE(host.waitForTyped("\x1b[2;6R")) << host.typed();
    // A combining mark takes no column: e and U+0301 show as one character, and the bar
    // after it stands in column 2.
    host.send("\r\ne\xcc\x81|\x1b[6n");
    EXPECT_TRUE(host.waitForTyped("\x1b[3;3R")) << host.typed();
    host.hangUp();
    ZeltermRun r = z.wait(30000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("caf\xc3\xa9 \xd0\x90\xd1\x9d after"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\xe6\x97\xa5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n\xc3\xa9|\n"), std::string::npos) << r.out;
  }
  // With --8bit the host's bytes are the emulation's 8-bit characters: é is two characters.
  TelnetHost host;
  Zelterm z({host.url(), "--8bit", "--timeout", "60"});
  ASSERT_TRUE(host.waitFor([](const TelnetHost &h) { return !h.ttype_.empty(); })) << z.wait(0).err;
  host.send("\x1b[H\x1b[2J\xc3\xa9\x1b[6n");
  EXPECT_TRUE(host.waitForTyped("\x1b[1;3R")) << host.typed();
  host.hangUp();
  EXPECT_EQ(z.wait(30000).exitCode, 0);
}

TEST(ZeltermHostTest, FailuresArePrintedAndCounted) {
  // Never opened: a port nothing listens on, and a host that is no SSH server (it hangs up at
  // once). The SSH connection reports itself connected before it connects, and writes why the
  // connect failed on the screen: that is still a session that never opened.
  {
    TelnetHost notSsh;
    const std::string notSshPort = notSsh.url().substr(notSsh.url().rfind(':') + 1);
    struct Case {
      std::string url, line;
    } cases[] = {
        {"telnet://127.0.0.1:1", "zelterm: cannot connect to telnet://127.0.0.1:1: connection refused"},
        {"ssh://peeruser@127.0.0.1:1",
         "zelterm: cannot connect to ssh://peeruser@127.0.0.1:1: Error connecting to 127.0.0.1: Connection refused"},
        {"ssh://peeruser@127.0.0.1:" + notSshPort,
         "zelterm: cannot connect to ssh://peeruser@127.0.0.1:" + notSshPort + ": Error connecting to 127.0.0.1"},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.url);
      if (c.url.find(notSshPort) != std::string::npos) notSsh.hangUp();
      Zelterm z({c.url}, {{"ZELTERM_PASSWORD", "unused"}});
      ZeltermRun r = z.wait(60000);
      EXPECT_EQ(r.exitCode, 1) << r.err << r.out;
      EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("closed the connection"), std::string::npos) << r.err;
    }
  }
  // A bad command line.
  {
    Zelterm z({"--emulation", "VT999"});
    ZeltermRun r = z.wait(30000);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("known: ADM1 ANSI"), std::string::npos) << r.err;
  }
  // A session that ran: the host says so when it ends it.
  {
    TelnetHost host;
    Zelterm z({host.url()});
    ASSERT_TRUE(host.waitFor([](const TelnetHost &h) { return h.accepted_; }));
    host.send("bye\r\n");
    host.hangUp();
    ZeltermRun r = z.wait(30000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("zelterm: connected to " + host.url()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("zelterm: 127.0.0.1 closed the connection"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("bye"), std::string::npos) << r.out;
  }
}

// ---- SSH -------------------------------------------------------------------------------------------

// The loopback sshd, with a second key of the host's type for a host whose key changed.
class SshPeer : public SshdPeer {
 public:
  SshPeer() : SshdPeer("host-sshd") {}
  // Another key of the host's type, as a host whose key changed would present.
  std::string otherKnownHost() const {
    std::string key = (dir() / "other").string();
    std::string type = commandOutput("cut -d' ' -f1 " + (dir() / "hostkey.pub").string());
    while (!type.empty() && type.back() == '\n') type.pop_back();
    std::string kind = type == "ssh-rsa" ? "rsa" : type.find("ecdsa") == 0 ? "ecdsa" : "ed25519";
    commandOutput("ssh-keygen -q -t " + kind + " -N '' -f " + key + " </dev/null >/dev/null 2>&1");
    return "[127.0.0.1]:" + std::to_string(port()) + " " + commandOutput("cat " + key + ".pub");
  }
};

TEST(ZeltermHostTest, SshRefusalsEndWithTheirOwnStatus) {
  if (access("/usr/sbin/sshd", X_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs root and openssh-server";
  SshPeer peer;
  ASSERT_TRUE(peer.ready());
  auto home = std::filesystem::temp_directory_path() / ("zelterm-host-home-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / ".ssh");
  // No password at all (no ZELTERM_PASSWORD, no terminal): the user's key logs in, and
  // without one the password question nobody can answer refuses the login.
  const char *none = nullptr;
  struct Case {
    const char *what;
    std::string knownHosts;
    const char *password;
    bool userKey;
    int status;
    std::string line;
  } cases[] = {
      {"wrong password", peer.knownHost(), "not-the-password", false, 3, "zelterm: login refused by " + peer.url()},
      {"changed host key", peer.otherKnownHost(), "Peer-Pass-123", false, 4,
       "zelterm: host key of " + peer.url() + " refused"},
      {"right password", peer.knownHost(), "Peer-Pass-123", false, 0, "zelterm: connected to " + peer.url()},
      {"key, no password", peer.knownHost(), none, true, 0, "zelterm: connected to " + peer.url()},
      {"no key, no password", peer.knownHost(), none, false, 3,
       "zelterm: ssh: the host asks for a password (none was given"},
  };
  // The program asks on the terminal when there is one: those cases need none.
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (tty >= 0) close(tty);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.password && tty >= 0) continue;
    std::ofstream(home / ".ssh" / "known_hosts") << c.knownHosts;
    std::filesystem::remove(home / ".ssh" / "id_ed25519");
    if (c.userKey) std::filesystem::copy_file(peer.dir() / "userkey", home / ".ssh" / "id_ed25519");
    std::map<std::string, std::string> env{{"HOME", home.string()}};
    if (c.password) env["ZELTERM_PASSWORD"] = c.password;
    Zelterm z({peer.url(), "--timeout", "15"}, env);
    ZeltermRun r = z.wait(90000);
    EXPECT_EQ(r.exitCode, c.status) << r.err << r.out;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
  std::filesystem::remove_all(home);
}

// ---- the window ------------------------------------------------------------------------------------

// zelterm in a window on a private Xvfb, connected to a recording host; keys typed with xdotool.
class WindowSession {
 public:
  // With a url the window connects there (and the recording host stays unused).
  explicit WindowSession(std::vector<std::string> extra = {}, const std::string &url = {},
                         std::map<std::string, std::string> env = {}) {
    if (access("/usr/bin/xdotool", X_OK) != 0 || xvfb_.display().empty()) return;
    std::vector<std::string> args{"--window", url.empty() ? host_.url() : url};
    args.insert(args.end(), extra.begin(), extra.end());
    env["DISPLAY"] = xvfb_.display();
    z_ = std::make_unique<Zelterm>(args, env);
    wid_ = sh("timeout 30 xdotool search --sync --name '^zelterm - 127.0.0.1$' | head -1");
    while (!wid_.empty() && (wid_.back() == '\n' || wid_.back() == '\r')) wid_.pop_back();
    if (wid_.empty()) return;
    if (url.empty() && !host_.waitFor([](const TelnetHost &h) { return !h.ttype_.empty(); })) return;
    ready_ = sh("xdotool windowfocus --sync " + wid_ + " && echo ok").find("ok") != std::string::npos;
  }
  bool ready() const { return ready_; }
  TelnetHost &host() { return host_; }
  const std::string &window() const { return wid_; }
  std::string sh(const std::string &cmd) { return commandOutput("DISPLAY=" + xvfb_.display() + " " + cmd); }
  // Types one key (xdotool key name) and waits until the host has what it should send.
  std::string keyGives(const std::string &key, const std::string &marker) {
    host_.clearTyped();
    sh("xdotool key --clearmodifiers " + key + " key x");
    // The x after the key ends what the key sent.
    host_.waitForTyped(marker + "x", 30000);
    std::string t = host_.typed();
    return t.size() && t.back() == 'x' ? t.substr(0, t.size() - 1) : t;
  }
  ZeltermRun close() {
    sh("xdotool windowclose " + wid_);
    return z_ ? z_->wait(30000) : ZeltermRun{};
  }

 private:
  Xvfb xvfb_;
  TelnetHost host_;
  std::unique_ptr<Zelterm> z_;
  std::string wid_;
  bool ready_ = false;
};

TEST(ZeltermHostTest, EachKeySendsOneSequence) {
  WindowSession w;
  if (!w.ready()) GTEST_SKIP() << "needs Xvfb and xdotool";
  using namespace std::string_literals;
  struct Case {
    const char *key;
    std::string sends;
  } cases[] = {
      {"Delete", "\x1b[3~"}, {"BackSpace", "\x7f"},
      {"Return", "\r\0"s},  // a telnet line end is CR NUL
      {"Tab", "\t"},         {"Up", "\x1b[A"},          {"Home", "\x1b[1~"},     {"End", "\x1b[4~"},
      {"Prior", "\x1b[5~"},  {"F1", "\x1b[[A"},         {"F11", "\x1b[23~"},     {"F12", "\x1b[24~"},
      {"alt+b", "\x1b" "b"}, {"alt+f", "\x1b" "f"},     {"alt+3", "\x1b" "3"},   {"ctrl+space", "\0"s},
      {"ctrl+Left", "\x1b[1;5D"}, {"ctrl+Right", "\x1b[1;5C"}, {"shift+Tab", "\x1b\t"}, {"ctrl+c", "\x03"},
      {"eacute", "\xc3\xa9"},
      // Alt (and Alt with Shift or Ctrl) with the cursor and editing keys: the family's
      // sequence with the modifier parameter, as readline and editors bind them.
      {"alt+Up", "\x1b[1;3A"}, {"alt+Left", "\x1b[1;3D"}, {"alt+shift+Down", "\x1b[1;4B"},
      {"ctrl+alt+Right", "\x1b[1;7C"}, {"alt+Delete", "\x1b[3;3~"}, {"alt+Prior", "\x1b[5;3~"},
      {"alt+Home", "\x1b[1;3~"},
      // Alt with a key the Alt map has no code for: ESC and what the key sends alone (readline's
      // M-., M-<, M-DEL).
      {"alt+period", "\x1b."}, {"alt+less", "\x1b<"}, {"alt+BackSpace", "\x1b\x7f"},
  };
  // A key for é in the map (a code the server leaves empty): without one, xdotool maps a spare
  // code for the moment of its press and maps it back at once, and on a busy machine the window,
  // which reads the map again when told that it changed, can find it changed back already.
  w.sh("xmodmap -e 'keycode 93 = eacute Eacute'");
  for (const Case &c : cases) EXPECT_EQ(w.keyGives(c.key, c.sends), c.sends) << c.key;
  // In application cursor mode the plain key sends ESC O A; with Alt it is the same CSI form.
  w.host().send("\x1b[?1h\x1b[6n");
  ASSERT_TRUE(w.host().waitForTyped("R"));
  EXPECT_EQ(w.keyGives("Up", "\x1bOA"), "\x1bOA");
  EXPECT_EQ(w.keyGives("alt+Up", "\x1b[1;3A"), "\x1b[1;3A");
  EXPECT_EQ(w.close().exitCode, 0);
}

// Shift+PgUp and Shift+PgDn page the scroll-back here, by two thirds of the screen; the host
// learns nothing of it. The screen printed when the window closes (--dump) is the one shown.
TEST(ZeltermHostTest, ShiftPageKeysPageTheScrollBackLocally) {
  WindowSession w({"--dump"});
  if (!w.ready()) GTEST_SKIP() << "needs Xvfb and xdotool";
  TelnetHost &host = w.host();
  std::string lines = "\x1b[H\x1b[2J";
  for (int i = 1; i <= 100; ++i) lines += "line-" + std::to_string(1000 + i) + "\r\n";
  host.send(lines + "\x1b[6n");
  ASSERT_TRUE(host.waitForTyped("R"));
  host.clearTyped();
  // Rows 78-100 and the empty last row are live; two pages back, one forward: 16 lines back.
  // (A typed key would bring the live screen back; the window's close comes after the keys
  // in the display's order.)
  w.sh("xdotool key --clearmodifiers shift+Prior shift+Prior shift+Next");
  ZeltermRun r = w.close();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 9), "line-1062") << r.out;
  // The keys went to the view only: the host got nothing before the connection ended.
  EXPECT_TRUE(host.waitFor([](const TelnetHost &h) { return h.peerClosed_; }));
  EXPECT_EQ(host.typed(), "");
}

TEST(ZeltermHostTest, SelectionCopyAndPasteGoThroughTheDisplaysSelections) {
  if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "needs xclip";
  WindowSession w;
  if (!w.ready()) GTEST_SKIP() << "needs Xvfb and xdotool";
  TelnetHost &host = w.host();
  host.send("\x1b[H\x1b[2Jhello world\r\n");
  host.send("\x1b[6n");
  ASSERT_TRUE(host.waitForTyped("R"));
  // Dragging over the first row puts its text in PRIMARY at once.
  std::string wid = w.window();
  w.sh("xdotool mousemove --window " + wid + " 2 5 mousedown 1 mousemove --window " + wid +
       " 400 5 mouseup 1");
  std::string primary;
  zeltest::waitUntil(
      [&] {
        primary = w.sh("timeout 5 xclip -o -selection primary 2>/dev/null");
        return primary.rfind("hello world", 0) == 0;
      },
      60000);
  EXPECT_EQ(primary.substr(0, 11), "hello world") << primary;
  // Ctrl+Shift+C copies it to CLIPBOARD.
  w.sh("xdotool key --clearmodifiers ctrl+shift+c");
  std::string clip;
  zeltest::waitUntil(
      [&] {
        clip = w.sh("timeout 5 xclip -o -selection clipboard 2>/dev/null");
        return clip.rfind("hello world", 0) == 0;
      },
      60000);
  EXPECT_EQ(clip.substr(0, 11), "hello world") << clip;
  // Another program's selections: the middle button pastes PRIMARY, Ctrl+Shift+V CLIPBOARD.
  // xclip takes the selection in a process of its own after its start has returned, so each is
  // read back once before the paste, until it is xclip's; it serves that read and the paste
  // and ends (the X server's end takes it with it otherwise).
  auto offer = [&](const std::string &selection, const std::string &printfText, const std::string &text) {
    w.sh("sh -c \"printf '" + printfText + "' | xclip -i -loops 2 -selection " + selection + " >/dev/null 2>&1\"");
    zeltest::waitUntil(
        [&] { return w.sh("timeout 5 xclip -o -selection " + selection + " 2>/dev/null") == text; }, 60000);
  };
  host.clearTyped();
  offer("primary", "from-primary", "from-primary");
  w.sh("xdotool mousemove --window " + wid + " 100 100 click 2");
  EXPECT_TRUE(host.waitForTyped("from-primary")) << host.typed();
  host.clearTyped();
  offer("clipboard", "from-clip\\303\\251", "from-clip\xc3\xa9");
  w.sh("xdotool key --clearmodifiers ctrl+shift+v");
  EXPECT_TRUE(host.waitForTyped("from-clip\xc3\xa9")) << host.typed();
  EXPECT_EQ(w.close().exitCode, 0);
}

// The first window holds 80 x 24 cells exactly, the window manager learns the cell steps and a
// minimum, and a resized window gives the host the new rows and columns (NAWS).
TEST(ZeltermHostTest, ResizingTheWindowResizesTheHostsScreen) {
  WindowSession w;
  if (!w.ready()) GTEST_SKIP() << "needs Xvfb and xdotool";
  TelnetHost &host = w.host();
  ASSERT_TRUE(host.waitFor([](const TelnetHost &h) { return !h.sizes_.empty(); }));
  EXPECT_EQ(host.sizes().front(), std::make_pair(80, 24));
  std::string wid = w.window();
  EXPECT_NE(w.sh("xdotool getwindowgeometry " + wid).find("Geometry: 800x360"), std::string::npos);
  std::string hints = w.sh("xprop -id " + wid + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("resize increment: 10 by 15"), std::string::npos) << hints;
  EXPECT_NE(hints.find("minimum size: 200 by 60"), std::string::npos) << hints;
  struct Case {
    int width, height, cols, rows;
  } cases[] = {{600, 300, 60, 20}, {1000, 450, 100, 30}, {805, 368, 80, 24}};
  for (const Case &c : cases) {
    w.sh("xdotool windowsize " + wid + " " + std::to_string(c.width) + " " + std::to_string(c.height));
    auto last = [&](const TelnetHost &h) { return !h.sizes_.empty() && h.sizes_.back() == std::make_pair(c.cols, c.rows); };
    EXPECT_TRUE(host.waitFor(last)) << c.width << "x" << c.height << " gave "
                                    << (host.sizes().empty() ? 0 : host.sizes().back().first) << "x"
                                    << (host.sizes().empty() ? 0 : host.sizes().back().second);
  }
  // The screen itself follows: a cursor position report from the bottom right corner.
  host.clearTyped();
  host.send("\x1b[999;999H\x1b[6n");
  EXPECT_TRUE(host.waitForTyped("\x1b[24;80R")) << host.typed();
  EXPECT_EQ(w.close().exitCode, 0);
}

// Over SSH the window change reaches the host's pty: stty size in the login shell.
TEST(ZeltermHostTest, ResizingTheWindowChangesTheSshSessionsSize) {
  if (access("/usr/sbin/sshd", X_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs root and openssh-server";
  SshPeer peer;
  ASSERT_TRUE(peer.ready());
  auto home = std::filesystem::temp_directory_path() / ("zelterm-size-home-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / ".ssh");
  std::ofstream(home / ".ssh" / "known_hosts") << peer.knownHost();
  std::string out = "/tmp/zelterm-stty-" + std::to_string(getpid());
  std::filesystem::remove(out);
  {
    WindowSession w({}, peer.url(), {{"HOME", home.string()}, {"ZELTERM_PASSWORD", "Peer-Pass-123"}});
    if (!w.ready()) GTEST_SKIP() << "needs Xvfb and xdotool";
    auto sttySize = [&](const std::string &expected) {
      std::filesystem::remove(out);
      std::string got;
      // The shell may not have started when the first line is typed: typed again until it answers.
      for (int attempt = 0; attempt < 6 && got != expected; ++attempt) {
        w.sh("xdotool type --delay 20 'stty size >" + out + ".new; mv " + out + ".new " + out + "'");
        w.sh("xdotool key Return");
        zeltest::waitUntil(
            [&] {
              got = commandOutput("cat " + out + " 2>/dev/null");
              while (!got.empty() && got.back() == '\n') got.pop_back();
              return got == expected;
            },
            30000);
      }
      return got;
    };
    EXPECT_EQ(sttySize("24 80"), "24 80");
    w.sh("xdotool windowsize " + w.window() + " 700 450");
    EXPECT_EQ(sttySize("30 70"), "30 70");
    w.sh("xdotool type exit");
    w.sh("xdotool key Return");
  }
  std::filesystem::remove(out);
  std::filesystem::remove_all(home);
}

// The bell rings the display's bell and marks the window urgent (WM_HINTS) until the window
// has the focus again.
TEST(ZeltermHostTest, TheBellMarksTheWindowUrgentUntilItIsFocused) {
  WindowSession w;
  if (!w.ready()) GTEST_SKIP() << "needs Xvfb and xdotool";
  std::string wid = w.window();
  // The first word of WM_HINTS holds the flags; XUrgencyHint is bit 8.
  auto urgent = [&] {
    std::string flags = w.sh("xprop -id " + wid + " -notype -f WM_HINTS 32x ' $0' WM_HINTS");
    size_t at = flags.find("0x");
    return at != std::string::npos && (std::stoul(flags.substr(at), nullptr, 16) & 0x100) != 0;
  };
  auto waitUrgent = [&](bool want) { return zeltest::waitUntil([&] { return urgent() == want; }, 60000); };
  EXPECT_FALSE(urgent());
  w.host().send("\a");
  EXPECT_TRUE(waitUrgent(true));
  std::string root = w.sh("xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'");
  while (!root.empty() && root.back() == '\n') root.pop_back();
  w.sh("xdotool windowfocus " + root);
  w.sh("xdotool windowfocus " + wid);
  EXPECT_TRUE(waitUrgent(false));
  EXPECT_EQ(w.close().exitCode, 0);
}

// The screen picture as grey levels, one a pixel (empty when it cannot be read).
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> grey;
  // Lit pixels of one 10 x 15 cell's row of pixels.
  int litInRow(int col, int row, int y) const {
    int n = 0;
    for (int x = col * 10; x < col * 10 + 10; ++x) n += grey[static_cast<size_t>((row * 15 + y) * width + x)] > 96;
    return n;
  }
  int litInColumn(int col, int row, int x) const {
    int n = 0;
    for (int y = row * 15; y < row * 15 + 15; ++y) n += grey[static_cast<size_t>(y * width + col * 10 + x)] > 96;
    return n;
  }
};
Picture readPicture(const std::string &path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return p;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  p.grey = std::move(pixels);
  return p;
}

// A headless session that shows what the host sends once the session is `ready`, and its
// picture: `bytes` end with a cursor report request, and the host hangs up once the report
// (`report`) came back, when the terminal has taken in every byte before it.
struct Shown {
  ZeltermRun run;
  Picture picture;
  bool reported = false;
};
Shown showOnce(TelnetHost &host, const std::string &name, std::vector<std::string> args,
               const std::function<bool(const TelnetHost &)> &ready, const std::string &bytes,
               const std::string &report = "R") {
  auto dir = std::filesystem::temp_directory_path() / ("zelterm-" + name + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string png = (dir / (name + ".png")).string();
  args.insert(args.begin(), host.url());
  for (const char *a : {"--png", png.c_str(), "--timeout", "30"}) args.emplace_back(a);
  Zelterm z(args);
  Shown shown;
  if (host.waitFor(ready)) {
    host.send(bytes);
    shown.reported = host.waitForTyped(report);
  }
  host.hangUp();
  shown.run = z.wait(60000);
  shown.picture = readPicture(png);
  std::filesystem::remove_all(dir);
  return shown;
}
bool typeKnown(const TelnetHost &h) { return !h.ttype_.empty(); }

// DEC special graphics (ESC ( 0, the smacs of the VT and LINUX entries) draws as box-drawing
// lines: a horizontal line crosses its whole cell, a vertical one runs from top to bottom.
TEST(ZeltermHostTest, LineDrawingCharactersDrawAsLines) {
  for (const char *emulation : {"LINUX", "VT220", "VT100"}) {
    SCOPED_TRACE(emulation);
    TelnetHost host;
    // Row 3: the diamond, the checkerboard, scan line 3 and not-equal of the same set (the
    // acsc of the terminfo entries), as the text of the screen.
    Shown shown = showOnce(host, "lines", {"--emulation", emulation}, typeKnown,
                           "\x1b[H\x1b[2J\x1b(0lqqk\r\nx??x\r\nmqqj\r\n`ap|\x1b(B\x1b[6n");
    ASSERT_TRUE(shown.reported);
    const ZeltermRun &r = shown.run;
    const Picture &pic = shown.picture;
    ASSERT_EQ(pic.width, 800) << r.err;
    // Row 0, column 1 is q (a horizontal line); row 1 column 0 is x (a vertical line); the "?" of
    // row 1 (in the graphics set an ordinary question mark) shows what a missing glyph drew.
    int widest = 0, tallest = 0, questionWidest = 0;
    for (int y = 0; y < 15; ++y) widest = std::max(widest, pic.litInRow(1, 0, y));
    for (int x = 0; x < 10; ++x) tallest = std::max(tallest, pic.litInColumn(0, 1, x));
    for (int y = 0; y < 15; ++y) questionWidest = std::max(questionWidest, pic.litInRow(1, 1, y));
    EXPECT_EQ(widest, 10);
    EXPECT_EQ(tallest, 15);
    EXPECT_LT(questionWidest, 10);
    EXPECT_NE(r.out.find("\n\xe2\x99\xa6\xe2\x96\x92\xe2\x8e\xbb\xe2\x89\xa0\n"), std::string::npos) << r.out;
  }
}

// --rows and --cols give the host that screen and the picture that many cells of 10 x 15 pixels:
// the last row is drawn at the bottom of the picture (the cells used to take the height a
// 24-row screen gives the window, so rows past the 24th lay below it).
TEST(ZeltermHostTest, OtherScreenSizesShowEveryRowInCellsOfTheirOwn) {
  struct Case {
    int rows, cols;
  } cases[] = {{40, 80}, {30, 132}, {24, 132}, {12, 40}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
    TelnetHost host;
    // A block on the first and on the last row, at the right end of the last.
    Shown shown = showOnce(
        host, "size", {"--rows", std::to_string(c.rows), "--cols", std::to_string(c.cols)},
        [](const TelnetHost &h) { return !h.sizes_.empty(); },
        "\x1b[H\x1b[2J\x1b[7m  \x1b[" + std::to_string(c.rows) + ";" + std::to_string(c.cols - 1) + "H  \x1b[0m\x1b[6n",
        "\x1b[" + std::to_string(c.rows) + ";" + std::to_string(c.cols) + "R");
    ASSERT_FALSE(host.sizes().empty());
    EXPECT_EQ(host.sizes().back(), std::make_pair(c.cols, c.rows));
    EXPECT_TRUE(shown.reported) << host.typed();
    const ZeltermRun &r = shown.run;
    const Picture &pic = shown.picture;
    ASSERT_EQ(pic.width, c.cols * 10) << r.err;
    ASSERT_EQ(pic.height, c.rows * 15);
    // Reverse blanks light every pixel of their cells.
    for (int y : {0, 14}) {
      EXPECT_EQ(pic.litInRow(0, 0, y), 10) << "first row, pixel row " << y;
      EXPECT_EQ(pic.litInRow(c.cols - 1, c.rows - 1, y), 10) << "last row, pixel row " << y;
    }
    EXPECT_EQ(pic.litInRow(0, c.rows - 1, 7), 0);
  }
}

// An 8-bit host's letters beyond the PC set (A-grave, A-tilde, a-tilde, the copyright sign) and
// the DEC set's not-equal are drawn as themselves, not as the question mark the font's map gave
// every code it did not list.
TEST(ZeltermHostTest, LettersBeyondThePcSetDrawAsThemselves) {
  TelnetHost host;
  Shown shown = showOnce(host, "latin", {"--8bit", "--emulation", "VT220"}, typeKnown,
                         "\x1b[H\x1b[2J?\xc0\xc3\xe3\xa9\x1b(0|\x1b(B\x1b[6n");
  ASSERT_TRUE(shown.reported);
  const Picture &pic = shown.picture;
  ASSERT_EQ(pic.width, 800) << shown.run.err;
  auto cell = [&](int col) {
    std::vector<unsigned char> px;
    for (int y = 0; y < 15; ++y)
      for (int x = col * 10; x < col * 10 + 10; ++x) px.push_back(pic.grey[static_cast<size_t>(y * pic.width + x)] > 96);
    return px;
  };
  // Five different characters: five different cells (the question mark drawn for a code the map
  // lacks looked the same in each).
  for (int a = 1; a <= 5; ++a)
    for (int b = a + 1; b <= 5; ++b) EXPECT_NE(cell(a), cell(b)) << "columns " << a << " and " << b;
}

}  // namespace
