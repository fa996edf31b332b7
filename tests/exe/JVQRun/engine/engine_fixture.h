// A started engine per test, with the standard streams' output captured and error reports kept
// silent (the last error number is still stored).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/stream.h"
#include "exe/JVQRun/engine/util.h"
#include "jvq_asm.h"
#include "util/strings.h"

namespace jvqtest {

inline std::string &CapturedOut() {
  static std::string s;
  return s;
}
inline std::string &CapturedErr() {
  static std::string s;
  return s;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOutErrorMode(OUTERR_SILENT);
    jvq::SetCrashReports(false);  // the sanitizers report fatal signals; the death test turns it on
    CapturedOut().clear();
    CapturedErr().clear();
    jvq::SetStdSinks([](int c) { CapturedOut() += static_cast<char>(c); },
                     [](int c) { CapturedErr() += static_cast<char>(c); });
    ASSERT_EQ(jvq::JVQInit(), 1);
  }
  void TearDown() override {
    jvq::JVQTerm();
    jvq::SetStdSinks(nullptr, nullptr);
  }

  // Runs the global function name with no arguments; the accumulator keeps its result.
  int Exec(const char *name = "t") {
    SetLastErrorCode(0);
    const char *argv[] = {name};
    return jvq::JVQExecute(1, argv, &result, nullptr);
  }
  // Defines "t" from code and literals and runs it.
  int Run(const std::string &code, const std::vector<LitMaker> &lits = {}) {
    DefineFunction("t", code, lits);
    return Exec("t");
  }
  static int LastError() { return GetLastErrorMsg(nullptr, 0); }
  static std::string AccText() { return jvq::ValueText(jvq::R.acc); }
  int32_t result = 0;
};

}  // namespace jvqtest
