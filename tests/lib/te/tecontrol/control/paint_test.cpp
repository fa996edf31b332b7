// Per-frame painting of host output: what the window shows after any batch, painted from the
// recorded damage (changed rows, counted scrolls), is exactly what a full repaint shows.
#include "te/tecontrol/control/tecontrol.h"
#include "testing.h"

#include "platform/clock.h"
#include "platform/draw/surface.h"
#include "platform/ui/window.h"
#include "support/hostile_payloads.h"

using plat::com::ComPtr;

namespace {

std::string lines(int from, int count, const char *sgr = "") {
  std::string out;
  for (int i = from; i < from + count; ++i)
    out += std::string(sgr) + "line " + std::to_string(i) + " \x1b[7mrev\x1b[0m tail" + std::string(i % 13, '.') + "\r\n";
  return out;
}

class PaintFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 1100, 420));
    ASSERT_EQ(TESetEmulation(s(), 31), 0);  // VT420
    surface = plat::windowSurface(control->hwnd());
    ASSERT_TRUE(surface);
  }
  void TearDown() override { control.reset(); }
  TESession *s() { return control->Session(); }
  // The control reads from the client side of a pump pair whose host side the test writes, on a
  // connection that is never opened; the window shows a painted screenful to start from.
  void attachPump(tetest::BrokenConnection &conn, tetest::PumpPair &pump) {
    conn.AddRef();
    auto client = std::make_unique<CTConnectionClient>(&conn);
    client->m_pDataPump = std::move(pump.client);
    control->m_pMainConn = std::move(client);
    feed(lines(0, 24));
    vidPaintDamage(s());
  }
  // The frame timer paints what is left; the window then shows what a full repaint shows.
  void expectTheFrameToShowAFullRepaint(const char *what) {
    EXPECT_EQ(plat::runLoopUntil([&] { return s()->vid.damaged == 0; }, 5000), plat::LoopEnd::Done) << what;
    surface->setRecorder(nullptr);
    const plat::Pixmap painted = *surface->pixmap();
    const plat::Pixmap full = repainted();
    EXPECT_TRUE(painted.pixels == full.pixels) << what << ": rows differ: " << differingRows(painted, full);
  }
  void detachPump() {
    control->m_pMainConn->m_pDataPump.reset();  // the pump belongs to the pair
    control->m_pMainConn.reset();
  }
  void feed(const std::string &bytes) {
    control->ReceiveBatch(reinterpret_cast<const BYTE *>(bytes.data()), static_cast<int>(bytes.size()));
  }
  plat::Pixmap repainted() {
    InvalidateRect(control->hwnd(), nullptr, FALSE);
    UpdateWindow(control->hwnd());
    return *surface->pixmap();
  }
  // Rows of the window whose pixels differ (for the failure message).
  std::string differingRows(const plat::Pixmap &a, const plat::Pixmap &b) {
    std::string out;
    const int h = std::max(1, s()->vid.cellHeight);
    int lastRow = -1;
    for (int y = 0; y < std::min(a.height, b.height); ++y)
      for (int x = 0; x < std::min(a.width, b.width); ++x)
        if (a.at(x, y) != b.at(x, y) && y / h != lastRow) {
          lastRow = y / h;
          out += std::to_string(lastRow) + " ";
          break;
        }
    return out;
  }
  ComPtr<CTecontrolCtrl> control;
  std::shared_ptr<plat::Surface> surface;
};


// Plain text of exactly n bytes, in rows of 80 (CR LF included).
std::string plainText(size_t n) {
  std::string out;
  for (int row = 0; out.size() < n; ++row) out += std::string(78, static_cast<char>('a' + row % 26)) + "\r\n";
  out.resize(n);
  return out;
}

}  // namespace

TEST_F(PaintFixture, PixelsAfterEachBatchEqualAFullRepaint) {
  struct Case {
    const char *what;
    std::vector<std::string> batches;  // each is painted before the next comes
  } cases[] = {
      {"text and colours", {"\x1b[H\x1b[2J\x1b[31mred \x1b[42mon green\x1b[0m plain\r\n\x1b[1mbold\x1b[0m"}},
      {"scrolling far past a screen", {lines(0, 30), lines(30, 7, "\x1b[34m"), lines(37, 100)}},
      {"a few lines scrolled between paints", {lines(0, 24), lines(24, 1), lines(25, 3), "x\r\n"}},
      {"region scroll up and down",
       {lines(0, 24), "\x1b[5;12r\x1b[12;1H" + lines(100, 9), "\x1b[5;1H\x1bM\x1bM\x1bMtop of region", "\x1b[r"}},
      {"regions and the whole screen scrolled in turn within one batch",
       {lines(0, 24), "\x1b[5;12r\x1b[12;1H" + lines(100, 3) + "\x1b[r\x1b[24;1H" + lines(200, 2) +
                          "\x1b[3;20r\x1b[20;1H" + lines(300, 4) + "\x1b[5;12r\x1b[12;1H" + lines(400, 30) + "\x1b[r",
        "\x1b[24;1H" + lines(500, 5)}},
      {"a band scrolled past its height, then another band, within one batch",
       {lines(0, 24), "\x1b[5;12r\x1b[12;1H" + lines(100, 10) + "\x1b[r\x1b[24;1H" + lines(200, 2),
        lines(24, 30) + "\x1b[3;20r\x1b[20;1H" + lines(300, 3) + "\x1b[r\x1b[24;1H" + lines(400, 2),
        "\x1b[24;1H" + lines(500, 3)}},
      {"insert and delete lines", {lines(0, 24), "\x1b[8;1H\x1b[3L\x1b[15;1H\x1b[2M", "\x1b[3;4H\x1b[5P\x1b[2@ins"}},
      {"erases", {lines(0, 24), "\x1b[10;5H\x1b[K\x1b[12;40H\x1b[1K\x1b[20;1H\x1b[J", "\x1b[44m\x1b[3;1H\x1b[2K"}},
      {"background of the margin changes", {lines(0, 10), "\x1b[44m\x1b[2J\x1b[Hblue", "\x1b[0m\x1b[2J" + lines(0, 30)}},
      {"132 columns", {lines(0, 10), "\x1b[?3h" + lines(0, 30) + std::string(131, 'w') + "XY", "\x1b[?3l" + lines(0, 4)}},
      {"double-size lines",
       {lines(0, 24), "\x1b[3;1H\x1b#3double high\r\n\x1b#4double high\r\n\x1b#6double wide\r\n" + lines(50, 3),
        lines(60, 2)}},
      {"wrap and cursor moves", {std::string(200, 'a') + "\x1b[5;70H" + std::string(30, 'b') + "\x1b[24;80Hz\r\n\n"}},
      // A key's echo paints only the cells about it: each batch below changes a cell or two.
      {"single cells typed and overwritten among other attributes",
       {"\x1b[5;1H\x1b[1mbold\x1b[0m\x1b[3mitalic\x1b[0m\x1b[4munder\x1b[0m \x1b[7mrev\x1b[0m \x1b[9mgone\x1b[0m end",
        "a", "b", "\x1b[5;3HX", "\x1b[1mY", "\x1b[0m\x1b[7mZ", "\x1b[0m\x1b[5;9H\x1b[3mW", "\x1b[0m\x08 ",
        "\x1b[5;20H\x1b[1m\x1b[4m\x1b[3mQ", "\x1b[0m\x1b[5;26H ", "\x1b[5;1H ", "\x1b[5;79Hyz", "q", "\x1b[24;80H\x1b[7mr",
        "\x1b[0m\x1b[1;1H\x1b[44mb\x1b[0m", "\x1b[1;2Hc\x08\x08d", "\x1b[6;1H\x1b(0lqk\x1b(B", "\x1b[6;2Hx"}},
      {"single cells in both blink phases",
       {"\x1b[7;1Hsteady \x1b[5mblink\x1b[0m steady", "\x1b[7;9H\x1b[5mI\x1b[0m", "\x1b[7;13HJ", "\x1b[7;6Hk"}},
  };
  for (const Case &c : cases) {
    feed("\x1b[r\x1b[0m\x1b[?3l\x1b[H\x1b[2J");
    vidPaintDamage(s());
    for (size_t i = 0; i < c.batches.size(); ++i) {
      feed(c.batches[i]);
      vidPaintDamage(s());
      const plat::Pixmap painted = *surface->pixmap();
      const plat::Pixmap full = repainted();
      ASSERT_EQ(painted.width, full.width);
      EXPECT_TRUE(painted.pixels == full.pixels)
          << c.what << ", batch " << i << ": rows differ: " << differingRows(painted, full);
    }
  }
}

TEST_F(PaintFixture, AFloodOfLinesScrollsWithOneCopyPerPaint) {
  std::string alternating;
  for (int i = 0; i < 60; ++i)
    alternating += "\x1b[1;23r\x1b[23;1H\n" + lines(i, 1, "\x1b[33m") + "\x1b[r\x1b[24;1H" + lines(100 + i, 1);
  struct Case {
    const char *what;
    std::string flood;
  } cases[] = {
      {"the whole screen", lines(24, 200, "\x1b[32m")},
      {"a region and the whole screen in turn", alternating},
      {"the alternate screen and back, with output on both",
       lines(24, 5) + "\x1b[?1049h" + lines(300, 30, "\x1b[36m") + "\x1b[?1049l" + lines(29, 3) + "\x1b[?47h" +
           lines(400, 2) + "\x1b[?47l"},
  };
  for (const Case &c : cases) {
    feed("\x1b[r\x1b[0m\x1b[H\x1b[2J" + lines(0, 24));
    vidPaintDamage(s());
    plat::DrawRecorder rec;
    surface->setRecorder(&rec);
    feed(c.flood);
    EXPECT_TRUE(rec.ops().empty()) << c.what << ": nothing is drawn before the paint";
    vidPaintDamage(s());
    int scrolls = 0;
    for (const plat::DrawOp &op : rec.ops()) scrolls += op.kind == plat::DrawOp::Scroll;
    EXPECT_LE(scrolls, 1) << c.what;
    surface->setRecorder(nullptr);
    const plat::Pixmap painted = *surface->pixmap();
    const plat::Pixmap full = repainted();
    EXPECT_TRUE(painted.pixels == full.pixels) << c.what << ": rows differ: " << differingRows(painted, full);
  }
}

TEST_F(PaintFixture, SelectionAndBlinkStayRightAcrossPaints) {
  feed(lines(0, 24) + "\x1b[5mblinking\x1b[0m");
  vidPaintDamage(s());
  // A selection inverts the painted pixels; output afterwards clears it before painting.
  TESelectRegion(s(), 2, 3, 10, 4);
  feed("\x1b[4;1Hover the selection");
  EXPECT_EQ(s()->vid.selShown, 0);
  vidPaintDamage(s());
  EXPECT_TRUE(surface->pixmap()->pixels == repainted().pixels);
  // In the hidden phase of blinking, a row painted again keeps its blinking cells hidden.
  TESetBlink(s(), reinterpret_cast<void *>(1));
  s()->blinkCounter = 0;
  TEBlinkTick(s());  // counter 1: hidden
  const plat::Pixmap hidden = *surface->pixmap();
  feed("\x1b[24;30Hmore");
  vidPaintDamage(s());
  feed("\x1b[24;30H    ");
  vidPaintDamage(s());
  EXPECT_TRUE(surface->pixmap()->pixels == hidden.pixels) << differingRows(*surface->pixmap(), hidden);
  TESetBlink(s(), nullptr);
}

// A window nobody sees draws nothing for host output; whatever it was asked to paint meanwhile
// (part of it), once shown it looks exactly like a full repaint.
TEST_F(PaintFixture, AHiddenWindowDrawsNothingAndIsRightWhenShownAgain) {
  feed(lines(0, 24));
  vidPaintDamage(s());
  ShowWindow(control->hwnd(), SW_HIDE);
  plat::DrawRecorder rec;
  surface->setRecorder(&rec);
  feed(lines(24, 40, "\x1b[32m") + "\x1b[5;12r\x1b[12;1H" + lines(100, 3) + "\x1b[r");
  vidPaintDamage(s());
  EXPECT_TRUE(rec.ops().empty()) << "a hidden window drew " << rec.ops().size() << " operations, the first of kind "
                                 << (rec.ops().empty() ? -1 : rec.ops()[0].kind) << " at row " << (rec.ops().empty() ? -1 : rec.ops()[0].rect.top);
  surface->setRecorder(nullptr);
  // A paint of one corner while hidden, then more scrolling output before it is shown.
  RECT corner{0, 0, 40, 20};
  InvalidateRect(control->hwnd(), &corner, FALSE);
  SendMessage(control->hwnd(), WM_PAINT, 0, 0);
  feed(lines(200, 5));
  vidPaintDamage(s());
  ShowWindow(control->hwnd(), SW_SHOW);
  UpdateWindow(control->hwnd());
  feed(lines(300, 2));
  vidPaintDamage(s());
  const plat::Pixmap painted = *surface->pixmap();
  const plat::Pixmap full = repainted();
  EXPECT_TRUE(painted.pixels == full.pixels) << "rows differ: " << differingRows(painted, full);
}

// Painted from the glyph cell cache, every screen looks exactly as drawn without the cache:
// attributes, colours, double-size lines and 132 columns.
TEST_F(PaintFixture, CachedGlyphsPaintWhatUncachedDrawingPaints) {
  std::string colours;
  for (int fg = 30; fg <= 37; ++fg)
    for (int bg = 40; bg <= 47; ++bg) colours += "\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "mAg";
  colours += "\x1b[0m\r\n";
  const std::string attributes = "\x1b[1mbold\x1b[0m \x1b[4munder\x1b[0m \x1b[7mreverse\x1b[0m \x1b[1;4;7mall\x1b[0m "
                                 "\x1b[5mblink\x1b[0m \x1b[8mhidden\x1b[0m \x1b[1;33;44mbold yellow\x1b[0m\r\n";
  struct Case {
    const char *what;
    std::string screen;
  } cases[] = {
      {"colours and attributes", lines(0, 10) + colours + attributes + colours},
      {"double-size lines",
       lines(0, 5) + "\x1b#3\x1b[1;31mdouble high\r\n\x1b#4double high\r\n\x1b#6\x1b[4mdouble wide\x1b[0m\r\n" +
           attributes},
      {"132 columns", "\x1b[?3h" + lines(0, 12) + colours + attributes + std::string(131, 'w') + "XY"},
      {"line drawing", "\x1b(0lqqqqk\r\nx    x\r\nmqqqqj\x1b(B\r\n" + attributes},
  };
  for (const Case &c : cases) {
    feed("\x1b[r\x1b[0m\x1b[?3l\x1b[H\x1b[2J" + c.screen);
    plat::setGlyphCacheEnabled(false);
    const plat::Pixmap direct = repainted();
    plat::setGlyphCacheEnabled(true);
    const plat::Pixmap first = repainted();  // fills the cache
    const plat::Pixmap cached = repainted();  // draws from it
    EXPECT_TRUE(first.pixels == direct.pixels) << c.what << ": rows differ: " << differingRows(first, direct);
    EXPECT_TRUE(cached.pixels == direct.pixels) << c.what << ": rows differ: " << differingRows(cached, direct);
  }
}

// The data road paints host output at once after a quiet spell; in a flood (output within
// the last frame too) a road run that empties the pump within a frame of the last paint leaves
// its output to the frame timer, so a flood that empties the pump now and then still paints a
// frame at a time. Either way the window ends up as a full repaint shows it.
TEST_F(PaintFixture, TheDataRoadPaintsAtOnceAfterAQuietSpellAndElseWithTheFrame) {
  tetest::BrokenConnection conn;
  tetest::PumpPair pump(4096);
  attachPump(conn, pump);
  struct Case {
    const char *what;
    DWORD sinceLastPaint, sinceLastOutput;
    bool keyFirst;  // a key is typed before the first run
    int lines;      // of output in each run
    bool drawnAtOnce;
    size_t bytes = 0;  // else plain text of exactly this size in each run
  } cases[] = {{"quiet spell", 1000, 1000, false, 3, true},
               {"quiet spell just after a paint", 0, 1000, false, 3, true},
               {"flood, a frame after the last paint", 1000, 0, false, 3, true},
               {"flood within a frame", 0, 0, false, 3, false},
               // The run that sends the key, and the next one, which brings its echo.
               {"flood within a frame, a key typed", 0, 0, true, 3, true},
               // More than an echo after the key: a flood the key started.
               {"flood within a frame, a key typed, a screenful each run", 0, 0, true, 200, false},
               // The window reads at most a block of 4096 bytes from the socket after a key: a
               // run just below it is the whole answer, a run of the whole block has more behind.
               {"flood within a frame, a key typed, a byte below the block", 0, 0, true, 0, true, 4095},
               {"flood within a frame, a key typed, the whole block", 0, 0, true, 0, false, 4096}};
  int n = 0;
  for (const Case &c : cases) {
    plat::DrawRecorder rec;
    surface->setRecorder(&rec);
    // Two road runs, each emptying the pump.
    for (int run = 0; run < 2; ++run) {
      // The run takes no time on the window's clock: under ASan on a loaded machine a screenful
      // can take longer than a frame, after which a frame is due.
      plat::holdTickForTest(true);
      s()->vid.lastPaintTick = GetTickCount() - c.sinceLastPaint;
      control->NoteHostOutput(GetTickCount() - c.sinceLastOutput);
      if (c.keyFirst && run == 0) control->QueueCharacter('k');
      pump.hostSends(c.bytes ? plainText(c.bytes).c_str() : lines(100 + 10 * n++, c.lines).c_str());
      control->OnHaveData();
      plat::holdTickForTest(false);
      EXPECT_EQ(!rec.ops().empty(), c.drawnAtOnce) << c.what << ", run " << run;
      EXPECT_EQ(s()->vid.damaged != 0, !c.drawnAtOnce) << c.what << ", run " << run;
      rec.clear();
    }
    // What is left shows with the frame.
    expectTheFrameToShowAFullRepaint(c.what);
  }
  detachPump();
}

// The run that sends a typed key brings no echo yet: in a flood within a frame of the last
// paint, the damage the flood left waits for its frame instead of being painted by the key's
// run; after a quiet spell it shows at once. Either way the window ends up as a full repaint.
TEST_F(PaintFixture, TheRunThatSendsAKeyLeavesAFloodsDamageToItsFrame) {
  tetest::BrokenConnection conn;
  tetest::PumpPair pump(4096);
  attachPump(conn, pump);
  struct Case {
    const char *what;
    DWORD sinceLastOutput;
    bool drawnAtOnce;
  } cases[] = {{"flood within a frame", 0, false}, {"quiet spell", 1000, true}};
  int n = 0;
  for (const Case &c : cases) {
    feed(lines(200 + 10 * n++, 3));
    ASSERT_NE(s()->vid.damaged, 0) << c.what;
    plat::DrawRecorder rec;
    surface->setRecorder(&rec);
    plat::holdTickForTest(true);  // (as above: the run takes no time on the window's clock)
    s()->vid.lastPaintTick = GetTickCount();
    control->NoteHostOutput(GetTickCount() - c.sinceLastOutput);
    control->QueueCharacter('k');
    control->OnHaveData();
    plat::holdTickForTest(false);
    EXPECT_EQ(!rec.ops().empty(), c.drawnAtOnce) << c.what;
    EXPECT_EQ(s()->vid.damaged != 0, !c.drawnAtOnce) << c.what;
    expectTheFrameToShowAFullRepaint(c.what);
  }
  detachPump();
}

// Output recorded for the frame moves the video cursor and the drawing attribute exactly as
// output drawn at once does, in every family (the cells a family draws one by one, controls
// some show as cells, runs of text at the cursor); and what the frame paints is what a full
// repaint paints.
TEST_F(PaintFixture, RecordedOutputLeavesTheVideoStateOfOutputDrawnAtOnce) {
  ComPtr<CTecontrolCtrl> drawnControl = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  ASSERT_TRUE(drawnControl->createControlWindow(0, 0, 1100, 420));
  TESession *drawn = drawnControl->Session();
  vidSetDeferred(drawn, 0);
  const std::string random = hostile::randomBytes(24 * 1024), fragments = hostile::escapeFragments(24 * 1024);
  // TTY draws the controls other than BEL, BS, HT, LF and CR as cells it does not store, which
  // moves its window's cursor away from the screen's; a tab stores spaces it does not draw (the
  // backspaces at the start of the row put the tabs in a batch of their own).
  const std::string text = lines(0, 30) + "\x07\x08\x08\tab\x08\tc\x01\x02\x1b\x7f" + std::string(100, 'w') +
                           "\r\n" + std::string(40, 'x') + "\r" + std::string(16, '\x08') + "\t\t\x01\x1b\t\x02y\r\n";
  const struct {
    const char *name;
    int emulation;
    int tabEx = 1;  // the property TabEx: a tab draws the spaces it stores
  } kEmulations[] = {{"TTY", 21},   {"TTY without TabEx", 21, 0}, {"PCTERM", 12}, {"WYSE60", 10}, {"ANSI", 7},
                     {"VT420", 31}, {"IBM3151", 19},              {"ADM1", 17},   {"TVI950", 13}};
  // Text in small batches leaves rows dirty in part between the paints; the hostile streams
  // scroll most rows whole.
  const struct {
    const char *name;
    const std::string *bytes;
    size_t batch;
  } kStreams[] = {{"text and controls", &text, 16}, {"random bytes", &random, 4096}, {"escape fragments", &fragments, 4096}};
  for (const auto &e : kEmulations)
    for (const auto &[streamName, bytes, batchSize] : kStreams) {
      SCOPED_TRACE(std::string(streamName) + " in " + e.name);
      for (TESession *t : {s(), drawn}) {
        ASSERT_EQ(TESetEmulation(t, e.emulation), 0);
        t->TabEx = e.tabEx;
      }
      // The paint compared starts from the window as the new emulation shows it.
      vidPaintDamage(s());
      repainted();
      for (size_t at = 0; at < bytes->size(); at += batchSize) {
        // Each batch comes in two, with no paint between them: the second is taken without
        // drawing where the first left the whole window to be painted.
        const std::string batch = bytes->substr(at, batchSize);
        for (const std::string &part : {batch.substr(0, batch.size() / 2), batch.substr(batch.size() / 2)}) {
          feed(part);
          drawnControl->ReceiveBatch(reinterpret_cast<const BYTE *>(part.data()), static_cast<int>(part.size()));
        }
        const TEVideo &a = s()->vid, &b = drawn->vid;
        ASSERT_EQ(a.row, b.row) << "batch at " << at;
        ASSERT_EQ(a.col, b.col) << "batch at " << at;
        ASSERT_EQ(a.pendingNewline, b.pendingNewline) << "batch at " << at;
        // The drawing attribute is the one drawing at once selected last, or none known (a block
        // taken while the whole window waited for its paint drew nothing): the next run selects it.
        ASSERT_TRUE(a.lastDrawAttr == b.lastDrawAttr || a.lastDrawAttr == ~0ull)
            << "batch at " << at << ": " << a.lastDrawAttr << " against " << b.lastDrawAttr;
        ASSERT_EQ(s()->curAttr, drawn->curAttr) << "batch at " << at;
        ASSERT_EQ(s()->curRow, drawn->curRow) << "batch at " << at;
        ASSERT_EQ(s()->curCol, drawn->curCol) << "batch at " << at;
        vidPaintDamage(s());
        const plat::Pixmap painted = *surface->pixmap();
        const plat::Pixmap full = repainted();
        ASSERT_TRUE(painted.pixels == full.pixels) << "batch at " << at << ": rows differ: " << differingRows(painted, full);
      }
      vidFlush(drawn);
      vidPaintDamage(s());
      EXPECT_EQ(s()->vid.caretX, drawn->vid.caretX);
      EXPECT_EQ(s()->vid.caretY, drawn->vid.caretY);
      for (int r = 0; r < s()->rows; ++r)
        for (int c = 0; c < s()->cols; ++c) ASSERT_EQ(scrGetCell(s(), c, r), scrGetCell(drawn, c, r)) << r << "," << c;
    }
  drawnControl.reset();
}

// TTY stores the spaces of a tab; without TabEx it draws none of them. The frame paints them
// over what the row showed, as a full repaint does.
TEST_F(PaintFixture, TtyTabsOverTextPaintTheSpacesTheyStore) {
  for (int tabEx : {0, 1}) {
    SCOPED_TRACE(tabEx ? "TabEx" : "without TabEx");
    ASSERT_EQ(TESetEmulation(s(), 21), 0);
    s()->TabEx = tabEx;
    feed("\r\n" + std::string(30, 'x') + "\r");
    vidPaintDamage(s());
    feed("\t\t");
    vidPaintDamage(s());
    const plat::Pixmap painted = *surface->pixmap();
    const plat::Pixmap full = repainted();
    EXPECT_TRUE(painted.pixels == full.pixels) << "rows differ: " << differingRows(painted, full);
  }
}

// An emulation of another page length takes other cells (PCTERM's 25 rows of 16 pixels after
// VT420's 24 of 17): the glyphs' lower pixels of the old last row lie below the new grid, where
// painting the rows never reaches.
TEST_F(PaintFixture, SwitchingToCellsOfAnotherSizePaintsTheWholeWindow) {
  auto use = [&](int number) {
    int index = 0;
    while (index < 31 && TeProperties::EmulationForIndex(index) != number) ++index;
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(control->GetIDsOfNames(u"Emulation", &id), S_OK);
    plat::ctl::Variant value = plat::ctl::Variant::fromLong(index), r;
    DISPPARAMS p{value.get(), 1};
    ASSERT_EQ(control->Invoke(id, DISPATCH_PROPERTYPUT, &p, r.get()), S_OK);
    ASSERT_EQ(s()->emulation, number);
  };
  feed(lines(0, 24));
  vidPaintDamage(s());
  for (int e : {12, 31, 12, 19, 12, 17, 12, 21, 12}) {
    SCOPED_TRACE("emulation " + std::to_string(e));
    use(e);
    feed(lines(100, 30) + "tail");
    expectTheFrameToShowAFullRepaint("after the switch");
  }
}

// DECSCNM shows the whole screen in reverse video: the blanks between and after the words and
// the window's margin turn with the text, so a letter's cell and a blank look alike behind the
// glyph (the blanks and the margin used to stay in the normal background).
TEST_F(PaintFixture, TheReversedScreenTurnsItsBlanksAndMarginToo) {
  // The pixmap as it is now (the paints draw into the surface's one).
  auto pix = [&] { return surface->pixmap(); };
  auto cellBack = [&](int row, int col) {  // the top left pixel of a cell: no glyph reaches it
    return pix()->at(s()->vid.originX + col * s()->vid.cellWidth, s()->vid.originY + row * s()->vid.cellHeight);
  };
  auto blank = [&](int row, int col) {  // the middle of a cell without text
    return pix()->at(s()->vid.originX + col * s()->vid.cellWidth + s()->vid.cellWidth / 2,
                   s()->vid.originY + row * s()->vid.cellHeight + s()->vid.cellHeight / 2);
  };
  auto margin = [&] { return pix()->at(pix()->width - 1, pix()->height - 1); };
  feed("\x1b[H\x1b[2Jab  cd\r\nline two");
  expectTheFrameToShowAFullRepaint("normal screen");
  const uint32_t normal = blank(0, 2);
  EXPECT_EQ(cellBack(0, 0), normal);
  feed("\x1b[?5h");
  expectTheFrameToShowAFullRepaint("reversed screen");
  const uint32_t reversed = cellBack(0, 0);
  EXPECT_NE(reversed, normal);
  for (auto [row, col] : {std::pair{0, 2}, {0, 3}, {0, 40}, {1, 4}, {12, 10}, {23, 79}})
    EXPECT_EQ(blank(row, col), reversed) << "blank at row " << row << ", column " << col;
  EXPECT_EQ(margin(), reversed);
  // Text written while reversed, and the way back.
  feed("\x1b[5;1Hnew words here");
  expectTheFrameToShowAFullRepaint("text on the reversed screen");
  EXPECT_EQ(blank(4, 3), reversed);
  EXPECT_EQ(cellBack(4, 0), reversed);
  feed("\x1b[?5l");
  expectTheFrameToShowAFullRepaint("normal again");
  EXPECT_EQ(blank(0, 2), normal);
  EXPECT_EQ(blank(4, 3), normal);
  EXPECT_EQ(margin(), normal);
}

// The families with fields hold whole-row fills back within a block (a host that clears and
// erases in turn writes most rows again and again before anything looks at them); a window
// whose output is recorded paints its frame after the block, from rows that hold what the
// fills wrote. Each batch of escape fragments (clears, erases, text, sends) leaves the cells a
// window drawn at once holds (which reads every cell it draws, so nothing is held there) and
// paints what a full repaint paints.
TEST_F(PaintFixture, HeldFillsOfTheFieldFamiliesPaintWhatTheScreenHolds) {
  auto other = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  ASSERT_TRUE(other->createControlWindow(0, 0, 1100, 420));
  TESession *const drawn = other->Session();
  const std::string bytes = hostile::escapeFragments(24 * 1024);
  auto feedBoth = [&](const std::string &b) {
    feed(b);
    other->ReceiveBatch(reinterpret_cast<const BYTE *>(b.data()), static_cast<int>(b.size()));
  };
  for (int emulation : {13, 17, 33}) {  // TVI950, ADM1, WYCOL
    SCOPED_TRACE("emulation " + std::to_string(emulation));
    ASSERT_EQ(TESetEmulation(s(), emulation), 0);
    ASSERT_EQ(TESetEmulation(drawn, emulation), 0);
    vidSetDeferred(drawn, 0);
    feedBoth("\x1b*");
    vidPaintDamage(s());
    ASSERT_TRUE(vidRecording(s()));
    ASSERT_FALSE(vidRecording(drawn));
    bool same = true;
    for (size_t at = 0; at < bytes.size() && same; at += 1024) {
      feedBoth(bytes.substr(at, 1024));
      // A batch that leaves the output off (ESC o) is followed by the host's output on.
      if (!s()->vid.outputOn) feedBoth("\x1bn");
      ASSERT_TRUE(s()->vid.outputOn);
      for (int r = 0; r < s()->rows && same; ++r)
        for (int c = 0; c < s()->cols && same; ++c) {
          same = scrGetCell(drawn, c, r) == scrGetCell(s(), c, r);
          EXPECT_TRUE(same) << "cell " << r << "," << c << " after byte " << at + 1024;
        }
      vidPaintDamage(s());
      const plat::Pixmap painted = *surface->pixmap();
      const plat::Pixmap full = repainted();
      same = same && painted.pixels == full.pixels;
      EXPECT_TRUE(painted.pixels == full.pixels)
          << "after byte " << at + 1024 << ": rows differ: " << differingRows(painted, full);
    }
  }
}

// A batch that comes while the whole window waits for its paint (a clear marked all of it) is
// taken without drawing: what a window keeps beside its pixels still follows the host in it (the
// bell, also right after a short run, the caret hidden and shown, the host's output off and on),
// the video cursor and the caret end where the cursor is, and the frame shows what a full
// repaint shows.
TEST_F(PaintFixture, ABatchWhileTheWholeWindowWaitsForItsPaintKeepsAllButTheDrawing) {
  const struct {
    const char *name;
    int emulation;
    const char *clear, *hide, *show, *move;
    bool outputOffOn;  // the host's ESC o and ESC n
  } kCases[] = {
      {"TVI950", 13, "\x1a", "\x1b.0", "\x1b.1", "\x1b=%(", true},
      {"WYCOL", 33, "\x1a", "\x1b.0", "\x1b.1", "\x1b=%(", true},
      {"VT420", 31, "\x1b[H\x1b[2J", "\x1b[?25l", "\x1b[?25h", "\x1b[6;9H", false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(TESetEmulation(s(), c.emulation), 0);
    std::string text;
    for (int i = 0; i < 24; ++i) text += "row " + std::to_string(i) + " of text\r\n";
    feed(text);
    vidPaintDamage(s());
    feed(c.clear);
    ASSERT_TRUE(s()->vid.dirtyAll);
    const int beeps = plat::beepCount();
    feed(std::string("after the clear\x07") + c.hide + "\r\nsecond row" + c.move + "ab\x07the last text");
    const TEVideo &v = s()->vid;
    EXPECT_EQ(v.lastDrawAttr, ~0ull) << "the batch was drawn";
    EXPECT_EQ(plat::beepCount(), beeps + 2);
    EXPECT_EQ(v.caretVisible, 0);
    EXPECT_EQ(v.cursorShape, 0);
    EXPECT_EQ(v.outputOn, 1);
    EXPECT_EQ(v.row, s()->curRow);
    EXPECT_EQ(v.col, s()->curCol);
    EXPECT_EQ(v.caretX, v.col * v.cellWidth);
    EXPECT_EQ(v.caretY, v.row * v.cellHeight);
    vidPaintDamage(s());
    const plat::Pixmap painted = *surface->pixmap();
    const plat::Pixmap full = repainted();
    EXPECT_TRUE(painted.pixels == full.pixels) << "rows differ: " << differingRows(painted, full);
    feed(c.clear);
    feed(c.show);
    EXPECT_EQ(v.caretVisible, 1);
    if (!c.outputOffOn) continue;
    // The host's output off in such a batch stays off after it; its output on paints all again.
    feed(c.clear);
    feed("hidden\x1bo");
    EXPECT_EQ(v.outputOn, 0);
    feed("\x1bnshown");
    EXPECT_EQ(v.outputOn, 1);
    vidPaintDamage(s());
    EXPECT_TRUE(surface->pixmap()->pixels == repainted().pixels);
  }
}
