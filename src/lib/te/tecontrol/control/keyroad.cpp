// The key road of the character-terminal control: typed keys through the keyboard code page and
// the key map into the session's key queue, local actions at once, and the drain that turns the
// queue into host bytes; below it the send path that the engine, the dialogs and the scripting
// methods share.
#include <algorithm>
#include <cstring>

#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/engine.h"
#include "util/keymap.h"
#include "util/trace.h"
#include "util/unicode.h"

namespace {
constexpr int kKeyQueueSize = 4096;
// Sends of at most this many bytes go to the host on the window's thread (SendNow).
constexpr int kSendNowBytes = 64;
constexpr uint32_t kUnicodeBit = 0x80000000u;

// The PC keyboard (US layout, scan-code set 1): the row number is the scan code, the two
// columns the character without and with Shift; 0 where the key gives none.
struct ScanRow {
  char plain, shifted;
};
constexpr ScanRow kScanRows[] = {
    {0, 0},       {27, 27},     {'1', '!'},   {'2', '@'}, {'3', '#'}, {'4', '$'},   {'5', '%'},   {'6', '^'},
    {'7', '&'},   {'8', '*'},   {'9', '('},   {'0', ')'}, {'-', '_'}, {'=', '+'},   {8, 8},       {9, 9},
    {'q', 'Q'},   {'w', 'W'},   {'e', 'E'},   {'r', 'R'}, {'t', 'T'}, {'y', 'Y'},   {'u', 'U'},   {'i', 'I'},
    {'o', 'O'},   {'p', 'P'},   {'[', '{'},   {']', '}'}, {13, 13},   {0, 0},       {'a', 'A'},   {'s', 'S'},
    {'d', 'D'},   {'f', 'F'},   {'g', 'G'},   {'h', 'H'}, {'j', 'J'}, {'k', 'K'},   {'l', 'L'},   {';', ':'},
    {'\'', '"'},  {'`', '~'},   {0, 0},       {'\\', '|'}, {'z', 'Z'}, {'x', 'X'},  {'c', 'C'},   {'v', 'V'},
    {'b', 'B'},   {'n', 'N'},   {'m', 'M'},   {',', '<'}, {'.', '>'}, {'/', '?'},   {0, 0},       {'*', '*'},
    {0, 0},       {' ', ' '},
};
constexpr int kShiftMake = 42;  // left Shift of the PC keyboard

bool isDropWhenUnmapped(int code) { return code == 275 || code == 304 || code == 317 || code == 318; }

void appendUtf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

// ---- the queue ----------------------------------------------------------------------------------

bool CTecontrolCtrl::PutKey(int keyCode) {
  if (!m_session) return false;
  IntRing &q = m_session->vid.keyQueue;
  if (!q.buffer) IntRingInit(&q, kKeyQueueSize);
  // The ring keeps no count and would overwrite its oldest key; a full queue refuses instead.
  if (m_keyCount >= q.size) {
    MessageBeep(MB_OK);
    return false;
  }
  IntRingPut(keyCode, &q);
  ++m_keyCount;
  return true;
}

void CTecontrolCtrl::WakeKeyRoad() {
  // Not connected, the keys go at once (the send path then only echoes and records).
  if (!m_pMainConn) {
    DrainKeyQueue();
    return;
  }
  if (!hwnd() || m_keyCount <= 0) return;
  // Typed (from the key's message) with the road free, the data road runs at once, as its
  // wake-up message would run it: the keys go first, then what the host sent meanwhile is
  // shown, the caret placed and the frame painted. The message would come only after those
  // waiting (the key's release), a turn of the loop each. Otherwise the data road drains the
  // queue, woken now rather than on its next tick.
  if (plat::dispatchingKeyMessage() && DataRoadMayRunNow())
    OnHaveData();
  else
    PostMessage(hwnd(), WM_HAVEDATA, 0, 0);
}

bool CTecontrolCtrl::QueueKey(int keyCode) {
  if (!PutKey(keyCode)) return false;
  if (m_keyCount == 1 || !m_pMainConn) WakeKeyRoad();
  return true;
}

int CTecontrolCtrl::NextQueuedKey() {
  if (!m_session || m_keyCount <= 0) return -1;
  --m_keyCount;
  return IntRingGet(&m_session->vid.keyQueue);
}

void CTecontrolCtrl::QueueCharacter(int code) {
  TESession *s = m_session;
  if (!s) return;
  // A WaitForKeys ends when its key is typed, whoever takes the key.
  const int typed = code < 0 ? static_cast<int>(static_cast<uint32_t>(code) & 0x7FFFFFFFu) : code;
  // (A key text names a printable ASCII character by its WCS code, 512 + the character.)
  if (m_waitFor == 64 && (typed == m_waitKey || (typed >= 32 && typed <= 126 && typed + 512 == m_waitKey)))
    SignalWait(64);
  // A read method waiting for keyboard input takes the key.
  if (m_dialog.TakeReadKey(code)) {
    if (m_session) vidPlaceCaret(m_session);
    return;
  }
  // A withheld print stop that waits for a key ends now.
  const TEPrinterSlot &slot = s->printers[std::clamp(s->curPrinter, 0, 5)];
  if (slot.state == 8 && (slot.PrintStopFlags & 1)) m_printing.StopPrint();
  if (!m_session) return;
  TraceLog(0x200, "CTecontrolCtrl::QueueCharacter CP = 0x%08X\n", static_cast<unsigned>(code));
  int mapped = 0, unmapped = code;
  bool queued = false;
  if (code < 0) {
    int ch = static_cast<int>(static_cast<uint32_t>(code) & 0x7FFFFFFFu);
    const WCSCode *u2w = GetUnicodeToWCSTable();
    int wcs = (ch > 0 && ch < 0x10000 && u2w) ? u2w[ch] : 0;
    if (wcs == 0 && ch >= 32) {
      TraceLog(0x200, "CTecontrolCtrl::QueueCharacter adding Unicode 0x%08X to keyq\n",
               static_cast<unsigned>(ch) | kUnicodeBit);
      PutKey(static_cast<int>(static_cast<uint32_t>(ch) | kUnicodeBit));
      queued = true;
    }
    mapped = unmapped = wcs ? wcs : ch;
  } else {
    MapInputChar(code, &mapped, static_cast<const WORD *>(s->cpKbd));
  }
  if (m_waitFor == 64 && (mapped == m_waitKey || unmapped == m_waitKey)) SignalWait(64);
  if (!queued) {
    TraceLog(0x200, "CTecontrolCtrl::QueueCharacter WCS = %d\n", mapped);
    if (s->blockMode) {
      TraceLog(0x200, "CTecontrolCtrl::QueueCharacter in blockmode ");
      if (IsFuncKeyCode(static_cast<KeyCode>(mapped)) && mapped >= 256 && mapped <= 454) {
        TraceLog(0x200, "with TK key 0x%08x\n", static_cast<unsigned>(mapped));
        emKeyAction(s, mapped);
      } else {
        TraceLog(0x200, "with char 0x%08x\n", static_cast<unsigned>(unmapped));
        emKeyAction(s, unmapped);
      }
      return;
    }
    int kind = KEYMAP_EMPTY;
    KeyString str;
    if (m_pKeyMap) str = GetKeyMapString(m_pKeyMap, mapped, &kind);
    if (!m_pKeyMap || kind == KEYMAP_EMPTY) {
      TraceLog(0x200, "CTecontrolCtrl::QueueCharacter adding single key 0x%08x to keyq\n", static_cast<unsigned>(mapped));
      PutKey(mapped);
    } else if (kind == KEYMAP_LOCAL && !str.empty()) {
      if (DoLocalKeyAction(str[0]) == -1 && !HandleCommandKey(str.c_str())) PutKey(unmapped);
    } else if (kind == KEYMAP_STRING) {
      TraceLog(0x200, "CTecontrolCtrl::QueueCharacter adding wcs string to keyq:\n    ");
      for (KeyCode k : str) {
        if (TraceGetMask() & 0x200) TraceLog(0x200, "%s", KeyCodeToNameStd(k).c_str());
        PutKey(k);
      }
      TraceLog(0x200, "\n");
    } else {
      TraceLog(0x240, "CTecontrolCtrl::QueueCharacter wcsChar %d could not be converted\n", mapped);
    }
  }
  if (m_session) WakeKeyRoad();
}

// ---- local actions ------------------------------------------------------------------------------

void CTecontrolCtrl::UpdateScrollBar(int count, int pos) {
  if (!hwnd() || !ScrollBarOn()) return;
  SetScrollRange(hwnd(), SB_VERT, 0, count, FALSE);
  SetScrollPos(hwnd(), SB_VERT, pos, TRUE);
}

void CTecontrolCtrl::ScrollView(int step) {
  TESession *s = m_session;
  if (!s || step == 0) return;
  int count = s->sbCount;
  if (count > 0) {
    if (step < 0)
      sbScrollBack(s, -step);
    else
      sbScrollForward(s, step);
  }
  m_scrollBarPos = std::clamp(m_scrollBarPos + step, 0, std::max(0, count));
  UpdateScrollBar(count, m_scrollBarPos);
}

int CTecontrolCtrl::DoLocalKeyAction(int action) {
  TESession *s = m_session;
  int page = s ? (s->rows / 3) * 2 : 0;
  switch (action) {
    case 455: return 0;  // abort: the keyboard read handles it; nothing else to end here
    case 461: m_printing.PrintScreen(); return 1;
    case 463: FireENextSession(); return 1;
    case 467:
      if (m_pMainConn) m_pMainConn->Break();
      return 1;
    case 469: ScrollView(-1); return 1;
    case 471: ScrollView(-page); return 1;
    case 470: ScrollView(1); return 1;
    case 472: ScrollView(page); return 1;
    case 485: m_selection.CopySelection(0, 0, 0, 0); return 1;
    case 486: m_selection.Paste(0); return 1;
    default: return -1;
  }
}

// ---- the drain ----------------------------------------------------------------------------------

void CTecontrolCtrl::DrainKeyQueue() {
  // Sending may pump messages (CDelay) and so come back here; the running drain takes the keys.
  if (!m_session || m_draining) return;
  m_draining = true;
  struct Reset {
    bool &flag;
    ~Reset() { flag = false; }
  } reset{m_draining};
  if (m_session->vid.localMode == TE_LOCAL_SCANCODE) {
    while (m_session && m_keyCount > 0) {
      char b = static_cast<char>(NextQueuedKey() & 0xFF);
      SendBytes(&b, 1, false, false);
    }
    return;
  }
  while (m_session && m_keyCount > 0) {
    TESession *s = m_session;
    uint32_t v = static_cast<uint32_t>(NextQueuedKey());
    int raw = static_cast<int>(v & 0x7FFFFFFFu);
    sbShowLive(s);
    bool alsoSend = true;
    if (m_dialog.CollectKey(raw, alsoSend)) return;  // the key was collected; the rest wait
    if (!alsoSend) continue;
    if (v == 0) {
      // The NUL key: no key code or character of its own, the byte 0 itself.
      char nul = 0;
      SendBytes(&nul, 1, false, true);
      continue;
    }
    int code = raw, ch = -1;
    if (v & kUnicodeBit) {
      const WCSCode *u2w = GetUnicodeToWCSTable();
      int wcs = (raw > 0 && raw < 0x10000 && u2w) ? u2w[raw] : 0;
      code = wcs ? wcs : raw;
      ch = raw;
    } else {
      const WCSCode *w2u = GetWCSToUnicodeTable();
      if (raw >= 1 && raw < WCS_UNICODE_COUNT && w2u && w2u[raw])
        ch = w2u[raw];
      else if (raw < 256)
        ch = raw;
    }
    if (m_pKeyMap && code >= 455 && code <= 486) {
      int slot = FindKeyMapSlot(m_pKeyMap, code, 0);
      if (slot >= 0) code = slot;
    }
    int byte = 0;
    int how = MapOutputCode(code, &byte, static_cast<const BYTE *>(s->cpEmOut));
    if (how == 0 && isDropWhenUnmapped(code)) return;  // the keys behind wait for the next drain
    // Control codes go out as themselves; a key code without a mapping has no byte of its own
    // (its low byte would be an unrelated control character).
    if (how == 0 && code >= 256) byte = 0;
    const char *seq = emKeyString(s, code);
    if (seq && *seq) {
      std::string bytes(seq);  // the family's buffer may be reused by the next key
      m_dialog.CheckDialogBreak(bytes.data(), static_cast<int>(bytes.size()));
      SendBytes(bytes.data(), static_cast<int>(bytes.size()), false, true);
    } else if ((s->vid.MBMode & 0xF) != 0) {
      if (ch > 0) {
        char16_t c = static_cast<char16_t>(ch);
        SendWide(&c, 1, false);
      }
    } else if (byte != 0) {
      char b = static_cast<char>(byte);
      m_dialog.CheckDialogBreak(&b, 1);
      SendBytes(&b, 1, false, true);
    }
  }
}

// ---- the send path ------------------------------------------------------------------------------

std::string CTecontrolCtrl::ExpandLineEnds(std::string_view in, bool addCR, bool addLF) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    if ((c == '\n' && addCR) || (c == '\r' && addLF))
      out += "\r\n";
    else
      out += c;
  }
  return out;
}

std::string CTecontrolCtrl::ScanCodeBytes(std::string_view in) {
  std::string out;
  for (char c : in) {
    if (c == '\n') {
      out += static_cast<char>(28);
      continue;
    }
    if (c == '\t') {
      out += static_cast<char>(15);
      continue;
    }
    if (c == 0) continue;
    for (int n = 0; n < static_cast<int>(std::size(kScanRows)); ++n) {
      const ScanRow &r = kScanRows[n];
      if (r.plain == c) {
        out += static_cast<char>(n);
        out += static_cast<char>(n | 0x80);
        break;
      }
      if (r.shifted == c) {
        out += static_cast<char>(kShiftMake);
        out += static_cast<char>(n);
        out += static_cast<char>(n | 0x80);
        out += static_cast<char>(kShiftMake | 0x80);
        break;
      }
    }
  }
  return out;
}

int CTecontrolCtrl::SendBytes(const char *bytes, int length, bool echo, bool scanCodes) {
  if (!bytes || length <= 0) return 0;
  std::string given(bytes, static_cast<size_t>(length));  // the caller's buffer may change while pacing
  TESession *s = m_session;
  std::string out;
  bool scanMode = s && s->vid.localMode == TE_LOCAL_SCANCODE;
  if (scanMode && scanCodes)
    out = ScanCodeBytes(given);
  else if (s && !scanMode && (s->AddCR || s->AddLF))
    out = ExpandLineEnds(given, s->AddCR, s->AddLF);
  else
    out = given;
  SendPaced(out.data(), static_cast<int>(out.size()));
  if (m_session && (m_session->DuplexMode == 1 || echo)) {
    for (char c : given) {
      if (!m_session) break;
      TEDisplayChar(m_session, static_cast<unsigned char>(c));
    }
    if (m_session) vidPlaceCaret(m_session);
  }
  m_macro.RecordKeyMacro(out.data(), static_cast<int>(out.size()));
  return 0;
}

std::string CTecontrolCtrl::WideToHostBytes(const char16_t *codes, int count) const {
  std::string out;
  TESession *s = m_session;
  if (!codes || count <= 0) return out;
  int mode = s ? (s->vid.MBMode & 0xF) : 0;
  bool addCR = s && s->AddCR, addLF = s && s->AddLF;
  for (int i = 0; i < count; ++i) {
    uint32_t c = codes[i];
    if ((c == '\n' && addCR) || (c == '\r' && addLF)) {
      out += "\r\n";
      continue;
    }
    if (mode == 1) {
      // A surrogate pair is one character; a lone surrogate cannot be encoded and is dropped.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && codes[i + 1] >= 0xDC00 && codes[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (codes[i + 1] - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        continue;
      }
      appendUtf8(out, c);
    } else if (mode >= 2 && mode <= 4) {
      uint32_t first = mode == 4 ? 129 : 161;
      if (c < first) {
        out += static_cast<char>(c & 0xFF);
        continue;
      }
      const WORD *t = mode == 2 ? GetUnicodeToGB2312Table() : mode == 3 ? GetUnicodeToSJISTable() : GetUnicodeToBig5Table();
      WORD w = t ? t[c] : 0;
      // A character the table cannot encode is dropped rather than sent as two NUL bytes.
      if (!w) continue;
      int hi = (w >> 8) & 0xFF, lo = w & 0xFF;
      if (mode == 2) hi |= 0x80, lo |= 0x80;
      out += static_cast<char>(hi);
      out += static_cast<char>(lo);
    } else if (c != 0) {
      const WCSCode *u2w = GetUnicodeToWCSTable();
      int wcs = u2w ? u2w[c] : 0;
      if (wcs) {
        int b = 0;
        int how = s ? MapOutputCode(wcs, &b, static_cast<const BYTE *>(s->cpEmOut)) : 0;
        if (how != 0 && (b & 0xFF) != 0) out += static_cast<char>(b & 0xFF);
      } else if (c >= 1 && c <= 31) {
        out += static_cast<char>(c);
      }
    }
  }
  return out;
}

int CTecontrolCtrl::SendWide(const char16_t *codes, int count, bool echo) {
  if (!codes || count <= 0) return 0;
  std::u16string given(codes, static_cast<size_t>(count));
  std::string bytes = WideToHostBytes(given.data(), count);
  SendPaced(bytes.data(), static_cast<int>(bytes.size()));
  if (m_session && (m_session->DuplexMode == 1 || echo)) {
    for (char16_t c : given) {
      if (!m_session) break;
      TEDisplayChar(m_session, c);
    }
    if (m_session) vidPlaceCaret(m_session);
  }
  m_macro.RecordKeyMacro(bytes.data(), static_cast<int>(bytes.size()));
  return static_cast<int>(bytes.size());
}

void CTecontrolCtrl::SendPaced(const char *bytes, int length) {
  if (!m_pMainConn || !bytes || length <= 0) return;
  if (m_session && m_session->CDelay > 0) {
    // Each byte is its own write; the message loop runs between bytes, so the window stays
    // responsive. The window (and the connection) may go while it runs.
    std::string copy(bytes, static_cast<size_t>(length));
    for (char c : copy) {
      if (!m_session || !m_pMainConn) break;
      emXmitChar(m_session, static_cast<unsigned char>(c));
    }
    return;
  }
  SendData(bytes, length);
}

void CTecontrolCtrl::FlushHeldSends() {
  if (m_heldSends.empty()) return;
  std::string out;
  out.swap(m_heldSends);
  SendToHost(out.data(), static_cast<int>(out.size()));
  // The buffer takes the next batch's answers, unless it grew past what a batch's answers
  // mostly need: a host that has screens sent back all the time would otherwise have it grow
  // again with every batch, a copy of what it held each time its room doubles.
  constexpr size_t kKeptRoom = 256 * 1024;
  if (out.capacity() <= kKeptRoom && m_heldSends.empty()) {
    out.clear();
    m_heldSends.swap(out);
  }
}

void CTecontrolCtrl::SendByte(int byte) {
  char b = static_cast<char>(byte);
  SendToHost(&b, 1);
}

int CTecontrolCtrl::SendToHost(const char *bytes, int length) {
  if (!m_pMainConn || !bytes || length <= 0 || m_sendClosed) return -1;
  // Paced sends (a character delay) keep their own timing: they are never held.
  if (m_holdSends > 0 && !(m_session && m_session->CDelay > 0)) {
    m_heldSends.append(bytes, static_cast<size_t>(length));
    return 0;
  }
  // A block longer than the pump's area would be refused whole; it goes in pieces instead.
  int piece = m_pMainConn->m_pDataPump ? std::max(1, m_pMainConn->m_pDataPump->MaxWrite()) : length;
  int r = 0;
  for (int off = 0; off < length && m_pMainConn; off += piece) {
    int n = std::min(piece, length - off);
    int written = 0;
    // A key's few bytes go to the host from this thread rather than after the connection's
    // write thread woke, and this thread's loop reads the host's answer itself (no read thread
    // to wake and hand it over): the echo comes back that much sooner. Longer blocks stay with
    // the connection's threads.
    const BYTE *block = reinterpret_cast<const BYTE *>(bytes + off);
    if (length <= kSendNowBytes) WatchHostAfterSend();
    r = length <= kSendNowBytes ? m_pMainConn->WriteNow(block, n, &written) : m_pMainConn->Write(block, n, &written);
    if (r == -1 && (!m_pMainConn->IsAttached() || !m_pMainConn->m_pDataPump->IsOpen())) {
      // No pump to read the end from either: the session ends here.
      PerformDisconnect(false);
      return -1;
    }
    if (r == -1) {
      // The host went away while its output is still being worked through (the answer to a
      // query in a backlog): only the sending side closes. The session ends when the data
      // road reaches the disconnect notice behind the last received byte.
      TraceLog(0x802, "%s: the write failed; sending stops, the received data is still shown\n",
               "CTecontrolCtrl::SendToHost");
      m_sendClosed = 1;
      return -1;
    }
  }
  return r;
}
