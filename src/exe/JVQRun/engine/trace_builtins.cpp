// Trace built-ins: a trace line from a script, and the process's trace settings read and set.
//
// _TE_Trace takes its values as a varargs list of integers. The C formatter would read a value
// for every conversion of the format whatever was passed, and read a text through any integer
// given for %s; this formatter takes the values it was given, one per conversion: a conversion
// with no value left, or one that wants a text or a float (a script integer is neither), prints
// nothing. The line is made whole, whatever its length.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "exe/JVQRun/engine/builtin.h"
#include "exe/JVQRun/engine/engine_builtins.h"
#include "util/trace.h"

namespace jvq {

namespace {

int g_showTime = -1;  // the low byte last stored; -1 until first set

}  // namespace

// Formats `format` with the given integers (see above). Exposed for the tests.
std::string FormatTraceWords(const char *format, const int32_t *words, int count) {
  std::string out;
  int next = 0;
  auto take = [&](int32_t *v) {
    if (next >= count) return false;
    *v = words[next++];
    return true;
  };
  for (const char *f = format; *f;) {
    if (*f != '%') {
      out += *f++;
      continue;
    }
    const char *start = f++;
    if (*f == '%') {
      out += '%';
      ++f;
      continue;
    }
    std::string spec = "%";
    while (*f && std::string_view("-+ #0").find(*f) != std::string_view::npos) spec += *f++;
    bool missing = false;
    auto number = [&]() {
      if (*f == '*') {
        ++f;
        int32_t w = 0;
        if (!take(&w)) missing = true;
        w = w > 4096 ? 4096 : w < -4096 ? -4096 : w;  // a width from a script stays bounded
        spec += std::to_string(w);
        return;
      }
      std::string digits;
      while (*f >= '0' && *f <= '9') digits += *f++;
      if (digits.size() > 4) digits = "4096";
      spec += digits;
    };
    number();
    if (*f == '.') {
      spec += *f++;
      number();
    }
    while (*f == 'h' || *f == 'l' || *f == 'L' || *f == 'q' || *f == 'j' || *f == 'z' || *f == 't') ++f;
    char conv = *f;
    if (!conv) {
      out.append(start);  // a cut conversion at the end stays as written
      break;
    }
    ++f;
    int32_t v = 0;
    switch (conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': {
        if (!take(&v) || missing) break;
        spec += conv;
        char buf[4200];
        int n = conv == 'd' || conv == 'i' ? std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<int>(v))
                : conv == 'c'              ? std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<int>(v & 0xFF))
                                           : std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<unsigned>(v));
        if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
        break;
      }
      default:
        // A text, a float, a pointer or an unknown conversion: its value is used up (the caller
        // passed one word for it) and nothing is printed.
        take(&v);
        break;
    }
  }
  return out;
}

namespace {

void b_TE_Trace(int32_t mask, const char *format, ...) {
  int words = CurrentBuiltinArgCount() - 2;
  std::vector<int32_t> values;
  va_list ap;
  va_start(ap, format);
  for (int i = 0; i < words; ++i) values.push_back(va_arg(ap, int32_t));
  va_end(ap);
  if (!(TraceGetRoute() && (TraceGetMask() & mask))) return;
  std::string text = FormatTraceWords(format, values.data(), static_cast<int>(values.size()));
  TraceLog(mask, "%s", text.c_str());
}

int32_t b_TE_Trace_Mask() { return TraceGetMask(); }
int32_t b_TE_Trace_Route() { return TraceGetRoute(); }
int32_t b_TE_Trace_SetMask(int32_t mask) { return TraceSetMask(mask); }
int32_t b_TE_Trace_SetRoute(int32_t route) { return TraceSetRoute(route); }
void b_TE_Trace_SetOutputFile(const char *path) { TraceSetFile(path); }
int32_t b_TE_Trace_SetShowTraceTime(int32_t on) {
  // The low byte last stored, unless native code has switched the setting since.
  int now = TraceGetTimestamps();
  int old = g_showTime >= 0 && (g_showTime != 0) == (now != 0) ? g_showTime : now;
  g_showTime = on & 0xFF;
  TraceSetTimestamps(g_showTime);
  return old;
}

#define ROW(name, kinds) {#name, reinterpret_cast<void *>(name), kinds}
const BuiltinRow kTraceRows[] = {
    ROW(b_TE_Trace, "xiSy"),
    ROW(b_TE_Trace_Mask, "i"),
    ROW(b_TE_Trace_Route, "i"),
    ROW(b_TE_Trace_SetOutputFile, "xS"),
    ROW(b_TE_Trace_SetRoute, "ii"),
    ROW(b_TE_Trace_SetMask, "ii"),
    ROW(b_TE_Trace_SetShowTraceTime, "ii"),
};
#undef ROW

}  // namespace

void RegisterTraceBuiltins() {
  if (BuiltinLookupRow("b_TE_Trace") == &kTraceRows[0]) return;
  RegisterBuiltins(kTraceRows, static_cast<int>(sizeof kTraceRows / sizeof kTraceRows[0]));
}

}  // namespace jvq
