/*
 * Turns typed lines and coded requests into entries of one mutex-protected list that a worker
 * empties oldest first. A typed line is split into a command word and up to two arguments, looked
 * up in the table of the queue's protocol, checked against what its code needs and then handed to
 * the coded addCommand; a line that fails the check goes in as code 21 instead. Codes 27 and 28
 * act on the list at once and are not stored. The same tables supply the help text, so a changed
 * row alters both what is recognised and what is shown.
 */
#include "cmdqueue.h"

#include <algorithm>
#include <climits>
#include <cwctype>

namespace {

// The text-command tables, in help order. The help texts are padded so that the description
// starts in column 31.
const std::vector<NqCommandRow> kSFTPRows = {
    {28, "cancel", "cancel                        Cancel last command issued.\n"},
    {2, "cd", "cd path                       Change remote directory to 'path'\n"},
    {2, "chdir", "chdir path                    Change remote directory to 'path'\n"},
    {3, "chgrp", "chgrp grp path                Change group of file 'path' to 'grp'\n"},
    {4, "chmod", "chmod mode path               Change permissions of file 'path' to 'mode'\n"},
    {5, "chown", "chown own path                Change owner of file 'path' to 'own'\n"},
    {44, "cp", "cp srcPath destPath           Copy remote source to remote destination\n"},
    {43, "cpdir", "cpdir srcPath destPath        Copy remote directory to remote destination\n"},
    {12, "dir", "dir [path]                    Display remote directory listing\n"},
    {16, "exit", "exit                          Quit sftp\n"},
    {6, "get", "get remote-path [local-path]  Download file\n"},
    {29, "getdir", "getdir remote [local]         Download directory recursively\n"},
    {7, "help", "help                          Display this help text\n"},
    {8, "lcd", "lcd path                      Change local directory to 'path'\n"},
    {8, "lchdir", "lchdir path                   Change local directory to 'path'\n"},
    {26, "lcp", "lcp source dest               Copies local source to dest\n"},
    {42, "lcpdir", "lcpdir source dest            Copies local source dir to dest\n"},
    {9, "lls", "lls [path]                    Display local directory listing\n"},
    {10, "lmkdir", "lmkdir path                   Create local directory\n"},
    {11, "lpwd", "lpwd                          Print local working directory\n"},
    {33, "lrename", "lrename oldpath newpath       Rename local file\n"},
    {34, "lrm", "lrm path                      Delete local file\n"},
    {35, "lrmdir", "lrmdir path                   Remove local directory\n"},
    {12, "ls", "ls [path]                     Display remote directory listing\n"},
    {13, "mkdir", "mkdir path                    Create remote directory\n"},
    {14, "put", "put local-path [remote-path]  Upload file\n"},
    {30, "putdir", "putdir local [remote]         Upload directory recursively\n"},
    {15, "pwd", "pwd                           Display remote working directory\n"},
    {16, "quit", "quit                          Quit sftp\n"},
    {17, "rename", "rename oldpath newpath        Rename remote file\n"},
    {18, "rm", "rm path                       Delete remote file\n"},
    {19, "rmdir", "rmdir path                    Remove remote directory\n"},
    {39, "stat", "stat path                     Display remote file statistics\n"},
    {41, "dirstat", "dirstat path                  Display remote directory statistics\n"},
    {7, "?", "?                             Display this help text\n"},
};
// Unlike the SFTP table this one has the transfer mode commands and leaves out chgrp and chown, so
// those two parse as code 22 here. Aliases are separate rows with the same code: ldir and lls are
// both 9.
const std::vector<NqCommandRow> kFTPRows = {
    {23, "ascii", "ascii                         Change transfer mode to ascii\n"},
    {24, "binary", "binary                        Change transfer mode to binary\n"},
    {28, "cancel", "cancel                        Cancel last command issued.\n"},
    {2, "cd", "cd path                       Change remote directory to 'path'\n"},
    {2, "chdir", "chdir path                    Change remote directory to 'path'\n"},
    {4, "chmod", "chmod mode path               Change permissions of file 'path' to 'mode'\n"},
    {44, "cp", "cp srcPath destPath           Copy remote source to remote destination\n"},
    {43, "cpdir", "cpdir srcPath destPath        Copy remote directory to remote destination\n"},
    {12, "dir", "dir [path]                    Display remote directory listing\n"},
    {16, "exit", "exit                          Quit ftp\n"},
    {6, "get", "get remote-path [local-path]  Download file\n"},
    {29, "getdir", "getdir remote [local]         Download directory recursively\n"},
    {7, "help", "help                          Display this help text\n"},
    {8, "lcd", "lcd path                      Change local directory to 'path'\n"},
    {8, "lchdir", "lchdir path                   Change local directory to 'path'\n"},
    {26, "lcp", "lcp source dest               Copies local source file to dest\n"},
    {42, "lcpdir", "lcpdir source dest            Copies local source dir to dest\n"},
    {9, "ldir", "ldir [path]                   Display local directory listing\n"},
    {9, "lls", "lls [path]                    Display local directory listing\n"},
    {10, "lmkdir", "lmkdir path                   Create local directory\n"},
    {11, "lpwd", "lpwd                          Print local working directory\n"},
    {33, "lrename", "lrename oldpath newpath       Rename local file\n"},
    {34, "lrm", "lrm path                      Delete local file\n"},
    {35, "lrmdir", "lrmdir path                   Remove local directory\n"},
    {12, "ls", "ls [path]                     Display remote directory listing\n"},
    {13, "mkdir", "mkdir path                    Create remote directory\n"},
    {25, "pasv", "pasv                          Passive mode\n"},
    {14, "put", "put local-path [remote-path]  Upload file\n"},
    {30, "putdir", "putdir local [remote]         Upload directory recursively\n"},
    {15, "pwd", "pwd                           Display remote working directory\n"},
    {16, "quit", "quit                          Quit ftp\n"},
    {17, "rename", "rename oldpath newpath        Rename remote file\n"},
    {18, "rm", "rm path                       Delete remote file\n"},
    {19, "rmdir", "rmdir path                    Remove remote directory\n"},
    {39, "stat", "stat path                     Display remote file statistics\n"},
    {41, "dirstat", "dirstat path                  Display remote directory statistics\n"},
    {50, "keepAlive", "keepAlive [seconds]           Send messages to prevent server timeout\n"},
    {51, "IBMFiles", "GetIBM Files                  List the libraries and files on the IBM System"},
    {7, "?", "?                             Display this help text\n"},
};
// A command without a row here is unknown to the parser, whatever the other tables hold: cd and
// putdir give code 22 on an SCP queue.
const std::vector<NqCommandRow> kSCPRows = {
    {28, "cancel", "cancel                        Cancel last command issued.\n"},
    {12, "dir", "dir [path]                    Display remote directory listing\n"},
    {16, "exit", "exit                          Quit scp\n"},
    {6, "get", "get remotePath [localPath]    Download file\n"},
    {29, "getdir", "getDir remotePath [localPath] Download remote directory\n"},
    {7, "help", "help                          Display this help text\n"},
    {8, "lcd", "lcd path                      Change local directory to 'path'\n"},
    {8, "lchdir", "lchdir path                   Change local directory to 'path'\n"},
    {9, "lls", "lls [path]                    Display local directory listing\n"},
    {10, "lmkdir", "lmkdir path                   Create local directory\n"},
    {11, "lpwd", "lpwd                          Print local working directory\n"},
    {12, "ls", "ls [path]                     Display remote directory listing\n"},
    {13, "mkdir", "mkdir path                    Create remote directory\n"},
    {14, "put", "put local-path [remote-path]  Upload file\n"},
    {15, "pwd", "pwd                           Display remote working directory\n"},
    {16, "quit", "quit                          Quit scp\n"},
    {17, "rename", "rename oldpath newpath        Rename remote file\n"},
    {18, "rm", "rm path                       Delete remote file\n"},
    {19, "rmdir", "rmdir path                    Remove remote directory\n"},
    {39, "stat", "stat path                     Display remote file statistics\n"},
    {41, "dirstat", "dirstat path                  Display remote directory statistics\n"},
    {7, "?", "?                             Display this help text\n"},
};
// Apart from cancel, which empties the list and is not stored, each code in these rows has its own
// case in NqLocal::theLoop. A new row needs a case there too, or its command is answered with the
// unknown-command text.
const std::vector<NqCommandRow> kLocalRows = {
    {28, "cancel", "cancel                        Cancel last command issued.\n"},
    {16, "exit", "exit                          Quit Local\n"},
    {7, "help", "help                          Display this help text\n"},
    {8, "lcd", "lcd path                      Change local directory to 'path'\n"},
    {8, "lchdir", "lchdir path                   Change local directory to 'path'\n"},
    {26, "lcp", "lcp source dest               Copies local source to dest\n"},
    {9, "lls", "lls [path]                    Display local directory listing\n"},
    {10, "lmkdir", "lmkdir path                   Create local directory\n"},
    {11, "lpwd", "lpwd                          Print local working directory\n"},
    {16, "quit", "quit                          Quit Local\n"},
    {33, "lrename", "lrename oldpath newpath       Rename local file\n"},
    {34, "lrm", "lrm path                      Delete local file\n"},
    {35, "lrmdir", "lrmdir path                   Remove local directory\n"},
    {38, "lstat", "lstat path                    Get local file information.\n"},
    {7, "?", "?                             Display this help text\n"},
};

// CR and LF count as separators, so a line that still carries its line ending parses like one
// without it.
bool isSeparator(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }
// The two quote characters are interchangeable: a word opened with one is also closed by the
// other, so an apostrophe inside double quotes ends the word.
bool isQuote(wchar_t c) { return c == L'\'' || c == L'"'; }

// Compares a typed word with a table name without regard to ASCII case, so LCD matches lcd. The
// whole word has to match; there are no abbreviations.
bool iequalsAscii(const std::wstring &a, const char *b) {
  size_t n = 0;
  for (; b[n]; ++n) {
    // The typed word ended before the name did, as with "ls" against "lstat"; stopping here also
    // keeps a[n] in range.
    if (n >= a.size()) return false;
    wchar_t x = a[n];
    // Characters from 0x80 up are left as they are, so no folding rule can turn one of them into
    // an ASCII letter.
    if (x < 0x80) x = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(x)));
    wchar_t y = static_cast<wchar_t>(std::towlower(static_cast<unsigned char>(b[n])));
    if (x != y) return false;
  }
  // Reached when the name is used up; a longer word such as "cdx" against "cd" fails here.
  return n == a.size();
}

// A word from `at`: up to the next quote when it opens with one, else up to the next separator,
// else to the end. `at` is left on the character that ended it (or the end).
std::wstring readWord(const std::wstring &line, size_t &at, bool dropOpeningQuote) {
  // The start is kept apart from the moving position, because the caller needs to know where the
  // word ended.
  size_t start = at;
  if (at < line.size() && isQuote(line[at])) {
    // Steps over the opening quote first, otherwise the search for the closing one would stop on
    // it at once.
    ++at;
    while (at < line.size() && !isQuote(line[at])) ++at;
    // Without the opening quote, 'a b' read from position 0 starts at 1 and stops on the closing
    // quote at 4, giving the three characters a b. With no closing quote the word runs to the end
    // of the line.
    if (dropOpeningQuote) ++start;
  } else {
    while (at < line.size() && !isSeparator(line[at])) ++at;
  }
  // The ending character is not part of the word, so a closing quote is never returned. Two quotes
  // in a row give an empty word.
  return line.substr(start, at - start);
}

// Looks at the first character only, so 7abc passes as well as 755.
bool startsWithDigit(const std::wstring &s) { return !s.empty() && s[0] >= L'0' && s[0] <= L'9'; }

}  // namespace

// Hands out a reference to a table that lives as long as the program, so callers can keep it
// without copying.
const std::vector<NqCommandRow> &commandTable(NqCommandTable which) {
  switch (which) {
    case NqCommandTable::Sftp: return kSFTPRows;
    case NqCommandTable::Ftp: return kFTPRows;
    case NqCommandTable::Scp: return kSCPRows;
    case NqCommandTable::Local: break;
  }
  // Local leaves the switch by break, and so would a value outside the enumeration: both end with
  // the local table.
  return kLocalRows;
}

// Starts with the heading and appends the help of each row in table order, so the order of the
// rows is the order the user sees.
std::wstring helpText(NqCommandTable which) {
  std::wstring text = L"Available Commands:\r\n";
  for (const auto &row : commandTable(which)) text += widen(row.help);
  return text;
}

// Reads the command word, then at most two arguments; anything after them is ignored. For get "a
// b" c the command word ends at position 3, the first argument is a b, ending on the quote at 8,
// and the second is the c at 10. The outputs are reset first, so nothing from an earlier call
// remains.
void NqCommandQueue::parseCommand(const std::wstring &line, int &code, std::wstring &first,
                                  std::wstring &second) const {
  // The result for a blank line or a word without a row. Code 22 passes argumentsPass, so such a
  // line is queued and left for the worker to answer.
  code = kCmdUnknown;
  first.clear();
  second.clear();
  size_t at = 0;
  while (at < line.size() && isSeparator(line[at])) ++at;
  // Only separators, or nothing at all: the code stays 22 and both arguments stay empty.
  if (at >= line.size()) return;
  // A quoted command word keeps its quote and so never matches a row.
  std::wstring word = readWord(line, at, false);
  // The search runs through the whole table without stopping at a match; the names within a table
  // are unique, so at most one row sets the code.
  for (const auto &row : commandTable(table_))
    if (iequalsAscii(word, row.name)) code = row.code;
  // Both arguments go through the same steps, and an early return leaves the remaining ones empty,
  // which argumentsPass takes as missing.
  std::wstring *targets[2] = {&first, &second};
  for (std::wstring *target : targets) {
    if (at >= line.size()) return;
    // When that character is a closing quote it has to be passed here, or the next readWord would
    // take it for an opening one.
    ++at;  // the character that ended the previous word
    while (at < line.size() && isSeparator(line[at])) ++at;
    // Only separators followed the last word, so there is no further argument.
    if (at >= line.size()) return;
    *target = readWord(line, at, true);
  }
}

// Checks only whether arguments are present and, for a few codes, their first character. It does
// not look at whether a path exists, and it is applied to typed lines only; the coded addCommand
// does not call it.
bool NqCommandQueue::argumentsPass(int code, const std::wstring &first, const std::wstring &second) {
  switch (code) {
    // These codes are refused in typed form whatever their arguments; coded requests such as
    // TransactionMarker, which queues 49, still get through.
    case 1: case 21: case 45: case 46: case 47: case 48: case 49:
      return false;
    // A first argument, when given, has to begin with a digit: chmod 644 a.txt passes, chmod u+x
    // a.txt does not.
    case 3: case 4: case 5: case 27:
      return first.empty() || startsWithDigit(first);
    // Nothing is required here. An argument may still be given, as the optional path of ls and
    // lls.
    case 0: case 7: case 9: case 11: case 12: case 15: case 16: case 20: case 22: case 23: case 24:
    case 25: case 28: case 36: case 37:
      return true;
    // Renames and copies need both a source and a destination, so "rename a" fails and is queued
    // as 21.
    case 17: case 26: case 31: case 32: case 33: case 42: case 43: case 44:
      return !first.empty() && !second.empty();
    // The remaining commands accepted here need their first argument, while the second may be
    // absent: "get a.txt" passes, "get" alone does not.
    default:
      return code <= 50 && code >= 0 && !first.empty();
  }
}

// The caller must already hold lock_, which is not recursive and so is not taken again here. Only
// the oldest entry with the id goes, and an id that is not queued changes nothing.
void NqCommandQueue::removeById(int id) {
  for (auto it = commands_.begin(); it != commands_.end(); ++it) {
    if (it->id == id) {
      // Erasing invalidates the iterator, so the loop has to end here.
      commands_.erase(it);
      return;
    }
  }
}

// Chooses between acting on the list and appending to it. A command the worker has already taken
// is no longer in the list, so neither removal nor cancelling reaches it from here.
void NqCommandQueue::addCommand(int id, int code, uint8_t flags, const std::wstring &first,
                                const std::wstring &second, const NqAltTargets &alt) {
  guarded(L"NqCommandQueue::addCommand", [&] {
    if (code == kCmdRemove) {
      // Without an id there is nothing to remove; the request is dropped, not queued.
      if (first.empty()) return;
      long long v = decimalValue(narrow(first));
      // A number beyond the range of int is held at its limit instead of wrapping round to some
      // other command's id: 5000000000 becomes 2147483647.
      int target = static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
      std::lock_guard<std::mutex> lock(lock_);
      removeById(target);
      return;
    }
    if (code == kCmdCancel) {
      std::lock_guard<std::mutex> lock(lock_);
      // Empties the whole list, whatever id the cancel itself came with, and leaves no entry for
      // the cancel.
      commands_.clear();
      return;
    }
    // The entry is filled before the lock is taken, so the worker is held up only while it is
    // linked in.
    Command c;
    c.id = id;
    c.code = code;
    c.flags = flags;
    c.first = first;
    c.second = second;
    // Copies pointers, not what they point to: the event and result targets must stay alive until
    // the worker has finished with them.
    c.alt = alt;
    std::lock_guard<std::mutex> lock(lock_);
    commands_.push_back(std::move(c));
  });
}

// Parses, checks, then passes the line to the coded form with flag 1. For "get" alone the parsed
// code is 6, the check fails, code 21 is queued, and 6 is still the answer.
int NqCommandQueue::addCommand(int id, const std::wstring &line) {
  int code = kCmdUnknown;
  guarded(L"NqCommandQueue::addCommand", [&] {
    std::wstring first, second;
    guarded(L"NqCommandQueue::_parseCommand", [&] { parseCommand(line, code, first, second); });
    if (argumentsPass(code, first, second))
      addCommand(id, code, 1, first, second);
    else
      addCommand(id, kCmdInvalid, 1, L"Command specified incorrectly", L"");
  });
  // The parsed code, even when 21 was queued, because SendCommand uses it to recognise a cancel.
  return code;
}

bool NqCommandQueue::getCommand(Command &out) {
  bool got = false;
  guarded(L"NqCommandQueue::getCommand", [&] {
    // The strings are emptied even when there is nothing to take, but id, code and the other
    // fields then keep their old values, so a caller must go by the return value.
    out.first.clear();
    out.second.clear();
    std::lock_guard<std::mutex> lock(lock_);
    if (commands_.empty()) return;
    // The emptiness test, the move and the removal share one lock, so an entry can't be taken
    // twice or cancelled halfway through.
    out = std::move(commands_.front());
    commands_.pop_front();
    got = true;
  });
  return got;
}

// The count holds only for the moment of the call, since other threads may add or take entries as
// soon as the lock is released.
size_t NqCommandQueue::size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return commands_.size();
}
