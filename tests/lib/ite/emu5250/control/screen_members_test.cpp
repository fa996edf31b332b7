// The 5250 control's macro recording and playback (a password typed into the non-display field
// leaves only a marker), copies, undo of typing and capture replay, against the fake TN5250 host.
#include <sys/stat.h>

#include <fstream>
#include <tuple>

#include "control_fixture.h"
#include "ite/control/macro.h"
#include "platform/ui/keys.h"
#include "platform/ui/sysui.h"

namespace e5ctl {
namespace {

class MacroControl : public RecordingControl {
 public:
  std::string recorded, played, stopped;
  void FireEMacroRecord(const std::string &t) override { recorded = t; }
  void FireEMacroPlay(const std::string &t) override { played = t; }
  void FireEMacroStop(const std::string &t) override {
    if (!t.empty()) stopped = t;
  }
};

struct Screens5250 : ControlFixture {
  plat::com::ComPtr<MacroControl> m;
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    m = plat::com::ComPtr<MacroControl>::adopt(new MacroControl);
    ASSERT_TRUE(m->createControlWindow(0, 0, 800, 500));
  }
  void TearDown() override {
    m->MacroStop();
    m->Disconnect();
    DestroyWindow(m->hwnd());
    m.reset();
    host.stop();
  }
  void AimAt() {
    m->storeValue(61, plat::ctl::Variant::fromText("WS5250A"));
    m->Session()->hostName = "127.0.0.1";
    m->Session()->port = port;
  }
  bool Shows(const std::string &t, int ms = 20000) {
    return plat::runLoopUntil([&] { return m->MatchString(0, 0, t, 0, 0); }, ms) == plat::LoopEnd::Done;
  }
  bool Unlocked() {
    return WaitFor([&] { return m->Session()->keyboardState == kKbUnlocked && !m->IsKeyboardLocked(); });
  }
  std::vector<std::string> Recs() {
    std::vector<std::string> out;
    std::istringstream in(HostLog());
    for (std::string l; std::getline(in, l);)
      if (l.rfind("REC ", 0) == 0) out.push_back(l);
    return out;
  }
  std::vector<std::string> Lines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

// The main menu after the sign-on: an input field on row 20.
std::string MenuRecord() {
  return "03 04 40 04 11 00 18 11 01 02 " + Hex(Ebcdic("Main Menu")) + " 11 14 02 " + Hex(Ebcdic("Option")) +
         " 11 14 0A 1D 40 00 24 00 02";
}

TEST_F(Screens5250, RecordedSignOnPlaysBackWithoutThePassword) {
  const std::vector<std::string> records = {SignOnRecord(), MenuRecord(), MenuRecord()};
  ASSERT_TRUE(StartHost(records));
  AimAt();
  ASSERT_EQ(m->Connect(), 0);
  ASSERT_TRUE(Shows("Sign On")) << HostLog();
  ASSERT_TRUE(Unlocked());
  m->MacroRecord(dir.path(), "Sign on");
  const std::string path = m->recorded;
  ASSERT_FALSE(path.empty());
  for (char ch : std::string("QSECOFR")) m->QueueKey(ch);
  m->QueueKey(ite::key::Tab);
  ASSERT_TRUE(m->IsNonDisplayInput());
  for (char ch : std::string("s3cr3t")) m->QueueKey(ch);
  m->QueueKey(ite::key::Enter);
  ASSERT_TRUE(Shows("Main Menu")) << HostLog();
  ASSERT_TRUE(Unlocked());
  const std::string menuHash = m->GetScreenHash();
  m->RecordMouseClick(-1, 10, 19);  // the option field
  m->QueueKey('1');
  m->QueueKey(ite::key::Enter);
  ASSERT_TRUE(WaitFor([&] { return Recs().size() >= 2; })) << HostLog();
  m->MacroStop();
  const std::vector<std::string> recorded = Recs();
  EXPECT_EQ(Lines(path), (std::vector<std::string>{"T Sign on", "E 0", "k 81 (Q)", "k 83 (S)", "k 69 (E)", "k 67 (C)",
                                                   "k 79 (O)", "k 70 (F)", "k 82 (R)", "k 9 (?)", "p", "k 13 (?)",
                                                   "h " + menuHash, "c 10 19", "k 49 (1)", "k 13 (?)", ""}));
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  m->Disconnect();
  host.stop();
  // A fresh host; the macro starts on the sign-on screen.
  ASSERT_TRUE(StartHost(records));
  AimAt();
  ASSERT_EQ(m->Connect(), 0);
  ASSERT_TRUE(Shows("Sign On")) << HostLog();
  ASSERT_TRUE(Unlocked());
  m->MacroPlay(path);
  EXPECT_EQ(m->played, path);
  ASSERT_TRUE(WaitFor([&] { return m->stopped == path; })) << HostLog();
  ASSERT_TRUE(WaitFor([&] { return Recs().size() >= 2; })) << HostLog();
  const std::vector<std::string> played = Recs();
  // The sign-on reply lacks only the password field; the menu reply is the recording's, byte for byte.
  EXPECT_EQ(played[0].find(Hex(Ebcdic("s3cr3t"))), std::string::npos);
  EXPECT_NE(recorded[0].find(Hex(Ebcdic("s3cr3t"))), std::string::npos);
  EXPECT_NE(played[0].find("11 06 15 " + Hex(Ebcdic("QSECOFR"))), std::string::npos) << played[0];
  EXPECT_EQ(played[1], recorded[1]);
}

TEST_F(Screens5250, CopyUndoAndReplayOfACapture) {
  ASSERT_TRUE(StartHost({MenuRecord()}));
  AimAt();
  ASSERT_EQ(m->Connect(), 0);
  ASSERT_TRUE(Shows("Main Menu")) << HostLog();
  ASSERT_TRUE(Unlocked());
  // Copy of row 1 as text and as SYLK words.
  m->CopyRectangle(1, 1, 12, 1, 4);
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE t = GetClipboardData(CF_TEXT), s = GetClipboardData(CF_SYLK);
  const std::string text = t ? static_cast<const char *>(GlobalLock(t)) : "";
  const std::string sylk = s ? static_cast<const char *>(GlobalLock(s)) : "";
  CloseClipboard();
  EXPECT_EQ(text, " Main Menu  ");
  EXPECT_NE(sylk.find("C;Y1;X1;K\"Main\"\r\nC;Y1;X2;K\"Menu\"\r\nE"), std::string::npos) << sylk;
  // Typing, then Undo: the host's screen and its display buffer come back.
  const std::vector<uint8_t> before = m->Session()->display;
  m->QueueKey('7');
  EXPECT_TRUE(m->MatchString(20, 11, "7", 20, 11));
  EXPECT_NE(m->Session()->display, before);
  m->Undo();
  EXPECT_EQ(m->Session()->display, before);
  EXPECT_FALSE(m->MatchString(20, 11, "7", 20, 11));
  // A capture of a host record replayed through the control.
  const std::string rec = "03 04 40 04 11 00 18 11 02 02 " + Hex(Ebcdic("REPLAYED"));
  std::vector<uint8_t> bytes;
  std::istringstream hex(rec);
  for (std::string b; hex >> b;) bytes.push_back(static_cast<uint8_t>(std::stoi(b, nullptr, 16)));
  std::vector<uint8_t> framed = {0, 0, 0x12, 0xA0, 0, 0, 0x04, 0, 0};
  framed.insert(framed.end(), bytes.begin(), bytes.end());
  framed[1] = static_cast<uint8_t>(framed.size());
  framed.insert(framed.end(), {0xFF, 0xEF});
  std::ofstream(dir / "cap1.cap", std::ios::binary).write(reinterpret_cast<const char *>(framed.data()), framed.size());
  plat::setKeyDown(VK_SHIFT, true);
  PostMessage(m->hwnd(), WM_KEYDOWN, VK_RIGHT, 1);
  m->ReplayCapture(dir / "cap%d.cap;1;1;0");
  plat::setKeyDown(VK_SHIFT, false);
  EXPECT_TRUE(m->MatchString(0, 0, "REPLAYED", 0, 0)) << m->GetSelection(1, 1, 40, 3);
  EXPECT_STREQ(m->Screen()->statusMessage, "REPLAY COMPLETE\n");
}

// A capture file's bytes: each record with its 10-byte header, IAC doubled inside, IAC EOR after
// it (the last one left open when closed is false).
std::vector<uint8_t> Captured(const std::vector<std::vector<uint8_t>> &records, bool closed = true) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < records.size(); ++i) {
    std::vector<uint8_t> r = {0, 0, 0x12, 0xA0, 0, 0, 0x04, 0, 0, kOpPutGet};
    r.insert(r.end(), records[i].begin(), records[i].end());
    r[0] = static_cast<uint8_t>(r.size() >> 8);
    r[1] = static_cast<uint8_t>(r.size());
    for (uint8_t b : r) {
      out.push_back(b);
      if (b == 0xFF) out.push_back(0xFF);
    }
    if (closed || i + 1 < records.size()) out.insert(out.end(), {0xFF, 0xEF});
  }
  return out;
}

// Write To Display of a text at a row and column (1-based), with Clear Unit in front when asked.
std::vector<uint8_t> TextRecord(int row, int column, const std::vector<uint8_t> &text, bool clear = false) {
  std::vector<uint8_t> r;
  if (clear) r = {0x04, 0x40};
  r.insert(r.end(), {0x04, 0x11, 0x00, 0x18, 0x11, static_cast<uint8_t>(row), static_cast<uint8_t>(column)});
  r.insert(r.end(), text.begin(), text.end());
  return r;
}

TEST_F(Screens5250, ReplayOfCaptureFiles) {
  auto file = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  // Each press of Shift+Right ends one pause between files.
  auto replay = [&](const std::string &argument, int files) {
    plat::setKeyDown(VK_SHIFT, true);
    for (int i = 0; i < files; ++i) PostMessage(m->hwnd(), WM_KEYDOWN, VK_RIGHT, 1);
    m->ReplayCapture(argument);
    plat::setKeyDown(VK_SHIFT, false);
  };
  auto shows = [&](int row, int column, const std::string &text) { return m->MatchString(row, column, text, 0, 0); };
  std::vector<uint8_t> ffText = Ebcdic("A");
  ffText.push_back(0xFF);  // IAC in the data: doubled in the file; the engine skips the byte itself
  const std::vector<uint8_t> after = Ebcdic("AFTER");
  ffText.insert(ffText.end(), after.begin(), after.end());
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    std::vector<std::tuple<int, int, std::string>> texts;  // row, column and the text there
  } cases[] = {
      {"one record", Captured({TextRecord(2, 2, Ebcdic("ONE"), true)}), {{2, 2, "ONE"}}},
      {"two records, both interpreted",
       Captured({TextRecord(2, 2, Ebcdic("FIRST"), true), TextRecord(3, 2, Ebcdic("SECOND"))}),
       {{2, 2, "FIRST"}, {3, 2, "SECOND"}}},
      {"an IAC inside a record", Captured({TextRecord(4, 2, ffText, true)}), {{4, 2, "AAFTER"}}},
      {"the last record without IAC EOR",
       Captured({TextRecord(2, 2, Ebcdic("OPEN"), true), TextRecord(5, 2, Ebcdic("TAIL"))}, false),
       {{2, 2, "OPEN"}, {5, 2, "TAIL"}}},
  };
  for (const Case &k : cases) {
    file("case.cap", k.bytes);
    replay((dir / "case.cap") + ";0;0;0", 1);
    for (const auto &[row, column, text] : k.texts)
      EXPECT_TRUE(shows(row, column, text)) << k.name << ": " << m->GetSelection(1, row, 20, 1);
    EXPECT_STREQ(m->Screen()->statusMessage, "REPLAY COMPLETE\n") << k.name;
  }
  // Files that hold nothing to interpret leave the screen as it was: a missing one, an empty
  // one, and one record longer than the receive buffer (cut, never read past).
  const std::vector<uint8_t> before = m->Session()->display;
  file("empty.cap", {});
  std::vector<uint8_t> huge = TextRecord(6, 2, std::vector<uint8_t>(70000, 0xC1));
  file("huge.cap", Captured({huge}));
  for (const char *name : {"missing.cap", "empty.cap"}) {
    replay((dir / name) + ";0;0;0", 1);
    EXPECT_EQ(m->Session()->display, before) << name;
  }
  replay((dir / "huge.cap") + ";0;0;0", 1);
  EXPECT_TRUE(m->Session()->HasBuffer());
  // Three numbered files stepped through with Shift+Right: each one's record in turn.
  for (int i = 1; i <= 3; ++i)
    file("step" + std::to_string(i) + ".cap", Captured({TextRecord(i + 6, 2, Ebcdic("STEP" + std::to_string(i)), i == 1)}));
  replay((dir / "step%d.cap") + ";1;3;0", 3);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(shows(i + 6, 2, "STEP" + std::to_string(i))) << i;
  EXPECT_STREQ(m->Screen()->statusMessage, "REPLAY COMPLETE\n");
  // A template with another conversion is refused before anything is read.
  file("stepx.cap", Captured({TextRecord(2, 2, Ebcdic("REFUSED"), true)}));
  replay((dir / "step%s.cap") + ";1;1;0", 0);
  EXPECT_FALSE(shows(2, 2, "REFUSED"));
}

}  // namespace
}  // namespace e5ctl
