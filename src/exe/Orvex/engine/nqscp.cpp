/*
 * Runs an SCP session: theLoop creates the client, tests the connection with a pwd and then feeds
 * queued commands to Worker::run. Transfers and listings go through the SCP client, while mkdir,
 * mv, rm and cp become shell commands with quoted paths. Local commands go to the local client.
 * Unlike the FTP worker, this one keeps no current directory but asks the client for it. The exit
 * command destroys the client, which is why run tests scp before using it.
 */
#include "nqscp.h"

#include <ctime>

#include "localclient.h"
#include "scpclient.h"
#include "synccallback.h"

namespace {

// The local path comes first for gets and folder puts.
const NqQueueMap kScpMap = {43, 13, 10, 19, 12, 29, 47, 41, 30, 48, 31, 44, 18, 6, 46, 39, 14, 45, 17, 15, true};

constexpr int kInvalidLocalPath = 5, kInvalidParameters = 34, kUnknownCommand = 35;

// A separator at index 0 is not cut: "/a" stays "/a", while "/a/b" gives "b".
std::wstring baseOf(const std::wstring &p) {
  const size_t s = p.find_last_of(L"/\\");
  return (s == std::wstring::npos || s == 0) ? p : p.substr(s + 1);
}

// The paths in the mkdir, mv, rm and cp lines go through here, so "my dir" stays one argument and
// shell characters are not interpreted. A new command line must do the same.
std::wstring quoted(const std::wstring &p) { return widen(shellQuote(narrow(p))); }

}  // namespace

struct NqSCP::Worker {
  NqSCP &obj;
  NqFTCallback *cb = nullptr;
  // Null once the exit command has run.
  std::unique_ptr<NqSCPClient> scp;
  std::unique_ptr<NqLocalClient> local;
  std::wstring log;
  int exitId = -1;

  explicit Worker(NqSCP &o) : obj(o) {}
  const plat::ipc::Event *cancel() const { return &obj.cancel_; }

  void report(int id, int code) {
    if (!cb) return;
    cb->commandOutput(log, code);
    cb->commandFinished(id, code);
  }
  // The path event goes before the output and commandFinished that report sends.
  void reportPath(int id, bool directory, const std::wstring &path, int code) {
    if (cb && directory) cb->directoryFinished(id, path, code);
    if (cb && !directory) cb->fileFinished(id, path, code, 0);
    report(id, code);
  }
  int remote(const std::wstring &command) { return scp->_remoteCommand(command, cancel(), log); }

  void download(const NqCommandQueue::Command &c) {
    const bool dir = c.code == kCmdGetDir || c.code == kCmdSyncGetDir;
    // The local path is the first word. Without a remote one its last part is used: "/data/a.txt"
    // asks for "a.txt".
    const std::wstring remotePath = (c.second.empty() || c.second == L".") ? baseOf(c.first) : c.second;
    std::wstring localPath = c.first;
    // Changes localPath in place, so the client does not depend on the process's working
    // directory.
    if (!NqLocalClient::makeAbsolute(localPath)) {
      log = L"Invalid local path.\r\n";
      return reportPath(c.id, dir, remotePath, kInvalidLocalPath);
    }
    const int code = scp->_scpFromRemote(remotePath, localPath, cancel(), true, obj.localCollision_,
                                         c.code == kCmdSyncGet || c.code == kCmdSyncGetDir);
    log = code ? L"Error.\r\n" : L"Success.\r\n";
    reportPath(c.id, dir, remotePath, code);
  }

  void upload(const NqCommandQueue::Command &c) {
    const bool dir = c.code == kCmdPutDir || c.code == kCmdSyncPutDir;
    std::wstring localPath = c.first;
    std::wstring remotePath = c.second;
    // The join adds no separator and relies on the client's directory ending in one: "/home/u/"
    // and "a.txt" give "/home/u/a.txt".
    if (remotePath.empty())
      remotePath = scp->getCurrentDirectory();
    else if (remotePath[0] != L'/' && remotePath[0] != L'\\')
      remotePath = scp->getCurrentDirectory() + remotePath;
    if (!NqLocalClient::makeAbsolute(localPath)) {
      log = L"Invalid local path.\r\n";
      return reportPath(c.id, dir, remotePath, kInvalidLocalPath);
    }
    const int code = scp->_scpToRemote(localPath, remotePath, cancel());
    log = code ? L"Error.\r\n" : L"Success.\r\n";
    reportPath(c.id, dir, remotePath, code);
  }

  void run(const NqCommandQueue::Command &c) {
    log.clear();
    if (scp) scp->setCommandId(c.id);
    switch (c.code) {
      case kCmdNoop: case kCmdCd: case kCmdChgrp: case kCmdChmod: case kCmdChown: break;
      case kCmdGet: case kCmdGetDir: case kCmdSyncGet: case kCmdSyncGetDir:
        if (scp) download(c);
        break;
      case kCmdPut: case kCmdPutDir: case kCmdSyncPut: case kCmdSyncPutDir:
        if (scp) upload(c);
        break;
      case kCmdHelp:
        if (cb) {
          cb->commandOutput(L"Available Commands:\r\n" + helpText(NqCommandTable::Scp), 0);
          cb->commandFinished(c.id, 0);
        }
        break;
      case kCmdLcd: local->chdir(c.id, c.first); break;
      case kCmdLls: local->ls(c.id, c.first); break;
      case kCmdLmkdir: local->mkdir(c.id, c.first); break;
      case kCmdLpwd: local->pwd(c.id); break;
      case kCmdLs:
        // The listing runs while the arguments are evaluated, so log is already filled when
        // reportPath sends it. The rename, remove and copy cases rely on the same order.
        if (scp) reportPath(c.id, true, c.first, scp->_remoteList(c.first, cancel(), log));
        break;
      case kCmdMkdir: {
        // An empty path sends no command and is reported with code 0.
        const int code = (!c.first.empty() && scp) ? remote(L"mkdir " + quoted(c.first)) : 0;
        reportPath(c.id, true, c.first, code);
        break;
      }
      case kCmdPwd:
        if (scp && cb) {
          std::wstring dir = scp->getCurrentDirectory();
          // "/home/u/" is reported as "/home/u", while a lone "/" stays.
          if (dir.size() > 1 && (dir.back() == L'/' || dir.back() == L'\\')) dir.pop_back();
          cb->currentDirectoryFound(c.id, dir, 0);
          cb->commandOutput(dir, 0);
          cb->commandFinished(c.id, 0);
        }
        break;
      case kCmdExit:
        exitId = c.id;
        // This loop has no connection test, so the stop event has to be set for it to end.
        if (scp) {
          scp.reset();
          obj.stop_.set();
        }
        break;
      case kCmdRename: case kCmdRenameDir:
        if (scp && !c.first.empty() && !c.second.empty())
          reportPath(c.id, c.code == kCmdRenameDir, c.second, remote(L"mv " + quoted(c.first) + L" " + quoted(c.second)));
        break;
      case kCmdRm: case kCmdRmdir:
        // One command serves files and directories; the code just picks the event. With -f, rm
        // does not treat a missing path as an error.
        if (scp && !c.first.empty()) reportPath(c.id, c.code == kCmdRmdir, c.first, remote(L"rm -rf " + quoted(c.first)));
        break;
      case kCmdInvalid:
        log = L"Invalid parameters.\r\n";
        report(c.id, kInvalidParameters);
        break;
      case kCmdExpandAlt: case kCmdCreateAlt: {
        NqSyncCallback sync;
        // Stands in when the caller wants no result, so sync has a valid place to write to.
        int stored = 0;
        sync.setResultTarget(c.alt.result ? c.alt.result : &stored);
        sync.setListTarget(c.alt.entries);
        std::wstring scratch;
        if (scp && c.code == kCmdExpandAlt) {
          scp->setCallback(&sync);
          // Listens to the stop event and not to cancel, so a cancel request does not break off
          // the waiting caller's listing.
          scp->_remoteList(c.first, &obj.stop_, scratch);
          // sync ends with this block, so the client must not keep pointing at it.
          scp->setCallback(cb);
          sync.directoryFinished(c.id, c.first, 0);
        } else if (c.code == kCmdCreateAlt && c.alt.result) {
          *c.alt.result = (!c.first.empty() && scp) ? scp->_remoteCommand(L"mkdir " + quoted(c.first), &obj.stop_, scratch) : 0;
        }
        if (c.alt.count) *c.alt.count = sync.getCount();
        // Comes last because the waiting thread may read the result and count as soon as it wakes.
        if (c.alt.event) c.alt.event->set();
        break;
      }
      case kCmdStat: case kCmdDirstat:
        if (scp) {
          const size_t s = c.first.find_last_of(L"/\\");
          // For "/pub/a.txt" the directory "/pub" is listed and the full path passed as the entry
          // to look for.
          const std::wstring dir = (s == std::wstring::npos || s == 0) ? c.first : c.first.substr(0, s);
          report(c.id, scp->_remoteList(dir, cancel(), log, c.first, c.code == kCmdDirstat));
        }
        break;
      case kCmdCp: case kCmdCpdir:
        if (scp && !c.first.empty() && !c.second.empty())
          reportPath(c.id, c.code == kCmdCpdir, c.first, remote(L"cp -rf " + quoted(c.first) + L" " + quoted(c.second)));
        break;
      case kCmdMarker:
        if (cb) cb->transactionMarker(c.id);
        break;
      default:
        log = L"Unknown command\r\n";
        report(c.id, kUnknownCommand);
        break;
    }
  }
};

NqSCP::NqSCP() : NqQueuedObject(L"NqSCP", NqCommandTable::Scp, kScpMap, true, true) {}

NqSCP::~NqSCP() {
  // The loop uses this object's members, so it has to end before they are destroyed.
  guarded(L"NqSCP::~NqSCP", [&] { stopLoop(); });
}

void NqSCP::theLoop() {
  guarded(L"NqSCP::_theLoop", [&] {
    Worker w(*this);
    w.cb = callback();
    w.local = std::make_unique<NqLocalClient>();
    w.local->setCallback(w.cb);
    int connectId = 0;
    std::wstring dirStructure;
    {
      // Covers just the copying of the credentials; the pwd that tests the connection runs after
      // the lock is released.
      std::lock_guard<std::mutex> lock(connectLock_);
      connectId = currentId_;
      w.scp = std::make_unique<NqSCPClient>(host_, user_, password_);
      dirStructure = dirStructure_;
    }
    w.scp->setPort(serverPort_);
    w.scp->setCallback(w.cb);
    w.scp->setCommandId(connectId);
    std::wstring out;
    // Doubles as the connection test: its code is reported as the result of connecting.
    const int code = w.scp->pwd(&stop_, out);
    if (w.cb) {
      w.cb->connected(GetObjectId(), connectId, code);
      w.cb->commandFinished(connectId, code);
    }
    w.scp->setDirStructure(dirStructure);
    time_t lastActivity = time(nullptr);
    NqCommandQueue::Command c;
    while (!stopRequested()) {
      if (queue_.getCommand(c)) {
        currentId_ = c.id;
        w.cb = callback();
        if (w.scp) w.scp->setCallback(w.cb);
        w.local->setCallback(w.cb);
        w.local->setCommandId(c.id);
        w.run(c);
        c = {};
        lastActivity = time(nullptr);
      }
      // Runs after a command as well as when idle, so the cancel event is cleared before the next
      // command is taken.
      pause(100);
      if (cancelRequested()) cancel_.reset();
      const int t = timeout_;
      // Whole minutes are compared, so a timeout of 5 takes effect at 360 seconds. Zero or less
      // turns it off.
      if (t > 0 && (time(nullptr) - lastActivity) / 60 > t) stop_.set();
    }
    // Exit and the idle timeout set this event themselves; left set, it would end a later run of
    // the loop at once.
    stop_.reset();
    w.scp.reset();
    reportDisconnected(w.exitId);
  });
}
