// The character-terminal control's whole road against a loopback telnet host in this process:
// key queue -> data road -> communications server writer -> 127.0.0.1 -> host -> server reader
// -> pump -> read thread -> data road -> emulation -> screen.
//
// Echo/latency: one keystroke per iteration; the host answers every data byte b with ESC [ H b,
// so the iteration ends when the screen's top-left cell shows the typed character. The time per
// iteration is the echo latency (the target is well under 1 ms).
// Throughput/<corpus>: the key "!" asks the host for the corpus followed by a marker line; the
// iteration ends when the marker is on the screen. Engine/<corpus> feeds the same bytes to a
// bare VT420 session (no window, no connection), as the VT benchmark does; the summary gives
// both in MiB/s and their ratio.
// Hostile/<emulation>/<payload>: the hostile host streams (tests/support/hostile_payloads.h) and
// plain text of the same size the same way, in an emulation of each family group set through
// the control's Emulation property; HostileEngine/ beside them feeds the same bytes to a bare
// session of that emulation. A second summary gives per payload the road's MiB/s, its share of
// the road's plain rate, the engine's MiB/s and how far the peak resident memory of a run rose
// over the idle connected session.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/ui/window.h"
#include "hostile_payloads.h"
#include "support/bare_session.h"
#include "support/rss.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/control/teprops.h"
#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/hostio.h"
#include "te/tecontrol/engine/screen.h"
#include "te/tecontrol/engine/vtops.h"
#include "vt_corpus.h"
#include "zelcom/ids.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void **ppv);

namespace {

constexpr int kEmulationVT420 = 31;
constexpr size_t kChunk = 4096;
constexpr unsigned char kIAC = 255, kSB = 250, kSE = 240;
// The host writes its output in pieces of this size, as a real host writes what its terminal
// gave it, and gives up its core after each piece (a yield: the poll for room returns at once
// while the socket has room, and gives up nothing). The client's reader, woken by the first
// bytes, is queued on the core of the thread that woke it: a host that went on sending for a
// millisecond would keep it waiting there, and the road would be timed waiting for the host.
constexpr size_t kHostWrite = 65536;
// The key that the quiet host takes for a sync (see LoopbackHost::expectSync).
constexpr char kSync = '~';

struct Corpus {
  const char *name;
  std::string (*make)();
};
const Corpus kCorpora[] = {{"plain_ascii", vtbench::plainAscii},
                           {"sgr_heavy", vtbench::sgrHeavy},
                           {"real_programs", vtbench::realPrograms}};

// Bytes as telnet data: every 0xFF doubled, so that the client's telnet filter hands the road
// exactly these bytes and takes none of them for a command.
std::string asTelnetData(const std::string &bytes) {
  std::string out;
  out.reserve(bytes.size() + static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\xff')));
  for (char c : bytes) {
    out += c;
    if (c == '\xff') out += c;
  }
  return out;
}

// A telnet host that negotiates nothing: it skips the client's commands, answers a data byte b
// with ESC [ H b (unless quiet), and the byte '!' with the current corpus and a marker line.
class LoopbackHost {
 public:
  LoopbackHost() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listen_, 1);
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackHost() {
    stop_ = true;
    shutdown(listen_, SHUT_RDWR);
    if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    thread_.join();
    close(listen_);
    if (conn_ >= 0) close(conn_);
  }
  int port() const { return port_; }
  // What '!' sends: the corpus, then the end of this pass. Both are shared, so the host's thread
  // never copies megabytes inside the timing; the corpus is set once for all of its passes, so
  // no pass begins after megabytes were copied through the caches of the window's thread.
  // Both are sent as telnet data.
  void setPayload(const std::string &p) { setPayload(std::make_shared<const std::string>(asTelnetData(p))); }
  // A payload already in telnet data form, shared with the caller: nothing is copied.
  void setPayload(std::shared_ptr<const std::string> wire) {
    std::lock_guard<std::mutex> g(lock_);
    payload_ = std::move(wire);
  }
  void setTail(const std::string &t) {
    auto wire = std::make_shared<const std::string>(asTelnetData(t));
    std::lock_guard<std::mutex> g(lock_);
    tail_ = std::move(wire);
  }
  // Quiet, the host answers data bytes other than '!' with nothing, and a '!' only when the
  // bench asked for a pass (expectPass): what the client answers to the queries of a hostile
  // payload, read after the payload was sent, would otherwise come back as echoes that move
  // the cursor and scroll the marker away in the families that do not take ESC [ H for a
  // cursor move; and a payload that has the terminal send its screen back (text with a '!' in
  // it) would start pass after pass.
  void setQuiet(bool quiet) {
    quiet_ = quiet;
    passesWanted_ = 0;
  }
  void expectPass() { ++passesWanted_; }
  // Quiet, the host notes the next sync byte it reads: every byte the client sent before it
  // has been read (and, quiet, answered with nothing) by then.
  void expectSync() {
    synced_ = false;
    syncWanted_ = true;
  }
  bool synced() const { return synced_; }

 private:
  // With drain, what the client sends meanwhile (the answers to the queries of a recorded
  // corpus) is read and dropped: a host that stops reading would stall the client's writes and
  // measure that stall instead of the road. Quiet, nothing is dropped: the key that asks for the
  // next pass may come while a pass is still being sent (the client shows its marker before the
  // host's last send returns), and answers cost nothing then.
  void sendAll(const std::string &b, bool drain = false) {
    size_t at = 0;
    while (at < b.size() && !stop_) {
      // The host reads while it writes, or the client's writes to it (answers) would stall with
      // a full socket, and the client, which waits for them, would never read what the host
      // writes: its pump fills while nothing on the window's thread reads it (the window-only
      // runs hand the corpus to the control directly). Without drain, what it reads waits in
      // the inbox for the command parser.
      pollfd p{conn_, static_cast<short>(POLLOUT | POLLIN), 0};
      if (poll(&p, 1, 1000) < 0) return;
      if (p.revents & POLLIN) {
        // A little at a time: what is read here waits in the inbox, in this process's memory,
        // which the benchmark counts as the control's; the rest waits in the socket.
        const ssize_t got = recv(conn_, in_, 4096, MSG_DONTWAIT);
        if (got == 0) return;
        if (got > 0 && (!drain || quiet_)) inbox_.append(in_, static_cast<size_t>(got));
      }
      if (!(p.revents & POLLOUT)) continue;
      ssize_t n = send(conn_, b.data() + at, std::min(b.size() - at, kHostWrite), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return;
      at += static_cast<size_t>(n);
      sched_yield();
    }
  }
  void run() {
    // Bounded: the accept waits at most 10 s, the connection lives until the host stops.
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return;
    conn_ = accept(listen_, nullptr, nullptr);
    if (conn_ < 0) return;
    int one = 1;
    setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The host sends under Reno, which every kernel has and lets any user choose: a machine set
    // to a pacing congestion control (BBR) paces this loopback stream by its estimate of the
    // path's rate, which a client that reads a pump's worth at a time can leave far below what
    // loopback carries; passes then ended two segments every 10 ms, timing the pacing instead of
    // the road. Where the choice is refused the system's own stays.
    static const char kReno[] = "reno";
    setsockopt(conn_, IPPROTO_TCP, TCP_CONGESTION, kReno, sizeof kReno - 1);
    int skip = 0;  // bytes of a command still to skip
    bool inSub = false, subIac = false, iac = false;
    std::string buf;
    while (!stop_) {
      buf.swap(inbox_);
      inbox_.clear();
      if (buf.empty()) {
        const ssize_t got = recv(conn_, in_, sizeof in_, 0);
        if (got <= 0) return;
        buf.assign(in_, static_cast<size_t>(got));
      }
      const ssize_t n = static_cast<ssize_t>(buf.size());
      std::string out;
      for (ssize_t i = 0; i < n; ++i) {
        // Quiet, the bytes that are neither a command, a sync nor a '!' are passed over at once:
        // the answers to a payload's requests to send the screen come to megabytes a pass, and
        // the next pass's key comes after them.
        if (!skip && !inSub && !iac && quiet_) {
          while (i < n && !kQuietStops[static_cast<unsigned char>(buf[i])]) ++i;
          if (i == n) break;
        }
        const unsigned char b = static_cast<unsigned char>(buf[i]);
        if (skip) {
          --skip;
        } else if (inSub) {
          if (subIac && b == kSE) inSub = false;
          subIac = b == kIAC && !subIac;
        } else if (iac) {
          iac = false;
          if (b == kSB) {
            inSub = true;
            subIac = false;
          } else if (b >= 251 && b <= 254) {
            skip = 1;
          } else if (b == kIAC && !quiet_) {
            out += "\x1b[H\xff\xff";
          }
        } else if (b == kIAC) {
          iac = true;
        } else if (b == kSync && quiet_ && syncWanted_.exchange(false)) {
          synced_ = true;
        } else if (b == '!' && (!quiet_ || passesWanted_.exchange(0) > 0)) {
          sendAll(out);
          out.clear();
          std::shared_ptr<const std::string> p, t;
          {
            std::lock_guard<std::mutex> g(lock_);
            p = payload_;
            t = tail_;
          }
          if (p) sendAll(*p, true);
          if (t) sendAll(*t, true);
        } else if (!quiet_) {
          out += "\x1b[H";
          out += static_cast<char>(b);
        }
      }
      if (!out.empty()) sendAll(out);
    }
  }
  int listen_ = -1, conn_ = -1, port_ = 0;
  std::atomic<bool> stop_{false}, quiet_{false}, syncWanted_{false}, synced_{false};
  std::atomic<int> passesWanted_{0};
  std::mutex lock_;
  std::shared_ptr<const std::string> payload_, tail_;
  std::string inbox_;  // read while writing, not yet parsed (the host's thread only)
  char in_[65536];     // what a read takes (the host's thread only)
  // The bytes the quiet host looks at: a command, the sync and the key of a pass.
  static constexpr auto kQuietStops = [] {
    std::array<bool, 256> t{};
    t[kIAC] = t[static_cast<unsigned char>(kSync)] = t['!'] = true;
    return t;
  }();
  std::thread thread_;
};

// The control, connected to the loopback host, created once for the whole run.
struct Road {
  Road() {
    IUnknown *f = nullptr;
    if (SUCCEEDED(
            DllGetClassObject(CLSID_TConnectionManager, IID_IClassFactory, reinterpret_cast<void **>(&f)))) {
      CoRegisterClassObject(CLSID_TConnectionManager, f, CLSCTX_INPROC_SERVER, 0, &cookie);
      f->Release();
    }
    control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    if (!control->createControlWindow(0, 0, 640, 400)) return;
    TESetEmulation(control->Session(), kEmulationVT420);
    control->m_connectionType = 0;
    control->m_node = "127.0.0.1";
    control->m_netPort = host.port();
    if (control->Connect() != 0) return;
    ok = plat::runLoopUntil([&] { return control->GetIsConnected() && control->ReadThreadRunning(); },
                            5000) == plat::LoopEnd::Done;
    // The first echo proves the road is up (and lets the connect settle).
    ok = ok && type('a', 5000);
  }
  ~Road() {
    if (control) control->Disconnect();
    control.reset();
    if (cookie) CoRevokeClassObject(cookie);
  }
  uint32_t topLeft() const { return TECellAttr(TEGetCell(control->Session(), 0, 0)) & TE_CHAR_MASK; }
  // Types one character and runs the window until its echo is on the screen.
  bool type(char ch, int ms = 2000) {
    control->QueueCharacter(static_cast<unsigned char>(ch));
    return plat::runLoopUntil([&] { return topLeft() == static_cast<unsigned char>(ch); }, ms) ==
           plat::LoopEnd::Done;
  }
  // Sets the emulation as a user would, through the control's Emulation property (an index
  // into the control's list of emulations).
  bool useEmulation(int number) {
    int index = 0;
    while (index < 31 && TeProperties::EmulationForIndex(index) != number) ++index;
    DISPID id = DISPID_UNKNOWN;
    if (index == 31 || control->GetIDsOfNames(u"Emulation", &id) != S_OK) return false;
    plat::ctl::Variant value = plat::ctl::Variant::fromLong(index), r;
    DISPPARAMS p{value.get(), 1};
    return control->Invoke(id, DISPATCH_PROPERTYPUT, &p, r.get()) == S_OK &&
           control->Session()->emulation == number;
  }
  // The screen's rows as text, one line each (the cells' characters below 256).
  std::string screenText() const {
    TESession *s = control->Session();
    std::string text;
    for (int row = 0; row < s->rows; ++row) {
      for (int col = 0; col < s->cols; ++col) {
        const uint32_t ch = TECellAttr(TEGetCell(s, col, row)) & TE_CHAR_MASK;
        text += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : ' ';
      }
      text += '\n';
    }
    return text;
  }
  // On one row, or running on from a row's last column into the next: a payload may leave the
  // cursor anywhere on its row, and text that reaches the last column wraps.
  bool screenShows(const std::string &text) const {
    std::string t = screenText();
    if (t.find(text) != std::string::npos) return true;
    t.erase(std::remove(t.begin(), t.end(), '\n'), t.end());
    return t.find(text) != std::string::npos;
  }
  bool rowStartsWith(int row, const std::string &text) const {
    TESession *s = control->Session();
    for (size_t i = 0; i < text.size(); ++i)
      if ((TECellAttr(TEGetCell(s, static_cast<int>(i), row)) & TE_CHAR_MASK) !=
          static_cast<unsigned char>(text[i]))
        return false;
    return true;
  }
  LoopbackHost host;
  DWORD cookie = 0;
  plat::com::ComPtr<CTecontrolCtrl> control;
  bool ok = false;
};

Road *g_road = nullptr;

// The CPU time of the calling thread: the window's thread runs the data road, the engine and
// the painting, so its share of a pass shows whether the road is bound by that thread.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The echo and the corpora run in VT420, whatever emulation a hostile run left the control in:
// the host's echo and the corpora's ends are VT sequences.
bool roadInVt420(benchmark::State &state) {
  if (!g_road || !g_road->ok) {
    state.SkipWithError("the control did not connect to the loopback host");
    return false;
  }
  // Set as the road was made (without the property's fit of the font to the window), so that
  // a run of these alone measures what it always did.
  TESession *s = g_road->control->Session();
  if (s->emulation != kEmulationVT420) TESetEmulation(s, kEmulationVT420);
  return true;
}

void echoLatency(benchmark::State &state) {
  if (!roadInVt420(state)) return;
  char ch = 'b';
  for (auto _ : state) {
    if (!g_road->type(ch)) {
      state.SkipWithError("no echo within 2 s");
      return;
    }
    ch = ch == 'z' ? 'b' : static_cast<char>(ch + 1);
  }
}

// The corpus for a run on the connected control; empty, with the run skipped, when either is missing.
std::string corpusForRoad(benchmark::State &state, const Corpus &c) {
  if (!roadInVt420(state)) return {};
  std::string bytes = c.make();
  if (bytes.empty()) state.SkipWithError("the corpus cannot be read");
  return bytes;
}

void throughput(benchmark::State &state, const Corpus &c) {
  const std::string bytes = corpusForRoad(state, c);
  if (bytes.empty()) return;
  int n = 0;
  double windowCpu = 0;  // seconds of the window thread's CPU time in the timed passes
  // One pass of the corpus.
  auto pass = [&](bool timed) {
    const std::string marker = "END-OF-CORPUS-" + std::to_string(++n);
    // A recording can end in the alternate screen, a scroll region or another character set:
    // the marker goes to the main screen after a soft reset. It stands on row 13, away from the
    // echoes of the answers to the recordings' queries, which the host puts at the top left.
    if (timed) state.PauseTiming();
    g_road->host.setTail("\x1b[?47l\x1b[?1049l\x1b[!p\x1b(B\x1b[13;1H\x1b[2K" + marker);
    if (timed) state.ResumeTiming();
    const double cpu0 = threadCpuSeconds();
    g_road->control->QueueCharacter('!');
    const bool done =
        plat::runLoopUntil([&] { return g_road->rowStartsWith(12, marker); }, 60000) == plat::LoopEnd::Done;
    if (timed) windowCpu += threadCpuSeconds() - cpu0;
    return done;
  };
  g_road->host.setPayload(bytes);
  // A first pass outside the timing, as the engine-only run repeats its corpus many times: the
  // scroll-back store and the buffers of the road are touched once, as in any session that
  // has been running for a while, and the passes measured show the steady rate.
  if (!pass(false)) {
    state.SkipWithError("the corpus did not arrive within 60 s");
    return;
  }
  for (auto _ : state) {
    // The host's end of the pass is set with the timing paused: it is not the road's work.
    if (!pass(true)) {
      state.SkipWithError("the corpus did not arrive within 60 s");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["corpus_bytes"] = static_cast<double>(bytes.size());
  state.counters["window_ms"] = windowCpu * 1000.0 / static_cast<double>(state.iterations());
}

// The control's own part of the road without the connection: the corpus handed to the
// control's receive path in blocks of a pump's area, with the frame painted as the data road
// paints it. Between the engine alone and the whole road, it tells the window's share from the
// connection's.
void windowOnly(benchmark::State &state, const Corpus &c) {
  const std::string bytes = corpusForRoad(state, c);
  if (bytes.empty()) return;
  constexpr size_t kBlock = 512 * 1024;
  CTecontrolCtrl &control = *g_road->control.get();
  const auto *b = reinterpret_cast<const BYTE *>(bytes.data());
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += kBlock) {
      control.ReceiveBatch(b + at, static_cast<int>(std::min(kBlock, bytes.size() - at)));
      vidPaintFrame(control.Session());
    }
    vidPlaceCaret(control.Session());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void engineOnly(benchmark::State &state, const Corpus &c) {
  const std::string bytes = c.make();
  if (bytes.empty()) {
    state.SkipWithError("the corpus cannot be read");
    return;
  }
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->emulationWanted = kEmulationVT420;
  TEStartEmulation(s);
  const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
  for (auto _ : state)
    for (size_t at = 0; at < bytes.size(); at += kChunk)
      vtinputblock(s, b + at, std::min(kChunk, bytes.size() - at));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  TEDeleteSession(s);
}

// ---- the hostile host streams through the road ------------------------------------------------

constexpr size_t kHostileSize = 1 << 20;

struct HostileEmulation {
  int number;
  const char *name;
  // What the host sends after a payload and before the marker: the bytes that end any string,
  // sequence or escape state the payload can leave this family in, then its reset, so that
  // the marker is shown as text whatever the payload did.
  const char *settle;
};
// VT: CAN ends a sequence or string wherever it stands, ST a string the engine may still hold,
// CSI 4 i the printer controller mode (which takes every byte for the printer, escapes too),
// RIS resets.
constexpr const char *kVtSettle = "\x18\x1b\\\x1b[4i\x1b" "c";
// The families with fields (ADM, Wyse, PCTERM, IBM): DC4, ESC a and ESC A end the three kinds
// of printer mode (DC4 again after ESC A, which starts one in ADM1); SI the graphics set
// (write protection in some models), ESC n turns the output on, ESC X and ESC u end monitor
// mode, ESC %, ESC (, ESC ' and ESC r end the graphics set, write protection, protect mode and
// insert mode, ESC " unlocks the keyboard and ESC C ends block mode (the next pass is asked for
// with a key, which block mode keeps on the screen), ESC * clears the screen.
constexpr const char *kFieldSettle = "\x14\x1b" "a\x1b" "A\x14\x0f\x1bn\x1bX\x1bu\x1b%\x1b(\x1b'\x1br\x1b\"\x1b" "C\x1b*";
// The control's default emulation, one of each family group that the VT family does not
// cover, and the VT models whose recognisers differ from the default's. TTY shows every byte:
// nothing to end.
const HostileEmulation kHostileEmulations[] = {
    {7, "ANSI", kVtSettle},        {9, "SCOANSI", kVtSettle},    {31, "VT420", kVtSettle},
    {33, "WYCOL", kFieldSettle},   {13, "TVI950", kFieldSettle}, {17, "ADM1", kFieldSettle},
    {10, "WYSE60", kFieldSettle},  {12, "PCTERM", kFieldSettle}, {19, "IBM3151", kFieldSettle},
    {21, "TTY", ""}};

// Plain text first (the reference rate), then the payloads; each with its bytes on the wire.
struct HostileStream {
  std::string name;
  std::string bytes;
  std::shared_ptr<const std::string> wire;
};
std::vector<HostileStream> *g_hostile = nullptr;
long g_idleKb = 0;                         // the connected control before any pass
std::map<std::string, long> g_hostileRiseKb;  // the largest rise over g_idleKb of each run
int g_hostileMarkers = 0;                  // markers are never reused, so none is found early

std::vector<HostileStream> makeHostileStreams() {
  std::vector<HostileStream> out;
  out.push_back({"plain_ascii", hostile::plainAscii(kHostileSize), nullptr});
  for (hostile::Payload &p : hostile::all(kHostileSize)) out.push_back({p.name, std::move(p.bytes), nullptr});
  for (HostileStream &h : out) h.wire = std::make_shared<const std::string>(asTelnetData(h.bytes));
  return out;
}

std::string hostileKey(const HostileEmulation &e, const HostileStream &h) { return std::string(e.name) + "/" + h.name; }

void hostileRoad(benchmark::State &state, const HostileEmulation &e, const HostileStream *stream) {
  const HostileStream &h = *stream;
  if (!g_road || !g_road->ok) {
    state.SkipWithError("the control did not connect to the loopback host");
    return;
  }
  if (!g_road->useEmulation(e.number)) {
    state.SkipWithError("the control did not take the emulation");
    return;
  }
  benchsupport::resetPeakRss();
  struct Quiet {
    Quiet() { g_road->host.setQuiet(true); }
    // What the client still sends (answers to the payload's queries, a screen it was asked to
    // send back, with a '!' in it) reaches the host while it is quiet: answered, such a '!'
    // would send the old payload again while the next run asks for its first pass.
    ~Quiet() {
      g_road->host.expectSync();
      g_road->control->QueueCharacter(static_cast<unsigned char>(kSync));
      plat::runLoopUntil([] { return g_road->host.synced(); }, 10000);
      g_road->host.setQuiet(false);
    }
  } quiet;
  g_road->host.setPayload(h.wire);
  double windowCpu = 0;
  auto pass = [&](bool timed) {
    const std::string marker = "<HOSTILE-END-" + std::to_string(++g_hostileMarkers) + ">";
    if (timed) state.PauseTiming();
    g_road->host.setTail(std::string(e.settle) + "\r\n" + marker + "\r\n");
    if (timed) state.ResumeTiming();
    const double cpu0 = threadCpuSeconds();
    g_road->host.expectPass();
    g_road->control->QueueCharacter('!');
    const bool done =
        plat::runLoopUntil([&] { return g_road->screenShows(marker); }, 60000) == plat::LoopEnd::Done;
    if (timed) windowCpu += threadCpuSeconds() - cpu0;
    if (!done) {
      const std::string error = marker + " not on the screen within 60 s; the screen shows:\n" + g_road->screenText();
      // Also said at once: the library reports a run with its repetitions, and stops the
      // program when a failed one has fewer iterations than the others.
      std::fprintf(stderr, "%s/%s: %s\n", e.name, h.name.c_str(), error.c_str());
      state.SkipWithError(error.c_str());
    }
    return done;
  };
  // The untimed pass also proves that the settling bytes bring the marker on the screen.
  if (!pass(false)) return;
  for (auto _ : state)
    if (!pass(true)) return;
  const std::string key = hostileKey(e, h);
  g_hostileRiseKb[key] = std::max(g_hostileRiseKb[key], benchsupport::peakRssKb() - g_idleKb);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * h.bytes.size()));
  state.counters["corpus_bytes"] = static_cast<double>(h.bytes.size());
  state.counters["window_ms"] = windowCpu * 1000.0 / static_cast<double>(state.iterations());
}

// The same bytes through a bare session of the emulation, in blocks as the road hands them to
// the engine; every iteration starts from a reset, as every pass of the road does.
void hostileEngine(benchmark::State &state, const HostileEmulation &e, const HostileStream *stream) {
  const HostileStream &h = *stream;
  TESession *s = benchsupport::bareSession(e.number);
  for (auto _ : state) {
    benchsupport::displayAll(s, h.bytes);
    state.PauseTiming();
    TEReinit(s, s->emulation);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * h.bytes.size()));
  TEDeleteSession(s);
}

// The rates of the summary. Each run is repeated, with the repetitions of all the runs in a
// random order: a spell of load from elsewhere on the machine then slows a repetition of the
// road as likely as one of the engine, and the median of each keeps it out of the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // MiB/s by elapsed time, and (whole road) by the CPU time of all the process's threads.
  std::map<std::string, double> mibs, cpuMibs;
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      // A median, once there, stands for its run; a run without repetitions stands for itself.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      const std::string &name = r.run_name.function_name;
      if (!median && medians_.count(name)) continue;
      if (median) medians_.insert(name);
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) mibs[name] = it->second.value / (1024.0 * 1024.0);
      auto size = r.counters.find("corpus_bytes");
      if (size != r.counters.end() && r.iterations > 0 && r.cpu_accumulated_time > 0)
        cpuMibs[name] =
            size->second.value * static_cast<double>(r.iterations) / r.cpu_accumulated_time / (1024.0 * 1024.0);
    }
  }

 private:
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::RegisterBenchmark("Echo/latency", echoLatency)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(1.0)
      ->Repetitions(5);
  constexpr int kRepetitions = 5;
  for (const Corpus &c : kCorpora) {
    // The road runs on several threads (reader, pump, window): its rate is taken from the
    // elapsed time, and its cost from the CPU time of the whole process. On a loaded machine
    // the elapsed time also holds the waits for a core at each hand-over between the threads.
    benchmark::RegisterBenchmark((std::string("Throughput/") + c.name).c_str(), throughput, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Iterations(5)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark((std::string("Window/") + c.name).c_str(), windowOnly, c)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2)
        ->Repetitions(kRepetitions);
    benchmark::RegisterBenchmark((std::string("Engine/") + c.name).c_str(), engineOnly, c)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2)
        ->Repetitions(kRepetitions);
  }
  static std::vector<HostileStream> hostileStreams = makeHostileStreams();
  g_hostile = &hostileStreams;
  for (const HostileEmulation &e : kHostileEmulations)
    for (const HostileStream &h : hostileStreams) {
      // Fewer passes than the corpora: 160 runs of a megabyte each. The repetitions are the
      // command line's (3 unless it says otherwise). The streams are passed by address: a copy
      // in each of the 160 would count in the idle session's memory.
      benchmark::RegisterBenchmark(("Hostile/" + hostileKey(e, h)).c_str(), hostileRoad, e, &h)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MeasureProcessCPUTime()
          ->Iterations(3);
      // A fixed count: a reset between iterations costs more than some payloads, and a minimum
      // time would run those thousands of times.
      benchmark::RegisterBenchmark(("HostileEngine/" + hostileKey(e, h)).c_str(), hostileEngine, e, &h)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(8);
    }
  // The repetitions run in a random order, and those without a number of their own three
  // times, unless the command line says otherwise (a flag given later wins).
  std::vector<char *> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char repetitions[] = "--benchmark_repetitions=3";
  args.insert(args.begin() + (argc > 0 ? 1 : 0), {interleave, repetitions});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  Road road;
  g_road = &road;
  g_idleKb = benchsupport::rssKb();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto find = [](const std::map<std::string, double> &values, const std::string &name) {
    auto it = values.find(name);
    return it != values.end() ? it->second : 0.0;
  };
  std::printf("\n%-16s %12s %12s %12s %10s %10s %12s\n", "corpus", "road MiB/s", "road CPU", "engine MiB/s",
              "ratio", "CPU ratio", "window MiB/s");
  for (const Corpus &c : kCorpora) {
    const double r = find(reporter.mibs, std::string("Throughput/") + c.name);
    const double rc = find(reporter.cpuMibs, std::string("Throughput/") + c.name);
    const double e = find(reporter.mibs, std::string("Engine/") + c.name);
    const double w = find(reporter.mibs, std::string("Window/") + c.name);
    if (r > 0 && e > 0)
      std::printf("%-16s %12.1f %12.1f %12.1f %10.2f %10.2f %12.1f\n", c.name, r, rc, e, r / e, rc / e, w);
  }
  std::printf("\nidle connected session RSS %ld KB\n", g_idleKb);
  std::printf("%-10s %-20s %10s %8s %12s %8s %12s\n", "emulation", "payload", "road MiB/s", "of plain",
              "engine MiB/s", "of eng.", "RSS rise KB");
  double slowest = 1e9, lowestShare = 1e9;
  long largestRise = 0;
  for (const HostileEmulation &e : kHostileEmulations) {
    const double plain = find(reporter.mibs, "Hostile/" + hostileKey(e, hostileStreams.front()));
    for (const HostileStream &h : hostileStreams) {
      const std::string key = hostileKey(e, h);
      const double r = find(reporter.mibs, "Hostile/" + key);
      if (r <= 0) continue;
      const double eng = find(reporter.mibs, "HostileEngine/" + key);
      const long rise = g_hostileRiseKb[key];
      std::printf("%-10s %-20s %10.1f %7.0f%% %12.1f %7.0f%% %12ld\n", e.name, h.name.c_str(), r,
                  plain > 0 ? 100 * r / plain : 0.0, eng, eng > 0 ? 100 * r / eng : 0.0, rise);
      largestRise = std::max(largestRise, rise);
      if (&h == &hostileStreams.front()) continue;
      slowest = std::min(slowest, r);
      if (plain > 0) lowestShare = std::min(lowestShare, r / plain);
    }
  }
  // (A run filtered to payloads without their plain text has no share to give.)
  if (slowest < 1e9 && lowestShare < 1e9)
    std::printf("slowest payload %.1f MiB/s; lowest share of the plain rate %.0f%%; largest rise %ld KB\n", slowest,
                lowestShare * 100, largestRise);
  else if (slowest < 1e9)
    std::printf("slowest payload %.1f MiB/s (no plain text run: no share); largest rise %ld KB\n", slowest,
                largestRise);
  g_road = nullptr;
  benchmark::Shutdown();
  return 0;
}
