/*
 * Turns the program's path and its arguments into the start module, the script's argument list and
 * the start-up flags. The constructor looks for a default module beside the program; Parse then
 * strips the dashes and feeds the arguments to ParseParam, which sorts them and passes them on to
 * standardParam for the framework fields. While m_bNoModuleYet is set, plain arguments are tried
 * as module names, afterwards they go to the script. Once m_bStopParsing is set, ParseParam
 * ignores whatever follows.
 */
#include "exe/JVQRun/shell/cmdline.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>

#include "exe/JVQRun/shell/helperurl.h"
#include "util/paths.h"

namespace bv {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 give where char is signed.
std::string upperOf(const std::string &s) {
  std::string u = s;
  for (char &c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

bool isFile(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// realpath fails for a path that does not exist; the path then comes back as it was given.
std::string fullPath(const std::string &path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return path;
}

std::string afterColon(const std::string &text) {
  size_t c = text.find(':');
  return c == std::string::npos ? std::string() : text.substr(c + 1);
}

}  // namespace

// The length test comes first because size() - 4 would wrap around for a shorter path.
bool IsSourceModule(const std::string &path) {
  return path.size() >= 4 && upperOf(path.substr(path.size() - 4)) == ".SRC";
}

CCmdLine::CCmdLine(const std::string &programPath) {
  if (programPath.empty()) {
    m_bNoModuleYet = true;
    return;
  }
  setsysdir(programPath.c_str());
  std::string full = fullPath(programPath);
  size_t slash = full.rfind('/');
  // For a program directly under the root the slash is at 0, and one character is kept so that the
  // folder is "/" and not empty.
  m_programDir = slash == std::string::npos ? std::string(".") : full.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
  size_t dot = base.rfind('.');
  // Only the last extension is removed, and a leading dot does not count as one: "run.bin" gives
  // "run", ".run" stays ".run".
  m_moduleName = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  setuserdir(m_programDir.c_str());
  std::string stem = m_programDir + "/" + m_moduleName;
  if (isFile(stem + ".INT"))
    m_strModule = stem + ".INT";
  else if (isFile(stem + ".SRC"))
    m_strModule = stem + ".SRC";
  else
    m_bNoModuleYet = true;
}

void CCmdLine::Parse(const std::vector<std::string> &args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // A lone "-" is too short to be a switch and is handled as a plain argument.
    bool isSwitch = a.size() > 1 && a[0] == '-';
    std::string text = isSwitch ? a.substr(a[1] == '-' ? 2 : 1) : a;
    std::string u = upperOf(text);
    bool last = i + 1 == args.size();
    // The two switches whose value is outside data: the value is exactly one argument and
    // nothing after it is read.
    if (isSwitch && (u == "HELPERAPP" || u == "DOCUMENT")) {
      if (last) {
        // A switch without its value: a command-line error, like a misplaced URL.
        m_bBadUrl = u == "HELPERAPP";
        m_bStopParsing = true;
        return;
      }
      // isLast is passed as true because later arguments are dropped: if no module is known by
      // now, none can follow.
      if (u == "HELPERAPP")
        ParseParam("HELPERAPP:" + args[i + 1], true, true);
      else
        ParseParam("DOCUMENT:" + args[i + 1], true, true);
      return;
    }
    if (isSwitch && (startsWith(u, "HELPERAPP:") || startsWith(u, "DOCUMENT:"))) {
      ParseParam(text, true, true);
      return;
    }
    ParseParam(text, isSwitch, last);
  }
}

void CCmdLine::ParseParam(const std::string &text, bool isSwitch, bool isLast) {
  if (m_bStopParsing) return;
  std::string u = upperOf(text);
  if (!isSwitch) {
    if (m_bNoModuleYet) {
      // "prog" tries "prog.INT" and then "prog.SRC", so the compiled module wins. "prog.SRC" tries
      // "prog.SRC.INT" first and then itself.
      std::string candidates[3];
      int n = 0;
      if (u.find(".INT") == std::string::npos) candidates[n++] = text + ".INT";
      if (u.find(".SRC") == std::string::npos) candidates[n++] = text + ".SRC";
      // A name given with its extension ("prog.SRC", "/apps/prog.INT") names that file itself.
      if (n < 2) candidates[n++] = text;
      for (int i = 0; i < n; ++i) {
        if (isFile(candidates[i])) {
          m_strModule = fullPath(candidates[i]);
          m_bNoModuleYet = false;
          break;
        }
      }
      // A parameter that names no module is dropped; the next plain parameter is tried.
    } else {
      m_scriptArgs.push_back(text);
    }
  } else if (u == "EMBEDDING" || u == "AUTOMATION") {
    m_bEmbeddedSwitch = true;
    m_bNoSplash = true;
  } else if (u == "NOSPLASH") {
    m_bNoSplash = true;
  } else if (u == "DEBUG") {
    ++m_nDebug;
  } else if (startsWith(u, "HELPERAPP:")) {
    m_bNoSplash = true;
    if (!m_scriptArgs.empty()) {
      m_bStopParsing = true;  // a script argument before the URL: reported at start-up
    } else {
      std::string url = afterColon(text);
      if (!ParseHelperUrl(url)) {
        m_bBadUrl = true;
        m_bStopParsing = true;
      } else {
        if (!url.empty() && url.back() == '/') url.pop_back();
        m_scriptArgs.insert(m_scriptArgs.begin(), "-a1");
        m_scriptArgs.push_back(url);
      }
    }
  } else if (startsWith(u, "DOCUMENT:")) {
    m_bNoSplash = true;
    std::string path = afterColon(text);
    if (path.empty()) {
      m_bStopParsing = true;
    } else {
      m_strDocument = path;
    }
  } else if (u == "REGISTER") {
    m_bNoSplash = true;
    // Registration needs no module, so the flag is cleared; otherwise the test at the end of this
    // method would stop parsing when this is the last argument.
    m_bNoModuleYet = false;
    m_bRegister = true;
    // This assignment replaces protocols collected so far, while SETURLHELPER appends to the list.
    m_setUrlProtocols = {"telnet", "rlogin", "tn3270"};
  } else if (u == "UNREGISTER") {
    m_bNoSplash = true;
    m_bNoModuleYet = false;
    m_bUnregister = true;
    m_undoUrlProtocols = {"telnet", "rlogin", "tn3270"};
  } else if (startsWith(u, "SETURLHELPER:")) {
    m_bNoSplash = true;
    m_bNoModuleYet = false;
    std::string p = afterColon(text);
    if (!p.empty()) m_setUrlProtocols.push_back(p);
  } else if (startsWith(u, "UNDOURLHELPER:")) {
    m_bNoSplash = true;
    m_bNoModuleYet = false;
    std::string p = afterColon(text);
    if (!p.empty()) m_undoUrlProtocols.push_back(p);
  } else if (u == "BUILDSTRING") {
    m_bNoModuleYet = false;
    m_bBuildString = true;
    m_bNoSplash = true;
  } else if (u == "DDE" || u == "PT") {
    m_bNoSplash = true;
    if (u == "DDE") m_bServeDde = true;
  } else {
    // An unknown switch belongs to the script. It gets a single dash back and keeps its case, so
    // "--Foo" arrives as "-Foo".
    m_scriptArgs.push_back("-" + text);
    if (u == "MKDEFS" || u == "MK3270DEFS" || u == "MK5250DEFS") m_bNoSplash = true;
  }
  // Runs for plain parameters too, so the first one becomes m_strFileName even when it was also
  // taken as the module.
  standardParam(u, text, isSwitch);
  if (isLast && m_bNoModuleYet) m_bStopParsing = true;
}

void CCmdLine::standardParam(const std::string &u, const std::string &text, bool isSwitch) {
  if (isSwitch) {
    if (u == "EMBEDDING")
      m_bRunEmbedded = true;
    else if (u == "AUTOMATION")
      m_bRunAutomated = true;
    else if (u == "DDE")
      m_nShellCommand = ShellCommand::FileDDE;
    else if (u == "P")
      m_nShellCommand = ShellCommand::FilePrint;
    else if (u == "PT")
      m_nShellCommand = ShellCommand::FilePrintTo;
    else if (u == "REGISTER" || u == "REGSERVER")
      m_nShellCommand = ShellCommand::AppRegister;
    else if (u == "UNREGISTER" || u == "UNREGSERVER")
      m_nShellCommand = ShellCommand::AppUnregister;
  } else if (m_strFileName.empty()) {
    m_strFileName = text;
    // Only the default command changes to FileOpen; a print or DDE command set by an earlier
    // switch is kept.
    if (m_nShellCommand == ShellCommand::FileNew) m_nShellCommand = ShellCommand::FileOpen;
  }
}

// Replaces the whole argument list, so nothing from the command line remains in front of "-a2".
void CCmdLine::SetDocumentArgs(const std::string &path) {
  m_scriptArgs = {"-a2", path};
  m_bEmbeddedSwitch = false;
}

}  // namespace bv
