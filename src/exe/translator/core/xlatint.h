// Inside the translation core: its process-wide state, the output writer, error reporting, the
// tables, the tokeniser and expression translator, the argument translators and the handlers.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace xlat {

// Names of generated functions are kept to this many characters.
constexpr size_t kMaxName = 31;

// ---- keyword lists -------------------------------------------------------------------------
struct KwList {
  const char *const *items;
  int count;
};

extern const KwList kwDo, kwOnEvents, kwOnEventNames, kwWait, kwAnswer, kwConfig, kwDde, kwIgnore, kwLearn,
    kwSession, kwProtocol, kwAttributes, kwColours, kwSet, kwOnOff, kwTrans, kwPaste, kwScreen, kwMenuVerbs,
    kwMenuShow, kwMenuEntry, kwEmulate, kwCharset, kwXprot, kwMode, kwParity, kwCursor, kwKeyboard,
    kwVidblink, kwVidcard, kwVidout, kwVidunder, kwCapture, kwSetkey, kwFileOptions;

// The word, upper-cased (ASCII), equals the keyword or is a proper prefix of it of at least 4
// characters. An empty word never matches.
bool xlatkwmatch(std::string_view word, std::string_view keyword);
// Skips blanks and TABs, takes a word up to a blank, TAB or comma and gives the index of the
// first entry it matches; -1 none, -2 no word (cursor unchanged). After a word the cursor stands
// behind it and the blanks and TABs after it.
int tokmatch(const std::string &text, size_t &cursor, const KwList &list);
// Error 1218 with the list's entries as choices; returns the error output's value (not 0).
int tokexpect(const KwList &list);
// The choices text of a list: "A, B or C".
std::string kwchoices(const KwList &list);

// ---- statement, function and system-variable tables --------------------------------------
using Handler = int (*)(const std::string &rest);
struct StatementRow {
  const char *keyword;
  Handler handler;      // own logic, or null for the generic forms below
  const char *routine;  // xlatargs or xlatcall routine
  const char *signature;
  const KwList *list;  // keyword operand (xlatcall) when given
};
const StatementRow *statementTable(int *count);
// The first row whose keyword the word matches, or null.
const StatementRow *findStatement(std::string_view word);

struct FunctionRow {
  const char *name;
  int args;
};
const FunctionRow *functionTable(int *count);
// The built-in function of a lower-case name, or null.
const FunctionRow *findFunction(std::string_view name);

struct SysVarRow {
  const char *name;
  bool assignable;
};
const SysVarRow *findSysVar(std::string_view name);

// ---- state -------------------------------------------------------------------------------
struct State {
  std::string mainName;
  std::string funcPrefix;
  int indent = 0;
  bool commentsOn = true;
  bool mainHeadWritten = false;
  bool insideOn = false;
  int forLevel = 0;
  int errorCount = 0;
  int lastErrorId = 0;
  std::string lastErrorText;
  FILE *out = nullptr;
  std::string memory;
  std::string currentStatement;
  bool consoleToTrace = false;
  bool waitAfterError = false;
};
State &state();

// ---- output, console and errors ----------------------------------------------------------
// Writes a formatted piece to the output file or the memory buffer.
void xlatout(const char *format, ...) __attribute__((format(printf, 1, 2)));
void xlatoutText(std::string_view text);
// One TAB per indent level.
void xlatindent();
// An indented statement line.
void xlatline(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A console line (already formatted), to standard output or the trace.
void xlatconsole(const std::string &text);
// The console message of an id formatted with the values.
void xlatconmsg(int id, ...);
// The text of a message id (the strings library's fallback when it has none).
std::string xlatmsgtext(int id);
std::string xlatformat(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Translation error: comment lines in the output, console lines, last error, error count.
void xlaterror(int id, ...);
// Syntax error in an expression: message 440 at the error position, then xlaterror, and the
// expression is abandoned (throws SyntaxAbort, caught by the expression's entry).
[[noreturn]] void xlatsyntax(int id);
struct SyntaxAbort {};
// Statement error: the shared error output and a trace line with the routine; returns non-zero.
int xlatstmterror(const char *routine, int line, int id, ...);

// ---- tokeniser and expressions -----------------------------------------------------------
enum class Tok { None, End, Number, Logical, String, Ident, Add, Mul, Cmp, Not, OrXor, And, Shift, Punct };
struct Token {
  Tok kind = Tok::None;
  long value = 0;
  std::string text;
};
struct Lexer {
  std::string line;
  size_t pos = 0;       // after the current token
  size_t tokStart = 0;  // start of the current token (the error position)
  Token tok;
};
Lexer &lexer();
// Reads the next token into the lexer's current token.
void xlattoken();
// Starts reading a text (position 0, no current token).
void xlatbegin(const std::string &text);
// Raw readers go on here: the start of the current token, or the position when there is none.
size_t xlatrawpos();
// Sets the position for the next token and forgets the current one.
void xlatsetpos(size_t pos);
bool tokIsPunct(char c);
// The end of the text, or a "!" that starts a trailing comment.
bool tokIsEnd();

// Expression (from the start of text when given, else from the current token). 1, or 0 when a
// syntax error abandoned it.
int xlatexpr(std::string &out, const std::string *text);
// Variable as an assignment target; setvarForm tells whether it is assigned through wzk_setvar.
int xlatvar(std::string &out, const std::string *text, bool *setvarForm = nullptr);

// ---- argument translators (positions in the lexer's line) --------------------------------
int xlatkey(std::string &out, size_t &pos);
int xlattext(std::string &out, size_t &pos, char closing);
int xlatfilename(std::string &out, size_t &pos);
int xlatfilespec(std::string &out, size_t &pos);
int xlatword(std::string &out, size_t &pos);
int xlatkeyword(std::string &out, const std::string &text, size_t &pos, const KwList &list);
int xlatsubst(const std::string &raw, std::string &out, bool doubleBackslashes);
int xlatmacros(const std::string &line, std::string &out);
// A JVQ string literal of the bytes.
std::string xlatquote(std::string_view bytes);

// ---- handlers ----------------------------------------------------------------------------
int xlatargs(const std::string &text, const char *routine, const char *signature);
int xlatcall(const std::string &text, const char *routine, const KwList &list);
int xlatcmd(const std::string &line);
// Procedure reference to the name of its function; false after error 4004.
bool convprocname(const std::string &reference, std::string &out);
void xlatendfunction(bool onBlock);

int c_at(const std::string &rest);
int c_menu(const std::string &rest);

}  // namespace xlat
