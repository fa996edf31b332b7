// Local printing and capture to the printer of the 3270 control through a real CUPS scheduler
// (private configuration, pass-through queues whose file devices the test reads back). A program
// of its own: the CUPS library keeps the server it first talked to for the whole process, so the
// scheduler must be up before anything in the process prints.
#include "control_fixture.h"
#include "support/command_output.h"
#include "support/cupsd.h"
#include "platform/ui/commdlg.h"

namespace peer3270 {
namespace {

struct Print3270Cups : ControlFixture {
  static inline zeltest::PrivateCups cups;
  static void SetUpTestSuite() { cups.start("ibmcups", {"ibmraw", "ibmdrawn"}, "ibmdrawn"); }
  static void TearDownTestSuite() { cups.stop(); }
  TempDir dir;
  std::unique_ptr<FakeHost> host;
  void SetUp() override {
    if (!cups.skip.empty()) GTEST_SKIP() << cups.skip;
    ControlFixture::SetUp();
  }
  void Show() {
    host = std::make_unique<FakeHost>(
        dir, std::vector<std::string>{"F5 C3 11 40 40 1D 60 C8 C5 D3 D3 D6 40 D7 D9 C9 D5 E3 11 C1 50 C5 D5 C4"});
    ConnectTo(host->Port());
    ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("HELLO") != std::string::npos; }));
  }
  std::string Pdf(const std::string &pdf, const char *name) {
    if (access("/usr/bin/pdftotext", X_OK) != 0) return {};
    const std::string copy = cups.dir + "/" + name + ".pdf";
    std::ofstream(copy, std::ios::binary) << pdf;
    return commandOutput("pdftotext -layout '" + copy + "' -");
  }
};

TEST_F(Print3270Cups, RawPrintReachesTheQueueByteForByte) {
  Show();
  Put("PrinterMode", Variant::fromLong(0x2A4));
  Put("PrinterFile", Variant::fromText("ibmraw"));
  const int prints = events.count(6);
  Call("PrintScreen");
  EXPECT_EQ(events.count(6), prints + 2);
  std::string expect;
  for (int r = 0; r < 24; ++r) expect += ScreenRow(r) + "\x0A\x0D";
  expect += "\x0C";
  const std::string out = cups.output("ibmraw");
  EXPECT_EQ(out.size(), 24u * 82 + 1);
  EXPECT_EQ(out, expect);
}

TEST_F(Print3270Cups, DrawnPrintArrivesAsAPdfWithTheScreensText) {
  Show();
  Put("PrinterMode", Variant::fromLong(4));
  Put("PrinterFile", Variant::fromText("ibmdrawn"));
  Call("PrintScreen");
  const std::string pdf = cups.output("ibmdrawn");
  ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
  const std::string text = Pdf(pdf, "drawn");
  if (text.empty()) return;
  EXPECT_NE(text.find("HELLO PRINT"), std::string::npos) << text;
  EXPECT_NE(text.find("END"), std::string::npos) << text;
}

// Capture to the printer: the host's records are drawn into one job on the printer that the page
// setup names (PrinterFile, or the default printer's setup with option 0x40), printed when the
// capture stops; EPrint brackets the job.
TEST_F(Print3270Cups, CaptureToThePrinterPrintsTheHostRecordsWhenItStops) {
  // Host bytes that print as themselves: 0x40 (EBCDIC's blank) as "@", 0x7C (EBCDIC "@") as "|".
  struct Case {
    int mode;
    const char *file, *queue, *record, *screen, *printed;
  } cases[] = {{0x04, "ibmraw", "ibmraw", "F5 C3 11 40 40 7C 7C 7C 40 40 7C 7C 7C", "@@@  @@@", "@@|||@@|||"},
               {0x44, "", "ibmdrawn", "F5 C3 11 40 40 7C 7C 7C 7C 40 7C", "@@@@ @", "@@||||@|"}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.queue);
    TempDir hostDir;
    FakeHost capHost(hostDir, {k.record}, {});
    Put("PrinterMode", Variant::fromLong(k.mode));
    Put("PrinterFile", Variant::fromText(k.file));
    const int prints = events.count(6);
    Call("Capture", {Variant::fromLong(4), Variant::fromText("")});
    Call("Capture", {Variant::fromLong(7), Variant::fromText("")});
    ASSERT_EQ(c->Capture().GetState(), ite::HostCapture::kRunning);
    EXPECT_EQ(events.count(6), prints + 1);  // EPrint(TRUE) when the job starts
    ConnectTo(capHost.Port());
    ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find(k.screen) != std::string::npos; }));
    Call("Capture", {Variant::fromLong(9), Variant::fromText("")});
    EXPECT_EQ(c->Capture().GetState(), ite::HostCapture::kStopped);
    EXPECT_EQ(events.count(6), prints + 2);
    const std::string pdf = cups.output(k.queue);
    ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
    const std::string text = Pdf(pdf, k.queue);
    if (!text.empty()) {
      EXPECT_NE(text.find(k.printed), std::string::npos) << text;
    }
    Call("Disconnect");
  }
}

// A queue that refuses jobs (cupsreject): the raw job cannot start, the drawn document is
// refused at its end; either sets LastError 1000, and a print on a queue that takes it 0.
TEST_F(Print3270Cups, PrintsOnAQueueThatRefusesJobsSetLastError) {
  Show();
  // A queue of this test only, taken away at its end (the others list the scheduler's).
  ASSERT_EQ(std::system(("timeout 20 lpadmin -p ibmclosed -E -v file://" + cups.dir + "/out/ibmclosed.prn -P " +
                         cups.dir + "/passthru.ppd 2>/dev/null")
                            .c_str()),
            0);
  ASSERT_EQ(std::system("timeout 20 cupsreject ibmclosed 2>/dev/null"), 0);
  for (int mode : {0x24, 4}) {
    SCOPED_TRACE(mode);
    Put("PrinterMode", Variant::fromLong(mode));
    Put("PrinterFile", Variant::fromText("ibmclosed"));
    const int prints = events.count(6);
    Call("PrintScreen");
    EXPECT_EQ(Get("LastError").asLong(), 1000);
    EXPECT_EQ(events.count(6), prints + 2);  // still bracketed by EPrint
    Put("PrinterFile", Variant::fromText("ibmraw"));
    Call("PrintScreen");
    EXPECT_EQ(Get("LastError").asLong(), 0);
    cups.output("ibmraw");
    // A batch: each screen's job is refused in turn, and the batch is not let go while it prints.
    Put("PrinterFile", Variant::fromText("ibmclosed"));
    for (int i = 0; i < 3; ++i) Call("PrintScreenMultiple", {Variant::fromLong(0)});
    Call("PrintScreenMultiple", {Variant::fromLong(2)});
    EXPECT_EQ(Get("LastError").asLong(), 1000);
    EXPECT_EQ(c->Printer().BatchCount(), 0u);
  }
  EXPECT_EQ(std::system("timeout 20 lpadmin -x ibmclosed 2>/dev/null"), 0);
}

// PrintSetup: without options the Print Setup dialog chooses the printer of drawn prints and
// the answer is the printer list led by PrinterFile; option 0x40 keeps the page setup of capture
// to the printer, option 0x100 brings it and its printer name back (once).
TEST_F(Print3270Cups, PrintSetupDialogAndTheKeptPageSetup) {
  Show();
  std::vector<DWORD> asked;
  plat::setPrintAnswerer([&](const plat::PrintRequest &r, plat::PrintAnswer &a) {
    asked.push_back(r.flags);
    a.printer = "ibmraw";
    return true;
  });
  Put("PrinterFile", Variant::fromText("ibmdrawn"));
  Put("PrinterMode", Variant::fromLong(0));
  EXPECT_EQ(Call("PrintSetup", {Variant::fromLong(0)}).asText(), "ibmdrawn|ibmraw");
  plat::setPrintAnswerer(nullptr);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0] & 0x140, 0x140u);
  Put("PrinterMode", Variant::fromLong(4));
  // Jobs are done, so no earlier job can write the file again.
  zeltest::waitUntil([] { return commandOutput("timeout 5 lpstat -o 2>/dev/null").empty(); }, 30000);
  std::filesystem::remove(cups.dir + "/out/ibmraw.prn");
  Call("PrintScreen");
  const std::string text = Pdf(cups.output("ibmraw"), "setup");
  if (!text.empty()) {
    EXPECT_NE(text.find("HELLO PRINT"), std::string::npos) << text;
  }  // the dialog's printer, not PrinterFile
  // With options set the dialog does not run.
  Put("PrinterMode", Variant::fromLong(0x24));
  EXPECT_EQ(Call("PrintSetup", {Variant::fromLong(0)}).asText(), "ibmdrawn|ibmraw");
  // A page setup from capture to the printer (shown page setup: PrinterFile names the printer).
  Put("PrinterFile", Variant::fromText("ibmraw"));
  Put("PrinterMode", Variant::fromLong(4));
  Call("Capture", {Variant::fromLong(4), Variant::fromText("")});
  Call("Capture", {Variant::fromLong(7), Variant::fromText("")});
  Call("Capture", {Variant::fromLong(9), Variant::fromText("")});
  ASSERT_TRUE(c->Printer().HasPageSetup());
  Put("PrinterMode", Variant::fromLong(0x44));
  EXPECT_EQ(Call("PrintSetup", {Variant::fromLong(0)}).asText(), "ibmraw|ibmdrawn");
  Put("PrinterFile", Variant::fromText("ibmdrawn"));
  Put("PrinterMode", Variant::fromLong(0x104));
  EXPECT_EQ(Call("PrintSetup", {Variant::fromLong(0)}).asText(), "");
  EXPECT_EQ(Get("PrinterFile").asText(), "ibmraw");
  EXPECT_EQ(Get("PrinterMode").asLong(), 4);  // 0x100 is spent
  EXPECT_EQ(c->Printer().PageSetupDevice(), "ibmraw");
  // Nothing is kept any more: a second restore leaves PrinterFile alone.
  Put("PrinterFile", Variant::fromText("ibmdrawn"));
  Put("PrinterMode", Variant::fromLong(0x104));
  EXPECT_EQ(Call("PrintSetup", {Variant::fromLong(0)}).asText(), "");
  EXPECT_EQ(Get("PrinterFile").asText(), "ibmdrawn");
  EXPECT_FALSE(c->Printer().HasPageSetup());
}

}  // namespace
}  // namespace peer3270
