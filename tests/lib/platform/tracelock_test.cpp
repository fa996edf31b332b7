/*
 * Checks a named lock file that keeps out other holders, both within one process and across a
 * fork, and an append-only open that will not follow symbolic links. The lock is probed from
 * outside with flock on the path it reports, while the fork test orders parent and child through
 * two pipes. A lock's path is read only after its first lock().
 */
#include "platform/tracelock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/folders.h"
#include "runtime_dir_fixture.h"

namespace {

class TraceLockTest : public RuntimeDirTest {};

TEST_F(TraceLockTest, ExcludesOtherHoldersOfTheSameName) {
  plat::TraceLockFile a("TestLock"), b("TestLock");
  a.lock();
  ASSERT_FALSE(a.path().empty());
  int fd = ::open(a.path().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file description, so this separate open conflicts with a's lock even
  // inside the same process.
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  a.unlock();
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  struct stat st;
  ASSERT_EQ(stat(a.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  b.lock();  // a second module's lock of the same name opens its own description
  b.unlock();
}

TEST_F(TraceLockTest, ForkedChildWaitsForTheParent) {
  plat::TraceLockFile lock("ForkLock");
  lock.lock();  // the lock file is open before the fork, as in a running program
  lock.unlock();
  int go[2], report[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    // Blocks until the parent writes its byte, which it does only while holding the lock.
    if (read(go[0], &c, 1) != 1) _exit(2);
    // The inherited descriptor shares the parent's lock; the child must use one of its own.
    lock.lock();
    uint64_t acquired = plat::monotonicMs();
    lock.unlock();
    _exit(write(report[1], &acquired, sizeof acquired) == sizeof acquired ? 0 : 3);
  }
  lock.lock();
  ASSERT_EQ(write(go[1], "g", 1), 1);
  plat::sleepMs(200);
  // Taken before unlock(), so a child that really waited cannot report an earlier time. Both
  // processes read the same monotonic clock.
  uint64_t released = plat::monotonicMs();
  lock.unlock();
  uint64_t acquired = 0;
  ASSERT_EQ(read(report[0], &acquired, sizeof acquired), static_cast<ssize_t>(sizeof acquired));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(acquired, released);
  for (int fd : {go[0], go[1], report[0], report[1]}) close(fd);
}

TEST_F(TraceLockTest, AppendOpenRefusesSymlinksAndCreatesOwnerOnly) {
  std::string file = dir_ + "/log";
  int fd = plat::openAppendNoFollow(file);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // The link points at an existing file that opens fine by its own name, so ELOOP can only come
  // from the link.
  EXPECT_LT(plat::openAppendNoFollow(link), 0);
  EXPECT_EQ(errno, ELOOP);
}

}  // namespace
