/*
 * Does the file work of the spool folder with raw descriptors: exclusive creation, bounded
 * reading, and a writer and a reader that each own one descriptor. The opens refuse a symbolic
 * link as the last path component, and existing files must be regular ones.
 */
#include "exe/lpd/spoolfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lpd {

namespace {
bool writeAll(int fd, const void *data, size_t len) {
  const char *p = static_cast<const char *>(data);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    // An interrupted call is repeated, and a short write continues with the remaining bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

bool createSpoolFile(const std::string &path, const std::string &initial) {
  // O_EXCL makes test and creation one step, so only one process can win a name; newSpoolJob
  // relies on the EEXIST this leaves in errno.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = writeAll(fd, initial.data(), initial.size());
  // Saved because close and unlink may overwrite it before the caller looks.
  int e = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    errno = e;
  }
  return ok;
}

bool readSpoolFile(const std::string &path, std::string &out, size_t limit) {
  SpoolReader r;
  if (!r.open(path) || r.size() < 0 || static_cast<unsigned long long>(r.size()) > limit) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    long n = r.read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    // Checked again per block, since the file may have grown after its size was taken at opening.
    if (out.size() + static_cast<size_t>(n) > limit) return false;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool SpoolWriter::openAppend(const std::string &path) {
  close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  // The check is made on the open descriptor, so it concerns the very file that will be written.
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) close();
  return fd_ >= 0;
}

bool SpoolWriter::openReplace(const std::string &path) {
  close();
  ::unlink(path.c_str());
  // Unlinking first makes this a new file; a reader that still has the old one open keeps its
  // contents.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd_ >= 0;
}

bool SpoolWriter::write(const void *data, size_t len) { return fd_ >= 0 && writeAll(fd_, data, len); }

void SpoolWriter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

SpoolReader::~SpoolReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool SpoolReader::open(const std::string &path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0) return false;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  size_ = st.st_size;
  return true;
}

long SpoolReader::read(void *buf, size_t len) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, len);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

}  // namespace lpd
