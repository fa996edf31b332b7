// FTP control replies: the input is what a server sends on the control connection, read by the
// client's login, PWD and SYST exchanges over a loopback socket; its lines are also read as PASV
// and PWD replies directly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "ftpclient.h"
#include "platform/net/net.h"

namespace {
int g_listener = -1;
int g_port = 0;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  int err = 0;
  g_listener = plat::net::listenIPv4(htonl(INADDR_LOOPBACK), 0, &err);
  g_port = plat::net::localPort(g_listener);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string address, dir;
  int port = 0;
  if (parsePasvReply(text, address, port)) {
    FUZZ_CHECK(port >= 1 && port <= 65535, "port %d", port);
    FUZZ_CHECK(NqSocket::IsDottedAddress(address), "address %s", address.c_str());
  }
  if (parsePwdReply(text, dir)) FUZZ_CHECK(dir.size() <= text.size(), "directory longer than the reply");
  int type = systemTypeOf(text);
  FUZZ_CHECK(type >= 0 && type <= 12, "type %d", type);

  if (g_listener < 0 || size > 65536) return 0;
  // The server side: the input, then the end of the stream.
  std::thread server([&] {
    int fd = ::accept(g_listener, nullptr, nullptr);
    if (fd < 0) return;
    size_t off = 0;
    while (off < size) {
      ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
  });
  {
    NqFTPClient client(false);
    client.setPort(g_port);
    client.setReplyWait(2000);
    std::wstring log;
    int r = client.Connect(L"127.0.0.1", L"user", L"pw-not-logged", L"", log);
    FUZZ_CHECK(log.find(L"pw-not-logged") == std::wstring::npos, "password in the log");
    if (r == 0) {
      std::wstring d;
      client.pwd(d, log, false);
      client.syst(log);
      FUZZ_CHECK(client.systemType() >= 0 && client.systemType() <= 12, "type");
    }
    client.Close();
  }
  server.join();
  return 0;
}
