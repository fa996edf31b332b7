// Key-macro recording: the file's text (host and typed text as safe string literals), its
// permissions, the pause, and the events.
#include <sys/stat.h>

#include <filesystem>

#include "dialog_testing.h"

namespace {

std::string fileText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct MacroDir {
  MacroDir() {
    char t[] = "/tmp/keymacro-XXXXXX";
    path = mkdtemp(t);
  }
  ~MacroDir() { std::filesystem::remove_all(path); }
  std::string path;
};

void host(TeKeyMacro &m, const std::string &text) {
  m.HostBatch(reinterpret_cast<const BYTE *>(text.data()), static_cast<int>(text.size()));
}
void typed(TeKeyMacro &m, const std::string &text) { m.RecordKeyMacro(text.data(), static_cast<int>(text.size())); }

}  // namespace

TEST(TecontrolKeyMacroTest, LiteralsEscapeEverythingThatCouldEndThem) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text: ok", "plain text: ok"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir\\", "C:\\\\dir\\\\"},
      {"\r\n\t", "\\r\\n\\t"},
      {std::string("\x1b[0m\x00\x7f", 6), "\\x1B[0m\\x00\\x7F"},
      {"\xC3\xA9", "\\xC3\\xA9"},
      {"\");te.exec(\"rm", "\\\");te.exec(\\\"rm"},
  };
  for (const Case &k : cases) EXPECT_EQ(TeKeyMacro::ScriptLiteral(k.in), k.out) << k.in;
}

TEST(TecontrolKeyMacroTest, ARecordedSessionWritesWaitsAndSendsAsLiteralsInAPrivateFile) {
  MacroDir dir;
  tetest::EventLog events;
  auto control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  DWORD cookie = 0;
  control->Advise(&events, &cookie);
  TeKeyMacro &m = control->m_macro;
  std::string path = m.KeyMacroRec(dir.path + "/km##.js");
  ASSERT_EQ(path, dir.path + "/km00.js");
  EXPECT_TRUE(m.Recording());
  ASSERT_EQ(events.count(28), 1);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Host text before the first line is not waited for: recording starts as if keys were typed.
  host(m, "ignored: ");
  typed(m, "\r");
  // The host's last 9 bytes, quotes and backslashes included, become the wait text.
  host(m, "Enter \"your\" \\name\\: ");
  typed(m, "a\"b");
  host(m, "not taken while typing");
  typed(m, "\\c\r");
  // Typing without a CR records nothing.
  typed(m, "pending");
  m.KeyMacroEnd();
  EXPECT_FALSE(m.Recording());
  EXPECT_EQ(events.count(28), 2);
  EXPECT_EQ(fileText(path),
            "// " + path + " - This is a Key Macro Script File \n\n\n"
            "te.xmit(\"\\n\");\n"
            "te.wait(\" \\\\name\\\\: \",2);\n"
            "te.xmit(\"a\\\"b\\\\c\\n\");\n");
  control->Unadvise(cookie);
}

TEST(TecontrolKeyMacroTest, TheSendPathRecordsAndThePauseStopsIt) {
  MacroDir dir;
  auto control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
  TeKeyMacro &m = control->m_macro;
  std::string path = m.KeyMacroRec(dir.path + "/plain.js");
  ASSERT_EQ(path, dir.path + "/plain.js");
  control->SendBytes("ls\r", 3, false);
  // KeyMacroPse through the automation interface.
  plat::ctl::Variant on = plat::ctl::Variant::fromBool(true);
  DISPPARAMS p{on.get(), 1};
  plat::ctl::Variant r;
  ASSERT_EQ(control->Invoke(95, DISPATCH_PROPERTYPUT, &p, r.get()), S_OK);
  EXPECT_TRUE(m.Paused());
  control->SendBytes("secret\r", 7, false);
  m.SetPaused(false);
  control->SendBytes("pwd\r", 4, false);
  m.KeyMacroEnd();
  EXPECT_EQ(fileText(path), "// " + path + " - This is a Key Macro Script File \n\n\nte.xmit(\"ls\\n\");\nte.xmit(\"pwd\\n\");\n");
}

TEST(TecontrolKeyMacroTest, RecordingDoesNotStartWhereTheFileCannotBeMadeSafely) {
  MacroDir dir;
  auto control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  TeKeyMacro &m = control->m_macro;
  EXPECT_EQ(m.KeyMacroRec(dir.path + "/no/such/folder/k.js"), "");
  EXPECT_EQ(m.KeyMacroRec(""), "");
  EXPECT_EQ(m.KeyMacroRec(std::string(300, 'a')), "");
  // A symbolic link in the file's place is refused and its target left alone.
  std::string target = dir.path + "/target";
  std::string link = dir.path + "/link.js";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(m.KeyMacroRec(link), "");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(m.Recording());
  // A line end in the path cannot start a statement in the header comment.
  std::string odd = m.KeyMacroRec(dir.path + "/x\nalert(1).js");
  ASSERT_FALSE(odd.empty());
  m.KeyMacroEnd();
  std::string text = fileText(odd);
  EXPECT_EQ(text.find("\nalert"), std::string::npos) << text;
}
