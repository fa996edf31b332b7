// The embedding interface from native code and from scripts, and the hook table handed to a
// library that a script loads.
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "exe/JVQRun/engine/builtin.h"
#include "exe/JVQRun/engine/embed.h"
#include "exe/JVQRun/engine/module.h"
#include "platform/notify.h"
#include "script_fixture.h"
#include "util/trace.h"

using namespace jvq;
using namespace jvqtest;

namespace {

// Reads and writes script variables by name from native code and checks the results from both
// sides. The fixture declares variables of differing kinds, and the accessors answer with a value,
// a neutral result or an error number that also becomes the last error, so tests clear that error
// before a call they judge. Later tests run statements and functions from native code, load a
// module whose symbol bodies stay in the file, and give the hook table to a library that calls
// back with script text.
class EmbedTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // The values are chosen for the borders between types: text holds digits but is a string,
    // mixed starts with a string and goes on with a number, vec holds only nil, and undef has no
    // value.
    ASSERT_EQ(Script("extern value _newvector(int) = builtin(@_newvector);\n"
                     "var num = 12; var text = \"12\"; var ints = [1, 2, 3]; var strs = [\"a\", \"b\"];\n"
                     "var mixed = [\"s\", 5]; var vec = [nil]; var undef; var obj = {a: 1};\n"),
              1)
        << CapturedErr();
  }
};

TEST_F(EmbedTest, ReadersGiveValuesOrNeutralResults) {
  EXPECT_EQ(sl_getvar_int("NUM"), 12) << "names compare without regard to case";
  EXPECT_EQ(sl_getvar_int("text"), 0) << "a string holding 12 is no number";
  EXPECT_EQ(sl_getvar_int("nowhere"), 0);
  EXPECT_EQ(sl_getxvar_int("ints", 2), 3);
  // Indexes start at 0, so 3 is one past the end of the three elements; it gives the same 0 as a
  // negative index or an element of the wrong type.
  EXPECT_EQ(sl_getxvar_int("ints", 3), 0);
  EXPECT_EQ(sl_getxvar_int("ints", -1), 0);
  EXPECT_EQ(sl_getxvar_int("strs", 0), 0);
  EXPECT_EQ(GetVarStr("text"), "12");
  EXPECT_EQ(GetVarStr("num"), "");
  EXPECT_EQ(GetXVarStr("strs", 1), "b");
  EXPECT_EQ(GetXVarStr("mixed", 1), "") << "element 1 of a string array that is no string";
  EXPECT_EQ(GetXVarStr("ints", 0), "");
  // This entry returns a separate copy that the caller owns and must release with free.
  char *copy = HookTable()->getvar_str("text");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "12");
  std::free(copy);
}

TEST_F(EmbedTest, TypeCodesAndTheirReports) {
  // An array is typed by its first element: mixed counts as a string array despite the 5, and vec,
  // which starts with nil, is unknown. Code 4117 reports a type without a code, 4118 a name that
  // does not exist; a variable without a value passes as a number.
  struct Row {
    const char *name;
    int32_t type;
    int reported;
  } rows[] = {{"num", VT_NUMBER, 0},        {"undef", VT_NUMBER, 0},  {"text", VT_STRING, 0},
              {"ints", VT_INT_ARRAY, 0},    {"strs", VT_STRING_ARRAY, 0}, {"mixed", VT_STRING_ARRAY, 0},
              {"vec", VT_UNKNOWN, 4117},    {"obj", VT_UNKNOWN, 4117}, {"nowhere", VT_UNKNOWN, 4118}};
  for (const Row &r : rows) {
    // Cleared for each row, since a row that expects 0 would otherwise still see the error of an
    // earlier one.
    SetLastErrorCode(0);
    EXPECT_EQ(sl_vartype(r.name), r.type) << r.name;
    EXPECT_EQ(LastError(), r.reported) << r.name;
  }
}

TEST_F(EmbedTest, WritersCheckNameTypeAndIndex) {
  // The rows change shared variables, and the checks after the loop read the outcome. A plain
  // setter may change the type of a variable, while an element setter demands a matching array:
  // 4118 means an unknown name, 4117 a wrong type and 1172 an index outside the array.
  struct Row {
    const char *what;
    int32_t (*write)();
    int32_t result;
  } rows[] = {
      {"int", [] { return sl_setvar_int("text", 7); }, 0},
      {"int unknown", [] { return sl_setvar_int("nowhere", 7); }, 4118},
      {"xint", [] { return sl_setxvar_int("ints", 2, 30); }, 0},
      {"xint count", [] { return sl_setxvar_int("ints", 3, 1); }, 1172},
      {"xint negative", [] { return sl_setxvar_int("ints", -1, 1); }, 1172},
      {"xint on strings", [] { return sl_setxvar_int("strs", 0, 1); }, 4117},
      {"xint on number", [] { return sl_setxvar_int("num", 0, 1); }, 4117},
      {"xint unknown", [] { return sl_setxvar_int("nowhere", 0, 1); }, 4118},
      {"str cut", [] { return sl_setvar_str("num", "abcdef", 3); }, 0},
      {"str unknown", [] { return sl_setvar_str("nowhere", "x", 0); }, 4118},
      {"xstr", [] { return sl_setxvar_str("strs", 1, "longer than asked", 100); }, 0},
      {"xstr on ints", [] { return sl_setxvar_str("ints", 0, "x", 0); }, 4117},
      {"xstr count", [] { return sl_setxvar_str("strs", 2, "x", 0); }, 1172},
  };
  for (const Row &r : rows) {
    SetLastErrorCode(0);
    EXPECT_EQ(r.write(), r.result) << r.what;
    EXPECT_EQ(LastError(), r.result) << r.what << ": a failed write is reported with its number";
  }
  // The first row wrote 7 over the string "12", so the variable is now a number; in the same way
  // num has become the string "abc", the first 3 characters of "abcdef".
  EXPECT_EQ(sl_vartype("text"), VT_NUMBER);
  EXPECT_EQ(sl_getvar_int("text"), 7);
  EXPECT_EQ(sl_getxvar_int("ints", 2), 30);
  EXPECT_EQ(GetVarStr("num"), "abc");
  EXPECT_EQ(GetXVarStr("strs", 1), "longer than asked") << "a length beyond the text copies the text only";
  ASSERT_EQ(Script("_println(num, \" \", ints[2], \" \", strs[1]);\n"), 1);
  EXPECT_EQ(CapturedOut(), "abc 30 longer than asked\n");
}

TEST_F(EmbedTest, AdviseMarkLeavesTheOtherFlags) {
  JVQValue sym = DictFind(g_roots.sym, "num");
  // The final comparison with this value can hold only if the advise mark was clear at the start.
  uint8_t before = Rec<SymbolRec>(sym)->flags;
  EXPECT_EQ(sl_setadvise("num", 1), 0);
  EXPECT_EQ(Rec<SymbolRec>(sym)->flags, before | SYM_ADVISED);
  EXPECT_EQ(sl_setadvise("num", 0), 0);
  EXPECT_EQ(Rec<SymbolRec>(sym)->flags, before);
  // An unknown name gives a plain 1 here, not the 4118 of the setters.
  EXPECT_EQ(sl_setadvise("nowhere", 1), 1);
}

TEST_F(EmbedTest, ReportsForOtherProgramsNeverOpenABox) {
  // Static so that the presenter, which captures nothing, can reach it, and atomic so that it may
  // count on another thread. The reset below is needed when the test is repeated in one process.
  static std::atomic<int> shown{0};
  shown = 0;
  plat::setNoticePresenter([](const plat::Notice &) { ++shown; });
  int mode = SetOutErrorMode(OUTERR_BOX);
  {
    // The box mode stays set during this scope; the object alone keeps reports from being shown
    // until the closing brace.
    TraceOnlyReports quiet;
    SetLastErrorCode(0);
    EXPECT_EQ(sl_setvar_int("nowhere", 1), 4118);
    EXPECT_EQ(LastError(), 4118) << "still reported: stored and traced";
    EXPECT_EQ(Script("var broken = never_set.x;\n"), 1) << "a run-time error of script code too";
  }
  EXPECT_EQ(GetOutErrorMode(), OUTERR_BOX);
  // Waits for pending notices before counting, because one that arrived late would otherwise go
  // unnoticed and the zero would prove nothing.
  EXPECT_TRUE(plat::waitNoticesShown(10000));
  EXPECT_EQ(shown.load(), 0);
  EXPECT_EQ(sl_setvar_int("nowhere", 1), 4118);
  EXPECT_TRUE(plat::waitNoticesShown(10000));
  EXPECT_EQ(shown.load(), 1) << "outside the scope the box mode shows the report";
  SetOutErrorMode(mode);
  plat::setNoticePresenter(nullptr);
}

TEST_F(EmbedTest, ScriptsCallTheAccessorsByName) {
  // The arguments are evaluated from left to right, so text is printed after sl_setvar_str has cut
  // "xyz" to 2 characters: 0 is the setter's result and "xy" the new value. The 17 is the type
  // code of an integer array.
  ASSERT_EQ(Script("extern int sl_getvar_int(string) = builtin(@sl_getvar_int);\n"
                   "extern string sl_getxvar_str(string, int) = builtin(@sl_getxvar_str);\n"
                   "extern int sl_setvar_str(string, string, int) = builtin(@sl_setvar_str);\n"
                   "extern int sl_vartype(string) = builtin(@sl_vartype);\n"
                   "extern int sl_setadvise(string, int) = builtin(@sl_setadvise);\n"
                   "_println(sl_getvar_int(\"num\"), \" \", sl_getxvar_str(\"strs\", 0), \" \", sl_setvar_str(\"text\", \"xyz\", 2),"
                   " \" \", text, \" \", sl_vartype(\"ints\"), \" \", sl_setadvise(\"nowhere\", 1));\n"),
            1)
      << CapturedErr();
  EXPECT_EQ(CapturedOut(), "12 a 0 xy 17 1\n");
}

TEST_F(EmbedTest, StatementRunnerCompilesInTheOuterScope) {
  EXPECT_EQ(RunStatement("num = num + 1;"), 1);
  EXPECT_EQ(sl_getvar_int("num"), 13);
  // A statement that does not compile gives -1, apart from the 1 of a completed run and the 0 of a
  // run-time error.
  EXPECT_EQ(RunStatement("num = ;"), -1);
  CapturedErr().clear();
  ScriptResult r = CallScriptFunction("nowhere", {1});
  EXPECT_FALSE(r.ran);
  // join uses _str before the extern line declares it, which works because the call is made only
  // after the whole text has run.
  ASSERT_EQ(Script("function join(n, s) { return s + _str(n); }\nextern string _str(value) = builtin(@_str);\n"), 1);
  r = CallScriptFunction("join", {ScriptArg(4), ScriptArg("x")});
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.tag, T_STRING);
  EXPECT_EQ(r.text, "x4");
}

TEST_F(EmbedTest, OnDiskBodiesReadFirstExceptBySetters) {
  // A module compiled to a file and loaded lazily keeps its bodies on disk until first use.
  char path[] = "/tmp/jvqembedXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The restart drops what the fixture set up, so the compiler has to be installed again before a
  // module is loaded.
  JVQTerm();
  ASSERT_EQ(JVQInit(), 1);
  InstallCompiler();
  // Hand-made module: two symbols, "lazy" a string and "lazyint" a number, read lazily.
  std::string m;
  // Numbers are written low byte first, whatever the byte order of the machine: 0x564A becomes 4A
  // 56. Strings carry a 16-bit length and no terminator.
  auto u16 = [&](int v) { m += static_cast<char>(v & 0xFF); m += static_cast<char>((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) m += static_cast<char>((v >> (8 * i)) & 0xFF); };
  auto str = [&](const std::string &s) { u16(static_cast<int>(s.size())); m += s; };
  u16(0x564A); u16(4); u32(1);
  m += static_cast<char>(9);
  str("$s");
  u32(2);
  // Positions that are not known yet are written as 0 and patched later. With these names the
  // field here is at 17 and the symbol entries end at 44, which is also where the first body
  // starts; that body takes 13 bytes, so the second starts at 57.
  size_t endAt = m.size();
  u32(0);
  str("lazy"); u32(0);
  size_t off1 = m.size() - 4;
  str("lazyint"); u32(0);
  size_t off2 = m.size() - 4;
  // Overwrites four bytes in place, so the size of the image and the offsets already taken from it
  // stay valid.
  auto patch = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) m[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF); };
  patch(endAt, static_cast<uint32_t>(m.size()));
  patch(off1, static_cast<uint32_t>(m.size()));
  m += static_cast<char>(SYM_DATA); m += static_cast<char>(T_STRING); str("from disk");
  patch(off2, static_cast<uint32_t>(m.size()));
  m += static_cast<char>(SYM_DATA); m += static_cast<char>(T_NUMBER); u32(5);
  FILE *f = std::fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(m.data(), 1, m.size(), f);
  std::fclose(f);
  ASSERT_EQ(JVQLoadModule(path, 0), 1) << CapturedErr();
  JVQValue lazy = DictFind(g_roots.sym, "lazy");
  ASSERT_EQ(lazy.tag, T_SYMBOL);
  // Without this the test would prove little: the body must still be in the file before the first
  // accessor touches it.
  ASSERT_TRUE(Rec<SymbolRec>(lazy)->flags & SYM_ONDISK);
  EXPECT_EQ(sl_vartype("lazy"), VT_STRING);
  EXPECT_EQ(GetVarStr("lazy"), "from disk");
  // lazyint holds 5 in the file; the 8 read back below shows that the stored body does not replace
  // the new value later.
  EXPECT_EQ(sl_setvar_int("lazyint", 8), 0);
  JVQValue li = DictFind(g_roots.sym, "lazyint");
  EXPECT_FALSE(Rec<SymbolRec>(li)->flags & SYM_ONDISK) << "the setter overwrites without reading";
  EXPECT_EQ(sl_getvar_int("lazyint"), 8);
  ModulesReset();
  std::remove(path);
}

// Stand-ins for the system library's built-ins behind the hook statements.
std::string g_resFiles;
int g_altRetval = 0;
// Each name is followed by a semicolon, so the collected text shows how often and in which order
// the function was called.
int recordResFile(const char *name) {
  g_resFiles += std::string(name) + ";";
  return 1;
}
int recordAltRetval(int v) {
  g_altRetval = v;
  return v;
}
// The cast removes the function's type, so the compiler cannot check the signature string against
// it; the two must be kept in step by hand.
const BuiltinRow kHookRows[] = {{"sl_AddResFile", reinterpret_cast<void *>(recordResFile), "iS"},
                                {"sl_set_altretval", reinterpret_cast<void *>(recordAltRetval), "ii"}};

TEST_F(EmbedTest, HookStatementsReachTheirBuiltInsAndRunTimeErrorsAreNotRuns) {
  // A statement stopped by a run-time error did not run: a library that calls a script function
  // for an event must tell that from one that ran.
  CapturedErr().clear();
  EXPECT_EQ(RunStatement("no_such_function(1);"), 0);
  // Running a good statement straight after the failed one shows that the error left the engine
  // usable.
  EXPECT_EQ(RunStatement("num = num + 1;"), 1);
  // A script that declares neither built-in still has its hook library's statements reach them.
  if (!BuiltinLookupRow("sl_AddResFile")) RegisterBuiltins(kHookRows, 2);
  g_resFiles.clear();
  // This script defines no addresfile function, so the statement that the library runs while it is
  // being initialized ends up in recordResFile. The next test defines one and gets the name there
  // instead.
  ASSERT_EQ(Script("extern int sl_hookinit(string) = builtin(@sl_hookinit);\n"
                   "_println(sl_hookinit(\"jvqhooktest\"));\n"),
            1)
      << CapturedErr();
  EXPECT_EQ(g_resFiles, "wzkui.dll;");
  EXPECT_EQ(RunStatement("sl_set_altretval(5);"), 1);
  EXPECT_EQ(g_altRetval, 5);
}

TEST_F(EmbedTest, HookLibraryGetsTheTableFromAScript) {
  // The library combines in_text, in_strs[1], in_num and in_ints[1] into "hello/q/21/2", doubles
  // 21 to 42, stores 99, and cuts "changed" to its first 3 characters. The lone 0 is the sum of
  // its four writer results, so one failed write would show. The last call names a library that
  // cannot be loaded and gives 4540.
  ASSERT_EQ(Script("extern int sl_hookinit(string) = builtin(@sl_hookinit);\n"
                   "extern int hook_exchange() = dll(\"jvqhooktest\", \"hook_exchange\");\n"
                   "var resfiles = \"\";\n"
                   "function addresfile(name) { resfiles = resfiles + name + \";\"; }\n"
                   "var in_num = 21; var in_text = \"hello\"; var in_ints = [1, 2]; var in_strs = [\"p\", \"q\"];\n"
                   "var out_num; var out_text; var out_types;\n"
                   "_println(sl_hookinit(\"jvqhooktest\"), \" \", resfiles);\n"
                   "_println(hook_exchange());\n"
                   "_println(out_num, \" \", out_text, \" \", in_ints[0], \" \", in_strs[0], \" \", out_types);\n"
                   "_println(sl_hookinit(\"no_such_hook_library\"));\n"),
            1)
      << CapturedErr();
  EXPECT_EQ(CapturedOut(),
            "0 wzkui.dll;\n0\n42 hello/q/21/2 99 cha 1 2 17 18 0\n4540\n");
}

}  // namespace
