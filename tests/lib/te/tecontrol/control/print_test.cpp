// Screen printing of the character-terminal control on a file-backed printer and to files, the
// printer-slot properties, the print-setup text, the printer list and the idle stop.
#include "platform/draw/print.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <utility>

#include "platform/clock.h"
#include "print_testing.h"
#include "te/tecontrol/control/temodule.h"

using plat::ctl::Variant;
using printtest::PrintControl;
using printtest::readFile;

namespace {

class PrintFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/teprint-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // No CUPS scheduler answers here: the printers are the file printers of the test.
    setenv("CUPS_SERVER", (dir + "/no-cups.sock").c_str(), 1);
    std::filesystem::create_directories(dir + "/jobs");
    plat::addFilePrinter("scr", dir + "/jobs");
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(pc.ok);
    ASSERT_EQ(pc.control->Advise(&events, &cookie), S_OK);
  }
  void TearDown() override {
    pc.control->Unadvise(cookie);
    plat::removeFilePrinter("scr");
    std::filesystem::remove_all(dir);
  }
  std::vector<std::string> jobs() { return plat::filePrinterOutputs("scr"); }

  std::string dir;
  tetest::InProcessServer server;
  tetest::EventLog events;
  PrintControl pc;
  DWORD cookie = 0;
};

// The row as the screen holds it: the text, then the bytes of erased cells.
std::string paddedRow(const std::string &text, char fill) {
  return text + std::string(80 - text.size(), fill);
}

}  // namespace

TEST_F(PrintFixture, RawScreenPrintWritesEveryRowWithLineEndsAndAnOptionalFormFeed) {
  const auto rows = printtest::sampleRows();
  pc.show(rows);
  for (LONG mode : {0x24, 0xA4}) {  // raw printer; with 0x80 a form feed ends the job
    ASSERT_EQ(pc.put(u"PrinterMode", Variant::fromLong(mode)), S_OK);
    ASSERT_EQ(pc.put(u"PrinterFile", Variant::fromText("scr")), S_OK);
    size_t before = jobs().size();
    EXPECT_EQ(pc.call(u"PrintScreen").asText(), "");  // a raw print makes no page setup
    EXPECT_EQ(pc.lastError(), TE_PRINT_OK);
    ASSERT_EQ(jobs().size(), before + 1);
    std::string out = readFile(jobs().back());
    std::string expected;
    for (const auto &r : rows) expected += paddedRow(r, ' ') + std::string("\n\r\0", 3);
    if (mode & 0x80) expected += '\f';
    EXPECT_EQ(out.size(), 24u * 83 + ((mode & 0x80) ? 1 : 0));
    EXPECT_EQ(out, expected);
  }
}

TEST_F(PrintFixture, FailedPrinterOpenClearsTheSlotSoTheNextPrintUsesTheDefaultPrinter) {
  tetest::TraceCapture trace(0x2040);
  pc.show({"hello"});
  pc.put(u"PrinterMode", Variant::fromLong(0x24));
  pc.put(u"PrinterFile", Variant::fromText("no-such-printer"));
  pc.call(u"PrintScreen");
  EXPECT_EQ(pc.lastError(), TE_PRINT_NO_PRINTER);
  EXPECT_TRUE(jobs().empty());
  EXPECT_EQ(pc.get(u"PrinterFile").asText(), "");
  EXPECT_EQ(pc.slot(0).fileName, "");
  EXPECT_NE(trace.text().find("CTecontrolCtrl::PrintScreen_Printer: Cannot open printer [no-such-printer]"),
            std::string::npos);
  // The default printer (the only printer) takes the next print.
  pc.call(u"PrintScreen");
  EXPECT_EQ(pc.lastError(), TE_PRINT_OK);
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(readFile(jobs()[0]).substr(0, 5), "hello");
}

TEST_F(PrintFixture, DrawnScreenPrintGivesAPdfWithTheScreensTextBetweenTwoPrintEvents) {
  if (access("/usr/bin/pdftotext", X_OK) != 0) GTEST_SKIP() << "needs pdftotext";
  auto rows = printtest::sampleRows();
  pc.show(rows);
  // Host bytes go through the session's input table, by default in PC order (0xE9 is a Theta
  // there); this session declares the Latin-1 letter for 0xE9, and the print shows it as such.
  ASSERT_EQ(pc.control->m_props.SetEmInCP("", "233=642"), 0);
  pc.feed("\x1b[3;25Hcaf\xe9");
  rows[2] += "     caf\xc3\xa9";
  pc.put(u"PrinterMode", Variant::fromLong(4));
  pc.put(u"PrinterFile", Variant::fromText("scr"));
  pc.put(u"PrinterLines", Variant::fromLong(30));
  // The page setup made for the print names the printer; PrintScreen answers its name.
  EXPECT_EQ(pc.call(u"PrintScreen").asText(), "scr");
  EXPECT_EQ(pc.lastError(), TE_PRINT_OK);
  ASSERT_EQ(jobs().size(), 1u);
  ASSERT_EQ(readFile(jobs()[0]).substr(0, 5), "%PDF-");
  auto lines = printtest::pdfGrid(jobs()[0], 80);
  ASSERT_EQ(lines.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(lines[i], rows[i]) << "row " << i + 1;
  std::vector<bool> prints;
  for (const auto &[id, args] : events.events)
    if (id == 6) prints.push_back(args.at(0) != "0");
  EXPECT_EQ(prints, (std::vector<bool>{true, false}));
}

// A drawn print without the session's own fonts is drawn in the printer's font, which must be
// of the size of the page's lines (66 a page: about 12.7 points), not of a screen's pixels.
TEST_F(PrintFixture, DrawnPrintsInThePrintersFontAreAsTallAsTheirLines) {
  if (access("/usr/bin/pdftotext", X_OK) != 0) GTEST_SKIP() << "needs pdftotext";
  pc.show({"Screen print", "second row"});
  pc.put(u"PrinterMode", Variant::fromLong(4));
  pc.put(u"PrinterFile", Variant::fromText("scr"));
  pc.call(u"PrintScreen");  // the screen print
  ASSERT_EQ(pc.lastError(), TE_PRINT_OK);
  pc.feed("\x1b[5iHost print\r\nsecond line\r\n\x1b[4i");  // the host's controller print
  pc.feed("\x1b[?19h\x1b[i");                                // the host's print screen
  ASSERT_EQ(jobs().size(), 3u);
  const double pitch = 841.92 / 66;
  for (const std::string &job : jobs()) {
    auto heights = printtest::pdfWordHeights(job);
    ASSERT_GE(heights.size(), 4u) << job;
    for (double h : heights) {
      EXPECT_GT(h, pitch * 0.6) << job;
      EXPECT_LE(h, pitch * 1.2) << job;
    }
  }
}

namespace {
// Closes the control's window (and so ends its session) when the print-off event comes.
struct ClosesOnPrintEnd : tetest::EventLog {
  CTecontrolCtrl *control = nullptr;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *p, VARIANT *r) override {
    EventLog::Invoke(id, flags, p, r);
    if (id == 6 && events.back().second.at(0) == "0" && control) std::exchange(control, nullptr)->destroyControlWindow();
    return S_OK;
  }
};
}  // namespace

// A handler of the print's end that closes the window lets go of the session while the job
// ends: the job still ends whole, raw or drawn, and nothing uses the freed session.
TEST_F(PrintFixture, AHostPrintEndsWholeWhenTheHandlerOfItsEndClosesTheWindow) {
  for (LONG mode : {0x24, 4}) {
    PrintControl closing;
    ASSERT_TRUE(closing.ok);
    ClosesOnPrintEnd sink;
    DWORD sinkCookie = 0;
    ASSERT_EQ(closing.control->Advise(&sink, &sinkCookie), S_OK);
    closing.put(u"PrinterMode", Variant::fromLong(mode));
    closing.put(u"PrinterFile", Variant::fromText("scr"));
    const size_t before = jobs().size();
    closing.feed("\x1b[5ihost data\r\n");
    sink.control = closing.control.get();
    closing.call(u"StopPrint");
    EXPECT_EQ(closing.session(), nullptr);
    ASSERT_EQ(jobs().size(), before + 1) << mode;
    const std::string out = readFile(jobs().back());
    if (mode & 0x20)
      EXPECT_EQ(out, "host data\r\n");
    else
      EXPECT_EQ(out.substr(0, 5), "%PDF-");
    closing.control->Unadvise(sinkCookie);
  }
}

// The same handler reached from host data, fed byte by byte and as one block: the print ends
// while the engine works on the bytes, which stop there; the session stays whole until that work
// is done, and the job holds what the host printed.
TEST_F(PrintFixture, AHandlerThatClosesTheWindowFromHostDataLeavesTheEngineItsSession) {
  for (bool block : {false, true}) {
    PrintControl closing;
    ASSERT_TRUE(closing.ok);
    ClosesOnPrintEnd sink;
    DWORD sinkCookie = 0;
    ASSERT_EQ(closing.control->Advise(&sink, &sinkCookie), S_OK);
    closing.put(u"PrinterMode", Variant::fromLong(0x24));
    closing.put(u"PrinterFile", Variant::fromText("scr"));
    const size_t before = jobs().size();
    sink.control = closing.control.get();
    const std::string bytes = "\x1b[5ihost data\r\n\x1b[4imore";
    if (block) {
      // As the host road hands them over: the rest after each stop, while there is a session.
      const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
      for (size_t at = 0; at < bytes.size() && closing.session();)
        at += TEDisplayBlock(closing.session(), data + at, bytes.size() - at);
    } else {
      closing.feed(bytes);
    }
    EXPECT_EQ(closing.session(), nullptr) << block;
    ASSERT_EQ(jobs().size(), before + 1) << block;
    EXPECT_EQ(readFile(jobs().back()), "host data\r\n") << block;
    closing.control->Unadvise(sinkCookie);
  }
}

TEST_F(PrintFixture, DrawnPrintToAnUnknownPrinterReportsNoPrinterAndFiresNothing) {
  pc.put(u"PrinterMode", Variant::fromLong(4));
  pc.put(u"PrinterFile", Variant::fromText("no-such-printer"));
  pc.call(u"PrintScreen");
  EXPECT_EQ(pc.lastError(), TE_PRINT_NO_PRINTER);
  EXPECT_EQ(events.count(6), 0);
  EXPECT_TRUE(jobs().empty());
}

TEST_F(PrintFixture, FilePrintMakesNumberedFilesOrAppendsWithRowsEndingInLineFeeds) {
  pc.show({"first row", "", "third row"});
  std::string rowsText;
  for (int r = 0; r < 24; ++r) {
    std::string t = r == 0 ? "first row" : r == 2 ? "third row" : "";
    rowsText += paddedRow(t, ' ') + "\n";
  }
  struct Case {
    LONG mode;
    LONG flags;  // PrinterFlags: 0 append, 1 create anew
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;  // after two prints
  } cases[] = {
      {1, 1, "pr#.fil", {{"pr00.fil", rowsText}, {"pr01.fil", rowsText}}},
      {0x81, 1, "ff#.fil", {{"ff00.fil", rowsText + "\f"}, {"ff01.fil", rowsText + "\f"}}},
      {2, 0, "log.txt", {{"log.txt", rowsText + rowsText}}},
      {2, 1, "new.txt", {{"new.txt", rowsText}}},
  };
  for (const auto &k : cases) {
    pc.put(u"PrinterMode", Variant::fromLong(k.mode));
    pc.put(u"PrinterFlags", Variant::fromLong(k.flags));
    pc.put(u"PrinterFile", Variant::fromText(dir + "/" + k.name));
    pc.call(u"PrintScreen");
    pc.call(u"PrintScreen");
    EXPECT_EQ(pc.lastError(), TE_PRINT_OK) << k.name;
    for (const auto &[file, content] : k.files) EXPECT_EQ(readFile(dir + "/" + file), content) << file;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/pr02.fil"));
  // A file that cannot be made is an error, not a success.
  pc.put(u"PrinterFile", Variant::fromText(dir + "/missing-folder/pr#.fil"));
  pc.call(u"PrintScreen");
  EXPECT_EQ(pc.lastError(), TE_PRINT_NO_PRINTER);
}

// A disk that fills during a print (here a limit on the size of the files this process
// writes) is a failed print, never a success; a drawn job leaves no cut-off document behind.
TEST_F(PrintFixture, PrintsThatCannotBeWrittenWholeReportAFailure) {
  pc.show(printtest::sampleRows());
  struct Case {
    LONG mode;
    const char *file;
  } cases[] = {{4, "scr"}, {0x24, "scr"}, {1, "screen.txt"}};
  for (const auto &k : cases) {
    const std::string file = std::string(k.file) == "scr" ? "scr" : dir + "/" + k.file;
    pc.put(u"PrinterMode", Variant::fromLong(k.mode));
    pc.put(u"PrinterFile", Variant::fromText(file));
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small{1000, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    pc.call(u"PrintScreen");
    const LONG error = pc.control->m_printing.LastError();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(error, TE_PRINT_NO_PRINTER) << k.mode;
  }
  for (const std::string &job : jobs())
    EXPECT_FALSE(job.ends_with(".pdf") && std::filesystem::exists(job)) << job;
}

// A host print or a capture whose file stops taking bytes (a device that takes nothing, a disk
// that fills) is told to the container once, after the host data was worked on: EWriteError
// with the failure's message number as LastError; the print or capture has ended and the
// bytes after it change nothing.
TEST_F(PrintFixture, HostPrintsAndCapturesThatFailAreToldOnceThroughEWriteError) {
  constexpr DISPID kEWriteError = 17;
  const std::string big(200000, 'x');
  const struct Case {
    const char *what;
    bool capture;
    std::string file;
    rlim_t limit;  // on the size of written files while the host sends (0 none)
    LONG error;
  } cases[] = {
      {"host print to a device that takes nothing", false, "/dev/full", 0, 1131},
      {"host print to a full disk", false, dir + "/host#.prn", 4096, 1131},
      {"capture to a full disk", true, dir + "/capt#.fil", 4096, 1131},
      {"capture into a folder that does not exist", true, dir + "/none/capt#.fil", 0, 1126},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    events.events.clear();
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    if (c.limit) {
      rlimit small{c.limit, old.rlim_max};
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    if (c.capture) {
      pc.put(u"CaptureType", Variant::fromLong(1));
      pc.put(u"CaptureDevice", Variant::fromText(c.file));
      pc.put(u"CaptureOn", Variant::fromBool(true));
      pc.feed(big);
    } else {
      pc.put(u"PrinterMode", Variant::fromLong(1));
      pc.put(u"PrinterFile", Variant::fromText(c.file));
      pc.feed("\x1b[5i" + big + "\x1b[4i" + big);
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    // Nothing reaches the container while the engine works on host data.
    EXPECT_EQ(events.count(kEWriteError), 0);
    EXPECT_EQ(plat::runLoopUntil([&] { return events.count(kEWriteError) > 0; }, 20000), plat::LoopEnd::Done);
    // A second report would be a message still queued behind the first.
    MSG queued;
    EXPECT_FALSE(PeekMessage(&queued, pc.control->hwnd(), WM_ENGINEERROR, WM_ENGINEERROR, PM_NOREMOVE));
    EXPECT_EQ(events.count(kEWriteError), 1);
    EXPECT_EQ(pc.get(u"LastError").asLong(), c.error);
    EXPECT_EQ(pc.session()->captureState, 0);
    EXPECT_EQ(pc.slot(0).state, 0);
    if (c.capture) {
      EXPECT_FALSE(pc.get(u"CaptureOn").asBool());
      pc.put(u"CaptureOn", Variant::fromBool(false));
    }
    pc.feed("\x1b[4i");
  }
}

TEST_F(PrintFixture, PrinterFlagsSelectAppendOrCreateAndSwitchTheExtraFlag) {
  struct Case {
    LONG set;
    LONG read;
    int bitsSet, bitsClear;
  } cases[] = {
      {0, 0, 0x01, 0x02}, {1, 1, 0x02, 0x01}, {2, 1, 0x12, 0x01},
      {3, 1, 0x02, 0x11}, {0, 0, 0x01, 0x12}, {7, 1, 0x02, 0x11},
  };
  for (const auto &k : cases) {
    ASSERT_EQ(pc.put(u"PrinterFlags4", Variant::fromLong(k.set)), S_OK);
    EXPECT_EQ(pc.get(u"PrinterFlags4").asLong(), k.read) << k.set;
    EXPECT_EQ(pc.slot(3).fileFlags & k.bitsSet, k.bitsSet) << k.set;
    EXPECT_EQ(pc.slot(3).fileFlags & k.bitsClear, 0) << k.set;
  }
  EXPECT_EQ(pc.slot(0).fileFlags, 0);  // other slots untouched
}

TEST_F(PrintFixture, SlotPropertiesReachTheirSlotAndTheModeSelectsIt) {
  for (int k = 1; k <= 6; ++k) {
    std::u16string n = k == 1 ? u"" : std::u16string(1, static_cast<char16_t>(u'0' + k));
    auto prop = [&](const char16_t *base) { return std::u16string(base) + n; };
    TEPrinterSlot &s = pc.slot(k - 1);
    pc.control->setModified(false);
    ASSERT_EQ(pc.put(prop(u"PrinterMode").c_str(), Variant::fromLong(0x1234 + k)), S_OK);
    EXPECT_EQ(s.type, (0x34 + k) & 0xF);
    EXPECT_EQ(s.mode, (0x1234 + k) & 0xFF0);
    EXPECT_EQ(pc.session()->curPrinter, k - 1);
    EXPECT_EQ(pc.get(prop(u"PrinterMode").c_str()).asLong(), (0x1234 + k) & 0xFFF);
    EXPECT_TRUE(pc.control->isModified());

    const std::string file = "printer \xc3\xa9 " + std::to_string(k);
    pc.put(prop(u"PrinterFile").c_str(), Variant::fromText(file));
    EXPECT_EQ(s.fileName, file);
    EXPECT_EQ(s.printerName, plat::utf8ToUtf16(file));
    EXPECT_EQ(pc.get(prop(u"PrinterFile").c_str()).asText(), file);

    pc.put(prop(u"PrinterFlush").c_str(), Variant::fromBool(true));
    EXPECT_EQ(s.fileFlags & 8, 8);
    EXPECT_TRUE(pc.get(prop(u"PrinterFlush").c_str()).asBool());
    pc.put(prop(u"PrinterFlush").c_str(), Variant::fromBool(false));
    EXPECT_EQ(s.fileFlags & 8, 0);

    pc.put(prop(u"PrintStopFlags").c_str(), Variant::fromLong(2));
    pc.put(prop(u"IgnorePrintStop").c_str(), Variant::fromBool(true));
    pc.put(prop(u"PrinterPause").c_str(), Variant::fromLong(10 + k));
    EXPECT_EQ(s.PrintStopFlags, 2);
    EXPECT_NE(s.IgnorePrintStop, 0);
    EXPECT_EQ(s.PrinterPause, 10 + k);
    EXPECT_EQ(pc.get(prop(u"PrinterPause").c_str()).asLong(), 10 + k);
    EXPECT_TRUE(pc.get(prop(u"IgnorePrintStop").c_str()).asBool());

    // Lines and columns belong to the current slot, which the mode just chose.
    pc.put(u"PrinterLines", Variant::fromLong(50 + k));
    pc.put(u"PrinterColumns", Variant::fromLong(100 + k));
    EXPECT_EQ(s.lines, 50 + k);
    EXPECT_EQ(s.columns, 100 + k);
  }
  // The control slots read the same fields; out-of-range slots read empty.
  PrintControl &c = pc;
  EXPECT_EQ(c.control->m_printing.GetPrinterFileTextA(2), "printer \xc3\xa9 3");
  EXPECT_EQ(c.control->m_printing.GetCurrentPrinterFileText(), u"printer \u00e9 6");
  EXPECT_EQ(c.control->m_printing.GetPrinterFileTextA(6), "");
  EXPECT_EQ(c.control->m_printing.GetPrinterFileText(-1), u"");
  c.control->m_printing.SetPrinterFlagsOf(9, 0);  // nothing to set, nothing breaks
}

TEST_F(PrintFixture, PrintSetupTextRoundTripsAndBadTextsOrSlotsChangeNothing) {
  tetest::TraceCapture trace(0x2040);
  const std::string full = "60;132;2;9;2970;1234567;7;500;-600;700;800";
  pc.call(u"SetPrintSetup", {Variant::fromLong(0), Variant::fromText(full)});
  EXPECT_EQ(pc.call(u"GetPrintSetup", {Variant::fromLong(0)}).asText(), full);
  EXPECT_EQ(pc.slot(0).lines, 60);
  EXPECT_EQ(pc.slot(0).columns, 132);
  EXPECT_EQ(pc.session()->curPrinter, 0);

  // Slot 3 (no page setup yet, not current): texts that stop early set what they hold, and
  // texts without a ";" are refused.
  pc.put(u"PrinterMode2", Variant::fromLong(0x14));  // slot 1 becomes current, mode 0x10
  const std::string last = "10;60;-32768;32767;0;-5;3;1;2;3;4";
  struct Case {
    std::string text, expect;
  } cases[] = {
      {"50;100", "50;100;0;0;0;0;0;0;0;0;0"},
      {"40; 90;1;x;5", "40;90;1;0;0;0;0;0;0;0;0"},
      {"30;80;40000;9;1", "30;80;1;0;0;0;0;0;0;0;0"},  // 40000 does not fit 16 bits
      {"20;70;1;9;1;3000000000;2", "20;70;1;9;1;0;0;0;0;0;0"},
      {last + ";99", last},
      {"66", last},
      {"", last},
  };
  for (const auto &k : cases) {
    pc.call(u"SetPrintSetup", {Variant::fromLong(3), Variant::fromText(k.text)});
    EXPECT_EQ(pc.call(u"GetPrintSetup", {Variant::fromLong(3)}).asText(), k.expect) << k.text;
  }
  EXPECT_EQ(pc.session()->curPrinter, 1);  // put back after making slot 3's page setup
  EXPECT_EQ(pc.slot(3).mode, 0);           // and slot 3's mode with it
  EXPECT_EQ(pc.slot(1).pageSetup, nullptr);

  // Out of range, and slots without a page setup, read empty.
  for (LONG k : {6L, -1L, 1000L}) EXPECT_EQ(pc.call(u"GetPrintSetup", {Variant::fromLong(k)}).asText(), "");
  EXPECT_EQ(pc.call(u"GetPrintSetup", {Variant::fromLong(5)}).asText(), "");
  pc.call(u"SetPrintSetup", {Variant::fromLong(6), Variant::fromText(full)});
  pc.call(u"SetPrintSetup", {Variant::fromLong(5), Variant::fromText("no semicolon")});
  EXPECT_EQ(pc.slot(5).pageSetup, nullptr);
  std::string t = trace.text();
  EXPECT_NE(t.find("CTecontrolCtrl::GetPrintSetup printer out of range 6"), std::string::npos);
  EXPECT_NE(t.find("CTecontrolCtrl::SetPrintSetup printer out of range 6"), std::string::npos);
  EXPECT_NE(t.find("CTecontrolCtrl::SetPrintSetup printer 5 bad setup string"), std::string::npos);
}

TEST_F(PrintFixture, PrinterListPutsTheNamedPrinterFirstAndLeavesOutItsNamesakes) {
  plat::removeFilePrinter("scr");
  for (const char *n : {"C", "AB", "A"}) plat::addFilePrinter(n, dir + "/jobs");
  struct Case {
    std::u16string name, list;
  } cases[] = {{u"A", u"A|C"}, {u"X", u"A|AB|C"}, {u"", u"A|AB|C"}, {u"C", u"C|A|AB"}, {u"AB", u"AB|A|C"}};
  for (const auto &k : cases)
    EXPECT_EQ(pc.control->GetPrinterList(k.name), k.list) << plat::utf16ToUtf8(k.name);

  // PrintSetup answers the list with the slot's printer first.
  pc.put(u"PrinterFile", Variant::fromText("C"));
  EXPECT_EQ(pc.call(u"PrintSetup", {Variant::fromLong(0)}).asText(), "C|A|AB");
  ASSERT_NE(pc.slot(0).pageSetup, nullptr);
  EXPECT_EQ(pc.control->GetPrinterDeviceName(pc.slot(0).pageSetup), u"C");
  EXPECT_EQ(pc.control->GetPrinterDeviceName(nullptr), u"");
  EXPECT_EQ(TecontrolDefaultPrinterName(), u"A");
  for (const char *n : {"C", "AB", "A"}) plat::removeFilePrinter(n);
  EXPECT_EQ(TecontrolDefaultPrinterName(), u"");
  EXPECT_EQ(pc.control->GetPrinterList(u""), u"");
}

TEST_F(PrintFixture, WithheldStopEndsAfterTheIdleSecondsOnTheTestClock) {
  TEPrinterSlot &s = pc.slot(0);
  pc.put(u"PrinterMode", Variant::fromLong(1));
  pc.put(u"PrinterFile", Variant::fromText(dir + "/idle.txt"));
  pc.put(u"IgnorePrintStop", Variant::fromBool(true));
  pc.put(u"PrinterPause", Variant::fromLong(5));
  struct Case {
    LONG stopFlags;
    bool ends;
  } cases[] = {{2, true}, {0, false}, {1, false}};
  for (const auto &k : cases) {
    plat::setTickOffsetForTest(0);
    pc.put(u"PrintStopFlags", Variant::fromLong(k.stopFlags));
    ASSERT_EQ(setprint(pc.session(), PRINT_START), 0);
    tprint(pc.session(), 'x');  // remembers the tick when the stop flags ask for it
    setprint(pc.session(), PRINT_STOP);
    ASSERT_EQ(s.state, 8);
    pc.control->m_printing.IdleStopCheck();
    plat::setTickOffsetForTest(4900);
    pc.control->m_printing.IdleStopCheck();
    EXPECT_EQ(s.state, 8) << k.stopFlags;
    plat::setTickOffsetForTest(5100);
    pc.control->m_printing.IdleStopCheck();
    EXPECT_EQ(s.state != 8, k.ends) << k.stopFlags;
    // StopPrint forces the stop in every case.
    EXPECT_TRUE(pc.call(u"StopPrint").asBool());
    EXPECT_NE(s.state, 8);
    setprint(pc.session(), PRINT_CLOSE);
  }
  plat::setTickOffsetForTest(0);
}

TEST(PrintWithoutSession, PrintingAndSetupAnswerEmptyAndReportNoSession) {
  auto control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  TePrinting &p = control->m_printing;
  EXPECT_EQ(p.PrintScreen(), u"");
  EXPECT_EQ(p.LastError(), TE_PRINT_NO_SESSION);
  EXPECT_EQ(p.GetPrintSetup(0), u"");
  p.SetPrintSetup(0, "1;2;3");
  EXPECT_EQ(p.PrintSetup(nullptr), u"");
  EXPECT_TRUE(p.StopPrint());
  p.IdleStopCheck();
  EXPECT_EQ(p.GetCurrentPrinterFileTextA(), "");
}
