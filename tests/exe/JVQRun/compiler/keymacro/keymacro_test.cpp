// Key-macro files recorded by the character-terminal control are script source: recorded through
// the control's own recorder, with quotes, backslashes and control bytes in the host and typed
// text, they compile and hand the recorded texts back byte for byte.
#include <unistd.h>

#include <filesystem>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/engine_fixture.h"
#include "te/tecontrol/control/tecontrol.h"

namespace {

using jvqtest::CapturedErr;
using jvqtest::CapturedOut;

class KeyMacroScriptTest : public jvqtest::EngineTest {};

// A "te" object whose wait and xmit print what they were given.
constexpr const char *kPrelude =
    "class Te { wait(); xmit(); };\n"
    "function Te::wait(text, secs) { _print(\"wait[\", text, \"|\", secs, \"]\\n\"); }\n"
    "function Te::xmit(text) { _print(\"xmit[\", text, \"]\\n\"); }\n"
    "var te = new Te;\n";

TEST_F(KeyMacroScriptTest, ARecordedSessionRunsBackItsTexts) {
  char t[] = "/tmp/jvqkeymacro-XXXXXX";
  const std::string dir = mkdtemp(t);
  auto control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  TeKeyMacro &m = control->m_macro;
  std::string path = m.KeyMacroRec(dir + "/session.js");
  ASSERT_EQ(path, dir + "/session.js");
  auto host = [&](const std::string &text) {
    m.HostBatch(reinterpret_cast<const BYTE *>(text.data()), static_cast<int>(text.size()));
  };
  auto typed = [&](const std::string &text) { m.RecordKeyMacro(text.data(), static_cast<int>(text.size())); };
  struct Exchange {
    std::string host, typed;
  } session[] = {
      {"Login: ", "guest\r"},
      {"Enter \"your\" \\name\\: ", "a\"b\\c\r"},
      {std::string("\x1b[1mPass\x07\x7f\t: "), std::string("\x1b\x01\xC3\xA9\xff\t\r")},
      {"$ ", "echo 'x' \"y\" \\z\r"},
  };
  std::string expected;
  bool first = true;
  for (const Exchange &e : session) {
    host(e.host);
    typed(e.typed);
    // The control waits for the host's last 9 bytes (not before the first line: recording starts
    // as if keys were typed) and sends the line with a newline for its CR.
    std::string tail = e.host.size() < 10 ? e.host : e.host.substr(e.host.size() - 9);
    if (!first) expected += "wait[" + tail + "|2]\n";
    first = false;
    expected += "xmit[" + e.typed.substr(0, e.typed.size() - 1) + "\n]\n";
  }
  m.KeyMacroEnd();

  ASSERT_EQ(jvq::CompileString(kPrelude), 1) << CapturedErr();
  EXPECT_EQ(jvq::CompileFile(path.c_str()), 1) << CapturedErr();
  EXPECT_EQ(CapturedOut(), expected);
  EXPECT_EQ(CapturedErr(), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
