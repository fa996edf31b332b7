#include "exe/JVQRun/shell/forms_link.h"

#include "exe/JVQRun/forms/frames.h"
#include "exe/JVQRun/forms/object.h"
#include "exe/JVQRun/forms/resources.h"

namespace bv {

namespace {

bool runtimeLoad(const char *name) { return ObjLoadClassLibrary(name) != nullptr; }

// The runtime keeps a class library loaded once its classes are gone: the window classes it
// registered keep its window procedures, and a window of them may outlive the runtime.
void runtimeUnload() {}

int32_t runtimeFind(HWND h) { return static_cast<int32_t>(ObjHandleOf(ObjFindByHWND(nullptr, h))); }

HMENU runtimeLoadMenu(int32_t id) { return ResLoadMenu(nullptr, MAKEINTRESOURCE(static_cast<WORD>(id))); }

FormsLink g_link = RuntimeFormsLink();

}  // namespace

FormsLink RuntimeFormsLink() {
  return FormsLink{ObjRuntimeInit, ObjRuntimeShutdown, runtimeLoad, runtimeUnload, CreateFrameWindow, runtimeFind,
                   runtimeLoadMenu};
}

void SetFormsLink(const FormsLink &link) { g_link = link; }
const FormsLink &Forms() { return g_link; }

}  // namespace bv
