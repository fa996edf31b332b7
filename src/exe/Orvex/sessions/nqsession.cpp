/*
 * Moves a session's settings between NqSessionSettings and its initialization file, checks them
 * before use and disposes of temporary session files. Loading and saving walk the same four
 * sections, and each key is a separate read or write through NqOrvex_StorageIni, which looks it up
 * in the section set last. Passwords pass through NqPasswordScrambler on the way in and out. Words
 * the loader does not know fall back to a default instead of failing.
 */
#include "nqsession.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cwctype>

#include "nqscramble.h"
#include "nqtrace.h"
#include "nqtypes.h"

// validateTransferSettings refers to entries 0 and 4 by index, and firewallTypeIndex returns the
// first match, so the order of the list matters.
const wchar_t *const kFirewallTypes[7] = {L"[Ignore Firewall]",   L"OPEN without account",
                                          L"OPEN with account",   L"SITE with host name",
                                          L"passive from host",   L"proxy through host/port",
                                          L"FIREWALL.DAT command file"};

namespace {

// Looks up the real user id in the password database; the name is empty when the lookup fails or
// the entry does not fit in the buffer.
std::wstring logonName() {
  struct passwd pw {}, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) return widen(res->pw_name);
  return {};
}

// A flag is set only by the exact text "1".
bool readFlag(NqOrvex_StorageIni &ini, const wchar_t *key) {
  std::wstring v;
  return ini.GetString(key, v) && v == L"1";
}

// The result is ignored on purpose of the field: GetString clears it when the key is missing and
// leaves it as it was when the key has an empty value.
void readText(NqOrvex_StorageIni &ini, const wchar_t *key, std::wstring &field) { ini.GetString(key, field); }

// Starts from an empty string, so a missing key and an empty value look the same to the caller,
// and nothing of an earlier session remains.
std::wstring readWord(NqOrvex_StorageIni &ini, const wchar_t *key) {
  std::wstring v;
  ini.GetString(key, v);
  return v;
}

// The returned pointer belongs to s; it is copied into the result string before s goes away.
std::wstring unscramble(const std::wstring &stored) {
  NqPasswordScrambler s;
  return s.Unscramble(stored.c_str());
}

}  // namespace

NqSessionSettings NqSessionSettings::NewSession() {
  NqSessionSettings s;
  s.description = L"My new session";
  s.protocol = 1;
  s.userName = logonName();
  s.sourceRemote = false;
  s.destinationRemote = true;
  s.source = L"C:\\";
  s.destination = L"/home/user";
  s.binaryMode = true;
  s.sorting = 0;
  s.sortingExt = 2;
  s.dirStructure = kDefaultDirStructure;
  return s;
}

// SetSection must come before the reads that depend on it, since Server and Transfer keys are
// found only under their own heading.
void loadSessionFile(const std::wstring &path, NqSessionSettings &s) {
  NqOrvex_StorageIni ini;
  ini.SetFileName(path);

  ini.SetSection(L"Configure");
  readText(ini, L"SessionDescription", s.description);

  ini.SetSection(L"Server");
  std::wstring protocol = readWord(ini, L"TransferProtocol");
  // The words are matched with their exact case; a missing or unknown one means FTP.
  s.protocol = protocol == L"SFTP" ? 4 : protocol == L"SCP" ? 3 : protocol == L"FTPSSH" ? 2 : 1;
  readText(ini, L"HostName", s.hostName);
  readText(ini, L"UserName", s.userName);
  // Goes through readWord, so unlike the text fields the password is replaced each time, by an
  // empty one when the stored form is missing or malformed.
  s.password = unscramble(readWord(ini, L"Password"));
  s.anonymous = readFlag(ini, L"Anonymous");
  s.sourceRemote = readFlag(ini, L"SourceLocation");
  s.destinationRemote = readFlag(ini, L"DestinationLocation");
  readText(ini, L"Source", s.source);
  readText(ini, L"Destination", s.destination);
  // Only ever raises the flag: a caller that has already marked the session as temporary keeps
  // that mark when the key is absent.
  if (readFlag(ini, L"Temporary")) s.temporary = true;

  ini.SetSection(L"Transfer");
  // Anything but the exact text "0" means binary, a missing key included.
  s.binaryMode = readWord(ini, L"TransferMode") != L"0";
  readText(ini, L"FireHostName", s.fireHostName);
  readText(ini, L"FireUserName", s.fireUserName);
  s.firePassword = unscramble(readWord(ini, L"FirePassword"));
  s.firewallType = readWord(ini, L"FirewallType");
  s.promptDrag = readFlag(ini, L"PromptDrag");
  s.promptTimeout = readFlag(ini, L"PromptTimeout");

  ini.SetSection(L"ViewSort");
  s.detailSize = readFlag(ini, L"DetailFileSize");
  s.detailDate = readFlag(ini, L"DetailFileDate");
  s.detailAttr = readFlag(ini, L"DetailFileAttr");
  s.detailUnix = readFlag(ini, L"DetailFileUnix");
  std::wstring sorting = readWord(ini, L"Sorting");
  s.sorting = sorting == L"Ext" ? 1 : sorting == L"Size" ? 2 : sorting == L"Date" ? 3 : 0;
  s.reverse = readFlag(ini, L"Reverse");
  std::wstring ext = readWord(ini, L"SortingExt");
  s.sortingExt = ext == L"FilesDirs" ? 0 : ext == L"DirsFiles" ? 1 : 2;
  s.sortCase = readFlag(ini, L"SortCase");
  std::wstring layout;
  if (ini.GetString(L"DirStructure", layout) && !layout.empty()) s.dirStructure = layout;
}

bool saveSessionFile(const std::wstring &path, const NqSessionSettings &s) {
  NqOrvex_StorageIni ini;
  ini.SetFileName(path);
  bool ok = true;
  // The write stands before "&& ok", so an earlier failure does not stop the later keys from being
  // written, yet still makes the result false.
  auto put = [&](const wchar_t *key, const std::wstring &value) { ok = ini.SetString(key, value) && ok; };
  auto flag = [&](const wchar_t *key, bool on) { put(key, on ? L"1" : L"0"); };
  auto secret = [&](const wchar_t *key, const std::wstring &clear) {
    // This check has to come before Scramble, which returns an empty form for a password that is
    // too long; writing that would replace the stored password with nothing.
    if (!NqPasswordScrambler::Fits(clear)) {
      // The stored form holds at most 49 bytes; a longer password is never cut or stored.
      traceMessage1(kRouteDiagnostic, L"Ini file value \"%s\" not written: the password is too long",
                    newVariantString(key));
      ok = false;
      return;
    }
    NqPasswordScrambler scrambler;
    put(key, scrambler.Scramble(clear.c_str()));
  };

  ini.SetSection(L"Configure");
  put(L"SessionDescription", s.description);

  ini.SetSection(L"Server");
  // FTP over SSH is written back as it was read: saved as plain FTP, the next connection would
  // send the login in the clear.
  put(L"TransferProtocol", s.protocol == 2   ? L"FTPSSH"
                           : s.protocol == 3 ? L"SCP"
                           : s.protocol == 4 ? L"SFTP"
                                             : L"FTP");
  put(L"HostName", s.hostName);
  put(L"UserName", s.userName);
  secret(L"Password", s.password);
  flag(L"Anonymous", s.anonymous);
  flag(L"SourceLocation", s.sourceRemote);
  flag(L"DestinationLocation", s.destinationRemote);
  put(L"Source", s.source);
  put(L"Destination", s.destination);

  ini.SetSection(L"Transfer");
  put(L"TransferMode", s.binaryMode ? L"1" : L"0");
  put(L"FireHostName", s.fireHostName);
  put(L"FireUserName", s.fireUserName);
  secret(L"FirePassword", s.firePassword);
  put(L"FirewallType", s.firewallType);
  flag(L"PromptDrag", s.promptDrag);
  flag(L"PromptTimeout", s.promptTimeout);

  ini.SetSection(L"ViewSort");
  flag(L"DetailFileSize", s.detailSize);
  flag(L"DetailFileDate", s.detailDate);
  flag(L"DetailFileAttr", s.detailAttr);
  flag(L"DetailFileUnix", s.detailUnix);
  put(L"Sorting", s.sorting == 1 ? L"Ext" : s.sorting == 2 ? L"Size" : s.sorting == 3 ? L"Date" : L"Name");
  flag(L"Reverse", s.reverse);
  put(L"SortingExt", s.sortingExt == 0 ? L"FilesDirs" : s.sortingExt == 1 ? L"DirsFiles" : L"Mixed");
  flag(L"SortCase", s.sortCase);
  put(L"DirStructure", s.dirStructure);
  return ok;
}

// Follows GetString's rule: out is cleared when the key is missing and untouched when its value is
// empty.
void readSessionHostName(const std::wstring &path, std::wstring &out) {
  NqOrvex_StorageIni ini;
  ini.SetFileName(path);
  ini.SetSection(L"Server");
  ini.GetString(L"HostName", out);
}

void readSessionUserName(const std::wstring &path, std::wstring &out) {
  NqOrvex_StorageIni ini;
  ini.SetFileName(path);
  ini.SetSection(L"Server");
  ini.GetString(L"UserName", out);
}

void readSessionPassword(const std::wstring &path, std::wstring &out) {
  NqOrvex_StorageIni ini;
  ini.SetFileName(path);
  ini.SetSection(L"Server");
  std::wstring stored;
  ini.GetString(L"Password", stored);
  out = unscramble(stored);
}

namespace {
// Returns false so that a validator can show the text and fail in one expression.
bool refuse(const wchar_t *text) {
  traceText(kRouteStatusBar, text);
  traceText(kRouteMessageBox, text);
  return false;
}
}  // namespace

bool validateServerSettings(const NqSessionSettings &s) {
  return s.hostName.empty() ? refuse(L"Host name is empty.") : true;
}

bool validateTransferSettings(const NqSessionSettings &s) {
  // An empty type counts as no firewall, so a session that never chose one passes without a host.
  bool needsHost = !s.firewallType.empty() && s.firewallType != kFirewallTypes[0] && s.firewallType != kFirewallTypes[4];
  return needsHost && s.fireHostName.empty() ? refuse(L"Firewall host name is empty.") : true;
}

// Finds the first entry that starts with the text, ignoring case. "open" and "open with" both give
// 1, because "OPEN without account" comes first, while "open with account" gives 2. Empty text
// gives -1 without a trace.
int firewallTypeIndex(const std::wstring &text) {
  if (text.empty()) return -1;
  auto lower = [](std::wstring t) {
    for (wchar_t &c : t) c = static_cast<wchar_t>(std::towlower(c));
    return t;
  };
  std::wstring wanted = lower(text);
  for (int i = 0; i < 7; ++i)
    if (lower(kFirewallTypes[i]).rfind(wanted, 0) == 0) return i;
  traceMessage1(255, L"Firewall type \"%s\" invalid", newVariantString(text));
  return -1;
}

bool wipeTemporarySessionFile(const std::wstring &path) {
  std::string p = narrow(path);
  // Only the file itself is overwritten: a name that is a symbolic link is removed without
  // touching what it points to, and nothing but a regular file is ever written.
  int fd = ::open(p.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    static const char zeros[256] = {};
    // The extra block covers the remainder: 600 bytes take 3 blocks (768 bytes), 512 also take 3,
    // and an empty file takes 1.
    long long blocks = static_cast<long long>(st.st_size) / 256 + 1;
    bool ok = lseek(fd, 0, SEEK_SET) == 0;
    for (long long i = 0; ok && i < blocks; ++i) {
      ok = ::write(fd, zeros, sizeof zeros) == static_cast<ssize_t>(sizeof zeros);
      // Pushes each block to the disk before the name is removed; otherwise the zeros might still
      // be only in memory when the file is deleted.
      if (ok) fdatasync(fd);
    }
  }
  if (fd >= 0) ::close(fd);
  // The name is removed even when the overwriting failed or was skipped, and the result tells only
  // about the removal.
  return std::remove(p.c_str()) == 0;
}
