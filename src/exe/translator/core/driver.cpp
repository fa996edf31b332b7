// The driver: the two passes over a script (the main body, then one function per procedure and
// per ON block), statement dispatch, ON blocks, procedure references and the console program.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "exe/JVQRun/engine/linereader.h"
#include "exe/translator/core/xlat.h"
#include "exe/translator/core/xlatint.h"
#include "platform/folders.h"
#include "util/paths.h"
#include "util/trace.h"

namespace xlat {

namespace {

constexpr const char *kBanner = "WZK Translator v1.63.5\r\n";
constexpr const char *kTempName = "XlatTemp";
constexpr int kMsgUsage = 442;
constexpr int kMsgCantOpen = 443;
constexpr int kMsgTranslating = 444;
constexpr int kMsgCantOpenOutput = 445;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isIdentChar(char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

std::string lowerText(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A letter followed by letters, digits and "_".
bool isIdentifier(const std::string &name) {
  if (name.empty() || !isLetter(name[0])) return false;
  for (char c : name)
    if (!isIdentChar(c)) return false;
  return true;
}

// The first word of a line (leading blanks and TABs skipped, up to the next blank or TAB); `after`
// is the position behind it and the blanks that follow.
std::string firstWord(const std::string &line, size_t *after = nullptr) {
  size_t p = 0;
  while (p < line.size() && isBlank(line[p])) ++p;
  size_t start = p;
  while (p < line.size() && !isBlank(line[p])) ++p;
  std::string word = line.substr(start, p - start);
  while (p < line.size() && isBlank(line[p])) ++p;
  if (after) *after = p;
  return word;
}

bool isWord(const std::string &word, const char *keyword) { return xlatkwmatch(word, keyword); }

// Reads the next source line; false at the end of the input.
bool readLine(FILE *in, std::string &line) {
  char buffer[jvq::kReadLineMax + 1];
  if (!jvq::freadline(buffer, in)) return false;
  line = buffer;
  return true;
}

void xlatmainhead() {
  State &s = state();
  xlatout("// main\n");
  xlatout("function\n%s()\n{\n", s.mainName.c_str());
  s.indent = 1;
  s.mainHeadWritten = true;
}

// The event, its generated suffix and, for DELAY and KEY, the number passed on. False after a
// reported error (the block is still skipped or translated).
struct OnEvent {
  int index = -1;
  std::string suffix;
  std::string extra;
};

bool parseOn(const std::string &line, const char *routine, OnEvent &ev, std::string *rest) {
  size_t p = 0;
  firstWord(line, &p);
  if (rest) *rest = line.substr(p);
  state().currentStatement = line;
  ev.index = tokmatch(line, p, kwOnEvents);
  if (ev.index < 0) {
    tokexpect(kwOnEvents);
    return false;
  }
  if (ev.index == 4) {  // DELAY count
    int count = std::atoi(line.c_str() + p);
    if (count <= 0) {
      xlatstmterror(routine, 1, 1221);
      return false;
    }
    ev.extra = xlatformat(", %d", count);
  } else if (ev.index == 5) {  // KEY designator
    xlatbegin(line);
    std::string key;
    if (!xlatkey(key, p)) return false;
    int code = std::atoi(key.c_str());
    if (code == 0) {
      xlatstmterror(routine, 2, 2085);
      return false;
    }
    ev.suffix = xlatformat("_%d", code);
    ev.extra = xlatformat(", %d", code);
  }
  return true;
}

void regonproc(const std::string &line) {
  OnEvent ev;
  if (!parseOn(line, "regonproc", ev, nullptr)) return;
  const char *name = kwOnEventNames.items[ev.index];
  xlatline("wzk_reg_on_%s( \"%s_on_%s%s\"%s);\n", name, state().mainName.c_str(), name, ev.suffix.c_str(),
           ev.extra.c_str());
}

void defonproc(const std::string &line) {
  std::string rest;
  OnEvent ev;
  size_t p = 0;
  firstWord(line, &p);
  xlatout("// on %s\n", line.substr(p).c_str());
  if (!parseOn(line, "defonproc", ev, &rest)) return;
  xlatout("function\n%s_on_%s%s()\n{\n", state().mainName.c_str(), kwOnEventNames.items[ev.index],
          ev.suffix.c_str());
}

// Lines up to and including the one whose first word is `end`; a nested `start` is reported.
void skipBlock(FILE *in, const char *start, const char *end, int nestedError) {
  std::string line;
  while (readLine(in, line)) {
    std::string word = firstWord(line);
    if (isWord(word, end)) return;
    if (isWord(word, start)) xlatstmterror("xlatfile", 1, nestedError);
  }
}

// Lines to xlatcmd up to and including the one whose first word is `end`.
void translateBlock(FILE *in, const char *end) {
  std::string line;
  while (readLine(in, line)) {
    xlatcmd(line);
    if (isWord(firstWord(line), end)) return;
  }
}

void pass1(FILE *in) {
  State &s = state();
  std::string line;
  while (readLine(in, line)) {
    std::string word = firstWord(line);
    if (isWord(word, "PROC")) {
      skipBlock(in, "PROC", "ENDPROC", 1206);
      s.commentsOn = false;
    } else if (isWord(word, "ON")) {
      if (!s.mainHeadWritten) xlatmainhead();
      regonproc(line);
      skipBlock(in, "ON", "ENDON", 1223);
      s.commentsOn = false;
    } else if (word.empty() || word[0] == '!' || word[0] == '*') {
      xlatcmd(line);
    } else {
      if (!isWord(word, "COMMENT") && !s.mainHeadWritten) xlatmainhead();
      xlatcmd(line);
    }
  }
  if (!s.mainHeadWritten) xlatmainhead();
  xlatendfunction(false);
}

void pass2(FILE *in) {
  State &s = state();
  s.commentsOn = false;
  s.indent = 0;
  std::string line;
  while (readLine(in, line)) {
    size_t after = 0;
    std::string word = firstWord(line, &after);
    if (isWord(word, "PROC")) {
      std::string name = lowerText(firstWord(line.substr(after)));
      if (!isIdentifier(name)) xlatstmterror("xlatfile", 2, 4004);
      xlatout("// proc %s\n", name.c_str());
      xlatout("function\n%s_%s()\n{\n", s.mainName.c_str(), name.c_str());
      s.indent = 1;
      s.commentsOn = true;
      translateBlock(in, "ENDPROC");
      xlatendfunction(false);
    } else if (isWord(word, "ON")) {
      defonproc(line);
      s.indent = 1;
      s.commentsOn = true;
      s.insideOn = true;
      translateBlock(in, "ENDON");
      xlatendfunction(true);
      s.insideOn = false;
    } else if (s.commentsOn && (word.starts_with("!") || word.starts_with("*") || isWord(word, "COMMENT"))) {
      xlatcmd(line);
    }
    s.indent = 0;
  }
}

struct FileCloser {
  FILE *&file;
  ~FileCloser() {
    if (file) std::fclose(file);
    file = nullptr;
  }
};

// Two names for one existing file: writing the output would empty the source before it is read.
bool sameFile(const std::string &a, const std::string &b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

void xlatendfunction(bool onBlock) {
  State &s = state();
  xlatline("return( %s( %d));\n", onBlock ? "wzk_endon" : "wzk_return", onBlock ? 3 : 0);
  xlatout("}\n\n");
  s.forLevel = 0;  // a loop left open ends with its function
}

int xlatcmd(const std::string &line) {
  State &s = state();
  std::string text;
  xlatmacros(line, text);
  size_t after = 0;
  std::string word = firstWord(text, &after);
  if (word.empty()) return 0;
  if (word[0] == '!') {
    if (s.commentsOn) {
      size_t bang = text.find('!');
      xlatindent();
      xlatout("//%s\n", text.c_str() + bang + 1);
    }
    return 0;
  }
  s.currentStatement = line;
  if (word.size() > 1 && word[0] == '*') {
    // "*" runs into its text ("*note"): still the comment statement, with the text after the "*".
    word = "*";
    after = text.find('*') + 1;
  }
  const StatementRow *row = findStatement(word);
  if (!row) return xlatstmterror("xlatcmd", 1, 1200, word.c_str());
  const std::string rest = text.substr(after);
  try {
    if (row->handler) return row->handler(rest);
    if (row->list) return xlatcall(rest, row->routine, *row->list);
    return xlatargs(rest, row->routine, row->signature);
  } catch (const SyntaxAbort &) {
    return 1;  // reported; the statement writes nothing more
  }
}

bool convprocname(const std::string &reference, std::string &out) {
  const std::string ref = lowerText(reference);
  const size_t at = ref.find('@');
  std::string name;
  if (at == 0)
    name = state().mainName + "_" + GetBaseNameStd(ref.substr(1));
  else if (at != std::string::npos)
    name = ref.substr(0, at) + "_" + GetBaseNameStd(ref.substr(at + 1));
  else
    name = GetBaseNameStd(ref);
  if (!isIdentifier(name)) {
    xlatstmterror("convprocname", 1, 4004);
    return false;
  }
  out = name;
  return true;
}

std::string xlatfile(const std::string &source, int mode, const std::string &output) {
  // The core's state is one per process: translations asked for on two threads take turns.
  static std::mutex oneAtATime;
  std::lock_guard<std::mutex> turn(oneAtATime);
  State &s = state();
  if (mode != XLAT_TEXT && mode != XLAT_FILE) return "ERR";
  FILE *in = nullptr;
  FILE *out = nullptr;
  FileCloser closeIn{in}, closeOut{out};
  std::string header, path, tempPath;
  if (mode == XLAT_TEXT) {
    s.mainName = kTempName;
    header = kTempName;
    // A file of our own, created exclusively (never through a link someone placed there).
    std::string dir = plat::tempDir();
    std::string tmpl = dir + (dir.ends_with("/") ? "" : "/") + kTempName + "####.jv";
    tempPath = MakeUniqueFile(tmpl.c_str());
    path = tempPath.empty() ? tmpl : tempPath;
    FILE *w = tempPath.empty() ? nullptr : std::fopen(tempPath.c_str(), "wb");
    bool written = w && std::fwrite(source.data(), 1, source.size(), w) == source.size();
    if (w && std::fclose(w) != 0) written = false;
    if (written) in = std::fopen(tempPath.c_str(), "rb");
    if (!in) {
      if (!tempPath.empty()) std::remove(tempPath.c_str());
      xlatconmsg(kMsgCantOpen, path.c_str());
      return "ERR";
    }
  } else {
    const std::string base = GetBaseNameStd(source);
    s.mainName = base.substr(0, kMaxName);
    header = base;
    if (GetExtStd(source).empty()) {
      char dir[ZEL_MAX_PATH], joined[ZEL_MAX_PATH];
      GetDirPart(source.c_str(), dir, sizeof dir);
      MakePath(joined, dir, base.c_str(), "cmd", sizeof joined);
      path = joined;
    } else {
      path = source;
    }
    in = std::fopen(path.c_str(), "rb");
    if (!in) {
      xlatconmsg(kMsgCantOpen, path.c_str());
      return "ERR";
    }
    if (!s.funcPrefix.empty()) s.mainName = s.funcPrefix;
  }
  struct TempRemover {
    const std::string &path;
    ~TempRemover() {
      if (!path.empty()) std::remove(path.c_str());
    }
  } removeTemp{tempPath};
  xlatconmsg(kMsgTranslating, path.c_str());

  if (!output.empty()) {
    if (!sameFile(path, output)) out = std::fopen(output.c_str(), "wb");
    if (!out) {
      xlatconmsg(kMsgCantOpenOutput, output.c_str());
      return "ERR";
    }
  }
  s.out = out;
  struct OutputReset {
    ~OutputReset() { state().out = nullptr; }  // the file closes with this call, however it ends
  } resetOutput;
  s.memory.clear();
  s.commentsOn = true;
  s.mainHeadWritten = false;
  s.indent = 0;
  s.forLevel = 0;
  s.insideOn = false;
  xlatout("// %s.cmd\n", header.c_str());

  pass1(in);
  std::rewind(in);
  pass2(in);
  return out ? std::string() : s.memory;
}

int XlatMain(int argc, char **argv) {
  setprogname("xlat");
  setsysdir(argc > 0 ? argv[0] : nullptr);
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i)
    for (const char *c = argv[i] + 1; *c; ++c) {
      if (*c == 'd') SetConsoleToTrace(true);
      if (*c == 'n') SetWaitAfterError(true);
    }
  xlatconsole(kBanner);
  if (i >= argc) {
    xlatconmsg(kMsgUsage);
    return 1;
  }
  for (; i < argc; ++i) {
    // The extension of the file-name part is replaced; a "." in a folder name is not one.
    std::string name = argv[i];
    size_t sep = name.find_last_of("/\\");
    size_t start = sep == std::string::npos ? 0 : sep + 1;
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > start)
      name = name.substr(0, dot + 1) + "jv";
    else
      name += ".jv";
    xlatfile(argv[i], XLAT_FILE, name);
  }
  return ErrorCount() ? 255 : 0;
}

}  // namespace xlat
