// The byte-code instruction set: one table of {code, name, operand format} that the interpreter,
// runtime messages, the disassembler and the compiler all read.
//
// Encoding: one opcode byte, then the operand of its format; multi-byte operands little-endian.
//
//   format 0  no operand                                              length 1
//   format 1  u8: a count or an index                                 length 2
//   format 2  i16: branch target, an offset from the start of the code length 3
//   format 3  u8: literal index (an element index of the function)    length 2
//   format 4  immediate number: i8 (NUM8), i16 (NUM16), i32 (NUM32)   length 2, 3, 5
//   format 5  three u16: skipped word, source line, text literal index (0 none)  length 7
//   format 6  i16: literal index (read signed)                        length 3
//
// A function value is a vector: element 0 the code (a string of instruction bytes), element 1
// the class of a member function (otherwise not a class), element 2 the name (a string),
// elements 3 onward the literals. Literal operands are element indexes, so the first literal is 3.
//
// Operands: "left" is the stack top (popped unless said otherwise), "acc" the accumulator.
// The calling convention and the frame layout are described in interp.h.
#pragma once

#include <cstdint>

namespace jvq {

// X(code, name, format, effect)
#define JVQ_OPCODES(X)                                                                          \
  X(1, BRT, 2, "jump when acc is true")                                                         \
  X(2, BRF, 2, "jump when acc is false")                                                        \
  X(3, BR, 2, "jump")                                                                           \
  X(4, NIL, 0, "acc = undefined")                                                               \
  X(5, PUSH, 0, "push acc")                                                                     \
  X(6, NOT, 0, "acc = 1 when acc is false, else 0")                                             \
  X(7, NEG, 0, "number: negated (wrapping); float: a new float of the negated value")           \
  X(8, ADD, 0, "left + acc; strings concatenate; number and float mix gives a float")           \
  X(9, SUB, 0, "left - acc")                                                                    \
  X(10, MUL, 0, "left * acc")                                                                   \
  X(11, DIV, 0, "left / acc; integer quotient toward zero, a zero divisor gives 0")             \
  X(12, REM, 0, "numbers: remainder with the sign of the dividend; zero divisor gives 0")       \
  X(13, BAND, 0, "numbers: bitwise and")                                                        \
  X(14, BOR, 0, "numbers: bitwise or")                                                          \
  X(15, XOR, 0, "numbers: bitwise exclusive or")                                                \
  X(16, BNOT, 0, "acc number: bitwise complement")                                              \
  X(17, SHL, 0, "left number: shift left by acc & 31; left stream: print acc on it")            \
  X(18, SHR, 0, "numbers: arithmetic shift right by acc & 31")                                  \
  X(19, LT, 0, "acc = CompareValues(left, acc) < 0")                                            \
  X(20, LE, 0, "acc = CompareValues(left, acc) <= 0")                                           \
  X(21, EQ, 0, "acc = ValuesEqual(left, acc)")                                                  \
  X(22, NE, 0, "acc = 1 - ValuesEqual(left, acc)")                                              \
  X(23, GE, 0, "acc = CompareValues(left, acc) >= 0")                                           \
  X(24, GT, 0, "acc = CompareValues(left, acc) > 0")                                            \
  X(25, INC, 0, "number + 1 (wrapping); float: a new float + 1.0")                              \
  X(26, DEC, 0, "number - 1; float: a new float - 1.0")                                         \
  X(27, LIT, 3, "acc = literal")                                                                \
  X(28, RETURN, 0, "return from the function; acc is the result")                               \
  X(29, CALL, 1, "push acc, call the value in cell n")                                          \
  X(30, REF, 3, "acc = value of the literal's symbol")                                          \
  X(31, SET, 3, "value of the literal's symbol = acc; advise")                                  \
  X(32, VREF, 0, "acc = left[acc]")                                                             \
  X(33, VSET, 0, "cell1[cell0] = acc; pops two")                                                \
  X(34, MREF, 1, "acc = member n of this")                                                      \
  X(35, MSET, 1, "member n of this = acc")                                                      \
  X(36, AREF, 1, "acc = argument n (frame cell 3 + n)")                                         \
  X(37, ASET, 1, "argument n = acc")                                                            \
  X(38, TREF, 1, "acc = local n")                                                               \
  X(39, TSET, 1, "local n = acc")                                                               \
  X(40, TSPACE, 1, "push n undefined cells (locals)")                                           \
  X(41, MCALL, 1, "push acc, call method: cell n receiver, cell n-1 method name")               \
  X(42, DUP2, 0, "with stack top X: push acc, push X")                                          \
  X(43, NEW, 0, "acc symbol: acc = new object")                                                 \
  X(44, NUM8, 4, "acc = i8 immediate")                                                          \
  X(45, NUM16, 4, "acc = i16 immediate")                                                        \
  X(46, NUM32, 4, "acc = i32 immediate")                                                        \
  X(47, ARGCNT, 1, "when n differs from argc: 4507")                                            \
  X(48, SWNE, 2, "left and acc numbers: equal continues, else jump; left stays")                \
  X(49, FREF, 3, "as REF; undefined raises 4505")                                               \
  X(50, LITW, 6, "as LIT")                                                                      \
  X(51, LINENO, 5, "with a text: write the line to stderr")                                     \
  X(52, PREF, 3, "acc = property (literal key) of acc")                                         \
  X(53, PSET, 3, "property (literal key) of the popped stack top = acc")                        \
  X(54, POP, 0, "acc = pop")                                                                    \
  X(55, BPT, 0, "debugger breakpoint stop")                                                     \
  X(56, PUSHNIL, 0, "push undefined")                                                           \
  X(57, CONS, 0, "acc = new pair (left, acc)")                                                  \
  X(58, NEWVEC, 1, "n = 0: acc = undefined; else a vector of the n top cells, deepest first")   \
  X(59, USHR, 0, "numbers: logical shift right by acc & 31")                                    \
  X(60, NULL, 0, "acc = null")                                                                  \
  X(61, TYPEOF, 0, "acc = new string of TypeName(acc's tag)")                                   \
  X(62, NEWK, 0, "acc object: drop the stack top; otherwise acc = pop")                         \
  X(63, REFW, 6, "as REF")                                                                      \
  X(64, SETW, 6, "as SET")                                                                      \
  X(65, PREFW, 6, "as PREF")                                                                    \
  X(66, PSETW, 6, "as PSET")                                                                    \
  X(67, FREFW, 6, "as FREF")

enum Opcode : uint8_t {
#define JVQ_OP_ENUM(code, name, fmt, doc) OP_##name = code,
  JVQ_OPCODES(JVQ_OP_ENUM)
#undef JVQ_OP_ENUM
};

constexpr int kMaxOpcode = 67;

struct OpcodeInfo {
  const char *name;  // null for codes that are no instruction (0, above 67)
  int format;
  const char *effect;
};

// Indexed by code, 0 to 255.
const OpcodeInfo &OpInfo(int code);
// Length in bytes of the instruction with this opcode (1 for an unknown code).
int OpLength(int code);
// The code of a name (case counts), or -1.
int OpByName(const char *name);

}  // namespace jvq
