// Local printing of the 3270 control's screen: raw and drawn jobs on a file-backed printer,
// printing to a file, and batches of remembered screens.
#include <sys/resource.h>

#include <csignal>

#include "control_fixture.h"
#include "ite/print.h"
#include "platform/draw/print.h"
#include "support/command_output.h"

namespace peer3270 {
namespace {

struct Print3270 : ControlFixture {
  TempDir dir;
  std::unique_ptr<FakeHost> host;
  void Start() {
    // No CUPS scheduler answers here: the printer is the test's file printer.
    setenv("CUPS_SERVER", (dir / "no-cups.sock").c_str(), 1);
    std::filesystem::create_directories(dir / "jobs");
    plat::addFilePrinter("screens", dir / "jobs");
    host = std::make_unique<FakeHost>(
        dir, std::vector<std::string>{"F5 C3 11 40 40 1D 60 C8 C5 D3 D3 D6 40 D7 D9 C9 D5 E3 11 C1 50 C5 D5 C4"});
    ConnectTo(host->Port());
    ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("HELLO") != std::string::npos; }));
    Put("PrinterFile", Variant::fromText("screens"));
  }
  void TearDown() override {
    plat::removeFilePrinter("screens");
    ControlFixture::TearDown();
  }
  std::string Job(size_t i) {
    const auto jobs = plat::filePrinterOutputs("screens");
    if (i >= jobs.size()) return {};
    std::ifstream in(jobs[i], std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(Print3270, RawJobsAreTheRowsWithLineFeedAndCarriageReturn) {
  Start();
  struct Case {
    int mode;
    size_t size;
    bool formFeed;
  } cases[] = {{0x24, 24 * 82, false}, {0x2A4, 24 * 82 + 1, true}};
  size_t n = 0;
  for (const auto &k : cases) {
    Put("PrinterMode", Variant::fromLong(k.mode));
    EXPECT_EQ(Get("PrinterMode").asLong(), k.mode);
    const int prints = events.count(6);
    Call("PrintScreen");
    EXPECT_EQ(events.count(6), prints + 2);  // EPrint on, then off
    const std::string job = Job(n++);
    ASSERT_EQ(job.size(), k.size);
    std::string expect;
    for (int r = 0; r < 24; ++r) expect += ScreenRow(r) + "\x0A\x0D";
    if (k.formFeed) expect += "\x0C";
    // The screen's blanks and nulls print as the window shows them.
    EXPECT_EQ(job, expect);
  }
}

TEST_F(Print3270, DrawnJobIsAPdfWithTheScreensText) {
  Start();
  Put("PrinterMode", Variant::fromLong(4));
  Call("PrintScreen");
  const auto jobs = plat::filePrinterOutputs("screens");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(Job(0).substr(0, 5), "%PDF-");
  if (access("/usr/bin/pdftotext", X_OK) == 0) {
    const std::string text = commandOutput("pdftotext -layout '" + jobs[0] + "' -");
    EXPECT_NE(text.find("HELLO PRINT"), std::string::npos) << text;
    EXPECT_NE(text.find("END"), std::string::npos) << text;
  }
}

TEST_F(Print3270, FilePrintsAndBatches) {
  Start();
  const std::string path = dir / "screen.txt";
  Put("PrinterMode", Variant::fromLong(2));
  Put("PrinterFile", Variant::fromText(path));
  Call("PrintScreen");
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first.substr(0, 12), " HELLO PRINT");
  // Up to 133 columns print to a file; 134 are refused.
  ite::HostPrinter p;
  p.SetMode(2);
  p.SetFile(dir / "wide.txt");
  for (int cols : {133, 134}) {
    ite::PrintSnapshot s;
    s.rows = 1;
    s.cols = cols;
    s.cells.assign(static_cast<size_t>(cols), 'W');
    EXPECT_EQ(p.PrintScreen(s), cols <= 133 ? 0 : -2) << cols;
  }
  // A batch holds 50 screens; the 51st is not taken. Each one reports its top row.
  Put("PrinterMode", Variant::fromLong(2));
  Put("PrinterFile", Variant::fromText(dir / "batch.txt"));
  for (int i = 0; i < 51; ++i) Call("PrintScreenMultiple", {Variant::fromLong(0)});
  EXPECT_EQ(c->Printer().BatchCount(), 50u);
  EXPECT_EQ(events.count(32), 50);
  std::string last;
  for (const auto &e : events.events)
    if (e.first == 32 && !e.second.empty()) last = e.second[0];
  EXPECT_EQ(last.substr(0, 10), "50:  HELLO");
  Call("PrintScreenMultiple", {Variant::fromLong(2)});
  EXPECT_EQ(c->Printer().BatchCount(), 0u);
}

// A print that could not be written whole (a file on a device that takes nothing, a disk that
// fills: here a limit on the size of the files this process writes) sets LastError 1000, raw,
// drawn, to a file and as a batch; the next print that works sets it back to 0.
TEST_F(Print3270, PrintsThatCannotBeWrittenWholeSetLastError) {
  Start();
  const std::string screens = "screens";
  const struct Case {
    const char *what;
    int mode;
    std::string file;
    rlim_t limit;  // 0: none
    bool batch;
  } cases[] = {
      {"raw job on a full disk", 0x24, screens, 1000, false},
      {"drawn job on a full disk", 4, screens, 1000, false},
      {"file on a full disk", 2, dir / "full.txt", 1000, false},
      {"file on a device that takes nothing", 2, "/dev/full", 0, false},
      {"batch into a file on a device that takes nothing", 2, "/dev/full", 0, true},
      {"batch of raw jobs on a full disk", 0x24, screens, 1000, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Put("PrinterMode", Variant::fromLong(k.mode));
    Put("PrinterFile", Variant::fromText(k.file));
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    if (k.limit) {
      rlimit small{k.limit, old.rlim_max};
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    if (k.batch) {
      Call("PrintScreenMultiple", {Variant::fromLong(0)});
      Call("PrintScreenMultiple", {Variant::fromLong(1)});
    } else {
      Call("PrintScreen");
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(Get("LastError").asLong(), 1000);
    Put("PrinterFile", Variant::fromText(k.mode == 2 ? std::string(dir / "fine.txt") : screens));
    Call("PrintScreen");
    EXPECT_EQ(Get("LastError").asLong(), 0);
  }
}

}  // namespace
}  // namespace peer3270
