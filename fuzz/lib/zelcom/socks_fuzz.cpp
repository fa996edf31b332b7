// SOCKS 4, SOCKS 5 and plain proxy replies from a loopback stand-in: the stand-in reads the
// client's greeting and requests and answers each with bytes of the input, cut where the input
// says; the connection must connect or fail with its error, and never read past a reply.
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lib/zelcom/session.h"
#include "lib/zelcom/test_servers.h"
#include "zelcom/interfaces.h"

namespace {

// Reads what the client sent within a short wait (its request), so that the answer follows it.
void drain(int fd) {
  char buf[512];
  pollfd pf{fd, POLLIN, 0};
  if (poll(&pf, 1, 200) > 0) (void)::recv(fd, buf, sizeof buf, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zelfuzz::scratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  static const int kTypes[] = {2, 3, 4, 1};
  const int type = kTypes[in.pick(4)];
  // Up to four replies, each a length byte and its bytes.
  std::vector<std::vector<uint8_t>> replies;
  while (in.size() && replies.size() < 4) {
    const std::string r = in.take(in.pick(64));
    replies.emplace_back(r.begin(), r.end());
  }
  const bool toName = size && (data[0] & 0x80);
  zeltest::ScriptServer proxy([&](int fd, int) {
    for (const auto &r : replies) {
      drain(fd);
      if (!zeltest::sendAllTo(fd, r.data(), r.size())) return;
    }
    ::shutdown(fd, SHUT_RDWR);
  });
  {
    zeltest::Session s(OTTCP);
    s.setText(PROP_HOST, toName ? "host.invalid" : "127.0.0.1");
    s.setInt(PROP_PORT, 8080);
    s.setInt(PROP_PROXY_TYPE, type);
    s.setText(PROP_PROXY_HOST, "127.0.0.1");
    s.setInt(PROP_PROXY_PORT, proxy.port());
    s.setText(PROP_PROXY_USER, "user");
    s.setText(PROP_PROXY_PASSWORD, "pass");
    if (s.attach() == S_OK) {
      const int notice = s.client->waitNotice(5000);
      FUZZ_CHECK(notice == -1 || notice == -2 || notice == 0, "notice %d", notice);
    }
    s.conn->Exit();
  }
  return 0;
}
