// A started engine with the compiler, for tests that drive built-ins from script text.
#pragma once

#include <string>

#include "engine_fixture.h"
#include "exe/JVQRun/compiler/compiler.h"

namespace jvqtest {

class ScriptTest : public EngineTest {
 protected:
  void SetUp() override {
    LoadStringsDLL();
    EngineTest::SetUp();
    jvq::InstallCompiler();
  }
  // Compiles and runs the text; 1 when it compiled and its top level ran.
  static int Script(const std::string &text) { return jvq::CompileString(text.c_str()); }
};

}  // namespace jvqtest
