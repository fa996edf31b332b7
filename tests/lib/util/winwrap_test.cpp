// The w32 seam: each forwarder reaches the platform function with its arguments unchanged.
#include "util/winwrap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/notify.h"

namespace {

TEST(WinWrap, SystemValuesAreThePlatformsForEveryIndex) {
  for (int i : {SM_CXSCREEN, SM_CYSCREEN, SM_CXVSCROLL, SM_CYHSCROLL, SM_CXHTHUMB, SM_CXDOUBLECLK, 9999}) {
    EXPECT_EQ(w32GetSystemMetrics(i), GetSystemMetrics(i)) << i;
  }
  for (int i : {COLOR_WINDOW, COLOR_BTNFACE, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, COLOR_HIGHLIGHT, 77})
    EXPECT_EQ(w32GetSysColor(i), GetSysColor(i)) << i;
  plat::setCursorPos(12, 34);
  POINT p{};
  EXPECT_TRUE(w32GetCursorPos(&p));
  EXPECT_EQ(p.x, 12);
  EXPECT_EQ(p.y, 34);
  UINT was = GetCaretBlinkTime();
  EXPECT_TRUE(w32SetCaretBlinkTime(65535));
  EXPECT_EQ(GetCaretBlinkTime(), 65535u);
  EXPECT_FALSE(w32SetCaretBlinkTime(0));
  SetCaretBlinkTime(was);
}

TEST(WinWrap, WindowStatePositionAndScrollBarsGoToTheWindow) {
  HWND top = CreateWindow(nullptr, "top", 0, 100, 100, 400, 300, nullptr, nullptr);
  HWND w = CreateWindow(nullptr, "child", WS_CHILD, 10, 10, 200, 100, top, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w32SetWindowPos(w, nullptr, 20, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  RECT r;
  GetWindowRect(w, &r);
  RECT want{20, 30, 220, 130};
  EXPECT_TRUE(w32EqualRect(&r, &want));
  POINT p{125, 135};
  EXPECT_TRUE(w32ScreenToClient(w, &p));
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 5);
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(w32IsIconic(w));
  EXPECT_FALSE(w32IsZoomed(w));
  ShowWindow(w, SW_MAXIMIZE);
  EXPECT_TRUE(w32IsZoomed(w));
  EXPECT_TRUE(w32SetScrollRange(w, SB_HORZ, 0, 50, FALSE));
  EXPECT_EQ(w32SetScrollPos(w, SB_HORZ, 60, TRUE), 0);
  EXPECT_EQ(w32GetScrollPos(w, SB_HORZ), 50);
  EXPECT_TRUE(w32ShowScrollBar(w, SB_HORZ, TRUE));
  EXPECT_TRUE(plat::scrollBarState(w, SB_HORZ).shown);
  ValidateRect(w, nullptr);
  HRGN rgn = w32CreateRectRgn(1, 2, 3, 4);
  EXPECT_TRUE(w32InvalidateRgn(w, rgn, FALSE));
  RECT u;
  EXPECT_TRUE(w32GetUpdateRect(w, &u, FALSE));
  RECT box{1, 2, 3, 4};
  EXPECT_TRUE(w32EqualRect(&u, &box));
  w32DeleteObject(rgn);
  DestroyWindow(w);
  DestroyWindow(top);
}

TEST(WinWrap, ClipboardTextThroughMemoryBlocks) {
  HGLOBAL h = w32GlobalAlloc(GHND, 6);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(w32GlobalSize(h), 6u);
  std::memcpy(w32GlobalLock(h), "hello", 6);
  EXPECT_FALSE(w32GlobalUnlock(h));
  ASSERT_TRUE(w32OpenClipboard(nullptr));
  EmptyClipboard();
  EXPECT_EQ(w32SetClipboardData(CF_TEXT, h), h);
  EXPECT_TRUE(w32IsClipboardFormatAvailable(CF_UNICODETEXT));
  HANDLE wide = w32GetClipboardData(CF_UNICODETEXT);
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(w32GlobalLock(wide))), u"hello");
  w32GlobalUnlock(wide);
  EmptyClipboard();
  CloseClipboard();
  HLOCAL l = w32LocalAlloc(LMEM_MOVEABLE, 4);
  EXPECT_NE(w32LocalLock(l), nullptr);
  EXPECT_FALSE(w32LocalUnlock(l));
  EXPECT_EQ(w32LocalFree(l), nullptr);
  EXPECT_EQ(w32LocalFree(l), l);  // already freed
  HGLOBAL g = w32GlobalAlloc(GMEM_MOVEABLE, 1);
  EXPECT_EQ(w32GlobalFree(g), nullptr);
  EXPECT_EQ(w32GlobalLock(g), nullptr);
}

TEST(WinWrap, MessageBoxWithoutAPresenterIsRefusedAtOnce) {
  plat::setNoticePresenter(nullptr);
  EXPECT_EQ(w32MessageBoxW(nullptr, u"text", u"caption", MB_OK), 0);
  plat::Notice got;
  plat::setNoticePresenter([&](const plat::Notice &n) { got = n; });
  EXPECT_EQ(w32MessageBoxW(nullptr, u"Line lost", u"Session", MB_OKCANCEL | MB_ICONEXCLAMATION), IDOK);
  ASSERT_TRUE(plat::waitNoticesShown(5000));
  plat::setNoticePresenter(nullptr);
  EXPECT_EQ(got.text, "Line lost");
  EXPECT_EQ(got.icon, plat::NoticeIcon::Warning);
}

}  // namespace
