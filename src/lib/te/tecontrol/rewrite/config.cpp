// Reading the screens document into objects and writing them back.
#include <cstring>

#include "te/tecontrol/engine/attrs.h"
#include "te/tecontrol/rewrite/screens.h"
#include "util/trace.h"

namespace {
// A name's position is its colour number, and the first sixteen go as they are into 4-bit fields
// of the cell attribute. DEFAULT at 16 does not fit such a field and stands for the colour of the
// base attribute. Reordering the list would change the meaning of stored documents.
const char *const kColorNames[17] = {"BLACK",      "BLUE",        "GREEN",      "CYAN",          "RED",
                                     "MAGENTA",    "BROWN",       "WHITE",      "LIGHT GRAY",    "LIGHT BLUE",
                                     "LIGHT GREEN", "LIGHT CYAN", "LIGHT RED",  "LIGHT MAGENTA", "YELLOW",
                                     "LIGHT WHITE", "DEFAULT"};

// Ties a document key to its bits in the cell attribute and in the separate style byte; a zero
// means the flag has no bit there.
struct FlagRow {
  const char *name;
  uint64_t cellBits;
  uint8_t styleBits;
};
// Bold and dim share cell bit 0x100000 and differ only in the style byte, where dim has none.
// Italic has a style bit and no cell bit.
const FlagRow kFlags[] = {{"underline", 0x200000, 0x01}, {"blink", 0x400000, 0},  {"bold", 0x100000, 0x02},
                          {"reverse", 0x800000, 0x08},   {"dim", 0x100000, 0},    {"italic", 0, 0x04},
                          {"hotspot", 0x8000, 0x40}};

int intMember(const ZelJSValue &o, const char *key) { return o.get(key).asInt(0); }

const char *cursorTypeName(int t) { return t == 1 ? "hidden" : t == 2 ? "lock" : "follow"; }

// A value that is not a string leaves out as it was, so the default survives. An unknown string
// gives 0, follow. "off" is read as hidden and is written back under that name.
void readCursorType(const ZelJSValue &v, int &out) {
  if (!v.isString()) return;
  std::string s = v.asString();
  out = (s == "hidden" || s == "off") ? 1 : s == "lock" ? 2 : 0;
}
}  // namespace

// Compares without regard to case and returns -1 for an unknown name, which callers must test
// before shifting the number into an attribute.
int zelColorIndex(const std::string &name) {
  for (int i = 0; i < 17; ++i)
    if (strcasecmp(name.c_str(), kColorNames[i]) == 0) return i;
  return -1;
}

// Null for a number outside the table, so a colour still at -1 is left out when attributes are
// written.
const char *zelColorName(int index) { return index >= 0 && index <= 16 ? kColorNames[index] : nullptr; }

// ---- base, location, attribute ----------------------------------------------------------------
void ZelRewriteBase::readDescription(const ZelJSValue &v) { description = v.get("description").asString(); }

ZelJSValue ZelRewriteBase::addToJSON(ZelJSValue target) const {
  target.set("description", ZelJSValue::fromString(description));
  return target;
}

ZelJSValue ZelRewriteBase::toJSON() const { return ZelJSValue::fromString(description); }

// Accepts an object with x, y, w and h, an object with edges, or an array. Missing object members
// count as 0. The result is valid(), so a caller may parse anything and test afterwards.
bool ZelLocation::parse(const ZelJSValue &v) {
  if (v.isObject()) {
    // The presence of top alone selects the edge form.
    if (!v.has("top")) {
      x = intMember(v, "x"), y = intMember(v, "y"), w = intMember(v, "w"), h = intMember(v, "h");
    } else {
      int left = intMember(v, "left"), top = intMember(v, "top");
      x = left, y = top;
      // Both edges belong to the area: left 5 and right 9 give a width of 5.
      w = intMember(v, "right") - left + 1;
      h = intMember(v, "bottom") - top + 1;
    }
    block = v.get("block").asBool(false);
    description = v.get("description").asString();
  } else if (v.isArray()) {
    int n = v.size();
    // Four numbers are x, y, w and h, and a fifth element is the block flag. Two numbers set only
    // the position, with a third element as the block flag, and the size keeps the value it had.
    if (n >= 4) {
      x = v.at(0).asInt(), y = v.at(1).asInt(), w = v.at(2).asInt(), h = v.at(3).asInt();
      if (n >= 5) block = v.at(4).asBool(false);
    } else if (n >= 2) {
      x = v.at(0).asInt(), y = v.at(1).asInt();
      if (n == 3) block = v.at(2).asBool(false);
    }
  }
  return valid();
}

// Tests a 1-based position. A block or a single row is a plain rectangle; a taller area flows like
// text. With x 5, y 2, w 3 and h 3, it covers row 2 from column 5 to the last, all of row 3, and
// row 4 up to column 7.
bool ZelLocation::contains(int columns, int cx, int cy) const {
  if (block || h == 1) return cx >= x && cx <= x + w - 1 && cy >= y && cy <= y + h - 1;
  if (cy == y) return cx >= x && cx <= columns;
  if (cy > y && cy < y + h - 1) return h > 2;
  if (cy == y + h - 1) return cx <= x + w - 1;
  return false;
}

ZelJSValue ZelLocation::toJSON() const {
  ZelJSValue o = ZelJSValue::newObject();
  o.set("x", ZelJSValue::fromInt(x));
  o.set("y", ZelJSValue::fromInt(y));
  o.set("w", ZelJSValue::fromInt(w));
  o.set("h", ZelJSValue::fromInt(h));
  o.set("block", ZelJSValue::fromBool(block));
  o.set("description", ZelJSValue::fromString(description));
  return o;
}

ZelJSValue ZelLocation::addToJSON(ZelJSValue target) const {
  target.set("location", toJSON());
  return target;
}

// Sorts the flags into bits to set and bits to clear. A flag that is missing or not a boolean goes
// into neither, which leaves the cell's own bit alone. The clear masks are still in direct form
// here; read inverts them.
void ZelRewriteAttribute::parse(const ZelJSValue &v) {
  styleClear = styleSet = 0;
  attrClear = attrSet = 0;
  background = foreground = -1;
  parsed = false;
  if (!v.isObject()) return;
  readDescription(v);
  for (const FlagRow &f : kFlags) {
    ZelJSValue b = v.get(f.name);
    if (!b.isBool()) continue;
    if (b.asBool()) {
      attrSet |= f.cellBits;
      styleSet |= f.styleBits;
    } else {
      attrClear |= f.cellBits;
      styleClear |= f.styleBits;
    }
  }
  parsed = true;
}

// Completes parse with the colours and turns the clear masks round. base is the attribute from
// which a colour named DEFAULT is taken.
void ZelRewriteAttribute::read(const ZelJSValue &v, uint64_t base) {
  parse(v);
  auto colour = [&](const char *key, int shift, int &index) {
    ZelJSValue c = v.get(key);
    if (!c.isString()) return;
    int i = zelColorIndex(c.asString());
    if (i < 0) return;
    uint64_t mask = 0xFull << shift;
    // The whole 4-bit field is cleared before the new number goes in, or old and new bits would
    // mix. A foreground of RED, number 4, clears 0x0F000000 and sets 0x04000000.
    attrClear |= mask;
    if (i == 16)
      attrSet = (attrSet & ~mask) | (base & mask);
    else
      attrSet = (attrSet & ~mask) | (static_cast<uint64_t>(i) << shift);
    // The number as named is kept, 16 included, so toJSON can write DEFAULT and not the colour it
    // resolved to.
    index = i;
  };
  if (v.isObject()) {
    colour("foreground", 24, foreground);
    colour("background", 28, background);
  }
  // From here the masks hold the bits to keep, so a cell is changed with (cell & attrClear) |
  // attrSet. When v is not an object they end as all ones with nothing to set, which changes
  // nothing.
  attrClear = ~attrClear;
  styleClear = static_cast<uint8_t>(~styleClear);
}

ZelJSValue ZelRewriteAttribute::toJSON() const {
  ZelJSValue o = ZelJSValue::newObject();
  for (const FlagRow &f : kFlags) {
    // Inverting attrClear gives back the cleared bits, so an object is written correctly only
    // after read, not after parse alone. Flags that were in neither mask are left out.
    if (f.cellBits & ~attrClear)
      o.set(f.name, ZelJSValue::fromBool(false));
    else if (f.cellBits & attrSet)
      o.set(f.name, ZelJSValue::fromBool(true));
  }
  if (const char *n = zelColorName(background)) o.set("background", ZelJSValue::fromString(n));
  if (const char *n = zelColorName(foreground)) o.set("foreground", ZelJSValue::fromString(n));
  o.set("description", ZelJSValue::fromString(description));
  return o;
}

ZelJSValue ZelRewriteAttribute::addToJSON(ZelJSValue target) const {
  target.set("attributes", toJSON());
  return target;
}

// ---- hooks and timers -------------------------------------------------------------------------
void ZelHook::parse(const ZelJSValue &v, const ZelJSValue &b) {
  // Sorts a hook into exactly one kind: foreach, variable, timer, screen or procedure. The bound
  // data is stored even when the value turns out not to be an object, and valid then tells the two
  // cases apart.
  bound = b;
  valid = v.isObject();
  if (!valid) return;
  readDescription(v);
  // An object under the key is the action itself. A string is merely a name whose settings lie
  // beside it, so the whole hook becomes the action: {"timer": "t1", "delay": 500} keeps its delay
  // that way.
  auto kind = [&](const char *key, bool &flag) {
    ZelJSValue m = v.get(key);
    if (m.isObject()) {
      flag = true, action = m;
    } else if (m.isString()) {
      flag = true, action = v;
    }
    return flag;
  };
  // The tests stop at the first kind that fits, so a hook with both foreach and variable is a
  // foreach.
  if (kind("foreach", foreach) || kind("variable", variable) || kind("timer", timer)) return;
  ZelJSValue s = v.get("screen");
  if (s.isObject() || s.isString()) {
    screen = true, action = s;
    return;
  }
  proc = v.get("proc").asString();
  // A hook with a rewrite array and no procedure name is shorthand for the rewrite procedure, and
  // the hook itself is the action.
  if (proc.empty() && v.get("rewrite").isArray()) {
    proc = "ZEL_PROC_TERMINAL_REWRITE";
    action = v;
  } else {
    // args is preferred, and arguments is read only when args is absent. toJSON writes args in
    // either case.
    action = v.has("args") ? v.get("args") : v.get("arguments");
  }
}

// Tests the flags in the order parse sets them. The bound data comes from a match at run time and
// is not written.
ZelJSValue ZelHook::toJSON() const {
  ZelJSValue o = ZelJSValue::newObject();
  if (foreach)
    o.set("foreach", action);
  else if (variable)
    o.set("variable", action);
  else if (timer)
    o.set("timer", action);
  else if (screen)
    o.set("screen", action);
  else {
    o.set("proc", ZelJSValue::fromString(proc));
    o.set("args", action);
  }
  o.set("description", ZelJSValue::fromString(description));
  return o;
}

// A single object counts as a list of one, and anything but an array or object gives an empty
// list. Array elements that are not objects still take a place, as hooks that are not valid.
ZelHookList zelReadHookList(const ZelJSValue &v) {
  ZelHookList list;
  if (v.isArray()) {
    for (int i = 0; i < v.size(); ++i) list.emplace_back(v.at(i), ZelJSValue());
  } else if (v.isObject()) {
    list.emplace_back(v, ZelJSValue());
  }
  return list;
}

ZelJSValue zelHookListJSON(const ZelHookList &list) {
  // An empty list becomes a null value and not an empty array; zelReadHookList reads both back as
  // empty.
  if (list.empty()) return ZelJSValue();
  ZelJSValue a = ZelJSValue::newArray();
  for (const ZelHook &h : list) a.append(h.toJSON());
  return a;
}

void ZelScreenTimer::_initialize(const ZelJSValue &v) {
  procs = zelReadHookList(v.get("procs"));
  blocking = v.get("blocking").asBool(false);
  delay = v.get("delay").asInt(0);
  // Widening through a signed type keeps a negative delay negative, so the timer is due at once
  // instead of far in the future.
  due = app_tick_count() + static_cast<uint64_t>(static_cast<int64_t>(delay));
  ZelJSValue t = v.get("timer");
  // A string under timer is the name, as in a hook that gives its timer by string; otherwise name
  // is used.
  name = t.isString() ? t.asString() : v.get("name").asString();
  TraceLog(TRACE_MACRO, "ZelScreenTimer::%s: timer [%s] set for %d ms\n", "ZelScreenTimer::_initialize", name.c_str(),
           delay);
}

// The due time is left out, since it belongs to the running tick count and is worked out again
// from delay on reading.
ZelJSValue ZelScreenTimer::toJSON() const {
  ZelJSValue o = ZelJSValue::newObject();
  o.set("procs", zelHookListJSON(procs));
  o.set("blocking", ZelJSValue::fromBool(blocking));
  o.set("delay", ZelJSValue::fromInt(delay));
  o.set("name", ZelJSValue::fromString(name));
  o.set("description", ZelJSValue::fromString(description));
  return o;
}

// ---- matches ----------------------------------------------------------------------------------
ZelMatch::~ZelMatch() {
  // The compiled expression and its match region belong to this object and are released with it.
  zelFreeRegex(re);
  zelFreeRegion(region);
}

// Can run again on the same object: the old expression is freed and options and syntax are reset
// first. A plain string is taken as the regex with default options.
void ZelMatch::parse(const ZelJSValue &v) {
  trimBeginning = trimEnd = false;
  zelFreeRegex(re);
  // Cleared at once, because an empty regex skips the compile and the destructor would otherwise
  // free the old pointer a second time.
  re = nullptr;
  options = 0;
  syntax = ZEL_SYNTAX_DEFAULT;
  readDescription(v);
  if (v.isObject()) {
    regex = v.get("regex").asString();
    simpleString = v.get("simpleString").asString();
    regexOptions = v.get("regexOptions");
    // Options add up, while a syntax name replaces the one before it: ["GREP", "IGNORECASE",
    // "PERL"] ends as PERL, ignoring case. Unknown names are passed over. All of it is settled
    // before the expression is compiled.
    for (int i = 0; i < regexOptions.size(); ++i) {
      std::string o = regexOptions.at(i).asString();
      if (o == "IGNORECASE") options |= ZEL_OPT_IGNORECASE;
      else if (o == "EXTEND") options |= ZEL_OPT_EXTEND;
      else if (o == "MULTILINE") options |= ZEL_OPT_MULTILINE;
      else if (o == "SINGLELINE") options |= ZEL_OPT_SINGLELINE;
      else if (o == "POSIX_BASIC") syntax = ZEL_SYNTAX_POSIX_BASIC;
      else if (o == "POSIX_EXTENDED") syntax = ZEL_SYNTAX_POSIX_EXTENDED;
      else if (o == "PERL") syntax = ZEL_SYNTAX_PERL;
      else if (o == "PERL_NG") syntax = ZEL_SYNTAX_PERL_NG;
      else if (o == "GNU_REGEX") syntax = ZEL_SYNTAX_GNU_REGEX;
      else if (o == "GREP") syntax = ZEL_SYNTAX_GREP;
    }
  } else if (v.isString()) {
    regex = v.asString();
  }
  // Having no regex counts as compiled, so a false value means that a given expression was
  // refused.
  compiled = regex.empty() ? true : _compileRegex();
  readVariablesOrCursor(v);
  trimBeginning = v.get("trimBeginning").asBool(false);
  trimEnd = v.get("trimEnd").asBool(false);
}

// Fills the variable list from an array of objects, or else from a single variable. The first
// element alone decides whether the array is taken.
void ZelMatch::readVariablesOrCursor(const ZelJSValue &v) {
  variables.clear();
  ZelJSValue vars = v.get("variables");
  if (vars.isArray() && vars.at(0).isObject()) {
    for (int i = 0; i < vars.size(); ++i) variables.push_back(std::make_unique<ZelVariableMatch>(vars.at(i)));
  } else {
    // With a string here, the match itself serves as the variable match, so its own regex and
    // invert apply to that variable.
    ZelJSValue one = v.get("variable");
    if (one.isObject())
      variables.push_back(std::make_unique<ZelVariableMatch>(one));
    else if (one.isString())
      variables.push_back(std::make_unique<ZelVariableMatch>(v));
  }
  // A cursor area is read only for a match without variables.
  if (variables.empty()) {
    ZelJSValue c = v.get("cursor");
    if (!c.isNull()) cursor.parse(c);
  }
}

// Adds the members that plain, screen and barcode matches share. Empty texts and lists are left
// out, and the regex options go back exactly as they were read.
void ZelMatch::commonJSON(ZelJSValue &o) const {
  if (!regex.empty()) o.set("regex", ZelJSValue::fromString(regex));
  if (!simpleString.empty()) o.set("simpleString", ZelJSValue::fromString(simpleString));
  if (!variables.empty()) {
    ZelJSValue a = ZelJSValue::newArray();
    for (auto &m : variables) a.append(m->toJSON());
    o.set("variables", a);
  }
  if (!regexOptions.isNull()) o.set("regexOptions", regexOptions);
  o.set("trimBeginning", ZelJSValue::fromBool(trimBeginning));
  o.set("trimEnd", ZelJSValue::fromBool(trimEnd));
  o.set("description", ZelJSValue::fromString(description));
}

ZelJSValue ZelMatch::toJSON() const {
  ZelJSValue o = ZelJSValue::newObject();
  commonJSON(o);
  return o;
}

void ZelVariableMatch::parseVariable(const ZelJSValue &v) {
  regex = v.get("regex").asString();
  compiled = regex.empty() ? true : _compileRegex();
  invert = v.get("invert").asBool(false);
  ZelJSValue name = v.get("variable");
  // When variable is not a string, the name comes from name, the form used where the variable is
  // described by an object.
  variable = name.isString() ? name.asString() : v.get("name").asString();
}

ZelJSValue ZelVariableMatch::toJSON() const {
  ZelJSValue o = ZelJSValue::newObject();
  o.set("variable", ZelJSValue::fromString(variable));
  o.set("invert", ZelJSValue::fromBool(invert));
  o.set("trimBeginning", ZelJSValue::fromBool(trimBeginning));
  o.set("trimEnd", ZelJSValue::fromBool(trimEnd));
  o.set("description", ZelJSValue::fromString(""));
  if (!regex.empty()) o.set("regex", ZelJSValue::fromString(regex));
  return o;
}

ZelScreenMatch::ZelScreenMatch(const ZelJSValue &v, bool keep) {
  ZelMatch::parse(v);
  fromObject = v.isObject();
  keepMatches = keep;
  // A match given as a plain string is complete here: it has no attributes, locations or parsed
  // mark.
  if (!v.isObject()) return;
  // The document can turn keeping on but not off, so a caller that passes true always gets its
  // matches kept.
  if (v.get("keepMatches").asBool(false)) keepMatches = true;
  ZelJSValue a = v.get("attributes");
  // With a base of 0, a colour named DEFAULT asks for zero bits in its field.
  attribute.read(a, 0);
  ZelJSValue loc = v.get("location");
  // Four numbers in an array are one location and objects in an array are several, so the first
  // element decides which form this is.
  if (loc.isArray() && loc.at(0).isObject()) {
    for (int i = 0; i < loc.size(); ++i) locations.emplace_back(loc.at(i));
  } else if (!loc.isNull()) {
    locations.emplace_back(loc);
  }
  optional = v.get("optional").asBool(false);
  parsed = true;
  ZelJSValue c = v.get("debugColor");
  // Taken only as exactly three integers; otherwise the default colour stays. Each is cut to a
  // byte, so 300 would become 44.
  if (c.isArray() && c.size() == 3 && c.at(0).isInt() && c.at(1).isInt() && c.at(2).isInt())
    for (int i = 0; i < 3; ++i) debugColor[i] = static_cast<uint8_t>(c.at(i).asInt());
}

ZelJSValue ZelScreenMatch::toJSON() const {
  ZelJSValue o = ZelJSValue::newObject();
  if (attribute.parsed) o.set("attributes", attribute.toJSON());
  // Locations that are not valid are dropped. A single one is written bare and several as an
  // array, both of which the constructor reads.
  std::vector<const ZelLocation *> good;
  for (auto &l : locations)
    if (l.valid()) good.push_back(&l);
  if (good.size() == 1) {
    o.set("location", good[0]->toJSON());
  } else if (good.size() > 1) {
    ZelJSValue a = ZelJSValue::newArray();
    for (auto *l : good) a.append(l->toJSON());
    o.set("location", a);
  }
  o.set("optional", ZelJSValue::fromBool(optional));
  commonJSON(o);
  return o;
}

ZelJSValue ZelScreenMatch::addToJSON(ZelJSValue target) const {
  target.set("location", toJSON());
  return target;
}

namespace {
// A bare array lists hooks for the matched case only; an object can name hooks for both outcomes.
void readDestinations(const ZelJSValue &d, ZelHookList &matched, ZelHookList &unmatched) {
  if (d.isArray()) {
    matched = zelReadHookList(d);
  } else if (d.isObject()) {
    matched = zelReadHookList(d.get("matched"));
    unmatched = zelReadHookList(d.get("unmatched"));
  }
}

void writeDestinations(ZelJSValue &o, const ZelHookList &matched, const ZelHookList &unmatched) {
  // No hooks means no destinations member at all. Otherwise the object form is written, even if a
  // bare array was read.
  if (matched.empty() && unmatched.empty()) return;
  ZelJSValue d = ZelJSValue::newObject();
  if (!matched.empty()) d.set("matched", zelHookListJSON(matched));
  if (!unmatched.empty()) d.set("unmatched", zelHookListJSON(unmatched));
  o.set("destinations", d);
}
}  // namespace

ZelBarcodeMatch::ZelBarcodeMatch(const ZelJSValue &v) {
  ZelMatch::parse(v);
  readDestinations(v.get("destinations"), matched, unmatched);
  ZelJSValue l = v.get("location");
  if (!l.isNull()) location.parse(l);
  type = v.get("type").asString();
}

ZelJSValue ZelBarcodeMatch::toJSON() const {
  ZelJSValue o = ZelJSValue::newObject();
  commonJSON(o);
  writeDestinations(o, matched, unmatched);
  if (location.valid()) o.set("location", location.toJSON());
  if (!type.empty()) o.set("type", ZelJSValue::fromString(type));
  return o;
}

// ---- screens ----------------------------------------------------------------------------------
ZelScreen::ZelScreen(const ZelJSValue &v, ZelScreens *o) : owner(o) {
  // Builds a screen from its document object. A value that is no object leaves the defaults in
  // place and parsed unset.
  readDescription(v);
  if (!v.isObject()) return;
  // Only a real boolean replaces the default, so a missing or mistyped member keeps it.
  ZelJSValue b = v.get("matchedContinue");
  if (b.isBool()) matchedContinue = b.asBool();
  b = v.get("unmatchedContinue");
  if (b.isBool()) unmatchedContinue = b.asBool();
  debug = v.get("debug").asBool(false);
  readTitle = v.get("readTitle").asString();
  std::string cond = v.get("matchCondition").asString();
  // Anything other than "any" or "none" means that all matches are required.
  matchCondition = cond == "any" ? MATCH_ANY : cond == "none" ? MATCH_NONE : MATCH_ALL;
  // regex stands in when matches is absent, and either may be a single string or an array.
  ZelJSValue m = v.has("matches") ? v.get("matches") : v.get("regex");
  if (m.isString()) {
    matches.push_back(std::make_unique<ZelScreenMatch>(m));
  } else if (m.isArray()) {
    // The debug flag is passed as keep, so every match of the array in a debugged screen keeps its
    // matches.
    for (int i = 0; i < m.size(); ++i) matches.push_back(std::make_unique<ZelScreenMatch>(m.at(i), debug));
  }
  readDestinations(v.get("destinations"), matchedHooks, unmatchedHooks);
  v.get("itemGroups").forEach([&](const std::string &name, const ZelJSValue &g) {
    // Item groups keep their matches whatever the document says.
    auto match = std::make_unique<ZelScreenMatch>(g, true);
    // The member's name is held in the match, because toJSON needs it as the key when it rebuilds
    // the object.
    match->groupName = name;
    itemGroups.push_back(std::move(match));
  });
  ZelJSValue bc = v.get("barcodeMatches");
  if (bc.isArray()) {
    for (int i = 0; i < bc.size(); ++i) barcodeMatches.push_back(std::make_unique<ZelBarcodeMatch>(bc.at(i)));
  } else if (bc.isObject()) {
    barcodeMatches.push_back(std::make_unique<ZelBarcodeMatch>(bc));
  }
  parsed = true;
}

ZelJSValue ZelScreen::toJSON() const {
  ZelJSValue o = ZelJSValue::newObject();
  o.set("matchedContinue", ZelJSValue::fromBool(matchedContinue));
  o.set("unmatchedContinue", ZelJSValue::fromBool(unmatchedContinue));
  o.set("debug", ZelJSValue::fromBool(debug));
  o.set("readTitle", ZelJSValue::fromString(readTitle));
  o.set("matchCondition",
        ZelJSValue::fromString(matchCondition == MATCH_ANY ? "any" : matchCondition == MATCH_NONE ? "none" : "all"));
  ZelJSValue ms;
  if (!matches.empty()) {
    ms = ZelJSValue::newArray();
    for (auto &m : matches) ms.append(m->toJSON());
  }
  // Without matches the member is written as null, which reads back as none.
  o.set("matches", ms);
  writeDestinations(o, matchedHooks, unmatchedHooks);
  ZelJSValue groups;
  if (!itemGroups.empty()) {
    groups = ZelJSValue::newObject();
    for (auto &g : itemGroups) groups.set(g->groupName, g->toJSON());
  }
  o.set("itemGroups", groups);
  if (!barcodeMatches.empty()) {
    ZelJSValue a = ZelJSValue::newArray();
    for (auto &b : barcodeMatches) a.append(b->toJSON());
    o.set("barcodeMatches", a);
  }
  o.set("description", ZelJSValue::fromString(description));
  return o;
}

ZelScreens::ZelScreens(const ZelJSValue &doc) { load(doc); }
ZelScreens::~ZelScreens() = default;

// Takes either a full document or a bare array of screens, which then has no options or events.
// Nothing is cleared first: a second call appends its screens and keeps events already present.
// The return is true in every case; loaded tells whether a screen array was found.
bool ZelScreens::load(const ZelJSValue &doc) {
  description = doc.get("description").asString();
  ZelJSValue screensValue, rewriteOptions, screenOptions, eventsValue;
  if (doc.isObject()) {
    screensValue = doc.get("screens");
    rewriteOptions = doc.get("rewriteOptions");
    screenOptions = doc.get("screenOptions");
    eventsValue = doc.get("events");
  } else {
    screensValue = doc;
  }
  eventsValue.forEach([&](const std::string &name, const ZelJSValue &list) {
    ZelHookList hooks = zelReadHookList(list);
    // The first hooks stored under a name stay, and an empty list is not stored.
    if (!hooks.empty() && !events.count(name)) events.emplace(name, std::move(hooks));
  });
  if (screenOptions.isObject()) {
    screenDebug = screenOptions.get("screenDebug").asBool(false);
    dataThreshold = screenOptions.get("dataThreshold").asInt(0);
    dataTimeout = screenOptions.get("dataTimeout").asInt(0);
    // Rewrite items later use these bits as their base attribute, unless they are 0.
    defaultAttributes.read(screenOptions.get("defaultAttributes"), 0);
  }
  if (screensValue.isArray()) {
    screenCount = screensValue.size();
    // Each screen holds a pointer back to this object, so it must stay at its address while the
    // screens live.
    for (int i = 0; i < screensValue.size(); ++i) screens.push_back(std::make_unique<ZelScreen>(screensValue.at(i), this));
    loaded = true;
  }
  if (rewriteOptions.isObject()) {
    rewriteW = rewriteOptions.get("w").asInt(0);
    rewriteH = rewriteOptions.get("h").asInt(0);
    ZelJSValue e = rewriteOptions.get("enabled");
    // Rewriting is on when the options leave enabled out; a value that is present has to read as
    // true.
    rewriteEnabled = e.isNull() && !rewriteOptions.has("enabled") ? true : e.asBool(false);
  }
  readCursorType(doc.get("cursorTypeMatched"), cursorTypeMatched);
  readCursorType(doc.get("cursorTypeUnmatched"), cursorTypeUnmatched);
  return true;
}

ZelJSValue ZelScreens::toJSON() const {
  ZelJSValue o = ZelJSValue::newObject();
  ZelJSValue ro = ZelJSValue::newObject();
  ro.set("w", ZelJSValue::fromInt(rewriteW));
  ro.set("h", ZelJSValue::fromInt(rewriteH));
  ro.set("enabled", ZelJSValue::fromBool(rewriteEnabled));
  o.set("rewriteOptions", ro);
  ZelJSValue so = ZelJSValue::newObject();
  so.set("dataThreshold", ZelJSValue::fromInt(dataThreshold));
  so.set("dataTimeout", ZelJSValue::fromInt(dataTimeout));
  if (defaultAttributes.parsed) so.set("defaultAttributes", defaultAttributes.toJSON());
  o.set("screenOptions", so);
  // The cursor types go where the reader takes them from, so a written file reads back the same.
  o.set("cursorTypeMatched", ZelJSValue::fromString(cursorTypeName(cursorTypeMatched)));
  o.set("cursorTypeUnmatched", ZelJSValue::fromString(cursorTypeName(cursorTypeUnmatched)));
  if (!events.empty()) {
    ZelJSValue ev = ZelJSValue::newObject();
    for (auto &e : events) ev.set(e.first, zelHookListJSON(e.second));
    o.set("events", ev);
  }
  ZelJSValue sc;
  if (!screens.empty()) {
    sc = ZelJSValue::newArray();
    // An empty slot is written as null, so the screens after it keep their positions.
    for (auto &s : screens) sc.append(s ? s->toJSON() : ZelJSValue());
  }
  o.set("screens", sc);
  o.set("description", ZelJSValue::fromString(description));
  return o;
}

void ZelScreens::killTimer(const std::string &name) {
  for (auto it = timers.begin(); it != timers.end();) {
    if ((*it)->name == name) {
      TraceLog(TRACE_MACRO, "%s: killing timer %s\n", "ZelScreens::killTimer", name.c_str());
      // erase returns the next position, so the loop must not step again here. The search goes on
      // to the end, since several timers may share a name.
      it = timers.erase(it);
    } else {
      ++it;
    }
  }
}

// A screen's name is its description. The first one that equals it is returned, and null if there
// is none.
ZelScreen *ZelScreens::getScreenByName(const std::string &name) {
  for (auto &s : screens) {
    if (!s) {
      TraceLog(TRACE_MACRO | TRACE_FAIL, "%s: Have NULL value in screen list\n", "ZelScreens::getScreenByName");
      continue;
    }
    if (s->description == name) return s.get();
  }
  return nullptr;
}

// ---- rewrites ---------------------------------------------------------------------------------
ZelRewrite::ZelRewrite(AppRewriteContext *c, const ZelJSValue &v) : context(c) {
  // Accepts an object with a rewrite member or the list itself; anything else gives a rewrite
  // without items.
  ZelJSValue list = v.isObject() ? v.get("rewrite") : v;
  if (list.isArray())
    for (int i = 0; i < list.size(); ++i) items.push_back(std::make_unique<ZelRewriteItem>(this, list.at(i)));
  hasItems = !items.empty();
}

ZelRewrite::~ZelRewrite() = default;

// Without a context there are no screens to refer to, and config stays null. Hotspots and copied
// cells are then skipped, and the defaults for attributes are not consulted.
ZelRewriteItem::ZelRewriteItem(ZelRewrite *r, const ZelJSValue &v)
    : context(r->context), rewrite(r), config(r->context ? r->context->screens : nullptr) {
  parse(v);
}

void ZelRewriteItem::parse(const ZelJSValue &v) {
  readDescription(v);
  mainScreen = v.get("mainScreen").asBool(false);
  group = v.get("group").asString();
  clear = v.get("clear").asBool(false);
  text = v.get("text").asString();
  item = v.get("item").asString();
  ZelJSValue l = v.get("location");
  if (!l.isNull()) {
    // Records that a location was given, even one that turns out not to be valid, so position code
    // must still ask location.valid().
    hasLocation = true;
    location.parse(l);
  }
  hotspot = v.get("hotspot");
  // The base must be known before the attributes are read, because a colour named DEFAULT is taken
  // from it. The document's default attributes come first; when they are 0, the session's erase
  // cell is used, so that unstyled text looks like the empty screen around it.
  uint64_t base = config ? config->defaultAttributes.attrSet : 0;
  if (!base && context && context->session) base = emEraseCell(context->session);
  attribute.read(v.get("attributes"), base);
  cellAttribute = attribute.apply(base);
  parsed = v.isObject();
}
