// Starting programs by argument vector (never through a shell), the command-line words, and the
// table of started children that the caller names by handle.
#pragma once

#include <string>
#include <vector>

namespace plat {

// Splits one command-line text into words, as a POSIX shell splits a simple command but without
// any expansion: blanks and tabs separate words; '...' holds its characters literally; "..."
// holds them with \" and \\ standing for " and \; outside quotes a backslash takes the next
// character literally. Quoted pieces join the word they touch ("a"'b'c is one word abc). An
// unclosed quote runs to the end of the text.
std::vector<std::string> SplitCommandLine(const std::string &line);

enum class SpawnWait {
  Exit,       // wait until the program ends; the result is its exit status
  None,       // return at once with the child's handle
  Detached,   // a new session, not waited for; the result is 0
  InputIdle,  // return the handle once the child first waits (sleeps) or has ended
};

// Starts `program`, found along PATH as execvp finds it, with `argv` (argv[0] included; an empty
// vector passes the program name alone) and the caller's environment. Results: the exit status
// (128 + the signal number for a killed child), a child handle (> 0), or 0 for a detached start;
// -1 when the program could not be started. Children started without waiting are kept in the
// child table and collected when they end, so none stays a zombie.
int SpawnProgram(const std::string &program, const std::vector<std::string> &argv, SpawnWait wait);

// Runs the program (found along PATH, argument vector as above) to its end with its standard
// output read into `out` (at most `limit` bytes kept) and its standard input and error on
// /dev/null. The exit status, or -1 when it could not be started. A program still running after
// timeoutMs is killed and gives -1.
int RunCapture(const std::string &program, const std::vector<std::string> &argv, std::string &out,
               int timeoutMs, size_t limit = 65536);

// Process id of a child handle, or -1 for a handle not in the table (its child was collected).
int ChildProcessId(int handle);
// Collects every ended child of the table; returns how many are still running.
int ReapChildren();

}  // namespace plat
