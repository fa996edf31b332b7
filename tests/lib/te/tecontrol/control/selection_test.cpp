// Copying screen text to the clipboard (line endings, trimming, Unicode with surrogate pairs,
// OEM bytes, a picture of the region), the text scripts read back, pasting clipboard text to the
// host with the paste line ending, and the clipboard test.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "select_fixture.h"

using seltest::SelectFixture;

namespace {

class SelectionTest : public SelectFixture {};

// Another thread keeps the clipboard open while the object lives.
class ClipboardHolder {
 public:
  ClipboardHolder() {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> g(mu_);
      opened_ = OpenClipboard(nullptr);
      ready_ = true;
      cv_.notify_all();
      cv_.wait(g, [this] { return done_; });
      if (opened_) CloseClipboard();
    });
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [this] { return ready_; });
    EXPECT_TRUE(opened_);
  }
  ~ClipboardHolder() {
    {
      std::lock_guard<std::mutex> g(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false, done_ = false, opened_ = false;
  std::thread thread_;
};

}  // namespace

TEST_F(SelectionTest, WholeScreenCopyGivesEveryRowFollowedByCrLf) {
  put(0, 0, u"top");
  put(s->cols - 3, s->rows - 1, u"end");
  call(187, {L(-1), L(-1), L(-1), L(-1)});
  ASSERT_EQ(lastHr, S_OK);
  std::u16string text = clipboardUnits(CF_UNICODETEXT);
  std::u16string blankRow(static_cast<size_t>(s->cols), u' ');
  ASSERT_EQ(text.size(), static_cast<size_t>(s->rows) * (s->cols + 2));
  EXPECT_EQ(text.substr(0, 5), u"top  ");
  for (int r = 0; r < s->rows; ++r) EXPECT_EQ(text.substr(r * (s->cols + 2) + s->cols, 2), u"\r\n") << r;
  EXPECT_EQ(text.substr(text.size() - 5), u"end\r\n");
}

TEST_F(SelectionTest, RegionCopiesFollowTheTrimAndLineEndingRules) {
  put(0, 0, u"ab");
  put(0, 1, u"cd");
  put(0, 2, u"e f");
  struct Case {
    int x, y, w, h, options;
    UINT format;
    std::u16string expected;
  } cases[] = {
      {1, 1, 5, 2, 0x11, CF_UNICODETEXT, u"ab\r\ncd\r\n"},
      {1, 1, 5, 2, 0x01, CF_UNICODETEXT, u"ab   \r\ncd   \r\n"},
      {1, 1, 5, 1, 0x11, CF_UNICODETEXT, u"ab   "},        // one row: never trimmed, no ending
      {1, 3, 4, 2, 0x11, CF_UNICODETEXT, u"e f\r\n\r\n"},  // inner blanks stay, a blank row is empty
      {2, 1, 2, 2, 0x31, CF_OEMTEXT, u"b\r\nd\r\n"},
      {1, 1, 2, 2, 0x21, CF_OEMTEXT, u"ab\r\ncd\r\n"},
      // Cells off the screen are skipped; the row count still decides the line endings.
      {-1, 1, 4, 1, 0x01, CF_UNICODETEXT, u"ab"},
      {1, s->rows, 2, 3, 0x01, CF_UNICODETEXT, u"  \r\n"},
  };
  for (auto &k : cases) {
    setClipboardText(u"old");
    call(265, {L(k.x), L(k.y), L(k.w), L(k.h), L(k.options)});
    EXPECT_EQ(clipboardUnits(k.format), k.expected) << k.x << "," << k.y << "," << k.w << "," << k.h;
  }
}

TEST_F(SelectionTest, EmptyOrNegativeRegionsCopyNothingAndOptionsWithoutTextEmptyTheClipboard) {
  put(0, 0, u"ab");
  for (auto [w, h] : {std::pair{0, 3}, {3, 0}, {-5, 2}, {2, -1}}) {
    setClipboardText(u"kept");
    call(265, {L(1), L(1), L(w), L(h), L(1)});
    EXPECT_EQ(clipboardUnits(CF_UNICODETEXT), u"kept") << w << "x" << h;
  }
  // Huge sizes are bounded by the screen.
  call(265, {L(1), L(1), L(0x7FFFFFFF), L(1), L(1)});
  EXPECT_EQ(clipboardUnits(CF_UNICODETEXT).size(), static_cast<size_t>(s->cols));
  // No text option: the clipboard is emptied and nothing placed.
  setClipboardText(u"gone");
  call(265, {L(1), L(1), L(2), L(1), L(0)});
  EXPECT_EQ(clipboardUnits(CF_UNICODETEXT), u"<none>");
}

TEST_F(SelectionTest, TheMouseSelectionIsCopiedAndThenCleared) {
  put(0, 0, u"abcd");
  put(0, 1, u"efgh");
  call(248, {L(2), L(1), L(2), L(2)});  // columns 2-3, rows 1-2
  ASSERT_TRUE(s->vid.selShown);
  EXPECT_EQ(call(189, {L(0), L(0), L(0), L(0), L(0)}).asText16(), u"bc\r\nfg\r\n");
  call(187, {L(0), L(0), L(0), L(0)});
  EXPECT_EQ(clipboardUnits(CF_UNICODETEXT), u"bc\r\nfg\r\n");
  EXPECT_FALSE(s->vid.selShown);
  // Without a selection, a zero size copies nothing and the text is empty.
  setClipboardText(u"kept");
  call(187, {L(0), L(0), L(0), L(0)});
  EXPECT_EQ(clipboardUnits(CF_UNICODETEXT), u"kept");
  EXPECT_EQ(call(189, {L(0), L(0), L(0), L(0), L(0)}).asText16(), u"");
}

TEST_F(SelectionTest, GetSelectionReturnsCharacterBytesWithoutTrimming) {
  put(0, 0, u"x y ");
  putCell(4, 0, TE_NO_COLOR | 0xE9, 0xE9);
  struct Case {
    int x, y, w, h;
    std::u16string expected;
  } cases[] = {
      {1, 1, 6, 1, u"x y \u00e9 "},
      {1, 1, 2, 2, u"x \r\n  \r\n"},
      {3, 1, 1, 1, u"y"},
  };
  for (auto &k : cases) EXPECT_EQ(call(189, {L(k.x), L(k.y), L(k.w), L(k.h), L(0)}).asText16(), k.expected);
  std::u16string all = call(189, {L(-1), L(-1), L(-1), L(-1), L(7)}).asText16();
  EXPECT_EQ(all.size(), static_cast<size_t>(s->rows) * (s->cols + 2));
}

TEST_F(SelectionTest, UnicodeCopyKeepsCharactersBeyondSixteenBitsAsSurrogatePairs) {
  putCell(0, 0, TE_NO_COLOR | '?', 0x1F600);  // an emoji: its code point is only in the Unicode word
  putCell(1, 0, TE_NO_COLOR | 0xE9, 0xE9);
  putCell(2, 0, TE_NO_COLOR | 'z', 0x20AC);  // the euro sign over an ASCII byte
  call(265, {L(1), L(1), L(3), L(1), L(1)});
  EXPECT_EQ(clipboardUnits(CF_UNICODETEXT), std::u16string(u"\xD83D\xDE00\u00e9\u20ac"));
  // The 8-bit copy takes the character bytes of the attribute words.
  call(265, {L(1), L(1), L(3), L(1), L(0x21)});
  EXPECT_EQ(clipboardUnits(CF_OEMTEXT), std::u16string(u"?\u00e9z"));
}

TEST_F(SelectionTest, LineEndingPropertiesReadEscapedTextAndKeepNineBytes) {
  put(0, 0, u"a");
  put(0, 1, u"b");
  EXPECT_EQ(call(144, {}, DISPATCH_PROPERTYGET).asText16(), u"\r\n");
  EXPECT_EQ(call(145, {}, DISPATCH_PROPERTYGET).asText16(), u"\r");
  struct Case {
    std::u16string escaped, stored;
  } cases[] = {
      {u"\\n", u"\n"},
      {u"^M^J", u"\r\n"},
      {u"\\r\\n\\r\\n\\r\\n\\r\\n\\r\\n\\r\\n", u"\r\n\r\n\r\n\r\n\r"},  // 12 bytes cut to 9
      {u"<br>", u"<br>"},
  };
  for (auto &k : cases) {
    call(144, {T(k.escaped)}, DISPATCH_PROPERTYPUT);
    ASSERT_EQ(lastHr, S_OK);
    EXPECT_EQ(call(144, {}, DISPATCH_PROPERTYGET).asText16(), k.stored);
    call(145, {T(k.escaped)}, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(call(145, {}, DISPATCH_PROPERTYGET).asText16(), k.stored);
  }
  call(144, {T(u"\\n")}, DISPATCH_PROPERTYPUT);
  call(265, {L(1), L(1), L(1), L(2), L(0x11)});
  EXPECT_EQ(clipboardUnits(CF_UNICODETEXT), u"a\nb\n");
}

TEST_F(SelectionTest, PasteSendsEachLineEndAsThePasteLineEnding) {
  attachHost();
  struct Case {
    std::u16string clip;
    std::u16string ending;  // escaped; empty keeps the default CR
    int addCR, addLF;
    std::string wire;
  } cases[] = {
      {u"a\r\nb", u"", 0, 0, "a\rb"},
      {u"a\rb\nc\r\n\r\nd", u"", 0, 0, "a\rb\rc\r\rd"},
      {u"x\r\ny", u"\\r\\n", 0, 0, "x\r\ny"},
      {u"x\ny", u"^J", 1, 0, "x\r\ny"},  // the send path's AddCR applies to each character
      {u"tab\there", u"", 0, 0, "tab\there"},
      // A surrogate pair is one character for the send path (UTF-8 here).
      {u"\U0001F600\u00e9\r\n", u"", 0, 0, "\xf0\x9f\x98\x80\xc3\xa9\r"},
  };
  for (auto &k : cases) {
    control->m_selection.SetPasteLineEnding(k.ending.empty() ? u"\\r" : k.ending);
    s->AddCR = k.addCR;
    s->AddLF = k.addLF;
    setClipboardText(k.clip);
    call(188, {L(0)});
    EXPECT_EQ(sent(), k.wire);
  }
  s->AddCR = s->AddLF = 0;
  // An empty clipboard, or one held open by another thread, sends nothing.
  setClipboardText(u"");
  call(188, {L(0)});
  EXPECT_EQ(sent(), "");
  setClipboardText(u"busy");
  {
    ClipboardHolder other;
    call(188, {L(0)});
    EXPECT_EQ(sent(), "");
    EXPECT_FALSE(call(234).asBool());
    // The copy cannot place anything then, and still clears the selection.
    call(248, {L(1), L(1), L(2), L(1)});
    call(187, {L(0), L(0), L(0), L(0)});
    EXPECT_FALSE(s->vid.selShown);
  }
  EXPECT_EQ(clipboardUnits(CF_UNICODETEXT), u"busy");
}

TEST_F(SelectionTest, IsClipboardEmptyIsTrueWhileTheClipboardHoldsText) {
  setClipboardText(u"");
  EXPECT_FALSE(call(234).asBool());
  setClipboardText(u"some text");
  EXPECT_TRUE(call(234).asBool());
  call(265, {L(1), L(1), L(2), L(1), L(0x21)});
  EXPECT_TRUE(call(234).asBool());
}

TEST_F(SelectionTest, PictureOptionPlacesABitmapOfTheRegion) {
  put(0, 0, u"ab");
  control->PaintScreen();  // the first painting settles the cell size
  call(265, {L(1), L(1), L(3), L(2), L(0x41)});
  EXPECT_EQ(clipboardUnits(CF_UNICODETEXT), u"ab \r\n   \r\n");
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE h = GetClipboardData(8);
  ASSERT_NE(h, nullptr);
  BITMAPINFOHEADER hdr{};
  std::memcpy(&hdr, GlobalLock(h), sizeof hdr);
  size_t size = GlobalSize(h);
  GlobalUnlock(h);
  CloseClipboard();
  int cw = s->vid.cellWidth, ch = s->vid.cellHeight;
  EXPECT_EQ(hdr.biWidth, 3 * cw);
  EXPECT_EQ(hdr.biHeight, 2 * ch);
  EXPECT_EQ(hdr.biBitCount, 32);
  EXPECT_EQ(size, sizeof hdr + static_cast<size_t>(3 * cw) * (2 * ch) * 4);
}

TEST_F(SelectionTest, ContextMenuItemsCopyTheSelectionAndPaste) {
  attachHost();
  put(0, 0, u"menu");
  call(248, {L(1), L(1), L(4), L(1)});
  EXPECT_TRUE(control->m_selection.OnMenuCommand(7022));
  EXPECT_EQ(clipboardUnits(CF_UNICODETEXT), u"menu");
  EXPECT_TRUE(control->m_selection.OnMenuCommand(7023));
  EXPECT_EQ(sent(), "menu");
  EXPECT_FALSE(control->m_selection.OnMenuCommand(7021));
}
