// Window state and position, scroll bars, message boxes, the clipboard and memory blocks.
#include "platform/ui/sysui.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/draw/gdi.h"
#include "platform/notify.h"
#include "platform/ui/window.h"

namespace {

// Exercises the window, scroll bar, memory block, clipboard, message box and system value calls
// directly, checking return values along with the state they leave behind. A small guard owns each
// test window and destroys it at the end of its scope, which also lets a test keep a handle that
// has gone stale. The clipboard tests build on the memory blocks: text is copied into a block, the
// clipboard takes the block over, and its size afterwards tells whether it was freed. The message
// box and clipboard tests use further threads, joined before their results are read.
struct Win {
  HWND h;
  Win(int x, int y, int w, int hgt, HWND parent = nullptr)
      : h(CreateWindow(nullptr, "w", parent ? WS_CHILD : 0, x, y, w, hgt, parent, nullptr)) {}
  ~Win() { DestroyWindow(h); }
};

TEST(WindowPlacement, SetWindowPosKeepsWhatTheFlagsProtect) {
  Win w(10, 20, 300, 200);
  ASSERT_TRUE(IsWindow(w.h));
  // Flags protect the position, the size or both. From (10, 20) sized 300 by 200, a call with (5,
  // 6) and 100 by 50 gives 5 + 100 = 105 on the right when both apply, 10 + 100 = 110 when the
  // move is barred, and 5 + 300 = 305 when the sizing is.
  struct Case {
    UINT flags;
    RECT want;
  } cases[] = {
      {SWP_NOZORDER, {5, 6, 105, 56}},
      {SWP_NOMOVE, {10, 20, 110, 70}},
      {SWP_NOSIZE, {5, 6, 305, 206}},
      {SWP_NOMOVE | SWP_NOSIZE, {10, 20, 310, 220}},
  };
  for (const Case &c : cases) {
    // Puts the window back first, so no case depends on what the one before it left.
    MoveWindow(w.h, 10, 20, 300, 200, FALSE);
    EXPECT_TRUE(SetWindowPos(w.h, nullptr, 5, 6, 100, 50, c.flags));
    RECT r;
    GetWindowRect(w.h, &r);
    EXPECT_TRUE(EqualRect(&r, &c.want)) << c.flags << ": " << r.left << "," << r.top << "," << r.right << ","
                                        << r.bottom;
  }
  EXPECT_FALSE(SetWindowPos(nullptr, nullptr, 0, 0, 1, 1, 0));
}

TEST(WindowPlacement, MinimiseMaximiseRestoreAndStaleHandles) {
  HWND stale;
  {
    Win w(0, 0, 100, 100);
    stale = w.h;
    // The steps run on one window and build on each other: SW_SHOW leaves a minimised window
    // minimised, and SW_HIDE does not undo maximising.
    struct Step {
      int cmd;
      BOOL iconic, zoomed;
    } steps[] = {{SW_MINIMIZE, TRUE, FALSE},      {SW_SHOW, TRUE, FALSE},     {SW_RESTORE, FALSE, FALSE},
                 {SW_MAXIMIZE, FALSE, TRUE},      {SW_HIDE, FALSE, TRUE},     {SW_SHOWMINIMIZED, TRUE, FALSE},
                 {SW_SHOWNORMAL, FALSE, FALSE}};
    for (const Step &s : steps) {
      ShowWindow(w.h, s.cmd);
      EXPECT_EQ(IsIconic(w.h), s.iconic) << s.cmd;
      EXPECT_EQ(IsZoomed(w.h), s.zoomed) << s.cmd;
    }
    // Leaves the window maximised when it is destroyed, so IsZoomed on the stale handle would
    // answer TRUE if the old state were still reachable.
    ShowWindow(w.h, SW_MAXIMIZE);
  }
  EXPECT_FALSE(IsZoomed(stale));
  EXPECT_FALSE(IsIconic(stale));
}

TEST(WindowPlacement, ScreenToClientSubtractsEveryAncestorsOrigin) {
  Win top(100, 50, 400, 300);
  Win child(10, 20, 100, 100, top.h);
  // The child's origin on the screen is (100 + 10, 50 + 20) = (110, 70), so (150, 100) becomes
  // (40, 30). A point left of or above the window gives negative values, as the second conversion
  // shows.
  POINT p{150, 100};
  ASSERT_TRUE(ScreenToClient(child.h, &p));
  EXPECT_EQ(p.x, 40);
  EXPECT_EQ(p.y, 30);
  POINT q{90, 40};
  ASSERT_TRUE(ScreenToClient(top.h, &q));
  EXPECT_EQ(q.x, -10);
  EXPECT_EQ(q.y, -10);
  EXPECT_FALSE(ScreenToClient(nullptr, &q));
}

TEST(WindowPlacement, InvalidateRgnAddsTheRegionsBoundsClippedToTheClient) {
  Win w(0, 0, 200, 100);
  // CombineRgn writes into a region that already exists, hence the empty third one. The bounds of
  // the union are (10, 10) to (300, 60), and the client width of 200 cuts the right edge.
  HRGN a = CreateRectRgn(10, 10, 20, 20), b = CreateRectRgn(50, 40, 300, 60), u = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(u, a, b, RGN_OR);
  // Clears what creating the window left to repaint; otherwise the update rectangle would hold
  // more than the region added next.
  ValidateRect(w.h, nullptr);
  ASSERT_TRUE(InvalidateRgn(w.h, u, FALSE));
  RECT r;
  ASSERT_TRUE(GetUpdateRect(w.h, &r, FALSE));
  RECT want{10, 10, 200, 60};
  EXPECT_TRUE(EqualRect(&r, &want));
  ValidateRect(w.h, nullptr);
  ASSERT_TRUE(InvalidateRgn(w.h, nullptr, FALSE));  // null: everything
  GetUpdateRect(w.h, &r, FALSE);
  RECT all{0, 0, 200, 100};
  EXPECT_TRUE(EqualRect(&r, &all));
  for (HRGN g : {a, b, u}) DeleteObject(g);
}

TEST(ScrollBars, PositionStaysInTheRangeAndEachBarKeepsItsOwnState) {
  Win w(0, 0, 100, 100);
  EXPECT_EQ(GetScrollPos(w.h, SB_VERT), 0);
  EXPECT_TRUE(SetScrollRange(w.h, SB_VERT, 0, 10, FALSE));
  EXPECT_EQ(SetScrollPos(w.h, SB_VERT, 7, TRUE), 0);  // returns the previous position
  EXPECT_EQ(SetScrollPos(w.h, SB_VERT, 99, TRUE), 7);
  EXPECT_EQ(GetScrollPos(w.h, SB_VERT), 10);          // clamped to the range
  EXPECT_TRUE(SetScrollRange(w.h, SB_VERT, 0, 4, FALSE));
  EXPECT_EQ(GetScrollPos(w.h, SB_VERT), 4);           // a smaller range pulls the position in
  EXPECT_EQ(GetScrollPos(w.h, SB_HORZ), 0);
  EXPECT_TRUE(ShowScrollBar(w.h, SB_BOTH, TRUE));
  EXPECT_TRUE(plat::scrollBarState(w.h, SB_HORZ).shown);
  EXPECT_TRUE(ShowScrollBar(w.h, SB_VERT, FALSE));
  EXPECT_FALSE(plat::scrollBarState(w.h, SB_VERT).shown);
  EXPECT_TRUE(plat::scrollBarState(w.h, SB_HORZ).shown);
  // SB_CTL names a scroll bar control and not one of the window's own bars, so it is refused, as
  // is the unknown bar 7 below.
  EXPECT_FALSE(ShowScrollBar(w.h, SB_CTL, TRUE));
  EXPECT_FALSE(SetScrollRange(w.h, 7, 0, 1, FALSE));
  EXPECT_EQ(SetScrollPos(nullptr, SB_VERT, 3, FALSE), 0);
}

TEST(MemoryBlocks, LockCountsSizesAndStaleHandlesFail) {
  HGLOBAL h = GlobalAlloc(GHND, 16);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 16u);
  auto *p = static_cast<unsigned char *>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[15], 0);  // zero-filled
  // Four bytes, so the closing zero goes along with the three letters.
  std::memcpy(p, "abc", 4);
  // A second lock gives the same address and raises the count to two, which is why the first
  // unlock below still answers TRUE.
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_TRUE(GlobalUnlock(h));    // one lock left
  EXPECT_FALSE(GlobalUnlock(h));   // now unlocked
  EXPECT_FALSE(GlobalUnlock(h));   // not locked at all
  EXPECT_STREQ(static_cast<char *>(GlobalLock(h)), "abc");
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);
  // The freed handle is recognised, even when its slot is taken again.
  HGLOBAL again = LocalAlloc(LMEM_MOVEABLE, 8);
  EXPECT_NE(again, h);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  // GlobalFree answers null on success and gives the handle back on failure, so a second free is
  // told apart from the first.
  EXPECT_EQ(GlobalFree(h), h);
  EXPECT_EQ(GlobalLock(reinterpret_cast<HGLOBAL>(uintptr_t{0x12345678})), nullptr);
  EXPECT_NE(LocalLock(again), nullptr);
  EXPECT_FALSE(LocalUnlock(again));
  EXPECT_EQ(LocalFree(again), nullptr);
  EXPECT_EQ(GlobalLock(GlobalAlloc(GMEM_MOVEABLE, 0)), nullptr);  // an empty block has no memory
}

// The size is in bytes and has to include the text's closing zero. The caller owns the block until
// SetClipboardData accepts it.
HGLOBAL textBlock(const void *data, size_t n) {
  HGLOBAL h = GlobalAlloc(GHND, n);
  std::memcpy(GlobalLock(h), data, n);
  GlobalUnlock(h);
  return h;
}

std::u16string wideText(HANDLE h) {
  auto *p = static_cast<const char16_t *>(GlobalLock(h));
  // A null lock gives an empty text, so a missing format shows up as a failed comparison and not
  // as a crash.
  std::u16string t = p ? p : u"";
  GlobalUnlock(h);
  return t;
}

TEST(Clipboard, TextFormatsStandInForEachOtherAndOwnershipPasses) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL text = textBlock("h\xe9llo", 6);
  EXPECT_EQ(SetClipboardData(CF_TEXT, text), text);
  // Only CF_TEXT was set; the other two are offered because the clipboard can convert from it.
  // Format 2 is no text format and stays absent.
  for (UINT f : {CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT}) EXPECT_TRUE(IsClipboardFormatAvailable(f)) << f;
  EXPECT_FALSE(IsClipboardFormatAvailable(2));
  EXPECT_EQ(GetClipboardData(CF_TEXT), text);
  EXPECT_EQ(wideText(GetClipboardData(CF_UNICODETEXT)), u"h\u00e9llo");
  EXPECT_EQ(GetClipboardData(2), nullptr);
  // A Unicode text set next replaces what was converted from the old text, not what was set.
  const char16_t w[] = u"a\u20acb";
  HGLOBAL wide = textBlock(w, sizeof w);
  SetClipboardData(CF_UNICODETEXT, wide);
  EXPECT_EQ(wideText(GetClipboardData(CF_UNICODETEXT)), u"a\u20acb");
  EXPECT_EQ(GetClipboardData(CF_TEXT), text);
  // Emptying frees every block the clipboard owns.
  ASSERT_TRUE(EmptyClipboard());
  // A freed block reports size 0, which is how the test sees that the clipboard owned both blocks
  // and released them.
  EXPECT_EQ(GlobalSize(text), 0u);
  EXPECT_EQ(GlobalSize(wide), 0u);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(SetClipboardData(CF_TEXT, textBlock("x", 2)), nullptr);  // not open
}

TEST(Clipboard, OneThreadHasItOpenAtATime) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, textBlock(u"\u20ac", 4));
  BOOL otherOpen = TRUE;
  // The thread is joined at once, so its attempt falls within the time this thread holds the
  // clipboard open.
  std::thread([&] { otherOpen = OpenClipboard(nullptr); }).join();
  EXPECT_FALSE(otherOpen);
  CloseClipboard();
  std::string got;
  std::thread([&] {
    if (!OpenClipboard(nullptr)) return;
    // The text is copied into the string before EmptyClipboard frees the block it came from.
    got = static_cast<char *>(GlobalLock(GetClipboardData(CF_TEXT)));
    EmptyClipboard();
    CloseClipboard();
  }).join();
  // The euro sign has no counterpart in the converted CF_TEXT here and comes out as a question
  // mark.
  EXPECT_EQ(got, "?");
}

TEST(MessageBox, GoesToTheNoticeServiceAndNeverWaitsForTheUser) {
  std::mutex mu;
  std::vector<plat::Notice> seen;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The presenter blocks until the promise is kept, standing for a user who does not answer. It
  // has to run on another thread than the caller of MessageBoxW, and the mutex guards the list the
  // two sides share.
  plat::setNoticePresenter([&](const plat::Notice &n) {
    released.wait();  // the user has not answered yet
    std::lock_guard<std::mutex> g(mu);
    seen.push_back(n);
  });
  struct Case {
    UINT type;
    // The answer is the default button of the set: the first one unless MB_DEFBUTTON2 or
    // MB_DEFBUTTON3 picks another, so Yes/No with the second as default gives IDNO.
    int result;
  } cases[] = {{MB_OK, IDOK},
               {MB_YESNO | MB_ICONQUESTION, IDYES},
               {MB_YESNO | MB_DEFBUTTON2, IDNO},
               {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
               {MB_RETRYCANCEL | MB_ICONHAND, IDRETRY}};
  for (const Case &c : cases) {
    int r = -1;
    // The promise is kept only after the loop, so a MessageBoxW that waited for its notice would
    // never let this join return.
    std::thread([&] { r = MessageBoxW(nullptr, u"Disk full", u"Capture", c.type); }).join();
    EXPECT_EQ(r, c.result) << c.type;
  }
  release.set_value();
  ASSERT_TRUE(plat::waitNoticesShown(5000));
  {
    std::lock_guard<std::mutex> g(mu);
    ASSERT_EQ(seen.size(), std::size(cases));
    EXPECT_EQ(seen[0].caption, "Capture");
    EXPECT_EQ(seen[0].text, "Disk full");
    // The fifth case carried MB_ICONHAND, which the notice service receives as an error icon.
    EXPECT_EQ(seen[4].icon, plat::NoticeIcon::Error);
  }
  // The presenter refers to local variables of this test, so it must be gone before they are.
  plat::setNoticePresenter(nullptr);
  EXPECT_EQ(MessageBoxW(nullptr, u"x", u"y", MB_OK), 0);  // headless: refused, not faked
}

TEST(SystemValues, CursorPositionAndCaretBlinkTimeRoundTrip) {
  plat::setCursorPos(-5, 700);
  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, -5);
  EXPECT_EQ(p.y, 700);
  EXPECT_FALSE(GetCursorPos(nullptr));
  // The blink time outlives the test, so the old value is kept here and put back below.
  UINT was = GetCaretBlinkTime();
  EXPECT_TRUE(SetCaretBlinkTime(65535));
  EXPECT_EQ(GetCaretBlinkTime(), 65535u);
  // Zero is refused and the earlier value stays in force.
  EXPECT_FALSE(SetCaretBlinkTime(0));
  EXPECT_EQ(GetCaretBlinkTime(), 65535u);
  SetCaretBlinkTime(was);
  EXPECT_GT(GetSystemMetrics(SM_CXVSCROLL), 0);
  EXPECT_EQ(GetSystemMetrics(-1), 0);
  EXPECT_NE(GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
}

}  // namespace
