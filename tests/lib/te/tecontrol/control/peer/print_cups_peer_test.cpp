// Screen printing of the character-terminal control through a real CUPS scheduler (private
// configuration, unix socket only, pass-through queues with file devices): a raw print arrives
// byte for byte, a drawn print arrives as a PDF with the screen's text, and the printer list and
// default printer come from the scheduler.
#include "platform/draw/print.h"
#include "print_testing.h"
#include "support/cupsd.h"
#include "te/tecontrol/control/temodule.h"

using plat::ctl::Variant;

namespace {

class CupsPrint : public ::testing::Test {
 protected:
  static inline zeltest::PrivateCups cups;

  static void SetUpTestSuite() { cups.start("tecups", {"tescreen", "tedrawn"}, "tedrawn"); }
  static void TearDownTestSuite() { cups.stop(); }

  void SetUp() override {
    if (!cups.skip.empty()) GTEST_SKIP() << cups.skip;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(pc.ok);
  }

  static std::string output(const char *queue) { return cups.output(queue); }

  tetest::InProcessServer server;
  printtest::PrintControl pc;
};

}  // namespace

TEST_F(CupsPrint, RawScreenPrintReachesTheQueueByteForByte) {
  const auto rows = printtest::sampleRows();
  pc.show(rows);
  pc.put(u"PrinterMode", Variant::fromLong(0xA4));  // raw, form feed at the end
  pc.put(u"PrinterFile", Variant::fromText("tescreen"));
  pc.call(u"PrintScreen");
  ASSERT_EQ(pc.lastError(), TE_PRINT_OK) << plat::lastPrintError();
  std::string expected;
  for (const auto &r : rows) expected += r + std::string(80 - r.size(), ' ') + std::string("\n\r\0", 3);
  expected += '\f';
  std::string out = output("tescreen");
  EXPECT_EQ(out.size(), 24u * 83 + 1);
  EXPECT_EQ(out, expected);
}

TEST_F(CupsPrint, DrawnScreenPrintOnTheDefaultPrinterArrivesAsAPdfWithTheScreensText) {
  if (access("/usr/bin/pdftotext", X_OK) != 0) GTEST_SKIP() << "needs pdftotext";
  const auto rows = printtest::sampleRows();
  pc.show(rows);
  pc.put(u"PrinterMode", Variant::fromLong(4));
  pc.put(u"PrinterLines", Variant::fromLong(40));
  // No printer named: the scheduler's default takes the job.
  EXPECT_EQ(TecontrolDefaultPrinterName(), u"tedrawn");
  pc.call(u"PrintScreen");
  ASSERT_EQ(pc.lastError(), TE_PRINT_OK) << plat::lastPrintError();
  std::string pdf = output("tedrawn");
  ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
  std::string copy = cups.dir + "/drawn.pdf";
  std::ofstream(copy, std::ios::binary) << pdf;
  EXPECT_EQ(printtest::pdfGrid(copy, 80), rows);
}

TEST_F(CupsPrint, PrinterListAndPrintSetupNameTheSchedulersPrinters) {
  EXPECT_EQ(pc.control->GetPrinterList(u"tedrawn"), u"tedrawn|tescreen");
  EXPECT_EQ(pc.control->GetPrinterList(u"te"), u"");  // both begin with it
  pc.put(u"PrinterFile", Variant::fromText("tescreen"));
  EXPECT_EQ(pc.call(u"PrintSetup", {Variant::fromLong(0)}).asText(), "tescreen|tedrawn");
}

// The host's printer controller on a raw queue: its bytes (NUL, 8-bit, escapes, form feeds)
// arrive unchanged, also while another session prints its screen on another queue of the same
// scheduler, and a print the host never ends is sent whole when the session ends.
TEST_F(CupsPrint, HostRawPrintsArriveWholeBesideAScreenPrintAndAtTheSessionsEnd) {
  const std::string payload("A\x00" "B\xff\xe9\x1b[1mC\r\nD\x0c" "E\x1a" "F", 17);
  pc.put(u"PrinterMode", Variant::fromLong(0x24));
  pc.put(u"PrinterFile", Variant::fromText("tescreen"));
  pc.feed("\x1b[5i" + payload.substr(0, 9));
  {
    printtest::PrintControl other;
    ASSERT_TRUE(other.ok);
    other.show({"the other screen"});
    other.put(u"PrinterMode", Variant::fromLong(0x24));
    other.put(u"PrinterFile", Variant::fromText("tedrawn"));
    other.call(u"PrintScreen");
    ASSERT_EQ(other.lastError(), TE_PRINT_OK) << plat::lastPrintError();
  }
  pc.feed(payload.substr(9) + "\x1b[4i");
  EXPECT_EQ(output("tescreen"), payload);
  EXPECT_EQ(output("tedrawn").substr(0, 16), "the other screen");

  {
    printtest::PrintControl ending;
    ASSERT_TRUE(ending.ok);
    ending.put(u"PrinterMode", Variant::fromLong(0x24));
    ending.put(u"PrinterFile", Variant::fromText("tedrawn"));
    ending.feed("\x1b[5inever ended\r\n\xff");
  }
  EXPECT_EQ(output("tedrawn"), "never ended\r\n\xff");
}

// The host's print on a queue that refuses jobs (cupsreject) fails, and the container hears of
// it once through EWriteError with the failure as LastError: raw, the job cannot start (1124);
// drawn, the finished document is refused (1130). A stopped queue (cupsdisable) still takes the
// job, which waits there: no failure.
TEST_F(CupsPrint, HostPrintsOnAQueueThatRefusesJobsAreToldToTheContainer) {
  constexpr DISPID kEWriteError = 17;
  // Queues of this test only, taken away at its end (the other tests list the scheduler's).
  for (const char *q : {"teclosed", "testopped"}) {
    std::string add = std::string("timeout 20 lpadmin -p ") + q + " -E -v file://" + cups.dir + "/out/" + q +
                      ".prn -P " + cups.dir + "/passthru.ppd 2>/dev/null";
    ASSERT_EQ(std::system(add.c_str()), 0);
  }
  ASSERT_EQ(std::system("timeout 20 cupsreject teclosed 2>/dev/null"), 0);
  ASSERT_EQ(std::system("timeout 20 cupsdisable testopped 2>/dev/null"), 0);
  tetest::EventLog events;
  DWORD cookie = 0;
  ASSERT_EQ(pc.control->Advise(&events, &cookie), S_OK);
  const struct Case {
    LONG mode;
    const char *queue;
    LONG error;  // 0: no failure
  } cases[] = {{0x24, "teclosed", 1124}, {4, "teclosed", 1130}, {0x24, "testopped", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.queue) + " " + std::to_string(c.mode));
    events.events.clear();
    const LONG before = pc.get(u"LastError").asLong();
    pc.put(u"PrinterMode", Variant::fromLong(c.mode));
    pc.put(u"PrinterFile", Variant::fromText(c.queue));
    pc.feed("\x1b[5ithe host's print\r\n\x1b[4i");
    EXPECT_EQ(pc.slot(0).state, 0);
    // The report is a posted message: once it has been handled none is left in the queue.
    MSG queued;
    EXPECT_EQ(plat::runLoopUntil(
                  [&] { return !PeekMessage(&queued, pc.control->hwnd(), WM_ENGINEERROR, WM_ENGINEERROR, PM_NOREMOVE); },
                  20000),
              plat::LoopEnd::Done);
    EXPECT_EQ(events.count(kEWriteError), c.error ? 1 : 0);
    EXPECT_EQ(pc.get(u"LastError").asLong(), c.error ? c.error : before);
  }
  pc.control->Unadvise(cookie);
  EXPECT_EQ(std::system("timeout 20 cancel -a testopped 2>/dev/null"), 0);
  EXPECT_EQ(std::system("timeout 20 lpadmin -x teclosed 2>/dev/null"), 0);
  EXPECT_EQ(std::system("timeout 20 lpadmin -x testopped 2>/dev/null"), 0);
}
