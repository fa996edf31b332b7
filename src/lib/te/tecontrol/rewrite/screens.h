// The screens configuration as objects: screens with their matches, item groups and barcode
// matches, hooks, timers, rewrites and attributes; the readers are tolerant (a missing or mistyped
// member takes its default) and every class writes itself back as JSON.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "te/tecontrol/engine/rewrite.h"
#include "te/tecontrol/rewrite/json.h"

enum { MATCH_NONE = 0, MATCH_ANY = 1, MATCH_ALL = 2 };

// Compile options of "regexOptions" (the regular-expression library's own bit values) and the
// syntaxes it names.
enum : uint32_t { ZEL_OPT_IGNORECASE = 1, ZEL_OPT_EXTEND = 2, ZEL_OPT_MULTILINE = 4, ZEL_OPT_SINGLELINE = 8 };
enum {
  ZEL_SYNTAX_DEFAULT,
  ZEL_SYNTAX_POSIX_BASIC,
  ZEL_SYNTAX_POSIX_EXTENDED,
  ZEL_SYNTAX_PERL,
  ZEL_SYNTAX_PERL_NG,
  ZEL_SYNTAX_GNU_REGEX,
  ZEL_SYNTAX_GREP,
};

// Hooks that start hooks (screen actions naming screens whose hooks run them again) stop here.
constexpr int ZEL_MAX_HOOK_DEPTH = 32;
constexpr int ZEL_MAX_HOOK_RUNS = 10000;   // hooks one outermost hook may run, nested ones included
// Backtracking bounds of every search: a pathological pattern ends with a traced error instead of
// stalling the session's thread.
constexpr unsigned long ZEL_RETRY_LIMIT_IN_MATCH = 100000;
constexpr unsigned long ZEL_RETRY_LIMIT_IN_SEARCH = 2000000;
constexpr int ZEL_MAX_TEMPLATE_NESTING = 10;

class ZelScreens;
class ZelScreen;

class ZelRewriteBase {
 public:
  virtual ~ZelRewriteBase() = default;
  std::string description;
  virtual ZelJSValue addToJSON(ZelJSValue target) const;
  virtual ZelJSValue toJSON() const;
 protected:
  void readDescription(const ZelJSValue &v);
};

class ZelLocation : public ZelRewriteBase {
 public:
  ZelLocation() { description = "No Description"; }
  ZelLocation(int x, int y, int w, int h, bool block) : x(x), y(y), w(w), h(h), block(block) {
    description = "No Description";
  }
  explicit ZelLocation(const ZelJSValue &v) : ZelLocation() { parse(v); }
  int x = -1, y = -1, w = -1, h = -1;
  bool block = false;
  bool parse(const ZelJSValue &v);
  bool valid() const { return x != -1 && y != -1 && w != -1 && h != -1; }
  bool contains(int columns, int cx, int cy) const;
  ZelJSValue addToJSON(ZelJSValue target) const override;
  ZelJSValue toJSON() const override;
};

class ZelRewriteAttribute : public ZelRewriteBase {
 public:
  ZelRewriteAttribute() { description = "No Description"; }
  uint8_t styleClear = 0, styleSet = 0;
  uint64_t attrClear = 0, attrSet = 0;  // after read: attrClear and styleClear are AND masks
  bool parsed = false;
  int background = -1, foreground = -1;
  void parse(const ZelJSValue &v);
  void read(const ZelJSValue &v, uint64_t base);
  uint64_t apply(uint64_t base) const { return (base & attrClear) | attrSet; }
  // The cell test: (cell AND (clear bits OR set bits)) == set bits, so a flag given as true is
  // required and one given as false is refused.
  bool fits(uint64_t cell) const { return (cell & (~attrClear | attrSet)) == attrSet; }
  ZelJSValue addToJSON(ZelJSValue target) const override;
  ZelJSValue toJSON() const override;
};

struct ProcEntry {
  std::string name;
  AppRewriteProc proc = nullptr;
};
const ProcEntry *app_find_proc(const std::string &name);
int app_call_proc(const ProcEntry *entry, AppRewriteContext *context, ZelScreen *caller, const ZelJSValue &args);

class ZelHook : public ZelRewriteBase {
 public:
  ZelHook() = default;
  ZelHook(const ZelJSValue &v, const ZelJSValue &bound) { parse(v, bound); }
  bool valid = false;
  bool timer = false, screen = false, variable = false, foreach = false;
  ZelJSValue bound;
  std::string proc;
  ZelJSValue action;
  const ProcEntry *entry = nullptr;
  void parse(const ZelJSValue &v, const ZelJSValue &bound);
  int call(AppRewriteContext *context, ZelScreen *caller, const ZelJSValue &vars);
  ZelJSValue expandArgument(AppRewriteContext *context, const ZelJSValue &vars) const;
  ZelJSValue toJSON() const override;
};

using ZelHookList = std::vector<ZelHook>;
ZelHookList zelReadHookList(const ZelJSValue &v);
ZelJSValue zelHookListJSON(const ZelHookList &list);

class ZelScreenTimer : public ZelRewriteBase {
 public:
  explicit ZelScreenTimer(const ZelJSValue &v) {
    description = "No Description";
    _initialize(v);
  }
  ZelHookList procs;
  bool blocking = false;
  int32_t delay = 0;
  uint64_t due = 0;
  std::string name;
  void _initialize(const ZelJSValue &v);
  bool run(AppRewriteContext *context, ZelScreen *caller, const ZelJSValue &value);
  ZelJSValue toJSON() const override;
};

class ZelVariableMatch;

class ZelMatch : public ZelRewriteBase {
 public:
  ZelMatch() = default;
  ~ZelMatch() override;
  ZelMatch(const ZelMatch &) = delete;
  ZelMatch &operator=(const ZelMatch &) = delete;

  bool compiled = false;
  std::string regex;
  ZelJSValue regexOptions;
  uint32_t options = 0;
  int syntax = ZEL_SYNTAX_DEFAULT;
  std::string simpleString;
  std::string groupName;
  std::vector<std::unique_ptr<ZelVariableMatch>> variables;
  ZelLocation cursor;
  bool trimBeginning = false, trimEnd = false;
  void *re = nullptr;  // the compiled expression
  void *region = nullptr;     // the search region, kept between passes
  bool regionBusy = false;    // a search of this match is running (a hook may search again)
  std::vector<std::string> names;

  // Run-time state.
  ZelScreens *screens = nullptr;
  const uint16_t *searched = nullptr;  // variable and barcode matches: the searched text
  size_t searchedLength = 0;
  const ZelLocation *current = nullptr;
  int hits = 0;
  ZelJSValue results;

  void parse(const ZelJSValue &v);
  bool _compileRegex();
  int searchRegex(const uint16_t *start, const uint16_t *end);
  virtual int scanCallback(int n, int r, void *region) = 0;
  bool runVariables(AppRewriteContext *context);
  bool runCursorMatch(AppRewriteContext *context);
  std::string getLocationText(const ZelLocation &loc) const;
  std::string rangeText(const uint16_t *b, const uint16_t *e, bool trim) const;
  void commonJSON(ZelJSValue &o) const;
  ZelJSValue toJSON() const override;
 protected:
  void readVariablesOrCursor(const ZelJSValue &v);
};

class ZelVariableMatch : public ZelMatch {
 public:
  ZelVariableMatch() = default;
  explicit ZelVariableMatch(const ZelJSValue &v) { parseVariable(v); }
  bool invert = false;
  std::string variable;
  std::u16string value;
  void parseVariable(const ZelJSValue &v);
  bool runMatch(AppRewriteContext *context);
  int scanCallback(int n, int r, void *region) override;
  ZelJSValue toJSON() const override;
};

class ZelScreenMatch : public ZelMatch {
 public:
  explicit ZelScreenMatch(const ZelJSValue &v, bool keep = false);
  bool fromObject = false;
  bool parsed = false;
  ZelRewriteAttribute attribute;
  uint8_t debugColor[4] = {255, 0, 0, 0};
  bool optional = false;
  bool keepMatches = false;
  std::vector<ZelLocation> locations;
  bool runMatch(ZelScreens *screens);
  void _runMatchAtLocation(const ZelLocation &loc);
  void attributeScan(const ZelLocation &loc);
  int scanCallback(int n, int r, void *region) override;
  ZelJSValue addToJSON(ZelJSValue target) const override;
  ZelJSValue toJSON() const override;
};

class ZelBarcodeMatch : public ZelMatch {
 public:
  explicit ZelBarcodeMatch(const ZelJSValue &v);
  ZelHookList matched, unmatched;
  ZelLocation location;
  std::string type;
  std::u16string barcode;
  bool runMatch(AppRewriteContext *context, const char *type, const char *barcode);
  int scanCallback(int n, int r, void *region) override;
  ZelJSValue toJSON() const override;
};

class ZelScreen : public ZelRewriteBase {
 public:
  ZelScreen(const ZelJSValue &v, ZelScreens *owner);
  int matchCondition = MATCH_ALL;
  bool parsed = false;
  std::string readTitle;
  std::vector<std::unique_ptr<ZelScreenMatch>> matches;
  std::vector<std::unique_ptr<ZelScreenMatch>> itemGroups;
  std::vector<std::unique_ptr<ZelBarcodeMatch>> barcodeMatches;
  ZelHookList matchedHooks, unmatchedHooks;
  bool matchedContinue = false, unmatchedContinue = true, debug = false;
  bool matched = false;
  int lastCount = 0;
  ZelScreens *owner;
  bool matchScreen(ZelScreens *screens);
  void applyRewrite(const ZelJSValue &rewrite, const ZelJSValue &itemGroups);
  ZelJSValue toJSON() const override;
};

struct HotspotRecord {
  ZelHook hook;
  ZelLocation location;
};

class ZelScreens : public ZelRewriteBase {
 public:
  explicit ZelScreens(const ZelJSValue &doc);
  ~ZelScreens() override;
  int dataThreshold = 10;
  int dataTimeout = 0;
  int screenCount = 0;
  bool loaded = false;
  bool screenDebug = false;
  int rewriteW = 0, rewriteH = 0;
  bool rewriteEnabled = false;
  int cursorTypeMatched = 0, cursorTypeUnmatched = 1;
  ZelRewriteAttribute defaultAttributes;
  std::vector<std::unique_ptr<ZelScreenTimer>> timers;
  std::vector<std::unique_ptr<ZelScreen>> screens;
  std::map<std::string, ZelHookList> events;

  // Run-time state of a pass.
  AppRewriteContext *context = nullptr;
  int rows = 0, columns = 0;
  std::vector<uint16_t> text;
  size_t textLength = 0;
  int stride = 0;
  std::vector<size_t> rowStarts;
  std::vector<HotspotRecord> hotspots;
  std::vector<uint64_t> cursorRemap;  // source column, row, destination column, row: 16 bits each
  std::vector<ZelBarcodeMatch *> activeBarcodes;
  int hookDepth = 0;

  bool load(const ZelJSValue &doc);
  void killTimer(const std::string &name);
  bool runTimers();
  void runMatches(AppRewriteContext *context);
  bool runEvent(AppRewriteContext *context, const std::string &name, const ZelJSValue &value);
  ZelScreen *getScreenByName(const std::string &name);
  void setCursor(int col, int row);
  ZelJSValue toJSON() const override;
};

class ZelRewriteItem;

class ZelRewrite : public ZelRewriteBase {
 public:
  ZelRewrite(AppRewriteContext *context, const ZelJSValue &v);
  ~ZelRewrite() override;
  AppRewriteContext *context;
  bool hasItems = false;
  std::vector<std::unique_ptr<ZelRewriteItem>> items;
  void apply(const ZelJSValue &itemGroups);
};

class ZelRewriteItem : public ZelRewriteBase {
 public:
  ZelRewriteItem(ZelRewrite *rewrite, const ZelJSValue &v);
  AppRewriteContext *context;
  bool mainScreen = false;
  bool parsed = false;
  ZelLocation location;
  ZelJSValue hotspot;
  bool hasLocation = false;
  bool clear = false;
  uint64_t cellAttribute = 0;
  ZelRewriteAttribute attribute;
  ZelRewrite *rewrite;
  ZelScreens *config;
  std::string group, text, item;
  int curCol = 0, curRow = 0;
  bool dirty = false;

  void parse(const ZelJSValue &v);
  TESession *target() const;
  bool applyItem(AppRewriteContext *context, const ZelJSValue &itemGroups);
  void _runItemGroup(AppRewriteContext *context, const ZelJSValue &itemGroups);
  void addHotspots(const ZelJSValue &hotspot, const ZelJSValue &bound, const ZelLocation &loc);
  void writeText(const std::string &text);
  void putChar(uint32_t ch);
  void copyLocation(const ZelJSValue &loc);
  void advance(TESession *s);
  static std::string insertTextString(AppRewriteContext *context, ZelRewriteItem *item, const std::string &tmpl,
                                      const ZelJSValue &vars);
};

// A touch at a 1-based cell: the overlay window there, else every hotspot that contains it.
bool app_overlay_touch(ZelScreens *config, int column, int row);

// Frees a compiled expression (none is fine).
void zelFreeRegex(void *re);
void zelFreeRegion(void *region);

// Colour names of attributes and overlay windows ("BLACK" 0 .. "LIGHT WHITE" 15, "DEFAULT" 16).
int zelColorIndex(const std::string &name);
const char *zelColorName(int index);
// UTF-8 to UTF-16 (code units) and back.
std::u16string zelUtf16(const std::string &utf8);
std::string zelUtf8(const char16_t *p, size_t n);
