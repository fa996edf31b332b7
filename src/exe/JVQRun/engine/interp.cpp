/*
 * Runs compiled script functions on one shared register set, R, and a stack that grows down from
 * R.top. Native code enters by name through JVQExecute, or with the cells already pushed through
 * CallValue and CallMethod; script functions then go through Interpret to run(), which executes
 * bytecode until a frame with return offset -1 returns. The accumulator acc holds the newest
 * operand or the result, and older operands are on the stack. Errors print a message and a trace,
 * then throw ScriptError; WithAnchor and JVQExecute catch it and put the registers back.
 */
#include "exe/JVQRun/engine/interp.h"

#include <cstdio>
#include <cstring>

#include "exe/JVQRun/engine/builtin.h"
#include "exe/JVQRun/engine/module.h"
#include "exe/JVQRun/engine/natives.h"
#include "exe/JVQRun/engine/opcodes.h"
#include "exe/JVQRun/engine/stream.h"
#include "util/strings.h"
#include "util/trace.h"

namespace jvq {

Registers R;

namespace {
AdviseHookFn g_advise = nullptr;
DebugHooks g_debug;
// Rows are picked by an object's handler number, where 0 means the object has none. Row 2 also
// serves plain numbers used as the target of a property access or method call.
PropertyHandler g_handlers[kPropertyHandlers];

// A null name marks an unused code; OpLength and OpByName test for it.
const OpcodeInfo kNoOp{nullptr, 0, nullptr};
struct OpTable {
  OpcodeInfo ops[256];
  OpTable() {
    for (auto &o : ops) o = kNoOp;
#define JVQ_OP_ROW(code, name, fmt, doc) ops[code] = OpcodeInfo{#name, fmt, doc};
    JVQ_OPCODES(JVQ_OP_ROW)
#undef JVQ_OP_ROW
  }
};
// Built on the first call, so the table is ready even if another file's static initialiser asks
// for it.
const OpTable &opTable() {
  static const OpTable t;
  return t;
}

// Element 2 of a function vector is its name when it is a string; anything else gives an empty
// name, which the stack trace shows as "?".
std::string funcName(JVQValue f) {
  if ((f.tag == T_FUNCTION || f.tag == T_VECTOR) && VecCount(f) > 2 && VecCell(f, 2)->tag == T_STRING)
    return std::string(StrView(*VecCell(f, 2)));
  return "";
}

// A function value that can run: element 0 is its code.
bool runnable(JVQValue f) {
  return f.tag == T_FUNCTION && VecCount(f) >= 3 && VecCell(f, 0)->tag == T_STRING;
}
}  // namespace

// The mask keeps any int inside the 256 rows: 260 reads row 4 and -1 reads row 255.
const OpcodeInfo &OpInfo(int code) { return opTable().ops[code & 0xFF]; }
// Gives the instruction's size with its opcode byte. The sizes have to agree with how far run()
// moves pc for the same opcode, or a walk over the code loses step with execution. A code with no
// name counts as 1 byte, so such a walk still moves on.
int OpLength(int code) {
  const OpcodeInfo &o = OpInfo(code);
  if (!o.name) return 1;
  switch (o.format) {
    case 1: case 3: return 2;
    case 2: case 6: return 3;
    // Immediate numbers share one format, so the opcode itself decides between 1, 2 and 4 operand
    // bytes.
    case 4: return code == OP_NUM8 ? 2 : code == OP_NUM16 ? 3 : 5;
    case 5: return 7;
    default: return 1;
  }
}
// Searches upwards and gives the lowest matching code, or -1 when no opcode has the name.
int OpByName(const char *name) {
  for (int i = 0; i < 256; ++i)
    if (OpInfo(i).name && std::strcmp(OpInfo(i).name, name) == 0) return i;
  return -1;
}

void SetAdviseHook(AdviseHookFn fn) { g_advise = fn; }
DebugHooks &Debugger() { return g_debug; }
PropertyHandler &PropertyHandlerRow(int row) { return g_handlers[row]; }

// Points codeStart at the text of the current function's code string. It must run after each
// change of R.curFunc, and again whenever that string may have moved; with no function running it
// leaves codeStart alone.
void ReloadCode() {
  if (Running()) R.codeStart = reinterpret_cast<const uint8_t *>(Rec<StringRec>(*VecCell(R.curFunc, 0))->text);
}

[[noreturn]] void StackOverflow() { RuntimeError(4515); }

// Prints one line for each active function, newest first, by following the frame headers. A
// debugger hook, when set, replaces the whole output.
void WriteStackTrace() {
  if (g_debug.stackTrace) {
    g_debug.stackTrace();
    return;
  }
  if (!Running() || !R.fp) return;
  Stream *err = StdStreamOf(STD_ERR);
  if (!err) return;
  JVQValue *fp = R.fp;
  std::string name = funcName(R.curFunc);
  // At most 64 lines are printed, and each header is checked before it is followed, because an
  // error may have left the stack damaged.
  for (int depth = 0; depth < 64; ++depth) {
    err->puts("  in " + (name.empty() ? std::string("?") : name) + "\r\n");
    if (fp < R.stack || fp + 3 > R.top) break;
    // fp[0] is the return offset and fp[1] the caller's frame as a distance from R.top, so 40
    // means R.top - 40. A return offset of -1 means native code made the call, and the walk ends
    // there.
    int32_t ret = fp[0].num(), caller = fp[1].num();
    if (ret == -1 || caller <= 0 || caller > kStackCells) break;
    fp = R.top - caller;
    if (fp + 3 > R.top) break;
    int32_t n = fp[2].num();
    if (n < 0 || fp + 3 + n >= R.top) break;
    // The called function sits just above its arguments: with n = 2 the header is fp[0] to fp[2],
    // the arguments are fp[3] and fp[4], and the function is fp[5].
    name = funcName(fp[3 + n]);
  }
}

void RuntimeErrorV(int id, va_list args) {
  va_list copy;
  // The message output consumes a copy, so the caller's list is not used up here.
  va_copy(copy, args);
  OutErrorV(id, copy);
  va_end(copy);
  // The trace has to come before the throw, since the catching side restores sp, fp and curFunc
  // and the failing frames are then out of reach.
  WriteStackTrace();
  R.keptCells = 0;
  throw ScriptError{id};
}

void RuntimeError(int id, ...) {
  va_list a;
  va_start(a, id);
  RuntimeErrorV(id, a);
}

// Reports a value of the wrong type. A negative index means the accumulator, otherwise it is a
// cell counted from the stack top. It does not return, because RuntimeError throws.
void BadArgument(int index, int expected, const char *function) {
  // Read before anything is pushed; the push below would shift the cell to index + 1.
  int got = index < 0 ? R.acc.tag : Cell(index).tag;
  if (Running()) {
    // The push below needs one free cell, so a full stack is reported as its own error instead.
    if (R.sp <= R.stack) RuntimeError(4515);
    std::string name = funcName(R.curFunc);
    const char *op = R.codeStart ? OpInfo(R.codeStart[R.insnOff]).name : nullptr;
    *--R.sp = R.curFunc;  // keeps the function for the stack trace
    R.keptCells = 1;      // which then finds a pending call's cells one further down
    EngineMessage(4822, name.c_str(), op ? op : "", R.insnOff, index);
  }
  RuntimeError(4514, function ? function : "", TypeName(expected).c_str(), TypeName(got).c_str());
}

// Runs fn and gives true, or false if it raised a script error. After an error the stack, frame,
// current function and nesting depths are back at their values on entry, so cells pushed by fn are
// gone. A successful fn keeps whatever it did to the registers.
bool WithAnchor(const std::function<void()> &fn) {
  JVQValue *sp = R.sp, *fp = R.fp;
  JVQValue func = R.curFunc;
  uint32_t pc = R.pcOff, insn = R.insnOff;
  int ed = R.execDepth, id = R.interpDepth;
  ++R.entryDepth;
  try {
    fn();
    --R.entryDepth;
    return true;
  } catch (const ScriptError &) {
    --R.entryDepth;
    R.sp = sp;
    R.fp = fp;
    R.curFunc = func;
    R.pcOff = pc;
    R.insnOff = insn;
    R.execDepth = ed;
    R.interpDepth = id;
    // Comes after curFunc is restored, because codeStart is derived from it.
    ReloadCode();
    R.abortCode = 0;
    return false;
  }
}

// ---- the loop ----------------------------------------------------------------------------------

namespace {

[[noreturn]] void badCode(int op) { RuntimeError(4508, op); }

// Operands are stored low byte first and may be unaligned, so they are put together byte by byte:
// 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1.
inline int16_t rd16(const uint8_t *p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
inline uint16_t rdu16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int32_t rd32(const uint8_t *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Fetches a constant from the current function's vector. Constants start at element 3; element 0
// is the code and element 2 the name. A negative 16-bit operand arrives as a huge unsigned index,
// so the upper bound refuses it too: -1 becomes 4294967295.
JVQValue literal(uint32_t idx) {
  uint32_t n = VecCount(R.curFunc);
  if (idx < 3 || idx >= n) RuntimeError(4513, static_cast<int>(idx));
  return *VecCell(R.curFunc, idx);
}

// Gives a constant that must be a symbol, loaded if it was still on disk. Loading and the watch
// hook can both allocate, so the symbol is held in a GcRoot and read back from it afterwards;
// pointers taken before this call may be stale.
JVQValue symbolLiteral(uint32_t idx) {
  JVQValue s = literal(idx);
  if (s.tag != T_SYMBOL) {
    std::string n = funcName(R.curFunc);
    // BadArgument with index -1 reads the type from acc, so the offending value is put there
    // first.
    R.acc = s;
    BadArgument(-1, T_SYMBOL, n.c_str());
  }
  if (Rec<SymbolRec>(s)->flags & SYM_ONDISK) {
    GcRoot keep(s);
    readSymbol(keep.v);
    s = keep.v;
  }
  if (R.singleStep && (Rec<SymbolRec>(s)->flags & SYM_WATCHED)) {
    GcRoot keep(s);  // the stop may allocate (its output, a command)
    if (g_debug.watch) g_debug.watch(keep.v);
    else if (g_debug.breakpoint) g_debug.breakpoint();
    s = keep.v;
  }
  return s;
}

std::string keyText(JVQValue k) {
  if (k.tag == T_NUMBER) return std::to_string(static_cast<long>(k.num()));
  if (k.tag == T_STRING) return std::string(StrView(k));
  return "[type " + std::to_string(k.tag) + "]";
}

// acc = container[acc]; the container is the stack top, popped.
void opVref() {
  JVQValue c = Cell(0), key = R.acc;
  switch (c.tag) {
    case T_STRING: case T_VECTOR: {
      if (key.tag != T_NUMBER) BadArgument(-1, T_NUMBER, funcName(R.curFunc).c_str());
      int32_t i = key.num();
      uint32_t n = c.tag == T_STRING ? StrLen(c) : VecCount(c);
      // The sign is tested before the cast. Valid indexes are 0 to n - 1, so an empty string or
      // vector refuses every index.
      if (i < 0 || static_cast<uint32_t>(i) >= n) RuntimeError(4513, i);
      // Going through unsigned char makes a byte of 0xE9 read as 233, not -23.
      R.acc = c.tag == T_STRING ? JVQValue::number(static_cast<unsigned char>(Rec<StringRec>(c)->chars()[i]))
                                : *VecCell(c, static_cast<uint32_t>(i));
      Drop(1);
      return;
    }
    case T_OBJECT: {
      ObjectRec *o = Rec<ObjectRec>(c);
      // The handler finds the key in R.acc and leaves its result in the same place. If it
      // declines, the object's property list is searched with the key saved in the local.
      if (o->handler && o->handler < kPropertyHandlers && g_handlers[o->handler].getv &&
          g_handlers[o->handler].getv(o->instance, &R.acc)) {
        Drop(1);
        return;
      }
      JVQValue *v = PropListGet(o->plist, key);
      if (!v) RuntimeError(4556, keyText(key).c_str());
      R.acc = *v;
      Drop(1);
      return;
    }
    case T_CONS: {
      JVQValue *v = PropListGet(c, key);
      if (!v) RuntimeError(4556, keyText(key).c_str());
      R.acc = *v;
      Drop(1);
      return;
    }
    default:
      BadArgument(0, T_VECTOR, "(VREF op)");
  }
}

// Stores acc into container[key], with the key on the stack top and the container under it. Both
// cells stay in place until the store is done and are then dropped together.
void opVset() {
  JVQValue key = Cell(0), c = Cell(1);
  switch (c.tag) {
    case T_STRING: case T_VECTOR: {
      if (key.tag != T_NUMBER) BadArgument(0, T_NUMBER, funcName(R.curFunc).c_str());
      if (c.tag == T_STRING && R.acc.tag != T_NUMBER) BadArgument(-1, T_NUMBER, funcName(R.curFunc).c_str());
      int32_t i = key.num();
      uint32_t n = c.tag == T_STRING ? StrLen(c) : VecCount(c);
      if (i < 0 || static_cast<uint32_t>(i) >= n) RuntimeError(4513, i);
      // A string element keeps just the low 8 bits of the number: storing 321 writes 65.
      if (c.tag == T_STRING) Rec<StringRec>(c)->chars()[i] = static_cast<char>(R.acc.datum & 0xFF);
      else *VecCell(c, static_cast<uint32_t>(i)) = R.acc;
      break;
    }
    case T_OBJECT: {
      ObjectRec *o = Rec<ObjectRec>(c);
      if (o->handler && o->handler < kPropertyHandlers && g_handlers[o->handler].set &&
          g_handlers[o->handler].set(o->instance, key, &R.acc))
        break;
      PropListSet(Rec<ObjectRec>(c)->plist, key, R.acc);  // the stack still holds c and key
      break;
    }
    case T_CONS: PropListSet(c, key, R.acc); break;
    default: BadArgument(1, T_VECTOR, "(VSET op)");
  }
  Drop(2);
}

// Replaces the target in acc by its property. Unlike opVref, the key comes from the instruction's
// constant, so no stack cell is popped. A handler is asked first, then the property list; a key
// found in neither raises 4556.
void opPref(JVQValue key) {
  JVQValue o = R.acc;
  JVQValue *v = nullptr;
  if (o.tag == T_OBJECT) {
    ObjectRec *r = Rec<ObjectRec>(o);
    if (r->handler && r->handler < kPropertyHandlers && g_handlers[r->handler].get)
      v = g_handlers[r->handler].get(r->instance, key);
    if (!v) v = PropListGet(Rec<ObjectRec>(o)->plist, key);
  } else if (o.tag == T_CONS) {
    v = PropListGet(o, key);
  } else if (o.tag == T_NUMBER) {
    // A number has no property list of its own, so handler row 2 is the one source for its
    // properties.
    if (g_handlers[2].get) v = g_handlers[2].get(o.datum, key);
  } else {
    BadArgument(-1, T_NUMBER, funcName(R.curFunc).c_str());
  }
  if (!v) RuntimeError(4556, keyText(key).c_str());
  R.acc = *v;
}

// Stores acc as a property of the target on the stack top, then pops the target. The key is rooted
// because a handler or a growing property list may allocate.
void opPset(JVQValue key) {
  GcRoot k(key);
  JVQValue o = Cell(0);
  if (o.tag == T_OBJECT) {
    ObjectRec *r = Rec<ObjectRec>(o);
    if (!(r->handler && r->handler < kPropertyHandlers && g_handlers[r->handler].set &&
          g_handlers[r->handler].set(r->instance, k.v, &R.acc)))
      PropListSet(Rec<ObjectRec>(o)->plist, k.v, R.acc);
  } else if (o.tag == T_CONS) {
    PropListSet(o, k.v, R.acc);
  } else if (o.tag == T_NUMBER) {
    if (g_handlers[2].set) g_handlers[2].set(o.datum, k.v, &R.acc);
  } else {
    BadArgument(0, T_NUMBER, funcName(R.curFunc).c_str());
  }
  Drop(1);
}

// Finds a method: the object's property list, then the class's function dictionary and those
// of its bases; for an object made from a symbol, "constructor" is the symbol's value.
bool findMethod(JVQValue obj, JVQValue name, JVQValue *out) {
  ObjectRec *o = Rec<ObjectRec>(obj);
  // The object's own property list comes first, so an entry there hides a class method of the same
  // name.
  if (JVQValue *v = PropListGet(o->plist, name)) {
    *out = *v;
    return true;
  }
  JVQValue cls = o->cls;
  std::string n(StrView(name));
  if (cls.tag == T_SYMBOL) {
    if (n == "constructor") {
      *out = Rec<SymbolRec>(cls)->value;
      return true;
    }
    return false;
  }
  // Climbs from the class to its bases, and the nearest definition wins. The limit of 64 also ends
  // the search if the chain of bases loops.
  for (int depth = 0; cls.tag == T_CLASS && depth < 64; ++depth) {
    JVQValue sym = DictFind(Rec<ClassRec>(cls)->fdict, n);
    if (sym.tag == T_SYMBOL) {
      GcRoot keep(sym);
      // The method's symbol may not be loaded yet, and its value is read after this. It goes
      // through the root because loading can move it.
      if (Rec<SymbolRec>(sym)->flags & SYM_ONDISK) readSymbol(keep.v);
      *out = Rec<SymbolRec>(keep.v)->value;
      return true;
    }
    cls = Rec<ClassRec>(cls)->base;
  }
  return false;
}

// Prepares a method call after MCALL's push: on return cell n - 1 holds the receiver and cell n
// the method value. False when the call was completed by a handler (the result is in acc).
bool prepareMethod(int n) {
  // Cell(n) must exist, and n counts the name cell, so a method call has n of at least 1.
  if (n < 1 || R.sp + n >= R.top) RuntimeError(4515);
  if (Cell(n - 1).tag != T_STRING) BadArgument(n - 1, T_STRING, funcName(R.curFunc).c_str());
  JVQValue recv = Cell(n), name = Cell(n - 1);
  if (recv.tag == T_NUMBER) {
    // Only the cell left at the bottom of the call is dropped below, so the handler must have
    // removed the n cells above it. The same holds for an object's call handler.
    if (!g_handlers[2].call || !g_handlers[2].call(recv.datum, n)) RuntimeError(4512, StrText(name));
    Drop(1);
    return false;
  }
  if (recv.tag != T_OBJECT) RuntimeError(4547, StrText(name));
  JVQValue method;
  // Looking up the method may load a symbol, so from here on the receiver and name are read again
  // from their stack cells, not from the locals.
  if (!findMethod(recv, Cell(n - 1), &method)) {
    ObjectRec *o = Rec<ObjectRec>(Cell(n));
    if (o->handler && o->handler < kPropertyHandlers && g_handlers[o->handler].call &&
        g_handlers[o->handler].call(o->instance, n)) {
      Drop(1);
      return false;
    }
    RuntimeError(4512, StrText(Cell(n - 1)));
  }
  if (method.tag != T_FUNCTION && method.tag != T_BUILTIN && method.tag != T_INTERNAL)
    RuntimeError(4511, method.tag, StrText(Cell(n - 1)));
  // The receiver takes the name's cell and the method takes the receiver's. With n = 3, the cells
  // from the top are arg2, arg1, name, receiver before and arg2, arg1, receiver, method after. The
  // result has the layout of an ordinary call whose first argument is the receiver.
  Cell(n - 1) = Cell(n);
  Cell(n) = method;
  return true;
}

// Calls a native with its n arguments on the stack. The native must pop those n cells itself; just
// the callee's cell is dropped here.
void callNative(JVQValue callee, int n) {
  const NativeEntry *e = NativeAt(callee.datum);
  if (!e || !e->fn) RuntimeError(4510, TypeNameStatic(T_INTERNAL));
  e->fn(n);
  Drop(1);
}

// Copies a cell's 8 bytes into a word. memcpy avoids the aliasing trouble of a pointer cast and
// normally costs no more than a register move.
inline uint64_t bitsOf(JVQValue v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
inline JVQValue valueOf(uint64_t b) {
  JVQValue v;
  std::memcpy(static_cast<void *>(&v), &b, sizeof v);
  return v;
}
// The tag goes above bit 31 and the number below it. The cast to uint32_t keeps a negative number
// from spreading its sign bits over the tag: -1 fills just the low 32 bits.
inline uint64_t numBits(int32_t n) { return (uint64_t{T_NUMBER} << 32) | static_cast<uint32_t>(n); }
inline bool isNumBits(uint64_t b) { return ((b >> 32) & 0xFF) == T_NUMBER; }
// Undefined and the number 0 are false (the unused bytes of a cell are always zero).
inline bool trueBits(uint64_t b) { return (b & 0xFF00000000ull) != 0 && !(isNumBits(b) && static_cast<uint32_t>(b) == 0); }

// Runs until the function entered from native code returns.
void run() {
  // pc, code, len, sp, fp and acc are local copies that the common instructions work on. Any
  // helper that reads R needs them written back first, and the locals reloaded after it.
  const uint8_t *code = R.codeStart;
  uint32_t len = StrLen(*VecCell(R.curFunc, 0));
  uint32_t pc = R.pcOff;
  JVQValue *const top = R.top;

// Copies the pointer held in R, without working it out again. It belongs after any call that may
// have allocated, and after ReloadCode.
#define RELOAD() (code = R.codeStart)
// Refuses an instruction whose operand bytes run past the end: with len = 10, a 3-byte instruction
// may start at 7 but not at 8.
#define NEED(k) \
  if (pc + (k) > len) badCode(op)
// The stack is empty when sp equals top, so this demands at least one cell before an instruction
// reads or pops an operand.
#define LEFT() \
  if (R.sp >= top) StackOverflow()
#define FNAME() funcName(R.curFunc).c_str()
// Targets are offsets from the start of the function, not distances from the jump, and must lie
// inside its code.
#define JUMP(t)                                        \
  do {                                                 \
    int32_t target_ = (t);                             \
    if (target_ < 0 || static_cast<uint32_t>(target_) >= len) badCode(op); \
    pc = static_cast<uint32_t>(target_);               \
  } while (0)

  // The stack and frame pointers live in locals on the common paths; every other instruction,
  // and every common one that meets anything unusual (a float, a bound, a full stack), goes
  // through the checked path below with the registers written back first.
  JVQValue *sp = R.sp, *fp = R.fp;
  // The accumulator's 8 bytes as one word: kept whole, it stays in a register.
  uint64_t acc = bitsOf(R.acc);
  for (;;) {
    // The step hook needs to see the true state, so the locals go back to R first. It may change
    // the stack, the frame and acc, which are read again; pc is kept as it was.
    if (R.singleStep && g_debug.step) {
      R.sp = sp;
      R.fp = fp;
      R.acc = valueOf(acc);
      R.pcOff = pc;
      g_debug.step(pc);
      RELOAD();
      sp = R.sp;
      fp = R.fp;
      acc = bitsOf(R.acc);
    }
    // Threaded dispatch over the common instructions: each ends with its own jump to the next.
    static void *table[256];
    static bool tableReady = false;
    if (!tableReady) {
      // Label addresses can be taken only inside this function, so the table is filled on the
      // first run. Opcodes without a row below go to the checked path, where unknown ones end in
      // badCode.
      for (void *&t : table) t = &&slow;
      table[OP_ADD] = &&L_ADD;
      table[OP_REF] = &&L_REF;
      table[OP_FREF] = &&L_REF;
      table[OP_AREF] = &&L_AREF;
      table[OP_ARGCNT] = &&L_ARGCNT;
      table[OP_ASET] = &&L_ASET;
      table[OP_BR] = &&L_BR;
      table[OP_BRF] = &&L_BRF;
      table[OP_BRT] = &&L_BRT;
      table[OP_CALL] = &&L_CALL;
      table[OP_DEC] = &&L_DEC;
      table[OP_EQ] = &&L_EQ;
      table[OP_GE] = &&L_GE;
      table[OP_GT] = &&L_GT;
      table[OP_INC] = &&L_INC;
      table[OP_LE] = &&L_LE;
      table[OP_LIT] = &&L_LIT;
      table[OP_LT] = &&L_LT;
      table[OP_MUL] = &&L_MUL;
      table[OP_NE] = &&L_NE;
      table[OP_NIL] = &&L_NIL;
      table[OP_NUM16] = &&L_NUM16;
      table[OP_NUM32] = &&L_NUM32;
      table[OP_NUM8] = &&L_NUM8;
      table[OP_POP] = &&L_POP;
      table[OP_PUSH] = &&L_PUSH;
      table[OP_PUSHNIL] = &&L_PUSHNIL;
      table[OP_RETURN] = &&L_RETURN;
      table[OP_SUB] = &&L_SUB;
      table[OP_TREF] = &&L_TREF;
      table[OP_TSET] = &&L_TSET;
      tableReady = true;
    }
#define DISPATCH()                                 \
  do {                                             \
    if (R.singleStep) continue;                    \
    if (pc >= len) badCode(0);                     \
    op = code[pc];                                 \
    goto *table[op];                               \
  } while (0)
    if (pc >= len) badCode(0);
    uint8_t op = code[pc];
    // While stepping, the instruction fetched here takes the checked path, which writes the
    // registers back and sets insnOff.
    if (R.singleStep) goto slow;
    goto *table[op];
    {
      L_NIL: acc = 0; pc += 1; DISPATCH();
      L_PUSHNIL:
        if (sp <= R.stack) goto slow;
        *--sp = JVQValue{};
        pc += 1;
        DISPATCH();
      L_PUSH:
        if (sp <= R.stack) goto slow;
        *--sp = valueOf(acc);
        pc += 1;
        DISPATCH();
      L_POP:
        if (sp >= top) goto slow;
        acc = bitsOf(*sp++);
        pc += 1;
        DISPATCH();
      L_NUM8:
        if (pc + 2 > len) goto slow;
        // The byte is signed: 0xFF loads -1, and the range is -128 to 127.
        acc = numBits(static_cast<int8_t>(code[pc + 1]));
        pc += 2;
        DISPATCH();
      L_NUM16:
        if (pc + 3 > len) goto slow;
        acc = numBits(rd16(code + pc + 1));
        pc += 3;
        DISPATCH();
      L_NUM32:
        if (pc + 5 > len) goto slow;
        acc = numBits(rd32(code + pc + 1));
        pc += 5;
        DISPATCH();
      L_LIT: {
        if (pc + 2 > len) goto slow;
        uint32_t idx = code[pc + 1];
        // An index that is out of range goes to the checked path, where literal() raises the
        // error.
        if (idx < 3 || idx >= VecCount(R.curFunc)) goto slow;
        acc = bitsOf(*VecCell(R.curFunc, idx));
        pc += 2;
        DISPATCH();
      }
      L_TREF: L_TSET: {
        if (pc + 2 > len) goto slow;
        // Temporaries lie just below the frame header: number 0 is fp[-1], number 2 is fp[-3]. A
        // cell below sp has not been reserved, so it is left to the checked path to refuse.
        JVQValue *cell = fp - 1 - code[pc + 1];
        if (cell < sp) goto slow;
        if (op == OP_TREF) acc = bitsOf(*cell);
        else *cell = valueOf(acc);
        pc += 2;
        DISPATCH();
      }
      L_AREF: L_ASET: {
        if (pc + 2 > len) goto slow;
        int32_t i = code[pc + 1];
        // Arguments are numbered from the last one pushed: with three arguments, 0 is the last and
        // 2 the first. The second test guards against a frame whose count cell was overwritten.
        if (i >= fp[2].num() || fp + 3 + i >= top) goto slow;
        if (op == OP_AREF) acc = bitsOf(fp[3 + i]);
        else fp[3 + i] = valueOf(acc);
        pc += 2;
        DISPATCH();
      }
      L_REF: {
        // A loaded symbol's value; a symbol on disk, or an undefined function for FREF, takes
        // the checked path.
        if (pc + 2 > len) goto slow;
        uint32_t idx = code[pc + 1];
        if (idx < 3 || idx >= VecCount(R.curFunc)) goto slow;
        JVQValue sym = *VecCell(R.curFunc, idx);
        if (sym.tag != T_SYMBOL) goto slow;
        SymbolRec *sr = Rec<SymbolRec>(sym);
        if (sr->flags & SYM_ONDISK) goto slow;
        if (op == OP_FREF && sr->value.tag == T_UNDEF) goto slow;
        acc = bitsOf(sr->value);
        pc += 2;
        DISPATCH();
      }
      L_ADD: L_SUB: L_MUL: {
        if (sp >= top || sp->tag != T_NUMBER || !isNumBits(acc)) goto slow;
        // Unsigned arithmetic wraps on overflow where signed arithmetic would be undefined:
        // 2147483647 + 1 gives -2147483648. The left operand is the stack cell, the right one is
        // acc.
        uint32_t x = sp->datum, y = static_cast<uint32_t>(acc);
        acc = numBits(static_cast<int32_t>(op == OP_ADD ? x + y : op == OP_SUB ? x - y : x * y));
        ++sp;
        pc += 1;
        DISPATCH();
      }
      L_LT: L_LE: L_GE: L_GT: L_EQ: L_NE: {
        if (sp >= top || sp->tag != T_NUMBER || !isNumBits(acc)) goto slow;
        int32_t x = sp->num(), y = static_cast<int32_t>(static_cast<uint32_t>(acc));
        bool t = op == OP_LT ? x < y : op == OP_LE ? x <= y : op == OP_GE ? x >= y : op == OP_GT ? x > y
                 : op == OP_EQ ? x == y : x != y;
        acc = numBits(t ? 1 : 0);
        ++sp;
        pc += 1;
        DISPATCH();
      }
      L_INC: L_DEC:
        if (!isNumBits(acc)) goto slow;
        // Adding 0xFFFFFFFF modulo 2^32 subtracts 1: 5 becomes 4, and 0 becomes -1.
        acc = numBits(static_cast<int32_t>(static_cast<uint32_t>(acc) + (op == OP_INC ? 1u : 0xFFFFFFFFu)));
        pc += 1;
        DISPATCH();
      L_BR: L_BRT: L_BRF: {
        if (pc + 3 > len) goto slow;
        // A conditional branch is taken when its wanted truth equals that of acc. For BRF the left
        // side is false, so it jumps when acc is false.
        bool take = op == OP_BR || (op == OP_BRT) == trueBits(acc);
        if (!take) {
          pc += 3;
          DISPATCH();
        }
        int32_t target = rd16(code + pc + 1);
        if (target < 0 || static_cast<uint32_t>(target) >= len) goto slow;
        pc = static_cast<uint32_t>(target);
        DISPATCH();
      }
      L_ARGCNT:
        if (pc + 2 > len || code[pc + 1] != fp[2].num()) goto slow;
        pc += 2;
        DISPATCH();
      L_CALL: {
        if (pc + 2 > len) goto slow;
        int n = code[pc + 1];
        // Four cells are needed: acc as the last argument and the three header cells. The second
        // test makes sure the callee's cell exists once acc has been pushed.
        if (sp - R.stack < 4 || sp - 1 + n >= top) goto slow;
        // acc is not pushed yet, so the callee is one cell nearer than Cell(n) will be: with n =
        // 2, sp[0] is the first argument and sp[1] the callee. With no arguments, acc is the
        // callee.
        JVQValue callee = n == 0 ? valueOf(acc) : sp[n - 1];
        if (!runnable(callee)) goto slow;
        *--sp = valueOf(acc);
        *--sp = JVQValue::number(n);
        *--sp = JVQValue::number(static_cast<int32_t>(top - fp));
        *--sp = JVQValue::number(static_cast<int32_t>(pc + 2));
        // The frame is now complete: fp[0] is the offset after the call, fp[1] the caller's frame
        // as a distance from top, fp[2] the argument count. A distance fits a number cell where a
        // pointer would not, and 0 means there is no calling frame.
        fp = sp;
        R.curFunc = callee;
        ReloadCode();
        RELOAD();
        len = StrLen(*VecCell(R.curFunc, 0));
        pc = 0;
        DISPATCH();
      }
      L_RETURN: {
        // Everything is checked before sp, fp or curFunc change, so leaving for the checked path
        // at any point below still finds the frame whole.
        if (fp < R.stack || fp + 3 > top) goto slow;
        int32_t ret = fp[0].num(), caller = fp[1].num(), n = fp[2].num();
        if (n < 0 || fp + 4 + n > top || caller < 0 || caller > kStackCells) goto slow;
        JVQValue *nfp = top - caller;
        if (ret == -1 || nfp == top) goto slow;  // back to native code: the checked path
        if (nfp + 3 > top) goto slow;
        int32_t cn = nfp[2].num();
        if (cn < 0 || nfp + 3 + cn >= top || !runnable(nfp[3 + cn])) goto slow;
        // The caller is not stored in the frame that returns; it is found above the arguments of
        // the caller's own frame.
        JVQValue f = nfp[3 + cn];
        uint32_t flen = StrLen(*VecCell(f, 0));
        if (ret < 0 || static_cast<uint32_t>(ret) >= flen) goto slow;
        // Drops the 3 header cells, the n arguments and the callee: with n = 2, sp becomes fp + 6.
        // The result stays in acc.
        sp = fp + 4 + n;
        fp = nfp;
        R.curFunc = f;
        ReloadCode();
        RELOAD();
        len = flen;
        pc = static_cast<uint32_t>(ret);
        DISPATCH();
      }

    }
  slow:
    if (pc >= len) badCode(0);
    op = code[pc];
    // From here to the end of the switch R is the true state, since the helpers, the hooks and the
    // error reports read it.
    R.sp = sp;
    R.fp = fp;
    R.acc = valueOf(acc);
    // Marks the start of the current instruction, from which BadArgument finds the opcode to name.
    R.insnOff = pc;
    switch (op) {
      case OP_BRT: NEED(3); if (IsTrue(R.acc)) JUMP(rd16(code + pc + 1)); else pc += 3; break;
      case OP_BRF: NEED(3); if (!IsTrue(R.acc)) JUMP(rd16(code + pc + 1)); else pc += 3; break;
      case OP_BR: NEED(3); JUMP(rd16(code + pc + 1)); break;
      case OP_NIL: R.acc = JVQValue{}; pc += 1; break;
      case OP_PUSH: Push(R.acc); pc += 1; break;
      case OP_NOT: R.acc = JVQValue::number(IsTrue(R.acc) ? 0 : 1); pc += 1; break;
      case OP_NEG: case OP_INC: case OP_DEC: {
        if (R.acc.tag == T_NUMBER) {
          uint32_t d = R.acc.datum;
          // Done on unsigned values, so the lowest number wraps: negating -2147483648 gives the
          // same number back.
          R.acc.datum = op == OP_NEG ? 0u - d : op == OP_INC ? d + 1 : d - 1;
        } else if (R.acc.tag == T_FLOAT) {
          double d = FloatOf(R.acc);
          R.acc = NewFloat(op == OP_NEG ? -d : op == OP_INC ? d + 1.0 : d - 1.0);
          RELOAD();
        } else {
          BadArgument(-1, T_NUMBER, FNAME());
        }
        pc += 1;
        break;
      }
      case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: {
        LEFT();
        JVQValue l = Cell(0), r = R.acc;
        if (l.tag == T_NUMBER && r.tag == T_NUMBER) {
          int32_t a = l.num(), b = r.num();
          uint32_t ua = l.datum, ub = r.datum;
          int32_t res;
          switch (op) {
            case OP_ADD: res = static_cast<int32_t>(ua + ub); break;
            case OP_SUB: res = static_cast<int32_t>(ua - ub); break;
            case OP_MUL: res = static_cast<int32_t>(ua * ub); break;
            // Integer division by zero gives 0 here, without an error. Dividing by -1 is done as a
            // negation, because -2147483648 / -1 overflows and can trap. The float branch has no
            // such cases and divides directly.
            default: res = b == 0 ? 0 : (b == -1 ? static_cast<int32_t>(0u - ua) : a / b); break;
          }
          R.acc = JVQValue::number(res);
          Drop(1);
        } else if (op == OP_ADD && l.tag == T_STRING) {
          if (r.tag != T_STRING) BadArgument(-1, T_STRING, FNAME());
          uint32_t la = StrLen(l), lb = StrLen(r);
          // The sum is made in 64 bits, so two long strings cannot wrap round and pass the limit
          // of 2^30 bytes.
          if (static_cast<uint64_t>(la) + lb > (1u << 30)) RuntimeError(4516);
          JVQValue s = NewString(la + lb);
          // NewString may have moved both operands, so the left one is read again from its stack
          // cell and the right one from R.acc. The cell is dropped only after the copy.
          l = Cell(0);
          std::memcpy(Rec<StringRec>(s)->text, Rec<StringRec>(l)->text, la);
          std::memcpy(Rec<StringRec>(s)->text + la, Rec<StringRec>(R.acc)->text, lb);
          R.acc = s;
          Drop(1);
          RELOAD();
        } else {
          if (l.tag != T_NUMBER && l.tag != T_FLOAT) BadArgument(0, T_NUMBER, FNAME());
          if (r.tag != T_NUMBER && r.tag != T_FLOAT) BadArgument(-1, T_NUMBER, FNAME());
          // If either side is a float, both are computed as doubles and the result is a float: 1 +
          // 0.5 gives 1.5.
          double a = l.tag == T_FLOAT ? FloatOf(l) : l.num(), b = r.tag == T_FLOAT ? FloatOf(r) : r.num();
          double res = op == OP_ADD ? a + b : op == OP_SUB ? a - b : op == OP_MUL ? a * b : a / b;
          R.acc = NewFloat(res);
          Drop(1);
          RELOAD();
        }
        pc += 1;
        break;
      }
      case OP_REM: case OP_BAND: case OP_BOR: case OP_XOR: case OP_SHR: case OP_USHR: {
        LEFT();
        JVQValue l = Cell(0);
        if (l.tag != T_NUMBER) BadArgument(0, T_NUMBER, FNAME());
        if (R.acc.tag != T_NUMBER) BadArgument(-1, T_NUMBER, FNAME());
        int32_t a = l.num(), b = R.acc.num();
        int32_t res;
        switch (op) {
          // The remainder by -1 is 0 for every number, and leaving it to % would overflow for
          // -2147483648. A zero divisor gives 0, as in division.
          case OP_REM: res = (b == 0 || b == -1) ? 0 : a % b; break;
          case OP_BAND: res = a & b; break;
          case OP_BOR: res = a | b; break;
          case OP_XOR: res = a ^ b; break;
          // Shift counts use their low 5 bits, so 33 shifts by 1. This form keeps the sign, -8 by
          // 1 giving -4; the unsigned one below fills with zeros, -8 by 28 giving 15.
          case OP_SHR: res = a >> (b & 31); break;
          default: res = static_cast<int32_t>(l.datum >> (b & 31)); break;
        }
        R.acc = JVQValue::number(res);
        Drop(1);
        pc += 1;
        break;
      }
      case OP_BNOT:
        if (R.acc.tag != T_NUMBER) BadArgument(-1, T_NUMBER, FNAME());
        R.acc.datum = ~R.acc.datum;
        pc += 1;
        break;
      case OP_SHL: {
        LEFT();
        JVQValue l = Cell(0);
        if (l.tag == T_NUMBER) {
          if (R.acc.tag != T_NUMBER) BadArgument(-1, T_NUMBER, FNAME());
          R.acc = JVQValue::number(static_cast<int32_t>(l.datum << (R.acc.datum & 31)));
        } else if (l.tag == T_STREAM) {
          PrintValue(StreamOf(l), false, R.acc);
        } else {
          BadArgument(0, T_NUMBER, FNAME());
        }
        Drop(1);
        pc += 1;
        break;
      }
      case OP_LT: case OP_LE: case OP_GE: case OP_GT: {
        LEFT();
        JVQValue l = Cell(0);
        int c;
        // Compares without subtracting, which could overflow: 3 against 7 gives 0 - 1 = -1.
        if (l.tag == T_NUMBER && R.acc.tag == T_NUMBER) c = (l.num() > R.acc.num()) - (l.num() < R.acc.num());
        else c = CompareValues(l, R.acc);
        bool t = op == OP_LT ? c < 0 : op == OP_LE ? c <= 0 : op == OP_GE ? c >= 0 : c > 0;
        R.acc = JVQValue::number(t ? 1 : 0);
        Drop(1);
        pc += 1;
        break;
      }
      case OP_EQ: case OP_NE: {
        LEFT();
        int e = ValuesEqual(Cell(0), R.acc);
        // The 1 - e needs ValuesEqual to answer exactly 0 or 1.
        R.acc = JVQValue::number(op == OP_EQ ? e : 1 - e);
        Drop(1);
        pc += 1;
        break;
      }
      case OP_LIT: NEED(2); R.acc = literal(code[pc + 1]); pc += 2; break;
      case OP_LITW: NEED(3); R.acc = literal(static_cast<uint32_t>(rd16(code + pc + 1))); pc += 3; break;
      case OP_RETURN: {
        JVQValue *fp = R.fp;
        if (fp < R.stack || fp + 3 > top) StackOverflow();
        int32_t ret = fp[0].num(), caller = fp[1].num(), n = fp[2].num();
        if (n < 0 || fp + 4 + n > top || caller < 0 || caller > kStackCells) StackOverflow();
        R.sp = fp + 4 + n;
        R.fp = top - caller;
        // A return offset of -1 marks the frame that Interpret pushed. The caller's curFunc and
        // offsets are left for Interpret to restore.
        if (ret == -1 || R.fp == top) return;
        if (R.fp + 3 > top) StackOverflow();
        int32_t cn = R.fp[2].num();
        if (cn < 0 || R.fp + 3 + cn >= top || !runnable(R.fp[3 + cn])) StackOverflow();
        R.curFunc = R.fp[3 + cn];
        ReloadCode();
        RELOAD();
        len = StrLen(*VecCell(R.curFunc, 0));
        if (ret < 0 || static_cast<uint32_t>(ret) >= len) badCode(op);
        pc = static_cast<uint32_t>(ret);
        break;
      }
      case OP_CALL: case OP_MCALL: {
        NEED(2);
        int n = code[pc + 1];
        // acc is the last argument, or the callee itself when n is 0. After this push the callee
        // is at Cell(n), whatever n is.
        Push(R.acc);
        if (R.sp + n >= top) StackOverflow();
        if (op == OP_MCALL) {
          // Offset of the next instruction. If the handler or native enters the interpreter again,
          // Interpret and JVQExecute save this value and put it back later.
          R.pcOff = pc + 2;
          bool go = prepareMethod(n);
          RELOAD();
          if (!go) {
            pc += 2;
            break;
          }
        }
        JVQValue callee = Cell(n);
        if (callee.tag == T_FUNCTION) {
          if (!runnable(callee)) RuntimeError(4510, TypeNameStatic(callee.tag));
          // Room for the header is made sure of before the first of its cells is written, so a
          // frame is not left half built.
          CheckRoom(3);
          *--R.sp = JVQValue::number(n);
          *--R.sp = JVQValue::number(static_cast<int32_t>(top - R.fp));
          *--R.sp = JVQValue::number(static_cast<int32_t>(pc + 2));
          R.fp = R.sp;
          R.curFunc = callee;
          ReloadCode();
          RELOAD();
          len = StrLen(*VecCell(R.curFunc, 0));
          pc = 0;
        } else if (callee.tag == T_BUILTIN) {
          R.pcOff = pc + 2;
          CallBuiltin(n);
          // A builtin gets no frame. It must have popped its n arguments, and this drop takes the
          // callee.
          Drop(1);
          RELOAD();
          pc += 2;
        } else if (callee.tag == T_INTERNAL) {
          R.pcOff = pc + 2;
          callNative(callee, n);
          RELOAD();
          pc += 2;
        } else {
          RuntimeError(4510, TypeName(callee.tag).c_str());
        }
        break;
      }
      case OP_REF: case OP_SET: case OP_FREF: case OP_REFW: case OP_SETW: case OP_FREFW: {
        // Relies on the opcode numbers: the three wide forms must not be below OP_REFW, and the
        // three short ones must be.
        bool wide = op >= OP_REFW;
        NEED(wide ? 3 : 2);
        uint32_t idx = wide ? static_cast<uint32_t>(rd16(code + pc + 1)) : code[pc + 1];
        R.pcOff = pc;
        JVQValue s = symbolLiteral(idx);
        RELOAD();
        // Taken after symbolLiteral, since loading the symbol could move its record.
        SymbolRec *sr = Rec<SymbolRec>(s);
        if (op == OP_SET || op == OP_SETW) {
          sr->value = R.acc;
          if ((sr->flags & SYM_ADVISED) && g_advise) {
            // The name is copied out because the hook may allocate, which could move the string
            // behind the view.
            std::string n(StrView(sr->name));
            g_advise(n.c_str());
            RELOAD();
          }
        } else {
          R.acc = sr->value;
          // Just the function forms treat an undefined value as an error; a plain REF loads it
          // into acc.
          if ((op == OP_FREF || op == OP_FREFW) && R.acc.tag == T_UNDEF)
            RuntimeError(4505, std::string(StrView(sr->name)).c_str());
        }
        pc += wide ? 3 : 2;
        break;
      }
      case OP_VREF: LEFT(); opVref(); pc += 1; break;
      case OP_VSET:
        // Two cells are needed, the key and the container, so LEFT() would not be enough.
        if (R.sp + 1 >= top) StackOverflow();
        opVset();
        RELOAD();
        pc += 1;
        break;
      case OP_MREF: case OP_MSET: {
        NEED(2);
        uint32_t i = code[pc + 1];
        int32_t argc = R.fp[2].num();
        // The receiver is the first argument pushed, hence the furthest from fp: with 3 arguments
        // it is fp[5]. prepareMethod puts it there.
        JVQValue self = R.fp[3 + argc - 1];
        if (argc < 1 || self.tag != T_OBJECT) RuntimeError(4547, FNAME());
        ObjectRec *o = Rec<ObjectRec>(self);
        if (i >= o->ncells) RuntimeError(4513, static_cast<int>(i));
        if (op == OP_MREF) R.acc = o->member[i];
        else o->member[i] = R.acc;
        pc += 2;
        break;
      }
      case OP_AREF: case OP_ASET: {
        NEED(2);
        int32_t i = code[pc + 1];
        if (i >= R.fp[2].num()) RuntimeError(4506, FNAME());
        // Code that dropped its frame's cells reads its count from whatever was pushed there.
        if (R.fp + 3 + i >= top) StackOverflow();
        if (op == OP_AREF) R.acc = R.fp[3 + i];
        else R.fp[3 + i] = R.acc;
        pc += 2;
        break;
      }
      case OP_TREF: case OP_TSET: {
        NEED(2);
        int32_t i = code[pc + 1];
        JVQValue *cell = R.fp - 1 - i;
        if (cell < R.sp) RuntimeError(4513, i);
        if (op == OP_TREF) R.acc = *cell;
        else *cell = R.acc;
        pc += 2;
        break;
      }
      case OP_TSPACE: {
        NEED(2);
        int n = code[pc + 1];
        CheckRoom(n);
        // New temporaries start as undefined, so TREF does not pick up what an earlier call left
        // on the stack.
        for (int k = 0; k < n; ++k) *--R.sp = JVQValue{};
        pc += 2;
        break;
      }
      case OP_DUP2: {
        LEFT();
        JVQValue x = Cell(0);
        // With container x on the stack and key y in acc, this leaves x, y, x from the top.
        // OP_VREF can then use up the upper x with y in acc, and y and x remain in the places
        // where OP_VSET expects key and container.
        Push(R.acc);
        Push(x);
        pc += 1;
        break;
      }
      case OP_NEW: {
        if (R.acc.tag != T_SYMBOL) BadArgument(-1, T_SYMBOL, FNAME());
        GcRoot s(R.acc);
        R.pcOff = pc;
        if (Rec<SymbolRec>(s.v)->flags & SYM_ONDISK) readSymbol(s.v);
        SymbolRec *sr = Rec<SymbolRec>(s.v);
        // A class symbol makes an instance of the class. Any other symbol is itself the object's
        // origin, the case in which findMethod answers "constructor" with the symbol's value.
        JVQValue from = (sr->flags == SYM_CLASS && sr->value.tag == T_CLASS) ? sr->value : s.v;
        R.acc = NewObject(from);
        RELOAD();
        pc += 1;
        break;
      }
      case OP_NUM8: NEED(2); R.acc = JVQValue::number(static_cast<int8_t>(code[pc + 1])); pc += 2; break;
      case OP_NUM16: NEED(3); R.acc = JVQValue::number(rd16(code + pc + 1)); pc += 3; break;
      case OP_NUM32: NEED(5); R.acc = JVQValue::number(rd32(code + pc + 1)); pc += 5; break;
      case OP_ARGCNT:
        NEED(2);
        if (code[pc + 1] != R.fp[2].num()) RuntimeError(4507, FNAME());
        pc += 2;
        break;
      case OP_SWNE: {
        NEED(3);
        LEFT();
        if (Cell(0).tag != T_NUMBER) BadArgument(0, T_NUMBER, FNAME());
        if (R.acc.tag != T_NUMBER) BadArgument(-1, T_NUMBER, FNAME());
        // Equal values fall through to the case body and unequal ones jump. Nothing is popped
        // either way, so the next comparison finds the same switch value on the stack.
        if (Cell(0).datum == R.acc.datum) pc += 3;
        else JUMP(rd16(code + pc + 1));
        break;
      }
      case OP_LINENO: {
        NEED(7);
        uint16_t line = rdu16(code + pc + 3), text = rdu16(code + pc + 5);
        // Index 0 means the line has no text. The index is read unsigned, so it can reach 65535,
        // unlike the other wide operands, which stop at 32767.
        if (text) {
          JVQValue t = literal(text);
          std::string name = funcName(R.curFunc);
          if (t.tag == T_STRING) EngineError("%12Fs(%4u) %s\n", name.c_str(), line, StrText(t));
        }
        pc += 7;
        break;
      }
      case OP_PREF: case OP_PREFW: {
        bool wide = op == OP_PREFW;
        NEED(wide ? 3 : 2);
        opPref(literal(wide ? static_cast<uint32_t>(rd16(code + pc + 1)) : code[pc + 1]));
        pc += wide ? 3 : 2;
        break;
      }
      case OP_PSET: case OP_PSETW: {
        bool wide = op == OP_PSETW;
        NEED(wide ? 3 : 2);
        LEFT();
        opPset(literal(wide ? static_cast<uint32_t>(rd16(code + pc + 1)) : code[pc + 1]));
        RELOAD();
        pc += wide ? 3 : 2;
        break;
      }
      case OP_POP: LEFT(); R.acc = Pop(); pc += 1; break;
      case OP_BPT:
        R.pcOff = pc + 1;
        if (g_debug.breakpoint) g_debug.breakpoint();
        RELOAD();
        pc += 1;
        break;
      case OP_PUSHNIL: Push(JVQValue{}); pc += 1; break;
      case OP_CONS: {
        LEFT();
        // The cell is dropped only after the allocation, so the collector can still reach the
        // value during it.
        R.acc = NewCons(Cell(0), R.acc);
        Drop(1);
        RELOAD();
        pc += 1;
        break;
      }
      case OP_NEWVEC: {
        NEED(2);
        int n = code[pc + 1];
        // A count of 0 gives undefined, not an empty vector.
        if (n == 0) {
          R.acc = JVQValue{};
        } else {
          if (R.sp + n > top) StackOverflow();
          JVQValue v = NewVector(static_cast<uint32_t>(n));
          // The first value pushed lies deepest, so the order is reversed: with n = 3, element 0
          // comes from Cell(2) and element 2 from Cell(0).
          for (int k = 0; k < n; ++k) *VecCell(v, static_cast<uint32_t>(k)) = Cell(n - 1 - k);
          Drop(n);
          R.acc = v;
          RELOAD();
        }
        pc += 2;
        break;
      }
      case OP_NULL: R.acc = JVQValue::null(); pc += 1; break;
      case OP_TYPEOF:
        R.acc = NewStringOf(TypeName(R.acc.tag));
        RELOAD();
        pc += 1;
        break;
      case OP_NEWK:
        LEFT();
        // An object in acc becomes the result and the saved cell is thrown away; otherwise the
        // saved cell is the result.
        if (R.acc.tag == T_OBJECT) Drop(1);
        else R.acc = Pop();
        pc += 1;
        break;
      default:
        badCode(op);
    }
    // The checked path worked on R, so the locals are refreshed before the next instruction.
    sp = R.sp;
    fp = R.fp;
    acc = bitsOf(R.acc);
  }
#undef RELOAD
#undef NEED
#undef LEFT
#undef FNAME
#undef JUMP
#undef DISPATCH
}

}  // namespace

// Runs a script function whose value and argc arguments are already on the stack. On return those
// cells are gone and the result is in R.acc.
void Interpret(int argc) {
  bool nested = Running();
  if (nested) {
    if (R.interpDepth >= kMaxNestedEntries) RuntimeError(4515);
    // Entered while another function is running, so its place is saved. If an error is thrown this
    // entry is not popped here; WithAnchor or JVQExecute resets interpDepth instead.
    R.interpNest[R.interpDepth++] = {R.curFunc, R.pcOff, R.insnOff};
  }
  JVQValue callee = Cell(argc);
  if (!runnable(callee)) RuntimeError(4510, TypeName(callee.tag).c_str());
  CheckRoom(3);
  *--R.sp = JVQValue::number(argc);
  *--R.sp = JVQValue::number(static_cast<int32_t>(R.top - R.fp));
  *--R.sp = JVQValue::number(-1);
  // The header just pushed has -1 as its return offset, which makes run() come back here when this
  // function returns.
  R.fp = R.sp;
  R.curFunc = callee;
  ReloadCode();
  R.pcOff = 0;
  run();
  if (nested) {
    SavedEntry &e = R.interpNest[--R.interpDepth];
    R.curFunc = e.func;
    R.pcOff = e.pcOff;
    R.insnOff = e.insnOff;
    // Clears the freed slot so it does not keep an old function value.
    e.func = JVQValue{};
    ReloadCode();
  } else {
    // Running() depends on this state, so leaving the outermost entry has to clear it.
    R.curFunc = JVQValue{};
    R.codeStart = nullptr;
  }
}

// Calls whatever kind of function is at Cell(argc). It gives 1 with the cells popped and the
// result in acc, or 0 with the stack untouched when the value cannot be called.
int CallValue(int argc) {
  if (argc < 0 || R.sp + argc >= R.top) return 0;
  JVQValue callee = Cell(argc);
  switch (callee.tag) {
    case T_FUNCTION: Interpret(argc); return 1;
    case T_BUILTIN: CallBuiltin(argc); Drop(1); return 1;
    case T_INTERNAL: callNative(callee, argc); return 1;
    default: return 0;
  }
}

void CallMethod(int argc) {
  // When a handler has already completed the call, the result is in acc and nothing more is to be
  // done.
  if (prepareMethod(argc)) CallValue(argc);
}

namespace {
int guardedCall(int argc) {
  // Fatal signals inside are answered by the crash handler (util.h): it writes the report and the
  // process ends; nothing resumes after a crash.
  return CallValue(argc);
}
}  // namespace

// Looks up argv[0] as a symbol and calls its value with the other arguments. It gives 0 if the
// call could not be made or failed, and script errors do not pass out of it.
int JVQExecute(int argc, const char *const *argv, int32_t *result, const char *signature) {
  if (result) *result = 0;
  if (argc < 1 || !argv || !argv[0] || !HeapReady()) return 0;
  TraceLog(TRACE_SCRIPT, "JVQExecute %s\n", argv[0]);
  bool nested = Running();
  if (nested) {
    if (R.execDepth >= kMaxNestedEntries) {
      // Too deep: refused here instead of unwinding through the native caller's frames.
      OutError(4515);
      return 0;
    }
    R.execNest[R.execDepth++] = {R.curFunc, R.pcOff, R.insnOff};
  }
  // Saved after the execNest entry was added, so the saved execDepth includes it and restore can
  // pop exactly that entry, even if deeper levels were left open by an error.
  JVQValue *sp = R.sp, *fp = R.fp;
  int execDepth = R.execDepth, interpDepth = R.interpDepth;
  auto restore = [&] {
    R.sp = sp;
    R.fp = fp;
    R.interpDepth = interpDepth;
    R.execDepth = execDepth;
    if (nested) {
      SavedEntry &e = R.execNest[--R.execDepth];
      R.curFunc = e.func;
      R.pcOff = e.pcOff;
      R.insnOff = e.insnOff;
      e.func = JVQValue{};
      ReloadCode();
    } else {
      R.curFunc = JVQValue{};
      R.codeStart = nullptr;
    }
  };
  ++R.entryDepth;
  int ok = 0;
  try {
    JVQValue sym = DictFind(g_roots.sym, argv[0]);
    if (sym.tag != T_SYMBOL) {
      if (R.singleStep && g_debug.step) g_debug.step(0);
    } else {
      GcRoot s(sym);
      readSymbol(s.v);
      Push(Rec<SymbolRec>(s.v)->value);
      CheckRoom(argc);
      // The first argument, where a method would find its receiver, is undefined. For argv of "f",
      // "a", "b", argc is 3 and the stack holds f, undefined, a, b, with f at Cell(3).
      Push(JVQValue{});
      for (int i = 1; i < argc; ++i) {
        // The signature is indexed like argv, so its first character is not looked at. Any letter
        // but 's' means the pointer's value itself is the number, cut to 32 bits; with no
        // signature, all arguments are strings.
        if (signature && signature[i] != 's')
          Push(JVQValue::number(static_cast<int32_t>(reinterpret_cast<intptr_t>(argv[i]))));
        else
          Push(NewCString(argv[i]));
      }
      R.curFunc = JVQValue{};  // the callee runs as an entry from native code
      ok = guardedCall(argc);
      // CallValue left the cells in place, so the function and its argc arguments are removed
      // here.
      if (!ok) Drop(argc + 1);
      // Results of other types leave *result at 0, though the call still counts as done.
      if (ok && result && R.acc.tag == T_NUMBER) *result = R.acc.num();
    }
    --R.entryDepth;
    restore();
    TraceLog(TRACE_SCRIPT, "Exit %s\n", argv[0]);
    return ok;
  } catch (const ScriptError &) {
    --R.entryDepth;
    // The breakpoint hook comes before restore() so that it sees the registers as they were at the
    // error.
    if (R.singleStep && g_debug.breakpoint) g_debug.breakpoint();
    restore();
    if (result) *result = 0;
    // A requested abort is not a failure: the caller gets 1 with *result at 0. The code is kept
    // for TakeAbortCode only when no entry is left open, and abortCode is cleared so it cannot
    // affect the next run.
    if (R.abortCode) {
      EngineError("Interpreter execution aborted: code %d\r\n", R.abortCode);
      if (R.entryDepth == 0) R.outerAbortCode = R.abortCode;
      R.abortCode = 0;
      return 1;
    }
    return 0;
  }
}

// Reading clears the code, so a second call gives 0 until another outermost run is aborted.
int TakeAbortCode() {
  const int code = R.outerAbortCode;
  R.outerAbortCode = 0;
  return code;
}

int RunOuter() {
  const char *argv[] = {"$Outer"};
  int ok = JVQExecute(1, argv, nullptr, nullptr);
  // An aborted run does not print this, since JVQExecute answers 1 for it.
  if (!ok) EngineError("Error: executing '%s'\r\n", "$Outer");
  return ok;
}

}  // namespace jvq
