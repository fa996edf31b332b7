// Hooks, timers, events and touches; rewrites of cells, attributes and hotspots; text templates;
// cursor mirroring; overlay window definitions; JSON key maps.
#include <gtest/gtest.h>

#include "rewrite_fixture.h"
#include "te/tecontrol/rewrite/keymap.h"
#include "te/tecontrol/rewrite/vowindow.h"

using rwtest::g_calls;
using rwtest::TermScreen;

namespace {
ZelJSValue parse(const char *text) {
  ZelJSValue v;
  EXPECT_TRUE(v.parseText(text)) << json_error();
  return v;
}
}  // namespace

TEST(HookTest, ProcedureArgumentsDependOnTheCaller) {
  TermScreen t;
  ASSERT_TRUE(t.load(R"({"screens": []})"));
  ZelHook unknown(parse(R"({"proc": "NOT_REGISTERED"})"), ZelJSValue());
  EXPECT_EQ(unknown.call(&t.ctx, nullptr, ZelJSValue()), -1);
  ZelHook obj(parse(R"({"proc": "TEST_RECORD", "args": {"x": "a$$b", "regex": "$$keep"}})"), ZelJSValue());
  EXPECT_EQ(obj.call(&t.ctx, nullptr, ZelJSValue()), 42);
  ZelHook str(parse(R"({"proc": "TEST_RECORD", "args": "plain"})"), ZelJSValue());
  str.call(&t.ctx, nullptr, ZelJSValue());
  ZelJSValue groups = parse(R"({"g": 1})");
  str.call(&t.ctx, nullptr, groups);
  ZelHook item(parse(R"({"proc": "TEST_RECORD", "args": {"item": "<x", "other": 1}})"), ZelJSValue());
  item.call(&t.ctx, nullptr, ZelJSValue());
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0], "- {\"args\":{\"regex\":\"$$keep\",\"x\":\"a$b\"}}");  // "regex" stays unexpanded
  EXPECT_EQ(g_calls[1], "- \"plain\"");
  EXPECT_EQ(g_calls[2], "- {\"args\":\"plain\",\"itemGroups\":{\"g\":1}}");
  EXPECT_EQ(g_calls[3], "- {\"args\":\"\"}");  // a string "item" member stands for the whole value
}

TEST(HookTest, TimersRunWhenDueAndOnlyThoseThatExistedWhenTheWalkBegan) {
  rwtest::ClockHand clock;
  TermScreen t;
  ASSERT_TRUE(t.load(R"({"screenOptions": {"dataThreshold": -1}, "screens": []})"));
  ZelHook timer(parse(R"({"timer": {"name": "t", "delay": 0, "procs": [
      {"proc": "TEST_RECORD", "args": "fired"},
      {"timer": {"name": "again", "delay": -5, "procs": {"proc": "TEST_RECORD", "args": "again"}}}]}})"),
                ZelJSValue());
  timer.call(&t.ctx, nullptr, ZelJSValue());
  ASSERT_EQ(t.ctx.screens->timers.size(), 1u);
  app_screen_process(&t.ctx, 0, 0);  // the tick has not moved past the creation time
  EXPECT_TRUE(g_calls.empty());
  clock.advance(1);
  app_screen_process(&t.ctx, 0, 0);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], "- \"fired\"");
  EXPECT_EQ(t.ctx.screens->timers.size(), 1u);  // the timer its hook added waits for the next walk
  app_screen_process(&t.ctx, 0, 0);
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_TRUE(t.ctx.screens->timers.empty());
  timer.call(&t.ctx, nullptr, ZelJSValue());
  timer.call(&t.ctx, nullptr, ZelJSValue());
  t.ctx.screens->killTimer("t");
  EXPECT_TRUE(t.ctx.screens->timers.empty());
}

TEST(HookTest, VariableForeachScreenAndEventActions) {
  TermScreen t;
  t.put(1, 1, "HELLO");
  ASSERT_TRUE(t.load(R"({"events": {"ev": [{"proc": "TEST_RECORD", "args": "event"}]}, "screens": [
      {"description": "hello", "matches": [{"regex": "HELLO", "location": [1,1]}],
       "destinations": [{"proc": "TEST_RECORD", "args": "hello ran"}]},
      {"description": "loop", "matches": [{"regex": "HELLO", "location": [1,1]}],
       "destinations": [{"screen": "loop"}]},
      {"description": "fork", "matches": [{"regex": "HELLO", "location": [1,1]}],
       "destinations": [{"proc": "TEST_RECORD", "args": "fork"}, {"screen": "fork"}, {"screen": "fork"}]}]})"));
  ZelHook both(parse(R"({"variable": {"matchList": [{"regex": "^a", "variable": "abc"}, {"regex": "c$", "variable": "abc"}],
      "procs": {"proc": "TEST_RECORD", "args": "both"}, "unmatched": {"proc": "TEST_RECORD", "args": "not"}}})"),
               ZelJSValue());
  both.call(&t.ctx, nullptr, ZelJSValue());
  ZelHook one(parse(R"({"variable": {"matchList": [{"regex": "^a", "variable": "abc"}, {"regex": "x", "variable": "abc"}],
      "procs": {"proc": "TEST_RECORD", "args": "both"}, "unmatched": [{"proc": "TEST_RECORD", "args": "not"}]}})"),
              ZelJSValue());
  one.call(&t.ctx, nullptr, ZelJSValue());
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0], "- \"both\"");
  EXPECT_EQ(g_calls[1], "- \"not\"");

  g_calls.clear();
  t.ctx.variables = json_parse_text(R"({"list": ["x", "y", "z"]})");
  ZelHook each(parse(R"({"foreach": "list", "key": "k", "reversed": true,
                         "procs": {"proc": "TEST_RECORD", "args": "$+{k}"}})"),
               ZelJSValue());
  EXPECT_EQ(each.call(&t.ctx, nullptr, ZelJSValue()), -1);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_NE(g_calls[0].find("\"args\":\"2\""), std::string::npos) << g_calls[0];
  EXPECT_NE(g_calls[2].find("\"args\":\"0\""), std::string::npos);
  {
    rwtest::TraceCapture trace;
    ZelHook missing(parse(R"({"foreach": "nolist", "procs": []})"), ZelJSValue());
    missing.call(&t.ctx, nullptr, ZelJSValue());
    EXPECT_NE(trace.text().find("Foreach failed for [nolist]"), std::string::npos);
  }

  t.pass();  // screen actions evaluate the text of the last pass
  g_calls.clear();
  ZelHook named(parse(R"({"screen": "hello"})"), ZelJSValue());
  named.call(&t.ctx, nullptr, ZelJSValue());
  EXPECT_EQ(g_calls.size(), 1u);
  {
    // A screen whose hook evaluates itself stops at the depth limit instead of exhausting the stack.
    rwtest::TraceCapture trace;
    ZelHook loop(parse(R"({"screen": "loop"})"), ZelJSValue());
    loop.call(&t.ctx, nullptr, ZelJSValue());
    EXPECT_NE(trace.text().find("hook nesting deeper than 32"), std::string::npos);
    // One that evaluates itself twice stays within the depth but doubles its work at every
    // level: the hooks one outermost hook runs are bounded too.
    g_calls.clear();
    ZelHook fork(parse(R"({"screen": "fork"})"), ZelJSValue());
    fork.call(&t.ctx, nullptr, ZelJSValue());
    EXPECT_GT(g_calls.size(), 32u);
    EXPECT_LT(g_calls.size(), static_cast<size_t>(ZEL_MAX_HOOK_RUNS));
    EXPECT_NE(trace.text().find("more than 10000 hooks run from one"), std::string::npos);
    // The count starts again with the next outermost hook.
    g_calls.clear();
    named.call(&t.ctx, nullptr, ZelJSValue());
    EXPECT_EQ(g_calls.size(), 1u);
    ZelHook lost(parse(R"({"screen": "lost"})"), ZelJSValue());
    lost.call(&t.ctx, nullptr, ZelJSValue());
    EXPECT_NE(trace.text().find("Cannot find screen [lost] to run"), std::string::npos);
  }
  g_calls.clear();
  EXPECT_TRUE(t.ctx.screens->runEvent(&t.ctx, "ev", ZelJSValue()));
  EXPECT_FALSE(t.ctx.screens->runEvent(&t.ctx, "none", ZelJSValue()));
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST(TemplateTest, EscapesReferencesAndNesting) {
  AppRewriteContext ctx;
  ctx.variables = json_parse_text(R"({"name": "Ann", "obj": {"k": 1}, "a": {"b": "deep"}, "key": "name",
                                      "n1": "n2", "n2": "n3", "n3": "n4", "n4": "n5", "n5": "n6", "n6": "n7",
                                      "n7": "n8", "n8": "n9", "n9": "n10", "n10": "END"})");
  ZelJSValue vars = parse(R"({"": {"matchedString": "WHOLE"}, "g": {"matchedString": "G1"}})");
  struct Case {
    const char *tmpl, *out;
  } cases[] = {
      {"a$xb", "ab"},
      {"$$ $& $+{g} $+x", "$ WHOLE G1 "},
      {"\\n\\r\\a\\\\\\q", "\n\r\a\\q"},
      {"hi <name>!", "hi Ann!"},
      {"<obj>", "{\"k\":1}"},
      {"<a.b>", "deep"},
      {"<missing>", "<missing>"},
      {"<a.missing>", ""},
      {"<<key>>", "Ann"},
      {"<<<<<<<<<<n1>>>>>>>>>>", "END"},  // ten levels resolve
      {"unterminated <name", "unterminated "},
      {"ends in $", "ends in "},
  };
  for (auto &c : cases) EXPECT_EQ(ZelRewriteItem::insertTextString(&ctx, nullptr, c.tmpl, vars), c.out) << c.tmpl;
  rwtest::TraceCapture trace;
  ZelRewriteItem::insertTextString(&ctx, nullptr, "<<<<<<<<<<<n1>>>>>>>>>>>", vars);
  EXPECT_NE(trace.text().find("Max variable nesting (10) exceeded"), std::string::npos);
  json_release(ctx.variables);
  ctx.variables = nullptr;
}

TEST(RewriteTest, ItemsWriteCellsAttributesGroupsAndHotspots) {
  TermScreen t;
  t.put(1, 1, "Name: Smith");
  t.put(2, 1, "Name: Jones");
  ASSERT_TRUE(t.load(R"({"screens": [{"description": "names",
      "matches": [{"regex": "Name", "location": [1,1]}],
      "itemGroups": {"people": {"regex": "Name: (?<who>\\w+)\\b", "location": [1,1]}},
      "destinations": [{"rewrite": [
        {"mainScreen": true, "text": "ABCDEFG", "location": {"x": 1, "y": 5, "w": 5, "h": 1, "block": true},
         "attributes": {"reverse": true}, "hotspot": {"proc": "TEST_RECORD", "args": "spot"}},
        {"mainScreen": true, "group": "people", "item": "[$$+{who}]\n", "location": {"x": 1, "y": 10, "w": 20, "h": 2},
         "attributes": {"underline": true}},
        {"text": "linked only", "location": [1, 1, 10, 1]},
        {"mainScreen": true, "group": "nogroup", "item": "x"}]}]}]})"));
  {
    // The hook's arguments are expanded against the item groups before the rewrite runs, so a
    // per-element reference in an item template is written with a doubled dollar sign.
    rwtest::TraceCapture trace;
    t.pass();
    EXPECT_NE(trace.text().find("Could not locate item group \"nogroup\""), std::string::npos);
  }
  EXPECT_EQ(t.row(4), "ABCDE");
  EXPECT_EQ(t.row(5), "FG");  // the block's edge wraps the text; its height does not stop it
  EXPECT_NE(TECellAttr(scrGetCell(t.vt.s, 0, 4)) & TE_REVERSE, 0u);
  EXPECT_EQ(t.row(9), "[Smith]");
  EXPECT_EQ(t.row(10), "[Jones]");
  EXPECT_NE(TECellAttr(scrGetCell(t.vt.s, 1, 9)) & TE_UNDERLINE, 0u);
  // The copied cells were remapped for the cursor mirror.
  EXPECT_FALSE(t.ctx.screens->cursorRemap.empty());
  // The hotspot of the first item answers a touch inside its location.
  g_calls.clear();
  EXPECT_TRUE(app_overlay_touch(t.ctx.screens, 3, 5));
  EXPECT_FALSE(app_overlay_touch(t.ctx.screens, 3, 7));
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], "- \"spot\"");
  // UTF-8 texts are decoded into one cell per character.
  ZelJSValue v = parse(R"([{"mainScreen": true, "text": "\u00e9t\u00e9", "location": [1, 20, 10, 1]}])");
  t.ctx.screens->screens[0]->applyRewrite(v, ZelJSValue());
  EXPECT_EQ(TECellUnicode(scrGetCell(t.vt.s, 0, 19)), 0xE9u);
  EXPECT_EQ(TECellUnicode(scrGetCell(t.vt.s, 1, 19)), static_cast<uint32_t>('t'));
  // Without a calling screen the rewrite procedure does nothing, with a trace.
  rwtest::TraceCapture trace;
  ZelHook noCaller(parse(R"({"rewrite": [{"mainScreen": true, "text": "ZZZ", "location": [1, 1, 3, 1]}]})"),
                   ZelJSValue());
  noCaller.call(&t.ctx, nullptr, ZelJSValue());
  EXPECT_NE(trace.text().find("no calling screen"), std::string::npos);
  EXPECT_EQ(t.row(0).substr(0, 3), "Nam");
}

TEST(RewriteTest, CursorMirroringUsesTheRemapIncludingColumnZero) {
  TermScreen main;
  TermScreen shown;
  main.ctx.linked = &shown.ctx;
  main.put(1, 1, "ab");
  ASSERT_TRUE(main.load(R"({"screens": [{"description": "s", "matches": [{"regex": "ab", "location": [1,1],
      "keepMatches": true}], "destinations": [{"rewrite": [
        {"group": "", "text": "$&", "location": {"x": 1, "y": 3, "w": 10, "h": 1}}]}]}]})"));
  // The whole hit's cells are copied to the linked session at row 3.
  ZelJSValue rw = parse(R"([{"item": "$&", "group": "hits", "location": {"x": 1, "y": 3, "w": 10, "h": 1}}])");
  main.pass();
  ZelJSValue groups = parse(R"({"hits": [{"": {"matchedString": "ab", "location": {"x": 1, "y": 1, "w": 2, "h": 1}}}]})");
  main.ctx.screens->cursorRemap.clear();
  main.ctx.screens->screens[0]->applyRewrite(rw, groups);
  EXPECT_EQ(shown.row(2), "ab");
  // Column 0 of the source mirrors to column 0 of the destination row.
  app_screen_set_cursor(main.vt.s, 0, 0);
  EXPECT_EQ(shown.vt.s->curCol, 0);
  EXPECT_EQ(shown.vt.s->curRow, 2);
  app_screen_set_cursor(main.vt.s, 1, 0);
  EXPECT_EQ(shown.vt.s->curCol, 1);
  EXPECT_EQ(shown.vt.s->curRow, 2);
  main.ctx.linked = nullptr;
}

TEST(OverlayTest, DefinitionsPlaceReloadAndClampWindows) {
  TermScreen t(24, 80);
  auto *w = new ZelVoWindow(&t.ctx, parse(R"({"id": "top", "rect": {"x": -20, "y": 1, "w": 20, "h": 5},
      "title": "T", "background": "blue", "text": {"value": "hello", "border": true},
      "children": [{"id": "kid", "rect": {"x": 2, "y": 2, "w": 5, "h": 1}, "text": "one"}, {"text": "no id"}],
      "onTouch": {"proc": "TEST_RECORD", "args": "touched"}})"));
  EXPECT_EQ(w->x, 60);
  EXPECT_EQ(w->y, 0);
  EXPECT_EQ(w->width, 20);
  EXPECT_EQ(w->height, 5);
  EXPECT_EQ(w->bg, 1);
  ASSERT_EQ(w->children.size(), 1u);
  auto *kid = static_cast<ZelVoWindow *>(w->children[0]);
  EXPECT_EQ(kid->x, 1);
  w->loadFromJSON(parse(R"({"children": [{"id": "kid", "text": "two"}]})"));
  EXPECT_EQ(w->children.size(), 1u);
  EXPECT_EQ(kid->text, "two");
  // Hostile sizes are bounded.
  w->loadFromJSON(parse(R"({"rect": {"x": 0, "y": 0, "w": 2000000000, "h": -2000000000}})"));
  EXPECT_LE(w->width, ZEL_OVERLAY_MAX_COLS);
  EXPECT_GE(w->height, 0);
  EXPECT_EQ(w->x, 0);
  // A touch on the window runs its hooks; a string "onTouch" removes them.
  ASSERT_TRUE(t.load(R"({"screens": []})"));
  t.ctx.screens->context = &t.ctx;
  w->loadFromJSON(parse(R"({"rect": {"x": 1, "y": 1, "w": 10, "h": 3}})"));
  g_calls.clear();
  EXPECT_TRUE(app_overlay_touch(t.ctx.screens, 2, 3));  // beside the child window
  EXPECT_EQ(g_calls.size(), 1u);
  w->loadFromJSON(parse(R"({"onTouch": "none"})"));
  EXPECT_TRUE(w->touchHooks.empty());
  TEFreeOverlay(t.vt.s);
}

TEST(KeyMapTest, NamesNumbersEscapesAndDefaults) {
  AppRewriteContext ctx;
  std::string p = rwtest::writeFile("keys.json", R"({"65": "first", "\\u0041": "^Mx<ESC>", "66": {"proc": "TEST_RECORD", "args": "b"},
      "67": [{"proc": "TEST_RECORD", "args": 1}, "not a hook"]})");
  ASSERT_TRUE(app_load_keymap_file(&ctx, p.c_str()));
  KeyMapTable *km = ctx.keymap;
  ASSERT_NE(km, nullptr);
  KeyBinding *a = km->binding('A');
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text, "\rx\x1b");  // the later member for the same character replaced the first
  EXPECT_EQ(km->binding('C')->hooks.size(), 1u);
  rwtest::registerRecorder();
  EXPECT_TRUE(km->lookupAndRun(&ctx, 'B'));
  EXPECT_FALSE(km->lookupAndRun(&ctx, 'Z'));
  EXPECT_FALSE(km->lookupAndRun(&ctx, 0x10000));
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0], "- \"b\"");
  int defaults = 0;
  for (auto &b : km->slots)
    if (b && !b->calls.empty() && b->calls[0].name.rfind("ZEL_PROC_", 0) == 0) ++defaults;
  EXPECT_GE(defaults, 1);  // the eight defaults share slots when the table maps none of them
  // A second file replaces every binding of the first; a bad one leaves no map.
  std::string q = rwtest::writeFile("keys2.json", R"({"66": "b"})");
  ASSERT_TRUE(app_load_keymap_file(&ctx, q.c_str()));
  EXPECT_EQ(ctx.keymap->binding('A'), nullptr);
  std::string bad = rwtest::writeFile("keys3.json", "{");
  rwtest::TraceCapture trace;
  EXPECT_FALSE(app_load_keymap_file(&ctx, bad.c_str()));
  EXPECT_EQ(ctx.keymap, nullptr);
  EXPECT_NE(trace.text().find("app_load_keymap_file: Could not load"), std::string::npos);
  for (auto &f : {p, q, bad}) std::remove(f.c_str());
}
