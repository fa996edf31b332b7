/*
 * Sends trace messages with different routes and arguments, then reads what reached the log file,
 * the frame's texts, the debugger, the monitor and the message boxes. The fixture sets the log
 * name, turns both switches on and registers its own frame, so tests start from the same settings.
 * These settings live outside the fixture, behind the set functions, so a change made inside a
 * test lasts until it is set again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture.h"
#include "nqtrace.h"

namespace {

class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceCapture::get().install();
    dir = std::filesystem::temp_directory_path() / ("orvex-trace-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    log = (dir / "Orvex.log").string();
    setLogFileName(std::wstring(log.begin(), log.end()));
    setDebugEnabled(true);
    setMonitorEnabled(true);
    setMainFrame(&frame);
  }
  void TearDown() override {
    // The trace code keeps a pointer to the frame member, so it must let go before the fixture is
    // destroyed. Calling setMainFrame(nullptr) would not do, as a null frame is ignored.
    clearMainFrame();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::string log;
  FakeFrame frame;
};

TEST_F(Trace, ArgumentsThatGiveNoValueEmptyTheMessage) {
  struct Case {
    const char *what;
    std::function<void()> call;
    // The log line expected, without its line end; an emptied message still writes a line end
    // alone.
    std::string line;
  } cases[] = {
      {"-1 alone prints", [] { traceMessage1(4, L"value %d here", newVariantInt(-1)); }, "value -1 here"},
      {"-1 of two empties",
       [] { traceMessage2(4, L"%d and %d", newVariantInt(-1), newVariantInt(3)); }, ""},
      {"all bits of two empties",
       [] { traceMessage2(4, L"%u %s", newVariantUInt(0xFFFFFFFFu), newVariantString(L"x")); }, ""},
      {"empty text alone", [] { traceMessage1(4, L"[%s]", newVariantString(L"")); }, ""},
      {"null text alone", [] { traceMessage1(4, L"[%s]", newVariantString(static_cast<const wchar_t *>(nullptr))); },
       ""},
      {"three values", [] {
         // A zero is an ordinary value and does not empty the message.
         traceMessage3(4, L"%d files. %d dirs. Path:\"%s\"", newVariantInt(2), newVariantInt(0),
                       newVariantString(L"/a"));
       }, "2 files. 0 dirs. Path:\"/a\""},
      // A conversion that names another type prints the argument by its own kind.
      {"type taken from the argument", [] { traceMessage1(4, L"<%d>", newVariantString(L"text")); }, "<text>"},
      {"width and flags", [] { traceMessage2(4, L"[%5d|%-4s]", newVariantInt(42), newVariantString(L"ab")); },
       "[   42|ab  ]"},
      {"unsigned alone", [] { traceMessage(4, newVariantUInt(4000000000u)); }, "4000000000"},
  };
  std::string expected;
  for (auto &c : cases) {
    c.call();
    expected += c.line + "\r\n";
  }
  EXPECT_EQ(slurpFile(log), expected);
}

TEST_F(Trace, RoutesAndSwitchesSelectTheOutputs) {
  traceText(0, L"zero");
  traceText(4, L"four");
  EXPECT_EQ(frame.status + frame.output, L"");
  EXPECT_EQ(TraceCapture::get().debuggerOut(), L"");
  traceText(1, L"status");
  traceText(2, L"output");
  // 28 is 4 + 8 + 16, so several routes are asked for at once, and the text reaches both the
  // debugger and the monitor.
  traceText(28, L"diag");
  traceText(256, L"box");
  EXPECT_EQ(frame.status, L"status\r\n");
  EXPECT_EQ(frame.output, L"output\r\n");
  EXPECT_EQ(TraceCapture::get().monitorOut(), L"diag\r\n");
  EXPECT_EQ(TraceCapture::get().debuggerOut(), L"diag\r\n");
  ASSERT_EQ(TraceCapture::get().boxesShown().size(), 1u);
  EXPECT_EQ(TraceCapture::get().boxesShown()[0], L"box\r\n");

  setDebugEnabled(false);
  setMonitorEnabled(false);
  // With both switches off, the frame's output and the monitor get nothing, but the log checked
  // below still has the line.
  traceText(2 | 8, L"gated");
  EXPECT_EQ(frame.output, L"output\r\n");
  EXPECT_EQ(TraceCapture::get().monitorOut(), L"diag\r\n");
  setDebugEnabled(true);
  setMonitorEnabled(true);
  EXPECT_EQ(slurpFile(log), "zero\r\nfour\r\nstatus\r\noutput\r\ndiag\r\nbox\r\ngated\r\n");
}

TEST_F(Trace, NamesFrameAndStringsKeepWhatIsSet) {
  setLogFileName(L"");
  EXPECT_EQ(getLogFileName(), std::wstring(log.begin(), log.end()));
  setMainFrame(nullptr);
  EXPECT_EQ(getMainFrame(), &frame);
  wchar_t *ready = loadLanguageString(57345);
  ASSERT_NE(ready, nullptr);
  EXPECT_STREQ(ready, L"Ready");
  // The string belongs to the caller and is released as an array.
  delete[] ready;
  EXPECT_EQ(loadLanguageString(1), nullptr);  // empty texts come back as none
  // A log that cannot be opened loses its lines; the other routes still work.
  setLogFileName(L"/nonexistent-orvex-dir/Orvex.log");
  traceText(16, L"still shown");
  EXPECT_TRUE(TraceCapture::get().saw(L"still shown\r\n"));
  // 300 letters, a space and one digit make 302 characters, which the log must hold uncut.
  std::wstring longFormat(300, L'x');
  longFormat += L" %d";
  setLogFileName(std::wstring(log.begin(), log.end()));
  traceMessage1(4, longFormat.c_str(), newVariantInt(7));
  EXPECT_EQ(slurpFile(log), std::string(300, 'x') + " 7\r\n");
}

TEST_F(Trace, LinesOfManyThreadsNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) traceMessage2(4, L"thread %d line %d", newVariantInt(t), newVariantInt(i));
    });
  // The threads must be done before the log is read, or the count could fall short of 4 * 50 =
  // 200.
  for (auto &th : threads) th.join();
  std::istringstream in(slurpFile(log));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // getline drops the line feed and leaves the carriage return, so a line with another ending
    // was broken into by a different thread.
    ASSERT_EQ(line.back(), '\r');
    ASSERT_EQ(line.rfind("thread ", 0), 0u) << line;
  }
  EXPECT_EQ(count, 200);
}

}  // namespace
