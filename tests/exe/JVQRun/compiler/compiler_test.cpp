// The compiler against the engine: lexer quirks, code shapes, diagnostics, the compile entries and
// the script corpus (every tests/exe/JVQRun/scripts/NAME.src with its NAME.out and NAME.err).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/disasm.h"
#include "exe/JVQRun/engine/engine_fixture.h"
#include "exe/JVQRun/engine/module.h"
#include "exe/JVQRun/engine/opcodes.h"
#include "platform/dynlib.h"
#include "table_writer.h"
#include "util/paths.h"
#include "util/strings.h"

namespace {

using jvqtest::CapturedErr;
using jvqtest::CapturedOut;

// Gives each test an initialised engine with the message texts loaded, which the tests that
// compare whole reports depend on.
class CompilerTest : public jvqtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The directory is set before the load, so that the strings library comes from the build
    // output. TearDown undoes the steps in the opposite order.
    plat::setInstallDirForTest(ZEL_BIN_DIR);
    LoadStringsDLL();
  }
  void TearDown() override {
    FreeStringsDLL();
    plat::setInstallDirForTest({});
    EngineTest::TearDown();
  }
  // The byte code of a compiled global function.
  static std::string CodeOf(const char *name) {
    // Goes from the symbol to its value and on to cell 0 of the function, which holds the byte
    // code as a string. The marker texts make a failed lookup show up in the comparison instead of
    // reading a wrong record.
    jvq::JVQValue s = jvq::DictFind(jvq::g_roots.sym, name);
    if (s.tag != jvq::T_SYMBOL) return "<none>";
    jvq::JVQValue f = jvq::Rec<jvq::SymbolRec>(s)->value;
    if (f.tag != jvq::T_FUNCTION) return "<not a function>";
    return std::string(jvq::StrView(*jvq::VecCell(f, 0)));
  }
  static std::string Asm(const std::string &text) {
    // Turns the assembled bytes into a string, so that they compare directly with what CodeOf
    // returns.
    jvqtest::Bytes b = jvqtest::Assemble(text);
    return std::string(b.begin(), b.end());
  }
};

// A text of n characters in lines of 100.
std::string LongText(int n) {
  std::string t;
  // The line breaks are needed because the lexer refuses source lines over 510 characters.
  // Positions 99, 199 and so on become newlines, so 1025 characters hold ten of them.
  for (int i = 0; i < n; ++i) t += (i % 100 == 99) ? '\n' : 'q';
  return t;
}

// The 32-bit wrap of the decimal number of n ones.
std::string Wrapped(int n) {
  // Unsigned arithmetic wraps by definition, where a signed overflow would be undefined. Eleven
  // ones, 11111111111, leave 2521176519 modulo 2^32, which reads as -1773790777 when signed.
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v * 10u + 1u;
  return std::to_string(static_cast<int32_t>(v));
}

// Lexes text to "token[=value] ..." or "error N".
std::string Lex(const std::string &text) {
  jvq::CompileContext cx;
  jvq::PushSource(cx, jvq::OpenMemStream(text.data(), text.size(), "r"), "<stream>", 0, false);
  std::string out;
  try {
    // The bound ends the loop even if the lexer never reports the end of the text.
    for (int i = 0; i < 100; ++i) {
      int t = jvq::NextToken(cx);
      if (t == jvq::TK_EOF) break;
      if (!out.empty()) out += ' ';
      out += jvq::TokenName(t);
      // The values live in the context and belong to the latest token, so they are read before the
      // next call to NextToken.
      if (t == jvq::TK_INTEGER) out += "=" + std::to_string(cx.intValue);
      if (t == jvq::TK_FLOAT) out += "=" + std::to_string(cx.floatValue);
      if (t == jvq::TK_IDENT) out += "=" + std::string(cx.ident);
      if (t == jvq::TK_STRING) out += "=" + cx.str;
    }
  } catch (const jvq::CompileFailure &f) {
    // The error replaces the tokens gathered so far: "#define A A" followed by A yields just
    // "error 4630".
    out = "error " + std::to_string(f.id);
  }
  return out;
}

TEST_F(CompilerTest, LexerQuirks) {
  // These two pairs sit on either side of a limit: 66 characters for an identifier and 510 for a
  // source line, not counting its newline.
  const std::string id66(66, 'a'), id67(67, 'a');
  const std::string line510(510, ' '), line511(511, ' ');
  // Some values need working out. 017 is octal, 1 * 8 + 7 = 15; 1x2 gives 18, which is 0x12, so
  // the digit before the x counts; 4294967297 is 2^32 + 1 and wraps to 1. A directive counts only
  // when # is the first character of its line, so " #define" with a leading blank is an ordinary
  // identifier.
  struct {
    std::string src, tokens;
  } cases[] = {
      {"0x", "<integer>=0"},
      {"0", "<integer>=0"},
      {"017", "<integer>=15"},
      {"09", "error 4603"},
      {"1x2", "<integer>=18"},
      {"0x1F", "<integer>=31"},
      {"12L", "<integer>=12"},
      {"12l", "<integer>=12 <identifier>=l"},
      {".5", "<float>=0.500000"},
      {"5.", "<float>=5.000000"},
      {"1.0e5", "<float>=100000.000000"},
      {"1e5", "error 4603"},
      {"4294967297", "<integer>=1"},  // decimal literals past 32 bits wrap
      {"a.b", "<identifier>=a . <identifier>=b"},
      {"a%=b", "<identifier>=a %= <identifier>=b"},
      {"x >>>= 1 >>> >>= >>", "<identifier>=x >>>= <integer>=1 >>> >>= >>"},
      {"a||b|=c|d", "<identifier>=a || <identifier>=b |= <identifier>=c | <identifier>=d"},
      {"'ab' \"ab\"", "<string>=ab <string>=ab"},
      {R"("a\tb\x41\101\q")", "error 4604"},
      {R"("a\x41\101")", "<string>=aAA"},
      {"\"a\\\nb\"", "<string>=ab"},
      {"\"open\nend", "<string>=open\nend\n"},
      {"WHILE while #define #include $Outer",
       "<identifier>=WHILE while <identifier>=#define include <identifier>=$Outer"},
      {"a /* never closed", "<identifier>=a"},
      {"a // c\nb", "<identifier>=a <identifier>=b"},
      {"#define A A\nA", "error 4630"},
      {"#define E\nE x E", "<identifier>=x"},
      {"#define M 5\r\nM;\r\n", "<integer>=5 ;"},
      {" #define M 5\nM", "<identifier>=#define <identifier>=M <integer>=5 <identifier>=M"},
      {"#if 0\n#define M 5\n#bogus\n#endif\nM", "<identifier>=M"},
      {"#if\n", "error 4602"},
      {"#ifdef 1\n", "error 4602"},
      {id66, "<identifier>=" + id66},
      {id67, "error 4620"},
      {line510 + "\nx", "<identifier>=x"},
      {line511 + "\nx", "error 4622"},
      {std::string(507, '1'), "<integer>=" + Wrapped(507)},
      {std::string(508, '1'), "error 4603"},  // number text past its buffer
      {"\"" + LongText(1025) + "\"", "<string>=" + LongText(1025)},
      {"\"" + LongText(1026) + "\"", "error 4604"},  // string past its buffer
  };
  // The source is cut to 40 characters in the failure message, as some cases run past a thousand.
  for (const auto &c : cases) EXPECT_EQ(Lex(c.src), c.tokens) << c.src.substr(0, 40);
}

TEST_F(CompilerTest, TokenNames) {
  EXPECT_STREQ(jvq::TokenName(0), "<eof>");
  EXPECT_STREQ(jvq::TokenName(';'), ";");
  EXPECT_STREQ(jvq::TokenName(278), "||");
  EXPECT_STREQ(jvq::TokenName(287), "|=");
  // A number without a token of its own has an empty name, not a null pointer.
  EXPECT_STREQ(jvq::TokenName(306), "");
  EXPECT_STREQ(jvq::TokenName(318), "typeof");
  // 0x141 is 0x100 + 0x41, and the name shown is the character of the low byte, 'A'.
  EXPECT_STREQ(jvq::TokenName(0x141), "A");
  EXPECT_EQ(jvq::KeywordToken("farstring"), 301);
  // Two spellings share one token number, so the number alone does not tell which of them was
  // written.
  EXPECT_EQ(jvq::KeywordToken("varargs"), 301);
  EXPECT_EQ(jvq::KeywordToken("Var"), jvq::TK_IDENT);
  // A byte above 0x7f is negative where char is signed; the lookup must still answer with a plain
  // identifier.
  EXPECT_EQ(jvq::KeywordToken("\xfe"), jvq::TK_IDENT);
}

// Compares compiled functions byte for byte with hand-written assembly, so a change in instruction
// choice fails even if the function still computes the same.
TEST_F(CompilerTest, CodeShapes) {
  // ARGCNT includes "this", and AREF counts back from the last argument: in f(a, b), b is 0 and a
  // is 1. Numbers take the narrowest form that holds them, so -129 needs NUM16. Constants are
  // folded, with 1 / 0 giving 0 and the overflowing division by -1 keeping -2147483648. The last
  // RETURN is added even after an explicit one. In a++, DEC brings back the old value after the
  // store.
  struct {
    const char *src, *code;
  } cases[] = {
      {"function f() { local x; x = 5; }", "PUSHNIL; NUM8 5; TSET 0; RETURN"},
      {"function f() { local x; x = 300; }", "PUSHNIL; NUM16 300; TSET 0; RETURN"},
      {"function f() { local x; x = 70000; }", "PUSHNIL; NUM32 70000; TSET 0; RETURN"},
      {"function f() { local x; x = -129; }", "PUSHNIL; NUM16 -129; TSET 0; RETURN"},
      {"function f() { return 2 + 3 * 4; }", "NUM8 14; RETURN; RETURN"},
      {"function f() { return 1 / 0; }", "NUM8 0; RETURN; RETURN"},
      {"function f() { return (-2147483647 - 1) / -1; }", "NUM32 -2147483648; RETURN; RETURN"},
      {"function f(a, b) { return a - b; }", "ARGCNT 3; AREF 1; PUSH; AREF 0; SUB; RETURN; RETURN"},
      {"function f(a) { return this; }", "ARGCNT 2; AREF 1; RETURN; RETURN"},
      {"function f() { local a, b; }", "TSPACE 2; RETURN"},
      {"function f(x) { x(1); }", "ARGCNT 2; AREF 0; PUSH; NIL; PUSH; NUM8 1; CALL 2; RETURN"},
      {"function f() { while (1) break; }", "top: NUM8 1; BRF out; BR out; BR top; out: RETURN"},
      {"function f() { for (;;) continue; }", "top: BR body; step: BR top; body: BR step; BR step; RETURN"},
      {"function f(a) { return a && 0 && 1; }",
       "ARGCNT 2; AREF 0; BRF l; NUM8 0; BRF l; NUM8 1; l: RETURN; RETURN"},
      {"function f(a) { a++; }", "ARGCNT 2; AREF 0; INC; ASET 0; DEC; RETURN"},
      // A break or continue that leaves a switch for its loop drops the switch value first.
      {"function f() { for (;;) switch (0) { default: continue; } }",
       "top: BR body; step: BR top; body: NUM8 0; PUSH; POP; BR step; POP; BR step; RETURN"},
      {"function f() { while (1) switch (0) { case 0: { break; } } }",
       "top: NUM8 1; BRF out; NUM8 0; PUSH; NUM8 0; SWNE end; POP; BR out; end: POP; BR top; out: RETURN"},
      {"function f() { l: switch (0) { default: goto l; } }",
       "l: NUM8 0; PUSH; BR stub; POP; RETURN; stub: POP; BR l"},
      {"function f() { while (1) switch (0) { case 0: break; } }",
       "top: NUM8 1; BRF out; NUM8 0; PUSH; NUM8 0; SWNE end; BR end; end: POP; BR top; out: RETURN"},
  };
  for (const auto &c : cases) {
    CapturedErr().clear();
    // The loop stops on a failed compile, since every case defines f and CodeOf could otherwise
    // read the function left by the case before.
    ASSERT_EQ(jvq::CompileString(c.src), 1) << c.src << "\n" << CapturedErr();
    EXPECT_EQ(CodeOf("f"), Asm(c.code)) << c.src;
  }
}

TEST_F(CompilerTest, LiteralsPast255UseTheLongOpcodes) {
  std::string src = "function f() {";
  // Every round adds a new name and a new string, so the literal numbers outgrow one byte partway
  // through the function. Each assignment has its own line to stay within the line limit.
  for (int i = 0; i < 300; ++i) src += "\n _s" + std::to_string(i) + " = \"t" + std::to_string(i) + "\";";
  src += " }";
  ASSERT_EQ(jvq::CompileString(src.c_str()), 1) << CapturedErr();
  std::string code = CodeOf("f");
  EXPECT_NE(code.find(static_cast<char>(jvq::OP_LITW)), std::string::npos);
  EXPECT_NE(code.find(static_cast<char>(jvq::OP_SETW)), std::string::npos);
  // Finding the opcodes does not show that their operands are right; running the function and
  // printing the last and first variable does.
  ASSERT_EQ(jvq::CompileString("f(); _println(_s299, _s0);"), 1);
  EXPECT_EQ(CapturedOut(), "t299t0\n");
}

// Checks whole reports, including the CR-LF ends and the caret. The caret stands under the last
// character of the token read last: under the k of "break", and at the closing brace for a missing
// label, which is known only when the function ends. A leading tab is repeated in the caret line,
// so the columns agree at any tab width.
TEST_F(CompilerTest, Diagnostics) {
  struct {
    const char *src, *report;
  } cases[] = {
      {"x = 1\ny = 2;\n",
       ">>> <stream>(2) : error C4641: Expecting ';', found '<identifier>'\r\ny = 2;\n^\r\n"},
      {"\tx = (1 +;\n", ">>> <stream>(1) : error C4617: Expecting a primary expression\r\n\tx = (1 +;\n\t        ^\r\n"},
      {"a = b = 1;\n", ">>> <stream>(1) : error C4618: Expecting an lvalue\r\na = b = 1;\n      ^\r\n"},
      {"break;\n", ">>> <stream>(1) : error C4605: Break outside of loop\r\nbreak;\n    ^\r\n"},
      {"local x;\n", ">>> <stream>(1) : error C4647: Can't allocate local variable storage here\r\nlocal x;\n    ^\r\n"},
      {"function f() { goto nowhere; }\n",
       ">>> <stream>(1) : error C4639: No goto label found\r\nfunction f() { goto nowhere; }\n"
       "                             ^\r\n"},
      {"5 = 3;\n", ">>> <stream>(1) : error C4627: Lvalue required\r\n5 = 3;\n     ^\r\n"},
  };
  for (const auto &c : cases) {
    CapturedErr().clear();
    EXPECT_EQ(jvq::CompileString(c.src), -1) << c.src;
    EXPECT_EQ(CapturedErr(), c.report) << c.src;
  }
}

TEST_F(CompilerTest, WithoutTheStringsLibraryTheReportSaysTheNumber) {
  // Freeing the library is not enough: the install directory is moved as well, so that the report
  // cannot find the texts there again.
  FreeStringsDLL();
  plat::setInstallDirForTest("/nonexistent");
  EXPECT_EQ(jvq::CompileString("break;\n"), -1);
  EXPECT_EQ(CapturedErr(), ">>> <stream>(1) : error C4605: Error #4605 (no strings file)\r\nbreak;\n    ^\r\n");
}

TEST_F(CompilerTest, LimitsAreReported) {
  std::string args = "function f(";
  // The 255 parameters and "this" make 256, one more than the one-byte operand of ARGCNT can hold.
  // The newlines keep the list within the line limit.
  for (int i = 0; i < 255; ++i) args += (i ? ",\na" : "a") + std::to_string(i);
  args += ") {}";
  EXPECT_EQ(jvq::CompileString(args.c_str()), -1);
  EXPECT_NE(CapturedErr().find("C4649"), std::string::npos);
  std::string nest = "function f() {";
  // Eleven loops, each the body of the one before, go past the nesting limit for loops.
  for (int i = 0; i < 11; ++i) nest += "while(1)";
  nest += ";}";
  CapturedErr().clear();
  EXPECT_EQ(jvq::CompileString(nest.c_str()), -1);
  EXPECT_NE(CapturedErr().find("C4632"), std::string::npos);
  // Builds a vector of n ones and prints its size, so the accepted length of 255 is checked by
  // running it and 256 by its refusal.
  auto vector = [](int n) {
    std::string vec = "x = [";
    for (int i = 0; i < n; ++i) vec += i ? ",\n1" : "1";
    return vec + "]; _println(_sizeof(x));";
  };
  CapturedErr().clear();
  EXPECT_EQ(jvq::CompileString(vector(255).c_str()), 1) << CapturedErr();
  EXPECT_EQ(CapturedOut(), "255\n");
  EXPECT_EQ(jvq::CompileString(vector(256).c_str()), -1);
  EXPECT_NE(CapturedErr().find("C4548"), std::string::npos);
}

// Deep nesting is a compile error, not a crash of the recursive reader; the depths that real
// scripts reach (a long "else if" chain, a few hundred nested parentheses) still compile.
TEST_F(CompilerTest, DeepNestingIsReportedAndOrdinaryNestingCompiles) {
  // The pieces end in a newline where they are repeated thousands of times; otherwise the line
  // length would be refused before the depth was reached.
  auto repeat = [](const std::string &piece, int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += piece;
    return t;
  };
  // The first "if" sets x to 1, so none of the else arms runs, not even the one that tests for 1,
  // and the program prints 1 for any n.
  auto elseIfs = [](int n) {
    std::string t = "var x = 0;\nif (x == 0) x = 1;\n";
    for (int i = 0; i < n; ++i) t += "else if (x == " + std::to_string(i + 1) + ") x = 2;\n";
    return t + "_println(x);\n";
  };
  struct Case {
    const char *what;
    std::string source;
    bool compiles;
  };
  const int deep = 50000;
  const Case cases[] = {
      {"parentheses", "x = " + repeat("(\n", deep) + "1" + repeat(")\n", deep) + ";", false},
      {"unary minus", "x = " + repeat("-\n", deep) + "1;", false},
      {"vectors", "x = " + repeat("[\n", deep) + "1" + repeat("]\n", deep) + ";", false},
      {"blocks", "function f() {" + repeat("{\n", deep) + repeat("}\n", deep) + "}", false},
      {"governed statements", repeat("if (1)\n", deep) + ";", false},
      {"200 parentheses", "x = " + repeat("(\n", 200) + "1" + repeat(")\n", 200) + "; _println(x);", true},
      {"1000 else-if arms", elseIfs(1000), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CapturedErr().clear();
    CapturedOut().clear();
    EXPECT_EQ(jvq::CompileString(c.source.c_str()), c.compiles ? 1 : -1) << CapturedErr();
    // Ties the outcome to this one error number: a deep source refused for another reason fails
    // the test, and so does an accepted source that reports it.
    EXPECT_EQ(CapturedErr().find("C4651") != std::string::npos, !c.compiles) << CapturedErr();
    if (c.compiles) {
      EXPECT_EQ(CapturedOut(), "1\n");
    }
  }
}

TEST_F(CompilerTest, CompileEntryAndOuterScope) {
  // An error in the second function leaves the first one defined and callable.
  EXPECT_EQ(jvq::CompileString("function one() { return 1; }\nfunction two() { return ; ; + }\n"), -1);
  EXPECT_EQ(jvq::CompileString("_println(one());"), 1);
  // The output is not cleared before the next step, which is why the later check expects this 1 in
  // front of its own 0.
  EXPECT_EQ(CapturedOut(), "1\n");
  // Each compile starts a fresh "$Outer": the earlier top-level statement does not run again.
  EXPECT_EQ(jvq::CompileString("var n = 0; function bump() { n = n + 1; }"), 1);
  EXPECT_EQ(jvq::CompileString("_println(n);"), 1);
  EXPECT_EQ(CapturedOut(), "1\n0\n");
  // Compiles nest: code run from "$Outer" compiles again.
  CapturedOut().clear();
  // The arguments are evaluated before the outer print. The first inner compile prints 7 and
  // returns 1, the second fails with -1, and the two results are then printed side by side as
  // "1-1".
  EXPECT_EQ(jvq::CompileString("_println(_CompileString(\"_println(7);\"), _CompileString(\"+\"));"), 1);
  EXPECT_EQ(CapturedOut(), "7\n1-1\n");
  // Method declarations compile; a call reports that no class-method linkage exists.
  SetLastErrorCode(0);
  // The compile still returns 1, because the failure happens while the code runs. It shows only in
  // the last error code, so that is reset first.
  EXPECT_EQ(jvq::CompileString("class K { method int m(int) = 1; }; var k = new K; k.m(1);"), 1);
  EXPECT_EQ(LastError(), 4526);
  // A missing file is 0, not a compile error.
  EXPECT_EQ(jvq::CompileFile("/nonexistent/x.src"), 0);
}

TEST_F(CompilerTest, ACollectionDuringACompileKeepsEveryLiteral) {
  // Enough distinct long literals that the heap collects while the function is compiled.
  const std::string pad(200, 'p');
  std::string src = "function f() { local n = 0;\n";
  for (int i = 0; i < 6000; ++i) src += "n = \"" + std::to_string(i) + pad + "\";\n";
  src += "return n; }\n";
  size_t before = jvq::GetHeapStats().collections;
  ASSERT_EQ(jvq::CompileString(src.c_str()), 1) << CapturedErr().substr(0, 300);
  // Without this check the test could pass with no collection during the compile, and would then
  // show nothing.
  EXPECT_GT(jvq::GetHeapStats().collections, before);
  jvq::GarbageCollect();
  // Another compile after the collection allocates again, so a literal that had been freed by
  // mistake is likely to be overwritten before the check below.
  ASSERT_EQ(jvq::CompileString("function g(v) { return v[0]; }"), 1);
  jvq::JVQValue s = jvq::DictFind(jvq::g_roots.sym, "f");
  jvq::JVQValue fn = jvq::Rec<jvq::SymbolRec>(s)->value;
  ASSERT_EQ(fn.tag, jvq::T_FUNCTION);
  int strings = 0;
  // Literals start at cell 3, so cell i must hold text number i - 3. The local n adds no symbol to
  // the list, which keeps the numbering free of gaps.
  for (uint32_t i = 3; i < jvq::VecCount(fn); ++i) {
    jvq::JVQValue l = *jvq::VecCell(fn, i);
    if (l.tag == jvq::T_STRING && jvq::StrView(l) == std::to_string(i - 3) + pad) ++strings;
  }
  EXPECT_EQ(strings, 6000);
}

std::string ReadFile(const std::string &path, bool *found = nullptr) {
  std::ifstream in(path, std::ios::binary);
  // A missing file reads as empty text, so found is the way to tell it from an empty one. The
  // corpus test uses this to learn whether a script has an expected error report.
  if (found) *found = static_cast<bool>(in);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(CompilerTest, ScriptCorpus) {
  std::vector<std::string> names;
  DIR *d = opendir(JVQ_SCRIPTS_DIR);
  ASSERT_NE(d, nullptr);
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    // The size test leaves out a file called just ".src", whose base name would be empty.
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".src") == 0) names.push_back(n.substr(0, n.size() - 4));
  }
  closedir(d);
  // readdir gives no fixed order; sorting makes the runs and their failures repeatable.
  std::sort(names.begin(), names.end());
  // An empty folder would otherwise let the test pass without running a script.
  ASSERT_FALSE(names.empty());
  for (const std::string &n : names) {
    SCOPED_TRACE(n);
    CapturedOut().clear();
    CapturedErr().clear();
    std::string base = std::string(JVQ_SCRIPTS_DIR) + "/" + n;
    bool hasErr = false;
    std::string err = ReadFile(base + ".err", &hasErr);
    // Run from the corpus folder: reports name the file as given, and includes are relative.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(JVQ_SCRIPTS_DIR), 0);
    int r = jvq::CompileFile((n + ".src").c_str());
    // The old folder is restored before the expected output is read, since base may be a relative
    // path.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(CapturedOut(), ReadFile(base + ".out"));
    // The result is not compared when a report is expected, because a script that compiles and
    // then fails while running can still return 1.
    if (hasErr) {
      EXPECT_EQ(CapturedErr(), err);
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(CapturedErr(), "");
    }
  }
}

}  // namespace

namespace {

// Returns the disassembly of a global function, or of a member when a class is named, in which
// case the class record's own dictionary is searched. The tags are not checked, so the names must
// already be defined.
std::string Listing(const char *name, const char *cls = nullptr) {
  jvq::JVQValue dict = jvq::g_roots.sym;
  if (cls) dict = jvq::Rec<jvq::ClassRec>(jvq::Rec<jvq::SymbolRec>(jvq::DictFind(jvq::g_roots.cls, cls))->value)->fdict;
  jvq::JVQValue f = jvq::Rec<jvq::SymbolRec>(jvq::DictFind(dict, name))->value;
  jvq::Stream *s = jvq::OpenMemStream(nullptr, 0, "w");
  jvq::DisassembleFunction(nullptr, s, f);
  // The buffer can be null, which a std::string must not be built from.
  std::string text = s->buffer() ? s->buffer() : "";
  delete s;
  return text;
}

TEST_F(CompilerTest, GoldenDisassemblies) {
  ASSERT_EQ(jvq::CompileString("function f(a) { local t; t = 300; return a + \"x\" + 5 + 70000; }\n"
                               "class C { m(); };\nfunction C::m() { return -129; }\n"),
            1)
      << CapturedErr();
  // Operands are stored low byte first: 300 is 0x012c and appears as 2c 01, and 70000 is 0x11170
  // and appears as 70 11 01 00. LIT 03 names cell 3 of the function, its first literal.
  EXPECT_EQ(Listing("f"),
            "f            0000 2f 02          ARGCNT 02\r\n"
            "f            0002 38             PUSHNIL\r\n"
            "f            0003 2d 2c 01       NUM16 300\r\n"
            "f            0006 27 00          TSET 00\t; \r\n"
            "f            0008 24 00          AREF 00\t; \r\n"
            "f            000a 05             PUSH\r\n"
            "f            000b 1b 03          LIT  03\t; \"x\"\r\n"
            "f            000d 08             ADD\r\n"
            "f            000e 05             PUSH\r\n"
            "f            000f 2c 05          NUM8 5\r\n"
            "f            0011 08             ADD\r\n"
            "f            0012 05             PUSH\r\n"
            "f            0013 2e 70 11 01 00 NUM32 70000\r\n"
            "f            0018 08             ADD\r\n"
            "f            0019 1c             RETURN\r\n"
            "f            001a 1c             RETURN\r\n");
  EXPECT_EQ(Listing("m", "C"),
            "C::m         0000 2d 7f ff       NUM16 -129\r\n"
            "C::m         0003 1c             RETURN\r\n"
            "C::m         0004 1c             RETURN\r\n");
  // An opcode 0 is unknown and advances by one.
  jvqtest::DefineGlobal("raw", jvqtest::MakeFunction("raw", "RETURN"));
  jvq::JVQValue raw = jvq::Rec<jvq::SymbolRec>(jvq::DictFind(jvq::g_roots.sym, "raw"))->value;
  // The explicit length keeps the leading zero byte, which would end a plain C string. The root
  // protects the new string from a collection until the function refers to it.
  jvq::GcRoot code(jvq::NewStringOf(std::string("\0\x1c", 2)));
  *jvq::VecCell(raw, 0) = code.v;
  EXPECT_EQ(Listing("raw"), "raw          0000 00       <UNKNOWN>\r\nraw          0001 1c             RETURN\r\n");
}

}  // namespace

namespace {

std::string TempPath(const char *name) {
  const char *dir = std::getenv("TMPDIR");
  // The process id keeps test runs that go on at the same time apart; an unset or empty TMPDIR
  // falls back to /tmp.
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

// Takes over the stream and deletes it after copying the text, so the caller must not use it
// again.
std::string MemText(jvq::Stream *s) {
  std::string text = s->buffer() ? s->buffer() : "";
  delete s;
  return text;
}

// A compile outside the outer scope takes declarations only; the entries raise the scope for the
// compile and the run of "$Outer", and nested compiles keep it raised.
TEST_F(CompilerTest, OuterScopeCounter) {
  // Calls CompileStream without an OuterScope, which leaves the level at 0, unlike CompileString.
  auto direct = [](const char *text) {
    jvq::CompileContext cx;
    return jvq::CompileStream(cx, jvq::OpenMemStream(text, std::strlen(text), "r"), "<stream>", 0);
  };
  EXPECT_EQ(jvq::OuterScope::Level(), 0);
  EXPECT_EQ(direct("function g() { return 2; } var plain; class K { a; };"), 1);
  // Declarations alone leave no "$Outer" behind, as there is nothing to run.
  EXPECT_EQ(jvq::DictFind(jvq::g_roots.sym, "$Outer").tag, jvq::T_UNDEF);
  // "var plain;" was accepted above, but "var v = 1;" is refused, because its initialiser needs
  // code at the top level.
  struct {
    const char *src;
    int id;
  } refused[] = {{"g();", 4614}, {"var v = 1;", 4648}, {"for (;;) ;", 4614}};
  for (const auto &r : refused) {
    CapturedErr().clear();
    EXPECT_EQ(direct(r.src), -1) << r.src;
    EXPECT_NE(CapturedErr().find("C" + std::to_string(r.id)), std::string::npos) << CapturedErr();
  }
  // The inner compile runs while the arguments are evaluated and prints 3 first; then the outer
  // print writes g(), a blank and the inner result, "2 1".
  EXPECT_EQ(jvq::CompileString("_println(g(), \" \", _CompileString(\"_println(g() + 1);\"));"), 1);
  EXPECT_EQ(CapturedOut(), "3\n2 1\n");
  EXPECT_EQ(jvq::OuterScope::Level(), 0);
  // JVQInit entered the compile built-ins by itself.
  jvq::JVQValue cf = jvq::DictFind(jvq::g_roots.sym, "_CompileFile");
  ASSERT_EQ(cf.tag, jvq::T_SYMBOL);
  EXPECT_EQ(jvq::Rec<jvq::SymbolRec>(cf)->value.tag, jvq::T_INTERNAL);
}

TEST_F(CompilerTest, ListArgsAndTemps) {
  jvq::CompileContext cx;
  jvq::Stream *s = jvq::OpenMemStream(nullptr, 0, "w");
  // With no code buffer this writes nothing, so the text checked below comes from the second call
  // alone.
  jvq::ListArgsAndTemps(cx, s);  // no function being compiled
  cx.buffers.push_back(std::make_unique<jvq::CodeBuffer>());
  // The names are held in declared order with "this" in front, but listed from the last one back,
  // so A00 is "second". This is the numbering AREF uses; locals keep their own order.
  cx.buffers.back()->args = {"this", "first", "second"};
  cx.buffers.back()->locals = {"t", "u"};
  jvq::ListArgsAndTemps(cx, s);
  EXPECT_EQ(MemText(s),
            "A00 second      \r\nA01 first       \r\nA02 this        \r\n"
            "T00 t           \r\nT01 u           \r\n");
}

TEST_F(CompilerTest, SymbolDumps) {
  // Gives the tables one symbol of each kind that the dumps tell apart: inherited and static data,
  // a function, methods, a builtin, numbers, a list and a symbol without a value.
  ASSERT_EQ(jvq::CompileString("class B { x; };\nclass D : B { y; static s; m(); method int n(int) = 3; };\n"
                               "function D::m() { return y; }\n"
                               "extern int twice(int, string) = builtin(7);\n"
                               "var num = 42, list = {a: 1, b: \"two\"}; later;\n"),
            1)
      << CapturedErr();
  // Dumps a single global; the false argument leaves a body that is still on disk unread.
  auto line = [](const char *name) {
    jvq::Stream *s = jvq::OpenMemStream(nullptr, 0, "w");
    jvq::DumpSymbol(s, jvq::DictFind(jvq::g_roots.sym, name), false);
    return MemText(s);
  };
  EXPECT_EQ(line("num"), "num             Static Data (number)   value: 42\r\n");
  EXPECT_EQ(line("later"), "later           Incomplete  (undefined) value: nil\r\n");
  // Only the part in front of the value is compared.
  EXPECT_EQ(line("twice").substr(0, 46), "twice           Extern      (BUILTIN)  value: ");
  // After the leading c, the signature has one letter for the result and one for each parameter:
  // int twice(int, string) gives "ciis".
  EXPECT_NE(line("twice").find(" sig: ciis\r\n"), std::string::npos) << line("twice");
  std::string l = line("list");
  EXPECT_NE(l.find(" len 2 ["), std::string::npos) << l;
  EXPECT_NE(l.find("a:1"), std::string::npos) << l;
  EXPECT_NE(l.find("b:two"), std::string::npos) << l;
  // A symbol still on disk shows its module without its body being read.
  jvq::JVQValue later = jvq::DictFind(jvq::g_roots.sym, "later");
  // The flag and module number are set by hand to imitate a symbol not yet read. The flags are put
  // back afterwards, as the tables are dumped and written to a module further down.
  jvq::Rec<jvq::SymbolRec>(later)->flags = jvq::SYM_ONDISK;
  jvq::Rec<jvq::SymbolRec>(later)->module = 2;
  EXPECT_EQ(line("later").substr(0, 28), "later           Ondisk 2    ");
  jvq::Rec<jvq::SymbolRec>(later)->flags = 0;

  jvq::Stream *s = jvq::OpenMemStream(nullptr, 0, "w");
  jvq::DumpSymbols(s, jvq::g_roots.cls, false);
  std::string all = MemText(s);
  size_t d = all.find("D               Class       (CLASS)    value: #<Class-D>\r\n");
  ASSERT_NE(d, std::string::npos) << all;
  std::string dPart = all.substr(d);
  EXPECT_NE(dPart.find("\r\n\tbase: #<Class-B>\r\n"), std::string::npos) << dPart;
  EXPECT_NE(dPart.find("\r\n\tmembers/functions:\r\n"), std::string::npos) << dPart;
  // The value 1 of y is its position: the inherited x comes before it.
  for (const char *member : {"y               Data        (number)   value: 1\r\n",
                             "s               Static Data (undefined) value: nil\r\n",
                             "m               Func        (function) value: #<Bytecode-",
                             "n               Method      (BUILTIN)  value: #<BuiltIn-"})
    EXPECT_NE(dPart.find(member), std::string::npos) << member << "\n" << dPart;
  EXPECT_NE(dPart.find(" sig: cii\r\n"), std::string::npos) << dPart;

  // Loaded lazily, the classes are on disk; reading the bodies shows them whole.
  const std::string path = TempPath("dumps.jvq");
  // The writer takes its data from the live tables, so it has to run before JVQTerm ends the
  // engine.
  ASSERT_TRUE(jvqtest::TableWriter().write(path));
  jvq::JVQTerm();
  ASSERT_EQ(jvq::JVQInit(), 1);
  ASSERT_NE(jvq::JVQLoadModule(path.c_str(), 0), 0);
  // The name is removed before the bodies are read, so the loaded module must not need to open the
  // path again.
  std::remove(path.c_str());
  s = jvq::OpenMemStream(nullptr, 0, "w");
  jvq::DumpSymbols(s, jvq::g_roots.cls, false);
  std::string lazy = MemText(s);
  EXPECT_NE(lazy.find("D               Ondisk 1    (number)   value: "), std::string::npos) << lazy;
  s = jvq::OpenMemStream(nullptr, 0, "w");
  jvq::DumpSymbols(s, jvq::g_roots.cls, true);
  std::string read = MemText(s);
  // With true as the last argument the bodies are read, and the entry that was just "Ondisk 1"
  // shows its class and base.
  d = read.find("D               Class       (CLASS)    value: #<Class-D>\r\n\tbase: #<Class-B>\r\n");
  ASSERT_NE(d, std::string::npos) << read;
  EXPECT_NE(read.find("y               Data        (number)   value: 1\r\n", d), std::string::npos) << read;
}

// Compiles a corpus file into the tables without running it.
int CompileOnly(const std::string &name) {
  // The raised scope lets top-level statements compile. An earlier "$Outer" is removed so that
  // they are not added to it, and the new one stays unrun in the tables for the module writer.
  jvq::OuterScope scope;
  jvq::DictRemove(jvq::g_roots.sym, "$Outer");
  jvq::CompileContext cx;
  return jvq::CompileStream(cx, jvq::OpenFileByPath(name, "r"), name, 0);
}

// What the compiler built survives the module file: every corpus file that compiles, written
// from the tables and loaded lazily into a fresh engine, prints what its direct compile printed.
TEST_F(CompilerTest, ModuleRoundTrip) {
  std::vector<std::string> names;
  DIR *d = opendir(JVQ_SCRIPTS_DIR);
  ASSERT_NE(d, nullptr);
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".src") == 0) names.push_back(n.substr(0, n.size() - 4));
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  const std::string path = TempPath("roundtrip.jvq");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  int tried = 0;
  for (const std::string &n : names) {
    SCOPED_TRACE(n);
    std::string base = std::string(JVQ_SCRIPTS_DIR) + "/" + n;
    if (access((base + ".err").c_str(), F_OK) == 0) continue;  // compile or run errors: not written
    // Each script gets a fresh engine, so the module written holds nothing from the script before.
    jvq::JVQTerm();
    ASSERT_EQ(jvq::JVQInit(), 1);
    ASSERT_EQ(chdir(JVQ_SCRIPTS_DIR), 0);
    int r = CompileOnly(n + ".src");
    ASSERT_EQ(r, 1) << CapturedErr();
    ASSERT_TRUE(jvqtest::TableWriter().write(path));
    // A second restart clears the compiled symbols; what runs below can come only from the module
    // file.
    jvq::JVQTerm();
    ASSERT_EQ(jvq::JVQInit(), 1);
    CapturedOut().clear();
    CapturedErr().clear();
    ASSERT_NE(jvq::JVQLoadModule(path.c_str(), 0), 0) << CapturedErr();
    {
      // Raises the scope for the run as the compile entries do, so that a script which itself
      // compiles text can use top-level statements.
      jvq::OuterScope scope;
      EXPECT_EQ(jvq::RunOuter(), 1) << CapturedErr();
    }
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(CapturedOut(), ReadFile(base + ".out"));
    EXPECT_EQ(CapturedErr(), "");
    // Counts the scripts that went the whole way, so the test fails if every one of them was
    // skipped for having an .err file.
    ++tried;
  }
  std::remove(path.c_str());
  EXPECT_GT(tried, 0);
}

}  // namespace

namespace {

// The count includes the "." and ".." entries and the descriptor of the directory being read.
// These are the same each time, so only the difference between two calls means anything.
int OpenFds() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

void WriteText(const std::string &path, const std::string &text) {
  // The stream closes on return, so the file is complete before a compile opens it.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// "..." is tried as given, then in the include list; <...> searches the include list, then
// $INCLUDE, then $<PROGRAM>PATH. A compile error in an included file closes it and the including
// file alike.
TEST_F(CompilerTest, IncludeSearchAndSources) {
  // mkdtemp writes the final name into this buffer, so it has to be a writable array.
  char t[] = "/tmp/jvqinclude-XXXXXX";
  const std::string dir = mkdtemp(t);
  // Each folder gets a file found nowhere else, so a successful include shows which search step
  // found it.
  for (const char *sub : {"/list", "/env", "/prog"}) ASSERT_EQ(mkdir((dir + sub).c_str(), 0700), 0);
  WriteText(dir + "/list/l.inc", "function fromList() { return \"list\"; }\n");
  WriteText(dir + "/env/e.inc", "function fromEnv() { return \"env\"; }\n");
  WriteText(dir + "/prog/p.inc", "function fromProg() { return \"prog\"; }\n");
  WriteText(dir + "/bad.inc", "function ok() { return 1; }\nfunction broken() { return 1 +; }\n");
  WriteText(dir + "/main.src", "#include \"" + dir + "/bad.inc\"\n_println(\"not reached\");\n");
  // CR-LF line ends: the macro text keeps its carriage return, which the lexer skips.
  WriteText(dir + "/crlf.src", "#define M 5\r\nfunction crlf() {\r\n  return M + 1;\r\n}\r\n_println(crlf());\r\n");
  AddIncludeDir((dir + "/list").c_str());
  setenv("INCLUDE", (dir + "/env").c_str(), 1);
  setprogname("jvqinc");
  // The variable is named after the program, in capitals and followed by PATH: "jvqinc" gives
  // JVQINCPATH.
  setenv("JVQINCPATH", (dir + "/prog").c_str(), 1);

  // The file in the $INCLUDE folder is found with <e.inc> but not with "e.inc", as the quoted form
  // does not search there. A null err stands for the unclosed bracket, where only the error number
  // is checked.
  struct {
    const char *src;
    int result;
    const char *out, *err;
  } cases[] = {
      {"#include \"l.inc\"\n_println(fromList());\n", 1, "list\n", ""},
      {"#include <l.inc>\n_println(fromList());\n", 1, "list\n", ""},
      {"#include <e.inc>\n_println(fromEnv());\n", 1, "env\n", ""},
      {"#include <p.inc>\n_println(fromProg());\n", 1, "prog\n", ""},
      {"#include \"e.inc\"\n", -1, "",
       ">>> <stream>(1) : error C4817: Include file 'e.inc' not found\r\n#include \"e.inc\"\n               ^\r\n"},
      {"#include 5\n", -1, "", ">>> <stream>(1) : error C4643: Expecting \" or < after #include\r\n#include 5\n         ^\r\n"},
      {"#include <never", -1, "", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.src);
    CapturedOut().clear();
    CapturedErr().clear();
    EXPECT_EQ(jvq::CompileString(c.src), c.result);
    EXPECT_EQ(CapturedOut(), c.out);
    if (c.err) EXPECT_EQ(CapturedErr(), c.err);
    else EXPECT_NE(CapturedErr().find("C4644"), std::string::npos) << CapturedErr();
  }

  CapturedOut().clear();
  CapturedErr().clear();
  // The number of open descriptors must be the same after the failed compile, which shows that
  // both the included and the including file were closed.
  int fds = OpenFds();
  EXPECT_EQ(jvq::CompileFile((dir + "/main.src").c_str()), -1);
  EXPECT_EQ(OpenFds(), fds);
  // The report names the included file and the line within it, not the place of the #include in
  // main.src.
  EXPECT_EQ(CapturedErr(), ">>> " + dir + "/bad.inc(2) : error C4617: Expecting a primary expression\r\n"
                                          "function broken() { return 1 +; }\n"
                                          "                              ^\r\n");
  EXPECT_EQ(CapturedOut(), "");
  // The function completed before the error stays defined.
  EXPECT_EQ(jvq::CompileString("_println(ok());"), 1);
  EXPECT_EQ(jvq::CompileFile((dir + "/crlf.src").c_str()), 1);
  // Both runs add to the same output: ok() prints 1, then the CR-LF script prints 5 + 1 = 6.
  EXPECT_EQ(CapturedOut(), "1\n6\n");

  // The environment and the include list belong to the whole process and would otherwise affect
  // later tests.
  unsetenv("INCLUDE");
  unsetenv("JVQINCPATH");
  ResetPathState();
  std::filesystem::remove_all(dir);
}

}  // namespace
