// The tokeniser and the expression translator. The old language has no truth type: true is -1,
// and its and, or, xor and not work bit by bit. A comparison becomes the negated JVQ comparison
// (so a true one gives -1) and not becomes the bitwise complement.
#include <cstdint>
#include <cstring>

#include "exe/translator/core/xlatint.h"
#include "util/escape.h"

namespace xlat {

// Operand with its optional index (the level below the multiplicative operators).
void indexLevel(std::string &out);

namespace {

// Identifiers longer than this are an error of the old language.
constexpr size_t kMaxIdent = 10;

// The numbers index kCmpText, so both lists must stay in the same order. A Cmp token carries one
// of them as its value, from kWordOps or from xlattoken, and cmpLevel looks the operator text up
// with it.
enum Cmp { kEq, kLt, kGt, kNe, kLe, kGe };
const char *const kCmpText[] = {" == ", " < ", " > ", " != ", " <= ", " >= "};

// What value means depends on kind: a Cmp number for a comparison, the operator character for Mul,
// 0 or -1 for a logical constant. For Shift, 1 means right, and for OrXor, 1 means xor.
struct WordOp {
  const char *word;
  Tok kind;
  long value;
};
// Sorted; found by exact match of the lower-cased identifier.
const WordOp kWordOps[] = {
    {"and", Tok::And, 0},   {"eq", Tok::Cmp, kEq},  {"f", Tok::Logical, 0},  {"false", Tok::Logical, 0},
    {"ge", Tok::Cmp, kGe},  {"gt", Tok::Cmp, kGt},  {"le", Tok::Cmp, kLe},   {"lt", Tok::Cmp, kLt},
    {"mod", Tok::Mul, '%'}, {"ne", Tok::Cmp, kNe},  {"not", Tok::Not, 0},    {"or", Tok::OrXor, 0},
    {"shl", Tok::Shift, 0}, {"shr", Tok::Shift, 1}, {"t", Tok::Logical, -1}, {"true", Tok::Logical, -1},
    {"xor", Tok::OrXor, 1},
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Past the end it gives '\0', so the scanners can look one character ahead without a bounds check.
// They take '\0' as the end of the line.
char charAt(size_t i) {
  const std::string &line = lexer().line;
  return i < line.size() ? line[i] : '\0';
}

// The variable context of the next primary (an assignment target); the primary consumes it, so
// everything nested inside it is read as a value.
bool g_varContext = false;
// Set by primary when the target is a system variable or a "$" argument, whose output is not a
// plain variable name. xlatvar clears it first and hands it to its caller.
bool g_setvarForm = false;

Token makeToken(Tok kind, long value, std::string text = {}) { return Token{kind, value, std::move(text)}; }

// Digits, with one switch to hexadecimal by "x": 0x1F is 31 and 12x3 is 195.
void readNumber(size_t &p) {
  // Unsigned, so too many digits wrap instead of overflowing. The final cast makes it a signed
  // 32-bit number: 0xFFFFFFFF comes out as -1.
  uint32_t value = 0;
  bool hex = false;
  for (;;) {
    char c = charAt(p);
    if (isDigit(c)) {
      value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(c - '0');
    } else if ((c == 'x' || c == 'X') && !hex) {
      hex = true;
    } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      // The letters a to f directly behind decimal digits are an error, so 12a fails. Any other
      // letter just ends the number: 12g is the number 12 followed by the identifier g.
      if (!hex) xlatsyntax(1183);
      value = value * 16u + static_cast<uint32_t>(lower(c) - 'a' + 10);
    } else {
      break;
    }
    ++p;
  }
  lexer().pos = p;
  lexer().tok = makeToken(Tok::Number, static_cast<long>(static_cast<int32_t>(value)));
}

// text holds what the caller has already taken, "$" or nothing, and it counts towards kMaxIdent.
// Letters are lower-cased as they are added, which makes keywords and names independent of case.
void readIdent(size_t &p, std::string text) {
  for (;;) {
    char c = charAt(p);
    if (!isLetter(c) && !isDigit(c) && c != '_') break;
    if (text.size() == kMaxIdent) xlatsyntax(1184);
    text += lower(c);
    ++p;
  }
  lexer().pos = p;
  for (const WordOp &op : kWordOps)
    if (text == op.word) {
      lexer().tok = makeToken(op.kind, op.value, text);
      return;
    }
  lexer().tok = makeToken(Tok::Ident, 0, std::move(text));
}

// p is at the opening quote. The parser fills a length-prefixed buffer, so the text is built from
// the count in buffer[0] and may contain zero bytes. No end, or no progress, is reported as 1181.
void readString(size_t p) {
  Lexer &lx = lexer();
  unsigned char buffer[258];
  const char *start = lx.line.c_str() + p;
  const char *end = ParseEscapedToPString(start, buffer, 0);
  if (!end || end == start) xlatsyntax(1181);
  lx.pos = p + static_cast<size_t>(end - start);
  lx.tok = makeToken(Tok::String, 0, std::string(reinterpret_cast<char *>(buffer + 1), buffer[0]));
}

}  // namespace

// The one lexer all parsing functions share. Starting on a new text with xlatbegin discards the
// position in the previous one.
Lexer &lexer() {
  static Lexer lx;
  return lx;
}

void xlatbegin(const std::string &text) {
  Lexer &lx = lexer();
  lx.line = text;
  lx.pos = 0;
  lx.tokStart = 0;
  lx.tok = Token{};
}

// Where unread text starts. A token that was fetched but not yet used counts as unread: when "a"
// of "a b" has been parsed, "b" is already in tok and pos is 3, but the result is 2.
size_t xlatrawpos() {
  const Lexer &lx = lexer();
  return lx.tok.kind == Tok::None ? lx.pos : lx.tokStart;
}

// The token held has to be dropped as well, since it was read at the old position.
void xlatsetpos(size_t pos) {
  Lexer &lx = lexer();
  lx.pos = pos;
  lx.tokStart = pos;
  lx.tok = Token{};
}

bool tokIsPunct(char c) { return lexer().tok.kind == Tok::Punct && lexer().tok.value == c; }

// A "!" where an operator could stand begins a trailing comment and so ends the statement. The
// word "not" gives the same token kind, hence the look at the source character; "!=" is a Cmp
// token and does not end anything.
bool tokIsEnd() {
  const Lexer &lx = lexer();
  return lx.tok.kind == Tok::End || (lx.tok.kind == Tok::Not && charAt(lx.tokStart) == '!');
}

// Replaces the current token with the next one, leaving tokStart at its first character and pos
// behind its last. At the end of the line pos stays put, so further calls give End again.
void xlattoken() {
  Lexer &lx = lexer();
  size_t p = lx.pos;
  while (isBlank(charAt(p))) ++p;
  lx.tokStart = p;
  char c = charAt(p);
  if (c == '\0') {
    lx.pos = p;
    lx.tok = makeToken(Tok::End, 0);
    return;
  }
  if (isDigit(c)) return readNumber(p);
  if (isLetter(c) || c == '_') return readIdent(p, {});
  if (c == '$') {
    // Only the first character after "$" is checked here. $12 therefore becomes one token, which
    // primary refuses because it takes a single digit.
    if (!isDigit(charAt(p + 1))) xlatsyntax(1182);
    ++p;
    return readIdent(p, "$");
  }
  if (c == '"' || c == '\'') return readString(p);
  char n = charAt(p + 1);
  Token t;
  size_t len = 1;
  switch (c) {
    case '+':
    case '-':
      t = makeToken(Tok::Add, c);
      break;
    case '%':
    case '*':
    case '/':
      t = makeToken(Tok::Mul, c);
      break;
    case '=':
      t = makeToken(Tok::Cmp, kEq);
      break;
    case '<':
      if (n == '>')
        t = makeToken(Tok::Cmp, kNe), len = 2;
      else if (n == '=')
        t = makeToken(Tok::Cmp, kLe), len = 2;
      else if (n == '<')
        t = makeToken(Tok::Shift, 0), len = 2;
      else
        t = makeToken(Tok::Cmp, kLt);
      break;
    case '>':
      if (n == '=')
        t = makeToken(Tok::Cmp, kGe), len = 2;
      else if (n == '>')
        t = makeToken(Tok::Shift, 1), len = 2;
      else
        t = makeToken(Tok::Cmp, kGt);
      break;
    case '!':
      if (n == '=')
        t = makeToken(Tok::Cmp, kNe), len = 2;
      else
        t = makeToken(Tok::Not, 0);
      break;
    case '|':
      t = makeToken(Tok::OrXor, 0);
      break;
    case '^':
      t = makeToken(Tok::OrXor, 1);
      break;
    case '&':
      t = makeToken(Tok::And, 0);
      break;
    case '(':
    case ')':
    case ',':
    case ';':
    case '[':
    case ']':
      t = makeToken(Tok::Punct, c);
      break;
    default:
      xlatsyntax(1182);
  }
  lx.pos = p + len;
  lx.tok = std::move(t);
}

std::string xlatquote(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Always three octal digits, so a digit that follows in the text cannot be read as part of
        // the escape: byte 1 before "7" gives \0017. A double quote becomes \042.
        if (c < 32 || c > 126 || c == '"')
          out += xlatformat("\\%03o", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

// The parser has one function per precedence level, from orLevel, the loosest, down to primary.
// Each appends its translation to out and leaves the first token it cannot use in the lexer for
// its caller.
void orLevel(std::string &out);

void primary(std::string &out) {
  Lexer &lx = lexer();
  const bool var = g_varContext;
  g_varContext = false;
  // A reference to the live token: xlattoken overwrites it, so anything needed from it must be
  // used or copied before moving on.
  Token &t = lx.tok;
  switch (t.kind) {
    case Tok::Number:
      out += xlatformat("%ld", t.value);
      xlattoken();
      return;
    case Tok::Logical:
      out += t.value ? "(-1)" : "(0)";
      xlattoken();
      return;
    case Tok::String:
      out += xlatquote(t.text);
      xlattoken();
      return;
    // The sign binds tighter than any binary operator: "not a = b" becomes -(~a == b). The blank
    // before "-" keeps two signs apart, as "--" would be another operator.
    case Tok::Add:
    case Tok::Not: {
      // The script compiler knows no unary plus: the operand stands alone.
      std::string sign = t.kind == Tok::Not ? "~" : (t.value == '+' ? " " : " -");
      xlattoken();
      std::string operand;
      indexLevel(operand);
      out += sign + operand;
      return;
    }
    case Tok::Punct:
      if (t.value == '(') {
        xlattoken();
        std::string inner;
        orLevel(inner);
        if (!tokIsPunct(')')) xlatsyntax(1165);
        xlattoken();
        out += "(" + inner + ")";
        return;
      }
      // This switch relies on xlatsyntax not returning; otherwise control would run on into the
      // next case.
      if (t.value == ')') xlatsyntax(1167);
      xlatsyntax(1168);
    case Tok::End:
      xlatsyntax(1166);
    case Tok::Ident:
      break;
    default:
      xlatsyntax(1168);
  }
  const std::string name = t.text;
  if (const FunctionRow *fn = findFunction(name)) {
    xlattoken();
    if (!tokIsPunct('(')) xlatsyntax(1169);
    xlattoken();
    out += "wzf_" + name + "(";
    // The table fixes the number of arguments, and too few or too many are errors. Without
    // arguments the parentheses are still required.
    for (int i = 0; i < fn->args; ++i) {
      if (i > 0) {
        if (!tokIsPunct(',')) xlatsyntax(1170);
        xlattoken();
        out += ", ";
      } else {
        out += " ";
      }
      std::string arg;
      orLevel(arg);
      out += arg;
    }
    if (!tokIsPunct(')')) xlatsyntax(1171);
    xlattoken();
    out += ")";
    return;
  }
  if (name[0] == '_') {
    if (const SysVarRow *sv = findSysVar(name)) {
      if (!var) {
        // The name brings its own underscore: _abc is read as wzi_abc(), while as a target it
        // becomes the quoted name "_abc".
        out += "wzi" + name + "()";
      } else {
        if (!sv->assignable) xlatsyntax(1164);
        out += "\"" + name + "\"";
        g_setvarForm = true;
      }
    } else if (name.size() == 2 && isDigit(name[1]) && !var) {
      out += xlatformat("wzk_strarg(_arg(%c))", name[1]);
    } else {
      xlatsyntax(1164);
    }
    xlattoken();
    return;
  }
  if (name[0] == '$') {
    if (name.size() != 2 || !isDigit(name[1])) xlatsyntax(1164);
    if (var) {
      out += xlatformat("wzk_strarg(_arg(%c))", name[1]);
      g_setvarForm = true;
    } else {
      out += xlatformat("wzk_macroarg(_arg(%c))", name[1]);
    }
    xlattoken();
    return;
  }
  out += name;
  xlattoken();
}

}  // namespace

// Takes one index at most. The index is read as a value even in an assignment target, because
// primary has already cleared g_varContext.
void indexLevel(std::string &out) {
  primary(out);
  if (tokIsPunct('[')) {
    xlattoken();
    std::string index;
    orLevel(index);
    if (!tokIsPunct(']')) xlatsyntax(1163);
    xlattoken();
    out += "[" + index + "]";
  }
}

namespace {

// An operand of an expression: a "(" after it would be the call of a function that is none of
// the built-in ones. (An assignment target may be followed by an expression in parentheses.)
void operandLevel(std::string &out) {
  indexLevel(out);
  if (tokIsPunct('(')) xlatsyntax(1143);
}

void mulLevel(std::string &out) {
  operandLevel(out);
  while (lexer().tok.kind == Tok::Mul) {
    char op = static_cast<char>(lexer().tok.value);
    xlattoken();
    std::string right;
    operandLevel(right);
    out += std::string(" ") + op + " " + right;
  }
}

void addLevel(std::string &out) {
  mulLevel(out);
  while (lexer().tok.kind == Tok::Add) {
    char op = static_cast<char>(lexer().tok.value);
    xlattoken();
    std::string right;
    mulLevel(right);
    out += std::string(" ") + op + " " + right;
  }
}

void shiftLevel(std::string &out) {
  addLevel(out);
  while (lexer().tok.kind == Tok::Shift) {
    const char *op = lexer().tok.value ? " >>> " : " << ";
    xlattoken();
    std::string right;
    addLevel(right);
    out += op + right;
  }
}

// One comparison at most: a second one ends the expression.
void cmpLevel(std::string &out) {
  // Collected apart from out, because "-(" must go in front of it if a comparison follows.
  std::string left;
  shiftLevel(left);
  if (lexer().tok.kind != Tok::Cmp) {
    out += left;
    return;
  }
  const char *op = kCmpText[lexer().tok.value];
  xlattoken();
  std::string right;
  shiftLevel(right);
  out += "-(" + left + op + right + ")";
}

// Bitwise "&" serves as a logical and because comparisons give -1 or 0: -1 & -1 is -1, and -1 & 0
// is 0.
void andLevel(std::string &out) {
  cmpLevel(out);
  while (lexer().tok.kind == Tok::And) {
    xlattoken();
    std::string right;
    cmpLevel(right);
    out += " & " + right;
  }
}

void orLevel(std::string &out) {
  andLevel(out);
  while (lexer().tok.kind == Tok::OrXor) {
    const char *op = lexer().tok.value ? " ^ " : " | ";
    xlattoken();
    std::string right;
    andLevel(right);
    out += op + right;
  }
}

}  // namespace

// Without text it continues in the current line. On success it returns 1 and leaves the token
// behind the expression for the caller to check; after a syntax error it returns 0 and out is
// unchanged.
int xlatexpr(std::string &out, const std::string *text) {
  g_varContext = false;
  try {
    if (text) xlatbegin(*text);
    // A token already held is the first one of the expression; fetching another would lose it.
    if (lexer().tok.kind == Tok::None) xlattoken();
    std::string result;
    orLevel(result);
    out = std::move(result);
    return 1;
  } catch (const SyntaxAbort &) {
    return 0;
  }
}

// Translates an assignment target, with the same use of text and the same results as xlatexpr.
// setvarForm may be null and is written only on success.
int xlatvar(std::string &out, const std::string *text, bool *setvarForm) {
  g_setvarForm = false;
  try {
    if (text) xlatbegin(*text);
    if (lexer().tok.kind == Tok::None) xlattoken();
    g_varContext = true;
    std::string result;
    indexLevel(result);
    out = std::move(result);
    if (setvarForm) *setvarForm = g_setvarForm;
    return 1;
  } catch (const SyntaxAbort &) {
    g_varContext = false;
    return 0;
  }
}

}  // namespace xlat
