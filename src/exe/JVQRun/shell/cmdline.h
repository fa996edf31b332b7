// The run engine's command line: the start module, the script's arguments and the switches of
// start-up (registration, embedding, the build string, debug mode, the helper-application URL).
//
// Switches begin with "-" or "--" (a leading "/" starts an absolute path here, so it never makes a
// switch). "--helperapp URL" (or "-helperapp:URL") takes exactly one argument as its value and
// ends option parsing: nothing after it is read, so a URL handed over by the desktop can add
// no switch and no module. The URL must pass ParseHelperUrl before it becomes "-a1" and the URL.
// "--document PATH" is the same for a connection file that the desktop opens with the program: the
// file's path reaches the script as "-a2" and the path; nothing is read from the file.
#pragma once

#include <string>
#include <vector>

namespace bv {

// The standard part of a command line, as the application framework keeps it.
enum class ShellCommand { FileNew, FileOpen, FileDDE, FilePrint, FilePrintTo, AppRegister, AppUnregister };

class CCmdLine {
 public:
  // Looks for the default module beside the program: "<dir>/<name>.INT", else ".SRC". With an
  // empty path nothing is found. Sets the system and user folders from the program's folder.
  explicit CCmdLine(const std::string &programPath);

  // The parameters after the program's name.
  void Parse(const std::vector<std::string> &args);
  // One parameter, the "-" or "--" already removed and isSwitch set for such parameters.
  void ParseParam(const std::string &text, bool isSwitch, bool isLast);
  // A document opened while running embedded: the script arguments become "-a2" and the path.
  void SetDocumentArgs(const std::string &path);

  // The framework's standard fields.
  bool m_bRunEmbedded = false;
  bool m_bRunAutomated = false;
  ShellCommand m_nShellCommand = ShellCommand::FileNew;
  std::string m_strFileName;

  bool m_bRegister = false;
  bool m_bUnregister = false;
  bool m_bNoSplash = false;
  int m_nDebug = 0;
  bool m_bBuildString = false;
  // "-dde": the program offers its DDE service for this run.
  bool m_bServeDde = false;
  std::vector<std::string> m_setUrlProtocols;
  std::vector<std::string> m_undoUrlProtocols;
  std::vector<std::string> m_scriptArgs;
  std::string m_strModule;
  bool m_bEmbeddedSwitch = false;
  bool m_bStopParsing = false;
  bool m_bNoModuleYet = false;
  // A helper URL that failed the strict check (reported as a command-line error).
  bool m_bBadUrl = false;
  // The connection file named with "--document" (empty: none).
  std::string m_strDocument;

  const std::string &programDir() const { return m_programDir; }
  const std::string &moduleName() const { return m_moduleName; }

 private:
  void standardParam(const std::string &upper, const std::string &text, bool isSwitch);
  std::string m_programDir;
  std::string m_moduleName;
};

// Whether a start module path names source text (".SRC", any case) rather than a compiled module.
bool IsSourceModule(const std::string &path);

}  // namespace bv
