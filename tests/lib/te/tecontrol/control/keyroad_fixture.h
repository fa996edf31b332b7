// A control with a window whose emulation records the bytes it is given, and a main
// connection client that records every write: what the key road sends, write by write.
#pragma once

#include <algorithm>
#include <cstring>

#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/engine.h"
#include "testing.h"

namespace tetest {

inline std::string g_received;
inline int recordByte(TESession *, int byte) {
  g_received += static_cast<char>(byte);
  return 0;
}
inline const char *noKeyString(TESession *, int) { return nullptr; }
inline int noKeyAction(TESession *, int) { return 0; }
inline int noReset(TESession *, const char *) { return 0; }
inline const TEEmulatorOps kRecordingFamily = {recordByte, noKeyString, noKeyAction, noReset};

// A main client whose writes are recorded (and always succeed) and whose reads find what the
// test puts in `incoming`, once.
class RecordingClient : public CTConnectionClient {
 public:
  explicit RecordingClient(ITConnection *c) : CTConnectionClient(c) {}
  int Write(const BYTE *data, int length, int *written, int = 0, int = 0) override {
    writes.emplace_back(reinterpret_cast<const char *>(data), static_cast<size_t>(length));
    *written = length;
    return length;
  }
  int Read(BYTE *buffer, int capacity, int *got) override {
    *got = static_cast<int>(std::min<size_t>(incoming.size(), static_cast<size_t>(capacity)));
    std::memcpy(buffer, incoming.data(), static_cast<size_t>(*got));
    incoming.erase(0, static_cast<size_t>(*got));
    return *got;
  }
  std::string incoming;
  void Break() override { ++breaks; }
  std::string all() const {
    std::string s;
    for (auto &w : writes) s += w;
    return s;
  }
  std::vector<std::string> writes;
  int breaks = 0;
};

// A plain window that counts the messages it gets.
class CountingWindow : public plat::WindowHandler {
 public:
  CountingWindow() { hwnd = plat::createWindow(this, nullptr, "count", 0, 0, 0, 10, 10, nullptr); }
  ~CountingWindow() override { DestroyWindow(hwnd); }
  LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_USER + 7) ++seen;
    return DefWindowProc(h, msg, w, l);
  }
  HWND hwnd = nullptr;
  int seen = 0;
};

class KeyRoadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (record_) TEOverrideEmulation(7, &kRecordingFamily);
    control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    ASSERT_NE(control->Session(), nullptr);
    control->Advise(&events, &cookie);
    conn.AddRef();
    auto c = std::make_unique<RecordingClient>(&conn);
    wire = c.get();
    control->m_pMainConn = std::move(c);
    g_received.clear();
  }
  void TearDown() override {
    control->Unadvise(cookie);
    control.reset();
    TEOverrideEmulation(7, nullptr);
  }
  TESession *s() { return control->Session(); }
  bool record_ = true;  // the emulation records its input instead of showing it
  // A key message with the scan code (and extended bit) in its flags.
  LRESULT send(UINT msg, WPARAM w, int scan = 0, bool alt = false) {
    LPARAM l = static_cast<LPARAM>((static_cast<uint32_t>(scan & 0x1FF) << 16) | (alt ? 0x20000000u : 0u) | 1u);
    return SendMessage(control->hwnd(), msg, w, l);
  }
  InProcessServer server;
  EventLog events;
  BrokenConnection conn;
  plat::com::ComPtr<CTecontrolCtrl> control;
  RecordingClient *wire = nullptr;
  DWORD cookie = 0;
};

// The same with the real emulation: host text reaches the screen and the scroll-back.
class ScreenFixture : public KeyRoadFixture {
 protected:
  ScreenFixture() { record_ = false; }
};

}  // namespace tetest
