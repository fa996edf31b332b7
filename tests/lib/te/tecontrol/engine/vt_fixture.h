#pragma once
// A VT session of the engine for tests: created headless, fed host bytes, with the bytes it sends
// back to the host collected.
#include <string>

#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/vtkeys.h"
#include "te/tecontrol/engine/vtops.h"
#include "util/unicode.h"
#include "util/utf8.h"

// Emulation numbers of the VT models.
enum : int {
  kEmVT320 = 1,
  kEmVT320_7 = 2,
  kEmVT220 = 3,
  kEmVT220_7 = 4,
  kEmVT100 = 5,
  kEmVT52 = 6,
  kEmANSI = 7,
  kEmAT386 = 8,
  kEmSCOANSI = 9,
  kEmVT420 = 31,
  kEmLINUX = 32,
  kEmMAC = 35,
};

class VtSession {
 public:
  explicit VtSession(int emulation, int mbMode = 0, int charSet = 0) {
    s = TECreateSession(nullptr, "", nullptr);
    s->owner = this;
    s->hooks.sendChar = [](TESession *t, int b) {
      static_cast<VtSession *>(t->owner)->sent.push_back(static_cast<char>(b));
      return 0;
    };
    s->hooks.sendData = [](TESession *t, const char *b, int n) {
      static_cast<VtSession *>(t->owner)->sent.append(b, static_cast<size_t>(n));
      return 0;
    };
    s->vid.MBMode = mbMode;
    // Two pages (main and alternate screen) and a short scroll-back keep the tests quick.
    s->Pages = 2;
    sbFree(s);
    sbinit(s, 64);
    TEOverrideEmulation(emulation, nullptr);  // other tests may have put a stand-in family there
    s->emulationWanted = emulation;
    TEStartEmulation(s);
    if (charSet) {
      vtSetCharSet(s, charSet);
      emreset(s, emulation);
    }
    emGotoRC(s, 0, 0);  // a new cell store leaves the cursor on the last row
  }
  // A fresh screen and emulation state on the same session (cheaper than a new session).
  void restart() {
    TEReinit(s, s->emulation);
    emGotoRC(s, 0, 0);
    sent.clear();
  }
  ~VtSession() { TEDeleteSession(s); }
  VtSession(const VtSession &) = delete;
  VtSession &operator=(const VtSession &) = delete;

  void feed(const std::string &bytes) {
    for (unsigned char c : bytes) emInput(s, c);
  }
  std::string take() {
    std::string r;
    r.swap(sent);
    return r;
  }
  // Printable ASCII as itself, other bytes as <hh> so that screens stay readable text.
  static std::string byteText(uint32_t b) {
    if (b == 0) return " ";
    if (b >= 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
    static const char hex[] = "0123456789abcdef";
    return std::string{'<', hex[(b >> 4) & 15], hex[b & 15], '>'};
  }
  // Text of a screen row: the byte of each cell (Unicode cells as UTF-8), continuation cells of
  // wide characters skipped, trailing blanks removed.
  std::string row(int r) const {
    std::string t;
    for (int c = 0; c < s->cols; ++c) {
      const TECell cell = scrGetCell(s, c, r);
      if (cell == 0) continue;
      const uint32_t uni = TECellUnicode(cell) & TE_UNI_MASK;
      if (uni)
        t += CodepointToUtf8String(static_cast<int32_t>(uni));
      else
        t += byteText(TECellAttr(cell) & 0xFF);
    }
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  std::string screen(int rows) const {
    std::string t;
    for (int r = 0; r < rows; ++r) t += row(r) + "\n";
    return t;
  }
  std::string cursor() const { return std::to_string(s->curRow) + "," + std::to_string(s->curCol); }
  uint32_t attr() const { return static_cast<uint32_t>(s->curAttr); }
  uint32_t cellAttr(int r, int c) const { return TECellAttr(scrGetCell(s, c, r)); }

  TESession *s = nullptr;
  std::string sent;
};
