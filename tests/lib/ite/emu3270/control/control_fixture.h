// The 3270 control with its window, the in-process communications server, an event log, and
// the project's fake TN3270(E) host as a peer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ite/emu3270/control/emu3270ctrl.h"
#include "peer_process.h"
#include "peers3270.h"
#include "platform/clock.h"
#include "platform/ui/window.h"
#include "testing.h"

namespace peer3270 {

using emu3270::CEmu3270Ctrl;
using plat::ctl::Variant;

// Stands for a container that has no window of its own.
class NoContainer : public plat::ctl::IControlContainer {
 public:
  HWND containerWindow() override { return nullptr; }
};

// The members outlive the control, which TearDown releases before they are destroyed.
struct ControlFixture : ::testing::Test {
  tetest::InProcessServer server;
  NoContainer none;
  CEmu3270Ctrl *c = nullptr;
  tetest::EventLog events;
  DWORD cookie = 0;

  void SetUp() override {
    ASSERT_TRUE(server.ok());
    c = new CEmu3270Ctrl;
    c->setContainer(&none);
    ASSERT_TRUE(c->createControlWindow(0, 0, 800, 480));
    // Advised last, so the log starts after the window's creation.
    c->Advise(&events, &cookie);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at the server check, with no control made yet.
    if (!c) return;
    c->Unadvise(cookie);
    c->destroyControlWindow();
    c->Release();
  }
  DISPID Id(const char *name) {
    // Widens byte by byte, which is right for ASCII names only.
    std::u16string n(name, name + std::strlen(name));
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(c->GetIDsOfNames(n.c_str(), &id), S_OK) << name;
    return id;
  }
  HRESULT Put(const char *name, Variant v) {
    DISPPARAMS p{v.get(), 1};
    return c->Invoke(Id(name), DISPATCH_PROPERTYPUT, &p, nullptr);
  }
  Variant Get(const char *name) {
    Variant r;
    DISPPARAMS none{nullptr, 0};
    c->Invoke(Id(name), DISPATCH_PROPERTYGET, &none, r.get());
    return r;
  }
  // Arguments go to Invoke in the order written. The raw copies rely on args staying alive during
  // the call. The HRESULT is dropped, so check the result.
  Variant Call(const char *name, std::vector<Variant> args = {}) {
    Variant r;
    std::vector<VARIANT> raw;
    for (auto &a : args) raw.push_back(*a.get());
    DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
    c->Invoke(Id(name), DISPATCH_METHOD, &p, r.get());
    return r;
  }
  // Runs the control's messages on this thread until pred holds, sleeping at most 20 ms a round.
  // pred can run twice a round, so it must bear repeating.
  template <class P>
  bool PumpUntil(P pred, int ms = 20000) {
    const DWORD start = GetTickCount();
    while (!pred()) {
      plat::pumpPending();
      if (pred()) return true;
      // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
      // 32 ms.
      if (GetTickCount() - start > static_cast<DWORD>(ms)) return false;
      plat::waitForWork(20);
    }
    return true;
  }
  // Returns before the host's screen has arrived, so tests pump for it afterwards. A failed
  // assertion here leaves only this helper.
  void ConnectTo(int port, const char *node = "127.0.0.1") {
    Put("Node", Variant::fromText(node));
    Put("NetPort", Variant::fromLong(port));
    ASSERT_EQ(Call("Connect").asLong(), 0);
  }
  void Keys(const std::string &text) {
    // unsigned char keeps bytes above 0x7F from becoming negative key codes.
    for (unsigned char ch : text) c->SendKeyCode(ch);
  }
  // Rows count from 0 here and from 1 in GetRegionText.
  std::string ScreenRow(int row) { return c->GetRegionText(1, row + 1, c->Engine().cols, 1); }
  std::string ScreenText() { return c->GetRegionText(1, 1, -1, -1); }
};

}  // namespace peer3270
