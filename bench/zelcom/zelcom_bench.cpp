// Throughput of host-data bursts into a client and one-byte round trips, through the pump
// alone and through a TCP connection's threads; and the wake-ups of an idle connection.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "pump_client.h"
#include "session.h"
#include "test_servers.h"
#include "zelcom/telnetproto.h"

using namespace zeltest;

namespace {

constexpr size_t kBurst = 1 << 20;

// 1 MB bursts written by a server-side thread, taken by the client as they come.
void BM_PumpBurstToClient(benchmark::State &state) {
  auto pump = ComPtr<CDataPump>::adopt(new CDataPump());
  pump->SetNames("0000beef");
  pump->SetPumpSize(static_cast<int>(state.range(0)));
  pump->OpenIPC();
  PumpClient client(pump.get());
  std::vector<uint8_t> burst(kBurst, 0x41), buf(kBurst);
  std::atomic<bool> stop{false};
  auto stopEvent = plat::ipc::Event::create(true, false);
  std::atomic<long> bursts{0};
  std::thread writer([&] {
    while (!stop) {
      if (pump->WriteMemory(burst.data(), static_cast<int>(burst.size()), &stopEvent) != static_cast<int>(kBurst)) break;
      ++bursts;
    }
  });
  for (auto _ : state) {
    size_t got = 0;
    while (got < kBurst) {
      int r = client.read(buf.data(), static_cast<int>(kBurst - got));
      if (r > 0) got += static_cast<size_t>(r);
      else client.waitData(1000);
    }
  }
  stop = true;
  stopEvent.set();
  writer.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBurst));
}
BENCHMARK(BM_PumpBurstToClient)->Arg(0x20000)->Arg(0x40000)->UseRealTime();

// 1 MB bursts from a host through the connection's read thread into the client.
void BM_TcpReaderBurstToClient(benchmark::State &state) {
  std::atomic<bool> stop{false};
  ScriptServer host([&](int fd, int) {
    std::vector<uint8_t> burst(kBurst, 0x42);
    while (!stop && sendAllTo(fd, burst.data(), burst.size())) {
    }
  });
  Session s(OTTCP);
  s.setText(PROP_HOST, "127.0.0.1");
  s.setInt(PROP_PORT, host.port());
  s.attach();
  s.client->waitNotice(5000);
  std::vector<uint8_t> buf(kBurst);
  for (auto _ : state) {
    size_t got = 0;
    while (got < kBurst) {
      int r = s.client->read(buf.data(), static_cast<int>(kBurst - got));
      if (r > 0) got += static_cast<size_t>(r);
      else if (r == 0) s.client->waitData(1000);
      else break;
    }
  }
  stop = true;
  s.conn->Exit();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBurst));
}
BENCHMARK(BM_TcpReaderBurstToClient)->UseRealTime();

// One byte from the client to a server thread and back, through the pump only.
void BM_PumpRoundTripOneByte(benchmark::State &state) {
  auto pump = ComPtr<CDataPump>::adopt(new CDataPump());
  pump->SetNames("0000cafe");
  pump->OpenIPC();
  PumpClient client(pump.get());
  auto wake = plat::ipc::Event::create(false, false);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    uint8_t b[16];
    while (!stop) {
      int len = sizeof b;
      if (pump->ReadMemory(b, &len, &wake, nullptr, plat::ipc::kInfinite) != 0) break;
      if (len > 0) pump->WriteMemory(b, len);
    }
  });
  uint8_t x = 'x', buf[16];
  client.read(buf, sizeof buf);
  for (auto _ : state) {
    client.write(&x, 1);
    while (client.read(buf, sizeof buf) <= 0) client.waitData(1000);
  }
  stop = true;
  wake.set();
  server.join();
}
BENCHMARK(BM_PumpRoundTripOneByte)->UseRealTime();

// One byte through the connection's write thread, a loopback echo host and its read thread.
void BM_TcpRoundTripOneByte(benchmark::State &state) {
  EchoServer echo;
  Session s(OTTCP);
  s.setText(PROP_HOST, "127.0.0.1");
  s.setInt(PROP_PORT, echo.port());
  s.attach();
  s.client->waitNotice(5000);
  uint8_t x = 'x', buf[16];
  for (auto _ : state) {
    s.client->write(&x, 1);
    while (s.client->read(buf, sizeof buf) <= 0) s.client->waitData(1000);
  }
  s.conn->Exit();
}
BENCHMARK(BM_TcpRoundTripOneByte)->UseRealTime();

long contextSwitches() {
  long total = 0;
  DIR *d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stol(line.substr(line.find(':') + 1));
  }
  closedir(d);
  return total;
}

// Wake-ups of all threads while a connected session has nothing to do for one second.
void BM_IdleConnectionWakeups(benchmark::State &state) {
  EchoServer echo;
  Session s(OTTCP);
  s.setText(PROP_HOST, "127.0.0.1");
  s.setInt(PROP_PORT, echo.port());
  s.attach();
  s.client->waitNotice(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));  // past the read loop's start-up wait
  long wakeups = 0;
  for (auto _ : state) {
    long before = contextSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    wakeups = contextSwitches() - before - 1;  // the sleep of this thread itself
  }
  state.counters["wakeups_per_s"] = static_cast<double>(wakeups);
  s.conn->Exit();
}
BENCHMARK(BM_IdleConnectionWakeups)->Iterations(1)->UseRealTime();

}  // namespace

// What the telnet filter makes of 1 MB the client sends (a screen sent back: rows of text with
// CR at their ends, now and then a 0xFF to double), in the blocks the write thread hands it.
void BM_TelnetOutbound(benchmark::State &state) {
  struct Hooks : zelcom::TelnetHooks {
    void SendRaw(const uint8_t *, size_t) override {}
    void NotifyBinaryMode() override {}
    bool StartTls() override { return true; }
    void TraceLine(unsigned, const std::string &) override {}
    void Fail(const std::string &) override {}
  } hooks;
  zelcom::TelnetProtocol proto(hooks);
  std::string screen;
  for (int i = 0; screen.size() < kBurst; ++i) {
    screen += "  row " + std::to_string(i) + " of the page the host asked for, with its fields";
    if (i % 97 == 0) screen += '\xff';
    screen += '\r';
  }
  const auto *data = reinterpret_cast<const uint8_t *>(screen.data());
  std::vector<uint8_t> out;
  for (auto _ : state) {
    for (size_t at = 0; at < screen.size(); at += 4096) {
      out.clear();
      proto.FilterOutbound(data + at, std::min<size_t>(4096, screen.size() - at), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * screen.size()));
}
BENCHMARK(BM_TelnetOutbound);

BENCHMARK_MAIN();
