// A control with a window, a pump pair that catches what the control sends to the host, and
// helpers to write screen cells, call members by id and use the clipboard.
#pragma once

#include <string>

#include "platform/ui/sysui.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/engine.h"
#include "testing.h"

namespace seltest {

class SelectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    s = control->Session();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(control->Advise(&events, &cookie), S_OK);
    setClipboardText(u"");
    clearScreen();
    s->vid.MBMode = 1;
  }
  void TearDown() override {
    detachHost();
    if (control) control->Unadvise(cookie);
    control.reset();
  }

  // Every cell a blank in the plain attribute. The test has no character-set tables, so cells
  // carry their Unicode character, and the send path works in UTF-8 (multibyte mode 1).
  void clearScreen() {
    for (int r = 0; r < s->rows; ++r)
      for (int c = 0; c < s->cols; ++c) scrPutCell(s, c, r, TE_NO_COLOR | ' ', ' ');
  }
  // Writes characters from (col, row), 0-based: the character byte and the Unicode word.
  void put(int col, int row, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
      scrPutCell(s, col + static_cast<int>(i), row, TE_NO_COLOR | (text[i] & 0xFF), text[i]);
  }
  void putCell(int col, int row, uint32_t attr, uint32_t unicode) { scrPutCell(s, col, row, attr, unicode); }

  // What the control sends to the host arrives in the pump pair.
  void attachHost() {
    conn.AddRef();
    auto client = std::make_unique<CTConnectionClient>(&conn);
    client->m_pDataPump = std::move(pump.client);
    control->m_pMainConn = std::move(client);
  }
  void detachHost() {
    if (control && control->m_pMainConn) {
      control->m_pMainConn->m_pDataPump.reset();  // the pump belongs to the pair
      control->m_pMainConn.reset();
    }
  }
  std::string sent() {
    std::string out;
    for (;;) {
      BYTE buf[256];
      int n = sizeof buf;
      if (pump.server->ReadMemory(buf, &n, nullptr, nullptr, 0) != 0 || n <= 0) break;
      out.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
    }
    return out;
  }

  // Calls a member by id with the arguments; the result.
  plat::ctl::Variant call(DISPID id, std::vector<plat::ctl::Variant> args = {},
                          WORD flags = DISPATCH_METHOD) {
    std::vector<VARIANT> raw;
    for (auto &a : args) raw.push_back(*a.get());
    DISPPARAMS p{raw.empty() ? nullptr : raw.data(), static_cast<UINT>(raw.size())};
    plat::ctl::Variant r;
    lastHr = control->Invoke(id, flags, &p, r.get());
    return r;
  }
  static plat::ctl::Variant L(LONG v) { return plat::ctl::Variant::fromLong(v); }
  static plat::ctl::Variant T(std::u16string_view v) { return plat::ctl::Variant::fromText16(v); }

  // The clipboard as the other programs see it.
  static void setClipboardText(std::u16string_view text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    if (!text.empty()) {
      HGLOBAL h = GlobalAlloc(GHND, (text.size() + 1) * 2);
      auto *p = static_cast<unsigned char *>(GlobalLock(h));
      for (size_t i = 0; i < text.size(); ++i) {
        p[2 * i] = static_cast<unsigned char>(text[i]);
        p[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
      }
      GlobalUnlock(h);
      SetClipboardData(CF_UNICODETEXT, h);
    }
    CloseClipboard();
  }
  // The bytes of a clipboard format up to the terminating NUL unit; "<none>" when absent.
  static std::u16string clipboardUnits(UINT format) {
    std::u16string out;
    if (!OpenClipboard(nullptr)) return u"<closed>";
    HANDLE h = GetClipboardData(format);
    if (!h) {
      CloseClipboard();
      return u"<none>";
    }
    const auto *p = static_cast<const unsigned char *>(GlobalLock(h));
    SIZE_T size = GlobalSize(h);
    bool wide = format == CF_UNICODETEXT;
    for (SIZE_T i = 0; p && i + (wide ? 1 : 0) < size; i += wide ? 2 : 1) {
      char16_t u = wide ? static_cast<char16_t>(p[i] | (p[i + 1] << 8)) : p[i];
      if (!u) break;
      out += u;
    }
    GlobalUnlock(h);
    CloseClipboard();
    return out;
  }

  // Pixel point of the middle of a cell (0-based column and row).
  int px(int col) const { return s->vid.originX + col * s->vid.cellWidth + s->vid.cellWidth / 2; }
  int py(int row) const { return s->vid.originY + row * s->vid.cellHeight + s->vid.cellHeight / 2; }
  static LPARAM at(int x, int y) {
    return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)));
  }
  LRESULT mouse(UINT msg, int x, int y, WPARAM keys = 0) {
    return SendMessage(control->hwnd(), msg, keys, at(x, y));
  }

  tetest::InProcessServer server;
  tetest::EventLog events;
  tetest::BrokenConnection conn;
  tetest::PumpPair pump{4096};
  plat::com::ComPtr<CTecontrolCtrl> control;
  TESession *s = nullptr;
  DWORD cookie = 0;
  HRESULT lastHr = S_OK;
};

}  // namespace seltest
