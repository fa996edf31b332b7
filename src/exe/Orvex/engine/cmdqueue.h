// The command queue of a transfer object: coded commands from the object's operations and typed
// command lines from the output window, taken one at a time, oldest first, by the worker.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nqtypes.h"

namespace plat::ipc {
class Event;
}

// Command codes.
enum NqCommandCode {
  kCmdNoop = 0, kCmdCd = 2, kCmdChgrp = 3, kCmdChmod = 4, kCmdChown = 5, kCmdGet = 6, kCmdHelp = 7,
  kCmdLcd = 8, kCmdLls = 9, kCmdLmkdir = 10, kCmdLpwd = 11, kCmdLs = 12, kCmdMkdir = 13, kCmdPut = 14,
  kCmdPwd = 15, kCmdExit = 16, kCmdRename = 17, kCmdRm = 18, kCmdRmdir = 19, kCmdLocalTransfer = 20,
  kCmdInvalid = 21, kCmdUnknown = 22, kCmdAscii = 23, kCmdBinary = 24, kCmdPasv = 25, kCmdLcp = 26,
  kCmdRemove = 27, kCmdCancel = 28, kCmdGetDir = 29, kCmdPutDir = 30, kCmdRenameDir = 31,
  kCmdLrenameDir = 32, kCmdLrename = 33, kCmdLrm = 34, kCmdLrmdir = 35, kCmdExpandAlt = 36,
  kCmdCreateAlt = 37, kCmdLstat = 38, kCmdStat = 39, kCmdLdirstat = 40, kCmdDirstat = 41,
  kCmdLcpdir = 42, kCmdCpdir = 43, kCmdCp = 44, kCmdSyncPut = 45, kCmdSyncGet = 46, kCmdSyncGetDir = 47,
  kCmdSyncPutDir = 48, kCmdMarker = 49, kCmdKeepAlive = 50, kCmdIbmFiles = 51
};

struct NqCommandRow {
  int code;
  const char *name;
  const char *help;
};

enum class NqCommandTable { Sftp, Ftp, Scp, Local };
// The rows of a protocol's text-command table, in help order.
const std::vector<NqCommandRow> &commandTable(NqCommandTable which);
// "Available Commands:\r\n" and every help text of the table.
std::wstring helpText(NqCommandTable which);

// What the synchronous commands (36, 37) carry for their caller.
struct NqAltTargets {
  const plat::ipc::Event *event = nullptr;
  int *result = nullptr;
  std::vector<NqFileInfo> *entries = nullptr;
  int *count = nullptr;
};

class NqCommandQueue {
 public:
  struct Command {
    int id = 0;
    int code = 0;
    uint8_t flags = 0;  // 1: from a typed line
    std::wstring first, second;
    NqAltTargets alt;
  };

  explicit NqCommandQueue(NqCommandTable table) : table_(table) {}

  // Coded form: 27 removes the queued command whose id leads the first path, 28 empties the
  // queue; any other code is appended.
  void addCommand(int id, int code, uint8_t flags, const std::wstring &first, const std::wstring &second,
                  const NqAltTargets &alt = {});
  // Typed form: the line is parsed and checked; a line that fails the check is queued as 21.
  // Answers the parsed code.
  int addCommand(int id, const std::wstring &line);
  // Takes the oldest command; false when the queue is empty.
  bool getCommand(Command &out);
  size_t size() const;

  // The code and the two words of a typed line (no check).
  void parseCommand(const std::wstring &line, int &code, std::wstring &first, std::wstring &second) const;
  // Whether the words are what the code needs.
  static bool argumentsPass(int code, const std::wstring &first, const std::wstring &second);

 private:
  void removeById(int id);

  NqCommandTable table_;
  mutable std::mutex lock_;
  std::list<Command> commands_;
};
