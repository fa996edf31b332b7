// The local service channel on this machine: the round trip of a request (median of the
// iterations), and an advise reaching ten clients (from the server's post to the last client's
// callback).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dde/dde.h"
#include "platform/folders.h"

using namespace plat::dde;
using Clock = std::chrono::steady_clock;

namespace {

// Gives the run a fresh XDG_RUNTIME_DIR. The benchmarks declare it before the server and the
// clients, so it is set when they start and removed after they are gone.
struct PrivateFolder {
  PrivateFolder() {
    char t[] = "/tmp/ddebenchXXXXXX";
    dir = mkdtemp(t);
    plat::setEnv("XDG_RUNTIME_DIR", dir);
  }
  ~PrivateFolder() { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
};

// A server thread; an execute of "post" posts an advise on "tick".
struct Server {
  std::atomic<bool> ready{false}, stop{false};
  std::thread t;
  // The instance is created, registered and dispatched on the one server thread. The constructor
  // returns only once ready is set, which follows registerService, so a client's connect cannot
  // come before the service exists.
  Server() {
    t = std::thread([this] {
      // The callback needs the instance it is itself passed to. self is captured by reference and
      // assigned after construction, before the first dispatch, so it is set when an execute
      // arrives.
      Instance *self = nullptr;
      Instance dde([&](const Transaction &x) {
        Result r;
        if (x.type == XTYP_CONNECT || x.type == XTYP_ADVSTART) r.value = 1;
        // A posted advise makes the server ask its own callback for the data with XTYP_ADVREQ, so
        // this branch serves the requests and the advises alike.
        if (x.type == XTYP_REQUEST || x.type == XTYP_ADVREQ) {
          r.hasData = true;
          r.data = "value";
        }
        if (x.type == XTYP_EXECUTE) {
          self->postAdvise("T", "tick");
          r.value = DDE_FACK;
        }
        return r;
      });
      self = &dde;
      dde.registerService("Bench");
      ready = true;
      while (!stop) dde.dispatch(20);
    });
    while (!ready) std::this_thread::yield();
  }
  ~Server() {
    stop = true;
    t.join();
  }
};

void BM_RequestRoundTrip(benchmark::State &st) {
  PrivateFolder folder;
  Server server;
  Instance client([](const Transaction &) { return Result{}; });
  Conv c = client.connect("Bench", "T", nullptr);
  std::vector<double> us;
  Result r;
  for (auto _ : st) {
    // Each round trip is timed on its own, as the framework reports no median over single
    // iterations; the push_back falls outside the interval.
    auto t0 = Clock::now();
    client.transact(c, XTYP_REQUEST, "x", CF_TEXT, {}, 5000, &r);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  st.counters["median_us"] = us[us.size() / 2];
  // With 20000 sorted samples this is index 19800, so about 200 samples are slower.
  st.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_AdviseToTenClients(benchmark::State &st) {
  PrivateFolder folder;
  Server server;
  // got and last are declared before clients and so outlive the callbacks that refer to them.
  int got = 0;
  Clock::time_point last;
  std::vector<std::unique_ptr<Instance>> clients;
  std::vector<Conv> convs;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<Instance>([&](const Transaction &t) {
      if (t.type == XTYP_ADVDATA) {
        ++got;
        last = Clock::now();
      }
      return Result{};
    }));
    convs.push_back(clients.back()->connect("Bench", "T", nullptr));
    Result r;
    clients.back()->transact(convs.back(), XTYP_ADVSTART, "tick", CF_TEXT, {}, 5000, &r);
  }
  // A separate client sends the execute; its callback counts nothing, so got reflects the ten
  // subscribers alone.
  Instance trigger([](const Transaction &) { return Result{}; });
  Conv tc = trigger.connect("Bench", "T", nullptr);
  std::vector<double> us;
  Result r;
  for (auto _ : st) {
    got = 0;
    auto t0 = Clock::now();
    trigger.transact(tc, XTYP_EXECUTE, {}, CF_TEXT, std::string("post", 5), 5000, &r);
    // Polls the clients in turn without waiting. Each arrival overwrites last, so it ends as the
    // time of the tenth, and the rest of the polling pass is not counted.
    while (got < 10)
      for (auto &c : clients) c->dispatch(0);
    us.push_back(std::chrono::duration<double, std::micro>(last - t0).count());
  }
  std::sort(us.begin(), us.end());
  st.counters["median_us"] = us[us.size() / 2];
  st.counters["p99_us"] = us[us.size() * 99 / 100];
}

BENCHMARK(BM_RequestRoundTrip)->Iterations(20000);
BENCHMARK(BM_AdviseToTenClients)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
