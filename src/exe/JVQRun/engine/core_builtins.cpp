// Core built-ins: what scripts lack in the language itself. Each is a plain C-convention function
// over machine words; the built-in caller converts the script's arguments by the declared
// signature and copies every text result into a new string at once.
//
// Results that are texts come from buffers of this file that grow to fit: a result is made whole
// rather than cut at a fixed area (the copy buffer of the first engines held 8,192 bytes, and a
// longer request wrote past it). Values handed back by address go through the built-in caller's
// held cell, which the collector marks, so a block made here survives a collection that runs
// before the caller copies it.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "exe/JVQRun/engine/builtin.h"
#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/engine/engine_builtins.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/module.h"

namespace jvq {

namespace {

// Strings taken from script values are cut to this many characters, as every engine did.
constexpr size_t kStringCut = 8191;

std::string g_numberText, g_copyText, g_stringTextA, g_stringTextB;
char g_character[2];

bool isLower(int c) { return c >= 'a' && c <= 'z'; }
bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
char toLower(char c) { return isUpper(static_cast<unsigned char>(c)) ? static_cast<char>(c + 32) : c; }
char toUpper(char c) { return isLower(static_cast<unsigned char>(c)) ? static_cast<char>(c - 32) : c; }

// A float truncated toward zero to 32 bits; out-of-range values saturate.
int32_t truncFloat(double d) {
  if (!(d == d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

JVQValue *held(JVQValue v) {
  g_roots.builtinHeld = v;
  return &g_roots.builtinHeld;
}

// The global symbol of name with its body loaded; undefined when there is none.
JVQValue globalSymbol(const char *name) {
  JVQValue sym = DictFind(g_roots.sym, name ? name : "");
  if (sym.tag != T_SYMBOL) return JVQValue{};
  GcRoot keep(sym);
  if (Rec<SymbolRec>(keep.v)->flags & SYM_ONDISK) readSymbol(keep.v);
  return keep.v;
}

// The text of a string argument from `offset` on, or the empty text when the offset lies outside
// it (the original compared whatever memory followed).
const char *fromOffset(const char *text, int offset) {
  if (!text || offset < 0) return "";
  size_t len = std::strlen(text);
  return static_cast<size_t>(offset) > len ? "" : text + offset;
}

// ---- characters and strings ---------------------------------------------------------------

int32_t b_asc(JVQValue *v) {
  switch (v->tag) {
    case T_NUMBER: return v->num();
    case T_STRING: return StrLen(*v) ? static_cast<unsigned char>(StrText(*v)[0]) : 0;
    case T_FLOAT: return truncFloat(FloatOf(*v));
    default: return 0;
  }
}

const char *b_chr(JVQValue *v) {
  int c = 0;
  switch (v->tag) {
    case T_NUMBER: c = static_cast<int>(v->datum & 0xFF); break;
    case T_STRING: c = StrLen(*v) ? static_cast<unsigned char>(StrText(*v)[0]) : 0; break;
    case T_FLOAT: c = static_cast<int>(static_cast<uint32_t>(truncFloat(FloatOf(*v))) & 0xFF); break;
    default: break;
  }
  g_character[0] = static_cast<char>(c);
  g_character[1] = 0;
  return g_character;
}

const char *b_strncpy(const char *text, int32_t n) {
  size_t want = n > 0 ? static_cast<size_t>(n) : 0;
  size_t len = std::strlen(text);
  g_copyText.assign(text, len < want ? len : want);
  return g_copyText.c_str();
}

int32_t b_isspace(int32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int32_t b_isin(const char *text, int32_t c) {
  if (c == 0) return 1;  // the terminator matches
  return std::strchr(text, static_cast<char>(c)) != nullptr && (c & ~0xFF) == 0 ? 1 : 0;
}

int32_t b_strncmp(const char *a, int32_t offA, const char *b, int32_t offB, int32_t n) {
  if (n <= 0) return 0;
  return std::strncmp(fromOffset(a, offA), fromOffset(b, offB), static_cast<size_t>(n));
}

int32_t b_strncmpi(const char *a, int32_t offA, const char *b, int32_t offB, int32_t n) {
  const char *p = fromOffset(a, offA), *q = fromOffset(b, offB);
  for (int32_t i = 0; i < n; ++i) {
    signed char c1 = static_cast<signed char>(p[i]), c2 = static_cast<signed char>(q[i]);
    bool equal;
    if (isLower(c1) && isUpper(c2)) equal = toUpper(c1) == c2;
    else if (isUpper(c1) && isLower(c2)) equal = c1 == toUpper(c2);
    else equal = c1 == c2;
    if (!equal) return c1 - c2;
    if (c1 == 0) return 0;  // both ended
  }
  return 0;
}

// The text is the call's own copy: changing it leaves the script's string as it was.
void b_tolower(char *text) {
  for (; *text; ++text) *text = toLower(*text);
}
void b_toupper(char *text) {
  for (; *text; ++text) *text = toUpper(*text);
}

const char *b_tolowerC(const char *text) {
  g_copyText.assign(text);
  for (char &c : g_copyText) c = toLower(c);
  return g_copyText.c_str();
}
const char *b_toupperC(const char *text) {
  g_copyText.assign(text);
  for (char &c : g_copyText) c = toUpper(c);
  return g_copyText.c_str();
}

// ---- numbers and text -----------------------------------------------------------------------

std::string floatText(double d) {
  int n = std::snprintf(nullptr, 0, "%.16f", d);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(out.data(), out.size() + 1, "%.16f", d);
  return out;
}

const char *b_str(JVQValue *v) {
  switch (v->tag) {
    case T_NUMBER: g_numberText = std::to_string(static_cast<long>(v->num())); return g_numberText.c_str();
    case T_STRING: {
      std::string_view t = StrView(*v);
      g_stringTextA.assign(t.substr(0, kStringCut));
      g_stringTextA.resize(std::strlen(g_stringTextA.c_str()));
      return g_stringTextA.c_str();
    }
    case T_FLOAT: g_numberText = floatText(FloatOf(*v)); return g_numberText.c_str();
    default: g_numberText.clear(); return g_numberText.c_str();
  }
}

const char *b_hexstr(JVQValue *v) {
  char buf[40];
  switch (v->tag) {
    case T_NUMBER:
      std::snprintf(buf, sizeof buf, "0x%" PRIx32, v->datum);
      g_numberText = buf;
      return g_numberText.c_str();
    case T_STRING: {
      std::string_view t = StrView(*v);
      g_stringTextB.assign(t.substr(0, kStringCut));
      g_stringTextB.resize(std::strlen(g_stringTextB.c_str()));
      return g_stringTextB.c_str();
    }
    case T_FLOAT: {
      double d = FloatOf(*v);
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      std::snprintf(buf, sizeof buf, "0x%" PRIx32 "%" PRIx32, static_cast<uint32_t>(bits >> 32),
                    static_cast<uint32_t>(bits));
      g_numberText = buf;
      return g_numberText.c_str();
    }
    default: g_numberText.clear(); return g_numberText.c_str();
  }
}

int32_t parseNumber(const char *s) {
  while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
  if (!*s) return 0;
  if (s[1] == '\\') {
    uint32_t v = 0;
    for (const char *p = s + 2; *p >= '0' && *p <= '7'; ++p) v = v * 8 + static_cast<uint32_t>(*p - '0');
    return static_cast<int32_t>(v);
  }
  bool negative = false;
  if (*s == '-') {
    negative = true;
    ++s;
  }
  if (!(*s >= '0' && *s <= '9')) return 0;
  uint32_t v = 0;
  bool hex = false;
  for (;; ++s) {
    char c = *s;
    if (c >= '0' && c <= '9') {
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(c - '0');
    } else if (!hex && (c == 'x' || c == 'X')) {
      hex = true;
    } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      if (!hex) return 0;  // a hexadecimal letter before any x
      v = v * 16 + static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    } else {
      break;
    }
  }
  // Unsigned arithmetic wraps as the 32-bit machine did, without undefined overflow.
  return static_cast<int32_t>(negative ? 0u - v : v);
}

int32_t b_val(JVQValue *v) {
  switch (v->tag) {
    case T_NUMBER: return v->num();
    case T_FLOAT: return truncFloat(FloatOf(*v));
    case T_STRING: return parseNumber(StrText(*v));
    default: return 0;
  }
}

float b_test_flt(double x) { return static_cast<float>(2 * x); }
double b_test_double(double x) { return 2 * x; }

// ---- values, globals and calls ------------------------------------------------------------

// The running script function's frame: cell 2 holds argc (this included), `this` lies at
// cell argc + 2 and argument n at cell argc + 2 - n.
JVQValue *b_arg(int32_t n) {
  if (!Running() || !R.fp) return held(JVQValue{});
  int32_t argc = R.fp[2].num();
  if (n < 0 || n >= argc || R.fp + argc + 2 >= R.top) return held(JVQValue{});
  return held(R.fp[argc + 2 - n]);
}

int32_t b_argcnt() {
  if (!Running() || !R.fp) return 0;
  int32_t argc = R.fp[2].num();
  return argc > 0 ? argc - 1 : 0;
}

JVQValue *b_getvalue(const char *name) {
  JVQValue s = globalSymbol(name);
  return held(s.tag == T_SYMBOL ? Rec<SymbolRec>(s)->value : JVQValue{});
}

// A symbol value, never a native address: a script can pass it to _setvalue, nothing more.
JVQValue *b_addrof(const char *name) { return held(globalSymbol(name)); }

int32_t b_setvalue(JVQValue *symbol, JVQValue *value) {
  if (symbol->tag != T_SYMBOL) return 0;
  SymbolRec *s = Rec<SymbolRec>(*symbol);
  s->value = *value;
  s->flags = static_cast<uint8_t>(s->flags & ~SYM_ONDISK);
  return 1;
}

int32_t b_setvar(const char *name, JVQValue *value) {
  JVQValue sym = DictFind(g_roots.sym, name);
  if (sym.tag != T_SYMBOL) {
    sym = DictIntern(g_roots.sym, name, SYM_STATIC_DATA);
    SymbolRec *s = Rec<SymbolRec>(sym);
    s->flags = static_cast<uint8_t>((s->flags & ~SYM_KIND_MASK) | SYM_STATIC_DATA);
  }
  SymbolRec *s = Rec<SymbolRec>(sym);
  s->value = *value;  // the argument cell lies on the value stack, which the collector updates
  s->flags = static_cast<uint8_t>(s->flags & ~SYM_ONDISK);
  return 1;
}

JVQValue *b_proplist(JVQValue *object) {
  return held(object->tag == T_OBJECT ? Rec<ObjectRec>(*object)->plist : JVQValue{});
}

// Only the text form: the old integer form took a native address from a script integer, which
// the built-in table refuses (its row admits a text argument only).
JVQValue *b_makestring(const char *text) { return held(NewCString(text)); }

JVQValue *b_newstring(int32_t n) { return held(NewString(n > 0 ? static_cast<uint32_t>(n) : 0)); }

JVQValue *b_newvector(int32_t n) {
  if (n <= 0) return held(JVQValue{});
  return held(NewVector(static_cast<uint32_t>(n)));
}

JVQValue *b_newcons() { return held(NewCons(JVQValue{}, JVQValue{})); }

// ---- engine control -------------------------------------------------------------------------

int32_t b_LoadFile(const char *file, int32_t mode) { return JVQLoadModule(file, mode); }

[[noreturn]] void b_abort(int32_t code) {
  WriteStackTrace();
  AbortExecution(code);
}

void b_compact() { GarbageCollect(); }

int32_t b_release(JVQValue *) { return 1; }

#define ROW(name, kinds) {#name, reinterpret_cast<void *>(name), kinds}
const BuiltinRow kCoreRows[] = {
    ROW(b_asc, "iV"),         ROW(b_chr, "SV"),         ROW(b_strncpy, "SSi"),   ROW(b_isspace, "ii"),
    ROW(b_isin, "iSi"),       ROW(b_test_flt, "fd"),    ROW(b_test_double, "dd"), ROW(b_LoadFile, "iSi"),
    ROW(b_abort, "xi"),       ROW(b_argcnt, "i"),       ROW(b_compact, "x"),     ROW(b_release, "iV"),
    ROW(b_strncmp, "iSiSii"), ROW(b_strncmpi, "iSiSii"), ROW(b_tolower, "xS"),   ROW(b_toupper, "xS"),
    ROW(b_tolowerC, "SS"),    ROW(b_toupperC, "SS"),    ROW(b_addrof, "VS"),     ROW(b_arg, "Vi"),
    ROW(b_getvalue, "VS"),    ROW(b_hexstr, "SV"),      ROW(b_newstring, "Vi"),  ROW(b_newvector, "Vi"),
    ROW(b_setvalue, "iVV"),   ROW(b_setvar, "iSV"),     ROW(b_str, "SV"),        ROW(b_val, "iV"),
    ROW(b_makestring, "VS"),  ROW(b_newcons, "V"),      ROW(b_proplist, "VV"),
};
#undef ROW

}  // namespace

void RegisterCoreBuiltins() {
  if (BuiltinLookupRow("b_asc") == &kCoreRows[0]) return;
  RegisterBuiltins(kCoreRows, static_cast<int>(sizeof kCoreRows / sizeof kCoreRows[0]));
}

}  // namespace jvq
