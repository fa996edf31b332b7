// Preprocessor: directive lines beginning with "#" in the first column, macro definitions and
// conditional regions. Only the six conditional words are looked at inside an inactive region.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "exe/JVQRun/compiler/compiler.h"

namespace jvq {

namespace {

// Filters source text one line at a time, dropping inactive lines and recording macros.
// PreprocessDirective hides a line from later stages by zeroing its first character. It hands
// conditional words to Conditional, which keeps one byte of these flags per open conditional and
// sets cx.active, asking Evaluate and FindMacro about conditions. Lines must come in source order,
// since the stack, cx.active and the macros carry over between calls.
enum : uint8_t { kOuterActive = 1, kElseSeen = 2, kTaken = 4 };

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next word: blanks skipped, then non-blank characters up to a blank or the end.
std::string Word(CompileContext &cx, const char *&p) {
  while (*p && Blank(*p)) ++p;
  std::string w;
  while (*p && !Blank(*p)) {
    if (static_cast<int>(w.size()) >= kMaxDirectiveWord) CompileError(cx, 4620);
    w += *p++;
  }
  return w;
}

bool Evaluate(CompileContext &cx, int kind, const char *p) {
  while (*p && Blank(*p)) ++p;
  if (!*p) CompileError(cx, 4602);
  std::string w = Word(cx, p);
  bool digit = std::isdigit(static_cast<unsigned char>(w[0]));
  if (kind == 1) {
    // Leading decimal digits give the number: "1abc" is true.
    if (digit) return std::strtol(w.c_str(), nullptr, 10) != 0;
    return FindMacro(cx, w) != nullptr;
  }
  if (digit) CompileError(cx, 4602);
  bool defined = FindMacro(cx, w) != nullptr;
  return kind == 2 ? defined : !defined;
}

void Conditional(CompileContext &cx, int kind, const char *p) {
  auto &st = cx.conditionals;
  if (kind <= 3) {
    if (static_cast<int>(st.size()) >= kMaxConditionals) CompileError(cx, 4631);
    if (!cx.active) {
      // A zero byte lacks kOuterActive, so no #else or #elif of this nested conditional can turn
      // text on; its own condition is not evaluated.
      st.push_back(0);
      return;
    }
    st.push_back(kOuterActive);
    cx.active = Evaluate(cx, kind, p);
    if (cx.active) st.back() |= kTaken;
    return;
  }
  if (st.empty()) CompileError(cx, 4601);
  uint8_t &b = st.back();
  if (kind == 6) {
    cx.active = (b & kOuterActive) != 0;
    st.pop_back();
    return;
  }
  if (b & kElseSeen) CompileError(cx, 4600);
  if (kind == 4) {
    b |= kElseSeen;
    // After "#if 0" the byte is 1; #else makes it 3, turns text on and leaves 7. After a true #if,
    // kTaken keeps this branch off.
    cx.active = (b & kOuterActive) && !(b & kTaken);
    if (cx.active) b |= kTaken;
    return;
  }
  // #elif: evaluated only when no branch has been taken yet.
  if ((b & kOuterActive) && !(b & kTaken)) {
    cx.active = Evaluate(cx, 1, p);
    if (cx.active) b |= kTaken;
  } else {
    cx.active = false;
  }
}

}  // namespace

const std::string *FindMacro(CompileContext &cx, std::string_view name) {
  if (name.empty()) return nullptr;
  unsigned char first = static_cast<unsigned char>(name[0]);
  // The bitmap of first bytes spares a map search: 'A' is 65, so word 1, bit 1. #undef leaves the
  // bit set, so a set bit only means the map must decide.
  if (!(cx.macroFirst[first >> 6] & (uint64_t{1} << (first & 63)))) return nullptr;
  auto it = cx.macros.find(name);
  if (it == cx.macros.end() || it->second.empty()) return nullptr;
  return &it->second.back();
}

void PreprocessDirective(CompileContext &cx, char *line) {
  if (line[0] != '#') {
    if (!cx.active) line[0] = 0;
    return;
  }
  const char *p = line + 1;
  std::string word = Word(cx, p);
  static const char *const kConditionals[] = {"if", "ifdef", "ifndef", "else", "elif", "endif"};
  // Conditional words come before the active test; otherwise an #endif in an inactive region would
  // be dropped and the region could not end.
  for (int k = 0; k < 6; ++k)
    if (word == kConditionals[k]) {
      Conditional(cx, k + 1, p);
      line[0] = 0;
      return;
    }
  if (!cx.active) {
    line[0] = 0;
    return;
  }
  if (word == "define") {
    std::string name = Word(cx, p);
    if (name.empty()) CompileError(cx, 4619);
    while (*p == ' ' || *p == '\t') ++p;
    std::string text(p);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::string *old = FindMacro(cx, name);
    if (old && *old != text) EngineError("WARNING: '%s': macro redefinition\n", name.c_str());
    // Definitions stack up, even with equal text, and #undef removes only the newest: after
    // defining X as 1, then 2, one #undef brings back 1.
    cx.macros[name].push_back(text);
    unsigned char first = static_cast<unsigned char>(name[0]);
    cx.macroFirst[first >> 6] |= uint64_t{1} << (first & 63);
  } else if (word == "undef") {
    std::string name = Word(cx, p);
    if (name.empty()) CompileError(cx, 4619);
    auto it = cx.macros.find(name);
    if (it != cx.macros.end() && !it->second.empty()) it->second.pop_back();
  } else if (word == "pragma") {
    if (Word(cx, p).empty()) CompileError(cx, 4619);
  } else if (word == "echo") {
    while (*p == ' ' || *p == '\t') ++p;
    std::string text(p);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    EngineErrorText(text + "\r\n");
  } else {
    return;  // "#include" and other words reach the lexer
  }
  line[0] = 0;
}

}  // namespace jvq
