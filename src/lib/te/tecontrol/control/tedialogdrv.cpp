#include "te/tecontrol/control/tedialogdrv.h"

#include <algorithm>
#include <cstdio>

#include "platform/com/bstr.h"
#include "platform/ui/window.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/control/zeldialogwin.h"
#include "te/tecontrol/engine/engine.h"
#include "util/escape.h"
#include "util/keymap.h"
#include "util/keynames.h"
#include "util/trace.h"

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

namespace {
constexpr int kEtx = 3, kEnq = 5;
constexpr int kAbortAction = 455;
// The timer that a time-out of the modal loop kills.
constexpr UINT_PTR kLoopTimer = 5;

bool isLoopInput(UINT msg) { return msg == WM_COMMAND || (msg >= WM_LBUTTONDOWN && msg <= WM_MBUTTONDBLCLK); }
}  // namespace

TeDialogDriver::TeDialogDriver(CTecontrolCtrl &c) : c_(c) {}

TeDialogDriver::~TeDialogDriver() = default;

// ---- the modal loop ---------------------------------------------------------------------------

int TeDialogDriver::DoMessageLoopEx(int allWindows, int pumpAfterData, int timeoutMs, int) {
  Frame f;
  return runLoop(f, allWindows, pumpAfterData, timeoutMs);
}

int TeDialogDriver::runLoop(Frame &f, int allWindows, int pumpAfterData, int timeoutMs) {
  if (timeoutMs > 0 && !m_deadlineArmed) {
    m_deadline = plat::loopNowMs() + static_cast<uint64_t>(timeoutMs);
    m_deadlineArmed = true;
  }
  TraceLog(0x10, "CTecontrolCtrl::DoMessageLoopEx -- Entry\n");
  f.brk = false;
  m_frames.push_back(&f);
  const HWND control = c_.hwnd();
  const HWND terminal = c_.Session() && c_.Session()->hwnd ? c_.Session()->hwnd : control;
  auto expired = [&] { return m_deadlineArmed && timeoutMs != 0 && plat::loopNowMs() >= m_deadline; };
  bool dataHeld = false, timedOut = false;
  while (!f.done && !m_endAll) {
    // Without the window (none yet, or it went away under the call) nothing the call waits
    // for can come any more.
    if (!control || !IsWindow(control)) {
      f.done = true;
      break;
    }
    MSG msg;
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (expired()) {
        timedOut = true;
        break;
      }
      // Nothing to do: sleep until a message arrives or the deadline passes.
      int wait = -1;
      if (m_deadlineArmed && timeoutMs != 0) {
        uint64_t now = plat::loopNowMs();
        wait = now >= m_deadline ? 0 : static_cast<int>(std::min<uint64_t>(m_deadline - now, 0x7FFFFFFF));
      }
      plat::waitForWork(wait);
      continue;
    }
    if (!allWindows && msg.hwnd != terminal && isLoopInput(msg.message)) {
      // Commands and mouse clicks for other windows are dropped while the call waits.
      MSG gone;
      PeekMessage(&gone, msg.hwnd, msg.message, msg.message, PM_REMOVE);
      continue;
    }
    if (expired()) {
      timedOut = true;
      break;
    }
    MSG m;
    if (msg.message == WM_QUIT) {
      PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
      PostQuitMessage(static_cast<int>(m.wParam));  // again, for the outer loop
      f.quit = true;
      break;
    }
    if (!PeekMessage(&m, msg.hwnd, msg.message, msg.message, PM_REMOVE)) continue;
    if (m.message == WM_HAVEDATA && m.hwnd == control && !pumpAfterData) {
      dataHeld = true;  // posted again when the loop ends, so no host data is left unread
    } else {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
    if (f.brk) break;
  }
  m_frames.erase(std::find(m_frames.begin(), m_frames.end(), &f));
  if (m_frames.empty()) m_endAll = false;
  if (dataHeld && IsWindow(control)) PostMessage(control, WM_HAVEDATA, 0, 0);
  if (timedOut || (!f.quit && expired())) {
    TraceLog(0x10, "CTecontrolCtrl::DoMessageLoopEx -- Timeout\n");
    if (IsWindow(control)) KillTimer(control, kLoopTimer);
    m_deadlineArmed = false;  // the next wait gets a deadline of its own
    return 1;
  }
  TraceLog(0x10, "CTecontrolCtrl::DoMessageLoopEx -- Returning OK\n");
  if (collectedHas(kEnq, kEtx)) {
    if (IsWindow(control)) KillTimer(control, kLoopTimer);
    return 2;
  }
  return 0;
}

bool TeDialogDriver::collectedHas(char16_t a, char16_t b) const {
  std::lock_guard<std::mutex> lock(m_collectLock);
  return m_collected.find(a) != std::u16string::npos || m_collected.find(b) != std::u16string::npos;
}

void TeDialogDriver::EndAllWaits() {
  // Reset when the outermost loop has ended; with none running there is nothing to end.
  m_endAll = !m_frames.empty();
  for (Frame *f : m_frames) f->done = f->brk = true;
}

// ---- keyboard reads ---------------------------------------------------------------------------

void TeDialogDriver::placeCaret() {
  if (TESession *s = c_.Session()) vidPlaceCaret(s);
}

void TeDialogDriver::displayText(const std::u16string &text) {
  for (char16_t unit : text) {
    TESession *s = c_.Session();
    if (!s) return;
    TEDisplayChar(s, unit);
    placeCaret();
  }
}

std::u16string TeDialogDriver::ReadFromKeyboard(int maxLength, bool echo) {
  ReadState outer = std::move(m_read);
  m_read = ReadState{};
  Frame f;
  m_read.echo = echo;
  m_read.reading = true;
  m_read.maxLength = maxLength;
  m_read.frame = &f;
  placeCaret();
  while (!f.done && !f.quit && !m_endAll) runLoop(f, 0, 1, 0);
  std::u16string text = std::move(m_read.text);
  m_read = std::move(outer);
  return text;
}

void TeDialogDriver::finishRead() {
  if (m_read.frame) m_read.frame->done = m_read.frame->brk = true;
}

bool TeDialogDriver::TakeReadKey(int code) {
  if (!m_read.reading || m_read.frame == nullptr || m_read.frame->done) return false;
  if (m_read.singleKey) {
    m_read.keyRead = code < 0 ? static_cast<int>(static_cast<uint32_t>(code) & 0x7FFFFFFFu) : code;
    finishRead();
  } else {
    EditReadLine(code);
  }
  placeCaret();
  return true;
}

void TeDialogDriver::EditReadLine(int code) {
  TESession *s = c_.Session();
  auto echoByte = [&](int b) {
    if (s) TEDisplayChar(s, b);
  };
  auto lengthTest = [&] {
    if (m_read.maxLength != -1 && static_cast<int>(m_read.text.size()) >= m_read.maxLength) finishRead();
  };
  auto add = [&](char16_t ch) {
    m_read.text += ch;
    if (m_read.echo) echoByte(ch);
    lengthTest();
  };
  if (code < 0) {
    // A typed Unicode character (bit 31): one of the byte range edits like that byte; any
    // other is text.
    int ch = static_cast<int>(static_cast<uint32_t>(code) & 0x7FFFFFFFu);
    if (ch > 0xFFFF) return;
    if (ch > 255) {
      add(static_cast<char16_t>(ch));
      return;
    }
    code = ch;
  }
  switch (code) {
    case 8: case 63: case 127: case 279: case 301: case 308: case 319:  // BS, "?", DEL, left, delete, backspace
      if (!m_read.text.empty()) {
        m_read.text.pop_back();
        if (m_read.echo) echoByte(8), echoByte(' '), echoByte(8);
      }
      lengthTest();
      return;
    case 13:
      finishRead();
      if (m_read.echo) echoByte(13), echoByte(10);
      return;
    case 27:
      lengthTest();
      return;
    case 294:  // keypad Enter
      finishRead();
      echoByte(13), echoByte(10);
      lengthTest();
      return;
    default: break;
  }
  if (code > 255) {
    // Keypad keys are characters; any other key code is no text.
    static const struct {
      int code;
      char16_t ch;
    } kKeypad[] = {{291, u'-'}, {292, u','}, {293, u'.'}, {314, u'*'}, {315, u'+'}, {316, u'/'}};
    if (code >= 281 && code <= 290) return add(static_cast<char16_t>(u'0' + (code - 281)));
    for (auto &k : kKeypad)
      if (k.code == code) return add(k.ch);
    return;
  }
  // The abort key: its key-map slot (through the keyboard code page) begins with `abort`.
  const KeyMap *map = c_.m_pKeyMap;
  if (map && s && s->CanAbort) {
    int wcs = code;
    MapInputChar(code, &wcs, static_cast<const WORD *>(s->cpKbd));
    if (KeyMapSlotStartsWith(map, wcs, kAbortAction)) {
      finishRead();
      return;
    }
  }
  if (code >= 32) add(static_cast<char16_t>(code));
}

// ---- the dialog -------------------------------------------------------------------------------

bool TeDialogDriver::Running() const { return m_running != nullptr; }

int TeDialogDriver::CheckDialogBreak(const char *bytes, int length) {
  if (!bytes || length != 1 || !m_running) return 0;
  int b = static_cast<unsigned char>(bytes[0]);
  if ((!m_inTerminal && b == kEtx) || (m_inTerminal && b == kEnq)) {
    m_userExit = 1;
    if (m_dialogFrame) m_dialogFrame->done = m_dialogFrame->brk = true;
    StopDialog();
    return 1;
  }
  return 0;
}

int TeDialogDriver::PerformLogin(const std::u16string &script, int wait, int isLogin) {
  return PerformDialog(plat::com::utf16ToUtf8(script), wait, isLogin);
}

int TeDialogDriver::PerformDialog(const std::string &script, int wait, int isLogin) {
  // A second run while one is active changes nothing of the first.
  if (m_running) {
    TraceLog(0x44, "CTecontrolCtrl::PerformDialog -- Already Running\n");
    return 0;
  }
  m_resultCase = 0;
  m_resultTimedOut = m_userExit = 0;
  m_isLogin = isLogin;
  if (!c_.Session()) {
    TraceLog(0x44, "CTecontrolCtrl::PerformDialog -- NULL m_pTE\n");
    return 0;
  }
  TraceLog(4, "CTecontrolCtrl::PerformDialog -- Entry\n");
  int s = 0;
  if (!script.empty()) {
    // The caret forms that Wait and Terminal write (^S, ^L, ...) become the script's codes.
    m_running = std::make_unique<ZelDialogWin>(c_, EscapeString(script.c_str(), 0));
    m_running->Reset();
    s = DriveDialog(0);
  }
  if (s != ZelDialog::kWaiting) {
    // A run that ended at its first step is over: its results are taken and it is freed, so
    // the next run can start.
    StopDialog();
  } else if (wait) {
    Frame f;
    Frame *outer = m_dialogFrame;
    m_dialogFrame = &f;
    // No deadline of the loop's own: the dialog's case waits time out through its timer. The
    // loop leaves the deadline of an enclosing read alone.
    while (m_running && !f.done && !f.quit && !m_endAll) runLoop(f, 1, 1, 0);
    m_dialogFrame = outer;
    // A loop left for the application's end or the window's destruction ends the dialog too.
    if (m_running) StopDialog();
  }
  if (s == ZelDialog::kTimedOut || m_resultTimedOut) {
    TraceLog(4, "CTecontrolCtrl::PerformDialog -- Timeout\n");
    return -1;
  }
  if (s == ZelDialog::kEnded || m_userExit) {
    TraceLog(4, "CTecontrolCtrl::PerformDialog -- User Exit\n");
    return -2;
  }
  TraceLog(4, "CTecontrolCtrl::PerformDialog -- Exit\n");
  return wait ? m_resultCase : 0;
}

int TeDialogDriver::DriveDialog(int input) {
  if (!m_running) return 0;
  ZelDialogWin *d = m_running.get();
  ++m_driveDepth;
  int s = d->Run(input);
  // The script asks for the user name or the password: the control's field, unscrambled
  // when it is a scrambled field. The clear text is handed over and never traced.
  while (m_running.get() == d && (s == ZelDialog::kNeedUserName || s == ZelDialog::kNeedPassword)) {
    bool user = s == ZelDialog::kNeedUserName;
    std::optional<std::string> clear = d->decrypt(user ? c_.m_userName : c_.m_password);
    if (!clear) {
      s = ZelDialog::kScriptError;
      break;
    }
    s = user ? d->ReceiveUserName(*clear) : d->ReceivePassword(*clear);
    std::fill(clear->begin(), clear->end(), '\0');
  }
  if (m_running.get() != d && s == ZelDialog::kWaiting) s = ZelDialog::kEnded;  // stopped meanwhile
  if (--m_driveDepth == 0) m_retired.clear();
  return s;
}

void TeDialogDriver::stopForStatus(int status, const char *where) {
  if (status == ZelDialog::kTimedOut) {
    StopDialog();
    TraceLog(0x200004, "%s: Dialog timed out\n", where);
  } else if (status == ZelDialog::kEnded || status == ZelDialog::kScriptError) {
    // A script error ends the run as well: nothing could ever make it go on.
    TraceLog(0x200004, "%s: Dialog stopped\n", where);
    StopDialog();
  }
}

void TeDialogDriver::Dialog_HaveData(const BYTE *bytes, int length) {
  if (!m_running || !bytes || length <= 0) return;
  for (int i = 0; i < length && m_running; ++i) {
    // A byte 0 (telnet's CR NUL) is no text; fed as input it would end a pause early.
    if (bytes[i] == 0) continue;
    stopForStatus(DriveDialog(bytes[i]), "CTecontrolCtrl::Dialog_HaveData");
  }
}

void TeDialogDriver::DialogTimer() {
  if (!m_running) {
    c_.StopDialogTimer();  // a tick left over from a finished run
    return;
  }
  stopForStatus(DriveDialog(-1), "CTecontrolCtrl::DialogTimer");
}

void TeDialogDriver::StopDialog() {
  if (m_running) {
    m_resultCase = m_running->matchedCase();
    m_resultTimedOut = m_running->timedOut() ? 1 : 0;
    if (m_driveDepth > 0)
      m_retired.push_back(std::move(m_running));  // one of its calls is still running
    else
      m_running.reset();
    if (m_isLogin) {
      // The data road fires the login's end at its next turn.
      m_pendingLoginStop = true;
      m_isLogin = 0;
      if (IsWindow(c_.hwnd())) PostMessage(c_.hwnd(), WM_HAVEDATA, 0, 0);
    }
  }
  m_dialogMode = 0;
  if (m_dialogFrame) m_dialogFrame->done = m_dialogFrame->brk = true;
}

void TeDialogDriver::CancelDialog() {
  if (m_running) StopDialog();
}

bool TeDialogDriver::TakePendingLoginStop() {
  bool was = m_pendingLoginStop;
  m_pendingLoginStop = false;
  return was;
}

std::string TeDialogDriver::WaitList(const std::string &texts) {
  std::string out = "^S";
  int replaced = 0;
  for (char ch : texts) {
    if (ch == '|' && replaced < 10) {
      char piece[32];
      std::snprintf(piece, sizeof piece, "^S^R%d0|^S", replaced);
      out += piece;
      ++replaced;
    } else {
      out += ch;
    }
  }
  if (replaced > 0 && replaced < 10) {
    char piece[32];
    std::snprintf(piece, sizeof piece, "^S^R%d0", replaced);
    out += piece;
  } else {
    out += "^S";
  }
  return out;
}

std::string TeDialogDriver::WaitScript(const std::string &texts, int seconds) {
  // The time-out is two digits: a longer or negative one would put stray text into the script.
  seconds = std::clamp(seconds, 0, 99);
  char head[32];
  std::snprintf(head, sizeof head, "^L01^T%02d", seconds);
  return head + WaitList(texts);
}

int TeDialogDriver::Wait(const std::u16string &texts, int seconds) {
  std::string script = WaitScript(plat::com::utf16ToUtf8(texts), seconds);
  int outer = m_inTerminal;
  m_inTerminal = 0;
  int r = PerformDialog(script, 1, 0);
  StopDialog();
  m_inTerminal = outer;
  return r;
}

int TeDialogDriver::Terminal(const std::u16string &texts) {
  std::string script = WaitScript(plat::com::utf16ToUtf8(texts), 0);
  int outer = m_inTerminal;
  m_inTerminal = 1;
  int r = PerformDialog(script, 1, 0);
  StopDialog();
  // The flag holds while the call runs only: later host data and keys are no longer the
  // terminal's.
  m_inTerminal = outer;
  return r;
}

// ---- the host data road's hand-off ------------------------------------------------------------

int TeDialogDriver::CollectLine(const BYTE *bytes, int length, int limit) {
  if (limit <= 0) return -1;
  for (int i = 0; i < length && !m_lineComplete; ++i) {
    if (bytes[i] == '\n') {
      if (!m_lineText.empty() && m_lineText.back() == '\r') m_lineText.pop_back();
      m_lineComplete = true;
      break;
    }
    m_lineText += static_cast<char>(bytes[i]);
    if (static_cast<int>(m_lineText.size()) >= limit) m_lineComplete = true;
  }
  return 3;
}

int TeDialogDriver::OnHostBatch(const BYTE *data, int count) {
  if (m_running) Dialog_HaveData(data, count);
  if (m_dialogMode == 0) return -1;
  if (count <= 0 || !data) {
    TraceLog(0x801, "CTecontrolCtrl::GotDataEx -- Got NULL dataread");
    return 0;
  }
  int r = 3;
  if (m_dialogMode == 2) {
    CollectLine(data, count, m_lineLimit);
  } else if (m_dialogMode == 3) {
    std::lock_guard<std::mutex> lock(m_collectLock);
    for (int i = 0; i < count; ++i) m_collected += static_cast<char16_t>(data[i]);
  }
  if (IsWindow(c_.hwnd())) PostMessage(c_.hwnd(), WM_HAVEDATA, 0, 0);
  if (m_collectFrame) m_collectFrame->brk = true;
  if (!m_inTerminal) {
    TraceLog(0x801, "%s: returning !m_bInTerminal\n", "CTecontrolCtrl::GotDataEx");
    return r;
  }
  return -1;
}

bool TeDialogDriver::AbortCollected() const {
  std::lock_guard<std::mutex> lock(m_collectLock);
  return m_collected == u"\x03" && !m_inTerminal;
}

bool TeDialogDriver::CollectKey(int raw, bool &alsoSend) {
  alsoSend = true;
  if (!m_keyCollect) return false;
  {
    std::lock_guard<std::mutex> lock(m_collectLock);
    m_collected += static_cast<char16_t>(raw & 0xFFFF);
  }
  if (m_collectFrame) m_collectFrame->brk = true;
  if (m_inTerminal) return false;
  alsoSend = false;  // the key is the reading method's; the keys behind it stay queued
  return true;
}

// ---- dispatch ---------------------------------------------------------------------------------

HRESULT TeDialogDriver::invoke(const DispMember &m, WORD, std::span<Variant> args, Variant &result) {
  if (m.kind != MemberKind::Method) return DISP_E_MEMBERNOTFOUND;
  auto text = [&](size_t i) { return i < args.size() ? args[i].asText16() : std::u16string(); };
  auto number = [&](size_t i) { return i < args.size() ? static_cast<int>(args[i].asLong()) : 0; };
  switch (m.id) {
    case 186: result = Variant::fromText16(Read(text(0), args.size() > 1 && args[1].asBool())); return S_OK;
    case 191: result = Variant::fromLong(DoDialog(text(0))); return S_OK;
    case 203: result = Variant::fromLong(Wait(text(0), number(1))); return S_OK;
    case 204: CancelDialog(); return S_OK;
    case 220: result = Variant::fromText16(Chrdy()); return S_OK;
    case 221: result = Variant::fromText16(Chrin()); return S_OK;
    case 222: result = Variant::fromText16(Comin()); return S_OK;
    case 223: result = Variant::fromBool(Comst()); return S_OK;
    case 224: result = Variant::fromLong(Keyin()); return S_OK;
    case 225: result = Variant::fromText16(Cread(number(0), number(1), number(2))); return S_OK;
    case 226: result = Variant::fromText16(u""); return S_OK;  // Creadint does nothing
    case 241: result = Variant::fromLong(Terminal(text(0))); return S_OK;
    default: return DISP_E_MEMBERNOTFOUND;
  }
}
