// AT (screen-form objects at a position) and MENU (menus), the two statements with a little
// language of their own. A clause that fails gives up the statement; what was written stays.
#include <cstdlib>
#include <iterator>

#include "exe/translator/core/xlatint.h"

namespace xlat {

namespace {

// Translates the AT and MENU statements into calls of wzk_ functions. c_at and c_menu choose the
// form by a leading keyword or verb and give 0 for success; an AT without such a keyword goes to
// atobject, which fills one record clause by clause and lets atobjdone write it. Parsing switches
// between the lexer's tokens and offsets into the raw text, so after raw reading the position must
// be handed back with xlatsetpos before tokens are used again. Calls are written during parsing,
// so their order follows the statement.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One AT statement's object, filled clause by clause. Every field is JVQ text except the type,
// the flags and the key code.
struct AtObject {
  int type = 0;
  // The two expressions that open the statement. Both are written for an object of any type.
  std::string first, second;
  // Slots 1 to 5 of atparams. The fourth and the class name default to an empty literal, the
  // others to a number, so an omitted parameter still yields a valid argument.
  std::string p1 = "0", p2 = "0", p3 = "0", p4 = "\"\"", className = "\"\"", p5 = "0";
  int key = 0;
  std::string echo = "-1";
  std::string var;
  std::string hint = "\"\"";
  std::string id = "-1";
  int flags = 0;
};

// The arguments do not follow the record's order: second goes before first and p2 before p1. The
// third parameter may be a whole expression, so it is put in parentheses before the flags are ORed
// to it. The variable's name is stored bare and gets its quotes here, while the other texts
// already are expressions.
void atobjdone(const AtObject &o) {
  xlatline("wzk_atobjdone(%s,%d,%s,%s,%s,%s,(%s)|%d,%s,%s,%s,%d,%s,\"%s\", %s);\n", o.id.c_str(), o.type,
           o.second.c_str(), o.first.c_str(), o.p2.c_str(), o.p1.c_str(), o.p3.c_str(), o.flags, o.p4.c_str(),
           o.className.c_str(), o.p5.c_str(), o.key, o.echo.c_str(), o.var.c_str(), o.hint.c_str());
}

// The position of a word is its Clause value and also the index into needsGet and refusesGet, so a
// new clause goes in at the same place in all four.
const char *const kClauses[] = {"get",      "text",  "box",     "edit",  "listbox", "popup",   "elist",
                                "checkbox", "radio", "class",   "keyin", "button",  "list",    "array",
                                "hint",     "index", "tabstop", "id",    "icon",    "picture", "meter",
                                "font",     "len",   "maxlen",  "echo",  "num",     "hex",     "encrypt"};
enum Clause {
  kGet,
  kText,
  kBox,
  kEdit,
  kListbox,
  kPopup,
  kElist,
  kCheckbox,
  kRadio,
  kClass,
  kKeyin,
  kButton,
  kList,
  kArray,
  kHint,
  kIndex,
  kTabstop,
  kId,
  kIcon,
  kPicture,
  kMeter,
  kFont,
  kLen,
  kMaxlen,
  kEcho,
  kNum,
  kHex,
  kEncrypt
};

// The token must equal the whole clause word. Where a clause may start, a name spelled like one is
// therefore taken as the clause.
int clauseOf(const Token &t) {
  if (t.kind != Tok::Ident) return -1;
  for (int i = 0; i < static_cast<int>(std::size(kClauses)); ++i)
    if (t.text == kClauses[i]) return i;
  return -1;
}

// Up to five expressions separated by commas into parameters 1 to 5, from the current token.
// The count read (0 when the line ends or the next clause follows), or -1 when one fails.
int atparams(AtObject &o) {
  std::string *slots[] = {&o.p1, &o.p2, &o.p3, &o.p4, &o.p5};
  // No parameters at all is not an error here; the slots keep their defaults, and clauses that
  // need two test the count themselves.
  if (tokIsEnd() || clauseOf(lexer().tok) >= 0) return 0;
  int n = 0;
  while (n < 5) {
    std::string e;
    if (!xlatexpr(e, nullptr)) return -1;
    *slots[n++] = std::move(e);
    // A comma after the fifth expression is left as the current token for the caller.
    if (!tokIsPunct(',') || n == 5) break;
    xlattoken();
  }
  return n;
}

// Works on the text of the expression, so a plain number gives its bits, while a text that starts
// with a name gives 0 and sets no flags.
int atbits(const std::string &p3) { return std::atoi(p3.c_str()); }

int atread(const std::string &rest, size_t pos) {
  static const char *const options[] = {"EXITALL", "SAVE", "CALLBACK", "NOWAIT"};
  std::string save = "0", callback;
  int nowait = 0;
  int stage = 0;
  // xlatkey reads the lexer's line, so rest must be loaded there before offsets into rest can be
  // passed to it.
  xlatbegin(rest);
  for (;;) {
    size_t p = pos;
    while (p < rest.size() && isBlank(rest[p])) ++p;
    if (p >= rest.size() || rest[p] == '!') break;
    int option = tokmatch(rest, p, KwList{options, 4});
    // With SAVE read, stage is 2, so a second SAVE or a late EXITALL ends the list. An unknown
    // word gives a negative option and ends it too.
    if (option < stage) break;  // each at most once, in this order; the rest is ignored
    stage = option + 1;
    pos = p;
    switch (option) {
      case 0:
        save = "-1";
        break;
      case 1:
        // Replaces the -1 of a preceding EXITALL with the key's code.
        if (!xlatkey(save, pos)) return 1;
        break;
      case 2: {
        std::string word;
        while (pos < rest.size() && !isBlank(rest[pos])) word += rest[pos++];
        if (!convprocname(word, callback)) return 1;
        break;
      }
      default:
        nowait = 1;
    }
  }
  // A READ without options writes 0, an empty name and 0.
  xlatline("wzk_at_read( %d, \"%s\", %s);\n", nowait, callback.c_str(), save.c_str());
  return 0;
}

// Reads the two position expressions and then the clauses. Parameters and modifiers gather in the
// record until a clause that completes the statement, or the end of the loop, writes it.
int atobject(const std::string &rest) {
  AtObject o;
  if (!xlatexpr(o.first, &rest)) return 1;
  if (!tokIsPunct(',')) return xlatstmterror("c_at", 1, 1170);
  xlattoken();
  if (!xlatexpr(o.second, nullptr)) return 1;
  // A position with nothing after it is a form of its own and creates no object.
  if (tokIsEnd()) {
    xlatline("wzk_at_clreol( %s, %s);\n", o.first.c_str(), o.second.c_str());
    return 0;
  }
  xlatline("wzk_atobjinit();\n");
  bool afterGet = false;
  bool listEnded = false;  // after TEXT, PICTURE and BUTTON only a HINT may follow
  while (!tokIsEnd()) {
    const int clause = clauseOf(lexer().tok);
    if (listEnded) {
      // Any other word ends the loop, and the object read so far is still written.
      if (clause != kHint) break;
      xlattoken();
      if (!xlatexpr(o.hint, nullptr)) return 1;
      continue;
    }
    if (clause < 0) {
      // A text before any object: written at once, then the record goes on.
      if (o.type != 0) return 1;
      std::string text;
      if (!xlatexpr(text, nullptr)) return 1;
      // The same type as the TEXT clause gives. After writing, the type, fourth parameter and echo
      // return to their defaults, while the position, id and hint carry over to what follows.
      o.type = 2;
      o.p4 = text;
      o.className = "\"\"";
      atobjdone(o);
      o.type = 0;
      o.p4 = "\"\"";
      o.echo = "-1";
      continue;
    }
    // Both tables are indexed by Clause. EDIT and LEN, for example, need a GET before them, BOX
    // and BUTTON refuse one, and ID is accepted either way.
    static const bool needsGet[] = {false, false, false, true, true, true, true,  true,  true,  false,
                                    true,  false, true,  true, true, true, false, false, false, false,
                                    false, true,  true,  true, true, true, true,  true};
    static const bool refusesGet[] = {false, true,  true,  false, false, false, false, false, false, false,
                                      false, true,  false, false, false, false, false, false, true,  true,
                                      true,  false, false, false, false, false, false, false};
    if (needsGet[clause] && !afterGet) return 1;
    if (refusesGet[clause] && afterGet) return 1;
    xlattoken();
    int n = 0;
    switch (clause) {
      case kGet:
        if (!xlatvar(o.var, nullptr)) return 1;
        o.echo = "-1";
        // A provisional type: a later clause such as EDIT or CHECKBOX replaces it, LIST and ARRAY
        // turn it into 8, and what is still 1 at the end becomes 6.
        o.type = 1;
        afterGet = true;
        break;
      case kText:
        if (atparams(o) < 2) return 1;
        o.type = 2;
        listEnded = true;
        break;
      case kBox:
        // Set before the parameters are read, so that a third one given in the statement overrides
        // it.
        o.p3 = "1";
        if (atparams(o) < 2) return 1;
        o.type = 5;
        atobjdone(o);
        return 0;
      case kEdit: {
        if (atparams(o) < 2) return 1;
        // The third parameter is a bit mask unpacked into the record. A value of 9 sets flags 8
        // and 1; a value of 6 sets flag 2 and makes the echo an asterisk.
        int bits = atbits(o.p3);
        if (bits & 1) o.flags |= 1;
        if (bits & 2) o.flags |= 2;
        if (bits & 4) o.echo = "\"*\"";
        if (bits & 8) o.flags |= 8;
        // Cleared because atobjdone ORs the third parameter into the flags, which would bring in
        // the raw mask, including the bit that stands for the echo.
        o.p3 = "0";
        o.type = 6;
        break;
      }
      case kListbox:
        if (atparams(o) < 2) return 1;
        o.flags |= 0x4000;
        if (atbits(o.p3) & 1) o.flags |= 1;
        o.p3 = "0";
        o.type = 9;
        break;
      case kPopup:
        if (atparams(o) < 0) return 1;
        if (atbits(o.p3) & 1) o.flags |= 1;
        o.p3 = "0";
        o.type = 8;
        break;
      case kElist:
        if (atparams(o) < 0) return 1;
        o.p3 = "0";
        o.type = 10;
        break;
      case kCheckbox:
        if (atparams(o) < 0) return 1;
        if (atbits(o.p3) & 1) o.flags |= 64;
        o.type = 11;
        break;
      case kRadio:
        if (atparams(o) < 0) return 1;
        // Bit 1 of the parameter becomes flag 64, and the parameter itself is then cleared.
        if (atbits(o.p3) & 1) o.flags |= 64;
        o.p3 = "0";
        o.type = 12;
        break;
      case kClass:
        if (!xlatexpr(o.className, nullptr)) return 1;
        if (tokIsPunct(',')) {
          xlattoken();
          if (atparams(o) < 0) return 1;
        }
        o.type = 16;
        break;
      case kKeyin:
        if (atparams(o) < 0) return 1;
        o.type = 7;
        break;
      case kButton: {
        // Stays in force when the place for the third parameter is empty or missing. In BUTTON
        // "OK",1,,,40,8 the key stays 0, p3 stays 258, p1 becomes 40 and p2 becomes 8.
        o.p3 = "258";
        if (!xlatexpr(o.p4, nullptr)) return 1;
        if (!tokIsPunct(',')) return xlatstmterror("c_at", 2, 1170);
        xlattoken();
        if (!xlatexpr(o.p5, nullptr)) return 1;
        if (tokIsPunct(',')) {
          // A key designator is not an expression, so it is read as raw text from just behind the
          // comma. An empty place, where another comma follows, leaves the key at 0.
          size_t pos = lexer().pos;
          while (pos < lexer().line.size() && isBlank(lexer().line[pos])) ++pos;
          if (pos < lexer().line.size() && lexer().line[pos] != ',') {
            std::string key;
            if (!xlatkey(key, pos)) return 1;
            o.key = std::atoi(key.c_str());
            if (o.key < 0) return 1;
          }
          // Brings the lexer back in step with the raw position before the next comma is looked
          // for.
          xlatsetpos(pos);
          xlattoken();
          if (tokIsPunct(',')) {
            xlattoken();
            if (!tokIsPunct(',') && !tokIsEnd() && !xlatexpr(o.p3, nullptr)) return 1;
            if (tokIsPunct(',')) {
              xlattoken();
              if (!xlatexpr(o.p1, nullptr)) return xlatstmterror("c_at", 3, 4537);
              if (tokIsPunct(',')) {
                xlattoken();
                if (!xlatexpr(o.p2, nullptr)) return xlatstmterror("c_at", 4, 4537);
              }
            }
          }
        }
        o.echo = "-1";
        o.type = 13;
        listEnded = true;
        break;
      }
      case kList:
      case kArray:
        // A list after a bare GET makes the same type as POPUP; a type already chosen, such as
        // LISTBOX, is kept.
        if (o.type == 1) o.type = 8;
        for (;;) {
          std::string item;
          if (clause == kList) {
            if (!xlatexpr(item, nullptr)) return 1;
            xlatline("wzk_atobjaddlist( %s);\n", item.c_str());
          } else {
            if (!xlatvar(item, nullptr)) return 1;
            xlatline("wzk_atobjaddarray( \"%s\");\n", item.c_str());
            // ARRAY takes a single variable and passes its name as quoted text, whereas LIST goes
            // on for as long as commas follow and writes one call per item. These calls come
            // between wzk_atobjinit and wzk_atobjdone.
            break;
          }
          if (!tokIsPunct(',')) break;
          xlattoken();
        }
        break;
      case kHint:
        if (!xlatexpr(o.hint, nullptr)) return 1;
        break;
      case kIndex:
      case kNum:
        // INDEX and NUM set the same bit that EDIT, LISTBOX and POPUP take from bit 1 of their
        // third parameter.
        o.flags |= 1;
        break;
      case kHex:
        o.flags |= 2;
        break;
      case kEncrypt:
        // Has the same effect as an EDIT parameter of 12, which is 8 for the flag and 4 for the
        // echo.
        o.flags |= 8;
        o.echo = "\"*\"";
        break;
      case kTabstop:
        o.flags |= 0x4000;
        break;
      case kId:
        if (!xlatexpr(o.id, nullptr)) return 1;
        break;
      case kIcon:
        if (atparams(o) < 0) return 1;
        o.p3 = "0";
        o.type = 3;
        atobjdone(o);
        return 0;
      case kPicture:
        if (atparams(o) < 0) return 1;
        o.type = 4;
        listEnded = true;
        break;
      case kMeter:
        if (atparams(o) < 0) return 1;
        o.p3 = "0";
        o.type = 14;
        atobjdone(o);
        return 0;
      case kFont:
        n = atparams(o);
        if (n < 2) return 1;
        o.type = 15;
        atobjdone(o);
        return 0;
      case kLen:
        // LEN and MAXLEN write the slots of parameters 2 and 5, so whichever comes later in the
        // statement wins.
        if (!xlatexpr(o.p2, nullptr)) return 1;
        break;
      case kMaxlen:
        if (!xlatexpr(o.p5, nullptr)) return 1;
        break;
      case kEcho:
        if (!xlatexpr(o.echo, nullptr)) return 1;
        break;
    }
  }
  // Nothing is left to write when the statement held no object, or just texts that were written as
  // they were read.
  if (o.type == 0) return 0;
  if (o.type == 1) o.type = 6;  // a bare GET is an edit field
  atobjdone(o);
  return 0;
}

}  // namespace

int c_at(const std::string &rest) {
  static const char *const words[] = {"CLEAR", "SAVE", "READ"};
  size_t pos = 0;
  // A SyntaxAbort thrown while a clause is being parsed ends this statement with 1 and does not
  // reach the caller.
  try {
    switch (tokmatch(rest, pos, KwList{words, 3})) {
      case 0:
        xlatline("wzk_at_clear();\n");
        return 0;
      case 1: {
        // The expression starts a fresh text here, so the keyword is cut off first.
        const std::string tail = rest.substr(pos);
        std::string e;
        if (!xlatexpr(e, &tail)) return 1;
        xlatline("wzk_at_save( %s);\n", e.c_str());
        return 0;
      }
      case 2:
        return atread(rest, pos);
      default:
        // No keyword matched, so the whole of rest is read again from its beginning.
        return atobject(rest);
    }
  } catch (const SyntaxAbort &) {
    return 1;
  }
}

// The menu's id comes first, as an expression, and the verb behind it decides how the remainder is
// read. The id is repeated in the calls written for each verb.
int c_menu(const std::string &rest) {
  std::string id;
  if (!xlatexpr(id, &rest)) return 1;
  // The verb is matched in the raw text, which needs the offset where the id expression ended.
  size_t pos = xlatrawpos();
  const int verb = tokmatch(rest, pos, kwMenuVerbs);
  if (verb < 0) return tokexpect(kwMenuVerbs);
  try {
    switch (verb) {
      case 0:
      case 1:
      case 2:
        // The first three verbs share one call and their index is its second argument, so the
        // order of kwMenuVerbs shows in the generated program.
        xlatline("wzk_menu_close( %s, %d);\n", id.c_str(), verb);
        return 0;
      case 3: {
        std::string title, parent = "-1", hint = "\"\"";
        std::string ints[5] = {"-1", "-1", "-1", "-1", "0x70"};
        xlatsetpos(pos);
        if (!xlatexpr(title, nullptr)) return 1;
        for (int n = 0; n < 5 && tokIsPunct(','); ++n) {
          xlattoken();
          // An empty place keeps its default: after the title, ,,3 leaves the first number at -1
          // and sets the second to 3.
          if (!tokIsPunct(',') && !tokIsEnd() && !xlatexpr(ints[n], nullptr)) return 1;
        }
        while (!tokIsEnd()) {
          const Token &t = lexer().tok;
          // The slot must be chosen before xlattoken, since t refers to the current token, which
          // that call replaces. PARENT and HINT may come in either order, and a repeated one
          // overwrites the earlier value.
          std::string *slot = nullptr;
          if (t.kind == Tok::Ident && xlatkwmatch(t.text, "PARENT")) slot = &parent;
          if (t.kind == Tok::Ident && xlatkwmatch(t.text, "HINT")) slot = &hint;
          if (!slot) return xlatstmterror("c_menu", 2, 3123);
          xlattoken();
          if (!xlatexpr(*slot, nullptr)) return xlatstmterror("c_menu", 3, 3122);
        }
        xlatline("wzk_menu_open( %s, %s, %s, %s, %s, %s, %s, %s, %s);\n", id.c_str(), parent.c_str(),
                 title.c_str(), hint.c_str(), ints[0].c_str(), ints[1].c_str(), ints[2].c_str(),
                 ints[3].c_str(), ints[4].c_str());
        return 0;
      }
      case 4: {
        xlatsetpos(pos);
        for (;;) {
          // Declared inside the loop so that options of one entry do not carry over to the next.
          std::string text, entryId = "-1", hint = "\"\"", execute = "\"\"", flags = "0";
          if (!xlatexpr(text, nullptr)) return 1;
          for (;;) {
            if (tokIsEnd() || tokIsPunct(',')) break;
            const Token &t = lexer().tok;
            if (t.kind != Tok::Ident) return tokexpect(kwMenuEntry);
            // Indexed by the position of the word in kwMenuEntry, so both must stay in the same
            // order.
            std::string *slots[] = {&execute, &hint, &entryId, &flags};
            int k = -1;
            for (int i = 0; i < kwMenuEntry.count && k < 0; ++i)
              if (xlatkwmatch(t.text, kwMenuEntry.items[i])) k = i;
            if (k < 0) return tokexpect(kwMenuEntry);
            xlattoken();
            if (!xlatexpr(*slots[k], nullptr)) return 1;
          }
          xlatline("wzk_menu_entry( %s, %s, %s, %s, %s, %s);\n", id.c_str(), entryId.c_str(), text.c_str(),
                   hint.c_str(), execute.c_str(), flags.c_str());
          // A comma starts another entry of the same menu, and the end of the line finishes the
          // statement.
          if (!tokIsPunct(',')) return 0;
          xlattoken();
        }
      }
      case 5: {
        std::string which;
        // Reads raw text from pos, so the lexer need not be repositioned. The result is the word's
        // index, or an expression when the word has a dollar sign.
        if (!xlatkeyword(which, rest, pos, kwMenuShow)) return 1;
        xlatline("wzk_menu_show( %s, 0, %s);\n", id.c_str(), which.c_str());
        return 0;
      }
      default: {
        std::string a, b;
        // Both expressions are required here; a missing comma between them is an error.
        xlatsetpos(pos);
        if (!xlatexpr(a, nullptr)) return 1;
        if (!tokIsPunct(',')) return xlatstmterror("c_menu", 1, 1170);
        xlattoken();
        if (!xlatexpr(b, nullptr)) return 1;
        xlatline("wzk_menu_status( %s, %s, %s);\n", id.c_str(), a.c_str(), b.c_str());
        return 0;
      }
    }
  } catch (const SyntaxAbort &) {
    return 1;
  }
}

}  // namespace xlat
