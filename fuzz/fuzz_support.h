// Small helpers shared by the fuzz targets: a checked reader over the input bytes, a check that
// stops the run with a message (a finding, like a sanitizer report), and a scratch folder as
// the working folder, so that anything a parser writes by a relative name stays out of the tree.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#define FUZZ_CHECK(cond, ...)                                                   \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s: ", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                        \
      std::fprintf(stderr, "\n");                                               \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

namespace zelfuzz {

// Reads parameters off the front of an input; past the end every read gives 0.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : p_(data), left_(size) {}
  uint8_t byte() {
    if (!left_) return 0;
    --left_;
    return *p_++;
  }
  // A value in [0, n) (n > 0).
  unsigned pick(unsigned n) { return byte() % n; }
  uint16_t u16() {
    uint16_t lo = byte();
    return static_cast<uint16_t>(lo | (byte() << 8));
  }
  // Up to n bytes as a string.
  std::string take(size_t n) {
    if (n > left_) n = left_;
    std::string s(reinterpret_cast<const char *>(p_), n);
    p_ += n;
    left_ -= n;
    return s;
  }
  std::string rest() { return take(left_); }
  const uint8_t *data() const { return p_; }
  size_t size() const { return left_; }

 private:
  const uint8_t *p_;
  size_t left_;
};

// A fresh folder for the files a target writes, also made the configuration home of the process
// (the registry and settings files live there); made once, and removed when the process ends
// normally. The working folder stays as it is: libFuzzer reads its corpus folders and writes its
// findings by the names it was given.
inline const std::string &scratchFolder() {
  static std::string folder;
  if (!folder.empty()) return folder;
  char templ[] = "/tmp/zelfuzzXXXXXX";
  const char *d = mkdtemp(templ);
  if (!d) {
    std::perror("mkdtemp");
    std::abort();
  }
  folder = d;
  setenv("XDG_CONFIG_HOME", d, 1);
  setenv("HOME", d, 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
  return folder;
}

// A file of the scratch folder.
inline std::string scratchPath(const char *name) { return scratchFolder() + "/" + name; }

}  // namespace zelfuzz
