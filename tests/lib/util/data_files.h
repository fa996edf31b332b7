// Temporary folders and whole-file helpers for the settings, code-page and key-map tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/files.h"
#include "util/ramfile.h"

namespace datafiles {

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zel-data-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

using zeltest::readFile;

using zeltest::writeFile;

inline std::string fixture(const std::string &name) { return std::string(ZEL_TEST_DATA_DIR) + "/" + name; }

// Copies a fixture into the folder and returns the copy's path.
inline std::string copyFixture(const TempDir &dir, const std::string &name) {
  std::string to = dir.file(name);
  writeFile(to, readFile(fixture(name)));
  return to;
}

// The settings cache is process-wide: every test starts and ends with it empty and at its
// default capacity.
inline void resetCache() { RAMflush(nullptr, -1); }

}  // namespace datafiles
