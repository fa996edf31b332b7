// The control's script methods: text shown as if received, colours and display attributes,
// caret and offsets, capture to a file, the file-type and path look-ups, and sends to a
// loopback telnet host.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/com/classreg.h"
#include "script_peer.h"
#include "support/files.h"
#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/winwrap.h"

using plat::com::ComPtr;
using plat::ctl::Variant;

namespace {

using zeltest::readFile;

// A temporary folder, removed with its files.
struct TempDir {
  // mkdtemp writes the folder's real name into the array it is given, so the template must be a
  // writable copy and not a literal. On failure the path stays empty, which the tests check before
  // they use it.
  TempDir() {
    char tmpl[] = "/tmp/script-test-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  // The path comes from the fixed template above, so it holds no quote that could end the quoted
  // shell argument early.
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string file(const std::string &name) const { return path + "/" + name; }
  std::string path;
};

// Sets an environment variable for the life of the object.
struct EnvSetting {
  // The old value is copied before setenv runs, as the pointer getenv returns may not outlive the
  // change. The name is kept as a bare pointer and must live as long as the object; the tests pass
  // literals.
  EnvSetting(const char *name, const std::string &value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvSetting() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  const char *name_;
  // Empty means the variable was not set, which is different from set to an empty text: the
  // destructor removes it in the first case and restores "" in the second.
  std::optional<std::string> old_;
};

// Each test gets a new control with a window and a session, and a log subscribed to its events.
// Tests call the script object directly, or go through call() to check that a dispatch id reaches
// the same method.
class ScriptMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    oldMode_ = SetOutErrorMode(OUTERR_FORMAT);  // as the control's window sets it: no boxes
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(tables.ok());
    control = makeControl();
    ASSERT_TRUE(control);
    ASSERT_EQ(control->Advise(&events, &cookie), S_OK);
  }
  // This also runs when an ASSERT in SetUp failed, so the control may still be null. The error
  // mode is put back because it outlasts the fixture.
  void TearDown() override {
    if (control) control->Unadvise(cookie);
    control.reset();
    SetOutErrorMode(oldMode_);
  }
  // Gives an empty pointer when the window or its session cannot be made, so callers test the
  // result before they use Session(). It is static and subscribes no events, for tests that
  // compare several controls.
  static ComPtr<CTecontrolCtrl> makeControl() {
    auto c = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    if (!c->createControlWindow(0, 0, 640, 400) || !c->Session()) return {};
    return c;
  }
  TESession *s() { return control->Session(); }
  TeScriptMethods &script() { return control->m_script; }
  void host(CTecontrolCtrl *c, const std::string &bytes) {
    c->ReceiveBatch(reinterpret_cast<const BYTE *>(bytes.data()), static_cast<int>(bytes.size()));
  }
  // Calls a member by its id with the given arguments.
  Variant call(DISPID id, std::vector<Variant> args = {}) {
    // VariantCopy gives each element its own copy of a text, so every element must be cleared
    // after the call.
    std::vector<VARIANT> raw(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      VariantInit(&raw[i]);
      VariantCopy(&raw[i], args[i].get());
    }
    // The arguments stand in the order they are given, the first parameter at index 0, not last
    // first as is usual in COM. So call(169, {0, 2}) sets the background of entry 0 to value 2.
    DISPPARAMS p{raw.empty() ? nullptr : raw.data(), static_cast<UINT>(raw.size())};
    Variant r;
    // An EXPECT and not an ASSERT, so the copied arguments are cleared and a result is returned
    // even when the call fails.
    EXPECT_EQ(control->Invoke(id, DISPATCH_METHOD, &p, r.get()), S_OK) << id;
    for (auto &v : raw) VariantClear(&v);
    return r;
  }

  scripttest::UnicodeTables tables;
  tetest::InProcessServer server;
  tetest::EventLog events;
  ComPtr<CTecontrolCtrl> control;
  DWORD cookie = 0;
  int oldMode_ = 0;
};

// Compares whole cells, so a difference in colour or attribute counts as much as one in the
// character. The sizes are compared first, since the loops index both screens by the size of a.
// Scroll-back is not compared.
bool sameScreen(TESession *a, TESession *b) {
  if (a->rows != b->rows || a->cols != b->cols || a->curRow != b->curRow || a->curCol != b->curCol) return false;
  for (int r = 0; r < a->rows; ++r)
    for (int c = 0; c < a->cols; ++c)
      if (TEGetCell(a, c, r) != TEGetCell(b, c, r)) return false;
  return true;
}

}  // namespace

TEST_F(ScriptMethods, DisplayActsOnTheScreenExactlyAsTheSameHostBytes) {
  struct Case {
    std::string before, sequence;
  } cases[] = {
      {"hello\r\nworld", "\x1b[2J"},
      {"abc", "\x1b[5;10HX"},
      {"plain ", "\x1b[1;31mred\x1b[0m text"},
      {"line\r\n", "tab\there\r\nnext\x1b[K"},
  };
  // Two new controls for each case, so the cursor and attributes one case leaves behind cannot
  // affect the next.
  for (auto &k : cases) {
    auto fromHost = makeControl(), fromScript = makeControl();
    ASSERT_TRUE(fromHost && fromScript);
    host(fromHost.get(), k.before + k.sequence);
    host(fromScript.get(), k.before);
    // Widening byte by byte is right only because the sequences are plain ASCII.
    std::u16string wide(k.sequence.begin(), k.sequence.end());
    fromScript->m_script.Display(wide);
    EXPECT_TRUE(sameScreen(fromHost->Session(), fromScript->Session())) << k.sequence;
  }
  // The clear leaves nothing of what was there.
  host(control.get(), "hello");
  // The sequence erases the display the way it would from a host, so the text written just before
  // must be gone.
  script().Display(u"\x1b[2J");
  EXPECT_EQ(tetest::screenText(s()).find("hello"), std::string::npos);
}

TEST_F(ScriptMethods, DisplayNLAndDisplayTextEndLinesAndKeepEveryCharacter) {
  script().Display(u"\x1b[H");
  script().DisplayNL(u"one");
  script().DisplayNL(u"two");
  std::string screen = tetest::screenText(s());
  EXPECT_EQ(screen.substr(0, 3), "one");
  // screenText gives each row as cols characters and a line feed, so the second row starts at cols
  // + 1.
  EXPECT_EQ(screen.substr(static_cast<size_t>(s()->cols) + 1, 3), "two");
  EXPECT_EQ(s()->curRow, 2);
  EXPECT_EQ(s()->curCol, 0);
  // 8-bit text: UTF-8 decodes; a byte that is no UTF-8 stays its Latin-1 character; a character
  // beyond Latin-1 shows as "?" rather than as its low byte.
  script().Cls();
  script().Display(u"\x1b[H");
  // The literals are split because B and C are hexadecimal digits and would be taken into the
  // escapes. The text fills five cells: A, é, B, é, C.
  script().DisplayText("A\xc3\xa9" "B\xe9" "C");
  // U+0141 has the low byte 0x41, so a plain cut to 8 bits would show "A" here instead of "?".
  script().Display(u"\u0141!");
  // The mask leaves the character's code and drops the attribute bits stored in the same word.
  auto cellCode = [&](int col) { return TECellAttr(TEGetCell(s(), col, 0)) & TE_CHAR_MASK; };
  EXPECT_EQ(cellCode(0), static_cast<uint32_t>('A'));
  EXPECT_EQ(cellCode(1), cellCode(3));  // é from UTF-8 and from Latin-1 are the same cell
  EXPECT_EQ(cellCode(2), static_cast<uint32_t>('B'));
  EXPECT_EQ(cellCode(4), static_cast<uint32_t>('C'));
  EXPECT_EQ(cellCode(5), static_cast<uint32_t>('?'));
  EXPECT_EQ(cellCode(6), static_cast<uint32_t>('!'));
}

TEST_F(ScriptMethods, CaretPositionAndClearScreen) {
  // Rows and columns count from 1 in the sequence and in the script's answers: xyz fills columns
  // 10 to 12, which leaves the caret at 13. The session's own curRow and curCol count from 0.
  script().Display(u"\x1b[5;10Hxyz");
  EXPECT_EQ(script().GetCaretRow(), 5);
  EXPECT_EQ(script().GetCaretCol(), 13);
  EXPECT_EQ(call(217).asLong(), 5);  // GetCaretRow by id
  EXPECT_EQ(call(218).asLong(), 13);
  EXPECT_EQ(call(173).asLong(), 0);  // Cls
  EXPECT_EQ(tetest::screenText(s()).find("xyz"), std::string::npos);
}

TEST_F(ScriptMethods, ForegroundColours) {
  // Value 0 means "as the normal entry", which the normal entry itself cannot ask for.
  EXPECT_EQ(script().SetFGColor(0, 0), -1);
  TEColorEntry normal = s()->colorTable[0];
  ASSERT_EQ(normal.fg, 15);
  ASSERT_EQ(normal.bg, 2);
  // Value 0 takes the normal entry's foreground; entry 3 is underline.
  EXPECT_EQ(script().SetFGColor(3, 0), 0);
  // The entry keeps the script's value, counted from 1, in fg and the palette index, counted from
  // 0, in fgIndex: 15 becomes 14.
  EXPECT_EQ(s()->colorTable[3].fg, 15);
  EXPECT_EQ(s()->colorTable[3].fgIndex, 14);
  EXPECT_EQ(s()->colorTable[3].bg, 0);  // no background of its own ...
  // In the packed word, bits 24 to 27 hold the foreground's palette index and bits 28 to 31 the
  // background's. The normal background is value 2, so index 1 is expected there.
  uint32_t colours = s()->classTable[TEAttrClass(TE_UNDERLINE)].colors;
  EXPECT_EQ((colours >> 24) & 0xF, 14u);
  EXPECT_EQ((colours >> 28) & 0xF, 1u);  // ... so it is drawn on the normal background
  // The saved table must change together with the live one.
  EXPECT_EQ(s()->savedClassTable[TEAttrClass(TE_UNDERLINE)].colors, colours);
  // Numbers from 5 on skip the table's entry 5: 5 is reverse+blink, 15 is all four.
  EXPECT_EQ(script().SetFGColor(5, 4), 0);
  // Number 5 lands in table entry 6 and value 4 becomes palette index 3. With entry 5 left out,
  // the numbers 0 to 15 cover the 17 entries.
  EXPECT_EQ(s()->colorTable[6].fgIndex, 3);
  EXPECT_EQ((s()->classTable[TEAttrClass(TE_REVERSE | TE_BLINK)].colors >> 24) & 0xF, 3u);
  EXPECT_EQ(script().SetFGColor(15, 2), 0);
  EXPECT_EQ(s()->colorTable[16].fgIndex, 1);
  // Past the last entry: error 4107, reported and traced, nothing changes.
  TEColorEntry before[17];
  std::copy(std::begin(s()->colorTable), std::end(s()->colorTable), before);
  {
    tetest::TraceCapture trace(TRACE_FAIL);
    EXPECT_EQ(script().SetFGColor(16, 1), -1);
    EXPECT_EQ(script().SetFGColor(-1, 1), -1);
    EXPECT_NE(trace.text().find("sl_color:47 error 4107"), std::string::npos);
  }
  EXPECT_EQ(GetLastErrorMsg(nullptr, 0), 4107);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(s()->colorTable[i].fg, before[i].fg) << i;
}

TEST_F(ScriptMethods, BackgroundColoursAndTheWindowBackground) {
  // Reads the colour of the window class's background brush. The -1 for a missing brush cannot be
  // mistaken for a colour, as colours are not negative.
  auto brushColour = [&] {
    LOGBRUSH lb{};
    HBRUSH b = w32GetClassBrush(control->hwnd());
    return b && GetObjectA(b, sizeof lb, &lb) ? static_cast<long>(lb.lbColor) : -1L;
  };
  EXPECT_EQ(script().SetBGColor(0, 0), -1);
  // 10..16 is error 910: nothing changes, not even the window background.
  TEColorEntry normal = s()->colorTable[0];
  uint32_t classColours = s()->classTable[0].colors;
  long brush = brushColour();
  {
    tetest::TraceCapture trace(TRACE_FAIL);
    // 12 lies inside the refused range. The table entry, the class colours and the brush were
    // noted before the call, so a change made ahead of the range check would show.
    EXPECT_EQ(script().SetBGColor(0, 12), -1);
    EXPECT_NE(trace.text().find("sl_color:59 error 910"), std::string::npos);
  }
  EXPECT_EQ(GetLastErrorMsg(nullptr, 0), 910);
  EXPECT_EQ(s()->colorTable[0].bg, normal.bg);
  EXPECT_EQ(s()->colorTable[0].fg, normal.fg);
  EXPECT_EQ(s()->classTable[0].colors, classColours);
  EXPECT_EQ(brushColour(), brush);
  // 3 is palette entry 2: the normal class and the window background take it.
  EXPECT_EQ(script().SetBGColor(0, 3), 0);
  EXPECT_EQ(s()->colorTable[0].bg, 3);
  EXPECT_EQ(s()->colorTable[0].bgIndex, 2);
  EXPECT_EQ((s()->classTable[0].colors >> 28) & 0xF, 2u);
  EXPECT_EQ((s()->classTable[0].colors >> 24) & 0xF, 14u);  // the foreground stays
  EXPECT_EQ(brushColour(), static_cast<long>(s()->palette[2]));
  // Another entry's background leaves the window alone.
  EXPECT_EQ(script().SetBGColor(1, 5), 0);
  EXPECT_EQ(s()->colorTable[1].bgIndex, 4);
  EXPECT_EQ(brushColour(), static_cast<long>(s()->palette[2]));
  // Through dispatch.
  EXPECT_EQ(call(169, {Variant::fromLong(0), Variant::fromLong(2)}).asLong(), 0);
  EXPECT_EQ(brushColour(), static_cast<long>(s()->palette[1]));
}

TEST_F(ScriptMethods, TextAttributesOfTheMappedEntries) {
  // The numbers run from 0 to 15 here as well, with the table's entry 5 skipped.
  EXPECT_EQ(script().SetTextAttribute(16, 1), -1);
  EXPECT_EQ(script().GetTextAttribute(16), -1);
  EXPECT_EQ(script().GetTextAttribute(-1), -1);
  // 5 is the reverse+blink entry (table entry 6), class 12.
  EXPECT_EQ(script().GetTextAttribute(5), static_cast<LONG>(PA_BLINK | PA_REVERSE));
  EXPECT_EQ(script().SetTextAttribute(5, PA_UNDERLINE), 0);
  EXPECT_EQ(script().GetTextAttribute(5), static_cast<LONG>(PA_UNDERLINE));
  // The mapping is kept in the saved class table as well as in the one in use.
  EXPECT_EQ(s()->savedClassTable[TEAttrClass(TE_REVERSE | TE_BLINK)].mapping, PA_UNDERLINE);
  EXPECT_EQ(script().GetTextAttribute(4), static_cast<LONG>(PA_BOLD_FONT));  // entry 4, bold
  // Either way the drawing attribute is made anew from the erase cell: host bold is gone.
  host(control.get(), "\x1b[1m");
  // Without this the check after the refused call would prove nothing, as bold might never have
  // been set.
  ASSERT_TRUE(s()->curAttr & TE_BOLD);
  EXPECT_EQ(script().SetTextAttribute(16, 1), -1);
  EXPECT_FALSE(s()->curAttr & TE_BOLD);
}

TEST_F(ScriptMethods, PaletteEntriesOffsetsAndProtectedAttribute) {
  // A number outside 0 to 15 gives 0, which is also the value of black, so the result alone does
  // not tell a caller that the number was wrong.
  EXPECT_EQ(script().GetRGBEntry(16), 0);
  EXPECT_EQ(script().GetRGBEntry(-1), 0);
  EXPECT_EQ(script().GetRGBEntry(12), static_cast<LONG>(RGB(255, 0, 0)));
  script().SetRGBEntry(3, 0x123456);
  EXPECT_EQ(script().GetRGBEntry(3), 0x123456);
  COLORREF before[16];
  std::copy(std::begin(s()->palette), std::end(s()->palette), before);
  // A write past the last entry is dropped; the comparison with the copy shows that no other entry
  // took it.
  script().SetRGBEntry(16, 0x654321);
  EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(s()->palette)));
  call(212, {Variant::fromLong(0), Variant::fromLong(0x010203)});
  EXPECT_EQ(call(211, {Variant::fromLong(0)}).asLong(), 0x010203);

  // Types 0 to 3 set one offset each. Types 4 and 5 centre vertically and horizontally: they clear
  // both offsets of that direction and keep the low byte of the value, so 0x102 gives centreH 2
  // with left and right at 0. Type 6 changes nothing.
  struct Case {
    LONG type, offset;
    int top, left, bottom, right, centreV, centreH;
  } cases[] = {
      {0, 7, 7, 1, 2, 3, 0, 0},   {1, 8, 0, 8, 2, 3, 0, 0},     {2, 9, 0, 1, 9, 3, 0, 0},
      {3, 10, 0, 1, 2, 10, 0, 0}, {4, 0x101, 0, 1, 0, 3, 1, 0}, {5, 0x102, 0, 0, 2, 0, 0, 2},
      {6, 50, 0, 1, 2, 3, 0, 0},
  };
  for (auto &k : cases) {
    TEVideo &v = s()->vid;
    // Set anew for each case, with four different offsets, so a value stored in the wrong field is
    // noticed.
    v.offTop = 0, v.offLeft = 1, v.offBottom = 2, v.offRight = 3, v.centreV = v.centreH = 0;
    script().SetScreenOffset(k.type, k.offset);
    EXPECT_EQ(v.offTop, k.top) << k.type;
    EXPECT_EQ(v.offLeft, k.left) << k.type;
    EXPECT_EQ(v.offBottom, k.bottom) << k.type;
    EXPECT_EQ(v.offRight, k.right) << k.type;
    EXPECT_EQ(v.centreV, k.centreV) << k.type;
    EXPECT_EQ(v.centreH, k.centreH) << k.type;
  }
  script().RevDim(0x1234);
  // Only the low byte is kept: 0x1234 becomes 0x34.
  EXPECT_EQ(s()->protectedAttr, 0x34u);
}

TEST_F(ScriptMethods, RedrawTakesNewPaletteColoursAndPicturesReportTheirLoad) {
  // A palette change reaches the drawing pens through the redraw that SetRGBEntry runs.
  int fg = static_cast<int>((vidDrawValue(s(), static_cast<uint32_t>(s()->curAttr)) >> 24) & 0xF);
  // The entry changed is the one the current drawing attribute uses for its foreground, found
  // above; changing another entry would leave fgRGB as it was.
  script().SetRGBEntry(fg, 0x0A0B0C);
  EXPECT_EQ(s()->vid.fgRGB, static_cast<COLORREF>(0x0A0B0C));
  const std::string picture = std::string(ZEL_SOURCE_DIR) + "/tests/lib/util/data/pictures/rgb24.pcx";
  EXPECT_TRUE(call(172, {Variant::fromText(picture), Variant::fromLong(1)}).asBool());
  EXPECT_NE(s()->vid.bgPicture, nullptr);
  // A load that fails also drops the picture shown before, so the pointer must be null afterwards
  // and not still name the old one.
  EXPECT_FALSE(script().SetBackgroundImage(picture + ".missing", 1));
  EXPECT_EQ(s()->vid.bgPicture, nullptr);
  // Loads a picture again, so the empty name below has something to remove. Removing it counts as
  // success.
  EXPECT_TRUE(script().SetBackgroundImage(picture, 2));
  EXPECT_TRUE(script().SetBackgroundImage("", 0));  // no picture
  EXPECT_EQ(s()->vid.bgPicture, nullptr);
}

TEST_F(ScriptMethods, CaptureElevenWritesScrollBackInRingOrderThenTheScreen) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const int rows = s()->rows, cols = s()->cols;
  // Cuts the screen's text into rows of exactly cols characters, trailing blanks included; the + 1
  // steps over each row's line feed.
  auto screenLines = [&] {
    std::vector<std::string> out;
    std::string text = tetest::screenText(s());
    for (int r = 0; r < rows; ++r) out.push_back(text.substr(static_cast<size_t>(r) * (cols + 1), cols));
    return out;
  };
  auto fileLines = [&](const std::string &path) {
    std::vector<std::string> out;
    std::string text = readFile(path), line;
    std::stringstream ss(text);
    while (std::getline(ss, line)) out.push_back(line);
    // getline gives the same last line with or without a line feed after it, so the file's final
    // line end is checked here.
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    return out;
  };
  // Without scroll-back: only the screen rows.
  sbFree(s());
  host(control.get(), "\x1b[Hrow one\r\nrow two");
  const std::string first = dir.file("screen.txt");
  EXPECT_EQ(script().Capture(11, first), 0);
  EXPECT_EQ(fileLines(first), screenLines());
  EXPECT_EQ(fileLines(first)[1].substr(0, 7), "row two");
  // A store of three lines that has wrapped: its oldest line first.
  ASSERT_EQ(sbinit(s(), 3), 0);
  script().Cls();
  script().Display(u"\x1b[H");
  // Each of the rows + 6 lines ends with a line feed, so rows + 7 lines are needed with the
  // cursor's own. That scrolls L1 to L7 off the top, and the store of three keeps L5, L6 and L7.
  for (int i = 1; i <= rows + 6; ++i) host(control.get(), "L" + std::to_string(i) + "\r\n");
  ASSERT_EQ(s()->sbCount, 3);
  const std::string second = dir.file("both.txt");
  EXPECT_EQ(call(174, {Variant::fromLong(11), Variant::fromText(second)}).asLong(), 0);
  auto lines = fileLines(second);
  ASSERT_EQ(lines.size(), static_cast<size_t>(3 + rows));
  for (int i = 0; i < 3; ++i) {
    std::string want = "L" + std::to_string(5 + i);
    // The blank after the number is compared too, so "L5" does not match a line such as "L50".
    EXPECT_EQ(lines[i].substr(0, want.size() + 1), want + " ") << i;
    // Scroll-back lines are written at the store's full line length, with their trailing blanks.
    EXPECT_EQ(lines[i].size(), static_cast<size_t>(s()->sbLineLen));
  }
  std::vector<std::string> tail(lines.begin() + 3, lines.end());
  EXPECT_EQ(tail, screenLines());
  // A file that cannot be opened.
  EXPECT_EQ(script().Capture(11, dir.file("no/such/folder/x.txt")), -1);
  EXPECT_EQ(script().Capture(11, ""), -1);
}

TEST_F(ScriptMethods, CaptureRequestsStartAndStopTheCaptureWithEvents) {
  TempDir dir;
  const std::string file = dir.file("capture.txt");
  {
    tetest::TraceCapture trace(TRACE_CAPTURE | TRACE_FAIL);
    // Request 2 only names the file. Request 7 starts the capture and 9 stops it, and those two
    // raise the two events counted below.
    EXPECT_EQ(script().Capture(2, file), 0);  // capture to this file, created anew
    EXPECT_EQ(script().Capture(7, ""), 0);    // on
    EXPECT_EQ(s()->captureState, CAPTURE_ON);
    host(control.get(), "abc\r\n");
    EXPECT_EQ(script().Capture(9, ""), 0);  // off: the file is closed
    EXPECT_EQ(s()->captureState, CAPTURE_OFF);
    EXPECT_EQ(script().Capture(99, ""), 0);  // unknown request: error 2069, still 0
    std::string t = trace.text();
    EXPECT_NE(t.find("CTecontrolCtrl::Capture with nType = 2, pszFile = " + file), std::string::npos);
    EXPECT_NE(t.find("sl_capture:250 error 2069"), std::string::npos);
  }
  // Read after request 9 has closed the file. The host's CR LF stands in it as a single line feed.
  EXPECT_EQ(readFile(file), "abc\n");
  ASSERT_EQ(events.count(3), 2);
  std::vector<std::string> on, off;
  // The first event 3 fills on and the second fills off, since on is no longer empty by then. Its
  // first argument is -1 for a start and 0 for a stop.
  for (auto &e : events.events) {
    if (e.first != 3) continue;
    (on.empty() ? on : off) = e.second;
  }
  EXPECT_EQ(on[0], "-1");
  EXPECT_EQ(off[0], "0");
}

TEST_F(ScriptMethods, GetExeReadsTheRegisteredOpenCommandAsText) {
  TempDir dir;
  // The registry is written beneath this folder. As it is declared after the folder, the variable
  // is restored before the folder is removed.
  EnvSetting config("XDG_CONFIG_HOME", dir.path);
  using plat::com::ClassRegistry;
  const std::string open = "\\shell\\open\\command";
  ASSERT_TRUE(ClassRegistry::setValue(".txt" + open, "", "/usr/bin/editor --new %1"));
  ASSERT_TRUE(ClassRegistry::setValue(".q" + open, "", "\"/opt/q app/q\" %1"));  // quoted: blanks kept
  ASSERT_TRUE(ClassRegistry::createKey(".log" + open));  // a command key without a value
  // Here the extension's default value names a file type, and the open command is looked up under
  // that type instead.
  ASSERT_TRUE(ClassRegistry::setValue(".doc", "", "DocFile"));
  ASSERT_TRUE(ClassRegistry::setValue("DocFile" + open, "", "\"/opt/my app/bin/view\" \"%1\""));
  ASSERT_TRUE(ClassRegistry::setValue(".md", "", "MdFile"));
  ASSERT_TRUE(ClassRegistry::setValue("MdFile" + open, "", "/usr/bin/viewer %1"));
  // Names a file type that has no key, so the look-up ends with an empty text.
  ASSERT_TRUE(ClassRegistry::setValue(".cls", "", "Missing"));
  // 91 characters with the dot: a type this long gives an empty answer although a command is
  // registered for it. The same goes below for a command of 125 characters.
  const std::string longType = "." + std::string(90, 'x');
  ASSERT_TRUE(ClassRegistry::setValue(longType + open, "", "/bin/long"));
  ASSERT_TRUE(ClassRegistry::setValue(".big" + open, "", "/bin/" + std::string(120, 'b')));
  // An unquoted command ends at its first blank, a quoted one at its closing quote, and the quotes
  // stay in the answer. A command key without a value gives back the type itself, as for ".log".
  struct Case {
    std::string type, expected;
  } cases[] = {
      {".txt", "/usr/bin/editor"}, {".q", "\"/opt/q app/q\""}, {".log", ".log"}, {".doc", "\"/opt/my app/bin/view\""},
      {".md", "/usr/bin/viewer"},  {".none", ""},    {".cls", ""},
      {longType, ""},              {".big", ""},     {"", ""},
  };
  for (auto &k : cases) EXPECT_EQ(TeScriptMethods::GetExe(k.type), k.expected) << k.type;
  EXPECT_EQ(call(235, {Variant::fromText(".md")}).asText(), "/usr/bin/viewer");
}

TEST_F(ScriptMethods, GetPathSearchesThePlacesInTheGivenOrder) {
  TempDir dir;
  std::ofstream(dir.file("tool.dat")) << "x";
  // PATH now holds nothing but the test's folder. This object must be declared after dir: it is
  // then destroyed first, and the shell that removes the folder finds rm on the restored PATH.
  EnvSetting path("PATH", dir.path);
  const std::string found = dir.file("tool.dat");
  // Each letter names a place, in either case. A place without the file passes the search on, as
  // in "UP", but an unknown letter gives an empty answer even when a later place has the file, as
  // in "XP".
  struct Case {
    std::string file, places, expected;
  } cases[] = {
      {"tool.dat", "P", found},     {"tool.dat", "p", found},      {"tool.dat", "UP", found},
      {"tool.dat", "XP", ""},       {"tool.dat", "", ""},          {"absent.dat", "PSU", ""},
      {std::string(120, 'n'), "P", ""},
  };
  for (auto &k : cases) EXPECT_EQ(TeScriptMethods::GetPath(k.file, k.places), k.expected) << k.places;
  EXPECT_EQ(call(236, {Variant::fromText("tool.dat"), Variant::fromText("P")}).asText(), found);
}

TEST_F(ScriptMethods, MembersWithoutWorkAnswerWithoutTheNotImplementedTrace) {
  // Every trace class is on, so a "not implemented" message from one of these members could not go
  // unseen.
  tetest::TraceCapture trace(TRACE_ALL);
  call(246);                                 // CreateNoConnection
  call(247, {Variant::fromText("file")});    // ReplayCapture
  EXPECT_EQ(call(205).asLong(), -1);         // MdmStat without a connection
  call(228);                                 // Break, InterruptProcess, Flush without one
  call(278);
  call(227);
  EXPECT_EQ(trace.text().find("is not implemented"), std::string::npos);
  // Xmit refuses a null text.
  VARIANT nullText;
  // Built by hand to get a text variant whose pointer is null. It owns nothing, so it needs no
  // clearing.
  VariantInit(&nullText);
  nullText.vt = VT_BSTR;
  nullText.bstrVal = nullptr;
  DISPPARAMS p{&nullText, 1};
  Variant r;
  // The call itself succeeds; the refusal is in the member's return value, -1.
  ASSERT_EQ(control->Invoke(190, DISPATCH_METHOD, &p, r.get()), S_OK);
  EXPECT_EQ(r.asLong(), -1);
}

TEST_F(ScriptMethods, SendsReachALoopbackTelnetHost) {
  // A local object, destroyed before TearDown runs, which is why the test disconnects at its end.
  scripttest::LoopbackHost peer;
  ASSERT_GT(peer.port(), 0);
  control->m_connectionType = 0;
  control->m_node = "127.0.0.1";
  control->m_netPort = peer.port();
  // A result of 0 means only that connecting has begun. Event 1 arrives through the message loop,
  // so the loop must run before anything is sent.
  ASSERT_EQ(control->Connect(), 0);
  ASSERT_EQ(plat::runLoopUntil([&] { return events.count(1) > 0; }, 10000), plat::LoopEnd::Done);
  // Xmit: the text and its byte count.
  EXPECT_EQ(call(190, {Variant::fromText("hello")}).asLong(), 5);
  EXPECT_TRUE(peer.waitForData("hello"));
  // SendKey: characters and named keys through the key queue (up is ESC [ A here).
  EXPECT_EQ(call(249, {Variant::fromText("ab<up>z")}).asLong(), 0);
  EXPECT_TRUE(peer.waitForData("ab\x1b[Az"));
  // Break and the interrupt are the telnet commands BRK and IP.
  call(228);
  EXPECT_TRUE(peer.waitForCommand(243));
  call(278);
  EXPECT_TRUE(peer.waitForCommand(244));
  EXPECT_EQ(script().MdmStat(), -1);  // a telnet connection reports no modem status
  call(227);                          // Flush with a connection
  // Sending again after Flush shows that it left the connection open and usable.
  EXPECT_EQ(call(190, {Variant::fromText("after")}).asLong(), 5);
  EXPECT_TRUE(peer.waitForData("after"));
  control->Disconnect();
}
