// The screen history, undo and capture replay of the IBM control base over a recording host
// control: limits, paging back and forth with the status texts, the lock state kept, the
// template rules of a replay and its Shift+arrow stepping.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ite/control/history.h"

namespace itetest {
namespace {

class ReplayHost : public RecordingHost {
 public:
  std::vector<std::string> replayed;
  int begin = 0, end = 0, beginResult = 0;
  std::vector<std::string> statusAtFile;
  int BeginReplay() override {
    ++begin;
    return beginResult;
  }
  void ReplayFile(const std::string &name) override { replayed.push_back(name); }
  void EndReplay() override { ++end; }
};

struct History : HostFixture {
  void screen(char fill) {
    for (int r = 1; r <= 24; ++r) put(r, 1, std::string(80, fill));
  }
  char shown() { return static_cast<char>(c->Screen()->chars[c->Screen()->cellIndex(23, 0)]); }
  std::string status() { return c->Screen()->statusMessage; }
};

TEST_F(History, LimitsKeepTheNewestScreens) {
  struct Case {
    int limit, saves;
    size_t kept;
  } cases[] = {{0, 5, 0}, {2, 10, 3}, {20, 25, 21}};
  for (const Case &k : cases) {
    c->SetHistoryCount(0);
    c->SetHistoryCount(k.limit);
    for (int i = 0; i < k.saves; ++i) {
      screen(static_cast<char>('A' + i));
      c->SaveScreenToHistory();
    }
    EXPECT_EQ(c->HistorySize(), k.kept) << k.limit;
  }
  // Limit 0: nothing saved, paging back does nothing.
  c->SetHistoryCount(0);
  c->HistoryBack();
  EXPECT_EQ(c->HistorySize(), 0u);
  EXPECT_FALSE(c->HistoryLocked());
  // Lowering the limit keeps the newest.
  c->SetHistoryCount(10);
  for (char ch : std::string("ABCDEFGHIJ")) screen(ch), c->SaveScreenToHistory();
  EXPECT_EQ(c->SetHistoryCount(2), 1);
  EXPECT_EQ(c->HistorySize(), 2u);
  EXPECT_EQ(c->GetHistoryCount(), 2);
  c->SetHistoryCount(20);
  EXPECT_EQ(c->HistorySize(), 2u);
}

TEST_F(History, PagingBackAndHomeAgain) {
  for (char ch : std::string("ABC")) screen(ch), c->SaveScreenToHistory();
  screen('L');  // the live screen
  c->HistoryBack();
  EXPECT_EQ(c->HistorySize(), 4u);
  EXPECT_EQ(status(), "SCREEN LOCKED: 3/3");
  EXPECT_EQ(shown(), 'C');
  EXPECT_TRUE(c->IsKeyboardLocked());
  c->HistoryBack();
  EXPECT_EQ(status(), "SCREEN LOCKED: 2/3");
  EXPECT_EQ(shown(), 'B');
  // Setting the limit while browsing changes nothing.
  EXPECT_EQ(c->SetHistoryCount(1), 3);
  EXPECT_EQ(c->GetHistoryCount(), 20);
  EXPECT_EQ(c->HistorySize(), 4u);
  c->HistoryForward();
  EXPECT_EQ(status(), "SCREEN LOCKED: 3/3");
  // From the second-newest, forward is the live screen.
  c->HistoryForward();
  EXPECT_EQ(shown(), 'L');
  EXPECT_EQ(status(), "");
  EXPECT_EQ(c->HistorySize(), 3u);
  EXPECT_FALSE(c->IsKeyboardLocked());
  EXPECT_EQ(c->events.back(), "EKeyboardUnlock");
  // On the live screen Home answers count - 1.
  EXPECT_EQ(c->HistoryHome(), 2);
  c->HistoryBack();
  c->HistoryBack();
  c->HistoryBack();
  EXPECT_EQ(status(), "SCREEN LOCKED: 1/3");
  c->HistoryBack();  // at the oldest: stays
  EXPECT_EQ(status(), "SCREEN LOCKED: 1/3");
  EXPECT_EQ(c->HistoryHome(), 0);
  EXPECT_EQ(shown(), 'L');
  EXPECT_EQ(c->HistorySize(), 3u);
}

TEST_F(History, HomeKeepsAKeyboardTheHostLocked) {
  for (char ch : std::string("AB")) screen(ch), c->SaveScreenToHistory();
  c->KeyboardLock(1);
  c->events.clear();
  c->HistoryBack();
  c->HistoryHome();
  EXPECT_TRUE(c->IsKeyboardLocked());
  EXPECT_EQ(std::count(c->events.begin(), c->events.end(), "EKeyboardUnlock"), 0);
}

TEST_F(History, UndoPutsTheSavedScreenBack) {
  screen('H');
  c->Screen()->cursorCol = 5;
  c->Screen()->cursorRow = 7;
  c->SaveUndoState();
  EXPECT_FALSE(c->UndoSnapshot().IsEmpty());
  put(1, 1, "typed");
  c->Screen()->cursorCol = 9;
  c->Undo();
  EXPECT_EQ(shown(), 'H');
  EXPECT_EQ(c->Screen()->cursorCol, 5);
  EXPECT_EQ(c->Screen()->cursorRow, 7);
}

TEST(ReplaySpecs, TemplatesTakeOnlyOneIntegerConversion) {
  struct Case {
    const char *tmpl;
    int index;
    const char *name;  // null: refused
  } cases[] = {
      {"tmpl%d.cap", 3, "tmpl3.cap"}, {"t%03d.cap", 7, "t007.cap"}, {"t%4d", 12, "t  12"},
      {"100%%-%d", 5, "100%-5"},      {"plain", 1, "plain"},        {"t%d%d", 1, nullptr},
      {"t%s", 1, nullptr},            {"t%n", 1, nullptr},          {"t%x", 1, nullptr},
      {"t%-5d", 1, nullptr},          {"t%ld", 1, nullptr},         {"t%999d", 1, nullptr},
      {"t%", 1, nullptr},
  };
  for (const Case &k : cases) {
    const auto r = FormatReplayName(k.tmpl, k.index);
    if (k.name)
      EXPECT_EQ(r.value_or("(refused)"), k.name) << k.tmpl;
    else
      EXPECT_FALSE(r.has_value()) << k.tmpl;
  }
  EXPECT_FALSE(FormatReplayName(std::string(300, 'a'), 0).has_value());
  const auto spec = ParseReplaySpec("tmpl%d.cap;1;3;0");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->pathTemplate, "tmpl%d.cap");
  EXPECT_EQ(spec->first, 1);
  EXPECT_EQ(spec->last, 3);
  EXPECT_EQ(spec->delay, 0);
  const auto defaults = ParseReplaySpec("x%d;2");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->last, 0);
  EXPECT_EQ(defaults->delay, 100);
  EXPECT_FALSE(ParseReplaySpec("x%s;1;2;0"));
}

struct Replay : ::testing::Test {
  ReplayHost *c = nullptr;
  void SetUp() override {
    plat::setKeyDown(VK_SHIFT, false);
    c = new ReplayHost;
    ASSERT_TRUE(c->createControlWindow(0, 0, 640, 400));
    ASSERT_EQ(TN3270_InitScreenBuffers(c->Screen(), 24, 80, 0), 0);
  }
  void TearDown() override {
    plat::setKeyDown(VK_SHIFT, false);
    c->Release();
  }
  void shiftKey(int vk) { PostMessage(c->hwnd(), WM_KEYDOWN, static_cast<WPARAM>(vk), 1); }
};

TEST_F(Replay, StepsWithShiftRightAndRestartsWithShiftLeft) {
  plat::setKeyDown(VK_SHIFT, true);
  // Shift+Left after the second file starts again at the first index.
  shiftKey(VK_RIGHT);
  shiftKey(VK_LEFT);
  for (int i = 0; i < 3; ++i) shiftKey(VK_RIGHT);
  c->ReplayCapture("/tmp/dir/tmpl%d.cap;1;3;0");
  EXPECT_EQ(c->replayed, (std::vector<std::string>{"/tmp/dir/tmpl1.cap", "/tmp/dir/tmpl2.cap", "/tmp/dir/tmpl1.cap",
                                                   "/tmp/dir/tmpl2.cap", "/tmp/dir/tmpl3.cap"}));
  EXPECT_STREQ(c->Screen()->statusMessage, "REPLAY COMPLETE\n");
  EXPECT_EQ(c->begin, 1);
  EXPECT_EQ(c->end, 1);
}

ReplayHost *g_timerHost = nullptr;
std::string g_statusAtTimer;
void releasePause(HWND w, UINT, UINT_PTR id, DWORD) {
  KillTimer(w, id);
  g_statusAtTimer = g_timerHost->Screen()->statusMessage;
  PostMessage(g_timerHost->hwnd(), WM_KEYDOWN, VK_RIGHT, 1);
}

TEST_F(Replay, DelayEndsThePauseAndShiftSpaceHoldsIt) {
  // Without keys, the 1 ms delay ends each pause.
  c->ReplayCapture("cap%d;4;5;1");
  EXPECT_EQ(c->replayed, (std::vector<std::string>{"cap4", "cap5"}));
  // Shift+Space holds the pause past the delay: 50 ms later it still shows "REPLAY PAUSED",
  // and Shift+Right then ends it with the file's name back on the status line.
  plat::setKeyDown(VK_SHIFT, true);
  shiftKey(VK_SPACE);
  g_timerHost = c;
  SetTimer(c->hwnd(), 77, 50, releasePause);
  c->ReplayCapture("dir/cap%02d;7;7;1");
  EXPECT_EQ(g_statusAtTimer, "REPLAY PAUSED");
  EXPECT_EQ(c->replayed.back(), "dir/cap07");
  EXPECT_STREQ(c->Screen()->statusMessage, "REPLAY COMPLETE\n");
}

TEST_F(Replay, RefusedTemplatesAndAFailedBeginChangeNothing) {
  c->ReplayCapture("cap%s;1;3;0");
  c->ReplayCapture("cap%d%d;1;3;0");
  EXPECT_EQ(c->begin, 0);
  c->beginResult = -1;
  c->ReplayCapture("cap%d;1;3;0");
  EXPECT_EQ(c->begin, 1);
  EXPECT_TRUE(c->replayed.empty());
  EXPECT_EQ(c->end, 0);
}

}  // namespace
}  // namespace itetest
