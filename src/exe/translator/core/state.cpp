// The core's process-wide state, the output writer, the console and the two error routes.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "exe/translator/core/xlat.h"
#include "exe/translator/core/xlatint.h"
#include "util/strings.h"
#include "util/trace.h"

namespace xlat {

namespace {

// Console lines and the kept error text are cut here.
constexpr size_t kMaxConsoleLine = 1023;
constexpr size_t kMaxErrorText = 1023;
constexpr int kMsgSyntax = 440;
constexpr int kMsgTranslationError = 441;

// The first pass works on a copy of the argument list, because vsnprintf uses its list up and the
// second pass needs it whole. A result of 511 bytes still fits the local buffer; one of 600
// allocates 601 bytes, to hold the terminator, and is then shortened to 600. A formatting failure
// gives an empty string.
std::string vformat(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

// Built on the first call and shared by reference from then on, so a change made through one
// caller is seen by the others.
State &state() {
  static State s;
  return s;
}

std::string xlatformat(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

// The length is passed on explicitly, so zero bytes inside the text are written too. Without an
// open output file the text collects in memory.
void xlatoutText(std::string_view text) {
  State &s = state();
  if (s.out)
    std::fwrite(text.data(), 1, text.size(), s.out);
  else
    s.memory.append(text);
}

void xlatout(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  xlatoutText(text);
}

void xlatindent() {
  for (int i = 0; i < state().indent; ++i) xlatoutText("\t");
}

void xlatline(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  xlatindent();
  xlatoutText(text);
}

// The limit counts bytes, including a line end the caller has appended. The trace gets the line
// through "%s", so percent signs in script text are not taken for formats.
void xlatconsole(const std::string &text) {
  std::string line = text.substr(0, kMaxConsoleLine);
  if (state().consoleToTrace) {
    TraceLogDriver("%s", line.c_str());
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string xlatmsgtext(int id) {
  char text[1024];
  GetStringRes(id, text, sizeof text);
  return text;
}

void xlatconmsg(int id, ...) {
  std::string format = xlatmsgtext(id);
  va_list args;
  va_start(args, id);
  std::string text = vformat(format.c_str(), args);
  va_end(args);
  xlatconsole(text);
}

// The output receives two comment lines: the statement, then message 441 with the id, directly
// followed by the formatted message. No line break is added between those two parts, so the second
// xlatout completes the line begun by the first.
void xlaterror(int id, ...) {
  State &s = state();
  xlatout("//%s\n", s.currentStatement.c_str());
  xlatconsole(s.currentStatement + "\r\n");
  std::string head = xlatformat(xlatmsgtext(kMsgTranslationError).c_str(), id);
  xlatout("//%s", head.c_str());
  xlatconsole(head);
  std::string format = xlatmsgtext(id);
  va_list args;
  va_start(args, id);
  std::string text = vformat(format.c_str(), args);
  va_end(args);
  xlatout("%s\n", text.c_str());
  xlatconsole(text + "\r\n");
  s.lastErrorText = text.substr(0, kMaxErrorText);
  s.lastErrorId = id;
  ++s.errorCount;
  if (s.waitAfterError) std::getchar();
}

// An error position at or behind the end of the line is shown as empty text. The current token
// becomes End before the throw, so code that looks at the lexer after the catch finds no half-read
// expression.
void xlatsyntax(int id) {
  Lexer &lx = lexer();
  const char *at = lx.tokStart < lx.line.size() ? lx.line.c_str() + lx.tokStart : "";
  std::string where = xlatformat(xlatmsgtext(kMsgSyntax).c_str(), at);
  xlatout("//%s\n", where.c_str());
  xlatconsole(where + "\r\n");
  xlaterror(id);
  lx.tok = Token{Tok::End, 0, {}};
  throw SyntaxAbort{};
}

// If the error output returns 0, the id takes its place, so a handler can return this value
// directly as its failure result.
int xlatstmterror(const char *routine, int line, int id, ...) {
  TraceLog(TRACE_FAIL, "%s:%d error %d\n", routine, line, id);
  va_list args;
  va_start(args, id);
  int r = OutErrorV(id, args);
  va_end(args);
  return r ? r : id;
}

// ---- the public state ----------------------------------------------------------------------

void SetConsoleToTrace(bool on) { state().consoleToTrace = on; }
void SetWaitAfterError(bool on) { state().waitAfterError = on; }
int ErrorCount() { return state().errorCount; }
int LastErrorId() { return state().lastErrorId; }
std::string LastErrorText() { return state().lastErrorText; }
// The error count stays, since it covers the whole process and not just the last error.
void ResetLastError() {
  state().lastErrorId = 0;
  state().lastErrorText.clear();
}
void SetFunctionPrefix(const std::string &prefix) { state().funcPrefix = prefix.substr(0, kMaxName); }
std::string FunctionPrefix() { return state().funcPrefix; }

}  // namespace xlat
