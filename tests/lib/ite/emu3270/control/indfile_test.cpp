// IND$FILE transfers of the 3270 control in CUT mode against the project's fake CUT host: the
// command texts, files of the sizes that matter in both directions, a repeated frame, abort
// mid-file, and the time-out under the test clock. On a private Xvfb the sheet and the progress
// dialog are real windows that a person thread fills in and presses with xdotool.
#include <sys/stat.h>

#include <unistd.h>

#include "control_fixture.h"
#include "ite/emu3270/indfile/forms.h"
#include "ite/emu3270/indfile/transfer.h"
#include "ite/emu3270/indfile/window_forms.h"
#include "platform/folders.h"
#include "platform/ui/x11.h"
#include "support/wait.h"
#include "platform/ui/toolkit.h"
#include "support/xvfb.h"
#include "x11_person.h"
#include "util/strings.h"

namespace peer3270 {
namespace {

using namespace emu3270::indfile;

class CutHost {
 public:
  CutHost(const TempDir &dir, std::vector<std::string> options, const std::string &logName = "cut.log")
      : log_(dir / logName) {
    std::vector<std::string> argv = {"python3", std::string(ZEL_SOURCE_DIR) + "/tests/peers/indfile_cut_host.py", log_};
    argv.insert(argv.end(), options.begin(), options.end());
    proc_ = std::make_unique<PeerProcess>(argv);
    const std::string line = proc_->ReadLine();
    if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
  }
  int Port() const { return port_; }
  std::vector<std::string> Log() const { return FileLines(log_); }
  bool Logged(const std::string &prefix) const {
    for (const auto &l : Log())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::string Line(const std::string &prefix) const {
    for (const auto &l : Log())
      if (l.rfind(prefix, 0) == 0) return l;
    return {};
  }

 private:
  std::string log_;
  std::unique_ptr<PeerProcess> proc_;
  int port_ = 0;
};

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void WriteAll(const std::string &path, const std::string &data) { std::ofstream(path, std::ios::binary) << data; }

struct Transfer3270 : ControlFixture {
  TempDir dir;
  HeadlessForms forms;
  std::unique_ptr<CutHost> host;

  void SetUp() override {
    plat::setEnv("ZEL_INSTALL_DIR", ZEL_BIN_DIR);
    LoadStringsDLL();
    ControlFixture::SetUp();
    c->SetFormService(&forms);
  }
  void Start(std::vector<std::string> options) {
    host = std::make_unique<CutHost>(dir, options);
    ASSERT_GT(host->Port(), 0);
    // The screen of an earlier host may still say READY: only this host's READY counts, so a
    // command is never typed before this host has its session.
    c->Cls();
    ConnectTo(host->Port());
    ASSERT_TRUE(PumpUntil([&] { return ScreenText().find("READY") != std::string::npos; }));
    ASSERT_TRUE(host->Logged("TTYPE"));
  }
  // Runs the property sheet: the fields, then Send (2340) or Receive (2341); the sheet closes
  // once the transfer has ended.
  void RunSheet(std::map<int, std::string> fields, int button) {
    forms.Script([=](Form &f) {
      for (const auto &[id, v] : fields) f.fields[id] = v;
      return button;
    });
    forms.Script([&](Form &) {
      EXPECT_TRUE(PumpUntil([&] { return !c->Transfer().Running(); }, 60000));
      return kButtonCancel;
    });
    EXPECT_TRUE(Call("DoFileTransfer").asBool());
  }
};

std::string Bytes(size_t n, char c) { return std::string(n, c); }
std::string AllValues() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

struct FileCase {
  const char *name;
  std::string data;
};
// Many frames of every byte value in no order: a fixed-seed pseudo-random file.
std::string Scrambled(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (char &ch : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    ch = static_cast<char>(x >> 24);
  }
  return s;
}
std::vector<FileCase> Files() {
  return {{"empty", ""},
          {"one", "x"},
          {"coded1280", Bytes(1279, 'Q')},
          {"coded1281", Bytes(1278, 'Q') + std::string(1, '\0')},
          {"all", AllValues() + AllValues()},
          {"crlf", "first line\r\nsecond line\r\n\r\nlast"},
          {"large", Scrambled(300000)}};
}

TEST_F(Transfer3270, ReceivesFilesOfEverySizeThatMatters) {
  for (const auto &f : Files()) {
    SCOPED_TRACE(f.name);
    const std::string served = dir / (std::string(f.name) + ".host"), local = dir / (std::string(f.name) + ".Local");
    WriteAll(served, f.data);
    Start({"--serve", served, "--frame", "700", "--repeat"});
    // The additional command options from the Host Options page join the CMS option list.
    RunSheet({{2300, local}, {2301, "TEST DATA"}, {2304, "1"}, {2309, "NOTRUNC"}}, 2341);
    EXPECT_EQ(host->Line("COMMAND"), "COMMAND IND$FILE GET TEST DATA A (ASCII NOTRUNC");
    // The local path keeps its case; the host's repeated frame is written once.
    EXPECT_EQ(ReadAll(local), f.data);
    EXPECT_EQ(c->Transfer().settings.lastMessage, "TRANS03 File transfer complete");
    EXPECT_TRUE(IsWindowVisible(c->hwnd()));
    EXPECT_TRUE(forms.open.empty());  // the progress dialog is gone
    Call("Disconnect");
  }
}

TEST_F(Transfer3270, SendsFilesOfEverySizeThatMatters) {
  for (const auto &f : Files()) {
    SCOPED_TRACE(f.name);
    const std::string stored = dir / (std::string(f.name) + ".host"), local = dir / (std::string(f.name) + ".up");
    WriteAll(local, f.data);
    Start({"--store", stored, "--repeat"});
    RunSheet({{2300, local}, {2301, "USER.DATA"}, {2314, "1"}, {2313, "0"}, {2305, "1"}}, 2340);
    EXPECT_EQ(host->Line("COMMAND"), "COMMAND IND$FILE PUT USER.DATA CRLF");
    ASSERT_TRUE(host->Logged("STORED"));
    EXPECT_EQ(ReadAll(stored), f.data);
    EXPECT_FALSE(host->Logged("FRAME") && host->Line("RESENT") != "RESENT SAME");
    for (const auto &l : host->Log()) EXPECT_EQ(l.find("BADCHECK"), std::string::npos) << l;
    Call("Disconnect");
    c->Transfer().settings.hostSystem = kHostCms;
  }
}

// The command texts a real client types for the same choices: s3270's Transfer() against the
// fake host (which reads the command from s3270's Enter record as from ours). s3270 then waits
// for a DFT transfer that this host never starts, so only its command is compared.
TEST_F(Transfer3270, CommandTextsAreTheOnesS3270Types) {
  if (system("command -v s3270 >/dev/null 2>&1") != 0) GTEST_SKIP() << "s3270 is not installed";
  const std::string up = dir / "up.txt";
  WriteAll(up, "line\n");
  const struct Row {
    const char *name, *s3270;
    std::map<int, std::string> fields;  // besides the local file
    int button;
  } rows[] = {
      {"CMS send, ASCII and CRLF", "Direction=send,\"HostFile=UP TXT A\",Host=vm,Mode=ascii",
       {{2301, "UP TXT A"}, {2313, "1"}, {2314, "0"}, {2304, "1"}, {2305, "1"}}, 2340},
      {"CMS receive, ASCII and CRLF", "Direction=receive,\"HostFile=DOWN TXT A\",Host=vm,Mode=ascii",
       {{2301, "DOWN TXT A"}, {2313, "1"}, {2314, "0"}, {2304, "1"}, {2305, "1"}}, 2341},
      {"TSO send, ASCII and CRLF", "Direction=send,HostFile=USER.DATA,Host=tso,Mode=ascii",
       {{2301, "USER.DATA"}, {2313, "0"}, {2314, "1"}, {2304, "1"}, {2305, "1"}}, 2340},
      {"TSO receive, binary", "Direction=receive,HostFile=USER.DATA,Host=tso,Mode=binary",
       {{2301, "USER.DATA"}, {2313, "0"}, {2314, "1"}, {2304, "0"}, {2305, "0"}}, 2341},
  };
  int n = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string local = r.button == 2340 ? up : dir / ("down" + std::to_string(++n));
    std::string theirs;
    {
      CutHost s3270host(dir, {}, "s3270.log");
      ASSERT_GT(s3270host.Port(), 0);
      const std::string script = dir / "transfer.s3270";
      std::ofstream(script) << "Connect(127.0.0.1:" << s3270host.Port() << ")\nTransfer(" << r.s3270
                            << ",LocalFile=" << (dir / "s3270.local") << ",Exist=replace)\nDisconnect()\nQuit()\n";
      WriteAll(dir / "s3270.local", "line\n");
      PeerProcess s3270({"sh", "-c", "exec s3270 -model 3279-2 < '" + script + "'"});
      ASSERT_TRUE(zeltest::waitUntil([&] { return s3270host.Logged("COMMAND"); }, 60000));
      theirs = s3270host.Line("COMMAND");
    }
    Start({"--store", dir / "stored"});
    std::map<int, std::string> fields = r.fields;
    fields[2300] = local;
    RunSheet(fields, r.button);
    EXPECT_EQ(host->Line("COMMAND"), theirs);
    Call("Disconnect");
  }
}

TEST_F(Transfer3270, AbortMidFileKeepsWhatAnAppendedFileHeld) {
  std::string big;
  for (int i = 0; i < 40000; ++i) big += static_cast<char>('A' + i % 26);
  const std::string served = dir / "big.host";
  WriteAll(served, big);
  struct Case {
    const char *name;
    bool append;
    const char *before;  // null: no file before
  } cases[] = {{"new file", false, nullptr}, {"appended", true, "EARLIER CONTENT\n"}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string local = dir / (std::string("abort-") + (k.append ? "a" : "n"));
    if (k.before) WriteAll(local, k.before);
    Start({"--serve", served, "--frame", "500"});
    // Abort is pressed while the transfer reports its first stored bytes: a loop turn may carry
    // many host frames, so a check between turns could find the transfer already done.
    bool pressed = false;
    forms.OnUpdate([&](Form &f) {
      if (pressed || f.id != 2144 || c->Transfer().FileBytes() == 0) return;
      pressed = true;
      EXPECT_TRUE(forms.Press(2144, 2310));
      EXPECT_EQ(forms.open[2144].fields[2302], "Aborting transfer...");
    });
    RunSheet({{2300, local}, {2301, "BIG FILE"}, {2308, k.append ? "1" : "0"}}, 2341);
    forms.OnUpdate(nullptr);
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(host->Logged("ABORT"));
    struct stat st{};
    if (k.before) {
      EXPECT_EQ(ReadAll(local), k.before);
    } else {
      EXPECT_NE(stat(local.c_str(), &st), 0);
    }
    EXPECT_EQ(c->Transfer().settings.lastMessage, "TRANS13 Transfer aborted");
    Call("Disconnect");
  }
}

TEST_F(Transfer3270, AHostThatStopsAnsweringTimesOut) {
  std::string big(20000, 'Z');
  const std::string served = dir / "stall.host", local = dir / "stall.local";
  WriteAll(served, big);
  Start({"--serve", served, "--frame", "500", "--stall", "2"});
  forms.AnswerBoxes(kAnswerNo);
  forms.Script([&](Form &f) {
    f.fields[2300] = local;
    f.fields[2301] = "STALL DATA";
    f.fields[2320] = "5";
    return 2341;
  });
  // The time-out counts loop-clock time: the test clock stands still until the test moves it.
  plat::TestClock clock;
  forms.Script([&](Form &) {
    EXPECT_TRUE(PumpUntil([&] { return c->Transfer().FileBytes() >= 999; }));
    // The host has stopped: nothing comes while the test clock stands, then the time-out asks.
    clock.advance(4000);
    plat::pumpPending();
    EXPECT_TRUE(c->Transfer().Running());
    clock.advance(1500);
    for (int i = 0; i < 5 && c->Transfer().Running(); ++i) plat::pumpPending();
    EXPECT_FALSE(c->Transfer().Running());
    return kButtonCancel;
  });
  Call("DoFileTransfer");
  ASSERT_FALSE(forms.boxes.empty());
  EXPECT_EQ(forms.boxes.back().caption, "File Transfer - Timeout Error");
  EXPECT_EQ(forms.boxes.back().text, "The remote host is not responding.\nDo you wish to continue the transfer?");
  struct stat st{};
  EXPECT_NE(stat(local.c_str(), &st), 0);  // the received part is discarded
}

TEST_F(Transfer3270, SheetChecksAndMessages) {
  Start({});
  struct Case {
    std::map<int, std::string> fields;
    int button;
    const char *text;
    int cursor;
  } cases[] = {
      {{{2300, ""}, {2301, "A B"}}, 2340, "You must enter both local and remote files", 80},
      {{{2300, "/tmp/x"}, {2301, "ONEWORD"}}, 2340, "Invalid remote file format", 80},
      {{{2300, dir / "missing/file"}, {2301, "A B"}}, 2340, "Can't open file \"", 80},
      {{{2300, dir / "f"}, {2301, "A B"}, {2306, "1"}}, 2341, "Verify that you are on a valid transfer screen", 85},
  };
  for (const auto &k : cases) {
    forms.boxes.clear();
    c->Engine().cursorAddress = k.cursor;
    forms.Script([&](Form &f) {
      for (const auto &[id, v] : k.fields) f.fields[id] = v;
      return k.button;
    });
    Call("DoFileTransfer");
    ASSERT_FALSE(forms.boxes.empty()) << k.text;
    EXPECT_EQ(forms.boxes[0].text.rfind(k.text, 0), 0u) << forms.boxes[0].text;
    EXPECT_FALSE(c->Transfer().Running());
    c->Transfer().settings.flags = 0;
  }
  EXPECT_FALSE(host->Logged("COMMAND"));
  // Replacing an existing file asks first; No starts nothing.
  WriteAll(dir / "exists", "keep");
  forms.AnswerBoxes(kAnswerNo);
  forms.Script([&](Form &f) {
    f.fields[2300] = dir / "exists";
    f.fields[2301] = "A B";
    return 2341;
  });
  Call("DoFileTransfer");
  EXPECT_EQ(forms.boxes.back().text, "Replace existing file \"exists\"?");
  EXPECT_EQ(ReadAll(dir / "exists"), "keep");
  // Browse puts the chosen path into the local file field.
  forms.AnswerOpen("/chosen/Path.txt");
  forms.Script([](Form &) { return 2302; });
  Call("DoFileTransfer");
  EXPECT_EQ(c->Transfer().settings.localFile, "/chosen/Path.txt");
  EXPECT_EQ(forms.openTitles.back(), "Select local file");
}


struct TransferX11 : Transfer3270 {
  Xvfb xvfb;
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xdotool";
    std::string error;
    ASSERT_TRUE(plat::x11::enable(xvfb.display().c_str(), &error)) << error;
    Transfer3270::SetUp();
  }
  void TearDown() override {
    Transfer3270::TearDown();
    plat::x11::disable();
  }
  // Runs the loop (the control answers the host and the display) until the person is done; the
  // person's thread does not wake the loop, so it is asked between short turns (the person's own
  // waits are bounded).
  void Serve(Person &person) {
    while (!person.Done()) plat::runLoopUntil([] { return false; }, 20);
  }
};

TEST_F(TransferX11, TheSheetTypedIntoStartsTheTransferWithItsValues) {
  const std::string data = AllValues() + "some text\r\n";
  const std::string served = dir / "x11.host", local = dir / "Typed.Local";
  WriteAll(served, data);
  Start({"--serve", served, "--frame", "300"});
  WindowForms windows(c->hwnd());
  c->SetFormService(&windows);
  // The local and remote file fields, the EBCDIC check box and Receive by their mnemonics; the
  // sheet opens again while the transfer runs, shows the host's last message once it has ended,
  // and Escape closes it.
  std::string shown;
  Person person(xvfb.display(),
                {{"File Transfer",
                  {"type --delay 15 " + local, "key --delay 40 Tab Tab", "type --delay 15 'TYPED DATA'",
                   "key --delay 40 alt+e", "key --delay 40 alt+r"}},
                 {"File Transfer",
                  {"key --delay 40 Escape"},
                  [&] {
                    zeltest::waitUntil([&] {
                      char text[256] = "";
                      GetDlgItemText(windows.WindowOf(2147), 2342, text, sizeof text);
                      shown = text;
                      return shown == "TRANS03 File transfer complete";
                    }, 60000);
                  }}},
                "indfile_sheet_");
  EXPECT_TRUE(Call("DoFileTransfer").asBool());
  Serve(person);
  EXPECT_EQ(person.Shots(), 2);
  EXPECT_EQ(host->Line("COMMAND"), "COMMAND IND$FILE GET TYPED DATA A (ASCII");
  EXPECT_EQ(ReadAll(local), data);
  EXPECT_EQ(c->Transfer().settings.localFile, local);
  EXPECT_EQ(shown, "TRANS03 File transfer complete");
}

TEST_F(TransferX11, BrowseOpensTheFileDialogAndItsChoiceFillsTheLocalFile) {
  const std::string chosen = dir / "Chosen.txt";
  WriteAll(chosen, "x");
  WindowForms windows(c->hwnd());
  c->SetFormService(&windows);
  std::string shown;
  Person person(xvfb.display(),
                {{"File Transfer", {"key --delay 40 Tab", "key --delay 40 space"}},
                 // The name, then a click on Open (the file dialog's Enter key does not press it).
                 {"Select local file", {"type --delay 15 " + chosen, "mousemove --window {window} 385 231 click 1"}},
                 {"File Transfer",
                  {"key --delay 40 Escape"},
                  [&] {
                    char text[512] = "";
                    GetDlgItemText(windows.WindowOf(2147), 2300, text, sizeof text);
                    shown = text;
                  }}},
                "indfile_browse_");
  EXPECT_TRUE(Call("DoFileTransfer").asBool());
  Serve(person);
  EXPECT_EQ(person.Shots(), 3);
  EXPECT_EQ(shown, chosen);
  EXPECT_EQ(c->Transfer().settings.localFile, chosen);
}

TEST_F(TransferX11, SendOptionsFollowTheirRadioButtonsAndOkKeepsThem) {
  c->Transfer().settings.hostSystem = kHostTso;
  WindowForms windows(c->hwnd());
  c->SetFormService(&windows);
  const std::string key = "DISPLAY=" + xvfb.display() + " xdotool key --delay 60 ";
  struct Seen {
    bool recordSize, blockSize, space;
  } before{true, true, true}, after{};
  auto seen = [&] {
    HWND page = windows.WindowOf(2145);
    return Seen{IsWindowEnabled(GetDlgItem(page, 2307)) != 0, IsWindowEnabled(GetDlgItem(page, 2321)) != 0,
                IsWindowEnabled(GetDlgItem(page, 2326)) != 0};
  };
  // The "Send Options" tab; then, once the page shows, Fixed and Blocks by their mnemonics, and
  // Enter (OK) once the page has followed them.
  Person person(xvfb.display(),
                {{"File Transfer",
                  {"mousemove --window {window} 180 14 click 1"},
                  nullptr,
                  [&] {
                    zeltest::waitUntil([&] { return windows.WindowOf(2145) != nullptr; }, 60000);
                    before = seen();
                    EXPECT_EQ(std::system((key + "alt+f alt+b").c_str()), 0);
                    zeltest::waitUntil([&] {
                      after = seen();
                      return after.recordSize && after.blockSize && after.space;
                    }, 60000);
                    EXPECT_EQ(std::system((key + "Return").c_str()), 0);
                  }}},
                "indfile_options_");
  EXPECT_TRUE(Call("DoFileTransfer").asBool());
  Serve(person);
  // Default format and units: record size, block size and space were disabled.
  EXPECT_FALSE(before.recordSize || before.blockSize || before.space);
  EXPECT_TRUE(after.recordSize && after.blockSize && after.space);
  const TransferSettings &s = c->Transfer().settings;
  EXPECT_TRUE(s.flags & kFlagFixed);
  EXPECT_TRUE(s.flags & kFlagBlocks);
  EXPECT_EQ(s.recordLength, 80);
}

TEST_F(TransferX11, WithTheDisplayOnTheControlShowsItsOwnWindows) {
  c->SetFormService(nullptr);
  Person person(xvfb.display(), {{"File Transfer", {"key --delay 40 Escape"}}}, "indfile_default_");
  EXPECT_TRUE(Call("DoFileTransfer").asBool());
  Serve(person);
  EXPECT_EQ(person.Shots(), 1);
}

TEST_F(TransferX11, TheProgressDialogShowsProgressAndItsAbortButtonIsHeard) {
  WindowForms windows(c->hwnd());
  Form progress;
  progress.id = 2144;
  progress.title = "File Transfer - Receive";
  progress.fields = {{2300, "/tmp/a.txt"}, {2301, "A B"}, {2302, "In progress..."}, {2303, ""}};
  int pressed = 0;
  progress.onButton = [&](int button) { pressed = button; };
  ASSERT_TRUE(windows.Open(progress));
  progress.fields[2303] = "42%";
  windows.Update(progress);
  HWND dlg = windows.WindowOf(2144);
  ASSERT_NE(dlg, nullptr);
  char text[64] = "";
  GetDlgItemText(dlg, 2303, text, sizeof text);
  EXPECT_STREQ(text, "42%");
  GetDlgItemText(dlg, 2301, text, sizeof text);
  EXPECT_STREQ(text, "A B");
  // The person presses Abort (the dialog's only button, so it has the focus) with the space bar.
  Person person(xvfb.display(), {{"File Transfer - Receive", {"key --delay 40 space"}}}, "indfile_progress_");
  plat::runLoopUntil([&] { return pressed != 0; }, 60000);
  EXPECT_EQ(pressed, 2310);
  windows.Close(progress);
  EXPECT_EQ(windows.WindowOf(2144), nullptr);
  Serve(person);
  EXPECT_EQ(person.Shots(), 1);
}

}  // namespace
}  // namespace peer3270
