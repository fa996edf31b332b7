// Screen printing of the character-terminal control through a real CUPS scheduler (private
// configuration, unix socket only, pass-through queues with file devices): a raw print arrives
// byte for byte, a drawn print arrives as a PDF with the screen's text, and the printer list and
// default printer come from the scheduler.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/draw/print.h"
#include "print_testing.h"
#include "support/command_output.h"
#include "te/tecontrol/control/temodule.h"

using plat::ctl::Variant;

namespace {

template <class F>
bool waitFor(F ready, int ms) {
  for (int i = 0; i < ms / 50; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

class CupsPrint : public ::testing::Test {
 protected:
  static inline std::string dir, skip;
  static inline pid_t pid = -1;

  static void SetUpTestSuite() {
    if (geteuid() != 0 || access("/usr/sbin/cupsd", X_OK) != 0) {
      skip = "needs root and cupsd";
      return;
    }
    char tmpl[] = "/tmp/tecups-XXXXXX";
    if (!mkdtemp(tmpl)) {
      skip = "no temporary folder";
      return;
    }
    dir = tmpl;
    std::string script = std::string(ZEL_SOURCE_DIR) + "/tests/peers/cupsd_start.sh";
    pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", script.c_str(), dir.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    setenv("CUPS_SERVER", (dir + "/run/cups.sock").c_str(), 1);
    if (!waitFor(
            [] {
              return commandOutput("timeout 5 lpstat -r 2>/dev/null").find("is running") != std::string::npos;
            },
            10000)) {
      skip = "scheduler did not start";
      return;
    }
    for (const char *q : {"tescreen", "tedrawn"}) {
      std::string cmd = std::string("timeout 20 lpadmin -p ") + q + " -E -v file://" + dir + "/out/" + q +
                        ".prn -P " + dir + "/passthru.ppd 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) skip = "lpadmin failed";
    }
    if (std::system("timeout 20 lpadmin -d tedrawn 2>/dev/null") != 0) skip = "lpadmin -d failed";
  }

  static void TearDownTestSuite() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  void SetUp() override {
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(pc.ok);
  }

  // The queue's output once every job is done (the file device is rewritten for each job).
  static std::string output(const char *queue) {
    waitFor([] { return commandOutput("timeout 5 lpstat -o 2>/dev/null").empty(); }, 30000);
    std::string path = dir + "/out/" + queue + ".prn";
    waitFor([&] { return std::filesystem::exists(path) && std::filesystem::file_size(path) > 0; }, 5000);
    return printtest::readFile(path);
  }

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
  std::string copy = dir + "/drawn.pdf";
  std::ofstream(copy, std::ios::binary) << pdf;
  EXPECT_EQ(printtest::pdfGrid(copy, 80), rows);
}

TEST_F(CupsPrint, PrinterListAndPrintSetupNameTheSchedulersPrinters) {
  EXPECT_EQ(pc.control->GetPrinterList(u"tedrawn"), u"tedrawn|tescreen");
  EXPECT_EQ(pc.control->GetPrinterList(u"te"), u"");  // both begin with it
  pc.put(u"PrinterFile", Variant::fromText("tescreen"));
  EXPECT_EQ(pc.call(u"PrintSetup", {Variant::fromLong(0)}).asText(), "tescreen|tedrawn");
}
