// Printing through a real CUPS scheduler (private configuration, unix socket only): the printer
// list and default come from it, raw jobs arrive unchanged and drawn jobs arrive as PDF.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/draw/gdi.h"
#include "platform/draw/print.h"
#include "support/cupsd.h"

namespace {

// Runs one scheduler with two queues for the whole suite, started before the first test and
// stopped after the last, so the tests share it. The print tests open a document and page, send
// data, close both, and only then read back what the queue received. Each prints to a queue of its
// own, so neither reads the other's output.
class Cups : public ::testing::Test {
 protected:
  static inline zeltest::PrivateCups cups;

  static void SetUpTestSuite() { cups.start("zelcups", {"zraw", "zpdf"}, "zpdf"); }
  static void TearDownTestSuite() { cups.stop(); }

  void SetUp() override {
    // A skip raised here keeps the test body from running, so a reason left by the start gives
    // skips, not failures.
    if (!cups.skip.empty()) GTEST_SKIP() << cups.skip;
  }

  static std::string output(const char *queue) { return cups.output(queue); }
};

TEST_F(Cups, PrinterListAndDefaultComeFromTheScheduler) {
  auto names = plat::printerNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "zraw"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "zpdf"), names.end());
  EXPECT_EQ(plat::defaultPrinter(), "zpdf");
  WCHAR buf[64];
  // The size goes in as the buffer's capacity in characters, not bytes.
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
  // The explicit length is needed because the zero byte would otherwise end the string after 18
  // characters.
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
  // The context goes first, as the font is still selected into it.
  DeleteDC(dc);
  DeleteObject(f);
  std::string pdf = output("zpdf");
  // An empty result fails here too, since substr(0, 5) of an empty string is empty and does not
  // throw.
  ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
  std::string path = cups.dir + "/copy.pdf";
  // The temporary stream closes at the end of this statement, so the file is flushed before
  // pdftotext opens it.
  std::ofstream(path, std::ios::binary) << pdf;
  EXPECT_NE(commandOutput("pdftotext '" + path + "' - 2>&1").find("printed through cups"), std::string::npos);
}

}  // namespace
