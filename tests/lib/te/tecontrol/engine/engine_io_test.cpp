// Host output, answerback, keyboard mapping, printing and capture of the engine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/draw/print.h"
#include "platform/ui/keys.h"
#include "platform/ui/window.h"
#include "standin.h"
#include "support/files.h"
#include "util/strings.h"

namespace fs = std::filesystem;

namespace {

std::string g_sent;
int sendChar(TESession *, int b) {
  g_sent += static_cast<char>(b);
  return 1;
}
int sendData(TESession *, const char *bytes, int n) {
  g_sent.append(bytes, n);
  return n;
}

struct Session {
  TESession *s;
  explicit Session(int features = 0x412) : s(standin::makeSession(features)) {
    g_sent.clear();
    s->hooks.sendChar = sendChar;
    s->hooks.sendData = sendData;
  }
  ~Session() { TEDeleteSession(s); }
};

using zeltest::readFile;

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/te_engine_XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(Answerback, EscapesExpandAndNumericEscapesStopAtTheEndOfTheText) {
  struct {
    const char *in;
    std::string out;
  } cases[] = {
      {"\\e[?1;2c", "\x1b[?1;2c"},
      {"\\x1b", "\x1b"},
      {"\\033", "\x1b"},
      {"\\q", "\\q"},
      {"a\\r\\n\\t\\$\\^\\\"\\-", "a\r\n\t$^\"-"},
      {"\\\\@x", "@x"},
      {"\\\\z", "\\z"},
      // A numeric escape cut by the end of the text reads what is there and stops.
      {"ab\\x4", std::string("ab\x04", 3)},
      {"ab\\07", std::string("ab\x07", 3)},
      {"ab\\x", std::string("ab")},
      {"\\", "\\"},
  };
  for (auto &c : cases) {
    std::string got = TEExpandEscapes(c.in);
    // A value of 0 ends the text when it is sent; compare up to it.
    EXPECT_EQ(std::string(got.c_str()), std::string(c.out.c_str())) << c.in;
  }
  EXPECT_EQ(TEParseEscapedString("x1g"), 16);  // a non-digit still multiplies
  EXPECT_EQ(TEParseEscapedString("089"), 0);   // not octal
  EXPECT_EQ(TEParseEscapedString("777"), 0);   // above 255
}

TEST(Answerback, WruCharacterShownLocallySendsTheAnswerbackAndShowsNothing) {
  Session t;
  ASSERT_EQ(TESetWRU(t.s, "id\\r"), 0);
  EXPECT_EQ(TESetWRU(t.s, nullptr), -1);
  TEDisplayMapped(t.s, 5);
  EXPECT_EQ(g_sent, "id\r");
  EXPECT_EQ(standin::rowText(t.s, 0), "");
  t.s->AddLF = 1;
  for (char c : std::string("ab\rc")) TEDisplayMapped(t.s, c);
  EXPECT_EQ(standin::rowText(t.s, 0), "ab");
  EXPECT_EQ(standin::rowText(t.s, 1), "c");
}

TEST(HostOutput, HalfDuplexShowsKeySequenceThenSendsItAsOneBlock) {
  Session t;
  t.s->DuplexMode = 1;
  emSendKey(t.s, 285);  // kp4
  emSendKey(t.s, 256);  // F1
  EXPECT_EQ(g_sent, "4\x1b]M");
  EXPECT_EQ(standin::rowText(t.s, 0), "4M");  // ESC ] is a stand-in command, then M is shown
  EXPECT_EQ(std::string(emDefaultKeyString(t.s, 290)), "9");
  EXPECT_EQ(std::string(emDefaultKeyString(t.s, 279)), "\x1b]D");
  EXPECT_EQ(emDefaultKeyString(t.s, 500), nullptr);
  emSetKeyString(t.s, 48, "x");  // out of range: ignored
  emSetKeyString(t.s, 3, "abc");
  EXPECT_EQ(t.s->keyStrings[3], "abc");
}

// A reply goes out as one block when nothing paces it, else byte by byte, and the host gets
// the same bytes either way.
TEST(HostOutput, RepliesGoAsOneBlockUnlessPacedOrTheOwnerTakesSingleBytes) {
  struct Case {
    bool dataHook;
    int delay;
    int blocks, singles;
  } const cases[] = {{true, 0, 1, 0}, {true, -1, 1, 0}, {false, 0, 0, 5}, {true, 1, 0, 5}};
  for (const Case &c : cases) {
    Session t;
    static int blocks, singles;
    blocks = singles = 0;
    t.s->hooks.sendChar = [](TESession *, int b) {
      ++singles;
      g_sent += static_cast<char>(b);
      return 1;
    };
    t.s->hooks.sendData = [](TESession *, const char *bytes, int n) {
      ++blocks;
      g_sent.append(bytes, static_cast<size_t>(n));
      return n;
    };
    if (!c.dataHook) t.s->hooks.sendData = nullptr;
    t.s->CDelay = c.delay;
    emXmitBytes(t.s, "a\0\xff\rz", 5);
    emXmitBytes(t.s, "q", 0);
    emXmitBytes(t.s, nullptr, 3);
    EXPECT_EQ(g_sent, std::string("a\0\xff\rz", 5)) << c.dataHook << " " << c.delay;
    EXPECT_EQ(blocks, c.blocks) << c.dataHook << " " << c.delay;
    EXPECT_EQ(singles, c.singles) << c.dataHook << " " << c.delay;
  }
}

TEST(HostOutput, CharacterDelayKeepsTheWindowLoopRunning) {
  Session t;
  plat::TestClock clock;
  struct Counter : plat::WindowHandler {
    int ticks = 0;
    LRESULT windowProc(HWND h, UINT m, WPARAM w, LPARAM l) override {
      if (m == WM_TIMER) ++ticks;
      return DefWindowProc(h, m, w, l);
    }
  } counter;
  HWND h = plat::createWindow(&counter, nullptr, "c", 0, 0, 0, 10, 10, nullptr);
  SetTimer(h, 1, 10, nullptr);
  t.s->CDelay = 50;
  std::atomic<bool> done{false};
  std::thread driver([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      clock.advance(10);
    }
  });
  uint64_t start = clock.now();
  TEXmitString(t.s, "abc");
  uint64_t took = clock.now() - start;
  done = true;
  driver.join();
  EXPECT_GE(took, 150u);
  EXPECT_EQ(g_sent, "abc");
  EXPECT_GE(counter.ticks, 3);  // timers were dispatched during the pauses
  DestroyWindow(h);
}

TEST(Keyboard, VirtualCharAndAltKeysMapToKeyCodes) {
  Session t;
  auto vk = [&](int key, bool ctrl, bool shift) {
    plat::setKeyDown(VK_CONTROL, ctrl);
    plat::setKeyDown(VK_SHIFT, shift);
    int r = TEMapVirtualKey(t.s, key);
    plat::setKeyDown(VK_CONTROL, false);
    plat::setKeyDown(VK_SHIFT, false);
    return r;
  };
  EXPECT_EQ(vk(VK_F1 + 4, true, true), 393);
  EXPECT_EQ(vk(VK_F1 + 4, true, false), 353);
  EXPECT_EQ(vk(VK_F1 + 4, false, true), 333);
  EXPECT_EQ(vk(VK_F1 + 4, false, false), 260);
  EXPECT_EQ(vk(VK_UP, true, false), 320);
  EXPECT_EQ(vk(VK_DOWN, true, false), 321);
  EXPECT_EQ(vk(VK_TAB, false, true), 305);
  EXPECT_EQ(vk(VK_NUMPAD0 + 7, false, false), 288);
  EXPECT_EQ(vk('A', false, false), 0);
  EXPECT_EQ(TEMapAltKey('A', 0x1E << 16), 409);
  EXPECT_EQ(TEMapAltKey('a', 0x1E << 16), 409);
  EXPECT_EQ(TEMapAltKey('0', 0x0B << 16), 444);
  EXPECT_EQ(TEMapAltKey('=', 0x0D << 16), 446);
  EXPECT_EQ(TEMapCharKey('\r', 28), 13);
  EXPECT_EQ(TEMapCharKey('\r', 284), 294);
  EXPECT_EQ(TEMapCharKey('7', 71), 0);
  EXPECT_EQ(TEMapCharKey('q', 16), 'q');
}

TEST(Keyboard, ScanCodesQueueOnlyAfterTheFirstMakeCode) {
  Session t;
  TESetKeyboardMode(t.s, 1);
  EXPECT_EQ(t.s->vid.localMode, TE_LOCAL_SCANCODE);
  TEQueueScanCode(t.s, 0x80 | 30);   // a break before any make: dropped
  TEQueueScanCode(t.s, 0x100 | 29);  // extended right Ctrl make
  TEQueueScanCode(t.s, 30);
  IntRing &q = t.s->vid.keyQueue;
  EXPECT_EQ(IntRingGet(&q), 224);
  EXPECT_EQ(IntRingGet(&q), 29);
  EXPECT_EQ(IntRingGet(&q), 30);
  EXPECT_TRUE(t.s->vid.modifiers & TE_MOD_CTRL);
}

TEST(Emulation, NumbersMapAndOutOfRangeNumbersChangeNothing) {
  Session t;
  EXPECT_EQ(TESetEmulation(t.s, 22), 0);
  EXPECT_EQ(t.s->emulationWanted, 5);
  for (int bad : {24, 30, 36, -1}) {
    EXPECT_EQ(TESetEmulation(t.s, bad), 2088);
    EXPECT_EQ(t.s->emulationWanted, 5);
  }
  EXPECT_EQ(TESetEmulation(t.s, 0), 0);
  EXPECT_EQ(t.s->emulationWanted, 0);
  for (int c = 0; c < 132; ++c) EXPECT_EQ(t.s->tabStops[c], c % 8 == 0) << c;
  EXPECT_EQ(t.s->rows, 24);
  standin::g_features = 0x411;
  TESetEmulation(t.s, 7);
  // The stand-in answers one model; a reset by number picks up its feature bits.
  EXPECT_EQ(t.s->rows, 25);
}

TEST(Capture, UniqueNamesCountUpAndFilterControlBytes) {
  TempDir d;
  std::string templ = d.path + "/pr#.fil";
  std::string first = MakeUniqueFile(templ, 2);
  EXPECT_EQ(first, d.path + "/pr00.fil");
  std::string templ2 = d.path + "/pr#.fil";
  EXPECT_EQ(MakeUniqueFile(templ2, 2), d.path + "/pr01.fil");
  // A dangling link under the next number is a taken name; its target is never created.
  ASSERT_EQ(symlink((d.path + "/planted").c_str(), (d.path + "/pr02.fil").c_str()), 0);
  std::string templ3 = d.path + "/pr#.fil";
  EXPECT_EQ(MakeUniqueFile(templ3, 2), d.path + "/pr03.fil");
  EXPECT_NE(access((d.path + "/planted").c_str(), F_OK), 0);

  Session t;
  t.s->captureTemplate = d.path + "/capt#.fil";
  t.s->captureMode = 1;
  ASSERT_EQ(setcapt(t.s, CAPTURE_ON), 0);
  standin::feed(t.s, "one\r\ntwo\x1a\x7f\r\n");
  setcapt(t.s, CAPTURE_OFF);
  EXPECT_EQ(readFile(d.path + "/capt00.fil"), "one\ntwo\n");
  EXPECT_EQ(standin::rowText(t.s, 1), "two");  // the screen still got everything

  t.s->captureFlags = 0x20;  // control characters as names
  t.s->captureTemplate = d.path + "/names#.fil";
  ASSERT_EQ(setcapt(t.s, CAPTURE_ON), 0);
  TEDisplayChar(t.s, 27);
  TEDisplayChar(t.s, 'A');
  setcapt(t.s, CAPTURE_OFF);
  EXPECT_EQ(readFile(d.path + "/names00.fil"), "<ESC>A");
}

TEST(Printing, StopIsWithheldUntilForcedAndScreenPrintKeepsUnicodeCells) {
  TempDir d;
  Session t;
  TEPrinterSlot &p = t.s->printers[0];
  p.type = 1;
  p.fileName = d.path + "/pr#.fil";
  p.IgnorePrintStop = 1;
  standin::feed(t.s, "a\xc3\xa9\xe2\x94\x80z");
  ASSERT_EQ(setprint(t.s, PRINT_START), 0);
  EXPECT_EQ(p.state, 4);
  setprint(t.s, PRINT_STOP);
  EXPECT_EQ(p.state, 8);
  emPrintLine(t.s, 0);
  setprint(t.s, PRINT_FORCED_STOP);
  EXPECT_EQ(p.state, 1);
  setprint(t.s, PRINT_CLOSE);
  // Cells that hold only Unicode reach the file as UTF-8.
  std::string out = readFile(d.path + "/pr00.fil");
  EXPECT_EQ(out.substr(0, 8), "a\xc3\xa9\xe2\x94\x80z ");
  EXPECT_EQ(out.substr(out.size() - 2), "\r\n");

  // A create-anew slot closes at every stop and the next start makes a new file.
  p.IgnorePrintStop = 0;
  p.fileFlags = 2;
  setprint(t.s, PRINT_START);
  tprint(t.s, 'x');
  setprint(t.s, PRINT_STOP);
  EXPECT_EQ(p.state, 0);
  setprint(t.s, PRINT_START);
  tprint(t.s, 'y');
  setprint(t.s, PRINT_CLOSE);
  EXPECT_EQ(readFile(d.path + "/pr01.fil"), "x");
  EXPECT_EQ(readFile(d.path + "/pr02.fil"), "y");
}

// A screen print without a printer set up returns at once; one with a printer, or a slot still
// printing when its type was cleared, goes the whole way (rows, form feed, the stop's clock).
TEST(Printing, ScreenPrintWithoutAPrinterDoesNothingAndWithOneGoesTheWholeWay) {
  TempDir d;
  {
    Session t;
    standin::feed(t.s, "row");
    t.s->printFormFeed = 1;
    t.s->lastPrintTick = 0;
    EXPECT_EQ(emPrintScreen(t.s), 0);
    EXPECT_EQ(t.s->printers[0].state, 0);
    EXPECT_EQ(t.s->lastPrintTick, 0u);
  }
  {
    Session t;
    TEPrinterSlot &p = t.s->printers[0];
    p.type = 0;
    p.state = 2;  // the type was cleared while the slot printed
    p.PrintStopFlags = 2;
    t.s->printFormFeed = 1;
    t.s->lastPrintTick = 0;
    EXPECT_EQ(emPrintScreen(t.s), 0);
    EXPECT_NE(t.s->lastPrintTick, 0u);  // the form feed went to tprint
  }
  {
    Session t;
    TEPrinterSlot &p = t.s->printers[0];
    p.type = 1;
    p.fileName = d.path + "/screen.fil";
    standin::feed(t.s, "row");
    t.s->printFormFeed = 1;
    t.s->printExtent = 1;
    EXPECT_EQ(emPrintScreen(t.s), 0);
    setprint(t.s, PRINT_CLOSE);
    const std::string out = readFile(d.path + "/screen.fil");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.substr(0, 3), "row");
    EXPECT_EQ(out.back(), '\f');
  }
}

TEST(Printing, DoubleWidthRowPrintsAtMostFortyCells) {
  TempDir d;
  Session t;
  TEPrinterSlot &p = t.s->printers[0];
  p.type = 1;
  p.fileName = d.path + "/dw.fil";
  standin::feed(t.s, std::string(80, 'w'));
  t.s->lineAttr[0] = 1;
  setprint(t.s, PRINT_START);
  emPrintLine(t.s, 0);
  setprint(t.s, PRINT_CLOSE);
  EXPECT_EQ(readFile(d.path + "/dw.fil"), std::string(40, 'w') + "\r\n");
}

TEST(Printing, WindowsPrinterSlotSendsRawBytesOrAPageJob) {
  TempDir d;
  plat::addFilePrinter("te-test-printer", d.path);
  Session t;
  TEPrinterSlot &p = t.s->printers[0];
  p.type = 4;
  p.printerName = u"te-test-printer";
  p.mode = 0x20 | 0x80;  // raw, form feed at close
  ASSERT_EQ(setprint(t.s, PRINT_START), 0);
  // Only one Windows job may be open in the process: a second session's start is refused.
  Session other;
  other.s->printers[0].type = 4;
  other.s->printers[0].printerName = u"te-test-printer";
  EXPECT_EQ(setprint(other.s, PRINT_START), 1);
  for (char c : std::string("raw\r\n")) tprint(t.s, c);
  setprint(t.s, PRINT_CLOSE);
  p.mode = 0;  // a drawn page job
  ASSERT_EQ(setprint(t.s, PRINT_START), 0);
  for (char c : std::string("page text\r\n")) tprint(t.s, c);
  setprint(t.s, PRINT_CLOSE);
  auto files = plat::filePrinterOutputs("te-test-printer");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(readFile(files[0]), "raw\r\n\f");
  EXPECT_EQ(readFile(files[1]).substr(0, 5), "%PDF-");
  plat::removeFilePrinter("te-test-printer");
}

// Files that stop taking bytes: a device that refuses every write and a file on a full disk (a
// limit on the size of written files, whose excess writes fail with EFBIG instead of a signal).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

std::vector<int> g_reported;
void noteReport(TESession *, int number) { g_reported.push_back(number); }

// Each failure of a print file, the capture file or a printer job reaches the error output once
// (its message with the kind and name filled in, kept as the last error) and the session's owner
// once; the print or capture it broke ends, and the bytes that follow are not reported again.
TEST(PrintFailures, EachFailureIsReportedOnceAndEndsItsPrintOrCapture) {
  TempDir d;
  plat::addFilePrinter("te-missing-folder", d.path + "/no/such/folder");
  plat::addFilePrinter("te-full-printer", d.path);
  const std::string big(200000, 'x');
  const struct Case {
    const char *what;
    int slotType;            // 0: the capture stream instead of a printer slot
    std::string file;        // print file, capture template or printer name
    int fileMode;            // printer slot mode bits
    rlim_t limit;            // the file size limit while it runs (0 none)
    bool closeOnly;          // the bytes fit the buffer: only the close can fail
    int number;              // the message reported
    std::string text;
    bool opens;              // the start succeeds
  } cases[] = {
      {"print file on a device that takes nothing", 1, "/dev/full", 0, 0, false, 1131, "Printer file write error",
       true},
      {"capture file on a device that takes nothing", 0, "/dev/full", 0, 0, false, 1131,
       "Capture file write error", true},
      {"capture file on a full disk", 0, d.path + "/capt#.fil", 0, 4096, false, 1131, "Capture file write error",
       true},
      {"print file on a full disk, seen when it closes", 1, d.path + "/small#.fil", 0, 0, true, 1131,
       "Printer file write error", true},
      {"print file in a folder that does not exist", 1, d.path + "/no/such/pr#.fil", 0, 0, false, 1126,
       "Can't create " + d.path + "/no/such/pr#.fil", false},
      {"raw printer job the spooler cannot start", 4, "te-missing-folder", 0x20, 0, false, 1124,
       "Spooler inoperative - check te-missing-folder spooler", false},
      {"raw printer job on a full disk", 4, "te-full-printer", 0x20, 4096, false, 1, "", true},
  };
  const bool texts = LoadStringsDLL() == 1;
  const int oldMode = SetOutErrorMode(OUTERR_FORMAT);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Session t;
    g_reported.clear();
    t.s->hooks.reportError = noteReport;
    SetLastErrorCode(0);
    TEPrinterSlot &p = t.s->printers[0];
    {
      std::optional<FileSizeLimit> limit;
      if (c.limit || c.closeOnly) limit.emplace(c.closeOnly ? 0 : c.limit);
      int started;
      if (c.slotType) {
        p.type = c.slotType;
        p.mode = c.fileMode;
        if (c.slotType == 4)
          p.printerName = std::u16string(c.file.begin(), c.file.end());
        else
          p.fileName = c.file;
        started = setprint(t.s, PRINT_START);
      } else {
        t.s->captureTemplate = c.file;
        t.s->captureMode = 1;
        started = setcapt(t.s, CAPTURE_ON);
      }
      EXPECT_EQ(started, c.opens ? 0 : 1);
      if (c.opens) {
        if (c.slotType) {
          for (char b : c.closeOnly ? std::string("fits the buffer") : big) tprint(t.s, b);
          setprint(t.s, PRINT_CLOSE);
        } else {
          standin::feed(t.s, big);
          setcapt(t.s, CAPTURE_OFF);
        }
      }
    }
    EXPECT_EQ(g_reported, std::vector<int>{c.number});
    char text[256] = {};
    EXPECT_EQ(GetLastErrorMsg(text, sizeof text), c.number);
    if (texts && !c.text.empty()) {
      EXPECT_EQ(std::string(text), c.text);
    }
    EXPECT_EQ(p.state, 0);
    EXPECT_EQ(t.s->captureState, 0);
    EXPECT_EQ(t.s->printFile, nullptr);
    EXPECT_EQ(t.s->captureFile, nullptr);
    // A failed job leaves the process free for the next one.
    if (c.slotType == 4) {
      p.printerName = u"te-full-printer";
      EXPECT_EQ(setprint(t.s, PRINT_START), 0);
      setprint(t.s, PRINT_CLOSE);
    }
  }
  SetOutErrorMode(oldMode);
  plat::removeFilePrinter("te-missing-folder");
  plat::removeFilePrinter("te-full-printer");
}

TEST(Printing, CaptureNameOfAnInvalidKindIsInvalid) {
  EXPECT_STREQ(getCaptureName(0), "Capture");
  EXPECT_STREQ(getCaptureName(1), "Printer");
  EXPECT_STREQ(getCaptureName(7), "Invalid");
}

}  // namespace

namespace {

TEST(Cells, UnicodeOfACellAndPositionsOutsideTheScreen) {
  Session t;
  standin::feed(t.s, "A\xe2\x94\x80");
  EXPECT_EQ(TEGetUnicodeChar(t.s, 0, 0), 'A');
  EXPECT_EQ(TEGetUnicodeChar(t.s, 1, 0), 0x2500);
  EXPECT_EQ(TEGetCell(t.s, 80, 0), 0u);
  EXPECT_EQ(TEGetCell(t.s, 0, 24), 0u);
  EXPECT_EQ(TEGetCell(t.s, -1, -1), 0u);
  scrPutCell(t.s, 200, 3, 'x', 0);  // ignored
  scrPutCell(t.s, 0, -5, 'x', 0);
  int col = 78, row = 23;
  scrOffsetToCell(t.s, &col, &row, 10);  // clamped to the last cell
  EXPECT_EQ(col, 79);
  EXPECT_EQ(row, 23);
}

TEST(Cells, Switching132ColumnsAndBackKeepsTheRowsAndClearsTheScreen) {
  Session t;
  standin::feed(t.s, "before");
  emSet132Columns(t.s, 1);
  EXPECT_EQ(t.s->cols, 132);
  EXPECT_EQ(t.s->mode132, 1);
  EXPECT_EQ(standin::rowText(t.s, 0), "");  // cleared without saving
  emSet132Columns(t.s, 0);
  EXPECT_EQ(t.s->cols, 80);
  // The rows went to the scroll-back before the switch.
  bool found = false;
  for (int i = 1; i <= t.s->sbCount; ++i) found |= standin::sbText(t.s, i) == "before";
  EXPECT_TRUE(found);
}

}  // namespace
