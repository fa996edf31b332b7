// Built-in calls: lookup, every signature letter, the word and string limits, and the errors.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_fixture.h"
#include "exe/JVQRun/engine/builtin.h"
#include "exe/JVQRun/engine/natives.h"

using namespace jvq;
using namespace jvqtest;

namespace {

// The text lives in one static buffer, so a returned pointer is good only until the next call; 65
// gives "A".
const char *b_chr(int c) {
  static char buf[2];
  buf[0] = static_cast<char>(c);
  buf[1] = 0;
  return buf;
}
// Copies at most n characters into a static string that the next call overwrites. The cast turns a
// negative n into a huge count, so the whole of s comes back.
const char *sl_left(const char *s, int n) {
  static std::string out;
  out.assign(s, std::min<size_t>(std::strlen(s), static_cast<size_t>(n)));
  return out.c_str();
}
int sl_len(const char *s) { return static_cast<int>(std::strlen(s)); }
int b_sumy(int a, int b, int c) { return a + b + c; }
int b_tag(JVQValue *v) { return v->tag; }
JVQValue *b_self(JVQValue *v) { return v; }
// Returns a string-tagged value whose datum, 12344, names no record, to test how the engine takes
// a bad result from a value function.
JVQValue *b_forged(JVQValue *) {
  static JVQValue v = JVQValue::make(T_STRING, 12344);
  return &v;
}
// There is no return statement, so this relies on RuntimeError never coming back.
int b_fail(int) { RuntimeError(4513, 77); }
// The name has 35 characters, longer than the 32 that lookup compares.
int sl_abcdefghijklmnopqrstuvwxyz012345(int x) { return x + 1; }

// In each signature the first letter is the result and the rest are the arguments, so "SSi" takes
// a string and an int and returns a string. The script-side signatures below put a "c" in front of
// the same letters.
const BuiltinRow kRows[] = {
    {"b_chr", reinterpret_cast<void *>(b_chr), "Si"},
    {"sl_left", reinterpret_cast<void *>(sl_left), "SSi"},
    {"sl_len", reinterpret_cast<void *>(sl_len), "iS"},
    {"b_sumy", reinterpret_cast<void *>(b_sumy), "iiii"},
    {"b_tag", reinterpret_cast<void *>(b_tag), "iV"},
    {"b_self", reinterpret_cast<void *>(b_self), "VV"},
    {"b_forged", reinterpret_cast<void *>(b_forged), "VV"},
    {"b_fail", reinterpret_cast<void *>(b_fail), "ii"},
    {"sl_abcdefghijklmnopqrstuvwxyz012345", reinterpret_cast<void *>(sl_abcdefghijklmnopqrstuvwxyz012345), "ii"},
};

class BuiltinTest : public EngineTest {
 protected:
  void SetUp() override {
    // The engine must be up first; the registry is then emptied so that lookups by name find these
    // rows alone.
    EngineTest::SetUp();
    ClearBuiltinRegistry();
    RegisterBuiltins(kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]));
  }
  void TearDown() override {
    ClearBuiltinRegistry();
    EngineTest::TearDown();
  }
  // Calls the built-in made by `make` with the arguments (each an instruction that loads acc);
  // literals after the built-in start at index 4.
  int Call(LitMaker make, const std::vector<std::string> &args, std::vector<LitMaker> lits = {}) {
    // Index 3 is the first literal, the built-in itself. Every argument but the last is pushed and
    // the last stays in acc, so sl_left with two arguments becomes "LIT 3; PUSH; PUSHNIL; LIT 4;
    // PUSH; NUM8 2; CALL 3; RETURN".
    std::string code = "LIT 3; PUSH; ";
    if (args.empty()) {
      // With no arguments the nil is left in acc instead of being pushed, giving "NIL; CALL 1".
      code += "NIL; ";
    } else {
      code += "PUSHNIL; ";
      for (size_t i = 0; i < args.size(); ++i) code += args[i] + (i + 1 < args.size() ? "; PUSH; " : "; ");
    }
    // The count is one more than the arguments because the nil ahead of them is counted too.
    code += "CALL " + std::to_string(args.size() + 1) + "; RETURN";
    lits.insert(lits.begin(), make);
    return Run(code, lits);
  }
};

// The entry is an internal zero, which leaves the function to be found by name when the call runs.
LitMaker ByName(std::string sig, std::string name) {
  return [=] { return NewBuiltin(sig.c_str(), JVQValue::make(T_INTERNAL, 0), name.c_str()); };
}
// Describes a library function in four cells: module, entry name, kind and an internal zero. The
// strings are captured by value because the maker runs after this function has returned.
LitMaker Extern(std::string sig, std::string entry, std::string module = "jvqtestlib", int kind = 1) {
  return [=] {
    // The root keeps the vector alive while the strings and the built-in are allocated.
    GcRoot d(NewVector(4));
    // Made before the cell's address is taken, so no cell pointer is held across an allocation.
    JVQValue m = NewStringOf(module);
    *VecCell(d.v, 0) = m;
    JVQValue e = NewStringOf(entry);
    *VecCell(d.v, 1) = e;
    *VecCell(d.v, 2) = JVQValue::number(kind);
    *VecCell(d.v, 3) = JVQValue::make(T_INTERNAL, 0);
    return NewBuiltin(sig.c_str(), d.v, entry.c_str());
  };
}
std::vector<std::string> Ints(int n) { return std::vector<std::string>(static_cast<size_t>(n), "NUM8 1"); }

TEST_F(BuiltinTest, LookupRules) {
  EXPECT_EQ(BuiltinLookup("_chr"), reinterpret_cast<void *>(b_chr));
  EXPECT_EQ(BuiltinLookup("sl_left"), reinterpret_cast<void *>(sl_left));
  EXPECT_EQ(BuiltinLookup("chr"), nullptr);
  // The two names share their first 33 characters and differ only after that, so a 32-character
  // comparison matches them.
  EXPECT_EQ(BuiltinLookup("sl_abcdefghijklmnopqrstuvwxyz0123_other_tail"),
            reinterpret_cast<void *>(sl_abcdefghijklmnopqrstuvwxyz012345))
      << "names compare on their first 32 characters";
  ASSERT_EQ(Call(ByName("cSi", "_chr"), {"NUM8 65"}), 1);
  EXPECT_EQ(AccText(), "A");
  ASSERT_EQ(Call(ByName("cSSi", "sl_left"), {"LIT 4", "NUM8 2"}, {Str("hello")}), 1);
  EXPECT_EQ(AccText(), "he");
}

TEST_F(BuiltinTest, LibraryFunctionsThroughExterns) {
  // Two rows sit on the 15-word limit: fifteen ints, and seven doubles at two words each plus one
  // int. The "x" row passes three arguments for four letters, since "x" takes none.
  struct Row {
    const char *name;
    LitMaker b;
    std::vector<std::string> args;
    std::vector<LitMaker> lits;
    std::string expect;
  } rows[] = {
      {"int", Extern("ciiii", "jt_add3"), {"NUM8 1", "NUM8 2", "NUM8 3"}, {}, "6"},
      {"l as i", Extern("clill", "jt_add3"), {"NUM8 1", "NUM8 2", "NUM8 3"}, {}, "6"},
      {"double", Extern("cddi", "jt_scale"), {"LIT 4", "NUM8 3"}, {Flt(1.5)}, "4.5"},
      {"float", Extern("cff", "jt_halff"), {"LIT 4"}, {Flt(3.0)}, "1.5"},
      {"string", Extern("cSs", "jt_greet"), {"LIT 4"}, {Str("you")}, "hi you"},
      {"null string is nil", Extern("cS", "jt_null"), {}, {}, "nil"},
      {"malloced text", Extern("cm", "jt_malloced"), {}, {}, "fresh"},
      {"15 words", Extern("ci" + std::string(15, 'i'), "jt_sum15"), Ints(15), {}, "15"},
      {"7 doubles 1 int", Extern("cddddddddi", "jt_sum7d"),
       {"LIT 4", "LIT 4", "LIT 4", "LIT 4", "LIT 4", "LIT 4", "LIT 4", "NUM8 1"}, {Flt(1.0)}, "8"},
      {"void letter ignored", Extern("cixiii", "jt_add3"), {"NUM8 1", "NUM8 2", "NUM8 3"}, {}, "6"},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(Call(r.b, r.args, r.lits), 1) << LastError();
    EXPECT_EQ(AccText(), r.expect);
  }
}

TEST_F(BuiltinTest, CountedBuffersKeepZeroBytesAndAreFreedWhenAsked) {
  for (const char *arg : {"NUM8 1", "NUM8 0"}) {
    ASSERT_EQ(Call(Extern("cbi", "jt_counted"), {arg}), 1);
    ASSERT_EQ(R.acc.tag, T_STRING);
    // The explicit length of 3 matters: a view built from the bare literal would stop at the zero
    // byte and compare only "a".
    EXPECT_EQ(StrView(R.acc), std::string_view("a\0b", 3));
  }
}

TEST_F(BuiltinTest, ResolvedEntriesAreKept) {
  // The built-in is held in a global because Call makes a new one on each run, which would hide
  // anything the first call stored in it.
  DefineGlobal("add", [] { return Extern("ciiii", "jt_add3")(); }(), SYM_EXTERN);
  std::string code = "REF 3; PUSH; PUSHNIL; NUM8 1; PUSH; NUM8 2; PUSH; NUM8 3; CALL 4; RETURN";
  ASSERT_EQ(Run(code, {GlobalSym("add")}), 1);
  JVQValue b = Rec<SymbolRec>(DictFind(g_roots.sym, "add"))->value;
  EXPECT_EQ(VecCell(b, 1)->tag, T_INTERNAL) << "cell 1 now holds the resolved entry";
  EXPECT_EQ(StrText(*VecCell(b, 0))[0], 'p');
  // The second run goes through the cells the first one rewrote and must still add 1, 2 and 3.
  ASSERT_EQ(Run(code, {GlobalSym("add")}), 1);
  EXPECT_EQ(AccText(), "6");
}

TEST_F(BuiltinTest, ErrorTable) {
  // These lengths fit a limit of 16383 bytes for all strings of a call, ending zeros included:
  // 16382 characters need 16383 and pass, 16383 need one too many. Two strings of 8191 need 8192
  // each, 16384 together, and fail.
  std::string big16382(16382, 'x'), big16383(16383, 'x');
  // A plain number is neither an internal entry nor a library description.
  LitMaker corrupt = [] { return NewBuiltin("cii", JVQValue::number(5), "corrupt"); };
  struct Row {
    const char *name;
    LitMaker b;
    std::vector<std::string> args;
    std::vector<LitMaker> lits;
    int error;  // 0: succeeds
  } rows[] = {
      {"corrupt entry", corrupt, {"NUM8 1"}, {}, 4509},
      {"wrong type", ByName("cSi", "_chr"), {"LIT 4"}, {Str("x")}, 4514},
      {"bad argument letter", ByName("cSq", "_chr"), {"NUM8 1"}, {}, 4520},
      {"letters not fitting the entry", ByName("cSS", "_chr"), {"LIT 4"}, {Str("x")}, 4520},
      {"result not fitting the entry", ByName("ciV", "_chr"), {"NUM8 1"}, {}, 4524},
      {"too many", ByName("cSi", "_chr"), {"NUM8 1", "NUM8 2"}, {}, 4521},
      {"not enough", ByName("cSSi", "sl_left"), {"LIT 4"}, {Str("x")}, 4522},
      {"8 doubles", Extern("cddddddddd", "jt_sum7d"), std::vector<std::string>(8, "LIT 4"), {Flt(1.0)}, 4523},
      {"16 ints", Extern("ciy", "jt_sum15"), Ints(16), {}, 4523},
      {"31 ints", Extern("ciy", "jt_sum15"), Ints(31), {}, 4518},
      {"bad result letter", ByName("cqi", "_chr"), {"NUM8 1"}, {}, 4524},
      {"16382 chars", ByName("ciS", "sl_len"), {"LIT 4"}, {Str(big16382)}, 0},
      {"16383 chars", ByName("ciS", "sl_len"), {"LIT 4"}, {Str(big16383)}, 4525},
      {"two of 8191", Extern("ciSS", "jt_strlen2"), {"LIT 4", "LIT 4"}, {Str(std::string(8191, 'y'))}, 4525},
      {"kind 2 not installed", Extern("cii", "m", "Cls", 2), {"NUM8 1"}, {}, 4526},
      {"no module", Extern("cii", "f", "jvq_no_such_lib"), {"NUM8 1"}, {}, 4540},
      {"no entry", Extern("cii", "jt_absent"), {"NUM8 1"}, {}, 4562},
      {"object letter", ByName("cio", "_chr"), {"NUM8 1"}, {}, 4543},
      {"unknown name", ByName("cii", "_nothing"), {"NUM8 1"}, {}, 4544},
      {"varargs zero", ByName("ciy", "b_sumy"), {}, {}, 4520},
      {"varargs non-int", Extern("ciy", "jt_add3"), {"NUM8 1", "LIT 4", "NUM8 1"}, {Str("s")}, 4514},
      {"error inside", ByName("cii", "_fail"), {"NUM8 1"}, {}, 4513},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.name);
    int ok = Call(r.b, r.args, r.lits);
    // LastError is read only after a failure, as a successful row need not reset it.
    EXPECT_EQ(ok ? 0 : LastError(), r.error);
    // A failed call must also unwind the stack fully, or the next row would start with leftovers.
    EXPECT_EQ(R.sp, R.top);
  }
}

TEST_F(BuiltinTest, ValueLetterPassesTheCellAndCountsArguments) {
  ASSERT_EQ(Call(ByName("ciV", "_tag"), {"LIT 4"}, {Str("s")}), 1);
  EXPECT_EQ(AccText(), "2");
  ASSERT_EQ(Call(ByName("cVV", "_self"), {"LIT 4"}, {Flt(0.5)}), 1);
  EXPECT_EQ(AccText(), "0.5");
  // The call itself succeeds; only its result is replaced by an undefined value.
  ASSERT_EQ(Call(ByName("cVV", "_forged"), {"NUM8 1"}), 1);
  EXPECT_EQ(R.acc.tag, T_UNDEF) << "a value naming no record is refused";
  EXPECT_EQ(Call(ByName("cxV", "_tag"), {"NUM8 1", "NUM8 2"}), 0);
  EXPECT_EQ(LastError(), 4521);
  EXPECT_EQ(Call(ByName("cxV", "_tag"), {}), 0);
  EXPECT_EQ(LastError(), 4522);
}

TEST_F(BuiltinTest, MissingEntryFailsOnEveryCall) {
  // Each round builds a new built-in, so this checks that nothing remembered outside it turns a
  // later call into a success.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Call(Extern("cii", "jt_absent"), {"NUM8 1"}), 0);
    EXPECT_EQ(LastError(), 4562);
  }
}

TEST_F(BuiltinTest, LoadLibraryNativeGivesHandlesThatGoStale) {
  ASSERT_EQ(Run("REF 3; PUSH; PUSHNIL; LIT 4; CALL 2; RETURN", {GlobalSym("_LoadLibrary"), Str("jvqtestlib")}), 1);
  int32_t h = R.acc.num();
  EXPECT_NE(h, 0);
  // The handle goes into a global so that the next script can load it with REF.
  DefineGlobal("h", JVQValue::number(h), SYM_DATA);
  ASSERT_EQ(Run("REF 3; PUSH; PUSHNIL; REF 4; CALL 2; RETURN", {GlobalSym("_FreeLibrary"), GlobalSym("h")}), 1);
  EXPECT_EQ(LibraryHandleModule(h), nullptr);
  // A library that cannot be loaded gives 0 and the script runs on, unlike an extern call, which
  // stops with error 4540.
  ASSERT_EQ(Run("REF 3; PUSH; PUSHNIL; LIT 4; CALL 2; RETURN", {GlobalSym("_LoadLibrary"), Str("jvq_no_such")}), 1);
  EXPECT_EQ(AccText(), "0");
}

}  // namespace
