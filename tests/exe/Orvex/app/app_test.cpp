// The client's start and main window in memory (no display): the thread manager's waiting and
// refusals, the language choice stored in the machine registry, the window tree, menus and
// toolbar states after start, the commands that act without a session, the writers of the
// status bar and the output window, the status bar's tips and padlocks, and the idle turn of the
// frame's loop that opens the Active Tasks list.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/wait.h"
#include "langdialog.h"
#include "langlib.h"
#include "mainframe.h"
#include "nqlanguage.h"
#include "nqstorage.h"
#include "orvexids.h"
#include "platform/dynlib.h"
#include "platform/thread.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/listview.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"
#include "prefs.h"
#include "progress.h"
#include "threadmgr.h"
#include "widgets.h"

using namespace orvex;

namespace {

// ---- helpers without windows ----

TEST(OrvexTexts, ElapsedTimeIsDaysHoursMinutesSeconds) {
  const std::pair<long long, const wchar_t *> cases[] = {{0, L"00:00:00:00"},
                                                         {59, L"00:00:00:59"},
                                                         {60, L"00:00:01:00"},
                                                         {3600, L"00:01:00:00"},
                                                         {86400, L"01:00:00:00"},
                                                         {86400 + 2 * 3600 + 3 * 60 + 4, L"01:02:03:04"},
                                                         {100LL * 86400, L"100:00:00:00"},
                                                         {-5, L"00:00:00:00"}};
  for (const auto &c : cases) EXPECT_EQ(elapsedTimeText(c.first), c.second) << c.first;
}

TEST(OrvexTexts, TaskCountSingularOnlyForOne) {
  EXPECT_EQ(taskCountText(0), L"0 Tasks");
  EXPECT_EQ(taskCountText(1), L"1 Task");
  EXPECT_EQ(taskCountText(2), L"2 Tasks");
}

TEST(OrvexTexts, OutputLinesTrimmedWithCrBeforeEveryLf) {
  const std::pair<const wchar_t *, const wchar_t *> cases[] = {
      {L"one\ntwo", L"one\r\ntwo\r\n"},
      {L"  padded \t", L"padded\r\n"},
      {L"", L"\r\n"},
      {L"a\r\nb", L"a\r\r\nb\r\n"},  // a CR goes before every LF, also one after a CR
      {L"\n\nx\n", L"x\r\n"}};
  for (const auto &c : cases) EXPECT_EQ(outputLineText(c.first), c.second) << orvexNarrow(c.first);
}

// A settings store in memory.
class MemoryStore : public NqOrvex_Storage {
 public:
  std::map<std::wstring, std::wstring> values;
  bool GetString(const std::wstring &k, std::wstring &v) override {
    auto it = values.find(k);
    if (it == values.end()) return false;
    v = it->second;
    return true;
  }
  bool SetString(const std::wstring &k, const std::wstring &v) override {
    values[k] = v;
    return true;
  }
  bool GetInt(const std::wstring &, int32_t &) override { return false; }
  bool SetInt(const std::wstring &, int32_t) override { return false; }
  bool GetUInt(const std::wstring &, uint32_t &) override { return false; }
  bool SetUInt(const std::wstring &, uint32_t) override { return false; }
};

TEST(OrvexPrefs, FlagsAndNumbersAsStored) {
  struct Case {
    const wchar_t *stored;  // null: missing
    bool layout, strict;
  };
  const Case flags[] = {{nullptr, true, false}, {L"", true, false},    {L"1", true, true},
                        {L"0", false, false},   {L"01", false, false}, {L"yes", false, false}};
  for (const Case &c : flags) {
    MemoryStore s;
    if (c.stored) s.values[L"F"] = c.stored;
    EXPECT_EQ(prefFlagLayout(s, L"F"), c.layout) << (c.stored ? orvexNarrow(c.stored) : "missing");
    EXPECT_EQ(prefFlagStrict(s, L"F"), c.strict) << (c.stored ? orvexNarrow(c.stored) : "missing");
  }
  struct Number {
    const wchar_t *stored;
    bool ok;
    int32_t value;
  };
  const Number numbers[] = {{L"120", true, 120},
                            {L" -35", true, -35},
                            {L"42px", true, 42},
                            {L"", false, 0},
                            {L"abc", false, 0},
                            {L"-", false, 0},
                            {L"2147483647", true, 2147483647},
                            {L"2147483648", false, 0},
                            {L"99999999999999999999999", false, 0}};
  for (const Number &n : numbers) {
    MemoryStore s;
    s.values[L"N"] = n.stored;
    int32_t v = 0;
    EXPECT_EQ(prefNumber(s, L"N", v), n.ok) << orvexNarrow(n.stored);
    if (n.ok) {
      EXPECT_EQ(v, n.value) << orvexNarrow(n.stored);
    }
  }
}

// ---- transfer progress figures ----

TEST(OrvexProgress, FiguresOfFileAndBatch) {
  using M = NqXferProgressModel;
  {
    M m;
    m.BeginTotal(0, 100.0);
    m.BeginFile(L"/pub/a.txt", L"in", 500, 100.0);
    M::Changes c = m.Update(250, 250, 102.0);
    EXPECT_EQ(c.fileBar, 500);
    EXPECT_EQ(c.totalBar, 500) << "the batch takes the file's size";
    EXPECT_EQ(c.texts[M::kFileDone], L"File transferred 250 bytes of 500 bytes.");
    EXPECT_EQ(c.texts[M::kRate], L"Transfer rate: 125 bytes per second.");
    EXPECT_EQ(c.texts[M::kFileNeeded], L"File time needed: 4 seconds.");
    EXPECT_EQ(c.texts[M::kFileLeft], L"File time remaining: 3 seconds.");
    // Nothing moved by a full per mille: nothing is redrawn.
    M::Changes same = m.Update(250, 250, 103.0);
    EXPECT_FALSE(same.fileBar || same.totalBar || same.texts[M::kFileDone] || same.texts[M::kRate]);
    // The batch grows when the total done passes it.
    m.Update(750, 250, 104.0);
    EXPECT_EQ(m.BatchTotal(), 750);
  }
  {
    M m;
    const int64_t size = 10 * 1024 * 1024;
    m.BeginTotal(size, 10.0);
    m.BeginFile(L"/big", L"big", size, 10.0);
    M::Changes c = m.Update(size / 2, size / 2, 11.0);
    EXPECT_EQ(c.texts[M::kFileDone], L"File transferred 5120Kb bytes of 10240Kb bytes.");
    EXPECT_EQ(c.texts[M::kTotalDone], L"Total transferred 5120Kb bytes of 10240Kb bytes.");
    EXPECT_EQ(c.texts[M::kRate], L"Transfer rate: 5120k bytes per second.");
  }
  {
    M m;  // right after the start no time has passed: the rate divides by a millisecond
    m.BeginTotal(1000, 5.0);
    m.BeginFile(L"a", L"b", 1000, 5.0);
    M::Changes c = m.Update(1, 1, 5.0);
    EXPECT_EQ(c.texts[M::kRate], L"Transfer rate: 1000 bytes per second.");
  }
  {
    M m;  // entries found during a directory get: remote names count, local destinations only show
    m.BeginTotal(0, 1.0);
    M::Changes remote = m.Entry(L"/home/a.txt", L"get", 300, 1.0);
    EXPECT_EQ(m.BatchTotal(), 300);
    EXPECT_EQ(remote.source, L"/home/a.txt");
    M::Changes local = m.Entry(L"C:\\in\\a.txt", L"get", 300, 1.0);
    EXPECT_EQ(m.BatchTotal(), 300);
    EXPECT_EQ(local.destination, L"C:\\in\\a.txt");
    EXPECT_EQ(local.source, L"");
    m.Entry(L"/home/b.txt", L"getFile", 50, 1.0);
    EXPECT_EQ(m.BatchTotal(), 300) << "single files are not counted again";
  }
  {
    M m;  // a format that does not take the texts' arguments is not used
    m.SetFormat(M::kRate, L"%s%s%n");
    m.SetFormat(M::kFileDone, L"Got %ld%s of %ld%s.");
    m.BeginTotal(0, 1.0);
    m.BeginFile(L"a", L"b", 100, 1.0);
    M::Changes c = m.Update(10, 10, 2.0);
    EXPECT_EQ(c.texts[M::kRate], L"Transfer rate: 10 bytes per second.");
    EXPECT_EQ(c.texts[M::kFileDone], L"Got 10 of 100.");
  }
}

// ---- thread manager ----

std::mutex gBoxLock;
std::vector<std::wstring> gBoxes;
void recordBox(const std::wstring &text) {
  std::lock_guard<std::mutex> lock(gBoxLock);
  gBoxes.push_back(text);
}

class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(int ms = 60000) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(OrvexThreadManager, WmUserOpensAnotherWindowAndRunWaitsForAll) {
  std::atomic<DWORD> firstThread{0};
  std::atomic<int> started{0}, ended{0};
  std::mutex seenLock;
  std::vector<std::pair<std::wstring, int>> seen;
  Gate firstMayEnd, othersMayEnd, threeStarted;
  std::atomic<bool> runReturned{false};
  std::atomic<int> result{-1};
  std::thread first([&] {
    firstThread = plat::currentThreadId();
    COrvexThreadManager manager([&](const COrvexThreadManager::StartRecord &r) {
      int n = ++started;
      {
        std::lock_guard<std::mutex> l(seenLock);
        seen.emplace_back(r.commandLine, r.showCommand);
      }
      if (n == 1) {
        // Two more windows requested the way another program instance asks for one.
        PostThreadMessage(firstThread, WM_USER, 0, 0);
        PostThreadMessage(firstThread, WM_USER, 0, 0);
        PostThreadMessage(firstThread, WM_USER + 77, 0, 0);  // dropped
      }
      if (n == 3) threeStarted.open();
      (n == 1 ? firstMayEnd : othersMayEnd).wait();
      ++ended;
      return 0;
    });
    result = manager.Run(L"session.orx", 3);
    runReturned = true;
  });
  ASSERT_TRUE(threeStarted.wait());
  // The first window ends from slot 0 while the others run: their slots must still be watched.
  firstMayEnd.open();
  zeltest::waitUntil([&] { return ended >= 1; }, 60000);
  EXPECT_FALSE(runReturned);
  othersMayEnd.open();
  first.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ended, 3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(std::wstring(L"session.orx"), 3));
  EXPECT_EQ(seen[1], std::make_pair(std::wstring(L""), SW_SHOWNORMAL));
  EXPECT_EQ(seen[2], std::make_pair(std::wstring(L""), SW_SHOWNORMAL));
}

TEST(OrvexThreadManager, SixtyFourthWindowIsRefused) {
  COrvexThreadManager::SetBoxSink(recordBox);
  gBoxes.clear();
  Gate release;
  std::atomic<int> runs{0};
  {
    COrvexThreadManager manager([&](const COrvexThreadManager::StartRecord &) {
      ++runs;
      release.wait();
      return 0;
    });
    for (unsigned i = 0; i < COrvexThreadManager::kMaxThreads; ++i) manager.AddThread(L"", SW_SHOWNORMAL);
    EXPECT_EQ(manager.GetCount(), COrvexThreadManager::kMaxThreads);
    EXPECT_TRUE(gBoxes.empty());
    manager.AddThread(L"", SW_SHOWNORMAL);
    EXPECT_EQ(manager.GetCount(), COrvexThreadManager::kMaxThreads);
    release.open();
  }  // the manager waits for its threads
  COrvexThreadManager::SetBoxSink(nullptr);
  EXPECT_EQ(runs, static_cast<int>(COrvexThreadManager::kMaxThreads));
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0], L"ERROR: Cannot create ANY MORE threads!!!");
}

// ---- the main window in memory ----

class OrvexFrame : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    plat::setInstallDirForTest(ZEL_BIN_DIR);
  }
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("orvex-app-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "machine");
    std::filesystem::create_directories(dir_ / "user");
    setenv("ZEL_MACHINE_REGISTRY_DIR", (dir_ / "machine").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "user").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static void setMachineLanguage(const std::wstring &value) {
    NqRegistryAccessRegistry key;
    ASSERT_EQ(key.Create(plat::HKEY_LOCAL_MACHINE, L"Software\\Norvane Software"), 0);
    ASSERT_EQ(key.SetString(value, L"Language"), 0);
  }
  static std::wstring machineLanguage() {
    NqRegistryAccessRegistry key;
    if (key.Open(plat::HKEY_LOCAL_MACHINE, L"Software\\Norvane Software") != 0) return L"(no key)";
    std::wstring v;
    DWORD bytes = 100;
    if (key.QueryString(v, L"Language", bytes) != 0) return L"(no value)";
    return v;
  }
  static std::string statusText(HWND bar, int pane) {
    char buf[256] = {};
    SendMessage(bar, SB_GETTEXTA, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(buf));
    return buf;
  }
  static std::string windowText(HWND h) {
    char buf[30000] = {};
    GetWindowText(h, buf, sizeof buf);
    return buf;
  }
  // Destroying the frame posts WM_QUIT to this thread, as it ends a window thread's loop; the
  // tests take it out again so the next loop does not end at once.
  static void closeFrame(CMainFrame &frame) {
    DestroyWindow(frame.GetHwnd());
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT) DispatchMessage(&m);
  }
  // The text of the status bar's tool (id ID_STATUSBAR) in its tooltip window.
  static std::string toolText(HWND tip, HWND bar) {
    char buf[128] = {};
    TOOLINFO ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = bar;
    ti.uId = ID_STATUSBAR;
    ti.lpszText = buf;
    SendMessage(tip, TTM_GETTEXTA, sizeof buf, reinterpret_cast<LPARAM>(&ti));
    return buf;
  }
  static bool menuFlag(HMENU m, UINT id, UINT flag) {
    return (GetMenuState(m, id, MF_BYCOMMAND) & flag) != 0;
  }
  // The frame's local package once the engine has told it is connected and has nothing queued.
  static std::shared_ptr<NqFileXferObjPackage> connectedLocal(CMainFrame &frame) {
    std::shared_ptr<NqFileXferObjPackage> local = frame.GetPackageList() ? frame.GetPackageList()->First() : nullptr;
    if (!local) return nullptr;
    // The engine's connected event comes back through the event processor.
    if (plat::runLoopUntil([&] { return local->IsConnected() && local->GetCallback()->GetOperationCount() == 0; },
                           60000) != plat::LoopEnd::Done)
      return nullptr;
    return local;
  }

  std::filesystem::path dir_;
};

// A client x inside each status pane: its middle, and its first and last pixel.
struct PanePoint {
  int pane;
  int x;
};
std::vector<PanePoint> panePoints(HWND bar) {
  int parts[5] = {};
  EXPECT_EQ(SendMessage(bar, SB_GETPARTS, 5, reinterpret_cast<LPARAM>(parts)), 5);
  std::vector<PanePoint> out;
  int left = 0;
  for (int i = 0; i < 5; ++i) {
    out.push_back({i, (left + parts[i]) / 2});
    out.push_back({i, left});
    out.push_back({i, parts[i] - 1});
    left = parts[i];
  }
  return out;
}

MSG mouseAt(HWND bar, UINT message, int x) {
  return MSG{bar,
             message,
             message == WM_LBUTTONDBLCLK ? MK_LBUTTON : 0,
             static_cast<LPARAM>(MAKELONG(static_cast<WORD>(x), 5)),
             0,
             {0, 0}};
}

TEST_F(OrvexFrame, StartBuildsTheWindowTreeWithEnglishMenuAndIdleButtons) {
  CMainFrame frame;
  ASSERT_TRUE(frame.IsLanguageLoaded());
  ASSERT_TRUE(frame.CreateFrame());
  HWND h = frame.GetHwnd();
  EXPECT_EQ(windowText(h), "Norvane Software Orvex");
  // No stored language: English is chosen and written back.
  EXPECT_EQ(frame.GetLanguageName(), L"English");
  EXPECT_EQ(machineLanguage(), L"English");
  HMENU m = frame.GetMenu();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(menuFlag(m, ID_LANGUAGE_ENGLISH, MF_CHECKED));
  EXPECT_FALSE(menuFlag(m, ID_LANGUAGE_ENGLISH, MF_GRAYED));
  for (UINT id : {ID_LANGUAGE_FRENCH, ID_LANGUAGE_GERMAN, ID_LANGUAGE_POLISH, ID_LANGUAGE_SPANISH})
    EXPECT_TRUE(menuFlag(m, id, MF_GRAYED)) << id;
  // Window tree: view > horizontal splitter > (vertical splitter, output window).
  HWND split = frame.GetHorizontalSplitter().GetHwnd();
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(GetParent(split), frame.GetView());
  EXPECT_EQ(frame.GetHorizontalSplitter().GetSplitterPane(0), frame.GetVerticalSplitter().GetHwnd());
  EXPECT_EQ(frame.GetHorizontalSplitter().GetSplitterPane(1), frame.GetOutputWindow()->GetHwnd());
  RECT vr{}, sr{};
  GetClientRect(frame.GetView(), &vr);
  GetClientRect(split, &sr);
  EXPECT_EQ(sr.right, vr.right);
  EXPECT_EQ(sr.bottom, vr.bottom);
  EXPECT_NEAR(frame.GetHorizontalSplitter().GetSplitterPos(), vr.bottom / 2, 1);
  // Toolbar: only the connect button works before a connection.
  HWND tb = frame.GetToolBar().GetHwnd();
  EXPECT_TRUE(SendMessage(tb, TB_ISBUTTONENABLED, ID_SESSION_TOGGLE, 0));
  for (UINT id :
       {ID_SYNC_PUT, ID_SYNC_GET, ID_MODE_TEXT, ID_MODE_BINARY, ID_DIR_CHANGE, ID_DIR_CREATE, ID_DIR_REFRESH})
    EXPECT_FALSE(SendMessage(tb, TB_ISBUTTONENABLED, id, 0)) << id;
  // Status panes.
  HWND sb = frame.GetStatusBar();
  EXPECT_EQ(statusText(sb, 1), "Binary");
  EXPECT_EQ(statusText(sb, 2), "0 Tasks");
  EXPECT_EQ(statusText(sb, 3), "None");
  EXPECT_EQ(statusText(sb, 4), "00:00:00:00");
  int parts[5] = {};
  ASSERT_EQ(SendMessage(sb, SB_GETPARTS, 5, reinterpret_cast<LPARAM>(parts)), 5);
  RECT fr{};
  GetClientRect(h, &fr);
  EXPECT_EQ(parts[0], fr.right - 240);
  EXPECT_EQ(parts[3], fr.right - 85);
  EXPECT_EQ(parts[4], fr.right);
  closeFrame(frame);
}

// Each pane's tip, the tooltip's one tool over the whole bar, and the open padlock on the
// protocol pane: two icons of 16 x 16 of the program's own.
TEST_F(OrvexFrame, StatusBarStartsWithPaneTipsItsToolAndTheOpenPadlock) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  HWND sb = frame.GetStatusBar();
  const char *const tips[] = {"Current operation status", "File transfer mode", "Queued operations quantity",
                              "File transfer protocol", "Elapsed connection time"};
  for (int pane = 0; pane < 5; ++pane) {
    char buf[64] = {};
    SendMessage(sb, SB_GETTIPTEXTA, static_cast<WPARAM>(pane | (sizeof buf << 16)),
                reinterpret_cast<LPARAM>(buf));
    EXPECT_STREQ(buf, tips[pane]) << pane;
  }
  EXPECT_EQ(statusText(sb, 0), "");
  HWND tip = frame.GetStatusTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  EXPECT_EQ(toolText(tip, sb), "Current operation status");
  EXPECT_FALSE(IsWindowVisible(tip));
  HICON open = frame.GetInsecureIcon(), closed = frame.GetSecureIcon();
  ASSERT_NE(open, nullptr);
  ASSERT_NE(closed, nullptr);
  EXPECT_NE(open, closed);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessage(sb, SB_GETICON, 3, 0)), open);
  for (int pane : {0, 1, 2, 4})
    EXPECT_EQ(SendMessage(sb, SB_GETICON, static_cast<WPARAM>(pane), 0), 0) << pane;
  for (HICON icon : {open, closed}) {
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(icon, &ii));
    BITMAP bm{};
    GetObjectA(ii.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 16);
    EXPECT_EQ(bm.bmHeight, 16);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
  }
  closeFrame(frame);
}

// The protocol pane's padlock follows the current session at every idle turn: closed for the
// protocols that go through SSH, open for FTP. The kinds alternate, so a pane that kept the
// previous icon is caught.
TEST_F(OrvexFrame, IdleTurnShowsTheClosedPadlockOnlyForProtocolsOverSsh) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  HWND sb = frame.GetStatusBar();
  auto pane3 = [&] { return reinterpret_cast<HICON>(SendMessage(sb, SB_GETICON, 3, 0)); };
  frame.OnIdle();
  EXPECT_EQ(pane3(), frame.GetInsecureIcon()) << "no session yet";
  struct Case {
    int protocol;
    const char *name;
    bool secure;
  };
  const Case cases[] = {{4, "SFTP", true}, {1, "FTP", false},   {3, "SCP", true},
                        {1, "FTP", false}, {2, "FTPSSH", true}, {1, "FTP", false}};
  for (const Case &c : cases) {
    std::filesystem::path file = dir_ / "s.orx";
    zeltest::writeFile(file,
                       std::string("[Server]\r\nTransferProtocol=") + c.name + "\r\nHostName=127.0.0.1\r\n");
    frame.ProcessCommandLine(orvexWiden(file.string()));
    ASSERT_EQ(frame.GetSession().GetServerPage().GetProtocolKind(), c.protocol);
    EXPECT_EQ(statusText(sb, 3), c.name);
    frame.OnIdle();
    EXPECT_EQ(pane3(), c.secure ? frame.GetSecureIcon() : frame.GetInsecureIcon()) << c.name;
  }
  closeFrame(frame);
}

// The mouse over a pane gives the bar's one tool that pane's description, at the middle and at
// both edges of every pane, in an order where each pane follows another; the tool stays centred
// over the whole bar, also once the window has grown, and the tip goes when the mouse moves on
// or clicks.
TEST_F(OrvexFrame, MouseOverEachPaneGivesTheToolThatPanesDescription) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  HWND h = frame.GetHwnd();
  HWND sb = frame.GetStatusBar();
  HWND tip = frame.GetStatusTip();
  ASSERT_NE(tip, nullptr);
  const char *const texts[] = {"Current operation status", "File transfer mode", "Queued operations quantity",
                               "File transfer protocol", "Elapsed connection time"};
  auto hover = [&](int pane, int x) {
    MSG move = mouseAt(sb, WM_MOUSEMOVE, x);
    EXPECT_FALSE(frame.PreTranslateMessage(&move));
    EXPECT_EQ(toolText(tip, sb), texts[pane]) << "pane " << pane << " x " << x;
    EXPECT_TRUE(IsWindowVisible(tip)) << "pane " << pane << " x " << x;
    TTHITTESTINFO hit{};
    hit.hwnd = sb;
    hit.pt = POINT{x, 5};
    ASSERT_TRUE(SendMessage(tip, TTM_HITTESTA, 0, reinterpret_cast<LPARAM>(&hit)));
    EXPECT_EQ(hit.ti.uId, ID_STATUSBAR);
    EXPECT_TRUE(hit.ti.uFlags & TTF_CENTERTIP);
    RECT client{};
    GetClientRect(sb, &client);
    EXPECT_EQ(hit.ti.rect.right, client.right);
    EXPECT_EQ(hit.ti.rect.bottom, client.bottom);
    // Centred on the bar, wherever the mouse is.
    RECT bar{}, shown{};
    GetWindowRect(sb, &bar);
    GetWindowRect(tip, &shown);
    EXPECT_NEAR((shown.left + shown.right) / 2, (bar.left + bar.right) / 2, 1) << "pane " << pane;
  };
  std::vector<PanePoint> points = panePoints(sb);
  for (int pane : {4, 1, 3, 0, 2})
    for (const PanePoint &p : points)
      if (p.pane == pane) hover(p.pane, p.x);
  MoveWindow(h, 0, 0, 1200, 600, TRUE);
  points = panePoints(sb);
  // Pane 4 first: it lies beyond the bar's width before the window grew.
  for (int pane : {4, 0})
    for (const PanePoint &p : points)
      if (p.pane == pane) hover(p.pane, p.x);
  // A click on the bar, and a move over another window, hide the tip.
  MSG press = mouseAt(sb, WM_LBUTTONDOWN, points.front().x);
  frame.PreTranslateMessage(&press);
  EXPECT_FALSE(IsWindowVisible(tip));
  hover(1, points[3].x);
  MSG away = mouseAt(frame.GetView(), WM_MOUSEMOVE, 10);
  frame.PreTranslateMessage(&away);
  EXPECT_FALSE(IsWindowVisible(tip));
  EXPECT_EQ(toolText(tip, sb), texts[1]) << "a move elsewhere leaves the text";
  // The pointer leaving the window straight from the bar hides it too.
  hover(2, points[6].x);
  MSG left{sb, WM_MOUSELEAVE, 0, 0, 0, {0, 0}};
  frame.PreTranslateMessage(&left);
  EXPECT_FALSE(IsWindowVisible(tip));
  closeFrame(frame);
}

TEST_F(OrvexFrame, StoredLanguageChoice) {
  struct Case {
    const wchar_t *stored;
    bool loads;
    const wchar_t *after;  // the registry value after construction
  };
  const Case cases[] = {{L"", true, L"English"},
                        {L"english", true, L"English"},  // names compare with case
                        {L"Klingon", true, L"English"},
                        {L"Spanish", false, L"Spanish"},  // only the English library is ever loaded
                        {L"German", false, L"German"}};
  for (const Case &c : cases) {
    setMachineLanguage(c.stored);
    CMainFrame frame;
    EXPECT_EQ(frame.IsLanguageLoaded(), c.loads) << orvexNarrow(c.stored);
    EXPECT_EQ(machineLanguage(), c.after) << orvexNarrow(c.stored);
  }
}

TEST_F(OrvexFrame, LanguageLibraryMissingLeavesTheFrameUnloaded) {
  plat::setInstallDirForTest(dir_.string());
  CMainFrame frame;
  plat::setInstallDirForTest(ZEL_BIN_DIR);
  EXPECT_FALSE(frame.IsLanguageLoaded());
}

TEST_F(OrvexFrame, ViewCommandsToggleBarsAndTheirChecks) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  HWND h = frame.GetHwnd();
  HWND tb = frame.GetToolBar().GetHwnd();
  HWND sb = frame.GetStatusBar();
  RECT before{};
  GetWindowRect(frame.GetView(), &before);
  SendMessage(h, WM_COMMAND, ID_VIEW_SHOWTOOLBAR, 0);
  EXPECT_FALSE(IsWindowVisible(tb));
  EXPECT_FALSE(frame.IsToolbarChecked());
  RECT after{};
  GetWindowRect(frame.GetView(), &after);
  EXPECT_EQ(after.top, before.top - OrvexToolBar::kHeight) << "the view takes the toolbar's room";
  SendMessage(h, WM_COMMAND, ID_VIEW_SHOWSTATUSBAR, 0);
  EXPECT_FALSE(IsWindowVisible(sb));
  EXPECT_FALSE(frame.IsStatusBarChecked());
  // A hidden status bar loses what is written to it.
  frame.WriteStatusBarText(0, L"lost");
  SendMessage(h, WM_COMMAND, ID_VIEW_SHOWSTATUSBAR, 0);
  EXPECT_TRUE(IsWindowVisible(sb));
  EXPECT_EQ(statusText(sb, 0), "Ready");
  SendMessage(h, WM_COMMAND, ID_VIEW_SHOWTOOLBAR, 0);
  EXPECT_TRUE(IsWindowVisible(tb));
  // The check marks reach the menu when it opens, through the command bar.
  int view = -1;
  for (int i = 0; i < GetMenuItemCount(frame.GetMenu()); ++i) {
    char t[64] = {};
    GetMenuString(frame.GetMenu(), static_cast<UINT>(i), t, sizeof t, MF_BYPOSITION);
    if (std::string(t) == "&View") view = i;
  }
  ASSERT_GE(view, 0);
  bool checkedWhenShown = false;
  plat::setMenuChooser([&](HMENU popup, POINT) -> UINT {
    checkedWhenShown = (GetMenuState(popup, ID_VIEW_SHOWTOOLBAR, MF_BYCOMMAND) & MF_CHECKED) != 0;
    return ID_VIEW_SHOWTOOLBAR;
  });
  EXPECT_EQ(frame.GetCommandBar().TrackPopup(view), ID_VIEW_SHOWTOOLBAR);
  plat::setMenuChooser(nullptr);
  EXPECT_TRUE(checkedWhenShown);
  EXPECT_FALSE(IsWindowVisible(tb)) << "the chosen command ran";
  closeFrame(frame);
}

TEST_F(OrvexFrame, PrivateMessagesAndEmptyLog) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  HWND h = frame.GetHwnd();
  HWND tb = frame.GetToolBar().GetHwnd();
  SendMessage(h, WM_TOGGLE_CONNECTION_ENABLE, 0, 0);
  EXPECT_FALSE(SendMessage(tb, TB_ISBUTTONENABLED, ID_SESSION_TOGGLE, 0));
  SendMessage(h, WM_TOGGLE_CONNECTION_ENABLE, 1, 0);
  EXPECT_TRUE(SendMessage(tb, TB_ISBUTTONENABLED, ID_SESSION_TOGGLE, 0));
  HWND extra = CreateWindowEx(0, nullptr, "", 0, 0, 0, 10, 10, nullptr, nullptr);
  SendMessage(h, WM_DESTROY_WINDOW, reinterpret_cast<WPARAM>(extra), 0);
  EXPECT_FALSE(IsWindow(extra));
  SendMessage(h, WM_DESTROY_WINDOW, reinterpret_cast<WPARAM>(extra), 0);  // stale: nothing
  SendMessage(h, WM_DESTROY_WINDOW, 0, 0);
  EXPECT_TRUE(IsWindow(h));
  frame.WriteOutputWindowText(L"first line");
  HWND edit = frame.GetOutputWindow()->GetEdit();
  EXPECT_EQ(windowText(edit), "first line\r\n");
  SendMessage(h, WM_COMMAND, ID_FILE_EMPTYLOG, 0);
  EXPECT_EQ(windowText(edit), "");
  closeFrame(frame);
}

TEST_F(OrvexFrame, WritesFromOtherThreadsArriveWithoutWaiting) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  // The writer holds a lock that the window thread would want: a writer that waited for the
  // window thread would never return.
  std::mutex held;
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    std::lock_guard<std::mutex> lock(held);
    frame.WriteOutputWindowText(L"from a worker\nsecond");
    frame.WriteStatusBarText(0, L"  busy  ");
    wrote = true;
  });
  writer.join();
  EXPECT_TRUE(wrote);
  HWND edit = frame.GetOutputWindow()->GetEdit();
  plat::runLoopUntil([&] { return !windowText(edit).empty(); }, 30000);
  EXPECT_EQ(windowText(edit), "from a worker\r\nsecond\r\n");
  EXPECT_EQ(statusText(frame.GetStatusBar(), 0), "busy");
  closeFrame(frame);
}

TEST_F(OrvexFrame, OutputWindowDropsTheOldestTextFirst) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  NqDlgOutputWindow *out = frame.GetOutputWindow();
  std::wstring line(99, L'a');  // 101 characters with CR LF
  std::wstring first = L"FIRST" + std::wstring(94, L'b');
  EXPECT_TRUE(out->Append(first + L"\r\n"));
  for (int i = 0; i < 202; ++i) EXPECT_TRUE(out->Append(line + L"\r\n"));
  std::string text = windowText(out->GetEdit());
  EXPECT_LE(text.size(), static_cast<size_t>(NqDlgOutputWindow::kMaxChars));
  EXPECT_GT(text.size(), static_cast<size_t>(NqDlgOutputWindow::kMaxChars - 101));
  EXPECT_EQ(text.find("FIRST"), std::string::npos) << "the oldest line went first";
  EXPECT_EQ(text.substr(text.size() - 101), orvexNarrow(line) + "\r\n");
  // A bare LF at the end becomes CR LF; an LF inside stays as given.
  out->Clear();
  EXPECT_TRUE(out->Append(L"x\ny\n\n"));
  EXPECT_EQ(windowText(out->GetEdit()), "x\ny\r\n\r\n");
  closeFrame(frame);
}

TEST_F(OrvexFrame, LocalPackageConnectsAtStartAndTasksAreCounted) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  ASSERT_NE(frame.GetPackageList(), nullptr);
  std::shared_ptr<NqFileXferObjPackage> local = frame.GetPackageList()->First();
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(frame.GetPackageList()->Snapshot().size(), 1u);
  // The engine's connected event comes back through the event processor.
  EXPECT_EQ(
      plat::runLoopUntil(
          [&] { return local->IsConnected() && local->GetCallback()->GetOperationCount() == 0; }, 60000),
      plat::LoopEnd::Done);
  HWND sb = frame.GetStatusBar();
  // One pending operation shows the singular form within the status thread's cycle.
  local->GetCallback()->AddOperation(NqQueuedOperation(999, kOpDirExpand, true));
  EXPECT_EQ(plat::runLoopUntil([&] { return statusText(sb, 2) == "1 Task"; }, 30000), plat::LoopEnd::Done)
      << statusText(sb, 2);
  local->GetCallback()->AddOperation(NqQueuedOperation(998, kOpDirExpand, true));
  EXPECT_EQ(plat::runLoopUntil([&] { return statusText(sb, 2) == "2 Tasks"; }, 30000), plat::LoopEnd::Done)
      << statusText(sb, 2);
  EXPECT_EQ(statusText(sb, 4), "00:00:00:00") << "no remote connection";
  closeFrame(frame);
}

TEST_F(OrvexFrame, ProgressWindowFollowsTheProgressThread) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  ASSERT_EQ(frame.GetProgressDialogs().size(), 1u);
  std::shared_ptr<NqDlgXferProgressWindow> d = frame.GetProgressDialogs()[0];
  ASSERT_TRUE(d->HasWindow());
  EXPECT_FALSE(d->IsVisible());
  std::thread progress([&] {
    d->BeginTotal(2048);
    d->BeginFile(L"/pub/x.bin", L"/tmp/x.bin", 2048);
    d->Show();
    d->UpdateProgress(1024, 1024);
  });
  progress.join();
  HWND h = d->GetHwnd();
  EXPECT_EQ(plat::runLoopUntil(
                [&] { return windowText(GetDlgItem(h, 2808)).find("1024") != std::string::npos; }, 30000),
            plat::LoopEnd::Done);
  EXPECT_TRUE(d->IsVisible());
  EXPECT_EQ(windowText(GetDlgItem(h, 2808)), "File transferred 1024 bytes of 2048 bytes.");
  EXPECT_EQ(windowText(GetDlgItem(h, 2806)), "/pub/x.bin");
  EXPECT_EQ(SendDlgItemMessage(h, 18148, PBM_GETPOS, 0, 0), 500);
  // Cancel Transfer only raises the flag; the window stays until the progress thread hides it.
  SendMessage(h, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(d->IsCancelled());
  EXPECT_TRUE(IsWindow(h));
  d->BeginTotal(0);
  EXPECT_FALSE(d->IsCancelled());
  closeFrame(frame);
}

TEST_F(OrvexFrame, ExitSavesTheLanguageAndQuitsWithZero) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  setMachineLanguage(L"changed meanwhile");
  SendMessage(frame.GetHwnd(), WM_COMMAND, ID_APP_EXIT, 0);
  EXPECT_EQ(machineLanguage(), L"English");
  EXPECT_EQ(frame.RunMessageLoop(), 0);
  EXPECT_FALSE(IsWindow(frame.GetHwnd()));
}

// The change-directory dialog, answered from a timer that runs inside its modal loop.
struct DirectoryAnswer {
  const char *typed;  // null: the edit is left as it is
  int button;
  std::string shownText, shownEdit, caption;
  bool done = false;
};
DirectoryAnswer *gAnswer = nullptr;

void answerDirectory(HWND owner, UINT, UINT_PTR id, DWORD) {
  HWND dlg = FindWindow(nullptr, "Norvane Orvex - Change Directory");
  if (!dlg || !gAnswer || gAnswer->done) return;
  char buf[2048] = {};
  GetDlgItemText(dlg, NqDlgDirectory::kTextId, buf, sizeof buf);
  gAnswer->shownText = buf;
  GetDlgItemText(dlg, NqDlgDirectory::kEditId, buf, sizeof buf);
  gAnswer->shownEdit = buf;
  GetWindowText(dlg, buf, sizeof buf);
  gAnswer->caption = buf;
  if (gAnswer->typed) SetDlgItemText(dlg, NqDlgDirectory::kEditId, gAnswer->typed);
  gAnswer->done = true;
  KillTimer(owner, id);
  SendMessage(dlg, WM_COMMAND, static_cast<WPARAM>(gAnswer->button), 0);
}

TEST_F(OrvexFrame, ChangeDirectoryDialogReturnsTheTypedDirectoryOnOkOnly) {
  NqLanguageResource english(L"English");
  ASSERT_TRUE(english.Load());
  HWND owner = CreateWindowEx(0, nullptr, "owner", 0, 0, 0, 300, 200, nullptr, nullptr);
  struct Case {
    const char *typed;
    int button;
    const wchar_t *initial;
    INT_PTR result;
    const wchar_t *after;
  };
  const Case cases[] = {{"/pub/docs", IDOK, L"", IDOK, L"/pub/docs"},
                        {"", IDOK, L"", IDOK, L""},  // the caller then does nothing
                        {"", IDOK, L"/kept", IDOK, L"/kept"},
                        {"/typed", IDCANCEL, L"", IDCANCEL, L""}};
  for (const Case &c : cases) {
    NqDlgDirectory dlg;
    dlg.SetCurrentDirectory(L"/home/peer");
    dlg.SetNewDirectory(c.initial);
    DirectoryAnswer answer{c.typed, c.button, {}, {}, {}};
    gAnswer = &answer;
    SetTimer(owner, 7, 10, answerDirectory);
    EXPECT_EQ(dlg.DoModal(english.GetModule(), owner), c.result) << c.typed;
    gAnswer = nullptr;
    EXPECT_TRUE(answer.done);
    EXPECT_EQ(answer.caption, "Norvane Orvex - Change Directory");
    EXPECT_EQ(answer.shownText, "Current Directory: /home/peer");
    EXPECT_EQ(answer.shownEdit, orvexNarrow(c.initial));
    EXPECT_EQ(dlg.GetNewDirectory(), c.after) << c.typed;
  }
  // A long current directory is shown whole.
  NqDlgDirectory dlg;
  std::wstring longDir = L"/" + std::wstring(257, L'd');
  dlg.SetCurrentDirectory(longDir);
  DirectoryAnswer answer{nullptr, IDCANCEL, {}, {}, {}};
  gAnswer = &answer;
  SetTimer(owner, 7, 10, answerDirectory);
  EXPECT_EQ(dlg.DoModal(english.GetModule(), owner), IDCANCEL);
  gAnswer = nullptr;
  EXPECT_EQ(answer.shownText, "Current Directory: " + orvexNarrow(longDir));
  // A library without the dialog shows nothing.
  EXPECT_EQ(dlg.DoModal(nullptr, owner), -1);
  DestroyWindow(owner);
}

// The Active Tasks list, read and closed from a timer inside its modal loop. A list that does
// not fill within the bound is closed all the same, so a test never stays in the dialog.
struct TasksSeen {
  int opened = 0;  // times the dialog was seen and closed
  std::chrono::steady_clock::time_point since{};
  std::vector<std::vector<std::string>> rows;
};
TasksSeen *gTasks = nullptr;

void readTasks(HWND, UINT, UINT_PTR, DWORD) {
  HWND dlg = FindWindow(nullptr, "Norvane Software Orvex - Active Tasks");
  if (!dlg || !gTasks || !IsWindowVisible(dlg)) return;
  if (gTasks->since == std::chrono::steady_clock::time_point{})
    gTasks->since = std::chrono::steady_clock::now();
  HWND list = GetDlgItem(dlg, NqDlgQueuedOperations::kListId);
  bool late = std::chrono::steady_clock::now() - gTasks->since > std::chrono::seconds(60);
  // The status-bar thread fills it within a second.
  if (ListView_GetItemCount(list) < 2 && !late) return;
  ++gTasks->opened;
  gTasks->since = {};
  gTasks->rows.clear();
  for (int r = 0; r < ListView_GetItemCount(list); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < 5; ++c) {
      char buf[128] = {};
      LVITEM it{};
      it.iSubItem = c;
      it.pszText = buf;
      it.cchTextMax = sizeof buf;
      SendMessage(list, LVM_GETITEMTEXT, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&it));
      row.push_back(buf);
    }
    gTasks->rows.push_back(row);
  }
  SendMessage(dlg, WM_COMMAND, IDCANCEL, 0);
}

TEST_F(OrvexFrame, DoubleClickOnTasksPaneOpensTheListAtTheNextIdleTurnOnly) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  std::shared_ptr<NqFileXferObjPackage> local = connectedLocal(frame);
  ASSERT_NE(local, nullptr);
  local->GetCallback()->AddOperation(NqQueuedOperation(501, 28, true));
  local->GetCallback()->AddOperation(NqQueuedOperation(502, kOpFileGet, true, 0));
  HWND h = frame.GetHwnd();
  HWND sb = frame.GetStatusBar();
  TasksSeen seen;
  gTasks = &seen;
  SetTimer(h, 9, 50, readTasks);
  for (const PanePoint &p : panePoints(sb)) {
    MSG click = mouseAt(sb, WM_LBUTTONDBLCLK, p.x);
    EXPECT_FALSE(frame.PreTranslateMessage(&click)) << "the click goes on to the bar";
    // Messages alone open nothing: the list waits for the idle turn.
    plat::pumpPending();
    EXPECT_EQ(seen.opened, 0) << "pane " << p.pane << " x " << p.x;
    frame.OnIdle();
    EXPECT_EQ(seen.opened, p.pane == 2 ? 1 : 0) << "pane " << p.pane << " x " << p.x;
    if (p.pane == 2) {
      ASSERT_EQ(seen.rows.size(), 2u);
      EXPECT_EQ(seen.rows[0], (std::vector<std::string>{"501", "Unknown", "", "", "local"}));
      EXPECT_EQ(seen.rows[1], (std::vector<std::string>{"502", "File Get", "", "0", "local"}));
    }
    // The turn that opened the list took the request with it.
    frame.OnIdle();
    EXPECT_EQ(seen.opened, p.pane == 2 ? 1 : 0) << "pane " << p.pane << " x " << p.x;
    seen.opened = 0;
  }
  KillTimer(h, 9);
  gTasks = nullptr;
  closeFrame(frame);
}

// The frame's own loop: a double click that arrives through the queue opens the list once the
// queue is empty, and the loop then waits for messages instead of turning idle again and again.
TEST_F(OrvexFrame, MessageLoopRunsOneIdleTurnEachTimeItsQueueEmpties) {
  CMainFrame frame;
  ASSERT_TRUE(frame.CreateFrame());
  std::shared_ptr<NqFileXferObjPackage> local = connectedLocal(frame);
  ASSERT_NE(local, nullptr);
  local->GetCallback()->AddOperation(NqQueuedOperation(601, kOpFileGet, true, 0));
  local->GetCallback()->AddOperation(NqQueuedOperation(602, kOpFilePut, true, 0));
  HWND h = frame.GetHwnd();
  HWND sb = frame.GetStatusBar();
  int parts[5] = {};
  SendMessage(sb, SB_GETPARTS, 5, reinterpret_cast<LPARAM>(parts));
  TasksSeen seen;
  gTasks = &seen;
  SetTimer(h, 9, 50, readTasks);
  // After the list was closed the loop is watched for a number of ticks of a timer of its own;
  // every tick asks for one idle turn, and so does each write of the status-bar thread.
  struct Watch {
    CMainFrame *frame;
    TasksSeen *seen;
    int ticks = 0;
    int idleAtFirstTick = -1;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), ticking{};
  } watch{&frame, &seen};
  static Watch *gWatch;
  gWatch = &watch;
  SetTimer(h, 10, 30, [](HWND owner, UINT, UINT_PTR, DWORD) {
    Watch &w = *gWatch;
    bool late = std::chrono::steady_clock::now() - w.start > std::chrono::seconds(120);
    if (w.seen->opened == 0 && !late) return;
    if (w.idleAtFirstTick < 0) {
      w.idleAtFirstTick = w.frame->GetIdleTurns();
      w.ticking = std::chrono::steady_clock::now();
    }
    if (++w.ticks == 20 || late) SendMessage(owner, WM_COMMAND, ID_APP_EXIT, 0);
  });
  PostMessage(sb, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELONG(static_cast<WORD>((parts[1] + parts[2]) / 2), 5));
  EXPECT_EQ(frame.RunMessageLoop(), 0);
  gTasks = nullptr;
  EXPECT_EQ(seen.opened, 1);
  ASSERT_EQ(seen.rows.size(), 2u);
  EXPECT_EQ(seen.rows[0][0], "601");
  EXPECT_EQ(seen.rows[1][0], "602");
  ASSERT_GE(watch.idleAtFirstTick, 0);
  int idle = frame.GetIdleTurns() - watch.idleAtFirstTick;
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - watch.ticking);
  EXPECT_GE(idle, 1);
  // A loop that turned idle without waiting would count thousands here.
  EXPECT_LE(idle, 2 * watch.ticks + 4 * (static_cast<int>(seconds.count()) + 1)) << watch.ticks << " ticks";
}

// Presses a dialog's buttons in order from a timer inside its modal loop.
struct ButtonScript {
  ButtonScript(const char *c, std::vector<int> b) : caption(c), buttons(std::move(b)) {}
  const char *caption;
  std::vector<int> buttons;
  size_t next = 0;
  bool yesToAllShown = false;
  std::string destination;
  bool destinationEnabled = true;
  std::vector<int> listCounts;  // list box lines before each press
};
ButtonScript *gScript = nullptr;

void pressNext(HWND owner, UINT, UINT_PTR id, DWORD) {
  HWND dlg = gScript ? FindWindow(nullptr, gScript->caption) : nullptr;
  if (!dlg) return;
  if (gScript->next == 0) {
    gScript->yesToAllShown = IsWindowVisible(GetDlgItem(dlg, NqDlgQueryDelete::kYesToAll));
    char buf[256] = {};
    GetDlgItemText(dlg, NqDlgTransfer::kDestinationId, buf, sizeof buf);
    gScript->destination = buf;
    gScript->destinationEnabled = IsWindowEnabled(GetDlgItem(dlg, NqDlgTransfer::kDestinationId));
  }
  if (gScript->next >= gScript->buttons.size()) {
    KillTimer(owner, id);
    return;
  }
  gScript->listCounts.push_back(
      static_cast<int>(SendDlgItemMessage(dlg, NqDlgTransfer::kListId, LB_GETCOUNT, 0, 0)));
  SendMessage(dlg, WM_COMMAND, static_cast<WPARAM>(gScript->buttons[gScript->next++]), 0);
}

// The target grid's side of a drag: what the file selection told it.
class NotifyTarget : public plat::WindowHandler {
 public:
  std::vector<std::pair<UINT, WPARAM>> got;
  LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == NqDlgTransfer::kTransferNext || msg == NqDlgTransfer::kSkipNext) got.emplace_back(msg, w);
    return DefWindowProc(h, msg, w, l);
  }
};

TEST_F(OrvexFrame, DeleteQueryAnswersWithTheButtonPressed) {
  NqLanguageResource english(L"English");
  ASSERT_TRUE(english.Load());
  HWND owner = CreateWindowEx(0, nullptr, "owner", 0, 0, 0, 300, 200, nullptr, nullptr);
  struct Case {
    bool yesToAll;
    int button;
  };
  const Case cases[] = {{false, NqDlgQueryDelete::kYes},
                        {true, NqDlgQueryDelete::kYesToAll},
                        {true, NqDlgQueryDelete::kNo},
                        {true, IDCANCEL}};
  for (const Case &c : cases) {
    NqDlgQueryDelete q;
    q.SetFileName(L"/pub/old.txt");
    q.SetShowYesToAll(c.yesToAll);
    ButtonScript script{"Norvane Orvex - Delete File Query", {c.button}};
    gScript = &script;
    SetTimer(owner, 3, 10, pressNext);
    EXPECT_EQ(q.DoModal(english.GetModule(), owner), c.button);
    gScript = nullptr;
    EXPECT_EQ(script.yesToAllShown, c.yesToAll) << c.button;
  }
  DestroyWindow(owner);
}

TEST_F(OrvexFrame, FileSelectionStepsThroughTheDraggedFiles) {
  NqLanguageResource english(L"English");
  ASSERT_TRUE(english.Load());
  NotifyTarget target;
  HWND grid = plat::createWindow(&target, nullptr, "grid", 0, 0, 0, 100, 100, nullptr);
  using D = NqDlgTransfer;
  struct Case {
    std::vector<int> buttons;
    INT_PTR result;
    std::vector<std::wstring> left;
    std::vector<UINT> told;
  };
  const Case cases[] = {
      {{D::kCopyNextId, D::kCopyNextId, D::kCopyAllId},
       IDOK,
       {L"c.bin"},
       {D::kTransferNext, D::kTransferNext}},
      // Copy Next on the last name copies it and closes: nothing is copied twice.
      {{D::kCopyNextId, D::kCopyNextId, D::kCopyNextId},
       IDCANCEL,
       {},
       {D::kTransferNext, D::kTransferNext, D::kTransferNext}},
      {{D::kSkipId, D::kSkipId, D::kSkipId}, IDCANCEL, {}, {D::kSkipNext, D::kSkipNext, D::kSkipNext}},
      {{D::kCancelId}, IDCANCEL, {}, {}},
  };
  for (const Case &c : cases) {
    target.got.clear();
    // The value is the drop's target node: a whole pointer, high bits included.
    const WPARAM node = static_cast<WPARAM>(0x00007F12345678A0ULL);
    D dlg(grid, node);
    dlg.SetDestination(L"/home/peer/in");
    for (const wchar_t *f : {L"a.txt", L"b.txt", L"c.bin"}) dlg.AddFile(f);
    ButtonScript script{"Norvane Orvex - Select Files To Transfer", c.buttons};
    gScript = &script;
    SetTimer(grid, 3, 10, pressNext);
    EXPECT_EQ(dlg.DoModal(english.GetModule(), grid), c.result);
    gScript = nullptr;
    KillTimer(grid, 3);
    EXPECT_EQ(script.destination, "/home/peer/in");
    EXPECT_FALSE(script.destinationEnabled);
    EXPECT_EQ(script.listCounts.front(), 3);
    EXPECT_EQ(dlg.GetFiles(), c.left);
    ASSERT_EQ(target.got.size(), c.told.size());
    for (size_t i = 0; i < c.told.size(); ++i) {
      EXPECT_EQ(target.got[i].first, c.told[i]);
      EXPECT_EQ(target.got[i].second, c.told[i] == D::kTransferNext ? node : 0u);
    }
    // The list box lost a line with every step, in step with the list.
    for (size_t i = 0; i < script.listCounts.size(); ++i)
      EXPECT_EQ(script.listCounts[i], 3 - static_cast<int>(i));
  }
  DestroyWindow(grid);
}

}  // namespace
