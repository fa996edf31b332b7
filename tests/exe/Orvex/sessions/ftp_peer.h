/*
 * start() lays out a temporary directory, then goes through candidate ports until a forked vsftpd
 * accepts connections and is still alive; only then is pid set. stop(), which the destructor also
 * runs, ends that process and deletes the directory, so port, dir and root are of use only in
 * between. Callers must check the result of start(), as the server may not be installed.
 */
#pragma once
// A vsftpd on 127.0.0.1 for the sessions tests: anonymous logins into a private root whose pub/
// folder takes uploads; passive ports from a range of its own. Stopped by its process id.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/loopback.h"

class SessionsFtpPeer {
 public:
  bool start() {
    if (access("/usr/sbin/vsftpd", X_OK) != 0) return false;
    char tmpl[] = "/tmp/orvex-sessions-ftp-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    root = dir + "/root";
    std::filesystem::create_directories(dir + "/empty");
    std::filesystem::create_directories(root + "/pub");
    // mkdtemp() creates the directory with mode 0700, which would keep the server's unprivileged
    // user out of everything below it.
    chmod(dir.c_str(), 0755);
    chmod(root.c_str(), 0755);
    chmod((dir + "/empty").c_str(), 0755);
    // The root stays the superuser's (vsftpd refuses a writable root); pub/ is the ftp user's.
    if (chown((root + "/pub").c_str(), ftpUid(), static_cast<gid_t>(-1)) != 0) return false;
    for (int tries = 0; tries < 20 && !pid; ++tries) {
      // Starting from the process id keeps parallel test processes apart. With id 1000 the tries
      // go 49300, 49337, 49374 and so on, within 49100 to 49499 and so below the passive ports.
      port = 49100 + static_cast<int>((getpid() + tries * 37) % 400);
      if (!portFree(port)) continue;
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before the child reads it.
      std::ofstream(dir + "/vsftpd.conf")
          << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
          << "\nbackground=NO\nanonymous_enable=YES\nanon_root=" << root
          << "\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
             "anon_world_readable_only=NO\nanon_umask=022\nlocal_enable=NO\nwrite_enable=YES\n"
             "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=49600\npasv_max_port=49799\n"
             "port_enable=YES\nconnect_from_port_20=NO\nsecure_chroot_dir="
          << dir << "/empty\nseccomp_sandbox=NO\nxferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file="
          << dir << "/vsftpd.log\n";
      pid_t p = fork();
      if (p == 0) {
        execl("/usr/sbin/vsftpd", "vsftpd", (dir + "/vsftpd.conf").c_str(), static_cast<char *>(nullptr));
        // Reached only if execl() fails; _exit() skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
      }
      if (p < 0) return false;
      if (loopback::waitAccepting(port)) {
        int status = 0;
        // Another process may have taken the port after portFree() let it go, and the answer may
        // be its own. Our child has then exited, waitpid() returns its id instead of 0, and the
        // next port is tried.
        if (waitpid(p, &status, WNOHANG) == 0) pid = p;  // still running: it is ours
      } else {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
      }
    }
    return pid != 0;
  }
  void stop() {
    if (pid) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = 0;
    }
    // With an error code remove_all() reports failure without throwing, which matters as the
    // destructor comes through here.
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  ~SessionsFtpPeer() { stop(); }

  static bool portFree(int p) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(p));
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }

  static uid_t ftpUid() {
    std::ifstream passwd("/etc/passwd");
    std::string line;
    while (std::getline(passwd, line))
      if (line.rfind("ftp:", 0) == 0) {
        // The search starts behind "ftp:", so a is the colon after the password field and b the
        // one after the uid: "ftp:x:14:50:" gives 14.
        size_t a = line.find(':', 4), b = line.find(':', a + 1);
        return static_cast<uid_t>(std::stoul(line.substr(a + 1, b - a - 1)));
      }
    return 0;
  }

  // The commands the server has received so far, from its protocol log.
  std::string log() const {
    std::ifstream in(dir + "/vsftpd.log");
    std::string all, line;
    while (std::getline(in, line)) all += line + "\n";
    return all;
  }

  pid_t pid = 0;
  int port = 0;
  std::string dir, root;
};
