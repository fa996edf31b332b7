// MD5 digests rendered as 32 lower-case hexadecimal digits: the names of new macro files and the
// screen hashes of the IBM host controls. The computation itself is the crypto library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ite {

struct MD5Context {
  void *md = nullptr;  // the crypto library's digest context; null once finished
  uint8_t digest[16] = {};
  bool finished = false;
  MD5Context() = default;
  MD5Context(const MD5Context &) = delete;
  MD5Context &operator=(const MD5Context &) = delete;
  ~MD5Context();
};

void MD5Init(MD5Context *ctx);
void MD5Update(MD5Context *ctx, const void *bytes, size_t length);
// Pads and finishes; the 16 digest bytes (also kept in the context).
const uint8_t *MD5Final(MD5Context *ctx);
// 32 digits and a terminating zero into buffer, which must hold 33 bytes.
char *MD5DigestToHex(const uint8_t digest[16], char *buffer);
char *MD5HexDigest(MD5Context *ctx, char *buffer);
std::string MD5HexString(const void *bytes, size_t length);
std::string MD5HexString(const char *text);
std::string MD5HexString(const std::string &text);

}  // namespace ite
