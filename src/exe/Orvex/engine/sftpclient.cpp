/*
 * Carries out SFTP file commands over one SSH link, one request at a time. Connect opens the link,
 * then checkVersion must succeed before other commands, since it also fills currentDir_, the
 * folder that relative paths are joined to. A command builds a packet with a request id, passes it
 * to send, and waits in _getServerMsg for the reply, whose type and id decide the outcome. Results
 * come back as a code, mostly with a text in output, and listings and transfers also report to
 * callback_. The link, the current folder and the stop event are shared by the commands, so they
 * must not overlap.
 */
#include "sftpclient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace {

// The most bytes one READ asks for or one WRITE carries; get also refuses a reply that holds more
// than this.
constexpr uint32_t kBlock = 8192;
// The file type sits in the top four bits of a 16-bit Unix mode, above the permission bits. A
// folder with mode 0755 arrives as 0x41ED: masked with 0xF000 it gives 0x4000, so it counts as a
// folder.
constexpr uint32_t kTypeMask = 0xF000, kTypeDir = 0x4000, kTypeFile = 0x8000;
// This status ends a listing or a download normally; in those loops another status is an error.
constexpr uint32_t kStatusEof = 1;

bool endsWithSeparator(const std::string &s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

// Cuts at the last separator of either kind: "/srv/a.txt" gives "a.txt", a name without a
// separator comes back whole, and one ending in a separator gives an empty text.
std::string baseName(const std::wstring &name) {
  const std::string s = narrow(name);
  const size_t cut = s.find_last_of("/\\");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

// The status code of a STATUS reply to `id`; false for any other reply (never a success).
bool replyStatus(NqSFTPMsgBuffer &b, uint32_t id, uint32_t &code) {
  const uint8_t type = b.getByte();
  const uint32_t got = b.getUint32();
  if (!b.ok() || type != SSH_FXP_STATUS || got != id) return false;
  code = b.getUint32();
  return b.ok();
}

// Success needs a complete STATUS reply with the right id and code 0, so a reply of another type,
// for another request or cut short counts as failure.
bool statusIsOk(NqSFTPMsgBuffer &b, uint32_t id) {
  uint32_t code = 1;
  return replyStatus(b, id, code) && code == 0;
}

// A command's own stop event (when it gives one) stands in the client's place while the command
// runs; the one before comes back when the command ends, however it ends.
class StopScope {
 public:
  // saved_ takes the old pointer before the body replaces it. A null stop leaves the slot as it
  // is, so the client's own event keeps working.
  StopScope(const plat::ipc::Event *&slot, const plat::ipc::Event *stop) : slot_(slot), saved_(slot) {
    if (stop) slot_ = stop;
  }
  ~StopScope() { slot_ = saved_; }
  StopScope(const StopScope &) = delete;
  StopScope &operator=(const StopScope &) = delete;

 private:
  // A reference to the client's pointer itself, so the destructor can write the old value back;
  // the client must outlive the scope.
  const plat::ipc::Event *&slot_;
  const plat::ipc::Event *saved_;
};

}  // namespace

NqSFTPClient::NqSFTPClient() = default;

NqSFTPClient::~NqSFTPClient() { Disconnect(); }

// Drops an earlier link first, so connecting again is allowed. The stop event is kept as a pointer
// for later waits and must stay valid until another Connect replaces it. Success here only means
// the link is up: checkVersion still has to run.
bool NqSFTPClient::Connect(const std::wstring &host, const std::wstring &user, const std::wstring &password,
                           const plat::ipc::Event *stop, int &error) {
  bool ok = false;
  guarded(L"NqSFTPClient::Connect", [&] {
    Disconnect();
    link_ = std::make_unique<NqZelcom>();
    // Set before connecting because the "sftp" subsystem asked for below exists only in version 2
    // of the SSH protocol.
    link_->SetSSHVersion(2);
    stop_ = stop;
    ok = link_->Connect(host, user, password, stop, error, L"sftp", port_);
  });
  return ok;
}

// May be called repeatedly or with no link. Afterwards link_ is null, which send and _getServerMsg
// test, so later commands fail instead of using a dead link.
void NqSFTPClient::Disconnect() {
  guarded(L"NqSFTPClient::Disconnect", [&] {
    if (link_) link_->Disconnect();
    link_.reset();
  });
}

// Returns true only when the whole packet was handed to the link. After a failure part of it may
// already be out, so the same packet must not simply be sent again on that link.
bool NqSFTPClient::send(msgBuffer &b) {
  if (!link_) return false;
  const uint8_t *p = b.getPacket();
  uint32_t left = b.getLength();
  // A packet larger than the outbound area goes in pieces the area can take.
  const uint32_t piece = link_->outboundSize() ? link_->outboundSize() : left;
  // With an outbound area of 4096 a packet of 10000 bytes goes as 4096, 4096 and 1808. An area
  // size of 0 makes the piece the whole packet, which also keeps this loop from standing still.
  while (left > 0) {
    const uint32_t n = std::min(left, piece);
    if (link_->Send(p, static_cast<int>(n)) != static_cast<int>(n)) return false;
    p += n, left -= n;
  }
  return true;
}

// Serves the requests whose body is one string after the type and id, whether that string is a
// path (STAT, REMOVE) or an open handle (READDIR, CLOSE).
bool NqSFTPClient::_sendStringRequest(uint8_t type, uint32_t id, const std::string &s) {
  msgBuffer b;
  b.resetForWrite();
  b.appendByte(type);
  b.appendUint32(id);
  b.appendString(s.data(), static_cast<uint32_t>(s.size()));
  return send(b);
}

bool NqSFTPClient::_sendStringRequest2(uint8_t type, uint32_t id, const std::string &a, const std::string &c) {
  msgBuffer b;
  b.resetForWrite();
  b.appendByte(type);
  b.appendUint32(id);
  b.appendString(a.data(), static_cast<uint32_t>(a.size()));
  b.appendString(c.data(), static_cast<uint32_t>(c.size()));
  return send(b);
}

bool NqSFTPClient::_sendStringAttrsRequest(uint8_t type, uint32_t id, const std::string &s,
                                           const NqSFTPAttributes &attrs) {
  msgBuffer b;
  b.resetForWrite();
  b.appendByte(type);
  b.appendUint32(id);
  b.appendString(s.data(), static_cast<uint32_t>(s.size()));
  attrs.encode(b);
  return send(b);
}

// Collects one packet into b, asking the buffer how many bytes it still wants and reading no more
// than that, so bytes of a following packet stay in the link. Whatever b held before is dropped,
// so callers can reuse one buffer for request after request.
bool NqSFTPClient::_getServerMsg(msgBuffer &b) {
  b.resetForRead();
  std::vector<uint8_t> tmp;
  for (;;) {
    // Tested before the link and the stop event, so a reply that has fully arrived is still
    // delivered when the link closes or a stop comes in just then.
    if (b.isComplete()) return true;
    if (!link_ || !link_->IsConnected() || stopped() || !b.ok()) return false;
    // Nothing arrived in this wait: going round again checks the link and the stop event, which is
    // how a silent server can be interrupted.
    if (link_->WaitForData(1) <= 0) continue;
    const uint32_t want = b.bytesWanted();
    // The packet is incomplete, yet the buffer wants nothing more; without this exit the loop
    // would spin without progress.
    if (want == 0) return false;
    tmp.resize(want);
    int count = 0;
    const int r = link_->Read(tmp.data(), static_cast<int>(want), count);
    if (r > 0 && b.appendServerData(tmp.data(), static_cast<uint32_t>(count)) < 0) return false;
  }
}

// A current folder of one character is taken as the root and gets no second slash: "/" and "a"
// give "/a", while "/srv" and "a" give "/srv/a". An empty path gives the current folder with a
// slash at its end.
std::string NqSFTPClient::_makeAbsolute(const std::string &path) const {
  if (!path.empty() && path[0] == '/') return path;
  if (currentDir_.size() == 1) return currentDir_ + path;
  return currentDir_ + "/" + path;
}

void NqSFTPClient::makeAbsolute(std::wstring &path) const { path = widen(_makeAbsolute(narrow(path))); }

// Returns 0 with attrs filled, 1 when the exchange failed, 2 for attributes with another id, 3
// when the server answered with a status, and 4 for another or unreadable reply. Callers here only
// tell 0 from the rest.
int NqSFTPClient::_stat(const std::string &path, NqSFTPAttributes &attrs) {
  const uint32_t id = nextId();
  msgBuffer b;
  if (!_sendStringRequest(SSH_FXP_STAT, id, path) || !_getServerMsg(b)) return 1;
  const uint8_t type = b.getByte();
  const uint32_t got = b.getUint32();
  if (type == SSH_FXP_ATTRS) {
    if (got != id) return 2;
    return attrs.decode(b) ? 0 : 4;
  }
  return type == SSH_FXP_STATUS ? 3 : 4;
}

bool NqSFTPClient::_setStat(const std::string &path, const NqSFTPAttributes &attrs) {
  const uint32_t id = nextId();
  msgBuffer b;
  if (!_sendStringAttrsRequest(SSH_FXP_SETSTAT, id, path, attrs) || !_getServerMsg(b)) return false;
  return statusIsOk(b, id);
}

// Has the server resolve a path, with an empty one standing for its default folder ".". The codes
// are those of _stat, except that 2 means the reply did not hold exactly one name. out is written
// only on success.
int NqSFTPClient::_getRealPath(std::string &out, const std::string &path) {
  msgBuffer b;
  if (!_sendStringRequest(SSH_FXP_REALPATH, 0, path.empty() ? std::string(".") : path) || !_getServerMsg(b))
    return 1;
  const uint8_t type = b.getByte();
  b.getUint32();
  if (type == SSH_FXP_NAME) {
    if (b.getUint32() != 1 || !b.ok()) return 2;
    std::string name, longName;
    NqSFTPAttributes attrs;
    // The long name and attributes are not used, but they must be read as well: a reply cut short
    // in them is refused.
    if (!b.getString(name) || !b.getString(longName) || !attrs.decode(b)) return 4;
    out = name;
    return 0;
  }
  return type == SSH_FXP_STATUS ? 3 : 4;
}

// Returns 0 when closed, 1 when the exchange failed and 2 when the server did not confirm; ls
// turns 1 and 2 into different errors.
int NqSFTPClient::_closeHandle(uint32_t id, const std::string &handle) {
  msgBuffer b;
  if (!_sendStringRequest(SSH_FXP_CLOSE, id, handle) || !_getServerMsg(b)) return 1;
  return statusIsOk(b, id) ? 0 : 2;
}

// On success path is replaced by the server's resolved form, which chdir and ls go on to use; on
// failure it is left untouched. The type test follows the resolving, so it applies to the resolved
// path.
bool NqSFTPClient::_isDir(std::string &path) {
  std::string resolved;
  if (_getRealPath(resolved, _makeAbsolute(path)) != 0) return false;
  NqSFTPAttributes attrs;
  if (_stat(resolved, attrs) != 0 || (attrs.getPermissions() & kTypeMask) != kTypeDir) return false;
  path = resolved;
  return true;
}

// Opens the SFTP session on a connected link. A reply of the wrong type or version is reported
// through connected with its code and closes the link; a failed exchange returns false without a
// callback.
bool NqSFTPClient::checkVersion() {
  bool ok = false;
  guarded(L"NqSFTPClient::checkVersion", [&] {
    msgBuffer b;
    b.resetForWrite();
    b.appendByte(SSH_FXP_INIT);
    b.appendUint32(2);
    if (!send(b) || !_getServerMsg(b)) return;
    const uint8_t type = b.getByte();
    // The version reply has no request id: the number after the type byte is the version itself.
    const uint32_t version = b.getUint32();
    int code = 0;
    if (type != SSH_FXP_VERSION || !b.ok())
      code = kSftpNoVersion;
    else if (version != 3)
      code = kSftpBadVersion;
    if (code == 0) {
      std::string dir;
      // If the server cannot resolve ".", the session still opens and currentDir_ keeps its
      // earlier value.
      if (_getRealPath(dir, ".") == 0) currentDir_ = dir;
      if (callback_) callback_->connected(0, commandId_, 0);
      ok = true;
      return;
    }
    if (callback_) callback_->connected(0, commandId_, code);
    Disconnect();
  });
  return ok;
}

// Stores the resolved path, so later relative paths build on the server's own spelling. If the
// path is not a folder, currentDir_ does not change.
bool NqSFTPClient::chdir(const std::wstring &path) {
  bool ok = false;
  guarded(L"NqSFTPClient::chdir", [&] {
    std::string p = narrow(path);
    if (_isDir(p)) {
      currentDir_ = p;
      ok = true;
    }
  });
  return ok;
}

NqFileInfo NqSFTPClient::entryRecord(const std::string &name, const NqSFTPAttributes &attrs) const {
  NqFileInfo r(NqFileInfo::kUnix);
  timeTexts(static_cast<time_t>(attrs.getMtime()), r.modTime, r.modDate);
  timeTexts(static_cast<time_t>(attrs.getAtime()), r.accTime, r.accDate);
  const uint32_t p = attrs.getPermissions();
  r.directory = (p & kTypeMask) == kTypeDir;
  // Goes through owner, group and others with shifts 6, 3 and 0, five attribute slots apart. For
  // mode 0640 the group round has shift 3: mask 040 is set, 020 and 010 are not, so the group may
  // only read.
  for (int who = 0; who < 3; ++who) {
    const int shift = 6 - 3 * who;
    r.attributes[who * 5 + NqFileInfo::kRead] = p & (04u << shift);
    r.attributes[who * 5 + NqFileInfo::kWrite] = p & (02u << shift);
    r.attributes[who * 5 + NqFileInfo::kExecute] = p & (01u << shift);
  }
  r.size = attrs.getSize();
  r.name = widen(name);
  return r;
}

// Lists the given folder, or the current one for an empty path. Entries go to the callback, to
// list when it is given, and as the server's long lines to output; what was gathered before an
// error stays there.
int NqSFTPClient::ls(const std::wstring &path, const plat::ipc::Event *stop, std::wstring &output,
                     std::vector<NqFileInfo> *list) {
  int code = 0;
  guarded(L"NqSFTPClient::ls", [&] {
    StopScope scope(stop_, stop);
    std::string dir = currentDir_;
    if (!path.empty()) {
      dir = narrow(path);
      if (!_isDir(dir)) {
        output = L"Invalid remote path.\r\n";
        code = kSftpNotADirectory;
        return;
      }
    }
    const uint32_t openId = static_cast<uint32_t>(commandId_);
    msgBuffer b;
    if (!_sendStringRequest(SSH_FXP_OPENDIR, openId, dir) || !_getServerMsg(b)) {
      output = L"Error, no response from server.\r\n";
      code = kSftpNoReply;
      return;
    }
    // The handle is accepted only from a reply to this OPENDIR, which is why the same id is passed
    // in.
    const std::optional<std::string> handle = b.getHandle(openId);
    if (!handle) {
      output = L"Error, couldn't get handle.\r\n";
      code = kSftpNoHandle;
      return;
    }
    // Avoids a doubled slash for the root: "/" stays "/", while "/srv" becomes "/srv/".
    const std::string prefix = endsWithSeparator(dir) ? dir : dir + "/";
    // One READDIR brings a batch of names, so requests repeat until the server answers with the
    // end status.
    while (!stopped()) {
      const uint32_t id = nextId();
      if (!_sendStringRequest(SSH_FXP_READDIR, id, *handle) || !_getServerMsg(b)) {
        output += L"Error, no response from server.\r\n";
        code = kSftpNoReply;
        break;
      }
      const uint8_t type = b.getByte();
      const uint32_t got = b.getUint32();
      if (got != id) {
        output += L"Error, ID mismatch.\r\n";
        code = kSftpIdMismatch;
        break;
      }
      if (type == SSH_FXP_STATUS) {
        if (b.getUint32() != kStatusEof) {
          output += L"Error, Couldn't read directory.\r\n";
          code = kSftpReadDir;
        }
        break;
      }
      if (type != SSH_FXP_NAME) {
        output += L"Error, Expected SSH2_FXP_NAME packet.\r\n";
        code = kSftpExpectedName;
        break;
      }
      const uint32_t count = b.getUint32();
      // count comes from the server, so the buffer's state is tested too: a packet holding fewer
      // entries than it claims ends the loop, and the test after it reports the error.
      for (uint32_t i = 0; i < count && b.ok(); ++i) {
        std::string name, longName;
        NqSFTPAttributes attrs;
        if (!b.getString(name) || !b.getString(longName) || !attrs.decode(b)) break;
        // A name is one component: a server's name holding a separator (or none at all)
        // would point outside the listed folder, so it is not listed.
        if (name.empty() || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) continue;
        // The record carries the full path, not the bare name, so GetFileList can pass it straight
        // back to list a subfolder.
        NqFileInfo r = entryRecord(prefix + name, attrs);
        if (callback_ && r.directory)
          callback_->directoryFound(commandId_, r.name, r, 0);
        else if (callback_)
          callback_->fileFound(commandId_, r.name, r, 0);
        if (list) list->push_back(std::move(r));
        output += widen(longName) + L"\r\n";
      }
      if (!b.ok()) {
        output += L"Error, Expected SSH2_FXP_NAME packet.\r\n";
        code = kSftpExpectedName;
        break;
      }
    }
    // Reached from the error exits of the loop too, so an opened handle is given back. A failed
    // close replaces the code set in the loop, while its text is added after the earlier one.
    const int closed = _closeHandle(nextId(), *handle);
    if (closed == 1) {
      output += L"Error, no response from server.\r\n";
      code = kSftpNoReply;
    } else if (closed == 2) {
      output += L"Error, Couldn't close file.\r\n";
      code = kSftpClose;
    }
  });
  return code;
}

// Appends to list, keeping what the caller already has in it. Entries read before an error are
// added too, so a nonzero code does not mean that list is unchanged.
int NqSFTPClient::GetDirList(std::vector<NqFileInfo> &list, const std::wstring &path, const plat::ipc::Event *stop,
                             std::wstring &output) {
  std::vector<NqFileInfo> mine;
  const int code = ls(path, stop, output, &mine);
  for (auto &r : mine) {
    const std::string base = baseName(r.name);
    // The folder itself and its parent are dropped; otherwise GetFileList would walk back into
    // them without end.
    if (base != "." && base != "..") list.push_back(std::move(r));
  }
  return code;
}

int NqSFTPClient::GetFileList(std::vector<NqFileInfo> &list, const std::wstring &path, const plat::ipc::Event *stop,
                              std::wstring &output) {
  // Entries the caller already had lie before this index and are not walked.
  const size_t first = list.size();
  int code = GetDirList(list, path, stop, output);
  // Each directory's contents follow the whole listing (the list grows as it is walked).
  for (size_t i = first; i < list.size() && !(stop && stop->wait(0)); ++i) {
    if (!list[i].directory) continue;
    // A copy is needed: the call below appends to the same vector, which may move its elements and
    // would leave a reference to the name dangling.
    std::wstring sub = list[i].name;
    code = GetDirList(list, sub, stop, output);
  }
  return code;
}

// The attributes are those of the resolved path, while the record keeps the name as the caller
// gave it.
void NqSFTPClient::stat(const std::wstring &path, NqFileInfo &record, std::wstring &output, int &error) {
  guarded(L"NqSFTPClient::stat", [&] {
    if (path.empty()) return;
    std::string resolved;
    if (_getRealPath(resolved, _makeAbsolute(narrow(path))) != 0) return;
    NqSFTPAttributes attrs;
    if (_stat(resolved, attrs) != 0) {
      error = kSftpRemoteStat;
      output = L"Remote file stat failed.\r\n";
      return;
    }
    record = entryRecord(narrow(path), attrs);
    output += path + L"\r\n";
  });
}

// The failure code is set at the start and cleared only on success, so an empty path reports
// failure without a request being sent.
int NqSFTPClient::mkdir(const std::wstring &path, std::wstring &output) {
  int code = kSftpMkdir;
  output = L"\r\n";
  guarded(L"NqSFTPClient::mkdir", [&] {
    if (path.empty()) {
      output = L"Error, Couldn't create directory.\r\n";
      return;
    }
    const std::string p = _makeAbsolute(narrow(path));
    NqSFTPAttributes attrs;
    attrs.setPermissions(0777);
    const uint32_t id = nextId();
    msgBuffer b;
    if (!_sendStringAttrsRequest(SSH_FXP_MKDIR, id, p, attrs) || !_getServerMsg(b)) {
      output = L"Error, no response from server.\r\n";
      code = kSftpNoReply;
      return;
    }
    uint32_t status = 1;
    const bool isStatus = replyStatus(b, id, status);
    std::string check = p;
    // A refusal still counts as success when the folder is already there. The check works on a
    // copy because _isDir rewrites its argument.
    if ((isStatus && status == 0) || _isDir(check)) {
      code = 0;
      return;
    }
    output = L"Error, Couldn't create directory.\r\n";
  });
  return code;
}

// Starts from the failure code, so only a confirmed REMOVE returns 0 and clears output.
int NqSFTPClient::rm(const std::wstring &path, std::wstring &output) {
  int code = kSftpRemove;
  guarded(L"NqSFTPClient::rm", [&] {
    if (path.empty()) {
      output = L"Couldn't delete file\r\n";
      return;
    }
    const uint32_t id = nextId();
    msgBuffer b;
    if (!_sendStringRequest(SSH_FXP_REMOVE, id, _makeAbsolute(narrow(path))) || !_getServerMsg(b)) {
      output = L"Error, no response from server.\r\n";
      code = kSftpNoReply;
      return;
    }
    if (statusIsOk(b, id)) {
      output.clear();
      code = 0;
    } else {
      output = L"Couldn't delete file\r\n";
    }
  });
  return code;
}

// Unlike rm, this starts from 0: an empty path returns 0 with no request sent. A refused removal
// gives the same code as in rm, with its own text.
int NqSFTPClient::rmdir(const std::wstring &path, std::wstring &output) {
  int code = 0;
  guarded(L"NqSFTPClient::rmdir", [&] {
    if (path.empty()) return;
    const uint32_t id = nextId();
    msgBuffer b;
    if (!_sendStringRequest(SSH_FXP_RMDIR, id, _makeAbsolute(narrow(path))) || !_getServerMsg(b)) {
      output = L"Error, no response from server.\r\n";
      code = kSftpNoReply;
      return;
    }
    if (statusIsOk(b, id)) {
      output.clear();
    } else {
      output = L"Couldn't remove directory\r\n";
      code = kSftpRemove;
    }
  });
  return code;
}

int NqSFTPClient::rename(const std::wstring &oldPath, const std::wstring &newPath, std::wstring &output,
                         bool &isDirectory) {
  int code = 0;
  isDirectory = false;
  guarded(L"NqSFTPClient::rename", [&] {
    if (oldPath.empty() || newPath.empty()) return;
    const std::string from = _makeAbsolute(narrow(oldPath)), to = _makeAbsolute(narrow(newPath));
    NqSFTPAttributes attrs;
    // The type is read before the rename, while the old path still exists. It only selects the
    // wording and isDirectory, so a failed lookup does not stop the rename; clearing drops what a
    // partly read reply may have left.
    if (_stat(from, attrs) != 0) attrs.clear();
    const uint32_t id = nextId();
    msgBuffer b;
    if (!_sendStringRequest2(SSH_FXP_RENAME, id, from, to) || !_getServerMsg(b)) {
      output = L"Error, no response from server.\r\n";
      code = kSftpNoReply;
      return;
    }
    isDirectory = (attrs.getPermissions() & kTypeMask) == kTypeDir;
    if (statusIsOk(b, id)) {
      output.clear();
    } else {
      output = isDirectory ? L"Couldn't rename directory\r\n" : L"Couldn't rename file\r\n";
      code = kSftpRename;
    }
  });
  return code;
}

// Reads the mode as octal, skipping leading spaces and ending at the first other character. "755"
// builds 7, 075 and 0755. Text with no octal digit in front sends no request and reports failure.
bool NqSFTPClient::chmod(const std::wstring &mode, const std::wstring &path, std::wstring &output, int &error) {
  error = kSftpOwnership;
  guarded(L"NqSFTPClient::chmod", [&] {
    const std::string m = narrow(mode);
    uint32_t value = 0;
    bool any = false;
    for (char c : m) {
      if (c == ' ' && !any) continue;
      if (c < '0' || c > '7') break;
      value = (value << 3) | static_cast<uint32_t>(c - '0');
      any = true;
      if (value > 07777) break;
    }
    NqSFTPAttributes attrs;
    attrs.setPermissions(value & 07777);
    if (any && _setStat(_makeAbsolute(narrow(path)), attrs)) {
      output = L"Success.\r\n";
      error = 0;
    } else {
      output = L"Can't change ownership of remote file\r\n";
    }
  });
  return error == 0;
}

// SFTP sends the user and group ids as a pair, so the current ones are fetched first and only the
// one asked for is replaced. Without that the other id would be overwritten. chown and chgrp call
// this inside their guarded blocks.
bool NqSFTPClient::changeOwner(bool group, const std::wstring &value, const std::wstring &path,
                               std::wstring &output, int &error) {
  error = kSftpOwnership;
  const std::string p = _makeAbsolute(narrow(path));
  NqSFTPAttributes attrs;
  if (_stat(p, attrs) != 0) {
    output = L"Can't change ownership of remote file\r\n";
    return false;
  }
  if (attrs.flags() == 0 || !attrs.hasUidGid()) {
    output = L"Can't get current ownership of remote file\r\n";
    error = kSftpNoOwnership;
    return false;
  }
  const long long v = decimalValue(narrow(value));
  // The id must fit the 32-bit field, so 4294967295 is the largest accepted; a larger one would be
  // cut to a different id by the cast.
  if (v < 0 || v > 0xFFFFFFFFll) {
    output = L"Can't change ownership of remote file\r\n";
    return false;
  }
  if (group)
    attrs.setGid(static_cast<uint32_t>(v));
  else
    attrs.setUid(static_cast<uint32_t>(v));
  if (!_setStat(p, attrs)) {
    output = L"Can't change ownership of remote file\r\n";
    return false;
  }
  output = L"Success.\r\n";
  error = 0;
  return true;
}

bool NqSFTPClient::chown(const std::wstring &uid, const std::wstring &path, std::wstring &output, int &error) {
  bool ok = false;
  // Set before the guarded block, so the caller sees a failure unless changeOwner runs to its end
  // and clears it.
  error = kSftpOwnership;
  guarded(L"NqSFTPClient::chown", [&] { ok = changeOwner(false, uid, path, output, error); });
  return ok;
}

bool NqSFTPClient::chgrp(const std::wstring &gid, const std::wstring &path, std::wstring &output, int &error) {
  bool ok = false;
  error = kSftpOwnership;
  guarded(L"NqSFTPClient::chgrp", [&] { ok = changeOwner(true, gid, path, output, error); });
  return ok;
}

// Sends OPEN with the access flags and attributes, and fills handle only from the matching reply.
// On false, output and code are already set. On true the caller owns the handle and must close it
// on the server.
bool NqSFTPClient::_openFile(msgBuffer &b, const std::string &remote, uint32_t pflags, const NqSFTPAttributes &attrs,
                             std::optional<std::string> &handle, std::wstring &output, int &code) {
  b.resetForWrite();
  const uint32_t openId = nextId();
  b.appendByte(SSH_FXP_OPEN);
  b.appendUint32(openId);
  b.appendString(remote.data(), static_cast<uint32_t>(remote.size()));
  b.appendUint32(pflags);
  attrs.encode(b);
  if (!send(b) || !_getServerMsg(b)) {
    output = L"Error, no response from server.\r\n";
    code = kSftpNoReply;
    return false;
  }
  handle = b.getHandle(openId);
  if (!handle) {
    output = L"Error, couldn't get handle.\r\n";
    code = kSftpNoHandle;
    return false;
  }
  return true;
}

// Downloads one file, asking for a block only after the one before has been written. fd and handle
// live outside the guarded block so that the code after it can release them, wherever the block
// was left.
int NqSFTPClient::get(const std::wstring &remotePath, const std::wstring &localPath, const plat::ipc::Event *stop,
                      std::wstring &output) {
  int code = 0;
  int fd = -1;
  std::optional<std::string> handle;
  guarded(L"NqSFTPClient::get", [&] {
    StopScope scope(stop_, stop);
    const std::string remote = _makeAbsolute(narrow(remotePath));
    const std::string local = narrow(localPath);
    NqSFTPAttributes attrs;
    // Comes before the local file is opened, because that open empties an existing file: a missing
    // remote file leaves the local one untouched.
    if (_stat(remote, attrs) != 0) {
      output = L"Error, remote file stat failed.\r\n";
      code = kSftpRemoteStat;
      return;
    }
    // Keeps the read, write and execute bits, drops the type and special bits, and forces owner
    // write. A remote 0100444 gives 0444 after the mask and 0644 in the end. Without any
    // attributes from the server the mode is 0666.
    const mode_t mode = attrs.flags() ? static_cast<mode_t>((attrs.getPermissions() & 0577) | 0200) : 0666;
    // Never written through a link: a planted link must not send the data elsewhere.
    fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      output = L"Couldn't open local file for writing";
      code = kSftpLocalCreate;
      return;
    }
    const int64_t total = attrs.getSize();
    if (callback_) callback_->fileStarted(commandId_, remotePath, localPath, total, 0);
    msgBuffer b;
    // 0x01 is the protocol's read flag; the attributes are empty because nothing is being created
    // on the server.
    if (!_openFile(b, remote, 0x01, NqSFTPAttributes(), handle, output, code)) return;
    uint64_t offset = 0;
    // The offset grows by what really arrived, so short replies leave no gap. A file of 20000
    // bytes comes as 8192, 8192 and 3616, and a fourth request at offset 20000 gets the end
    // status.
    while (!stopped()) {
      const uint32_t id = nextId();
      b.resetForWrite();
      b.appendByte(SSH_FXP_READ);
      b.appendUint32(id);
      b.appendString(handle->data(), static_cast<uint32_t>(handle->size()));
      b.appendUint64(offset);
      b.appendUint32(kBlock);
      if (!send(b) || !_getServerMsg(b)) {
        output = L"Error, no response from server.\r\n";
        code = kSftpNoReply;
        return;
      }
      const uint8_t type = b.getByte();
      if (b.getUint32() != id) {
        output = L"Error, ID mismatch.\r\n";
        code = kSftpIdMismatch;
        return;
      }
      if (type == SSH_FXP_STATUS) {
        if (b.getUint32() == kStatusEof) break;
        output = L"Error, Couldn't read from remote file.\r\n";
        code = kSftpRead;
        return;
      }
      if (type != SSH_FXP_DATA) {
        output = L"Error, Expected SSH2_FXP_DATA packet.\r\n";
        code = kSftpExpectedData;
        return;
      }
      std::string data;
      if (!b.getString(data)) {
        output = L"Error, Expected SSH2_FXP_DATA packet.\r\n";
        code = kSftpExpectedData;
        return;
      }
      if (data.size() > kBlock) {
        output = L"Error, Received more data than asked for.\r\n";
        code = kSftpTooMuchData;
        return;
      }
      size_t done = 0;
      // write may take fewer bytes than offered, so it is repeated from where it stopped; a result
      // of 0 or less leaves done short, which the test below reports.
      while (done < data.size()) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      if (done != data.size()) {
        output = L"Error, Can't write to local file.\r\n";
        code = kSftpLocalWrite;
        return;
      }
      offset += data.size();
      if (callback_) callback_->fileStatus(commandId_, total, static_cast<int64_t>(offset), remotePath, 0);
    }
    const std::string h = *handle;
    // Emptied before the close request, so the cleanup after the guarded block does not close the
    // same handle a second time.
    handle.reset();
    _closeHandle(nextId(), h);
    // Mode and times are set through the open file after the last write: a later write would
    // change the modification time again, and the mode given to open is cut by the umask and
    // ignored for an existing file.
    if (attrs.flags()) {
      ::fchmod(fd, mode);
      if (attrs.hasTimes()) {
        const timeval tv[2] = {{static_cast<time_t>(attrs.getAtime()), 0}, {static_cast<time_t>(attrs.getMtime()), 0}};
        ::futimes(fd, tv);
      }
    }
  });
  // Handles the early returns that left the handle open. The StopScope has ended by now, so this
  // exchange waits under the client's own stop event, not the command's.
  if (handle) guarded(L"NqSFTPClient::get", [&] { _closeHandle(nextId(), *handle); });
  // A close can report a write error that was held back, so it counts as a failed download, unless
  // an earlier error is already set.
  if (fd >= 0 && ::close(fd) != 0 && code == 0) {
    output = L"Error, Can't write to local file.\r\n";
    code = kSftpLocalWrite;
  }
  return code;
}

// Uploads one file, waiting for the server to confirm each block before the next is read. The
// local file is opened and examined first, so an unreadable one fails before anything on the
// server is touched.
int NqSFTPClient::put(const std::wstring &remotePath, const std::wstring &localPath, const plat::ipc::Event *stop,
                      std::wstring &output, bool overwrite) {
  int code = 0;
  int fd = -1;
  std::optional<std::string> handle;
  guarded(L"NqSFTPClient::put", [&] {
    StopScope scope(stop_, stop);
    const std::string remote = _makeAbsolute(narrow(remotePath));
    fd = ::open(narrow(localPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      output = L"Couldn't open local file for reading";
      code = kSftpLocalOpen;
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      output = L"Error, Stat failed for local file.\r\n";
      code = kSftpLocalStat;
      return;
    }
    NqSFTPAttributes attrs;
    attrs.fromLocalStat(st);
    // Only the permissions go along with the open request; the local size, owner and times are not
    // sent.
    attrs.keepPermissionsOnly();
    const int64_t total = st.st_size;
    if (callback_) callback_->fileStarted(commandId_, remotePath, localPath, total, 0);
    // Has to come before the remote open, whose flags empty an existing file. A remote file or
    // folder found here ends the upload with nothing changed.
    if (!overwrite) {
      std::string resolved;
      NqSFTPAttributes there;
      if (_getRealPath(resolved, remote) == 0 && _stat(resolved, there) == 0 &&
          ((there.getPermissions() & kTypeMask) == kTypeDir || (there.getPermissions() & kTypeMask) == kTypeFile)) {
        output = L"Remote file exists.";
        code = kSftpRemoteExists;
        return;
      }
    }
    msgBuffer b;
    // 0x1A joins the protocol's flags for write (0x02), create (0x08) and truncate (0x10).
    if (!_openFile(b, remote, 0x1A, attrs, handle, output, code)) return;
    std::vector<char> data(kBlock);
    uint64_t offset = 0;
    while (!stopped()) {
      const ssize_t n = ::read(fd, data.data(), data.size());
      if (n == 0) break;
      if (n < 0) {
        output = L"Error, Couldn't read from local file.\r\n";
        code = kSftpLocalRead;
        return;
      }
      const uint32_t id = nextId();
      b.resetForWrite();
      b.appendByte(SSH_FXP_WRITE);
      b.appendUint32(id);
      b.appendString(handle->data(), static_cast<uint32_t>(handle->size()));
      b.appendUint64(offset);
      // Sends the n bytes really read, not the full buffer: the last read of a file is usually
      // shorter, and the rest of the buffer still holds older data.
      b.appendString(data.data(), static_cast<uint32_t>(n));
      if (!send(b) || !_getServerMsg(b)) {
        output = L"Error, no response from server.\r\n";
        code = kSftpNoReply;
        return;
      }
      if (!statusIsOk(b, id)) {
        output = L"Error, Couldn't write to remote file.\r\n";
        code = kSftpWrite;
        return;
      }
      offset += static_cast<uint64_t>(n);
      if (callback_) callback_->fileStatus(commandId_, total, static_cast<int64_t>(offset), widen(remote), 0);
    }
    const std::string h = *handle;
    handle.reset();
    // Unlike in get, a failed close counts here, because the server may report only then that the
    // data could not be stored.
    if (_closeHandle(nextId(), h) != 0 && code == 0) {
      output = L"Error, Couldn't write to remote file.\r\n";
      code = kSftpWrite;
    }
  });
  if (handle) guarded(L"NqSFTPClient::put", [&] { _closeHandle(nextId(), *handle); });
  // Reports a failed local close only when no earlier error is set, so the first cause reaches the
  // caller.
  if (fd >= 0 && ::close(fd) != 0 && code == 0) {
    output = L"Error, couldn't close local file.\r\n";
    code = kSftpLocalClose;
  }
  return code;
}
