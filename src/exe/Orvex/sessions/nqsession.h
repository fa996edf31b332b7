// Session files (".orx"): one remote connection's server, login, start directories, transfer
// mode, firewall and how the remote pane lists and sorts. An initialization file with the
// sections Configure, Server, Transfer and ViewSort; flags are "1" and "0", the two passwords
// are kept in their scrambled form.
#pragma once

#include <string>

#include "nqstorage.h"

// The firewall choices, in list order.
extern const wchar_t *const kFirewallTypes[7];
// The pattern of the file dialogs' one filter and the default extension.
constexpr const wchar_t *kSessionFilter = L"Orvex Files (*.orx)";
constexpr const wchar_t *kSessionPattern = L"*.orx";
constexpr const wchar_t *kSessionExtension = L"orx";

struct NqSessionSettings {
  // [Configure]
  std::wstring description;
  // [Server]
  int protocol = 1;  // 1 FTP, 2 FTP over SSH, 3 SCP, 4 SFTP
  std::wstring hostName, userName, password;
  bool anonymous = false;
  bool sourceRemote = false, destinationRemote = false;
  std::wstring source, destination;
  bool temporary = false;  // read only; never written
  // [Transfer]
  bool binaryMode = true;
  std::wstring fireHostName, fireUserName, firePassword, firewallType;
  bool promptDrag = false, promptTimeout = false;
  // [ViewSort]
  bool detailSize = false, detailDate = false, detailAttr = false, detailUnix = false;
  int sorting = 0;     // 0 name, 1 extension, 2 size, 3 date
  bool reverse = false;
  int sortingExt = 2;  // 0 files first, 1 directories first, 2 mixed
  bool sortCase = false;
  std::wstring dirStructure;

  // A new session: "My new session", FTP, the user's logon name, Source "C:\", Destination
  // "/home/user" marked Remote, binary, mixed order and the default listing layout.
  static NqSessionSettings NewSession();
};

constexpr const wchar_t *kDefaultDirStructure = L"ATTRIBUTE UNKNOWN USER GROUP SIZE MON DATE TIME FILENAME";

// Reads the session at path into s, section by section. A key present with an empty value keeps
// the text field as it was (DirStructure also when missing); see the file's rules for the rest.
void loadSessionFile(const std::wstring &path, NqSessionSettings &s);
// Writes every key but Temporary, each with its own write, keeping the file's other lines; false
// when any write failed (the following keys are still written). A password that the stored form
// cannot hold is not written (traced, false).
bool saveSessionFile(const std::wstring &path, const NqSessionSettings &s);

// Single keys of [Server], each read through its own store.
void readSessionHostName(const std::wstring &path, std::wstring &out);
void readSessionUserName(const std::wstring &path, std::wstring &out);
// The clear password: always assigned (empty when the stored value is missing or empty).
void readSessionPassword(const std::wstring &path, std::wstring &out);

// Overwrites a temporary session file with zero bytes in blocks of 256 (at least one byte more
// than it held) and deletes it. False when it could not be deleted.
bool wipeTemporarySessionFile(const std::wstring &path);
