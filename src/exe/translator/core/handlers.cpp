// Statement handlers: the generic argument engine, keyword operands, block statements and the
// statements with logic of their own; then the statement table that dispatches to them.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "exe/translator/core/xlatint.h"

namespace xlat {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Gives '\0' for an index past the end, so callers can peek at the next character without testing
// the length first. skipBlanks relies on this to stop at the end of the text, since '\0' is not a
// blank.
char at(const std::string &text, size_t i) { return i < text.size() ? text[i] : '\0'; }

size_t skipBlanks(const std::string &text, size_t p) {
  while (isBlank(at(text, p))) ++p;
  return p;
}

// Nothing on the line but blanks, or a trailing comment.
bool noOperand(const std::string &text, size_t p = 0) {
  // p may already lie past the end, as when a caller passes the position after a final comma; that
  // counts as no operand too.
  p = skipBlanks(text, p);
  return p >= text.size() || text[p] == '!';
}

// Letters of arguments that are raw text (no comma needed before them).
bool isRawLetter(char l) { return std::strchr("fkcaxw", l) != nullptr; }

// A variable passed by its name. A system variable or "$" argument already is a name (the
// quoted name, or the argument that holds one), so it is not quoted once more.
std::string byName(const std::string &var, bool setvarForm) { return setvarForm ? var : "\"" + var + "\""; }

// Turns the argument for one signature letter into output text, returning 1 on success and 0 on
// failure, the reverse of xlatargs and the handlers. The expression letters share one path: s, i,
// l, 0, 2, n and q differ only in what xlatargs does when the operand is absent. The letters f, F,
// a, k, w and x read raw text by position instead of by token.
int translateArgument(char letter, bool first, const std::string &text, std::string &arg) {
  // The first argument starts the lexer on text. Later ones pass a null pointer, which continues
  // the expression or variable from where the previous argument stopped.
  const std::string *from = first ? &text : nullptr;
  size_t pos = first ? 0 : xlatrawpos();
  int ok = 0;
  switch (letter) {
    case 's':
    case 'i':
    case 'l':
    case '0':
    case '2':
    case 'n':
    case 'q':
      return xlatexpr(arg, from);
    case 'c': {
      std::string e;
      if (!xlatexpr(e, from)) return 0;
      // A character operand is an ordinary expression whose string value is turned into a code at
      // run time, so the wrapper is added around the translated expression.
      arg = "wzk_asc( " + e + ")";
      return 1;
    }
    case 'v':
    case 'V': {
      std::string v;
      bool setvar = false;
      if (!xlatvar(v, from, &setvar)) return 0;
      // Both variable letters pass the name and not the value, because the called routine has to
      // store into the variable: x becomes "x" in quotes, while a name already in setvar form goes
      // through unchanged.
      arg = byName(v, setvar);
      return 1;
    }
    case 'f':
    case 'F':
      ok = xlatfilename(arg, pos);
      break;
    case 'a':
      ok = xlatfilespec(arg, pos);
      break;
    case 'k':
      ok = xlatkey(arg, pos);
      break;
    case 'w':
      ok = xlatword(arg, pos);
      break;
    case 'x':
      ok = xlattext(arg, pos, 0);
      break;
    default:
      xlatstmterror("xlatargs", 3, 4003);
      return 0;
  }
  // The raw readers move the local pos and not the lexer, so the lexer is put behind the argument
  // here. Without this the next argument would be read from the old place. On failure the lexer
  // stays where it was.
  if (ok) xlatsetpos(pos);
  return ok;
}

// Gives the output text for an operand that was left out. xlatargs asks for it after finding the
// letter optional, so the default branch stands for q and a leading F and yields an empty string
// literal.
const char *defaultOf(char letter) {
  switch (letter) {
    case '0':
      return "0";
    case '2':
      return "2";
    case 'n':
      return "-1";
    default:
      return "\"\"";  // q, and F in the first place
  }
}

}  // namespace

// Writes one call of routine with the operands that signature describes, one letter per argument;
// the signatures "", "e" and "m" are special forms. Returns 0 on success and 1 on failure.
// Arguments are collected before the line is written, so a bad operand leaves no partial call; the
// "m" form differs, as it writes while it reads.
int xlatargs(const std::string &text, const char *routine, const char *signature) {
  const std::string sig = signature;
  // With an empty signature the operand text is not looked at, so callers such as c_logfile can
  // pass an empty text.
  if (sig.empty()) {
    xlatline("%s();\n", routine);
    return 0;
  }
  try {
    // The rest of the line as one text argument. The literal "" is set beforehand, so a statement
    // without operand still passes an argument.
    if (sig == "e") {
      std::string arg = "\"\"";
      if (!text.empty()) {
        xlatbegin(text);
        size_t pos = 0;
        if (!xlattext(arg, pos, 0)) return 1;
      }
      xlatline("%s( %s);\n", routine, arg.c_str());
      return 0;
    }
    // A list of expressions gives one call per item: a WCLOSE of two windows becomes two
    // wzk_wclose lines. Calls already written stay when a later item fails.
    if (sig == "m") {
      std::string e;
      if (!xlatexpr(e, &text)) return 1;
      xlatline("%s( %s);\n", routine, e.c_str());
      while (tokIsPunct(',')) {
        xlattoken();
        if (!xlatexpr(e, nullptr)) return 1;
        xlatline("%s( %s);\n", routine, e.c_str());
      }
      return 0;
    }
    // The raw readers get a position but no text, so the lexer must hold this line before the
    // first argument is translated.
    xlatbegin(text);
    std::vector<std::string> args;
    for (size_t i = 0; i < sig.size(); ++i) {
      const char letter = sig[i];
      const bool first = i == 0;
      if (!first && !isRawLetter(letter)) {
        // Tok::None means that no token has been read at the current position, as can be the case
        // after a raw argument moved the lexer. The comma test below needs a real token.
        if (lexer().tok.kind == Tok::None) xlattoken();
        if (tokIsPunct(','))
          xlattoken();
        else if (!tokIsEnd())
          return xlatstmterror("xlatargs", 2, 1170);
      }
      // Whether an operand may be left out depends on its letter, and for F also on its place.
      // Example with "inn0": an operand of 1,,5 gives 1, then -1 for the empty place, then 5, and
      // 0 for the missing last one.
      bool optional = std::strchr("02nq", letter) || (letter == 'F' && first);
      bool missing = false;
      if (optional) {
        if (first) {
          // Nothing has been read for the first argument yet, so its absence is judged from the
          // text; later arguments are judged from the current token.
          missing = noOperand(text);
        } else {
          if (lexer().tok.kind == Tok::None) xlattoken();
          // A comma here belongs to the next argument, so it is left unread. The next pass of the
          // loop consumes it as its own separator.
          missing = tokIsEnd() || tokIsPunct(',');
        }
      }
      std::string arg;
      if (missing)
        arg = defaultOf(letter);
      else if (!translateArgument(letter, first, text, arg))
        return 1;
      args.push_back(std::move(arg));
    }
    std::string call = std::string(routine) + "( ";
    for (size_t i = 0; i < args.size(); ++i) call += (i ? ", " : "") + args[i];
    call += ");\n";
    // The finished call goes through "%s" and not as the format itself, because a percent sign in
    // a translated string would otherwise be taken as a conversion.
    xlatline("%s", call.c_str());
    return 0;
  } catch (const SyntaxAbort &) {
    return 1;
  }
}

// Handles a statement whose operand is one keyword from list: the matching constant becomes the
// single argument. Nothing is written when the word is not in the list.
int xlatcall(const std::string &text, const char *routine, const KwList &list) {
  std::string constant;
  size_t pos = 0;
  if (!xlatkeyword(constant, text, pos, list)) return 1;
  xlatline("%s( %s);\n", routine, constant.c_str());
  return 0;
}

namespace {

// ---- blocks --------------------------------------------------------------------------------

int c_if(const std::string &rest) {
  // The expression is translated before anything is written, so a failed condition opens no block.
  // The indent rises after the line, which leaves the brace line at the outer level and the body
  // one step deeper.
  std::string e;
  if (!xlatexpr(e, &rest)) return 1;
  xlatline("if( %s) {\n", e.c_str());
  ++state().indent;
  return 0;
}

// Serves both CASE and ELSEIF. It closes the block before it and opens the next, so the indent
// drops for the brace line and rises again. The condition is translated first: if it fails,
// neither the indent nor the output has changed.
int c_case(const std::string &rest) {
  std::string e;
  if (!xlatexpr(e, &rest)) return 1;
  if (state().indent > 0) --state().indent;
  xlatline("} else if( %s) {\n", e.c_str());
  ++state().indent;
  return 0;
}

int c_else(const std::string &) {
  if (state().indent > 0) --state().indent;
  xlatline("} else {\n");
  ++state().indent;
  return 0;
}

// Closes IF, IFERROR and SWITCH blocks alike, since each of them opened exactly one brace. The
// test against zero keeps a stray closing statement from driving the indent negative.
int c_endif(const std::string &) {
  if (state().indent > 0) --state().indent;
  xlatline("}\n");
  return 0;
}

int c_switch(const std::string &) {
  // The CASE lines form an else-if chain of full conditions.
  xlatline("if( 0) {\n");
  // The condition that is never true gives the first CASE a block to close, so each CASE can be
  // written as "} else if" without knowing whether it is the first. DEFAULT is handled by c_else
  // for the same reason.
  ++state().indent;
  return 0;
}

int c_repeat(const std::string &) {
  xlatline("do {\n");
  ++state().indent;
  return 0;
}

int c_until(const std::string &rest) {
  std::string e;
  if (!xlatexpr(e, &rest)) return 1;
  // The complement is bitwise: ~(-1) is 0 and ends the loop, ~0 is -1 and repeats it. A condition
  // that gives 1 would not end it, as ~1 is -2, so the translated condition has to use -1 for
  // true.
  if (state().indent > 0) --state().indent;
  // The loop ends when the old condition is true (-1).
  xlatline("} while( ~( %s));\n", e.c_str());
  return 0;
}

// Shared by ENDFOR and by a FOR with its command on the same line. Clearing forLevel is what
// permits the next FOR and makes a second ENDFOR an error.
void closeFor() {
  if (state().indent > 0) --state().indent;
  state().forLevel = 0;
  xlatline("}\n");
}

// Translates FOR variable in (list) DO into a wzk_forinit line and a while loop over wzk_fornext,
// which ends at the first empty string. One loop may be open at a time; forLevel records it until
// closeFor runs.
int c_for(const std::string &rest) {
  State &s = state();
  if (s.forLevel == 1) return xlatstmterror("c_for", 1, 1250);
  std::string var;
  if (!xlatvar(var, &rest)) return 1;
  try {
    if (lexer().tok.kind != Tok::Ident || lexer().tok.text != "in") return xlatstmterror("c_for", 2, 1252);
    xlattoken();
  } catch (const SyntaxAbort &) {
    return 1;
  }
  if (!tokIsPunct('(')) return xlatstmterror("c_for", 3, 1253);
  // The list is raw text, so reading switches from tokens to a position. The "(" is still the
  // current token and nothing behind it has been read, so lexer().pos is where the list begins.
  size_t pos = lexer().pos;
  std::string list;
  if (!xlattext(list, pos, ')')) return 1;
  if (list.empty()) list = "\"\"";
  // The line is copied because the command after DO is translated further down, and its handler
  // may start the lexer on other text.
  const std::string line = lexer().line;
  ++pos;  // the ")"
  if (tokmatch(line, pos, kwDo) != 0) return tokexpect(kwDo);
  xlatline("wzk_forinit( %s);\n", list.c_str());
  xlatline("while( ( %s = wzk_fornext()) != \"\") {\n", var.c_str());
  ++s.indent;
  // Set before the command on the same line is translated, so that a FOR inside that command is
  // refused like any other nested one.
  s.forLevel = 1;
  // Text after DO is the whole body and the loop closes at once. With nothing there, or only a
  // comment, the block stays open for the following lines until ENDFOR.
  if (!noOperand(line, pos)) {
    xlatcmd(line.substr(pos));
    closeFor();
  }
  return 0;
}

int c_endfor(const std::string &) {
  if (state().forLevel != 1) return xlatstmterror("c_endfor", 1, 1255);
  closeFor();
  return 0;
}

// ---- calls of procedures and returns -------------------------------------------------------

int c_do(const std::string &rest) {
  std::vector<std::string> words;
  size_t p = 0;
  // Takes at most ten words: the procedure name and nine arguments. Further words are not read. A
  // quoted word may hold blanks and loses its quotes, and a "!" ends the list only where a word
  // would start.
  while (words.size() < 10) {
    p = skipBlanks(rest, p);
    if (p >= rest.size() || rest[p] == '!') break;
    std::string word;
    char q = rest[p];
    if (q == '"' || q == '\'') {
      ++p;
      while (p < rest.size() && rest[p] != q) word += rest[p++];
      // Steps over the closing quote if there is one. A string that is not closed runs to the end
      // of the line.
      if (p < rest.size()) ++p;
    } else {
      while (p < rest.size() && !isBlank(rest[p])) word += rest[p++];
    }
    words.push_back(std::move(word));
  }
  if (words.empty()) return xlatstmterror("c_do", 1, 1212);
  std::string name;
  if (!convprocname(words[0], name)) return 1;
  std::string call = "wzk_do( " + name + "(";
  // An argument that is empty after substitution is written as "", since leaving it out would
  // produce an empty place between commas. With two arguments the result has the shape wzk_do(
  // name( a, b)); without arguments it is wzk_do( name()).
  for (size_t i = 1; i < words.size(); ++i) {
    std::string arg;
    if (!xlatsubst(words[i], arg, false)) return 1;
    if (arg.empty()) arg = "\"\"";
    call += (i >= 2 ? ", " : " ") + arg;
  }
  call += "));\n";
  xlatline("%s", call.c_str());
  return 0;
}

int c_return(const std::string &rest) {
  const bool on = state().insideOn;
  // The operand is read as a plain decimal number and not as an expression. atoi gives 0 when it
  // is missing or does not start with a number, so a bare RETURN returns 0.
  xlatline("return( %s( %d));\n", on ? "wzk_endon" : "wzk_return", std::atoi(rest.c_str()));
  return 0;
}

int c_noerror(const std::string &rest) {
  // Must be written ahead of the command it applies to, so it goes out before xlatcmd writes the
  // lines of that command.
  xlatline("wzk_noerror();\n");
  xlatcmd(rest);
  return 0;
}

// Combines NOERROR with an opened IF: the guard, the command, then a test of wzi_errno. The test
// has to follow the command whose error it reads. The block is closed by ENDIF, and ELSE works in
// it as in an ordinary IF.
int c_iferror(const std::string &rest) {
  xlatline("wzk_noerror();\n");
  xlatcmd(rest);
  xlatline("if( wzi_errno()) {\n");
  ++state().indent;
  return 0;
}

// ---- output, variables ---------------------------------------------------------------------

int c_display(const std::string &rest) {
  xlatbegin(rest);
  try {
    xlattoken();
    if (lexer().tok.kind == Tok::End) {
      xlatline("wzk_displaynl( );\n");
      return 0;
    }
  } catch (const SyntaxAbort &) {
    return 1;
  }
  // Writes one call per item as it goes, so earlier items stay when a later one fails. An item
  // followed by a comma or a semicolon uses wzk_display; an item followed by anything else uses
  // wzk_displaynl. Thus a, b; gives two wzk_display lines, while a, b ends with wzk_displaynl.
  for (;;) {
    std::string e;
    if (!xlatexpr(e, nullptr)) return 1;
    if (tokIsPunct(',')) {
      xlatline("wzk_display( %s);\n", e.c_str());
      try {
        xlattoken();
      } catch (const SyntaxAbort &) {
        return 1;
      }
      continue;
    }
    xlatline("%s( %s);\n", tokIsPunct(';') ? "wzk_display" : "wzk_displaynl", e.c_str());
    return 0;
  }
}

// The value follows the target without a separator being required: the second xlatexpr simply
// continues at the token where xlatvar stopped.
int c_setvar(const std::string &rest) {
  std::string target, value;
  bool setvar = false;
  if (!xlatvar(target, &rest, &setvar)) return 1;
  if (!xlatexpr(value, nullptr)) return 1;
  // In setvar form the target is a name held in a string, which cannot stand on the left of an
  // assignment, so the value is stored through a call.
  if (setvar)
    xlatline("wzk_setvar( %s, %s);\n", target.c_str(), value.c_str());
  else
    xlatline("%s = %s;\n", target.c_str(), value.c_str());
  return 0;
}

// Common body of the three DIM statements. kind is the ending of the run-time routine, so "int"
// gives wzk_dimint, and its result is assigned to the variable.
int dim(const std::string &rest, const char *kind) {
  std::string var, size;
  if (!xlatvar(var, &rest)) return 1;
  if (!xlatexpr(size, nullptr)) return 1;
  xlatline("%s = wzk_dim%s( %s);\n", var.c_str(), kind, size.c_str());
  return 0;
}
int c_dimint(const std::string &rest) { return dim(rest, "int"); }
int c_dimlog(const std::string &rest) { return dim(rest, "log"); }
int c_dimstr(const std::string &rest) { return dim(rest, "str"); }

int c_release(const std::string &rest) {
  size_t p = skipBlanks(rest, 0);
  // The star counts only when it stands alone or before a comment; otherwise the operand is read
  // as a list of variables.
  if (at(rest, p) == '*' && noOperand(rest, p + 1)) {
    xlatline("wzk_release_all( \"*\");\n");
    return 0;
  }
  std::string var;
  if (!xlatvar(var, &rest)) return 1;
  xlatline("wzk_release( \"%s\");\n", var.c_str());
  // Commas between the names are optional, as the loop skips one if present and then expects a
  // variable. Each release is written at once, so the names before a bad one are still released.
  for (;;) {
    try {
      if (tokIsEnd()) return 0;
      if (tokIsPunct(',')) xlattoken();
    } catch (const SyntaxAbort &) {
      return 1;
    }
    if (!xlatvar(var, nullptr)) return 1;
    xlatline("wzk_release( \"%s\");\n", var.c_str());
  }
}

int c_comment(const std::string &rest) {
  if (state().commentsOn) xlatout("// %s\n", rest.c_str());
  return 0;
}

// For words that are accepted as statements but write nothing at this point, such as ENDPROC and
// LOWAIT. Without a row of their own in the table findStatement would not recognise them by their
// full names.
int c_nothing(const std::string &) { return 0; }

int c_execute(const std::string &) { return xlatstmterror("c_execute", 1, 4001); }
int c_batch(const std::string &) { return xlatstmterror("c_batch", 1, 4000); }
int c_memlist(const std::string &) {
  xlaterror(4005);
  return 1;
}

// ---- sub-commands --------------------------------------------------------------------------

struct SubCommand {
  const char *routine;
  const char *signature;
};

// Picks a row by the index of the matched keyword and lets xlatargs translate what follows it.
// rows therefore has to run parallel to list, in the same order and with an entry for every
// keyword; adding or moving a word in the list means changing the table too.
int subcommand(const std::string &rest, const KwList &list, const SubCommand *rows) {
  size_t pos = 0;
  int i = tokmatch(rest, pos, list);
  if (i < 0) return tokexpect(list);
  return xlatargs(rest.substr(pos), rows[i].routine, rows[i].signature);
}

int c_config(const std::string &rest) {
  static const SubCommand rows[] = {{"wzk_config_get", "0"},     {"wzk_config_new", ""},
                                    {"wzk_config_set", ""},      {"wzk_config_read", "f"},
                                    {"wzk_config_write", "f"},   {"wzk_config_sysread", "f"},
                                    {"wzk_config_syswrite", "f"}};
  return subcommand(rest, kwConfig, rows);
}

int c_dde(const std::string &rest) {
  static const SubCommand rows[] = {
      {"wzk_dde_name", "s"},      {"wzk_dde_enable", ""},    {"wzk_dde_disable", ""},
      {"wzk_dde_timeout", "i"},   {"wzk_dde_init", "iss"},   {"wzk_dde_close", "i"},
      {"wzk_dde_request", "isV"}, {"wzk_dde_advise", "isV"}, {"wzk_dde_unadvise", "is"},
      {"wzk_dde_poke", "iss"},    {"wzk_dde_execute", "is"}};
  return subcommand(rest, kwDde, rows);
}

int c_learn(const std::string &rest) {
  static const SubCommand rows[] = {
      {"wzk_learn_start", "f"}, {"wzk_learn_stop", ""}, {"wzk_learn_pause", ""}, {"wzk_learn_continue", ""}};
  return subcommand(rest, kwLearn, rows);
}

int c_session(const std::string &rest) {
  static const SubCommand rows[] = {{"wzk_session_goto", "i0"},
                                    {"wzk_session_new", "0"},
                                    {"wzk_session_next", "0"},
                                    {"wzk_session_disconnect", "0"}};
  return subcommand(rest, kwSession, rows);
}

// ---- optional first words ------------------------------------------------------------------

int optionalOperand(const std::string &rest, const char *name) {
  // Without operand LOGIN becomes wzk_do_login(), with one it becomes wzk_login( expression). The
  // joined names are temporaries that live until xlatargs has returned, so passing their c_str()
  // is valid.
  if (noOperand(rest)) return xlatargs("", ("wzk_do_" + std::string(name)).c_str(), "");
  return xlatargs(rest, ("wzk_" + std::string(name)).c_str(), "s");
}
int c_login(const std::string &rest) { return optionalOperand(rest, "login"); }
int c_logout(const std::string &rest) { return optionalOperand(rest, "logout"); }
int c_startserver(const std::string &rest) { return optionalOperand(rest, "startserver"); }
int c_stopserver(const std::string &rest) { return optionalOperand(rest, "stopserver"); }

// The first word is the one keyword (by the keyword rule); the cursor moves past it.
bool firstWordIs(const std::string &rest, const char *keyword, size_t &pos) {
  // KwList refers to its words through a pointer to an array, so the single keyword is put into
  // one. The array is shared by all calls and refilled each time, which suffices because tokmatch
  // is done with it before the function returns.
  static const char *one[1];
  one[0] = keyword;
  size_t p = 0;
  if (tokmatch(rest, p, KwList{one, 1}) != 0) return false;
  pos = p;
  return true;
}

int c_logfile(const std::string &rest) {
  size_t pos = 0;
  // The keyword is tried before the file name, so a first word that matches CLOSE is not taken as
  // a file.
  if (firstWordIs(rest, "CLOSE", pos)) return xlatargs("", "wzk_logfile_close", "");
  return xlatargs(rest, "wzk_logfile", "a");
}

int c_terminal(const std::string &rest) {
  size_t pos = 0;
  if (firstWordIs(rest, "NOCARRIER", pos)) return xlatargs("", "wzk_terminal_nocarrier", "");
  // The signature "sn" requires its first operand, so the bare statement is written here. It
  // passes 0 as the second argument, whereas a lone operand gets the default -1 from xlatargs.
  if (noOperand(rest)) {
    xlatline("wzk_terminal( \"\", 0);\n");
    return 0;
  }
  return xlatargs(rest, "wzk_terminal", "sn");
}

int c_font(const std::string &rest) {
  size_t pos = 0;
  if (!firstWordIs(rest, "NORMAL", pos)) return xlatstmterror("c_font", 1, 4010);
  return xlatargs(rest.substr(pos), "wzk_font", "siii");
}

// Accepts NUMBER with one expression, or an attribute followed by one or two colours. Attribute
// and colours may independently be numbers or keywords, told apart by their first character. A
// numeric attribute needs a comma behind it; after a keyword the comma is optional.
int c_color(const std::string &rest) {
  size_t pos = 0;
  if (firstWordIs(rest, "NUMBER", pos)) return xlatargs(rest.substr(pos), "wzk_color_number", "i");
  std::string attr;
  pos = skipBlanks(rest, 0);
  if (isDigit(at(rest, pos))) {
    if (!xlatexpr(attr, &rest)) return 1;
    if (!tokIsPunct(',')) return xlatstmterror("c_color", 1, 1170);
    // The comma is the current token and nothing behind it has been read, so this position is the
    // start of the colours. It counts from the start of rest, because the expression was begun on
    // rest.
    pos = lexer().pos;
  } else {
    if (!xlatkeyword(attr, rest, pos, kwAttributes)) return 1;
    if (at(rest, pos) == ',') ++pos;
  }
  pos = skipBlanks(rest, pos);
  std::string fg, bg = "-1";
  char c = at(rest, pos);
  if (isDigit(c) || c == '-') {
    const std::string colours = rest.substr(pos);
    if (!xlatexpr(fg, &colours)) return 1;
    if (tokIsPunct(',')) {
      try {
        xlattoken();
      } catch (const SyntaxAbort &) {
        return 1;
      }
      if (!tokIsEnd() && !xlatexpr(bg, nullptr)) return 1;
    }
    // Numeric colours are shifted up by one in the output. A foreground of 7 with no background
    // gives 7+1 and -1+1, so the missing background arrives as 0. Colour keywords are already
    // constants and are written below without the shift.
    xlatline("wzk_color( %s, %s+1, %s+1);\n", attr.c_str(), fg.c_str(), bg.c_str());
    return 0;
  }
  if (!xlatkeyword(fg, rest, pos, kwColours)) return 1;
  if (at(rest, pos) == ',') {
    ++pos;
    if (!noOperand(rest, pos) && !xlatkeyword(bg, rest, pos, kwColours)) return 1;
  }
  xlatline("wzk_color( %s, %s, %s);\n", attr.c_str(), fg.c_str(), bg.c_str());
  return 0;
}

int c_attr(const std::string &rest) {
  // A leading digit selects the numeric form; any other start has to be an attribute keyword.
  if (isDigit(at(rest, skipBlanks(rest, 0)))) {
    std::string e;
    if (!xlatexpr(e, &rest)) return 1;
    xlatline("sl_attr( %s);\n", e.c_str());  // the run time's own routine
    return 0;
  }
  return xlatcall(rest, "wzk_attr", kwAttributes);
}

int c_vidcard(const std::string &rest) {
  std::string card;
  size_t pos = 0;
  if (!xlatkeyword(card, rest, pos, kwVidcard)) return 1;
  // The two sizes after a comma produce a wzk_vidcard_custom line of their own, written ahead of
  // the wzk_vidcard line. xlatargs returns nonzero on failure, so a bad size stops the statement
  // before the card is selected.
  if (at(rest, pos) == ',' && xlatargs(rest.substr(pos + 1), "wzk_vidcard_custom", "ii")) return 1;
  xlatline("wzk_vidcard( %s);\n", card.c_str());
  return 0;
}

int c_set(const std::string &rest) {
  std::string what, onoff;
  size_t pos = 0;
  if (!xlatkeyword(what, rest, pos, kwSet)) return 1;
  if (!xlatkeyword(onoff, rest, pos, kwOnOff)) return 1;
  xlatline("wzk_set( %s, %s);\n", what.c_str(), onoff.c_str());
  return 0;
}

// The key designator at the start of rest; pos goes behind it (and behind a comma after it).
bool keyThen(const std::string &rest, std::string &key, size_t &pos) {
  // xlatkey is given a position but no text, so the lexer has to be started on rest first.
  xlatbegin(rest);
  pos = 0;
  if (!xlatkey(key, pos)) return false;
  if (at(rest, pos) == ',') pos = skipBlanks(rest, pos + 1);
  return true;
}

// Tries the reset words first, then reads a key and what to bind to it. A quote after the key
// means a macro text; anything else must be a command word from kwSetkey. To bind the value of a
// variable, SETKEYMAC takes an arbitrary expression in that place.
int c_setkey(const std::string &rest) {
  static const char *const resets[] = {"RESET", "RESETX"};
  size_t pos = 0;
  int r = tokmatch(rest, pos, KwList{resets, 2});
  if (r == 0 || r == 1) {
    // RESET passes 1 and RESETX passes 0; the order in resets decides which is which.
    xlatline("wzk_setkey_reset( %d);\n", r == 0 ? 1 : 0);
    return 0;
  }
  std::string key;
  if (!keyThen(rest, key, pos)) return 1;
  char c = at(rest, pos);
  if (c == '"' || c == '\'') {
    std::string text;
    const std::string tail = rest.substr(pos);
    if (!xlatexpr(text, &tail)) return 1;
    xlatline("wzk_setkey_macro( %s, %s);\n", key.c_str(), text.c_str());
    return 0;
  }
  std::string command;
  if (!xlatkeyword(command, rest, pos, kwSetkey)) return 1;
  xlatline("wzk_setkey_cmd( %s, %s);\n", key.c_str(), command.c_str());
  return 0;
}

int c_setkeymac(const std::string &rest) {
  std::string key, text;
  size_t pos = 0;
  if (!keyThen(rest, key, pos)) return 1;
  const std::string tail = rest.substr(pos);
  if (!xlatexpr(text, &tail)) return 1;
  xlatline("wzk_setkey_macro( %s, %s);\n", key.c_str(), text.c_str());
  return 0;
}

int c_setcap(const std::string &rest) {
  std::string a, b;
  if (!xlatexpr(a, &rest)) return 1;
  // The comma between the two values is optional; without one the second expression starts at the
  // current token.
  if (tokIsPunct(',')) {
    try {
      xlattoken();
    } catch (const SyntaxAbort &) {
      return 1;
    }
  }
  if (!xlatexpr(b, nullptr)) return 1;
  xlatline("wzk_setcap( %s, %s);\n", a.c_str(), b.c_str());
  return 0;
}

// Both operands may be left out, together or singly: with nothing two empty strings are passed,
// and with a leading comma only the first is empty. The first is an expression and the second a
// raw word, so the reading changes from tokens to a position at the comma.
int c_init(const std::string &rest) {
  std::string text = "\"\"", word = "\"\"";
  xlatbegin(rest);
  size_t pos = 0;
  try {
    if (!noOperand(rest) && at(rest, skipBlanks(rest, 0)) != ',') {
      if (!xlatexpr(text, &rest)) return 1;
    } else {
      // With no first expression nothing has been read yet. Loading the first token lets the comma
      // test below serve both cases.
      xlattoken();
    }
    if (tokIsPunct(',')) {
      pos = lexer().pos;
      if (!noOperand(rest, pos) && !xlatword(word, pos)) return 1;
    }
  } catch (const SyntaxAbort &) {
    return 1;
  }
  xlatline("wzk_init( %s, %s);\n", text.c_str(), word.c_str());
  return 0;
}

int chfile(const std::string &rest, const char *routine) {
  std::string who, file;
  if (!xlatexpr(who, &rest)) return 1;
  // The file name is raw text, so its start is taken from the lexer after the owner or type
  // expression has been read.
  size_t pos = xlatrawpos();
  if (!xlatfilename(file, pos)) return 1;
  xlatline("%s( %s, %s);\n", routine, who.c_str(), file.c_str());
  return 0;
}
int c_chown(const std::string &rest) { return chfile(rest, "wzk_chown"); }
int c_chtype(const std::string &rest) { return chfile(rest, "wzk_chtype"); }

// A word from kwWait is passed as a string in the spelling of the list, not as typed, with the
// count after a comma or 0. Any other operand goes to xlatargs as an expression with an optional
// number.
int wait(const std::string &rest, const char *routine) {
  size_t pos = 0;
  int i = tokmatch(rest, pos, kwWait);
  if (i < 0) return xlatargs(rest, routine, "s0");
  std::string count = "0";
  if (at(rest, pos) == ',') {
    const std::string tail = rest.substr(pos + 1);
    if (!noOperand(tail) && !xlatexpr(count, &tail)) return 1;
  }
  xlatline("%s( \"%s\", %s);\n", routine, kwWait.items[i], count.c_str());
  return 0;
}
int c_wait(const std::string &rest) { return wait(rest, "wzk_wait"); }
int c_dwait(const std::string &rest) { return wait(rest, "wzk_dwait"); }

int read(const std::string &rest, const char *routine) {
  // A comma anywhere in the operand selects the form with a prompt before the variable. Without
  // one the prompt is empty: READ x gives wzk_read( "", "x").
  if (rest.find(',') != std::string::npos) return xlatargs(rest, routine, "sv");
  std::string var;
  bool setvar = false;
  if (!xlatvar(var, &rest, &setvar)) return 1;
  // The variable goes by name, as with a prompt.
  xlatline("%s( \"\", %s);\n", routine, byName(var, setvar).c_str());
  return 0;
}
int c_read(const std::string &rest) { return read(rest, "wzk_read"); }
int c_readint(const std::string &rest) { return read(rest, "wzk_readint"); }
int c_readn(const std::string &rest) { return read(rest, "wzk_readn"); }

// Items separated by commas; each keyword with its expressions. The items already written stay
// when a later one fails.
int itemList(const std::string &rest, const KwList &list, int resetIndex, int expressions,
             const char *routine, const char *resetRoutine) {
  size_t pos = 0;
  for (;;) {
    // Ends the loop for an empty operand, after a trailing comma and after a reset word that came
    // last.
    if (noOperand(rest, pos)) return 0;
    int i = tokmatch(rest, pos, list);
    if (i < 0) return tokexpect(list);
    // The reset word takes no expressions and may be followed by another item, with or without a
    // comma.
    if (i == resetIndex) {
      xlatline("%s();\n", resetRoutine);
      pos = skipBlanks(rest, pos);
      if (at(rest, pos) == ',') ++pos;
      continue;
    }
    // The expressions are read from a copy that starts behind the keyword, so lexer positions
    // count from there and not from the start of rest.
    const std::string tail = rest.substr(pos);
    std::string a, b;
    if (!xlatexpr(a, &tail)) return 1;
    if (expressions == 2 && !xlatexpr(b, nullptr)) return 1;
    if (expressions == 2)
      xlatline("%s( %d /*%s*/, %s, %s);\n", routine, i, list.items[i], a.c_str(), b.c_str());
    else
      xlatline("%s( %d /*%s*/, %s);\n", routine, i, list.items[i], a.c_str());
    if (!tokIsPunct(',')) return 0;
    // Converts the position behind the comma back to one in rest. If the keyword ended at 5 and
    // the comma ends at 4 in the tail, the next item starts at 9.
    pos += lexer().pos;
  }
}
int c_ignore(const std::string &rest) {
  return itemList(rest, kwIgnore, 2, 1, "wzk_ignore", "wzk_ignore_reset");
}
int c_trans(const std::string &rest) { return itemList(rest, kwTrans, 3, 2, "wzk_trans", "wzk_trans_reset"); }

// CAPTURE and PRINTER: a device word, and a file with options for the devices that take one.
int device(const std::string &rest, const char *routine, bool capture) {
  // The numbers are places in kwCapture, which both statements share, and the same number is
  // written into the output. Reordering that list would change which devices take a file, which
  // are refused and what the run time receives.
  size_t pos = 0;
  int i = tokmatch(rest, pos, kwCapture);
  const bool refused = capture ? i == 6 : i == 10;  // CAPTURE of CAPTURE, FILE of PRINTER
  if (i < 0 || refused) return tokexpect(kwCapture);
  const bool takesFile = i == 1 || i == 2 || i == 3 || (capture && i == 10);
  std::string file = "\"\"";
  if (takesFile) {
    // xlatfilespec continues at pos, behind the device word, but reads the text from the lexer,
    // which tokmatch was not asked to load.
    xlatbegin(rest);
    if (!xlatfilespec(file, pos)) return 1;
  }
  xlatline("%s( %d /*%s*/, %s);\n", routine, i, kwCapture.items[i], file.c_str());
  return 0;
}
int c_capture(const std::string &rest) { return device(rest, "wzk_capture", true); }
int c_printer(const std::string &rest) { return device(rest, "wzk_printer", false); }

int c_protocol(const std::string &rest) {
  size_t pos = 0;
  // Reads words separated by blanks and writes a line for each as it goes, so a later bad word
  // leaves the earlier lines in place. A comma or a comment ends the statement without error.
  for (;;) {
    pos = skipBlanks(rest, pos);
    if (pos >= rest.size() || rest[pos] == ',' || rest[pos] == '!') return 0;
    int i = tokmatch(rest, pos, kwProtocol);
    if (i == -2) return 0;
    if (i < 0) return tokexpect(kwProtocol);
    // Places 0 to 4 in kwProtocol are protocols and are passed by number. Places 5 and 6 are
    // switches that need ON or OFF after them, so the order of that list matters here.
    if (i <= 4) {
      xlatline("wzk_protocol( %d /*%s*/);\n", i, kwProtocol.items[i]);
    } else if (i == 5 || i == 6) {
      std::string onoff;
      if (!xlatkeyword(onoff, rest, pos, kwOnOff)) return 1;
      xlatline("%s( %s);\n", i == 5 ? "wzk_protocol_quiet" : "wzk_protocol_dcd", onoff.c_str());
    }
    // ASCII and BINARY are accepted and write nothing.
  }
}

// ---- the statement table -------------------------------------------------------------------

#define ARGS(kw, routine, sig) \
  { kw, nullptr, routine, sig, nullptr }
// The row keeps the address of the keyword list and not a copy, so the list has to live as long as
// the table. The signature stays null, which sets this kind of row apart from one made by ARGS.
#define CALL(kw, routine, list) \
  { kw, nullptr, routine, nullptr, &list }
// For statements with a handler of their own; routine, signature and list stay null because the
// handler does the whole work.
#define OWN(kw, fn) \
  { kw, fn, nullptr, nullptr, nullptr }

// Searched in this order; the first row that matches wins ("SETK" is SETKEY, "STOP" STOPBITS).
const StatementRow kStatements[] = {
    OWN("?", c_display),
    OWN("*", c_comment),
    ARGS("ABORT", "wzk_abort", "2"),
    CALL("ADDCR", "wzk_addcr", kwOnOff),
    CALL("ADDLF", "wzk_addlf", kwOnOff),
    ARGS("ADDPMENTRY", "wzk_addpmentry", "sssssi"),
    CALL("ANSWER", "wzk_answer", kwAnswer),
    OWN("AT", c_at),
    OWN("ATTR", c_attr),
    ARGS("AUTOCMD", "wzk_autocmd", "s"),
    OWN("BATCH", c_batch),
    ARGS("BAUD", "wzk_baud", "w"),
    ARGS("BELL", "wzk_bell", ""),
    ARGS("BREAK", "wzk_break", ""),
    ARGS("CALL", "wzk_call", "w"),
    OWN("CAPTURE", c_capture),
    OWN("CASE", c_case),
    ARGS("CDELAY", "wzk_cdelay", "i"),
    ARGS("CD", "wzk_cd", "f"),
    CALL("CHARSET", "wzk_charset", kwCharset),
    OWN("CHOWN", c_chown),
    OWN("CHTYPE", c_chtype),
    ARGS("CLS", "wzk_cls", ""),
    OWN("COLOR", c_color),
    ARGS("COMBASE", "wzk_combase", "iii"),
    OWN("COMMENT", c_comment),
    OWN("CONFIG", c_config),
    ARGS("CONNECT", "wzk_connect", "F"),
    ARGS("COPY", "wzk_copy", "ff"),
    ARGS("CPLOAD", "wzk_cpload", "iss"),
    ARGS("CPSAVE", "wzk_cpsave", "iss0"),
    ARGS("CPMAP", "wzk_cpmap", "iii"),
    ARGS("CREAD", "wzk_cread", "v000"),
    ARGS("CREADINT", "wzk_creadint", "v000"),
    CALL("CURSOR", "wzk_cursor", kwCursor),
    OWN("DDE", c_dde),
    ARGS("DEVPREFIX", "wzk_devprefix", "s"),
    ARGS("DIALOG", "wzk_dialog", "s"),
    OWN("DIMINT", c_dimint),
    OWN("DIMLOG", c_dimlog),
    OWN("DIMSTR", c_dimstr),
    ARGS("DLGOPEN", "wzk_dlgopen", "iiiiinn2qq"),
    OWN("DO", c_do),
    OWN("DEFAULT", c_else),
    OWN("DISPLAY", c_display),
    OWN("DWAIT", c_dwait),
    ARGS("EDIT", "wzk_edit", "e"),
    ARGS("EDITOR", "wzk_editor", "F"),
    OWN("ELSE", c_else),
    OWN("ELSEIF", c_case),
    ARGS("EMAILADDR", "wzk_emailaddr", "s"),
    ARGS("EMAILSUBJ", "wzk_emailsubj", "s"),
    CALL("EMULATE", "wzk_emulate", kwEmulate),
    ARGS("EMULSIZE", "wzk_emulsize", "ii"),
    OWN("ENDFOR", c_endfor),
    OWN("ENDIF", c_endif),
    OWN("ENDON", c_nothing),
    OWN("ENDPROC", c_nothing),
    OWN("ENDSWITCH", c_endif),
    ARGS("ERASE", "wzk_erase", "f"),
    OWN("EXECUTE", c_execute),
    ARGS("EXMIT", "wzk_exmit", "s"),
    ARGS("EXTGET", "wzk_extget", "s"),
    ARGS("EXTXFER", "wzk_extxfer", "s"),
    ARGS("FCLOSE", "wzk_fclose", "i"),
    ARGS("FCREATE", "wzk_fcreate", "is"),
    ARGS("FFLUSH", "wzk_fflush", "i"),
    ARGS("FILLCHAR", "wzk_fillchar", "c"),
    ARGS("FLAGS", "wzk_flags", "s"),
    ARGS("FLUSH", "wzk_flush", ""),
    OWN("FONT", c_font),
    ARGS("FOPEN", "wzk_fopen", "isq"),
    OWN("FOR", c_for),
    ARGS("FREAD", "wzk_fread", "ivn"),
    ARGS("FREADLN", "wzk_freadln", "ivn"),
    ARGS("FSEEK", "wzk_fseek", "il0"),
    ARGS("FTPHOST", "wzk_ftphost", "sqq"),
    ARGS("FWRITE", "wzk_fwrite", "isn"),
    ARGS("FWRITELN", "wzk_fwriteln", "isn"),
    ARGS("GET", "wzk_get", "x"),
    ARGS("GETPMLIST", "wzk_getpmlist", "V"),
    ARGS("HANGUP", "wzk_hangup", ""),
    ARGS("HELP", "wzk_help", "F"),
    ARGS("HIWAIT", "wzk_hiwait", "i"),
    ARGS("HTIME", "wzk_htime", "i"),
    ARGS("ICONTOTAP", "wzk_icontotap", "sssi"),
    OWN("IF", c_if),
    OWN("IFERROR", c_iferror),
    OWN("IGNORE", c_ignore),
    ARGS("INIDELSTR", "wzk_inidelstr", "ss"),
    ARGS("INIENUMSECT", "wzk_inienumsect", "Vss"),
    ARGS("INIGETFF", "wzk_inigetff", "Vssi"),
    ARGS("INIMERGE", "wzk_inimerge", "ssss"),
    ARGS("INISETFF", "wzk_inisetff", "Vssi"),
    ARGS("INISETFILE", "wzk_inisetfile", "f"),
    ARGS("INISETSTR", "wzk_inisetstr", "sss"),
    ARGS("INISYNC", "wzk_inisync", "s0"),
    OWN("INIT", c_init),
    ARGS("INTER", "wzk_inter", ""),
    ARGS("ITIME", "wzk_itime", "i"),
    ARGS("JUMPSCROLL", "wzk_jumpscroll", "i"),
    CALL("KEYBOARD", "wzk_keyboard", kwKeyboard),
    ARGS("KEYLOAD", "wzk_keyload", "ssi"),
    ARGS("KEYSAVE", "wzk_keysave", "ss"),
    ARGS("LCHAR", "wzk_lchar", "c"),
    ARGS("LCHRDY", "wzk_lchrdy", "i"),
    ARGS("LDELAY", "wzk_ldelay", "i"),
    OWN("LEARN", c_learn),
    ARGS("LOCKFILE", "wzk_lockfile", "s"),
    ARGS("LOCKTIME", "wzk_locktime", "i"),
    ARGS("LOG", "wzk_log", "s"),
    OWN("LOGFILE", c_logfile),
    OWN("LOGIN", c_login),
    OWN("LOGOUT", c_logout),
    OWN("LOWAIT", c_nothing),
    ARGS("LPRINT", "wzk_lprint", "x"),
    ARGS("LSEND", "wzk_lsend", "f"),
    ARGS("MAPKEY", "wzk_mapkey", "is"),
    ARGS("MATREAD", "wzk_matread", "Viis0"),
    ARGS("MATWRITE", "wzk_matwrite", "Viis"),
    OWN("MEMLIST", c_memlist),
    OWN("MENU", c_menu),
    ARGS("MIMEENCODE", "wzk_mimeencode", "ss"),
    ARGS("MIMEDECODE", "wzk_mimedecode", "Vs"),
    ARGS("MINITEL", "wzk_minitel", "iiii"),
    ARGS("MKDIR", "wzk_mkdir", "f"),
    CALL("MODE", "wzk_mode", kwMode),
    ARGS("MSGBOX", "wzk_msgbox", "sq0"),
    ARGS("NETDIALOG", "wzk_netdialog", "s"),
    ARGS("NETTERM", "wzk_netterm", "s"),
    ARGS("NETNAME", "wzk_netname", "s"),
    ARGS("NETPORT", "wzk_netport", "i"),
    ARGS("NETSTIME", "wzk_netstime", "i"),
    ARGS("NETVTNAME", "wzk_netvtname", "s"),
    ARGS("NETWORK", "wzk_network", "s"),
    ARGS("NODE", "wzk_node", "s"),
    OWN("NOERROR", c_noerror),
    ARGS("OBJADDLIST", "wzk_objaddlist", "iis"),
    ARGS("OBJPAINT", "wzk_objpaint", "i"),
    ARGS("OBJSETBMP", "wzk_objsetbmp", "iis"),
    ARGS("OBJSETFLAGS", "wzk_objsetflags", "iii"),
    ARGS("OBJSETFONT", "wzk_objsetfont", "iisi0"),
    ARGS("OBJSETINT", "wzk_objsetint", "iii"),
    ARGS("OBJSETSTR", "wzk_objsetstr", "iis"),
    OWN("ON", c_nothing),  // blocks are taken by the passes
    ARGS("ONCLOSE", "wzk_onclose", "s"),
    ARGS("ONDISCONNECT", "wzk_ondisconnect", "s"),
    ARGS("PAGES", "wzk_pages", "i"),
    CALL("PARITY", "wzk_parity", kwParity),
    ARGS("PARTOPEN", "wzk_partopen", "s"),
    ARGS("PASSWORD", "wzk_password", "s"),
    CALL("PASTE", "wzk_paste", kwPaste),
    ARGS("PAUSE", "wzk_pause", "e"),
    ARGS("PORTLIST", "wzk_port", "s"),
    OWN("PRINTER", c_printer),
    OWN("PROC", c_nothing),
    OWN("PROTOCOL", c_protocol),
    ARGS("QUIT", "wzk_quit", "0"),
    ARGS("RCV", "wzk_rcv", "f"),
    OWN("READ", c_read),
    OWN("READINT", c_readint),
    OWN("READN", c_readn),
    ARGS("REDIAL", "wzk_redial", "i"),
    ARGS("REDRAW", "wzk_redraw", ""),
    OWN("RELEASE", c_release),
    ARGS("REMARK", "wzk_remark", "e"),
    ARGS("REMOTE", "wzk_remote", "e"),
    ARGS("RENAME", "wzk_rename", "fa"),
    OWN("REPEAT", c_repeat),
    ARGS("RESTART", "wzk_restart", "i"),
    ARGS("RETRIES", "wzk_retries", "i"),
    OWN("RETURN", c_return),
    ARGS("RMDIR", "wzk_rmdir", "f"),
    ARGS("RTIME", "wzk_rtime", "i"),
    ARGS("RUN", "wzk_run", "e"),
    ARGS("RUNX", "wzk_runx", "e"),
    CALL("SCREEN", "wzk_screen", kwScreen),
    ARGS("SCROLLBACK", "wzk_scrollback", "i"),
    ARGS("SEND", "wzk_send", "x"),
    ARGS("SERVER", "wzk_server", "F"),
    OWN("SESSION", c_session),
    OWN("SETCAP", c_setcap),
    ARGS("SETCAPTURE", "wzk_setcapture", "ii0"),
    ARGS("SETCOLOR", "wzk_setcolor", "ii"),
    ARGS("SETDELAY", "wzk_setdelay", "i"),
    ARGS("SETFOCUS", "wzk_setfocus", "i0"),
    OWN("SETKEY", c_setkey),
    OWN("SETKEYMAC", c_setkeymac),
    ARGS("SETSYM", "wzk_setsym", "is0"),
    OWN("SETVAR", c_setvar),
    OWN("SET", c_set),
    OWN("STARTSERVER", c_startserver),
    ARGS("STDFILE", "wzk_stdfile", "vqqqq0"),
    ARGS("STDSAVE", "wzk_stdsave", "vqqqq2"),
    ARGS("STIME", "wzk_stime", "i"),
    ARGS("STOPBITS", "wzk_stopbits", "i"),
    OWN("STOPSERVER", c_stopserver),
    OWN("SWITCH", c_switch),
    ARGS("TDELAY", "wzk_tdelay", "i"),
    ARGS("TERMID", "wzk_termid", "s"),
    OWN("TERMINAL", c_terminal),
    ARGS("TERMTYPE", "wzk_termtype", "s"),
    ARGS("TIME", "wzk_time", "x"),
    OWN("TRANS", c_trans),
    ARGS("TOOLTIPS", "wzk_tooltips", "i"),
    ARGS("TYPE", "wzk_type", "a"),
    OWN("UNTIL", c_until),
    ARGS("USEND", "wzk_usend", "f"),
    ARGS("USER", "wzk_user", "s"),
    ARGS("VERSION", "wzk_version", ""),
    ARGS("VI", "wzk_edit", "e"),
    CALL("VIDBLINK", "wzk_vidblink", kwVidblink),
    OWN("VIDCARD", c_vidcard),
    CALL("VIDOUT", "wzk_vidout", kwVidout),
    CALL("VIDUNDER", "wzk_vidunder", kwVidunder),
    OWN("WAIT", c_wait),
    ARGS("WCLOSE", "wzk_wclose", "m"),
    ARGS("WHIDE", "wzk_whide", "m"),
    ARGS("WILDSIZE", "wzk_wildsize", "i"),
    ARGS("WMOVE", "wzk_wmove", "inn0"),
    ARGS("WOPEN", "wzk_wopen", "iiiiinn2qq"),
    ARGS("WORDLEN", "wzk_wordlen", "i"),
    ARGS("WRU", "wzk_wru", "s"),
    ARGS("WRUCHAR", "wzk_wruchar", "c"),
    ARGS("WSELECT", "wzk_wselect", "i"),
    ARGS("WSHOW", "wzk_wshow", "m"),
    ARGS("WTITLE", "wzk_wtitle", "is"),
    ARGS("XFER", "wzk_xfer", "x"),
    ARGS("XMIT", "wzk_xmit", "s"),
    ARGS("XONXOFF", "wzk_xonxoff", "ii"),
    CALL("XPROT", "wzk_xprot", kwXprot),
};

#undef ARGS
#undef CALL
#undef OWN

}  // namespace

// Hands out the table itself and stores the number of rows in count, which must not be null. The
// rows have static storage, so the caller neither copies nor frees them.
const StatementRow *statementTable(int *count) {
  *count = static_cast<int>(std::size(kStatements));
  return kStatements;
}

// A linear search that stops at the first match. A new row placed too early can therefore take
// over abbreviations that used to reach a later one. Returns null when no row matches; otherwise
// the pointer stays valid for the life of the program.
const StatementRow *findStatement(std::string_view word) {
  for (const StatementRow &row : kStatements)
    if (xlatkwmatch(word, row.keyword)) return &row;
  return nullptr;
}

}  // namespace xlat
