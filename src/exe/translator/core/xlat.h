// The translator of the older line-oriented script language (WZK, files "*.cmd") into source of
// the current script language (JVQ, files "*.jv"). One core serves the console program XLAT32 and
// the translator control; its state is process-wide and one translation runs at a time.
#pragma once

#include <string>

namespace xlat {

// Modes of xlatfile.
constexpr int XLAT_TEXT = 0;  // the source is the script text itself
constexpr int XLAT_FILE = 1;  // the source is a file name

// Translates a script. With an output name the JVQ text goes to that file and the result is
// empty; without one the result is the JVQ text. "ERR" when the source, the temporary file or
// the output file cannot be opened (and for a mode other than 0 and 1).
std::string xlatfile(const std::string &source, int mode, const std::string &output);

// Options of the console program: console messages go to the trace (-d); after each
// translation error one byte is read from standard input (-n).
void SetConsoleToTrace(bool on);
void SetWaitAfterError(bool on);

// Translation errors (those written into the output as comments) since the process started.
int ErrorCount();
// The most recent translation error: its message id (0: none) and its formatted text.
int LastErrorId();
std::string LastErrorText();
void ResetLastError();

// When not empty, replaces the script's base name as the name of its functions in file mode.
// At most 31 characters are kept.
void SetFunctionPrefix(const std::string &prefix);
std::string FunctionPrefix();

// The console program: options, then one translation per file argument. Returns the exit code
// (1 without a file argument, 255 when translation errors occurred, else 0).
int XlatMain(int argc, char **argv);

}  // namespace xlat
