// Spool files are made only by this service and never through a link: the spool folder may be
// the shared temporary folder, where another user could plant a link under a job's name.
#pragma once

#include <cstddef>
#include <string>

namespace lpd {

// Creates the file (it must not exist; mode 0600) with the initial text. false with errno set.
bool createSpoolFile(const std::string &path, const std::string &initial);
// Reads at most `limit` bytes of a regular file that is not a link; false when it cannot.
bool readSpoolFile(const std::string &path, std::string &out, size_t limit);

// An open spool file for writing.
class SpoolWriter {
 public:
  SpoolWriter() = default;
  ~SpoolWriter() { close(); }
  SpoolWriter(const SpoolWriter &) = delete;
  SpoolWriter &operator=(const SpoolWriter &) = delete;
  // Appends to an existing regular file of ours.
  bool openAppend(const std::string &path);
  // Replaces any old file by a new one.
  bool openReplace(const std::string &path);
  bool write(const void *data, size_t len);
  void close();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// An open spool file for reading, refusing links and anything but a regular file.
class SpoolReader {
 public:
  SpoolReader() = default;
  ~SpoolReader();
  SpoolReader(const SpoolReader &) = delete;
  SpoolReader &operator=(const SpoolReader &) = delete;
  bool open(const std::string &path);
  long long size() const { return size_; }
  // > 0 bytes read, 0 at the end, -1 on failure.
  long read(void *buf, size_t len);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  long long size_ = -1;
};

}  // namespace lpd
