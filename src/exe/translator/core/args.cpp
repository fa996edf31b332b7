// Argument kinds of the old statements that are raw text (file names, texts to send, key
// designators, unquoted words, keyword operands), the "$" substitutions in raw text and the "$"
// macros in quoted text. Every reader works on the lexer's line through a checked position.
#include <cstdlib>

#include "exe/translator/core/xlatint.h"
#include "util/escape.h"
#include "util/keynames.h"

namespace xlat {

namespace {

// Turns raw operands of a statement into expression text for the generated program. The operand
// readers return 1 with the text in their output and the position moved past what they used, or 0
// after an error has been reported; xlatmacros instead returns how many macros it replaced. Most
// readers cut out their word and leave the dollar signs to xlatsubst. An expression inside "$("
// and ")" goes through the one shared lexer, whose state is therefore saved and put back around
// it.
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c); }

// Gives a zero character past the end, so looking one character ahead needs no bounds test and the
// scanning loops stop at the end of the text.
char at(const std::string &text, size_t i) { return i < text.size() ? text[i] : '\0'; }

void skipBlanks(const std::string &text, size_t &p) {
  while (isBlank(at(text, p))) ++p;
}

// A word up to a blank or TAB, or a double-quoted text (without its quotes).
std::string readWord(const std::string &text, size_t &p) {
  skipBlanks(text, p);
  std::string word;
  // A missing closing quote lets the text run to the end of the line. An empty pair of quotes
  // gives an empty word, which the callers report just like a missing one.
  if (at(text, p) == '"') {
    ++p;
    while (p < text.size() && text[p] != '"') word += text[p++];
    if (at(text, p) == '"') ++p;
  } else {
    while (p < text.size() && !isBlank(text[p])) word += text[p++];
  }
  return word;
}

// The lexer's state, kept while an embedded expression is read from another text or position.
class LexerSave {
 public:
  // The destructor puts the state back, so it is restored on error returns and when an exception
  // passes through as well.
  LexerSave() : saved_(lexer()) {}
  ~LexerSave() { lexer() = std::move(saved_); }

 private:
  Lexer saved_;
};

// Translates the expression of "$(" ... ")" that starts at `start` of text; the position of its
// ")" goes to `close`. 0 after a reported error.
int embedded(const std::string &text, size_t start, std::string &out, size_t &close) {
  // Has to precede xlatbegin, which loads another text into the shared lexer.
  LexerSave keep;
  xlatbegin(text);
  xlatsetpos(start);
  if (!xlatexpr(out, nullptr)) return 0;
  if (!tokIsPunct(')')) {
    xlaterror(1254);
    return 0;
  }
  // Read while the lexer still holds this text, since the saved state returns when the function
  // ends. The offset counts from the beginning of text, not from start.
  close = lexer().tokStart;
  return 1;
}

std::string literal(const std::string &run, bool doubleBackslashes) {
  std::string out = "\"";
  for (char c : run) {
    // With doubling, a backslash stands for itself in the generated literal, as file names need;
    // without it, the backslash stays an escape there.
    if (c == '\\' && doubleBackslashes)
      out += "\\\\";
    else if (c == '"')
      out += "\\042";  // a raw double quote would end the literal
    else
      out += c;
  }
  return out + "\"";
}

}  // namespace

// Builds a concatenation of literals and substitutions: log$1.txt becomes "log" +
// wzk_strarg(_arg(1)) + ".txt". An empty raw text gives an empty result, not an empty literal, and
// out is written on success only.
int xlatsubst(const std::string &raw, std::string &out, bool doubleBackslashes) {
  std::string result, run;
  auto piece = [&](const std::string &p) {
    if (!result.empty()) result += " + ";
    result += p;
  };
  auto flush = [&] {
    // Plain text gathered so far must go out before a substitution to keep the order. Skipping an
    // empty run keeps $1$2 free of an empty literal between its parts.
    if (!run.empty()) piece(literal(run, doubleBackslashes));
    run.clear();
  };
  for (size_t p = 0; p < raw.size();) {
    char c = raw[p];
    // Tested before the bare dollar sign, otherwise the escaped one would start a substitution.
    if (c == '\\' && at(raw, p + 1) == '$') {
      run += '$';
      p += 2;
    } else if (c == '$') {
      char n = at(raw, p + 1);
      if (isDigit(n)) {
        flush();
        piece(xlatformat("wzk_strarg(_arg(%c))", n));
        p += 2;
      } else if (n == '(') {
        flush();
        std::string expr;
        size_t close = 0;
        if (!embedded(raw, p + 2, expr, close)) return 0;
        piece("_str(" + expr + ")");
        p = close + 1;
      } else {
        xlaterror(4006);
        return 0;
      }
    } else {
      run += c;
      ++p;
    }
  }
  flush();
  out = std::move(result);
  return 1;
}

// First finds the extent of the text, then has xlatsubst translate it. With a closing character
// the position is left on that character, not after it; with closing 0 the text runs to the end of
// the line. An empty text succeeds with an empty out.
int xlattext(std::string &out, size_t &pos, char closing) {
  const std::string &line = lexer().line;
  std::string raw;
  size_t p = pos;
  for (;;) {
    if (p >= line.size()) {
      if (closing) {
        xlaterror(1254);
        return 0;
      }
      break;
    }
    char c = line[p];
    if (closing && c == closing) break;
    if (c == '\\' && at(line, p + 1) == '$') {
      // Both characters are kept, because xlatsubst still has to recognise the dollar sign as
      // escaped.
      raw += "\\$";
      p += 2;
    } else if (c == '$') {
      char n = at(line, p + 1);
      if (isDigit(n)) {
        raw += line.substr(p, 2);
        p += 2;
      } else if (n == '(') {
        // Translated once only to find where it ends; the substitution translates it again.
        std::string expr;
        size_t close = 0;
        // The reference line points into the lexer, whose contents embedded replaces while it
        // works, so a separate copy is passed.
        const std::string copy = line;
        if (!embedded(copy, p + 2, expr, close)) return 0;
        // Taking the whole "$(...)" at once keeps a closing character inside the parentheses from
        // ending the text early.
        raw += copy.substr(p, close + 1 - p);
        p = close + 1;
      } else {
        xlaterror(4006);
        return 0;
      }
    } else {
      raw += c;
      ++p;
    }
  }
  pos = p;
  out.clear();
  if (raw.empty()) return 1;
  return xlatsubst(raw, out, true);
}

int xlatfilename(std::string &out, size_t &pos) {
  const std::string &line = lexer().line;
  size_t p = pos;
  std::string name = readWord(line, p);
  if (name.empty()) {
    xlaterror(1212);
    return 0;
  }
  skipBlanks(line, p);
  pos = p;
  return xlatsubst(name, out, true);
}

int xlatfilespec(std::string &out, size_t &pos) {
  const std::string line = lexer().line;
  size_t p = pos;
  skipBlanks(line, p);
  std::string name;
  while (p < line.size() && !isBlank(line[p])) name += line[p++];
  if (name.empty()) {
    xlaterror(1212);
    return 0;
  }
  std::string suffix;
  // A name with a dollar sign is not split, since the parenthesis of "$(" would be taken for the
  // start of a suffix.
  if (name.find('$') == std::string::npos) {
    size_t cut = name.find('(');
    if (cut == std::string::npos) cut = name.find('[');
    if (cut != std::string::npos) {
      suffix = name.substr(cut);
      name.resize(cut);
    }
  }
  std::string expr;
  if (!xlatsubst(name, expr, true)) return 0;
  // A name that begins with its suffix leaves nothing before it; the empty literal keeps the
  // concatenation below valid.
  if (expr.empty()) expr = "\"\"";
  std::string letters;
  for (;;) {
    skipBlanks(line, p);
    if (p >= line.size() || line[p] == '!') break;
    int option = tokmatch(line, p, kwFileOptions);
    if (option == -2) break;
    if (option < 0) {
      tokexpect(kwFileOptions);
      return 0;
    }
    // The option's index picks its letter, so the order of kwFileOptions must match this string.
    // Letters are kept in the order written.
    letters += "aofbm"[option];
  }
  pos = p;
  if (!suffix.empty() || !letters.empty()) {
    // Both parts are added when either is present: a.txt with the first option gives "a.txt" + ""
    // + "(a)".
    out = expr + " + " + literal(suffix, false) + " + " + literal("(" + letters + ")", false);
  } else {
    out = expr;
  }
  return 1;
}

int xlatword(std::string &out, size_t &pos) {
  const std::string &line = lexer().line;
  size_t p = pos;
  std::string word = readWord(line, p);
  if (word.empty()) {
    xlaterror(4007);
    return 0;
  }
  skipBlanks(line, p);
  pos = p;
  return xlatsubst(word, out, false);
}

// Accepts a quoted character, a key name with or without quotes, or a key number, and gives the
// decimal code. An unquoted word with a dollar sign gives an expression instead, because its value
// is not known during translation.
int xlatkey(std::string &out, size_t &pos) {
  const std::string line = lexer().line;
  size_t p = pos;
  skipBlanks(line, p);
  int code = 0;
  char c = at(line, p);
  if (c == '"' || c == '\'') {
    unsigned char buffer[258];
    const char *start = line.c_str() + p;
    const char *end = ParseEscapedToPString(start, buffer, 0);
    if (!end || end == start) {
      xlaterror(2085);
      return 0;
    }
    p += static_cast<size_t>(end - start);
    // The buffer starts with its length: one character is its own code, so "A" gives 65, while
    // anything longer is looked up as a key name.
    if (buffer[0] == 1) {
      code = buffer[1];
    } else {
      code = KeyNameToCode(reinterpret_cast<const char *>(buffer + 1));
      if (code == -2) {
        xlaterror(2085);
        return 0;
      }
    }
  } else {
    std::string word;
    while (p < line.size() && !isBlank(line[p]) && line[p] != ',') word += line[p++];
    if (word.empty()) {
      xlaterror(2085);
      return 0;
    }
    if (word.find('$') != std::string::npos) {
      if (!xlatsubst(word, out, false)) return 0;
      skipBlanks(line, p);
      pos = p;
      return 1;
    }
    if (isDigit(word[0])) {
      // Key numbers of the key-code table only.
      long n = 0;
      // The limit on n stops the loop before a long run of digits can overflow. The test below
      // then refuses the number, as it does 12x, where scanning stops at the x.
      size_t i = 0;
      while (i < word.size() && isDigit(word[i]) && n < 100000) n = n * 10 + (word[i++] - '0');
      if (i != word.size() || !((n >= 1 && n <= 452) || (n >= 1120 && n <= 1207))) {
        xlaterror(2085);
        return 0;
      }
      code = static_cast<int>(n);
    } else {
      code = KeyNameToCode(word.c_str());
      if (code == -2) {
        xlaterror(2085);
        return 0;
      }
    }
  }
  skipBlanks(line, p);
  pos = p;
  out = xlatformat("%d", code);
  return 1;
}

// Gives the word's index in the list, with the list's spelling as a comment, so reordering a list
// changes the generated numbers. The first match wins, and pos stays unchanged when nothing
// matches.
int xlatkeyword(std::string &out, const std::string &text, size_t &pos, const KwList &list) {
  size_t p = pos;
  skipBlanks(text, p);
  size_t start = p;
  while (p < text.size() && !isBlank(text[p]) && text[p] != ',') ++p;
  std::string word = text.substr(start, p - start);
  skipBlanks(text, p);
  if (word.find('$') != std::string::npos) {
    if (!xlatsubst(word, out, false)) return 0;
    pos = p;
    return 1;
  }
  for (int i = 0; i < list.count; ++i)
    if (xlatkwmatch(word, list.items[i])) {
      out = xlatformat("%d /*%s*/", i, list.items[i]);
      pos = p;
      return 1;
    }
  tokexpect(list);
  return 0;
}

// Copies the line and opens up quoted texts around their macros: "Hi $name!" becomes "Hi
// "+str(name)+"!". Dollar signs outside quotes are left alone.
int xlatmacros(const std::string &line, std::string &out) {
  std::string result;
  int count = 0;
  char quote = 0;
  for (size_t i = 0; i < line.size();) {
    char c = line[i];
    if (!quote) {
      // The opening character is remembered, so a quote of the other kind inside the text is
      // ordinary text and the literal is split with the right one.
      if (c == '"' || c == '\'') quote = c;
      result += c;
      ++i;
      continue;
    }
    if (c == quote) {
      quote = 0;
      result += c;
      ++i;
      continue;
    }
    char n = at(line, i + 1);
    if (c == '$' && (isIdentStart(n) || n == '(')) {
      size_t j = i + 1;
      const bool paren = n == '(';
      if (paren) ++j;
      if (isIdentStart(at(line, j))) {
        size_t k = j;
        while (isIdentChar(at(line, k))) ++k;
        size_t end = k;
        // A parenthesised macro must hold one plain name: $(a+b) or an unclosed $(a is copied
        // unchanged.
        bool ok = true;
        if (paren) {
          if (at(line, k) == ')')
            end = k + 1;
          else
            ok = false;
        }
        if (ok) {
          result += quote;
          result += "+str(" + line.substr(j, k - j) + ")+";
          result += quote;
          i = end;
          ++count;
          continue;
        }
      }
    }
    result += c;
    ++i;
  }
  out = std::move(result);
  return count;
}

}  // namespace xlat
