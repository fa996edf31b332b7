// Printing through a real CUPS scheduler (private configuration, unix socket only): the printer
// list and default come from it, raw jobs arrive unchanged and drawn jobs arrive as PDF.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/command_output.h"
#include "platform/draw/gdi.h"
#include "platform/draw/print.h"

namespace {

template <class F>
bool waitFor(F ready, int ms) {
  for (int i = 0; i < ms / 50; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

class Cups : public ::testing::Test {
 protected:
  static inline std::string dir;
  static inline pid_t pid = -1;
  static inline std::string skip;

  static void SetUpTestSuite() {
    if (geteuid() != 0 || access("/usr/sbin/cupsd", X_OK) != 0) {
      skip = "needs root and cupsd";
      return;
    }
    char tmpl[] = "/tmp/zelcups-XXXXXX";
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
            [] { return commandOutput("timeout 5 lpstat -r 2>/dev/null").find("is running") != std::string::npos; },
            10000)) {
      skip = "scheduler did not start";
      return;
    }
    for (const char *q : {"zraw", "zpdf"}) {
      std::string cmd = std::string("timeout 20 lpadmin -p ") + q + " -E -v file://" + dir + "/out/" + q +
                        ".prn -P " + dir + "/passthru.ppd 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) skip = "lpadmin failed";
    }
    if (std::system(("timeout 20 lpadmin -d zpdf 2>/dev/null")) != 0) skip = "lpadmin -d failed";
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
  }

  // The queue's output once every job is done.
  static std::string output(const char *queue) {
    waitFor([] { return commandOutput("timeout 5 lpstat -o 2>/dev/null").empty(); }, 30000);
    std::string path = dir + "/out/" + queue + ".prn";
    waitFor([&] { return std::filesystem::exists(path) && std::filesystem::file_size(path) > 0; }, 5000);
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(Cups, PrinterListAndDefaultComeFromTheScheduler) {
  auto names = plat::printerNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "zraw"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "zpdf"), names.end());
  EXPECT_EQ(plat::defaultPrinter(), "zpdf");
  WCHAR buf[64];
  DWORD size = 64;
  ASSERT_TRUE(GetDefaultPrinterW(buf, &size));
  EXPECT_EQ(std::u16string(buf), u"zpdf");
}

TEST_F(Cups, RawJobArrivesByteForByte) {
  HANDLE_PRINTER p = nullptr;
  ASSERT_TRUE(OpenPrinterA("zraw", &p, nullptr));
  char title[] = "raw test";
  DOC_INFO_1A di{title, nullptr, nullptr};
  ASSERT_NE(StartDocPrinterA(p, 1, &di), 0u) << plat::lastPrintError();
  const std::string bytes("RAW\x1b%-12345X@PJL\r\n\x00\x01\xff\x0c", 21);
  DWORD written = 0;
  ASSERT_TRUE(StartPagePrinter(p));
  ASSERT_TRUE(WritePrinter(p, bytes.data(), static_cast<DWORD>(bytes.size()), &written))
      << plat::lastPrintError();
  ASSERT_TRUE(EndPagePrinter(p));
  ASSERT_TRUE(EndDocPrinter(p)) << plat::lastPrintError();
  ASSERT_TRUE(ClosePrinter(p));
  EXPECT_EQ(output("zraw"), bytes);
}

TEST_F(Cups, DrawnJobArrivesAsAPdfWithItsText) {
  HDC dc = CreateDCA("WINSPOOL", "zpdf", nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << plat::lastPrintError();
  DOCINFOA di{sizeof(DOCINFOA), "drawn test", nullptr, nullptr, 0};
  ASSERT_GT(StartDocA(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  LOGFONTW lf{};
  lf.lfHeight = 60;
  HFONT f = CreateFontIndirectW(&lf);
  SelectObject(dc, f);
  TextOutA(dc, 200, 200, "printed through cups", 20);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0) << plat::lastPrintError();
  DeleteDC(dc);
  DeleteObject(f);
  std::string pdf = output("zpdf");
  ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
  std::string path = dir + "/copy.pdf";
  std::ofstream(path, std::ios::binary) << pdf;
  EXPECT_NE(commandOutput("pdftotext '" + path + "' - 2>&1").find("printed through cups"), std::string::npos);
}

}  // namespace
