// Translations in process: the message-strings library bound (message texts in the output), the
// error output silent (statement errors are still kept as the last error), console lines into
// the (unrouted) trace, and the body of the main function of a one-statement script. The console
// lines themselves are tested through the program.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "exe/translator/core/xlat.h"
#include "platform/dynlib.h"
#include "util/strings.h"

namespace xlattest {

class XlatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setInstallDirForTest(ZEL_BIN_DIR);
    LoadStringsDLL();
    SetOutErrorMode(OUTERR_SILENT);
    SetLastErrorCode(0);
    xlat::ResetLastError();
    xlat::SetFunctionPrefix({});
    xlat::SetConsoleToTrace(true);
  }
  void TearDown() override {
    xlat::SetConsoleToTrace(false);
    FreeStringsDLL();
    plat::setInstallDirForTest({});
  }
  // The id of the last statement error (shared error output).
  static int StatementError() { return GetLastErrorMsg(nullptr, 0); }

  // The lines of the main function between its head and its end, of a script in text mode.
  static std::string Body(const std::string &script) {
    std::string out = xlat::xlatfile(script, xlat::XLAT_TEXT, "");
    const std::string head = "function\nXlatTemp()\n{\n";
    size_t start = out.find(head);
    if (start == std::string::npos) return "<no main: " + out + ">";
    start += head.size();
    // The main function ends at the indent its blocks reached.
    size_t end = out.find("return( wzk_return( 0));\n}\n", start);
    if (end == std::string::npos) return "<no end: " + out + ">";
    while (end > start && out[end - 1] == '\t') --end;
    return out.substr(start, end - start);
  }
};

}  // namespace xlattest
