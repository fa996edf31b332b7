// The peers of the 3270 tests: a scratch folder, the project's fake TN3270(E) host and hercules
// on loopback, each stopped by its process id at the end.
#pragma once

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "peer_process.h"
#include "support/loopback.h"
#include "support/wait.h"

namespace peer3270 {

// A scratch folder removed at the end.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/emu3270-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string &name) const { return (path / name).string(); }
};

// The fake host: records from `lines`, options as the script takes them.
class FakeHost {
 public:
  FakeHost(const TempDir &dir, const std::vector<std::string> &lines, std::vector<std::string> options = {})
      : log_(dir / "host.log") {
    const std::string recs = dir / "records.hex";
    std::ofstream out(recs);
    for (const auto &l : lines) out << l << "\n";
    out.close();
    std::vector<std::string> argv = {"python3", std::string(ZEL_SOURCE_DIR) + "/tests/peers/tn3270_fake_host.py", recs,
                                     log_};
    argv.insert(argv.end(), options.begin(), options.end());
    proc_ = std::make_unique<PeerProcess>(argv);
    const std::string line = proc_->ReadLine();
    if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
  }
  int Port() const { return port_; }
  std::vector<std::string> Log() const { return FileLines(log_); }
  // The logged inbound records (lines that are hex bytes).
  std::vector<std::string> Records() const {
    std::vector<std::string> r;
    for (const auto &l : Log())
      if (!l.empty() && std::isxdigit(static_cast<unsigned char>(l[0])) && l.find(' ') == 2) r.push_back(l);
    return r;
  }
  bool Logged(const std::string &line) const {
    for (const auto &l : Log())
      if (l == line) return true;
    return false;
  }
  void Stop() { proc_->Stop(); }

 private:
  std::string log_;
  std::unique_ptr<PeerProcess> proc_;
  int port_ = 0;
};

// The logo keeps the screen free of host-specific lines: only the device number changes.
inline const char *kLogo =
    "@ALIGN NONE\n@SBA 0,0\nPEER-TEST TN3270 HOST\n@SBA 2,0\nDEVICE $(CUU) READY\n@SBA 23,0\nEND OF LOGO\n";

class Hercules {
 public:
  Hercules() {
    port_ = loopback::unusedPort();
    std::ofstream(dir_ / "logo.txt") << kLogo;
    std::ofstream(dir_ / "hercules.cnf") << "ARCHMODE S/370\nCPUSERIAL 002623\nCPUMODEL 3090\nMAINSIZE 2\n"
                                            "NUMCPU 1\nPANRATE SLOW\nCNSLPORT 127.0.0.1:"
                                         << port_ << "\n0010.16 3270\n";
    proc_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"sh", "-c", "exec hercules -d -f hercules.cnf -b logo.txt </dev/null >herc.log 2>&1"},
        dir_.path.string());
    ready_ = zeltest::waitUntil([&] { return LogHas("HHCTE003I"); }, 30000);
  }
  bool Ready() const { return ready_; }
  int Port() const { return port_; }
  bool LogHas(const std::string &text) const {
    for (const auto &l : FileLines(dir_ / "herc.log"))
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> proc_;
  bool ready_ = false;
};

}  // namespace peer3270
