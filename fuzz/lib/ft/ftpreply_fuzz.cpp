// The FTP client's reading of server text over hostile bytes: the reply reader with its Telnet
// answers, the PASV reply, the local name of a listing line, and the text conversions.
#include <cstring>
#include <string>
#include <vector>

#include "ft/ftftp.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const std::string text = in.rest();

  FtpReplyReader reader;
  std::string answer;
  for (unsigned char c : text) {
    const size_t before = answer.size();
    const FtpReplyReader::Result r = reader.Feed(c, answer);
    FUZZ_CHECK(answer.size() == before || answer.size() == before + 3, "a Telnet answer is three bytes");
    FUZZ_CHECK(reader.lines().size() <= FtpReplyReader::kMaxLines, "reply lines bounded");
    if (r == FtpReplyReader::kReply) {
      FUZZ_CHECK(reader.code() >= 0 && reader.code() <= 999, "reply code of three digits");
      for (const std::string &l : reader.lines()) FUZZ_CHECK(l.size() <= FtpReplyReader::kMaxLine, "line bounded");
      uint8_t host[4];
      uint16_t port = 0;
      FtpParsePasv(reader.last(), host, &port);
    }
  }

  uint8_t host[4];
  uint16_t port = 0;
  FtpParsePasv(text, host, &port);

  const std::string name = FtpLocalName(text, true);
  FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\\') == std::string::npos, "no folder in a name");
  FUZZ_CHECK(name != "." && name != "..", "no folder step as a name");

  // Sent and received again, text comes back as it was, whatever the pieces.
  const size_t split = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (text.size() + 1);
  std::vector<unsigned char> net(2 * text.size() + 2), back(2 * text.size() + 2);
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  bool held = false, cr = false;
  size_t n = FtpTextToNet(p, split, net.data(), held);
  n += FtpTextToNet(p + split, text.size() - split, net.data() + n, held);
  n += FtpTextToNetEnd(net.data() + n, held);
  FUZZ_CHECK(n <= 2 * text.size() + 2, "conversion bounded");
  const size_t half = n / 2;
  size_t m = FtpTextFromNet(net.data(), half, back.data(), cr);
  m += FtpTextFromNet(net.data() + half, n - half, back.data() + m, cr);
  FUZZ_CHECK(m == text.size() && std::memcmp(back.data(), text.data(), m) == 0, "text round trip");
  return 0;
}
