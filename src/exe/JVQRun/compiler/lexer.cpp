// Lexer: characters from the line buffer of the innermost input source, tokens for the parser.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "exe/JVQRun/compiler/compiler.h"

namespace jvq {

namespace {

// Indexed by token code minus 256, so the order must follow the TK_ constants. The empty entry
// holds the place of 306.
const char *const kTokenNames[] = {
    "<string>", "<identifier>", "<integer>", "class", "static", "if", "else", "while", "return",
    "for", "break", "continue", "do", "new", "nil", "<=", "==", "!=", ">=", "<<", ">>", "&&", "||",
    "++", "--", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "::", "->", "local",
    "goto", "switch", "case", "default", "extern", "method", "property", "<typespec>",
    "<linkage>", "include", "entry", "global", "", "pascal", "_bpt", "<float>", "function", "var",
    "true", "false", "in", ">>>", ">>>=", "null", "typeof"};
// Checks the count only (318 - 256 + 1); two swapped names would pass unnoticed.
static_assert(sizeof(kTokenNames) / sizeof(kTokenNames[0]) == 63);

// Several words may share one token: "int" and "string" both give 301, and only cx.ident still
// tells them apart.
struct Keyword {
  const char *text;
  int token;
};
// Ascending byte order: the search stops at the first row greater than the word.
const Keyword kKeywords[] = {
    {"#include", 303}, {"_bpt", 308},      {"bool", 301},     {"break", 266},    {"bstring", 301},
    {"builtin", 302},  {"case", 296},      {"class", 259},    {"continue", 267}, {"default", 297},
    {"dll", 302},      {"do", 268},        {"double", 301},   {"else", 262},     {"entry", 304},
    {"extern", 298},   {"false", 313},     {"farstring", 301}, {"float", 301},   {"for", 265},
    {"function", 310}, {"global", 305},    {"goto", 294},     {"hwnd", 301},     {"if", 261},
    {"in", 314},       {"int", 301},       {"lib", 302},      {"local", 293},    {"long", 301},
    {"method", 299},   {"mstring", 301},   {"new", 269},      {"nil", 270},      {"null", 317},
    {"object", 301},   {"pascal", 307},    {"property", 300}, {"return", 264},   {"static", 260},
    {"string", 301},   {"switch", 295},    {"true", 312},     {"typeof", 318},   {"value", 301},
    {"var", 311},      {"varargs", 301},   {"void", 301},     {"while", 263},    {"\xff", 0}};
// The count includes the closing sentinel; a new keyword must go in at its sorted place and raise
// this number.
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 50);

int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// There is room for one character, and zero means none. End of input is -1, so it can be pushed
// back like a character.
void Unread(CompileContext &cx, int c) { cx.pushedChar = c; }

// Collects the digits as text first and converts them at the end. A leading 0 means octal until an
// x turns it to hexadecimal: 017 gives 15 and 0x1F gives 31, while 08 is error 4603. An exponent
// needs a point before it, since the e in 1e5 counts as a stray hexadecimal digit and is refused;
// 1.0e5 is a float.
int ReadNumber(CompileContext &cx, int c) {
  std::string text;
  bool hex = false, octal = false, isFloat = false;
  auto add = [&](int ch) {
    // The collected text is bounded; a longer literal is reported, never overrun.
    if (static_cast<int>(text.size()) >= kMaxNumberText) CompileError(cx, 4603);
    text += static_cast<char>(ch);
  };
  if (c != '.') {
    octal = (c == '0');
    for (;;) {
      if (c == 'x' || c == 'X') {
        if (hex) break;
        hex = true;
        octal = false;
      } else if (std::isdigit(c)) {
        if (octal && c >= '8') CompileError(cx, 4603);
        add(c);
      } else if (HexDigit(c) >= 0) {
        if (!hex) CompileError(cx, 4603);
        add(c);
      } else {
        break;
      }
      c = ReadSourceLine(cx);
    }
  }
  if (c == '.' && !hex) {
    int n = ReadSourceLine(cx);
    // A point with no digit on either side is the plain '.' token. "1." passes as a float because
    // text already holds the 1.
    if (text.empty() && !std::isdigit(n)) {
      Unread(cx, n);
      return '.';
    }
    isFloat = true;
    add('.');
    c = n;
    while (c >= 0 && std::isdigit(c)) {
      add(c);
      c = ReadSourceLine(cx);
    }
    if (c == 'e' || c == 'E') {
      add(c);
      c = ReadSourceLine(cx);
      if (c == '+' || c == '-') {
        add(c);
        c = ReadSourceLine(cx);
      }
      while (c >= 0 && std::isdigit(c)) {
        add(c);
        c = ReadSourceLine(cx);
      }
    }
  }
  if (isFloat) {
    Unread(cx, c);
    cx.floatValue = std::strtod(text.c_str(), nullptr);
    return TK_FLOAT;
  }
  // A single L or U suffix is swallowed and does not change the value; any other character belongs
  // to the next token.
  if (c != 'L' && c != 'U') Unread(cx, c);
  uint32_t v = 0;
  if (hex || octal) {
    // Unsigned arithmetic keeps the low 32 bits, so 0xFFFFFFFF ends as -1. The leading 0 kept in
    // the text adds nothing.
    for (char d : text) v = v * (hex ? 16u : 8u) + static_cast<uint32_t>(HexDigit(d));
  } else {
    // Decimal literals past 32 bits wrap (as the hexadecimal and octal ones do); the
    // conversion is done unsigned so it never overflows.
    for (char d : text) v = v * 10u + static_cast<uint32_t>(d - '0');
  }
  cx.intValue = static_cast<int32_t>(v);
  return TK_INTEGER;
}

// Returns the character's value from 0 to 255, or -2 for a backslash at the end of a line, which
// joins the lines and adds nothing. \x takes one or two digits and an octal escape up to three, so
// \x41 and \101 both give 65. Any other escape, or the end of input after the backslash, is error
// 4604.
int ReadEscape(CompileContext &cx) {
  int c = ReadSourceLine(cx);
  switch (c) {
    case '\n': return -2;
    case '"': case '\'': case '\\': return c;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'x': {
      int d = HexDigit(ReadSourceLine(cx));
      if (d < 0) CompileError(cx, 4604);
      int n = ReadSourceLine(cx);
      int e = HexDigit(n);
      if (e < 0) {
        Unread(cx, n);
        return d;
      }
      return d * 16 + e;
    }
    default:
      if (c >= '0' && c <= '7') {
        int v = c - '0';
        for (int i = 0; i < 2; ++i) {
          int n = ReadSourceLine(cx);
          if (n < '0' || n > '7') {
            Unread(cx, n);
            break;
          }
          v = v * 8 + (n - '0');
        }
        // Three octal digits can reach 511; the mask keeps the low byte, so \777 gives 255.
        return v & 0xFF;
      }
      CompileError(cx, 4604);
  }
}

// Leaves the text in cx.str. It ends at the quote that opened it, so the other kind may stand
// inside, or at the end of input without an error. A bare newline becomes part of the text, and
// with rawMode set a backslash is an ordinary character.
int ReadString(CompileContext &cx, int quote) {
  cx.str.clear();
  bool cut = false;  // an escaped zero ends the text
  for (;;) {
    int c = ReadSourceLine(cx);
    if (c == -1 || c == quote) break;
    if (c == '\\' && cx.rawMode == 0) {
      c = ReadEscape(cx);
      if (c == -2) continue;
      if (c == 0) cut = true;
    }
    // Keeps reading to the closing quote without storing, so the lexer resumes behind the literal:
    // "ab\0cd" gives ab.
    if (cut) continue;
    // Literals longer than the string buffer are refused rather than cut or overrun.
    if (static_cast<int>(cx.str.size()) >= kMaxStringLit) CompileError(cx, 4604);
    cx.str += static_cast<char>(c);
  }
  return TK_STRING;
}

// '#' counts as a name character so that "#include" can reach the keyword table as one word.
bool IdentStart(int c) { return std::isalpha(c) || c == '_' || c == '$' || c == '#'; }
bool IdentChar(int c) { return IdentStart(c) || std::isdigit(c); }

}  // namespace

// Single-character names share one static buffer, so the next such call overwrites the text; copy
// it to keep it.
const char *TokenName(int token) {
  static char one[2];
  if (token == 0) return "<eof>";
  if (token >= 256 && token <= 318) return kTokenNames[token - 256];
  one[0] = static_cast<char>(token & 0xFF);
  one[1] = 0;
  return one;
}

// The rows are in ascending byte order (the last is the 0xFF sentinel), so a binary search finds
// what the in-order search that stops at the first greater row finds.
int KeywordToken(const char *text) {
  const Keyword *end = std::end(kKeywords) - 1;
  const Keyword *k = std::lower_bound(std::begin(kKeywords), end, text, [](const Keyword &row, const char *t) {
    return std::strcmp(row.text, t) < 0;  // strcmp compares as unsigned bytes
  });
  return k != end && std::strcmp(k->text, text) == 0 ? k->token : TK_IDENT;
}

// Drops whatever was read ahead, tokens as well as characters, so nothing from one source leaks
// into another. Positions inside the sources stay as they are.
void LexerReset(CompileContext &cx) {
  cx.pushedChar = 0;
  cx.nPushed = 0;
  cx.rawMode = 0;
  cx.noKeyword = 0;
  cx.expansions.clear();
}

void PushSource(CompileContext &cx, Stream *s, const std::string &name, int line, bool continues) {
  auto src = std::make_unique<InputSource>();
  src->stream.reset(s);
  src->name = name;
  src->line = line;
  src->continues = continues;
  cx.sources.push_back(std::move(src));
  LexerReset(cx);
}

void PopSource(CompileContext &cx) {
  if (!cx.sources.empty()) cx.sources.pop_back();
  LexerReset(cx);
}

// Returns one character, not a line, or -1 at the end. A pushed-back character comes first, then
// macro texts from the innermost out, then the line buffer, which is refilled from the stream when
// used up.
int ReadSourceLine(CompileContext &cx) {
  if (cx.pushedChar) {
    int c = cx.pushedChar;
    cx.pushedChar = 0;
    return c;
  }
  while (!cx.expansions.empty()) {
    CompileContext::Expansion &e = cx.expansions.back();
    if (e.pos < e.text.size()) return static_cast<signed char>(e.text[e.pos++]);
    // The character that followed the macro's name comes after its text: with N defined as 10,
    // "N;" reads as 1, 0, then ';'. It is copied before the pop, which destroys e.
    int saved = e.saved;
    cx.expansions.pop_back();
    if (saved) return saved;
  }
  for (;;) {
    if (cx.sources.empty()) return -1;
    // Looked up again on each round, because popping a source changes which one is innermost.
    InputSource &src = *cx.sources.back();
    signed char c = static_cast<signed char>(src.buf[src.pos]);
    if (c != 0) {
      ++src.pos;
      return c;
    }
    if (src.ended) {
      if (src.continues && cx.sources.size() > 1) {
        PopSource(cx);
        continue;
      }
      return -1;
    }
    int n = 0;
    bool counted = false;
    for (;;) {
      int ch = src.stream ? src.stream->getc() : -1;
      if (ch == -1) {
        src.ended = true;
        break;
      }
      // A line counts when it begins, so a last line without a newline has its own number.
      if (!counted) {
        ++src.line;
        counted = true;
      }
      if (ch == '\n') break;
      // 510 characters, the added newline and the closing zero fill the 512-byte buffer. The text
      // is closed and pos set to its end first, because the error report prints the buffer and
      // places the caret by pos.
      if (n >= kLineBuffer - 2) {
        src.buf[n] = 0;
        src.pos = n;
        CompileError(cx, 4622);
      }
      src.buf[n++] = static_cast<char>(ch);
    }
    if (n == 0 && src.ended) {
      src.buf[0] = 0;
      src.pos = 0;
      continue;
    }
    // Added even to a last line that had none, so a line always ends in a newline for the code
    // that reads it.
    src.buf[n++] = '\n';
    src.buf[n] = 0;
    src.pos = 0;
    // A line blanked here has a zero at its start, so the next round finds the buffer empty and
    // fetches another line.
    PreprocessDirective(cx, src.buf);
  }
}

// Loops until a real token turns up; blanks, comments and replaced macro names start it over.
// Operators take the longest match one character at a time: >>>= passes through >, >> and >>>, and
// each failed test pushes its character back for the next one.
int NextToken(CompileContext &cx) {
  for (;;) {
    int c = ReadSourceLine(cx);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == -1) return TK_EOF;
    auto next = [&](int want) {
      int n = ReadSourceLine(cx);
      if (n == want) return true;
      Unread(cx, n);
      return false;
    };
    switch (c) {
      case '!': return next('=') ? TK_NE : '!';
      case '&': if (next('&')) return TK_ANDAND; return next('=') ? TK_ANDEQ : '&';
      case '*': return next('=') ? TK_MULEQ : '*';
      case '+': if (next('+')) return TK_INC; return next('=') ? TK_ADDEQ : '+';
      case '-':
        if (next('-')) return TK_DEC;
        if (next('=')) return TK_SUBEQ;
        return next('>') ? TK_ARROW : '-';
      case '%': return next('=') ? TK_REMEQ : '%';
      case ':': return next(':') ? TK_COLONCOLON : ':';
      case '<':
        if (next('<')) return next('=') ? TK_SHLEQ : TK_SHL;
        return next('=') ? TK_LE : '<';
      case '=': return next('=') ? TK_EQ : '=';
      case '>':
        if (next('=')) return TK_GE;
        if (next('>')) {
          if (next('=')) return TK_SHREQ;
          if (next('>')) return next('=') ? TK_USHREQ : TK_USHR;
          return TK_SHR;
        }
        return '>';
      case '^': return next('=') ? TK_XOREQ : '^';
      case '|': if (next('=')) return TK_OREQ; return next('|') ? TK_OROR : '|';
      case '/': {
        int n = ReadSourceLine(cx);
        if (n == '/') {
          do n = ReadSourceLine(cx); while (n != '\n' && n != -1);
          continue;
        }
        if (n == '*') {
          // Comments do not nest; one still open at the end of the input ends there.
          int prev = 0;
          for (;;) {
            n = ReadSourceLine(cx);
            if (n == -1 || (prev == '*' && n == '/')) break;
            prev = n;
          }
          continue;
        }
        if (n == '=') return TK_DIVEQ;
        Unread(cx, n);
        return '/';
      }
      case '"': case '\'': return ReadString(cx, c);
      default: break;
    }
    if (std::isdigit(c) || c == '.') return ReadNumber(cx, c);
    if (IdentStart(c)) {
      // Where the name began: a macro met in a macro's text nests one level deeper.
      int depth = 0;
      // Taken before the rest of the name is read, because reading past its last character can
      // already pop the expansion it came from.
      if (!cx.expansions.empty()) depth = cx.expansions.back().depth;
      int n = 0;
      while (IdentChar(c)) {
        if (n >= kMaxIdent) CompileError(cx, 4620);
        cx.ident[n++] = static_cast<char>(c);
        c = ReadSourceLine(cx);
      }
      cx.ident[n] = 0;
      Unread(cx, c);
      if (const std::string *text = FindMacro(cx, cx.ident)) {
        if (text->empty()) continue;
        // Counts nesting by depth, not by the size of the stack: a macro A defined as A is popped
        // before its text is replaced again, so the stack would stay small while the loop ran
        // forever. The depth still rises by one each time and ends it at 128.
        if (depth >= kMaxExpansions) CompileError(cx, 4630);
        CompileContext::Expansion e;
        e.text = *text;
        // The pushed-back character moves into the expansion; left in pushedChar, it would be read
        // before the macro's text.
        e.saved = cx.pushedChar;
        e.depth = depth + 1;
        cx.pushedChar = 0;
        cx.expansions.push_back(std::move(e));
        continue;
      }
      // Macros are still replaced in this mode; only the keyword lookup is skipped, so "if" comes
      // back as a name.
      if (cx.noKeyword) return TK_IDENT;
      return KeywordToken(cx.ident);
    }
    // Characters come through signed char, so a byte such as 0xE9 arrives as -23; the mask
    // restores 233 and keeps it clear of the named tokens.
    return c & 0xFF;
  }
}

// Pushed-back tokens return newest first. Only the code comes back: ident, str and the number
// fields still hold what the lexer stored last.
int GetToken(CompileContext &cx) {
  if (cx.nPushed > 0) return cx.pushedTokens[--cx.nPushed];
  return NextToken(cx);
}

void PushBackToken(CompileContext &cx, int token) {
  // Two tokens can wait at most; a third is not kept, so callers must stay within two.
  if (cx.nPushed < 2) cx.pushedTokens[cx.nPushed++] = token;
}

}  // namespace jvq
