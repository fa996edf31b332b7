// bv: the run engine. Starts from its command line, runs the start module's main on the first
// activation of its view and lives in the message loop until the script or the user ends it.
#include "exe/JVQRun/shell/shell.h"

int main(int argc, char **argv) {
  bv::CApp &app = bv::TheApp();
  if (!app.InitInstance(argc, argv)) return app.ExitInstance();
  return app.Run();
}
