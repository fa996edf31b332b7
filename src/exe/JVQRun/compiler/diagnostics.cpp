// Compiler diagnostics: ">>> file(line) : error Cnnnn: text", the source line and a caret line.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "exe/JVQRun/compiler/compiler.h"
#include "util/strings.h"

namespace jvq {

namespace {

void Report(CompileContext &cx, bool error, int id, va_list args) {
  char text[512];
  if (!GetStringRes(id, text, sizeof text)) std::snprintf(text, sizeof text, "Error #%d (no strings file)", id);
  char formatted[1024];
  std::vsnprintf(formatted, sizeof formatted, text, args);
  std::string name = "<stream>", line;
  int lineNo = 0, pos = 0;
  if (!cx.sources.empty()) {
    const InputSource &src = *cx.sources.back();
    name = src.name;
    lineNo = src.line;
    line = src.buf;
    pos = src.pos;
    // A character read ahead and pushed back is not part of what was read.
    if (cx.pushedChar && pos > 0) --pos;
  }
  if (line.empty() || line.back() != '\n') line += '\n';
  std::string out = ">>> " + name + "(" + std::to_string(lineNo) + ") : " + (error ? "error C" : "warning W") +
                    std::to_string(id) + ": " + formatted + "\r\n" + line;
  // The caret stands under the character just read; tabs are kept so it lines up in any tab
  // setting.
  for (int i = 0; i + 1 < pos && i < static_cast<int>(line.size()); ++i) out += line[i] == '\t' ? '\t' : ' ';
  out += "^\r\n";
  EngineErrorText(out);
}

}  // namespace

void CompileError(CompileContext &cx, int id, ...) {
  va_list args;
  va_start(args, id);
  Report(cx, true, id, args);
  va_end(args);
  throw CompileFailure{id};
}

void CompileWarning(CompileContext &cx, int id, ...) {
  va_list args;
  va_start(args, id);
  Report(cx, false, id, args);
  va_end(args);
}

}  // namespace jvq
