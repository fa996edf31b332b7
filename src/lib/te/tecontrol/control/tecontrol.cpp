#include "te/tecontrol/control/tecontrol.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/com/bstr.h"
#include "te/tecontrol/engine/engine.h"
#include "util/escape.h"
#include "util/keymap.h"
#include "util/runtime.h"
#include "util/trace.h"

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

namespace {
// Reads of host data per WM_HAVEDATA: the handler posts itself again after this many reads or
// this many bytes, so painting and input go on under a flood.
constexpr int kReadsPerBatch = 16;
constexpr int kBytesPerBatch = 2 * 1024 * 1024;
// One read takes what the pump's area holds, up to the largest block: a read that leaves bytes
// behind makes the pump move them to the front of the area, and every read wakes the
// connection's reader, so block-sized reads of a full area would move most of it each time
// and hand over between the threads several times per area.
constexpr int kReadBuffer = 131072;
constexpr int kMaxReadBlock = 4 * 1024 * 1024;
// Output after typed keys below this size is taken for their echo and shown at once; more is a
// flood that the keys started (a listing), shown with the frames. A run of the whole block that
// the window reads from the socket after a key (this size too) was cut by the block: more of
// the host's answer waits behind it.
constexpr int kEchoBytes = 4096;
// The first i in [from, last) where ESC & or ESC ESC starts (the road's own sequences), else
// last; the byte after each i is read, so last stays below the end of the data.
int findRoadEscape(const BYTE *data, int from, int last) {
  int i = from;
#if defined(__SSE2__)
  // Sixteen pairs a step: output with colours has an ESC every few bytes, and a search for
  // each ESC followed by a look at the next byte would cost more than this test of all pairs.
  const __m128i esc = _mm_set1_epi8(0x1B), amp = _mm_set1_epi8('&');
  for (; i + 16 <= last; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + 1));
    const __m128i pair =
        _mm_and_si128(_mm_cmpeq_epi8(a, esc), _mm_or_si128(_mm_cmpeq_epi8(b, amp), _mm_cmpeq_epi8(b, esc)));
    if (const int mask = _mm_movemask_epi8(pair)) return i + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; i < last; ++i)
    if (data[i] == 0x1B && (data[i + 1] == '&' || data[i + 1] == 0x1B)) return i;
  return last;
}

constexpr char kNameQuery[] = "ttyname\x1b";  // after ESC ESC
constexpr int kNameQueryLength = sizeof kNameQuery - 1;

// For the road's ESC pair at `at` (ESC & or ESC ESC): the end of its bytes when those before
// `stop` leave the road's sequence (ESC & o F starts a command, ESC ESC and the name query asks
// for the name): they are host output, as the byte-wise filter passes them on. 0 when the
// sequence is the road's or not yet known.
int missedRoadEscape(const BYTE *data, int at, int stop) {
  if (at + 1 >= stop) return 0;
  if (data[at + 1] == 0x1B) {
    int k = at + 2, m = 0;
    while (k < stop && m < kNameQueryLength && data[k] == static_cast<BYTE>(kNameQuery[m])) ++k, ++m;
    return m == kNameQueryLength || k >= stop ? 0 : k + 1;
  }
  if (at + 2 >= stop) return 0;
  if (data[at + 2] != 'o') return at + 3;
  if (at + 3 >= stop) return 0;
  return data[at + 3] != 'F' ? at + 4 : 0;
}
}  // namespace

CTecontrolCtrl::CTecontrolCtrl() = default;

CTecontrolCtrl::~CTecontrolCtrl() {
  // The window is gone by now (Release destroys it first); this covers a control deleted
  // without ever having had one.
  StopReadThread();
  m_pMainConn.reset();
  m_aux.Drop();
  FreeRewriteContext();
  if (m_session) {
    TEDeleteSession(m_session);
    m_session = nullptr;
  }
  if (m_pKeyMap) FreeKeyMap(m_pKeyMap);
  m_pKeyMap = nullptr;
}

void CTecontrolCtrl::fireText(DISPID id, const std::string &text) {
  Variant a[] = {Variant::fromText(text)};
  fireEvent(id, a);
}
void CTecontrolCtrl::FireECapture(BOOL on, LONG type, const std::string &file) {
  Variant a[] = {Variant::fromBool(on), Variant::fromLong(type), Variant::fromText(file)};
  fireEvent(3, a);
}
void CTecontrolCtrl::FireEPrint(BOOL on) {
  Variant a[] = {Variant::fromBool(on)};
  fireEvent(6, a);
}
void CTecontrolCtrl::FireEKeyMacro(BOOL on) {
  Variant a[] = {Variant::fromBool(on)};
  fireEvent(28, a);
}

// ---- read thread --------------------------------------------------------------------------------

void CTecontrolCtrl::StartReadThread() {
  StopReadThread();
  const plat::ipc::Event *ev = m_pMainConn ? m_pMainConn->GetReadEvent() : nullptr;
  if (!ev) return;
  m_readStop.reset();
  // The thread keeps its own handles of the events, so deleting a client never leaves it
  // waiting on a closed object; it ends when the stop event is set.
  plat::ipc::Event stop = m_readStop, data = *ev;
  const plat::ipc::Event *auxEv = m_aux.Exists() ? m_aux.ReadEvent() : nullptr;
  plat::ipc::Event aux = auxEv ? *auxEv : plat::ipc::Event();
  bool hasAux = auxEv != nullptr;
  HWND target = hwnd();
  std::shared_ptr<std::atomic<bool>> tickWanted = m_tickWanted;
  tickWanted->store(true);
  // Whichever of the loop and the read thread takes the signal posts the notification.
  std::shared_ptr<std::atomic<bool>> dataSeen = std::make_shared<std::atomic<bool>>(false);
  const bool windowThread = target && GetWindowThreadProcessId(target, nullptr) == plat::currentThreadId();
  m_dataWatch = plat::watchDescriptor(data.fd(), [this, data, target, dataSeen, windowThread] {
    if (!data.take()) return;
    dataSeen->store(true, std::memory_order_relaxed);
    // Woken in the window's idle loop, the road runs here, where its notification would be
    // dispatched next: posting it would put a turn of the loop between the host's bytes
    // (a key's echo) and their paint. The control is asked only while its window lives (it
    // goes before the control does).
    if (windowThread && plat::watchRunsFromIdleLoop() && IsWindow(target) && DataRoadMayRunNow()) {
      OnHaveData();
      return;
    }
    PostMessage(target, WM_HAVEDATA, 0, 0);
  });
  m_dataWatchThread = std::this_thread::get_id();
  // When the watch is on the window's own thread, that loop wakes for the data itself and the
  // read thread keeps only its tick: were both to wait for the signal, the one that loses the
  // race would have to wait for the other's notification, a wake-up more between the host's
  // echo and its paint.
  const bool loopWatches = m_dataWatch && windowThread;
  m_dataWatchOnWindow = loopWatches;
  m_readThread = std::thread([stop, data, aux, hasAux, target, tickWanted, loopWatches, dataSeen] {
    plat::ipc::Waitable items[] = {plat::ipc::Waitable::of(stop), plat::ipc::Waitable::of(data),
                                   plat::ipc::Waitable::of(aux)};
    if (loopWatches) items[1] = plat::ipc::Waitable::of(aux);
    std::span<const plat::ipc::Waitable> wanted(items, (loopWatches ? 1 : 2) + (hasAux ? 1 : 0));
    int quietTicks = 0;
    for (;;) {
      // 100 ms while the data road has work on this tick (queued keys, the printer's idle
      // stop) or data came within the last second; a quiet connection wakes every 5 s only,
      // so an idle window costs next to nothing. Typed keys wake the road themselves.
      bool fast = tickWanted->load() || quietTicks < 10;
      DWORD r = plat::ipc::waitAny(wanted, fast ? 100 : 5000);
      if (r == plat::ipc::kWaitObject0 || r == plat::ipc::kWaitFailed) return;
      const bool news = r != plat::ipc::kWaitTimeout || dataSeen->exchange(false, std::memory_order_relaxed);
      quietTicks = news ? 0 : quietTicks + 1;
      if (stop.wait(0)) return;
      TraceLog(0x800, "%s: Posting WM_HAVEDATA\n", "CTecontrolCtrl::ReadThread");
      PostMessage(target, WM_HAVEDATA, 0, 0);
    }
  });
}

void CTecontrolCtrl::StopReadThread() {
  StopHostWatch();
  m_dataWatchOnWindow = false;
  if (m_dataWatch && m_dataWatchThread == std::this_thread::get_id()) plat::unwatchDescriptor(m_dataWatch);
  m_dataWatch = 0;
  if (!m_readThread.joinable()) return;
  m_readStop.set();
  m_readThread.join();
}

// ---- host data road -----------------------------------------------------------------------------

void CTecontrolCtrl::OnHaveData() {
  const int area = m_pMainConn ? m_pMainConn->MaxRead() : 0;
  GotDataEx(0, 0, std::clamp(area, kReadBuffer, kMaxReadBlock));
}

void CTecontrolCtrl::WatchHostAfterSend() {
  // The socket stays with the window's loop while keys come (each key takes the lease again)
  // and their echoes are all the host sends: the read thread sleeps meanwhile instead of
  // waking for every echo (a wake-up of another processor on the host's way to the window),
  // and the watch is not made again for every key. Should the loop not come for the bytes (a
  // long wait elsewhere), the read thread takes them when the lease runs out, this long after
  // the last key.
  constexpr DWORD kReadLeaseMs = 1000;
  if (!m_dataWatchOnWindow || !m_pMainConn || m_dataWatchThread != std::this_thread::get_id()) return;
  const int fd = m_pMainConn->BeginReadNow(kReadLeaseMs);
  if (fd < 0) {
    StopHostWatch();
    return;
  }
  if (m_hostWatch && m_hostWatchFd == fd && m_hostWatchConn == m_pMainConn.get()) return;
  if (m_hostWatch) plat::unwatchDescriptor(m_hostWatch);
  m_hostWatch = plat::watchDescriptor(fd, [this] { OnHostReadable(); });
  m_hostWatchFd = fd;
  m_hostWatchConn = m_pMainConn.get();
  if (!m_hostWatch) {
    m_pMainConn->EndReadNow();
    m_hostWatchConn = nullptr;
  }
}

void CTecontrolCtrl::OnHostReadable() {
  CTConnectionClient *conn = m_pMainConn.get();
  const int r = conn && conn == m_hostWatchConn ? conn->ReadNow() : -1;
  if (r == 0) return;  // woken before the bytes came, or by bytes the read thread took
  // An echo's size keeps the socket here for the keys to come. A whole block is the start of
  // more output (what the keys started), or the lease ended: the socket goes back to the read
  // thread before the road shows the bytes, so that what follows them is read while these are
  // painted. Keys the road sends take a lease of their own.
  if (r < 0 || r >= kEchoBytes) StopHostWatch();
  if (r < 0) return;
  // As from the data watch: the road runs here when the idle loop woke for the bytes.
  if (plat::watchRunsFromIdleLoop() && IsWindow(hwnd()) && DataRoadMayRunNow())
    OnHaveData();
  else if (hwnd())
    PostMessage(hwnd(), WM_HAVEDATA, 0, 0);
}

void CTecontrolCtrl::StopHostWatch() {
  if (!m_hostWatch) return;
  // Watches belong to their thread's loop, and end with it.
  if (m_dataWatchThread == std::this_thread::get_id()) plat::unwatchDescriptor(m_hostWatch);
  m_hostWatch = 0;
  m_hostWatchFd = -1;
  if (m_pMainConn && m_pMainConn.get() == m_hostWatchConn) m_pMainConn->EndReadNow();
  m_hostWatchConn = nullptr;
}

bool CTecontrolCtrl::DataRoadMayRunNow() const {
  // Not inside the road itself (its own look for surplus notifications peeks), nor while a
  // drain or a batch is under way or a script's dialog or modal wait keeps the road's runs.
  return m_dataRoadDepth == 0 && !m_draining && m_holdSends == 0 && !m_dialog.Running() && !m_dialog.Waiting() &&
         hwnd();
}

int CTecontrolCtrl::GotDataEx(WPARAM, LPARAM lParam, int capacity) {
  static const char *kWhere = "CTecontrolCtrl::GotDataEx";
  struct Depth {
    int &depth;
    explicit Depth(int &d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } depth(m_dataRoadDepth);
  TraceLog(0x800, "%s: Received WM_HAVEDATA\n", kWhere);
  ++m_tickRuns;
  if (capacity <= 0 || capacity > kMaxReadBlock) {
    TraceLog(0x800, "%s: returning MESS_ABORT\n", kWhere);
    return 2;
  }
  if (m_dialog.TakePendingLoginStop()) FireELoginStop();
  bool news = false, disconnected = false;
  int total = 0;
  if (m_pMainConn && !m_binary) {
    if (lParam != -1) {
      news = m_keyCount > 0;
      // What the host answers to typed keys (their echo) shows at once, even in a flood.
      if (news) m_keysTyped = true;
      DrainKeyQueue();
    }
    const bool keysThisRun = news;
    m_printing.IdleStopCheck();
    m_tickWanted->store(m_keyCount > 0 || m_printing.IdleStopPending());
    if (m_pMainConn) m_aux.ReadAux();
    if (!m_pMainConn) disconnected = true;  // a failed write ended the connection
    if (m_readBuffer.size() < static_cast<size_t>(capacity) + 1)
      m_readBuffer.resize(static_cast<size_t>(capacity) + 1);
    for (int i = 0; i < kReadsPerBatch && m_pMainConn; ++i) {
      int got = 0;
      int r = m_pMainConn->Read(m_readBuffer.data(), capacity, &got);
      if (r == PUMP_DISCONNECTED) {
        news = true;
        TraceLog(0x801, "CTecontrolCtrl::GotDataEx -- Disconnect\n");
        PerformDisconnect(false);
        disconnected = true;
        break;
      }
      if (r == PUMP_CONNECTED) {
        news = true;
        TraceLog(0x801, "CTecontrolCtrl::GotDataEx -- Connect\n");
        if (m_connectPending) {
          m_connectPending = 0;
          FireEConnect();
          if (!m_session) {
            TraceLog(0x800, "%s: returning MESS_AZBORT (2)\n", kWhere);
            return 2;
          }
          if (m_proxyType == 1) {
            TraceLog(8, "CTecontrolCtrl::GotDataEx -- PerformLogin Generic Proxy\n");
            m_dialog.PerformLogin(PropertyValue(93).asText16(), 0, 0);
          }
          TraceLog(8, "CTecontrolCtrl::GotDataEx -- FireELoginStart\n");
          FireELoginStart();
          if (storedValue(52).asBool()) {
            TraceLog(8, "CTecontrolCtrl::GotDataEx -- PerformLogin\n");
            m_dialog.PerformLogin(storedValue(50).asText16(), 0, 1);
          } else {
            FireELoginStop();
          }
          if (!m_session) return 2;
        }
        continue;
      }
      if (r == PUMP_BINARY) {
        news = true;
        FireEBinaryMode();
        continue;
      }
      if (r < 0 || got <= 0) break;
      news = true;
      total += got;
      int handed = ProcessBatch(got);
      if (handed >= 0) {
        ++m_dataRoadRuns;
        return handed;
      }
      if ((i + 1 == kReadsPerBatch || total >= kBytesPerBatch) && hwnd()) {
        // More may wait: come back after the queue's other work. The screen shows a frame
        // at most every 16 ms meanwhile.
        PostMessage(hwnd(), WM_HAVEDATA, 0, 0);
        if (m_session) vidPaintFrame(m_session);
        AfterHostOutput(total);
        ++m_dataRoadRuns;
        return 0;
      }
    }
    // The output shows now (and the caret follows it) after a quiet spell; in a flood (host
    // output within the last frame too) the frame timer that PaintFrameOrLater sets below
    // paints it and places the caret then, so a read that happened to empty the pump does not
    // paint a frame of its own. Output that is drawn at once (not recorded as damage) is
    // finished here in any case. A run that only sent keys brought no echo yet: the flood's
    // damage it finds waits for its frame as well.
    const DWORD now = GetTickCount();
    const bool echo = m_keysTyped && total > 0 && total < kEchoBytes;
    const bool pending = total > 0 || (m_session && m_session->vid.damaged);
    const bool flood = pending && m_outputSeen && now - m_lastOutputTick < kFrameMs && !echo;
    if (total > 0) {
      NoteHostOutput(now);
      // Output read with the keys themselves was waiting already; the echo comes after them.
      if (!keysThisRun) m_keysTyped = false;
    }
    if (m_session && (!flood || !vidRecording(m_session) || FrameDue())) vidPlaceCaret(m_session);
  }
  if (news) ++m_dataRoadRuns;
  // Surplus notifications would only find an empty pump; after a disconnect they stay. The
  // connection's reader may have appended between the last read and the removal, and its
  // notification went with the others: a pump that has news again is read again, or its
  // bytes would wait for the read thread's next tick.
  MSG msg;
  bool removed = false;
  while (!disconnected && hwnd() && PeekMessage(&msg, hwnd(), WM_HAVEDATA, WM_HAVEDATA, PM_REMOVE))
    removed = true;
  // The look for notifications also served the host's socket: bytes it read then (a typed
  // key's echo, come while this run sent the key) are read again once this run is done.
  const bool again = removed && m_pMainConn && !m_binary && m_pMainConn->HasNews();
  if (m_dialog.AbortCollected()) {
    if (again) PostMessage(hwnd(), WM_HAVEDATA, 0, 0);
    TraceLog(0x800, "%s: returning MESS_ABORT (3)\n", kWhere);
    return 2;
  }
  AfterHostOutput(total);
  // The pump is empty: what the host sent shows now, or with the next frame when the last
  // one was painted only just now.
  PaintFrameOrLater();
  if (again) {
    // A run of its own at once, in this turn of the loop: posted, the echo would wait behind
    // what the look queued meanwhile (the key's release) and the loop's turns for it. A run
    // that is itself such a second run posts, so host output never chains runs here.
    if (m_dataRoadDepth == 1 && hwnd()) {
      TraceLog(0x800, "%s: reading again\n", kWhere);
      return GotDataEx(0, 0, capacity);
    }
    PostMessage(hwnd(), WM_HAVEDATA, 0, 0);
  }
  TraceLog(0x800, "%s: returning MESS_OK\n", kWhere);
  return 0;
}

void CTecontrolCtrl::AfterHostOutput(int total) {
  if (total <= 0 || !m_session) return;
  // The screen changed: a WaitForScreen ends, and a wait for text, cursor or attribute ends
  // once its condition stands on the screen.
  SignalWait(8);
  CheckWaits();
  RunScreenProcess(total);
  ScanUrlsLater();
  if (m_session) AS_AfterHostOutput(total, m_session->curCol, m_session->curRow);
}

int CTecontrolCtrl::ProcessBatch(int count) {
  BYTE *data = m_readBuffer.data();
  if (m_session) sbShowLive(m_session);
  data[count] = 0;
  int r = m_dialog.OnHostBatch(data, count);
  if (r != -1) return r;
  m_macro.HostBatch(data, count);
  TraceLog(0x801, "CTecontrolCtrl::GotDataEx -- %d Bytes\n", count);
  ReceiveBatch(data, count);
  return -1;
}

void CTecontrolCtrl::ReceiveBatch(const BYTE *data, int count) {
  struct Hold {
    CTecontrolCtrl &c;
    explicit Hold(CTecontrolCtrl &ctrl) : c(ctrl) { ++c.m_holdSends; }
    ~Hold() {
      if (--c.m_holdSends == 0) c.FlushHeldSends();
    }
  } hold(*this);
  if (m_session) sbShowLive(m_session);
  m_lastSbCount = -1;
  int passed = 0;  // the ESC pairs before it were found to be host output
  m_receiveGoesOn = false;  // the owner may have changed the screen since the last batch
  for (int i = 0; i < count;) {
    if (!m_session) return;
    // The scroll bar follows the scroll-back line count; the view sits at the live screen.
    int lines = m_session->sbCount;
    if (lines != m_lastSbCount) {
      UpdateScrollBar(lines, lines);
      m_lastSbCount = lines;
    }
    m_scrollBarPos = lines;
    if (m_receiveEscState == 0) {
      // Bytes none of the road's own checks wants go to the engine in one block.
      int end = PlainSpanEnd(data, i, count, &passed);
      if (end > i) {
        m_aux.ResetPassState();
        i += static_cast<int>(DisplayHostBytes(data + i, static_cast<size_t>(end - i)));
        continue;
      }
      // What is left of such a pair after the engine stopped within it takes the byte-wise path
      // now (pass-through printing may have begun), still as host output.
      if (i < passed) {
        ReceiveByte(data[i++]);
        continue;
      }
    }
    int b = data[i++];
    switch (m_receiveEscState) {
      case 0:
        if (b == 0x1B)
          m_receiveEscState = 1;
        else
          ReceiveByte(b);
        break;
      case 1:
        if (b == '&') {
          m_receiveEscState = 2;
        } else if (b == 0x1B) {
          m_nameMatch = 0;
          m_receiveEscState = 5;
        } else {
          ReceiveByte(0x1B), ReceiveByte(b);
          m_receiveEscState = 0;
        }
        break;
      case 2:
        if (b == 'o') {
          m_receiveEscState = 3;
        } else {
          ReceiveByte(0x1B), ReceiveByte('&'), ReceiveByte(b);
          m_receiveEscState = 0;
        }
        break;
      case 3:
        if (b == 'F') {
          m_commandText.clear();
          m_receiveEscState = 4;
        } else {
          ReceiveByte(0x1B), ReceiveByte('&'), ReceiveByte('o'), ReceiveByte(b);
          m_receiveEscState = 0;
        }
        break;
      case 4:
        if (b == 0x0D) {
          m_receiveEscState = 0;
          m_receiveGoesOn = false;
          FireECommand(m_commandText);
        } else if (m_commandText.size() < 4096) {  // a host that never sends CR cannot grow it without bound
          m_commandText += static_cast<char>(b);
        }
        break;
      case 5:
        if (b == static_cast<BYTE>(kNameQuery[m_nameMatch])) {
          if (++m_nameMatch == kNameQueryLength) {
            m_receiveEscState = 0;
            m_receiveGoesOn = false;
            if (!m_nameAnswer) m_nameAnswer = m_localAddressLookup ? m_localAddressLookup() : std::string();
            std::string answer = *m_nameAnswer + "\n";
            SendBytes(answer.data(), static_cast<int>(answer.size()), false, true);
          }
        } else {
          ReceiveByte(0x1B), ReceiveByte(0x1B);
          for (int k = 0; k < m_nameMatch; ++k) ReceiveByte(kNameQuery[k]);
          ReceiveByte(b);
          m_receiveEscState = 0;
        }
        break;
      default: m_receiveEscState = 0; break;
    }
  }
  // The last byte may have added a line: the bar ends at the live screen.
  if (m_session && m_session->sbCount != m_lastSbCount) {
    m_lastSbCount = m_session->sbCount;
    UpdateScrollBar(m_lastSbCount, m_lastSbCount);
  }
  if (m_session && count > 0) m_scrollBarPos = m_session->sbCount;
}

int CTecontrolCtrl::PlainSpanEnd(const BYTE *data, int from, int count, int *passed) const {
  const TESession *s = m_session;
  // Pass-through printing and the display modes look at every byte themselves.
  if (!s || (s->localPrintState & 4) || (s->DuplexMode >= 2 && s->DuplexMode <= 4)) return from;
  const bool answerback = s->wruSet && !s->WRU.empty() && s->WRUChar >= 0 && s->WRUChar <= 255;
  // The answerback character ends the span where it stands.
  int stop = count;
  if (answerback) {
    if (const void *at = std::memchr(data + from, s->WRUChar, static_cast<size_t>(count - from)))
      stop = static_cast<int>(static_cast<const BYTE *>(at) - data);
  }
  // ESC & (a command to the control) and ESC ESC (the name query) are the road's; an ESC at
  // the end of the read may start either, so it waits for the next byte there. Host output
  // without escapes is passed over with memchr; from its first ESC on, the pairs are tested.
  const int last = std::min(stop, count - 1);
  for (int from2 = std::clamp(*passed, from, stop);;) {
    const void *esc = std::memchr(data + from2, 0x1B, static_cast<size_t>(stop - from2));
    if (!esc) return stop;
    const int at = findRoadEscape(data, static_cast<int>(static_cast<const BYTE *>(esc) - data), last);
    if (at >= last) break;
    // A hostile stream has many ESC ESC pairs (an ESC and a sequence after it): each would take
    // the bytes of its sequence through the byte-wise path.
    const int after = missedRoadEscape(data, at, stop);
    if (after == 0) return at;
    *passed = from2 = after;
  }
  if (last < stop && data[last] == 0x1B) return last;
  return stop;
}

size_t CTecontrolCtrl::DisplayHostBytes(const BYTE *data, size_t count) {
  bool stopped = false;
  const size_t took = TEDisplayBlockEx(m_session, data, count, m_receiveGoesOn, &stopped);
  m_receiveGoesOn = !stopped;
  return took;
}

void CTecontrolCtrl::ReceiveByte(int byte) {
  if (!m_session) return;
  // Anything but the byte's display below may change the screen behind the engine's back.
  const bool goesOn = m_receiveGoesOn;
  m_receiveGoesOn = false;
  if (m_aux.PassThrough(byte)) return;
  int duplex = m_session->DuplexMode;
  if (duplex >= 2 && duplex <= 4) {
    // Display modes: the byte is shown as readable text instead of being interpreted.
    std::string text = CharToDisplayString(byte, duplex);
    if (!text.empty()) m_script.DisplayText(text);
    return;
  }
  if (byte == m_session->WRUChar && m_session->wruSet && !m_session->WRU.empty()) {
    SendBytes(m_session->WRU.data(), static_cast<int>(m_session->WRU.size()), false);
    return;
  }
  bool stopped = false;
  TEDisplayCharEx(m_session, byte, goesOn, &stopped);
  m_receiveGoesOn = !stopped;
}

std::string CTecontrolCtrl::GetLocalAddressText() {
  char name[129] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo *list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) return {};
  std::string result;
  for (addrinfo *a = list; a && result.empty(); a = a->ai_next) {
    auto *in = reinterpret_cast<sockaddr_in *>(a->ai_addr);
    const auto *b = reinterpret_cast<const unsigned char *>(&in->sin_addr.s_addr);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    if (std::strcmp(text, "127.0.0.1") != 0) result = text;
  }
  freeaddrinfo(list);
  return result;
}

// ---- connect and disconnect ---------------------------------------------------------------------

std::string CTecontrolCtrl::DefaultTerminalName() const {
  int n = m_session ? m_session->emulationWanted : 0;
  std::string name = (n > 0 && n < 36 && TEEmulationNames[n]) ? TEEmulationNames[n] : "";
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string CTecontrolCtrl::TerminalTypeFor(const std::string &defaultName) const {
  // Never set, the property holds no text at all: the emulation's own name is used then.
  const Variant &stored = storedValue(61);
  std::string t = stored.type() == VT_BSTR ? stored.asText() : std::string();
  if (!t.empty()) return t;
  return defaultName == "scoansi" ? "ansi" : defaultName;
}

std::unique_ptr<CTConnectionClient> CTecontrolCtrl::MakeMainClient() {
  CTConnectionManagerClient *mgr = m_pConnMgr.get();
  std::string term = DefaultTerminalName();
  switch (m_connectionType) {
    case 0:
    case 4: {
      if (!m_netPort || m_node.empty()) return nullptr;
      auto c = std::make_unique<CTTelnetClient>(mgr, OTTELNET);
      c->SetPropInt(PROP_PORT, m_netPort);
      c->SetPropString(PROP_HOST, m_node);
      c->SetPropInt(PROP_TELNET_SHOW_NEGOTIATION, storedValue(73).asLong());
      c->SetPropInt(PROP_TELNET_PASS_THROUGH, storedValue(71).asLong());
      c->SetPropInt(PROP_PROXY_TYPE, m_proxyType);
      c->SetPropString(PROP_PROXY_HOST, m_proxyHost);
      c->SetPropInt(PROP_PROXY_PORT, m_proxyPort);
      c->SetPropString(PROP_PROXY_USER, m_proxyUser);
      c->SetPropString(PROP_PROXY_PASSWORD, m_proxyPassword);
      c->SetPropInt(PROP_PROXY_1705, m_proxyGateway);
      c->SetPropInt(PROP_TELNET_TLS, m_connectionType == 4 ? 1 : 0);
      c->SetPropString(PROP_TELNET_TERMINAL, TerminalTypeFor(term));
      return c;
    }
    case 1: {
      if (!m_netPort || m_node.empty() || m_userName.empty()) return nullptr;
      auto c = std::make_unique<CTRloginClient>(mgr, OTRLOGIN);
      c->SetPropInt(PROP_PORT, m_netPort);
      c->SetPropString(PROP_HOST, m_node);
      c->SetPropString(PROP_RLOGIN_USER, m_userName);
      c->SetPropString(PROP_RLOGIN_TERMINAL, term);
      c->SetPropString(PROP_RLOGIN_TERMINAL, TerminalTypeFor(term));
      return c;
    }
    case 3: {
      auto c = std::make_unique<CTTAPIClient>(mgr, OTTAPI);
      c->SetPropString(PROP_TAPI_MODEM, m_modem);
      c->SetPropString(PROP_TAPI_CONFIG, m_modemConfig);
      c->SetPropString(PROP_TAPI_NUMBER, m_node);
      c->SetPropInt(PROP_TAPI_ANSWER, m_waitForCall);
      return c;
    }
    case 5: {
      // No password is needed: the server side logs in with a key or its default identities,
      // and asks in the data stream for a password the host wants and was not given.
      if (!m_netPort || m_node.empty() || m_userName.empty()) return nullptr;
      auto c = std::make_unique<CTSSHClient>(mgr, OTSSH);
      c->SetPropInt(PROP_PORT, m_netPort);
      c->SetPropString(PROP_HOST, m_node);
      c->SetPropString(PROP_SSH_USER, m_userName);
      c->SetPropString(PROP_SSH_PASSWORD, m_password);
      c->SetPropInt(PROP_SSH_1503, storedValue(81).asLong());
      c->SetPropInt(PROP_SSH_1504, storedValue(82).asLong());
      c->SetPropString(PROP_SSH_KEY, m_sshKey);
      c->SetPropInt(PROP_PROXY_TYPE, m_proxyType);
      c->SetPropString(PROP_PROXY_HOST, m_proxyHost);
      c->SetPropInt(PROP_PROXY_PORT, m_proxyPort);
      c->SetPropString(PROP_PROXY_USER, m_proxyUser);
      c->SetPropString(PROP_PROXY_PASSWORD, m_proxyPassword);
      c->SetPropInt(PROP_SSH_1506, m_majorSSHVersion);
      c->SetPropInt(PROP_CONNECT_TIMEOUT, m_connectTimeout);
      c->SetPropString(PROP_SSH_TERMINAL, TerminalTypeFor(term));
      return c;
    }
    case 2: return m_aux.MakeMainSerialClient();
    default: return nullptr;  // any other type builds no client
  }
}

int CTecontrolCtrl::Connect() {
  if (m_session) m_session->curPrinter = 0;
  m_receiveEscState = 0;
  m_nameAnswer.reset();
  m_sendClosed = 0;
  // A connected control keeps its connection: attaching again would leave a second pump and
  // a second read thread behind.
  if (m_pMainConn) return -1;
  if (!m_pConnMgr) {
    m_lastError = -1;
    return -1;
  }
  // Prepare.
  storeValue(84, Variant::fromBool(false));
  m_binary = 0;
  m_dialog.StopDialog();
  if (m_aux.Exists()) return 1;  // left from an earlier session
  if (m_session) TESetPrintState(m_session, 10);
  TraceLog(0x800, "%s MAIN_CONN\n", "CTecontrolCtrl::Connect");
  // The aux client is made and set up before the main client, and attached after it.
  m_aux.Prepare();
  std::unique_ptr<CTConnectionClient> c = MakeMainClient();
  if (!c) {
    // A type that builds no client fails as an attach failure would.
    m_lastError = -1;
    m_aux.Drop();
    return -1;
  }
  if (m_connectionType == 5) {
    c->SetPropInt(PROP_FWD_CLEAR, 0);
    for (const TeProperties::SshForward &f : m_props.forwards) {
      if (!f.used()) continue;  // an unset entry would ask the server for a forward of port 0
      c->SetPropInt(PROP_FWD_LOCAL_PORT, f.localPort);
      c->SetPropString(PROP_FWD_HOST, f.host);
      c->SetPropInt(PROP_FWD_REMOTE_PORT, f.remotePort);
      c->SetPropInt(PROP_FWD_TYPE, f.type);
    }
  }
  if (m_session) c->ChangeWindowSize(m_session->cols, m_session->rows);
  c->SetPropInt(PROP_OWNER_WINDOW, static_cast<int>(reinterpret_cast<intptr_t>(hwnd())));
  c->SetPropInt(PROP_TRACE_ROUTE, TraceGetRoute());
  c->SetPropInt(PROP_TRACE_MASK, TraceGetMask());
  c->SetPropInt(PROP_TRACE_TIMESTAMPS, TraceGetTimestamps());
  c->SetPropString(PROP_TRACE_FILE, GetTraceFilename());
  int r = c->Attach();
  int auxResult = r == 0 ? m_aux.Attach() : 0;
  m_connectPending = 1;
  if (r != 0 || auxResult != 0) {
    m_lastError = -1;
    c.reset();
    m_aux.Drop();
    return r != 0 ? r : auxResult;
  }
  m_pMainConn = std::move(c);
  m_lastError = 0;
  SignalWait(1);
  StartReadThread();
  AS_ReloadXML();
  return 0;
}

int CTecontrolCtrl::Disconnect() {
  TraceLog(3, "%s\n", "CTecontrolCtrl::Disconnect");
  return PerformDisconnect(true);
}

int CTecontrolCtrl::PerformDisconnect(bool runLogoff) {
  TraceLog(3, "%s\n", "CTecontrolCtrl::PerformDisconnect");
  m_heldSends.clear();  // answers meant for this connection never go to a later one
  if (m_pMainConn && !m_disconnecting) {
    m_receiveEscState = 0;
    m_nameMatch = 0;
    m_dialog.StopDialog();
    if (m_readThread.joinable()) {
      m_disconnecting = 1;
      FireELoginStart();
      std::u16string logoff = storedValue(51).asText16();
      // The log-off script runs on the live connection; -2 from it keeps the session. Without
      // a script there is nothing to run (an empty run would count as that veto).
      if (m_pMainConn && storedValue(52).asBool() && runLogoff && !logoff.empty()) {
        int r = m_dialog.PerformLogin(logoff, 1, 1);
        if (r == -2) {
          m_disconnecting = 0;
          FireELoginStop();
          return -1;
        }
      }
      FireELoginStop();
      StopReadThread();
      m_disconnecting = 0;
    }
    if (!m_pMainConn) {
      m_connectPending = 1;
      SignalWait(2);
      return 0;
    }
    m_lastError = m_pMainConn->GetLastError();
    m_pMainConn.reset();
    SignalWait(2);
    FireEDisconnect();
    m_aux.Drop();
  }
  m_connectPending = 1;
  return 0;
}

plat::ctl::Variant CTecontrolCtrl::PropertyValue(DISPID id) {
  Variant r;
  DISPPARAMS none{nullptr, 0};
  if (FAILED(Invoke(id, DISPATCH_PROPERTYGET, &none, r.get()))) return Variant();
  return r;
}

// ---- dispatch -----------------------------------------------------------------------------------

HRESULT CTecontrolCtrl::invokeMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool put = flags & DISPATCH_PROPERTYPUT;
  // The parts of the control answer their own members first.
  HRESULT hr = m_props.invoke(m, flags, args, result);
  if (hr == DISP_E_MEMBERNOTFOUND) hr = m_selection.invoke(m, flags, args, result);
  if (hr == DISP_E_MEMBERNOTFOUND) hr = m_printing.invoke(m, flags, args, result);
  if (hr == DISP_E_MEMBERNOTFOUND) hr = m_dialog.invoke(m, flags, args, result);
  if (hr == DISP_E_MEMBERNOTFOUND) hr = m_macro.invoke(m, flags, args, result);
  if (hr == DISP_E_MEMBERNOTFOUND) hr = m_script.invoke(m, flags, args, result);
  if (hr == DISP_E_MEMBERNOTFOUND) hr = m_aux.invoke(m, flags, args, result);
  if (hr != DISP_E_MEMBERNOTFOUND) return hr;
  // What no part keeps: UseAlt, UseBinary's hold on the data road, and the connect pair.
  if (m.kind == MemberKind::Property) {
    switch (m.id) {
      case 59:  // UseAlt
        if (put)
          m_useAlt = args[0].asLong();
        else
          result = Variant::fromLong(m_useAlt);
        return S_OK;
      case 84:  // UseBinary: 1 stops the data road until the next Connect
        if (put && storedValue(84).asBool()) m_binary = 1;
        return S_OK;
      default: break;
    }
  } else if (m.kind == MemberKind::Method) {
    switch (m.id) {
      case 166: result = Variant::fromLong(Connect()); return S_OK;
      case 167: result = Variant::fromLong(Disconnect()); return S_OK;
      default: break;
    }
  }
  return CTeControlBase::invokeMember(m, flags, args, result);
}
