// Macro recording and playback of the IBM control base over a recording host control: the
// lines a recording writes (a password typed into a non-display field leaves only a marker),
// the file's mode and name, playback of files and texts with its waits, and the information
// readers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "host_fixture.h"
#include "ite/control/macro.h"

namespace itetest {
namespace {

class MacroHost : public RecordingHost {
 public:
  std::string hash = "0123456789abcdef0123456789abcdef";
  std::vector<std::string> clicks;
  std::string GetScreenHash() override { return hash; }
  void ClickAtCell(int button, int column, int row) override {
    clicks.push_back(std::to_string(button) + " " + std::to_string(column) + " " + std::to_string(row));
  }
  void FireEMacroPlay(const std::string &t) override { events.push_back("EMacroPlay " + t); }
  void FireEMacroRecord(const std::string &t) override { events.push_back("EMacroRecord " + t); }
  void FireEMacroStop(const std::string &t) override { events.push_back("EMacroStop " + t); }
};

struct Macro : ::testing::Test {
  MacroHost *c = nullptr;
  std::filesystem::path dir;
  void SetUp() override {
    for (int vk : {VK_CONTROL, VK_SHIFT, VK_MENU}) plat::setKeyDown(vk, false);
    char tmpl[] = "/tmp/macro-XXXXXX";
    dir = mkdtemp(tmpl);
    c = new MacroHost;
    ASSERT_TRUE(c->createControlWindow(0, 0, 640, 400));
    ASSERT_EQ(TN3270_InitScreenBuffers(c->Screen(), 24, 80, 0), 0);
    app_macro_set_directory("");
  }
  void TearDown() override {
    c->MacroStop();
    c->Release();
    std::filesystem::remove_all(dir);
  }
  AppContext *app() { return c->m_rewrite; }
  void kind(int k) { app()->kind = k; }
  std::vector<std::string> lines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::string recordedPath() {
    for (const auto &e : c->events)
      if (e.rfind("EMacroRecord ", 0) == 0) return e.substr(13);
    return {};
  }
  void put(int row, int col, const std::string &text) {
    HostScreen *s = c->Screen();
    for (size_t i = 0; i < text.size(); ++i)
      s->chars[s->cellIndex(s->screenRows - row, col - 1 + static_cast<int>(i))] = static_cast<uint8_t>(text[i]);
  }
};

TEST_F(Macro, RecordingWritesHashKeysAndClicks) {
  kind(1);
  EXPECT_EQ(c->MacroRecord(dir.string(), "Logon"), dir.string() + "\\Logon");
  const std::string path = recordedPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.substr(0, dir.string().size() + 1), dir.string() + "/");
  EXPECT_EQ(path.size(), dir.string().size() + 1 + 32 + 8);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  c->QueueKey('U');
  c->QueueKey(key::Tab);
  c->nonDisplay = true;  // the password field
  for (char ch : std::string("secret")) c->QueueKey(ch);
  c->QueueKey(key::Enter);
  c->nonDisplay = false;
  c->hash = "fedcba9876543210fedcba9876543210";
  c->MacroHostRecordEnded();  // the host's next screen
  c->MacroRecordClick(4, 2);
  c->QueueKey(256 + 2);  // F3
  c->MacroHostRecordEnded();
  c->QueueKey(300);
  c->MacroStop();
  EXPECT_EQ(lines(path), (std::vector<std::string>{"T Logon", "E 0", "h 0123456789abcdef0123456789abcdef", "k 85 (U)",
                                                   "k 9 (?)", "p", "k 13 (?)", "h fedcba9876543210fedcba9876543210",
                                                   "c 4 2", "k 258 (?)", "h fedcba9876543210fedcba9876543210",
                                                   "k 300 (?)", ""}));
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all.find("secret"), std::string::npos);
  EXPECT_EQ(c->events.back(), "EMacroStop ");
}

TEST_F(Macro, RecordingEdges) {
  // No directory: nothing recorded, nothing fired.
  c->events.clear();
  EXPECT_EQ(app_macro_begin_recording(app(), "x", nullptr, "0"), "");
  EXPECT_TRUE(c->events.empty());
  // A 5250 recording does not start with a hash; one started and stopped at once.
  kind(2);
  c->MacroRecord(dir.string(), "");
  const std::string first = recordedPath();
  c->MacroStop();
  EXPECT_EQ(lines(first), (std::vector<std::string>{"T New Macro", "E 0", ""}));
  // Two recordings in one second get different names; the open one is closed first.
  c->events.clear();
  c->MacroRecord(dir.string(), "a");
  const std::string a = recordedPath();
  c->events.clear();
  c->MacroRecord(dir.string(), "b");
  const std::string b = recordedPath();
  EXPECT_NE(a, b);
  EXPECT_EQ(lines(a).back(), "");
  c->QueueKey('A');
  c->MacroStop();
  EXPECT_EQ(lines(b), (std::vector<std::string>{"T b", "E 0", "k 65 (A)", ""}));
  // The list: file name and title.
  const std::string listed = c->MacroList(dir.string());
  EXPECT_NE(listed.find(std::filesystem::path(b).filename().string() + "|b"), std::string::npos) << listed;
  EXPECT_NE(listed.find(std::filesystem::path(first).filename().string() + "|New Macro"), std::string::npos);
}

TEST_F(Macro, PlayingTextsSendsKeysAndFiresEvents) {
  struct Case {
    const char *text;
    std::vector<int> keys;
  } cases[] = {
      {"k 65", {65}},
      {"k 1\r\n\r\nk 2", {1, 2}},
      {"k 3\n\rk 4\r\r\nk 5", {3, 4, 5}},
      {"x junk\nk\nk 7 (?)\n", {7}},
      {"p\nu\ns key\nk 8", {8}},  // no credential hooks in these controls: nothing sent
      {"t dialog\nk 9\nh 00\nk 10", {9}},  // a dialog line ends the macro at the next stop
  };
  for (const Case &k : cases) {
    c->sent.clear();
    c->events.clear();
    c->MacroPlay(k.text);
    EXPECT_EQ(c->sent, k.keys) << k.text;
    EXPECT_EQ(c->events.front(), "EMacroPlay ") << k.text;
    EXPECT_EQ(c->events.back(), "EMacroStop ") << k.text;
  }
  // A line past the player's buffer ends the macro.
  c->sent.clear();
  c->MacroPlay(("k 1\n" + std::string(2000, 'x') + "\nk 2").c_str());
  EXPECT_EQ(c->sent, (std::vector<int>{1}));
}

TEST_F(Macro, PlaybackWaitsOnHashesAndTexts) {
  const std::string file = (dir / "m.bvmacro").string();
  std::ofstream(file) << "T waits\nE 0\nh 0123456789abcdef0123456789abcdef\nk 1\nh " << std::string(32, 'b')
                      << "\nk 2\nc 3 4\na 1 1 READY\nk 3\n";
  c->events.clear();
  c->MacroPlay(file);  // the first hash holds at once
  EXPECT_EQ(c->events.front(), "EMacroPlay " + file);
  EXPECT_EQ(c->sent, (std::vector<int>{1}));
  c->hash = "other";
  c->MacroHostRecordEnded();
  EXPECT_EQ(c->sent, (std::vector<int>{1}));
  c->hash = std::string(32, 'b');
  c->MacroHostRecordEnded();
  EXPECT_EQ(c->sent, (std::vector<int>{1, 2}));
  EXPECT_EQ(c->clicks, (std::vector<std::string>{"-1 3 4"}));
  c->MacroHostRecordEnded();  // READY is not there yet
  EXPECT_EQ(c->sent.size(), 2u);
  put(1, 1, "READY");
  c->MacroHostRecordEnded();
  EXPECT_EQ(c->sent, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(c->events.back(), "EMacroStop " + file);
  // An "a" line already met does not stop reading; a hash that never comes waits until stop.
  c->sent.clear();
  c->events.clear();
  c->MacroPlay("a 1 1 READY\nk 4\nh nevercomes\nk 5");
  EXPECT_EQ(c->sent, (std::vector<int>{4}));
  for (int i = 0; i < 3; ++i) c->MacroHostRecordEnded();
  EXPECT_EQ(c->sent, (std::vector<int>{4}));
  c->MacroStop();
  EXPECT_EQ(c->events, (std::vector<std::string>{"EMacroPlay ", "EMacroStop ", "EMacroStop "}));
  // An over-long hash is refused: it cannot ever match, so the line does not hold the macro.
  c->sent.clear();
  c->MacroPlay(("h " + std::string(39, 'c') + "\nk 6").c_str());
  EXPECT_EQ(c->sent, (std::vector<int>{6}));
}

TEST_F(Macro, InformationReadersAndTheSafeRewrite) {
  const std::string file = (dir / "i.bvmacro").string();
  std::ofstream(file) << "T Old\nH host\nE 0\nL label\nT Logon\r\nk 65 (A)\n";
  chmod(file.c_str(), 0600);
  app_macro_set_directory(dir.string());
  const auto info = app_macro_load_info(app(), "i.bvmacro");  // resolved under the directory
  ASSERT_TRUE(info);
  EXPECT_EQ(info->at("title"), "Logon");
  EXPECT_EQ(info->at("host"), "host");
  EXPECT_EQ(info->at("keylabel"), "label");
  EXPECT_EQ(info->at("filename"), file);
  EXPECT_FALSE(app_macro_load_info(app(), "missing.bvmacro"));
  EXPECT_EQ(app_macro_set_info(app(), "New", nullptr, "F5", file), 0);
  EXPECT_EQ(lines(file), (std::vector<std::string>{"T New", "K F5", "H host", "E 0", "k 65 (A)"}));
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A failed replace (the folder cannot take the temporary file) leaves the macro whole.
  chmod(dir.c_str(), 0500);
  if (access(dir.c_str(), W_OK) != 0) {
    EXPECT_NE(app_macro_set_info(app(), "Lost", nullptr, nullptr, file), 0);
    EXPECT_EQ(lines(file).front(), "T New");
  }
  chmod(dir.c_str(), 0700);
  EXPECT_EQ(app_macro_delete(app(), file), 0);
}

TEST_F(Macro, InformationLinesOfAnyLength) {
  const std::string file = (dir / "long.bvmacro").string();
  // A title whose tail (past 255 characters) begins with "K": still one line, no key.
  const std::string title = std::string(254, 'a') + "Kxyz" + std::string(40, 'b');
  struct Case {
    std::string text;
    std::map<std::string, std::string> want;  // besides "filename"
  } cases[] = {
      {"T " + title + "\nE 0\n", {{"title", title}, {"emulation", "0"}}},
      {"T " + title + "\r\nH " + std::string(5000, 'h') + "\r\n", {{"title", title}, {"host", std::string(5000, 'h')}}},
      // A line past what is kept: its start is kept, its rest skipped, the lines after it read.
      {"T " + std::string(1 << 20, 't') + "\nL label\nk 65 (A)", {{"title", std::string((64 << 10) - 2, 't')}, {"keylabel", "label"}}},
      // No line end at all, and a CR inside a value ends the value.
      {"K F5\rjunk", {{"key", "F5"}}},
      {"", {}},
  };
  for (const Case &k : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << k.text;
    auto info = app_macro_load_info(app(), file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->at("filename"), file);
    info->erase("filename");
    EXPECT_EQ(*info, k.want) << k.text.substr(0, 40);
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "T " << title << "\n";
  EXPECT_EQ(c->MacroList(dir.string()), "long.bvmacro|" + title);
}

}  // namespace
}  // namespace itetest
