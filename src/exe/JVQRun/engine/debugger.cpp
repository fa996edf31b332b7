// The script debugger: commands, the step and breakpoint hooks, and the stack trace that every
// runtime error writes.
#include "exe/JVQRun/engine/debugger.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "exe/JVQRun/engine/builtin.h"
#include "exe/JVQRun/engine/disasm.h"
#include "exe/JVQRun/engine/engine.h"
#include "exe/JVQRun/engine/engine_builtins.h"
#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/module.h"
#include "exe/JVQRun/engine/opcodes.h"
#include "util/trace.h"

namespace jvq {

namespace {

// Serves line commands that inspect and steer a running script, and stops the script at steps and
// breakpoints. RegisterDebuggerBuiltins puts StepHook, BreakpointStop and the stack trace into the
// engine's hook table and resets the state kept here. A stop ends in commandLoop, which feeds
// console lines to DebuggerCommand until one returns 0; DebuggerCommandText instead runs a single
// command with its output caught in the memory stream. Both paths share g_stepCount: -1 lets the
// script run, 0 stops at the next step hook, and a positive count shows that many instructions
// before stopping.
int g_stepCount = 0;
uint32_t g_lastPc = 0;
bool g_havePc = false;
DebuggerConsole g_console = nullptr;
bool g_busy = false;  // the debugger's lock: a command is running
std::string g_reply;

const char kHelp[] =
    "q\t\t- quit and exit\r\n"
    "g\t\t- go\r\n"
    "t [n]\t\t- trace n steps\r\n"
    "l filename\t- load filename (L for symread)\r\n"
    "d\t\t- dump symbol dictionary\r\n"
    "d sym\t\t- dump symbol value (can use sym*) (D for symread)\r\n"
    "d number cnt\t- dump stack value\r\n"
    "bp\t\t- list breakpoints\r\n"
    "bp sym\t\t- set breakpoint on symbol\r\n"
    "bd sym\t\t- delete breakpoint\r\n"
    "bd *\t\t- delete all breakpoints\r\n"
    "st\t\t- stack trace\r\n"
    "r\t\t- register dump\r\n"
    "u sym\t\t- unassemble code for sym\r\n"
    ".\t\t- display current instruction\r\n";

// Cell 2 of a function vector holds its name; a value of another kind, or one without a string
// there, gives an empty name.
std::string funcName(JVQValue f) {
  if ((f.tag == T_FUNCTION || f.tag == T_BUILTIN || f.tag == T_VECTOR) && VecCount(f) > 2 &&
      VecCell(f, 2)->tag == T_STRING)
    return std::string(StrView(*VecCell(f, 2)));
  return "";
}

std::vector<std::string> words(const char *line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Calls fn for every global symbol in chain order (fn may allocate: the walk keeps its place
// in a rooted cell).
template <typename Fn>
void forEachGlobal(Fn fn) {
  GcRoot sym(Rec<DictRec>(g_roots.sym)->first);
  for (int guard = 0; sym.v.tag == T_SYMBOL && guard < 10000000; ++guard) {
    fn(sym);
    // The link is read after fn has run, so a callback that replaces sym.v must leave a symbol of
    // the same chain there.
    sym.v = Rec<SymbolRec>(sym.v)->next;
  }
}

void showInstruction(Stream *s, uint32_t pc) {
  if (Running()) Disassemble(nullptr, s, R.curFunc, pc);
}

// Cells are counted from R.sp and listed from the highest down: number 2 with count 3 shows
// SP[04], SP[03] and SP[02]. The figure in parentheses is the distance to R.top.
void dumpStack(Stream *s, long number, long count) {
  if (count < 1) count = 1;
  for (long i = number + count - 1; i >= number; --i) {
    if (i < 0 || R.sp + i > R.top) continue;  // cells within the stack only
    JVQValue *cell = R.sp + i;
    char head[64];
    std::snprintf(head, sizeof head, "SP[%02ld](%02ld) = ", i, static_cast<long>(R.top - cell));
    if (cell == R.top) {
      s->puts(std::string(head) + "[END OF STACK]\r\n");
      continue;
    }
    s->puts(head + ValueText(*cell, true) + " (" + TypeName(cell->tag) + ")\r\n");
  }
}

void dumpCommand(Stream *s, bool readBodies, const std::vector<std::string> &w) {
  if (w.size() < 2) {
    s->puts("[Symbols]\r\n");
    DumpSymbols(s, g_roots.sym, readBodies);
    s->puts("[Classes]\r\n");
    DumpSymbols(s, g_roots.cls, readBodies);
    return;
  }
  const std::string &arg = w[1];
  // A leading digit selects the stack form. Base 0 lets strtol take 0x10 as 16 and 010 as 8.
  if (std::isdigit(static_cast<unsigned char>(arg[0]))) {
    long count = w.size() > 2 ? std::strtol(w[2].c_str(), nullptr, 0) : 1;
    dumpStack(s, std::strtol(arg.c_str(), nullptr, 0), count);
    return;
  }
  // What follows the first star is ignored, and a lone * has an empty prefix that matches every
  // global symbol. Classes are not searched here.
  size_t star = arg.find('*');
  if (star != std::string::npos) {
    std::string prefix = arg.substr(0, star);
    forEachGlobal([&](GcRoot &sym) {
      if (startsWithNoCase(StrView(Rec<SymbolRec>(sym.v)->name), prefix)) sym.v = DumpSymbol(s, sym.v, readBodies);
    });
    return;
  }
  JVQValue sym = SymbolByTocName(arg);
  if (sym.tag != T_SYMBOL) sym = DictFind(g_roots.cls, arg);
  if (sym.tag != T_SYMBOL) {
    s->puts("Unknown symbol: " + arg + "\r\n");
    return;
  }
  DumpSymbol(s, sym, readBodies);
}

void breakpointCommand(Stream *s, bool set, const std::vector<std::string> &w) {
  if (set) {
    if (w.size() < 2) {
      bool any = false;
      forEachGlobal([&](GcRoot &sym) {
        if (Rec<SymbolRec>(sym.v)->flags & SYM_WATCHED) {
          s->puts(std::string(StrView(Rec<SymbolRec>(sym.v)->name)) + "\r\n");
          any = true;
        }
      });
      if (!any) s->puts("No breakpoints set\r\n");
      return;
    }
    JVQValue sym = DictFind(g_roots.sym, w[1]);
    if (sym.tag == T_SYMBOL) Rec<SymbolRec>(sym)->flags |= SYM_WATCHED;
    else s->puts("Unknown symbol: " + w[1] + "\r\n");
    R.singleStep = true;  // also for an unknown name, as every engine did
    return;
  }
  if (w.size() < 2) {
    s->puts("usage: bd sym or bd *\r\n");
    return;
  }
  if (w[1] == "*") {
    forEachGlobal([&](GcRoot &sym) { Rec<SymbolRec>(sym.v)->flags &= static_cast<uint8_t>(~SYM_WATCHED); });
    return;
  }
  JVQValue sym = DictFind(g_roots.sym, w[1]);
  if (sym.tag == T_SYMBOL) Rec<SymbolRec>(sym)->flags &= static_cast<uint8_t>(~SYM_WATCHED);
  else s->puts("Unknown symbol: " + w[1] + "\r\n");
}

void registersCommand(Stream *s) {
  char head[96];
  // sp and fp are printed as distances below R.top, the same form in which frames save their
  // caller; a null fp shows as 0.
  std::snprintf(head, sizeof head, "pc %04x   sp (%02ld)   fp (%02ld)   ", R.pcOff,
                static_cast<long>(R.top - R.sp), static_cast<long>(R.fp ? R.top - R.fp : 0));
  s->puts(std::string(head) + "val " + ValueText(R.acc, true) + " (" + TypeName(R.acc.tag) + ")\r\n");
}

void unassembleCommand(Stream *s, const std::vector<std::string> &w) {
  if (w.size() < 2) {
    s->puts("usage: u sym\r\n");
    return;
  }
  JVQValue sym = DictFind(g_roots.sym, w[1]);
  if (sym.tag != T_SYMBOL) {
    s->puts("Unknown symbol: " + w[1] + "\r\n");
    return;
  }
  // The symbol stays rooted across readSymbol, and its value is fetched only afterwards, since an
  // on-disk symbol has to be loaded first.
  GcRoot keep(sym);
  if (Rec<SymbolRec>(keep.v)->flags & SYM_ONDISK) readSymbol(keep.v);
  JVQValue v = Rec<SymbolRec>(keep.v)->value;
  if (v.tag != T_FUNCTION || VecCount(v) < 1 || VecCell(v, 0)->tag != T_STRING) {
    s->puts("Symbol isn't compiled bytecode\r\n");
    return;
  }
  DisassembleFunction(nullptr, s, v);
}

void commandLoop() {
  Stream *err = StdStreamOf(STD_ERR);
  if (!g_console) {
    TraceLog(TRACE_SCRIPT | TRACE_INFO, "Debugger stop at %s+%04x: no console, script resumed\n",
             funcName(R.curFunc).c_str(), g_lastPc);
    g_stepCount = -1;
    return;
  }
  std::string line;
  for (;;) {
    if (err) err->puts(">");
    if (!g_console(&line)) {
      g_stepCount = -1;  // the console ended: run on rather than wait for nothing
      return;
    }
    if (!DebuggerCommand(err, line.c_str())) return;
  }
}

// The returned text lives in g_reply and holds only until the next call overwrites it; null means
// that DebuggerCommandText failed.
const char *b_JVQDebug(const char *command) {
  if (!DebuggerCommandText(command, &g_reply)) return nullptr;
  return g_reply.c_str();
}

const BuiltinRow kDebugRows[] = {{"b_JVQDebug", reinterpret_cast<void *>(b_JVQDebug), "SS"}};

}  // namespace

// The first character picks the command, so "go" acts like "g"; b and s also look at the second
// one, in either case. An empty line does nothing and asks for more.
int DebuggerCommand(Stream *s, const char *line) {
  if (!line || !*line || !s) return 1;
  std::vector<std::string> w = words(line);
  char c = line[0];
  char second = line[1] ? static_cast<char>(std::tolower(static_cast<unsigned char>(line[1]))) : 0;
  bool word1 = line[1] == 0 || line[1] == ' ' || line[1] == '\t';
  switch (c) {
    case '?': s->puts(kHelp); return 1;
    case 'q':
      JVQTerm();
      std::exit(0);
    case 'g': g_stepCount = -1; return 0;
    case 't': {
      // With 3, StepHook shows three instructions while counting down to 0 and stops at the
      // fourth. Without a positive number the count is left alone; at a stop it is 0, so a bare t
      // halts at the next instruction.
      long n = w.size() > 1 ? std::strtol(w[1].c_str(), nullptr, 0) : 0;
      if (n > 0) g_stepCount = static_cast<int>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
      return 0;
    }
    case 'l': case 'L':
      if (w.size() < 2) {
        s->puts("usage: load filename\n");
        return 1;
      }
      s->puts(JVQLoadModule(w[1].c_str(), c == 'l' ? 0 : 1) ? "OK\n" : "ERR\n");
      return 1;
    case 'd': case 'D':
      if (!WithAnchor([&] { dumpCommand(s, c == 'D', w); })) s->puts("\r\n");
      return 1;
    case 'b':
      if (second != 'p' && second != 'd') break;
      breakpointCommand(s, second == 'p', w);
      return 1;
    case 's':
      if (!word1 && second != 't') break;
      DebuggerStackTrace(s, false);
      return 1;
    case 'r': registersCommand(s); return 1;
    case 'u':
      if (!WithAnchor([&] { unassembleCommand(s, w); })) s->puts("\r\n");
      return 1;
    case '.': if (g_havePc) showInstruction(s, g_lastPc); return 1;
    default: break;
  }
  s->puts("Unknown command\r\n");
  return 1;
}

// The output is cleared before the first test, so each failure leaves it empty. The command's own
// result is dropped, but g or t given this way still changes g_stepCount.
bool DebuggerCommandText(const char *line, std::string *out) {
  out->clear();
  if (g_busy) return false;
  Stream *mem = StdStreamOf(STD_MEM);
  if (!mem) return false;
  g_busy = true;
  mem->rewind();
  DebuggerCommand(mem, line);
  const char *text = StdStreamOf(STD_MEM) ? StdStreamOf(STD_MEM)->buffer() : nullptr;
  g_busy = false;
  if (!text) return false;
  out->assign(text);
  return true;
}

// The offset is recorded even while the script runs freely, because BreakpointStop and the .
// command show it later.
void StepHook(uint32_t pc) {
  g_lastPc = pc;
  g_havePc = true;
  if (g_stepCount == -1) return;
  showInstruction(StdStreamOf(STD_ERR), pc);
  if (g_stepCount > 0) {
    --g_stepCount;
    return;
  }
  commandLoop();
}

void BreakpointStop(JVQValue symbol) {
  Stream *err = StdStreamOf(STD_ERR);
  if (symbol.tag == T_SYMBOL && err) err->puts("Breakpoint at " + std::string(StrView(Rec<SymbolRec>(symbol)->name)) + "\r\n");
  g_stepCount = 0;
  bool earlier = g_havePc;
  uint32_t earlierPc = g_lastPc;
  // g_lastPc moves to the current offset for the . command, while the instruction displayed below
  // is the one recorded before this stop; if there was none, nothing is displayed.
  g_lastPc = R.pcOff;
  g_havePc = true;
  if (Running() && earlier && err) showInstruction(err, earlierPc);
  commandLoop();
}

// A frame holds the return offset in fp[0], the caller's frame as a distance below R.top in fp[1]
// and the argument count in fp[2]; the arguments follow, last one first, then the function. With a
// count of 2, fp[3] is the last argument, fp[4] is `this` and fp[5] is the function.
void DebuggerStackTrace(Stream *s, bool withPendingCall) {
  if (!s) return;
  s->puts("Stack Trace:\r\n");
  if (!Running() || !R.fp) return;
  auto args = [](const JVQValue *from, const JVQValue *to) {  // from `this` down to the last argument
    std::string t;
    for (const JVQValue *c = from; c >= to; --c) t += (c == from ? "" : ", ") + ValueText(*c, true);
    return t;
  };
  auto callerField = [](const std::string &name, long offset) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "+%04lx", offset);
    std::string f = name + buf;
    if (f.size() < 15) f += std::string(15 - f.size(), ' ');
    return f + " ";
  };
  std::string current = funcName(R.curFunc);
  // The callee lies above its arguments: with n = 2, call[0] is the last argument, call[1] is
  // `this` and call[2] the callee. The bounds test below keeps call[n] under R.top.
  if (withPendingCall && R.codeStart && R.codeStart[R.insnOff] == OP_CALL) {
    int n = R.codeStart[R.insnOff + 1];
    JVQValue *call = R.sp + R.keptCells;  // the call's last argument
    if (n >= 1 && call + n < R.top) {
      JVQValue callee = call[n];
      std::string name;
      if (callee.tag == T_FUNCTION || callee.tag == T_BUILTIN) {
        name = funcName(callee);
      } else {
        char buf[40];
        std::snprintf(buf, sizeof buf, "<Internal-%lx>", static_cast<unsigned long>(callee.datum));
        name = buf;
      }
      s->puts("    " + callerField(current, R.insnOff) + name + "(" + args(call + n - 1, call) + ")\r\n");
    }
  }
  JVQValue *fp = R.fp;
  std::string name = current;
  // Each frame is checked against the stack limits before its cells are used, so a damaged chain
  // ends the trace early; the depth limit ends one that loops.
  for (int depth = 0; depth < kStackCells; ++depth) {
    if (fp < R.stack || fp + 3 > R.top) break;
    int32_t ret = fp[0].num(), caller = fp[1].num(), argc = fp[2].num();
    if (argc < 0 || fp + 3 + argc >= R.top) break;
    // A return offset of -1 or a caller distance outside 1 to kStackCells marks a frame entered
    // from native code: its line has no caller field and is the last.
    bool native = ret == -1 || caller <= 0 || caller > kStackCells || R.top - caller == R.top;
    std::string line = "    ";
    JVQValue *cfp = native ? nullptr : R.top - caller;
    std::string callerName;
    if (cfp) {
      if (cfp < R.stack || cfp + 3 > R.top) break;
      int32_t cargc = cfp[2].num();
      if (cargc < 0 || cfp + 3 + cargc >= R.top) break;
      callerName = funcName(cfp[3 + cargc]);
      // CALL takes two bytes, opcode and count, so a return offset of 0x12 is shown as +0010, the
      // place of the call.
      line += callerField(callerName, static_cast<long>(ret) - 2);
    }
    line += name + "(" + (argc > 0 ? args(fp + argc + 2, fp + 3) : std::string()) + ")\r\n";
    s->puts(line);
    if (native) break;
    fp = cfp;
    name = callerName;
  }
}

void SetDebuggerConsole(DebuggerConsole console) { g_console = console; }
int DebuggerStepCount() { return g_stepCount; }

void DebuggerReset() {
  g_stepCount = 0;
  g_lastPc = 0;
  g_havePc = false;
  g_busy = false;
}

void RegisterDebuggerBuiltins() {
  DebugHooks &h = Debugger();
  h.step = StepHook;
  h.breakpoint = [] { BreakpointStop(JVQValue{}); };
  h.watch = BreakpointStop;
  h.stackTrace = [] { DebuggerStackTrace(StdStreamOf(STD_ERR), true); };
  DebuggerReset();
  R.singleStep = false;
  // Hooks and state are set again on each call, but a row that is already in place is not
  // registered a second time.
  if (BuiltinLookupRow("b_JVQDebug") == &kDebugRows[0]) return;
  RegisterBuiltins(kDebugRows, 1);
}

}  // namespace jvq
