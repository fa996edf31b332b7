// Match passes over fixture screens of all three kinds: conditions, locations, cursor regions,
// attribute runs, variables, barcodes, item groups, scheduling and the retry limit.
#include <gtest/gtest.h>

#include "rewrite_fixture.h"

using rwtest::g_calls;
using rwtest::HostScreen;
using rwtest::TermScreen;

// Screens are tried in order and the pass stops at the first match. "nothing" fails and runs its
// unmatched hook, "login" matches, and "second" is not reached although its regex would hit as
// well. That makes two calls.
TEST(MatchPassTest, FirstMatchingScreenRunsItsHooksWithItemGroups) {
  TermScreen t;
  t.put(1, 1, "Welcome");
  t.put(3, 5, "login: ");
  ASSERT_TRUE(t.load(R"({"screens": [
    {"description": "nothing", "matches": [{"regex": "absent", "location": [1, 1]}],
     "destinations": {"unmatched": [{"proc": "TEST_RECORD", "args": "u"}]}},
    {"description": "login", "matches": [{"regex": "(?<word>log)in:", "location": [1, 1], "keepMatches": true}],
     "itemGroups": {"greeting": {"regex": "W\\w+", "location": [1, 1]}},
     "destinations": [{"proc": "TEST_RECORD", "args": {"a": "$+{word}"}}]},
    {"description": "second", "matches": [{"regex": "login", "location": [1, 1]}],
     "destinations": [{"proc": "TEST_RECORD", "args": 1}]}]})"));
  t.pass();
  ASSERT_EQ(g_calls.size(), 2u);
  // An unmatched hook with a string argument records just that string. Matched hooks get an object
  // holding "args" and "itemGroups", so the two expectations differ in shape.
  EXPECT_EQ(g_calls[0], "nothing \"u\"");
  // The named group of the kept match is copied into the item groups; the whole hit is not.
  EXPECT_EQ(g_calls[1],
            "login {\"args\":{\"a\":\"log\"},\"itemGroups\":{\"greeting\":[{\"\":{\"location\":{\"block\":false,"
            "\"description\":\"No Description\",\"h\":1,\"w\":7,\"x\":1,\"y\":1},\"matchedString\":\"Welcome\"}}],"
            "\"word\":{\"location\":"
            "{\"block\":false,\"description\":\"No Description\",\"h\":1,\"w\":3,\"x\":5,\"y\":3},\"matchedString\":\"log\"}}}");
  // With matchedContinue the next screen runs too.
  g_calls.clear();
  // The third call comes from "second", which the stop after "login" had kept from running.
  t.ctx.screens->screens[1]->matchedContinue = true;
  t.pass();
  EXPECT_EQ(g_calls.size(), 3u);
}

// The text "A B" satisfies A and B but not Q. An empty match list is the edge case: "none" holds
// for it, while "all" and "any" fail.
TEST(MatchPassTest, ConditionsAllAnyAndNone) {
  struct Case {
    const char *condition, *matches;
    bool matched;
  } cases[] = {
      {"any", R"([{"regex": "A", "location": [1,1]}, {"regex": "Q", "location": [1,1]}])", false},
      {"all", R"([{"regex": "Q", "location": [1,1]}, {"regex": "A", "location": [1,1]}])", false},
      {"all", R"([{"regex": "A", "location": [1,1]}, {"regex": "B", "location": [1,1]}])", true},
      {"none", "[]", true},
      {"all", "[]", false},
      {"any", "[]", false},
      {"none", R"([{"regex": "Q", "location": [1,1]}])", true},
      // A bare string match is refused at run time.
      {"all", R"(["A"])", false},
  };
  // A new session for each case keeps the matched flag of one case out of the next.
  for (auto &c : cases) {
    TermScreen t;
    t.put(1, 1, "A B");
    ASSERT_TRUE(t.load(std::string(R"({"screens": [{"description": "s", "matchCondition": ")") + c.condition +
                       R"(", "matches": )" + c.matches + "}]}"));
    t.pass();
    EXPECT_EQ(t.ctx.screens->screens[0]->matched, c.matched) << c.condition << " " << c.matches;
  }
}

// Locations count columns and rows from 1, as put() does here. The two texts sit on adjacent rows
// at different columns, so a block and a reading-order location of similar size give different
// text.
TEST(MatchPassTest, LocationsBlocksReadingOrderAndCaptures) {
  TermScreen t;
  t.put(2, 3, "abcde");
  t.put(3, 1, "fghij");
  ZelScreens *cfg = nullptr;
  ASSERT_TRUE(t.load(R"({"screens": [{"description": "s", "matchCondition": "any", "matches": [
      {"location": {"x": 3, "y": 2, "w": 3, "h": 2, "block": true}, "keepMatches": true}]}]})"));
  cfg = t.ctx.screens;
  t.pass();
  // Columns 3 to 5 are taken from both rows: "abc" from the text starting at column 3, "hij" from
  // the one starting at column 1.
  ZelScreenMatch &m = *cfg->screens[0]->matches[0];
  // Without a regex the location's text is the hit; a block takes each row's columns.
  EXPECT_EQ(m.results.at(0).get("").get("matchedString").asString(), "abc\nhij");
  // Without the block flag the text flows. Row 2 is read from column 3 to its end, 78 cells made
  // of "abcde" and 73 blanks, then row 3 from column 1 to column 3 + 2 - 1 = 4.
  EXPECT_EQ(m.getLocationText(ZelLocation(3, 2, 2, 2, false)), std::string("abcde") + std::string(73, ' ') + "\nfghi");
  // A regex hit that runs over a row end holds that row's line feed.
  ZelJSValue doc;
  // The top level may also be a bare array of screens. The \s+ has to cross the 73 blanks after
  // "de" and the line feed to reach "fg" on the next row.
  ASSERT_TRUE(doc.parseText(R"([{"matches": [{"regex": "de\\s+fg", "location": [1, 1], "keepMatches": true}]}])"));
  ZelScreens span(doc);
  span.runMatches(&t.ctx);
  ASSERT_EQ(span.screens[0]->matches[0]->hits > 0, true);
  std::string hit = span.screens[0]->matches[0]->results.at(0).get("").get("matchedString").asString();
  EXPECT_NE(hit.find('\n'), std::string::npos);
  // Locations outside the screen are cut to it instead of reading past the buffer.
  EXPECT_EQ(m.getLocationText(ZelLocation(200, 90, 50, 50, true)), " ");
  EXPECT_EQ(m.getLocationText(ZelLocation(-5, -5, 3, 1, false)), "   ");
  // Containment of a non-block location of three rows.
  ZelLocation l(5, 2, 3, 3, false);
  // The location starts at column 5 of row 2, covers row 3 entirely and ends at column 5 + 3 - 1 =
  // 7 of row 4. Column 4 of row 2 and column 8 of row 4 therefore lie just outside.
  EXPECT_TRUE(l.contains(80, 1, 3));
  EXPECT_FALSE(l.contains(80, 4, 2));
  EXPECT_TRUE(l.contains(80, 80, 2));
  EXPECT_FALSE(l.contains(80, 8, 4));
}

TEST(MatchPassTest, CursorRegionsAndAttributeRuns) {
  TermScreen t;
  t.put(5, 1, "plain \x1b[1mBOLD\x1b[0m plain \x1b[1mMORE\x1b[0m");
  // An empty put only moves the cursor. Column 20 lies in the region's columns 15 to 24.
  t.put(10, 20, "");  // the cursor at column 20, row 10
  ASSERT_TRUE(t.load(R"({"screens": [{"description": "s", "matches": [
      {"regex": "[A-Z]+", "attributes": {"bold": true}, "keepMatches": true},
      {"cursor": {"x": 15, "y": 10, "w": 10, "h": 1}}]}]})"));
  t.pass();
  ZelScreen &s = *t.ctx.screens->screens[0];
  ZelScreenMatch &bold = *s.matches[0];
  // The condition requires the flag: only the bold runs are searched.
  ASSERT_EQ(bold.results.size(), 2);
  EXPECT_EQ(bold.results.at(0).get("").get("matchedString").asString(), "BOLD");
  EXPECT_EQ(bold.results.at(1).get("").get("matchedString").asString(), "MORE");
  // "plain " fills columns 1 to 6, so x is the 1-based screen column of the hit, not an offset
  // within the bold run.
  EXPECT_EQ(bold.results.at(0).get("").get("location").get("x").asInt(), 7);
  EXPECT_TRUE(s.matched);
  // The bold hits are still on the screen, so losing the cursor match alone is enough to fail the
  // screen.
  t.put(12, 1, "");
  t.pass();
  EXPECT_FALSE(s.matched);  // the cursor left the region
}

TEST(MatchPassTest, VariablesAndBarcodes) {
  TermScreen t;
  t.put(1, 1, "x");
  // The "variable" text holds no reference, so the regex runs on the literal "abc". The inverted
  // entry counts as a hit because "zz" is not found, which gives two hits.
  ASSERT_TRUE(t.load(R"({"screens": [{"description": "s", "matches": [
      {"variables": [{"regex": "^abc$", "variable": "abc"}, {"regex": "zz", "variable": "abc", "invert": true}]}],
      "barcodeMatches": [
        {"regex": "(?<code>\\d+)$", "type": "EAN", "destinations": {"matched": [{"proc": "TEST_RECORD", "args": "ean"}],
                                                                     "unmatched": [{"proc": "TEST_RECORD", "args": "no"}]}},
        {"regex": "^X", "destinations": [{"proc": "TEST_RECORD", "args": "any"}]}]}]})"));
  t.pass();
  ZelScreen &s = *t.ctx.screens->screens[0];
  EXPECT_TRUE(s.matched);
  EXPECT_EQ(s.matches[0]->hits, 2);
  g_calls.clear();
  EXPECT_TRUE(app_screen_run_barcode(&t.ctx, "EAN", "X-1234"));
  ASSERT_EQ(g_calls.size(), 2u);
  // The location of a barcode group refers to the barcode's own text: "1234" follows the two
  // characters "X-", hence x 3 on row 1.
  EXPECT_NE(g_calls[0].find("\"code\":{\"location\":{\"block\":false,\"description\":\"No Description\",\"h\":1,\"w\":4,\"x\":3,\"y\":1},"
                            "\"matchedString\":\"1234\"}"),
            std::string::npos)
      << g_calls[0];
  EXPECT_NE(g_calls[0].find("\"barcode\":{\"matchedString\":\"X-1234\"}"), std::string::npos);
  EXPECT_NE(g_calls[1].find("\"any\""), std::string::npos);
  g_calls.clear();
  // "X-1" would satisfy the typed pattern's \d+$, so the type alone excludes it. Its unmatched
  // hooks stay silent too.
  EXPECT_TRUE(app_screen_run_barcode(&t.ctx, "QR", "X-1"));  // the typed match does not run
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_NE(g_calls[0].find("\"any\""), std::string::npos);
}

TEST(MatchPassTest, NonAsciiPatternsMatchScreenText) {
  TermScreen t;
  t.vt.s->vid.MBMode = 1;
  // The literal is split before "e" because a hex escape takes every hex digit that follows and
  // would read \x9Fe as one value.
  t.put(1, 1, "Gr\xC3\xBC\xC3\x9F" "e");
  std::string row = t.row(0);
  if (row.find("\xC3\xBC") == std::string::npos) GTEST_SKIP() << "session did not take UTF-8: " << row;
  ASSERT_TRUE(t.load(R"({"screens": [{"description": "s", "matches": [{"regex": "Gr\u00fc\u00dfe", "location": [1,1]}]}]})"));
  t.pass();
  EXPECT_TRUE(t.ctx.screens->screens[0]->matched);
}

TEST(MatchPassTest, PassesOverIbmHostScreens) {
  for (int kind : {1, 2}) {
    HostScreen h(kind, 24, 80);
    h.put(0, 0, "MAIN MENU");
    h.put(23, 70, "READY");
    // The screen's cursor fields count from 0, so row 20 is row 21 in the cursor region below.
    h.screen.curCol = 5, h.screen.curRow = 20;
    ASSERT_TRUE(h.load(R"({"screenOptions": {"dataThreshold": 100}, "screens": [{"description": "menu",
        "matches": [{"regex": "^MAIN", "location": {"x": 1, "y": 1, "w": 80, "h": 1}},
                    {"regex": "READY", "location": {"x": 60, "y": 24, "w": 21, "h": 1}},
                    {"cursor": [1, 21, 80, 1]}],
        "destinations": [{"proc": "TEST_RECORD", "args": "kind"}]}]})"));
    // The IBM kinds run a pass for any data at all, whatever the threshold.
    EXPECT_TRUE(app_screen_process(&h.ctx, 0, 0));
    // The call returns true even when no pass ran, so only the recorded calls tell. Nothing in the
    // loop clears them, so each kind relies on the fixture to start with an empty list.
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(app_screen_process(&h.ctx, 1, 0));
    EXPECT_EQ(g_calls.size(), 1u) << "kind " << kind;
    EXPECT_EQ(_app_get_screen_text(&h.ctx, 23, 70, 79, 0), "READY     ");
    EXPECT_EQ(_app_get_screen_text(&h.ctx, 23, 70, 79, 0x10), "READY");
  }
}

TEST(MatchPassTest, SchedulingFollowsThresholdTimeoutAndBlockingTimers) {
  rwtest::ClockHand clock;
  TermScreen t;
  t.put(1, 1, "A");
  ASSERT_TRUE(t.load(R"({"screenOptions": {"dataThreshold": 10, "dataTimeout": 500}, "screens": [
      {"description": "s", "matches": [{"regex": "A", "location": [1,1]}],
       "destinations": [{"proc": "TEST_RECORD", "args": "pass"}]}]})"));
  // The count must exceed the threshold: 10 runs nothing, 11 runs a pass.
  EXPECT_TRUE(app_screen_process(&t.ctx, 10, 0));
  EXPECT_EQ(g_calls.size(), 0u);
  EXPECT_TRUE(app_screen_process(&t.ctx, 11, 0));
  EXPECT_EQ(g_calls.size(), 1u);
  // The data timeout from a mark.
  t.ctx.dataMark = rwtest::g_now;
  // One unit of data stays below the threshold, so only the time since the mark can start this
  // pass. It does so at exactly 500, and the pass resets the mark to 0.
  clock.advance(499);
  app_screen_process(&t.ctx, 1, 0);
  EXPECT_EQ(g_calls.size(), 1u);
  clock.advance(1);
  app_screen_process(&t.ctx, 1, 0);
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(t.ctx.dataMark, 0u);
  // A blocking timer that is not due suppresses unforced passes; forcing runs one with a trace.
  t.ctx.screens->timers.push_back(std::make_unique<ZelScreenTimer>(
      [] { ZelJSValue v; v.parseText(R"({"name": "b", "delay": 1000, "blocking": true})"); return v; }()));
  app_screen_process(&t.ctx, 50, 0);
  EXPECT_EQ(g_calls.size(), 2u);
  {
    rwtest::TraceCapture trace;
    app_screen_process(&t.ctx, 0, 1);
    EXPECT_NE(trace.text().find("blocked by timer, but forced to run"), std::string::npos);
  }
  EXPECT_EQ(g_calls.size(), 3u);
  // The timer has no hooks of its own, so the fourth call can only come from the pass that its
  // removal lets through.
  clock.advance(1001);
  app_screen_process(&t.ctx, 50, 0);  // the timer runs, then the pass
  EXPECT_EQ(g_calls.size(), 4u);
  EXPECT_TRUE(t.ctx.screens->timers.empty());
  // -1: never by count.
  t.ctx.screens->dataThreshold = -1;
  t.ctx.screens->dataTimeout = 0;
  app_screen_process(&t.ctx, 5000, 0);
  EXPECT_EQ(g_calls.size(), 4u);
  // No configuration was loaded into this context, so the result is false even when a pass is
  // forced.
  AppRewriteContext none;
  EXPECT_FALSE(app_screen_process(&none, 100, 1));
}

TEST(MatchPassTest, PathologicalPatternStopsAtTheRetryLimitAndTheSessionGoesOn) {
  TermScreen t(27, 132);
  // The final "b" makes $ fail after every run of a's, and the nested quantifiers then try each
  // way of splitting the run. A run of n has 2^(n-1) splits, 4 for "aaa", so 131 can't be searched
  // exhaustively.
  std::string row = std::string(131, 'a') + "b";
  for (int r = 1; r <= 27; ++r) t.put(r, 1, row);
  ASSERT_TRUE(t.load(R"({"screens": [
      {"description": "evil", "matches": [{"regex": "(a+)+$", "location": [1,1]}]},
      {"description": "fine", "matches": [{"regex": "ab", "location": [1,1]}],
       "destinations": [{"proc": "TEST_RECORD", "args": "after"}]}]})"));
  rwtest::TraceCapture trace;
  t.pass();
  std::string text = trace.text();
  EXPECT_NE(text.find("retry limit reached for [(a+)+$]"), std::string::npos) << text.substr(0, 2000);
  ASSERT_EQ(g_calls.size(), 1u);  // the next screen still ran
  EXPECT_EQ(g_calls[0], "fine {\"args\":\"after\",\"itemGroups\":{}}");
}

TEST(ScreenTextTest, RowsRangesAndNamedValues) {
  HostScreen h(1, 3, 8);
  h.put(0, 0, "ab  c  ");
  h.put(1, 0, "defghijk");
  h.put(2, 0, "lm");
  EXPECT_EQ(_app_get_screen_text(&h.ctx, 0, 0, 6, 0x10), "ab  c");
  // A start column past the end column gives empty text here, whereas the range function below
  // swaps its ends.
  EXPECT_EQ(_app_get_screen_text(&h.ctx, 0, 3, 1, 0), "");
  // The swapped corners form a rectangle, columns 1 to 2 of rows 0 and 1, counted from 0.
  EXPECT_EQ(app_get_screen_text_range(&h.ctx, 2, 1, 1, 0, 0, "|"), "b |ef");  // swapped ends
  // With these flags the range flows in reading order: row 0 from column 6, blank and trimmed to
  // nothing, all of row 1, then row 2 up to column 1.
  EXPECT_EQ(app_get_screen_text_range(&h.ctx, 6, 0, 1, 2, 0x80 | 0x10, "|"), "|defghijk|lm");
  // With this flag the separator also follows the last row.
  EXPECT_EQ(app_get_screen_text_range(&h.ctx, 0, 1, 2, 1, 0x200, "/"), "def/");
  EXPECT_EQ(app_get_screen_text_range(&h.ctx, 0, 1, 9, 1, 0, "/"), "");  // past the screen
  EXPECT_EQ(app_expand_named_values("a<name:1,2>b<x>c"), "abc");
}
