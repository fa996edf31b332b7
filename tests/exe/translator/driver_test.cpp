// The passes over whole scripts: header, main function, procedures and ON blocks, comments,
// long lines, the memory buffer, files, the function prefix and the console program XLAT32.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "xlat_fixture.h"

namespace {

using xlattest::XlatTest;

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A folder of the test's own, removed at the end.
class XlatFileTest : public XlatTest {
 protected:
  void SetUp() override {
    XlatTest::SetUp();
    char tmpl[] = "/tmp/xlat-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    XlatTest::TearDown();
  }
  std::string dir;
};

TEST_F(XlatTest, CommentsOnlyScriptGetsAnEmptyMain) {
  EXPECT_EQ(xlat::xlatfile("! one\n* two\nCOMMENT three\n", xlat::XLAT_TEXT, ""),
            "// XlatTemp.cmd\n// one\n// two\n// three\n// main\nfunction\nXlatTemp()\n{\n"
            "\treturn( wzk_return( 0));\n}\n\n");
}

TEST_F(XlatTest, ProceduresAndOnBlocksBecomeFunctions) {
  const char *script =
      "! before\n"
      "PROC Init\n"
      "BELL\n"
      "RETURN 4\n"
      "ENDPROC\n"
      "! between\n"
      "CLS\n"
      "ON DELAY 5\n"
      "RETURN 1\n"
      "ENDON\n"
      "ON DELAY 7\n"
      "ENDON\n"
      "ON NOCA\n"
      "ENDON\n"
      "ON KEY F1\n"
      "ENDON\n";
  EXPECT_EQ(xlat::xlatfile(script, xlat::XLAT_TEXT, ""),
            "// XlatTemp.cmd\n"
            "// before\n"
            "// main\nfunction\nXlatTemp()\n{\n"
            "\twzk_cls();\n"
            "\twzk_reg_on_delay( \"XlatTemp_on_delay\", 5);\n"
            "\twzk_reg_on_delay( \"XlatTemp_on_delay\", 7);\n"
            "\twzk_reg_on_nocarrier( \"XlatTemp_on_nocarrier\");\n"
            "\twzk_reg_on_key( \"XlatTemp_on_key_256\", 256);\n"
            "\treturn( wzk_return( 0));\n}\n\n"
            "// proc init\nfunction\nXlatTemp_init()\n{\n"
            "\twzk_bell();\n"
            "\treturn( wzk_return( 4));\n"
            "\treturn( wzk_return( 0));\n}\n\n"
            "// between\n"
            "// on DELAY 5\nfunction\nXlatTemp_on_delay()\n{\n"
            "\treturn( wzk_endon( 1));\n"
            "\treturn( wzk_endon( 3));\n}\n\n"
            "// on DELAY 7\nfunction\nXlatTemp_on_delay()\n{\n"
            "\treturn( wzk_endon( 3));\n}\n\n"
            "// on NOCA\nfunction\nXlatTemp_on_nocarrier()\n{\n"
            "\treturn( wzk_endon( 3));\n}\n\n"
            "// on KEY F1\nfunction\nXlatTemp_on_key_256()\n{\n"
            "\treturn( wzk_endon( 3));\n}\n\n");
}

TEST_F(XlatTest, WrongOnBlocksAndNestingAreReported) {
  // A key of code 0: no registration, and the block's end without a function head.
  std::string out = xlat::xlatfile("ON KEY '^@'\nBELL\nENDON\n", xlat::XLAT_TEXT, "");
  EXPECT_EQ(StatementError(), 2085);
  EXPECT_EQ(out.find("wzk_reg_on_key"), std::string::npos) << out;
  EXPECT_NE(out.find("}\n\n// on KEY '^@'\n\twzk_bell();\n\treturn( wzk_endon( 3));\n}\n\n"),
            std::string::npos)
      << out;
  struct {
    const char *script;
    int error;
  } cases[] = {
      {"ON DELAY 0\nENDON\n", 1221},       {"ON SOMETIME\nENDON\n", 1218},
      {"PROC a\nPROC b\nENDPROC\n", 1206}, {"ON ERROR\nON ABORT\nENDON\n", 1223},
      {"PROC 9lives\nENDPROC\n", 4004},
  };
  for (const auto &c : cases) {
    SetLastErrorCode(0);
    xlat::xlatfile(c.script, xlat::XLAT_TEXT, "");
    EXPECT_EQ(StatementError(), c.error) << c.script;
  }
  // After a PROC the main head comes with the first statement outside it, or at the end.
  out = xlat::xlatfile("PROC a\nENDPROC\n", xlat::XLAT_TEXT, "");
  EXPECT_EQ(out.find("// main\n"), std::string("// XlatTemp.cmd\n").size()) << out;
}

TEST_F(XlatTest, ALongLineArrivesAsTwoLines) {
  // 255 characters make one line; the 45 after them are a line of their own (an unknown word).
  const std::string line = "SEND " + std::string(295, 'a');
  const std::string body = Body(line + "\n");
  EXPECT_EQ(body, "\twzk_send( \"" + std::string(250, 'a') + "\");\n");
  EXPECT_EQ(StatementError(), 1200);
}

TEST_F(XlatTest, LinesEndAtLfOrCtrlZAndCrIsDropped) {
  EXPECT_EQ(Body("BELL\r\nCLS\r\n\x1a"
                 "FLUSH\n"),
            "\twzk_bell();\n\twzk_cls();\n");
  EXPECT_EQ(Body("BELL\x1a"
                 "CLS"),
            "\twzk_bell();\n\twzk_cls();\n");
}

TEST_F(XlatTest, OutputLargerThanTheMemoryBufferIsKeptWhole) {
  std::string script;
  for (int i = 0; i < 1000; ++i) script += "BELL\n";
  const std::string body = Body(script);
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "\twzk_bell();\n";
  EXPECT_EQ(body, expected);
}

TEST_F(XlatTest, EachTranslationReturnsOnlyItsOwnText) {
  const std::string first = xlat::xlatfile("BELL\n", xlat::XLAT_TEXT, "");
  const std::string second = xlat::xlatfile("CLS\n", xlat::XLAT_TEXT, "");
  EXPECT_NE(first.find("wzk_bell"), std::string::npos);
  EXPECT_EQ(second.find("wzk_bell"), std::string::npos);
  EXPECT_NE(second.find("wzk_cls"), std::string::npos);
  EXPECT_EQ(xlat::xlatfile("BELL", 2, ""), "ERR");
}

// Two controls of one process may be driven from two threads: their translations take turns.
TEST_F(XlatTest, TranslationsOnTwoThreadsTakeTurns) {
  const std::string a = "BELL\nIF x eq 1\nDISPLAY \"one\"\nENDIF\nPROC p\nCLS\nENDPROC\n";
  const std::string b = "FOR v IN (1 2) DO DISPLAY v\nON DELAY 2\nHANGUP\nENDON\n";
  const std::string ea = xlat::xlatfile(a, xlat::XLAT_TEXT, "");
  const std::string eb = xlat::xlatfile(b, xlat::XLAT_TEXT, "");
  int wrongA = 0, wrongB = 0;
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) wrongB += xlat::xlatfile(b, xlat::XLAT_TEXT, "") != eb;
  });
  for (int i = 0; i < 50; ++i) wrongA += xlat::xlatfile(a, xlat::XLAT_TEXT, "") != ea;
  other.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);
}

TEST_F(XlatFileTest, FilesAndTheFunctionPrefix) {
  WriteFile(dir + "/Dial.cmd", "DO @init\nPROC init\nBELL\nENDPROC\n");
  // The base name keeps its case; a name without extension is looked for as NAME.cmd.
  std::string out = xlat::xlatfile(dir + "/Dial", xlat::XLAT_FILE, "");
  EXPECT_EQ(out.rfind("// Dial.cmd\n// main\nfunction\nDial()\n{\n\twzk_do( Dial_init());\n", 0), 0u) << out;
  EXPECT_NE(out.find("function\nDial_init()\n"), std::string::npos) << out;

  xlat::SetFunctionPrefix("calc");
  out = xlat::xlatfile(dir + "/Dial.cmd", xlat::XLAT_FILE, dir + "/out.jv");
  EXPECT_EQ(out, "");
  const std::string written = ReadFile(dir + "/out.jv");
  EXPECT_EQ(written.rfind("// Dial.cmd\n// main\nfunction\ncalc()\n{\n\twzk_do( calc_init());\n", 0), 0u)
      << written;
  EXPECT_NE(written.find("function\ncalc_init()\n"), std::string::npos) << written;
  // Text mode keeps its own name.
  EXPECT_NE(xlat::xlatfile("BELL", xlat::XLAT_TEXT, "").find("function\nXlatTemp()\n"), std::string::npos);
  xlat::SetFunctionPrefix({});

  EXPECT_EQ(xlat::xlatfile(dir + "/missing.cmd", xlat::XLAT_FILE, ""), "ERR");
  EXPECT_EQ(xlat::xlatfile(dir + "/Dial.cmd", xlat::XLAT_FILE, dir + "/no/such/dir/x.jv"), "ERR");
  EXPECT_EQ(xlat::LastErrorId(), 0);
}

// Writing the output over the source would empty the script before it is read.
TEST_F(XlatFileTest, OutputNamingTheSourceIsRefused) {
  WriteFile(dir + "/same.jv", "BELL\n");
  EXPECT_EQ(xlat::xlatfile(dir + "/same.jv", xlat::XLAT_FILE, dir + "/./same.jv"), "ERR");
  EXPECT_EQ(ReadFile(dir + "/same.jv"), "BELL\n");
}

// The text-mode source goes through a temporary file of its own, which does not stay behind.
TEST_F(XlatFileTest, TextModeLeavesNoTemporaryFile) {
  const auto old = getenv("TMPDIR") ? std::string(getenv("TMPDIR")) : std::string();
  setenv("TMPDIR", dir.c_str(), 1);
  EXPECT_NE(xlat::xlatfile("BELL\n", xlat::XLAT_TEXT, "").find("wzk_bell"), std::string::npos);
  if (old.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", old.c_str(), 1);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// The console program, run as its user runs it.
struct RunResult {
  int status = -1;
  std::string out;
};

RunResult RunXlat32(const std::string &args, const std::string &cwd) {
  RunResult r;
  const std::string cmd = "cd '" + cwd + "' && '" ZEL_BIN_DIR "/XLAT32' " + args + " </dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST_F(XlatFileTest, ConsoleProgram) {
  RunResult r = RunXlat32("", dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "WZK Translator v1.63.5\r\nUsage: wzkxlat [-d][-n] filelist...\r\n");

  std::filesystem::create_directory(dir + "/old.v2");
  WriteFile(dir + "/good.cmd", "BELL\n");
  WriteFile(dir + "/old.v2/prog", "CLS\n");
  WriteFile(dir + "/old.v2/prog.cmd", "HANGUP\n");
  WriteFile(dir + "/bad.cmd", "IF a eq\n");
  r = RunXlat32("good.cmd missing old.v2/prog", dir);
  EXPECT_EQ(r.status, 0) << r.out;  // a file that cannot be opened is no translation error
  EXPECT_NE(ReadFile(dir + "/good.jv").find("\twzk_bell();\n"), std::string::npos);
  EXPECT_NE(r.out.find("Can't open missing.cmd\r\n"), std::string::npos) << r.out;
  // The output of a name without extension goes beside it; a "." of a folder is no extension.
  EXPECT_NE(ReadFile(dir + "/old.v2/prog.jv").find("\twzk_hangup();\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/old.jv"));

  r = RunXlat32("-x bad.cmd", dir);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out,
            "WZK Translator v1.63.5\r\n[ Translating bad.cmd ]\r\n"
            "*** Error in script text at \"\"...\r\nIF a eq\r\n"
            "*** Translation Error #1166: More input expected\r\n");
  EXPECT_NE(ReadFile(dir + "/bad.jv").find("//IF a eq\n"), std::string::npos);

  // Console messages go to the trace; one byte is read after each error (none is there).
  r = RunXlat32("-dn bad.cmd", dir);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
}

}  // namespace
