// The 3270 control end to end, with the communications server in this process and the project's
// fake host on loopback:
// - ControlFlood: the host floods 20,000 of the 24x80 48-field records into the headless
//   control and logs the time until the control answers the Read Buffer behind them (the same
//   measure as s3270Flood in this run), as screens/s and MB/s.
// - KeyToWire: Enter queued into the control's key road (map, ring, engine) until its AID
//   record passes a relay on loopback on its way to the host; the host's answer unlocks the
//   keyboard before the next press. Iteration time is that latency; the median is a counter.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ite/emu3270/control/emu3270ctrl.h"
#include "platform/com/com.h"
#include "platform/ui/window.h"
#include "records3270.h"
#include "support/inprocess_server.h"
#include "zelcom/ids.h"

// Both benchmarks run the control on the benchmark thread, so its window messages and network data
// are handled while PumpUntil turns, and each wait for the control goes through it. ControlFlood
// takes its time from the log the fake host writes, while KeyToWire takes it from stamps the Relay
// thread makes as records pass. The objects are declared in the order server, host, relay,
// control; they are destroyed in reverse, so the control disconnects while its peers are still
// there.
extern char **environ;

namespace {

using namespace emu3270;
using Clock = std::chrono::steady_clock;

using zeltest::InProcessServer;

std::string FileText(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fake host in a scratch folder, started with an argument vector and stopped by its pid.
class FakeHost {
 public:
  // The child's standard output goes to out.txt, and the constructor polls that file for up to 60
  // seconds for the port the host chose. On failure port_ stays 0, which the benchmarks take as no
  // session.
  FakeHost(const std::vector<std::vector<uint8_t>> &records, const std::vector<std::string> &options) {
    char tmpl[] = "/tmp/emu3270-ctlbench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    WriteRecordFile(dir_ + "/r.hex", records);
    std::vector<std::string> argv = {"python3", ZEL_SOURCE_DIR "/tests/peers/tn3270_fake_host.py", dir_ + "/r.hex",
                                     Log()};
    argv.insert(argv.end(), options.begin(), options.end());
    // These pointers refer into the strings of argv, so argv must not change or go away before the
    // spawn. The null entry ends the vector.
    std::vector<char *> a;
    for (auto &s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, a.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && Clock::now() < end) {
      const std::string out = FileText(dir_ + "/out.txt");
      // The newline shows that the line is complete. Without that test a half-written "PORT 40" of
      // "PORT 40123" would be read as port 40.
      if (out.rfind("PORT ", 0) == 0 && out.find('\n') != std::string::npos) {
        port_ = std::stoi(out.substr(5));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~FakeHost() {
    // The host is reaped before its folder is removed, so it can no longer write there. An empty
    // dir_ means no folder was made, and nothing is removed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  int Port() const { return port_; }
  std::string Log() const { return dir_ + "/host.log"; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class NoContainer : public plat::ctl::IControlContainer {
 public:
  HWND containerWindow() override { return nullptr; }
};

// The control in a headless window, connected through its automation members.
class Control {
 public:
  Control() {
    c_ = new CEmu3270Ctrl;
    c_->setContainer(&none_);
    ok_ = c_->createControlWindow(0, 0, 800, 480);
  }
  // The session is closed first, then the window, and the reference is dropped last. none_ is a
  // member, so it outlives all three steps.
  ~Control() {
    Call("Disconnect");
    c_->destroyControlWindow();
    c_->Release();
  }
  CEmu3270Ctrl *operator->() { return c_; }
  // The two properties must be set before the Connect call that uses them. A result of 0 is taken
  // as accepted; KeyToWire still pumps until the host's text is on the screen.
  bool Connect(int port) {
    if (!ok_) return false;
    Put("Node", plat::ctl::Variant::fromText("127.0.0.1"));
    Put("NetPort", plat::ctl::Variant::fromLong(port));
    return Call("Connect").asLong() == 0;
  }
  // The condition is tested again straight after pumping, so a result that just arrived doesn't
  // first sit through a wait. The deadline is checked between turns only, and false means it
  // passed.
  template <class P>
  bool PumpUntil(P done, int ms = 120000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      plat::pumpPending();
      if (done()) return true;
      if (Clock::now() > end) return false;
      plat::waitForWork(5);
    }
    return true;
  }

 private:
  // Each char is widened by itself, which is right for the plain ASCII member names used here. id
  // starts as DISPID_UNKNOWN for a name that is not found.
  DISPID Id(const char *name) {
    std::u16string n(name, name + std::strlen(name));
    DISPID id = DISPID_UNKNOWN;
    c_->GetIDsOfNames(n.c_str(), &id);
    return id;
  }
  // The argument block points into v, which is a by-value parameter and so lives until Invoke has
  // returned.
  void Put(const char *name, plat::ctl::Variant v) {
    DISPPARAMS p{v.get(), 1};
    c_->Invoke(Id(name), DISPATCH_PROPERTYPUT, &p, nullptr);
  }
  plat::ctl::Variant Call(const char *name) {
    plat::ctl::Variant r;
    DISPPARAMS none{nullptr, 0};
    c_->Invoke(Id(name), DISPATCH_METHOD, &none, r.get());
    return r;
  }
  NoContainer none_;
  CEmu3270Ctrl *c_ = nullptr;
  bool ok_ = false;
};

void ControlFlood(benchmark::State &state) {
  InProcessServer server;
  if (std::system("command -v python3 >/dev/null 2>&1") != 0 || !server.ok()) {
    state.SkipWithError("python3 or the communications server is missing");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    FakeHost host({FullScreen48()}, {"--flood", "20000"});
    Control c;
    if (!host.Port() || !c.Connect(host.Port())) {
      state.SkipWithError("no session with the fake host");
      return;
    }
    c.PumpUntil([&] { return FileText(host.Log()).find("FLOOD ") != std::string::npos; });
    const std::string log = FileText(host.Log());
    const size_t at = log.find("FLOOD ");
    // Six characters of "FLOOD " are skipped, and stod stops at the first character after the
    // number.
    if (at != std::string::npos) seconds = std::stod(log.substr(at + 6));
  }
  state.counters["screens/s"] = seconds > 0 ? 20000.0 / seconds : 0;
  // 2068 is the size of one FullScreen48 record. A flood of 2 seconds gives 10,000 screens/s and
  // 20.68 MB/s, with a megabyte of 1,000,000 bytes.
  state.counters["MB/s"] = seconds > 0 ? 20000.0 * 2068 / seconds / 1e6 : 0;
}

// A loopback relay between the control and the host that notes when each record from the
// control (ended by IAC EOR) passes it.
class Relay {
 public:
  // The address leaves the port 0, so the system picks a free one and getsockname reads it back.
  // The thread starts last, when the listener and all members are ready for Run.
  explicit Relay(int hostPort) : hostPort_(hostPort) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listen_, 1);
    thread_ = std::thread([this] { Run(); });
  }
  // Run looks at stop_ after each poll of at most 50 ms, so an idle relay joins quickly. The
  // listener is closed after the join because Run may still be polling it.
  ~Relay() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  int Port() const { return port_; }
  size_t Records() {
    std::lock_guard<std::mutex> g(lock_);
    return seen_.size();
  }
  // Valid only for an index below a count that Records has returned; entries are only ever
  // appended.
  Clock::time_point Seen(size_t i) {
    std::lock_guard<std::mutex> g(lock_);
    return seen_[i];
  }

 private:
  // Serves a single connection: it waits for the control, opens its own connection to the host,
  // then copies bytes both ways until one side closes, a write falls short or stop_ is set.
  void Run() {
    pollfd l{listen_, POLLIN, 0};
    while (!stop_ && poll(&l, 1, 50) <= 0) {
    }
    if (stop_) return;
    const int client = accept(listen_, nullptr, nullptr);
    const int host = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(hostPort_));
    connect(host, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // Without this, TCP may hold small segments back to merge them, and that delay would count as
    // key latency.
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(host, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Kept outside the loop because IAC and EOR can arrive in two separate reads.
    bool lastWasIac = false;
    char buf[65536];
    while (!stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {host, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      if (p[0].revents) {
        const ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0) break;
        // Taken before the bytes are forwarded, so the relay's own write is not in the sample.
        // Records that end in the same read share this stamp.
        const auto now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
          const uint8_t b = static_cast<uint8_t>(buf[i]);
          if (lastWasIac && b == 0xEF) {
            std::lock_guard<std::mutex> g(lock_);
            seen_.push_back(now);
          }
          // A doubled 0xFF is a data byte, not a command. In FF FF EF the second FF clears the
          // flag, so EF is not counted; in FF EF it is.
          lastWasIac = !lastWasIac && b == 0xFF;
        }
        if (write(host, buf, static_cast<size_t>(n)) != n) break;
      }
      if (p[1].revents) {
        const ssize_t n = read(host, buf, sizeof buf);
        if (n <= 0) break;
        if (write(client, buf, static_cast<size_t>(n)) != n) break;
      }
    }
    close(client);
    close(host);
  }
  int hostPort_, port_ = 0, listen_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<Clock::time_point> seen_;
};

void KeyToWire(benchmark::State &state) {
  InProcessServer server;
  if (std::system("command -v python3 >/dev/null 2>&1") != 0 || !server.ok()) {
    state.SkipWithError("python3 or the communications server is missing");
    return;
  }
  // A protected label and an input field with the cursor in it; every record is answered with
  // a Write that restores the keyboard.
  FakeHost host({{0xF5, 0xC3, 0x11, 0x40, 0x40, 0x1D, 0x60, 0xC8, 0xC5, 0xD3, 0xD3, 0xD6, 0x11, 0x40, 0x4C, 0x1D, 0x40,
                  0x13, 0x11, 0x40, 0xD4, 0x1D, 0x60}},
                {});
  Relay relay(host.Port());
  Control c;
  if (!host.Port() || !c.Connect(relay.Port()) ||
      !c.PumpUntil([&] { return c->GetRegionText(1, 1, 80, 1).find("HELLO") != std::string::npos && !c->IsKeyboardLocked(); })) {
    state.SkipWithError("no session with the fake host");
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    // The count before the press is also the index of the next record, so records from connecting
    // or from earlier presses are passed over.
    const size_t before = relay.Records();
    const auto start = Clock::now();
    c->QueueKey(13);
    if (!c.PumpUntil([&] { return relay.Records() > before; }, 30000)) {
      state.SkipWithError("the AID record never reached the wire");
      return;
    }
    // The end point is the relay's stamp, so the time PumpUntil takes to notice the record does
    // not lengthen the sample.
    const double us = std::chrono::duration<double, std::micro>(relay.Seen(before) - start).count();
    samples.push_back(us);
    // Manual time is given in seconds, hence the division.
    state.SetIterationTime(us / 1e6);
    c.PumpUntil([&] { return !c->IsKeyboardLocked(); }, 30000);
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    // With 500 sorted samples the median is entry 250 and the 90th percentile entry 450, counted
    // from 0.
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p90_us"] = samples[samples.size() * 9 / 10];
  }
}

// One iteration already holds 20,000 screens. The rates come from the host's logged seconds, so
// starting the host and connecting don't count in them.
BENCHMARK(ControlFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(KeyToWire)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
