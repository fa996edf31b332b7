// The command line and the helper URL, parsed in process.
#include <gtest/gtest.h>

#include "exe/JVQRun/shell/cmdline.h"
#include "exe/JVQRun/shell/helperurl.h"

namespace {

using bv::CCmdLine;

// The expected host and port are compared only when valid is true, so the refused rows fill them
// with "" and 0. In an accepted row, port 0 means that the URL named no port.
struct UrlCase {
  const char *url;
  bool valid;
  const char *host;
  int port;
};

// The port rows test both ends of the range: 1 and 65535 pass, 0 and 65536 do not. The scheme
// matches in any case while the host keeps its spelling, and an IPv6 host loses its brackets.
const UrlCase kUrls[] = {
    {"telnet://host.example", true, "host.example", 0},
    {"TELNET://Host.Example:23", true, "Host.Example", 23},
    {"rlogin://a-b.c/", true, "a-b.c", 0},
    {"tn3270://10.1.2.3:65535", true, "10.1.2.3", 65535},
    {"tn5250://[fe80::1]:992/", true, "fe80::1", 992},
    {"tn5250://[::ffff:10.0.0.1]", true, "::ffff:10.0.0.1", 0},
    {"telnet://h:1", true, "h", 1},
    {"telnet://h:0", false, "", 0},
    {"telnet://h:65536", false, "", 0},
    {"telnet://h:123456", false, "", 0},
    {"telnet://h:", false, "", 0},
    {"telnet://h:2a", false, "", 0},
    {"telnet://", false, "", 0},
    {"telnet:host", false, "", 0},
    {"telnet://user@host", false, "", 0},
    {"telnet://host/path", false, "", 0},
    {"telnet://host//", false, "", 0},
    {"telnet://host?x=1", false, "", 0},
    {"telnet://host -REGISTER", false, "", 0},
    {"telnet://ho st", false, "", 0},
    {"telnet://host\n", false, "", 0},
    {"telnet://-host", false, "", 0},
    {"telnet://host-.x", false, "", 0},
    {"telnet://a..b", false, "", 0},
    {"telnet://[zz::1]", false, "", 0},
    {"telnet://[::1", false, "", 0},
    {"telnet://[::1]x", false, "", 0},
    {"ssh://host", false, "", 0},
    {"http://host", false, "", 0},
    {"file:///etc/passwd", false, "", 0},
    {"", false, "", 0},
};

TEST(HelperUrl, OnlyTheStrictFormPasses) {
  for (const UrlCase &c : kUrls) {
    bv::HelperUrl u;
    EXPECT_EQ(bv::ParseHelperUrl(c.url, &u), c.valid) << c.url;
    if (c.valid) {
      EXPECT_EQ(u.host, c.host) << c.url;
      EXPECT_EQ(u.port, c.port) << c.url;
    }
  }
  EXPECT_FALSE(bv::ParseHelperUrl("telnet://" + std::string(1100, 'a')));
  EXPECT_FALSE(bv::ParseHelperUrl("telnet://" + std::string(64, 'a')));  // a label of 64
  // DNS allows at most 63 characters in a label, so this line and the one above hold the limit
  // from both sides.
  EXPECT_TRUE(bv::ParseHelperUrl("telnet://" + std::string(63, 'a')));
}

// A command line without a default module (the program path names nothing that exists).
CCmdLine parsed(const std::vector<std::string> &args) {
  CCmdLine c("/nonexistent/folder/bv");
  c.Parse(args);
  return c;
}

TEST(CommandLine, RegistrationOrdersDecideTheProtocols) {
  // -REGISTER puts three protocols in the list and a later -SETURLHELPER adds its own behind them.
  CCmdLine a = parsed({"-REGISTER", "-SETURLHELPER:tn5250"});
  EXPECT_EQ(a.m_setUrlProtocols, (std::vector<std::string>{"telnet", "rlogin", "tn3270", "tn5250"}));
  EXPECT_TRUE(a.m_bRegister);
  // In the other order tn5250 is lost, because -REGISTER replaces the list instead of adding to
  // it.
  CCmdLine b = parsed({"-SETURLHELPER:tn5250", "-REGISTER"});
  EXPECT_EQ(b.m_setUrlProtocols, (std::vector<std::string>{"telnet", "rlogin", "tn3270"}));
  // The undo list is built the same way. The last switch has an empty value and adds no entry.
  CCmdLine c = parsed({"--UNREGISTER", "-UNDOURLHELPER:tn5250", "-UNDOURLHELPER:"});
  EXPECT_EQ(c.m_undoUrlProtocols, (std::vector<std::string>{"telnet", "rlogin", "tn3270", "tn5250"}));
  EXPECT_FALSE(c.m_bNoModuleYet);
  EXPECT_TRUE(c.m_bNoSplash);
}

TEST(CommandLine, SwitchesAndTheirEffects) {
  // One or two dashes and either case name the same switch, and each occurrence counts, which
  // gives 2.
  CCmdLine d = parsed({"-DEBUG", "--debug", "-Embedding"});
  EXPECT_EQ(d.m_nDebug, 2);
  EXPECT_TRUE(d.m_bRunEmbedded);
  EXPECT_TRUE(d.m_bEmbeddedSwitch);
  EXPECT_TRUE(d.m_bNoModuleYet);  // embedding needs a module too; start-up goes on without one
  CCmdLine b = parsed({"-BUILDSTRING"});
  EXPECT_TRUE(b.m_bBuildString);
  EXPECT_FALSE(b.m_bNoModuleYet);
  EXPECT_FALSE(b.m_bStopParsing);
  CCmdLine m = parsed({"-MK5250DEFS"});
  EXPECT_TRUE(m.m_bNoSplash);
  CCmdLine none = parsed({});
  EXPECT_TRUE(none.m_bNoModuleYet);
}

TEST(CommandLine, TheHelperValueIsOneArgumentAndEndsParsing) {
  // The URL loses its closing slash and is handed on behind "-a1". The arguments after it stay
  // unread, so neither -REGISTER nor --document takes effect.
  CCmdLine c = parsed({"-SETURLHELPER:telnet", "--helperapp", "telnet://h/", "-REGISTER", "--document", "x"});
  EXPECT_EQ(c.m_scriptArgs, (std::vector<std::string>{"-a1", "telnet://h"}));
  EXPECT_FALSE(c.m_bRegister);
  EXPECT_TRUE(c.m_strDocument.empty());
  // The blank belongs to the one argument, so the text after it cannot become a switch. The whole
  // value is refused as a URL.
  CCmdLine bad = parsed({"-SETURLHELPER:telnet", "--helperapp", "telnet://h -REGISTER"});
  EXPECT_TRUE(bad.m_bBadUrl);
  EXPECT_TRUE(bad.m_bStopParsing);
  EXPECT_TRUE(bad.m_scriptArgs.empty());
  // After the script argument -q the helper switch still stops the parsing, but adds no "-a1"
  // pair.
  CCmdLine late = parsed({"-SETURLHELPER:telnet", "-q", "-helperapp:telnet://h"});
  EXPECT_TRUE(late.m_bStopParsing);
  EXPECT_EQ(late.m_scriptArgs, (std::vector<std::string>{"-q"}));
}

TEST(CommandLine, DocumentArgumentsReplaceTheScriptArguments) {
  CCmdLine c = parsed({"-embedding", "-x"});
  // The earlier script argument -x is dropped, not kept beside the new pair, and the embedding
  // switch is cleared.
  c.SetDocumentArgs("/downloads/a.kvz");
  EXPECT_EQ(c.m_scriptArgs, (std::vector<std::string>{"-a2", "/downloads/a.kvz"}));
  EXPECT_FALSE(c.m_bEmbeddedSwitch);
}

TEST(CommandLine, SourceModulesAreRecognisedByTheirExtension) {
  EXPECT_TRUE(bv::IsSourceModule("/a/bv.SRC"));
  EXPECT_TRUE(bv::IsSourceModule("/a/bv.src"));
  EXPECT_FALSE(bv::IsSourceModule("/a/bv.INT"));
  // Without a dot the name has no extension, so it does not count as source.
  EXPECT_FALSE(bv::IsSourceModule("SRC"));
}

}  // namespace
