// Registration on a desktop, in a private home: the freedesktop.org tools are the real peers
// (xdg-mime and xdg-open from xdg-utils, update-mime-database from shared-mime-info,
// desktop-file-validate from desktop-file-utils).
#include <gtest/gtest.h>

#include "bv_run.h"
#include "platform/com/classreg.h"
#include "platform/spawn.h"

namespace {

using bvtest::Install;
using bvtest::Result;
using bvtest::readText;
using bvtest::writeText;
namespace fs = std::filesystem;

bool haveTools() {
  for (const char *t : {"/usr/bin/xdg-mime", "/usr/bin/xdg-open", "/usr/bin/update-mime-database",
                        "/usr/bin/desktop-file-validate"})
    if (access(t, X_OK) != 0) return false;
  return true;
}

// A desktop tool run with the installation's private environment; its standard output.
std::string tool(const Install &inst, std::vector<std::string> argv, int *status = nullptr) {
  auto env = inst.env();
  bvtest::Process p(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), inst.home(), env);
  Result r = p.finish();
  if (status) *status = r.status;
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string queryDefault(const Install &inst, const std::string &scheme) {
  return tool(inst, {"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/" + scheme});
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTools()) GTEST_SKIP() << "xdg-utils, shared-mime-info or desktop-file-utils missing";
  }
  fs::path apps() const { return inst.home() / ".local/share/applications"; }
  Install inst;
};

TEST_F(Registration, MakesTheProgramTheHandlerOfItsUrlsAndFileType) {
  Result r = inst.run({"-REGISTER"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *s : {"telnet", "rlogin", "tn3270"}) EXPECT_EQ(queryDefault(inst, s), "norvane-jvqrun.desktop") << s;
  EXPECT_EQ(queryDefault(inst, "tn5250"), "");  // only with SETURLHELPER:tn5250
  writeText(inst.home() / "x.kvz", "[Session]\nHost=example\n");
  EXPECT_EQ(tool(inst, {"/usr/bin/xdg-mime", "query", "filetype", (inst.home() / "x.kvz").string()}), "application/kvz");
  for (const char *entry : {"norvane-jvqrun.desktop", "norvane-jvqrun-kvz.desktop"}) {
    int status = -1;
    std::string out = tool(inst, {"/usr/bin/desktop-file-validate", (apps() / entry).string()}, &status);
    EXPECT_EQ(status, 0) << entry << ": " << out;
  }
  std::string entry = readText(apps() / "norvane-jvqrun.desktop");
  EXPECT_NE(entry.find("\nExec=" + inst.program().string() + " --helperapp %u\n"), std::string::npos) << entry;
  // The document server's class and programmatic identifier go into the class registry.
  std::string classes = readText(inst.home() / ".config/Norvane/classes.reg");
  EXPECT_NE(classes.find("61CA0A05-BD28-11D1-BF32-0080C86347E4"), std::string::npos) << classes;
  EXPECT_NE(classes.find("Norvane.JVQRun.1"), std::string::npos) << classes;
  EXPECT_NE(classes.find(inst.program().string()), std::string::npos) << classes;
}

TEST_F(Registration, SetUrlHelperAddsTn5250) {
  Result r = inst.run({"-REGISTER", "-SETURLHELPER:tn5250", "-SETURLHELPER:gopher"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(queryDefault(inst, "tn5250"), "norvane-jvqrun.desktop");
  EXPECT_EQ(queryDefault(inst, "gopher"), "");
}

TEST_F(Registration, UnregistrationLeavesAnotherProgramsHandlersAlone) {
  ASSERT_EQ(inst.run({"-REGISTER"}).status, 0);
  // Another program takes tn3270 and brings its own pattern for the same extension.
  writeText(apps() / "other-3270.desktop",
            "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/true %u\n"
            "MimeType=x-scheme-handler/tn3270;\n");
  int status = -1;
  tool(inst, {"/usr/bin/xdg-mime", "default", "other-3270.desktop", "x-scheme-handler/tn3270"}, &status);
  ASSERT_EQ(status, 0);
  writeText(inst.home() / ".local/share/mime/packages/other-kvz.xml",
            "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
            "<mime-type type=\"application/x-other-kvz\"><glob pattern=\"*.kvz\"/></mime-type>\n</mime-info>\n");
  Result r = inst.run({"-UNREGISTER"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(queryDefault(inst, "tn3270"), "other-3270.desktop");
  EXPECT_EQ(queryDefault(inst, "telnet"), "");
  EXPECT_TRUE(fs::exists(apps() / "other-3270.desktop"));
  EXPECT_FALSE(fs::exists(apps() / "norvane-jvqrun.desktop"));
  EXPECT_TRUE(fs::exists(inst.home() / ".local/share/mime/packages/other-kvz.xml"));
  EXPECT_FALSE(fs::exists(inst.home() / ".local/share/mime/packages/norvane-kvz.xml"));
}

// The class registry of the private home, read and written from the test.
class PrivateClasses {
 public:
  explicit PrivateClasses(const Install &inst) {
    if (const char *o = getenv("XDG_CONFIG_HOME")) old_ = o;
    setenv("XDG_CONFIG_HOME", (inst.home() / ".config").c_str(), 1);
  }
  ~PrivateClasses() {
    if (old_.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

TEST_F(Registration, AnotherProgramsKvzTypeInTheClassRegistryStays) {
  using plat::com::ClassRegistry;
  const std::string server = "CLSID\\{61CA0A05-BD28-11D1-BF32-0080C86347E4}";
  {
    PrivateClasses c(inst);
    ASSERT_TRUE(ClassRegistry::createKey(".kvz"));
    ASSERT_TRUE(ClassRegistry::setValue(".kvz", "", "Other.Type"));
  }
  ASSERT_EQ(inst.run({"-REGISTER"}).status, 0);
  {
    PrivateClasses c(inst);
    EXPECT_EQ(ClassRegistry::getValue(".kvz").value_or(""), "Other.Type");
    EXPECT_TRUE(ClassRegistry::keyExists(server));
    EXPECT_EQ(ClassRegistry::getValue("MIME\\Database\\Content Type\\application/kvz", "Extension").value_or(""),
              ".kvz");
  }
  ASSERT_EQ(inst.run({"-UNREGISTER"}).status, 0);
  {
    PrivateClasses c(inst);
    EXPECT_EQ(ClassRegistry::getValue(".kvz").value_or(""), "Other.Type");
    EXPECT_FALSE(ClassRegistry::keyExists(server));
    EXPECT_FALSE(ClassRegistry::keyExists("Norvane.JVQRun.1"));
  }
}

TEST_F(Registration, FailuresGiveTheirExitCodes) {
  {
    // Unregistration without a registration: the MIME type cannot be removed.
    Result r = inst.run({"-UNREGISTER"});
    EXPECT_EQ(r.status, 12) << r.err;
    EXPECT_NE(r.err.find("Unregistration of MIME type failed"), std::string::npos) << r.err;
  }
  {
    // No xdg-mime: the URL handlers cannot be set; the MIME type still registers.
    fs::path bin = inst.home() / "bin";
    fs::create_directories(bin);
    fs::create_symlink("/usr/bin/update-mime-database", bin / "update-mime-database");
    Result r = inst.run({"-REGISTER"}, inst.dir(), {{"PATH", bin.string()}});
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find("URL protocol handler could not be set"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(inst.home() / ".local/share/mime/packages/norvane-kvz.xml"));
  }
  {
    Install other;
    // The MIME folder cannot be made: a file stands in its place.
    writeText(other.home() / ".local/share/mime", "not a folder");
    Result r = other.run({"-REGISTER"});
    EXPECT_EQ(r.status, 11) << r.err;
    EXPECT_NE(r.err.find("Registration of MIME type failed"), std::string::npos) << r.err;
  }
}

// The desktop hands a URL to the program as one argument; a hostile one never reaches the script.
TEST_F(Registration, UrlsOpenedThroughTheDesktopReachTheScriptCheckedAndWhole) {
  writeText(inst.dir() / "bv.SRC",
            "extern int _TE_Trace_SetMask(int) = builtin(@_TE_Trace_SetMask);\n"
            "function main(a, b) { _TE_Trace_SetMask(0x20000040); _println(\"ARGS:\", a, \"|\", b); return 1; }\n");
  ASSERT_EQ(inst.run({"-REGISTER"}).status, 0);
  auto env = inst.env();
  // xdg-open asks desktop entries only in a graphical session; the program itself runs headless
  // (it shows windows only on an X display, which stays unset).
  env["WAYLAND_DISPLAY"] = "bv-test-session";
  {
    bvtest::Process p("/usr/bin/xdg-open", {"telnet://good.example:2323/"}, inst.home(), env);
    Result r = p.finish();
    EXPECT_NE(r.err.find("ARGS:-a1|telnet://good.example:2323\n"), std::string::npos) << r.err;
  }
  for (const char *hostile : {"telnet://h -REGISTER", "telnet://h --debug x.INT", "telnet://h;touch${IFS}pwned"}) {
    bvtest::Process p("/usr/bin/xdg-open", {hostile}, inst.home(), env);
    Result r = p.finish();
    EXPECT_EQ(r.err.find("ARGS:"), std::string::npos) << hostile << "\n" << r.err;
    EXPECT_NE(r.err.find("error 1815"), std::string::npos) << hostile << "\n" << r.err;
    EXPECT_FALSE(fs::exists(inst.home() / "pwned"));
  }
  // The handler is still ours: the hostile URL registered nothing and removed nothing.
  EXPECT_EQ(queryDefault(inst, "telnet"), "norvane-jvqrun.desktop");
}

}  // namespace
