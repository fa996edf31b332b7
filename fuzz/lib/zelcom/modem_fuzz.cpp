// The Hayes modem dialogue over a pty: the far end answers each command line the modem sends
// with the next reply of the input (result codes, echoes, noise, early data); set-up, dialling,
// the data watch and the hang-up must each end with a result, within their time-outs.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "platform/serial/serialport.h"
#include "zelcom/modemat.h"

namespace {

// Answers every carriage-return-ended line from the modem with the next reply, then stays
// silent; ends when `done` is set.
void farEnd(int master, const std::vector<std::string> &replies, const std::atomic<bool> &done) {
  size_t next = 0;
  char buf[256];
  while (!done) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) continue;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\r' || next >= replies.size()) continue;
      const std::string &r = replies[next++];
      if (!r.empty() && ::write(master, r.data(), r.size()) < 0) return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const uint8_t opts = in.byte();
  std::vector<std::string> replies;
  while (in.size() && replies.size() < 6) replies.push_back(in.take(in.pick(48)));

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  FUZZ_CHECK(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0, "pty");
  plat::SerialPort port;
  FUZZ_CHECK(port.Open(::ptsname(master)) == plat::SerialPort::OpenOk, "open the pty");
  // The line as a modem connection sets it up: 8 bits, no software flow control (a pty starts
  // with XON/XOFF on, and a stray XOFF in a reply would stop our output for good).
  port.Apply(plat::SerialSettings{});
  std::atomic<bool> done{false};
  std::thread peer(farEnd, master, std::cref(replies), std::cref(done));
  {
    zelcom::HayesModem::Options o;
    o.commandTimeoutMs = 150;
    o.dialTimeoutMs = 300;
    o.guardMs = 5;
    zelcom::HayesModem modem(port, o);
    zelcom::HayesModem::Result r = modem.Initialise((opts & 1) ? "AT&F" : "");
    if (r == zelcom::HayesModem::Ok) {
      r = modem.Dial((opts & 2) ? "555-0100" : "1");
      if (r == zelcom::HayesModem::Connected) {
        std::vector<uint8_t> early = modem.TakeEarlyData();
        modem.CallEndedIn(early.data(), early.size());
        const std::string rest = in.rest();
        modem.CallEndedIn(reinterpret_cast<const uint8_t *>(rest.data()), rest.size());
      }
    }
    FUZZ_CHECK(zelcom::HayesModem::ResultText(r) != nullptr, "result %d", static_cast<int>(r));
    modem.Hangup();
  }
  done = true;
  peer.join();
  port.Close();
  ::close(master);
  return 0;
}
