// The control as a container drives it in the tests: a property put through its dispatch
// interface, and a fixture with a real session (the character-terminal control on a serial line
// over a socat pty pair, the file-transfer control borrowing it) and a host program on the
// line's other end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "ft/ftcontrol.h"
#include "ft_testing.h"
#include "lib/te/tecontrol/control/testing.h"
#include "platform/ui/toolkit.h"
#include "util/strings.h"

namespace fttest {

// Sets a property by its name as a container does: S_OK, or the control's failure.
inline HRESULT putProperty(CZelFTCtrl *ft, const char *name, plat::ctl::Variant v) {
  DISPID id = 0;
  const std::u16string wide(name, name + std::strlen(name));
  if (FAILED(ft->GetIDsOfNames(reinterpret_cast<LPCOLESTR>(wide.c_str()), &id))) return DISP_E_UNKNOWNNAME;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS p{v.get(), 1, &named, 1};
  return ft->Invoke(id, DISPATCH_PROPERTYPUT, &p, nullptr);
}

// A property read by its name as a container reads it: empty when the control has none.
inline plat::ctl::Variant getProperty(CZelFTCtrl *ft, const char *name) {
  const std::u16string wide(name, name + std::strlen(name));
  DISPID id = 0;
  plat::ctl::Variant r;
  if (FAILED(ft->GetIDsOfNames(reinterpret_cast<LPCOLESTR>(wide.c_str()), &id))) return r;
  DISPPARAMS none{nullptr, 0};
  ft->Invoke(id, DISPATCH_PROPERTYGET, &none, r.get());
  return r;
}

// A window as a container gives the control for its progress: one child per item
// (FTW_PROTOCOL .. FTW_ERRORS, each with the item's id) of a class whose procedure sees what the
// control sets. Each caller names classes of its own.
inline HWND makeItemWindow(WNDPROC itemProc, const char *itemClass, const char *windowClass, const char *title) {
  WNDCLASS wc{0, itemProc, 0, nullptr, itemClass};
  RegisterClass(&wc);
  WNDCLASS pc{0, DefWindowProc, 0, nullptr, windowClass};
  RegisterClass(&pc);
  HWND window = CreateWindow(windowClass, title, 0, 0, 0, 300, 200, nullptr, nullptr);
  for (int id = FTW_PROTOCOL; id <= FTW_ERRORS; ++id) {
    HWND c = CreateWindow(itemClass, "", WS_CHILD, 0, 0, 10, 10, window, nullptr);
    SetWindowLongPtr(c, GWLP_ID, id);
  }
  return window;
}

// Folders local (ours) and host (the host program's); the session connected at `baud` on the
// session's end of the pair and lent to the control through CommLink.
class SessionTest : public ::testing::Test {
 protected:
  void connect(int baud) {
    ASSERT_FALSE(dir.path().empty());
    std::filesystem::create_directory(dir / "local");
    std::filesystem::create_directory(dir / "host");
    // The server's serial port 0 (port text "1") is the session's end of the pair.
    setenv("ZEL_SERIAL_DEVICE", (dir / "com%d").c_str(), 1);
    ASSERT_TRUE(peer::startPtyPair(pair, dir / "com0", dir / "hostline"));
    ASSERT_TRUE(server.ok());
    te = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(te->createControlWindow(0, 0, 640, 400));
    te->Advise(&teEvents, &teCookie);
    te->m_connectionType = 2;
    te->m_comPort = "1";
    te->Session()->baud[0] = baud;
    ASSERT_EQ(te->Connect(), 0);
    ASSERT_TRUE(runUntil([&] { return teEvents.count(1) > 0; })) << "the session did not connect";
    // The terminal control formats its errors only; here it shares the test's copy of the
    // utility library, whose error mode the file-transfer control keeps at its default (boxes).
    SetOutErrorMode(OUTERR_BOX);

    ft = plat::com::ComPtr<CZelFTCtrl>::adopt(new CZelFTCtrl);
    ASSERT_TRUE(ft->createControlWindow(0, 0, 20, 20));
    ft->Advise(&events, &cookie);
    ASSERT_EQ(put("CommLink", plat::ctl::Variant::fromText(te->m_pMainConn->GetPortableHandle())), S_OK);
    takeBoxes();
  }
  void TearDown() override {
    hostPeer.stop();
    if (ft) {
      ft->Close();
      ft->Unadvise(cookie);
      ft->destroyControlWindow();
      ft.reset();
    }
    if (te) {
      te->Disconnect();
      te->Unadvise(teCookie);
      te.reset();
    }
    unsetenv("ZEL_SERIAL_DEVICE");
  }
  bool runUntil(const std::function<bool()> &done, int ms = 60000) {
    return plat::runLoopUntil(done, ms) == plat::LoopEnd::Done;
  }
  HRESULT put(const char *name, plat::ctl::Variant v) { return putProperty(ft.get(), name, std::move(v)); }
  // Runs an lrzsz program on the host's end of the line, in the host's folder. lrzsz goes behind
  // socat FILE: (its exit-time flush of the tty would eat the last bytes).
  void runLrzsz(const std::string &command) {
    ASSERT_TRUE(hostPeer.start({"sh", "-c",
                                "cd '" + dir / "host" + "' && exec socat FILE:'" + dir / "hostline" +
                                    "',raw,echo=0 EXEC:'" + command + "'"},
                               dir / "host.log", 120));
  }

  peer::TempDir dir;
  peer::Process pair;
  Proc hostPeer;
  tetest::InProcessServer server;
  plat::com::ComPtr<CTecontrolCtrl> te;
  tetest::EventLog teEvents, events;
  DWORD teCookie = 0, cookie = 0;
  plat::com::ComPtr<CZelFTCtrl> ft;
};

}  // namespace fttest
