/*
 * Carries what the built-in families have in common: reporting an error by number, handing over
 * result texts, and reading or writing cells of a script's global vectors. An array is known only
 * by its global's name, and every access finds the vector afresh, so no engine value is kept
 * between calls. Each family supplies a RowTable, and one registration pass hands them all to the
 * engine's registry.
 */
#include "exe/JVQRun/syslib/slcommon.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "exe/JVQRun/engine/value.h"
#include "exe/JVQRun/syslib/syslib.h"
#include "util/strings.h"
#include "util/trace.h"

namespace jvqsys {

// Returns the message number so that a built-in can report and leave in one statement. The
// variable arguments must fit the message's own placeholders, which the compiler cannot check.
int SlFail(const char *name, int line, int message, ...) {
  TraceLog(TRACE_FAIL, "%s:%d error %d\n", name, line, message);
  va_list args;
  va_start(args, message);
  OutErrorV(message, args);
  va_end(args);
  return message;
}

// The text comes by value, so it is complete before the slot changes, even if it was built from
// the slot's former content.
const char *Keep(std::string &slot, std::string text) {
  slot = std::move(text);
  return slot.c_str();
}

char *HeapText(const std::string &text) {
  char *p = static_cast<char *>(std::malloc(text.size() + 1));
  if (!p) return nullptr;
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
  return p;
}

char *CountedBlock(const std::string &bytes) {
  // Four bytes for the length and one for the closing zero: 3 bytes of data take a block of 8 that
  // starts with 0x80000003.
  char *p = static_cast<char *>(std::malloc(bytes.size() + 5));
  if (!p) return nullptr;
  uint32_t len = static_cast<uint32_t>(bytes.size()) | 0x80000000u;
  std::memcpy(p, &len, 4);
  std::memcpy(p + 4, bytes.data(), bytes.size());
  p[4 + bytes.size()] = 0;
  return p;
}

namespace {

// The vector held by the global of that name, or undefined. Looked up again after every
// allocation, since a collection may have run.
jvq::JVQValue globalVector(const char *name) {
  // Undefined covers each way to fail: no name, a heap that is not ready, an unknown symbol or a
  // value of another type.
  if (!name || !jvq::HeapReady()) return {};
  jvq::JVQValue sym = jvq::DictFind(jvq::g_roots.sym, name);
  if (sym.tag != jvq::T_SYMBOL) return {};
  jvq::JVQValue v = jvq::Rec<jvq::SymbolRec>(sym)->value;
  return v.tag == jvq::T_VECTOR ? v : jvq::JVQValue{};
}

}  // namespace

ArrayKind GlobalArrayKind(const char *name, uint32_t *count) {
  jvq::JVQValue v = globalVector(name);
  if (v.tag != jvq::T_VECTOR) return ArrayKind::Missing;
  uint32_t n = jvq::VecCount(v);
  if (count) *count = n;
  return n > 0 && jvq::VecCell(v, 0)->tag == jvq::T_NUMBER ? ArrayKind::Numbers : ArrayKind::Texts;
}

bool StoreArrayText(const char *name, uint32_t index, const std::string &text) {
  jvq::JVQValue v = globalVector(name);
  if (v.tag != jvq::T_VECTOR || index >= jvq::VecCount(v)) return false;
  // The root keeps the new string alive until the cell refers to it. The check before it spares
  // the allocation for a bad index; the one after it is needed because the vector was looked up
  // anew.
  jvq::GcRoot s(jvq::NewStringOf(text));
  v = globalVector(name);
  if (v.tag != jvq::T_VECTOR || index >= jvq::VecCount(v)) return false;
  *jvq::VecCell(v, index) = s.v;
  return true;
}

// A number needs no allocation, so a single lookup is enough here.
bool StoreArrayNumber(const char *name, uint32_t index, int32_t value) {
  jvq::JVQValue v = globalVector(name);
  if (v.tag != jvq::T_VECTOR || index >= jvq::VecCount(v)) return false;
  *jvq::VecCell(v, index) = jvq::JVQValue::number(value);
  return true;
}

std::string ArrayElementText(const char *name, uint32_t index) {
  jvq::JVQValue v = globalVector(name);
  if (v.tag != jvq::T_VECTOR || index >= jvq::VecCount(v)) return {};
  jvq::JVQValue c = *jvq::VecCell(v, index);
  if (c.tag == jvq::T_STRING) return std::string(jvq::StrView(c));
  if (c.tag == jvq::T_NUMBER) return std::to_string(c.num());
  return {};
}

void RegisterSystemLibrary() {
  // This name being registered is taken as the sign that the tables are already in.
  if (jvq::BuiltinLookupRow("sl_get_altretval")) return;
  for (RowTable t : {FileRows(), FileListRows(), ProcessRows(), TelephonyRows(), UrlRows(), KeyMapRows(),
                     SettingsRows(), StringRows(), ErrorModeRows(), FormRows()})
    jvq::RegisterBuiltins(t.rows, t.count);
}

void ResetSystemLibrary() {
  ResetFiles();
  ResetFileList();
  ResetKeyMap();
}

}  // namespace jvqsys
