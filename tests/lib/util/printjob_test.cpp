// Text print jobs: lines into a PDF, page breaks by line count, long lines, empty jobs.
#include "util/printjob.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/draw/surface.h"
#include "support/command_output.h"

namespace {

std::string run(const std::string &cmd) { return commandOutput(cmd); }

class PrintJobs : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::string name;
  void SetUp() override {
    // The test's name keeps the printers of different tests apart. The process id in the folder
    // name does the same for test runs going on at the same time.
    name = std::string("pj-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Letter size at 600 dpi: 6600 pixels high.
    plat::addFilePrinter(name, dir.string(), plat::PageGeometry{5100, 6600, 600});
  }
  void TearDown() override {
    plat::removeFilePrinter(name);
    std::filesystem::remove_all(dir);
  }
  HDC printer() {
    // Widening char by char is enough because the name is plain ASCII: a fixed prefix and a C++
    // test name.
    std::u16string w(name.begin(), name.end());
    return CreateDCW(u"WINSPOOL", w.c_str(), nullptr, nullptr);
  }
  std::string pdf() {
    // The last output is taken as the job just printed, which matters in the test that prints
    // twice to one printer.
    auto outs = plat::filePrinterOutputs(name);
    return outs.empty() ? std::string() : outs.back();
  }
  int pages() {
    std::string info = run("pdfinfo '" + pdf() + "' 2>/dev/null");
    // -1 stands for no page count at all, such as when no PDF was written, so it cannot pass for a
    // real count. The 6 skips "Pages:", and atoi skips the blanks after it.
    auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
  }
  static void feed(PrintJob *job, const std::string &text) {
    // Going through unsigned char keeps bytes above 127 from turning negative when they are
    // widened for the call.
    for (unsigned char c : text) PrintJobChar(job, c, 0);
  }
};

HFONT monoFont() {
  LOGFONTW lf{};
  // Only the height is asked for. The caller owns the font and deletes it after the job is closed.
  lf.lfHeight = 20;
  return CreateFontIndirectW(&lf);
}

TEST_F(PrintJobs, KnownLinesComeOutAsThePdfText) {
  HDC dc = printer();
  ASSERT_NE(dc, nullptr);
  HFONT font = monoFont();
  PrintJob *job = OpenPrintJobFont(dc, font);
  ASSERT_NE(job, nullptr);
  feed(job, "First line of the job\r\nSecond line, with more words\r\n\r\nLast: 12345\r\n");
  // The job prints through dc, so it is closed before the context is deleted, and the PDF is read
  // only after that.
  EXPECT_EQ(ClosePrintJob(job), 1);
  DeleteDC(dc);
  DeleteObject(font);
  // Error output is merged in, so a failing pdftotext shows its message in the assertion text
  // below.
  std::string text = run("pdftotext -layout '" + pdf() + "' - 2>&1");
  auto a = text.find("First line of the job"), b = text.find("Second line, with more words"),
       c = text.find("Last: 12345");
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(b, std::string::npos) << text;
  ASSERT_NE(c, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(pages(), 1);
}

TEST_F(PrintJobs, TheLineFeedThatFillsThePageEndsIt) {
  for (int lines : {66, 67}) {
    SCOPED_TRACE(lines);
    HDC dc = printer();
    HFONT font = monoFont();
    // The font list ends with a null entry.
    HFONT list[2] = {font, nullptr};
    PrintJob *job = OpenPrintJob(dc, list, nullptr, nullptr, 66, 80);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->lineHeight, 100);
    for (int i = 0; i < lines; ++i) feed(job, "line " + std::to_string(i + 1) + "\n");
    ClosePrintJob(job);
    DeleteDC(dc);
    DeleteObject(font);
    EXPECT_EQ(pages(), lines == 66 ? 1 : 2);
  }
}

TEST_F(PrintJobs, MarginsComeFromThePageSetupUnits) {
  HDC dc = printer();
  HFONT font = monoFont();
  HFONT list[2] = {font, nullptr};
  PAGESETUPDLGW setup{};
  setup.Flags = PSD_INHUNDREDTHSOFMILLIMETERS;
  // 2540 hundredths of a millimetre are 25.4 mm, or 600 pixels at 600 dpi, and 1270 are 300
  // pixels. Printing starts at the left margin, and the 100 columns share the remaining 4500
  // pixels, 45 for each.
  setup.rtMargin = RECT{2540, 1270, 0, 0};  // 1 inch left, half an inch top
  PrintJob *job = OpenPrintJob(dc, list, nullptr, &setup, 0, 100);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->margins.left, 600);
  EXPECT_EQ(job->margins.top, 300);
  EXPECT_EQ(job->x, 600);
  EXPECT_EQ(job->charWidth, (5100 - 600) / 100);
  ClosePrintJob(job);
  DeleteDC(dc);
  DeleteObject(font);
}

TEST_F(PrintJobs, ALineLongerThanTheBufferKeepsEveryCharacter) {
  HDC dc = printer();
  // The recorder belongs to the test and outlives the context that points to it, so its runs can
  // still be read after DeleteDC.
  plat::DrawRecorder rec;
  plat::setDCRecorder(dc, &rec);
  HFONT font = monoFont();
  HFONT list[2] = {font, nullptr};
  // 400 columns leave room for the 300 characters on one line, so a split can come from the buffer
  // and not from the line width.
  PrintJob *job = OpenPrintJob(dc, list, nullptr, nullptr, 66, 400);
  ASSERT_NE(job, nullptr);
  std::string line;
  for (int i = 0; i < 300; ++i) line.push_back(static_cast<char>('a' + i % 26));
  feed(job, line + "\n");
  ClosePrintJob(job);
  DeleteDC(dc);
  DeleteObject(font);
  std::u16string printed;
  // Starting at -1 lets the first run begin at x = 0. Later runs must lie strictly further right,
  // which would fail if a piece were printed over the one before.
  int x = -1;
  for (const auto &run : rec.textRuns()) {
    printed += run.text;
    EXPECT_GT(run.x, x) << "runs continue along the line";
    x = run.x;
  }
  EXPECT_EQ(printed, std::u16string(line.begin(), line.end()));
}

TEST_F(PrintJobs, ClosingAnEmptyJobStartsNoPage) {
  HDC dc = printer();
  plat::DrawRecorder rec;
  plat::setDCRecorder(dc, &rec);
  HFONT font = monoFont();
  PrintJob *job = OpenPrintJobFont(dc, font);
  ASSERT_NE(job, nullptr);
  // An empty job closes with success yet draws nothing. A null job gives 0 from both calls, and a
  // null context gives no job.
  EXPECT_EQ(ClosePrintJob(job), 1);
  EXPECT_TRUE(rec.ops().empty());
  EXPECT_EQ(ClosePrintJob(nullptr), 0);
  EXPECT_EQ(PrintJobChar(nullptr, 'a', 0), 0);
  DeleteDC(dc);
  DeleteObject(font);
  EXPECT_EQ(OpenPrintJobFont(nullptr, nullptr), nullptr);
}

}  // namespace
