#include "support/files.h"
#include "util/zelstr32/zelstr32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "message_texts.h"
#include "platform/dynlib.h"
#include "platform/notify.h"
#include "util/strings.h"
#include "util/trace.h"

namespace {

namespace fs = std::filesystem;

// Records the boxes shown through the notification service.
class BoxRecorder {
 public:
  BoxRecorder() {
    plat::setNoticePresenter([this](const plat::Notice &n) {
      std::lock_guard<std::mutex> lock(mutex_);
      notices_.push_back(n);
    });
  }
  ~BoxRecorder() { plat::setNoticePresenter(nullptr); }
  std::vector<plat::Notice> shown() {
    EXPECT_TRUE(plat::waitNoticesShown(5000));
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }

 private:
  std::mutex mutex_;
  std::vector<plat::Notice> notices_;
};

class TempFolder {
 public:
  TempFolder() {
    std::string t = (fs::temp_directory_path() / "zel-strings-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    path = t;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

using zeltest::readFile;

int reportStr(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int r = OutErrorStr(format, args);
  va_end(args);
  return r;
}

class StringsLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeStringsDLL();
    plat::setInstallDirForTest(ZEL_BIN_DIR);
    previousMode = SetOutErrorMode(OUTERR_SILENT);
    ASSERT_EQ(LoadStringsDLL(), 1);
  }
  void TearDown() override {
    SetOutErrorMode(previousMode);
    FreeStringsDLL();
    plat::setInstallDirForTest({});
  }
  int previousMode = 0;
};

TEST_F(StringsLibrary, TextsComeFromTheTableAndMissingIdsSayTheirNumber) {
  char buf[64];
  struct {
    int id;
    int result;
    const char *text;
  } cases[] = {{98, 1, "437"},
               {111, 1, "Error #%d: %s\r\n"},
               {411, 1, "Filter string must end with | character"},
               {1801, 1, "Related |\r\nTopics  |"},
               {7100, 1, "Save settings as:"},
               {99, 0, "Error #99"},
               {123456, 0, "Error #123456"}};
  for (auto &c : cases) {
    EXPECT_EQ(GetStringRes(c.id, buf, sizeof buf), c.result) << c.id;
    EXPECT_STREQ(buf, c.text) << c.id;
  }
  EXPECT_EQ(GetStringRes(100, buf, 10), 1);
  EXPECT_STREQ(buf, "No memory");
}

TEST_F(StringsLibrary, EveryMessageTextIsTheSystemsOwnAndNoOtherIdAnswers) {
  std::vector<char> buf(4096);
  std::vector<bool> known(10000);
  for (const auto &m : kExpectedMessages) {
    ASSERT_LT(m.id, 10000);
    known[m.id] = true;
    EXPECT_EQ(GetStringRes(m.id, buf.data(), static_cast<int>(buf.size())), 1) << m.id;
    EXPECT_STREQ(buf.data(), m.text) << m.id;
  }
  // Ids outside the table have no text of their own.
  for (int id = 0; id < 10000; ++id) {
    if (!known[id]) {
      EXPECT_EQ(GetStringRes(id, buf.data(), static_cast<int>(buf.size())), 0) << id;
    }
  }
}

TEST_F(StringsLibrary, EachOutputModeFormatsStoresAndShowsAsItShould) {
  BoxRecorder boxes;
  char text[128];
  // Mode 1: one line on standard error.
  SetOutErrorMode(OUTERR_STDERR);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OutError(511), 511);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error #511: Invalid baud rate\r\n");
  EXPECT_EQ(GetLastErrorMsg(text, sizeof text), 511);
  EXPECT_STREQ(text, "Invalid baud rate");
  // Modes 2 and 3: nothing shown, the report still stored; arguments are formatted.
  for (int mode : {OUTERR_SILENT, OUTERR_FORMAT}) {
    SetOutErrorMode(mode);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(OutError(1384, "/x/codepage.dat"), 1384);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(GetLastErrorMsg(text, sizeof text), 1384);
    EXPECT_STREQ(text, "File not found: /x/codepage.dat");
  }
  EXPECT_TRUE(boxes.shown().empty());
  // Mode 0: a warning box captioned with message 110.
  SetOutErrorMode(OUTERR_BOX);
  EXPECT_EQ(OutError(505), 505);
  EXPECT_EQ(reportStr("custom %d", 7), 8000);
  auto shown = boxes.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].caption, "Error (505)");
  EXPECT_EQ(shown[0].text, "Remote host closed connection");
  EXPECT_EQ(shown[0].icon, plat::NoticeIcon::Warning);
  EXPECT_EQ(shown[1].caption, "Error (8000)");
  EXPECT_EQ(shown[1].text, "custom 7");
  EXPECT_EQ(GetLastErrorMsg(nullptr, 0), 8000);
}

TEST_F(StringsLibrary, ModeSetterAcceptsOnlyKnownModes) {
  SetOutErrorMode(OUTERR_FORMAT);
  EXPECT_EQ(SetOutErrorMode(7), OUTERR_FORMAT);
  EXPECT_EQ(GetOutErrorMode(), OUTERR_BOX);
  EXPECT_EQ(SetOutErrorMode(-1), OUTERR_BOX);
  EXPECT_EQ(GetOutErrorMode(), OUTERR_BOX);
}

TEST_F(StringsLibrary, SharedStateIsTheLibrarysForEveryModule) {
  char text[64];
  SetLastErrorCode(0);
  EXPECT_EQ(GetLastErrorMsg(text, sizeof text), 0);
  EXPECT_STREQ(text, "No error NEW");
  SetLastErrorCode(42);
  EXPECT_EQ(GetLastErrorMsg(text, 6), 42);
  EXPECT_STREQ(text, "Error");
  SetAltRetval(17);
  SetDebugMode(3);
  // A second binding of the same library (another module) sees the same values.
  plat::Library lib = plat::loadLibrary("ZELSTR32");
  ASSERT_TRUE(lib);
  auto alt = lib.function<zelstr32::GetAltRetvalFn>("GetAltRetvalDLL@0");
  auto dbg = lib.function<zelstr32::GetDebugModeFn>("GetDebugModeDLL@0");
  ASSERT_TRUE(alt && dbg);
  EXPECT_EQ(alt(), 17);
  EXPECT_EQ(dbg(), 3);
  EXPECT_EQ(GetAltRetval(), 17);
  EXPECT_EQ(GetDebugMode(), 3);
}

TEST_F(StringsLibrary, ExportCalledInBoxModeReturnsWithoutWaiting) {
  // The library's own box goes to the notification service of the library itself; with no
  // presenter there it is traced and the call returns at once.
  plat::Library lib = plat::loadLibrary("ZELSTR32");
  auto outErrorStr = lib.function<zelstr32::OutErrorStrFn>("OutErrorStrDLL@16");
  ASSERT_TRUE(outErrorStr);
  auto call = [&](const char *format, ...) {
    va_list args;
    va_start(args, format);
    int r = outErrorStr(zelstr32::MODE_BOX, 77, format, args);
    va_end(args);
    return r;
  };
  EXPECT_EQ(call("worker %s", "report"), 77);
  char text[64];
  EXPECT_EQ(GetLastErrorMsg(text, sizeof text), 77);
  EXPECT_STREQ(text, "worker report");
}

TEST_F(StringsLibrary, TraceRouteReachesTheLibraryAndKeepsItsLogWithoutANewName) {
  TempFolder dir;
  std::string log = dir.path + "/strings.log";
  SetTraceRoute(TRACE_ROUTE_FILE, TRACE_FAIL, 0, 0, log.c_str());
  OutError(511);
  SetTraceRoute(TRACE_ROUTE_FILE, TRACE_FAIL, 0, 0, nullptr);
  OutError(505);
  SetTraceRoute(0, 0, 0, 0, nullptr);
  std::string text = readFile(log);
  EXPECT_NE(text.find("Invalid baud rate"), std::string::npos) << text;
  EXPECT_NE(text.find("Remote host closed connection"), std::string::npos) << text;
}

class WithoutStringsLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeStringsDLL();
    plat::setInstallDirForTest(dir.path);
  }
  void TearDown() override {
    FreeStringsDLL();
    plat::setInstallDirForTest({});
  }
  TempFolder dir;
};

TEST_F(WithoutStringsLibrary, MessagesFallBackToTheirNumber) {
  BoxRecorder boxes;
  int previous = SetOutErrorMode(OUTERR_SILENT);  // the mode does not matter without the library
  EXPECT_EQ(OutError(1384, "x"), 1384);
  SetOutErrorMode(previous);
  char text[64];
  EXPECT_EQ(GetLastErrorMsg(text, sizeof text), 1384);
  EXPECT_STREQ(text, "Error #1384 (no strings file)");
  auto shown = boxes.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Error");
  EXPECT_EQ(shown[0].text, "Error #1384 (no strings file)");

  EXPECT_EQ(GetStringRes(12, text, 10), 0);
  EXPECT_STREQ(text, "Error #12");
  EXPECT_EQ(reportStr("ignored %d", 1), 8000);
  EXPECT_EQ(GetLastErrorMsg(nullptr, 0), 8000);
  SetAltRetval(5);
  SetDebugMode(6);
  EXPECT_EQ(GetAltRetval(), 5);
  EXPECT_EQ(GetDebugMode(), 6);
  EXPECT_EQ(FreeStringsDLL(), 0);
}

TEST_F(WithoutStringsLibrary, LibraryLackingOneExportIsNotUsed) {
  // Under the default name, so every call tries (and fails) to bind it.
  fs::copy_file(std::string(ZEL_BIN_DIR) + "/ZELSTR32_NINE.so", dir.path + "/ZELSTR32.so");
  EXPECT_EQ(LoadStringsDLL(), 0);
  SetAltRetval(9);
  EXPECT_EQ(GetAltRetval(), 9) << "the incomplete library's own value (4242) is never read";
  EXPECT_EQ(FreeStringsDLL(), 0);
  // Once the complete library is there, the next call binds it.
  plat::setInstallDirForTest(ZEL_BIN_DIR);
  char text[16];
  EXPECT_EQ(GetStringRes(98, text, sizeof text), 1);
  EXPECT_STREQ(text, "437");
}

}  // namespace
