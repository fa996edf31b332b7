// The object model driven from scripts: handles, the tree, access by name, the argument-list
// call, event naming and the property handler's errors.
#include <cstdarg>
#include <cstring>
#include <string>

#include "forms_fixture.h"

namespace {

using formstest::FormsTest;

// ---- the argument-list call ----

intptr_t g_seen[16];
// A value of -1 means that neither recorder has run. The tests put it back before a call whose
// arrival they check, so a refused call can be told from one made with no arguments, which leaves
// 0.
int g_seenCount = -1;
intptr_t record3(intptr_t a, intptr_t b, intptr_t c) {
  g_seen[0] = a, g_seen[1] = b, g_seen[2] = c;
  g_seenCount = 3;
  return 42;
}
intptr_t recordNone() {
  g_seenCount = 0;
  return 7;
}

// The letters are read left to right: "h" and "o" are filled from the object and use up no entry
// of words, while "i" and "s" take the next one. With "his" the recorder therefore gets the edit's
// window, then 5, then the text pointer.
TEST_F(FormsTest, ArgumentLettersSupplyWindowAndObjectAndRefuseBadSpecs) {
  ObjRecord *edit = control("EDIT", "Edit", "edit1", 101);
  const char *text = "hello";
  intptr_t words[13] = {5, reinterpret_cast<intptr_t>(text)};
  g_seenCount = -1;
  EXPECT_EQ(ObjCallProcFromArgList(reinterpret_cast<ObjFn>(record3), "his", words, edit), 42);
  ASSERT_EQ(g_seenCount, 3);
  EXPECT_EQ(g_seen[0], reinterpret_cast<intptr_t>(edit->hwnd));
  EXPECT_EQ(g_seen[1], 5);
  EXPECT_EQ(g_seen[2], reinterpret_cast<intptr_t>(text));
  // "o" gives the record itself to native code; "Z" adds nothing.
  g_seenCount = -1;
  EXPECT_EQ(ObjCallProcFromArgList(reinterpret_cast<ObjFn>(record3), "oiZ", words, edit), 42);
  EXPECT_EQ(g_seen[0], reinterpret_cast<intptr_t>(edit));
  g_seenCount = -1;
  EXPECT_EQ(ObjCallProcFromArgList(reinterpret_cast<ObjFn>(recordNone), "Z", words, edit), 7);
  EXPECT_EQ(g_seenCount, 0);
  struct Refused {
    const char *letters;
  } refused[] = {{"hb"}, {"iiiiiiiiiiiii"}, {"hiiiiiiiiiiii"}};
  // Both checks are needed: 0 is the call's own answer, since record3 would have returned 42, and
  // the untouched -1 shows that the function was not entered before the refusal.
  for (const Refused &r : refused) {
    g_seenCount = -1;
    EXPECT_EQ(ObjCallProcFromArgList(reinterpret_cast<ObjFn>(record3), r.letters, words, edit), 0) << r.letters;
    EXPECT_EQ(g_seenCount, -1) << r.letters << " must not call";
  }
}

// ---- the tree and the handles ----

TEST_F(FormsTest, UnknownClassIsWrappedAndControlNamesReadAsObjects) {
  // The first argument is the window class and the second the object class. Only the second is
  // unknown here, so the window is an ordinary STATIC and its object falls back to the zelWrapper
  // class.
  ObjRecord *odd = control("STATIC", "NoSuchClass", "OK", 1);
  ASSERT_TRUE(odd);
  EXPECT_STREQ(ObjClassEntryOf(ObjClassOf(odd))->name, "zelWrapper");
  // The same window cannot get a second object.
  EXPECT_EQ(ObjRegisterInstance("Static", "again", odd->hwnd, 1, form), nullptr);
  // The script's top-level statements run inside Script(), so the control must exist before it.
  // The control is named "OK" but read as main.ok, so a member name matches a child without regard
  // to case.
  ASSERT_TRUE(Script("var main = sl_GetObject(\"main\"); var ok = main.ok; var caption = ok.Caption;"
                     "function writeChild() { main.OK = 3; }"));
  EXPECT_EQ(Global("ok"), std::to_string(Handle(odd)));
  EXPECT_EQ(Global("caption"), "OK");
  // A child's name can be read as a member but not assigned: main.OK = 3 fails with 4559.
  EXPECT_FALSE(Call("writeChild"));
  EXPECT_EQ(LastError(), 4559);
}

TEST_F(FormsTest, DestroyedObjectsHandleFailsAndItsSlotGetsANewHandle) {
  ObjRecord *edit = control("EDIT", "Edit", "edit1", 101);
  // The handle is taken now because the record is gone after ObjDestroyInstance. The script's
  // variable e keeps the same old number, which is what makes its later uses stale.
  int old = Handle(edit);
  HWND h = edit->hwnd;
  ASSERT_TRUE(Script("var e = sl_GetObject(\"edit1\"); function setIt() { e.Caption = \"x\"; e.Value = \"y\"; }"
                     "function getIt() { return e.Value; }"));
  EXPECT_TRUE(Call("setIt")) << jvqtest::CapturedErr();
  ObjDestroyInstance(nullptr, h);
  EXPECT_EQ(ObjFromHandle(static_cast<ObjHandle>(old)), nullptr);
  // A dead handle reports differently by direction: a write gives 4558, a read 4555.
  EXPECT_FALSE(Call("setIt"));
  EXPECT_EQ(LastError(), 4558);
  EXPECT_FALSE(Call("getIt"));
  EXPECT_EQ(LastError(), 4555);
  // A new object in the freed slot is another number.
  HWND h2 = CreateWindow("EDIT", "", WS_CHILD, 0, 0, 10, 10, formWindow, nullptr);
  // The new edit has the same name and id as the old one. It still gets a different handle, so the
  // script's old e goes on failing instead of quietly reaching the new control.
  ObjRecord *again = ObjRegisterInstance("Edit", "edit1", h2, 101, form);
  ASSERT_TRUE(again);
  EXPECT_NE(Handle(again), old);
  EXPECT_FALSE(Call("getIt"));
}

TEST_F(FormsTest, DestroyingAFormTakesItsChildrenAndTheirEngineHandles) {
  ObjRecord *a = control("EDIT", "Edit", "a", 1);
  ObjRecord *b = control("BUTTON", "Button", "b", 2);
  ASSERT_TRUE(a && b);
  // Row 2 ties the script's box to control "a" and returns the box itself. From then on
  // bound.Caption is answered by the edit, and the record's scriptValue holds the engine handle
  // for that tie.
  ASSERT_TRUE(Script("class Box { n; }; var box = new Box; var bound = _setPropHandler(box, sl_GetObject(\"a\"), 2);"
                     "function readBound() { return bound.Caption; }"));
  EXPECT_EQ(Global("bound"), Global("box"));
  ASSERT_NE(a->scriptValue, 0u);
  // Copied out of the record while it still exists, because the check after the deletion needs the
  // number.
  int32_t engineHandle = static_cast<int32_t>(a->scriptValue);
  EXPECT_TRUE(jvq::HandleValue(engineHandle));
  EXPECT_TRUE(Call("readBound")) << jvqtest::CapturedErr();
  size_t before = ObjLiveCount();
  ObjDeleteFormObjects(formWindow);
  // The three are the form itself and its two controls, a and b.
  EXPECT_EQ(ObjLiveCount(), before - 3);
  EXPECT_EQ(jvq::HandleValue(engineHandle), nullptr);
  EXPECT_FALSE(Call("readBound"));
  EXPECT_EQ(LastError(), 4555);
  // The form's record was among those deleted, so the fixture's pointer to it is cleared.
  form = nullptr;
}

// The tree is the form with children Target and sub, and deep below sub. A null start searches
// from the top. Starting at sub sees only what lies below it, so Target is not found from there by
// name or by window.
TEST_F(FormsTest, FindByNameWalksDepthFirstWithoutRegardToCase) {
  ObjRecord *a = control("STATIC", "Static", "Target", 1);
  HWND inner = CreateWindow("FormsTestForm", "", WS_CHILD, 0, 0, 10, 10, formWindow, nullptr);
  ObjRecord *sub = ObjRegisterInstance("Form", "sub", inner, 5, form);
  HWND deepWindow = CreateWindow("STATIC", "", WS_CHILD, 0, 0, 10, 10, inner, nullptr);
  ObjRecord *deep = ObjRegisterInstance("Static", "deep", deepWindow, 6, sub);
  EXPECT_EQ(ObjFindByName(nullptr, "TARGET"), a);
  EXPECT_EQ(ObjFindByName(nullptr, "Deep"), deep);
  EXPECT_EQ(ObjFindByName(sub, "deep"), deep);
  EXPECT_EQ(ObjFindByName(sub, "target"), nullptr);
  EXPECT_EQ(ObjFindByName(sub, "sub"), nullptr);  // the parent itself is not compared
  EXPECT_EQ(ObjFindByHWND(sub, deepWindow), deep);
  EXPECT_EQ(ObjFindByHWND(sub, a->hwnd), nullptr);
  EXPECT_STREQ(ObjGetName(nullptr), "<NULL>");
}

// ---- events ----

TEST_F(FormsTest, FormEventsGoToNameUnderscoreEventOrToCallBackProc) {
  // The two handlers return different numbers, so the result tells which one ran. Setting
  // CallBackProc replaces the Main_Load name rather than adding to it: the second event logs
  // OnMain alone.
  ASSERT_TRUE(Script("function Main_Load(o, c, n) { note(_sprintf(\"Main_Load %d %d %d\", o, c, n)); return 5; }"
                     "function OnMain(o, c, n) { note(_sprintf(\"OnMain %d %d %d\", o, c, n)); return 6; }"));
  EXPECT_EQ(FireFormEvent(formWindow, FORM_LOAD, 0), 5);
  ASSERT_TRUE(ObjSetPropStr(form, "CallBackProc", "OnMain"));
  EXPECT_EQ(FireFormEvent(formWindow, FORM_LOAD, 0), 6);
  std::string h = std::to_string(Handle(form));
  EXPECT_EQ(Global("log"), "Main_Load " + h + " 0 0;OnMain " + h + " 0 0;");
  // No object for the window: no call.
  HWND stray = CreateWindow("FormsTestForm", "", 0, 0, 0, 10, 10, nullptr, nullptr);
  EXPECT_EQ(FireFormEvent(stray, FORM_LOAD, 0), 0);
  DestroyWindow(stray);
}

TEST_F(FormsTest, ControlNotificationsMapByWindowClass) {
  ObjRecord *list = control("LISTBOX", "Listbox", "names", 10);
  ObjRecord *edit = control("EDIT", "Edit", "entry", 11);
  ObjRecord *button = control("BUTTON", "Button", "go", 12);
  ASSERT_TRUE(list && edit && button);
  ASSERT_TRUE(Script("function names_SelChange(f, c, e) { note(_sprintf(\"names_SelChange %d %d %d\", f, c, e)); }"
                     "function names_DblClick(f, c, e) { note(\"names_DblClick\"); }"
                     "function names_Click(f, c, e) { note(\"names_Click\"); }"
                     "function entry_SelChange(f, c, e) { note(\"entry_SelChange\"); }"
                     "function go_DblClick(f, c, e) { note(\"go_DblClick\"); }"));
  // Codes 1 and 2 are each sent to two different window classes. Seven notifications leave four
  // log entries, and comparing the whole log also checks that the other three add nothing and that
  // names_DblClick is not reached.
  struct Case {
    ObjRecord *ctl;
    int code;
  } cases[] = {{list, 1}, {list, 2}, {list, 0}, {edit, 0x300}, {edit, 1}, {button, 2}, {button, 5}};
  for (const Case &c : cases) ObjHandleControlCallback(formWindow, c.ctl->hwnd, c.ctl->id, c.code);
  EXPECT_EQ(Global("log"), "names_SelChange " + std::to_string(Handle(form)) + " " + std::to_string(Handle(list)) +
                               " 1;names_Click;entry_SelChange;go_DblClick;");
}

// The arguments that complete the name come first, then the letters, then the script function's
// own arguments. So "f%d" with 12 calls f12, and "d" passes it 345.
TEST_F(FormsTest, CallbackNamesAndArgumentLimits) {
  ASSERT_TRUE(Script("function f12(a) { note(_sprintf(\"f12 %s\", a)); return 1; }"
                     "function many(a,b,c,d,e,f,g,h,i,j,k,l,m,n,o) { note(\"many\"); return o; }"));
  EXPECT_EQ(CallJVQCallback("f%d", 12, "d", 345), 1);
  // Fifteen arguments is the most that gets through: many returns its last parameter, o, which
  // shows that the fifteenth arrived. One more is refused with 0 and error 4561, and the log holds
  // a single "many;".
  EXPECT_EQ(CallJVQCallback("m%sy", "an", "iiiiiiiiiiiiiii", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), 15);
  // Cleared so that the 4561 read below can only come from the next call.
  SetLastErrorCode(0);
  EXPECT_EQ(CallJVQCallback("many", "iiiiiiiiiiiiiiii", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), 0);
  EXPECT_EQ(LastError(), 4561);
  EXPECT_EQ(Global("log"), "f12 345;many;");
  // A name of any length is kept whole (a function entered natively under a long name).
  ASSERT_TRUE(Script("function shortfn() { note(\"long\"); return 3; }"));
  std::string longName = std::string(200, 'q') + "_Load";
  // The function's value is held in a GcRoot while DictIntern adds the new symbol. The
  // 205-character name then gets that value, so calling it runs shortfn's body, which logs "long"
  // and returns 3.
  jvq::GcRoot fnValue(jvq::Rec<jvq::SymbolRec>(jvq::DictFind(jvq::g_roots.sym, "shortfn"))->value);
  jvq::JVQValue sym = jvq::DictIntern(jvq::g_roots.sym, longName.c_str(), jvq::SYM_STATIC_FUNC);
  jvq::Rec<jvq::SymbolRec>(sym)->value = fnValue.v;
  EXPECT_EQ(CallJVQCallback("%s_%s", std::string(200, 'q').c_str(), "Load", nullptr), 3);
  EXPECT_EQ(Global("log"), "long;");  // the second compile started the log again
}

// ---- the property handler ----

TEST_F(FormsTest, PropertyHandlerErrorsNameTheMember) {
  ObjRecord *list = control("LISTBOX", "Listbox", "lb", 20);
  ASSERT_TRUE(list);
  // Reading a method without calling it gives the same error as an unknown member, 4556. Index
  // counts from 0, so fill selects "two" with Index = 1 while GetItem(0) gives "one".
  ASSERT_TRUE(Script("var lb = sl_GetObject(\"lb\");"
                     "function readMethod() { return lb.AddItem; }"
                     "function callProperty() { return lb.Count(); }"
                     "function writeFloat() { lb.Index = 1.5; }"
                     "function unknown() { return lb.NoSuch; }"
                     "function badArg() { return lb.AddItem(3); }"
                     "function extra() { return lb.AddItem(\"a\", \"b\"); }"
                     "function fill() { lb.AddItem(\"one\"); lb.AddItem(\"two\"); lb.Index = 1;"
                     "  return _sprintf(\"%d %s %s\", lb.Count, lb.Value, lb.GetItem(0)); }"));
  struct Case {
    const char *fn;
    int error;
  } cases[] = {{"readMethod", 4556}, {"callProperty", 4550}, {"writeFloat", 4560}, {"unknown", 4556},
               {"badArg", 4514},     {"extra", 4552}};
  for (const Case &c : cases) {
    EXPECT_FALSE(Call(c.fn)) << c.fn;
    EXPECT_EQ(LastError(), c.error) << c.fn;
  }
  // Run last on the same list box: a Count of 2 also shows that the failed AddItem calls, badArg
  // and extra, added no item.
  ASSERT_TRUE(Call("fill")) << jvqtest::CapturedErr();
  EXPECT_EQ(AccText(), "2 two one");
}

TEST_F(FormsTest, SetPropHandlerRowsThreeAndZero) {
  // The third argument picks the row. Row 0 hands back the box and row 3 gives nil, while function
  // two fails with 4501 because it passes a fourth argument.
  ASSERT_TRUE(Script("class Box { n; }; var box = new Box;"
                     "var three = _setPropHandler(box, 77, 3); var zero = _setPropHandler(box, 78, 0);"
                     "function two() { return _setPropHandler(box, 1, 2, 4); }"));
  EXPECT_EQ(Global("three"), "nil") << "row 3 changes nothing";
  EXPECT_EQ(Global("zero"), Global("box"));
  EXPECT_FALSE(Call("two"));
  EXPECT_EQ(LastError(), 4501);
}

TEST_F(FormsTest, VariableTailMethodTakesMixedArguments) {
  HWND bar = CreateWindow("zelSessBar", "", WS_CHILD | WS_VISIBLE, 0, 270, 400, 30, formWindow, nullptr);
  ASSERT_TRUE(bar);
  ObjRecord *sb = ObjRegisterInstance("zelSessBar", "bar", bar, 0, form);
  ASSERT_TRUE(sb);
  ASSERT_TRUE(Script("var bar = sl_GetObject(\"bar\");"
                     "function parts() { return bar.SetParts(2, 100, 200); }"
                     "function text() { return bar.SetText(1, \"middle\", 0x100); }"));
  ASSERT_TRUE(Call("parts")) << jvqtest::CapturedErr();
  EXPECT_EQ(result, 1);
  // SetParts takes a count and then that many right edges. The two edges, 100 and 200, make three
  // parts, because a last one with right edge -1 follows them. Parts count from 0, so text()
  // writes to the one ending at 200.
  ASSERT_EQ(SessBarPartCount(bar), 3);
  EXPECT_EQ(SessBarPartRight(bar, 0), 100);
  EXPECT_EQ(SessBarPartRight(bar, 1), 200);
  EXPECT_EQ(SessBarPartRight(bar, 2), -1);
  ASSERT_TRUE(Call("text")) << jvqtest::CapturedErr();
  EXPECT_STREQ(SessBarPartText(bar, 1), "middle");
}

// A class of the test's own whose method takes a variable tail: the words arrive as the script
// gave them, texts as copies and numbers as numbers.
std::string g_mixed;
// The tail carries no types or count, so the va_arg reads must match the script's call exactly: a
// text, then a number. The sum is returned so that the test can check the way back as well, 5 + 7
// = 12.
intptr_t mix(HWND, intptr_t a, ...) {
  va_list ap;
  va_start(ap, a);
  const char *t = va_arg(ap, const char *);
  intptr_t b = va_arg(ap, intptr_t);
  va_end(ap);
  g_mixed = std::to_string(a) + "|" + t + "|" + std::to_string(b);
  return static_cast<intptr_t>(a + b);
}
// The leading "i" in "ihZ" takes no argument, unlike the letters given to ObjCallProcFromArgList
// above: "h" fills the window and "Z" passes on 5, "text" and 7, so a is 5. The row with a null
// name closes the table, so new rows go before it.
const ObjPropEntry kMixerRows[] = {
    {"Mix", 0x9000000, reinterpret_cast<intptr_t>("ihZ"), 0, 0, nullptr, reinterpret_cast<ObjFn>(mix)},
    {nullptr, 0, 0, 0, 0, nullptr, nullptr}};
const ObjClassEntry kMixer{"Mixer", kMixerRows, 0};

TEST_F(FormsTest, VariableTailTakesTextsAndNumbersMixed) {
  // The class must be registered before the control is made, since an object of an unknown class
  // becomes a zelWrapper, which does not use these rows.
  ASSERT_EQ(ObjRegisterClass(&kMixer, nullptr), 1);
  ASSERT_TRUE(control("STATIC", "Mixer", "mixer", 80));
  ASSERT_TRUE(Script("var m = sl_GetObject(\"mixer\"); function run() { return m.Mix(5, \"text\", 7); }"));
  ASSERT_TRUE(Call("run")) << jvqtest::CapturedErr();
  EXPECT_EQ(result, 12);
  EXPECT_EQ(g_mixed, "5|text|7");
}

}  // namespace
