/*
 * Carries property reads, property writes and method calls of script objects over to the COM
 * bridge and registers three built-ins beside them. The engine reaches the ax functions through
 * handler row 1; each takes the object's bridge handle, checks that it is still live and turns
 * bridge failures into run-time errors. Object results go back through objectFor, which ties a new
 * script object to the handle, and releaseObject gives that handle up when the engine lets the
 * object go. RegisterCOMScripting must run before scripts use any of this.
 */
#include "exe/JVQRun/com/script.h"

#include <time.h>

#include <cmath>
#include <string>
#include <vector>

#include "exe/JVQRun/com/bridge.h"
#include "exe/JVQRun/engine/builtin.h"
#include "exe/JVQRun/engine/interp.h"
#include "util/trace.h"

namespace jvqcom {
namespace {

using jvq::JVQValue;

constexpr int kTextArea = 16384;
// The first Z stands where the result letter goes and matches no case for raw results, so a raw
// late-bound result ends as a failure. The second Z takes all the arguments, and the walk stops
// there.
constexpr const char *kLateSignature = "ZZZZZZZZZZZZZZZZZZZZZZ";
JVQValue g_getCell;  // the row's one result cell, overwritten by the next read

// The name a key gives. Keys are property and method names: a key that is not a string (an
// element index used on the object) is refused, never read as text.
std::string keyName(JVQValue key, int message) {
  // Relies on RuntimeError not returning. The refused key is shown in brackets: the number 3 gives
  // "[3]".
  if (key.tag == jvq::T_STRING) return std::string(jvq::StrView(key));
  std::string shown = key.tag == jvq::T_NUMBER ? "[" + std::to_string(key.num()) + "]" : "[" + jvq::TypeName(key.tag) + "]";
  jvq::RuntimeError(message, shown.c_str());
}

// A new script object bound to row 1 around a result object. When the object cannot be made
// the result is released at once.
JVQValue objectFor(COMHandle h) {
  JVQValue o;
  try {
    o = jvq::NewObject(JVQValue{});
  } catch (...) {
    // No script object owns the handle yet, so without this nothing would release the result.
    COMObjectDelete(h);
    throw;
  }
  auto *rec = jvq::Rec<jvq::ObjectRec>(o);
  rec->instance = h;
  // Handler 1 is what axCallMethod looks for before passing an object in a Z tail, and what
  // releaseObject looks for before releasing the instance.
  rec->handler = 1;
  return o;
}

// Errors tell the cases apart: 4555 for a handle that is not live, 4556 for a bad key or a failed
// read, 4554 for a letter not handled here. The returned pointer leads to g_getCell, so the caller
// must copy the value before the next read.
JVQValue *axGetProp(uint32_t instance, JVQValue key) {
  std::string name = keyName(key, 4556);
  if (!IsCOMObject(instance)) jvq::RuntimeError(4555, name.c_str());
  static char area[kTextArea];
  area[0] = 0;
  COMValue value;
  char letter = 0;
  if (!COMGetProperty(instance, name.c_str(), area, kTextArea, &value, &letter)) jvq::RuntimeError(4556, name.c_str());
  switch (letter) {
    case 'd': g_getCell = objectFor(value.object); break;
    case 'i': g_getCell = JVQValue::number(value.number); break;
    case 'f': g_getCell = jvq::NewFloat(value.real); break;
    case 's': g_getCell = jvq::NewCString(area); break;
    default: jvq::RuntimeError(4554, name.c_str());
  }
  return &g_getCell;
}

// The cell holds the key on entry and the value on return. The key is rooted because the read can
// allocate.
int axGetv(uint32_t instance, JVQValue *acc) {
  jvq::GcRoot key(*acc);
  *acc = *axGetProp(instance, key.v);
  return 1;
}

// Accepts numbers and strings; any other value, floats included, is refused with 4560 before the
// bridge is asked.
int axSetProp(uint32_t instance, JVQValue key, JVQValue *value) {
  std::string name = keyName(key, 4559);
  if (!IsCOMObject(instance)) jvq::RuntimeError(4558, name.c_str());
  int ok = 0;
  if (value->tag == jvq::T_NUMBER)
    ok = COMSetPropertyInt(instance, name.c_str(), value->num());
  else if (value->tag == jvq::T_STRING)
    ok = COMSetPropertyText(instance, name.c_str(), jvq::StrText(*value));
  else
    jvq::RuntimeError(4560, name.c_str());
  if (!ok) jvq::RuntimeError(4559, name.c_str());
  return 1;
}

// The member name is in the highest cell and the last argument in cell 0: with argc 3, the name is
// cell 2 and the arguments are cells 1 and 0. The walk builds words and letters in step, one word
// per letter after the result letter.
int axCallMethod(uint32_t instance, int argc) {
  std::string name = keyName(jvq::Cell(argc - 1), 4550);
  if (!IsCOMObject(instance)) jvq::RuntimeError(4547, name.c_str());
  const char *sig = COMMemberSignature(instance, name.c_str());
  bool late = !sig;
  if (late) sig = kLateSignature;
  int nargs = argc - 1;
  std::vector<intptr_t> words;
  std::vector<std::string> texts;
  words.reserve(static_cast<size_t>(nargs) + 1);
  // The words point into these strings, so the vector must never grow past its reservation: moving
  // a short string moves its characters too. Each argument adds at most one text.
  texts.reserve(static_cast<size_t>(nargs));
  std::string letters(1, sig[0]);
  int next = 0;  // arguments taken, first to last: argument k is cell argc - 2 - k
  bool tail = false;
  const char *p = sig + 1;
  auto addText = [&](JVQValue a) {
    texts.emplace_back(jvq::StrView(a));
    words.push_back(reinterpret_cast<intptr_t>(texts.back().c_str()));
  };
  for (; *p; ++p) {
    char c = *p;
    if (c != 'Z' && c != 'd' && c != 'h' && c != 'i' && c != 'o' && c != 's') jvq::RuntimeError(4551, name.c_str());
    if (c == 'h' || c == 'o') {
      // Nothing of the script's: the word keeps the letters and the words in step.
      letters += c;
      words.push_back(0);
      continue;
    }
    // Takes the remaining arguments by their own types, whatever letters follow. A late call with
    // "a" and 5 sends the letters "Zsi".
    if (c == 'Z') {
      tail = true;
      for (; next < nargs; ++next) {
        JVQValue a = jvq::Cell(argc - 2 - next);
        if (a.tag == jvq::T_STRING) {
          addText(a);
          letters += 's';
        } else if (a.tag == jvq::T_OBJECT && jvq::Rec<jvq::ObjectRec>(a)->handler == 1) {
          words.push_back(jvq::Rec<jvq::ObjectRec>(a)->instance);
          letters += 'd';
        } else if (a.tag == jvq::T_NUMBER) {
          words.push_back(a.num());
          letters += 'i';
        } else if (a.tag == jvq::T_FLOAT) {
          double d = jvq::Rec<jvq::FloatRec>(a)->value;
          // Truncates toward zero, so 2.9 becomes 2. NaN, infinities and magnitudes from
          // 2147483648 up become 0, because converting them would be undefined.
          words.push_back(std::isfinite(d) && std::fabs(d) < 2147483648.0 ? static_cast<int32_t>(d) : 0);
          letters += 'i';
        } else {
          // Other values are the heap's own records: nothing of them leaves the engine.
          words.push_back(0);
          letters += 'x';
        }
      }
      ++p;
      break;
    }
    if (next >= nargs) break;  // a letter without an argument ends the walk
    int cell = argc - 2 - next;
    JVQValue a = jvq::Cell(cell);
    if (c == 'i') {
      if (a.tag != jvq::T_NUMBER) jvq::BadArgument(cell, jvq::T_NUMBER, "");
      words.push_back(a.num());
    } else if (c == 's') {
      if (a.tag != jvq::T_STRING) jvq::BadArgument(cell, jvq::T_STRING, "");
      addText(a);
    } else {  // d
      if (a.tag != jvq::T_OBJECT) jvq::BadArgument(cell, jvq::T_OBJECT, "");
      words.push_back(jvq::Rec<jvq::ObjectRec>(a)->instance);
      c = 'i';
    }
    letters += c;
    ++next;
  }
  // Without a tail, letters and arguments must run out together. Signature "ii" with two arguments
  // leaves next at 1 of 2 and fails; with none, the walk stops on the second i and fails too.
  if (!tail && (*p || next < nargs)) jvq::RuntimeError(4552, name.c_str());
  words.push_back(0);
  // Starts as failed, so a call that sets no kind ends in error 4553.
  int kind = kResultFailed;
  intptr_t r = late ? COMInvokeLate(instance, name.c_str(), words.data(), letters.c_str(), &kind)
                    : COMCallMember(instance, name.c_str(), words.data(), letters.c_str(), &kind);
  jvq::Drop(argc);
  if (kind == kResultRaw) {
    switch (sig[0]) {
      case 's': kind = kResultText; break;
      case 'i': kind = kResultInteger; break;
      case 'x': kind = kResultNothing; break;
      case 'd': kind = kResultObject; break;
      default:
        TraceLog(TRACE_DRIVER, "AX_ERROR, pArgList[0] == %c\n", sig[0]);
        kind = kResultFailed;
    }
  }
  switch (kind) {
    case kResultNothing: jvq::R.acc = JVQValue{}; break;
    case kResultInteger: jvq::R.acc = JVQValue::number(static_cast<int32_t>(r)); break;
    case kResultText: jvq::R.acc = r ? jvq::NewCString(reinterpret_cast<const char *>(r)) : JVQValue::number(0); break;
    case kResultObject:
      if (!IsCOMObject(static_cast<COMHandle>(r))) {
        jvq::R.acc = JVQValue{};  // a raw result that is no bridge object stays unbound
        break;
      }
      jvq::R.acc = objectFor(static_cast<COMHandle>(r));
      break;
    case kResultNotMade: jvq::RuntimeError(4516);
    default:
      TraceLog(TRACE_DRIVER, "Error dwRetType = %d\n", kind);
      jvq::RuntimeError(4553, name.c_str());
  }
  return 1;
}

void axAttach(uint32_t, int32_t) {}

// The hook can see objects of other handlers, whose instance words are not bridge handles.
void releaseObject(uint32_t handler, uint32_t instance) {
  if (handler == 1) COMReleaseResult(instance);
}

int32_t b_CreateCOMObject(const char *cls) { return static_cast<int32_t>(COMObjectCreate(cls)); }

int32_t b_DeleteCOMObject(int32_t handle) {
  if (COMObjectDelete(static_cast<COMHandle>(handle)) != 0) jvq::RuntimeError(4547, "_DeleteCOMObject");
  return 0;
}

// The user-interface thread sleeps: no messages are processed meanwhile.
void b_COMSleep(int32_t ms) {
  if (ms <= 0) return;
  // 1500 ms becomes 1 s and 500000000 ns. An interrupted sleep writes the remaining time back into
  // t, and the loop sleeps on for that.
  timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

// The cast drops the function's type, so the kinds string must agree with its real signature:
// result first, then the parameters.
#define ROW(name, kinds) {#name, reinterpret_cast<void *>(name), kinds}
const jvq::BuiltinRow kRows[] = {
    ROW(b_CreateCOMObject, "iS"),
    ROW(b_DeleteCOMObject, "ii"),
    ROW(b_COMSleep, "xi"),
};
#undef ROW

}  // namespace

void RegisterCOMScripting() {
  jvq::PropertyHandler &row = jvq::PropertyHandlerRow(1);
  row.get = axGetProp;
  row.getv = axGetv;
  row.set = axSetProp;
  row.call = axCallMethod;
  row.attach = axAttach;
  jvq::SetObjectReleaseHook(releaseObject);
  // The address of the first row shows that this table is already registered, so b_CreateCOMObject
  // must stay first.
  if (jvq::BuiltinLookupRow("b_CreateCOMObject") == &kRows[0]) return;
  jvq::RegisterBuiltins(kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]));
}

void ShutdownCOMScripting() { COMBridgeShutdown(); }

}  // namespace jvqcom
