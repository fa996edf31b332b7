// The script compiler: source text to the engine's symbols and function values, in process.
//
// One CompileContext per compile. The lexer reads the source a line at a time from the engine
// stream of the innermost input source; the parser compiles in one pass, appending byte code to
// the code buffer of the function being compiled. A compile error is reported in the
// ">>> file(line) : error C46xx:" form with the source line and a caret line, and leaves the
// compile through CompileFailure; it never ends the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exe/JVQRun/engine/stream.h"
#include "exe/JVQRun/engine/value.h"

namespace jvq {

// Token codes: 0 end of input, 1-255 the character itself, 256-318 the named tokens.
constexpr int TK_EOF = 0;
constexpr int TK_STRING = 256;
constexpr int TK_IDENT = 257;
constexpr int TK_INTEGER = 258;
constexpr int TK_CLASS = 259;
constexpr int TK_STATIC = 260;
constexpr int TK_IF = 261;
constexpr int TK_ELSE = 262;
constexpr int TK_WHILE = 263;
constexpr int TK_RETURN = 264;
constexpr int TK_FOR = 265;
constexpr int TK_BREAK = 266;
constexpr int TK_CONTINUE = 267;
constexpr int TK_DO = 268;
constexpr int TK_NEW = 269;
constexpr int TK_NIL = 270;
constexpr int TK_LE = 271;
constexpr int TK_EQ = 272;
constexpr int TK_NE = 273;
constexpr int TK_GE = 274;
constexpr int TK_SHL = 275;
constexpr int TK_SHR = 276;
constexpr int TK_ANDAND = 277;
constexpr int TK_OROR = 278;
constexpr int TK_INC = 279;
constexpr int TK_DEC = 280;
constexpr int TK_ADDEQ = 281;
constexpr int TK_SUBEQ = 282;
constexpr int TK_MULEQ = 283;
constexpr int TK_DIVEQ = 284;
constexpr int TK_REMEQ = 285;
constexpr int TK_ANDEQ = 286;
constexpr int TK_OREQ = 287;
constexpr int TK_XOREQ = 288;
constexpr int TK_SHLEQ = 289;
constexpr int TK_SHREQ = 290;
constexpr int TK_COLONCOLON = 291;
constexpr int TK_ARROW = 292;
constexpr int TK_LOCAL = 293;
constexpr int TK_GOTO = 294;
constexpr int TK_SWITCH = 295;
constexpr int TK_CASE = 296;
constexpr int TK_DEFAULT = 297;
constexpr int TK_EXTERN = 298;
constexpr int TK_METHOD = 299;
constexpr int TK_PROPERTY = 300;
constexpr int TK_TYPESPEC = 301;
constexpr int TK_LINKAGE = 302;
constexpr int TK_INCLUDE = 303;
constexpr int TK_ENTRY = 304;
constexpr int TK_GLOBAL = 305;
constexpr int TK_306 = 306;
constexpr int TK_PASCAL = 307;
constexpr int TK_BPT = 308;
constexpr int TK_FLOAT = 309;
constexpr int TK_FUNCTION = 310;
constexpr int TK_VAR = 311;
constexpr int TK_TRUE = 312;
constexpr int TK_FALSE = 313;
constexpr int TK_IN = 314;
constexpr int TK_USHR = 315;
constexpr int TK_USHREQ = 316;
constexpr int TK_NULL = 317;
constexpr int TK_TYPEOF = 318;
static_assert(TK_TYPEOF == 318 && TK_FLOAT == 309 && TK_OREQ == 287);

constexpr int kMaxIdent = 66;
constexpr int kMaxStringLit = 1025;
constexpr int kMaxNumberText = 507;
constexpr int kLineBuffer = 512;
constexpr int kMaxExpansions = 128;
constexpr int kMaxLoops = 10;
constexpr int kMaxCode = 196606;
constexpr int kMaxByteOperand = 255;
constexpr int kMaxConditionals = 31;
constexpr int kMaxDirectiveWord = 64;
// Include files nest at most this deep; a file that includes itself ends with 4650.
constexpr int kMaxIncludeDepth = 32;

// Thrown by CompileError after the report; `id` is the message number.
struct CompileFailure {
  int id;
};

const char *TokenName(int token);
// The keyword's token, or TK_IDENT.
int KeywordToken(const char *text);

struct InputSource {
  std::unique_ptr<Stream> stream;
  std::string name;
  int line = 0;
  char buf[kLineBuffer] = {0};
  int pos = 0;
  bool ended = false;
  bool continues = false;
};

struct Loop {
  int breakChain = 0;     // forward jumps to the loop's end
  int continueChain = 0;  // forward jumps to the continue point (when not yet known)
  int continueAt = -1;    // the continue point when known
  int switches = 0;       // switches open around the loop (their values are on the stack)
};

struct CodeBuffer {
  std::vector<uint8_t> code;
  std::vector<JVQValue> lits;      // 0 code, 1 class, 2 name, then the literals
  std::vector<std::string> args;   // "this" first, then the parameters as parsed
  std::vector<std::string> locals;
  struct Label {
    std::string name;
    int at;
    int switches;  // switches open where the label or the goto stands
  };
  std::vector<Label> labels, gotos;
  std::vector<Loop> loops;
  // Indexes beside the literal list: strings by text, symbols by record (rebuilt after a
  // collection moved records).
  std::unordered_map<std::string, int> stringLits;
  std::unordered_map<uint32_t, int> symbolLits;
  size_t symbolLitsEpoch = 0;
  int switches = 0;  // open switches, each holding its value on the stack
  JVQValue sym;
  bool outer = false;
};


struct CompileContext {
  // lexer state
  char ident[kMaxIdent + 1] = {0};
  std::string str;
  int32_t intValue = 0;
  double floatValue = 0;
  int pushedChar = 0;
  int pushedTokens[2] = {0, 0};
  int nPushed = 0;
  struct Expansion {
    std::string text;
    size_t pos = 0;
    int saved = 0;  // the pushed-back character when the expansion began
    int depth = 1;  // 1 + the depth of the expansion the macro's name was read from
  };
  std::vector<Expansion> expansions;
  int rawMode = 0;
  int noKeyword = 0;
  std::vector<std::unique_ptr<InputSource>> sources;  // newest last
  // preprocessor: each name's definitions, newest last
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<std::string>, NameHash, std::equal_to<>> macros;
  // First bytes of every name ever defined: most identifiers are turned away without a lookup.
  uint64_t macroFirst[4] = {0, 0, 0, 0};
  bool active = true;
  std::vector<uint8_t> conditionals;
  // parser state
  std::vector<std::unique_ptr<CodeBuffer>> buffers;  // innermost last
  int loopDepth = 0;
  int governed = 0;
  int forInDepth = 0;
  int includeDepth = 0;
  // "$sym" by name folded to lower case, first match as in the chain: name resolution without a
  // walk of every global. Filled on the first lookup; the compile is the only writer meanwhile.
  std::unordered_map<std::string, JVQValue> globals;
  bool globalsIndexed = false;
};

// Lexer.
int ReadSourceLine(CompileContext &cx);
int NextToken(CompileContext &cx);
int GetToken(CompileContext &cx);
void PushBackToken(CompileContext &cx, int token);
void LexerReset(CompileContext &cx);
void PushSource(CompileContext &cx, Stream *s, const std::string &name, int line, bool continues);
void PopSource(CompileContext &cx);

// Preprocessor: handles a directive line or blanks an inactive one (writes a zero at its start).
void PreprocessDirective(CompileContext &cx, char *line);
const std::string *FindMacro(CompileContext &cx, std::string_view name);

// Diagnostics.
[[noreturn]] void CompileError(CompileContext &cx, int id, ...);
void CompileWarning(CompileContext &cx, int id, ...);

// The outer-scope counter: raised by the compile entries for a compile and the run of "$Outer"
// after it (compiles nest, so it counts). While it is above zero the top level compiles its
// statements and global initializers into "$Outer"; at zero a compile takes declarations only
// (a statement is 4614, an initializer 4648).
class OuterScope {
 public:
  OuterScope();
  ~OuterScope();
  OuterScope(const OuterScope &) = delete;
  OuterScope &operator=(const OuterScope &) = delete;
  static int Level();
};

// Compile entry: 1 compiled, -1 compile error, 0 no stream. Takes ownership of the stream.
int CompileStream(CompileContext &cx, Stream *s, const std::string &name, int line);
// The entries behind _CompileString and _CompileFile: 1 compiled and "$Outer" ran, -1 a compile
// error, 0 (file only) the file could not be opened.
int CompileString(const char *text);
int CompileFile(const char *path);
// Enters "_CompileString" and "_CompileFile" for scripts. JVQInit calls it whenever the compiler
// is linked (through jvq_install_compiler).
void InstallCompiler();

// The names of the function being compiled, for its listing: "A%02d name" per argument, then
// "T%02d name" per temporary. Nothing when no function is being compiled.
void ListArgsAndTemps(const CompileContext &cx, Stream *s);

}  // namespace jvq

extern "C" void jvq_install_compiler();
