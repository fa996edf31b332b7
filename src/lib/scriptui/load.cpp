// Load and unload of the shared library: the classes live from load to unload. Kept apart from
// the rest so that the tests, which link the library's code into their own program, set it up
// when they choose.
#include "scriptui/scriptui.h"

namespace {
__attribute__((constructor)) void libraryLoaded() { scriptui::InitUIClasses(); }
__attribute__((destructor)) void libraryUnloaded() {
  scriptui::CloseAllWindows();
  scriptui::ResetATForm();
  scriptui::FreeUIClasses();
}
}  // namespace
