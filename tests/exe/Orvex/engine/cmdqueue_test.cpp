// Typed command lines: the parse, the argument check, and the queue's order, removal and cancel.
#include <gtest/gtest.h>

#include "cmdqueue.h"

namespace {

// One typed line with everything expected of it. The queued code and the returned code are
// separate fields because they differ when the argument check fails: "rename onlyone" is queued as
// kCmdInvalid with the error text as its first argument, yet addCommand still answers kCmdRename.
struct ParseCase {
  NqCommandTable table;
  const wchar_t *line;
  int code;  // the code queued (21 when the check fails)
  const wchar_t *first, *second;
  int returned;  // what the typed form answers
};

TEST(TypedCommands, ParseAndCheck) {
  // The rows fix the edges of the parse: leading blanks are skipped, either quote character groups
  // words, an unclosed quote runs to the end of the line and keeps its CR LF, a quoted command
  // word is not recognised, and words after the second argument are dropped.
  const ParseCase cases[] = {
      {NqCommandTable::Sftp, L"   get   'my file.txt' local.txt", kCmdGet, L"my file.txt", L"local.txt", kCmdGet},
      {NqCommandTable::Sftp, L"    ", kCmdUnknown, L"", L"", kCmdUnknown},
      {NqCommandTable::Sftp, L"GET a", kCmdGet, L"a", L"", kCmdGet},
      {NqCommandTable::Sftp, L"Get a", kCmdGet, L"a", L"", kCmdGet},
      {NqCommandTable::Sftp, L"chmod 644 f", kCmdChmod, L"644", L"f", kCmdChmod},
      {NqCommandTable::Sftp, L"chgrp staff f", kCmdInvalid, L"Command specified incorrectly", L"", kCmdChgrp},
      {NqCommandTable::Sftp, L"chmod", kCmdChmod, L"", L"", kCmdChmod},
      {NqCommandTable::Sftp, L"rename onlyone", kCmdInvalid, L"Command specified incorrectly", L"", kCmdRename},
      {NqCommandTable::Local, L"lls", kCmdLls, L"", L"", kCmdLls},
      {NqCommandTable::Ftp, L"IBMFiles lib", kCmdInvalid, L"Command specified incorrectly", L"", kCmdIbmFiles},
      {NqCommandTable::Ftp, L"get \"open ended\r\n", kCmdGet, L"open ended\r\n", L"", kCmdGet},
      {NqCommandTable::Ftp, L"'get' a", kCmdUnknown, L"a", L"", kCmdUnknown},
      {NqCommandTable::Ftp, L"keepAlive 60", kCmdKeepAlive, L"60", L"", kCmdKeepAlive},
      {NqCommandTable::Local, L"get a", kCmdUnknown, L"a", L"", kCmdUnknown},
      {NqCommandTable::Sftp, L"getdir local remote extra words", kCmdGetDir, L"local", L"remote", kCmdGetDir},
  };
  for (const auto &c : cases) {
    NqCommandQueue q(c.table);
    SCOPED_TRACE(std::string(narrow(c.line)));
    EXPECT_EQ(q.addCommand(7, c.line), c.returned);
    NqCommandQueue::Command cmd;
    ASSERT_TRUE(q.getCommand(cmd));
    EXPECT_EQ(cmd.id, 7);
    EXPECT_EQ(cmd.code, c.code);
    EXPECT_EQ(cmd.flags, 1);
    EXPECT_EQ(cmd.first, c.first);
    EXPECT_EQ(cmd.second, c.second);
    // A second read must fail, so each line, even a blank or unknown one, queues exactly one
    // command.
    EXPECT_FALSE(q.getCommand(cmd));
  }
}

TEST(TypedCommands, CancelEmptiesTheQueueAndIsNotQueued) {
  NqCommandQueue q(NqCommandTable::Ftp);
  q.addCommand(1, L"pwd");
  q.addCommand(2, L"ls");
  // Cancel acts inside addCommand: ids 1 and 2 are dropped at once and id 3 is never stored, so
  // the first getCommand already finds nothing.
  EXPECT_EQ(q.addCommand(3, L"cancel"), kCmdCancel);
  NqCommandQueue::Command cmd;
  EXPECT_FALSE(q.getCommand(cmd));
}

TEST(CommandQueue, RemovalByIdKeepsOrderAndTail) {
  NqCommandQueue q(NqCommandTable::Sftp);
  NqCommandQueue::Command cmd;
  q.addCommand(0, kCmdRemove, 0, L"5", L"");  // an empty queue: nothing happens
  // Id 2 is queued twice so that removing one match can be told from removing both. The queue runs
  // 1,2,2,3, then 1,2,3 after "2x", 1,2 after "3", and 1,2,4 after the append.
  for (int id : {1, 2, 2, 3}) q.addCommand(id, kCmdPwd, 0, std::to_wstring(id), L"");
  q.addCommand(0, kCmdRemove, 0, L"2x", L"");  // only the first command with id 2
  q.addCommand(0, kCmdRemove, 0, L"3", L"");   // the tail: its predecessor becomes the tail
  // Appending straight after the tail was removed shows that the queue still links new commands
  // correctly.
  q.addCommand(4, kCmdPwd, 0, L"4", L"");
  std::vector<int> ids;
  while (q.getCommand(cmd)) ids.push_back(cmd.id);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 4}));
}

TEST(CommandTables, RowsAndHelpTexts) {
  EXPECT_EQ(commandTable(NqCommandTable::Sftp).size(), 35u);
  EXPECT_EQ(commandTable(NqCommandTable::Ftp).size(), 39u);
  EXPECT_EQ(commandTable(NqCommandTable::Scp).size(), 22u);
  EXPECT_EQ(commandTable(NqCommandTable::Local).size(), 15u);
  for (auto t : {NqCommandTable::Sftp, NqCommandTable::Ftp, NqCommandTable::Scp, NqCommandTable::Local}) {
    for (const auto &row : commandTable(t)) {
      std::string help = row.help;
      SCOPED_TRACE(help);
      // Stops the test before help[30] and help[29] could be read past the end of a short text.
      ASSERT_GT(help.size(), 30u);
      // The description starts in column 31.
      EXPECT_NE(help[30], ' ');
      EXPECT_EQ(help[29], ' ');
    }
  }
  std::wstring help = helpText(NqCommandTable::Local);
  // rfind with position 0 tests for a prefix, so the heading must open the text.
  EXPECT_EQ(help.rfind(L"Available Commands:\r\ncancel ", 0), 0u);
  EXPECT_NE(help.find(L"lstat path                    Get local file information.\n?"), std::wstring::npos);
}

}  // namespace
