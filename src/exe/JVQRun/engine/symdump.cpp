// Symbol lines and dictionary dumps for the debugger's "d" command.
#include <cstdio>

#include "exe/JVQRun/engine/disasm.h"
#include "exe/JVQRun/engine/module.h"

namespace jvq {

namespace {

const char *kindLabel(uint8_t kind) {
  // Indexed by the kind bits of a symbol's flags, so the order here must follow the values of the
  // SYM_ kinds.
  static const char *const kLabels[] = {"Incomplete", "Class", "Data", "Static Data", "Func", "Static Func", "Method", "Extern"};
  return kLabels[kind & SYM_KIND_MASK];
}

// Ends in a space even when the text fills or exceeds the width, so neighbouring columns never run
// together.
std::string padded(const std::string &t, size_t width) {
  return t.size() >= width ? t + " " : t + std::string(width - t.size(), ' ') + " ";
}

}  // namespace

// Prints one line and returns the symbol from the root, which callers should use from then on, as
// readSymbol may have run in between. The record pointer is fetched after that call for the same
// reason.
JVQValue DumpSymbol(Stream *s, JVQValue symbol, bool readBodies) {
  if (symbol.tag != T_SYMBOL || !s) return symbol;
  GcRoot keep(symbol);
  if (readBodies && (Rec<SymbolRec>(keep.v)->flags & SYM_ONDISK)) readSymbol(keep.v);
  SymbolRec *r = Rec<SymbolRec>(keep.v);
  std::string line = padded(r->name.tag == T_STRING ? std::string(StrView(r->name)) : "", 15);
  uint8_t kind = r->flags & SYM_KIND_MASK;
  std::string label = kind == SYM_INCOMPLETE && (r->flags & SYM_ONDISK) ? "Ondisk " + std::to_string(r->module)
                                                                          : kindLabel(kind);
  line += padded(label, 11);
  line += padded("(" + TypeName(r->value.tag) + ")", 10) + "value: ";
  line += ValueText(r->value, true);
  if (r->value.tag == T_CONS) {
    line += " len " + std::to_string(ListLength(r->value)) + " [";
    JVQValue p = r->value;
    // The limit ends the walk on a list that loops back on itself.
    for (int n = 0; p.tag == T_CONS && n < 10000; ++n) {
      ConsRec *c = Rec<ConsRec>(p);
      if (n) line += ", ";
      JVQValue first = c->first;
      // An element that is itself a cons prints as a pair, so 1 and 2 show as 1:2.
      if (first.tag == T_CONS) line += ValueText(Rec<ConsRec>(first)->first) + ":" + ValueText(Rec<ConsRec>(first)->rest);
      else line += ValueText(first);
      p = c->rest;
    }
    line += "]";
  }
  if ((kind == SYM_METHOD || kind == SYM_EXTERN) && (r->value.tag == T_BUILTIN || r->value.tag == T_VECTOR) &&
      VecCount(r->value) > 0 && VecCell(r->value, 0)->tag == T_STRING)
    line += " sig: " + std::string(StrView(*VecCell(r->value, 0)));
  s->puts(line + "\r\n");
  return keep.v;
}

// Walks the chain of next links and, for a class, calls itself on the two member dictionaries
// before moving on. The roots hold the dictionary, symbol and class while nested dumps may read
// bodies in.
void DumpSymbols(Stream *s, JVQValue dict, bool readBodies) {
  if (dict.tag != T_DICT || !s) return;
  GcRoot d(dict);
  GcRoot sym(Rec<DictRec>(d.v)->first);
  for (int guard = 0; sym.v.tag == T_SYMBOL && guard < 1000000; ++guard) {
    sym.v = DumpSymbol(s, sym.v, readBodies);
    JVQValue v = Rec<SymbolRec>(sym.v)->value;
    if ((Rec<SymbolRec>(sym.v)->flags & SYM_KIND_MASK) == SYM_CLASS && v.tag == T_CLASS) {
      GcRoot cls(v);
      s->puts("\tbase: " + ValueText(Rec<ClassRec>(cls.v)->base, true) + "\r\n\tmembers/functions:\r\n");
      DumpSymbols(s, Rec<ClassRec>(cls.v)->mdict, readBodies);
      DumpSymbols(s, Rec<ClassRec>(cls.v)->fdict, readBodies);
    }
    sym.v = Rec<SymbolRec>(sym.v)->next;
  }
}

}  // namespace jvq
