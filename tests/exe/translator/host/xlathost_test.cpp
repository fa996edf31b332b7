// A script form hosts the translator control "[XLAT.XlatCtrl.1]", as the run engine's scripts
// do: the script sets the prefix, translates old script text, reads the last error, and the
// translated text is compiled and run by the same engine.
#include <dlfcn.h>

#include <string>

#include "exe/JVQRun/forms/axhost.h"
#include "forms_fixture.h"
#include "support/config_home.h"

namespace {

const char *kHostScript = R"(
extern string _str(value) = builtin(@_str);
var x = 0;
function make() {
  x = sl_CreateObject("Xlat1", "[XLAT.XlatCtrl.1]", 0, 0x50000000, 0, 0, 10, 10, "", 101, sl_GetObject("Main"));
  return x;
}
function translate(text) { return x.Translate(text, 0, ""); }
function lastError() { return x.LastError; }
function lastErrorText() { return x.LastErrorText; }
function setPrefix(p) { x.FunctionPrefix = p; return x.FunctionPrefix; }
function wzk_return(n) { return n; }
function wzk_displaynl(s) { note(_str(s)); }
function wzk_display(s) { note(_str(s)); }
)";

class XlatHostTest : public formstest::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    // Installed as its registration installs it, in the test's own class registry.
    void *lib = dlopen(ZEL_BIN_DIR "/Xlat.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
  }
  bool CallText(const char *name, const std::string &arg) {
    const char *argv[] = {name, arg.c_str()};
    return jvq::JVQExecute(2, argv, &result, "ss") == 1;
  }
  ScopedConfigHome home_{"xlathost-"};
};

TEST_F(XlatHostTest, AScriptTranslatesOldTextAndRunsIt) {
  ASSERT_TRUE(Script(kHostScript));
  ASSERT_TRUE(Call("make")) << jvqtest::CapturedErr();
  ASSERT_NE(result, 0);
  ObjRecord *o = ObjFromHandle(static_cast<ObjHandle>(result));
  ASSERT_TRUE(o);
  EXPECT_TRUE(AxControlDispatch(o));

  ASSERT_TRUE(CallText("translate", "SETVAR n 6\nIF n * 7 eq 42\nDISPLAY \"answer \", n * 7\nENDIF\n"))
      << jvqtest::CapturedErr();
  const std::string jv = AccText();
  EXPECT_EQ(jv.rfind("// XlatTemp.cmd\n", 0), 0u) << jv;
  ASSERT_TRUE(Call("lastError"));
  EXPECT_EQ(result, 0);

  // The translation is source of this engine: compiled and run here.
  ASSERT_EQ(jvq::CompileString(jv.c_str()), 1) << jv << jvqtest::CapturedErr();
  ASSERT_TRUE(Call("XlatTemp")) << jvqtest::CapturedErr();
  EXPECT_EQ(Global("log"), "answer ;42;");

  ASSERT_TRUE(CallText("translate", "IF (n\n"));
  EXPECT_NE(AccText().find("//*** Translation Error #1165: Missing right paren\n"), std::string::npos);
  ASSERT_TRUE(Call("lastError"));
  EXPECT_EQ(result, 1165);
  ASSERT_TRUE(Call("lastErrorText"));
  EXPECT_EQ(AccText(), "Missing right paren");

  ASSERT_TRUE(CallText("setPrefix", "calc"));
  EXPECT_EQ(AccText(), "calc");
}

}  // namespace
