// The runtime's own classes from scripts: check boxes, radio groups, the "StdCtrlInfo" block,
// the list and combo rows, and the class registry with the controls library.
#include "forms_fixture.h"

namespace {

using formstest::FormsTest;

// Creates real controls on the fixture's form and drives them from two sides: scripts use
// properties and methods, while the tests send window messages or call the object functions
// directly. What one side writes is read back through the other, which shows that the properties
// work on the control's own state. Later tests cover property types, field sizes and the class
// registry, where lookups go by class name.
TEST_F(FormsTest, CheckboxValueReadsTheCheck) {
  ObjRecord *box = control("BUTTON", "Checkbox", "agree", 30, BS_AUTOCHECKBOX);
  ASSERT_TRUE(box);
  ASSERT_TRUE(Script("var agree = sl_GetObject(\"agree\"); function v() { return agree.Value; }"
                     "function check() { agree.Value = 1; }"));
  ASSERT_TRUE(Call("v"));
  EXPECT_EQ(result, 0);
  // The check is set by message, behind the script's back, so a value cached at the first read
  // would still give 0 here.
  SendMessage(box->hwnd, BM_SETCHECK, BST_CHECKED, 0);
  ASSERT_TRUE(Call("v"));
  EXPECT_EQ(result, 1);
  SendMessage(box->hwnd, BM_SETCHECK, BST_UNCHECKED, 0);
  ASSERT_TRUE(Call("check"));
  EXPECT_EQ(SendMessage(box->hwnd, BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(FormsTest, RadioGroupValueIsTheCheckedIndexOrTheCount) {
  // A group of three, then a static, then a second group: the groups do not mix.
  ObjRecord *r1 = control("BUTTON", "Radio", "r1", 41, BS_AUTORADIOBUTTON | WS_GROUP);
  ObjRecord *r2 = control("BUTTON", "Radio", "r2", 42, BS_AUTORADIOBUTTON);
  ObjRecord *r3 = control("BUTTON", "Radio", "r3", 43, BS_AUTORADIOBUTTON);
  control("STATIC", "Static", "gap", 44);
  ObjRecord *s1 = control("BUTTON", "Radio", "s1", 45, BS_AUTORADIOBUTTON | WS_GROUP);
  ObjRecord *s2 = control("BUTTON", "Radio", "s2", 46, BS_AUTORADIOBUTTON);
  ASSERT_TRUE(r1 && r2 && r3 && s1 && s2);
  // A button in the second group is checked first, so that a scan running past the end of the
  // first group would find it and not return the count.
  SendMessage(s1->hwnd, BM_SETCHECK, BST_CHECKED, 0);
  ASSERT_TRUE(Script("function valueOf(name) { local o = sl_GetObject(name); return o.Value; }"
                     "function setTo(name, v) { local o = sl_GetObject(name); o.Value = v; }"));
  // Starting from -1 keeps a failed call from passing for a valid index, as the count and the
  // indices are 0 or more.
  auto value = [&](const char *name) {
    std::vector<const char *> argv{"valueOf", name};
    int32_t r = -1;
    EXPECT_EQ(jvq::JVQExecute(2, argv.data(), &r, "ss"), 1) << jvqtest::CapturedErr();
    return r;
  };
  EXPECT_EQ(value("r2"), 3) << "none checked gives the count";
  SendMessage(r2->hwnd, BM_SETCHECK, BST_CHECKED, 0);
  // Any member answers for its whole group: with r2 checked, r1, r2 and r3 each read 1, the
  // zero-based position of r2.
  for (const char *n : {"r1", "r2", "r3"}) EXPECT_EQ(value(n), 1) << n;
  EXPECT_EQ(value("s2"), 0);
  // The argument array holds pointers, so the number 2 travels in a pointer-sized slot, and the
  // "i" in the type string makes the engine read it as an integer.
  std::vector<const char *> argv{"setTo", "r1", reinterpret_cast<const char *>(intptr_t{2})};
  ASSERT_EQ(jvq::JVQExecute(3, argv.data(), &result, "ssi"), 1) << jvqtest::CapturedErr();
  // Assigning 2 through r1 checks the third button, not r1, and has to clear r2 as well.
  EXPECT_EQ(SendMessage(r3->hwnd, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessage(r2->hwnd, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessage(r1->hwnd, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessage(s1->hwnd, BM_GETCHECK, 0, 0), BST_CHECKED) << "the other group is untouched";
}

// The script defines both label_Click, the handler found by name, and Clicked. The log must hold
// just the second, which shows that CallBackProc replaces the default handler and does not add to
// it.
TEST_F(FormsTest, StaticWithCallBackProcSendsItsEventsThere) {
  ObjRecord *label = control("STATIC", "Static", "label", 50);
  ASSERT_TRUE(label);
  ASSERT_TRUE(Script("function label_Click(f, c, e) { note(\"label_Click\"); }"
                     "function Clicked(f, c, e) { note(_sprintf(\"Clicked %d\", e)); }"
                     "var l = sl_GetObject(\"label\"); l.CallBackProc = \"Clicked\"; var back = l.CallBackProc;"
                     "l.Tooltips = \"a tip\"; var tip = l.Tooltips; var cm = sl_GetObject(\"Main\");"
                     "cm.ContextMenuID = 321; var menuId = cm.ContextMenuID;"));
  EXPECT_EQ(Global("back"), "Clicked");
  EXPECT_EQ(Global("tip"), "a tip");
  EXPECT_EQ(Global("menuId"), "321");
  ObjHandleControlCallback(formWindow, label->hwnd, 50, 0);
  EXPECT_EQ(Global("log"), "Clicked 0;");
  // The text lives in the window's block, which goes with the object.
  HWND h = label->hwnd;
  EXPECT_TRUE(GetWinData(h, kStdCtrlInfo));
  ObjDestroyInstance(nullptr, h);
  EXPECT_FALSE(GetWinData(h, kStdCtrlInfo));
}

// Of 60 characters 31 are kept, which leaves room for the terminating zero in a field of 32.
// Setting the longer text still reports success, so a caller is not told about the cut.
TEST_F(FormsTest, CallBackProcKeepsItsFieldCapacity) {
  ObjRecord *label = control("STATIC", "Static", "label", 50);
  std::string longer(60, 'n');
  ASSERT_TRUE(ObjSetPropStr(label, "CallBackProc", longer.c_str()));
  char back[256];
  ASSERT_TRUE(ObjGetPropStr(label, "callbackproc", back, sizeof back));
  EXPECT_EQ(std::string(back), std::string(31, 'n'));
  // The tooltip text after it is not overwritten.
  ASSERT_TRUE(ObjSetPropStr(label, "Tooltips", "tip"));
  // The long name is written again now that a tooltip is stored, since an overrun would show as
  // damage to that text.
  ASSERT_TRUE(ObjSetPropStr(label, "CallBackProc", longer.c_str()));
  ASSERT_TRUE(ObjGetPropStr(label, "Tooltips", back, sizeof back));
  EXPECT_STREQ(back, "tip");
}

// The type is a letter: i for a number, s for a text, m for a method. An unknown name gives 0, and
// names are matched without regard to case.
TEST_F(FormsTest, PropertyTypesFollowTheRowBits) {
  ObjRecord *list = control("LISTBOX", "Listbox", "lb", 60);
  struct Case {
    const char *name;
    int type;
  } cases[] = {{"Count", 'i'}, {"Value", 's'}, {"AddItem", 'm'}, {"nothing", 0}, {"caption", 's'}, {"PARENT", 'i'}};
  for (const Case &c : cases) EXPECT_EQ(ObjGetPropType(list, c.name), c.type) << c.name;
  int32_t parent = 0;
  ASSERT_TRUE(ObjGetPropInt(list, "Parent", &parent));
  EXPECT_EQ(parent, Handle(form)) << "Parent reads as the parent's handle";
  // The address of a plain integer is no object record, and the answer is -1, distinct from the 0
  // for an unknown property.
  EXPECT_EQ(ObjGetPropType(reinterpret_cast<ObjRecord *>(&parent), "Count"), -1);
  EXPECT_STREQ(ObjGetMethodSignature(list, "GetItem"), "shi");
  // A property has no signature, so the result is null and must be tested before use.
  EXPECT_EQ(ObjGetMethodSignature(list, "Count"), nullptr);
}

TEST_F(FormsTest, ComboAndDropListRows) {
  ObjRecord *combo = control("COMBOBOX", "DDList", "pick", 70, CBS_DROPDOWNLIST);
  ASSERT_TRUE(combo);
  // The bar after "blue" ends the last item and does not add an empty one, so the count is 3.
  // Index 2 picks the third item, and the search from -1 starts at the top and finds "green" at 1.
  ASSERT_TRUE(Script("var p = sl_GetObject(\"pick\"); p.List = \"red|green|blue|\"; p.Index = 2;"
                     "var shown = _sprintf(\"%d %s %d\", p.Count, p.Value, p.FindString(-1, \"green\"));"));
  EXPECT_EQ(Global("shown"), "3 blue 1");
}

TEST_F(FormsTest, ClassLibraryRegistersItsClassesOnce) {
  HMODULE lib = ObjLoadClassLibrary("wctl32.dll");
  ASSERT_TRUE(lib);
  EXPECT_TRUE(ObjClassPropList("zelMeter"));
  EXPECT_TRUE(ObjClassPropList("ZELHCOMBO"));
  EXPECT_EQ(ObjClassPropList("zelDigLED"), nullptr) << "no property table";
  // The library calls the host through its table: a class list of its own comes back.
  auto getList = reinterpret_cast<void *(*)(const char *)>(ObjRuntimeHostTable()->getClassPropList);
  EXPECT_EQ(getList("Listbox"), ObjClassPropList("Listbox"));
  // Registering a class a second time returns 1 as a success, so a library may offer a class that
  // is already there.
  EXPECT_EQ(ObjRegisterClass(ObjClassEntryOf(ObjClassOf(form)), nullptr), 1) << "known classes are accepted";
}

}  // namespace
