// Code pages, font slots and key maps of the character-terminal control, through its dispatch
// methods; and the control base's key-map, folder and bitmap utilities.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/com/bstr.h"
#include "platform/notify.h"
#include "platform/ui/sysui.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/hostio.h"
#include "testing.h"
#include "util/codepage.h"
#include "util/inifile.h"
#include "util/keymap.h"

using plat::com::ComPtr;
using plat::ctl::Variant;

namespace {

class CodePageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    s = control->Session();
    ASSERT_NE(s, nullptr);
    dir = ::testing::TempDir() + "codepages-" + std::to_string(getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    control.reset();
    std::filesystem::remove_all(dir);
  }
  std::string writeFile(const std::string &name, const std::string &text) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  Variant call(DISPID id, std::vector<Variant> args) { return tetest::invokeMethod(control.get(), id, args); }
  LONG callLong(DISPID id, std::vector<Variant> args) { return call(id, std::move(args)).asLong(); }
  std::string callText(DISPID id, std::vector<Variant> args) { return call(id, std::move(args)).asText(); }
  static Variant L(LONG v) { return Variant::fromLong(v); }
  static Variant T(const std::string &v) { return Variant::fromText(v); }
  const BYTE *out() const { return static_cast<const BYTE *>(s->cpEmOut); }
  const WCSCode *in() const { return static_cast<const WCSCode *>(s->cpEmIn); }

  tetest::InProcessServer server;
  ComPtr<CTecontrolCtrl> control;
  TESession *s = nullptr;
  std::string dir;
};

// Records the notices (message boxes) shown while it lives.
class NoticeLog {
 public:
  NoticeLog() {
    plat::setNoticePresenter([this](const plat::Notice &n) {
      std::lock_guard<std::mutex> g(lock_);
      notices_.push_back(n);
    });
  }
  ~NoticeLog() { plat::setNoticePresenter(nullptr); }
  std::vector<plat::Notice> taken() {
    plat::waitNoticesShown(5000);
    std::lock_guard<std::mutex> g(lock_);
    return std::exchange(notices_, {});
  }

 private:
  std::mutex lock_;
  std::vector<plat::Notice> notices_;
};

}  // namespace

TEST_F(CodePageFixture, NamedSectionsLoadOncePerNameAndResetAlwaysReloads) {
  std::string file = writeFile("cp.dat", "[one.cpo]\n577=201\n[two.cpo]\n577=202\n");
  EXPECT_EQ(callLong(179, {T(file), T("one")}), 0);
  EXPECT_EQ(out()[65], 201);
  const void *loaded = s->cpEmOut;
  // The same name again: nothing is read, even though the file changed.
  writeFile("cp.dat", "[one.cpo]\n577=211\n[two.cpo]\n577=202\n");
  EXPECT_EQ(callLong(179, {T(file), T("one")}), 0);
  EXPECT_EQ(s->cpEmOut, loaded);
  EXPECT_EQ(out()[65], 201);
  WriteIniString(nullptr, nullptr, nullptr, nullptr);  // the settings cache forgets the old file
  EXPECT_EQ(callLong(233, {T(file), T("one")}), 0);    // the reset form always loads
  EXPECT_EQ(out()[65], 211);
  EXPECT_EQ(callLong(179, {T(file), T("two")}), 0);
  EXPECT_EQ(out()[65], 202);

  // The display map works the same way; font slots drawing through it follow the new table.
  std::string vid = writeFile("vid.dat", "[v.cpo]\n577=7\n");
  for (int i = 0; i < TE_FONT_SLOTS; ++i)
    if (s->vid.slots[i].face[0] && !s->vid.slots[i].map) s->vid.slots[i].map = s->cpVid;
  EXPECT_EQ(callLong(182, {T(vid), T("v")}), 0);
  EXPECT_EQ(static_cast<const BYTE *>(s->cpVid)[65], 7);
  for (int i = 0; i < s->vid.nFonts; ++i) EXPECT_NE(s->vid.slots[i].map, nullptr);
}

TEST_F(CodePageFixture, InlineTablesMergeIntoTheCurrentMaps) {
  const WCSCode before66 = in()[66];
  EXPECT_EQ(callLong(180, {T(""), T("65=600")}), 0);
  EXPECT_EQ(in()[65], 600);
  EXPECT_EQ(in()[66], before66);
  // Out-of-range lines are reported in the result; the valid ones still merge.
  EXPECT_EQ(callLong(180, {T(""), T("67=601\r\n300=1")}), -1);
  EXPECT_EQ(in()[67], 601);
  EXPECT_EQ(callLong(179, {T(""), T("577=9")}), 0);
  EXPECT_EQ(out()[65], 9);
  EXPECT_EQ(callLong(179, {T(""), T("100=9")}), -2);
  // The reset form starts from the built-in table: the earlier merge is gone.
  EXPECT_EQ(callLong(240, {T(""), T("70=602")}), 0);
  EXPECT_EQ(in()[70], 602);
  EXPECT_NE(in()[65], 600);
  EXPECT_EQ(callLong(181, {T(""), T("65=603")}), 0);
  EXPECT_EQ(static_cast<const WCSCode *>(s->cpKbd)[65], 603);
}

TEST_F(CodePageFixture, AlternateMapsTakeOnlyOneOrTwo) {
  std::string file = writeFile("alt.dat", "[alt.cpi]\n65=700\n");
  EXPECT_EQ(callLong(196, {T(file), T("alt"), L(3)}), -1);
  EXPECT_EQ(callLong(196, {T(file), T("alt"), L(0)}), -1);
  EXPECT_EQ(callLong(196, {T(file), T("alt"), L(2)}), 0);
  ASSERT_NE(s->cpSpare[1], nullptr);
  EXPECT_EQ(static_cast<const WCSCode *>(s->cpSpare[1])[65], 700);
  EXPECT_EQ(callLong(196, {T(file), T(""), L(2)}), 0);  // no section: the map is left empty
  EXPECT_EQ(s->cpSpare[1], nullptr);
  EXPECT_EQ(callLong(196, {T(""), T("66=701"), L(1)}), 0);
  ASSERT_NE(s->cpSpare[0], nullptr);
  EXPECT_EQ(static_cast<const WCSCode *>(s->cpSpare[0])[66], 701);
  // The DEC maps load their sections from the table file.
  EXPECT_EQ(callLong(197, {T(file), T("x")}), 0);
  EXPECT_NE(s->cpDECSG, nullptr);
}

TEST_F(CodePageFixture, XlatEditsOneEntryOrShowsWhyNot) {
  NoticeLog notices;
  BYTE *o = static_cast<BYTE *>(s->cpEmOut);
  WCSCode *i = static_cast<WCSCode *>(s->cpEmIn);
  std::fill(o, o + WCS_COUNT, 0);
  o[50] = o[100] = 0xFE;  // WCS 562 and 612 both go out as 0xFE
  call(231, {L(1), L(66), L(0xFE)});
  EXPECT_EQ(i[66], 562);  // the first code that sends the byte
  call(231, {L(1), L(67), L(0xF1)});
  EXPECT_EQ(i[67], 1120);  // no code sends it
  call(231, {L(1), L(68), L(0)});
  EXPECT_EQ(i[68], 0);
  i[69] = 0x2C1;
  call(231, {L(2), L(10), L(69)});
  EXPECT_EQ(o[10], 0xC1);
  call(231, {L(2), L(10), L(0)});
  EXPECT_EQ(o[10], 0);
  call(231, {L(1), L(300), L(1)});  // outside the table: refused
  call(231, {L(2), L(700), L(1)});
  EXPECT_TRUE(notices.taken().empty());

  std::vector<BYTE> outBefore(o, o + WCS_COUNT);
  std::vector<WCSCode> inBefore(i, i + 256);
  call(231, {L(3), L(0), L(0)});
  call(231, {L(0), L(1), L(1)});
  auto shown = notices.taken();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Parameter 1 of Xlat() requires a value from 0-2 0=Display, 1=Input, 2=Output ");
  EXPECT_EQ(shown[0].caption, "Error");
  EXPECT_EQ(shown[1].text, "display not supported");
  EXPECT_EQ(std::vector<BYTE>(o, o + WCS_COUNT), outBefore);
  EXPECT_EQ(std::vector<WCSCode>(i, i + 256), inBefore);
}

TEST_F(CodePageFixture, FontSlotsAreAddedReplacedAndDeleted) {
  TEVideo &v = s->vid;
  const int first = v.nFonts;
  ASSERT_LT(first, 18);
  EXPECT_EQ(callLong(176, {T(""), T(""), T(""), L(first)}), -1);
  EXPECT_EQ(callLong(176, {T("Courier New;1,2"), T(""), T(""), L(first)}), first);
  EXPECT_STREQ(v.slots[first].face, "Courier New");
  EXPECT_EQ(v.slots[first].style, 2);
  EXPECT_EQ(v.slots[first].fixedSize, 1);
  EXPECT_EQ(v.nFonts, first + 1);
  std::string font = callText(194, {L(first)});
  EXPECT_EQ(font, "Courier New;" + std::to_string(v.cellWidth) + ";" + std::to_string(v.cellHeight));
  EXPECT_EQ(callText(194, {L(v.nFonts)}), "");
  EXPECT_EQ(callText(194, {L(-1)}), "");

  // Three slots A, B, C; deleting the first moves the others down.
  v.nFonts = 0;
  for (int k = 0; k < 3; ++k) callLong(176, {T(std::string(1, char('A' + k))), T(""), T(""), L(k)});
  ASSERT_EQ(v.nFonts, 3);
  EXPECT_EQ(callLong(175, {L(0)}), 0);
  EXPECT_EQ(v.nFonts, 2);
  EXPECT_STREQ(v.slots[0].face, "B");
  EXPECT_STREQ(v.slots[1].face, "C");
  EXPECT_EQ(v.slots[2].face[0], 0);
  EXPECT_EQ(callLong(175, {L(2)}), -1);  // not in use
  EXPECT_EQ(callLong(175, {L(-1)}), -1);

  EXPECT_EQ(callLong(184, {L(0), T(""), T("STD 1252")}), 0);
  EXPECT_NE(v.slots[0].map, nullptr);
  EXPECT_EQ(callLong(184, {L(5), T(""), T("STD 1252")}), -1);

  // Twenty slots in use: a new number is refused, a used one is replaced, none is deleted.
  for (int k = 0; k < 20; ++k) callLong(176, {T("F" + std::to_string(k)), T(""), T(""), L(k)});
  ASSERT_EQ(v.nFonts, 20);
  EXPECT_EQ(callLong(176, {T("Extra"), T(""), T(""), L(20)}), -1);
  EXPECT_EQ(callLong(176, {T("Five"), T(""), T(""), L(5)}), 5);
  EXPECT_STREQ(v.slots[5].face, "Five");
  EXPECT_EQ(callLong(175, {L(3)}), -1);
  EXPECT_EQ(callLong(176, {T("Bad"), T(""), T(""), L(21)}), -1);
}

TEST_F(CodePageFixture, KeyMapsComeFromTextFilesAndSingleEntries) {
  KeyMap *&map = control->m_pKeyMap;
  tetest::TraceCapture trace(TRACE_KEYBOARD);
  // A scheme text with "=" and no file builds the map from the text.
  EXPECT_EQ(callLong(178, {T(""), T("<F1>=abc\r\n<F2>=<ESC>[q")}), 0);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(callText(239, {L(KEY_F1)}), "abc");
  EXPECT_EQ(callText(239, {L(KEY_F1 + 1)}), "<ESC>[q");
  EXPECT_EQ(callText(239, {L(KEY_F1 + 5)}), "");  // not mapped
  EXPECT_EQ(callText(239, {L(5000)}), "");        // outside the map
  EXPECT_EQ(callText(239, {L(-1)}), "");
  EXPECT_EQ(control->m_keyPassThrough, 1);  // an empty file name turns pass-through on

  std::string file = writeFile("kbd.dat", "[vt]\n<F3>=one\n");
  EXPECT_EQ(callLong(178, {T(file), T("vt")}), 0);
  EXPECT_EQ(callText(239, {L(KEY_F1 + 2)}), "one");
  EXPECT_EQ(callText(239, {L(KEY_F1)}), "");  // a new scheme replaces the map
  // The same scheme again remaps over the present map: entries the file dropped stay.
  writeFile("kbd.dat", "[vt]\n<F4>=two\n");
  EXPECT_EQ(callLong(178, {T(file), T("vt")}), 0);
  EXPECT_EQ(callText(239, {L(KEY_F1 + 2)}), "one");
  EXPECT_EQ(callText(239, {L(KEY_F1 + 3)}), "two");
  EXPECT_EQ(callLong(178, {T(dir + "/missing.dat"), T("vt")}), -1);
  EXPECT_EQ(callLong(178, {T(dir + "/missing.dat"), T("other")}), -1);
  EXPECT_EQ(map, nullptr);

  std::string text = trace.text();
  for (const char *line :
       {"CTecontrolCtrl::Loadkeyboard was passed a keyboard map string\n", "    Mapped key <F3> to one\n",
        "CTecontrolCtrl::Loadkeyboard current scheme (vt) is the same, remapping\n",
        "CTecontrolCtrl::Loadkeyboard mapping keys\n", "    Mapped key <F4> to two\n",
        "CTecontrolCtrl::Loadkeyboard unable to load scheme <vt>",
        "CTecontrolCtrl::Loadkeyboard (2) unable to load scheme <other>"})
    EXPECT_NE(text.find(line), std::string::npos) << line;

  // SetKey: iType -1 maps escaped text, any other value one key code.
  call(232, {L(KEY_F1), L(-1), T("<ESC>x")});
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(callText(239, {L(KEY_F1)}), "<ESC>x");
  call(232, {L(KEY_F1 + 1), L(65), T("ignored")});
  const KeyCode a[] = {65, 0};
  EXPECT_EQ(callText(239, {L(KEY_F1 + 1)}), KeyStringToText(a));
  call(232, {L(KEY_LAST_WCS + 1), L(-1), T("x")});  // outside the map: nothing
  call(232, {L(KEY_F1 + 2), L(-1), Variant::fromText16(u"\u00e9")});  // one Latin-1 letter, one code
  EXPECT_EQ(KeyStringLength(map->slot[KEY_F1 + 2]), 1);
}

TEST_F(CodePageFixture, AddKeyMappingReadsNameEqualsTextLines) {
  call(255, {T("<F1>=none yet")});  // no key map: nothing happens
  EXPECT_EQ(control->m_pKeyMap, nullptr);
  callLong(178, {T(""), T("<F9>=x")});
  call(255, {T("<F1>=hello\r\na=world\nnothing here\n<F2>=two")});
  EXPECT_EQ(callText(239, {L(KEY_F1)}), "hello");
  KeyString aCode = TextToKeyString("a");
  ASSERT_FALSE(aCode.empty());
  EXPECT_EQ(callText(239, {L(aCode[0])}), "world");
  EXPECT_EQ(callText(239, {L(KEY_F1 + 1)}), "two");
  KeyString nCode = TextToKeyString("n");
  EXPECT_EQ(callText(239, {L(nCode[0])}), "");  // the line without "=" mapped nothing
  EXPECT_EQ(callText(239, {L(KEY_F1 + 8)}), "x");
}

TEST(TeControlBaseUtilTest, KeyAssignmentsAndKeyMapsFromText) {
  auto control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  EXPECT_TRUE(control->IsKeyAssignment(u"", "a=b"));
  EXPECT_FALSE(control->IsKeyAssignment(u"x", "a=b"));
  EXPECT_FALSE(control->IsKeyAssignment(nullptr, "a=b"));
  EXPECT_FALSE(control->IsKeyAssignment(u"", "ab"));
  EXPECT_FALSE(control->IsKeyAssignment(u"", ""));

  KeyMap *map = control->KeyMapFromString("<F1> = first  \n\n# comment=1\n<F2>=second");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(KeyStringToText(map->slot[KEY_F1]), "first");
  EXPECT_EQ(KeyStringToText(map->slot[KEY_F1 + 1]), "second");
  EXPECT_EQ(control->MergeKeyMapFromString(map, "<F2>=again"), map);
  EXPECT_EQ(KeyStringToText(map->slot[KEY_F1 + 1]), "again");
  EXPECT_EQ(KeyStringToText(map->slot[KEY_F1]), "first");
  FreeKeyMap(map);
  map = control->MergeKeyMapFromString(nullptr, "<F3>=made");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(KeyStringToText(map->slot[KEY_F1 + 2]), "made");
  FreeKeyMap(map);
}

TEST(TeControlBaseUtilTest, ModuleFolderHoldsTheTableFiles) {
  auto control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  std::string folder = plat::com::utf16ToUtf8(control->GetModuleFolder());
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
  EXPECT_NE(folder.back(), '/');
  EXPECT_EQ(control->m_props.TableFile(""), folder + "/codepage.dat");
  EXPECT_EQ(control->m_props.TableFile("/x/y.dat"), "/x/y.dat");
  tetest::TraceCapture trace(TRACE_VIDEO | TRACE_WINDOW);
  control->InstallFonts();  // missing font files are skipped without a report
  control->SetRCPos();
  std::string text = trace.text();
  EXPECT_NE(text.find("CTeControlBase::InstallFonts()"), std::string::npos);
  EXPECT_NE(text.find("CTeControlBase::SetRCPos()"), std::string::npos);
}

TEST_F(CodePageFixture, ScreenBitmapGoesToTheClipboardAsADib) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  control->ReceiveBatch(reinterpret_cast<const BYTE *>("HHHH"), 4);
  call(281, {L(0), L(0), L(640), L(400)});  // CopyScreenBitmapEx
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE h = GetClipboardData(CF_DIB);
  ASSERT_NE(h, nullptr);
  ASSERT_GE(GlobalSize(h), sizeof(BITMAPINFOHEADER) + 640u * 400u * 4u);
  BITMAPINFOHEADER header{};
  const BYTE *block = static_cast<const BYTE *>(GlobalLock(h));
  std::memcpy(&header, block, sizeof header);
  // The text was painted into the picture: its pixels are not all of one colour.
  std::set<uint32_t> colours;
  for (size_t k = 0; k < 640u * 400u; ++k) {
    uint32_t px;
    std::memcpy(&px, block + sizeof header + 4 * k, 4);
    colours.insert(px & 0xFFFFFF);
  }
  EXPECT_GT(colours.size(), 1u);
  GlobalUnlock(h);
  EXPECT_EQ(header.biWidth, 640);
  EXPECT_EQ(header.biHeight, 400);
  EXPECT_EQ(header.biBitCount, 32);
  EmptyClipboard();
  CloseClipboard();

  // A part of the screen: a picture of the size asked for.
  call(281, {L(10), L(20), L(64), L(32)});
  ASSERT_TRUE(OpenClipboard(nullptr));
  h = GetClipboardData(CF_DIB);
  ASSERT_NE(h, nullptr);
  std::memcpy(&header, GlobalLock(h), sizeof header);
  GlobalUnlock(h);
  EXPECT_EQ(header.biWidth, 64);
  EXPECT_EQ(header.biHeight, 32);
  EmptyClipboard();
  CloseClipboard();

  // An empty rectangle places nothing.
  control->CopyScreenBitmapEx(0, 0, 0, 10);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(GetClipboardData(CF_DIB), nullptr);
  CloseClipboard();
  call(280, {});  // CopyScreenBitmap: the whole screen area
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_NE(GetClipboardData(CF_DIB), nullptr);
  EmptyClipboard();
  CloseClipboard();
}
