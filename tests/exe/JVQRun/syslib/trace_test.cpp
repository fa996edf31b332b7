// What the system library writes to the trace: every reported error as "name:line error number",
// and never a password, a generated connection text or a scrambled or unscrambled value.
#include <gtest/gtest.h>

#include <regex>

#include "support/trace_capture.h"
#include "util/strings.h"

namespace jvqsys {
int sl_fopen(int h, const char *path, const char *type);
int sl_setkey_cmd(int code, int function);
const char *sl_GenerateURL(const char *text, const char *user, const char *password, int unused, int index, int port,
                           int kind);
const char *sl_encrypt(const char *text);
const char *sl_decrypt(const char *form);
}  // namespace jvqsys

namespace {

class SyslibTrace : public ::testing::Test {
 protected:
  void SetUp() override { old_ = SetOutErrorMode(OUTERR_SILENT); }
  void TearDown() override { SetOutErrorMode(old_); }
  int old_ = 0;
};

TEST_F(SyslibTrace, ReportedErrorsAreTracedWithNameLineAndNumber) {
  zeltest::TraceCapture trace("syslib", TRACE_FAIL);
  EXPECT_EQ(jvqsys::sl_fopen(21, "x", "R"), 4100);
  EXPECT_EQ(jvqsys::sl_fopen(1, "x", "Q"), 4134);
  EXPECT_EQ(jvqsys::sl_setkey_cmd(5, 40), 1277);
  const std::string t = trace.text();
  EXPECT_TRUE(std::regex_search(t, std::regex("sl_fopen:[0-9]+ error 4100\n"))) << t;
  EXPECT_TRUE(std::regex_search(t, std::regex("sl_fopen:[0-9]+ error 4134\n"))) << t;
  EXPECT_TRUE(std::regex_search(t, std::regex("sl_setkey_cmd:[0-9]+ error 1277\n"))) << t;
}

TEST_F(SyslibTrace, SecretsNeverReachTheTrace) {
  zeltest::TraceCapture trace("syslib", TRACE_ALL);
  std::string url = jvqsys::sl_GenerateURL("ssh://amy:Hunter2Secret@host.example:2222", "", "", 0, 0, 0, 0);
  EXPECT_NE(url.find("Hunter2Secret"), std::string::npos);
  jvqsys::sl_GenerateURL("host.example", "amy", "Other9Secret", 0, 0, 22, 5);
  std::string form = jvqsys::sl_encrypt("Plain7Secret");
  EXPECT_EQ(std::string(jvqsys::sl_decrypt(form.c_str())), "Plain7Secret");
  const std::string t = trace.text();
  for (const std::string &secret : {std::string("Hunter2Secret"), std::string("Other9Secret"),
                                    std::string("Plain7Secret"), form, url})
    EXPECT_EQ(t.find(secret), std::string::npos) << secret;
}

}  // namespace
