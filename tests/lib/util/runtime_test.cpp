/*
 * Checks driver loading, a timed message pump and a ring buffer of ints. The driver tests compile
 * small libraries that share a name but return different numbers, so the number a loaded library
 * returns tells which folder it came from. Their fixture changes process-wide state (install, user
 * and system folders, trace settings) and TearDown puts it back. The trace log is read after the
 * trace file is closed. The pump and ring tests need none of this.
 */
#include "support/files.h"
#include "util/runtime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/folders.h"
#include "platform/ui/window.h"
#include "util/paths.h"
#include "util/trace.h"

namespace {

using zeltest::readFile;

// A tiny shared library built at test time from source: a planted copy (in the user folder
// and the working folder) answers 666, the installed one 42.
class LoadDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zeldrvXXXXXX";
    root_ = mkdtemp(tmpl);
    install_ = root_ + "/install";
    user_ = root_ + "/user";
    ASSERT_TRUE(plat::makeDirs(install_));
    ASSERT_TRUE(plat::makeDirs(user_));
    build("42", install_ + "/zeldrvtest.so");
    build("666", user_ + "/zeldrvtest.so");
    // The planted copy also exists under the .dll name, so a loader that took the requested name
    // literally would find it and answer 666.
    build("666", user_ + "/zeldrvtest.dll");
    plat::setInstallDirForTest(install_);
    ResetPathState();
    setuserdir(user_.c_str());
    setsysdir((user_ + "/prog").c_str());
    log_ = root_ + "/trace.log";
    TraceSetFile(log_.c_str());
    TraceSetRoute(TRACE_ROUTE_FILE);
    TraceSetMask(TRACE_DRIVER);
    // Without timestamps the log lines can be compared as fixed text.
    TraceSetTimestamps(0);
  }
  void TearDown() override {
    // Tracing is switched off and its file closed before the folder that holds the log is removed.
    TraceSetRoute(0);
    TraceSetMask(0);
    TraceSetTimestamps(1);
    TraceCloseFile();
    plat::setInstallDirForTest("");
    ResetPathState();
    ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
  }
  void build(const std::string &value, const std::string &out) {
    std::string src = root_ + "/v" + value + ".c";
    // The stream is a temporary that closes at the end of this statement, so the source is
    // complete on disk before the compiler reads it.
    std::ofstream(src) << "int zel_test_value(void) { return " << value << "; }\n";
    std::string cmd = "cc -shared -fPIC -o '" + out + "' '" + src + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  int valueOf(HMODULE m) {
    auto f = reinterpret_cast<int (*)()>(DrvGetProcAddress(m, "zel_test_value"));
    // -1 marks a missing entry point and differs from both 42 and 666.
    return f ? f() : -1;
  }
  std::string root_, install_, user_, log_;
};

TEST_F(LoadDriverTest, LoadsFromTheInstallationFolderNeverAPlantedCopy) {
  // The mixed-case name without an extension still finds zeldrvtest.so.
  HMODULE m = LoadDriver("ZelDrvTest");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(valueOf(m), 42);
  EXPECT_EQ(DrvGetProcAddress(m, "no_such_entry"), nullptr);
  EXPECT_EQ(DrvFreeLibrary(m), TRUE);

  // The working folder holds a copy too: still the installed one.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(user_.c_str()), 0);
  HMODULE n = LoadDriverNoPath("zeldrvtest.dll");
  // The old working folder is restored before any assertion can leave the test, because TearDown
  // deletes the folder it moved to.
  EXPECT_EQ(chdir(cwd), 0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(valueOf(n), 42);
  DrvFreeLibrary(n);
  TraceCloseFile();
  EXPECT_NE(readFile(log_).find("LoadDriver: " + install_ + "/zeldrvtest.so loaded\n"), std::string::npos)
      << readFile(log_);
}

TEST_F(LoadDriverTest, MissingLibraryIsTracedAndGivesNone) {
  EXPECT_EQ(LoadDriver("nosuchdriver"), nullptr);
  // Seen from the install folder this path leads to a planted library that does exist, so a null
  // result shows that such a path is not followed.
  EXPECT_EQ(LoadDriver("../user/zeldrvtest"), nullptr);
  TraceCloseFile();
  EXPECT_NE(readFile(log_).find("LoadDriver: Can't load '" + install_ + "/nosuchdriver.dll'\n"),
            std::string::npos)
      << readFile(log_);
}

TEST(PumpMessages, DispatchesWhileWaitingAndReturnsAfterTheTime) {
  MSG probe;
  PeekMessage(&probe, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
  // Static, because a lambda passed as a plain callback cannot capture. It is reset on the next
  // line for runs that repeat the test in one process.
  static int fired = 0;
  fired = 0;
  // The callback runs when WM_TIMER is dispatched, so a count above zero proves that the pump
  // dispatches while it waits.
  UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++fired; });
  ASSERT_NE(id, 0u);
  uint64_t start = plat::monotonicMs();
  EXPECT_NE(PumpMessagesFor(120), 0);
  uint64_t took = plat::monotonicMs() - start;
  KillTimer(nullptr, id);
  // 10 ms of slack allows for coarse clocks. One timer call is enough, though about twelve would
  // fit, so a busy machine still passes.
  EXPECT_GE(took, 110u);
  EXPECT_GE(fired, 1);
}

TEST(IntRingTest, KeepsOrderAndWrapsOverTheOldestSlot) {
  IntRing ring;
  ASSERT_EQ(IntRingInit(&ring, 4), 0);
  for (int v : {1, 2, 3, 4}) IntRingPut(v, &ring);
  // Four values come back from a ring of size 4, so no slot is kept spare.
  for (int v : {1, 2, 3, 4}) EXPECT_EQ(IntRingGet(&ring), v);
  IntRingPut(5, &ring);  // wraps to the first slot
  EXPECT_EQ(ring.buffer[0], 5);
  EXPECT_EQ(IntRingGet(&ring), 5);
  // The write pointer stood one past the start after the 5 was stored. Initialising with the same
  // size moves it back.
  ASSERT_EQ(IntRingInit(&ring, 4), 0);  // same size: pointers back to the start
  EXPECT_EQ(ring.wp, ring.buffer);
  ASSERT_EQ(IntRingInit(&ring, 8), 0);
  EXPECT_EQ(ring.size, 8);
  IntRingFree(&ring);
  EXPECT_EQ(ring.size, 0);
  EXPECT_EQ(ring.buffer, nullptr);
  IntRingPut(1, &ring);  // a freed ring ignores puts
  // An empty ring gives 0, which looks the same as a stored 0.
  EXPECT_EQ(IntRingGet(&ring), 0);
}

}  // namespace
