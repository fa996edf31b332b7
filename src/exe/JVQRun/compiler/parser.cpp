// Parser and code generation: one pass over the tokens, byte code appended to the code buffer of
// the function being compiled, symbols entered in the engine's dictionaries as they are met.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/builtin.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/opcodes.h"
#include "util/paths.h"

namespace jvq {

// Turns source text into function values in a single pass, with no syntax tree. CompileStream
// opens the source and runs a Parser, whose TopLevel reads declarations and hands each function
// body to Statement and the expression methods. These append byte code to the innermost
// CodeBuffer, and EndFunction turns that buffer into a value stored in the function's symbol.
// Expressions pass a pending Access upwards, so that the caller decides whether it is loaded,
// stored to or folded. Engine values held by a compile are roots for the collector, and errors
// unwind to CompileStream as exceptions.
constexpr uint8_t kFuncDefined = 0x10;  // flag of functions defined with "function" or "entry"
// More than 255 arguments, locals or members do not fit the one-byte operands.
constexpr int kMsgTooMany = 4649;
// Statements and expressions are read by recursive descent: a source nested deeper than these
// (blocks and governed statements, a long "else if" chain among them; parentheses, brackets and
// unary operators, each of which passes every precedence level) is refused before the recursion
// runs out of the native stack.
constexpr int kMaxStatementNesting = 2000;
constexpr int kMaxExpressionNesting = 256;
constexpr int kMsgTooDeep = 4651;

namespace {

// Compiles in progress, innermost last. VisitContexts walks this list, so a context must be on it
// for as long as it holds engine values.
std::vector<CompileContext *> g_active;

// Passes the address of each cell, not a copy, so the collector can keep the value alive and also
// rewrite the cell in place. Symbols, literals and the index of globals live in C++ memory, where
// the collector would not find them otherwise.
void VisitContexts(void (*visit)(JVQValue *cell)) {
  for (CompileContext *cx : g_active) {
    for (auto &b : cx->buffers) {
      visit(&b->sym);
      for (JVQValue &v : b->lits) visit(&v);
    }
    for (auto &g : cx->globals) visit(&g.second);
  }
}

// Lowers ASCII letters only, by adding 32 ('A' is 65, 'a' is 97); other bytes stay as they are.
// The result is the key of cx.globals, so "Foo" and "foo" reach the same symbol.
std::string FoldName(std::string_view name) {
  std::string k(name);
  for (char &c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return k;
}

// Compares without regard to case. Arguments, locals and labels are matched through this, in line
// with the folded names of globals.
bool SameName(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

// Where a pending operand lives. A_VALUE means that its code has already been emitted and the
// result is the machine's current value; the other kinds still need a Load, a Store or a call.
enum AccessKind { A_VALUE, A_ARG, A_LOCAL, A_MEMBER, A_GLOBAL, A_VEC, A_PROP, A_FUNC, A_CONST, A_THISCALL };

// An operand whose final access is not emitted yet. The meaning of op depends on kind: an
// argument, local or member number, an index into the literals, or the constant itself for
// A_CONST. A default Access stands for a value that is already computed.
struct Access {
  AccessKind kind = A_VALUE;
  int32_t op = 0;
  int start = 0;  // code offset where this operand's code began
};

// The code relies on CompileError not returning: many checks have no else branch, and some methods
// end in it without a return value.
class Parser {
 public:
  explicit Parser(CompileContext &cx) : cx_(cx) {}

  // Runs until the end of the current source. Include calls it again for the included file, so
  // declarations there go through the same parser and the same buffers.
  void TopLevel() {
    for (;;) {
      int t = GetToken(cx_);
      if (t == TK_EOF) return;
      if (t == TK_FUNCTION || t == TK_ENTRY) {
        FunctionDefinition();
      } else if (t == TK_GLOBAL || t == TK_VAR) {
        // An initializer needs code to run, and at the top level that code can go only into the
        // "$Outer" buffer. Without that buffer, "global x = 1" is refused with 4648.
        GlobalDeclaration(!cx_.buffers.empty() && cx_.buffers.front()->outer);
      } else if (t == TK_CLASS) {
        ClassDeclaration();
      } else if (t == TK_INCLUDE) {
        Include();
      } else if (t == TK_EXTERN) {
        Extern();
      } else {
        // Statements belong to "$Outer", which only a compile in the outer scope has.
        if (cx_.buffers.empty() || !cx_.buffers.front()->outer) CompileError(cx_, 4614);
        // Statement reads its own first token, so the one already taken has to go back.
        PushBackToken(cx_, t);
        Statement();
      }
    }
  }

  // Opens a buffer and makes it the target of everything emitted until EndFunction. Literal slots
  // 0 to 2 are reserved for the code string, the class and the name, so ordinary literals start at
  // 3. A function's arguments start with "this"; "$Outer" has none.
  void BeginFunction(JVQValue sym, const char *name, bool outer) {
    auto b = std::make_unique<CodeBuffer>();
    b->sym = sym;
    b->outer = outer;
    b->lits.resize(3);
    cx_.buffers.push_back(std::move(b));
    // This allocation may collect. The buffer is already in cx_.buffers by now, so its symbol is
    // visited as a root.
    JVQValue n = NewCString(name);
    Buf().lits[2] = n;
    if (!outer) Buf().args.push_back("this");
  }

  // Builds the function value and stores it in the function's symbol.
  void EndFunction(uint8_t kind) {
    // Gotos are resolved here because a label may come after the goto that names it.
    CodeBuffer &b = Buf();
    // Ends a body that runs off its last statement. It also separates the body from the goto stubs
    // emitted below, which must not be run into from above.
    Emit(OP_RETURN);
    for (auto &g : b.gotos) {
      auto it = std::find_if(b.labels.begin(), b.labels.end(),
                             [&](const CodeBuffer::Label &l) { return SameName(l.name, g.name.c_str()); });
      if (it == b.labels.end()) CompileError(cx_, 4639);
      // A goto out of switches goes through a stub after the code that drops their values.
      if (g.switches > it->switches) {
        // Example: a goto inside two switches to a label outside both has its operand pointed at a
        // stub of POP, POP, BR label. One inside no more switches than its label jumps there
        // directly.
        Patch(g.at, Here());
        for (int i = it->switches; i < g.switches; ++i) Emit(OP_POP);
        EmitJump(OP_BR, it->at);
      } else {
        Patch(g.at, it->at);
      }
    }
    // Rooted because making the code string allocates again while the vector is still reachable
    // from nowhere else.
    GcRoot fn(NewVector(static_cast<uint32_t>(b.lits.size())));
    // Made before the address of cell 0 is taken, since a collection during this call could move
    // the vector.
    JVQValue code = NewStringOf(std::string_view(reinterpret_cast<const char *>(b.code.data()), b.code.size()));
    *VecCell(fn.v, 0) = code;
    for (size_t i = 1; i < b.lits.size(); ++i) *VecCell(fn.v, static_cast<uint32_t>(i)) = b.lits[i];
    // A function has the layout of a vector: code in cell 0, class in 1, name in 2, then the
    // literals. Changing the tag is all that is needed to make it one.
    fn.v.tag = T_FUNCTION;
    // The record pointer is taken after the last allocation, so it cannot go stale before the two
    // writes. Until this point the symbol keeps its former value, so a body that fails to compile
    // leaves the old function in place.
    SymbolRec *r = Rec<SymbolRec>(b.sym);
    r->value = fn.v;
    // Replaces the kind and the kFuncDefined bit together and keeps the remaining flag bits.
    r->flags = static_cast<uint8_t>((r->flags & ~(SYM_KIND_MASK | kFuncDefined)) | kind);
    // Destroys the buffer behind b, so b must not be used after this. The enclosing buffer, if
    // there is one, becomes current again.
    cx_.buffers.pop_back();
  }

 private:
  CompileContext &cx_;
  int statementNesting_ = 0;
  int expressionNesting_ = 0;

  // One level of statement or expression nesting for the time of its reading.
  class Nested {
   public:
    Nested(CompileContext &cx, int &depth, int limit) : depth_(depth) {
      // If this throws, the destructor does not run and the depth stays raised. That has no
      // effect, because the error ends the compile and the parser with its counters is dropped.
      if (++depth_ > limit) CompileError(cx, kMsgTooDeep);
    }
    ~Nested() { --depth_; }
    Nested(const Nested &) = delete;
    Nested &operator=(const Nested &) = delete;

   private:
    int &depth_;
  };

  // The innermost function being compiled. Buffers are held by pointer, so a reference to one
  // stays valid when another is pushed, but not after its own is popped.
  CodeBuffer &Buf() { return *cx_.buffers.back(); }
  // The offset of the next byte to be emitted, used as the target for jumps to the current
  // position.
  int Here() { return static_cast<int>(Buf().code.size()); }

  // All code is appended through here, so this one check enforces the size limit. Patch writes
  // only over bytes that already exist.
  void Emit(int byte) {
    if (Here() >= kMaxCode) CompileError(cx_, 4623);
    Buf().code.push_back(static_cast<uint8_t>(byte));
  }
  // Low byte first. Negative numbers come out in two's complement: -300 is emitted as D4 FE.
  void Emit16(int v) {
    Emit(v & 0xFF);
    Emit((v >> 8) & 0xFF);
  }
  // Refuses an operand that does not fit instead of cutting it, since a cut number would silently
  // name another slot.
  void EmitByteOp(int op, int n) {
    if (n < 0 || n > kMaxByteOperand) CompileError(cx_, 4548);
    Emit(op);
    Emit(n);
  }
  // A jump whose target is not known yet: its operand links to the previous one of the chain.
  int EmitForward(int op, int chain) {
    Emit(op);
    // The offset of the operand, not of the opcode, is returned and becomes the new head of the
    // chain. An operand is never at offset 0, because its opcode comes first, so 0 can mark the
    // end of a chain.
    int at = Here();
    Emit16(chain);
    return at;
  }
  void EmitJump(int op, int target) {
    Emit(op);
    Emit16(target);
  }
  // Overwrites a two-byte operand in place, low byte first as in Emit16, so no offsets shift.
  void Patch(int at, int target) {
    Buf().code[at] = static_cast<uint8_t>(target);
    Buf().code[at + 1] = static_cast<uint8_t>(target >> 8);
  }
  // Points every jump of a chain at target. With forward operands at 11 and then 21, the operand
  // at 21 holds 11 and the one at 11 holds 0, so the walk goes 21, 11, stop. The link is read
  // before Patch overwrites it. An empty chain (0) does nothing.
  void Resolve(int chain, int target) {
    while (chain) {
      int prev = Buf().code[chain] | (Buf().code[chain + 1] << 8);
      Patch(chain, target);
      chain = prev;
    }
  }
  // Uses the one-byte form while the index fits: 255 takes the short opcode, 256 the long one with
  // two operand bytes.
  void EmitLit(int shortOp, int longOp, int index) {
    if (index <= 255) {
      Emit(shortOp);
      Emit(index);
    } else {
      Emit(longOp);
      Emit16(index);
    }
  }
  // Picks the shortest form for the value: 127 becomes NUM8 7F, 128 becomes NUM16 80 00, and 40000
  // becomes NUM32 40 9C 00 00.
  void EmitNumber(int32_t v) {
    if (v >= -128 && v <= 127) {
      Emit(OP_NUM8);
      Emit(v & 0xFF);
    } else if (v >= -32768 && v <= 32767) {
      Emit(OP_NUM16);
      Emit16(v);
    } else {
      Emit(OP_NUM32);
      for (int i = 0; i < 4; ++i) Emit(static_cast<int>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
    }
  }

  // Appends without looking for an equal value; sharing is up to the callers. Literals are not
  // removed when code is cut back, so an index once returned stays valid for the whole function.
  int AddLiteral(JVQValue v) {
    auto &l = Buf().lits;
    if (l.size() >= 0x7FFF) CompileError(cx_, 4623);
    l.push_back(v);
    return static_cast<int>(l.size() - 1);
  }
  // Equal texts in one function share a literal. The map is keyed by the text and not by the
  // engine string, so a collection does not disturb it.
  int StringLit(const std::string &text) {
    auto &index = Buf().stringLits;
    auto it = index.find(text);
    if (it != index.end()) return it->second;
    JVQValue s = NewStringOf(text);
    int i = AddLiteral(s);
    index.emplace(text, i);
    return i;
  }
  // Symbols are found by datum, which a collection can change. The collection count kept with the
  // map shows when its keys are out of date; it is then rebuilt from the literals, which the
  // collector has kept current.
  int SymbolLit(JVQValue sym) {
    CodeBuffer &b = Buf();
    size_t epoch = GetHeapStats().collections;
    if (epoch != b.symbolLitsEpoch) {
      b.symbolLits.clear();
      // Skips the three reserved slots, which are not ordinary literals.
      for (size_t i = 3; i < b.lits.size(); ++i)
        if (b.lits[i].tag == T_SYMBOL) b.symbolLits.emplace(b.lits[i].datum, static_cast<int>(i));
      b.symbolLitsEpoch = epoch;
    }
    auto it = b.symbolLits.find(sym.datum);
    if (it != b.symbolLits.end()) return it->second;
    int i = AddLiteral(sym);
    // AddLiteral allocates nothing, so the datum is still current.
    b.symbolLits.emplace(sym.datum, i);
    return i;
  }

  void Expect(int want) {
    int t = GetToken(cx_);
    if (t != want) {
      // The first name is copied before TokenName is called again, so the message does not depend
      // on the two calls having separate storage.
      std::string w = TokenName(want);
      CompileError(cx_, 4641, w.c_str(), TokenName(t));
    }
  }
  // Looks one token ahead. On a mismatch the token goes back, so a chain of Accept calls can test
  // for several tokens in turn.
  bool Accept(int want) {
    int t = GetToken(cx_);
    if (t == want) return true;
    PushBackToken(cx_, t);
    return false;
  }
  // Returns a copy, because the next identifier read overwrites cx_.ident.
  std::string ExpectIdent() {
    Expect(TK_IDENT);
    return cx_.ident;
  }

  // A global symbol by name, or undefined.
  JVQValue FindGlobal(const std::string &name) {
    // The first lookup walks the whole "$sym" list once and indexes it; later lookups use the map
    // alone. Where two names fold to the same key, emplace keeps the one met first.
    if (!cx_.globalsIndexed) {
      for (JVQValue s = Rec<DictRec>(g_roots.sym)->first; s.tag == T_SYMBOL; s = Rec<SymbolRec>(s)->next) {
        JVQValue n = Rec<SymbolRec>(s)->name;
        if (n.tag == T_STRING) cx_.globals.emplace(FoldName(StrView(n)), s);
      }
      cx_.globalsIndexed = true;
    }
    auto it = cx_.globals.find(FoldName(name));
    return it == cx_.globals.end() ? JVQValue{} : it->second;
  }
  // As DictIntern on "$sym": an incomplete symbol found takes the kind of flags.
  JVQValue InternGlobal(const std::string &name, uint8_t flags) {
    JVQValue s = FindGlobal(name);
    if (s.tag == T_SYMBOL) {
      SymbolRec *r = Rec<SymbolRec>(s);
      // Only a symbol without a kind takes the new flags. One that already has a kind keeps it, so
      // callers that must change it also call SetKind.
      if ((r->flags & SYM_KIND_MASK) == 0 && (flags & SYM_KIND_MASK) != 0) r->flags = flags;
      return s;
    }
    s = DictAdd(g_roots.sym, name, flags);
    // Keeps the index in step with the dictionary. Without this the next use of the name would
    // miss the new symbol and add another.
    cx_.globals[FoldName(name)] = s;
    return s;
  }
  // A name may be used before it is declared: it gets an incomplete symbol that code can refer to
  // at once, and the later definition fills in that same symbol.
  JVQValue GlobalSymbol(const std::string &name) { return InternGlobal(name, SYM_INCOMPLETE); }
  static int Kind(JVQValue sym) { return Rec<SymbolRec>(sym)->flags & SYM_KIND_MASK; }

  // ---- declarations ------------------------------------------------------------------------

  static JVQValue ClassSymbol(const std::string &name) {
    JVQValue s = DictFind(g_roots.cls, name);
    if (s.tag == T_SYMBOL && Kind(s) == SYM_CLASS && Rec<SymbolRec>(s)->value.tag == T_CLASS) return s;
    return JVQValue{};
  }
  static JVQValue ClassOf(const std::string &name) {
    JVQValue s = ClassSymbol(name);
    return s.tag == T_SYMBOL ? Rec<SymbolRec>(s)->value : JVQValue{};
  }
  // Changes the kind alone; other bits such as kFuncDefined survive.
  static void SetKind(JVQValue sym, uint8_t kind) {
    SymbolRec *r = Rec<SymbolRec>(sym);
    r->flags = static_cast<uint8_t>((r->flags & ~SYM_KIND_MASK) | kind);
  }

  // #include "name" or <name>: the file is compiled as top-level text, then compiling goes on
  // after the name.
  void Include() {
    ++cx_.rawMode;
    int t = GetToken(cx_);
    std::string name;
    bool angle = false;
    if (t == TK_STRING) {
      name = cx_.str.substr(0, ZEL_MAX_PATH);
    } else if (t == '<') {
      angle = true;
      // The name is read character by character up to ">", so it is not split into tokens.
      // Characters beyond ZEL_MAX_PATH are dropped but still read, and the end of the input before
      // ">" is error 4644.
      for (;;) {
        int c = ReadSourceLine(cx_);
        if (c == -1) CompileError(cx_, 4644);
        if (c == '>') break;
        if (static_cast<int>(name.size()) < ZEL_MAX_PATH) name += static_cast<char>(c);
      }
    } else {
      CompileError(cx_, 4643);
    }
    --cx_.rawMode;
    std::string path = name;
    // A quoted name is first tried exactly as written, and the search list is used only if that
    // file cannot be read. A name in angle brackets goes straight to the search.
    if (angle || access(name.c_str(), R_OK) != 0) {
      bool found = false;
      path = getpathStd(name, angle ? (GETPATH_INCLIST | GETPATH_INCLUDE) : GETPATH_INCLIST, &found);
      if (!found) CompileError(cx_, 4817, name.c_str());
    }
    // Checked before the file is opened. This is what stops a file that includes itself.
    if (cx_.includeDepth >= kMaxIncludeDepth) CompileError(cx_, 4650);
    Stream *s = OpenFileByPath(path, "r");
    if (!s) CompileError(cx_, 4817, name.c_str());
    // The stream becomes the token source, TopLevel consumes it to its end, and PopSource then
    // returns to the text after the include.
    PushSource(cx_, s, path, 0, false);
    ++cx_.includeDepth;
    TopLevel();
    --cx_.includeDepth;
    PopSource(cx_);
  }

  // Signature letter of a type word, or 0.
  static char TypeLetter(const char *w) {
    static const struct {
      const char *word;
      char letter;
    } kLetters[] = {{"bool", 'i'},   {"bstring", 'b'}, {"double", 'd'}, {"farstring", 'S'}, {"float", 'f'},
                    {"hwnd", 'l'},   {"int", 'i'},     {"long", 'l'},   {"mstring", 'm'},    {"object", 'o'},
                    {"string", 's'}, {"value", 'V'},   {"varargs", 'y'}, {"void", 'x'}};
    // The word must match exactly, case included. Callers treat the 0 for an unknown word as an
    // error.
    for (const auto &l : kLetters)
      if (std::strcmp(l.word, w) == 0) return l.letter;
    return 0;
  }

  // extern [pascal] [type] [pascal] name(types) [= builtin(...) | dll(...) | lib] ;
  void Extern() {
    // Defaults used when the words are left out. "extern f(string);" gives the signature "cis",
    // and "extern pascal void g(int, long);" gives "pxil": calling convention, result, then one
    // letter per argument.
    char call = 'c', ret = 'i';
    int t = GetToken(cx_);
    if (t == TK_PASCAL) {
      call = 'p';
      t = GetToken(cx_);
    }
    if (t == TK_TYPESPEC) {
      ret = TypeLetter(cx_.ident);
      // Objects cannot be returned (the 'o' letter is not supported by the built-in caller).
      if (!ret || ret == 'o') CompileError(cx_, 4625);
      t = GetToken(cx_);
    }
    if (t == TK_PASCAL) {
      call = 'p';
      t = GetToken(cx_);
    }
    if (t != TK_IDENT) CompileError(cx_, 4629);
    std::string name = cx_.ident;
    Expect('(');
    std::string args;
    if (!Accept(')')) {
      do {
        int w = GetToken(cx_);
        char l = w == TK_TYPESPEC ? TypeLetter(cx_.ident) : 0;
        if (!l) CompileError(cx_, 4626);
        if (l == 'o') CompileError(cx_, 4625);
        args += l;
      } while (Accept(','));
      Expect(')');
    }
    t = GetToken(cx_);
    if (t != ';' && t != '=') CompileError(cx_, 4638);
    GcRoot entry;
    bool dll = false;
    if (t == '=') {
      if (GetToken(cx_) != TK_LINKAGE) CompileError(cx_, 4624);
      std::string link = cx_.ident;
      if (link == "builtin") {
        Expect('(');
        int a = GetToken(cx_);
        if (a == '@') {
          if (GetToken(cx_) != TK_IDENT) CompileError(cx_, 4634);
          std::string bname = cx_.ident;
          // A built-in given by name is checked now, so a misspelt one fails at compile time. What
          // is stored is the name, not the row that was found.
          if (!BuiltinLookupRow(bname.c_str())) CompileError(cx_, 4635);
          entry.v = NewStringOf(bname);
        } else if (a == TK_INTEGER) {
          entry.v = JVQValue::make(T_INTERNAL, static_cast<uint32_t>(cx_.intValue));
        } else if (a == TK_EOF) {
          CompileError(cx_, 4640);
        } else {
          CompileError(cx_, 4634);
        }
        Expect(')');
      } else if (link == "dll") {
        dll = true;
        Expect('(');
        Expect(TK_STRING);
        // Both strings stay rooted until the vector holds them, since each later allocation may
        // collect.
        GcRoot lib(NewStringOf(cx_.str));
        Expect(',');
        int e = GetToken(cx_);
        GcRoot ent;
        if (e == TK_STRING) ent.v = NewStringOf(cx_.str);
        else if (e == TK_INTEGER) ent.v = JVQValue::number(cx_.intValue);
        else CompileError(cx_, 4646, TokenName(e));
        Expect(')');
        // The linkage record: library, entry name or number, a kind number (1 here, 2 in
        // MethodDeclaration) and an internal 0.
        entry.v = NewVector(4);
        *VecCell(entry.v, 0) = lib.v;
        *VecCell(entry.v, 1) = ent.v;
        *VecCell(entry.v, 2) = JVQValue::number(1);
        *VecCell(entry.v, 3) = JVQValue::make(T_INTERNAL, 0);
        // The pascal convention is not kept for a dll: the compile goes on with a warning and the
        // signature starts with "c".
        if (call == 'p') {
          CompileWarning(cx_, 4642);
          call = 'c';
        }
      } else if (link == "lib") {
        CompileError(cx_, 4637);
      } else {
        CompileError(cx_, 4624);
      }
      Expect(';');
    }
    std::string sig = std::string(1, call) + ret + args;
    // A dll takes its strings under the letter "S", so a function with void result and arguments
    // (string, int) changes from "cxsi" to "cxSi". This comes before the comparison below, so both
    // declarations are compared in the same form.
    if (dll) {
      for (char &c : sig) {
        if (c == 's') c = 'S';
        else if (c == 'v') c = 'V';
      }
    }
    // What an existing symbol allows: a SYM_FUNC is an error, a SYM_STATIC_FUNC is replaced with a
    // warning, an earlier external must have the same signature, and any other complete kind is an
    // error. A repeated external with "=" gets the new linkage.
    JVQValue sym = FindGlobal(name);
    if (sym.tag == T_SYMBOL) {
      int kind = Kind(sym);
      if (kind == SYM_FUNC) CompileError(cx_, 4608);
      if (kind == SYM_STATIC_FUNC) CompileWarning(cx_, 4700);
      else if (kind == SYM_METHOD || kind == SYM_EXTERN) {
        JVQValue old = Rec<SymbolRec>(sym)->value;
        if (old.tag == T_BUILTIN && StrView(*VecCell(old, 0)) != sig) CompileError(cx_, 4606);
        if (t == ';') return;  // a repeated declaration keeps its linkage
      } else if (kind != SYM_INCOMPLETE) {
        CompileError(cx_, 4607);
      }
    }
    JVQValue v = NewBuiltin(sig.c_str(), entry.v, name.c_str());
    // Rooted because InternGlobal may add a symbol, and so allocate, before the value is stored.
    GcRoot value(v);
    sym = InternGlobal(name, SYM_EXTERN);
    SetKind(sym, SYM_EXTERN);
    Rec<SymbolRec>(sym)->value = value.v;
  }

  // Whether n arguments fit an external's signature: no argument letters take any number, a
  // lone "x" takes none, otherwise one argument per letter.
  void CheckExternArgs(int litIndex, int n) {
    // The check uses what is known when the call is compiled. If the name is not yet declared as
    // an external, the call passes unchecked.
    JVQValue sym = Buf().lits[static_cast<size_t>(litIndex)];
    if (sym.tag != T_SYMBOL) return;
    int kind = Kind(sym);
    JVQValue v = Rec<SymbolRec>(sym)->value;
    if ((kind != SYM_EXTERN && kind != SYM_METHOD) || v.tag != T_BUILTIN) return;
    std::string_view sig = StrView(*VecCell(v, 0));
    // The first two letters are the convention and the result. "extern f();" gives just "ci" and
    // takes any number of arguments; to demand none it has to be declared as f(void), which gives
    // "cix".
    if (sig.size() <= 2) return;
    std::string_view a = sig.substr(2);
    // A "y" anywhere among the arguments (varargs) turns the count check off altogether, also for
    // the letters before it.
    if (a.find('y') != std::string_view::npos) return;
    int want = a == "x" ? 0 : static_cast<int>(a.size());
    if (n != want) CompileError(cx_, 4633);
  }

  // [static] method [type] name(types) = number; a numbered member that a class-method linkage
  // would resolve. None is installed in this program, so a call reports 4526.
  void MethodDeclaration(const std::string &cname, bool isStatic) {
    char ret = 'i';
    int t = GetToken(cx_);
    if (t == TK_TYPESPEC) {
      ret = TypeLetter(cx_.ident);
      if (!ret) CompileError(cx_, 4625);
      t = GetToken(cx_);
    }
    if (t != TK_IDENT) CompileError(cx_, 4616);
    std::string m = cx_.ident;
    Expect('(');
    std::string args;
    if (!Accept(')')) {
      do {
        int w = GetToken(cx_);
        char l = w == TK_TYPESPEC ? TypeLetter(cx_.ident) : 0;
        if (!l) CompileError(cx_, 4626);
        args += l;
      } while (Accept(','));
      Expect(')');
    }
    Expect('=');
    Expect(TK_INTEGER);
    int32_t number = cx_.intValue;
    Expect(';');
    // The convention is "c" throughout, and strings use the letter "S" as they do for a dll.
    std::string sig = std::string("c") + ret + args;
    for (char &c : sig) {
      if (c == 's') c = 'S';
      else if (c == 'v') c = 'V';
    }
    GcRoot d(NewVector(4));
    // Allocated before any cell address of d is taken, since the vector may move during the call.
    JVQValue cn = NewStringOf(cname);
    *VecCell(d.v, 0) = cn;
    *VecCell(d.v, 1) = JVQValue::number(number);
    *VecCell(d.v, 2) = JVQValue::number(2);
    *VecCell(d.v, 3) = JVQValue::make(T_INTERNAL, 0);
    GcRoot v(NewBuiltin(sig.c_str(), d.v, m.c_str()));
    // A static method needs no object and is entered as a plain external; the other kind is called
    // on one.
    uint8_t kind = isStatic ? SYM_EXTERN : SYM_METHOD;
    // The class is looked up by name again here because the allocations above may have moved it.
    JVQValue sym = DictIntern(Rec<ClassRec>(ClassOf(cname))->fdict, m, kind);
    SetKind(sym, kind);
    Rec<SymbolRec>(sym)->value = v.v;
  }

  // class C [: B] { members }: data members are numbered after the base class's.
  void ClassDeclaration() {
    std::string name = ExpectIdent();
    std::string base;
    if (Accept(':')) {
      base = ExpectIdent();
      if (ClassOf(base).tag != T_CLASS) CompileError(cx_, 4612);
    }
    {
      GcRoot n(NewStringOf(name));
      JVQValue c = NewClass(n.v, base.empty() ? JVQValue{} : ClassOf(base));
      GcRoot cls(c);
      JVQValue sym = DictIntern(g_roots.cls, name, SYM_CLASS);
      SetKind(sym, SYM_CLASS);
      Rec<SymbolRec>(sym)->value = cls.v;
    }
    Expect('{');
    // Names of the instance data in order of declaration. They get their numbers only after the
    // closing brace; static data is left out, because it lives in a symbol and not in the object.
    std::vector<std::string> data;
    while (!Accept('}')) {
      bool isStatic = Accept(TK_STATIC);
      if (Accept(TK_METHOD)) {
        MethodDeclaration(name, isStatic);
        continue;
      }
      Accept(TK_PROPERTY);
      int t = GetToken(cx_);
      if (t != TK_IDENT) CompileError(cx_, 4616);
      std::string m = cx_.ident;
      if (Accept('(')) {
        // Parameter names in a member declaration are read and dropped. The definition states them
        // again.
        while (!Accept(')')) {
          int p = GetToken(cx_);
          if (p != TK_IDENT && p != ',') CompileError(cx_, 4641, ")", TokenName(p));
        }
        // The class is fetched anew for each member, because DictIntern may allocate and a kept
        // record pointer could go stale.
        JVQValue f = DictIntern(Rec<ClassRec>(ClassOf(name))->fdict, m, isStatic ? SYM_STATIC_FUNC : SYM_FUNC);
        SetKind(f, isStatic ? SYM_STATIC_FUNC : SYM_FUNC);
      } else {
        for (;;) {
          JVQValue d = DictIntern(Rec<ClassRec>(ClassOf(name))->mdict, m, isStatic ? SYM_STATIC_DATA : SYM_DATA);
          SetKind(d, isStatic ? SYM_STATIC_DATA : SYM_DATA);
          if (!isStatic) data.push_back(m);
          if (!Accept(',')) break;
          m = ExpectIdent();
        }
      }
      Expect(';');
    }
    Accept(';');
    JVQValue cls = ClassOf(name);
    JVQValue b = Rec<ClassRec>(cls)->base;
    // With a base of 3 members, the new members a and b get the numbers 3 and 4, and the count
    // becomes 5. Numbers inherited from the base stay the same in the derived class.
    uint32_t first = b.tag == T_CLASS ? Rec<ClassRec>(b)->count : 0;
    // The highest number is first + size - 1, so this keeps each member within the one-byte
    // operand of MREF and MSET.
    if (first + data.size() > static_cast<size_t>(kMaxByteOperand) + 1) CompileError(cx_, kMsgTooMany);
    for (size_t i = 0; i < data.size(); ++i) {
      JVQValue d = DictFind(Rec<ClassRec>(cls)->mdict, data[i]);
      Rec<SymbolRec>(d)->value = JVQValue::number(static_cast<int32_t>(first + i));
    }
    Rec<ClassRec>(cls)->count = first + static_cast<uint32_t>(data.size());
  }

  // Handles both "f(...)" and "C::f(...)". A member function need not be declared in its class: if
  // it is missing it is added as SYM_FUNC, and if it was declared static it stays static.
  void FunctionDefinition() {
    std::string name = ExpectIdent();
    int t = GetToken(cx_);
    uint8_t kind = SYM_STATIC_FUNC;
    JVQValue sym;
    std::string cname;
    if (t == TK_COLONCOLON) {
      cname = name;
      JVQValue cls = ClassOf(cname);
      if (cls.tag != T_CLASS) CompileError(cx_, 4612);
      name = ExpectIdent();
      sym = DictFind(Rec<ClassRec>(cls)->fdict, name);
      if (sym.tag == T_SYMBOL) {
        if (Kind(sym) != SYM_FUNC && Kind(sym) != SYM_STATIC_FUNC) CompileError(cx_, 4621);
        if (Kind(sym) == SYM_STATIC_FUNC) kind = SYM_STATIC_FUNC;
        else kind = SYM_FUNC;
      } else {
        kind = SYM_FUNC;
        sym = DictIntern(Rec<ClassRec>(ClassOf(cname))->fdict, name, SYM_FUNC);
      }
      // Reads on past the member name, so that t should be "(" on both paths.
      t = GetToken(cx_);
    } else {
      sym = GlobalSymbol(name);
    }
    if (t != '(') CompileError(cx_, 4615);
    // The symbol keeps its old value until the function is complete.
    BeginFunction(sym, name.c_str(), false);
    // The class in slot 1 is what lets Name resolve bare member names inside the body, so it must
    // be set before the body is read.
    if (!cname.empty()) Buf().lits[1] = ClassOf(cname);
    int params = 0;
    if (!Accept(')')) {
      do {
        Buf().args.push_back(ExpectIdent());
        ++params;
      } while (Accept(','));
      Expect(')');
    }
    // The list includes "this", so the limit applies to the parameters plus one.
    if (static_cast<int>(Buf().args.size()) > kMaxByteOperand) CompileError(cx_, kMsgTooMany);
    // The count includes "this": f(a, b) emits ARGCNT 3. A function without parameters gets no
    // such instruction.
    if (params > 0) EmitByteOp(OP_ARGCNT, params + 1);
    Expect('{');
    // Both counters belong to the surrounding code. They start from zero for the body and are put
    // back afterwards, so nesting around a definition does not count inside it.
    int saveLoops = cx_.loopDepth, saveGoverned = cx_.governed;
    cx_.loopDepth = 0;
    cx_.governed = 0;
    while (!Accept('}')) Statement();
    cx_.loopDepth = saveLoops;
    cx_.governed = saveGoverned;
    EndFunction(static_cast<uint8_t>(kind | kFuncDefined));
  }

  // "global"/"var" at the top level (initializers allowed) or "global" in a function (none).
  void GlobalDeclaration(bool initAllowed) {
    do {
      std::string name = ExpectIdent();
      JVQValue sym = GlobalSymbol(name);
      SymbolRec *r = Rec<SymbolRec>(sym);
      // Marked as data at once, so that a later call of this name is refused with 4609.
      r->flags = static_cast<uint8_t>((r->flags & ~SYM_KIND_MASK) | SYM_STATIC_DATA);
      if (Accept('=')) {
        if (!initAllowed) CompileError(cx_, 4648);
        // The target is set up before the initializer is read. It holds a literal index and not
        // the symbol, so it stays valid even if the expression causes a collection.
        Access a;
        a.kind = A_GLOBAL;
        a.op = SymbolLit(sym);
        Access e = Conditional();
        Load(e);
        Store(a);
      }
    } while (Accept(','));
    Expect(';');
  }

  // A local lives on the stack, and the push of its first value creates its slot, so slots follow
  // the order of the locals list. A declaration that might be skipped or repeated would upset that
  // order, hence the refusal inside governed statements. The outer scope has no locals.
  void LocalDeclaration() {
    if (Buf().outer || cx_.governed) CompileError(cx_, 4647);
    std::vector<std::string> names;
    bool anyInit = false;
    int startCode = Here();
    do {
      std::string name = ExpectIdent();
      if (Accept('=')) {
        anyInit = true;
        // Read before the name is added to the locals, so in "local x = x" the right side still
        // means the x known outside.
        Access e = Conditional();
        Load(e);
        Emit(OP_PUSH);
      } else {
        Emit(OP_PUSHNIL);
      }
      names.push_back(name);
      Buf().locals.push_back(name);
      if (static_cast<int>(Buf().locals.size()) > kMaxByteOperand) CompileError(cx_, kMsgTooMany);
    } while (Accept(','));
    // "local a, b, c;" has so far emitted three PUSHNIL and nothing else, so these can be cut off
    // and replaced by TSPACE 3.
    if (!anyInit && names.size() >= 2) {
      Buf().code.resize(static_cast<size_t>(startCode));
      EmitByteOp(OP_TSPACE, static_cast<int>(names.size()));
    }
    Expect(';');
  }

  // ---- statements --------------------------------------------------------------------------

  void Governed() {
    // For statements that may run conditionally or repeatedly. While the count is above zero,
    // LocalDeclaration refuses.
    ++cx_.governed;
    Statement();
    --cx_.governed;
  }

  // The loop records how many switch values are on the stack at its start, so that a jump out of
  // it knows how many to drop. The returned reference may be lost when another loop is pushed.
  Loop &PushLoop() {
    if (cx_.loopDepth >= kMaxLoops) CompileError(cx_, 4632);
    ++cx_.loopDepth;
    Buf().loops.emplace_back();
    Buf().loops.back().switches = Buf().switches;
    return Buf().loops.back();
  }
  // Every break of the loop, and its exit jump where that was put on the chain, lands at end.
  void PopLoop(int end) {
    Resolve(Buf().loops.back().breakChain, end);
    Buf().loops.pop_back();
    --cx_.loopDepth;
  }
  Loop *CurrentLoop() { return Buf().loops.empty() ? nullptr : &Buf().loops.back(); }
  // A break or continue that leaves switches inside the loop drops their values first; otherwise
  // every pass through it would leave a cell on the stack.
  void LeaveSwitches(const Loop &l) {
    // Example: a loop begun outside any switch and left from inside one emits a single POP; a loop
    // that itself stands inside that switch emits none.
    for (int i = l.switches; i < Buf().switches; ++i) Emit(OP_POP);
  }

  void Statement() {
    // Released when the statement has been read, so the count measures depth and not the number of
    // statements.
    Nested level(cx_, statementNesting_, kMaxStatementNesting);
    int t = GetToken(cx_);
    switch (t) {
      case ';': return;
      case '{': {
        while (!Accept('}')) Statement();
        return;
      }
      case TK_IF: {
        Expect('(');
        Access k = Expression();
        Load(k);
        Expect(')');
        int l1 = EmitForward(OP_BRF, 0);
        Governed();
        if (Accept(TK_ELSE)) {
          // The then part ends with a jump over the else part. This jump is emitted first, so that
          // a false condition lands behind it, at the start of the else part.
          int l2 = EmitForward(OP_BR, 0);
          Resolve(l1, Here());
          Governed();
          Resolve(l2, Here());
        } else {
          Resolve(l1, Here());
        }
        return;
      }
      case TK_WHILE: {
        Expect('(');
        // Taken before the condition is compiled, so each pass and each continue tests it again.
        int top = Here();
        Access k = Expression();
        Load(k);
        Expect(')');
        PushLoop().continueAt = top;
        // The exit jump of the condition starts the break chain, so PopLoop resolves it together
        // with the breaks.
        Buf().loops.back().breakChain = EmitForward(OP_BRF, 0);
        Governed();
        EmitJump(OP_BR, top);
        PopLoop(Here());
        return;
      }
      case TK_DO: {
        int top = Here();
        PushLoop().continueAt = top;
        Governed();
        Expect(TK_WHILE);
        Expect('(');
        Access k = Expression();
        Load(k);
        Expect(')');
        Expect(';');
        EmitJump(OP_BRT, top);
        PopLoop(Here());
        return;
      }
      case TK_FOR: For(); return;
      case TK_SWITCH: Switch(); return;
      case TK_RETURN: {
        if (Accept(';')) {
          // A return without an expression gives nil.
          Emit(OP_NIL);
        } else {
          Access e = Expression();
          Load(e);
          Expect(';');
        }
        Emit(OP_RETURN);
        return;
      }
      case TK_BREAK: {
        Loop *l = CurrentLoop();
        if (!l) CompileError(cx_, 4605);
        // The POPs come before the jump, as they run only on the path that leaves the loop.
        LeaveSwitches(*l);
        l = CurrentLoop();
        l->breakChain = EmitForward(OP_BR, l->breakChain);
        return;
      }
      case TK_CONTINUE: {
        Loop *l = CurrentLoop();
        if (!l) CompileError(cx_, 4610);
        LeaveSwitches(*l);
        l = CurrentLoop();
        if (l->continueAt >= 0) EmitJump(OP_BR, l->continueAt);
        else l->continueChain = EmitForward(OP_BR, l->continueChain);
        return;
      }
      case TK_GOTO: {
        std::string name = ExpectIdent();
        // The operand stays 0 until EndFunction knows all labels. The switch depth recorded here
        // decides whether a stub is needed.
        Buf().gotos.push_back({name, EmitForward(OP_BR, 0), Buf().switches});
        return;
      }
      case TK_LOCAL: LocalDeclaration(); return;
      case TK_VAR:
        if (Buf().outer) GlobalDeclaration(true);
        else LocalDeclaration();
        return;
      case TK_GLOBAL: GlobalDeclaration(Buf().outer); return;
      case TK_BPT: Emit(OP_BPT); return;
      case TK_IDENT: {
        // An identifier starts either a label or an expression, and only the next token tells
        // which. The name is copied first because reading that token may overwrite cx_.ident.
        std::string name = cx_.ident;
        int n = GetToken(cx_);
        if (n == ':') {
          Buf().labels.push_back({name, Here(), Buf().switches});
          return;
        }
        // The tokens go back in reverse order, the later one first, so that they are read again in
        // source order. The identifier's text is restored between the two.
        PushBackToken(cx_, n);
        std::strncpy(cx_.ident, name.c_str(), kMaxIdent);
        PushBackToken(cx_, t);
        break;
      }
      default:
        PushBackToken(cx_, t);
        break;
    }
    // Any other statement is an expression: it is evaluated and its value is left unused.
    Access e = Expression();
    Load(e);
    Expect(';');
  }

  // "for" "(" ... : the loop over an object's properties, or the three-part loop.
  void For() {
    Expect('(');
    int t = GetToken(cx_);
    bool var = false;
    if (t == TK_VAR) {
      var = true;
      t = GetToken(cx_);
      if (t != TK_IDENT) CompileError(cx_, 4641, "<identifier>", TokenName(t));
    }
    if (t == TK_IDENT) {
      std::string x = cx_.ident;
      // As with labels, one more token is needed to tell "x in o" from an ordinary initializer. If
      // it is not "in", both tokens go back and the name is restored.
      int n = GetToken(cx_);
      if (n == TK_IN) {
        ForIn(x, var);
        return;
      }
      PushBackToken(cx_, n);
      std::strncpy(cx_.ident, x.c_str(), kMaxIdent);
    }
    PushBackToken(cx_, t);
    ForStatement(var ? kInitVar : kInitAny);
  }

  // for (x in o) s: compiled from a generated loop header read as its own input. Each loop
  // nested in another gets a counter of its own, so an inner loop never moves the outer one's.
  void ForIn(const std::string &x, bool var) {
    // The object must be a plain name, because its text is pasted several times into the generated
    // header.
    std::string o = ExpectIdent();
    Expect(')');
    if (var) {
      // In the outer scope the loop variable becomes a global. In a function it becomes a local
      // with its own stack slot, and for that reason is refused inside governed statements.
      if (Buf().outer) {
        JVQValue sym = GlobalSymbol(x);
        SymbolRec *r = Rec<SymbolRec>(sym);
        r->flags = static_cast<uint8_t>((r->flags & ~SYM_KIND_MASK) | SYM_STATIC_DATA);
      } else {
        if (cx_.governed) CompileError(cx_, 4647);
        Buf().locals.push_back(x);
        if (static_cast<int>(Buf().locals.size()) > kMaxByteOperand) CompileError(cx_, kMsgTooMany);
        Emit(OP_PUSHNIL);
      }
    }
    std::string idx = cx_.forInDepth == 0 ? "_forindex" : "_forindex" + std::to_string(cx_.forInDepth);
    JVQValue sym = GlobalSymbol(idx);
    SymbolRec *r = Rec<SymbolRec>(sym);
    r->flags = static_cast<uint8_t>((r->flags & ~SYM_KIND_MASK) | SYM_STATIC_DATA);
    // For "for (k in obj)" outside other such loops the text is "(_forindex=0, k=_propname(0,obj);
    // _forindex<_sizeof(obj); k=_propname(++_forindex, obj))". The body is not part of it.
    std::string header = "(" + idx + "=0, " + x + "=_propname(0," + o + "); " + idx + "<_sizeof(" + o + "); " + x +
                         "=_propname(++" + idx + ", " + o + "))";
    int line = cx_.sources.back()->line;
    Stream *s = OpenMemStream(header.data(), header.size(), "r");
    if (!s) CompileError(cx_, 4623);
    // The header becomes the token source in front of the real text. It is not popped here: once
    // its closing parenthesis is read, ForStatement goes on to read the loop body from the
    // enclosing source.
    PushSource(cx_, s, "<for loop>", line - 1, true);
    // Raised while the body is compiled, so a loop nested directly in it uses "_forindex1".
    ++cx_.forInDepth;
    ForStatement();
    --cx_.forInDepth;
  }

  // switch (e) { case v: ... default: ... }: the value stays on the stack while the cases are
  // tested and is popped at every exit.
  void Switch() {
    Expect('(');
    Access e = Expression();
    Load(e);
    Expect(')');
    Expect('{');
    Emit(OP_PUSH);
    // Counted from the moment the value is on the stack, so that gotos, breaks and continues
    // compiled inside know they have to drop it.
    ++Buf().switches;
    // pendingTest is the jump of the latest case for a value that does not match, and exits chains
    // the breaks of this switch. For both, 0 means none.
    int pendingTest = 0, exits = 0;
    bool seenDefault = false;
    for (;;) {
      int t = GetToken(cx_);
      if (t == '}') break;
      if (t == TK_EOF) CompileError(cx_, 4641, "}", TokenName(t));
      if (t == TK_CASE) {
        // Default has to come last, because no test is left open after it that could lead on to
        // another case.
        if (seenDefault) CompileError(cx_, 4611);
        // A value that failed the previous case arrives here, at the code of the next test.
        Resolve(pendingTest, Here());
        Access v = Expression();
        Load(v);
        Expect(':');
        pendingTest = EmitForward(OP_SWNE, 0);
      } else if (t == TK_DEFAULT) {
        Expect(':');
        Resolve(pendingTest, Here());
        pendingTest = 0;
        seenDefault = true;
      } else if (t == TK_BREAK) {
        // Only a break standing directly among the statements of a case ends the switch. One
        // inside a block or an if is read by Statement and leaves the enclosing loop.
        Expect(';');
        exits = EmitForward(OP_BR, exits);
      } else {
        PushBackToken(cx_, t);
        Governed();
      }
    }
    // Without a default, a value that matched no case comes out here.
    Resolve(pendingTest, Here());
    Resolve(exits, Here());
    // Breaks and the normal end meet before this single POP, so the value is dropped exactly once
    // on either path.
    Emit(OP_POP);
    --Buf().switches;
  }

  enum ForInit { kOpen, kInitAny, kInitVar };
  // The three-part loop; kOpen reads the "(" itself, the others start after it (kInitVar after a
  // "var" that was already read).
  void ForStatement(ForInit from = kOpen) {
    if (from == kOpen) Expect('(');
    if (from == kInitVar) {
      if (Buf().outer) {
        GlobalDeclaration(true);
      } else {
        int save = cx_.governed;
        cx_.governed = 0;
        LocalDeclaration();
        cx_.governed = save;
      }
    } else if (!Accept(';')) {
      int t = GetToken(cx_);
      if (t == TK_LOCAL || (t == TK_VAR && !Buf().outer)) {
        int save = cx_.governed;
        cx_.governed = 0;
        LocalDeclaration();
        cx_.governed = save;
      } else if (t == TK_VAR) {
        GlobalDeclaration(true);
      } else {
        PushBackToken(cx_, t);
        Access i = Expression();
        Load(i);
        Expect(';');
      }
    }
    // The step stands before the body in the source and is emitted in that order. The layout is:
    // top, condition, jump to body or out, step, jump to top, body, jump to step, out.
    int top = Here();
    int toBody = 0, toOut = 0;
    if (!Accept(';')) {
      Access k = Expression();
      Load(k);
      Expect(';');
      toBody = EmitForward(OP_BRT, 0);
      // Becomes the start of the break chain below. With no condition it stays 0, and the chain
      // then holds just the breaks.
      toOut = EmitForward(OP_BR, 0);
    } else {
      toBody = EmitForward(OP_BR, 0);
    }
    int step = Here();
    if (!Accept(')')) {
      Access n = Expression();
      Load(n);
      Expect(')');
    }
    EmitJump(OP_BR, top);
    // The reference is used only before the body is compiled, since a loop inside the body may
    // make the list reallocate.
    Loop &l = PushLoop();
    // A continue goes to the step, which then leads back to the condition.
    l.continueAt = step;
    l.breakChain = toOut;
    Resolve(toBody, Here());
    Governed();
    EmitJump(OP_BR, step);
    PopLoop(Here());
  }

  // ---- expressions -------------------------------------------------------------------------

  void Load(Access &a) {
    // Emits the code that fetches the operand and marks it A_VALUE, so a second Load emits
    // nothing. For A_VEC and A_PROP the code of the object, and of the index, has already been
    // emitted.
    switch (a.kind) {
      case A_VALUE: break;
      case A_ARG: EmitByteOp(OP_AREF, a.op); break;
      case A_LOCAL: EmitByteOp(OP_TREF, a.op); break;
      case A_MEMBER: EmitByteOp(OP_MREF, a.op); break;
      case A_GLOBAL: EmitLit(OP_REF, OP_REFW, a.op); break;
      case A_VEC: Emit(OP_VREF); break;
      case A_PROP: EmitLit(OP_PREF, OP_PREFW, a.op); break;
      case A_FUNC: EmitLit(OP_FREF, OP_FREFW, a.op); break;
      case A_CONST: EmitNumber(a.op); break;
      case A_THISCALL: break;  // only made when a call follows
    }
    a.kind = A_VALUE;
  }
  // Stores the current value into the operand. For an element or a property, BeforeAssign or
  // BeforeCompound must have put its object on the stack beforehand.
  void Store(const Access &a) {
    switch (a.kind) {
      case A_ARG: EmitByteOp(OP_ASET, a.op); break;
      case A_LOCAL: EmitByteOp(OP_TSET, a.op); break;
      case A_MEMBER: EmitByteOp(OP_MSET, a.op); break;
      case A_GLOBAL: EmitLit(OP_SET, OP_SETW, a.op); break;
      case A_VEC: Emit(OP_VSET); break;
      case A_PROP: EmitLit(OP_PSET, OP_PSETW, a.op); break;
      case A_CONST: CompileError(cx_, 4627);
      default: CompileError(cx_, 4618);
    }
  }
  // Constants pass here so that an assignment to one reaches Store and its own error 4627. The
  // increment operators exclude them separately.
  static bool Assignable(const Access &a) {
    return a.kind == A_ARG || a.kind == A_LOCAL || a.kind == A_MEMBER || a.kind == A_GLOBAL || a.kind == A_VEC ||
           a.kind == A_PROP || a.kind == A_CONST;
  }
  // Saves the current value (the index of an element, or the object of a property) before the
  // right side replaces it. The object of an element was already pushed by Postfix.
  void BeforeAssign(const Access &a) {
    if (a.kind == A_VEC || a.kind == A_PROP) Emit(OP_PUSH);
  }
  // The operand is first read and then written, so its object and index are needed twice: once for
  // the load and once for the store.
  void BeforeCompound(const Access &a) {
    if (a.kind == A_VEC) Emit(OP_DUP2);
    else if (a.kind == A_PROP) Emit(OP_PUSH);
  }

  // In "a, b" the left side is loaded for its effects and its value is then replaced. The last
  // operand is returned still pending.
  Access Expression() {
    Access a = Assignment();
    while (Accept(',')) {
      Load(a);
      a = Assignment();
    }
    return a;
  }

  // Returns 0 for a token that is not a compound assignment, so none of these opcodes may be 0.
  static int CompoundOp(int t) {
    switch (t) {
      case TK_ADDEQ: return OP_ADD;
      case TK_SUBEQ: return OP_SUB;
      case TK_MULEQ: return OP_MUL;
      case TK_DIVEQ: return OP_DIV;
      case TK_REMEQ: return OP_REM;
      case TK_ANDEQ: return OP_BAND;
      case TK_OREQ: return OP_BOR;
      case TK_XOREQ: return OP_XOR;
      case TK_SHLEQ: return OP_SHL;
      case TK_SHREQ: return OP_SHR;
      case TK_USHREQ: return OP_USHR;
      default: return 0;
    }
  }

  Access Assignment() {
    Access a = Conditional();
    int t = GetToken(cx_);
    int op = CompoundOp(t);
    if (t != '=' && !op) {
      PushBackToken(cx_, t);
      return a;
    }
    if (!Assignable(a)) CompileError(cx_, 4618);
    if (t == '=') {
      BeforeAssign(a);
      Access e = Conditional();
      Load(e);
    } else {
      BeforeCompound(a);
      // Load turns its argument into A_VALUE, so a copy is loaded and a keeps the target for
      // Store. For a local in slot 0, "x += 2" becomes TREF 0, PUSH, NUM8 2, ADD, TSET 0.
      Access x = a;
      Load(x);
      Emit(OP_PUSH);
      Access e = Conditional();
      Load(e);
      Emit(op);
    }
    Store(a);
    // Assignments do not chain.
    int n = GetToken(cx_);
    // "a = b = c" is refused, while "a = (b = c)" is accepted, since the parentheses start a new
    // Expression.
    if (n == '=' || CompoundOp(n)) CompileError(cx_, 4618);
    PushBackToken(cx_, n);
    return Access{};
  }

  Access Conditional() {
    Access k = LogicalOr();
    // A chain groups from the left: (x ? 1 : 2) ? 3 : 4.
    while (Accept('?')) {
      // Both arms load their result, so whichever one runs, the outcome is the current value where
      // they meet. That is why k becomes a plain value, even if both arms were constants.
      Load(k);
      int l1 = EmitForward(OP_BRF, 0);
      Access a = LogicalOr();
      Load(a);
      Expect(':');
      int l2 = EmitForward(OP_BR, 0);
      Resolve(l1, Here());
      Access b = LogicalOr();
      Load(b);
      Resolve(l2, Here());
      k = Access{};
    }
    return k;
  }

  // Each operand but the last is followed by a jump to the common end if it is true, so the rest
  // is skipped. No code turns the result into 0 or 1. A single operand is passed through still
  // pending, so it can be assigned to or folded.
  Access LogicalOr() {
    Access a = LogicalAnd();
    if (!Accept(TK_OROR)) return a;
    int chain = 0;
    do {
      Load(a);
      chain = EmitForward(OP_BRT, chain);
      a = LogicalAnd();
    } while (Accept(TK_OROR));
    Load(a);
    Resolve(chain, Here());
    return Access{};
  }

  // The counterpart of LogicalOr: the chain jumps to the end at the first false operand. It binds
  // tighter because LogicalOr reads its operands through it.
  Access LogicalAnd() {
    Access a = Binary(0);
    if (!Accept(TK_ANDAND)) return a;
    int chain = 0;
    do {
      Load(a);
      chain = EmitForward(OP_BRF, chain);
      a = Binary(0);
    } while (Accept(TK_ANDAND));
    Load(a);
    Resolve(chain, Here());
    return Access{};
  }

  // Binary levels from bitwise or (0) to multiplicative (7).
  static int BinaryOp(int level, int t) {
    // A higher level binds tighter. A 0 means that the token does not belong to this level, and
    // Binary then hands it back to the level above.
    switch (level) {
      case 0: return t == '|' ? OP_BOR : 0;
      case 1: return t == '^' ? OP_XOR : 0;
      case 2: return t == '&' ? OP_BAND : 0;
      case 3: return t == TK_EQ ? OP_EQ : t == TK_NE ? OP_NE : 0;
      case 4: return t == '<' ? OP_LT : t == TK_LE ? OP_LE : t == '>' ? OP_GT : t == TK_GE ? OP_GE : 0;
      case 5: return t == TK_SHL ? OP_SHL : t == TK_SHR ? OP_SHR : t == TK_USHR ? OP_USHR : 0;
      case 6: return t == '+' ? OP_ADD : t == '-' ? OP_SUB : 0;
      case 7: return t == '*' ? OP_MUL : t == '/' ? OP_DIV : t == '%' ? OP_REM : 0;
      default: return 0;
    }
  }

  static bool Fold(int op, int32_t a, int32_t b, int32_t *out) {
    // Sums, products and left shifts are done unsigned so that they wrap instead of overflowing:
    // 2147483647 + 1 gives -2147483648. Shift counts use their low five bits, so 1 << 33 gives 2.
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    switch (op) {
      case OP_BOR: *out = static_cast<int32_t>(ua | ub); return true;
      case OP_XOR: *out = static_cast<int32_t>(ua ^ ub); return true;
      case OP_BAND: *out = static_cast<int32_t>(ua & ub); return true;
      case OP_SHL: *out = static_cast<int32_t>(ua << (ub & 31)); return true;
      case OP_SHR: *out = a >> (b & 31); return true;
      case OP_USHR: *out = static_cast<int32_t>(ua >> (ub & 31)); return true;
      case OP_ADD: *out = static_cast<int32_t>(ua + ub); return true;
      case OP_SUB: *out = static_cast<int32_t>(ua - ub); return true;
      case OP_MUL: *out = static_cast<int32_t>(ua * ub); return true;
      // As the machine does: a zero divisor gives 0, and INT_MIN / -1 wraps to INT_MIN (its
      // remainder is 0).
      case OP_DIV:
        *out = b == 0 ? 0 : (b == -1 ? static_cast<int32_t>(0u - ua) : a / b);
        return true;
      case OP_REM:
        *out = (b == 0 || b == -1) ? 0 : a % b;
        return true;
      default: return false;
    }
  }

  // The right operand is read one level tighter and the loop takes further operators of the same
  // level, so 10 - 3 - 2 groups as (10 - 3) - 2 and gives 5.
  Access Binary(int level) {
    if (level > 7) return Prefix();
    Access a = Binary(level + 1);
    for (;;) {
      int t = GetToken(cx_);
      int op = BinaryOp(level, t);
      if (!op) {
        PushBackToken(cx_, t);
        return a;
      }
      // A pending constant has no code yet, so the position before its Load is where a folded
      // result cuts the code back to. Kind and value are saved too, because Load changes the kind.
      int start = Here();
      bool leftConst = a.kind == A_CONST;
      int32_t left = a.op;
      Load(a);
      Emit(OP_PUSH);
      Access b = Binary(level + 1);
      int32_t folded;
      // In 2 + 3 * 4 the right side folds to 12 and the whole to 14, and the code emitted for the
      // left operand is removed. Comparisons (levels 3 and 4) are left to run time. In x + 2 + 3
      // nothing folds, as the left side is no longer a constant.
      if (leftConst && b.kind == A_CONST && level != 3 && level != 4 && Fold(op, left, b.op, &folded)) {
        Buf().code.resize(static_cast<size_t>(start));
        a = Access{A_CONST, folded, start};
        continue;
      }
      Load(b);
      Emit(op);
      a = Access{};
    }
  }

  Access Prefix() {
    // Parentheses, brackets and unary operators all come back through this method, so counting
    // here bounds the recursion of the whole expression grammar.
    Nested level(cx_, expressionNesting_, kMaxExpressionNesting);
    int t = GetToken(cx_);
    switch (t) {
      case '!': case '-': case '~': {
        Access a = Prefix();
        // The constant stays pending, so -5 is a single number and can fold further. Negation is
        // done unsigned, so the smallest integer wraps to itself.
        if (a.kind == A_CONST) {
          int32_t v = a.op;
          uint32_t u = static_cast<uint32_t>(v);
          a.op = t == '!' ? (v == 0) : t == '-' ? static_cast<int32_t>(0u - u) : static_cast<int32_t>(~u);
          return a;
        }
        Load(a);
        Emit(t == '!' ? OP_NOT : t == '-' ? OP_NEG : OP_BNOT);
        return Access{};
      }
      case TK_INC: case TK_DEC: {
        // The new value is stored and is also the result. Constants and computed values cannot be
        // incremented.
        Access a = Prefix();
        if (!Assignable(a) || a.kind == A_CONST) CompileError(cx_, 4618);
        BeforeCompound(a);
        Access x = a;
        Load(x);
        Emit(t == TK_INC ? OP_INC : OP_DEC);
        Store(a);
        return Access{};
      }
      case TK_NEW: return New();
      case TK_TYPEOF: {
        Access a = Prefix();
        Load(a);
        Emit(OP_TYPEOF);
        return Access{};
      }
      case TK_TYPESPEC:
        // "void e" evaluates e for its effects and gives nil. Other type words cannot start an
        // expression.
        if (std::strcmp(cx_.ident, "void") == 0) {
          Access a = Prefix();
          Load(a);
          Emit(OP_NIL);
          return Access{};
        }
        CompileError(cx_, 4617);
      default:
        PushBackToken(cx_, t);
        return Postfix();
    }
  }

  // new C(args): the object, with the constructor (the member function of the class's own name,
  // or "constructor" for a global name that is not a class) run on it. The object stays on the
  // stack during the call, so the result is the object whatever the constructor returns, unless it
  // returns an object of its own.
  Access New() {
    std::string name = ExpectIdent();
    JVQValue csym = ClassSymbol(name);
    std::string ctor;
    if (csym.tag == T_SYMBOL) {
      EmitLit(OP_LIT, OP_LITW, SymbolLit(csym));
      // Looks for a function of the created class's own name, first in the class and then along
      // its bases. It must be declared before this point to be found.
      for (JVQValue c = ClassOf(name); c.tag == T_CLASS && ctor.empty(); c = Rec<ClassRec>(c)->base)
        if (DictFind(Rec<ClassRec>(c)->fdict, name).tag == T_SYMBOL) ctor = name;
    } else {
      JVQValue g = FindGlobal(name);
      if (g.tag != T_SYMBOL) CompileError(cx_, 4612);
      EmitLit(OP_LIT, OP_LITW, SymbolLit(g));
      ctor = "constructor";
    }
    Emit(OP_NEW);
    bool paren = Accept('(');
    // Without a constructor, "new C" and "new C()" are both fine, but an argument is error 4645.
    if (ctor.empty()) {
      if (paren && !Accept(')')) CompileError(cx_, 4645);
      return Access{};
    }
    // Pushed twice: one copy is the receiver that the call takes, the other stays below it for
    // NEWK.
    Emit(OP_PUSH);
    Emit(OP_PUSH);
    EmitLit(OP_LIT, OP_LITW, StringLit(ctor));
    // The constructor also runs when the parentheses are left out, with no arguments.
    int n = paren ? Arguments() : 0;
    EmitByteOp(OP_MCALL, n + 1);
    Emit(OP_NEWK);
    return Access{};
  }

  // Arguments after "(": per argument PUSH and load; returns the count. The caller emits the
  // CALL or MCALL with count + 1.
  int Arguments() {
    int n = 0;
    if (Accept(')')) return 0;
    do {
      // Pushes what was current before, that is the function position or the previous argument.
      // The last argument thus stays the current value and is not pushed.
      Emit(OP_PUSH);
      // Assignment and not Expression, because a comma here separates arguments.
      Access a = Assignment();
      Load(a);
      ++n;
    } while (Accept(','));
    Expect(')');
    if (n + 1 > kMaxByteOperand) CompileError(cx_, kMsgTooMany);
    return n;
  }

  Access Postfix() {
    Access a = Primary();
    for (;;) {
      int t = GetToken(cx_);
      if (t == '(' && a.kind == A_THISCALL) {
        // "this" is the first entry of args. Arguments are numbered from the end, so it has the
        // highest number.
        EmitByteOp(OP_AREF, static_cast<int>(Buf().args.size()) - 1);
        Emit(OP_PUSH);
        EmitLit(OP_LIT, OP_LITW, a.op);
        int n = Arguments();
        EmitByteOp(OP_MCALL, n + 1);
        a = Access{};
      } else if (t == '(') {
        // A call of anything but a function name calls the value: load it and CALL.
        int fnLit = a.kind == A_FUNC ? a.op : -1;
        Load(a);
        // f(a, b) becomes: load f, PUSH, NIL, PUSH, load a, PUSH, load b, CALL 3. The NIL fills
        // the place of "this", which a plain call does not have, and is included in the count.
        Emit(OP_PUSH);
        Emit(OP_NIL);
        int n = Arguments();
        if (fnLit >= 0) CheckExternArgs(fnLit, n);
        EmitByteOp(OP_CALL, n + 1);
        a = Access{};
      } else if (t == '[') {
        // The object is pushed and the index left as the current value, but the element itself is
        // not read yet, so that an assignment can follow.
        Load(a);
        Emit(OP_PUSH);
        Access i = Expression();
        Load(i);
        Expect(']');
        a = Access{A_VEC, 0, 0};
      } else if (t == '.' || t == TK_ARROW) {
        if (a.kind == A_CONST) CompileError(cx_, 4609);
        Load(a);
        // Raised for the member name alone and lowered right after it, before the next token is
        // read.
        if (t == '.') ++cx_.noKeyword;
        int n = GetToken(cx_);
        if (t == '.') --cx_.noKeyword;
        if (n != TK_IDENT) CompileError(cx_, 4641, "<identifier>", TokenName(n));
        std::string name = cx_.ident;
        // A call pushes the object as receiver and passes the method's name as a literal. Without
        // "(", the property stays pending and can be read or assigned; "->" permits only the call.
        if (Accept('(')) {
          Emit(OP_PUSH);
          EmitLit(OP_LIT, OP_LITW, StringLit(name));
          int c = Arguments();
          EmitByteOp(OP_MCALL, c + 1);
          a = Access{};
        } else {
          if (t == TK_ARROW) CompileError(cx_, 4641, "(", TokenName(GetToken(cx_)));
          a = Access{A_PROP, StringLit(name), 0};
        }
      } else if (t == TK_INC || t == TK_DEC) {
        if (!Assignable(a) || a.kind == A_CONST) CompileError(cx_, 4618);
        BeforeCompound(a);
        Access x = a;
        Load(x);
        Emit(t == TK_INC ? OP_INC : OP_DEC);
        Store(a);
        // The result has to be the old value, which is obtained by undoing the step after the
        // store: for x = 5, 6 is stored and 5 is left.
        Emit(t == TK_INC ? OP_DEC : OP_INC);
        a = Access{};
      } else {
        PushBackToken(cx_, t);
        return a;
      }
    }
  }

  // Resolves a bare name, innermost first: arguments, locals, members of the function's class and
  // its bases, then globals. The flag call tells whether "(" follows, which decides between
  // calling a function and taking a value.
  Access Name(const std::string &name, bool call) {
    CodeBuffer &b = Buf();
    // Numbers count back from the last argument: in f(a, b) the list is this, a, b, so b is 0, a
    // is 1 and "this" is 2.
    for (size_t i = 0; i < b.args.size(); ++i)
      if (SameName(b.args[i], name.c_str())) return Access{A_ARG, static_cast<int32_t>(b.args.size() - 1 - i), Here()};
    for (size_t i = 0; i < b.locals.size(); ++i)
      if (SameName(b.locals[i], name.c_str())) return Access{A_LOCAL, static_cast<int32_t>(i), Here()};
    // Slot 1 holds a class only in member functions; elsewhere the loop does not run. A member
    // found in a derived class hides one of the same name in its base.
    for (JVQValue c = b.lits[1]; c.tag == T_CLASS; c = Rec<ClassRec>(c)->base) {
      JVQValue m = DictFind(Rec<ClassRec>(c)->mdict, name);
      if (m.tag == T_SYMBOL) {
        if (Kind(m) == SYM_DATA) return Access{A_MEMBER, Rec<SymbolRec>(m)->value.num(), Here()};
        return Access{A_GLOBAL, SymbolLit(m), Here()};
      }
      m = DictFind(Rec<ClassRec>(c)->fdict, name);
      if (m.tag == T_SYMBOL) {
        // A call of a non-static member function by its bare name is made on "this". Static ones
        // are called like ordinary functions, through their symbol.
        if (Kind(m) == SYM_FUNC && call) return Access{A_THISCALL, StringLit(name), Here()};
        return Access{call ? A_FUNC : A_GLOBAL, SymbolLit(m), Here()};
      }
    }
    // An unknown name is not an error here: it becomes an incomplete global, which allows calls to
    // functions defined further down.
    JVQValue sym = GlobalSymbol(name);
    int kind = Kind(sym);
    if (call) {
      if (kind == SYM_DATA || kind == SYM_STATIC_DATA) CompileError(cx_, 4609);
      return Access{A_FUNC, SymbolLit(sym), Here()};
    }
    return Access{A_GLOBAL, SymbolLit(sym), Here()};
  }

  // C::name: a data member of this object, a static member's variable, a member function called
  // on this, or a static member function's value.
  Access ClassMember(const std::string &cname) {
    if (ClassOf(cname).tag != T_CLASS) CompileError(cx_, 4612);
    std::string m = ExpectIdent();
    // Starts at the named class and goes on through its bases. Arguments, locals and globals are
    // not considered.
    for (JVQValue c = ClassOf(cname); c.tag == T_CLASS; c = Rec<ClassRec>(c)->base) {
      JVQValue s = DictFind(Rec<ClassRec>(c)->mdict, m);
      if (s.tag == T_SYMBOL) {
        if (Kind(s) == SYM_DATA) return Access{A_MEMBER, Rec<SymbolRec>(s)->value.num(), Here()};
        return Access{A_GLOBAL, SymbolLit(s), Here()};
      }
      s = DictFind(Rec<ClassRec>(c)->fdict, m);
      if (s.tag == T_SYMBOL) {
        if (Kind(s) == SYM_FUNC || Kind(s) == SYM_METHOD) {
          // Only looks ahead: the "(" is put back for Postfix, which compiles the call. Without
          // one the member function has no value to give, so it is refused.
          int n = GetToken(cx_);
          PushBackToken(cx_, n);
          if (n != '(') CompileError(cx_, 4641, "(", TokenName(n));
          return Access{A_THISCALL, StringLit(m), Here()};
        }
        return Access{A_GLOBAL, SymbolLit(s), Here()};
      }
    }
    CompileError(cx_, 4628);
  }

  Access Primary() {
    int t = GetToken(cx_);
    // Numbers, true and false are returned pending and emit no code, which is what makes folding
    // possible.
    int start = Here();
    switch (t) {
      case TK_INTEGER: return Access{A_CONST, cx_.intValue, start};
      case TK_TRUE: return Access{A_CONST, 1, start};
      case TK_FALSE: return Access{A_CONST, 0, start};
      case TK_STRING: EmitLit(OP_LIT, OP_LITW, StringLit(cx_.str)); return Access{};
      case TK_FLOAT: {
        JVQValue f = NewFloat(cx_.floatValue);
        // Each float in the source gets a literal of its own; unlike strings they are not shared.
        EmitLit(OP_LIT, OP_LITW, AddLiteral(f));
        return Access{};
      }
      case TK_NIL: Emit(OP_NIL); return Access{};
      case TK_NULL: Emit(OP_NULL); return Access{};
      case '(': {
        Access a = Expression();
        Expect(')');
        // A constant stays pending, so (2 + 3) * 4 still folds.
        if (a.kind != A_CONST) Load(a);
        return a;
      }
      case '[': {
        // Every element is pushed, including the last, and NEWVEC takes their number. EmitByteOp
        // refuses more elements than the operand can hold.
        int n = 0;
        if (!Accept(']')) {
          do {
            Access e = Assignment();
            Load(e);
            Emit(OP_PUSH);
            ++n;
          } while (Accept(','));
          Expect(']');
        }
        EmitByteOp(OP_NEWVEC, n);
        return Access{};
      }
      case '{': {
        // Builds the empty object first, so "{}" is complete after these three instructions and
        // the members are added to it one at a time.
        Emit(OP_NIL);
        Emit(OP_PUSH);
        Emit(OP_CONS);
        ++cx_.noKeyword;
        int n = GetToken(cx_);
        --cx_.noKeyword;
        if (n != '}') {
          PushBackToken(cx_, n);
          do {
            ++cx_.noKeyword;
            n = GetToken(cx_);
            --cx_.noKeyword;
            if (n != TK_IDENT) CompileError(cx_, 4619);
            // The key is entered before the value is read, because the value's identifiers
            // overwrite cx_.ident.
            int key = StringLit(cx_.ident);
            Expect(':');
            // One copy of the object is taken by PSET, and the other is brought back by the POP
            // below, so the object is current again for the next member or as the result.
            Emit(OP_PUSH);
            Emit(OP_PUSH);
            Access e = Assignment();
            Load(e);
            EmitLit(OP_PSET, OP_PSETW, key);
            Emit(OP_POP);
          } while (Accept(','));
          Expect('}');
        }
        return Access{};
      }
      case TK_IDENT: {
        std::string name = cx_.ident;
        // The next token decides between "C::name", a call and a plain use; except for "::" it is
        // put back.
        int n = GetToken(cx_);
        if (n == TK_COLONCOLON) return ClassMember(name);
        PushBackToken(cx_, n);
        return Name(name, n == '(');
      }
      default:
        CompileError(cx_, 4617);
    }
  }
};

}  // namespace

// Returns 1 when the text compiled, -1 after a compile error and 0 when there is no stream.
// Success in the outer scope leaves the collected statements as the value of "$Outer"; they are
// not run here.
int CompileStream(CompileContext &cx, Stream *s, const std::string &name, int line) {
  if (!s) return 0;
  // The provider is registered for the first active compile and removed after the last, so nested
  // compiles share a single registration.
  if (g_active.empty()) AddRootProvider(VisitContexts);
  g_active.push_back(&cx);
  // The context may already hold sources and buffers, so the clean-up goes back to these sizes and
  // not to zero. It matters on success too, when the source pushed below is still open.
  size_t baseSources = cx.sources.size();
  size_t baseBuffers = cx.buffers.size();
  JVQValue *spBefore = R.sp;
  int result = 1;
  try {
    PushSource(cx, s, name, line, false);
    Parser p(cx);
    bool outerScope = OuterScope::Level() > 0;
    if (outerScope) {
      JVQValue outer = DictFind(g_roots.sym, "$Outer");
      // The symbol is reused if it exists, so each outer compile replaces the function of the one
      // before.
      if (outer.tag != T_SYMBOL) outer = DictIntern(g_roots.sym, "$Outer", SYM_STATIC_FUNC | kFuncDefined);
      p.BeginFunction(outer, "$Outer", true);
    }
    p.TopLevel();
    if (outerScope) p.EndFunction(SYM_STATIC_FUNC | kFuncDefined);
  } catch (const CompileFailure &) {
    result = -1;
  }
  // After an error every buffer and every source of this compile goes, and the engine stack
  // returns to its depth before the compile.
  cx.buffers.resize(baseBuffers);
  while (cx.sources.size() > baseSources) PopSource(cx);
  R.sp = spBefore;
  // The context leaves the list only after its buffers are cut back, and it must do so on every
  // return, since the list holds a bare pointer to the caller's object.
  g_active.erase(std::find(g_active.begin(), g_active.end(), &cx));
  if (g_active.empty()) RemoveRootProvider(VisitContexts);
  return result;
}

}  // namespace jvq
