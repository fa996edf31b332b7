// The 3270 control's macro recording and playback, screen history, undo, capture replay and
// display members, against the project's fake TN3270 host and, for the screen text, s3270.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "control_fixture.h"
#include "ite/control/macro.h"
#include "platform/ui/keys.h"
#include "platform/ui/sysui.h"

namespace peer3270 {
namespace {

using Screens3270 = ControlFixture;

// A login screen: "USER" and an input field at 12 (the cursor at 13), "PASS" and a non-display
// input field at 92, protected fields after both.
const char *kLogin =
    "F5 C3 11 40 40 1D 60 E4 E2 C5 D9 11 40 4C 1D 40 13 11 40 D4 1D 60 11 C1 50 1D 60 D7 C1 E2 E2 11 C1 5C 1D 4C "
    "11 C1 E4 1D 60";

std::vector<std::string> FileLinesOf(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string LastText(const tetest::EventLog &events, DISPID id) {
  std::string t;
  for (auto &e : events.events)
    if (e.first == id && !e.second.empty()) t = e.second[0];
  return t;
}

TEST_F(Screens3270, RecordedLoginPlaysBackToAFreshHost) {
  TempDir dir;
  std::vector<std::string> recorded, played;
  std::string path;
  {
    FakeHost host(dir, {kLogin});
    ConnectTo(host.Port());
    ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("USER") != std::string::npos; }));
    const std::string first = c->GetScreenHash();
    EXPECT_EQ(Call("MacroRecord", {Variant::fromText(dir.path.string()), Variant::fromText("Logon")}).asText(),
              dir.path.string() + "\\Logon");
    path = LastText(events, 30);
    ASSERT_FALSE(path.empty());
    for (char ch : std::string("JOE")) c->QueueKey(ch);
    c->QueueKey(ite::key::Tab);
    ASSERT_TRUE(c->IsNonDisplayInput());
    for (char ch : std::string("PW")) c->QueueKey(ch);  // the password
    c->QueueKey(ite::key::Enter);
    ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == 1 && !c->IsKeyboardLocked(); }));
    const std::string second = c->GetScreenHash();
    c->QueueKey(256 + 2);  // F3: PF3
    ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == 2 && !c->IsKeyboardLocked(); }));
    c->RecordMouseClick(-1, 15, 0);  // a click on the user field
    c->QueueKey(ite::key::Enter);
    ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == 3; }));
    EXPECT_EQ(Call("MacroStop").asLong(), 0);
    recorded = host.Records();
    EXPECT_EQ(FileLinesOf(path),
              (std::vector<std::string>{"T Logon", "E 0", "h " + first, "k 74 (J)", "k 79 (O)", "k 69 (E)", "k 9 (?)",
                                        "p", "k 13 (?)", "h " + second, "k 258 (?)", "h " + second, "c 15 0",
                                        "k 13 (?)", ""}));
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all.find("PW"), std::string::npos);
    EXPECT_EQ(all.find("(P)"), std::string::npos);
    Call("Disconnect");
  }
  // The typed records: JOE in the user field, PW in the password field, the cursor behind it.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0], "7D C1 5F 11 40 4D D1 D6 C5 11 C1 5D D7 E6");
  // A fresh host: the macro waits for the login screen's hash before the first key.
  FakeHost host(dir, {kLogin});
  events.events.clear();
  EXPECT_EQ(Call("MacroPlay", {Variant::fromText(path)}).asLong(), 0);
  EXPECT_EQ(LastText(events, 29), path);
  EXPECT_EQ(events.count(31), 0);  // waiting on the first hash
  ConnectTo(host.Port());
  // The end of the playback is told when its last key is sent: the host reads it on its own
  // thread, a moment later.
  ASSERT_TRUE(PumpUntil([&] { return events.count(31) > 0; }));
  ASSERT_TRUE(PumpUntil([&] { return host.Records().size() >= 3; }));
  played = host.Records();
  EXPECT_EQ(LastText(events, 31), path);
  // The password marker sends nothing: the first record lacks only the password field, and
  // the cursor stands where the Tab left it. Everything after is byte for byte the recording's.
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(played[0], "7D C1 5D 11 40 4D D1 D6 C5");
  EXPECT_EQ(played[1], recorded[1].substr(0, 3) + played[0].substr(3));
  EXPECT_EQ(played[2], recorded[2].substr(0, 9) + played[0].substr(9));
}

TEST_F(Screens3270, PlaybackWithoutSecretsIsByteIdentical) {
  TempDir dir;
  std::vector<std::string> recorded;
  std::string path;
  {
    FakeHost host(dir, {kLogin});
    ConnectTo(host.Port());
    ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("USER") != std::string::npos; }));
    Call("MacroRecord", {Variant::fromText(dir.path.string()), Variant::fromText("Plain")});
    path = LastText(events, 30);
    for (char ch : std::string("ANN")) c->QueueKey(ch);
    c->QueueKey(ite::key::Enter);
    ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == 1 && !c->IsKeyboardLocked(); }));
    c->RecordMouseClick(-1, 3, 1);
    c->QueueKey(256 + 3);  // PF4
    ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == 2; }));
    Call("MacroStop");
    recorded = host.Records();
    Call("Disconnect");
  }
  FakeHost host(dir, {kLogin});
  ConnectTo(host.Port());
  ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("USER") != std::string::npos; }));
  events.events.clear();
  Call("MacroPlay", {Variant::fromText(path)});
  ASSERT_TRUE(PumpUntil([&] { return events.count(31) > 0; }));
  ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == 2; }));
  EXPECT_EQ(host.Records(), recorded);
  EXPECT_EQ(recorded[1].substr(0, 8), "F4 C1 D3");  // PF4 with the cursor where the click put it
}

TEST_F(Screens3270, HistoryOfSentScreensAndUndoOfTyping) {
  TempDir dir;
  FakeHost host(dir, {kLogin});
  ConnectTo(host.Port());
  ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("USER") != std::string::npos; }));
  Put("HistoryCount", Variant::fromLong(2));
  EXPECT_EQ(Get("HistoryCount").asLong(), 2);
  for (const char *word : {"A1", "B2", "C3"}) {
    c->QueueKey(ite::key::Home);
    for (const char *p = word; *p; ++p) c->QueueKey(*p);
    const size_t before = host.Records().size();
    c->QueueKey(ite::key::Enter);
    ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == before + 1 && !c->IsKeyboardLocked(); }));
  }
  EXPECT_EQ(c->HistorySize(), 3u);  // limit 2: 3 kept
  // Paging back saves the live screen too, which drops the oldest: two screens to page through.
  c->QueueKey(ite::key::Home);
  for (char ch : std::string("LIVE")) c->QueueKey(ch);
  Call("HistoryBack");
  EXPECT_STREQ(c->Screen()->statusMessage, "SCREEN LOCKED: 2/2");
  EXPECT_NE(ite::TN3270_StatusMessageText(c->Screen()).find("SCREEN LOCKED: 2/2"), std::string::npos);
  EXPECT_TRUE(c->IsKeyboardLocked());
  Call("HistoryBack");
  EXPECT_STREQ(c->Screen()->statusMessage, "SCREEN LOCKED: 1/2");
  c->QueueKey('X');  // refused while a history screen shows: it waits for the live screen
  Call("HistoryForward");
  Call("HistoryForward");  // back to the live screen
  EXPECT_STREQ(c->Screen()->statusMessage, "");
  EXPECT_FALSE(c->IsKeyboardLocked());
  EXPECT_EQ(c->HistorySize(), 2u);
  // The key that waited goes to the live screen.
  ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("LIVEX") != std::string::npos; }));
  // Undo: the screen as the host last left it, without the local typing.
  Call("Undo");
  EXPECT_EQ(ScreenRow(0).find("LIVE"), std::string::npos);
  EXPECT_NE(ScreenRow(0).find("C3"), std::string::npos);
}

TEST_F(Screens3270, ReplayOfThreeCaptureFilesStepsWithShiftRight) {
  TempDir dir;
  // Three capture files: each a Write of its own text, ended by IAC EOR.
  for (int i = 1; i <= 3; ++i) {
    std::ofstream out(dir / ("tmpl" + std::to_string(i) + ".cap"), std::ios::binary);
    const unsigned char rec[] = {0xF5, 0xC3, 0x11, 0x40, 0x40, 0xC6, 0xC9, 0xD3, 0xC5, static_cast<unsigned char>(0xF0 + i),
                                 0xFF, 0xEF};
    out.write(reinterpret_cast<const char *>(rec), sizeof rec);
  }
  static std::vector<std::string> seen;
  static CEmu3270Ctrl *control;
  seen.clear();
  control = c;
  // After each file the pause shows its name; a timer reads the screen and steps on.
  auto step = [](HWND w, UINT, UINT_PTR id, DWORD) {
    const std::string row = control->GetRegionText(1, 1, 8, 1);
    if (row.find("FILE") != std::string::npos) {
      seen.push_back(row.substr(0, 5) + " " + control->Screen()->statusMessage);
      PostMessage(control->hwnd(), WM_KEYDOWN, VK_RIGHT, 1);
    }
    if (seen.size() == 3) KillTimer(w, id);
  };
  plat::setKeyDown(VK_SHIFT, true);
  SetTimer(c->hwnd(), 91, 20, step);
  Call("ReplayCapture", {Variant::fromText(dir / "tmpl%d.cap;1;3;0")});
  plat::setKeyDown(VK_SHIFT, false);
  KillTimer(c->hwnd(), 91);
  EXPECT_EQ(seen, (std::vector<std::string>{"FILE1 tmpl1.cap", "FILE2 tmpl2.cap", "FILE3 tmpl3.cap"}));
  EXPECT_STREQ(c->Screen()->statusMessage, "REPLAY COMPLETE\n");
  EXPECT_FALSE(c->ReplayActive());
  // A template with another conversion is refused before the replay begins.
  Call("ReplayCapture", {Variant::fromText(dir / "tmpl%s.cap;1;3;0")});
  EXPECT_STREQ(c->Screen()->statusMessage, "REPLAY COMPLETE\n");
}

}  // namespace
}  // namespace peer3270
