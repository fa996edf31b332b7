// zelterm's 3270 mode: tn3270://host[:port] runs the 3270 control "Norvane.EMU3270.1" instead of
// the character-terminal control. It creates the control by its programmatic identifier through
// the component model, sets its properties and calls its methods by name, and listens to its
// events. Headless it prints the final screen as text and saves it as PNG; with --window a
// person works in the session on the X display.
#include "tn3270.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dispatch.h"
#include "hosting.h"
#include "platform/clock.h"
#include "platform/ctl/control.h"
#include "platform/draw/surface.h"
#include "platform/ui/sysui.h"
#include "platform/ui/window.h"
#include "platform/ui/x11.h"
#include "zelcom/ids.h"

using plat::ctl::Variant;
using zelterm::Dispatch;

namespace zelterm3270 {

namespace {

// The command line becomes an Options value, and Run hands that value to the control as named
// properties before it calls Connect. Every read of the screen goes through screenLines, whether
// to print it or to notice that it has changed. Headless, a polling loop weighs those texts
// against the event sink's counts and the clock; with a window, a message loop runs until it is
// told to quit. Trouble up to Connect ends the program through fail, while later trouble only sets
// the exit status, so the text and picture still come out.
const char kUsage[] =
    "usage: zelterm [options] tn3270://host[:port]\n"
    "\n"
    "A 3270 session (TN3270, or TN3270E where the host offers it) in the 3270 control.\n"
    "Headless (the default) it ends when the host closes, when the screen has been quiet for\n"
    "--quiet milliseconds after the host's first screen, or at --timeout; then it prints the\n"
    "screen as text and saves it as PNG.\n"
    "\n"
    "  --model N         3278 model 2 (24x80, the default), 3 (32x80), 4 (43x80) or 5 (27x132)\n"
    "  --extended        announce extended attributes (terminal type IBM-3278-N-E)\n"
    "  --lu NAME         the device (LU) name to ask the host for; by default none\n"
    "  --tls             TLS from the start of the connection (the certificate is checked)\n"
    "  --starttls        TLS through the telnet START-TLS option (required)\n"
    "  --window          show the session in a window on the X display ($DISPLAY)\n"
    "  --png FILE        the PNG of the final screen (default: zelterm.png; with --window only\n"
    "                    when given, written when the window closes)\n"
    "  --dump            with --window: print the last screen as text when the window closes\n"
    "  --quiet MS        headless: end after MS quiet milliseconds (default 1500)\n"
    "  --timeout SEC     headless: end after SEC seconds (default 60)\n"
    "\n"
    "Exit status: 0 a session that ran, 1 the connection never opened, 2 a bad command line.\n";

constexpr DISPID kEConnect = 1, kEDisconnect = 2;
constexpr int kCellWidth = 10, kCellHeight = 20;

struct Options {
  std::string host;
  int port = 23;
  int model = 2;
  bool extended = false;
  std::string lu;
  // The number Run puts into ConnectionType: 0 by default, 8 for --tls, 4 for --starttls; the
  // later switch wins.
  int security = 0;
  // pngAsked is separate because png always holds a name: headless writes the picture regardless,
  // window mode only when asked.
  bool window = false, pngAsked = false, dump = false;
  std::string png = "zelterm.png";
  int quietMs = 1500;
  int timeoutSec = 60;
};

// Nothing after a call runs, not even Run's closing steps, so callers need no return of their own.
[[noreturn]] void fail(const std::string &text, int code) {
  std::fprintf(stderr, "zelterm: %s\n", text.c_str());
  std::exit(code);
}

// Takes plain digits only, so signs and spaces are refused. The limit of nine digits keeps atoi
// inside an int (999999999 fits). A value out of range has already been stored in out when false
// comes back, so callers must not go on with it.
bool number(const std::string &t, int lo, int hi, int &out) {
  if (t.empty() || t.size() > 9) return false;
  for (char c : t)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  out = std::atoi(t.c_str());
  return out >= lo && out <= hi;
}

// A repeated option replaces the earlier value. A command line without a URL returns with an empty
// host, which Run refuses.
Options parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves the loop's own index, so the next word is consumed whatever it looks like: "--lu
    // --tls" makes "--tls" the LU name and does not turn TLS on.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value", 2);
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--model") {
      // The range is also what keeps the model a valid index into Run's row and column tables.
      if (!number(value(), 2, 5, o.model)) fail("--model takes 2 to 5", 2);
    } else if (a == "--extended") {
      o.extended = true;
    } else if (a == "--lu") {
      o.lu = value();
      if (o.lu.size() > 10) fail("--lu takes at most 10 characters", 2);
      for (char c : o.lu)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
          fail("bad LU name " + o.lu, 2);
    } else if (a == "--tls") {
      o.security = 8;
    } else if (a == "--starttls") {
      o.security = 4;
    } else if (a == "--window") {
      o.window = true;
    } else if (a == "--png") {
      o.png = value();
      o.pngAsked = true;
    } else if (a == "--dump") {
      o.dump = true;
    } else if (a == "--quiet") {
      if (!number(value(), 100, 600000, o.quietMs)) fail("--quiet takes milliseconds", 2);
    } else if (a == "--timeout") {
      if (!number(value(), 0, 86400, o.timeoutSec)) fail("--timeout takes seconds", 2);
    } else if (a.rfind("tn3270://", 0) == 0) {
      std::string rest = a.substr(9);
      if (!rest.empty() && rest.back() == '/') rest.pop_back();
      const size_t colon = rest.rfind(':');
      o.host = colon == std::string::npos ? rest : rest.substr(0, colon);
      if (colon != std::string::npos && !number(rest.substr(colon + 1), 1, 65535, o.port)) fail("bad port in " + a, 2);
      if (o.host.empty() || o.host.size() > 253) fail("no host in " + a, 2);
      for (char c : o.host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') fail("bad host in " + a, 2);
    } else {
      fail("unknown option " + a + " in 3270 mode (see --help)", 2);
    }
  }
  return o;
}

// The class of the 3270 control (its registration names it).
const CLSID kClsidEmu3270 = {0x5B1E7A13, 0x3A27, 0x4C3E, {0x9E, 0x21, 0x32, 0x70, 0x00, 0x00, 0x00, 0x01}};

std::vector<std::string> screenLines(Dispatch &d) {
  const std::string text = d.call("GetSelection", {Variant::fromLong(1), Variant::fromLong(1), Variant::fromLong(-1),
                                                   Variant::fromLong(-1), Variant::fromLong(0)})
                               .asText();
  std::vector<std::string> lines;
  std::string line;
  // Goes one step past the end and supplies a line end there, so an unfinished last row is kept:
  // "ab\r\ncd" gives "ab" and "cd". An empty text gives one empty line.
  for (size_t i = 0; i <= text.size(); ++i) {
    // Every row ends with a line end: none follows the last one.
    if (i == text.size() && !text.empty() && text.back() == '\n') break;
    const char c = i < text.size() ? text[i] : '\n';
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    // For a row of blanks find_last_not_of returns npos, and adding 1 wraps to 0, so the whole row
    // is erased. The headless loop relies on this to tell a blank screen from a filled one.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
    line.clear();
  }
  return lines;
}

}  // namespace

bool Wanted(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "tn3270://", 9) == 0) return true;
  return false;
}

int Run(int argc, char **argv) {
  const Options opt = parse(argc, argv);
  if (opt.host.empty()) fail("no tn3270:// host", 2);
  if (opt.window) {
    std::string error;
    if (!plat::x11::enable(nullptr, &error)) fail("--window: " + error, 1);
  }
  CoInitialize(nullptr);
  // Both libraries have to be registered before the control is created by name below. Only the
  // result Failed stops the program.
  for (auto [file, clsid] :
       {std::pair{"zelcom.so", CLSID_TConnectionManager}, std::pair{"Emu3270.so", kClsidEmu3270}}) {
    std::string why;
    if (zelterm::registerLibrary(file, clsid, &why) == zelterm::Registration::Failed) fail(why, 1);
  }
  IDispatch *disp = nullptr;
  if (plat::ctl::createControl("Norvane.EMU3270.1", IID_IDispatch, reinterpret_cast<void **>(&disp)) != S_OK)
    fail("cannot create the 3270 control \"Norvane.EMU3270.1\"", 1);
  zelterm::keepLoaded({"Emu3270.so", "zelcom.so"});
  // The same object seen through its hosting side, with no reference of its own: it must not be
  // used after disp is released.
  auto *control = dynamic_cast<plat::ctl::Control *>(disp);
  if (!control) fail("the created object is not a hosted control", 1);
  Dispatch d(disp, [](const std::string &name) { fail("the control has no member " + name, 1); });
  zelterm::EventSink events;
  DWORD cookie = 0;
  // The sink listens before Connect is called, so no event of the connection is missed in the
  // counts.
  control->Advise(&events, &cookie);

  // Indexed by model number; entries 0 and 1 are fillers, since models start at 2.
  static const int kRows[] = {0, 0, 24, 32, 43, 27}, kCols[] = {0, 0, 80, 80, 80, 132};
  // Two rows more than the screen has: model 2 gives 800 x 520 pixels, model 5 gives 1320 x 580.
  const int width = kCols[opt.model] * kCellWidth, height = (kRows[opt.model] + 2) * kCellHeight;
  zelterm::Frame frame;
  zelterm::NoContainer none;
  const std::string title = "zelterm - " + opt.host + " (3270)";
  if (opt.window) {
    if (!frame.create(title, width, height)) fail("cannot make the window", 1);
    control->setContainer(&frame);
    frame.setControl(control);
  } else {
    control->setContainer(&none);
  }
  if (!control->createControlWindow(0, 0, width, height)) fail("the control cannot make its window", 1);
  if (opt.window) SetFocus(control->hwnd());

  d.put("Emulation", Variant::fromLong(21 + opt.model));  // 23 is model 2
  d.put("ExtendedAttributes", Variant::fromBool(opt.extended));
  // Despite the property's name, this carries the LU name from --lu, empty when none was given.
  d.put("TerminalType", Variant::fromText(opt.lu));
  d.put("ConnectionType", Variant::fromLong(opt.security));
  d.put("Node", Variant::fromText(opt.host));
  d.put("NetPort", Variant::fromLong(opt.port));
  const std::string where = "tn3270://" + opt.host + ":" + std::to_string(opt.port);
  // A zero result does not yet mean an open session; the headless branch waits for the connect
  // event to learn that.
  if (d.call("Connect").asLong() != 0) fail("cannot connect to " + where, 1);

  int rc = 0;
  auto showPicture = [&] {
    // UpdateWindow paints at once instead of leaving it to a message loop, so the surface read
    // next holds the current screen.
    InvalidateRect(control->hwnd(), nullptr, FALSE);
    UpdateWindow(control->hwnd());
    auto surface = plat::windowSurface(control->hwnd());
    if (!surface || !plat::writePng(*surface->pixmap(), opt.png)) {
      std::fprintf(stderr, "zelterm: cannot write %s\n", opt.png.c_str());
      rc = 1;
    } else {
      std::fprintf(stderr, "zelterm: screen saved as %s\n", opt.png.c_str());
    }
  };
  auto showText = [&] {
    for (const std::string &l : screenLines(d)) std::printf("%s\n", l.c_str());
    std::fflush(stdout);
  };
  if (opt.window) {
    frame.onClose = [&] {
      if (opt.dump) showText();
      if (opt.pngAsked) showPicture();
    };
    MSG m;
    // GetMessage returns 0 on the quit message, which ends the loop. The quiet time and the
    // timeout play no part here.
    while (GetMessage(&m, nullptr, 0, 0)) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  } else {
    // The screen is final once it has not changed for the quiet time after the host's first one.
    std::vector<std::string> last;
    uint64_t changed = plat::monotonicMs();
    bool shown = false;
    // Counted from here, after Connect has returned. With --timeout 0 the deadline has already
    // come, so the screen is looked at once and the results follow.
    const uint64_t deadline = plat::monotonicMs() + static_cast<uint64_t>(opt.timeoutSec) * 1000;
    // Not a pure test: each call reads the screen again and updates last, changed and shown. Both
    // the outer loop and runLoopUntil call it.
    auto done = [&] {
      if (events.count(kEDisconnect) > 0) return true;
      const std::vector<std::string> now = screenLines(d);
      const bool any = std::any_of(now.begin(), now.end(), [](const std::string &l) { return !l.empty(); });
      if (now != last) {
        last = now;
        changed = plat::monotonicMs();
      }
      // Stays true once set, so a host that clears its screen later does not restart the wait for
      // a first screen.
      shown = shown || (events.count(kEConnect) > 0 && any);
      // With the default 1500, a screen last seen to change at 4000 ms ends the wait at 5500 ms at
      // the earliest.
      return shown && plat::monotonicMs() - changed >= static_cast<uint64_t>(opt.quietMs);
    };
    // The loop wakes at least every 200 ms to look at the screen.
    while (!done() && plat::monotonicMs() < deadline) plat::runLoopUntil(done, 200);
    // A session that asked for TLS and did not get it never opened, whatever came before.
    const std::string tls =
        events.count(kEDisconnect) > 0 ? zelterm::tlsFailureText(d.get("LastError").asLong(), "--starttls") : "";
    // The order of the tests matters: a TLS failure comes first because it counts even if the
    // connect event arrived, and a missing connect event comes before a disconnect. Only a close
    // after a real connection leaves the status at 0.
    if (!tls.empty()) {
      std::fprintf(stderr, "zelterm: %s: %s\n", where.c_str(), tls.c_str());
      rc = 1;
    } else if (events.count(kEConnect) == 0) {
      std::fprintf(stderr, "zelterm: cannot connect to %s\n", where.c_str());
      rc = 1;
    } else if (events.count(kEDisconnect) > 0) {
      std::fprintf(stderr, "zelterm: %s closed the connection\n", opt.host.c_str());
    }
    showText();
    showPicture();
    if (d.get("IsConnected").asBool()) d.call("Disconnect");
  }
  // The sink is a local of Run, so it is detached before the control's reference is given up.
  control->Unadvise(cookie);
  disp->Release();
  if (opt.window) plat::x11::disable();
  return rc;
}

}  // namespace zelterm3270
