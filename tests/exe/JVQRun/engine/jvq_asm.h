// Test support for the script engine: an assembler driven by the opcode table, builders of
// in-memory functions, and a writer of "JV" version 4 module files.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/module.h"
#include "exe/JVQRun/engine/opcodes.h"
#include "exe/JVQRun/engine/value.h"

namespace jvqtest {

using Bytes = std::vector<uint8_t>;

// The file format and the bytecode store integers low byte first, so 300 becomes 2C 01. Bits above
// the low sixteen are dropped without an error, which lets callers pass negative numbers cast to
// unsigned.
inline void put16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Assembles "MNEMONIC operand; label: MNEMONIC ..." (instructions split by ';' or new lines).
// Branch operands may name labels; every other operand is a number. LINENO takes three numbers.
inline Bytes Assemble(const std::string &text) {
  Bytes out;
  std::map<std::string, int> labels;
  std::vector<std::pair<size_t, std::string>> fixups;
  std::string norm = text;
  // Separators simply become spaces, so nothing marks where an instruction ends. The operand count
  // comes from the opcode's format alone, and a surplus operand is taken for the next mnemonic.
  for (char &c : norm)
    if (c == ';' || c == '\n') c = ' ';
  std::istringstream in(norm);
  std::string tok;
  while (in >> tok) {
    // The colon must touch the name, and the label emits no bytes. A label defined twice keeps its
    // last position.
    if (tok.back() == ':') {
      labels[tok.substr(0, tok.size() - 1)] = static_cast<int>(out.size());
      continue;
    }
    int code = jvq::OpByName(tok.c_str());
    if (code < 0) throw std::runtime_error("unknown mnemonic " + tok);
    out.push_back(static_cast<uint8_t>(code));
    const jvq::OpcodeInfo &op = jvq::OpInfo(code);
    auto number = [&] {
      std::string a;
      in >> a;
      // Base 0 accepts 0x prefixes as well as decimal. A missing operand leaves the string empty,
      // and std::stol throws on it.
      return static_cast<int32_t>(std::stol(a, nullptr, 0));
    };
    switch (op.format) {
      case 1: case 3: out.push_back(static_cast<uint8_t>(number())); break;
      case 2: {
        std::string a;
        in >> a;
        // A leading digit or minus sign marks a literal branch operand, so label names must not
        // start with either.
        if (!a.empty() && (isdigit(static_cast<unsigned char>(a[0])) || a[0] == '-')) {
          put16(out, static_cast<uint32_t>(std::stol(a)));
        } else {
          // The label may be defined further on, so the position is remembered and two zero bytes
          // hold the place. Later offsets therefore come out right before the target is known.
          fixups.push_back({out.size(), a});
          put16(out, 0);
        }
        break;
      }
      case 4: {
        int32_t v = number();
        // The operand width depends on the opcode here, not only on the format: one byte for NUM8,
        // two for NUM16 and four for the rest.
        if (code == jvq::OP_NUM8) out.push_back(static_cast<uint8_t>(v));
        else if (code == jvq::OP_NUM16) put16(out, static_cast<uint32_t>(v));
        else put32(out, static_cast<uint32_t>(v));
        break;
      }
      case 5: {
        // The three declarators are evaluated left to right, so the numbers are taken in source
        // order. Moving the calls into one argument list would lose that guarantee.
        int32_t a = number(), b = number(), c = number();
        put16(out, static_cast<uint32_t>(a));
        put16(out, static_cast<uint32_t>(b));
        put16(out, static_cast<uint32_t>(c));
        break;
      }
      case 6: put16(out, static_cast<uint32_t>(number())); break;
      default: break;
    }
  }
  for (auto &[at, name] : fixups) {
    auto it = labels.find(name);
    if (it == labels.end()) throw std::runtime_error("unknown label " + name);
    out[at] = static_cast<uint8_t>(it->second);
    out[at + 1] = static_cast<uint8_t>(it->second >> 8);
  }
  return out;
}

// ---- in-memory functions ------------------------------------------------------------------------

// A literal for an in-memory function: made when the function is built.
using LitMaker = std::function<jvq::JVQValue()>;
inline LitMaker Num(int32_t n) { return [n] { return jvq::JVQValue::number(n); }; }
inline LitMaker Str(std::string s) { return [s] { return jvq::NewStringOf(s); }; }
inline LitMaker Flt(double d) { return [d] { return jvq::NewFloat(d); }; }
inline LitMaker GlobalSym(std::string name) {
  return [name] { return jvq::DictIntern(jvq::g_roots.sym, name, 0); };
}

// Builds a function value (element 0 code, 2 name, 3.. the literals).
inline jvq::JVQValue MakeFunction(const std::string &name, const std::string &code,
                                  const std::vector<LitMaker> &lits = {}) {
  Bytes b = Assemble(code);
  // The vector is rooted because every string and literal made below may allocate. Each value is
  // created first and its cell address taken afterwards, so no cell pointer is held across an
  // allocation.
  jvq::GcRoot f(jvq::NewVector(static_cast<uint32_t>(3 + lits.size())));
  jvq::JVQValue c = jvq::NewStringOf(std::string(b.begin(), b.end()));
  *jvq::VecCell(f.v, 0) = c;
  jvq::JVQValue n = jvq::NewStringOf(name);
  *jvq::VecCell(f.v, 2) = n;
  for (size_t i = 0; i < lits.size(); ++i) {
    jvq::JVQValue l = lits[i]();
    *jvq::VecCell(f.v, static_cast<uint32_t>(3 + i)) = l;
  }
  // The tag changes from vector to function only after all cells are filled. The root ends on
  // return, so a caller that allocates again must root the result itself, as DefineGlobal does.
  f.v.tag = jvq::T_FUNCTION;
  return f.v;
}

// Defines a global of the given kind holding value.
inline void DefineGlobal(const std::string &name, jvq::JVQValue value, uint8_t kind = jvq::SYM_FUNC) {
  // Interning the name may allocate, so the value is rooted first and read back through the root
  // when it is stored.
  jvq::GcRoot v(value);
  jvq::JVQValue s = jvq::DictIntern(jvq::g_roots.sym, name, kind);
  jvq::Rec<jvq::SymbolRec>(s)->flags = kind;
  jvq::Rec<jvq::SymbolRec>(s)->value = v.v;
}

inline void DefineFunction(const std::string &name, const std::string &code, const std::vector<LitMaker> &lits = {}) {
  DefineGlobal(name, MakeFunction(name, code, lits));
}

// ---- module files -----------------------------------------------------------------------------

// Encoded file values.
namespace fv {
// The length is a 16-bit byte count with no terminator: "ab" is written as 02 00 61 62. Strings
// must stay under 65536 bytes for the count to match.
inline void str(Bytes &b, const std::string &s) {
  put16(b, static_cast<uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}
inline Bytes undef() { return {0}; }
inline Bytes num(int32_t n) {
  Bytes b{1};
  put32(b, static_cast<uint32_t>(n));
  return b;
}
inline Bytes string(const std::string &s) {
  Bytes b{2};
  str(b, s);
  return b;
}
// The 16-bit count is the number of items, not of bytes. Items follow back to back, each one
// complete with its own tag.
inline Bytes vec(uint8_t tag, const std::vector<Bytes> &items) {
  Bytes b{tag};
  put16(b, static_cast<uint32_t>(items.size()));
  for (const Bytes &i : items) b.insert(b.end(), i.begin(), i.end());
  return b;
}
inline Bytes vector(const std::vector<Bytes> &items) { return vec(3, items); }
inline Bytes sym(const std::string &name) {
  Bytes b{5};
  str(b, name);
  return b;
}
inline Bytes classref(const std::string &name) {
  Bytes b{74};
  str(b, name);
  return b;
}
inline Bytes flt(double d) {
  Bytes b{13};
  uint8_t raw[8];
  // The double is copied in the host's byte order, unlike the integers, which put16 and put32
  // order explicitly.
  std::memcpy(raw, &d, 8);
  b.insert(b.end(), raw, raw + 8);
  return b;
}
// A pair has no count: the two encoded values follow the tag directly.
inline Bytes pair(const Bytes &a, const Bytes &r) {
  Bytes b{12};
  b.insert(b.end(), a.begin(), a.end());
  b.insert(b.end(), r.begin(), r.end());
  return b;
}
inline Bytes internal(uint32_t v) {
  Bytes b{8};
  put32(b, v);
  return b;
}
// A function: code from the assembler, name, literals (file values).
inline Bytes function(const std::string &name, const std::string &code, const std::vector<Bytes> &lits = {}) {
  Bytes c = Assemble(code);
  std::vector<Bytes> items{string(std::string(c.begin(), c.end())), undef(), string(name)};
  items.insert(items.end(), lits.begin(), lits.end());
  return vec(6, items);
}
inline Bytes builtin(const std::string &sig, const Bytes &entry, const std::string &name) {
  return vec(7, {string(sig), entry, string(name)});
}
}  // namespace fv

// Writes a module: a "$c" record for the classes, a "$s" record for the globals, then the bodies.
class ModuleWriter {
 public:
  void global(const std::string &name, uint8_t flags, Bytes value) { globals_.push_back({name, flags, std::move(value)}); }
  void function(const std::string &name, const std::string &code, const std::vector<Bytes> &lits = {},
                uint8_t flags = jvq::SYM_FUNC) {
    global(name, flags, fv::function(name, code, lits));
  }
  // A class with its methods (function dictionary entries).
  void klass(const std::string &name, const std::string &base, int16_t members,
             std::vector<std::pair<std::string, Bytes>> methods = {}) {
    classes_.push_back({name, base, members, std::move(methods)});
  }
  void version(uint16_t v) { version_ = v; }

  Bytes bytes() const {
    // Sizes are fixed by names alone, so the layout is computed with placeholder offsets first.
    Bytes probe = build(nullptr);
    std::vector<uint32_t> offsets;
    // This pass records where each body lands, and the next one writes those positions into the
    // dictionary records. For a module holding only a four-byte "main", the header takes 8 bytes,
    // "$c" ends at 21, "$s" ends at 44, and the body starts at 44.
    build(&offsets);
    return build(&offsets, true);
  }
  bool write(const std::string &path) const {
    Bytes b = bytes();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose comes first in the expression so the file is closed even after a short write. A
    // failed close also counts as failure, since buffered data may be flushed only then.
    return std::fclose(f) == 0 && ok;
  }

 private:
  struct Global {
    std::string name;
    uint8_t flags;
    Bytes value;
  };
  struct Klass {
    std::string name, base;
    int16_t members;
    std::vector<std::pair<std::string, Bytes>> methods;
  };

  static void dictRecord(Bytes &out, const std::string &name, const std::vector<std::string> &names,
                         const std::vector<uint32_t> &offs) {
    out.push_back(9);
    fv::str(out, name);
    put32(out, static_cast<uint32_t>(names.size()));
    // The end offset is known only once the entries are written, so its slot is reserved here and
    // patched below. It counts from the start of the file, which holds because out contains the
    // whole file so far, also for records nested in a class body.
    size_t endAt = out.size();
    put32(out, 0);
    for (size_t i = 0; i < names.size(); ++i) {
      fv::str(out, names[i]);
      put32(out, i < offs.size() ? offs[i] : 0);
    }
    uint32_t end = static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + endAt, &end, 4);
  }

  // Offsets: in order, the class bodies, the globals' bodies, then every method body.
  Bytes build(std::vector<uint32_t> *offsets, bool final = false) const {
    // The measuring pass reads zeros from a fixed table, so classes, globals and methods together
    // must not exceed 1000. The final pass reads the measured positions instead.
    std::vector<uint32_t> offs = offsets && final ? *offsets : std::vector<uint32_t>(1000, 0);
    Bytes out;
    // Written low byte first, this gives the characters 'J' and 'V'.
    put16(out, 0x564A);
    put16(out, version_);
    put32(out, 2);
    size_t k = 0;
    std::vector<std::string> cnames, gnames;
    std::vector<uint32_t> coffs, goffs;
    for (const Klass &c : classes_) {
      cnames.push_back(c.name);
      coffs.push_back(offs[k++]);
    }
    for (const Global &g : globals_) {
      gnames.push_back(g.name);
      goffs.push_back(offs[k++]);
    }
    dictRecord(out, "$c", cnames, coffs);
    dictRecord(out, "$s", gnames, goffs);
    std::vector<uint32_t> placed;
    // Method offsets start after those of the classes and globals. With three classes, one global
    // and one method, the method uses index 4. The order of the pushes to placed below must keep
    // to this numbering, or dictionary entries would point at the wrong bodies.
    size_t methodIndex = k;
    for (const Klass &c : classes_) {
      placed.push_back(static_cast<uint32_t>(out.size()));
      out.push_back(jvq::SYM_CLASS);
      out.push_back(10);
      Bytes n = fv::string(c.name);
      out.insert(out.end(), n.begin(), n.end());
      // A class without a base stores an undefined value in that position, so the fields after it
      // are still found in order.
      Bytes b = c.base.empty() ? fv::undef() : fv::string(c.base);
      out.insert(out.end(), b.begin(), b.end());
      put16(out, static_cast<uint16_t>(c.members));
      std::vector<std::string> mnames;
      std::vector<uint32_t> moffs;
      for (const auto &m : c.methods) {
        mnames.push_back(m.first);
        moffs.push_back(offs[methodIndex++]);
      }
      dictRecord(out, "$f" + c.name, mnames, moffs);
      dictRecord(out, "$m" + c.name, {}, {});
    }
    for (const Global &g : globals_) {
      // The recorded offset is that of the flags byte, which precedes the encoded value.
      placed.push_back(static_cast<uint32_t>(out.size()));
      out.push_back(g.flags);
      out.insert(out.end(), g.value.begin(), g.value.end());
    }
    // These loops must visit methods in the same order as the class loop above, which handed out
    // their offsets.
    for (const Klass &c : classes_)
      for (const auto &m : c.methods) {
        placed.push_back(static_cast<uint32_t>(out.size()));
        out.push_back(jvq::SYM_METHOD == 6 ? jvq::SYM_FUNC : jvq::SYM_FUNC);
        out.insert(out.end(), m.second.begin(), m.second.end());
      }
    if (offsets && !final) *offsets = placed;
    return out;
  }

  std::vector<Global> globals_;
  std::vector<Klass> classes_;
  uint16_t version_ = 4;
};

}  // namespace jvqtest
