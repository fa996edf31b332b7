// The desktop's handlers, through the freedesktop.org tools run by argument vector: documents and
// URLs open with xdg-open, the default web browser comes from xdg-settings and its desktop entry.
#pragma once

#include <string>

namespace plat {

// Hands the document or URL to xdg-open. 0 when xdg-open accepted it (it ended with status 0,
// or it is still busy starting the handler after a few seconds); otherwise xdg-open's exit
// status (1 bad argument, 2 no such file, 3 no handler tool, 4 the handler failed), or -1 when
// xdg-open could not be started. The target is one argument: no shell ever reads it.
int OpenWithDesktop(const std::string &target);

// The desktop entry id of the default web browser ("name.desktop"), empty when none is set.
std::string DefaultBrowserDesktopId();
// The program of a desktop entry: the first word of its Exec line, made a full path along PATH;
// empty when the entry or the program cannot be found. Entries are looked for in the
// "applications" folders of $XDG_DATA_HOME (~/.local/share) and $XDG_DATA_DIRS.
std::string DesktopEntryProgram(const std::string &desktopId);

}  // namespace plat
