// A reset returns a session to where a new one starts, whatever the host left it in: in the
// middle of a sequence, a string, a field or a drawing attribute. Bytes after the reset must
// leave the screen a new session leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hostile_payloads.h"
#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/hostio.h"
#include "te/tecontrol/engine/screen.h"

namespace {

struct ResetSession {
  TESession *s;
  explicit ResetSession(int emulation) : s(TECreateSession(nullptr, "", nullptr)) {
    s->hooks.sendChar = [](TESession *, int) { return 1; };
    s->hooks.sendData = [](TESession *, const char *, int n) { return n; };
    s->vid.winRows = 24;
    s->vid.winCols = 80;
    s->emulationWanted = emulation;
    EXPECT_EQ(TEStartEmulation(s), 1) << "emulation " << emulation;
  }
  ~ResetSession() { TEDeleteSession(s); }
  ResetSession(const ResetSession &) = delete;
  ResetSession &operator=(const ResetSession &) = delete;
  void feed(const std::string &bytes) {
    size_t at = 0;
    while (at < bytes.size())
      at += std::max<size_t>(1, TEDisplayBlock(s, reinterpret_cast<const uint8_t *>(bytes.data()) + at,
                                               bytes.size() - at));
  }
};

// Every cell's words, then the cursor and the drawing attribute.
std::vector<uint64_t> resetState(TESession *s) {
  std::vector<uint64_t> out;
  for (int r = 0; r < s->rows; ++r)
    for (int c = 0; c < s->cols; ++c) out.push_back(scrGetCell(s, c, r));
  out.push_back(static_cast<uint64_t>(s->curRow) << 32 | static_cast<uint32_t>(s->curCol));
  out.push_back(static_cast<uint64_t>(s->curAttr));
  return out;
}

struct LeftBehind {
  const char *name;
  std::string bytes;
};

TEST(SessionReset, BytesAfterAResetLeaveWhatTheyLeaveInANewSession) {
  const int emulations[] = {1, 3, 5, 6, 7, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 21, 31, 32, 33};
  const std::vector<LeftBehind> left = {
      {"random bytes", hostile::randomBytes(64 * 1024)},
      {"escape fragments", hostile::escapeFragments(64 * 1024)},
      {"an open sequence", "text\x1b["},
      {"an open address", "text\x1b="},
      {"an open address of the other kind", "text\x1bY"},
      {"an open field attribute", "text\x1b" "3"},
      {"an open attribute", "text\x1b" "4"},
      {"an open string", "text\x1bP1$r"},
  };
  // Printable text and line ends only: a parser left inside a sequence eats the first of them,
  // a drawing attribute left over colours them.
  const std::string after = "Hello, world\r\nline two";
  for (int emulation : emulations) {
    ResetSession fresh(emulation);
    fresh.feed(after);
    const std::vector<uint64_t> want = resetState(fresh.s);
    for (const LeftBehind &l : left) {
      ResetSession used(emulation);
      used.feed(l.bytes);
      ASSERT_EQ(TEReinit(used.s, used.s->emulation), 0);
      used.feed(after);
      EXPECT_EQ(resetState(used.s), want) << "emulation " << emulation << " (" << TEEmulationNames[emulation]
                                     << ") after " << l.name;
    }
  }
}

}  // namespace
