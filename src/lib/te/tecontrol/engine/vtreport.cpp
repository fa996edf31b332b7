// VT family: reports to the host and incoming device-control strings (setting requests,
// presentation and terminal state restores, user-defined keys).
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "te/tecontrol/engine/vtcharsets.h"
#include "te/tecontrol/engine/vtfamily.h"

namespace {

// Answers the host's questions about the terminal and carries out the device-control strings it
// sends. Replies are built as plain text and go through sendCsi or sendDcs, which add the 7-bit or
// 8-bit framing, and end in sendString. An incoming string runs through vtDcsStart, vtDcsPutRun
// and vtDcsEnd in that order, sharing m.dcsType and m.dcsData: the start picks the kind, the data
// is buffered, and the end acts on it. Key definitions are the exception, being stored one by one
// while the string is still arriving. The restore methods read back the field layouts that the
// report methods write.
constexpr size_t kDcsFrame = 263;  // longest framed report; a longer one is cut there

// DEC key numbers of F6..F20 as DECUDK selects them; position i is key string i + 5.
constexpr int kUdkKeys[] = {17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};

}  // namespace

void VtFamily::sendString(std::string_view text) {
  // A report goes to the host in one piece where nothing paces its bytes (emXmitBytes).
  for (size_t at = 0; at < text.size();) {
    // emXmitBytes is given its length as an int, so a longer text is sent in slices; an empty text
    // sends nothing.
    const int n = static_cast<int>(std::min<size_t>(text.size() - at, INT_MAX));
    emXmitBytes(s, text.data() + at, n);
    at += static_cast<size_t>(n);
  }
}

void VtFamily::sendCsi(std::string_view text) {
  const std::string_view intro = sends8bit() ? "\x9b" : "\x1b[";
  // Reports are short: the introducer and the text go as one piece.
  char frame[64];
  // With the two-byte introducer up to 62 bytes of text fit the frame; a longer text is sent
  // whole, but in two pieces.
  if (intro.size() + text.size() > sizeof frame) {
    sendString(intro);
    sendString(text);
    return;
  }
  std::memcpy(frame, intro.data(), intro.size());
  std::memcpy(frame + intro.size(), text.data(), text.size());
  sendString(std::string_view(frame, intro.size() + text.size()));
}

void VtFamily::sendDcs(std::string_view text) {
  std::string frame = sends8bit() ? "\x90" : "\x1bP";
  frame.append(text);
  frame.append(sends8bit() ? "\x9c" : "\x1b\\");
  if (frame.size() > kDcsFrame) frame.resize(kDcsFrame);
  sendString(frame);
}

// The VT52 answer is no control sequence, so it bypasses sendCsi. The last branch catches models
// named in neither list and, like VT52, gives one answer whatever `secondary` says.
void VtFamily::reportDA(bool secondary) {
  if (is(kVtVT52)) {
    sendString("\x1b/Z");
  } else if (is(kVtVT320 | kVtVT320_7 | kVtVT420 | kVtLINUX | kVtMAC)) {
    sendCsi(secondary ? ">24;14;0c" : "?63;1;2;6;8;9;11;14;17c");
  } else if (is(kVtVT220 | kVtVT220_7)) {
    sendCsi(secondary ? ">1;10;0c" : "?62;1;2;6;8;9c");
  } else {
    sendString("\x1b[?1;2c");  // always 7-bit on these models
  }
}

void VtFamily::reportDSR(int p, bool privateForm) {
  char buf[32];
  if (!privateForm) {
    if (p == 5) {
      sendCsi("0n");
    } else if (p == 6) {
      // Rows and columns count from 0 here and from 1 on the wire: the top left cell is reported
      // as "1;1R".
      std::snprintf(buf, sizeof buf, "%d;%dR", s->curRow + 1, s->curCol + 1);
      sendCsi(buf);
    }
    // Leaving here keeps the private codes below from being answered when they come in the plain
    // form; codes not listed get no reply in either form.
    return;
  }
  if (p == 15)
    sendCsi("?10n");
  else if (p == 25)
    sendCsi(m.udkLocked ? "?21n" : "?20n");
  else if (p == 26)
    sendCsi("?27;1n");
}

void VtFamily::reportMode(int mode, bool dec) {
  char buf[40];
  // The -1 never reaches a reply, since a mode in neither switch returns without sending anything.
  int value = -1;
  if (dec) {
    switch (mode) {
      case 1:
        value = m.cursorKeyMode;
        break;
      case 2:
        value = 1;
        break;
      case 3:
        value = s->mode132 ? 1 : 0;
        break;
      case 5:
        value = s->screenReverse ? 1 : 0;
        break;
      case 6:
        value = m.originMode;
        break;
      case 7:
        value = s->autoWrap ? 1 : 0;
        break;
      case 18:
        value = s->printFormFeed ? 1 : 0;
        break;
      case 19:
        value = s->printExtent ? 1 : 0;
        break;
      case 25:
        value = m.cursorVisible;
        break;
      case 42:
        value = m.nrcMode;
        break;
      case 66:
        value = m.keypadMode;
        break;
      case 4:
      case 8:
      case 67:
      case 68:
        value = 0;
        break;
      default:
        return;
    }
    // Fields may hold any nonzero value for "on", so they are folded to 1: with autowrap on, mode
    // 7 gives "?7;1$y".
    std::snprintf(buf, sizeof buf, "?%d;%d$y", mode, value ? 1 : 0);
  } else {
    switch (mode) {
      case 2:
        value = m.keyboardLocked;
        break;
      case 4:
        value = m.insertMode;
        break;
      case 12:
        value = s->DuplexMode == 0;
        break;
      case 20:
        value = m.newLineMode;
        break;
      case 3:
      case 10:
        value = 0;
        break;
      default:
        return;
    }
    std::snprintf(buf, sizeof buf, "%d;%d$y", mode, value ? 1 : 0);
  }
  sendCsi(buf);
}

// Kind 1 reports the cursor state, any other kind the tab stops.
void VtFamily::reportPresentation(int kind) {
  char buf[96];
  if (kind == 1) {
    const uint32_t a = static_cast<uint32_t>(s->curAttr);
    // Flags are added to 0x40 so that the byte is a printable character and can't be mistaken for
    // the ';' separator: reverse and bold give 0x49, 'I'.
    const int srend = 0x40 + ((a & TE_REVERSE) ? 8 : 0) + ((a & TE_BLINK) ? 4 : 0) +
                      ((a & TE_UNDERLINE) ? 2 : 0) + ((a & TE_BOLD) ? 1 : 0);
    const int satt = (a & TE_SELERASE) ? 0x41 : 0x40;
    const int sflag = 0x40 + (s->autoWrap ? 8 : 0) + (m.singleShift == 4 ? 4 : 0) +
                      (m.singleShift == 3 ? 2 : 0) + (s->originRow != 0 ? 1 : 0);
    // The shifts must go out as one digit from 0 to 3; a value outside that range is reported as 0
    // for GL and as 1 for GR.
    const char pgl = static_cast<char>('0' + ((m.glShift >= 0 && m.glShift <= 3) ? m.glShift : 0));
    const char pgr = m.grShift == 0 ? '0' : m.grShift == 2 ? '2' : m.grShift == 3 ? '3' : '1';
    std::string text;
    std::snprintf(buf, sizeof buf, "1$u%d;%d;1;", s->curRow + 1, s->curCol + 1);
    text += buf;
    std::snprintf(buf, sizeof buf, "%c;%c;%c;%c;%c;@;", srend, satt, sflag, pgl, pgr);
    text += buf;
    // The four designators follow each other without separators and form the tenth field, which
    // restoreCursorInfo reads as parameter 10.
    for (int g = 0; g < 4; ++g) text += vtSetDesignator(m.gSets[g]);
    sendDcs(text);
    return;
  }
  std::string text = "2$u";
  bool any = false;
  const int cols = s->stride > 0 ? std::min(s->stride, TE_MAX_COLS) : s->cols;
  for (int c = 0; c < cols; ++c) {
    if (s->tabStops[c]) {
      // Columns go out counted from 1, so a stop at index 8 is sent as "9;".
      std::snprintf(buf, sizeof buf, "%d;", c + 1);
      text += buf;
      any = true;
    }
  }
  // Only a list with entries ends in a spare ';'. Without the test, a screen with no stops would
  // lose the 'u' of "2$u".
  if (any) text.pop_back();
  sendDcs(text);
}

void VtFamily::reportTerminalState() {
  const uint32_t a = static_cast<uint32_t>(s->curAttr);
  const int c1 = 0x20 + ((a & TE_BLINK) ? 4 : 0) + ((a & TE_UNDERLINE) ? 2 : 0) + ((a & TE_BOLD) ? 1 : 0);
  const int c2 = 0x20 + (s->autoWrap ? 4 : 0) + (m.singleShift == 4 ? 2 : 0) + (m.singleShift == 3 ? 1 : 0);
  const int c3 = 0x20 + (m.insertMode ? 2 : 0) + (s->originRow != 0 ? 1 : 0);
  const int c4 = 0x20 + ((a & TE_REVERSE) ? 4 : 0) + ((a & TE_SELERASE) ? 2 : 0);
  // The checksum is the negated sum of the four flag bytes, sent high byte first. With no flag set
  // the sum is 4 * 0x20 = 0x80, its negative ends in 0xFF80, and the bytes 0xFF and 0x80 follow
  // the fourth flag byte directly. restoreTerminalState doesn't look at them.
  const uint32_t check = static_cast<uint32_t>(-(c1 + c2 + c3 + c4));
  std::string text = "1$s";
  text += static_cast<char>(c1);
  text += ';';
  text += static_cast<char>(c2);
  text += ';';
  text += static_cast<char>(c3);
  text += ';';
  text += static_cast<char>(c4);
  text += static_cast<char>((check >> 8) & 0xFF);
  text += static_cast<char>(check & 0xFF);
  sendDcs(text);
}

void VtFamily::answerSettingRequest() {
  const std::string &q = m.dcsData;
  char buf[128];
  const uint32_t a = static_cast<uint32_t>(s->curAttr);
  if (q == "m") {
    // The leading "0;" guarantees a final ';' to turn into the 'm': no attributes give "0$r0m",
    // bold and underline give "0$r0;1;4m".
    std::string t = "0$r0;";
    if (a & TE_BOLD) t += "1;";
    if (a & TE_UNDERLINE) t += "4;";
    if (a & TE_BLINK) t += "5;";
    if (a & TE_REVERSE) t += "7;";
    t.back() = 'm';
    sendDcs(t);
  } else if (q == "r") {
    // Margins outside the screen are not passed on; 1 and 24 are reported in their place.
    const int top = (s->marginTop >= 0 && s->marginTop < s->rows) ? s->marginTop + 1 : 1;
    const int bottom = (s->marginBottom >= 0 && s->marginBottom < s->rows) ? s->marginBottom + 1 : 24;
    std::snprintf(buf, sizeof buf, "0$r%d;%dr", top, bottom);
    sendDcs(buf);
  } else if (q == "\"p") {
    if (!m.decsclSet) m.decsclText = "63;1\"";
    sendDcs("0$r" + m.decsclText + "p");
  } else if (q == "\"q") {
    sendDcs(std::string("0$r") + ((a & TE_SELERASE) ? '1' : '0') + "\"q");
  } else if (q == "$}") {
    // Row index s->rows is the one just below the main screen, so '1' means that the cursor has
    // left the main rows.
    sendDcs(std::string("0$r") + (s->curRow == s->rows ? '1' : '0') + "$}");
  } else if (q == "$~") {
    if (m.statusDisplay != '0' && m.statusDisplay != '1') m.statusDisplay = '0';
    sendDcs(std::string("0$r") + m.statusDisplay + "$~");
  } else {
    sendDcs("1$r");
  }
}

// ---- incoming device-control strings -------------------------------------------------------------

// The finals acted on here are listed in applyParserOptions: the parser passes over the others.
void VtFamily::vtDcsStart(uint8_t final, std::string_view header) {
  // Whatever an earlier string left is dropped first, so a kind not accepted below stays 0 and its
  // data is ignored.
  m.dcsType = 0;
  m.dcsData.clear();
  m.udkKey = -1;
  if ((final == 'p' && !header.empty() && header[0] == '1') || final == 'q') {
    m.dcsType = final;
  } else if (final == 't') {
    m.dcsType = final;
    m.rspsKind = header.empty() ? 0 : static_cast<uint8_t>(header[0]);
  } else if (final == '|' && !m.udkLocked) {
    // DECUDK. A locked key set stays as it is until a reset: a locked set refuses the string.
    m.dcsType = final;
    // A first parameter of 0, or none, empties all key strings before the new ones arrive; another
    // value keeps the keys this string doesn't name.
    if (vtgetpn(header, 1) == 0) emFreeKeyStrings(s);
    // The lock is tested only at the start of a string, so setting it now still lets this string's
    // own definitions through and refuses the next one.
    if (vtgetpn(header, 2) == 0) m.udkLocked = 1;
  }
  // A string of no kind acted on leaves nothing behind: neither its data nor its end would.
  if (m.dcsType == 0 && !everyUnit) parser.passOverString();
}

void VtFamily::udkFinishValue() {
  std::string bytes;
  const std::string &hex = m.dcsData;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  // Two hex digits make one byte: "414A" becomes "AJ". A character that is no hex digit counts as
  // 0.
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i + 1 < hex.size())
      bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
    else
      bytes += static_cast<char>(digit(hex[i]));
  }
  // A key number not found in kUdkKeys left udkKey at -1, and its value is dropped here.
  if (m.udkKey > 0 && m.udkKey < TE_KEY_STRINGS) emSetKeyString(s, m.udkKey, bytes.c_str());
  // Cleared only now because `hex` refers to this same buffer; the next key number must start in
  // an empty one.
  m.dcsData.clear();
  m.udkKey = -1;
}

// The base class has the run call this method for each byte; here it is the other way round, so
// both overrides must stay together or they would call each other without end.
void VtFamily::vtDcsPut(uint8_t b) { vtDcsPutRun(&b, 1); }

void VtFamily::vtDcsPutRun(const uint8_t *bytes, size_t count) {
  switch (m.dcsType) {
    case 'p':
    case 'q':
    case 't': {
      // The data kept is bounded; the rest of a long string is dropped unread.
      const size_t keep = std::min(count, kDcsLimit - std::min(kDcsLimit, m.dcsData.size()));
      // `keep` falls to 0 once the buffer is full; the inner min stops the unsigned subtraction
      // from wrapping.
      m.dcsData.append(reinterpret_cast<const char *>(bytes), keep);
      break;
    }
    case '|':
      // The buffer serves both halves of a definition in turn. In "17/4142;" the digits up to '/'
      // select key string 5, and the hex up to ';' is then stored there as "AB".
      for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b == '/') {
          const int key = vtgetp1(m.dcsData);
          m.udkKey = -1;
          for (size_t k = 0; k < sizeof kUdkKeys / sizeof kUdkKeys[0]; ++k)
            if (kUdkKeys[k] == key) m.udkKey = static_cast<int>(k) + 5;
          m.dcsData.clear();
        } else if (b == ';') {
          udkFinishValue();
        } else if (m.dcsData.size() < kDcsLimit) {
          m.dcsData.push_back(static_cast<char>(b));
        }
      }
      break;
    default:
      break;  // a string nobody reads
  }
}

void VtFamily::vtDcsEnd(bool complete) {
  const int type = m.dcsType;
  m.dcsType = 0;
  // An abandoned string loses only what is still buffered: keys already closed by a ';' stay
  // defined.
  if (!complete) {
    m.dcsData.clear();
    m.udkKey = -1;
    return;
  }
  switch (type) {
    case '|':
      // The last definition needs no ';' after it, so it is finished here; after a closing ';'
      // both tests fail and nothing is stored twice.
      if (m.udkKey >= 0 || !m.dcsData.empty()) udkFinishValue();
      break;
    case 'q':
      answerSettingRequest();
      break;
    case 't':
      if (m.rspsKind == '1')
        restoreCursorInfo(m.dcsData);
      else if (m.rspsKind == '2')
        restoreTabs(m.dcsData);
      break;
    case 'p':
      restoreTerminalState(m.dcsData);
      break;
    default:
      break;
  }
  m.dcsData.clear();
}

// Fields are applied in order, and a missing one ends the restore with the earlier ones in force.
void VtFamily::restoreCursorInfo(std::string_view d) {
  const int count = vtparamcount(d);
  if (d.empty()) return;
  const int row = vtgetpn(d, 1), col = count >= 2 ? vtgetpn(d, 2) : 1;
  // vtgetpn gives 0 for an absent number, which the max turns into the first row or column; the
  // origin is then subtracted to make the position relative to it.
  emGotoRC(s, std::max(row - 1, 0) - s->originRow, std::max(col - 1, 0) - s->originCol);
  if (count < 4 || vtparamchar(d, 4) == 0) return;
  // The bit is widened before it is inverted. Inverted as 32 bits it would extend with zeros and
  // wipe the upper half of curAttr.
  auto setBit = [this](bool on, uint32_t bit) {
    if (on)
      s->curAttr |= bit;
    else
      s->curAttr &= ~static_cast<uint64_t>(bit);
  };
  const int srend = vtparamchar(d, 4);
  setBit(srend & 8, TE_REVERSE);
  setBit(srend & 4, TE_BLINK);
  setBit(srend & 2, TE_UNDERLINE);
  setBit(srend & 1, TE_BOLD);
  setAttr(s->curAttr);
  if (count < 5 || vtparamchar(d, 5) == 0) return;
  setBit(vtparamchar(d, 5) & 1, TE_SELERASE);
  if (count < 6 || vtparamchar(d, 6) == 0) return;
  const int sflag = vtparamchar(d, 6);
  s->autoWrap = (sflag & 8) ? 1 : 0;
  m.singleShift = (sflag & 4) ? 4 : (sflag & 2) ? 3 : 0;
  if (sflag & 1) s->originRow = s->regionSet ? s->marginTop : 0;
  const int gl = vtparamchar(d, 7);
  if (gl < '0' || gl > '3') return;
  m.glShift = gl - '0';
  const int gr = vtparamchar(d, 8);
  if (gr < '0' || gr > '3') return;
  m.grShift = gr - '0';
  std::string_view sets = vtparamstr(d, 10);
  size_t i = 0;
  // `i` can run ahead of `g`, as a '%' designator takes two characters: "BB%5A" fills all four
  // sets from five. An unknown character leaves its set unchanged.
  for (int g = 0; g < 4 && i < sets.size(); ++g) {
    const char c = sets[i++];
    if (c == '0')
      m.gSets[g] = kVtSetSpecialGraphics;
    else if (c == '<' || c == 'A')
      m.gSets[g] = kVtSetSupplemental;
    else if (c == 'B')
      m.gSets[g] = charSet;
    else if (c == '%') {
      if (i < sets.size() && sets[i] == '5') m.gSets[g] = kVtSetSupplemental;
      ++i;
    }
  }
  applyParserOptions();
}

void VtFamily::restoreTabs(std::string_view d) {
  // The string replaces the whole set of stops, so an empty one leaves none.
  std::fill(std::begin(s->tabStops), std::end(s->tabStops), 0);
  const int cols = s->stride > 0 ? std::min(s->stride, TE_MAX_COLS) : s->cols;
  const int count = vtparamcount(d);
  for (int n = 1; n <= count; ++n) {
    const int c = vtgetpn(d, n);
    // A zero or unreadable entry ends the list, which also keeps the index c - 1 from going below
    // 0.
    if (c == 0) break;
    if (c < cols) s->tabStops[c - 1] = 1;
  }
}

void VtFamily::restoreTerminalState(std::string_view d) {
  auto setBit = [this](bool on, uint32_t bit) {
    if (on)
      s->curAttr |= bit;
    else
      s->curAttr &= ~static_cast<uint64_t>(bit);
  };
  const int c1 = vtparamchar(d, 1);
  // vtparamchar gives 0 for a missing field, and the restore stops there. A present byte has 0x20
  // added, so it is nonzero even with no flag set; 0x25 means blink and bold.
  if (!c1) return;
  setBit(c1 & 4, TE_BLINK);
  setBit(c1 & 2, TE_UNDERLINE);
  setBit(c1 & 1, TE_BOLD);
  setAttr(s->curAttr);
  const int c2 = vtparamchar(d, 2);
  if (!c2) return;
  s->autoWrap = (c2 & 4) ? 1 : 0;
  m.singleShift = (c2 & 2) ? 4 : (c2 & 1) ? 3 : 0;
  const int c3 = vtparamchar(d, 3);
  if (!c3) return;
  m.insertMode = (c3 & 2) ? 1 : 0;
  if (c3 & 1) s->originRow = s->regionSet ? s->marginTop : 0;
  const int c4 = vtparamchar(d, 4);
  if (!c4) return;
  setBit(c4 & 4, TE_REVERSE);
  setBit(c4 & 2, TE_SELERASE);
  // Called a second time because reverse and selective erase changed after the first call, which
  // serves strings that end early.
  setAttr(s->curAttr);
}
