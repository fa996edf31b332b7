// The system library's form and object built-ins from scripts, over the objects of a form and
// over numbers that are no objects; the dialog entries without a dialog layer show nothing.
#include "forms_fixture.h"
#include "platform/ui/dialog.h"

namespace {

using formstest::FormsTest;

// Runs scripts whose global initialisers call the built-ins while the script loads, then compares
// the resulting globals as text. Valid calls go through a real edit control, while numbers such as
// 4242 stand for objects and windows that do not exist. The failures checked here come back as 0
// or a text and do not stop the script, so one load can cover many cases. A value known just to
// the C++ side, such as the form's window handle, is passed to a script function after loading.
TEST_F(FormsTest, ObjectBuiltinsPassToTheObjectModel) {
  // The control is created as "name" and the script asks for "NAME", so the lookup must ignore
  // case. It has to exist before the script loads, because the initialisers look it up at once.
  ObjRecord *edit = control("EDIT", "Edit", "name", 90);
  ASSERT_TRUE(edit);
  ASSERT_TRUE(Script(R"(
extern int sl_SetPropInt(int, string, int) = builtin(@sl_SetPropInt);
extern int sl_GetObjectID(int) = builtin(@sl_GetObjectID);
extern int sl_GetObjectHWND(int) = builtin(@sl_GetObjectHWND);
extern int sl_GetObjectFromHWND(int) = builtin(@sl_GetObjectFromHWND);
extern int sl_CreateForm(int, int, int) = builtin(@sl_CreateForm);
extern int sl_FormExit(int, int) = builtin(@sl_FormExit);
extern int sl_MsgBox(string, string, int) = builtin(@sl_MsgBox);
var e = sl_GetObject("NAME");
var set = sl_SetPropStr(e, "Value", "typed");
var got = sl_GetPropStr(e, "Value");
var unknown = sl_GetPropStr(e, "NoSuch");
var id = sl_GetObjectID(e);
var same = sl_GetObjectFromHWND(sl_GetObjectHWND(e)) == e;
var width = sl_SetPropInt(e, "Width", 77);
var readWidth = sl_GetPropInt(e, "Width");
var noName = sl_GetObjectName(0);
var noId = sl_GetObjectID(4242);
var missing = sl_GetObject("nobody");
var modalBadParent = sl_ModalForm(100, 4242, 0);
var modelessBadParent = sl_CreateForm(100, 4242, 0);
var exitNoWindow = sl_FormExit(4242, 1);
var open = sl_StdOpen("", "Text|*.txt", "txt", "Open");
)"));
  struct Want {
    const char *global, *value;
  } want[] = {{"set", "1"},          {"got", "typed"},      {"unknown", ""},       {"id", "90"},
              {"same", "1"},         {"width", "1"},          {"readWidth", "77"},   {"noName", "<NULL>"},
              {"noId", "0"},         {"missing", "0"},        {"modalBadParent", "0"}, {"modelessBadParent", "0"},
              {"exitNoWindow", "0"}, {"open", ""}};
  // An unknown property reads as an empty text, and the name of object 0 reads as "<NULL>".
  for (const Want &w : want) EXPECT_EQ(Global(w.global), w.value) << w.global;
}

// Setting a help file returns 1 even though the file does not exist; the failure shows later, when
// sl_Help returns 0. A missing menu gives 0 and a missing string an empty text.
TEST_F(FormsTest, ResourceAndHelpBuiltinsRefuseWhatIsMissing) {
  ASSERT_TRUE(Script(R"(
extern int sl_ResLoadMenu(int) = builtin(@sl_ResLoadMenu);
extern int sl_SetHelpFile(string) = builtin(@sl_SetHelpFile);
extern int sl_Help(string) = builtin(@sl_Help);
var noFile = sl_AddResFile("no-such-file.res");
var empty = sl_AddResFile("");
var noMenu = sl_ResLoadMenu(31000);
var noString = sl_LoadString(31000, 0);
extern int sl_SetHelpID(int, int) = builtin(@sl_SetHelpID);
var help = sl_SetHelpFile("no-such-help.html");
var shown = sl_Help("");
var cleared = sl_SetHelpFile("");
function setHelpId(w) { return sl_SetHelpID(w, 4711); }
)"));
  struct Want {
    const char *global, *value;
  } want[] = {{"noFile", "0"}, {"empty", "0"}, {"noMenu", "0"}, {"noString", ""}, {"help", "1"}, {"shown", "0"}};
  for (const Want &w : want) EXPECT_EQ(Global(w.global), w.value) << w.global;
  // A script's help id is the window's context-help id.
  ASSERT_TRUE(Call("setHelpId", {static_cast<int>(reinterpret_cast<intptr_t>(formWindow))}));
  EXPECT_EQ(result, 1);
  // Reading the id back through the window call shows that it reached the window itself and not
  // just a script-side record.
  EXPECT_EQ(GetWindowContextHelpId(formWindow), 4711u);
  ASSERT_TRUE(Call("setHelpId", {4242}));
  EXPECT_EQ(result, 0) << "no such window";
}

}  // namespace
