/*
 * Interprets a login script against a host, one byte at a time. Run takes every received byte and
 * tick, and m_state picks what it does: match input (1), leave a pause or an unanswered request
 * (2, 4, 6), or send the user name or password (5, 7). Then execute goes on at m_pc, gathering
 * literal bytes in m_out and flushing them before a code that sends or waits. A case wait moves
 * m_pc behind the matched text, or back to the loop start on a timeout. Reset has to precede the
 * first Run, because it sets the deadline that matches are checked against.
 */
#include "te/tecontrol/dialog/zeldialog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "util/escape.h"
#include "util/scramble.h"
#include "util/strings.h"
#include "util/trace.h"

namespace {
// scriptByte also gives 0 past the last byte, so running off the script and reaching its end are
// the same case.
constexpr int kEnd = 0;
constexpr int kBreak = 2;      // ^B
constexpr int kPort = 3;       // ^C
constexpr int kField = 5;      // ^E
constexpr int kFlushIn = 6;    // ^F
constexpr int kNode = 8;       // ^H
constexpr int kLiteral = 11;   // ^K
constexpr int kLoop = 12;      // ^L
constexpr int kSingle = 14;    // ^N
constexpr int kPassword = 16;  // ^P
constexpr int kResult = 18;    // ^R
constexpr int kCase = 19;      // ^S
constexpr int kTimeout = 20;   // ^T
constexpr int kUser = 21;      // ^U
constexpr int kPause = 23;     // ^W
constexpr int kNul = 26;       // ^Z
constexpr const char *kRun = "ZelDialog::Run";

// Whether tick count a is later than b, across the wrap of the 32-bit count.
bool later(DWORD a, DWORD b) { return static_cast<int32_t>(a - b) > 0; }
}  // namespace

ZelDialog::ZelDialog(DialogPort *port, std::string script) : port_(port), m_script(std::move(script)) {
  // The script is a zero-terminated text: whatever follows an embedded byte 0 is not part of it.
  if (size_t z = m_script.find('\0'); z != std::string::npos) m_script.resize(z);
}

// The port is borrowed, not deleted, and must still be alive here: an object destroyed in the
// middle of a case wait puts the session's capture state back.
ZelDialog::~ZelDialog() {
  if (m_captureSaved && port_) port_->setCaptureState(m_savedCapture);
}

// Leaves a saved capture state alone, so after a Reset during a wait the original setting can
// still be restored.
void ZelDialog::Reset() {
  m_loopCount = 0;
  m_trace = 1;
  for (auto &c : m_cases) c.clear();
  m_caseCount = 0;
  m_caseTextUsed = 0;
  m_caseDeadline = 0;
  m_echo = 0;
  m_matchedCase = 0;
  m_pc = 0;
  m_timedOut = 0;
  m_caseTimeout = 30;
  m_resultValue = 1;
  // One minute for the whole dialog. It is compared only when a case matches, so it does not cut
  // off a wait by itself.
  m_deadline = GetTicks() + 60000;
  m_loopPc.reset();
  m_recv.clear();
  m_out.clear();
  m_queue.clear();
  m_state = 0;
  m_multiCase = 1;
}

// Trades the new byte for the oldest one held back, which keeps arrival order: with a, b queued
// and c arriving, a is returned and b, c remain. With an empty queue the argument comes straight
// back, so -1 in and -1 out means nothing is left to match.
int ZelDialog::NextInput(int byte) {
  if (m_queue.empty()) {
    m_queue.shrink_to_fit();
    return byte;
  }
  if (byte > 0) QueueInput(byte);
  int oldest = m_queue.front();
  m_queue.pop_front();
  return oldest;
}

void ZelDialog::QueueInput(int byte) {
  // A host that floods while the script pauses cannot grow the queue without end.
  if (m_queue.size() >= kQueueLimit) {
    TraceLog(TRACE_DIALOG | TRACE_FAIL, "%s: input queue full, byte dropped\n", kRun);
    return;
  }
  m_queue.push_back(byte);
}

void ZelDialog::TraceText(const std::string &text) { TraceLog(TRACE_DIALOG, "%s\n", text.c_str()); }

int ZelDialog::fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  TraceV(TRACE_DIALOG | TRACE_FAIL, format, args, true);
  va_end(args);
  return kScriptError;
}

void ZelDialog::traceCode(int code) {
  if (m_trace) TraceText(EscapeCharString(code, 1));
}

// A number cut off by the end of the script fails too, as scriptByte gives 0 there; *value is then
// left untouched.
bool ZelDialog::twoDigits(size_t at, int *value) const {
  int a = scriptByte(at), b = scriptByte(at + 1);
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  *value = 10 * (a - '0') + (b - '0');
  return true;
}

// All or nothing: a piece that does not fit leaves the pending output as it was. The limit counts
// bytes before flush decodes them.
bool ZelDialog::appendOutput(const char *bytes, size_t n) {
  if (m_out.size() + n > kOutputSize) return false;
  m_out.append(bytes, n);
  return true;
}

void ZelDialog::flush() {
  if (m_out.empty()) return;
  TraceDump(TRACE_MACRO, "ZelDialog::chkout", m_out.data(), static_cast<int>(m_out.size()));
  // The script writes control and quoted characters in escaped form; a ^Z byte 0 in the pending
  // output is sent as a byte 0 between the decoded pieces around it.
  std::string sent;
  size_t start = 0;
  while (true) {
    // The decoder is handed a C string, which would stop at a byte 0, so the output is cut there:
    // a, b, 0, c goes out as the decoded "ab", a byte 0 and the decoded "c".
    size_t z = m_out.find('\0', start);
    std::string piece = m_out.substr(start, z == std::string::npos ? std::string::npos : z - start);
    sent += EscapeString(piece.c_str(), 0);
    if (z == std::string::npos) break;
    sent += '\0';
    start = z + 1;
  }
  m_out.clear();
  SendText(sent);
}

// Clear texts (unscrambled fields, user name, password) are sent and never traced.
void ZelDialog::sendSecret(const std::string &text) { SendText(text); }

std::optional<std::string> ZelDialog::decrypt(const std::string &text) {
  if (text.empty() || text[0] != kField) return text;
  size_t formLength = text.size() - 1;
  char clear[SCRAMBLE_MAX_TEXT + 1];
  int n = -1;
  // A form that is too long is not unscrambled at all; n stays -1 and takes the same error path as
  // a failed one.
  if (formLength <= static_cast<size_t>(SCRAMBLE_MAX_FORM))
    n = UnscrambleText(text.c_str() + 1, clear, static_cast<int>(formLength));
  if (n < 0 || static_cast<size_t>(n) > kFieldSize) {
    TraceLog(TRACE_FAIL, "%s:%d error %d\n", "ZelDialog::decrypt", __LINE__, kDecryptError);
    OutError(kDecryptError);
    return std::nullopt;
  }
  std::string result(clear, static_cast<size_t>(n));
  std::fill(clear, clear + sizeof clear, 0);
  return result;
}

// Accepted only while ^U waits for it (state 4); at other times the text is dropped. State 5 makes
// the Run below send the name and go on with the script.
int ZelDialog::ReceiveUserName(const std::string &text) {
  if (m_state != 4) return kWaiting;
  m_state = 5;
  m_userName = text;
  return Run(0);
}

int ZelDialog::ReceivePassword(const std::string &text) {
  if (m_state != 6) return kWaiting;
  m_state = 7;
  m_password = text;
  return Run(0);
}

int ZelDialog::Run(int input) {
  if (!port_ || !port_->hasSession()) return kTimedOut;
  switch (m_state) {
    case 1: {
      int r = caseStep(input);
      if (r != kContinue) return r;
      break;
    }
    case 2:
    case 4:
    case 6:
      // Bytes are held for the next case wait, while a tick or 0 resumes the script. In states 4
      // and 6 that would pass over the missing answer, so ^U and ^P stop the timer before they
      // enter them.
      if (input > 0) {
        QueueInput(input);
        return kWaiting;
      }
      m_state = 0;
      break;
    case 5:
    case 7: {
      flush();
      // The getters are virtual: ZelDialogWin supplies its own texts here in place of the ones
      // stored by ReceiveUserName and ReceivePassword.
      sendSecret(m_state == 5 ? GetUserNameText() : GetPasswordText());
      m_state = 0;
      break;
    }
    default:
      // A byte that arrives while the script runs is held back for its next case wait.
      if (input > 0 && input <= 255) QueueInput(input);
      break;
  }
  return execute();
}

int ZelDialog::execute() {
  m_state = 0;
  while (true) {
    int c = scriptByte(m_pc);
    // m_pc is not moved past the end, so a further Run ends the same way.
    if (c == kEnd) {
      flush();
      return kEnded;
    }
    ++m_pc;
    switch (c) {
      case kBreak:
        flush();
        traceCode(c);
        SendBreak();
        break;
      case kPort:
        flush();
        traceCode(c);
        SendText(std::to_string(GetPortNumber()));
        break;
      case kField: {
        flush();
        traceCode(c);
        size_t close = m_script.find(static_cast<char>(kField), m_pc);
        if (close == std::string::npos) return fail("%s: Decrypt field must be enclosed by ^E\n", kRun);
        // Starts at the opening ^E, which decrypt needs to recognise a field, and leaves out the
        // closing one. With ^E at 10 and 14, m_pc is 11, the field is bytes 10 to 13 and the
        // script goes on at 15.
        std::string field = m_script.substr(m_pc - 1, close - (m_pc - 1));
        if (field.size() > kOutputSize) return fail("%s: Output exceeds %zu bytes\n", kRun, kOutputSize);
        m_pc = close + 1;
        std::optional<std::string> text = decrypt(field);
        if (!text) return kScriptError;
        sendSecret(*text);
        break;
      }
      case kFlushIn:
        flush();
        traceCode(c);
        DiscardInput();
        break;
      case kNode:
        flush();
        traceCode(c);
        SendText(GetNodeText());
        break;
      case kLiteral: {
        if (m_pc >= m_script.size()) return fail("%s: ^K at the end of the script\n", kRun);
        if (!appendOutput(&m_script[m_pc], 1))
          return fail("%s: Output exceeds %zu bytes\n", kRun, kOutputSize);
        ++m_pc;
        break;
      }
      case kLoop: {
        int n = 0;
        if (!twoDigits(m_pc, &n)) return fail("%s: ^L needs two digits\n", kRun);
        m_loopCount = n;
        m_pc += 2;
        // Only the place after the digits is noted here; the jump back is made by caseStep when a
        // wait times out.
        m_loopPc = m_pc;
        TraceLog(TRACE_DIALOG, "^L%02d\n", n);
        break;
      }
      case kSingle:
        traceCode(c);
        // From here on "|" is ordinary case text; only Reset turns multiple cases on again.
        m_multiCase = 0;
        break;
      case kPassword:
        StopTimer();
        flush();
        traceCode(c);
        m_state = 6;
        return kNeedPassword;
      // The digits are optional at the end of the script: ^R keeps the matched case with result 1,
      // ^R2 gives case 2 with result 1, and ^R20 gives case 2 with result 0.
      case kResult: {
        flush();
        m_resultValue = 1;
        int a = scriptByte(m_pc);
        if (a) {
          if (a < '0' || a > '9') return fail("%s: ^R needs digits\n", kRun);
          m_matchedCase = a - '0';
          int b = scriptByte(m_pc + 1);
          if (b) {
            if (b < '0' || b > '9') return fail("%s: ^R needs digits\n", kRun);
            m_resultValue = b - '0';
          }
        }
        TraceLog(TRACE_DIALOG, "^R%d%d\n", m_matchedCase, m_resultValue);
        m_pc = m_script.size();
        return kEnded;
      }
      case kCase: {
        flush();
        int r = startCaseWait();
        if (r != kContinue) return r;
        break;
      }
      case kTimeout: {
        int n = 0;
        if (!twoDigits(m_pc, &n)) return fail("%s: ^T needs two digits\n", kRun);
        m_caseTimeout = n;
        m_pc += 2;
        TraceLog(TRACE_DIALOG, "^T%02d\n", n);
        break;
      }
      case kUser:
        StopTimer();
        flush();
        traceCode(c);
        m_state = 4;
        return kNeedUserName;
      case kPause:
        flush();
        traceCode(c);
        m_state = 2;
        StartTimer(1000);
        return kWaiting;
      case kNul: {
        traceCode(c);
        char zero = 0;
        if (!appendOutput(&zero, 1)) return fail("%s: Output exceeds %zu bytes\n", kRun, kOutputSize);
        break;
      }
      default: {
        char byte = static_cast<char>(c);
        if (!appendOutput(&byte, 1)) return fail("%s: Output exceeds %zu bytes\n", kRun, kOutputSize);
        break;
      }
    }
  }
}

// Parses the case whose text starts at `at` into the next free slot; *end is where its text
// ended (a ^S, a "|" or the end of the script). Returns kContinue or a script error.
int ZelDialog::parseCase(size_t at, size_t *end) {
  if (m_caseCount >= kMaxCases) return fail("%s: Too many cases %d\n", kRun, m_caseCount + 1);
  std::string text;
  size_t j = at;
  size_t resume;
  while (true) {
    int c = scriptByte(j);
    if (c == kEnd) {
      resume = j;
      break;
    }
    if (c == kCase) {
      resume = j + 1;
      break;
    }
    // The "|" is not consumed, so that startCaseWait finds it and opens the next case there.
    if (c == '|' && m_multiCase == 1) {
      resume = j;
      break;
    }
    if (c == kLiteral && j + 1 < m_script.size()) ++j;  // the next byte belongs to the text
    text += m_script[j];
    ++j;
  }
  // A text as long as the receive window or longer could never equal it, so 131 characters are the
  // most allowed.
  if (text.size() >= kRecvSize) return fail("%s: Case text exceeds %zu bytes\n", kRun, kRecvSize - 1);
  if (m_caseTextUsed + text.size() + 1 > kCaseTextSize)
    return fail("%s: Case text exceeds %zu bytes\n", kRun, kCaseTextSize);
  m_caseTextUsed += text.size() + 1;
  m_cases[m_caseCount] = std::move(text);
  m_caseResume[m_caseCount] = resume;
  ++m_caseCount;
  *end = j;
  return kContinue;
}

int ZelDialog::startCaseWait() {
  m_caseCount = 0;
  m_caseTextUsed = 0;
  size_t end = 0;
  if (int r = parseCase(m_pc, &end); r != kContinue) return r;
  if (m_multiCase == 1) {
    // Every "|" further on that ^K does not quote opens another case of this wait.
    size_t j = scriptByte(end) == kCase ? end + 1 : end;
    while (j < m_script.size()) {
      int c = scriptByte(j);
      // Skips the quoted byte as well, so a "|" or ^S after ^K opens nothing.
      if (c == kLiteral) {
        j += 2;
        continue;
      }
      if (c != '|') {
        ++j;
        continue;
      }
      if (scriptByte(j + 1) != kCase) return fail("%s: Bad multiple case syntax\n", kRun);
      if (int r = parseCase(j + 2, &end); r != kContinue) return r;
      j = scriptByte(end) == kCase ? end + 1 : end;
    }
  }
  TraceLog(TRACE_DIALOG, "^S\n");
  if (port_) {
    // A value still saved from an interrupted wait is the session's own setting; reading again
    // would save the 1 set below.
    if (!m_captureSaved) {
      m_savedCapture = port_->captureState();
      m_captureSaved = true;
    }
    port_->setCaptureState(1);
  }
  m_timedOut = 0;
  StartTimer(1000);
  m_recv.clear();
  m_matchedCase = 0;
  // ^T05 gives the current ticks plus 5000; ^T00 gives 0, which means a wait without a deadline.
  m_caseDeadline = m_caseTimeout ? GetTicks() + static_cast<DWORD>(m_caseTimeout) * 1000 : 0;
  m_echo = m_trace ? 2 : 0;
  m_state = 1;
  // Bytes held back while the script was busy are matched before new ones.
  return caseStep(-1);
}

int ZelDialog::caseStep(int input) {
  if (input == 0 || input < -1 || input > 255) return kWaiting;
  input = NextInput(input);
  while (true) {
    // Checked before every byte, so a text completed too late does not match.
    if (m_caseDeadline && later(GetTicks(), m_caseDeadline)) {
      if (m_captureSaved && port_) {
        port_->setCaptureState(m_savedCapture);
        m_captureSaved = false;
      }
      // With ^L03 the first two timeouts leave 2 and 1 and jump back; the third reaches 0 and ends
      // the wait as timed out.
      if (m_loopPc && --m_loopCount != 0) {
        m_pc = *m_loopPc;
        m_state = 0;
        TraceLog(TRACE_DIALOG, "^L%02d\n", m_loopCount);
        return kContinue;
      }
      m_timedOut = 1;
      return kTimedOut;
    }
    if (input == -1) {
      // Asks for the next tick, so that the deadline is noticed even when the host stays silent.
      StartTimer(1000);
      return kWaiting;
    }
    if (m_echo == 2) TraceText(EscapeCharString(input, 1));
    if (matchInput(input)) {
      m_state = 3;
      if (m_captureSaved && port_) {
        port_->setCaptureState(m_savedCapture);
        m_captureSaved = false;
      }
      if (later(GetTicks(), m_deadline)) {
        m_timedOut = 1;
        return kTimedOut;
      }
      m_pc = m_caseResume[m_matchedCase];
      return kContinue;
    }
    // Works through the bytes held back until NextInput gives -1.
    input = NextInput(-1);
  }
}

// Keeps in m_recv the longest tail of the input that could still begin a case. For the case
// "login:", "lo" followed by "l" makes "lol", which is shortened to "ol" and then to "l", and
// matching goes on from there.
bool ZelDialog::matchInput(int byte) {
  if (port_ && port_->stripParity()) byte &= 0x7F;
  // With parity stripped, 0x80 becomes 0 and is ignored like a plain NUL.
  if (byte == 0) return false;
  // Case texts are kept as the script writes them, undecoded, so the received byte is added in
  // escaped form to compare alike.
  m_recv += EscapeCharString(byte, 2);
  // The window keeps its newest characters; no case is longer than it (checked when parsed).
  if (m_recv.size() > kRecvSize - 1) m_recv.erase(0, m_recv.size() - (kRecvSize - 1));
  while (!m_recv.empty()) {
    bool prefix = false;
    for (int i = 0; i < m_caseCount; ++i) {
      TraceLog(TRACE_DIALOG, "Comparing [%s] with [%s]\n", m_cases[i].c_str(), m_recv.c_str());
      // Cases are tried in script order, so the first of two equal texts wins. An empty case text
      // cannot match, as the window holds at least one character here.
      if (m_cases[i] == m_recv) {
        m_recv.clear();
        m_matchedCase = i;
        TraceLog(TRACE_DIALOG, "** Found %s\n", m_cases[i].c_str());
        return true;
      }
      if (m_cases[i].compare(0, m_recv.size(), m_recv) == 0) prefix = true;
    }
    if (prefix) return false;
    m_recv.erase(0, 1);
  }
  return false;
}
