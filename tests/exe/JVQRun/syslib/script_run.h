// Runs a system-library script case with the runner jvqscript in a fresh folder of its own, as a
// user would run a script: the case file, the shared declarations (inc/) and the fixtures are
// copied in, the runner starts there with the case's environment, and its two output streams
// come back with the folder's path written as "@TMP@".
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sltest {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path &p, bool *found = nullptr) {
  std::ifstream in(p, std::ios::binary);
  if (found) *found = static_cast<bool>(in);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void ReplaceAll(std::string &s, const std::string &from, const std::string &to) {
  if (from.empty()) return;
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/jvqsys-XXXXXX";
    path_ = ::mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs `jvqscript NAME.src [ARGS...]` in folder with extra environment entries (values may name
// @TMP@).
inline RunResult RunScript(const std::string &folder, const std::string &file, std::map<std::string, std::string> env,
                           const std::vector<std::string> &args = {}) {
  RunResult r;
  const std::string outPath = folder + "/.stdout", errPath = folder + "/.stderr";
  const std::string runner = std::string(ZEL_BIN_DIR) + "/jvqscript";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    for (auto &[k, v] : env) {
      std::string value = v;
      ReplaceAll(value, "@TMP@", folder);
      ::setenv(k.c_str(), value.c_str(), 1);
    }
    int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::dup2(in, 0);
    std::vector<char *> argv{const_cast<char *>("jvqscript"), const_cast<char *>(file.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(runner.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadAll(outPath);
  r.err = ReadAll(errPath);
  ReplaceAll(r.out, folder, "@TMP@");
  ReplaceAll(r.err, folder, "@TMP@");
  return r;
}

// Copies the scripts folder's inc/ and fixtures/ (its contents) into folder.
inline void PrepareFolder(const std::string &folder) {
  const fs::path root = SYSLIB_SCRIPTS_DIR;
  std::error_code ec;
  fs::copy(root / "inc", fs::path(folder) / "inc", fs::copy_options::recursive, ec);
  if (fs::exists(root / "fixtures"))
    fs::copy(root / "fixtures", folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
}

}  // namespace sltest
