// Module files: refusals, lazy bodies, redefinition rules, class chains and corrupt files.
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine_fixture.h"
#include "exe/JVQRun/engine/module.h"

using namespace jvq;
using namespace jvqtest;

namespace {

// Each test gets its own temporary directory for module files, created in SetUp and deleted with
// its contents in TearDown.
class LoaderTest : public EngineTest {
 protected:
  std::string Write(const Bytes &b, const std::string &name = "m") {
    // The counter gives every file a new path. Bodies can be read long after loading, so
    // overwriting an earlier module's file would change what its unread symbols yield.
    std::string path = dir_ + "/" + name + std::to_string(files_++) + ".int";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path;
  }
  std::string Write(const ModuleWriter &w) { return Write(w.bytes()); }
  void SetUp() override {
    EngineTest::SetUp();
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/jvqload.XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    EngineTest::TearDown();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  SymbolRec *Sym(const char *name) { return Rec<SymbolRec>(DictFind(g_roots.sym, name)); }
  std::string dir_;
  int files_ = 0;
};

// The number travels as a NUM16 operand, so n must fit in 16 bits.
ModuleWriter MainReturning(int n) {
  ModuleWriter w;
  w.function("main", "NUM16 " + std::to_string(n) + "; RETURN");
  return w;
}

TEST_F(LoaderTest, RefusalTable) {
  Bytes good = MainReturning(1).bytes();
  Bytes badSig = good;
  badSig[0] = 'X';
  ModuleWriter v3 = MainReturning(1);
  v3.version(3);
  // Each row spoils one thing in an otherwise good file. The five-byte row keeps the signature and
  // version intact and ends inside the 8-byte header.
  struct Row {
    const char *name;
    Bytes file;
    const char *message;
  } rows[] = {
      {"signature", badSig, "Incorrect file signature\r\n"},
      {"version", v3.bytes(), "Incorrect file version 3: Expecting 4\r\n"},
      {"short header", Bytes(good.begin(), good.begin() + 5), "Could not read from '"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Clearing the captured output for each row keeps a message from an earlier row from
    // satisfying the check.
    CapturedErr().clear();
    EXPECT_EQ(JVQLoadModule(Write(r.file).c_str(), 0), 0);
    EXPECT_NE(CapturedErr().find(r.message), std::string::npos) << CapturedErr();
  }
  EXPECT_EQ(ModuleCount(), 0) << "refused files use no module number";
  // A missing file is refused as well, and the next loop expects numbering to start at 1, so it
  // must not use up a number either.
  EXPECT_EQ(JVQLoadModule((dir_ + "/missing.int").c_str(), 0), 0);
  // Nine modules load and are numbered from 1. The tenth is refused with 0, although its contents
  // are the same.
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(JVQLoadModule(Write(good).c_str(), 0), i);
  CapturedErr().clear();
  EXPECT_EQ(JVQLoadModule(Write(good).c_str(), 0), 0);
  EXPECT_NE(CapturedErr().find("Too many modules loaded\n"), std::string::npos);
}

TEST_F(LoaderTest, LazyBodyIsReadOnFirstExecute) {
  ASSERT_EQ(JVQLoadModule(Write(MainReturning(321)).c_str(), 0), 1);
  SymbolRec *s = Sym("main");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags, SYM_ONDISK);
  EXPECT_EQ(s->value.tag, T_NUMBER) << "the value is the body's file offset";
  ASSERT_EQ(Exec("main"), 1);
  EXPECT_EQ(result, 321);
  // The symbol is looked up again instead of keeping the record pointer across execution. Its kind
  // is then compared under the mask, so other flag bits do not matter.
  s = Sym("main");
  EXPECT_EQ(s->flags & SYM_KIND_MASK, SYM_FUNC);
  EXPECT_EQ(s->value.tag, T_FUNCTION);
}

TEST_F(LoaderTest, FirstDefinitionWinsAndMode2ReplacesStaticFunctions) {
  ASSERT_EQ(JVQLoadModule(Write(MainReturning(1)).c_str(), 0), 1);
  ASSERT_EQ(Exec("main"), 1);
  ASSERT_EQ(JVQLoadModule(Write(MainReturning(2)).c_str(), 0), 2);
  // The earlier Exec has already read the first body, so loading the second module leaves it in
  // place.
  ASSERT_EQ(Exec("main"), 1);
  EXPECT_EQ(result, 1) << "a body already read stays";

  // A name still on disk is re-pointed to the newer module.
  ModuleWriter a, b;
  // Neither version of "other" runs before both are loaded, so the symbol still holds a file
  // offset when the second module arrives.
  a.function("other", "NUM8 10; RETURN");
  b.function("other", "NUM8 20; RETURN");
  ASSERT_NE(JVQLoadModule(Write(a).c_str(), 0), 0);
  ASSERT_NE(JVQLoadModule(Write(b).c_str(), 0), 0);
  ASSERT_EQ(Exec("other"), 1);
  EXPECT_EQ(result, 20);

  ModuleWriter absMod;
  absMod.function("abs", "NUM8 99; RETURN");
  ASSERT_NE(JVQLoadModule(Write(absMod).c_str(), 0), 0);
  EXPECT_EQ(Sym("abs")->value.tag, T_INTERNAL) << "mode 0 keeps the native";
  // The same definition is loaded both times, so the mode alone accounts for the different
  // outcome.
  ASSERT_NE(JVQLoadModule(Write(absMod).c_str(), 2), 0);
  EXPECT_EQ(Sym("abs")->value.tag, T_FUNCTION) << "mode 2 replaces it and reads the body";
  ASSERT_EQ(Exec("abs"), 1);
  EXPECT_EQ(result, 99);
}

TEST_F(LoaderTest, Mode2RunsOuterAndReadsEveryBody) {
  ModuleWriter w;
  // SET 3 stores into the symbol held as the first literal. The file gives "flag" the value 0, so
  // finding 5 shows both that "$Outer" ran and that the file's value did not overwrite it
  // afterwards.
  w.function("$Outer", "NUM8 5; SET 3; RETURN", {fv::sym("flag")});
  w.global("flag", SYM_DATA, fv::num(0));
  w.global("text", SYM_DATA, fv::string(""));
  ASSERT_NE(JVQLoadModule(Write(w).c_str(), 2), 0);
  EXPECT_EQ(Sym("flag")->value.num(), 5);
  EXPECT_EQ(Sym("text")->value.tag, T_STRING);
  EXPECT_EQ(StrLen(Sym("text")->value), 0u) << "an empty string reads as an empty string";
}

TEST_F(LoaderTest, ThreeClassBaseChainLinksFromTheMostDerived) {
  ModuleWriter w;
  // Only the root class defines "who", so the call on a C object must climb two levels to return
  // 1.
  w.klass("A", "", 1, {{"who", fv::function("who", "NUM8 1; RETURN")}});
  w.klass("B", "A", 2);
  w.klass("C", "B", 3);
  // main: new C, then call the inherited method.
  w.function("main", "LIT 3; NEW; PUSH; LIT 4; MCALL 1; RETURN", {fv::sym("C$c"), fv::string("who")});
  ASSERT_NE(JVQLoadModule(Write(w).c_str(), 0), 0);
  // "C" is a symbol of "$class"; NEW needs it in "$sym" too, as the compiler enters classes.
  JVQValue c = readSymbol(DictFind(g_roots.cls, "C"));
  ASSERT_EQ(Rec<SymbolRec>(c)->value.tag, T_CLASS);
  JVQValue b = Rec<ClassRec>(Rec<SymbolRec>(c)->value)->base;
  ASSERT_EQ(b.tag, T_CLASS);
  JVQValue a = Rec<ClassRec>(b)->base;
  ASSERT_EQ(a.tag, T_CLASS);
  EXPECT_EQ(ValueText(Rec<ClassRec>(a)->name), "A");
  EXPECT_EQ(Rec<ClassRec>(a)->base.tag, T_UNDEF);
  ASSERT_EQ(Exec("main"), 1) << LastError();
  EXPECT_EQ(result, 1);
}

TEST_F(LoaderTest, ReferencesAndOddTags) {
  ModuleWriter w;
  w.global("v", SYM_DATA,
           fv::vector({fv::flt(2.5), fv::pair(fv::num(1), fv::num(2)), fv::sym("missing"), fv::internal(0xDEADBEEF),
                       Bytes{99}, fv::num(7)}));
  // The value is inspected straight after loading, without an Exec, so mode 1 has to read the body
  // during the load.
  ASSERT_NE(JVQLoadModule(Write(w).c_str(), 1), 0);
  JVQValue v = Sym("v")->value;
  ASSERT_EQ(v.tag, T_VECTOR);
  EXPECT_EQ(ValueText(*VecCell(v, 0)), "2.5");
  EXPECT_EQ(VecCell(v, 1)->tag, T_CONS);
  EXPECT_EQ(VecCell(v, 2)->tag, T_UNDEF);
  EXPECT_EQ(VecCell(v, 3)->tag, T_INTERNAL);
  EXPECT_EQ(VecCell(v, 3)->datum, 0u) << "an internal from a file is never an address";
  EXPECT_EQ(VecCell(v, 4)->tag, T_UNDEF);
  EXPECT_NE(CapturedErr().find("Symbol not in TOC: missing"), std::string::npos);
  // The message prints the tag in hexadecimal: the item written as 99 is reported as 63.
  EXPECT_NE(CapturedErr().find("Unknown symbol type in readValue 63"), std::string::npos);
}

TEST_F(LoaderTest, LongNamesAreReadWhole) {
  // A length of 300 needs both bytes of the 16-bit length field, so a reader that used one byte
  // would get 44.
  std::string name(300, 'n');
  ModuleWriter w;
  w.function(name, "NUM8 3; RETURN");
  ASSERT_NE(JVQLoadModule(Write(w).c_str(), 0), 0);
  ASSERT_EQ(Exec(name.c_str()), 1);
  EXPECT_EQ(result, 3);
}

TEST_F(LoaderTest, CorruptFilesFailCleanly) {
  ModuleWriter w;
  w.klass("K", "", 2, {{"m", fv::function("m", "MREF 0; RETURN")}});
  w.function("main", "LIT 3; PUSH; LIT 4; ADD; RETURN", {fv::string("ab"), fv::string("cd")});
  w.global("data", SYM_DATA, fv::vector({fv::flt(1.0), fv::pair(fv::num(1), fv::undef()), fv::classref("K")}));
  Bytes good = w.bytes();
  std::string path = dir_ + "/cut.int";
  // Load and execution results are ignored on purpose: a damaged file may load or be refused, and
  // the test only requires that the engine returns.
  auto tryFile = [&](const Bytes &b) {
    // Each input starts with a fresh engine, because definitions and used module numbers would
    // otherwise carry over and the module limit would soon refuse every file.
    jvq::JVQTerm();
    ASSERT_EQ(jvq::JVQInit(), 1);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    // The mode follows from the file size, so shortened files alternate: 63 bytes load in mode 1
    // and 64 in mode 0. Flipping bits keeps the size and therefore the mode.
    int mode = b.size() % 3 == 0 ? 1 : 0;
    if (JVQLoadModule(path.c_str(), mode)) {
      Exec("main");
      // "data" holds a vector and not a function, so this also exercises executing a name that has
      // no code.
      Exec("data");
    }
  };
  // Every proper prefix is tried, from the empty file to one byte short of the whole.
  for (size_t n = 0; n < good.size(); ++n) tryFile(Bytes(good.begin(), good.begin() + static_cast<long>(n)));
  // Each byte is damaged in three ways: lowest bit flipped, highest bit flipped and all bits
  // flipped. Every variant starts from the good file, so damage never accumulates.
  for (size_t i = 0; i < good.size(); ++i)
    for (uint8_t x : {0x01, 0x80, 0xFF}) {
      Bytes b = good;
      b[i] ^= x;
      tryFile(b);
    }
  SUCCEED();
}

TEST_F(LoaderTest, FuzzSeedsLoadAndRun) {
  // The seed corpus is written independently of ModuleWriter; both must agree with the loader.
  std::string seeds = std::string(ZEL_SOURCE_DIR) + "/fuzz/exe/JVQRun/engine/module_fuzz_corpus/";
  ASSERT_EQ(JVQLoadModule((seeds + "main_number").c_str(), 0), 1);
  ASSERT_EQ(Exec("main"), 1);
  EXPECT_EQ(result, 7);
  // The restart drops the first "main", whose body has been read and would otherwise win over the
  // next module's, and module numbering begins at 1 again.
  JVQTerm();
  ASSERT_EQ(JVQInit(), 1);
  ASSERT_EQ(JVQLoadModule((seeds + "main_concat").c_str(), 1), 1);
  ASSERT_EQ(Exec("main"), 1);
  EXPECT_EQ(AccText(), "abcd");
  ASSERT_EQ(JVQLoadModule((seeds + "data_values").c_str(), 2), 2);
  JVQValue v = Sym("v")->value;
  ASSERT_EQ(v.tag, T_VECTOR);
  EXPECT_EQ(ValueText(*VecCell(v, 0)), "2.5");
  // A reference that resolves stays a symbol, whereas the unresolved one in ReferencesAndOddTags
  // becomes undefined.
  EXPECT_EQ(VecCell(v, 2)->tag, T_SYMBOL);
}

}  // namespace
