// The byte-code machine: instructions over operand kinds, the calling convention, errors and
// nested entries.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "exe/JVQRun/engine/natives.h"

using namespace jvq;
using namespace jvqtest;

namespace {

class InterpTest : public EngineTest {};

// One run of the machine. The entries of lits are numbered from 3, so "LIT 3" or "REF 3" in code
// means the first of them and "LIT 4" the second.
struct Case {
  const char *name;
  std::string code;
  std::vector<LitMaker> lits;
  std::string expect;  // ValueText of the result, or "error NNNN"
};

// Redefines and runs "t" for each row. The stored error is cleared first, so a number left by an
// earlier row cannot pass for this one's. The result is read from R.acc right after the run, and a
// failed run is turned into "error NNNN" so both outcomes fit one expectation.
void RunCases(InterpTest &t, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DefineFunction("t", c.code, c.lits);
    SetLastErrorCode(0);
    const char *argv[] = {"t"};
    int32_t res = 0;
    int ok = JVQExecute(1, argv, &res, nullptr);
    std::string got = ok ? ValueText(R.acc) : "error " + std::to_string(GetLastErrorMsg(nullptr, 0));
    EXPECT_EQ(got, c.expect);
  }
  (void)t;
}

// "left OP right": pushes the left operand then loads the right one into acc.
std::string Bin(const std::string &left, const std::string &right, const std::string &op) {
  return left + "; PUSH; " + right + "; " + op + "; RETURN";
}

TEST_F(InterpTest, ArithmeticOverOperandKinds) {
  // Integers are 32 bits wide and wrap: 65536 * 65536 is 2^32 and gives 0. Division cuts toward
  // zero, so -7 / 2 is -3 with remainder -1, and dividing by zero gives 0. The smallest number
  // divided by -1 needs its own handling, since C++ leaves that undefined. A shift by 33 counts as
  // a shift by 1, and USHR of -1 by 28 leaves the top four bits, 15.
  RunCases(*this, {
      {"add", Bin("NUM8 1", "NUM8 2", "ADD"), {}, "3"},
      {"add wraps", Bin("NUM32 2147483647", "NUM8 1", "ADD"), {}, "-2147483648"},
      {"sub wraps", Bin("NUM32 -2147483648", "NUM8 1", "SUB"), {}, "2147483647"},
      {"mul wraps", Bin("NUM32 65536", "NUM32 65536", "MUL"), {}, "0"},
      {"int plus float", Bin("NUM8 1", "LIT 3", "ADD"), {Flt(2.5)}, "3.5"},
      {"float minus int", Bin("LIT 3", "NUM8 1", "SUB"), {Flt(2.5)}, "1.5"},
      {"string concat", Bin("LIT 3", "LIT 4", "ADD"), {Str("ab"), Str("cd")}, "abcd"},
      {"string plus number", Bin("LIT 3", "NUM8 1", "ADD"), {Str("abc")}, "error 4514"},
      {"number plus string", Bin("NUM8 1", "LIT 3", "ADD"), {Str("abc")}, "error 4514"},
      {"div", Bin("NUM8 -7", "NUM8 2", "DIV"), {}, "-3"},
      {"rem", Bin("NUM8 -7", "NUM8 2", "REM"), {}, "-1"},
      {"div by zero", Bin("NUM8 7", "NUM8 0", "DIV"), {}, "0"},
      {"rem by zero", Bin("NUM8 7", "NUM8 0", "REM"), {}, "0"},
      {"min div -1", Bin("NUM32 -2147483648", "NUM8 -1", "DIV"), {}, "-2147483648"},
      {"min rem -1", Bin("NUM32 -2147483648", "NUM8 -1", "REM"), {}, "0"},
      {"float div", Bin("LIT 3", "NUM8 4", "DIV"), {Flt(1.0)}, "0.25"},
      {"rem float", Bin("LIT 3", "NUM8 4", "REM"), {Flt(1.0)}, "error 4514"},
      {"band", Bin("NUM8 12", "NUM8 10", "BAND"), {}, "8"},
      {"bor", Bin("NUM8 12", "NUM8 10", "BOR"), {}, "14"},
      {"xor", Bin("NUM8 12", "NUM8 10", "XOR"), {}, "6"},
      {"bnot", "NUM8 0; BNOT; RETURN", {}, "-1"},
      {"shl masks", Bin("NUM8 1", "NUM8 33", "SHL"), {}, "2"},
      {"shr arith", Bin("NUM8 -8", "NUM8 1", "SHR"), {}, "-4"},
      {"ushr", Bin("NUM8 -1", "NUM8 28", "USHR"), {}, "15"},
      {"neg wraps", "NUM32 -2147483648; NEG; RETURN", {}, "-2147483648"},
      {"neg float", "LIT 3; NEG; RETURN", {Flt(1.5)}, "-1.5"},
      {"inc", "NUM8 41; INC; RETURN", {}, "42"},
      {"dec float", "LIT 3; DEC; RETURN", {Flt(1.5)}, "0.5"},
      {"neg string", "LIT 3; NEG; RETURN", {Str("x")}, "error 4514"},
      {"not", "NUM8 0; NOT; RETURN", {}, "1"},
      {"not null", "NULL; NOT; RETURN", {}, "0"},
  });
}

TEST_F(InterpTest, ComparisonsAndEquality) {
  // As the difference of the "gt no wrap" operands does not fit in 32 bits, GT must not subtract
  // them. A string that is the start of another sorts before it, and a number can equal a float,
  // but ordering a string against a number is an error.
  RunCases(*this, {
      {"lt", Bin("NUM8 1", "NUM8 2", "LT"), {}, "1"},
      {"ge", Bin("NUM8 1", "NUM8 2", "GE"), {}, "0"},
      {"gt no wrap", Bin("NUM32 2000000000", "NUM32 -2000000000", "GT"), {}, "1"},
      {"floats ordered", Bin("LIT 3", "LIT 4", "LT"), {Flt(1.2), Flt(1.9)}, "1"},
      {"strings", Bin("LIT 3", "LIT 4", "LE"), {Str("ab"), Str("abc")}, "1"},
      {"eq number float", Bin("NUM8 2", "LIT 3", "EQ"), {Flt(2.0)}, "1"},
      {"eq strings", Bin("LIT 3", "LIT 4", "EQ"), {Str("x"), Str("x")}, "1"},
      {"ne", Bin("NUM8 1", "NIL", "NE"), {}, "1"},
      {"compare mixed", Bin("LIT 3", "NUM8 1", "LT"), {Str("x")}, "error 4514"},
  });
}

TEST_F(InterpTest, FloatIncrementMakesANewFloat) {
  // y = x; x++ : y keeps the old value.
  DefineGlobal("x", NewFloat(1.5), SYM_DATA);
  // After SET 4 both globals refer to the same float record. INC must therefore make a new record
  // for x; adding in place would change y to 2.5 as well.
  ASSERT_EQ(Run("REF 3; SET 4; REF 3; INC; SET 3; REF 4; RETURN", {GlobalSym("x"), GlobalSym("y")}), 1);
  EXPECT_EQ(AccText(), "1.5");
  EXPECT_EQ(ValueText(Rec<SymbolRec>(DictFind(g_roots.sym, "x"))->value), "2.5");
}

TEST_F(InterpTest, VectorsStringsAndTypes) {
  // Index 1 of "AB" is "B", 66. NEWVEC keeps push order, so element 0 is the first value pushed,
  // and NEWVEC 0 gives nil. The "vset" row pushes the vector twice because VSET uses up one
  // reference, and POP brings back the other for reading. "bad opcode" has no RETURN, so the
  // machine runs off the end of the code.
  RunCases(*this, {
      {"vref string", Bin("LIT 3", "NUM8 1", "VREF"), {Str("AB")}, "66"},
      {"vref bounds", Bin("LIT 3", "NUM8 2", "VREF"), {Str("AB")}, "error 4513"},
      {"vref negative", Bin("LIT 3", "NUM8 -1", "VREF"), {Str("AB")}, "error 4513"},
      {"newvec order", "NUM8 1; PUSH; NUM8 2; PUSH; NUM8 3; PUSH; NEWVEC 3; PUSH; NUM8 0; VREF; RETURN", {}, "1"},
      {"newvec empty", "NEWVEC 0; RETURN", {}, "nil"},
      {"vset", "NUM8 9; PUSH; NEWVEC 1; PUSH; PUSH; NUM8 0; PUSH; NUM8 5; VSET; POP; PUSH; NUM8 0; VREF; RETURN", {}, "5"},
      {"vset bounds", "NUM8 9; PUSH; NEWVEC 1; PUSH; NUM8 1; PUSH; NUM8 5; VSET; RETURN", {}, "error 4513"},
      {"vref number", Bin("NUM8 1", "NUM8 0", "VREF"), {}, "error 4514"},
      {"typeof number", "NUM8 1; TYPEOF; RETURN", {}, "number"},
      {"typeof float", "LIT 3; TYPEOF; RETURN", {Flt(1)}, "FLOAT"},
      {"typeof undefined", "NIL; TYPEOF; RETURN", {}, "undefined"},
      {"typeof null", "NULL; TYPEOF; RETURN", {}, "null"},
      {"typeof function", "LIT 3; TYPEOF; RETURN", {[] { return MakeFunction("f", "RETURN"); }}, "function"},
      {"cons", "NUM8 1; PUSH; NUM8 2; CONS; TYPEOF; RETURN", {}, "CONS"},
      {"literal out of range", "LIT 9; RETURN", {}, "error 4513"},
      {"bad opcode", "NUM8 1", {}, "error 4508"},
      {"branch outside", "BR 200", {}, "error 4508"},
  });
}

TEST_F(InterpTest, BranchesAndSwitch) {
  // SWNE leaves the pushed value on the stack whether it branches or not, so both paths start with
  // a POP. In "loop", temporary 0 counts from 0 and the test stops at 10. "tref past frame" reads
  // a temporary without any TSPACE before it.
  RunCases(*this, {
      {"brt", "NUM8 1; BRT yes; NUM8 0; RETURN; yes: NUM8 9; RETURN", {}, "9"},
      {"brf", "NUM8 0; BRF yes; NUM8 0; RETURN; yes: NUM8 8; RETURN", {}, "8"},
      {"loop", "TSPACE 1; NUM8 0; TSET 0; top: TREF 0; PUSH; NUM8 10; LT; BRF out; TREF 0; INC; TSET 0; BR top; "
               "out: TREF 0; RETURN", {}, "10"},
      {"swne equal", "NUM8 3; PUSH; NUM8 3; SWNE other; POP; NUM8 1; RETURN; other: POP; NUM8 2; RETURN", {}, "1"},
      {"swne differ", "NUM8 3; PUSH; NUM8 4; SWNE other; POP; NUM8 1; RETURN; other: POP; NUM8 2; RETURN", {}, "2"},
      {"tref past frame", "TREF 3; RETURN", {}, "error 4513"},
      // Code that pops its own frame's cells and pushes a count where the frame kept its own:
      // an argument past the stack's end is refused, not read.
      {"aref past the stack", "POP; POP; POP; NUM8 100; PUSH; AREF 44; RETURN", {}, "error 4515"},
      {"aset past the stack", "POP; POP; POP; NUM8 100; PUSH; NUM8 1; ASET 44; RETURN", {}, "error 4515"},
  });
}

TEST_F(InterpTest, CallingConventionArgumentsAndArgcnt) {
  // f(a, b) = a - b; argument 0 is the last one.
  DefineFunction("f", "ARGCNT 3; AREF 1; PUSH; AREF 0; SUB; RETURN");
  // The function is pushed first, then a nil, then the arguments, with the last one left in the
  // accumulator for CALL. The count includes the nil, so two arguments make CALL 3 and match
  // ARGCNT 3. AREF 1 is 10 and AREF 0 is 3, which gives 7.
  ASSERT_EQ(Run("REF 3; PUSH; PUSHNIL; NUM8 10; PUSH; NUM8 3; CALL 3; RETURN", {GlobalSym("f")}), 1);
  EXPECT_EQ(AccText(), "7");
  // Three arguments to a function that checks for two. The cases after it cover an argument index
  // beyond those passed, a call of a plain number, and a function reference to a name without a
  // function.
  EXPECT_EQ(Run("REF 3; PUSH; PUSHNIL; NUM8 10; PUSH; NUM8 3; PUSH; NUM8 1; CALL 4; RETURN", {GlobalSym("f")}), 0);
  EXPECT_EQ(LastError(), 4507);
  DefineFunction("g", "AREF 5; RETURN");
  EXPECT_EQ(Run("REF 3; PUSH; PUSHNIL; NUM8 1; CALL 2; RETURN", {GlobalSym("g")}), 0);
  EXPECT_EQ(LastError(), 4506);
  EXPECT_EQ(Run("NUM8 5; PUSH; NIL; CALL 1; RETURN"), 0);
  EXPECT_EQ(LastError(), 4510);
  EXPECT_EQ(Run("FREF 3; RETURN", {GlobalSym("nothing")}), 0);
  EXPECT_EQ(LastError(), 4505);
  EXPECT_EQ(R.sp, R.top) << "every failed entry restores the stack";
}

TEST_F(InterpTest, ExecuteOfAnUnknownNameFailsQuietly) {
  // A value that no run would leave, so the 0 below shows that the result is written even when the
  // name is not found. No error number is stored in that case.
  result = 77;
  EXPECT_EQ(Exec("nowhere"), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(LastError(), 0);
}

TEST_F(InterpTest, ExecutePassesArgumentsBySignature) {
  DefineFunction("main", "ARGCNT 3; AREF 1; TYPEOF; PUSH; AREF 0; PUSH; NEWVEC 2; RETURN");
  // The signature has one character per entry: "-" for the name, "s" for a string and "i" for an
  // integer. The 12 is carried in the pointer itself and must not be read as an address.
  const char *argv[] = {"main", "x", reinterpret_cast<const char *>(intptr_t{12})};
  ASSERT_EQ(JVQExecute(3, argv, &result, "-si"), 1);
  EXPECT_EQ(ValueText(*VecCell(R.acc, 0)), "string");
  EXPECT_EQ(ValueText(*VecCell(R.acc, 1)), "12");
  DefineFunction("n", "NUM16 300; RETURN");
  const char *argn[] = {"n"};
  ASSERT_EQ(JVQExecute(1, argn, &result, nullptr), 1);
  // The accumulator's number also comes back through the result pointer, which is how a C++ caller
  // gets it.
  EXPECT_EQ(result, 300);
}

// A native that calls back into the engine, as a built-in running a script callback does.
void nativeCallback(int argc) {
  const char *argv[] = {"inner"};
  int32_t r = 0;
  // An error in the inner run ends at this call and returns 0; it does not pass through the
  // native. The arguments are dropped and the result is set either way, so the outer function goes
  // on normally.
  int ok = JVQExecute(1, argv, &r, nullptr);
  Drop(argc);
  R.acc = JVQValue::number(ok ? r : -100);
}

TEST_F(InterpTest, NestedExecuteKeepsTheOuterFrameAndErrorsUnwindToTheInnermost) {
  DefineInternal("callback", nativeCallback);
  DefineFunction("inner", "NUM8 5; RETURN");
  // outer(a): TSPACE a local, call callback(), then add its local and argument.
  DefineFunction("outer", "TSPACE 1; NUM8 30; TSET 0; REF 3; PUSH; NIL; CALL 1; PUSH; TREF 0; ADD; PUSH; "
                          "AREF 0; ADD; RETURN",
                 {GlobalSym("callback")});
  // The callback returns 5, outer adds its local 30 and its argument 100, and the sum is 135. A
  // nested run that damaged the outer frame would change one of the last two.
  ASSERT_EQ(Run("REF 3; PUSH; PUSHNIL; NUM8 100; CALL 2; RETURN", {GlobalSym("outer")}), 1);
  EXPECT_EQ(AccText(), "135");
  // A failing inner function fails only the inner entry.
  DefineFunction("inner", "NUM8 1; PUSH; LIT 3; ADD; RETURN", {Str("x")});
  // The callback looks "inner" up by name at each run, so it now finds the failing version without
  // outer being defined again.
  ASSERT_EQ(Run("REF 3; PUSH; PUSHNIL; NUM8 100; CALL 2; RETURN", {GlobalSym("outer")}), 1);
  EXPECT_EQ(AccText(), "30") << "-100 from the failed callback + 30 + 100";
}

// Each level enters the engine again through "deep". At the limit the inner entry is refused and
// gives 0, and on the way back each level adds 1, so the final number counts the nested entries
// that succeeded.
void nativeRecurse(int argc) {
  const char *argv[] = {"deep"};
  int32_t r = 0;
  int ok = JVQExecute(1, argv, &r, nullptr);
  Drop(argc);
  R.acc = JVQValue::number(ok ? r + 1 : 0);
}

TEST_F(InterpTest, NestingPastTheDocumentedDepthFailsCleanly) {
  DefineInternal("recurse", nativeRecurse);
  DefineFunction("deep", "REF 3; PUSH; NIL; CALL 1; RETURN", {GlobalSym("recurse")});
  ASSERT_EQ(Exec("deep"), 1);
  EXPECT_EQ(R.acc.num(), kMaxNestedEntries) << "each level adds one until the limit refuses";
  EXPECT_EQ(R.sp, R.top);
}

TEST_F(InterpTest, ObjectsMembersPropertiesAndMethods) {
  // A class with two members and a method "get" in its function dictionary.
  GcRoot cls(NewClass(NewStringOf("P"), JVQValue{}));
  // The class is put together by hand, without the compiler: a member count, methods as symbols in
  // its function dictionary, and a global symbol that refers to it. With a count of 2 the valid
  // member indexes are 0 and 1.
  Rec<ClassRec>(cls.v)->count = 2;
  {
    // The function is rooted because interning its name allocates, and a collection at that point
    // could move or reclaim a function nothing refers to yet.
    GcRoot m(MakeFunction("get", "MREF 1; RETURN"));
    JVQValue s = DictIntern(Rec<ClassRec>(cls.v)->fdict, "get", SYM_METHOD);
    Rec<SymbolRec>(s)->value = m.v;
    GcRoot set(MakeFunction("set", "AREF 0; MSET 1; RETURN"));
    JVQValue s2 = DictIntern(Rec<ClassRec>(cls.v)->fdict, "set", SYM_METHOD);
    Rec<SymbolRec>(s2)->value = set.v;
  }
  JVQValue csym = DictIntern(g_roots.sym, "P", SYM_CLASS);
  Rec<SymbolRec>(csym)->flags = SYM_CLASS;
  Rec<SymbolRec>(csym)->value = cls.v;
  // o = new P; o.set(42); o.get()
  ASSERT_EQ(Run("TSPACE 1; LIT 3; NEW; TSET 0; TREF 0; PUSH; LIT 4; PUSH; NUM8 42; MCALL 2; "
                "TREF 0; PUSH; LIT 5; MCALL 1; RETURN",
                {GlobalSym("P"), Str("set"), Str("get")}),
            1);
  // The 42 passed through set into member 1 and came back through get. A method call pushes the
  // object, then the name, then the arguments; the name counts, so set with one argument is MCALL
  // 2 and get is MCALL 1.
  EXPECT_EQ(AccText(), "42");
  // In "pset pref" the object is pushed twice, since PSET uses up one reference and POP recovers
  // the other. Reading a property that was not set is an error here and does not give nil.
  RunCases(*this, {
      {"unknown method", "LIT 3; NEW; PUSH; LIT 4; MCALL 1; RETURN", {GlobalSym("P"), Str("nope")}, "error 4512"},
      {"method on list", "NUM8 1; PUSH; NUM8 2; CONS; PUSH; LIT 3; MCALL 1; RETURN", {Str("get")}, "error 4547"},
      {"mref without object", "MREF 0; RETURN", {}, "error 4547"},
      {"pset pref", "LIT 3; NEW; PUSH; PUSH; NUM8 7; PSET 4; POP; PREF 4; RETURN", {GlobalSym("P"), Str("k")}, "7"},
      {"pref missing", "LIT 3; NEW; PREF 4; RETURN", {GlobalSym("P"), Str("k")}, "error 4556"},
      {"new non-symbol", "NUM8 1; NEW; RETURN", {}, "error 4514"},
  });
}

TEST_F(InterpTest, MemberAccessPastTheObjectIsAnError) {
  GcRoot cls(NewClass(NewStringOf("Q"), JVQValue{}));
  GcRoot m(MakeFunction("far", "MREF 5; RETURN"));
  JVQValue s = DictIntern(Rec<ClassRec>(cls.v)->fdict, "far", SYM_METHOD);
  Rec<SymbolRec>(s)->value = m.v;
  DefineGlobal("Q", cls.v, SYM_CLASS);
  // Q declares no members, so index 5 lies outside its object, and the access must be stopped by
  // the bounds check instead of reading whatever follows the record.
  EXPECT_EQ(Run("LIT 3; NEW; PUSH; LIT 4; MCALL 1; RETURN", {GlobalSym("Q"), Str("far")}), 0);
  EXPECT_EQ(LastError(), 4513);
}

TEST_F(InterpTest, AbortEndsTheEntryWithTheAbortMessage) {
  DefineInternal("stop", [](int) { AbortExecution(5); });
  // An abort is not a failure for the caller: the entry returns 1, and the message on the error
  // stream is what tells the two apart.
  ASSERT_EQ(Run("REF 3; PUSH; NIL; CALL 1; RETURN", {GlobalSym("stop")}), 1) << LastError() << CapturedErr();
  EXPECT_NE(CapturedErr().find("Interpreter execution aborted: code 5"), std::string::npos);
}

TEST_F(InterpTest, LinenoWritesTheSourceLine) {
  // The 12 appears as the line number, right-aligned in four columns, and literal 3 supplies the
  // source text. The name before it is that of the running function, "t".
  ASSERT_EQ(Run("LINENO 0 12 3; NIL; RETURN", {Str("x = 1;")}), 1);
  EXPECT_NE(CapturedErr().find("           t(  12) x = 1;"), std::string::npos) << CapturedErr();
}

TEST_F(InterpTest, BadArgumentNamesTheOpcodeAndOffset) {
  EXPECT_EQ(Run("NUM8 1; PUSH; LIT 3; SUB; RETURN", {Str("s")}), 0);
  EXPECT_EQ(LastError(), 4514);
  EXPECT_NE(CapturedErr().find("[ "), std::string::npos);
}

// Kept at file level so that the hooks below can reach them without a capture.
int g_steps = 0;
std::string g_advised;

TEST_F(InterpTest, StepHookSeesEveryInstructionAndAdviseFollowsStores) {
  g_steps = 0;
  Debugger().step = [](uint32_t) { ++g_steps; };
  // The hook is set before stepping is switched on and removed after it is switched off, so the
  // machine has a hook to call whenever it steps.
  R.singleStep = true;
  // 3 setup instructions, 9 per turn for 4 turns, 5 for the exit test and 2 to return.
  ASSERT_EQ(Run("TSPACE 1; NUM8 0; TSET 0; top: TREF 0; PUSH; NUM8 4; LT; BRF out; TREF 0; INC; TSET 0; BR top; "
                "out: TREF 0; RETURN"),
            1);
  R.singleStep = false;
  Debugger().step = nullptr;
  EXPECT_EQ(AccText(), "4");
  // Labels are not instructions. A turn is TREF, PUSH, NUM8, LT, BRF, TREF, INC, TSET and BR,
  // which makes 9, and the last test stops after BRF, the fifth. The total is 3 + 36 + 5 + 2 = 46.
  EXPECT_EQ(g_steps, 3 + 4 * 9 + 5 + 2);

  DefineGlobal("watched", JVQValue{}, SYM_DATA);
  // The flag is added to the symbol's other bits, which must stay. It marks the variable as
  // advised, so the SET below reports its name to the hook.
  Rec<SymbolRec>(DictFind(g_roots.sym, "watched"))->flags |= SYM_ADVISED;
  SetAdviseHook([](const char *name) { g_advised = name; });
  ASSERT_EQ(Run("NUM8 3; SET 3; RETURN", {GlobalSym("watched")}), 1);
  // The hook is engine-wide, so it is taken out before the test ends.
  SetAdviseHook(nullptr);
  EXPECT_EQ(g_advised, "watched");
}

}  // namespace
