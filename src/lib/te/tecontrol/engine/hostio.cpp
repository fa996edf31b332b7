// Received bytes into the emulation, local display, sending to the host and the answerback.
#include <cctype>
#include <cstring>

#include "te/tecontrol/engine/engine.h"
#include "util/runtime.h"

namespace {
int displayByte(TESession *s, int byte) {
  byte &= 0xFF;
  if (s->captureState == 2 && !(s->printers[s->curPrinter].state & 4)) capture(s, byte);
  // Pass-through printing (bit 2) takes the byte; aux input to the host (bit 0) leaves host
  // output on the screen, so the host can still end it (ESC [ 6 i, ESC d SP).
  if (s->localPrintState & 4) return tprint(s, byte);
  return emInput(s, byte);
}
}  // namespace

int TEDisplayChar(TESession *s, int byte) { return TEDisplayCharEx(s, byte, false, nullptr); }

namespace {
// The host road's call into the engine under way: the session stays whole until the outermost
// call returns, whatever a handler of an event it fires does (TEDeleteSession).
class EngineCall {
 public:
  explicit EngineCall(TESession *s) : s_(s) { ++s_->engineDepth; }
  ~EngineCall() {
    if (--s_->engineDepth == 0 && s_->deleteWhenIdle) TEDeleteSession(s_);
  }
  EngineCall(const EngineCall &) = delete;
  EngineCall &operator=(const EngineCall &) = delete;

 private:
  TESession *s_;
};
}  // namespace

int TEDisplayCharEx(TESession *s, int byte, bool goesOn, bool *stopped) {
  if (stopped) *stopped = false;
  if (!s || s->deleteWhenIdle) return 0;
  const EngineCall call(s);
  if (!goesOn) ++s->printRun;
  if (!stopped) return displayByte(s, byte);
  s->inputBreak = 0;
  const int r = displayByte(s, byte);
  *stopped = s->inputBreak != 0;
  s->inputBreak = 0;
  return r;
}

size_t TEDisplayBlock(TESession *s, const uint8_t *bytes, size_t count) {
  return TEDisplayBlockEx(s, bytes, count, false, nullptr);
}

size_t TEDisplayBlockEx(TESession *s, const uint8_t *bytes, size_t count, bool goesOn, bool *stopped) {
  if (stopped) *stopped = false;
  if (!s || count == 0) return 0;
  if (s->deleteWhenIdle) return count;  // for a session that is going: taken, and dropped
  const EngineCall call(s);
  if (!goesOn) ++s->printRun;  // the owner may have changed the screen since the last block
  s->inputBreak = 0;
  size_t used = 0;
  // Capture and pass-through printing look at every byte: those keep the byte-wise path.
  if (s->captureState != 2 && !(s->localPrintState & 4) && s->ops && s->ops->inputBlock) {
    // A block that comes while the whole window waits for its paint is taken without drawing.
    const bool quiet = s->ops->showsOnlyCells && vidQuietStart(s);
    used = s->ops->inputBlock(s, bytes, count);
    if (quiet) vidQuietEnd(s);
  }
  if (used == 0)
    do displayByte(s, bytes[used++]);
    while (used < count && !s->inputBreak);
  if (stopped) *stopped = s->inputBreak != 0;
  s->inputBreak = 0;
  return used;
}

namespace {
void showLocal(TESession *s, int byte) {
  if (s->Quiet && s->captureState == 2)
    capture(s, byte);
  else
    TEDisplayChar(s, byte);
}
}  // namespace

int TEDisplayMapped(TESession *s, int byte) {
  if (!s) return 0;
  byte &= 0xFF;
  if (byte == s->WRUChar && s->wruSet && !s->WRU.empty()) {
    TEXmitString(s, s->WRU.c_str());
    return 0;
  }
  if (s->stripParity) byte &= 0x7F;
  if ((s->AddLF && byte == '\r') || (s->AddCR && byte == '\n')) {
    showLocal(s, '\r');
    byte = '\n';
  }
  showLocal(s, byte);
  return 0;
}

int emXmitChar(TESession *s, int byte) {
  int r = TESendChar(s, byte & 0xFF);
  if (s->CDelay > 0) PumpMessagesFor(static_cast<DWORD>(s->CDelay));
  return r;
}

// A reply goes to the host as one block unless each byte is paced (a character delay), which
// needs the bytes one at a time, or the owner takes single bytes only.
void emXmitBytes(TESession *s, const char *bytes, int length) {
  if (!bytes || length <= 0) return;
  if (s->CDelay <= 0 && s->hooks.sendData) {
    TESendData(s, bytes, length);
    return;
  }
  for (int i = 0; i < length; ++i) emXmitChar(s, static_cast<unsigned char>(bytes[i]));
}

int emXmitString(TESession *s, const char *text) {
  if (!text) return 0;
  for (const char *p = text; *p; ++p) emXmitChar(s, static_cast<unsigned char>(*p));
  return 0;
}

int TEXmitString(TESession *s, const char *text) { return emXmitString(s, text); }

int emXmitKeyString(TESession *s, const char *text) {
  if (!text) return 0;
  size_t n = strlen(text);
  if (s->DuplexMode == 1)
    for (size_t i = 0; i < n; ++i) emInput(s, static_cast<unsigned char>(text[i]));
  return TESendData(s, text, static_cast<int>(n));
}

int emSendKey(TESession *s, int keyCode) {
  const char *seq = emKeyString(s, keyCode);
  if (!seq) return 0;
  return emXmitKeyString(s, seq);
}

const char *emDefaultKeyString(TESession *s, int k) {
  char *kb = s->keyBuf;
  auto esc = [kb](char c) {
    kb[0] = 27, kb[1] = ']', kb[2] = c, kb[3] = 0;
    return kb;
  };
  if (k >= 256 && k <= 267) return esc(static_cast<char>('M' + (k - 256)));
  switch (k) {
    case 276:
      return esc('A');
    case 277:
      return esc('B');
    case 278:
      return esc('C');
    case 279:
      return esc('D');
    case 280:
      return esc('H');
    default:
      break;
  }
  // A keypad digit lives in the byte after the escape buffer, so it never runs into it.
  if (k >= 281 && k <= 290) {
    kb[4] = static_cast<char>('0' + (k - 281));
    kb[5] = 0;
    return kb + 4;
  }
  switch (k) {
    case 291:
      return "-";
    case 292:
      return ",";
    case 293:
      return ".";
    case 294:
      return "\r";
    case 301:
    case 308:
      return "\x7f";
    case 314:
      return "*";
    case 315:
      return "+";
    case 316:
      return "/";
    case 319:
      return "\b";
    default:
      return nullptr;
  }
}

void emSetKeyString(TESession *s, int index, const char *text) {
  if (index < 0 || index >= TE_KEY_STRINGS) return;
  s->keyStrings[index] = text ? text : "";
}

void emFreeKeyStrings(TESession *s) {
  for (auto &k : s->keyStrings) k.clear();
}

int TEParseEscapedString(const char *text) {
  if (!text || !*text) return 0;
  bool hex = text[0] == 'x' || text[0] == 'X';
  int value = 0;
  int i = hex ? 1 : 0;
  // At most three characters including the x, and never past the end of the text.
  for (; i < 3 && text[i]; ++i) {
    char c = text[i];
    if (hex) {
      value *= 16;
      if (isxdigit(static_cast<unsigned char>(c)))
        value += isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
    } else {
      if (c < '0' || c > '7') return 0;
      value = value * 8 + (c - '0');
    }
  }
  return value > 255 ? 0 : value;
}

std::string TEExpandEscapes(const char *text) {
  std::string out;
  if (!text) return out;
  size_t n = strlen(text);
  size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (c != '\\' || i + 1 >= n) {
      out += c;
      ++i;
      continue;
    }
    char e = text[i + 1];
    switch (e) {
      case 'r':
        out += '\r';
        i += 2;
        continue;
      case 'n':
        out += '\n';
        i += 2;
        continue;
      case 't':
        out += '\t';
        i += 2;
        continue;
      case 'v':
        out += '\v';
        i += 2;
        continue;
      case 'f':
        out += '\f';
        i += 2;
        continue;
      case 'b':
        out += '\b';
        i += 2;
        continue;
      case 'e':
        out += '\x1b';
        i += 2;
        continue;
      case '$':
      case '^':
      case '"':
      case '\'':
      case '-':
        out += e;
        i += 2;
        continue;
      case '\\':
        if (i + 2 < n && text[i + 2] == '@') {
          out += '@';
          i += 3;
        } else {
          out += '\\';
          i += 2;
        }
        continue;
      default:
        break;
    }
    if (e == 'x' || e == 'X' || (e >= '0' && e <= '9')) {
      // The escape consumes its full width, but never more than the text holds.
      size_t width = (e == 'x' || e == 'X') ? 4 : 4;
      size_t avail = n - i;
      out += static_cast<char>(TEParseEscapedString(text + i + 1));
      i += std::min(width, avail);
      continue;
    }
    out += '\\';
    out += e;
    i += 2;
  }
  return out;
}

int TESetWRU(TESession *s, const char *text) {
  if (!text) return -1;
  s->WRU = TEExpandEscapes(text);
  s->wruSet = true;
  return 0;
}
