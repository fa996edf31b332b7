// The application's host of the automation objects: the session list and current session of the
// application object, the scripts of its engine, its main window, and the program's end.
#pragma once

#include "exe/JVQRun/automation/scripthost.h"

namespace bv::automation {

class AppHost : public ScriptedHost {
 public:
  bool hasApplication() override { return true; }
  std::vector<SessionRecord> sessions() override;
  int32_t currentSession() override;
  ControlRef controlOfWindow(HWND window) override { return ResolveControl(window); }
  ControlRef mainWindowControl() override;
  void runSnippet(const std::string &text) override;
  void callScript(const std::string &function, const std::string &text) override;
  void showMainWindow(bool show) override;
  void closeAllDocuments() override;
  std::string programPath() override;
  std::string chooseConfigFile() override;
  void executeScriptFile(const std::string &path) override;
  void lockServer(bool lock) override;
  void endProcess() override;

 private:
  // The scripts must run before a snippet can name their functions: a program started for
  // automation has no view to activate, so the first call starts the start module.
  void ensureScriptsRun();
};

// Installs the application host and registers the class objects of the two creatable classes.
void StartAutomation();
// The same, and serves both classes to the user's other programs on their sockets (a program
// started with -automation or -embedding); false when the sockets could not be made.
bool StartAutomationServer();
void StopAutomation();

}  // namespace bv::automation
