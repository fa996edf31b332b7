// Browser and connection-URL built-ins.
#include <cstdlib>
#include <cstring>
#include <string>

#include "exe/JVQRun/syslib/slcommon.h"
#include "platform/desktop.h"
#include "platform/dynlib.h"

namespace jvqsys {

namespace {

std::string g_url;
std::string g_browser;
std::string g_appName;

struct Scheme {
  const char *pattern;
  int kind;
};
constexpr Scheme kSchemes[] = {{"telnet://", 0}, {"rlogin://", 1}, {"com?://", 2}, {"tapi://", 3},
                               {"starttls://", 4}, {"ssl://", 8},  {"ssh://", 5}};

const char *schemeOfKind(int kind) {
  switch (kind) {
    case 0: return "telnet://";
    case 1: return "rlogin://";
    case 3: return "tapi://";
    case 4: return "starttls://";
    case 5: return "ssh://";
    case 8: return "ssl://";
    default: return "";
  }
}

int upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

bool schemeMatches(const char *pattern, const char *text) {
  for (size_t i = 0; pattern[i]; ++i) {
    if (!text[i]) return false;
    if (pattern[i] != '?' && upper(static_cast<unsigned char>(pattern[i])) != upper(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

std::string cut(const std::string &s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

struct Fields {
  std::string url, user, password, port, host;
};

// Takes user, password, host and port from a URL text and appends the host (and a port that is
// not one of the usual ones) to the URL.
void parseUrl(const std::string &text, Fields &f) {
  size_t at = text.find('@'), slashes = text.find("//");
  std::string hostPart;
  if (at != std::string::npos && slashes != std::string::npos) {
    size_t from = slashes + 2;
    std::string up = at > from ? cut(text.substr(from, at - from), 255) : std::string();
    size_t colon = up.find(':');
    f.user = cut(up.substr(0, colon), 99);
    if (colon != std::string::npos) f.password = cut(up.substr(colon + 1), 99);
    hostPart = text.substr(at + 1);
  } else if (at == std::string::npos) {
    if (slashes != std::string::npos && text.size() - slashes > 2) hostPart = text.substr(slashes + 2);
  }
  size_t colon = hostPart.find(':');
  f.host = cut(hostPart.substr(0, colon), 99);
  if (colon != std::string::npos) f.port = cut(hostPart.substr(colon + 1), 19);
  f.url += f.host;
  if (!f.port.empty()) {
    long p = std::strtol(f.port.c_str(), nullptr, 10);
    if (p != 23 && p != 22 && p != 513) f.url += ":" + f.port;
  }
}

}  // namespace

// The connection's text form: the URL, then ";" and user, password, port text, host and kind
// (and for a serial port its index). The host stays as typed: putting a resolver's alias in its
// place would change the connection's identity and the host key it is checked against. Neither
// the result nor the password is traced.
const char *sl_GenerateURL(const char *text, const char *user, const char *password, int /*unused*/, int index,
                           int port, int kind) {
  Fields f;
  std::string t = text ? text : "";
  int found = -1;
  for (const Scheme &s : kSchemes)
    if (schemeMatches(s.pattern, t.c_str())) {
      found = s.kind;
      break;
    }
  if (found == 2) {
    f.url = t.substr(0, 7);
    kind = 2;
    parseUrl(t, f);
    index = static_cast<unsigned char>(t[3]) - '1';
  } else if (found >= 0) {
    f.url = schemeOfKind(found);
    kind = found;
    parseUrl(t, f);
  } else {
    f.url = kind == 2 ? "com" + std::to_string(index + 1) + "://" : schemeOfKind(kind);
    if (user && *user) {
      f.user = cut(user, 99);
      if (password && *password) f.password = cut(password, 99);
    }
    if (kind != 2) {
      f.host = cut(t, 99);
      f.url += f.host;
    }
    if ((kind == 0 && port != 23) || (kind == 1 && port != 513) || (kind == 5 && port != 22)) {
      f.port = std::to_string(port);
      f.url += ":" + f.port;
    }
  }
  std::string out = f.url + ";" + f.user + ";" + f.password + ";" + f.port + ";" + f.host + ";" + std::to_string(kind);
  if (kind == 2) out += ";" + std::to_string(index);
  return Keep(g_url, out);
}

// The desktop's instance value: above 32 when the handler took the URL or document.
int sl_LaunchURL(const char *target) {
  int r = plat::OpenWithDesktop(target ? target : "");
  if (r == 0) return 42;
  if (r < 0) return 31;  // no handler program at all
  return r > 32 ? 32 : r;
}

const char *sl_GetDefaultBrowser() {
  g_browser = plat::DesktopEntryProgram(plat::DefaultBrowserDesktopId());
  if (g_browser.empty()) {
    g_appName.clear();
    return g_browser.c_str();
  }
  std::string up = g_browser;
  for (char &c : up) c = static_cast<char>(upper(static_cast<unsigned char>(c)));
  g_appName = up.find("IEXPLORE") != std::string::npos ? "iexplore" : "NETSCAPE";
  return g_browser.c_str();
}

const char *sl_GetDefaultBrowserAppName() {
  if (g_appName.empty()) sl_GetDefaultBrowser();
  return g_appName.c_str();
}

int sl_RegisterFile(const char *path) {
  std::string err;
  plat::Library lib = plat::loadLibrary(path ? path : "", &err);
  if (!lib) return -1;
  auto reg = lib.function<long (*)()>("DllRegisterServer");
  if (!reg) return -1;
  reg();
  return 0;
}

namespace {
const jvq::BuiltinRow kRows[] = {
    SL_ROW(sl_GenerateURL, "SSSSiiii"), SL_ROW(sl_LaunchURL, "iS"), SL_ROW(sl_GetDefaultBrowser, "S"),
    SL_ROW(sl_GetDefaultBrowserAppName, "S"), SL_ROW(sl_RegisterFile, "iS"),
};
}

RowTable UrlRows() { return SL_TABLE(kRows); }

}  // namespace jvqsys
