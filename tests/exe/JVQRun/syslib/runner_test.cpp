// The runner's exit status tells a caller (a shell, a build step) how the script ended: a script
// that stops with a runtime error, at the top level or in "main", must not look like a clean run.
#include <gtest/gtest.h>

#include "script_run.h"

namespace {

using namespace sltest;

struct RunnerCase {
  const char *name;
  const char *source;  // nullptr: the file is missing
  int status;
  const char *out;
  const char *errHas;  // a part of standard error ("" for none expected)
};

const RunnerCase kCases[] = {
    {"clean", "_println(\"ran\");\nfunction main(arg) { _println(\"main \", arg); }\n", 0, "ran\nmain two\n", ""},
    {"compile_error", "_println(\"never\");\nfunction f() {\n x = (1 + ;\n}\n", 1, "", "error C4617"},
    {"missing_file", nullptr, 1, "", ""},
    // The statements after the error do not run, and "main" is not entered.
    {"top_level_error",
     "_println(\"before\");\nvar a = 1;\na.nothing(1);\n_println(\"never\");\n"
     "function main() { _println(\"main never\"); }\n",
     3, "before\n", "Error: executing '$Outer'"},
    // The reason stands on standard error too, not only the stack trace.
    {"error_reason", "var v = [1, 2];\n_println(v[5]);\n", 3, "", "Error #4513: Subscript out of bounds: 5"},
    {"main_error", "function main(arg) { _println(\"main \", arg); var a = 1; a.nothing(); _println(\"never\"); }\n", 3,
     "main two\n", "main(nil, \"two\")"},
    // _abort ends the script as a runtime error does, though the engine's entry returns 1 for it.
    {"top_level_abort",
     "extern void _abort(int) = builtin(@_abort);\n_println(\"before\");\n_abort(5);\n_println(\"never\");\n"
     "function main() { _println(\"main never\"); }\n",
     3, "before\n", "Interpreter execution aborted: code 5"},
    {"main_abort",
     "extern void _abort(int) = builtin(@_abort);\n"
     "function main(arg) { _println(\"main \", arg); _abort(7); _println(\"never\"); }\n",
     3, "main two\n", "Interpreter execution aborted: code 7"},
};

class RunnerExit : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(RunnerExit, StatusReportsHowTheScriptEnded) {
  const RunnerCase &c = GetParam();
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = std::string(c.name) + ".src";
  if (c.source) std::ofstream(dir.path() + "/" + file) << c.source;
  RunResult r = RunScript(dir.path(), file, {{"TZ", "UTC"}, {"HOME", "@TMP@"}}, {"two"});
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, c.out) << r.err;
  EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, RunnerExit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RunnerCase> &i) { return std::string(i.param.name); });

}  // namespace
