// The screens configuration: every key read, written back and read again to the same objects;
// defaults of absent and mistyped members; the reader's documented quirks.
#include <gtest/gtest.h>

#include "rewrite_testing.h"
#include "te/tecontrol/rewrite/screens.h"

namespace {
// The check is an EXPECT because gtest's ASSERT macros return without a value and cannot stand in
// a function that returns one. After a bad text the test therefore goes on with whatever v holds.
ZelJSValue parse(const char *text) {
  ZelJSValue v;
  EXPECT_TRUE(v.parseText(text)) << json_error() << " in " << text;
  return v;
}

// Several members appear in more than one accepted spelling: locations by edges or by size, hooks
// as a list or a single object, an item group as an object or a bare pattern. The raw string ends
// at the first closing parenthesis followed by a double quote, so no pattern added here may end in
// a parenthesis right before its quote.
const char *kFullDocument = R"({
  "description": "every key",
  "cursorTypeMatched": "lock", "cursorTypeUnmatched": "follow",
  "screenOptions": {"screenDebug": true, "dataThreshold": 7, "dataTimeout": 250,
                    "defaultAttributes": {"bold": true, "foreground": "light gray", "description": "def"}},
  "rewriteOptions": {"w": 80, "h": 24, "enabled": false},
  "events": {"connected": [{"proc": "P1", "args": {"x": 1}}], "empty": []},
  "screens": [
    {"description": "login", "readTitle": "Login", "matchCondition": "any", "matchedContinue": true,
     "unmatchedContinue": false, "debug": true,
     "matches": [
       {"regex": "(?<user>log)in:", "simpleString": "login", "regexOptions": ["IGNORECASE", "PERL_NG"],
        "location": [{"left": 1, "top": 2, "right": 10, "bottom": 2}, {"x": 1, "y": 3, "w": 5, "h": 1, "block": true}],
        "attributes": {"reverse": true, "underline": false, "background": "Blue"},
        "optional": true, "keepMatches": true, "trimBeginning": true, "trimEnd": true,
        "debugColor": [0, 255, 0], "description": "m1"},
       {"variables": [{"regex": "^a", "variable": "<v>", "invert": true}, {"regex": "b", "name": "n"}]},
       {"regex": "x", "cursor": [1, 1, 80, 1]}
     ],
     "destinations": {"matched": [{"proc": "ZEL_PROC_TERMINAL_REWRITE", "args": {"rewrite": []}},
                                   {"rewrite": [{"text": "hi", "mainScreen": true}]},
                                   {"timer": {"name": "t1", "delay": 100, "blocking": true, "procs": {"proc": "P"}}},
                                   {"screen": "other"}, {"variable": {"regex": "a", "variable": "x"}},
                                   {"foreach": "list", "key": "k", "procs": []}],
                      "unmatched": {"proc": "P2", "arguments": [1, 2]}},
     "itemGroups": {"zeta": {"regex": "z"}, "alpha": "a+"},
     "barcodeMatches": [{"regex": "^12", "type": "EAN", "location": {"x": 1, "y": 1, "w": 10, "h": 1},
                         "destinations": [{"proc": "B"}]}]},
    {"description": "other", "regex": "plain"},
    "not a screen"
  ]
})";
}  // namespace

TEST(ScreensConfigTest, EveryKeyReadsWritesBackAndReloadsTheSame) {
  ZelScreens a(parse(kFullDocument));
  ASSERT_TRUE(a.loaded);
  EXPECT_EQ(a.dataThreshold, 7);
  EXPECT_EQ(a.dataTimeout, 250);
  EXPECT_TRUE(a.screenDebug);
  EXPECT_EQ(a.rewriteW, 80);
  EXPECT_FALSE(a.rewriteEnabled);
  // The cursor words become numbers: "lock" is 2 and "follow" is 0, while "off", used in a later
  // test, is 1.
  EXPECT_EQ(a.cursorTypeMatched, 2);
  EXPECT_EQ(a.cursorTypeUnmatched, 0);
  EXPECT_EQ(a.events.size(), 1u);  // an empty hook list is not stored
  // The bare string at the end of the list counts too. It keeps its place as an entry with parsed
  // false, so indexes into screens match positions in the document.
  ASSERT_EQ(a.screens.size(), 3u);
  ZelScreen &s = *a.screens[0];
  EXPECT_EQ(s.matchCondition, MATCH_ANY);
  EXPECT_TRUE(s.matchedContinue);
  EXPECT_FALSE(s.unmatchedContinue);
  ASSERT_EQ(s.matches.size(), 3u);
  ZelScreenMatch &m = *s.matches[0];
  EXPECT_TRUE(m.compiled);
  // The one "regexOptions" list feeds two fields: IGNORECASE is a flag and goes to options,
  // PERL_NG names a grammar and goes to syntax.
  EXPECT_EQ(m.options, ZEL_OPT_IGNORECASE);
  EXPECT_EQ(m.syntax, ZEL_SYNTAX_PERL_NG);
  ASSERT_EQ(m.locations.size(), 2u);
  // Edges include both ends, so left 1 and right 10 give a width of 10 - 1 + 1 = 10, and equal top
  // and bottom give a height of 1.
  EXPECT_EQ(m.locations[0].x, 1);
  EXPECT_EQ(m.locations[0].w, 10);
  EXPECT_EQ(m.locations[0].h, 1);
  EXPECT_TRUE(m.locations[1].block);
  EXPECT_EQ(m.debugColor[1], 255);
  // Names are indexed by capture group, with slot 0 for the whole match, so a single named group
  // gives two entries and "user" is at 1.
  ASSERT_EQ(m.names.size(), 2u);
  EXPECT_EQ(m.names[1], "user");
  EXPECT_EQ(s.matches[1]->variables.size(), 2u);
  EXPECT_TRUE(s.matches[1]->variables[0]->invert);
  // This variable was given under "name", which is taken in place of "variable".
  EXPECT_EQ(s.matches[1]->variables[1]->variable, "n");
  EXPECT_TRUE(s.matches[2]->cursor.valid());
  ASSERT_EQ(s.matchedHooks.size(), 6u);
  // The second hook has no "proc", only a "rewrite" list, and that alone selects the terminal
  // rewrite procedure.
  EXPECT_EQ(s.matchedHooks[1].proc, "ZEL_PROC_TERMINAL_REWRITE");
  EXPECT_TRUE(s.matchedHooks[2].timer);
  EXPECT_TRUE(s.matchedHooks[3].screen);
  EXPECT_TRUE(s.matchedHooks[4].variable);
  EXPECT_TRUE(s.matchedHooks[5].foreach);
  // A single object under "unmatched" becomes a list of one, and its "arguments" are read as
  // "args" would be.
  ASSERT_EQ(s.unmatchedHooks.size(), 1u);
  EXPECT_EQ(s.unmatchedHooks[0].action.toJSON(), "[1,2]");
  ASSERT_EQ(s.itemGroups.size(), 2u);
  EXPECT_EQ(s.itemGroups[0]->groupName, "alpha");  // trie order
  // The group was written as the bare pattern "a+", so keepMatches is on without the document
  // asking for it.
  EXPECT_TRUE(s.itemGroups[0]->keepMatches);
  ASSERT_EQ(s.barcodeMatches.size(), 1u);
  EXPECT_EQ(s.barcodeMatches[0]->type, "EAN");
  EXPECT_FALSE(a.screens[2]->parsed);

  // The texts of the first and the reloaded object are compared whole. A member the writer forgot
  // would be missing from both and they would still agree, so the checks after it look at the
  // values read.
  std::string first = a.toJSON().toJSON();
  ZelJSValue written;
  ASSERT_TRUE(written.parseText(first.c_str())) << json_error();
  ZelScreens b(written);
  EXPECT_EQ(b.toJSON().toJSON(), first);
  EXPECT_EQ(b.dataThreshold, 7);
  EXPECT_EQ(b.dataTimeout, 250);
  EXPECT_EQ(b.cursorTypeMatched, a.cursorTypeMatched);
  EXPECT_EQ(b.screens[0]->matches[0]->attribute.attrSet, m.attribute.attrSet);
  EXPECT_EQ(b.screens[0]->matches[0]->attribute.attrClear, m.attribute.attrClear);
}

TEST(ScreensConfigTest, AbsentAndMistypedMembersTakeTheirDefaults) {
  // A top-level array is taken as the list of screens itself, so this loads without a "screens"
  // member.
  ZelScreens bare(parse(R"([{"description": "s", "matches": [{"regex": 5, "location": "x"}]}])"));
  EXPECT_TRUE(bare.loaded);
  EXPECT_EQ(bare.dataThreshold, 10);  // no "screenOptions" at all
  EXPECT_FALSE(bare.rewriteEnabled);
  // The two cursor defaults differ: without its key the unmatched type is 1, as for "off", while
  // the matched type is 0, as for "follow".
  EXPECT_EQ(bare.cursorTypeUnmatched, 1);
  // A number is not turned into the pattern "5"; the regex stays empty. The mistyped location
  // still takes up an entry, one that is not valid.
  EXPECT_TRUE(bare.screens[0]->matches[0]->regex.empty());
  EXPECT_FALSE(bare.screens[0]->matches[0]->locations[0].valid());

  ZelScreens empty(parse(R"({"screenOptions": {}, "rewriteOptions": {}, "screens": {},
                             "cursorTypeMatched": "off", "screenOptions2": 1})"));
  // "screens" is an object here and not an array, so nothing counts as loaded, yet the other
  // members are still read.
  EXPECT_FALSE(empty.loaded);
  // An absent object and an empty one give different defaults: dataThreshold is 10 without
  // "screenOptions" but 0 with an empty one, and rewriteEnabled goes from false to true in the
  // same way.
  EXPECT_EQ(empty.dataThreshold, 0);  // an empty "screenOptions" object
  EXPECT_TRUE(empty.rewriteEnabled);  // an empty "rewriteOptions" object
  EXPECT_EQ(empty.cursorTypeMatched, 1);

  ZelScreens inner(parse(R"({"screenOptions": {"cursorTypeMatched": "lock"}, "screens": [
      {"matchCondition": "ALL", "destinations": {"proc": "x"},
       "matches": [{"regex": "a", "debugColor": [1, 2], "regexOptions": ["PERL", "GREP", "ignorecase"],
                    "location": {"left": 2, "top": 3, "right": 11, "bottom": 3}}]}]})"));
  EXPECT_EQ(inner.cursorTypeMatched, 0);  // only read at the top level
  ZelScreen &s = *inner.screens[0];
  // The condition is read in any mix of case and written back in lower case, as the last check of
  // this test shows.
  EXPECT_EQ(s.matchCondition, MATCH_ALL);
  EXPECT_TRUE(s.matchedHooks.empty());  // a single hook object under "destinations" is not a list
  ZelScreenMatch &m = *s.matches[0];
  // Two numbers do not make a colour, so the pair is dropped as a whole and the default stands:
  // 255, 0 instead of 1, 2.
  EXPECT_EQ(m.debugColor[0], 255);
  EXPECT_EQ(m.debugColor[1], 0);
  // PERL and GREP both name a grammar, and the later one stands. Option names are matched by exact
  // case, so "ignorecase" sets no flag.
  EXPECT_EQ(m.syntax, ZEL_SYNTAX_GREP);
  EXPECT_EQ(m.options, 0u);
  // A location given by its edges is written back as a position and a size: 11 - 2 + 1 = 10 wide
  // and 3 - 3 + 1 = 1 high.
  EXPECT_EQ(m.locations[0].toJSON().toJSON(), R"({"block":false,"description":"","h":1,"w":10,"x":2,"y":3})");
  EXPECT_EQ(s.toJSON().get("matchCondition").asString(), "all");
}

TEST(ScreensConfigTest, AttributesColoursAndHooksWriteAsTheReaderReadsThem) {
  ZelRewriteAttribute a;
  a.read(parse(R"({"bold": true, "dim": false, "foreground": "light gray", "background": "LIGHTGRAY"})"), 0);
  EXPECT_EQ(a.apply(0) & 0x100000, 0x100000u);  // set after clear: bold wins over dim
  EXPECT_EQ(a.foreground, 8);
  EXPECT_EQ(a.background, -1);  // a name without its space is unknown
  // The unknown background is left out of the output, and the foreground's name comes back in
  // upper case.
  EXPECT_EQ(a.toJSON().toJSON(), R"({"bold":false,"description":"","dim":false,"foreground":"LIGHT GRAY"})");

  ZelRewriteAttribute d;
  d.read(parse(R"({"background": "dEfAuLt"})"), 0x50000000u);
  // The second argument of read supplies what "DEFAULT" stands for: its leading 5 becomes the
  // background, while the F already in the cell's word stays, giving 0x5F000000.
  EXPECT_EQ(d.apply(0x0F000000u), 0x5F000000u);
  EXPECT_EQ(d.toJSON().get("background").asString(), "DEFAULT");

  ZelRewriteAttribute notObject;
  notObject.read(ZelJSValue::fromString("bold"), 0);
  EXPECT_FALSE(notObject.parsed);
  // An attribute read from something other than an object changes nothing, so apply hands back its
  // input.
  EXPECT_EQ(notObject.apply(0x12345678u), 0x12345678u);

  ZelHook foreach(parse(R"({"foreach": "list", "procs": [], "description": "d"})"), ZelJSValue());
  // The flat form is written back nested under "foreach", with the description at both levels. An
  // empty "procs" list is kept here, unlike in a timer, which leaves it out.
  EXPECT_EQ(foreach.toJSON().toJSON(), R"({"description":"d","foreach":{"description":"d","foreach":"list","procs":[]}})");
  ZelScreenTimer t(parse(R"({"procs": {"proc": "P"}, "timer": "named"})"));
  EXPECT_EQ(t.procs.size(), 1u);
  EXPECT_EQ(t.toJSON().get("procs").size(), 1);
  ZelScreenTimer none(parse(R"({"procs": []})"));
  EXPECT_TRUE(none.toJSON().get("procs").isNull());
}

TEST(ScreensConfigTest, ASecondLoadAppendsScreensAndKeepsEarlierEvents) {
  ZelScreens c(parse(R"({"events": {"e": {"proc": "first"}}, "screens": [{"description": "one"}]})"));
  // Loading again into the same object mixes three rules: screens are appended, the description is
  // replaced, and an event already present keeps its first hooks, so "e" still runs "first" while
  // "f" is added.
  c.load(parse(R"({"description": "2", "events": {"e": {"proc": "second"}, "f": {"proc": "x"}},
                   "screens": [{"description": "two"}]})"));
  ASSERT_EQ(c.screens.size(), 2u);
  EXPECT_EQ(c.screens[1]->description, "two");
  EXPECT_EQ(c.events["e"][0].proc, "first");
  EXPECT_EQ(c.events.size(), 2u);
  EXPECT_EQ(c.description, "2");
  EXPECT_EQ(c.getScreenByName("two"), c.screens[1].get());
  EXPECT_EQ(c.getScreenByName("three"), nullptr);
}

TEST(ScreensConfigTest, ConfigurationFilesLoadThroughTheEntryPoint) {
  AppRewriteContext ctx;
  std::string bad = rwtest::writeFile("bad.json", "{\"screens\": [1,}");
  {
    // Each capture lives in its own scope, so the text searched for the second file cannot contain
    // messages about the first.
    rwtest::TraceCapture trace;
    EXPECT_FALSE(app_screen_load_config_file(&ctx, bad.c_str()));
    std::string t = trace.text();
    EXPECT_NE(t.find("app_screen_load_config_file: error loading [" + bad + "]"), std::string::npos) << t;
    // Line and column count from one: the closing brace is the 16th character of the text written
    // above.
    EXPECT_NE(t.find("app_screen_load_config_file: Syntax error [1:16]: Illegal token \"}\"."), std::string::npos) << t;
  }
  EXPECT_EQ(ctx.screens, nullptr);
  std::string noScreens = rwtest::writeFile("noscreens.json", "{\"description\": \"x\"}");
  {
    rwtest::TraceCapture trace;
    // The result tells only that the file was parsed. A document without screens still returns
    // true and is stored in the context, and the caller has to look at loaded to learn that it
    // holds none.
    EXPECT_TRUE(app_screen_load_config_file(&ctx, noScreens.c_str()));
    EXPECT_NE(trace.text().find("screens structure is invalid"), std::string::npos);
  }
  ASSERT_NE(ctx.screens, nullptr);
  EXPECT_FALSE(ctx.screens->loaded);
  EXPECT_TRUE(app_screen_free_config(&ctx));
  // The first call released the configuration, so the second finds nothing to free and says so
  // with false.
  EXPECT_FALSE(app_screen_free_config(&ctx));
  std::remove(bad.c_str());
  std::remove(noScreens.c_str());
}
