// Forms driven by scripts, headless: a ".res" file with dialogs, object data and tab templates,
// the modal loop with the owner's enabled state, OK and Cancel with the form's events, object
// data with its failures, tab templates with a missing page, wizards whose Next handler answers 0
// or a page id, and the tooltips' texts by mode.
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "exe/JVQRun/forms/form.h"
#include "forms_fixture.h"
#include "platform/ui/keys.h"
#include "res_packer.h"
#include "support/trace_capture.h"

namespace {

using formstest::ResPacker;
constexpr uint32_t kVisible = 0x10000000, kChild = 0x40000000, kTab = 0x00010000, kBorder = 0x00800000;
constexpr uint32_t kFormStyle = 0x80C800C0 | kVisible;
constexpr uint32_t kPageStyle = 0x40000000 | 0x40;  // a child with its font: a tab page

class FormTest : public formstest::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    char t[] = "/tmp/formtestXXXXXX";
    dir = mkdtemp(t);
  }
  void TearDown() override {
    plat::dlg::setModalObserver(nullptr);
    SetTooltipsEnabled(1);
    FormsTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  // Form 300: an edit and OK/Cancel, with object data naming the form "Dlg".
  void addForm(ResPacker &p) {
    p.dialog(300, "Entry", 160, 60,
             {{"EDIT", "", 101, kChild | kVisible | kTab | kBorder, 5, 5, 100, 12},
              {"BUTTON", "OK", 1, kChild | kVisible | kTab | 1, 5, 40, 50, 14},
              {"BUTTON", "Cancel", 2, kChild | kVisible | kTab, 60, 40, 50, 14}},
             kFormStyle);
    p.objectData(300, 300, "Dlg",
                 {{101, "Edit", "entry", {{"Caption", true, 0, "start"}}}, {1, "Button", "Ok", {}}});
  }
  void install(const ResPacker &p) {
    std::string path = dir + "/forms.res";
    p.write(path);
    ASSERT_TRUE(ResAddResFile(path.c_str()));
  }
  // The person at the keyboard, once the modal form is up.
  static void typeOnOpen(std::vector<plat::dlg::KeyStroke> keys) {
    plat::dlg::setModalObserver([keys](HWND) { plat::dlg::typeKeys(keys); });
  }
  std::string dir;
};

const char *kFormScript =
    "function Dlg_Load(o, c, n) { note(\"load \" + sl_GetPropStr(sl_GetObject(\"entry\"), \"Caption\")); }"
    "function Dlg_Apply(o, c, n) { note(\"apply\"); }"
    "function Dlg_Exit(o, c, n) { note(\"exit \" + sl_GetPropStr(sl_GetObject(\"entry\"), \"Caption\")); }"
    "function run() { return sl_ModalForm(300, sl_GetObject(\"Main\"), 0); }"
    "function orphan() { return sl_ModalForm(300, 12345, 0); }";

TEST_F(FormTest, ModalFormAnswersCancelWithTwoAndOkWithOneAndGivesTheOwnerBack) {
  ResPacker p;
  addForm(p);
  install(p);
  ASSERT_TRUE(Script(kFormScript));
  typeOnOpen({{'x', 'x'}, {VK_ESCAPE, 27}});
  ASSERT_TRUE(Call("run")) << jvqtest::CapturedErr();
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(IsWindowEnabled(formWindow));
  typeOnOpen({{'y', 'y'}, {VK_RETURN, '\r'}});
  ASSERT_TRUE(Call("run"));
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(IsWindowEnabled(formWindow));
  // The object data gave the edit its first text; typing went after the selected text.
  EXPECT_EQ(Global("log"), "load start;exit x;load start;apply;exit y;");
  // Objects of the ended forms are gone.
  EXPECT_EQ(ObjFindByName(nullptr, "Dlg"), nullptr);
  EXPECT_EQ(ObjFindByName(nullptr, "entry"), nullptr);

  // An owner the script had disabled stays so.
  EnableWindow(formWindow, FALSE);
  typeOnOpen({{VK_RETURN, '\r'}});
  ASSERT_TRUE(Call("run"));
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(IsWindowEnabled(formWindow));
  // A parent that is no object opens nothing.
  int opened = 0;
  plat::dlg::setModalObserver([&](HWND) { ++opened; });
  ASSERT_TRUE(Call("orphan"));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(opened, 0);
}

TEST_F(FormTest, AFormEndedWithZeroEndsItsOwnLoop) {
  ResPacker p;
  addForm(p);
  install(p);
  plat::dlg::setModalObserver([](HWND form) { FormExit(form, 0); });
  EXPECT_EQ(ModalForm(ObjProgramInstance(), 300, form, FormDialogProc, 0), 0);
  EXPECT_TRUE(IsWindowEnabled(formWindow));
}

TEST_F(FormTest, ObjectDataFailuresStillOpenTheForm) {
  ResPacker p;
  p.dialog(310, "Data", 160, 60, {{"EDIT", "", 101, kChild | kVisible, 5, 5, 100, 12}}, kFormStyle);
  // A control without a window and a property that does not exist: the form and the edit still
  // get their objects, and the load reports the failures.
  p.objectData(310, 310, "Data",
               {{101, "Edit", "field", {{"NoSuchProperty", false, 5, ""}, {"Caption", true, 0, "kept"}}},
                {999, "Button", "ghost", {}}});
  // A form with no object data opens without objects.
  p.dialog(311, "Bare", 100, 40, {{"EDIT", "", 101, kChild | kVisible, 5, 5, 80, 12}}, kFormStyle);
  install(p);
  zeltest::TraceCapture trace("formdata", TRACE_DRIVER);
  HWND h = CreateForm(ObjProgramInstance(), 310, form, FormDialogProc, 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(GetWindowLongPtr(h, GWLP_ID), 310);
  ObjRecord *field = ObjFindByName(nullptr, "field");
  ASSERT_TRUE(field);
  char text[32];
  ASSERT_TRUE(ObjGetPropStr(field, "Caption", text, sizeof text));
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(ObjFindByName(nullptr, "ghost"), nullptr);
  EXPECT_EQ(LoadFormObjects(h, 310), 0);
  HWND bare = CreateForm(ObjProgramInstance(), 311, form, FormDialogProc, 0);
  ASSERT_TRUE(bare);
  EXPECT_EQ(ObjFindByHWND(nullptr, bare), nullptr);
  std::string log = trace.text();
  EXPECT_NE(log.find("Form field ctlid 101 SetPropInt 'NoSuchProperty' failed"), std::string::npos) << log;
  EXPECT_NE(log.find("No objdlgdata resource for form 311"), std::string::npos) << log;
  FormExit(h, 0);
  FormExit(bare, 0);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(IsWindow(bare));
  // A missing template makes nothing.
  EXPECT_EQ(CreateForm(ObjProgramInstance(), 399, form, FormDialogProc, 0), nullptr);
}

// Tab pages 401 to 403, each with its object data naming the page "PageN".
void addPages(ResPacker &p, std::initializer_list<unsigned> ids) {
  for (unsigned id : ids) {
    p.dialog(id, "Page", 150, 60, {{"EDIT", "", 100 + id, kChild | kVisible | kTab | kBorder, 5, 5, 100, 12}},
             kPageStyle);
    p.objectData(id, id, "Page" + std::to_string(id), {});
  }
}

int currentPage(HWND sheet) {
  HWND page = reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  ObjRecord *o = page ? ObjFindByHWND(nullptr, page) : nullptr;
  return o ? static_cast<int>(ObjGetID(o)) : 0;
}

TEST_F(FormTest, ATabTemplateMissingItsSecondPageOpensWithTheOthers) {
  ResPacker p;
  addPages(p, {401, 403});
  p.tabDialog(400, "Settings", 0, false, {{401, "One"}, {402, "Two"}, {403, "Three"}});
  install(p);
  zeltest::TraceCapture trace("formtab", TRACE_WINDOW | TRACE_FAIL);
  HWND sheet = CreateForm(ObjProgramInstance(), 400, form, FormDialogProc, 403);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(TabPageCount(), 2u);
  // The requested start page is found among the pages made.
  EXPECT_EQ(currentPage(sheet), 403);
  EXPECT_TRUE(SendMessage(sheet, PSM_SETCURSEL, 0, 0));
  EXPECT_EQ(currentPage(sheet), 401);
  EXPECT_FALSE(SendMessage(sheet, PSM_SETCURSEL, 2, 0));
  EXPECT_NE(trace.text().find("CreateTabDialogIndirect: page 1 not found"), std::string::npos);
  FormExit(sheet, 0);
  EXPECT_FALSE(IsWindow(sheet));
  EXPECT_EQ(TabPageCount(), 0u);
  EXPECT_EQ(ObjFindByName(nullptr, "Page401"), nullptr);
}

TEST_F(FormTest, AModalTabDialogEndsWithOkThroughItsPagesApply) {
  ResPacker p;
  addPages(p, {401, 402});
  p.tabDialog(400, "Settings", 0, false, {{401, "One"}, {402, "Two"}});
  install(p);
  ASSERT_TRUE(Script("function Page401_Apply(o, c, n) { note(\"apply 401\"); }"
                     "function Page401_Exit(o, c, n) { note(\"exit 401\"); }"
                     "function Page402_Exit(o, c, n) { note(\"exit 402\"); }"));
  bool applyEnabled = false;
  plat::dlg::setModalObserver([&](HWND sheet) {
    // Typing into the page's edit marks the page changed: Apply comes alive.
    plat::dlg::typeKeys({{'z', 'z'}});
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (!SendMessage(sheet, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(&m))) DispatchMessage(&m);
    }
    applyEnabled = IsWindowEnabled(GetDlgItem(sheet, IDC_PS_APPLY));
    plat::dlg::typeKeys({{VK_RETURN, '\r'}});
  });
  EXPECT_EQ(ModalForm(ObjProgramInstance(), 400, form, FormDialogProc, 0), 1);
  EXPECT_TRUE(applyEnabled);
  EXPECT_TRUE(IsWindowEnabled(formWindow));
  EXPECT_EQ(Global("log"), "apply 401;exit 401;");
  EXPECT_EQ(TabPageCount(), 0u);
}

TEST_F(FormTest, WizardNextHandlerGoesOnInOrderWithZeroOrJumpsToThePageItNames) {
  ResPacker p;
  addPages(p, {401, 402, 403});
  p.tabDialog(400, "Wizard", 0, true, {{401, "One"}, {402, "Two"}, {403, "Three"}});
  install(p);
  ASSERT_TRUE(Script("var jump = 0;"
                     "function Page401_Next(o, c, n) { note(\"next 401\"); return jump; }"
                     "function Page402_Back(o, c, n) { note(\"back 402\"); return 0; }"
                     "function setJump(v) { jump = v; }"));
  HWND sheet = CreateForm(ObjProgramInstance(), 400, form, FormDialogProc, 0);
  ASSERT_TRUE(sheet);
  auto settle = [] {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE) && m.message != ObjFormDestroyMessage()) DispatchMessage(&m);
  };
  settle();
  EXPECT_EQ(currentPage(sheet), 401);
  // The first page offers Next only.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, IDC_PS_BACK)));
  SendMessage(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
  settle();
  EXPECT_EQ(currentPage(sheet), 402);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet, IDC_PS_BACK)));
  SendMessage(sheet, PSM_PRESSBUTTON, PSBTN_BACK, 0);
  settle();
  EXPECT_EQ(currentPage(sheet), 401);
  ASSERT_TRUE(Call("setJump", {403}));
  SendMessage(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
  settle();
  EXPECT_EQ(currentPage(sheet), 403);
  // The last page offers Back and Finish.
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(sheet, IDC_PS_FINISH)));
  EXPECT_EQ(Global("log"), "next 401;back 402;next 401;");

  // Finish ends the wizard through the modal loop with 1.
  SetProp(sheet, "zelmodal", reinterpret_cast<HANDLE>(static_cast<intptr_t>(1)));
  PostMessage(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
  EXPECT_EQ(ModalLoop(nullptr, sheet), 1);
  EXPECT_FALSE(IsWindow(sheet));
  for (const char *page : {"Page401", "Page402", "Page403"}) EXPECT_EQ(ObjFindByName(nullptr, page), nullptr) << page;
}

TEST_F(FormTest, HelpOnAControlOpensTheContextHelpFileOnlyWhenAHelpFileIsSet) {
  ResPacker p;
  addForm(p);
  install(p);
  std::string script = dir + "/xdg-open";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << dir << "/opened\"\n";
  }
  chmod(script.c_str(), 0700);
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
  HWND h = CreateForm(ObjProgramInstance(), 300, form, FormDialogProc, 0);
  ASSERT_TRUE(h);
  struct {
    UINT cbSize;
    int iContextType, iCtrlId;
    HANDLE hItemHandle;
    DWORD_PTR dwContextId;
    POINT MousePos;
  } help{sizeof help, 1, 101, GetDlgItem(h, 101), 101, {0, 0}};
  SendMessage(h, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
  EXPECT_FALSE(std::filesystem::exists(dir + "/opened"));
  // The script's help-file setting is the one the form's help reads.
  ASSERT_TRUE(Script("extern int sl_SetHelpFile(string) = builtin(@sl_SetHelpFile);"
                     "function setHelp(on) { if (on) sl_SetHelpFile(\"helpfile.hlp\"); else sl_SetHelpFile(\"\"); }"));
  ASSERT_TRUE(Call("setHelp", {1}));
  SendMessage(h, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
  ASSERT_TRUE(Call("setHelp", {0}));
  SendMessage(h, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
  setenv("PATH", oldPath.c_str(), 1);
  std::ifstream in(dir + "/opened");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "bvus.chm");
  // Cleared again, the help asks nothing more of the desktop.
  EXPECT_FALSE(std::getline(in, line)) << line;
  FormExit(h, 0);
}

TEST_F(FormTest, TooltipTextsFollowTheMode) {
  ResPacker p;
  addForm(p);
  install(p);
  HWND h = CreateForm(ObjProgramInstance(), 300, form, FormDialogProc, 0);
  ASSERT_TRUE(h);
  HWND tip = FormTooltipWindow(h);
  ASSERT_TRUE(tip);
  HWND ok = GetDlgItem(h, 1), edit = GetDlgItem(h, 101);
  auto hover = [&](HWND over) {
    PostMessage(over, WM_MOUSEMOVE, 0, MAKELONG(3, 3));
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    char text[256] = "";
    TOOLINFO ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND;
    ti.hwnd = h;
    ti.uId = reinterpret_cast<UINT_PTR>(over);
    ti.lpszText = text;
    SendMessage(tip, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&ti));
    return std::string(text);
  };
  SetTooltipsEnabled(2);
  EXPECT_EQ(hover(ok), "No tooltips for class Button ctlname 'Ok' id 1");
  ASSERT_TRUE(ObjSetPropStr(ObjFindByHWND(nullptr, edit), "Tooltips", "Type here"));
  EXPECT_EQ(hover(edit), "Debug tooltips for class Edit ctlname 'entry' id 101");
  SetTooltipsEnabled(1);
  EXPECT_EQ(hover(edit), "Type here");
  EXPECT_TRUE(IsWindowVisible(tip));
  // A button press hides it.
  PostMessage(edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(3, 3));
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  EXPECT_FALSE(IsWindowVisible(tip));
  // So does the pointer leaving the form's window, from a control with a tip or from one
  // without.
  for (HWND from : {edit, ok}) {
    EXPECT_EQ(hover(edit), "Type here");
    EXPECT_TRUE(IsWindowVisible(tip));
    PostMessage(from, WM_MOUSELEAVE, 0, 0);
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    EXPECT_FALSE(IsWindowVisible(tip)) << (from == edit ? "from the edit" : "from the button");
  }
  // Mode 0 relays nothing.
  SetTooltipsEnabled(0);
  ASSERT_TRUE(ObjSetPropStr(ObjFindByHWND(nullptr, edit), "Tooltips", "Changed"));
  EXPECT_EQ(hover(edit), "Type here");
  EXPECT_GT(ObjAddControlTooltip(h, 2, "Leave"), 0);
  EXPECT_EQ(ObjAddControlTooltip(h, 777, "none"), 0);
  FormExit(h, 0);
  EXPECT_EQ(FormTooltipWindow(h), nullptr);
  EXPECT_FALSE(IsWindow(tip));
}

}  // namespace
