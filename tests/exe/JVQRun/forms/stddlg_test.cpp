// The standard dialogs from scripts, headless, with the platform's answerers playing the user:
// file dialogs and their filter rule, the extra button, the folder and font choosers, the
// printer, the message box kinds, the input box's button sets, keys and length limit, and the
// scrolling text leaving the window as it was.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "exe/JVQRun/forms/stddlg.h"
#include "forms_fixture.h"
#include "platform/draw/print.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/keys.h"
#include "support/trace_capture.h"

namespace {

// Runs the standard dialogs without a user: each test registers an answerer or observer that plays
// the user's part, opens the dialog, and checks both the request it was shown and the result. Most
// calls go through a script that leaves its result in the global text; the picture preview, the
// printer dialog and the scrolling effect are called directly. A dialog asks its answerer while it
// is being opened, so the answerer must be set before the call. Answerers belong to the whole
// process and stay until replaced, so the teardown clears them.
const char *kDialogDeclarations = R"(
extern int sl_MsgBox(string, string, int) = builtin(@sl_MsgBox);
extern string sl_InputBoxEx(string, string, string, int, int) = builtin(@sl_InputBoxEx);
extern string sl_StdOpenButton(string, string, string, string, string, int) = builtin(@sl_StdOpenButton);
extern string sl_StdDirectory(string, string) = builtin(@sl_StdDirectory);
extern string sl_StdFont() = builtin(@sl_StdFont);
var text = "";
)";

class StdDialogs : public formstest::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    char t[] = "/tmp/stddlgXXXXXX";
    dir = mkdtemp(t);
  }
  void TearDown() override {
    // The answerers hold references to locals of the test body, which is over by now, so none may
    // stay registered for a later dialog to call.
    plat::setFileDialogAnswerer(nullptr);
    plat::setFolderAnswerer(nullptr);
    plat::setFontAnswerer(nullptr);
    plat::setPrintAnswerer(nullptr);
    plat::setMessageBoxAnswerer(nullptr);
    plat::dlg::setModalObserver(nullptr);
    FormsTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  // Puts the declarations in front of the body, so each run also starts with an empty text, and a
  // result found there comes from that run.
  bool Run(const std::string &body) { return Script(std::string(kDialogDeclarations) + body); }
  std::string dir;
};

TEST_F(StdDialogs, FileDialogsTakeTheFilterRuleAndSplitTheInitialPath) {
  int asked = 0;
  plat::FileDialogRequest seen{};
  plat::setFileDialogAnswerer([&](const plat::FileDialogRequest &r, std::string &path) {
    ++asked;
    seen = r;
    // The answer has no extension on purpose, so that adding the default one can be seen.
    path = dir + "/notes";
    return true;
  });
  // The working folder is compared before and after, because choosing a file must not move the
  // process.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // A filter that does not end in "|" shows nothing.
  ASSERT_TRUE(Run("text = sl_StdOpen(\"" + dir + "/old.txt\", \"Text|*.txt\", \"txt\", \"Open\");"));
  EXPECT_EQ(Global("text"), "");
  // The empty text alone could also mean a cancel; the count shows that the dialog was never
  // asked.
  EXPECT_EQ(asked, 0);
  ASSERT_TRUE(Run("text = sl_StdOpen(\"" + dir + "/old.txt\", \"Text|*.txt|All|*.*|\", \"txt\", \"Open notes\");"));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(seen.save);
  EXPECT_EQ(seen.title, "Open notes");
  // The initial path is split at its last slash into a folder and a name.
  EXPECT_EQ(seen.initialDir, dir);
  EXPECT_EQ(seen.initialName, "old.txt");
  // The filter is read as pairs of label and pattern, each part ended by a bar, so four parts make
  // two filters.
  ASSERT_EQ(seen.filters.size(), 2u);
  EXPECT_EQ(seen.filters[1].first, "All");
  EXPECT_EQ(seen.filters[1].second, "*.*");
  // The default extension joins a name without one; the folder the process was in stays.
  EXPECT_EQ(Global("text"), dir + "/notes.txt");
  char after[4096];
  ASSERT_TRUE(getcwd(after, sizeof after));
  EXPECT_STREQ(after, cwd);
  // An empty filter is allowed; a cancel gives an empty text.
  plat::setFileDialogAnswerer([](const plat::FileDialogRequest &, std::string &) { return false; });
  ASSERT_TRUE(Run("text = sl_StdOpen(\"\", \"\", \"\", \"\");"));
  EXPECT_EQ(Global("text"), "");
}

TEST_F(StdDialogs, TheExtraButtonEndsTheDialogAsStarButton) {
  std::string label;
  plat::setFileDialogAnswerer([&](const plat::FileDialogRequest &r, std::string &) {
    label = r.extraButton;
    // The request arrives as const, yet this field can be set through it. With false returned as
    // well, the flag is what separates the extra button, which gives "*button", from a cancel,
    // which gives an empty text.
    r.extraPressed = true;
    return false;
  });
  ASSERT_TRUE(Run("text = sl_StdOpenButton(\"\", \"All|*.*|\", \"\", \"Pick\", \"&Network...\", 0);"));
  EXPECT_EQ(Global("text"), "*button");
  EXPECT_EQ(label, "&Network...");
}

TEST_F(StdDialogs, PreviewOffersPicturesWithAPictureControl) {
  plat::FileDialogRequest seen{};
  plat::setFileDialogAnswerer([&](const plat::FileDialogRequest &r, std::string &path) {
    seen = r;
    path = dir + "/logo";
    return true;
  });
  // The chosen name has no extension and gets ".bmp".
  EXPECT_EQ(std::string(StdPreview((dir + "/").c_str(), "Pick a picture")), dir + "/logo.bmp");
  EXPECT_EQ(seen.previewClass, "zelPicture");
  ASSERT_EQ(seen.filters.size(), 6u);
  EXPECT_EQ(seen.filters[0].second, "*.bmp;*.ico;*.jpg;*.gif;*.pcx");
  EXPECT_EQ(seen.filters[5].first, "PCX Files");
  // The folder was passed with a slash at its end and arrives without one.
  EXPECT_EQ(seen.initialDir, dir);
}

TEST_F(StdDialogs, FolderChooserStartsAtTheGivenFolderAndKeepsLongPathsWhole) {
  std::string deep = dir;
  while (deep.size() < 300) deep += "/a-rather-long-folder-name";
  // The folders are really made, so the answer names an existing folder of more than 300
  // characters.
  std::filesystem::create_directories(deep);
  std::string selected;
  plat::setFolderAnswerer([&](const plat::FolderRequest &r, std::string &path) {
    selected = r.selection;
    path = deep;
    return true;
  });
  ASSERT_TRUE(Run("text = sl_StdDirectory(\"" + dir + "\", \"Where\");"));
  // The folder given by the script is the one preselected when the chooser opens.
  EXPECT_EQ(selected, dir);
  EXPECT_EQ(Global("text"), deep);
}

TEST_F(StdDialogs, FontChooserGivesFaceWidthAndHeightAndTracesTheDescription) {
  int minSize = 0, maxSize = 0;
  plat::setFontAnswerer([&](const plat::FontRequest &r, plat::FontAnswer &a) {
    minSize = r.sizeMin;
    maxSize = r.sizeMax;
    a.face = "DejaVu Sans";
    a.pointSize = 12;
    return true;
  });
  // The capture has to be running before the script, since the font's description is traced during
  // the call.
  zeltest::TraceCapture trace("stdfont", TRACE_DRIVER);
  ASSERT_TRUE(Run("text = sl_StdFont();"));
  // The parts are face, width and height. Twelve points are 16 pixels at 96 dots an inch (12 * 96
  // / 72), and the width stays 0. The text holds the height as a positive number, while the trace
  // below shows it as -16, the form in which a logical font states character height.
  EXPECT_EQ(Global("text"), "DejaVu Sans,0,16");
  EXPECT_EQ(minSize, 3);
  EXPECT_EQ(maxSize, 20);
  std::string log = trace.text();
  EXPECT_NE(log.find("lfHeight\t\t-16\n"), std::string::npos) << log;
  EXPECT_NE(log.find("lfFacename\tDejaVu Sans\n"), std::string::npos) << log;
  plat::setFontAnswerer([](const plat::FontRequest &, plat::FontAnswer &) { return false; });
  ASSERT_TRUE(Run("text = sl_StdFont();"));
  EXPECT_EQ(Global("text"), "");
}

TEST_F(StdDialogs, PrintDialogGivesAHandleOfThePrintersContext) {
  // The printer must be known before the dialog runs, as the answer refers to it by name only.
  plat::addFilePrinter("stddlg-printer", dir);
  plat::setPrintAnswerer([](const plat::PrintRequest &, plat::PrintAnswer &a) {
    a.printer = "stddlg-printer";
    return true;
  });
  int h = StdPrint();
  ASSERT_NE(h, 0);
  HDC dc = StdPrintDC(h);
  ASSERT_TRUE(dc);
  EXPECT_EQ(StdPrintDC(h + 0x10000), nullptr);  // another generation names nothing
  plat::setPrintAnswerer([](const plat::PrintRequest &, plat::PrintAnswer &) { return false; });
  // A cancel gives 0, which is why a usable handle must differ from it.
  EXPECT_EQ(StdPrint(), 0);
  // The test deletes the context itself before removing the printer that it was made for.
  DeleteDC(dc);
  plat::removeFilePrinter("stddlg-printer");
}

TEST_F(StdDialogs, MessageBoxKindsAnswerZeroOneOrTwo) {
  // The kinds are the scripts' own numbers and not all match the platform's: 2 asks Yes and No
  // here, while that value is abort, retry and ignore for a native message box. The result is not
  // simply the button's position either. OK and Yes give 0, No gives 1, but Retry gives 1 although
  // it comes first.
  struct Case {
    int kind;
    std::vector<int> buttons;
    int answer, result;
  } cases[] = {
      {0, {IDOK}, IDOK, 0},
      {1, {IDOK, IDCANCEL}, IDCANCEL, 1},
      {1, {IDOK, IDCANCEL}, IDOK, 0},
      {2, {IDYES, IDNO}, IDNO, 1},
      {3, {IDYES, IDNO, IDCANCEL}, IDCANCEL, 2},
      {3, {IDYES, IDNO, IDCANCEL}, IDYES, 0},
      {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY, 1},
  };
  // Defined once; each pass of the loop then calls it with another kind.
  ASSERT_TRUE(Run("function box(k) { return sl_MsgBox(\"Save changes?\", \"Notes\", k); }"));
  for (const auto &c : cases) {
    plat::MessageBoxRequest seen{};
    plat::setMessageBoxAnswerer([&](const plat::MessageBoxRequest &r) {
      seen = r;
      return c.answer;
    });
    ASSERT_TRUE(Call("box", {c.kind}));
    EXPECT_EQ(result, c.result) << c.kind << " " << c.answer;
    // Compares the order of the buttons as well as the set.
    EXPECT_EQ(seen.buttons, c.buttons) << c.kind;
    EXPECT_TRUE(seen.type & MB_TASKMODAL);
    EXPECT_EQ(seen.text, "Save changes?");
  }
}

// One run of the input box: the button set, the length limit with 0 for none given, the keys to
// play, and the text that the script must get back.
struct InputCase {
  const char *what;
  int set;
  int maxLength;
  std::vector<plat::dlg::KeyStroke> keys;
  std::string expected;
};

TEST_F(StdDialogs, InputBoxAnswersByButtonSetAndKey) {
  using K = plat::dlg::KeyStroke;
  // Gives the keystrokes of a text followed by the closing keys, usually one that ends the box.
  auto typed = [](const std::string &t, std::vector<K> tail) {
    auto keys = plat::dlg::keysOfText(t);
    keys.insert(keys.end(), tail.begin(), tail.end());
    return keys;
  };
  K enter{VK_RETURN, '\r'}, escape{VK_ESCAPE, 27};
  // Sets 0 and 1 give the bare text, or nothing on a cancel. The others put a space, the answering
  // button's id and a comma in front, so that the script can tell the buttons apart. In the last
  // case the limit of 3 cuts "abcdef" to "abc" and Enter presses Retry, whose id is 4, giving "
  // 4,abc".
  const std::vector<InputCase> cases = {
      {"set 3 and Enter answer the first button, Yes", 3, 0, typed("text", {enter}), " 6,text"},
      {"set 1 and Escape answer nothing", 1, 0, typed("text", {escape}), ""},
      {"set 1 and Enter give the text", 1, 0, typed("abc", {enter}), "abc"},
      {"set 0 is OK alone", 0, 0, typed("x", {enter}), "x"},
      {"set 2 and Escape give the empty text with no button", 2, 0, typed("abc", {escape}), " 0,"},
      {"the initial text is selected and typing replaces it", 4, 0, typed("new", {enter}), " 6,new"},
      {"a length limit cuts what is typed", 5, 3, typed("abcdef", {enter}), " 4,abc"},
  };
  // The order changes here: ask takes the set first, while sl_InputBoxEx takes the length limit
  // before the set.
  ASSERT_TRUE(Run("function ask(set, max) { text = sl_InputBoxEx(\"Your name:\", \"Ask\", \"old\", max, set); }"));
  for (const auto &c : cases) {
    std::vector<K> keys = c.keys;
    // The call below returns only after the box has closed, so the keys must be supplied from
    // inside, by the observer that gets the open box. It holds its own copy of them.
    plat::dlg::setModalObserver([keys](HWND) { plat::dlg::typeKeys(keys); });
    ASSERT_TRUE(Call("ask", {c.set, c.maxLength})) << c.what;
    EXPECT_EQ(Global("text"), c.expected) << c.what;
  }
}

TEST_F(StdDialogs, InputBoxWithoutLengthTakes1024Characters) {
  std::string many(1100, 'k');
  plat::dlg::setModalObserver([&](HWND box) {
    // A click on the second button (Cancel of set 1) after the typing: nothing comes back.
    auto keys = plat::dlg::keysOfText(many);
    // Enter ends the typing and answers the first button, so the text is returned, cut from 1100
    // characters to 1024.
    keys.push_back({VK_RETURN, '\r'});
    plat::dlg::typeKeys(keys);
    (void)box;
  });
  ASSERT_TRUE(Run("function ask() { text = sl_InputBoxEx(\"Long:\", \"Ask\", \"\", 0, 1); }"));
  ASSERT_TRUE(Call("ask"));
  EXPECT_EQ(Global("text"), std::string(1024, 'k'));
  // A button click answers that button.
  plat::dlg::setModalObserver([](HWND box) {
    // The control with id 7 is the No button of set 4. The click is posted and not sent, so the
    // box handles it in its own message loop after the observer has returned. Nothing was typed,
    // so the initial "maybe" comes back behind the id.
    for (HWND c : plat::childWindows(box))
      if (GetDlgCtrlID(c) == 7) PostMessage(c, BM_CLICK, 0, 0);
  });
  ASSERT_TRUE(Run("function ask2() { text = sl_InputBoxEx(\"Sure?\", \"Ask\", \"maybe\", 0, 4); }"));
  ASSERT_TRUE(Call("ask2"));
  EXPECT_EQ(Global("text"), " 7,maybe");
}

TEST_F(StdDialogs, ScrollingTextLeavesTheWindowAsItWas) {
  HWND w = CreateWindow("FormsTestForm", "scroll", WS_VISIBLE, 0, 0, 200, 120, nullptr, nullptr);
  HDC dc = GetDC(w);
  // The coloured rectangle gives the window contents that would show a shift or a loss; a blank
  // window would look the same either way.
  HBRUSH b = CreateSolidBrush(0x3366CC);
  RECT r{20, 20, 180, 100};
  FillRect(dc, &r, b);
  DeleteObject(b);
  ReleaseDC(w, dc);
  auto surface = plat::windowSurface(w);
  ASSERT_TRUE(surface);
  // This must be a copy: the effect draws on the surface's own pixmap, and a pointer to it would
  // show the later state.
  plat::Pixmap before = *surface->pixmap();
  plat::DrawRecorder rec;
  surface->setRecorder(&rec);
  // The text's height plus the window's is a whole number of steps of 1.
  EXPECT_EQ(FxScrollWindow(w, "Thanks for watching\tthe credits", 1), 0);
  // The recorder is a local object, so it is taken off the surface before anything else can draw
  // into it.
  surface->setRecorder(nullptr);
  plat::Pixmap after = *surface->pixmap();
  // The window scrolled up a step at a time for longer than its own height: the text rose
  // through it before the content came back.
  int scrolls = 0, up = 0;
  for (const auto &op : rec.ops())
    if (op.kind == plat::DrawOp::Scroll) {
      ++scrolls;
      // Adds one for each scroll by exactly one pixel upwards. The total must equal the number of
      // scrolls, so a single step of another size or direction fails the test.
      up += op.y == -1;
    }
  // The window is 120 pixels high and a step moves one, so text that enters at the bottom needs
  // more than 120 steps to leave at the top.
  EXPECT_GT(scrolls, 120);
  EXPECT_EQ(up, scrolls);
  // Checked before the loop below, which uses the first picture's size to read from both.
  ASSERT_EQ(after.width, before.width);
  int differ = 0;
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x) differ += before.at(x, y) != after.at(x, y);
  EXPECT_EQ(differ, 0);
  // The effect must not leave the mouse captured, or later input would keep going to this window.
  EXPECT_EQ(plat::captureWindow(), nullptr);
  // A step that would never end the effect does nothing.
  EXPECT_EQ(FxScrollWindow(w, "x", 0), 0);
  DestroyWindow(w);
}

}  // namespace
