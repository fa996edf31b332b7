// The system library: the built-ins whose names begin with sl_ (files and file lists, processes
// and paths, modems and serial ports, URLs, key maps, settings and matrix files, strings and
// dates, the error mode and the scrambler), bound by name through the engine's built-in registry.
//
// Conventions of every sl_ built-in: arguments are 32-bit integers or texts; the result is one
// integer or one text. Most give 0 for success, 1 for a refused argument and the message number
// for a reported error, which is first traced as "%s:%d error %d\n" under TRACE_FAIL and then
// shown through OutError in the current error mode. A second result goes to the alternate return
// value (SetAltRetval), which scripts read with sl_get_altretval.
//
// Texts come back whole: results are held per built-in and stay valid until that built-in runs
// again (the call mechanism copies them at once). Texts documented as new heap texts are returned
// for the script's "mstring" result letter, read blocks for "bstring".
#pragma once

namespace jvqsys {

// Adds the system library's rows to the built-in registry (once per process; later calls do
// nothing).
void RegisterSystemLibrary();
// Closes what the library holds open (file handles, the log file, the list file, the key map).
void ResetSystemLibrary();

}  // namespace jvqsys
