// Load and unload of the shared library: the classes live from load to unload. Kept apart from
// the rest so that the tests, which link the library's code into their own program, set it up
// when they choose.
//
// The unload work is an exit handler registered at load: it runs when the library is unloaded
// and, at the process's end, before the static destructors of the libraries loaded before it
// (the window layer's among them), so the windows it destroys still have their layer.
#include <cstdlib>

#include "scriptui/scriptui.h"

namespace {
void unload() {
  scriptui::CloseAllWindows();
  scriptui::ResetATForm();
  scriptui::FreeUIClasses();
}

__attribute__((constructor)) void libraryLoaded() {
  scriptui::InitUIClasses();
  std::atexit(unload);
}
}  // namespace
