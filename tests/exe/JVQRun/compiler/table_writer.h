// Writes the engine's live tables ("$class" and "$sym" with every class's dictionaries) as a "JV"
// version 4 module, so that what the compiler built can be loaded back by the module loader.
// Natives and streams are left out: a started engine defines them itself.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <string>

#include "exe/JVQRun/engine/jvq_asm.h"

namespace jvqtest {

class TableWriter {
 public:
  // False when a value cannot be written (a string or vector past the format's 16-bit counts).
  bool write(const std::string &path) {
    nameTocNames();
    Bytes out;
    put16(out, jvq::kModuleSignature);
    put16(out, jvq::kModuleVersion);
    put32(out, 2);
    dictRecord(out, "$c", jvq::g_roots.cls);
    dictRecord(out, "$s", jvq::g_roots.sym);
    // Bodies follow the records that name them; a class body adds the records of its dictionaries.
    while (!pending_.empty()) {
      auto [field, sym] = pending_.front();
      pending_.pop_front();
      uint32_t at = static_cast<uint32_t>(out.size());
      std::memcpy(out.data() + field, &at, 4);
      const jvq::SymbolRec *r = jvq::Rec<jvq::SymbolRec>(sym);
      out.push_back(static_cast<uint8_t>(r->flags & 0x7F & ~jvq::SYM_ONDISK));
      value(out, r->value, 0);
    }
    if (!ok_) return false;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && written;
  }

 private:
  static std::string nameOf(jvq::JVQValue sym) {
    jvq::JVQValue n = jvq::Rec<jvq::SymbolRec>(sym)->name;
    return n.tag == jvq::T_STRING ? std::string(jvq::StrView(n)) : std::string();
  }
  // Natives, the standard streams and the built-in table's own rows come from the engine.
  static bool skipped(jvq::JVQValue sym) {
    jvq::JVQValue v = jvq::Rec<jvq::SymbolRec>(sym)->value;
    return v.tag == jvq::T_INTERNAL || v.tag == jvq::T_STREAM;
  }

  // The table-of-contents name of every symbol: "name" for a global, "name$c" for a class,
  // "name$f<class>" and "name$m<class>" for members.
  void nameTocNames() {
    for (jvq::JVQValue s = jvq::Rec<jvq::DictRec>(jvq::g_roots.sym)->first; s.tag == jvq::T_SYMBOL;
         s = jvq::Rec<jvq::SymbolRec>(s)->next)
      toc_[s.datum] = nameOf(s);
    for (jvq::JVQValue s = jvq::Rec<jvq::DictRec>(jvq::g_roots.cls)->first; s.tag == jvq::T_SYMBOL;
         s = jvq::Rec<jvq::SymbolRec>(s)->next) {
      std::string cname = nameOf(s);
      toc_[s.datum] = cname + "$c";
      jvq::JVQValue c = jvq::Rec<jvq::SymbolRec>(s)->value;
      if (c.tag != jvq::T_CLASS) continue;
      for (auto [dict, letter] : {std::pair{jvq::Rec<jvq::ClassRec>(c)->fdict, 'f'},
                                  std::pair{jvq::Rec<jvq::ClassRec>(c)->mdict, 'm'}})
        for (jvq::JVQValue m = jvq::Rec<jvq::DictRec>(dict)->first; m.tag == jvq::T_SYMBOL;
             m = jvq::Rec<jvq::SymbolRec>(m)->next)
          toc_[m.datum] = nameOf(m) + "$" + letter + cname;
    }
  }

  void dictRecord(Bytes &out, const std::string &name, jvq::JVQValue dict) {
    std::vector<jvq::JVQValue> syms;
    for (jvq::JVQValue s = jvq::Rec<jvq::DictRec>(dict)->first; s.tag == jvq::T_SYMBOL;
         s = jvq::Rec<jvq::SymbolRec>(s)->next)
      if (!skipped(s)) syms.push_back(s);
    out.push_back(jvq::T_DICT);
    fv::str(out, name);
    put32(out, static_cast<uint32_t>(syms.size()));
    size_t endField = out.size();
    put32(out, 0);
    for (jvq::JVQValue s : syms) {
      fv::str(out, nameOf(s));
      pending_.push_back({out.size(), s});
      put32(out, 0);
    }
    uint32_t end = static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + endField, &end, 4);
  }

  void string(Bytes &out, std::string_view s) {
    if (s.size() > 0x7FFF) ok_ = false;
    out.push_back(jvq::T_STRING);
    fv::str(out, std::string(s));
  }

  void value(Bytes &out, jvq::JVQValue v, int depth) {
    if (depth > 100) {
      ok_ = false;
      return;
    }
    switch (v.tag) {
      case jvq::T_NUMBER:
        out.push_back(jvq::T_NUMBER);
        put32(out, v.datum);
        return;
      case jvq::T_STRING: string(out, jvq::StrView(v)); return;
      case jvq::T_VECTOR: case jvq::T_FUNCTION: case jvq::T_BUILTIN: {
        uint32_t n = jvq::VecCount(v);
        if (n > 0xFFFF) ok_ = false;
        out.push_back(v.tag);
        put16(out, n);
        for (uint32_t i = 0; i < n; ++i) value(out, *jvq::VecCell(v, i), depth + 1);
        return;
      }
      case jvq::T_SYMBOL: {
        auto it = toc_.find(v.datum);
        if (it == toc_.end()) ok_ = false;
        out.push_back(jvq::T_SYMBOL);
        fv::str(out, it == toc_.end() ? "" : it->second);
        return;
      }
      case jvq::T_INTERNAL:
        out.push_back(jvq::T_INTERNAL);
        put32(out, v.datum);
        return;
      case jvq::T_CLASS: {
        // In a literal list a class is named; as a symbol's value it is written whole.
        const jvq::ClassRec *c = jvq::Rec<jvq::ClassRec>(v);
        std::string cname(jvq::StrView(c->name));
        if (depth > 0) {
          out.push_back(jvq::MT_CLASSREF);
          fv::str(out, cname);
          return;
        }
        out.push_back(jvq::T_CLASS);
        string(out, cname);
        if (c->base.tag == jvq::T_CLASS) string(out, jvq::StrView(jvq::Rec<jvq::ClassRec>(c->base)->name));
        else out.push_back(jvq::T_UNDEF);
        put16(out, c->count);
        jvq::JVQValue fdict = c->fdict, mdict = c->mdict;
        dictRecord(out, "$f" + cname, fdict);
        dictRecord(out, "$m" + cname, mdict);
        return;
      }
      case jvq::T_CONS:
        out.push_back(jvq::T_CONS);
        value(out, jvq::Rec<jvq::ConsRec>(v)->first, depth + 1);
        value(out, jvq::Rec<jvq::ConsRec>(v)->rest, depth + 1);
        return;
      case jvq::T_FLOAT: {
        Bytes f = fv::flt(jvq::FloatOf(v));
        out.insert(out.end(), f.begin(), f.end());
        return;
      }
      default: out.push_back(jvq::T_UNDEF); return;
    }
  }

  std::map<uint32_t, std::string> toc_;
  std::deque<std::pair<size_t, jvq::JVQValue>> pending_;
  bool ok_ = true;
};

}  // namespace jvqtest
