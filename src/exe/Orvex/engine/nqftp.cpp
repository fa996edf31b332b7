/*
 * Runs an FTP session from connect to close: theLoop connects, then takes queued commands one at a
 * time and hands each to Worker::run, which calls the FTP client, the local client or a do method
 * that combines several steps. The Worker exists for one run of the loop and holds the session
 * state, above all the current remote directory that relative paths are completed with. Text
 * gathered in log goes out with the result code through the report methods. ListIBMFiles and
 * SetPropInt just queue a command, so the clients are used from the loop alone.
 */
#include "nqftp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "ftpclient.h"
#include "localclient.h"
#include "synccallback.h"
#include "transfercheck.h"

namespace {

using nqxfer::findEntry;
using nqxfer::localStamp;
using nqxfer::notEarlier;
using nqxfer::remoteStamp;
using nqxfer::safeRelative;

// FTP queues what SFTP queues.
const NqQueueMap kFtpMap = {43, 13, 10, 19, 12, 29, 47, 41, 30, 48, 31, 44, 18, 6, 46, 39, 14, 45, 17, 15, false};

// Worker result codes beside the clients' own.
enum {
  kInvalidLocalPath = 5, kPathNotFound = 7, kLocalStatFailed = 24, kPassiveStays = 32, kIsDirectory = 33,
  kInvalidParameters = 34, kUnknownCommand = 35, kLocalAccess = 47, kLocalExists = 48, kLocalFile = 54,
  kNotDirectory = 56, kNotFile = 57
};

// The backslash counts too, so dir\a.txt splits in the same place as dir/a.txt.
bool isSep(wchar_t c) { return c == L'/' || c == L'\\'; }

// The text after the last separator.
std::wstring lastComponent(const std::wstring &p) {
  // A trailing separator leaves an empty name: "/a/b" gives "b" but "/a/b/" gives "". localTarget
  // and doGetDir refuse the empty name.
  size_t s = p.find_last_of(L"/\\");
  return s == std::wstring::npos ? p : p.substr(s + 1);
}

// The directory part of a remote path: the text before its last separator, or the whole path
// when the separator is missing or first.
std::wstring directoryPart(const std::wstring &p) {
  size_t s = p.find_last_of(L"/\\");
  // A separator at index 0 gives the root, so "/a" becomes "/", while "/a/b" becomes "/a".
  return (s == std::wstring::npos || s == 0) ? (s == 0 ? std::wstring(L"/") : p) : p.substr(0, s);
}

// Completes a relative path with the current directory: "a.txt" in "/home" becomes "/home/a.txt".
// An empty current directory counts as "/", and "." or ".." parts are left in place.
std::wstring absoluteRemote(const std::wstring &path, const std::wstring &current) {
  if (!path.empty() && isSep(path[0])) return path;
  std::wstring base = current.empty() ? L"/" : current;
  if (!isSep(base.back())) base += L'/';
  return base + path;
}

// stat follows links, so a link to a directory shows as a directory here. The contents of st count
// only when the result is true.
bool localStatus(const std::string &path, struct stat &st) { return ::stat(path.c_str(), &st) == 0; }

// Tells the client's found events apart while a stat looks for one entry: the events go on to
// the object's callback and the code of the found entry is kept.
class StatCallback : public NqFTCallback {
 public:
  // next may be null: found and code are still recorded then, so doStat gets its answer without a
  // listener.
  explicit StatCallback(NqFTCallback *next) : next_(next) {}
  int directoryFound(int id, const std::wstring &n, const NqFileInfo &i, int c) override {
    found = true, code = c;
    return next_ ? next_->directoryFound(id, n, i, c) : 0;
  }
  int fileFound(int id, const std::wstring &n, const NqFileInfo &i, int c) override {
    found = true, code = c;
    return next_ ? next_->fileFound(id, n, i, c) : 0;
  }
  int linkFound(int id, const std::wstring &n, const NqFileInfo &i, int c) override {
    found = true, code = c;
    return next_ ? next_->linkFound(id, n, i, c) : 0;
  }
  bool found = false;
  int code = 0;

 private:
  NqFTCallback *next_;
};

}  // namespace

struct NqFTP::Worker {
  // A reference back to the object, which therefore has to outlive the worker; the destructor sees
  // to that by stopping the loop first.
  NqFTP &obj;
  NqFTCallback *cb = nullptr;
  std::unique_ptr<NqFTPClient> ftp;
  std::unique_ptr<NqLocalClient> local;
  std::wstring current;  // the current remote directory
  // log is the text sent with the command's result. scratch takes the output of helper calls, such
  // as the listing a sync compares against, and keeps it out of that text.
  std::wstring log, scratch;
  // The id of the exit command, or -1 while none has run; theLoop hands it to reportDisconnected.
  int exitId = -1;
  // Zero turns the keep-alive off.
  int keepAliveSeconds = 0;
  time_t lastKeepAlive = 0, lastActivity = 0;

  explicit Worker(NqFTP &o) : obj(o) {}

  // theLoop resets this event after a command and while idle, so a request raised during one
  // command is cleared before the next is taken.
  const plat::ipc::Event *cancel() const { return &obj.cancel_; }

  void report(int id, int result) {
    if (!cb) return;
    // The output goes first and commandFinished last, so a listener already holds the text when
    // the command counts as done. Without a callback the result is dropped.
    cb->commandOutput(log, result);
    cb->commandFinished(id, result);
  }
  void reportDir(int id, const std::wstring &path, int result) {
    if (cb) cb->directoryFinished(id, path, result);
    report(id, result);
  }
  // extra is the local file's size for uploads and 0 for the other callers.
  void reportFile(int id, const std::wstring &path, int result, int extra = 0) {
    if (cb) cb->fileFinished(id, path, result, extra);
    report(id, result);
  }

  // The local path of a download: the local argument, or the remote path's last component.
  int localTarget(const std::wstring &remote, const std::wstring &localArg, std::string &out, bool checkCollision) {
    // An empty argument or "." keeps the remote name: "/pub/a.txt" gives "a.txt".
    std::wstring l = (localArg.empty() || localArg == L".") ? lastComponent(remote) : localArg;
    if (l.empty() || !NqLocalClient::resolve(l, out)) {
      log += L"Invalid local path.\r\n";
      return kInvalidLocalPath;
    }
    struct stat st {};
    // An existing directory receives the file under its remote name: "/tmp" and "/pub/a.txt" give
    // "/tmp/a.txt". The names "", "." and ".." are refused because they would point at the
    // directory itself or its parent.
    if (localStatus(out, st) && S_ISDIR(st.st_mode)) {
      std::wstring base = lastComponent(remote);
      if (base.empty() || base == L"." || base == L"..") {
        log += L"Invalid local path.\r\n";
        return kInvalidLocalPath;
      }
      out += (out.back() == '/' ? "" : "/") + narrow(base);
    }
    // The else branch reads the errno of this call, so no other call may come in between. ENOENT
    // is no error here, since the target need not exist yet.
    if (::access(out.c_str(), F_OK) == 0) {
      if (::access(out.c_str(), R_OK | W_OK) != 0) {
        log += L"Can't access local file.\r\n";
        return kLocalAccess;
      }
      // With localCollision_ off, an existing file ends the command before anything is fetched.
      if (checkCollision && !obj.localCollision_) {
        log += L"Local file exists.\r\n";
        return kLocalExists;
      }
    } else if (errno != ENOENT) {
      log += L"Can't access local file.\r\n";
      return kLocalAccess;
    }
    return 0;
  }

  // True when the transfer can be skipped: same size, and the copy at the destination (the
  // local file for a download, the remote one for an upload) not older than its source.
  bool skipTransfer(const NqFileInfo *remote, const std::string &localPath, int64_t &localSize, bool download) {
    struct stat st {};
    // Without a remote entry or a local file there is nothing to compare, so the transfer goes
    // ahead and localSize keeps its old value.
    if (!remote || !localStatus(localPath, st)) return false;
    localSize = static_cast<int64_t>(st.st_size);
    long long rd, rt, ld, lt;
    remoteStamp(*remote, rd, rt);
    localStamp(st.st_mtime, ld, lt);
    // The destination's stamp comes first in each call. Say both sides have 500 bytes, the local
    // stamp is 10:05 and the remote one 10:00: a download is skipped, but an upload goes ahead
    // because the remote copy is older than its source.
    return remote->size == localSize && (download ? notEarlier(ld, lt, rd, rt) : notEarlier(rd, rt, ld, lt));
  }
  bool skipGet(const NqFileInfo *remote, const std::string &localPath, int64_t &localSize) {
    return skipTransfer(remote, localPath, localSize, true);
  }
  bool skipPut(const NqFileInfo *remote, const std::string &localPath, int64_t &localSize) {
    return skipTransfer(remote, localPath, localSize, false);
  }

  void doGet(const NqCommandQueue::Command &c) {
    log.clear();
    std::string local;
    // A failure here skips the transfer but still reaches reportFile below, so the command gets
    // its answer.
    int r = localTarget(c.first, c.second, local, true);
    std::wstring wlocal = widen(local);
    if (r == 0) {
      bool skipped = false;
      if (c.code == kCmdSyncGet) {
        std::vector<NqFileInfo> list;
        // The sync variant needs the remote size and stamp, which come from listing the directory.
        // When the file is skipped, r keeps the listing's result; otherwise the result of get
        // replaces it.
        r = ftp->listDirectory(c.id, directoryPart(c.first), current, cancel(), scratch, list);
        int64_t size = 0;
        if (skipGet(findEntry(list, absoluteRemote(c.first, current)), local, size)) {
          skipped = true;
          // A skipped file still produces the transfer events, with size out of size, so a
          // listener sees it as complete.
          if (cb) cb->fileStarted(c.id, c.first, wlocal, size, 0);
          if (cb) cb->fileStatus(c.id, size, size, wlocal, 0);
        }
      }
      if (!skipped) r = ftp->get(c.id, c.first, wlocal, cancel(), log);
    }
    // If no local path could be formed, the argument is reported as it was given.
    reportFile(c.id, wlocal.empty() ? c.second : wlocal, r);
  }

  // Resolves and stats the source but leaves its kind open: doPut wants a file and doPutDir a
  // directory, and each tests st itself.
  int localSource(const std::wstring &arg, std::string &out, struct stat &st) {
    if (!NqLocalClient::resolve(arg, out)) {
      log += L"Invalid local path";
      return kInvalidLocalPath;
    }
    if (!localStatus(out, st)) {
      log += L"Local file stat failed.\r\n";
      return kLocalStatFailed;
    }
    return 0;
  }

  void doPut(const NqCommandQueue::Command &c) {
    log.clear();
    std::string local;
    struct stat st {};
    int r = localSource(c.first, local, st);
    if (r == 0 && S_ISDIR(st.st_mode)) {
      log += L"Local path is a directory, expected file.\r\n";
      r = kIsDirectory;
    }
    // Worked out even after a failed check, because the final report names the remote path in
    // either case.
    std::wstring remote = c.second.empty() ? lastComponent(c.first) : c.second;
    if (r == 0) {
      bool skipped = false;
      std::wstring wlocal = widen(local);
      if (c.code == kCmdSyncPut) {
        std::vector<NqFileInfo> list;
        r = ftp->listDirectory(c.id, directoryPart(remote), current, cancel(), scratch, list);
        int64_t size = 0;
        if (skipPut(findEntry(list, absoluteRemote(remote, current)), local, size)) {
          skipped = true;
          if (cb) cb->fileStarted(c.id, wlocal, wlocal, size, 0);
          if (cb) cb->fileStatus(c.id, size, size, wlocal, 0);
        }
      }
      if (!skipped) r = ftp->put(c.id, wlocal, remote, cancel(), log, obj.remoteCollision_, current);
    }
    reportFile(c.id, absoluteRemote(remote, current), r, static_cast<int>(st.st_size));
  }

  void doCd(const NqCommandQueue::Command &c) {
    log.clear();
    int r = 0;
    // An empty path changes nothing and simply reports the current directory with code 0.
    if (!c.first.empty()) {
      if (c.first == L"..") {
        r = ftp->cdup(log, false);
        // The second attempt, with the flag set, is made just when the first fails, and its result
        // is the one that counts.
        if (r != 0) r = ftp->cdup(log, true);
      } else {
        r = ftp->chdir(c.first, log, false);
        if (r != 0) r = ftp->chdir(c.first, log, true);
      }
      if (r == 0) {
        scratch.clear();
        // The server is asked where it ended up, so ".." and relative steps are stored as a full
        // path and not as typed. pwd works on a copy, which leaves current untouched if the call
        // fails.
        std::wstring dir = current;
        r = ftp->pwd(dir, scratch, false);
        if (r == 0) current = dir;
      }
    }
    reportDir(c.id, current, r);
  }

  void doPwd(const NqCommandQueue::Command &c) {
    // Answered from the stored directory without asking the server.
    if (!cb) return;
    std::wstring text = ftp->toUnixPath(current);
    // A trailing separator is cut, so "/home/" becomes "/home". "/" and a drive root such as "C:/"
    // keep theirs, since without it they would no longer name the root.
    bool driveRoot = text.size() == 3 && text[1] == L':';
    if (text.size() > 1 && !driveRoot && isSep(text.back())) text.pop_back();
    cb->currentDirectoryFound(c.id, text, 0);
    cb->commandOutput(current, 0);
    cb->commandFinished(c.id, 0);
  }

  void doRmdir(const NqCommandQueue::Command &c) {
    log.clear();
    std::vector<NqFileInfo> tree;
    ftp->listTree(c.id, c.first, current, cancel(), scratch, tree);
    // Walks backwards so that contents go before the directory holding them. This relies on
    // listTree naming a directory ahead of its contents: "d", "d/a.txt" is removed as "d/a.txt",
    // "d".
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
      std::wstring ignored;
      // A link to a directory goes through rm like a file, since it is the link that has to go and
      // not its target.
      if (it->directory && !it->link)
        ftp->rmdir(it->name, ignored, false);
      else
        ftp->rm(it->name, ignored);
    }
    // Failures inside the tree are not reported one by one. This last call decides the result, as
    // a server normally refuses to remove a directory that still has contents.
    int r = ftp->rmdir(c.first, log, false);
    reportDir(c.id, c.first, r);
  }

  void doStat(const NqCommandQueue::Command &c, bool expectDirectory) {
    log.clear();
    std::wstring full = absoluteRemote(c.first, current);
    StatCallback sc(cb);
    ftp->setCallback(&sc);
    // Lists the parent and passes the full path as the entry to look for: for "/pub/a.txt" it
    // lists "/pub".
    int r = ftp->ls(c.id, directoryPart(full), current, cancel(), log, full, expectDirectory);
    // sc lives on this stack frame, so the client must be given the old callback back before the
    // method returns.
    ftp->setCallback(cb);
    if (r == 0) {
      if (!sc.found) {
        log += L"Path not found.\r\n";
        r = kPathNotFound;
      } else {
        // The listing itself worked, so the answer is the code that came with the entry's event.
        // With several events the last one counts.
        r = sc.code;
      }
    }
    report(c.id, r);
  }

  void doAlternate(const NqCommandQueue::Command &c) {
    // Takes the place of the object's callback during the call, so the entries go to the list of
    // the waiting caller and not to the listener.
    NqSyncCallback sync;
    sync.setListTarget(c.alt.entries);
    ftp->setCallback(&sync);
    scratch.clear();
    int r = c.code == kCmdExpandAlt ? ftp->ls(c.id, c.first, current, cancel(), scratch)
                                    : ftp->mkdir(absoluteRemote(c.first, current), scratch, false);
    ftp->setCallback(cb);
    if (c.alt.result) *c.alt.result = r;
    if (c.alt.count) *c.alt.count = sync.getCount();
    // Set after the result and the count, because the waiting thread may read them as soon as it
    // wakes. Nothing may be written through c.alt after this.
    if (c.alt.event) c.alt.event->set();
    if (cb) cb->commandOutput(scratch, 0);
  }

  // A remote copy through a temporary local file.
  int copyRemoteFile(int id, const std::wstring &from, std::wstring to, std::wstring &text) {
    // mkstemp writes the final name into this array and creates the file, hence a writable array
    // and not a pointer to a literal. The descriptor is closed at once because get and put work by
    // name.
    char name[] = "/tmp/orvex-copy-XXXXXX";
    int fd = ::mkstemp(name);
    // The negative value stands apart from client results; doCp and doCpDir both test for it.
    if (fd < 0) return -1;
    ::close(fd);
    std::wstring step;
    int r = ftp->get(id, from, widen(name), cancel(), step);
    text += step;
    // The upload runs only after a complete download, while the temporary file is removed in both
    // cases.
    if (r == 0) {
      step.clear();
      r = ftp->put(id, widen(name), to, cancel(), step, obj.remoteCollision_, current);
      text += step;
    }
    ::unlink(name);
    return r;
  }

  void doCp(const NqCommandQueue::Command &c) {
    log.clear();
    int r = copyRemoteFile(c.id, c.first, c.second, log);
    if (r < 0) r = 0;  // no temporary file: nothing was attempted
    if (cb) cb->fileFinished(c.id, c.second, r, 0);
    if (cb) cb->commandFinished(c.id, r);
  }

  void doCpDir(const NqCommandQueue::Command &c) {
    log.clear();
    std::vector<NqFileInfo> tree;
    // Made absolute because the entry names of the tree are compared with it to get their relative
    // part.
    std::wstring src = absoluteRemote(c.first, current), dest = c.second;
    int r = ftp->listTree(c.id, src, current, cancel(), log, tree);
    std::wstring step;
    // The target has to exist before its contents arrive. A refusal goes to the log and does not
    // stop the copy, since the directory may be there already.
    ftp->mkdir(dest, step, false);
    log += step;
    for (const auto &e : tree) {
      // With src "/a", the entry "/a/b/c.txt" gives "b/c.txt", which is then appended to dest. An
      // entry without a relative part is passed over.
      std::string rel = safeRelative(e.name, src, true);
      if (rel.empty()) continue;
      std::wstring to = dest + (dest.empty() || isSep(dest.back()) ? L"" : L"/") + widen(rel);
      step.clear();
      if (e.directory && !e.link) {
        ftp->mkdir(to, step, false);
        log += step;
      } else {
        int rr = copyRemoteFile(c.id, e.name, to, log);
        // A copy that never started for want of a temporary file leaves r as it was; otherwise r
        // holds the result of the latest file.
        if (rr >= 0) r = rr;
      }
    }
    reportDir(c.id, dest, r);
  }

  void doGetDir(const NqCommandQueue::Command &c) {
    log.clear();
    // The words come as local parent, then remote directory, the reverse of doGet. For "/data" and
    // "/pub/docs" the files land in "/data/docs".
    std::wstring src = (c.second.empty() || c.second == L".") ? lastComponent(c.first) : c.second;
    std::string parent;
    std::wstring base = lastComponent(src);
    std::string target;
    int r = 0;
    if (!NqLocalClient::resolve(c.first, parent) || base.empty() || base == L"." || base == L"..") {
      log += L"Invalid local path.\r\n";
      r = kInvalidLocalPath;
    } else {
      target = parent + (parent.back() == '/' ? "" : "/") + narrow(base);
      struct stat st {};
      // lstat does not follow links, so a link in the target's place is refused like a file, even
      // if it leads to a directory.
      if (::lstat(target.c_str(), &st) != 0) {
        ::mkdir(target.c_str(), 0777);
      } else if (!S_ISDIR(st.st_mode)) {
        log += L"Local path is a file.  Expected directory.\r\n";
        r = kLocalFile;
      }
    }
    if (r == 0) {
      std::vector<NqFileInfo> localList;
      if (c.code == kCmdSyncGetDir) local->GetFileList(c.id, localList, widen(target));
      std::vector<NqFileInfo> tree;
      std::wstring listed = absoluteRemote(src, current);
      r = ftp->listTree(c.id, listed, current, cancel(), log, tree);
      for (const auto &e : tree) {
        // Checked between entries, so a cancelled command does not go on to the rest of the tree.
        if (obj.cancelRequested()) break;
        // Entry names come from the server. One that does not lie below the listed directory gives
        // an empty result and must not be written, or it could land outside target.
        std::string rel = safeRelative(e.name, listed, true);
        if (rel.empty()) {
          log += L"Skipped an entry whose name leaves the target directory: " + e.name + L"\r\n";
          continue;
        }
        std::string dest = target + "/" + rel;
        if (e.directory && !e.link) {
          ::mkdir(dest.c_str(), 0777);
          // An already existing directory is fine, so the mkdir result is not looked at. Parents
          // must come before their contents in the tree for the downloads to find their directory.
          continue;
        }
        int64_t size = 0;
        // Skipped when size and stamp match the rule of skipTransfer and the file also appears in
        // the local listing taken above. skipGet comes first because it fills size for the events.
        if (c.code == kCmdSyncGetDir && skipGet(&e, dest, size) && findEntry(localList, widen(dest))) {
          if (cb) cb->fileStarted(c.id, e.name, widen(dest), size, 0);
          if (cb) cb->fileStatus(c.id, size, size, e.name, 0);
          continue;
        }
        std::wstring step;
        r = ftp->get(c.id, e.name, widen(dest), cancel(), step, true);
        log += step;
      }
    }
    // target stays empty when the path check failed; the first word is reported then.
    reportDir(c.id, target.empty() ? c.first : widen(target), r);
  }

  void doPutDir(const NqCommandQueue::Command &c) {
    log.clear();
    // The reverse order of doGetDir: the first word is the remote parent and the second the local
    // directory.
    std::wstring srcArg = c.second.empty() ? lastComponent(c.first) : c.second;
    std::string src;
    struct stat st {};
    int r = localSource(srcArg, src, st);
    if (r == 0 && !S_ISDIR(st.st_mode)) {
      log += L"Local path is a file.  Expected directory.\r\n";
      r = kLocalFile;
    }
    std::wstring remoteTarget;
    if (r == 0) {
      std::wstring parent = c.first.empty() ? current : c.first;
      // The local directory's own name is added below the parent: "/pub" and "/data/docs" give
      // "/pub/docs". An empty first word means the current remote directory.
      remoteTarget = parent + (parent.empty() || isSep(parent.back()) ? L"" : L"/") + lastComponent(widen(src));
      std::vector<NqFileInfo> remoteTree;
      if (c.code == kCmdSyncPutDir)
        ftp->listTree(c.id, remoteTarget, current, cancel(), scratch, remoteTree);
      std::vector<NqFileInfo> tree;
      r = local->GetFileList(c.id, tree, widen(src));
      std::wstring step;
      // Goes before the loop so that the files have a directory to arrive in; a failure only adds
      // to the log, as the directory may exist.
      ftp->mkdir(remoteTarget, step, false);
      log += step;
      std::wstring absTarget = absoluteRemote(remoteTarget, current);
      for (const auto &e : tree) {
        if (obj.cancelRequested()) break;
        std::string rel = safeRelative(e.name, widen(src), false);
        if (rel.empty()) continue;
        std::wstring dest = remoteTarget + (isSep(remoteTarget.back()) ? L"" : L"/") + widen(rel);
        step.clear();
        if (e.directory && !e.link) {
          ftp->mkdir(dest, step, false);
          log += step;
          continue;
        }
        int64_t size = 0;
        std::string localFile = narrow(e.name);
        // dest is made absolute to match the names in the remote tree. A file not yet on the
        // server has no entry there, so it is sent.
        if (c.code == kCmdSyncPutDir && skipPut(findEntry(remoteTree, absoluteRemote(dest, current)), localFile, size)) {
          if (cb) cb->fileStarted(c.id, e.name, dest, size, 0);
          if (cb) cb->fileStatus(c.id, size, size, e.name, 0);
          continue;
        }
        std::wstring to = dest;
        r = ftp->put(c.id, e.name, to, cancel(), step, obj.remoteCollision_, current);
        log += step;
      }
      (void)absTarget;
    }
    reportDir(c.id, remoteTarget.empty() ? c.first : remoteTarget, r);
  }

  void run(const NqCommandQueue::Command &c) {
    switch (c.code) {
      case kCmdCd: doCd(c); break;
      case kCmdChmod:
        log.clear();
        report(c.id, ftp->chmod(c.first, c.second, log));
        break;
      case kCmdGet:
      case kCmdSyncGet: doGet(c); break;
      case kCmdHelp:
        log = helpText(NqCommandTable::Ftp);
        report(c.id, 0);
        break;
      // The local commands get no report here; the local client was given the command id and the
      // same callback.
      case kCmdLcd: local->chdir(c.id, c.first); break;
      case kCmdLls: local->ls(c.id, c.first); break;
      case kCmdLmkdir: local->mkdir(c.id, c.first); break;
      case kCmdLpwd: local->pwd(c.id); break;
      case kCmdLs: {
        int r = ftp->ls(c.id, c.first, current, cancel(), log);
        reportDir(c.id, c.first, r);
        break;
      }
      case kCmdMkdir:
        if (c.first.empty()) return invalid(c);
        log.clear();
        reportDir(c.id, c.first, ftp->mkdir(c.first, log, false));
        break;
      case kCmdPut:
      case kCmdSyncPut: doPut(c); break;
      case kCmdPwd: doPwd(c); break;
      // Closing the connection is what ends theLoop, whose condition tests isConnected. The id is
      // kept so that the disconnect can be reported for this command.
      case kCmdExit:
        exitId = c.id;
        ftp->Close();
        break;
      case kCmdRename:
      case kCmdRenameDir: {
        if (c.first.empty() || c.second.empty()) return invalid(c);
        log.clear();
        int r = ftp->rename(c.first, c.second, log);
        if (c.code == kCmdRename)
          reportFile(c.id, c.second, r);
        else
          reportDir(c.id, c.second, r);
        break;
      }
      case kCmdRm:
        if (c.first.empty()) return invalid(c);
        log.clear();
        reportFile(c.id, c.first, ftp->rm(c.first, log));
        break;
      case kCmdRmdir:
        if (c.first.empty()) return invalid(c);
        doRmdir(c);
        break;
      case kCmdInvalid: invalid(c); break;
      case kCmdAscii:
        log.clear();
        report(c.id, ftp->ascii(log));
        break;
      case kCmdBinary:
        log.clear();
        report(c.id, ftp->binary(log));
        break;
      case kCmdPasv:
        // In active mode the server opens the data connection towards the client, which does not
        // fit a tunnel opened from the client's side, so the switch is refused.
        if (obj.overSsh_) {
          log = L"Passive must remain ON to use FTP over SSH.\n";
          report(c.id, kPassiveStays);
        } else {
          // togglePassive returns the new state, not the one before the call.
          log = ftp->togglePassive() ? L"Passive mode on.\n" : L"Passive mode off.\n";
          report(c.id, 0);
        }
        break;
      case kCmdLcp: local->cp(c.id, c.first, c.second, false); break;
      case kCmdLcpdir: local->cp(c.id, c.first, c.second, true); break;
      case kCmdGetDir:
      case kCmdSyncGetDir: doGetDir(c); break;
      case kCmdPutDir:
      case kCmdSyncPutDir: doPutDir(c); break;
      case kCmdLrenameDir:
      case kCmdLrename: local->Rename(c.id, c.first, c.second, c.code == kCmdLrenameDir); break;
      case kCmdLrm:
      case kCmdLrmdir: local->Delete(c.id, c.first, c.code == kCmdLrmdir); break;
      case kCmdExpandAlt:
      case kCmdCreateAlt: doAlternate(c); break;
      case kCmdStat: doStat(c, false); break;
      case kCmdDirstat: doStat(c, true); break;
      case kCmdCpdir: doCpDir(c); break;
      case kCmdCp: doCp(c); break;
      // The id is sent back when the marker's turn in the queue comes, with no commandFinished
      // after it.
      case kCmdMarker:
        if (cb) cb->transactionMarker(c.id);
        break;
      case kCmdKeepAlive:
        // Limited to 0 through 86400 seconds, one day: "90000" becomes 86400. An empty word leaves
        // the interval as it is.
        if (!c.first.empty()) keepAliveSeconds = static_cast<int>(std::clamp<long long>(decimalValue(narrow(c.first)), 0, 86400));
        break;
      case kCmdIbmFiles: {
        // The last argument collects the entries so that they can be delivered as one list.
        std::vector<NqFileInfo> list;
        int r = ftp->ls(c.id, c.first, current, cancel(), log, {}, false, &list);
        if (cb) cb->ibmListFilesFinished(c.id, list, r);
        report(c.id, r);
        break;
      }
      default:
        log = L"Unknown command\r\n";
        report(c.id, kUnknownCommand);
        break;
    }
  }

  // A command that lacks the words it needs still gets its answer.
  void invalid(const NqCommandQueue::Command &c) {
    log = L"Invalid parameters.\r\n";
    report(c.id, kInvalidParameters);
  }
};

NqFTP::NqFTP(bool overSsh)
    : NqQueuedObject(L"NqFTP", NqCommandTable::Ftp, kFtpMap, true, true), overSsh_(overSsh) {}

NqFTP::~NqFTP() {
  engineTrace(L"Entering NqFTP::~NqFTP.");
  // Must happen in this destructor: the loop uses members of this class, which are gone by the
  // time the base destructor runs.
  guarded(L"NqFTP::~NqFTP", [&] { stopLoop(); });
  engineTrace(L"Exiting NqFTP::~NqFTP.");
}

void NqFTP::ListIBMFiles(int id) {
  guarded(L"NqFTP::ListIBMFiles", [&] { queue(id, kCmdIbmFiles); });
}

void NqFTP::SetPropInt(int id, int property, int) {
  guarded(L"NqFTP::SetPropInt", [&] {
    static const int codes[] = {kCmdAscii, kCmdBinary, kCmdPasv};
    // Property 0 selects ASCII, 1 binary and 2 toggles passive mode; the value is not used, and
    // other properties are ignored.
    if (property >= 0 && property <= 2) queue(id, codes[property]);
  });
}

void NqFTP::theLoop() {
  guarded(L"NqFTP::_theLoop", [&] {
    setThreadName("FT Lib: Remote ftp loop");
    Worker w(*this);
    w.cb = callback();
    w.local = std::make_unique<NqLocalClient>();
    w.ftp = std::make_unique<NqFTPClient>(overSsh_);
    w.local->setCallback(w.cb);
    w.ftp->setCallback(w.cb);
    // These settings are read once per run of the loop, so a later change does not affect a
    // connection already made.
    w.ftp->setPort(serverPort_);
    w.ftp->setSshPort(sshPort_);
    w.ftp->setActivePortRange(activeLow_, activeHigh_);
    w.ftp->setReplyWait(replyWaitMs_);
    w.ftp->setStopEvent(&stop_);
    int connectId;
    int result;
    std::wstring dirStructure;
    {
      // Held through the whole connect, so the credentials stay fixed for code that changes them
      // under this lock; such a caller waits until the attempt is over.
      std::lock_guard<std::mutex> lock(connectLock_);
      connectId = currentId_;
      result = w.ftp->Connect(host_, user_, password_, L"", w.log);
      dirStructure = dirStructure_;
    }
    if (result != 0 || !w.ftp->isConnected()) {
      if (w.cb) {
        if (result != 0) w.cb->commandOutput(w.log, result);
        w.cb->connected(GetObjectId(), connectId, result);
        w.cb->commandFinished(connectId, result);
      }
    } else {
      w.ftp->setDirStructure(dirStructure);
      w.lastActivity = w.lastKeepAlive = time(nullptr);
      // A preset start directory is taken as it stands. Otherwise the server is asked, and if that
      // fails current stays empty, which absoluteRemote treats as "/".
      if (!remoteStart_.empty()) {
        w.current = remoteStart_;
      } else {
        std::wstring dir;
        if (w.ftp->pwd(dir, w.log, false) == 0) w.current = dir;
      }
      std::wstring scratch;
      // Binary mode comes first, because ASCII mode converts line ends and would change the bytes
      // of other files.
      w.ftp->binary(scratch);
      w.ftp->syst(scratch);
      w.log += scratch;
      if (w.cb) {
        w.cb->commandOutput(w.log, 0);
        w.cb->connected(GetObjectId(), connectId, 0);
        w.cb->commandFinished(connectId, 0);
      }
      NqCommandQueue::Command c;
      while (w.ftp->isConnected() && !stopRequested()) {
        if (queue_.getCommand(c)) {
          currentId_ = c.id;
          // Fetched anew for each command, so a replaced callback takes effect between commands
          // and not in the middle of one.
          w.cb = callback();
          w.ftp->setCallback(w.cb);
          w.local->setCallback(w.cb);
          w.local->setCommandId(c.id);
          w.run(c);
          // Drops the finished command's strings and its pointers into the waiting caller's data.
          c = {};
          w.lastActivity = time(nullptr);
          if (cancelRequested()) cancel_.reset();
          continue;  // the next queued command without a pause
        }
        pause(100);
        if (cancelRequested()) cancel_.reset();
        time_t now = time(nullptr);
        // The pwd just produces traffic, so its answer is ignored. It does not move lastActivity,
        // so keep-alives do not put off the idle timeout below.
        if (w.keepAliveSeconds > 0 && now - w.lastKeepAlive > w.keepAliveSeconds) {
          if (w.ftp->isConnected()) {
            std::wstring dir, ignored;
            w.ftp->pwd(dir, ignored, false);
          }
          w.lastKeepAlive = now;
        }
        int t = timeout_;
        // The division drops the rest, so with a timeout of 10 the connection closes once 660
        // seconds have passed, not 600. Values below 1 turn the timeout off.
        if (t >= 1 && (now - w.lastActivity) / 60 > t) w.ftp->Close();
      }
    }
    // Reached after a failed connect as well as after the command loop, so both end with the
    // disconnect report.
    w.ftp->Close();
    reportDisconnected(w.exitId);
  });
  engineTrace(L"NqFTP::_theLoop right before return.");
}
