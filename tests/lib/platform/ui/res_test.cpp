// Resource images: the packer's output read back (strings, bitmaps, icons, cursors, menus), and
// hostile images refused whole without reading past their end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/res.h"
#include "painted.h"

namespace {

// Packs a text description with the real zelrespack program, registers the resulting image under a
// made-up module handle, and reads its contents back through the Win32-style resource calls. The
// packing helper hands back the exit code with the image, so the same helper serves good and bad
// descriptions. The refusal test skips the packer: it writes a small image in memory, damages one
// copy per case, and expects both the parser and the registration to turn it down. Registered
// bundles are looked up by module, so each test uses a handle of its own and unregisters it when
// done.
struct Packed {
  int exitCode = -1;
  std::vector<uint8_t> image;
};

// The file names carry the process id, so test processes running side by side do not share files.
// Calls within one process reuse the same names, so they must run one after another.
Packed pack(const std::string &description) {
  std::string base = "/tmp/respack-test-" + std::to_string(getpid());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the packer opens it.
  std::ofstream(base + ".txt") << description;
  Packed p;
  std::string cmd = std::string(ZEL_BIN_DIR) + "/zelrespack " + base + ".txt " + base + ".res 2>/dev/null";
  int rc = system(cmd.c_str());
  // The exit status means something only if the process ended normally; otherwise the result stays
  // -1, which no test accepts.
  p.exitCode = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream in(base + ".res", std::ios::binary);
  // If the packer wrote no file, the stream is not open and the image comes out empty.
  p.image.assign(std::istreambuf_iterator<char>(in), {});
  unlink((base + ".txt").c_str());
  unlink((base + ".res").c_str());
  return p;
}

// A module of its own for each bundle the tests register.
HMODULE fakeModule(int n) { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7000 + n)); }

TEST(Resources, PackerOutputReadsBack) {
  Packed p = pack(R"(# a small bundle
string 1 "first"
string 17 "second of block 2"
string 18 "quote \"inside\""
rcdata blob "raw bytes"
menu 200
  popup "&File"
    item 100 "&Open"
    separator
    item 101 "E&xit" grayed
  end
end
bitmap pic
  colour r FF0000
  colour b 0000FF
  row "rrb"
  row "bbr"
end
icon ico
  colour k 000000
  colour w FFFFFF
  row "k."
  row ".w"
end
cursor arrowish 1 0
  colour k 000000
  row "kk"
  row "k."
end
)");
  ASSERT_EQ(p.exitCode, 0);
  std::vector<plat::res::Entry> entries;
  std::string err;
  ASSERT_TRUE(plat::res::parse(p.image.data(), p.image.size(), entries, &err)) << err;
  HMODULE m = fakeModule(1);
  ASSERT_TRUE(plat::res::registerBundle(m, p.image.data(), p.image.size()));

  char buf[64];
  EXPECT_EQ(LoadString(m, 1, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "first");
  // String tables hold 16 strings a block, with blocks counted from 1: 17 / 16 + 1 gives block 2,
  // and 17 % 16 gives slot 1.
  EXPECT_GT(LoadString(m, 17, buf, sizeof buf), 0);  // the second string of block 2
  EXPECT_STREQ(buf, "second of block 2");
  EXPECT_EQ(LoadString(m, 17, buf, 5), 0);  // does not fit: empty
  EXPECT_STREQ(buf, "");
  // String 2 would lie in block 1, which exists for string 1 but has nothing in that slot; 999
  // would need block 63, which the bundle does not have. Both must come out as 0.
  EXPECT_EQ(LoadString(m, 2, buf, sizeof buf), 0);
  EXPECT_EQ(LoadString(m, 999, buf, sizeof buf), 0);

  HRSRC blob = FindResource(m, "BLOB", MAKEINTRESOURCE(RT_RCDATA));  // names without regard to case
  ASSERT_TRUE(blob);
  EXPECT_EQ(std::string(static_cast<const char *>(LockResource(LoadResource(m, blob))), SizeofResource(m, blob)),
            "raw bytes");
  // Type and name together form the key, so the right name under another type finds nothing.
  EXPECT_EQ(FindResource(m, "blob", MAKEINTRESOURCE(RT_BITMAP)), nullptr);

  // The "#200" spelling stands for the number 200, the ordinal the description gave the menu.
  HRSRC menuRes = FindResource(m, "#200", MAKEINTRESOURCE(RT_MENU));
  ASSERT_TRUE(menuRes);
  HMENU menu = LoadMenuIndirect(LockResource(LoadResource(m, menuRes)), SizeofResource(m, menuRes));
  ASSERT_TRUE(menu);
  HMENU file = GetSubMenu(menu, 0);
  EXPECT_EQ(GetMenuItemCount(file), 3);
  EXPECT_EQ(GetMenuState(file, 101, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  DestroyMenu(menu);

  HBITMAP bmp = LoadBitmap(m, "pic");
  ASSERT_TRUE(bmp);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));  // rows are read from the top
  // The rows are "rrb" and "bbr": column 2 is b (blue) in the first row and r (red) in the second,
  // so a flipped or mirrored image would fail one of these checks.
  EXPECT_EQ(GetPixel(dc, 2, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 2, 1), RGB(255, 0, 0));
  // The bitmap has to leave the device context before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(bmp);

  HICON icon = LoadIcon(m, "ico");
  ASSERT_TRUE(icon);
  HBITMAP canvas = CreateBitmap(2, 2, 1, 32, nullptr);
  SelectObject(dc, canvas);
  RECT all{0, 0, 2, 2};
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  // Green is in neither of the icon's colours, so a pixel that is still green was not painted by
  // the icon.
  FillRect(dc, &all, green);
  DeleteObject(green);
  DrawIcon(dc, 0, 0, icon);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 255, 0));  // clear pixels keep what lay behind
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 255, 255));
  DestroyIcon(icon);
  // The canvas is still selected here, so the context goes first and the canvas after it.
  DeleteDC(dc);
  DeleteObject(canvas);

  HCURSOR cur = LoadCursor(m, "arrowish");
  ASSERT_TRUE(cur);
  ICONINFO ii{};
  ASSERT_TRUE(GetIconInfo(cur, &ii));
  EXPECT_FALSE(ii.fIcon);
  EXPECT_EQ(ii.xHotspot, 1u);
  // GetIconInfo gives the caller its own two bitmaps, which have to be deleted apart from the
  // cursor.
  DeleteObject(ii.hbmMask);
  DeleteObject(ii.hbmColor);
  DestroyCursor(cur);
  EXPECT_EQ(LoadCursor(m, "none"), nullptr);
  plat::res::unregisterBundle(m);
  EXPECT_EQ(LoadBitmap(m, "pic"), nullptr);
}

// String-table entries come out as UTF-8, as callers store and compare them; the controls show
// them as the characters they are, exactly as the same characters set by a script in Latin-1.
TEST(Resources, StringTableTextShowsInControlsAsTheCharactersItHolds) {
  // The literal is split before the "e" because a hex escape takes in every hex digit that follows
  // it. In UTF-8 the texts are 3 + 2 = 5 and 3 + 2 * 2 = 7 bytes long, the lengths expected below.
  Packed p = pack("string 1 \"caf\xC3\xA9\"\nstring 2 \"Gr\xC3\xBC\xC3\x9F" "e\"\n");
  ASSERT_EQ(p.exitCode, 0);
  HMODULE m = fakeModule(3);
  ASSERT_TRUE(plat::res::registerBundle(m, p.image.data(), p.image.size()));
  char cafe[32], gruesse[32];
  ASSERT_EQ(LoadString(m, 1, cafe, sizeof cafe), 5);
  EXPECT_STREQ(cafe, "caf\xC3\xA9");
  ASSERT_EQ(LoadString(m, 2, gruesse, sizeof gruesse), 7);
  EXPECT_STREQ(gruesse, "Gr\xC3\xBC\xC3\x9F" "e");
  plat::res::unregisterBundle(m);

  struct Case {
    const char *cls;
    DWORD style;
    const char *fromResource, *latin1;
  };
  const Case cases[] = {
      {"BUTTON", BS_PUSHBUTTON, cafe, "caf\xE9"},
      {"BUTTON", BS_AUTOCHECKBOX, gruesse, "Gr\xFC\xDF" "e"},
      {"BUTTON", BS_GROUPBOX, cafe, "caf\xE9"},
      {"STATIC", SS_LEFT, gruesse, "Gr\xFC\xDF" "e"},
      {"EDIT", 0, cafe, "caf\xE9"},
      {"LISTBOX", 0, gruesse, "Gr\xFC\xDF" "e"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.style));
    HWND h = CreateWindow(c.cls, "", WS_VISIBLE | c.style, 0, 0, 120, 30, nullptr, nullptr);
    ASSERT_TRUE(h);
    const bool list = std::string(c.cls) == "LISTBOX";
    // A list box paints its items and not its window text, so the text goes in as the single item
    // after a reset; the other classes take it as window text.
    auto show = [&](const char *text) {
      if (list) {
        SendMessage(h, LB_RESETCONTENT, 0, 0);
        SendMessage(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
      } else {
        SetWindowText(h, text);
      }
      return paintedPixels(h);
    };
    const auto blank = show("");
    const auto resource = show(c.fromResource), script = show(c.latin1);
    // Two controls that painted nothing would also be equal, so the text must first differ from
    // the blank picture.
    EXPECT_NE(resource, blank);
    EXPECT_EQ(resource, script);
    if (!list) {
      char back[32];
      SetWindowText(h, c.fromResource);
      GetWindowText(h, back, sizeof back);
      EXPECT_STREQ(back, c.fromResource);  // the stored bytes are the resource's
    }
    DestroyWindow(h);
  }
}

TEST(Resources, PackerRefusesBadDescriptions) {
  // In order: an id that is no number, a colour letter never declared, rows of unequal width, a
  // block without its end, an unknown word, an open quote and a menu without items. The exit code
  // must be exactly 1, since a missing program or a crash would give another value.
  for (const char *bad : {"string x \"t\"\n", "bitmap b\n  row \"ab\"\nend\n", "bitmap b\n  colour a FF0000\n  row \"a\"\n  row \"aa\"\nend\n",
                          "icon i\n  colour a 000000\n", "wobble\n", "string 1 \"open\n", "menu 1\nend\n"})
    EXPECT_EQ(pack(bad).exitCode, 1) << bad;
}

// The two entries mix both kinds of identifier: a numeric type with a text name, then a text type
// with a numeric name.
std::vector<uint8_t> sample() {
  plat::res::Entry a, b;
  a.type.ord = RT_RCDATA;
  a.name.ordinal = false;
  a.name.text = u"odd";  // three units and the zero: the fixed fields need padding
  a.data = {1, 2, 3};
  b.type.ordinal = false;
  b.type.text = u"MYTYPE";
  b.name.ord = 5;
  b.data = {9};
  return plat::res::write({a, b});
}

TEST(Resources, HostileImagesAreRefusedWhole) {
  std::vector<uint8_t> good = sample();
  std::vector<plat::res::Entry> e;
  ASSERT_TRUE(plat::res::parse(good.data(), good.size(), e));
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(e[1].type, plat::res::Id::of("mytype"));

  // Offsets: the leading empty entry takes 32 bytes; the second entry starts there.
  const size_t second = 32;
  struct Case {
    const char *what;
    std::vector<uint8_t> image;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh copy of the good image, so it carries one kind of damage only.
  auto with = [&](const char *what, auto change) {
    std::vector<uint8_t> v = good;
    change(v);
    cases.push_back({what, v});
  };
  with("header size one too large", [&](auto &v) { v[second + 4] += 4; });
  with("header size one too small", [&](auto &v) { v[second + 4] -= 4; });
  with("data size past the end", [&](auto &v) { v[second] = 0xF0; });
  // Setting the top byte makes the size 0xFF000003; a bounds check that added it to the offset in
  // 32 bits would wrap round and pass.
  with("data size of four giga", [&](auto &v) { v[second + 3] = 0xFF; });
  // The image is cut after the two sizes and the numeric type, then filled with eight letters up
  // to its very end, so a reader looking for the closing zero must stop at the image's size.
  with("name without its zero", [&](auto &v) {
    v.resize(second + 8 + 4);
    for (int i = 0; i < 8; ++i) v.push_back('a'), v.push_back(0);
  });
  with("truncated inside the fixed fields", [&](auto &v) { v.resize(second + 20); });
  with("truncated inside the data", [&](auto &v) { v.resize(v.size() - 6); });
  with("a stray byte after the last entry", [&](auto &v) { v.push_back(0); });
  with("fewer than nine bytes", [&](auto &v) { v.resize(8); });
  with("nothing", [&](auto &v) { v.clear(); });
  for (auto &c : cases) {
    std::string err;
    EXPECT_FALSE(plat::res::parse(c.image.data(), c.image.size(), e, &err)) << c.what;
    // The vector still holds the two entries of the good image on the first round, so this shows
    // that a failed parse empties it.
    EXPECT_TRUE(e.empty()) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
    EXPECT_FALSE(plat::res::registerBundle(fakeModule(2), c.image.data(), c.image.size())) << c.what;
  }
  // A cut of a good image reads only when it falls between whole entries (32: the empty entry
  // alone, 72: the first two).
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_EQ(plat::res::parse(good.data(), cut, e), cut == 32 || cut == 72) << cut;
}

}  // namespace
