// The login-dialog interpreter: a script from the input, then host bytes and timer ticks (a 0 byte
// is a tick that advances the clock by the next byte in tenths of a second), and the user name
// and password answers it asks for. The run must end or wait, never overrun its fixed buffers.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "te/tecontrol/dialog/zeldialog.h"

namespace {

struct Host : DialogPort {
  std::string sent;
  DWORD now = 5000;
  int capture = 0;
  bool strip = false;
  void transmit(const char *bytes, int length) override {
    FUZZ_CHECK(length >= 0 && length <= 65536, "transmit of %d bytes", length);
    if (sent.size() < 65536) sent.append(bytes, static_cast<size_t>(length));
  }
  std::string nodeText() override { return "node1"; }
  int portNumber() override { return 2323; }
  DWORD ticks() override { return now; }
  void startTimer(int) override {}
  void stopTimer() override {}
  bool stripParity() const override { return strip; }
  int captureState() const override { return capture; }
  void setCaptureState(int v) override { capture = v; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const uint8_t opts = in.byte();
  const std::string script = in.take(in.u16() % 2048);
  Host host;
  host.strip = opts & 1;
  ZelDialog dlg(&host, script);
  dlg.Reset();
  int st = dlg.Run(-1);
  int steps = 0;
  while (in.size() && steps++ < 20000) {
    if (st == ZelDialog::kNeedUserName) {
      st = dlg.ReceiveUserName(in.take(in.pick(16)));
      continue;
    }
    if (st == ZelDialog::kNeedPassword) {
      st = dlg.ReceivePassword(in.take(in.pick(16)));
      continue;
    }
    if (st != ZelDialog::kWaiting) break;
    const uint8_t b = in.byte();
    if (b == 0) {
      host.now += 100u * in.byte();
      st = dlg.Run(-1);
    } else {
      st = dlg.Run(b);
    }
  }
  FUZZ_CHECK(dlg.queuedInput() <= ZelDialog::kQueueLimit, "queue of %zu bytes", dlg.queuedInput());
  return 0;
}
