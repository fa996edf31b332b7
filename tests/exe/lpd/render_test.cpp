// Printing spooled jobs: the data type of a file, the line-end translation of raw jobs, raw and
// laid-out text jobs through the print thread on a file printer and on a private CUPS scheduler,
// and the block letters of the banner page.
#include <gtest/gtest.h>

#include "exe/lpd/memstream.h"
#include "exe/lpd/protocol.h"
#include "exe/lpd/render.h"
#include "lpd_fixture.h"
#include "platform/draw/print.h"
#include "support/command_output.h"
#include "support/cupsd.h"
#include "support/wait.h"

namespace {

using lpdtest::readFile;
using lpdtest::writeFile;
namespace fs = std::filesystem;

// Follows spooled data from the choice of its type to the printed output. Type detection, line-end
// translation and block letters are called directly. The printing tests add a queue, load the list
// and send a job through the request handler; the queue then prints on its own, so a test has to
// wait for the output before reading it. Output lands in files of a file printer or in a private
// CUPS scheduler, and laid-out text is checked with pdfinfo and pdftotext.
class DataTypes : public lpdtest::LpdFixture {};

TEST_F(DataTypes, DetectedFromTheFirstBytes) {
  // 70 + 10 = 80 bytes, so the last letter of the PostScript mark is byte 80, just beyond the
  // searched part.
  std::string at70 = std::string(70, 'x') + "%!PS-Adobe";
  ASSERT_EQ(at70.size(), 80u);
  struct Case {
    std::string bytes;
    uint32_t flags;
    int type;
  };
  // Tab, CR, LF and form feed still count as text, while a NUL or a byte such as 0xE9 makes the
  // file binary. An empty file is binary as well, and kForceBinary wins over text contents.
  for (const Case &c : {
           Case{at70, 0, lpd::kText},  // only the first 79 bytes are searched
           Case{"%!PS-Adobe-3.0\n" + std::string(100, 'x'), 0, lpd::kPostScript},
           Case{"%!PS-Adobe", 0, lpd::kPostScript},
           Case{"short\ttxt", 0, lpd::kText},
           Case{"plain text\r\n\f", 0, lpd::kText},
           Case{"caf\xE9 au lait", 0, lpd::kBinary},
           Case{std::string("a\0b", 3), 0, lpd::kBinary},
           Case{"", 0, lpd::kBinary},
           Case{"plain text", lpd::kForceBinary, lpd::kBinary},
       }) {
    std::string path = spoolFile("dfA000");
    writeFile(path, c.bytes);
    EXPECT_EQ(lpd::detectDataType(path, c.flags), c.type) << c.bytes.substr(0, 20);
  }
  // A file that can't be opened is reported as binary, not as an error.
  EXPECT_EQ(lpd::detectDataType(spoolFile("missing"), 0), lpd::kBinary);
}

TEST(RawLineEnds, LfBecomesCrLfUnlessACrFollows) {
  struct Case {
    std::string in, out;
  };
  // Only the character after an LF matters. In "a\n\rb" the LF is dropped and the CR stays; in
  // "a\r\nb" the CR before the LF is not noticed, so the result has two CRs.
  for (const Case &c : {Case{"a\nb", "a\r\nb"}, Case{"a\n\rb", "a\rb"}, Case{"end\n", "end\r\n"},
                        Case{"\n\n", "\r\n\r\n"}, Case{"a\r\nb", "a\r\r\nb"}}) {
    EXPECT_EQ(lpd::translateLineEnds(c.in.data(), c.in.size()), c.out) << c.in;
  }
}

TEST(BlockLetters, GlyphRowsDrawnWithTheCharacterItself) {
  auto rows = lpd::blockLetters("Ag");
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[0], "  AAA");  // 0x1C; g drops 3 rows, so nothing of it yet
  // A letter takes 7 columns and 2 blanks follow, so g starts at column 9. 0x3A is 0111010 in 7
  // bits, drawn as " ggg g" with the trailing blank cut off.
  EXPECT_EQ(rows[3], "A     A   ggg g");  // g's first row 0x3A
  EXPECT_EQ(rows[4], "AAAAAAA  g   gg");
  EXPECT_EQ(rows[11], "          gggg");  // g's last row 0x3C
  // A ninth character adds no width: at most eight are drawn.
  EXPECT_EQ(lpd::blockLetters("123456789").at(0).size(), lpd::blockLetters("12345678").at(0).size());
  // Control characters, DEL and bytes above 0x7F have no glyph and leave the rows empty.
  for (const std::string &r : lpd::blockLetters(std::string("\x01\x7F\x80\xFF", 4))) EXPECT_EQ(r, "");
}

int pdfPages(const std::string &pdf) {
  std::string info = commandOutput("pdfinfo '" + pdf + "' 2>&1");
  size_t at = info.find("Pages:");
  // Skips the 6 characters of "Pages:"; atoi passes over the blanks behind them. The result is -1
  // when pdfinfo gives no such line, so a failed call can't pass for a page count.
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

class PrintThread : public lpdtest::LpdFixture {
 protected:
  void SetUp() override {
    LpdFixture::SetUp();
    out_ = (dir_ / "printed").string();
    fs::create_directories(out_);
    // The process id keeps test programs that run at the same time from sharing a printer.
    printer_ = "zlpdfile_" + std::to_string(::getpid());
    plat::addFilePrinter(printer_, out_);
  }
  void TearDown() override {
    // The list goes first, while the printer and the folders its queues use are still there.
    list_.reset();
    plat::removeFilePrinter(printer_);
    LpdFixture::TearDown();
  }
  // Changes the registry only; a queue that is already loaded keeps its old flags until
  // reloadPrintQueues().
  void setFlags(const std::string &queue, DWORD flags) {
    plat::HKEY k = nullptr;
    plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, std::string(lpd::kServiceKey) + "\\" + queue, 0,
                       plat::KEY_ALL_ACCESS, &k);
    setDword(k, "Flags", flags);
    plat::RegCloseKey(k);
  }
  // Spools a job the way a client sends it.
  void submit(const std::string &queue, const std::string &data, const std::string &control = "Proot\nJjob\n") {
    // The monitor and subscription callbacks are empty here, so receiving a job must work without
    // them.
    lpd::RequestContext ctx{*list_, true, nullptr, nullptr, [](const std::string &) { return 1ll << 40; }};
    std::string bytes = "\x02" + queue + "\n\x02" + std::to_string(control.size()) + " cfA1h\n" + control +
                        std::string(1, '\0') + "\x03" + std::to_string(data.size()) + " dfA1h\n" + data +
                        std::string(1, '\0');
    lpd::MemoryStream io(bytes);
    lpd::CommandLine line;
    lpd::handleRequest(io, ctx, "test:1", line);
  }
  // Waits for at least n outputs, counted over the whole test and not since the last job.
  bool printed(size_t n) {
    return zeltest::waitUntil([&] { return plat::filePrinterOutputs(printer_).size() >= n; }, 60000);
  }
  void load() {
    list_ = std::make_unique<lpd::QueueList>();
    list_->loadPrintQueues();
  }
  std::string out_, printer_;
  std::unique_ptr<lpd::QueueList> list_;
};

TEST_F(PrintThread, RawJobReachesThePrinterUnchangedAndItsFilesGo) {
  addQueue("raw", lpd::kEnable | lpd::kResume | lpd::kDirectToPort, printer_);
  load();
  // The NUL and 0xFF make the data binary, so the lone LF has to arrive without a CR. The explicit
  // length is needed because the literal would otherwise end at the NUL.
  const std::string bytes("RAW\x1b%-12345X@PJL\n\x00\x01\xff\x0c", 20);
  submit("raw", bytes);
  ASSERT_TRUE(printed(1));
  EXPECT_EQ(readFile(plat::filePrinterOutputs(printer_)[0]), bytes);
  // The output can appear before the job's files are deleted, so this needs a wait of its own.
  ASSERT_TRUE(zeltest::waitUntil([&] { return fs::is_empty(spool_); }, 30000));
  EXPECT_TRUE(list_->findPrintQueue("raw")->jobs().empty());
}

TEST_F(PrintThread, CrLfTranslationOfRawBinaryJobs) {
  addQueue("raw", lpd::kEnable | lpd::kResume | lpd::kCRLFTranslation, printer_);
  load();
  // Bytes from 0x80 up make the job binary. Two LFs gain a CR and the one before a CR is dropped:
  // 7 + 2 - 1 = 8 bytes.
  submit("raw", std::string("\x80\n\x81\n\r\x82\n", 7));
  ASSERT_TRUE(printed(1));
  EXPECT_EQ(readFile(plat::filePrinterOutputs(printer_)[0]), std::string("\x80\r\n\x81\r\x82\r\n", 8));
}

TEST_F(PrintThread, PausedQueueKeepsJobsUntilResumedAndReloaded) {
  // Without kResume the queue accepts jobs but doesn't print them.
  addQueue("raw", lpd::kEnable | lpd::kDirectToPort, printer_);
  load();
  submit("raw", "text to the port\n");
  ASSERT_EQ(list_->findPrintQueue("raw")->jobs().size(), 1u);
  setFlags("raw", lpd::kEnable | lpd::kDirectToPort | lpd::kResume);
  // The new flags are in the registry but not yet in the loaded queue, so nothing may have been
  // printed.
  EXPECT_TRUE(plat::filePrinterOutputs(printer_).empty());
  list_->reloadPrintQueues();
  ASSERT_TRUE(printed(1));
  // Text sent to the port goes as lines with CR LF ends.
  EXPECT_EQ(readFile(plat::filePrinterOutputs(printer_)[0]), "text to the port\r\n");
}

TEST_F(PrintThread, UnprintableJobWaitsBehindTheOthers) {
  // The queue starts paused so that both jobs are waiting before the first attempt to print.
  addQueue("bad", lpd::kEnable | lpd::kDirectToPort, "no-such-printer");
  load();
  submit("bad", "first");
  submit("bad", "second");
  // The pointer is used again after the reload, so reloading must keep the object of a queue that
  // still exists.
  lpd::PrintQueue *q = list_->findPrintQueue("bad");
  setFlags("bad", lpd::kEnable | lpd::kDirectToPort | lpd::kResume);
  list_->reloadPrintQueues();
  // A retry value on both jobs shows that the first failure didn't keep the second job from being
  // tried.
  ASSERT_TRUE(zeltest::waitUntil([&] {
    auto jobs = q->jobs();
    return jobs.size() == 2 && jobs[0].retry != 0 && jobs[1].retry != 0;
  }, 30000));
  // Both failed once and wait for their retry; nothing was lost.
  EXPECT_EQ(q->jobs().size(), 2u);
  EXPECT_TRUE(fs::exists(spoolFile("dfA000")));
  EXPECT_TRUE(fs::exists(spoolFile("dfA001")));
}

TEST_F(PrintThread, TextJobLaidOutFourPagesPerSheet) {
  addQueue("text", lpd::kEnable | lpd::kResume | lpd::kBorders | (3u << 11), printer_);
  load();
  // Five logical pages: the fifth starts a second sheet. A line holding only a form feed at the
  // top of a logical page still moves on.
  submit("text", "first page\n\fsecond page\f\n\fthird\fsecond sheet\n");
  ASSERT_TRUE(printed(1));
  std::string pdf = plat::filePrinterOutputs(printer_)[0];
  ASSERT_EQ(pdf.substr(pdf.size() - 4), ".pdf");
  // Four form feeds make five logical pages, the third of them blank. Four fit on a sheet, so the
  // PDF has two pages.
  EXPECT_EQ(pdfPages(pdf), 2);
  std::string text = commandOutput("pdftotext '" + pdf + "' - 2>&1");
  for (const char *w : {"first page", "second page", "third", "second sheet"})
    EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
}

TEST_F(PrintThread, LandscapeTurnsTheSheetAndLongLinesWrapWhenAsked) {
  addQueue("text", lpd::kEnable | lpd::kResume | lpd::kLandscape | lpd::kWrapText | (1u << 11), printer_);
  load();
  submit("text", std::string(400, 'w') + "TAIL\n");
  ASSERT_TRUE(printed(1));
  std::string pdf = plat::filePrinterOutputs(printer_)[0];
  std::string info = commandOutput("pdfinfo '" + pdf + "' 2>&1");
  // The larger number comes first, which is A4 on its side. The height is cut to 595.2 so that
  // further digits don't matter.
  EXPECT_NE(info.find("841.92 x 595.2"), std::string::npos) << info;
  // The end of the line went on to a following line instead of being dropped.
  std::string text = commandOutput("pdftotext '" + pdf + "' - 2>&1");
  EXPECT_EQ(std::count(text.begin(), text.end(), 'w'), 400) << text;
  // Looks for the last two letters only, since the break may fall inside TAIL.
  EXPECT_NE(text.find("IL"), std::string::npos) << text;
  // Without the bit the rest of a long line is dropped.
  addQueue("cut", lpd::kEnable | lpd::kResume | lpd::kLandscape | (1u << 11), printer_);
  list_->reloadPrintQueues();
  submit("cut", std::string(400, 'w') + "TAIL\n");
  // The wrapped job's output counts too, so the cut job's file is the second one, at index 1.
  ASSERT_TRUE(printed(2));
  std::string cut = commandOutput("pdftotext '" + plat::filePrinterOutputs(printer_)[1] + "' - 2>&1");
  EXPECT_LT(std::count(cut.begin(), cut.end(), 'w'), 400) << cut;
  EXPECT_EQ(cut.find("IL"), std::string::npos) << cut;
}

TEST_F(PrintThread, BannerPageCarriesTheJobName) {
  addQueue("text", lpd::kEnable | lpd::kResume | lpd::kBanner | (1u << 11), printer_);
  load();
  submit("text", "body line\n", "Proot\nJReport\nCA\n");
  ASSERT_TRUE(printed(1));
  std::string pdf = plat::filePrinterOutputs(printer_)[0];
  // The banner is a page of its own before or after the single page of text.
  EXPECT_EQ(pdfPages(pdf), 2);
  std::string text = commandOutput("pdftotext -layout '" + pdf + "' - 2>&1");
  EXPECT_NE(text.find("Job: Report"), std::string::npos) << text;  // the text layer joins the blanks
  EXPECT_NE(text.find("Date: "), std::string::npos) << text;
  // The name Report has a single R, so a run of six can only come from a block letter drawn with
  // its own character.
  EXPECT_NE(text.find("RRRRRR"), std::string::npos) << text;
  EXPECT_NE(text.find("body line"), std::string::npos) << text;
}

class CupsPrinting : public lpdtest::LpdFixture {
 protected:
  static inline zeltest::PrivateCups cups;
  // One scheduler serves the whole suite, so it is started once and not for each test.
  static void SetUpTestSuite() { cups.start("zellpd", {"lpdraw"}, "lpdraw"); }
  static void TearDownTestSuite() { cups.stop(); }
  void SetUp() override {
    // The reason is set when the scheduler can't be used; the tests are then skipped instead of
    // failing.
    if (!cups.skip.empty()) GTEST_SKIP() << cups.skip;
    LpdFixture::SetUp();
  }
};

TEST_F(CupsPrinting, RawJobArrivesByteForByte) {
  addQueue("lp", lpd::kEnable | lpd::kResume | lpd::kDirectToPort, "lpdraw");
  lpd::QueueList list;
  list.loadPrintQueues();
  // The data has a NUL and 0xFF, so it is binary, and its CR LF must not gain another CR on the
  // way.
  const std::string bytes("RAW\x1b%-12345X@PJL\r\n\x00\x01\xff\x0c", 21);
  lpd::RequestContext ctx{list, true, nullptr, nullptr, [](const std::string &) { return 1ll << 40; }};
  std::string control = "Proot\nJcups job\n";
  lpd::MemoryStream io("\x02lp\n\x02" + std::to_string(control.size()) + " cfA1h\n" + control + std::string(1, '\0') +
                       "\x03" + std::to_string(bytes.size()) + " dfA1h\n" + bytes + std::string(1, '\0'));
  lpd::CommandLine line;
  lpd::handleRequest(io, ctx, "test:1", line);
  // The reply only says that the job was spooled. The queue becomes empty once the job has been
  // handed on, so the output is read after that.
  ASSERT_TRUE(zeltest::waitUntil([&] { return list.findPrintQueue("lp")->jobs().empty(); }, 60000));
  EXPECT_EQ(cups.output("lpdraw"), bytes);
}

}  // namespace
