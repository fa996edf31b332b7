// A started engine with the system library and the forms runtime, a top-level form window with
// a "Form" object, and helpers that compile script text and read the scripts' globals.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/engine_fixture.h"
#include "exe/JVQRun/forms/classes.h"
#include "exe/JVQRun/forms/frames.h"
#include "exe/JVQRun/forms/object.h"
#include "exe/JVQRun/forms/resources.h"
#include "exe/JVQRun/syslib/syslib.h"
#include "platform/dynlib.h"
#include "platform/ui/controls.h"
#include "util/strings.h"

namespace formstest {

// The built-ins the test scripts use.
inline const char *kDeclarations = R"(
extern int sl_GetObject(string) = builtin(@sl_GetObject);
extern int sl_CreateObject(string, string, int, int, int, int, int, int, string, int, int) = builtin(@sl_CreateObject);
extern int sl_DestroyObject(int) = builtin(@sl_DestroyObject);
extern int sl_GetPropInt(int, string) = builtin(@sl_GetPropInt);
extern string sl_GetPropStr(int, string) = builtin(@sl_GetPropStr);
extern int sl_SetPropStr(int, string, string) = builtin(@sl_SetPropStr);
extern string sl_GetObjectName(int) = builtin(@sl_GetObjectName);
extern int sl_ModalForm(int, int, int) = builtin(@sl_ModalForm);
extern int sl_AddResFile(string) = builtin(@sl_AddResFile);
extern string sl_LoadString(int, int) = builtin(@sl_LoadString);
extern string sl_StdOpen(string, string, string, string) = builtin(@sl_StdOpen);
var log = "";
function note(t) { log = log + t + ";"; }
)";

// Shared base for the form and frame tests: a test compiles script text with Script, runs a
// function with Call, which leaves the answer in `result`, and reads what the script recorded with
// Global.
class FormsTest : public jvqtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    plat::setInstallDirForTest(ZEL_BIN_DIR);
    LoadStringsDLL();
    jvqsys::RegisterSystemLibrary();
    // A failed ASSERT here ends SetUp early; the test body is skipped but TearDown still runs,
    // with `formWindow` still null.
    ASSERT_EQ(ObjRuntimeInit(), 1);
    WNDCLASS wc{0, DefWindowProc, 0xC0C0C0, nullptr, "FormsTestForm"};
    RegisterClass(&wc);
    formWindow = CreateWindow("FormsTestForm", "form", WS_VISIBLE, 10, 10, 400, 300, nullptr, nullptr);
    form = ObjRegisterInstance("Form", "Main", formWindow, 0, nullptr);
    ASSERT_TRUE(form);
  }
  void TearDown() override {
    // False when a test has already destroyed the window or SetUp never made it. Otherwise the
    // objects go first, while their window still exists.
    if (IsWindow(formWindow)) {
      ObjDeleteFormObjects(formWindow);
      DestroyWindow(formWindow);
    }
    ObjRuntimeShutdown();
    FreeStringsDLL();
    plat::setInstallDirForTest({});
    EngineTest::TearDown();
  }
  // A child control of the form with its object.
  ObjRecord *control(const char *windowClass, const char *objClass, const char *name, UINT id, DWORD style = 0) {
    // `kids` stacks the controls 25 pixels apart: the first is at y 10, the second at 35, the
    // third at 60.
    HWND h = CreateWindow(windowClass, name, WS_CHILD | WS_VISIBLE | style, 10, 10 + 25 * static_cast<int>(kids++), 120,
                          20, formWindow, nullptr);
    EXPECT_TRUE(h) << windowClass;
    SetWindowLongPtr(h, GWLP_ID, static_cast<LONG_PTR>(id));
    return ObjRegisterInstance(objClass, name, h, id, form);
  }
  static bool Script(const std::string &text) {
    // The declarations go in front of every text, so each call also sets `log` back to empty.
    std::string all = std::string(kDeclarations) + text;
    int r = jvq::CompileString(all.c_str());
    EXPECT_EQ(r, 1) << jvqtest::CapturedErr();
    return r == 1;
  }
  static std::string Global(const char *name) {
    jvq::JVQValue s = jvq::DictFind(jvq::g_roots.sym, name);
    if (s.tag != jvq::T_SYMBOL) return "<none>";
    return jvq::ValueText(jvq::Rec<jvq::SymbolRec>(s)->value);
  }
  // Runs a global function with numeric arguments; false when it stopped with an error.
  bool Call(const char *name, std::initializer_list<int> args = {}) {
    // The signature has one letter per entry of `argv`: "s" for the name, "i" for a number, which
    // travels as the pointer's own value. Call("setJump", {403}) passes two entries with "si".
    std::vector<const char *> argv{name};
    std::string sig = "s";
    for (int a : args) {
      argv.push_back(reinterpret_cast<const char *>(static_cast<intptr_t>(a)));
      sig += 'i';
    }
    SetLastErrorCode(0);
    // The return value tells only whether the function ran; a script answering 0 still gives true,
    // with 0 in `result`.
    return jvq::JVQExecute(static_cast<int>(argv.size()), argv.data(), &result, sig.c_str()) == 1;
  }
  static int Handle(const ObjRecord *o) { return static_cast<int>(ObjHandleOf(o)); }

  HWND formWindow = nullptr;
  ObjRecord *form = nullptr;
  unsigned kids = 0;
};

}  // namespace formstest
