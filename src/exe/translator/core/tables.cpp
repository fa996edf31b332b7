// The vocabulary of the old language: keyword lists and their matching rule, the built-in
// functions and the system variables. The statement table lives beside its handlers.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "exe/translator/core/xlatint.h"

namespace xlat {

// Builds a static array and a KwList over it, with the count taken from the array itself. The
// extern declarations in xlatint.h must be seen first: a const object at namespace scope would
// otherwise be private to this source file, and the other users of the lists would not link.
#define XLAT_LIST(name, ...)                              \
  static const char *const name##Items[] = {__VA_ARGS__}; \
  const KwList name{name##Items, static_cast<int>(std::size(name##Items))};

// The position of a word in its list is the number tokmatch returns, so inserting or moving an
// entry renumbers those behind it. Order also settles abbreviations that fit several entries: in
// kwAttributes "REVB" fits REVBLINK (6) and REVBLUL (12), and the earlier one wins. The event
// names repeat kwOnEvents in lower case and in the same order, so one index serves for both lists.
XLAT_LIST(kwDo, "DO")
XLAT_LIST(kwOnEvents, "CARRIER", "NOCARRIER", "ABORT", "ERROR", "DELAY", "KEY")
XLAT_LIST(kwOnEventNames, "carrier", "nocarrier", "abort", "error", "delay", "key")
XLAT_LIST(kwWait, "NOCARRIER", "CARRIER")
XLAT_LIST(kwAnswer, "WAIT", "AUTO", "NOW", "OFF")
XLAT_LIST(kwConfig, "GET", "NEW", "SET", "READ", "WRITE", "SYSREAD", "SYSWRITE")
XLAT_LIST(kwDde, "NAME", "ENABLE", "DISABLE", "TIMEOUT", "INIT", "CLOSE", "REQUEST", "ADVISE", "UNADVISE",
          "POKE", "EXECUTE")
XLAT_LIST(kwIgnore, "INPUT", "OUTPUT", "RESET")
XLAT_LIST(kwLearn, "START", "STOP", "PAUSE", "CONTINUE")
XLAT_LIST(kwSession, "GOTO", "NEW", "NEXT", "DISCONNECT")
// The second XON (index 4) can never match: the first one always wins.
XLAT_LIST(kwProtocol, "NONE", "XON", "ETX", "RTS", "XON", "QUIET", "DCD", "ASCII", "BINARY")
XLAT_LIST(kwAttributes, "DEFAULT", "REVERSE", "BLINK", "UNDERLINE", "BOLD", "DIM", "REVBLINK", "REVUL",
          "BOLDREV", "BLINKUL", "BOLDBLINK", "BOLDUL", "REVBLUL", "BOLDREVBL", "BOLDREVUL", "BOLDBLUL",
          "ALLATTR")
XLAT_LIST(kwColours, "DEFAULT", "BLACK", "BLUE", "GREEN", "CYAN", "RED", "MAGENTA", "BROWN", "WHITE",
          "LTGRAY", "LTBLUE", "LTGREEN", "LTCYAN", "LTRED", "LTMAGENTA", "YELLOW", "LTWHITE")
XLAT_LIST(kwSet, "WRAP", "BSDEL", "REVDIM", "DIMDIM", "REVMAP", "ALTKEYS", "SCROLLBAR", "EXITDISC", "DESTBS",
          "MASKPAR", "NOSCROLL", "EXTEND", "SCALING", "BLOCKMODE", "CONSXON", "DTR", "RTS", "EXITDTR",
          "EOFOPEN", "VIEW", "DDTR", "ECHO", "ABORT", "ERROR", "TABEX", "EXPLODE", "SOUND", "ADDEOF",
          "TOUPPER", "LOG", "XFERSTAT", "COMPRESS", "CONTROL", "KERMECHO", "ALTCHK", "ESCCTL", "ESC8BIT",
          "ADDCR", "ADDLF", "FILECONV", "ERRBOX", "DLGUNITS", "NUMLOCK", "AUTOBAUD", "TOOLTIPS", "COL132",
          "XFERACK", "EMAILDELETE")
XLAT_LIST(kwOnOff, "OFF", "ON")
XLAT_LIST(kwTrans, "DISPLAY", "INPUT", "OUTPUT", "RESET")
XLAT_LIST(kwPaste, "TEXT", "LINK")
XLAT_LIST(kwScreen, "PRINT", "COPY", "NOSELECT")
XLAT_LIST(kwMenuVerbs, "CLOSE", "OFF", "RESTORE", "OPEN", "ENTRY", "SHOW", "STATUS")
XLAT_LIST(kwMenuShow, "MENUBAR", "LOTUS", "POPUP")
XLAT_LIST(kwMenuEntry, "EXECUTE", "HINT", "ID", "FLAGS")
// Index 0 is empty and never matches: the emulations count from 1.
XLAT_LIST(kwEmulate, "", "VT320", "VT320-7", "VT220", "VT220-7", "VT100", "VT52", "ANSI", "AT386", "SCOANSI",
          "WYSE60", "WYSE60-25", "PCTERM", "TV950", "WYSE50", "TV925", "TV912", "ADM1", "IBM3101", "IBM3151",
          "IBM3151-25", "TTY", "VT102", "IB3101")
XLAT_LIST(kwCharset, "AMERICAN", "BRITISH", "DUTCH", "FINNISH", "FRENCH", "CANADIAN", "GERMAN", "ITALIAN",
          "NORWEGIAN", "PORTUGUESE", "SPANISH", "SWEDISH", "SWISS", "DANISH")
XLAT_LIST(kwXprot, "WEXOCRC", "WWEXOCRC", "XMODEM", "XMODEM-CRC", "YMODEM", "ZMODEM", "KERMIT", "FTP",
          "EXTERNAL", "COMPSRVB", "ASCII", "HTTP", "EMAIL", "LINE", "MODEM7")
XLAT_LIST(kwMode, "FULL", "HALF", "DUMP", "MNEMONIC", "CONTROL")
XLAT_LIST(kwParity, "NONE", "ODD", "EVEN", "MARK", "SPACE")
XLAT_LIST(kwCursor, "BLOCK", "SOLIDBLOCK", "LINE", "SOLIDLINE", "ARROW", "WAIT", "HAND")
XLAT_LIST(kwKeyboard, "BIOS", "EXTBIOS", "INT9", "INT9N", "SCAN")
XLAT_LIST(kwVidblink, "NOBIOS", "BIOS")
XLAT_LIST(kwVidcard, "NONE", "CUSTOM", "GRAPHICS", "AHEAD", "ATI1", "ATI2", "EVEREX", "PARADISE", "TECMAR",
          "TSENG", "VIDEO7")
XLAT_LIST(kwVidout, "RAM", "SNOW", "INT10", "BDOS", "GRAPHICS")
XLAT_LIST(kwVidunder, "NONE", "PORT", "FONT")
XLAT_LIST(kwCapture, "NONE", "DISK", "DEVICE", "SPOOL", "PRTMGR", "TERMINAL", "CAPTURE", "ON", "OFF", "CLOSE",
          "FILE")
XLAT_LIST(kwSetkey, "ABORT", "MENU", "HELP", "GOLD", "SHELL", "CAPTURE", "PRINT", "COMPOSE", "NEXTSESS",
          "SCRLEFT", "SCRRIGHT", "SCANMODE", "BREAK", "CMD", "SCRLINEUP", "SCRLINEDN", "SCRPAGEUP",
          "SCRPAGEDN", "RESET", "META", "LOGIN", "LOGOUT", "NEWSESS", "GOTOSESS", "DISCSESS", "SETUP", "EXIT",
          "HOTKEY")
XLAT_LIST(kwFileOptions, "APPEND", "OVERWRITE", "FLUSH", "BINARY", "MNEMONIC")

#undef XLAT_LIST

namespace {

// Sorted by byte value: the lookup stops at the first name that sorts after the word.
const FunctionRow kFunctions[] = {
    {"accept", 1},     {"asc", 1},        {"atod", 1},      {"atstr", 3},    {"cdate", 1},
    {"chname", 2},     {"chr", 1},        {"chrdy", 0},     {"chrin", 0},    {"comin", 0},
    {"comst", 0},      {"cpget", 2},      {"ctime", 1},     {"encrypt", 1},  {"eval", 1},
    {"exists", 1},     {"fconcat", 3},    {"feof", 1},      {"fext", 1},     {"fhead", 1},
    {"field", 3},      {"filedate", 1},   {"filemode", 1},  {"filesize", 1}, {"fname", 1},
    {"fpath", 1},      {"ftell", 1},      {"getenv", 1},    {"getexe", 1},   {"gethomedir", 0},
    {"gethostfst", 1}, {"gethostnxt", 0}, {"getkey", 1},    {"getpath", 2},  {"getuserdir", 0},
    {"hascolor", 0},   {"inigetstr", 3},  {"isconnect", 1}, {"iscopy", 0},   {"isdir", 1},
    {"ispaste", 1},    {"iswopen", 1},    {"keyid", 1},     {"keyin", 0},    {"keyname", 1},
    {"left", 2},       {"len", 1},        {"mdmstat", 0},   {"menu", 2},     {"menustat", 2},
    {"midstr", 3},     {"netbrowse", 0},  {"opsys", 0},     {"opsys2", 0},   {"pos", 3},
    {"right", 2},      {"str", 1},        {"strconv", 2},   {"strhex", 2},   {"sum", 3},
    {"sysvar", 1},     {"tapidialog", 2}, {"termbits", 0},  {"termkey", 1},  {"time", 0},
    {"tolower", 1},    {"toupper", 1},    {"trim", 1},      {"uniq", 1},     {"val", 1},
};

// The flag tells whether a script may assign to the variable. The rows are not sorted, so
// findSysVar has to compare them one by one, and a new row can go anywhere.
const SysVarRow kSysVars[] = {
    {"_filename", true},   {"_kermiteol", true},  {"_obufsiz", true},   {"_escloop", true},
    {"_turnchar", true},   {"_txwindow", true},   {"_txblksiz", true},  {"_debug", true},
    {"_vmin", true},       {"_vtime", true},      {"_rcvsync", true},   {"_combufsiz", true},
    {"_baud", false},      {"_errno", false},     {"_retval", false},   {"_sernum", false},
    {"_timeout", false},   {"_row", false},       {"_col", false},      {"_portlist", false},
    {"_port", false},      {"_version", false},   {"_lockfile", false}, {"_cursess", false},
    {"_numsess", false},   {"_wactive", false},   {"_fontname", false}, {"_fontw", false},
    {"_fonth", false},     {"_winstate", false},  {"_winpos", false},   {"_winsize", false},
    {"_framesize", false}, {"_maxfrsize", false},
};

// Only the blank and the TAB separate words; a carriage return or line feed would become part of a
// word.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Only the word is folded to upper case, so a keyword must be stored in upper case to be found.
// The entries of kwOnEventNames therefore never match here: "carrier" is folded to "CARRIER" and
// differs from the entry at its first letter. The length test comes first and keeps the loop
// inside the keyword.
bool xlatkwmatch(std::string_view word, std::string_view keyword) {
  if (word.empty() || word.size() > keyword.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  // At this point the word is known to be a prefix. "noca" is accepted for NOCARRIER, "noc" is
  // not, while a short keyword such as "GET" passes because it is complete.
  return word.size() == keyword.size() || word.size() >= 4;
}

// With the text "  noca , 5" and cursor 0, the word runs from 2 to 6 and the cursor ends at 7, on
// the comma, which is left for the caller. A cursor behind the end of the text is treated as the
// end.
int tokmatch(const std::string &text, size_t &cursor, const KwList &list) {
  size_t p = std::min(cursor, text.size());
  while (p < text.size() && isBlank(text[p])) ++p;
  size_t start = p;
  while (p < text.size() && !isBlank(text[p]) && text[p] != ',') ++p;
  // A comma or the end of the text where a word should start counts as no word; returning before
  // the cursor is stored keeps it where it was.
  if (p == start) return -2;
  std::string_view word(text.data() + start, p - start);
  while (p < text.size() && isBlank(text[p])) ++p;
  // Stored before the search, so the cursor has moved past the word even when the result is -1.
  cursor = p;
  for (int i = 0; i < list.count; ++i)
    if (xlatkwmatch(word, list.items[i])) return i;
  return -1;
}

// Used for the choices in error 1218. kwOnOff gives "OFF or ON" and kwIgnore gives "INPUT, OUTPUT
// or RESET"; a list with a single entry gets no separator.
std::string kwchoices(const KwList &list) {
  std::string text;
  for (int i = 0; i < list.count; ++i) {
    if (i > 0) text += (i == list.count - 1) ? " or " : ", ";
    for (const char *p = list.items[i]; *p; ++p)
      text += (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
  }
  return text;
}

// The temporary choices string lives until the full call has returned, so its c_str() stays valid
// while the message is formatted.
int tokexpect(const KwList &list) { return xlatstmterror("tokexpect", 1, 1218, kwchoices(list).c_str()); }

// The pointer refers to the static table itself, so the caller must not free it.
const FunctionRow *functionTable(int *count) {
  *count = static_cast<int>(std::size(kFunctions));
  return kFunctions;
}

// The comparison is case-sensitive, so the name must already be in lower case. For "ascx" the rows
// "accept" and "asc" sort before it and "atod" after it, which ends the search at the third row. A
// row added out of order could hide itself or later rows from this early stop.
const FunctionRow *findFunction(std::string_view name) {
  for (const FunctionRow &row : kFunctions) {
    int c = name.compare(row.name);
    if (c == 0) return &row;
    if (c < 0) break;  // the row sorts after the name
  }
  return nullptr;
}

// An exact, case-sensitive comparison that includes the leading underscore. The result points into
// the static table, and the caller reads the assignable flag from it.
const SysVarRow *findSysVar(std::string_view name) {
  for (const SysVarRow &row : kSysVars)
    if (name == row.name) return &row;
  return nullptr;
}

}  // namespace xlat
