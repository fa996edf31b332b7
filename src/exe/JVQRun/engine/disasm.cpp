// Disassembler: "%-12s %04x %02x " (label, offset, opcode byte), then the operand bytes, the name
// and the operand by the opcode's format.
#include "exe/JVQRun/engine/disasm.h"

#include <cstdio>

#include "exe/JVQRun/engine/opcodes.h"

namespace jvq {

namespace {

// Turns compiled functions into a text listing, one line per instruction. Disassemble decodes the
// instruction at one offset and returns its length, which DisassembleFunction adds up to walk the
// code. A function is a vector with its bytecode string in cell 0, its class in cell 1 and its
// name in cell 2; literal operands are indexes into that same vector.
std::string Fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char *format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

std::string Literal(JVQValue fn, uint32_t index) {
  if (index >= VecCount(fn)) return "";
  return ValueText(*VecCell(fn, index), true);
}

// A null list or an index outside it gives an empty name, so the debugger's calls, which pass no
// names, leave the text after the semicolon blank.
std::string NameAt(const std::vector<std::string> *list, int n) {
  if (!list || n < 0 || n >= static_cast<int>(list->size())) return "";
  return (*list)[static_cast<size_t>(n)];
}

}  // namespace

int Disassemble(const DisasmNames *names, Stream *s, JVQValue fn, uint32_t offset) {
  // A value that is not bytecode, or an offset past the end, writes nothing and returns 1.
  if (fn.tag != T_FUNCTION || VecCount(fn) < 1 || VecCell(fn, 0)->tag != T_STRING) return 1;
  std::string label;
  if (VecCount(fn) > 1 && VecCell(fn, 1)->tag == T_CLASS) {
    JVQValue cn = Rec<ClassRec>(*VecCell(fn, 1))->name;
    if (cn.tag == T_STRING) label = std::string(StrView(cn)) + "::";
  }
  if (VecCount(fn) > 2 && VecCell(fn, 2)->tag == T_STRING) label += std::string(StrView(*VecCell(fn, 2)));
  std::string_view code = StrView(*VecCell(fn, 0));
  if (offset >= code.size()) return 1;
  const auto *c = reinterpret_cast<const uint8_t *>(code.data()) + offset;
  int op = c[0];
  std::string out = Fmt("%-12s %04x %02x ", label.c_str(), offset, op);
  const OpcodeInfo &info = OpInfo(op);
  int len = OpLength(op);
  // An instruction whose operands run past the end counts as unknown too: with 5 bytes of code, a
  // 3-byte instruction at offset 3 would need 6. The result 1 makes the walk try the very next
  // byte.
  if (!info.name || offset + static_cast<uint32_t>(len) > code.size()) {
    s->puts(out + "      <UNKNOWN>\r\n");
    return 1;
  }
  // LIT, REF and SET are stored with a trailing blank.
  std::string name = info.name;
  if (op == OP_LIT || op == OP_REF || op == OP_SET) name += ' ';
  const char *n = name.c_str();
  // Operands are stored low byte first: the bytes 34 12 give 0x1234.
  auto w16 = [&](int i) { return static_cast<int>(c[i] | (c[i + 1] << 8)); };
  switch (info.format) {
    case 0: out += Fmt("            %s\r\n", n); break;
    case 1:
      out += Fmt("%02x          %s %02x", c[1], n, c[1]);
      if (op == OP_AREF || op == OP_ASET) out += "\t; " + NameAt(names ? &names->args : nullptr, c[1]);
      if (op == OP_TREF || op == OP_TSET) out += "\t; " + NameAt(names ? &names->temps : nullptr, c[1]);
      out += "\r\n";
      break;
    case 2: out += Fmt("%02x %02x       %s %02x%02x\r\n", c[1], c[2], n, c[2], c[1]); break;
    case 3: out += Fmt("%02x          %s %02x\t; ", c[1], n, c[1]) + Literal(fn, c[1]) + "\r\n"; break;
    case 4:
      // The signed casts bring back negative numbers, so the byte fe prints as -2.
      if (op == OP_NUM8) out += Fmt("%02x          %s %d\r\n", c[1], n, static_cast<int8_t>(c[1]));
      else if (op == OP_NUM16) out += Fmt("%02x %02x       %s %d\r\n", c[1], c[2], n, static_cast<int16_t>(w16(1)));
      else
        out += Fmt("%02x %02x %02x %02x %s %d\r\n", c[1], c[2], c[3], c[4], n,
                   static_cast<int32_t>(c[1] | (c[2] << 8) | (c[3] << 16) | (static_cast<uint32_t>(c[4]) << 24)));
      break;
    case 5:
      out += Fmt("%02x %02x       %s %02x%02x %02x%02x %02x%02x", c[1], c[2], n, c[2], c[1], c[4], c[3], c[6], c[5]);
      // Index 0 is the bytecode string itself, so 0 here stands for no literal.
      if (w16(5)) out += " ; " + Literal(fn, static_cast<uint32_t>(w16(5)));
      out += "\r\n";
      break;
    case 6:
      out += Fmt("%02x %02x       %s %02x%02x\t; ", c[1], c[2], n, c[2], c[1]) +
             Literal(fn, static_cast<uint32_t>(w16(1))) + "\r\n";
      break;
    default: break;
  }
  s->puts(out);
  return len;
}

void DisassembleFunction(const DisasmNames *names, Stream *s, JVQValue fn) {
  if (fn.tag != T_FUNCTION || VecCell(fn, 0)->tag != T_STRING) return;
  uint32_t size = StrLen(*VecCell(fn, 0));
  for (uint32_t off = 0; off < size;) off += static_cast<uint32_t>(Disassemble(names, s, fn, off));
}

}  // namespace jvq
