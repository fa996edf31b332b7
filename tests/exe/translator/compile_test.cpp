// Translated scripts against their reader, the run engine's compiler: the output of every
// statement kind compiles, and a translated script runs in the byte-code machine with the
// effect of the original.
#include <fstream>
#include <sstream>
#include <string>

#include "engine_fixture.h"
#include "exe/JVQRun/compiler/compiler.h"
#include "exe/translator/core/xlat.h"
#include "platform/dynlib.h"
#include "statement_cases.h"
#include "util/strings.h"

namespace {

using jvqtest::CapturedErr;
using jvqtest::CapturedOut;

// Reads in binary, so line ends arrive unchanged. A file that cannot be opened gives an empty
// string rather than an error.
std::string ReadData(const char *name) {
  std::ifstream f(std::string(ZEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class XlatCompileTest : public jvqtest::EngineTest {
 protected:
  void SetUp() override {
    plat::setInstallDirForTest(ZEL_BIN_DIR);
    LoadStringsDLL();
    EngineTest::SetUp();
    // The prefix is state shared by the whole process. One test below sets it to "run" and
    // TearDown does not reset it, so it is emptied here.
    xlat::SetFunctionPrefix({});
    xlat::SetConsoleToTrace(true);
  }
  // Undoes SetUp in reverse order.
  void TearDown() override {
    xlat::SetConsoleToTrace(false);
    EngineTest::TearDown();
    FreeStringsDLL();
    plat::setInstallDirForTest({});
  }
  static int Compile(const std::string &text) { return jvq::CompileString(text.c_str()); }
};

// Net count of braces outside string literals: "do { f(\"{\");" gives 1, since the second brace is
// quoted. Comments are not recognised, and surplus closing braces make the result negative.
int OpenBlocks(const std::string &text) {
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // Skips the escaped character, so that \" does not end the literal.
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    }
  }
  return depth;
}

TEST_F(XlatCompileTest, EveryStatementKindCompiles) {
  for (const xlattest::Case &c : xlattest::kStatementCases) {
    std::string script = c.script;
    // This first translation only measures how many blocks stay open. The script is then extended
    // and translated again.
    std::string out = xlat::xlatfile(script, xlat::XLAT_TEXT, "");
    // Blocks the case leaves open are closed, as the rest of a script would.
    for (int open = OpenBlocks(out); open > 0; --open) script += "\nENDIF";
    out = xlat::xlatfile(script, xlat::XLAT_TEXT, "");
    EXPECT_EQ(Compile(out), 1) << c.script << "\n" << out << CapturedErr();
    // Leaves the next case's failure message with its own errors only.
    CapturedErr().clear();
  }
}

TEST_F(XlatCompileTest, ErrorCommentsLeaveTheOutputValid) {
  // The source of a failed line is copied behind //, so quotes or comment signs in it must not
  // disturb the compiler.
  const std::string out = xlat::xlatfile("BELL\nIF a eq\nSETVAR y \"*/ //\" (\nCLS\n", xlat::XLAT_TEXT, "");
  EXPECT_NE(out.find("//IF a eq\n"), std::string::npos);
  EXPECT_EQ(Compile(out), 1) << out << CapturedErr();
}

TEST_F(XlatCompileTest, TranslatedScriptRunsWithItsEffect) {
  // The prefix names the main function, which Exec calls as "run" below.
  xlat::SetFunctionPrefix("run");
  const std::string dir = ZEL_TEST_DATA_DIR;
  const std::string out = xlat::xlatfile(dir + "/run.cmd", xlat::XLAT_FILE, "");
  ASSERT_NE(out, "ERR");
  // The stub text goes in front, so that both compile as one source.
  ASSERT_EQ(Compile(ReadData("wzkstub.jv") + out), 1) << out << CapturedErr();
  CapturedOut().clear();
  ASSERT_EQ(Exec("run"), 1) << CapturedErr();
  EXPECT_EQ(CapturedOut(),
            "total 30\n"
            "yes\n"
            "five\n"
            "32 2 3 -3\n"
            "hel 5\n"
            "item 1\n"
            "item 2\n"
            "item 3\n"
            "doubled 60\n");
  EXPECT_EQ(result, 0);  // the main function's end returns wzk_return(0)
}

}  // namespace
