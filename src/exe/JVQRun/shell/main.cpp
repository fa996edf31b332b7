// bv: the run engine. Starts from its command line, runs the start module's main on the first
// activation of its view and lives in the message loop until the script or the user ends it.
#include "exe/JVQRun/automation/apphost.h"
#include "exe/JVQRun/shell/shell.h"

int main(int argc, char **argv) {
  bv::CApp &app = bv::TheApp();
  if (!app.InitInstance(argc, argv)) return app.ExitInstance();
  // Other programs reach the automation objects only when the program was started to serve them.
  if (bv::CCmdLine *cmd = app.cmdLine(); cmd && (cmd->m_bRunAutomated || cmd->m_bRunEmbedded))
    bv::automation::StartAutomationServer();
  else
    bv::automation::StartAutomation();
  int code = app.Run();
  bv::automation::StopAutomation();
  return code;
}
