// The embedding interface and the hook table.
//
// Every accessor runs under its own error anchor: reading a body from the module file or making
// a string may raise a run-time error, which must end in the accessor's result here and never
// unwind into the native caller (a dialog library, the DDE service).
#include "exe/JVQRun/engine/embed.h"

#include <cstdlib>
#include <cstring>

#include "exe/JVQRun/engine/builtin.h"
#include "exe/JVQRun/engine/engine_builtins.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/module.h"
#include "exe/JVQRun/engine/value.h"
#include "util/runtime.h"
#include "util/strings.h"
#include "util/trace.h"

namespace jvq {

namespace {

StatementRunner g_runner = nullptr;
int g_traceOnly = 0;
int g_savedMode = OUTERR_BOX;

// The global symbol, its body read when `load` and still on disk; undefined when unknown.
JVQValue findGlobal(const char *name, bool load) {
  if (!name || !HeapReady()) return JVQValue{};
  JVQValue sym = DictFind(g_roots.sym, name);
  if (sym.tag != T_SYMBOL) return JVQValue{};
  if (load && (Rec<SymbolRec>(sym)->flags & SYM_ONDISK)) {
    GcRoot keep(sym);
    if (!WithAnchor([&] { readSymbol(keep.v); })) return JVQValue{};
    sym = keep.v;
  }
  return sym;
}

JVQValue valueOf(const char *name) {
  JVQValue s = findGlobal(name, true);
  return s.tag == T_SYMBOL ? Rec<SymbolRec>(s)->value : JVQValue{};
}

bool isArrayOf(JVQValue v, int elementTag) {
  return v.tag == T_VECTOR && VecCount(v) > 0 && VecCell(v, 0)->tag == elementTag;
}

// Bytes of text to store: up to `length`, never past its terminator (length 0: all of it).
size_t storeLength(const char *text, int32_t length) {
  size_t len = text ? std::strlen(text) : 0;
  if (length > 0 && static_cast<size_t>(length) < len) len = static_cast<size_t>(length);
  return len;
}

void setValue(JVQValue sym, JVQValue v) {
  SymbolRec *s = Rec<SymbolRec>(sym);
  s->value = v;
  s->flags = static_cast<uint8_t>(s->flags & ~SYM_ONDISK);
}

char *dupText(const std::string &s) {
  char *p = static_cast<char *>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Element setter shared by the two array setters: checks, then stores what make() builds.
template <typename Make>
int32_t setElement(const char *fn, int line, const char *name, int32_t index, int elementTag, Make make) {
  int32_t result = 0;
  bool ok = WithAnchor([&] {
    GcRoot value(make());
    JVQValue sym = findGlobal(name, true);
    if (sym.tag != T_SYMBOL) {
      result = SlError(fn, line, 4118, name);
      return;
    }
    JVQValue v = Rec<SymbolRec>(sym)->value;
    if (!isArrayOf(v, elementTag)) {
      result = SlError(fn, line + 1, 4117);
      return;
    }
    if (index < 0 || static_cast<uint32_t>(index) >= VecCount(v)) {
      result = SlError(fn, line + 2, 1172);
      return;
    }
    *VecCell(v, static_cast<uint32_t>(index)) = value.v;  // in place: shared by every reference
    Rec<SymbolRec>(sym)->flags = static_cast<uint8_t>(Rec<SymbolRec>(sym)->flags & ~SYM_ONDISK);
  });
  return ok ? result : 4516;
}

// Script built-in forms of the string readers: the built-in caller copies the text at once.
std::string g_readText;
const char *b_getvar_str(const char *name) {
  g_readText = GetVarStr(name);
  return g_readText.c_str();
}
const char *b_getxvar_str(const char *name, int32_t index) {
  g_readText = GetXVarStr(name, index);
  return g_readText.c_str();
}

char *hookGetVarStr(const char *name) { return dupText(GetVarStr(name)); }
char *hookGetXVarStr(const char *name, int32_t index) { return dupText(GetXVarStr(name, index)); }
int32_t hookRun(const char *text) { return RunStatement(text); }

const JVQHookTable kHookTable = {sl_getvar_int, sl_getxvar_int, hookGetVarStr, hookGetXVarStr, sl_setvar_int,
                                 sl_setxvar_int, sl_setvar_str, sl_setxvar_str, sl_vartype,  hookRun};

// The statements hook libraries run call two built-ins by these names (a library registers its
// resources, a form read hands its result to the script): a script that declared neither, nor
// defined a function of the name, gets them declared, so the statements reach the built-ins
// instead of failing as undefined procedures.
void declareHookBuiltins() {
  struct Decl {
    const char *name, *builtin, *text;
  } const decls[] = {
      {"addresfile", "sl_AddResFile", "extern int addresfile(string) = builtin(@sl_AddResFile);"},
      {"sl_set_altretval", "sl_set_altretval", "extern int sl_set_altretval(int) = builtin(@sl_set_altretval);"},
  };
  for (const Decl &d : decls)
    if (valueOf(d.name).tag == T_UNDEF && BuiltinLookupRow(d.builtin)) RunStatement(d.text);
}

// Loads a hook library (installation folder or an absolute path, as for externs) and hands it
// the engine's hook table: the library's answer, or the message number of a failure. Scripts
// never see the table's addresses: they name the library and the engine does the rest.
int32_t sl_hookinit(const char *library) {
  HMODULE m = LoadDriverNoPath(library);
  if (!m) return SlError("sl_hookinit", 1, 4540, library);
  auto init = reinterpret_cast<JVQInitializeHookFn>(DrvGetProcAddress(m, "_InitializeJVQHook"));
  if (!init) {
    DrvFreeLibrary(m);
    return SlError("sl_hookinit", 2, 4562, "_InitializeJVQHook", library);
  }
  declareHookBuiltins();
  // The library stays loaded: its dialogs keep the table's entries for the life of the engine.
  return init(&kHookTable);
}

#define ROW(name, kinds) {#name, reinterpret_cast<void *>(name), kinds}
const BuiltinRow kEmbedRows[] = {
    ROW(sl_getvar_int, "iS"),
    ROW(sl_getxvar_int, "iSi"),
    {"sl_getvar_str", reinterpret_cast<void *>(b_getvar_str), "SS"},
    {"sl_getxvar_str", reinterpret_cast<void *>(b_getxvar_str), "SSi"},
    ROW(sl_setvar_int, "iSi"),
    ROW(sl_setxvar_int, "iSii"),
    ROW(sl_setvar_str, "iSSi"),
    ROW(sl_setxvar_str, "iSiSi"),
    ROW(sl_vartype, "iS"),
    ROW(sl_setadvise, "iSi"),
    ROW(sl_hookinit, "iS"),
};
#undef ROW

}  // namespace

int32_t sl_getvar_int(const char *name) {
  JVQValue v = valueOf(name);
  return v.tag == T_NUMBER ? v.num() : 0;
}

int32_t sl_getxvar_int(const char *name, int32_t index) {
  JVQValue v = valueOf(name);
  if (!isArrayOf(v, T_NUMBER) || index < 0 || static_cast<uint32_t>(index) >= VecCount(v)) return 0;
  return static_cast<int32_t>(VecCell(v, static_cast<uint32_t>(index))->datum);
}

std::string GetVarStr(const char *name) {
  JVQValue v = valueOf(name);
  return v.tag == T_STRING ? std::string(StrView(v)) : std::string();
}

std::string GetXVarStr(const char *name, int32_t index) {
  JVQValue v = valueOf(name);
  if (!isArrayOf(v, T_STRING) || index < 0 || static_cast<uint32_t>(index) >= VecCount(v)) return {};
  JVQValue e = *VecCell(v, static_cast<uint32_t>(index));
  return e.tag == T_STRING ? std::string(StrView(e)) : std::string();
}

int32_t sl_setvar_int(const char *name, int32_t value) {
  JVQValue sym = findGlobal(name, false);
  if (sym.tag != T_SYMBOL) return SlError("sl_setvar_int", 1, 4118, name ? name : "");
  setValue(sym, JVQValue::number(value));
  return 0;
}

int32_t sl_setxvar_int(const char *name, int32_t index, int32_t value) {
  return setElement("sl_setxvar_int", 10, name ? name : "", index, T_NUMBER, [&] { return JVQValue::number(value); });
}

int32_t sl_setvar_str(const char *name, const char *text, int32_t length) {
  int32_t result = 0;
  bool ok = WithAnchor([&] {
    // The string is made before the name is looked up (an unknown name leaves it as garbage).
    GcRoot s(NewStringOf(std::string_view(text ? text : "", storeLength(text, length))));
    JVQValue sym = findGlobal(name, false);
    if (sym.tag != T_SYMBOL) {
      result = SlError("sl_setvar_str", 20, 4118, name ? name : "");
      return;
    }
    setValue(sym, s.v);
  });
  return ok ? result : 4516;
}

int32_t sl_setxvar_str(const char *name, int32_t index, const char *text, int32_t length) {
  return setElement("sl_setxvar_str", 30, name ? name : "", index, T_STRING, [&] {
    return NewStringOf(std::string_view(text ? text : "", storeLength(text, length)));
  });
}

int32_t sl_vartype(const char *name) {
  JVQValue sym = findGlobal(name, true);
  if (sym.tag != T_SYMBOL) {
    SlError("sl_vartype", 40, 4118, name ? name : "");
    return VT_UNKNOWN;
  }
  JVQValue v = Rec<SymbolRec>(sym)->value;
  if (v.tag == T_NUMBER || v.tag == T_UNDEF) return VT_NUMBER;
  if (v.tag == T_STRING) return VT_STRING;
  if (isArrayOf(v, T_NUMBER)) return VT_INT_ARRAY;
  if (isArrayOf(v, T_STRING)) return VT_STRING_ARRAY;
  SlError("sl_vartype", 41, 4117);
  return VT_UNKNOWN;
}

int32_t sl_setadvise(const char *name, int32_t on) {
  JVQValue sym = findGlobal(name, false);
  if (sym.tag != T_SYMBOL) return 1;
  SymbolRec *s = Rec<SymbolRec>(sym);
  s->flags = static_cast<uint8_t>(on ? (s->flags | SYM_ADVISED) : (s->flags & ~SYM_ADVISED));
  return 0;
}

void SetStatementRunner(StatementRunner run) { g_runner = run; }

int32_t RunStatement(const char *text) {
  if (!g_runner || !text) return -1;
  return g_runner(text);
}

const JVQHookTable *HookTable() { return &kHookTable; }

int32_t SlErrorV(const char *function, int position, int id, va_list args) {
  TraceLog(TRACE_FAIL, "%s:%d error %d\n", function, position, id);
  OutErrorV(id, args);
  return id;
}

int32_t SlError(const char *function, int position, int id, ...) {
  va_list a;
  va_start(a, id);
  SlErrorV(function, position, id, a);
  va_end(a);
  return id;
}

// The error output's box mode becomes "formatted only" for the scope: the message is still
// formatted, stored as the last error and traced by the strings library, but never shown.
// Run-time errors of script code called for another program are covered too.
TraceOnlyReports::TraceOnlyReports() {
  if (g_traceOnly++ == 0) {
    g_savedMode = GetOutErrorMode();
    if (g_savedMode == OUTERR_BOX) SetOutErrorMode(OUTERR_FORMAT);
  }
}
TraceOnlyReports::~TraceOnlyReports() {
  if (--g_traceOnly == 0 && g_savedMode == OUTERR_BOX && GetOutErrorMode() == OUTERR_FORMAT)
    SetOutErrorMode(OUTERR_BOX);
}
bool ReportsTraceOnly() { return g_traceOnly > 0; }

ScriptResult CallScriptFunction(const char *name, const std::vector<ScriptArg> &args) {
  ScriptResult out;
  std::vector<const char *> argv{name};
  std::string sig = "-";  // letter i describes argv[i]; argv[0] is the function
  for (const ScriptArg &a : args) {
    sig += a.isText ? 's' : 'i';
    argv.push_back(a.isText ? a.text.c_str()
                            : reinterpret_cast<const char *>(static_cast<intptr_t>(a.number)));
  }
  int32_t r = 0;
  if (!JVQExecute(static_cast<int>(argv.size()), argv.data(), &r, sig.c_str())) return out;
  out.ran = true;
  out.tag = R.acc.tag;
  if (R.acc.tag == T_NUMBER) out.number = R.acc.num();
  if (R.acc.tag == T_STRING) out.text.assign(StrView(R.acc));
  return out;
}

void RegisterEmbedBuiltins() {
  if (BuiltinLookupRow("sl_getvar_int") == &kEmbedRows[0]) return;
  RegisterBuiltins(kEmbedRows, static_cast<int>(sizeof kEmbedRows / sizeof kEmbedRows[0]));
}

}  // namespace jvq
