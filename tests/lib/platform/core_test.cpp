/*
 * Checks the platform helpers for GUID text, the 32-bit tick counter, stoppable threads, shared
 * library loading, UTF-16 conversion and free disk space. The tests call the helpers directly and
 * need no fixture. The tick offset is the one setting changed here that would outlast its test, so
 * it is put back to zero there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <atomic>

#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/folders.h"
#include "platform/guid.h"
#include "platform/thread.h"
#include "platform/utf.h"

TEST(Guid, ParsesBracedAndBareFormsAndFormatsUpperCase) {
  auto g = plat::parseGuid("{2f1a3b4c-0d0e-4f10-8a9b-0c1d2e3f4a5b}");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Data1, 0x2f1a3b4cu);
  EXPECT_EQ(g->Data4[7], 0x5b);
  EXPECT_EQ(plat::formatGuid(*g), "{2F1A3B4C-0D0E-4F10-8A9B-0C1D2E3F4A5B}");
  EXPECT_EQ(plat::parseGuid("2F1A3B4C-0D0E-4F10-8A9B-0C1D2E3F4A5B"), g);
  // In turn: empty text, an opening brace without its closing one, a plus sign where a hyphen
  // belongs, and G, which is no hex digit.
  for (const char *bad : {"", "{2F1A3B4C-0D0E-4F10-8A9B-0C1D2E3F4A5B", "2F1A3B4C+0D0E-4F10-8A9B-0C1D2E3F4A5B",
                          "{2F1A3B4C-0D0E-4F10-8A9B-0C1D2E3F4A5G}"})
    EXPECT_FALSE(plat::parseGuid(bad)) << bad;
}

TEST(TickCount, WrapsAtThirtyTwoBitsAndElapsedSurvivesTheWrap) {
  DWORD now = plat::tickCount();
  // Moves the counter to about 0xFFFFFFFA, so it passes zero some six ticks later and the 20 ms
  // sleep is sure to cross the wrap.
  plat::setTickOffsetForTest(static_cast<int64_t>(0xFFFFFFFFu - now) - 5);
  DWORD before = plat::tickCount();
  EXPECT_GE(before, 0xFFFFFF00u);
  plat::sleepMs(20);
  DWORD after = plat::tickCount();
  plat::setTickOffsetForTest(0);
  EXPECT_LT(after, before);  // wrapped
  // Unsigned subtraction carries over the wrap: from 0xFFFFFFFA to 14 is 20 ticks.
  DWORD elapsed = plat::ticksBetween(before, after);
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(Thread, StopWakesAWaitingThreadAndJoins) {
  std::atomic<bool> sawStop{false};
  plat::Thread t;
  ASSERT_TRUE(t.start([&](plat::Thread &self) {
    // A wait that merely times out returns false and goes round again, so the loop ends only on a
    // stop request. The 5000 ms bound below, far under the 60000 ms wait, shows that the stop woke
    // it.
    while (!self.waitForStop(60000)) {
    }
    sawStop = true;
  }));
  EXPECT_FALSE(t.start([](plat::Thread &) {}));  // already running
  auto t0 = plat::monotonicMs();
  t.stopAndJoin();
  EXPECT_TRUE(sawStop);
  EXPECT_LT(plat::monotonicMs() - t0, 5000u);
  t.stopAndJoin();  // second stop is harmless
}

// A thread that blocked SIGPIPE sees a write to a pipe without reader fail with EPIPE; without the
// block the signal would end this test process.
TEST(Thread, BrokenPipeSignalBlockedInAThreadLeavesEpipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  int result = 0, error = 0;
  std::thread t([&] {
    plat::blockBrokenPipeSignal();
    result = static_cast<int>(write(fds[1], "x", 1));
    // errno belongs to the thread that made the call, so it has to be copied here and not after
    // the join.
    error = errno;
  });
  t.join();
  close(fds[1]);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EPIPE);
}

TEST(Dynlib, LibraryFileNamesAndPlantedRelativePathsRefused) {
  EXPECT_EQ(plat::libraryFileName("ZELSTR32.DLL"), "ZELSTR32.so");
  EXPECT_EQ(plat::libraryFileName("zelcom"), "zelcom.so");
  EXPECT_EQ(plat::libraryFileName("libfoo.so"), "libfoo.so");
  std::string err;
  EXPECT_FALSE(plat::loadLibraryFrom("/nonexistent", "../evil", &err));
  EXPECT_NE(err.find("relative"), std::string::npos);
  EXPECT_FALSE(plat::loadLibraryFrom("/nonexistent", "missing", &err));
  EXPECT_FALSE(err.empty());
}

TEST(Dynlib, LoadsBySystemAbsolutePathAndResolvesExports) {
  std::string err;
  auto lib = plat::loadLibraryFrom("/", "/lib/x86_64-linux-gnu/libm.so.6", &err);
  ASSERT_TRUE(lib) << err;
  auto cosFn = lib.function<double (*)(double)>("cos");
  ASSERT_NE(cosFn, nullptr);
  EXPECT_DOUBLE_EQ(cosFn(0.0), 1.0);
  EXPECT_EQ(lib.symbol("no_such_export_here"), nullptr);
}

TEST(Utf, LoneSurrogatesBecomeReplacementCharactersInUtf8) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  // The last text of the second case is split so that the b is not read as another hex digit of
  // the escape before it. A reversed pair counts as two lone surrogates and gives two replacement
  // characters.
  for (const Case &c : {Case{u"\U0001F600", "\xf0\x9f\x98\x80"},
                        Case{std::u16string{u'a', char16_t(0xD800), u'b'}, "a\xef\xbf\xbd" "b"},
                        Case{std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xef\xbf\xbd\xef\xbf\xbd"},
                        Case{std::u16string{char16_t(0xD83D)}, "\xef\xbf\xbd"}}) {
    EXPECT_EQ(plat::utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(plat::utf16ToUtf8(plat::utf8ToUtf16(c.utf8)), c.utf8);
  }
}

TEST(Folders, FreeSpaceOfAnExistingFolderOnly) {
  auto free = plat::freeSpace(plat::tempDir());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(plat::freeSpace(plat::tempDir() + "/no/such/folder/here").has_value());
}
