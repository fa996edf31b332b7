// Frames and the session bar: band layout, closing, commands, parts and icons, colour texts and
// object creation from scripts.
#include "forms_fixture.h"
#include "util/runtime.h"

namespace {

using formstest::FormsTest;

RECT childRect(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

TEST_F(FormsTest, FrameBandsIn400By300) {
  // The frame as a child of the form, so that its client area is exactly what it was given.
  HWND frame = CreateWindow("zelFrame", "", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, formWindow, nullptr);
  ASSERT_TRUE(frame);
  HWND k100 = CreateWindow("STATIC", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 30, frame, nullptr);
  HWND k700 = CreateWindow("STATIC", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, frame, nullptr);
  HWND k550 = CreateWindow("STATIC", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 10, frame, nullptr);
  SetWindowLongPtr(k100, GWLP_ID, 100);
  SetWindowLongPtr(k700, GWLP_ID, 700);
  SetWindowLongPtr(k550, GWLP_ID, 550);
  SendMessage(frame, FRM_LAYOUT, 0, 0);
  RECT a = childRect(k100), b = childRect(k700), c = childRect(k550);
  EXPECT_EQ((std::vector<long>{a.left, a.top, a.right, a.bottom}), (std::vector<long>{0, 0, 400, 30}));
  EXPECT_EQ((std::vector<long>{b.left, b.top, b.right, b.bottom}), (std::vector<long>{0, 280, 400, 300}));
  EXPECT_EQ((std::vector<long>{c.left, c.top, c.right, c.bottom}), (std::vector<long>{0, 30, 400, 280}));
  DestroyWindow(frame);
}

TEST_F(FormsTest, FrameCloseHandlerDecidesAndCommandsBecomeEvents) {
  ASSERT_TRUE(Script("var keep = 1;"
                     "function Shell_Load(o, c, n) { note(\"Load\"); }"
                     "function Shell_Close(o, c, n) { note(\"Close\"); return keep; }"
                     "function Shell_Command(f, c, e, id) { note(_sprintf(\"Command %d %d %d\", c, e, id)); }"
                     "function Shell_Exit(o, c, n) { note(\"Exit\"); }"
                     "function Shell_IPCWrite(o, c, t) { note(_sprintf(\"IPC %d %s\", c, t)); }"));
  HWND frame = CreateFrameWindow("Shell", WS_VISIBLE, 0, 0, 300, 200, "frame", nullptr);
  ASSERT_TRUE(frame);
  EXPECT_EQ(SendMessage(frame, WM_SYSCOMMAND, SC_CLOSE | 3, 0), 1);
  EXPECT_TRUE(IsWindow(frame));
  SendMessage(frame, WM_COMMAND, 4711, 0);
  SendMessage(frame, WM_SYSCOMMAND, 0x120, 0);
  struct {
    uintptr_t dwData;
    DWORD cbData;
    const void *lpData;
  } cd{0, 5, "hello"};
  SendMessage(frame, 0x004A, 0, reinterpret_cast<LPARAM>(&cd));
  EXPECT_EQ(Global("log"), "Load;Close;Command 0 3 4711;Command 0 3 288;IPC 6 hello;");
  // A Close handler that answers 0 ends the running message loop.
  ASSERT_TRUE(Script("var keep = 0;"
                     "function Shell_Close(o, c, n) { note(\"Close\"); return keep; }"
                     "function Shell_Exit(o, c, n) { note(\"Exit\"); }"));
  EXPECT_EQ(SendMessage(frame, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
  MSG msg{};
  bool quit = false;
  // Painting and the like stay queued; the quit message is what counts.
  while (!quit && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) quit = msg.message == WM_QUIT;
  EXPECT_TRUE(quit);
  size_t live = ObjLiveCount();
  DestroyWindow(frame);
  EXPECT_EQ(ObjLiveCount(), live - 1);
  EXPECT_EQ(Global("log"), "Close;Exit;");
}

TEST_F(FormsTest, SessionBarPartsAndIcons) {
  HWND bar = CreateWindow("zelSessBar", "", WS_CHILD | WS_VISIBLE, 0, 0, 400, 24, formWindow, nullptr);
  ObjRecord *sb = ObjRegisterInstance("zelSessBar", "bar", bar, 0, form);
  ASSERT_TRUE(sb);
  EXPECT_EQ(SessBarPartCount(bar), 1);
  EXPECT_EQ(SessBarSetParts(bar, 2, intptr_t{100}, intptr_t{200}), 1);
  ASSERT_EQ(SessBarPartCount(bar), 3);
  EXPECT_EQ(SessBarSetText(bar, 3, "beyond", 0), 0);
  // An icon of id 1005 belongs to part 1: 3 pixels right of part 0's right edge.
  ObjLoadClassLibrary("wctl32.dll");  // the picture class
  intptr_t icon = SessBarAddIcon(bar, 1005, "");
  ObjRecord *iconObj = ObjFromHandle(static_cast<ObjHandle>(icon));
  ASSERT_TRUE(iconObj) << "the icon is an object of the bar";
  EXPECT_EQ(iconObj->parent, sb);
  RECT r = childRect(iconObj->hwnd);
  EXPECT_EQ(r.left, 103);
  EXPECT_EQ(r.top, 3);
  EXPECT_EQ(r.bottom - r.top, 24 - 4);
}

// The splash picture and the bar's icons use the controls library's picture class: the run
// engine finds that one registration (and has the library make it again when it is gone); it
// never puts a class of its own under the name.
TEST_F(FormsTest, PictureClassIsTheControlsLibrarysOneRegistration) {
  ASSERT_TRUE(ObjLoadClassLibrary("wctl32.dll"));
  WNDCLASSEX library{};
  ASSERT_TRUE(GetClassInfoEx(nullptr, "zelPicture", &library));
  EXPECT_EQ(PictureRegisterClass(ObjProgramInstance()), 1);
  WNDCLASSEX after{};
  ASSERT_TRUE(GetClassInfoEx(nullptr, "zelPicture", &after));
  EXPECT_EQ(after.lpfnWndProc, library.lpfnWndProc);
  // Gone, the class comes back from the library's own registration entry.
  ASSERT_TRUE(UnregisterClass("zelPicture"));
  EXPECT_EQ(PictureRegisterClass(ObjProgramInstance()), 1);
  HMODULE lib = ObjClassModule("zelPicture");
  ASSERT_TRUE(lib);
  WNDCLASSEX again{};
  ASSERT_TRUE(GetClassInfoEx(nullptr, "zelPicture", &again));
  ASSERT_TRUE(UnregisterClass("zelPicture"));
  reinterpret_cast<int (*)()>(DrvGetProcAddress(lib, "RegisterControlClasses"))();
  WNDCLASSEX own{};
  ASSERT_TRUE(GetClassInfoEx(nullptr, "zelPicture", &own));
  EXPECT_EQ(again.lpfnWndProc, own.lpfnWndProc) << "the library's procedure, not a class of the run engine";
  HWND picture = CreateWindow("zelPicture", "", WS_CHILD, 0, 0, 17, 16, formWindow, nullptr);
  EXPECT_TRUE(picture);
  DestroyWindow(picture);
}

TEST_F(FormsTest, ParseHexColorTakesSixOrMoreDigits) {
  struct Case {
    const char *text;
    bool ok;
    uint32_t colour;
  } cases[] = {{"#FF8000", true, 0xFF8000FF}, {"#FF80", false, 0}, {"#ff8000cc", true, 0xFF8000CC},
               {"FF8000", false, 0},        {"", false, 0},       {"#GG8000", false, 0}};
  for (const Case &c : cases) {
    uint32_t v = 0;
    EXPECT_EQ(ParseHexColor(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.colour) << c.text;
    }
  }
}

TEST_F(FormsTest, CreateObjectFromScriptsMakesFramesAndWindows) {
  ASSERT_TRUE(Script("function Top_Load(o, c, n) { note(_sprintf(\"Top_Load %s\", sl_GetObjectName(o))); }\n"
                     "var top = sl_CreateObject(\"Top\", \"[FRAME]\", 0, 0x10000000, 0, 0, 200, 100, \"t\", 0, 0);\n"
                     "var low = sl_CreateObject(\"Low\", \"zelframe\", 0, 0, 0, 0, 200, 100, \"t\", 0, 0);\n"
                     "var edit = sl_CreateObject(\"ed\", \"EDIT\", 0, 0x50000000, 5, 5, 80, 20, \"abc\", 501, top);\n"
                     "var text = sl_GetPropStr(edit, \"Caption\"); var id = edit.Id;\n"
                     "var bad = sl_CreateObject(\"x\", \"EDIT\", 0, 0x50000000, 5, 5, 80, 20, \"\", 1, 12345);\n"
                     "var ax = sl_CreateObject(\"x\", \"{00000000-0000}\", 0, 0x50000000, 5, 5, 80, 20, \"\", 1, 0);\n"
                     "function destroyEdit() { local gone = sl_DestroyObject(edit), again = sl_DestroyObject(edit); return gone * 10 + again; }"));
  EXPECT_EQ(Global("log"), "Top_Load Top;");
  ObjRecord *top = ObjFindByName(nullptr, "Top");
  ASSERT_TRUE(top);
  char cls[32] = "";
  GetClassName(top->hwnd, cls, sizeof cls);
  EXPECT_STREQ(cls, "zelFrame");
  EXPECT_TRUE(ObjFindByName(nullptr, "Low"));
  EXPECT_EQ(Global("text"), "abc");
  // The frame lays its new child out in the client band once its queue runs.
  HWND editWindow = ObjFindByName(nullptr, "ed")->hwnd;
  RECT client{}, er{};
  GetClientRect(top->hwnd, &client);
  plat::runLoopUntil([&] {
    GetWindowRect(editWindow, &er);
    return er.right - er.left == client.right;
  }, 10000);
  EXPECT_EQ(er.right - er.left, client.right);
  EXPECT_EQ(er.bottom - er.top, client.bottom);
  EXPECT_EQ(Global("id"), "501");
  EXPECT_EQ(Global("bad"), "0") << "a parent that is no object";
  EXPECT_EQ(Global("ax"), "0") << "no control container yet";
  ASSERT_TRUE(Call("destroyEdit"));
  EXPECT_EQ(result, 10) << "destroyed once, then no object";
  DestroyWindow(ObjFindByName(nullptr, "Low")->hwnd);
  DestroyWindow(top->hwnd);
}

}  // namespace
