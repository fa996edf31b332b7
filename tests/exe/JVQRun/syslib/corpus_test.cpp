// The system library's script corpus: every scripts/NAME.src runs with the runner in a folder of
// its own holding the fixtures, and its standard output must equal NAME.out and its standard
// error NAME.err (empty when there is no such file). Lines "// env: NAME=VALUE" at the top of a
// case set its environment; "@TMP@" stands for the case's folder in values and expectations.
#include <gtest/gtest.h>

#include <algorithm>

#include "script_run.h"

namespace {

using namespace sltest;

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(SYSLIB_SCRIPTS_DIR)) {
    std::string n = e.path().filename().string();
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".src") == 0) names.push_back(n.substr(0, n.size() - 4));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> CaseEnvironment(const std::string &source) {
  std::map<std::string, std::string> env{{"TZ", "UTC"}, {"HOME", "@TMP@"}, {"XDG_CONFIG_HOME", "@TMP@/.config"}};
  std::istringstream in(source);
  std::string line;
  const std::string tag = "// env: ";
  while (std::getline(in, line) && line.rfind("//", 0) == 0) {
    if (line.rfind(tag, 0) != 0) continue;
    std::string kv = line.substr(tag.size());
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string value = kv.substr(eq + 1);
    const char *path = std::getenv("PATH");
    ReplaceAll(value, "@PATH@", path ? path : "/usr/bin:/bin");
    env[kv.substr(0, eq)] = value;
  }
  return env;
}

class SyslibCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(SyslibCorpus, OutputMatches) {
  const std::string name = GetParam();
  const fs::path base = fs::path(SYSLIB_SCRIPTS_DIR) / name;
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  PrepareFolder(dir.path());
  const std::string source = ReadAll(base.string() + ".src");
  fs::copy_file(base.string() + ".src", dir.path() + "/" + name + ".src");
  RunResult r = RunScript(dir.path(), name + ".src", CaseEnvironment(source));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ReadAll(base.string() + ".out"));
  EXPECT_EQ(r.err, ReadAll(base.string() + ".err"));
}

INSTANTIATE_TEST_SUITE_P(Scripts, SyslibCorpus, ::testing::ValuesIn(CaseNames()),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

}  // namespace
