// The command status of the document server: a container asks which of its commands the program
// supports and enables (refresh, stop, print, page setup, save). The answer comes from the
// program's command handlers as a table: a row per command with its handler and update rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bv {

constexpr uint32_t OLECMDF_SUPPORTED = 0x1, OLECMDF_ENABLED = 0x2, OLECMDF_LATCHED = 0x4;
constexpr uint32_t OLECMDID_SAVE = 3, OLECMDID_SAVEAS = 4, OLECMDID_PRINT = 6, OLECMDID_PAGESETUP = 8,
                   OLECMDID_REFRESH = 22, OLECMDID_STOP = 23;
constexpr int32_t kS_OK = 0, kE_POINTER = static_cast<int32_t>(0x80004003);

struct OleCmd {
  uint32_t cmdID;
  uint32_t cmdf;
};

// How the program answers one command: whether an OLE command map maps it, whether an update
// handler sets its state (and to what), whether a plain handler exists.
struct CommandRow {
  uint32_t oleId;
  uint32_t commandId;
  bool hasUpdateHandler;
  bool updateEnables;
  bool hasHandler;
  const char *statusText;
};
// The program's rows (the document's refresh and stop, the view's print and page setup, the
// in-place frame's save commands, which it disables).
const std::vector<CommandRow> &CommandTable();

// QueryStatus: E_POINTER without commands; without a controlling frame every command's flags are
// 0; otherwise each command's flags from the table. `text` receives the status text of the last
// command asked about that has one, when given.
int32_t QueryStatus(bool hasFrame, OleCmd *cmds, int count, std::string *text = nullptr);

}  // namespace bv
