/*
 * Gives a terminal control its script-facing base: dispatched properties and methods, tracing,
 * code-page merging, timers and the blocking waits. A call enters through invokeMember, which maps
 * the member id to a getter, setter or wait and traces what it does not handle. A wait stores its
 * condition and puts a code in m_waitFor, then WaitForCondition pumps window messages until a
 * handler puts the same code in m_waitMet or the time runs out. Timer messages go through
 * onMessage to OnTimer, which also decides when the host has been quiet long enough.
 */
#include "te/tecontrol/control/tecontrolbase.h"

#include "platform/clock.h"
#include "platform/com/bstr.h"
#include "util/codepage.h"
#include "util/keynames.h"
#include "util/trace.h"

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

CTeControlBase::CTeControlBase() : plat::ctl::Control(TEControlMemberTable(), TEControlEventTable()) {
  TraceLog(TRACE_WINDOW, "CTeControlBase::CTeControlBase()\n");
  // The product fonts, once per process.
  InstallFonts();
  m_rewrite = new AppRewriteContext();
  RegisterRewriteProc();
}

CTeControlBase::~CTeControlBase() { FreeRewriteContext(); }

void CTeControlBase::NotImplemented(const char *name) { ReportNotImplemented(plat::com::utf8ToUtf16(name)); }

// Leaves only a trace line. The caller gets no error from here, so a script that uses such a
// member goes on running.
void CTeControlBase::ReportNotImplemented(const std::u16string &name) {
  TraceLog(TRACE_INFO, "TeControl method <%s> is not implemented\n", plat::com::utf16ToUtf8(name).c_str());
}

// Takes a zero-terminated key string that starts with the marker 483 and fires the rest as the
// ECommand text: 483, 'a', 'b', 0 fires "ab". False means nothing was fired: a null string,
// another first code, or a marker with nothing after it.
bool CTeControlBase::HandleCommandKey(const char16_t *keys) {
  constexpr char16_t kCommand = 483;
  if (!keys || keys[0] != kCommand) return false;
  std::u16string text;
  for (const char16_t *k = keys + 1; *k; ++k) text += *k;
  if (text.empty()) return false;
  FireECommand(plat::com::utf16ToUtf8(text));
  return true;
}

// Merges "entry=value" lines into a code-page table, which is loaded first when the caller passes
// null and then stays in the caller's pointer. A pair out of range is traced and skipped while the
// rest still merge, so a nonzero result means at least one pair was refused and carries the code
// of the last refusal. A table that cannot be loaded gives 0 as well. Types other than 0, 1 and 8
// are parsed but store nothing.
int CTeControlBase::MergeCodepageFromString(const std::string &text, int type, void *&table) {
  if (!table) table = LoadCodePage(type, "", "");
  if (!table) return 0;
  static const char *kWhere = "CTeControlBase::MergeCodepageFromString";
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  int result = 0;
  size_t p = 0;
  while (p < text.size()) {
    // The entry: the digits before "=" (at most nine kept, other characters skipped).
    std::string entryDigits, valueDigits;
    while (p < text.size() && text[p] != '=') {
      if (isDigit(text[p]) && entryDigits.size() < 9) entryDigits += text[p];
      ++p;
    }
    // Trailing text without a "=" is no entry and ends the merge without changing the result.
    if (p >= text.size()) break;
    ++p;  // the "="
    while (p < text.size() && text[p] != '\r' && text[p] != '\n') {
      if (isDigit(text[p]) && valueDigits.size() < 9) valueDigits += text[p];
      ++p;
    }
    while (p < text.size() && !isDigit(text[p])) ++p;
    // Nine digits at most keep std::stol within a 32-bit long, so it cannot throw for range. A
    // missing number counts as 0: "=7" addresses entry 0. A minus sign is skipped like any other
    // non-digit, so "-5" reads as 5 and neither number is ever negative.
    long entry = entryDigits.empty() ? 0 : std::stol(entryDigits);
    long value = valueDigits.empty() ? 0 : std::stol(valueDigits);
    if (type == 0) {
      if (entry >= 0 && entry <= 255 && value <= 1119) {
        static_cast<uint16_t *>(table)[entry] = static_cast<uint16_t>(value);
      } else {
        TraceLog(TRACE_FAIL, "%s: WCS_IN Value out of range, entry = %d, value = %d\n", kWhere, static_cast<int>(entry),
                 static_cast<int>(value));
        result = -1;
      }
    } else if (type == 1) {
      // This table starts at code 512, so the index is shifted: entry 512 goes to byte 0 and entry
      // 1119 to byte 607. The lower bound must stay, or the subtraction would index before the
      // table.
      if (entry >= 512 && entry <= 1119 && value >= 0 && value <= 255) {
        static_cast<uint8_t *>(table)[entry - 512] = static_cast<uint8_t>(value);
      } else {
        TraceLog(TRACE_FAIL, "%s: WCS_OUT Value out of range, entry = %d, value = %d\n", kWhere, static_cast<int>(entry),
                 static_cast<int>(value));
        result = -2;
      }
    } else if (type == 8) {
      if (entry >= 0 && entry <= 255 && value >= 0 && value <= 65535) {
        static_cast<uint16_t *>(table)[entry] = static_cast<uint16_t>(value);
      } else {
        TraceLog(TRACE_FAIL, "%s: WCS_UNICODE Value out of range, entry = %d, value = %d\n", kWhere,
                 static_cast<int>(entry), static_cast<int>(value));
        result = -1;
      }
    }
  }
  return result;
}

LONG CTeControlBase::GetTraceRoute() { return TraceGetRoute(); }
LONG CTeControlBase::GetTraceMask() { return TraceGetMask(); }
std::string CTeControlBase::GetTraceFilename() { return m_traceFile; }
LONG CTeControlBase::GetShowTraceTime() { return TraceGetTimestamps(); }

// The trace setters change this process's trace first and then pass the value to the main
// connection, if there is one. A value set while disconnected is not forwarded from here later.
void CTeControlBase::SetTraceRoute(LONG v) {
  TraceSetRoute(v);
  if (m_pMainConn) m_pMainConn->SetPropInt(PROP_TRACE_ROUTE, v);
}

void CTeControlBase::SetTraceMask(LONG v) {
  TraceSetMask(v);
  if (m_pMainConn) m_pMainConn->SetPropInt(PROP_TRACE_MASK, v);
}

void CTeControlBase::SetTraceFilename(const std::string &file) {
  m_traceFile = file;
  TraceSetFile(file.c_str());
  if (m_pMainConn) m_pMainConn->SetPropString(PROP_TRACE_FILE, file);
}

// Only the value 2 turns milliseconds on; any other value turns them off. The connection gets the
// value itself, not this yes or no.
void CTeControlBase::SetShowTraceTime(LONG v) {
  // Only the millisecond switch follows the value; the timestamp switch stays as it is.
  TraceSetMilliseconds(v == 2);
  if (m_pMainConn) m_pMainConn->SetPropInt(PROP_TRACE_TIMESTAMPS, v);
}

std::string CTeControlBase::GetVersion() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d.%d.%d (%d)", 4, 12, 5, 5877);
  return buf;
}

// ---- timers -------------------------------------------------------------------------------------

int CTeControlBase::OnCreate() {
  if (WantsTimer530()) SetTimer(hwnd(), kTimer530, 530, nullptr);
  return 0;
}

// Every WM_TIMER ends here, including those the quiet wait posts by hand to wake its loop. Ids
// that OnTimer does not know are swallowed.
LRESULT CTeControlBase::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TIMER) {
    OnTimer(static_cast<UINT_PTR>(wParam));
    return 0;
  }
  return plat::ctl::Control::onMessage(msg, wParam, lParam);
}

void CTeControlBase::OnTimer(UINT_PTR id) {
  switch (id) {
    case kTimer530: OnTimer530(); break;
    case kTimerKeepAlive: OnKeepAliveTimer(); break;
    case kTimerQuiet:
      // A zero m_quietStart means output is under way, so a late timer message cannot end the
      // wait. The elapsed time is checked again because the message may be left from an earlier
      // countdown: with a start at tick 1000 and a quiet time of 500, the wait is met from tick
      // 1500 on. The unsigned subtraction stays right when the tick count wraps.
      if (m_waitFor == 32 && m_quietStart && m_quietTime && m_waitMet != 32 &&
          GetTickCount() - m_quietStart >= static_cast<DWORD>(m_quietTime)) {
        m_waitMet = 32;
        PostMessage(hwnd(), WM_TIMER, kTimerQuiet, 0);  // wakes the waiting loop
      }
      break;
    case kTimerDialog: DialogTimer(); break;
    default: break;
  }
}

void CTeControlBase::StartDialogTimer(UINT ms) {
  KillTimer(hwnd(), kTimerDialog);
  SetTimer(hwnd(), kTimerDialog, ms, nullptr);
}

void CTeControlBase::StopDialogTimer() { KillTimer(hwnd(), kTimerDialog); }

void CTeControlBase::OnKeepAliveChanged() {
  // The old timer goes first, so zero, a negative number or a refused period leaves keep-alive
  // off. The largest period accepted is 2147483 seconds; 30 gives a timer of 30000 ms.
  KillTimer(hwnd(), kTimerKeepAlive);
  LONG seconds = storedValue(147).asLong();
  // A period that does not fit the timer's milliseconds is refused rather than wrapped.
  if (seconds > 0 && seconds <= 0x7FFFFFFF / 1000) SetTimer(hwnd(), kTimerKeepAlive, static_cast<UINT>(seconds) * 1000, nullptr);
}

// ---- waits --------------------------------------------------------------------------------------

bool CTeControlBase::WaitForCondition(DWORD timeoutMs) {
  // Runs the wait the caller has set up in m_waitFor; true when it was met, false on timeout.
  // Messages are dispatched while it waits, since the handlers that signal the condition run on
  // this same thread.
  DWORD start = GetTickCount();
  bool met = false;
  for (;;) {
    plat::pumpPending();
    // The codes are compared whole and are not bit flags: 80 (Sleep) and 112 (attribute) share
    // bits with 16, 32 and 64, so a mask test would mix up different waits. The test follows the
    // pump, so a condition met by the last messages counts even when the time is up.
    if (m_waitFor == m_waitMet) {
      met = true;
      break;
    }
    DWORD spent = GetTickCount() - start;
    // A timeout of 0 gives one pass over the pending messages and never blocks.
    if (timeoutMs == 0 || spent >= timeoutMs) break;
    // Blocks until a message arrives or the rest of the time passes.
    plat::waitForWork(static_cast<int>(std::min<DWORD>(timeoutMs - spent, 0x7FFFFFFF)));
  }
  // Both codes are cleared on either way out, so a signal from this wait cannot satisfy the next
  // one.
  m_waitFor = m_waitMet = 0;
  return met;
}

int CTeControlBase::Sleep(LONG ms) {
  // Sleep is a wait under a code of its own, so messages are still handled while the time passes.
  // Zero or a negative time only pumps once.
  m_waitFor = 80;
  WaitForCondition(ms > 0 ? static_cast<DWORD>(ms) : 0);
  return 0;
}

int CTeControlBase::WaitForConnect(LONG timeoutMs) {
  if (GetIsConnected()) return 1;
  m_waitFor = 1;
  return WaitForCondition(timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0) ? 1 : 0;
}

int CTeControlBase::WaitForDisconnect(LONG timeoutMs) {
  if (!GetIsConnected()) return 1;
  m_waitFor = 2;
  return WaitForCondition(timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0) ? 1 : 0;
}

int CTeControlBase::WaitForString(LONG timeoutMs, LONG row, LONG col, const std::string &text, LONG endRow,
                                  LONG endCol) {
  // Text already on the screen answers at once, without pumping messages. Otherwise the place and
  // text are kept in the members for the later checks of the screen.
  if (MatchString(row, col, text, endRow, endCol)) return 1;
  m_waitRow = row, m_waitCol = col, m_waitEndRow = endRow, m_waitEndCol = endCol;
  m_waitText = text;
  m_waitFor = 4;
  return WaitForCondition(timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0) ? 1 : 0;
}

int CTeControlBase::WaitForScreen(LONG timeoutMs) {
  // Has no check up front: the wait needs a signal of code 8 that comes while it runs.
  m_waitFor = 8;
  return WaitForCondition(timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0) ? 1 : 0;
}

int CTeControlBase::WaitForCursor(LONG timeoutMs, LONG row, LONG col, LONG endRow, LONG endCol,
                                  bool waitForInputReady) {
  // The input-ready step gets the whole timeout, and the cursor wait then starts its own count
  // with the same value, so 2000 ms can become nearly 4000 in all.
  if (waitForInputReady && WaitForInputReady(timeoutMs) == 0) return 0;
  // An end of -1 narrows the range to the start: row 5 with endRow -1 means rows 5 to 5.
  if (endRow == -1) endRow = row;
  if (endCol == -1) endCol = col;
  m_waitRow = row, m_waitCol = col, m_waitEndRow = endRow, m_waitEndCol = endCol;
  m_waitText.clear();
  m_waitFor = 16;
  // The members above must be set before this check, which is given only the code. Setting
  // m_waitMet in advance ends the loop after its first pump, so the result is 1 even with a
  // timeout of 0.
  if (WaitConditionHolds(16)) m_waitMet = 16;  // already there: no wait
  return WaitForCondition(timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0) ? 1 : 0;
}

// Returns when the host has sent nothing for quietMs, or at the timeout; the caller is not told
// which. The countdown starts at once, so a host that is already silent meets it after one quiet
// time. With quietMs of 0 or less there is no timer, and the next HostOutputComplete ends the
// wait.
void CTeControlBase::WaitHostQuiet(LONG timeoutMs, LONG quietMs) {
  m_quietStart = GetTickCount();
  m_quietTime = quietMs > 0 ? quietMs : 0;
  m_waitFor = 32;
  if (m_quietTime) SetTimer(hwnd(), kTimerQuiet, static_cast<UINT>(m_quietTime), nullptr);
  WaitForCondition(timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0);
  KillTimer(hwnd(), kTimerQuiet);
  m_quietStart = 0;
  m_quietTime = 0;
}

void CTeControlBase::WaitForKeys(LONG timeoutMs, const std::string &keys, bool) {
  KeyString codes = StdTextToKeyString(keys);
  // Only a single key can be waited for. Text that gives no key code or several returns at once,
  // without waiting.
  if (codes.size() != 1) return;
  m_waitKey = codes[0];
  m_waitFor = 64;
  WaitForCondition(timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0);
}

int CTeControlBase::WaitForAttrib(LONG row, LONG col, LONG data, LONG mask, LONG plane, LONG timeoutMs,
                                  bool waitForInputReady) {
  if (waitForInputReady && WaitForInputReady(timeoutMs) == 0) return 0;
  m_waitRow = row, m_waitCol = col, m_waitData = data, m_waitMask = mask, m_waitPlane = plane;
  m_waitFor = 112;
  // Evaluates the condition from the members just stored, so they must come first. An attribute
  // that already matches needs no further signal.
  m_waitMet = WaitConditionHolds(112) ? 112 : 0;
  return WaitForCondition(timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0) ? 1 : 0;
}

void CTeControlBase::HostOutputComplete() {
  // Other waits take no notice of the end of output.
  if (m_waitFor != 32) return;
  m_quietStart = GetTickCount();
  if (m_quietTime) {
    // Setting the timer again under the same id restarts the countdown, so the quiet time is
    // measured from the last output.
    SetTimer(hwnd(), kTimerQuiet, static_cast<UINT>(m_quietTime), nullptr);
  } else {
    // No quiet time was asked for, so the end of output is enough. The posted message only gets
    // the loop out of its blocking wait; OnTimer does nothing more with it.
    m_waitMet = 32;
    PostMessage(hwnd(), WM_TIMER, kTimerQuiet, 0);
  }
}

void CTeControlBase::HostOutputPending() {
  if (m_waitFor != 32 || !m_quietTime) return;
  // Output is on its way, so the countdown stops until HostOutputComplete starts it anew. Killing
  // a timer does not remove a WM_TIMER already in the queue; the zero start makes OnTimer ignore
  // that one.
  KillTimer(hwnd(), kTimerQuiet);
  m_quietStart = 0;
}

// Dispatches by member kind and id. The caller must supply as many arguments as the case indexes;
// only LoadKeyboard tests for its optional second one. A wait member does not return until its
// wait ends, with messages handled meanwhile.
HRESULT CTeControlBase::invokeMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool put = flags & DISPATCH_PROPERTYPUT;
  auto intProp = [&](int &field) {
    if (put)
      field = args[0].asLong();
    else
      result = Variant::fromLong(field);
  };
  // The new value must be in the store before this runs, because OnKeepAliveChanged reads it from
  // there and not from args.
  if (m.kind == MemberKind::Property && m.id == 147) {  // KeepAlive: stored, then applied
    OnKeepAliveChanged();
    return S_OK;
  }
  if (m.kind == MemberKind::Property && m.form == plat::ctl::PropForm::GetSet) {
    switch (m.id) {
      case 137:
        // The void cast gives both branches of the conditional the same type, as the setter
        // returns nothing.
        put ? SetTraceRoute(args[0].asLong()) : void(result = Variant::fromLong(GetTraceRoute()));
        return S_OK;
      case 138:
        put ? SetTraceMask(args[0].asLong()) : void(result = Variant::fromLong(GetTraceMask()));
        return S_OK;
      case 139:
        put ? SetTraceFilename(args[0].asText()) : void(result = Variant::fromText(GetTraceFilename()));
        return S_OK;
      case 163:
        put ? SetShowTraceTime(args[0].asLong()) : void(result = Variant::fromLong(GetShowTraceTime()));
        return S_OK;
      case 143:
        if (put) break;  // SetVersion keeps the default
        result = Variant::fromText(GetVersion());
        return S_OK;
      case 158:  // VVXML
        put ? SetVVXML(args[0].asText()) : void(result = Variant::fromText(GetVVXML()));
        return S_OK;
      case 159:  // VVRuntime
        put ? SetVVRuntime(args[0].asText()) : void(result = Variant::fromText(GetVVRuntime()));
        return S_OK;
      case 160:  // VVThreshold
        put ? SetVVThreshold(args[0].asLong()) : void(result = Variant::fromLong(GetVVThreshold()));
        return S_OK;
      case 149: intProp(m_fieldDots); return S_OK;
      case 154: intProp(m_useUrl); return S_OK;
      case 155: intProp(m_drawUrl); return S_OK;
      case 156: intProp(m_notAnEmulator); return S_OK;
      case 161:
        put ? SetMatchingFile(args[0].asText16()) : void(result = Variant::fromText16(m_matchingFile));
        return S_OK;
      case 162:
        put ? SetKeymapFile(args[0].asText16()) : void(result = Variant::fromText16(m_keymapFile));
        return S_OK;
      default: break;
    }
  } else if (m.kind == MemberKind::Method) {
    switch (m.id) {
      // These two answer 0 without doing any work, so a script that calls them can go on.
      case 268:  // WinHLLAPI_Register
      case 284:  // WaitForAppAvailable
        result = Variant::fromLong(0);
        return S_OK;
      case 269: return S_OK;  // WinHLLAPI_UnRegister
      case 178:  // LoadKeyboard, base form (a control with keyboard files answers it first)
        result = Variant::fromLong(LoadKeyboard(args[0].asText(), args.size() > 1 ? args[1].asText() : std::string()));
        return S_OK;
      case 258: result = Variant::fromLong(WaitForConnect(args[0].asLong())); return S_OK;
      case 259: result = Variant::fromLong(WaitForDisconnect(args[0].asLong())); return S_OK;
      case 260:
        result = Variant::fromLong(WaitForString(args[0].asLong(), args[1].asLong(), args[2].asLong(), args[3].asText(),
                                                 args[4].asLong(), args[5].asLong()));
        return S_OK;
      case 261: result = Variant::fromLong(WaitForScreen(args[0].asLong())); return S_OK;
      case 274:
        result = Variant::fromLong(WaitForCursor(args[0].asLong(), args[1].asLong(), args[2].asLong(), args[3].asLong(),
                                                 args[4].asLong(), args[5].asBool()));
        return S_OK;
      case 275: WaitHostQuiet(args[0].asLong(), args[1].asLong()); return S_OK;
      case 276: WaitForKeys(args[0].asLong(), args[1].asText(), args[2].asBool()); return S_OK;
      case 282: result = Variant::fromLong(Sleep(args[0].asLong())); return S_OK;
      case 283: result = Variant::fromLong(WaitForInputReady(args[0].asLong())); return S_OK;
      case 285:
        result = Variant::fromLong(WaitForAttrib(args[0].asLong(), args[1].asLong(), args[2].asLong(), args[3].asLong(),
                                                 args[4].asLong(), args[5].asLong(), args[6].asBool()));
        return S_OK;
      default: break;
    }
  }
  // Reached by any member without a case above and by a put of the version. It is traced and still
  // answered with S_OK, so the calling script does not fail.
  NotImplemented(TEMemberSlotName(m, flags).c_str());
  return S_OK;
}
