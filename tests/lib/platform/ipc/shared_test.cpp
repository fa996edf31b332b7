// Objects shared across processes of one user: shared memory blocks and synchronous requests.
#include "platform/ipc/shared.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "../runtime_dir_fixture.h"

using namespace plat::ipc;

namespace {

using SharedAcrossProcesses = RuntimeDirTest;

// The parent maps the second half of a two-granule block, a forked child opens the block by name
// and writes there, and the parent must see those bytes through its own view.
TEST_F(SharedAcrossProcesses, BlocksArePrivateToTheUserAndSeenByAChild) {
  // A block left under this name by an earlier run would make alreadyExisted() true below.
  SharedMemory::unlink("test block");
  SharedMemory m = SharedMemory::create("test block", 2 * kAllocationGranularity);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m.alreadyExisted());
  struct stat st{};
  ASSERT_EQ(fstat(m.fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  uint8_t *v = m.mapView(kAllocationGranularity, 100);
  ASSERT_NE(v, nullptr);
  pid_t child = fork();
  // The child leaves through _exit, so it never runs the parent's destructors or the rest of the
  // tests; its exit status is the only result the parent sees.
  if (child == 0) {
    SharedMemory c = SharedMemory::open("test block");
    uint8_t *cv = c ? c.mapView(kAllocationGranularity, 100) : nullptr;
    // 14 characters and the terminating zero make 15 bytes, so the parent can compare the view as
    // a C string.
    if (cv) std::memcpy(cv, "from the child", 15);
    _exit(cv ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(v), "from the child");
  SharedMemory::unmapView(v, 100);
  // Views outside the block or off the granularity are refused.
  EXPECT_EQ(m.mapView(1, 10), nullptr);
  // An offset equal to the block's size leaves no room, even for one byte.
  EXPECT_EQ(m.mapView(2 * kAllocationGranularity, 1), nullptr);
  // The offset is valid here, but the view would end one byte past the block.
  EXPECT_EQ(m.mapView(kAllocationGranularity, kAllocationGranularity + 1), nullptr);
  // Another run-time folder names another block.
  const std::string name = SharedMemory::systemName("test block");
  plat::setEnv("XDG_RUNTIME_DIR", dir_ + "/other");
  EXPECT_NE(SharedMemory::systemName("test block"), name);
  EXPECT_FALSE(SharedMemory::open("test block"));
  // The folder must be restored before unlink(), because the system name depends on it and the
  // block was made under this one.
  plat::setEnv("XDG_RUNTIME_DIR", dir_);
  EXPECT_TRUE(SharedMemory::unlink("test block"));
}

// The block is made with shm_open directly, as SharedMemory would give it mode 0600. Both open()
// and create() must then turn down the existing 0644 block.
TEST_F(SharedAcrossProcesses, ABlockOthersCouldReadIsRefused) {
  const std::string sys = SharedMemory::systemName("open block");
  int fd = shm_open(sys.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  // The umask may have cleared bits of the mode given to shm_open; with 077 the block would be
  // 0600 and the test would prove nothing.
  fchmod(fd, 0644);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  EXPECT_FALSE(SharedMemory::open("open block"));
  EXPECT_FALSE(SharedMemory::create("open block", 4096));
  close(fd);
  shm_unlink(sys.c_str());
}

TEST_F(SharedAcrossProcesses, RequestsAreAnsweredInOrderAndTimeOut) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // HOLD blocks the handler until release is set under mu, which lets the test decide when the
  // late answer comes.
  RequestServer server([&](const Request &r) -> int64_t {
    if (r.message == "HOLD") {
      std::unique_lock<std::mutex> l(mu);
      cv.wait(l, [&] { return release; });
    }
    // Each field lands in its own decimal place, so a swapped field shows: window 7, wParam 3 and
    // lParam -2 give 3000 + 7 - 2 = 3005.
    return static_cast<int64_t>(r.wParam * 1000 + r.window) + r.lParam;
  });
  ASSERT_TRUE(server.ok());
  struct stat st{};
  ASSERT_EQ(stat(server.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // From another process.
  pid_t child = fork();
  if (child == 0) {
    int64_t a = 0, b = 0;
    const bool ok = sendRequest(getppid(), {"ADD", 7, 3, -2, 0}, 20000, &a) == RequestStatus::Answered &&
                    sendRequest(getppid(), {"ADD", 1, 1, 0, 0}, 20000, &b) == RequestStatus::Answered;
    _exit(ok && a == 3005 && b == 1001 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A handler that does not answer in time: the caller gets its time-out, and the next request
  // is not answered with the late result.
  std::thread waiter([&] {
    int64_t r = 0;
    // The handler cannot finish within the 200 ms, since release is set only after this call has
    // returned.
    EXPECT_EQ(sendRequest(getpid(), {"HOLD", 1, 1, 0, 0}, 200, &r), RequestStatus::TimedOut);
    {
      std::lock_guard<std::mutex> l(mu);
      release = true;
    }
    cv.notify_all();
    // The late HOLD result would be 1001 and this one is 2002, so a mixed-up answer cannot pass
    // unnoticed.
    EXPECT_EQ(sendRequest(getpid(), {"ADD", 2, 2, 0, 0}, 20000, &r), RequestStatus::Answered);
    EXPECT_EQ(r, 2002);
  });
  waiter.join();
  // No server behind a process id: at once.
  int64_t r = 0;
  // The id is above the largest process id Linux hands out, so no process can own it.
  EXPECT_EQ(sendRequest(999999999, {"ADD", 0, 0, 0, 0}, 20000, &r), RequestStatus::NoServer);
  // The name is one character over the limit. A server is running for this process, so the result
  // is Failed and not NoServer.
  EXPECT_EQ(sendRequest(getpid(), {std::string(kMaxRequestName + 1, 'x'), 0, 0, 0, 0}, 1000, &r),
            RequestStatus::Failed);
}

// With Serving::ByCaller the handler runs inside serveReady(), so this thread must keep polling
// and serving while the child sends its 50 requests one after another.
TEST_F(SharedAcrossProcesses, AServerServedByItsCallerAnswersOnTheServingThread) {
  const auto serving = std::this_thread::get_id();
  int wrongThread = 0;
  RequestServer server(
      [&](const Request &r) -> int64_t {
        wrongThread += std::this_thread::get_id() != serving;
        return static_cast<int64_t>(r.wParam) * 2;
      },
      RequestServer::Serving::ByCaller);
  ASSERT_TRUE(server.ok());
  ASSERT_GE(server.descriptor(), 0);
  pid_t child = fork();
  if (child == 0) {
    bool ok = true;
    for (int i = 0; i < 50 && ok; ++i) {
      int64_t r = 0;
      ok = sendRequest(getppid(), {"TWICE", 1, static_cast<uint64_t>(i), 0, 0}, 20000, &r) ==
               RequestStatus::Answered &&
           r == 2 * i;
    }
    _exit(ok ? 0 : 1);
  }
  // Nothing is answered unless served: the caller's loop watches the descriptor.
  int status = 0;
  for (;;) {
    // The 100 ms limit brings the loop round to the waitpid check even when no request comes, as
    // after the child's last one.
    pollfd pf{server.descriptor(), POLLIN, 0};
    (void)poll(&pf, 1, 100);
    server.serveReady();
    if (waitpid(child, &status, WNOHANG) == child) break;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(wrongThread, 0);
}

TEST(RequestFrames, MalformedFramesAreRefused) {
  Request r{"WM_HLLAPI", 5, 6, -7, 0};
  uint8_t f[kRequestFrameSize];
  encodeRequest(r, f);
  Request out;
  ASSERT_TRUE(decodeRequest(f, sizeof f, &out));
  EXPECT_EQ(out.message, "WM_HLLAPI");
  EXPECT_EQ(out.lParam, -7);
  EXPECT_FALSE(decodeRequest(f, sizeof f - 1, &out));
  uint8_t bad[kRequestFrameSize];
  // Each case starts again from the good frame, so a refusal can only come from the one byte
  // changed after it.
  std::memcpy(bad, f, sizeof f);
  bad[4] = 65;  // a name longer than the field
  EXPECT_FALSE(decodeRequest(bad, sizeof bad, &out));
  std::memcpy(bad, f, sizeof f);
  bad[8] = 0x01;  // an unprintable name
  EXPECT_FALSE(decodeRequest(bad, sizeof bad, &out));
  std::memcpy(bad, f, sizeof f);
  bad[0] ^= 1;
  EXPECT_FALSE(decodeRequest(bad, sizeof bad, &out));
}

}  // namespace
