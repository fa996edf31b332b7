// Values, heap and collector.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "exe/JVQRun/engine/natives.h"

using namespace jvq;
using namespace jvqtest;

namespace {

// Collections move records, so a value held in a plain local may be out of date after one. These
// tests keep what they need later on the stack, in R.acc, in a global or in a GcRoot, whose value
// the collector updates.
class HeapTest : public EngineTest {};

// Allocates garbage until at least one more collection has run.
void Churn() {
  // Nothing refers to the strings made here, so they fill the heap until the collection counter
  // moves. Callers use it to have live records relocated.
  size_t before = GetHeapStats().collections;
  while (GetHeapStats().collections == before) NewString(1000);
}

TEST_F(HeapTest, ReferencesFromEveryRootSurviveMovingCollections) {
  // Garbage first, so the live records move down when it is reclaimed.
  for (int i = 0; i < 200; ++i) NewString(100);
  JVQValue s = NewStringOf("moving text");
  // Three references to one string, and a fourth from inside the vector. After Push(v) the vector
  // is Cell(0) and the string is Cell(1) to Cell(3).
  Push(s);
  Push(s);
  Push(s);
  JVQValue v = NewVector(2);
  *VecCell(v, 0) = Cell(0);
  Push(v);
  GcRoot pl(NewCons(JVQValue{}, JVQValue{}));
  PropListSet(pl.v, NewStringOf("k"), NewStringOf("plist value"));
  GcRoot pair(NewCons(NewStringOf("first"), NewFloat(2.5)));
  R.acc = NewStringOf("accumulator");
  DefineGlobal("g", NewStringOf("global value"), SYM_DATA);
  uint32_t before = s.datum;
  GarbageCollect();
  Churn();
  // If the string had stayed in place, the checks below would pass even with a root that the
  // collector forgets to update.
  EXPECT_NE(Cell(1).datum, before) << "the string should have moved";
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(ValueText(Cell(i)), "moving text");
  // Shared references must still be equal after the move: the string is moved once and not copied
  // for each reference.
  EXPECT_EQ(Cell(1).datum, Cell(3).datum);
  EXPECT_EQ(VecCell(Cell(0), 0)->datum, Cell(1).datum);
  EXPECT_EQ(ValueText(*PropListGet(pl.v, NewStringOf("k"))), "plist value");
  EXPECT_EQ(ValueText(Rec<ConsRec>(pair.v)->first), "first");
  EXPECT_EQ(FloatOf(Rec<ConsRec>(pair.v)->rest), 2.5);
  EXPECT_EQ(AccText(), "accumulator");
  EXPECT_EQ(ValueText(Rec<SymbolRec>(DictFind(g_roots.sym, "G"))->value), "global value");
  // Removes the vector and the three strings pushed above.
  Drop(4);
}

// A native that collects in the middle of a running function.
void nativeCollect(int argc) {
  for (int i = 0; i < 300; ++i) NewString(100);
  // Moves records while the calling function is halfway through its code. As natives do here, it
  // then drops its arguments and leaves the result in R.acc.
  GarbageCollect();
  Drop(argc);
  R.acc = JVQValue::number(7);
}

TEST_F(HeapTest, RunningFunctionKeepsItsProgramCounterAcrossACollection) {
  DefineInternal("collect", nativeCollect);
  for (int i = 0; i < 100; ++i) NewString(64);  // garbage below the function's records
  // collect() then 5 + 7 + "done"-length check through a literal after the call.
  ASSERT_EQ(Run("REF 3; PUSH; PUSHNIL; NUM8 0; CALL 2; PUSH; NUM8 5; ADD; PUSH; LIT 4; POP; RETURN",
                {GlobalSym("collect"), Str("tail")}),
            1);
  // The native returns 7 and the code after the call adds 5, giving 12. That sum is pushed, LIT 4
  // fetches "tail" from the literals after the move, and POP brings the 12 back. A stale position
  // in the code or in the literals would break this.
  EXPECT_EQ(R.acc.num(), 12);
  EXPECT_GE(GetHeapStats().collections, 1u);
}

// The destructor counts up a variable of the test, which makes the closing of a stream visible
// after the object itself is gone.
class CountingStream : public Stream {
 public:
  explicit CountingStream(int *closed) : closed_(closed) {}
  ~CountingStream() override { ++*closed_; }
  int getc() override { return -1; }
  int putc(int b) override { return b; }

 private:
  int *closed_;
};

TEST_F(HeapTest, UnreachableStreamsAreClosedAndStaleHandlesFindNothing) {
  int closed = 0;
  uint32_t h = StreamTableRegister(new CountingStream(&closed));
  GcRoot kept(NewStream(StreamTableRegister(new CountingStream(&closed))));
  // The value made for h is stored nowhere, so the collection closes that stream. The rooted one
  // stays open, hence a count of exactly 1.
  NewStream(h);
  GarbageCollect();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(StreamOf(h), nullptr);
  EXPECT_NE(StreamOf(kept.v), nullptr);
}

TEST_F(HeapTest, ComparisonTables) {
  GcRoot a(NewStringOf("abc")), b(NewStringOf("abc")), c(NewStringOf("abd")), p(NewStringOf("ab"));
  GcRoot f12(NewFloat(1.2)), f19(NewFloat(1.9)), f2(NewFloat(2.0));
  GcRoot v1(NewVector(1)), v2(NewVector(1));
  auto n = JVQValue::number;
  // Strings are equal by content, vectors by identity, and a number equals a float of the same
  // value. 1.2 and 1.9 must differ, which they would not if floats were cut to integers first.
  struct Eq {
    JVQValue x, y;
    int expect;
  } eq[] = {
      {JVQValue{}, JVQValue{}, 1}, {n(2), f2.v, 1},    {a.v, b.v, 1},           {a.v, c.v, 0},
      {v1.v, v2.v, 0},             {v1.v, v1.v, 1},     {f12.v, f19.v, 0},       {JVQValue::null(), JVQValue::null(), 1},
      {n(1), JVQValue{}, 0},       {JVQValue::null(), JVQValue{}, 0},
  };
  for (auto &e : eq) EXPECT_EQ(ValuesEqual(e.x, e.y), e.expect) << ValueText(e.x) << " vs " << ValueText(e.y);
  // 2000000000 minus -2000000000 is 4000000000, which does not fit in 32 bits, so a comparison
  // done by subtraction would give the wrong sign.
  struct Cmp {
    JVQValue x, y;
    int sign;
  } cmp[] = {
      {n(5), n(3), 1},       {n(2000000000), n(-2000000000), 1}, {n(INT32_MIN), n(INT32_MAX), -1},
      {f12.v, f19.v, -1},    {n(1), f12.v, -1},                  {f2.v, n(2), 0},
      {a.v, c.v, -1},        {p.v, a.v, -1},                     {a.v, b.v, 0},
      {JVQValue{}, JVQValue{}, 0},
  };
  for (auto &e : cmp) {
    int r = CompareValues(e.x, e.y);
    // Only the sign of the result is compared; its size is no part of the rule.
    EXPECT_EQ((r > 0) - (r < 0), e.sign) << ValueText(e.x) << " vs " << ValueText(e.y);
  }
}

TEST_F(HeapTest, ComparingAStringWithANumberIsABadArgument) {
  // Through the interpreter, so the error unwinds to JVQExecute.
  EXPECT_EQ(Run("LIT 3; PUSH; NUM8 1; LT; RETURN", {Str("a")}), 0);
  EXPECT_EQ(LastError(), 4514);
}

TEST_F(HeapTest, DictionariesInternFindAndRemoveWithoutRegardToCase) {
  GcRoot d(NewDictionary(JVQValue{}, NewStringOf("d")));
  JVQValue m = DictIntern(d.v, "main", SYM_FUNC);
  EXPECT_EQ(DictFind(d.v, "MAIN").datum, m.datum);
  // Interning a name that exists in another case returns the same symbol and does not change a
  // kind already set. Only a symbol made with kind 0 takes the kind of a later call.
  DictIntern(d.v, "Main", SYM_DATA);
  EXPECT_EQ(Rec<SymbolRec>(m)->flags & SYM_KIND_MASK, SYM_FUNC) << "an existing kind stays";
  JVQValue x = DictIntern(d.v, "x", 0);
  DictIntern(d.v, "X", SYM_DATA);
  EXPECT_EQ(Rec<SymbolRec>(x)->flags, SYM_DATA) << "an incomplete symbol takes the kind";
  DictRemove(d.v, "MAIN");
  EXPECT_EQ(DictFind(d.v, "main").tag, T_UNDEF);
  EXPECT_EQ(DictFind(d.v, "x").datum, x.datum);
}

TEST_F(HeapTest, PropertyListsFillTheFirstElementThenAppendThenOverwrite) {
  // A cons with both halves undefined stands for the empty list, so its length is 0 and the first
  // set fills it instead of adding an element.
  GcRoot l(NewCons(JVQValue{}, JVQValue{}));
  EXPECT_EQ(ListLength(l.v), 0);
  PropListSet(l.v, JVQValue::number(1), NewStringOf("one"));
  EXPECT_EQ(ListLength(l.v), 1);
  EXPECT_EQ(Rec<ConsRec>(l.v)->rest.tag, T_UNDEF) << "the first element was filled in place";
  PropListSet(l.v, NewStringOf("two"), JVQValue::number(2));
  PropListSet(l.v, JVQValue::number(1), NewStringOf("uno"));
  // The third set found key 1 and replaced its value, so two elements remain. Positions count from
  // 0, which makes 2 the first one past the end.
  EXPECT_EQ(ListLength(l.v), 2);
  EXPECT_EQ(ValueText(*PropListGet(l.v, JVQValue::number(1))), "uno");
  EXPECT_EQ(ValueText(*PropListNth(l.v, 1)), "two");
  EXPECT_EQ(PropListNth(l.v, 2), nullptr);
}

TEST_F(HeapTest, HandlesCanBeReleasedByTheirOwner) {
  int32_t a = RegisterHandle(NewStringOf("a"));
  int32_t b = RegisterHandle(NewStringOf("b"));
  EXPECT_EQ(ValueText(*HandleValue(a)), "a");
  EXPECT_TRUE(ReleaseHandle(a));
  EXPECT_EQ(HandleValue(a), nullptr);
  EXPECT_EQ(ValueText(*HandleValue(b)), "b");
  // A second release reports false and leaves b alone, whose string must also survive the move
  // that follows.
  EXPECT_FALSE(ReleaseHandle(a));
  Churn();
  EXPECT_EQ(ValueText(*HandleValue(b)), "b");
}

TEST_F(HeapTest, StackHolds500CellsAndThe501stPushIsAnOverflow) {
  bool overflow = false;
  WithAnchor([&] {
    for (int i = 0; i < 500; ++i) Push(JVQValue::number(i));
    try {
      Push(JVQValue::number(500));
    } catch (const ScriptError &e) {
      overflow = e.id == 4515;
      // Thrown on so that WithAnchor sees the error too: it stores the error number and resets the
      // stack, which the checks below rely on.
      throw;
    }
  });
  EXPECT_TRUE(overflow);
  EXPECT_EQ(LastError(), 4515);
  EXPECT_EQ(R.sp, R.top) << "the anchor restored the stack";
}

TEST_F(HeapTest, ObjectsKeepTheirSizeWhenTheirClassMoves) {
  for (int i = 0; i < 50; ++i) NewString(200);
  GcRoot empty(NewClass(NewStringOf("E"), JVQValue{}));
  GcRoot o0(NewObject(empty.v));
  EXPECT_EQ(Rec<ObjectRec>(o0.v)->ncells, 1u) << "a class without members still gives one cell";
  GcRoot cls(NewClass(NewStringOf("C"), JVQValue{}));
  // The member count is set by hand, so the object gets three cells. The last one, member[2], is
  // the first to be lost if the size were worked out wrongly after the class has moved.
  Rec<ClassRec>(cls.v)->count = 3;
  GcRoot o(NewObject(cls.v));
  Rec<ObjectRec>(o.v)->member[2] = NewStringOf("third");
  uint32_t clsBefore = cls.v.datum;
  Churn();
  EXPECT_NE(cls.v.datum, clsBefore);
  EXPECT_EQ(Rec<ObjectRec>(o.v)->cls.datum, cls.v.datum) << "the object's class field is traced";
  EXPECT_EQ(ValueText(Rec<ObjectRec>(o.v)->member[2]), "third");
}

TEST_F(HeapTest, SegmentsGrowWithTheLiveHeap) {
  GcRoot list;
  for (int i = 0; i < 20000; ++i) list.v = NewCons(NewStringOf("live item"), list.v);
  HeapStats s = GetHeapStats();
  // Forty segments of 10000 bytes would leave just 20 bytes for each of the 20000 items, and an
  // item is a string and a cons.
  EXPECT_LT(s.segments, 40u) << "segments should grow, not stay at 10000 bytes";
  int n = 0;
  for (JVQValue c = list.v; c.tag == T_CONS; c = Rec<ConsRec>(c)->rest) ++n;
  EXPECT_EQ(n, 20000);
}

}  // namespace
