// vttest as the host of the whole control: vttest runs on a pty behind socat, whose other end is
// the control's serial port; its bytes go through the communications server, the pump and the
// data road into the VT420 emulation, and the keys typed into the window go back. The first
// screen of the cursor-movement test must match the engine's reviewed golden screen.
#include <fstream>
#include <sstream>

#include "peer_process.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/engine.h"
#include "testing.h"

namespace {

constexpr int kVT420 = 31;

// The first screen of a golden file: the 24 rows after the leading "#" review lines.
std::vector<std::string> firstGoldenScreen(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(in, line) && rows.size() < 24) {
    if (rows.empty() && !line.empty() && line[0] == '#') continue;
    if (line == "----") break;
    rows.push_back(line);
  }
  return rows;
}

std::vector<std::string> screenRows(TESession *s) {
  std::vector<std::string> rows;
  std::istringstream in(tetest::screenText(s));
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

std::string joined(const std::vector<std::string> &rows) {
  std::string t;
  for (auto &r : rows) t += r + "\n";
  return t;
}

}  // namespace

TEST(TecontrolVttestPeerTest, FirstCursorScreenMatchesTheEngineGolden) {
  if (access("/usr/bin/vttest", X_OK) != 0 || access("/usr/bin/socat", X_OK) != 0)
    GTEST_SKIP() << "needs vttest and socat";
  const std::string golden =
      std::string(ZEL_SOURCE_DIR) + "/tests/lib/te/tecontrol/engine/data/vt/vttest_cursor.txt";
  const std::vector<std::string> want = firstGoldenScreen(golden);
  ASSERT_EQ(want.size(), 24u) << golden;

  peer::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  setenv("ZEL_SERIAL_DEVICE", (dir / "com%d").c_str(), 1);
  // vttest on its own pty (TERM vt420, 24 x 80 with 132 columns allowed); the control's end of
  // the line is linked as port 0 (port text "1").
  peer::Process host;
  ASSERT_TRUE(host.start({"socat", "PTY,raw,echo=0,link=" + dir / "com0",
                          "EXEC:env TERM=vt420 /usr/bin/vttest 24x80.132,pty,setsid,ctty,stderr"},
                         dir / "socat.log", 90));
  ASSERT_TRUE(peer::waitFor([&] { return access((dir / "com0").c_str(), F_OK) == 0; }, 60000));

  {
    tetest::AdvisedControl control;
    ASSERT_TRUE(control.server.ok());
    ASSERT_TRUE(control.ok);
    TESession *s = control->Session();
    TESetEmulation(s, kVT420);
    ASSERT_EQ(s->cols, 80);
    ASSERT_EQ(s->rows, 24);
    control->m_connectionType = 2;
    control->m_comPort = "1";
    s->baud[0] = 38400;
    ASSERT_EQ(control->Connect(), 0);
    ASSERT_EQ(plat::runLoopUntil([&] { return tetest::screenHas(s, "Enter choice number"); }, 20000),
              plat::LoopEnd::Done)
        << tetest::screenText(s) << peer::readFile(dir / "socat.log");
    peer::typeInto(control, "1\r");
    // The frame test ends with its text in the middle: wait for it, then for the output to settle.
    EXPECT_EQ(plat::runLoopUntil(
                  [&] { return tetest::screenHas(s, "Push <RETURN>") && screenRows(s) == want; }, 20000),
              plat::LoopEnd::Done)
        << "got:\n"
        << joined(screenRows(s)) << "want:\n"
        << joined(want);
    EXPECT_EQ(control->Disconnect(), 0);
  }
  unsetenv("ZEL_SERIAL_DEVICE");
}
