// zelterm's 5250 mode: tn5250://host[:port] runs the 5250 control "Norvane.Emu5250.1" (from
// Emu5250.so next to the program) against the host. Headless it waits for the host's first
// screen that unlocks the keyboard, prints it as text and saves it as PNG; with --window the
// session runs in a window until it is closed, typed keys going to the host's fields.
#include "mode5250.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "dispatch.h"
#include "hosting.h"
#include "platform/ctl/control.h"
#include "platform/ui/window.h"
#include "platform/ui/x11.h"
#include "zelcom/ids.h"

using plat::ctl::Variant;
using zelterm::Dispatch;

namespace {

const CLSID kEmu5250Class = {0x7A5D2E51, 0x3C94, 0x4B1E, {0x9F, 0x52, 0x50, 0x52, 0x35, 0x30, 0x00, 0x01}};

// Events of the control that matter here: connect (1), disconnect (2), keyboard unlock (8).
constexpr DISPID kEConnect = 1, kEDisconnect = 2, kEUnlock = 8;

}  // namespace

int runTn5250(const Tn5250Options &o) {
  std::string rest = o.url.substr(std::strlen("tn5250://"));
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host = rest;
  int port = 23;
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos && rest.find(']') == std::string::npos) {
    host = rest.substr(0, colon);
    port = std::atoi(rest.c_str() + colon + 1);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || port <= 0 || port > 65535) {
    std::fprintf(stderr, "zelterm: tn5250 needs a host: tn5250://host[:port]\n");
    return 2;
  }
  if (o.window) {
    std::string error;
    if (!plat::x11::enable(nullptr, &error)) {
      std::fprintf(stderr, "zelterm: --window: %s\n", error.c_str());
      return 1;
    }
  }
  CoInitialize(nullptr);
  std::string why;
  for (auto [file, clsid] :
       {std::pair{"zelcom.so", CLSID_TConnectionManager}, std::pair{"Emu5250.so", kEmu5250Class}}) {
    const zelterm::Registration r = zelterm::registerLibrary(file, clsid, &why);
    if (r == zelterm::Registration::Missing || r == zelterm::Registration::Failed) {
      std::fprintf(stderr, "zelterm: %s\n", why.c_str());
      return 1;
    }
  }
  IDispatch *disp = nullptr;
  if (plat::ctl::createControl("Norvane.Emu5250.1", IID_IDispatch, reinterpret_cast<void **>(&disp)) != S_OK || !disp) {
    std::fprintf(stderr, "zelterm: cannot create the 5250 control \"Norvane.Emu5250.1\"\n");
    return 1;
  }
  auto *control = dynamic_cast<plat::ctl::Control *>(disp);
  if (!control) return 1;
  zelterm::keepLoaded({"Emu5250.so", "zelcom.so"});
  Dispatch d(disp);
  zelterm::EventSink events;
  DWORD cookie = 0;
  control->Advise(&events, &cookie);
  // Without a container the control's window is a top-level window of its own, sized for the
  // screen (27 x 132 with --wide) and its status lines; the font is fitted to it.
  const int columns = o.wide ? 132 : 80, rows = o.wide ? 27 : 24;
  if (!control->createControlWindow(0, 0, columns * 10, (rows + 2) * 16)) {
    std::fprintf(stderr, "zelterm: the control cannot make its window\n");
    return 1;
  }
  if (o.window) SetWindowText(control->hwnd(), ("zelterm - " + host + " (5250)").c_str());
  const char *ws = std::getenv("ZELTERM_WORKSTATION");
  d.put("TerminalType", Variant::fromText(ws && *ws ? ws : "ZELTERM"));
  d.put("Emulation", Variant::fromLong(o.wide ? 23 : 24));
  d.put("Node", Variant::fromText(host));
  d.put("NetPort", Variant::fromLong(port));
  if (o.tls) d.put("ConnectionType", Variant::fromLong(4));
  if (d.call("Connect").asLong() != 0) {
    std::fprintf(stderr, "zelterm: cannot connect to %s\n", o.url.c_str());
    return 1;
  }
  int rc = 0;
  HWND w = control->hwnd();
  if (o.window) {
    SetFocus(w);
    plat::runLoopUntil([&] { return !IsWindow(w); }, -1);
  } else {
    const int timeout = o.timeoutSec >= 0 ? o.timeoutSec : 30;
    // The first screen the host has finished: the keyboard unlocked after the connect.
    auto end = plat::runLoopUntil(
        [&] {
          return (events.count(kEConnect) > 0 && events.count(kEUnlock) > 0) ||
                 events.count(kEDisconnect) > 0;
        },
        timeout * 1000);
    // A session that asked for TLS and did not get it never opened, whatever came before.
    const std::string tls =
        events.count(kEDisconnect) > 0 ? zelterm::tlsFailureText(d.get("LastError").asLong(), "--tls") : "";
    if (!tls.empty()) {
      std::fprintf(stderr, "zelterm: %s: %s\n", o.url.c_str(), tls.c_str());
      rc = 1;
    } else if (events.count(kEConnect) == 0) {
      std::fprintf(stderr, "zelterm: cannot connect to %s\n", o.url.c_str());
      rc = 1;
    } else if (end == plat::LoopEnd::Deadline) {
      std::fprintf(stderr, "zelterm: %s sent no screen in time\n", host.c_str());
    }
    Variant args[] = {Variant::fromLong(0), Variant::fromLong(0), Variant::fromLong(-1), Variant::fromLong(-1),
                      Variant::fromLong(0)};
    const std::string text = d.call("GetSelection", args).asText();
    size_t start = 0;
    while (start <= text.size()) {
      size_t e = text.find("\r\n", start);
      std::string line = text.substr(start, e == std::string::npos ? std::string::npos : e - start);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      std::printf("%s\n", line.c_str());
      if (e == std::string::npos) break;
      start = e + 2;
    }
    std::fflush(stdout);
    InvalidateRect(w, nullptr, FALSE);
    UpdateWindow(w);
    auto surface = plat::windowSurface(w);
    if (!surface || !plat::writePng(*surface->pixmap(), o.png)) {
      std::fprintf(stderr, "zelterm: cannot write %s\n", o.png.c_str());
      rc = 1;
    } else {
      std::fprintf(stderr, "zelterm: screen saved as %s\n", o.png.c_str());
    }
    if (d.get("IsConnected").asBool()) d.call("Disconnect");
  }
  control->Unadvise(cookie);
  if (IsWindow(w)) DestroyWindow(w);
  disp->Release();
  if (o.window) plat::x11::disable();
  return rc;
}
