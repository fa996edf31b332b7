/*
 * Runs one SFTP session: theLoop connects the remote client, then takes queued commands one at a
 * time and gives each to Worker::run, which picks a handler by command code. Handlers work through
 * the SFTP or the local client and report through the callback, with the command's finish as the
 * last event. They share the log string, which run clears before each command and report sends.
 * Folder copies list the whole tree first, then pass each name through safeRelative before it
 * becomes part of a destination path. The sync variants leave out files whose copy has the same
 * size and is not older.
 */
#include "nqsftp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "localclient.h"
#include "sftpclient.h"
#include "synccallback.h"
#include "transfercheck.h"

namespace {

using nqxfer::findEntry;
using nqxfer::localStamp;
using nqxfer::notEarlier;
using nqxfer::remoteStamp;
using nqxfer::safeRelative;

// SFTP queues every operation under its own code.
const NqQueueMap kSftpMap = {43, 13, 10, 19, 12, 29, 47, 41, 30, 48, 31, 44, 18, 6, 46, 39, 14, 45, 17, 15, false};

// Codes for failures detected in this file itself. Codes returned by the clients go out through
// the same callback parameter, so a receiver sees both kinds.
enum {
  kInvalidLocalPath = 5, kLocalStatFailed = 24, kNoRemoteDir = 30, kIsDirectory = 33, kLocalAccess = 47,
  kLocalExists = 48, kLocalFile = 54, kNotDirectory = 56, kNotFile = 57
};

// Splits at the last slash of either kind: "/a/b.txt" gives "b.txt" and "a/" gives an empty
// string. A path with no slash, or with its only slash in front, comes back whole, so callers must
// check the result before using it as a name.
std::wstring lastComponent(const std::wstring &p) {
  const size_t s = p.find_last_of(L"/\\");
  return (s == std::wstring::npos || s == 0) ? p : p.substr(s + 1);
}

// The counterpart of lastComponent: "/a/b.txt" gives "/a". A path with no slash, or with only a
// leading one, comes back unchanged.
std::wstring directoryPart(const std::wstring &p) {
  const size_t s = p.find_last_of(L"/\\");
  return (s == std::wstring::npos || s == 0) ? p : p.substr(0, s);
}

}  // namespace

// The state of one theLoop run, living on that function's stack. The callback may be null, so it
// is tested before each direct use, and exitId stays -1 unless an exit command was run.
struct NqSFTP::Worker {
  NqSFTP &obj;
  NqFTCallback *cb = nullptr;
  std::unique_ptr<NqSFTPClient> sftp;
  std::unique_ptr<NqLocalClient> local;
  std::wstring log, scratch;
  int exitId = -1;
  time_t lastActivity = 0;

  explicit Worker(NqSFTP &o) : obj(o) {}
  const plat::ipc::Event *cancel() const { return &obj.cancel_; }

  // Sends the collected log before the finish event, so a receiver has the whole output by the
  // time the command counts as done.
  void report(int id, int code) {
    if (!cb) return;
    cb->commandOutput(log, code);
    cb->commandFinished(id, code);
  }
  // The directory event goes first and report follows, which keeps commandFinished the last event
  // of the command.
  void reportDir(int id, const std::wstring &path, int code) {
    if (cb) cb->directoryFinished(id, path, code);
    report(id, code);
  }
  void reportFile(int id, const std::wstring &path, int code) {
    if (cb) cb->fileFinished(id, path, code, 0);
    report(id, code);
  }

  // Drops one trailing slash so that callers can append "/" and a name. The size test keeps the
  // root "/" from becoming empty.
  static bool resolveLocal(const std::wstring &path, std::string &out) {
    if (!NqLocalClient::resolve(path, out)) return false;
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return true;
  }

  // True when the copy at the destination has the source's size and is not older.
  static bool upToDate(int64_t srcSize, long long sd, long long st, int64_t dstSize, long long dd, long long dt) {
    // The destination's stamp goes first into notEarlier. With 100 bytes on both sides and a copy
    // one hour newer than the source the file is skipped; a copy of 99 bytes is transferred
    // whatever its time.
    return srcSize == dstSize && notEarlier(dd, dt, sd, st);
  }

  // Settles the local path first, then the collision rule, then for a sync get whether a transfer
  // is needed. Each early return still reports the file as finished, so no outcome leaves the
  // command open.
  void download(const NqCommandQueue::Command &c) {
    std::wstring remote = c.first;
    std::wstring localArg = (c.second.empty() || c.second == L".") ? lastComponent(remote) : c.second;
    sftp->makeAbsolute(remote);
    std::string localPath;
    int code = 0;
    if (!resolveLocal(localArg, localPath)) {
      log = L"Invalid local path.\r\n";
      return reportFile(c.id, remote, kInvalidLocalPath);
    }
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder and the file goes inside it
    // under its remote name.
    if (::stat(localPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const std::wstring base = lastComponent(remote);
      // The name comes from the remote path, so one that is empty, a dot name or still holds a
      // slash is refused; it would not name a file directly in the chosen folder.
      if (base.empty() || base == L"." || base == L".." || base.find(L'/') != std::wstring::npos) {
        log = L"Invalid local path.\r\n";
        return reportFile(c.id, remote, kInvalidLocalPath);
      }
      localPath += "/" + narrow(base);
    }
    // lstat sees a dangling link as existing. access then follows the link and fails, so such a
    // path is refused instead of being written through.
    const bool exists = ::lstat(localPath.c_str(), &st) == 0;
    // For a new file only ENOENT is acceptable; another error, such as a parent that is not a
    // folder, means the path cannot be reached. errno must be read before any other call can
    // overwrite it.
    if (exists ? ::access(localPath.c_str(), R_OK | W_OK) != 0 : errno != ENOENT) {
      log = L"Can't access local file.\r\n";
      return reportFile(c.id, remote, kLocalAccess);
    }
    // This also holds for a sync get: with local collisions off an existing file ends the command
    // before sizes and times are compared.
    if (exists && !obj.localCollision_) {
      log = L"Local file exists.\r\n";
      return reportFile(c.id, remote, kLocalExists);
    }
    log.clear();
    bool transfer = true;
    if (c.code == kCmdSyncGet) {
      std::vector<NqFileInfo> list;
      code = sftp->GetDirList(list, directoryPart(remote), cancel(), scratch);
      const NqFileInfo *r = findEntry(list, remote);
      // The comparison needs both copies. When either is missing, transfer stays true and get
      // decides the outcome.
      if (r && exists) {
        long long rd, rt, ld, lt;
        remoteStamp(*r, rd, rt);
        localStamp(st.st_mtime, ld, lt);
        transfer = !upToDate(r->size, rd, rt, static_cast<int32_t>(st.st_size), ld, lt);
      }
      // A skipped file still gets a start and a status with all its bytes done, so progress shown
      // to the user reaches the end.
      if (!transfer && cb) {
        const int64_t size = static_cast<int32_t>(st.st_size);
        cb->fileStarted(c.id, remote, widen(localPath), size, 0);
        cb->fileStatus(c.id, size, size, widen(localPath), 0);
      }
    }
    if (transfer) {
      // The code from get replaces that of the listing, so a failed listing does not by itself
      // fail a download that then succeeds.
      code = sftp->get(remote, widen(localPath), cancel(), log);
      if (code == 0) log = L"Success.\r\n";
    }
    reportFile(c.id, remote, code);
  }

  // The first argument is the local file; without a second one the same text serves as the remote
  // path. Unlike download, the collision setting is not tested here but handed to put.
  void upload(const NqCommandQueue::Command &c) {
    std::wstring remote = c.second.empty() ? c.first : c.second;
    std::string localPath;
    struct stat st {};
    if (!resolveLocal(c.first, localPath) || ::stat(localPath.c_str(), &st) != 0) {
      log = L"Local file stat failed.\r\n";
      return reportFile(c.id, remote, kLocalStatFailed);
    }
    if (S_ISDIR(st.st_mode)) {
      log = L"Local path is a directory, expected file.\r\n";
      return reportFile(c.id, remote, kIsDirectory);
    }
    log.clear();
    int code = 0;
    bool transfer = true;
    if (c.code == kCmdSyncPut) {
      // The absolute copy serves only the listing and the lookup in it; put and the reports keep
      // the path as given.
      std::wstring abs = remote;
      sftp->makeAbsolute(abs);
      std::vector<NqFileInfo> list;
      code = sftp->GetDirList(list, directoryPart(abs), cancel(), scratch);
      if (const NqFileInfo *r = findEntry(list, abs)) {
        long long rd, rt, ld, lt;
        remoteStamp(*r, rd, rt);
        localStamp(st.st_mtime, ld, lt);
        // The roles are swapped against download: here the local file is the source and the remote
        // entry is the destination.
        transfer = !upToDate(static_cast<int32_t>(st.st_size), ld, lt, r->size, rd, rt);
      }
      if (!transfer && cb) {
        const int64_t size = static_cast<int32_t>(st.st_size);
        cb->fileStarted(c.id, widen(localPath), widen(localPath), size, 0);
        cb->fileStatus(c.id, size, size, widen(localPath), 0);
      }
    }
    if (transfer) {
      code = sftp->put(remote, widen(localPath), cancel(), log, obj.remoteCollision_);
      if (code == 0) log = L"Success\r\n";
    }
    reportFile(c.id, remote, code);
  }

  // The first argument is the local parent and the second the remote folder: "/srv/data" fetched
  // into "/home/u" lands in "/home/u/data". With the second missing or ".", the last component of
  // the first names the remote folder.
  void dirDownload(const NqCommandQueue::Command &c) {
    std::wstring remote = (c.second.empty() || c.second == L".") ? lastComponent(c.first) : c.second;
    std::string parent;
    log.clear();
    if (!resolveLocal(c.first, parent)) {
      log = L"Invalid local path.\r\n";
      return reportDir(c.id, remote, kInvalidLocalPath);
    }
    sftp->makeAbsolute(remote);
    const std::wstring base = lastComponent(remote);
    // The target must be a folder of its own below the parent. A name such as ".." would put the
    // whole tree beside or above it.
    if (base.empty() || base == L"." || base == L".." || base == L"/") {
      log = L"Invalid local path.\r\n";
      return reportDir(c.id, remote, kInvalidLocalPath);
    }
    const std::string target = parent + (parent == "/" ? "" : "/") + narrow(base);
    struct stat st {};
    // lstat does not follow links, so a link at the target is refused even when it points to a
    // folder.
    if (::lstat(target.c_str(), &st) != 0) {
      ::mkdir(target.c_str(), 0777);
    } else if (!S_ISDIR(st.st_mode)) {
      log = L"Local path is a file.  Expected directory.\r\n";
      return reportDir(c.id, remote, kLocalFile);
    }
    std::vector<NqFileInfo> list;
    // mkdir makes a single level, so the loop depends on the listing naming a folder before the
    // entries inside it.
    int code = sftp->GetFileList(list, remote, cancel(), scratch);
    for (const auto &e : list) {
      if (obj.cancelRequested()) break;
      // Only names below the listed folder, one safe component at a time.
      const std::string rel = safeRelative(e.name, remote, true);
      // An empty result marks a name that gave no usable path below the listed folder; the entry
      // is left out and the loop goes on.
      if (rel.empty()) continue;
      const std::string dest = target + "/" + rel;
      if (e.directory) {
        ::mkdir(dest.c_str(), 0777);
        continue;
      }
      if (c.code == kCmdSyncGetDir && ::lstat(dest.c_str(), &st) == 0) {
        long long rd, rt, ld, lt;
        remoteStamp(e, rd, rt);
        localStamp(st.st_mtime, ld, lt);
        if (upToDate(e.size, rd, rt, static_cast<int32_t>(st.st_size), ld, lt)) {
          if (cb) {
            cb->fileStarted(c.id, e.name, widen(dest), e.size, 0);
            cb->fileStatus(c.id, e.size, e.size, e.name, 0);
          }
          continue;
        }
      }
      code = sftp->get(e.name, widen(dest), cancel(), log);
    }
    reportDir(c.id, remote, code);
  }

  // The arguments are the other way round from dirDownload: the remote parent comes first, then
  // the local folder. "/home/u/data" sent to "/srv" is stored under "/srv/data".
  void dirUpload(const NqCommandQueue::Command &c) {
    const std::wstring localArg = c.second.empty() ? c.first : c.second;
    std::string localDir;
    struct stat st {};
    log.clear();
    if (!resolveLocal(localArg, localDir) || ::stat(localDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      log = L"Invalid local path.\r\n";
      return reportDir(c.id, c.first, kInvalidLocalPath);
    }
    // resolveLocal has already dropped a trailing slash, so the last component is the folder's
    // name and not an empty string.
    const std::wstring base = lastComponent(widen(localDir));
    std::wstring target = c.first;
    if (target.empty() || (target.back() != L'/' && target.back() != L'\\')) target += L'/';
    target += base;
    sftp->makeAbsolute(target);
    std::vector<NqFileInfo> remoteList;
    if (c.code == kCmdSyncPutDir) {
      // The remote tree is read once before the loop, so each file is then looked up in memory and
      // needs no request of its own.
      sftp->GetFileList(remoteList, target, cancel(), scratch);
      log += scratch;
    }
    std::vector<NqFileInfo> list;
    // The callback is detached while the local tree is listed, so the listing's own events do not
    // reach the user as results of the upload. It must be put back for later local commands.
    local->setCallback(nullptr);
    int code = local->GetFileList(c.id, list, widen(localDir));
    local->setCallback(cb);
    std::wstring text;
    // The result is not checked, so a folder that already exists does not stop the upload.
    sftp->mkdir(target, text);
    for (const auto &e : list) {
      if (obj.cancelRequested()) break;
      const std::string rel = safeRelative(e.name, widen(localDir), true);
      if (rel.empty()) continue;
      const std::wstring dest = target + L"/" + widen(rel);
      if (e.directory) {
        sftp->mkdir(dest, text);
        continue;
      }
      if (c.code == kCmdSyncPutDir) {
        if (const NqFileInfo *r = findEntry(remoteList, dest)) {
          long long rd, rt, ld, lt;
          remoteStamp(*r, rd, rt);
          // e is a local entry, but the local client fills the same record type, so remoteStamp
          // reads its times as well.
          remoteStamp(e, ld, lt);
          if (upToDate(e.size, ld, lt, r->size, rd, rt)) {
            if (cb) {
              cb->fileStarted(c.id, e.name, dest, e.size, 0);
              cb->fileStatus(c.id, e.size, e.size, e.name, 0);
            }
            continue;
          }
        }
      }
      text.clear();
      code = sftp->put(dest, e.name, cancel(), text, obj.remoteCollision_);
      log += text;
    }
    reportDir(c.id, target, code);
  }

  // Walks the listing backwards so that contents go before the folder holding them: for a, a/b,
  // a/b/c the order is a/b/c, a/b, a. The named folder goes last and its rmdir gives the reported
  // code, since a server refuses to remove a folder that still has entries.
  void recursiveDelete(const NqCommandQueue::Command &c) {
    std::vector<NqFileInfo> list;
    log.clear();
    std::wstring absolute = c.first;
    sftp->makeAbsolute(absolute);
    sftp->GetFileList(list, absolute, cancel(), log);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      std::wstring text;
      if (it->directory)
        sftp->rmdir(it->name, text);
      else
        sftp->rm(it->name, text);
      // Text of two characters or fewer, such as a bare line end, would only add blank lines to
      // the log.
      if (text.size() > 2) log += text;
    }
    std::wstring text;
    const int code = sftp->rmdir(absolute, text);
    log += text;
    reportDir(c.id, c.first, code);
  }

  // Copies by way of this machine: a get into a temporary file, then a put from it. The put runs
  // only when the get returned 0, and text collects the output of both steps.
  int copyRemoteFile(const std::wstring &from, const std::wstring &to, std::wstring &text) {
    // mkstemp replaces the X characters and creates the file, so the name is unique. The
    // descriptor is closed at once because the client works with the name.
    char name[] = "/tmp/orvex-copy-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return kLocalAccess;
    ::close(fd);
    std::wstring step;
    int code = sftp->get(from, widen(name), cancel(), step);
    text += step;
    if (code == 0) {
      step.clear();
      code = sftp->put(to, widen(name), cancel(), step, obj.remoteCollision_);
      text += step;
    }
    ::unlink(name);
    return code;
  }

  // Serves a caller that waits on the command's event instead of the callback. A temporary
  // callback collects the entries and their count, and no commandFinished is sent.
  void alternate(const NqCommandQueue::Command &c) {
    NqSyncCallback sync;
    int result = 0;
    sync.setResultTarget(&result);
    sync.setListTarget(c.alt.entries);
    sftp->setCallback(&sync);
    std::wstring text;
    // The listing watches the stop event and not the cancel event, so cancelling the current
    // transfer does not cut it short.
    const int code = c.code == kCmdExpandAlt ? sftp->ls(c.first, &obj.stop_, text) : sftp->mkdir(c.first, text);
    // The client must not keep the address of sync, which ends with this function.
    sftp->setCallback(cb);
    if (c.alt.result) *c.alt.result = code;
    if (c.alt.count) *c.alt.count = sync.getCount();
    // The event is set last, because the waiter may read the result and the count as soon as it
    // wakes.
    if (c.alt.event) c.alt.event->set();
  }

  // One stat serves both commands, and the flag tells which type is expected. On a mismatch the
  // explanation goes in front of the stat's own text and the code is replaced.
  void information(const NqCommandQueue::Command &c, bool directory) {
    NqFileInfo record(NqFileInfo::kUnix);
    int code = 0;
    log.clear();
    sftp->stat(c.first, record, log, code);
    if (directory) {
      if (!record.directory) {
        log = L"Remote path is a file. Expected directory.\r\n" + log;
        code = kNotDirectory;
      }
      if (cb) cb->directoryFound(c.id, c.first, record, code);
    } else {
      if (record.directory) {
        log = L"Remote path is a directory. Expected file.\r\n" + log;
        code = kNotFile;
      }
      if (cb && record.link)
        cb->linkFound(c.id, c.first, record, 0);
      else if (cb)
        cb->fileFound(c.id, c.first, record, code);
    }
    report(c.id, code);
  }

  void run(const NqCommandQueue::Command &c) {
    // The client needs the id before any work starts, so that its own events belong to this
    // command.
    sftp->setCommandId(c.id);
    log.clear();
    scratch.clear();
    switch (c.code) {
      case kCmdNoop:
        if (cb) cb->commandFinished(c.id, 0);
        break;
      case kCmdCd: {
        const bool ok = sftp->chdir(c.first);
        log = ok ? sftp->getCurrentDirectory() : L"Can't change to remote dir.\r\n";
        reportDir(c.id, L"", ok ? 0 : kNoRemoteDir);
        break;
      }
      case kCmdChgrp:
      case kCmdChmod:
      case kCmdChown: {
        // The three commands share one exit; the code matches exactly one of the tests below.
        int code = 0;
        if (c.code == kCmdChgrp) sftp->chgrp(c.first, c.second, log, code);
        if (c.code == kCmdChmod) sftp->chmod(c.first, c.second, log, code);
        if (c.code == kCmdChown) sftp->chown(c.first, c.second, log, code);
        report(c.id, code);
        break;
      }
      case kCmdGet:
      case kCmdSyncGet: download(c); break;
      case kCmdHelp:
        if (cb) {
          cb->commandOutput(L"Available Commands:\r\n", 0);
          cb->commandOutput(helpText(NqCommandTable::Sftp), 0);
          cb->commandFinished(c.id, 0);
        }
        break;
      // The local client has the id and the callback and reports for itself, so the local commands
      // make no report here.
      case kCmdLcd: local->chdir(c.id, c.first); break;
      case kCmdLls: local->ls(c.id, c.first); break;
      case kCmdLmkdir: local->mkdir(c.id, c.first); break;
      case kCmdLpwd: local->pwd(c.id); break;
      case kCmdLs: reportDir(c.id, c.first, sftp->ls(c.first, cancel(), log)); break;
      case kCmdMkdir: reportDir(c.id, c.first, sftp->mkdir(c.first, log)); break;
      case kCmdPut:
      case kCmdSyncPut: upload(c); break;
      case kCmdPwd: {
        const std::wstring dir = sftp->getCurrentDirectory();
        if (cb) {
          cb->commandOutput(dir, 0);
          cb->currentDirectoryFound(c.id, dir, 0);
          cb->commandFinished(c.id, 0);
        }
        break;
      }
      case kCmdExit:
        // Disconnecting makes the loop condition in theLoop fail. The id is kept because the end
        // of this command is reported after the loop, through reportDisconnected.
        exitId = c.id;
        sftp->Disconnect();
        break;
      case kCmdRename:
      case kCmdRenameDir: {
        // rename tells whether the moved entry was a folder, and that decides the kind of event,
        // not which of the two commands was given.
        bool isDir = false;
        const int code = sftp->rename(c.first, c.second, log, isDir);
        if (isDir)
          reportDir(c.id, c.second, code);
        else
          reportFile(c.id, c.second, code);
        break;
      }
      case kCmdRm: reportFile(c.id, c.first, sftp->rm(c.first, log)); break;
      case kCmdRmdir: recursiveDelete(c); break;
      case kCmdInvalid:
        log = L"Invalid parameters.\r\n";
        report(c.id, 0);
        break;
      case kCmdLcp: local->cp(c.id, c.first, c.second, false); break;
      case kCmdLcpdir: local->cp(c.id, c.first, c.second, true); break;
      case kCmdGetDir:
      case kCmdSyncGetDir: dirDownload(c); break;
      case kCmdPutDir:
      case kCmdSyncPutDir: dirUpload(c); break;
      case kCmdLrenameDir:
      case kCmdLrename: local->Rename(c.id, c.first, c.second, c.code == kCmdLrenameDir); break;
      case kCmdLrm:
      case kCmdLrmdir: local->Delete(c.id, c.first, c.code == kCmdLrmdir); break;
      case kCmdExpandAlt:
      case kCmdCreateAlt: alternate(c); break;
      case kCmdStat: information(c, false); break;
      case kCmdDirstat: information(c, true); break;
      case kCmdCp: reportFile(c.id, c.second, copyRemoteFile(c.first, c.second, log)); break;
      case kCmdCpdir: {
        std::vector<NqFileInfo> list;
        // Both paths are made absolute first because the listed names are cut relative to from:
        // with "/a" copied to "/b", "/a/x/y" becomes "/b/x/y".
        std::wstring from = c.first, to = c.second;
        sftp->makeAbsolute(from);
        sftp->makeAbsolute(to);
        int code = sftp->GetFileList(list, from, cancel(), scratch);
        std::wstring text;
        sftp->mkdir(to, text);
        for (const auto &e : list) {
          const std::string rel = safeRelative(e.name, from, true);
          if (rel.empty()) continue;
          const std::wstring dest = to + L"/" + widen(rel);
          text.clear();
          code = e.directory ? sftp->mkdir(dest, text) : copyRemoteFile(e.name, dest, text);
          if (text.size() > 2) log += text;
        }
        reportDir(c.id, c.second, code);
        break;
      }
      case kCmdMarker:
        // Sends only the marker event. Commands run one after another, so those taken before it
        // have ended by then.
        if (cb) cb->transactionMarker(c.id);
        break;
      default:
        log = L"Unknown command\r\n";
        report(c.id, 0);
        break;
    }
  }
};

NqSFTP::NqSFTP() : NqQueuedObject(L"NqSFTP", NqCommandTable::Sftp, kSftpMap, true, true) {}

// The loop must end here, while this class is still whole: theLoop is its override and reads
// serverPort_.
NqSFTP::~NqSFTP() {
  guarded(L"NqSFTP::~NqSFTP", [&] { stopLoop(); });
}

// Connects, reports the outcome, then serves the queue until the link drops or a stop is
// requested. The clients belong to the worker and end with this call.
void NqSFTP::theLoop() {
  guarded(L"NqSFTP::_theLoop", [&] {
    Worker w(*this);
    w.cb = callback();
    w.sftp = std::make_unique<NqSFTPClient>();
    w.local = std::make_unique<NqLocalClient>();
    w.sftp->setCallback(w.cb);
    w.local->setCallback(w.cb);
    w.sftp->setPort(serverPort_);
    int connectId = 0, code = 0;
    bool ok;
    {
      // Host, user and password are read under this lock, and it is held until Connect returns, so
      // whoever else takes it waits for the whole attempt.
      std::lock_guard<std::mutex> lock(connectLock_);
      connectId = currentId_;
      w.sftp->setCommandId(connectId);
      ok = w.sftp->Connect(host_, user_, password_, &cancel_, code);
    }
    // Brings flag and code into line: success with code 7 becomes failure 7, and failure with code
    // 0 becomes 1, so a failed connect is not reported as 0.
    if (ok && code != 0) ok = false;
    if (!ok && code == 0) code = 1;
    if (w.cb) {
      w.cb->connected(GetObjectId(), connectId, ok ? 0 : code);
      w.cb->commandFinished(connectId, ok ? 0 : code);
    }
    if (ok && w.sftp->checkVersion()) {
      w.lastActivity = time(nullptr);
      NqCommandQueue::Command c;
      while (w.sftp->IsConnected() && !stopRequested()) {
        if (queue_.getCommand(c)) {
          currentId_ = c.id;
          // Read again for each command, so a callback changed in the meantime takes effect from
          // the next command on.
          w.cb = callback();
          w.sftp->setCallback(w.cb);
          w.local->setCallback(w.cb);
          w.local->setCommandId(c.id);
          w.run(c);
          // Drops the finished command's strings and caller pointers, so they are not held while
          // the queue is idle.
          c = {};
          w.lastActivity = time(nullptr);
        }
        pause(100);
        // A cancel is meant for the command that was running. Cleared here, it does not stop the
        // next one too.
        if (cancelRequested()) cancel_.reset();
        const int t = timeout_;
        // The division drops part minutes: with a timeout of 5, 359 idle seconds give 5 and the
        // link stays, while 360 give 6 and it is closed. A timeout below 1 turns this off.
        if (t >= 1 && (time(nullptr) - w.lastActivity) / 60 > t) w.sftp->Disconnect();
      }
    }
    // Also reached after a failed connect and after an exit command, which has already
    // disconnected; exitId is -1 when no exit was run.
    w.sftp->Disconnect();
    reportDisconnected(w.exitId);
  });
}
