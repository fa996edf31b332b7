// Formatted output, the text form of values, memory streams, the internal natives and the
// run-engine utilities.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "engine_fixture.h"
#include "exe/JVQRun/engine/natives.h"
#include "exe/JVQRun/engine/util.h"
#include "util/paths.h"

using namespace jvq;
using namespace jvqtest;

namespace {

// Builds short bytecode programs that call one native function and checks the accumulator, the
// captured output or the script error number that results. A test passes its arguments as load
// instructions and its constants as literals; the fixture runs the program, and the outcome is
// read back through R.acc, AccText() or LastError(). Other tests call the C++ helpers directly:
// value text, memory streams and hashing. The last test lets a native crash in a child process and
// looks for the report it leaves on disk.
class OutputTest : public EngineTest {
 protected:
  // Calls the global native `fn` with the arguments (instructions loading acc).
  int CallNative(const std::string &fn, const std::vector<std::string> &args, std::vector<LitMaker> lits = {}) {
    // For pow with 2 and 10 the program becomes "REF 3; PUSH; PUSHNIL; NUM8 2; PUSH; NUM8 10; CALL
    // 3; RETURN". The last argument stays in the accumulator and is not pushed.
    std::string code = "REF 3; PUSH; ";
    if (args.empty()) {
      code += "NIL; ";
    } else {
      code += "PUSHNIL; ";
      for (size_t i = 0; i < args.size(); ++i) code += args[i] + (i + 1 < args.size() ? "; PUSH; " : "; ");
    }
    // The count covers the nil slot as well as the arguments, so a call without arguments is CALL
    // 1 with the nil still in the accumulator.
    code += "CALL " + std::to_string(args.size() + 1) + "; RETURN";
    // The function symbol must be the first literal because REF 3 loads it; the caller's own
    // literals therefore start at index 4.
    lits.insert(lits.begin(), GlobalSym(fn));
    return Run(code, lits);
  }
  // _sprintf(format, values...) with values as literals 5...
  std::string Sprintf(const std::string &fmt, std::vector<LitMaker> values) {
    // The format takes literal 4, which moves the values to 5 and up. A failed call is returned as
    // "error" plus its number, so a table row can expect a failure in the same column as a text.
    std::vector<std::string> args{"LIT 4"};
    for (size_t i = 0; i < values.size(); ++i) args.push_back("LIT " + std::to_string(5 + i));
    std::vector<LitMaker> lits{Str(fmt)};
    lits.insert(lits.end(), values.begin(), values.end());
    if (!CallNative("_sprintf", args, lits)) return "error " + std::to_string(LastError());
    return AccText();
  }
};

// Several rows differ from C's printf. Zero padding goes in front of the sign, so -42 in five
// places is "00-42"; a precision on %d cuts digits, so 12345 with .2 is "12"; "%%" and an unknown
// conversion such as "%z" print nothing. A missing value raises 4500 and a value of the wrong type
// 4514, while surplus values are ignored.
TEST_F(OutputTest, FormatTable) {
  struct Row {
    std::string fmt;
    std::vector<LitMaker> values;
    std::string expect;
  } rows[] = {
      {"%5d|%-5d|%05d", {Num(42), Num(42), Num(-42)}, "   42|42   |00-42"},
      {"%.2f", {Flt(3.14159)}, "3.14"},
      {"%.3s", {Str("abcdef")}, "abc"},
      {"%.2d", {Num(12345)}, "12"},
      {"a%%b%zc", {}, "abc"},
      {"%ld|%lx|%o|%u", {Num(-5), Num(-1), Num(8), Num(-1)}, "-5|ffffffff|10|4294967295"},
      {"%x|%c|%Fs", {Num(255), Num(65), Str("far")}, "ff|A|far"},
      {"%*d|%.*s", {Num(4), Num(7), Num(2), Str("xyz")}, "   7|xy"},
      {"%d", {}, "error 4500"},
      {"%s", {Num(1)}, "error 4514"},
      {"%f", {Num(1)}, "error 4514"},
      {"end%", {}, "end"},
      {"%d and extra", {Num(1), Num(2)}, "1 and extra"},
      {"%.16f", {Flt(1e300)}, ""},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.fmt);
    std::string got = Sprintf(r.fmt, r.values);
    // 1e300 has 301 digits before the point, and the point with 16 decimals adds 17 more. Just the
    // length is compared, since the digits themselves are long and inexact.
    if (r.fmt == "%.16f") {
      EXPECT_EQ(got.size(), 301u + 17u) << "no fixed area cuts a long conversion";
      continue;
    }
    EXPECT_EQ(got, r.expect);
  }
}

// 5000 characters plus the two brackets must arrive uncut. The call leaves an undefined value in
// the accumulator, and a format that is not a string raises 4514.
TEST_F(OutputTest, PrintfWritesToStdoutWithoutALengthLimit) {
  std::string big(5000, 'q');
  ASSERT_EQ(CallNative("_printf", {"LIT 4", "LIT 5"}, {Str("<%s>"), Str(big)}), 1);
  EXPECT_EQ(CapturedOut(), "<" + big + ">");
  EXPECT_EQ(R.acc.tag, T_UNDEF);
  EXPECT_EQ(CallNative("_printf", {"NUM8 1"}), 0);
  EXPECT_EQ(LastError(), 4514);
}

TEST_F(OutputTest, PrintAndPrintlnForms) {
  ASSERT_EQ(CallNative("_print", {"NUM8 1", "LIT 4", "LIT 5"}, {Str("a"), Flt(2.5)}), 1);
  EXPECT_EQ(CapturedOut(), "1a2.5");
  // Empties the capture so that the check after _println sees nothing left over from _print.
  CapturedOut().clear();
  // A stream as the first argument chooses the destination and is not printed itself.
  ASSERT_EQ(CallNative("_println", {"REF 4", "LIT 5"}, {GlobalSym("stderr"), Str("to err")}), 1);
  EXPECT_EQ(CapturedOut(), "");
  EXPECT_NE(CapturedErr().find("to err\n"), std::string::npos);
}

TEST_F(OutputTest, PrintValueForms) {
  GcRoot s(NewStringOf("a\tb\"c\n"));
  // With the flag set the text is quoted, and tab and newline turn into escapes, but the inner
  // quote stays as it is.
  EXPECT_EQ(ValueText(s.v, true), "\"a\\tb\"c\\n\"");
  EXPECT_EQ(ValueText(s.v, false), "a\tb\"c\n");
  EXPECT_EQ(ValueText(JVQValue{}), "nil");
  EXPECT_EQ(ValueText(JVQValue::null()), "null");
  EXPECT_EQ(ValueText(JVQValue::number(-3)), "-3");
  GcRoot f(NewFloat(0.1));
  EXPECT_EQ(ValueText(f.v), "0.1");
  GcRoot v(NewVector(1));
  EXPECT_EQ(ValueText(v.v).rfind("#<Vector-", 0), 0u);
  GcRoot c(NewClass(NewStringOf("Shape"), JVQValue{}));
  EXPECT_EQ(ValueText(c.v), "#<Class-Shape>");
  // Interning the name in the class's function dictionary ties the symbol to the class, which is
  // where the "Shape::" prefix comes from.
  JVQValue m = DictIntern(Rec<ClassRec>(c.v)->fdict, "area", SYM_METHOD);
  EXPECT_EQ(ValueText(m), "Shape::area");
  bool raised = false;
  // A dictionary has no text form and raises 4504. The handler notes the number and throws again,
  // so that the anchor still ends the run as it does for other script errors.
  WithAnchor([&] {
    try {
      ValueText(JVQValue::make(T_DICT, 0));
    } catch (const ScriptError &e) {
      raised = e.id == 4504;
      throw;
    }
  });
  EXPECT_TRUE(raised);
}

TEST_F(OutputTest, MemoryStreams) {
  std::unique_ptr<Stream> w(OpenMemStream(nullptr, 0, "w"));
  // The buffer starts at 512 bytes and one is kept for the terminating zero, so 511 characters
  // fit. The next one doubles the buffer to 1024.
  for (int i = 0; i < 511; ++i) w->putc('x');
  EXPECT_EQ(static_cast<MemStream *>(w.get())->size(), 512u) << "511 bytes fit before the first growth";
  w->putc('y');
  EXPECT_EQ(static_cast<MemStream *>(w.get())->size(), 1024u);
  EXPECT_EQ(std::string(MemStreamBuffer(w.get())), std::string(511, 'x') + "y");
  // Length 0 with a text given means the length is taken from the text. End of data keeps
  // returning -1 until the stream is rewound.
  std::unique_ptr<Stream> r(OpenMemStream("ab", 0, "r"));
  EXPECT_EQ(r->getc(), 'a');
  EXPECT_EQ(r->getc(), 'b');
  EXPECT_EQ(r->getc(), -1);
  EXPECT_EQ(r->getc(), -1);
  EXPECT_EQ(r->rewind(), 0);
  EXPECT_EQ(r->getc(), 'a');
  EXPECT_EQ(MemStreamBuffer(r.get()), nullptr);
  EXPECT_EQ(OpenMemStream(nullptr, 0, "a"), nullptr);
}

TEST_F(OutputTest, StandardStreamsAndNativesAreDefined) {
  SymbolRec *sq = Rec<SymbolRec>(DictFind(g_roots.sym, "sqrt"));
  EXPECT_EQ(sq->flags, SYM_STATIC_FUNC);
  EXPECT_EQ(sq->value.tag, T_INTERNAL);
  SymbolRec *out = Rec<SymbolRec>(DictFind(g_roots.sym, "stdout"));
  EXPECT_EQ(out->flags, SYM_STATIC_DATA);
  EXPECT_EQ(out->value.tag, T_STREAM);
  // SHL on a stream prints.
  ASSERT_EQ(Run("REF 3; PUSH; LIT 4; SHL; RETURN", {GlobalSym("stdout"), Str("shifted")}), 1);
  EXPECT_EQ(CapturedOut(), "shifted");
}

// A missing argument raises 4500 and a surplus one 4501. integer cuts towards zero, so -2.7 gives
// -2, and limits 1e20 to 2147483647. abs of -2147483648 returns the same number, because its
// positive counterpart does not fit in 32 bits.
TEST_F(OutputTest, NumericNatives) {
  struct Row {
    const char *fn;
    std::vector<std::string> args;
    std::vector<LitMaker> lits;
    std::string expect;
  } rows[] = {
      {"integer", {"LIT 4"}, {Flt(-2.7)}, "-2"},
      {"integer", {"NUM8 5"}, {}, "5"},
      {"integer", {"LIT 4"}, {Str("s")}, "error 4514"},
      {"integer", {"LIT 4"}, {Flt(1e20)}, "2147483647"},
      {"float", {"NUM8 3"}, {}, "3"},
      {"abs", {"NUM8 -5"}, {}, "5"},
      {"abs", {"LIT 4"}, {Flt(-2.5)}, "2.5"},
      {"abs", {"NUM32 -2147483648"}, {}, "-2147483648"},
      {"pow", {"NUM8 2", "NUM8 10"}, {}, "1024"},
      {"pow", {"NUM8 2"}, {}, "error 4500"},
      {"sin", {"NUM8 0", "NUM8 1"}, {}, "error 4501"},
      {"sqrt", {"NUM8 -1"}, {}, "-nan"},
      {"floor", {"LIT 4"}, {Flt(2.5)}, "2"},
      {"_sizeof", {"LIT 4"}, {Str("")}, "0"},
      {"_sizeof", {"LIT 4"}, {Str("abc")}, "3"},
      {"_sizeof", {"NUM8 7"}, {}, "0"},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.fn);
    int ok = CallNative(r.fn, r.args, r.lits);
    std::string got = ok ? AccText() : "error " + std::to_string(LastError());
    // The sign and spelling of a NaN vary, so this row checks the value itself and leaves its
    // expected text uncompared.
    if (std::string(r.fn) == "sqrt") {
      EXPECT_TRUE(R.acc.tag == T_FLOAT && std::isnan(FloatOf(R.acc)));
      continue;
    }
    EXPECT_EQ(got, r.expect);
  }
  // float of a float is the very same value.
  GcRoot f(NewFloat(4.25));
  DefineGlobal("f", f.v, SYM_DATA);
  ASSERT_EQ(CallNative("float", {"REF 4"}, {GlobalSym("f")}), 1);
  // Comparing the datum, not the number, shows that no second float was allocated.
  EXPECT_EQ(R.acc.datum, f.v.datum);
}

TEST_F(OutputTest, SizeofAndPropnameWalkProperties) {
  // o = new Sym; o.a = 1; o.b = 2; then _sizeof(o), _propname(0, o), _propname(2, o)
  DefineGlobal("o", JVQValue{}, SYM_DATA);
  ASSERT_EQ(Run("LIT 3; NEW; SET 4; REF 4; PUSH; NUM8 1; PSET 5; REF 4; PUSH; NUM8 2; PSET 6; NIL; RETURN",
                {GlobalSym("Sym"), GlobalSym("o"), Str("a"), Str("b")}),
            1);
  ASSERT_EQ(CallNative("_sizeof", {"REF 4"}, {GlobalSym("o")}), 1);
  EXPECT_EQ(AccText(), "2");
  ASSERT_EQ(CallNative("_propname", {"NUM8 0", "REF 4"}, {GlobalSym("o")}), 1);
  EXPECT_EQ(AccText(), "a");
  // Property positions count from 0, so with two properties position 2 is past the end and gives
  // nil instead of an error.
  ASSERT_EQ(CallNative("_propname", {"NUM8 2", "REF 4"}, {GlobalSym("o")}), 1);
  EXPECT_EQ(AccText(), "nil");
  EXPECT_EQ(CallNative("_propname", {"NUM8 0", "NUM8 1"}), 0);
  EXPECT_EQ(LastError(), 4514);
}

TEST_F(OutputTest, SetPropHandlerBindsAndRegisters) {
  // Static, because a lambda without captures can then write to it; it is set back to 0 in case
  // the test runs more than once in a process.
  static int attached = 0;
  attached = 0;
  PropertyHandlerRow(2).attach = [](uint32_t, int32_t h) { attached = h; };
  DefineGlobal("o", JVQValue{}, SYM_DATA);
  ASSERT_EQ(Run("LIT 3; NEW; SET 4; NIL; RETURN", {GlobalSym("Sym"), GlobalSym("o")}), 1);
  ASSERT_EQ(CallNative("_setPropHandler", {"REF 4", "NUM8 9", "NUM8 2"}, {GlobalSym("o")}), 1);
  EXPECT_EQ(R.acc.tag, T_OBJECT);
  EXPECT_EQ(Rec<ObjectRec>(R.acc)->instance, 9u);
  EXPECT_GT(attached, 0);
  // Handler number 3 does not bind: the call succeeds, but its result is undefined instead of the
  // object.
  ASSERT_EQ(CallNative("_setPropHandler", {"REF 4", "NUM8 9", "NUM8 3"}, {GlobalSym("o")}), 1);
  EXPECT_EQ(R.acc.tag, T_UNDEF);
  EXPECT_EQ(CallNative("_setPropHandler", {"REF 4", "NUM8 9"}, {GlobalSym("o")}), 0);
  EXPECT_EQ(LastError(), 4500);
  // The handler table outlives the test, so the row is cleared for whatever runs next.
  PropertyHandlerRow(2).attach = nullptr;
}

TEST(EngineUtil, ElfHashAndHelpers) {
  EXPECT_EQ(ElfHash(""), 0u);
  EXPECT_EQ(ElfHash("a"), 97u);
  // Each step shifts the hash left by four bits and adds the character: 97 * 16 + 98 = 1650. Long
  // names stay below 0x10000000 because the top four bits are folded away.
  EXPECT_EQ(ElfHash("ab"), 1650u);
  EXPECT_EQ(ElfHash("a much longer identifier name"), ElfHash("a much longer identifier name"));
  EXPECT_LT(ElfHash("a much longer identifier name"), 0x10000000u);
  EXPECT_TRUE(IsSpaceChar('\t') && IsSpaceChar('\n') && !IsSpaceChar('x'));
  EXPECT_TRUE(IsLowerAscii('q') && !IsLowerAscii('Q') && IsUpperAscii('Q'));
  const char buf[] = "hello world";
  EXPECT_EQ(memstr(buf, "world", sizeof buf - 1), buf + 6);
  // Eight bytes end after "wo", so the match starting at offset 6 would run past the given length.
  EXPECT_EQ(memstr(buf, "world", 8), nullptr) << "a text longer than the rest of the buffer is not found";
  EXPECT_EQ(memstr(buf, "", 5), buf);
}

// The statement dies in a child process, so the parent can inspect the directory afterwards. The
// report must come from the signal handler, as the native raises SIGSEGV in the middle of a script
// call.
TEST(EngineUtilDeathTest, FatalSignalInANativeWritesTheNamedReport) {
  char tmpl[] = "/tmp/jvqcrash.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  EXPECT_DEATH(
      {
        setuserdir(dir.c_str());
        SetOutErrorMode(OUTERR_SILENT);
        SetCrashReports(true);
        JVQInit();
        DefineInternal("crash", [](int) { raise(SIGSEGV); });
        DefineFunction("t", "REF 3; PUSH; NIL; CALL 1; RETURN", {GlobalSym("crash")});
        const char *argv[] = {"t"};
        int32_t r;
        JVQExecute(1, argv, &r, nullptr);
      },
      "");
  int reports = 0;
  for (auto &e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // The length test comes first because size() - 4 would wrap around for a shorter name.
    if (name.rfind("v5.0.0-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".dmp") ++reports;
  }
  EXPECT_EQ(reports, 1) << [&] { std::string l; for (auto &e : std::filesystem::directory_iterator(dir)) l += e.path().string() + " "; return l; }();
  std::filesystem::remove_all(dir);
}

}  // namespace
