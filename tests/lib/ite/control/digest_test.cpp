/*
 * Checks MD5 against known digests and against the md5sum program. The one-call form and the
 * context form must give the same hex text. A context needs an init before its updates, and
 * another before it is reused.
 */
#include "ite/control/digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

using namespace ite;

TEST(Md5, Rfc1321Suite) {
  const std::pair<const char *, const char *> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto &[text, want] : cases) {
    EXPECT_EQ(MD5HexString(text), want) << text;
    // The same through the context, fed one byte at a time.
    MD5Context ctx;
    MD5Init(&ctx);
    for (const char *p = text; *p; ++p) MD5Update(&ctx, p, 1);
    char hex[33];
    EXPECT_STREQ(MD5HexDigest(&ctx, hex), want);
  }
  EXPECT_EQ(MD5HexString(static_cast<const char *>(nullptr)), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, ContextReusedAfterInit) {
  MD5Context ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, "junk", 4);
  MD5Final(&ctx);
  // The second init has to clear what "junk" left behind, or the digest below would not be that of
  // "abc" alone.
  MD5Init(&ctx);
  MD5Update(&ctx, "abc", 3);
  char hex[33];
  EXPECT_STREQ(MD5HexDigest(&ctx, hex), "900150983cd24fb0d6963f7d28e17f72");
}

// Random files of several sizes (block edges included) against coreutils md5sum.
TEST(Md5, MatchesMd5sumOnRandomFiles) {
  std::mt19937 rng(1321);
  // Padding adds at least one byte and an 8-byte length: 55 + 1 + 8 fills one 64-byte block, while
  // 56 needs a second.
  for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 1000u, 65536u, 1000003u}) {
    std::string data(size, '\0');
    for (auto &c : data) c = static_cast<char>(rng());
    std::string path = testing::TempDir() + "md5_random_" + std::to_string(size);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // md5sum opens it.
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    std::string cmd = "md5sum '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[200] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    // md5sum prints the 32 hex digits before the file name.
    EXPECT_EQ(MD5HexString(data), std::string(line, 32)) << size;
    std::remove(path.c_str());
  }
}
