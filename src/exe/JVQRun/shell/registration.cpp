/*
 * Builds the desktop entry files, the MIME package and the class-registry keys that tie a program
 * path to its URL schemes and its .kvz files, and takes them out again. Paths come from DataHome
 * and ConfigHome, and new files go through writeFile, which makes the folders first.
 * RegisterDesktopEntries and RegisterServerClass stop at the first step that fails and undo
 * nothing, so false can mean a partial registration. SetUrlHelper passes on the id of the entry
 * file that RegisterDesktopEntries writes.
 */
#include "exe/JVQRun/shell/registration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "exe/JVQRun/shell/helperurl.h"
#include "platform/com/classreg.h"
#include "platform/filereplace.h"
#include "platform/folders.h"
#include "platform/spawn.h"
#include "util/trace.h"

namespace bv {

namespace {

using plat::com::ClassRegistry;

constexpr int kToolTimeoutMs = 60000;

std::string homeDir() {
  auto h = plat::getEnv("HOME");
  return h ? *h : std::string("/tmp");
}

// Creates the levels in turn: "/a/b" gives mkdir of "/a", then of "/a/b", and the empty part
// before the first slash is skipped. The loop runs one step past the last character so that the
// final level is made too. An empty string fails at the stat.
bool makeDirs(const std::string &dir) {
  std::string part;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      if (!part.empty()) {
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
      }
    }
    if (i < dir.size()) part += dir[i];
  }
  // EEXIST is also what mkdir reports when a plain file holds the name, so this check is what
  // proves that a folder is there.
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeFile(const std::string &path, const std::string &text) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && !makeDirs(path.substr(0, slash))) return false;
  return plat::ReplaceFileAtomic(path, text.data(), text.size()) == 0;
}

int runTool(const std::string &program, const std::vector<std::string> &argv, std::string *out = nullptr) {
  std::string captured;
  int rc = plat::RunCapture(program, argv, captured, kToolTimeoutMs);
  if (out) *out = captured;
  if (rc != 0) TraceLog(TRACE_FAIL, "%s: %s ended with %d\n", "Registration", program.c_str(), rc);
  return rc;
}

void refreshDesktopDatabase() {
  std::string apps = DataHome() + "/applications";
  // Optional: without the tool the desktop reads the entries directly.
  std::string out;
  // Bypasses runTool, so a missing tool writes no failure line to the trace here; the result is
  // dropped.
  plat::RunCapture("update-desktop-database", {"update-desktop-database", apps}, out, kToolTimeoutMs);
}

std::string mimePackagePath() { return DataHome() + "/mime/packages/norvane-kvz.xml"; }

// Removes our id from the lines of one scheme in mimeapps.list; lines of other types, and other
// programs' ids, stay as they are.
bool removeOurAssociation(const std::string &mime) {
  std::string path = ConfigHome() + "/mimeapps.list";
  std::ifstream in(path);
  // A list that cannot be opened counts as holding nothing of ours.
  if (!in) return true;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str(), out, line;
  std::istringstream lines(text);
  bool changed = false;
  while (std::getline(lines, line)) {
    // The "=" in the prefix keeps a longer type name from matching. Section headers are not looked
    // at, so a line for this type is edited in whichever section it stands.
    if (line.rfind(mime + "=", 0) == 0) {
      std::string value = line.substr(mime.size() + 1), kept;
      std::istringstream ids(value);
      std::string id;
      while (std::getline(ids, id, ';')) {
        if (id.empty()) continue;
        if (id == kDesktopId) {
          changed = true;
          continue;
        }
        kept += id + ";";
      }
      if (kept.empty()) {
        changed = true;
        continue;
      }
      line = mime + "=" + kept;
    }
    out += line + "\n";
  }
  // Rebuilding a line with a closing ";" does not count as a change by itself, so a file that only
  // lacks that separator is not rewritten.
  if (!changed) return true;
  return plat::ReplaceFileAtomic(path, out.data(), out.size()) == 0;
}

}  // namespace

std::string DataHome() {
  auto d = plat::getEnv("XDG_DATA_HOME");
  return d && !d->empty() ? *d : homeDir() + "/.local/share";
}

std::string ConfigHome() {
  auto d = plat::getEnv("XDG_CONFIG_HOME");
  return d && !d->empty() ? *d : homeDir() + "/.config";
}

std::string DesktopEntryText(const std::string &programPath, const std::vector<std::string> &protocols) {
  // The search for "/" + name + ";" compares whole names, so a protocol listed twice yields one
  // type: telnet, telnet gives "x-scheme-handler/telnet;".
  std::string types;
  for (const std::string &p : protocols)
    if (IsHelperProtocol(p) && types.find("/" + p + ";") == std::string::npos) types += "x-scheme-handler/" + p + ";";
  // The path goes into the Exec line as one quoted word when it holds characters that the
  // desktop entry format reserves.
  std::string exec = programPath;
  if (exec.find_first_of(" \t\"'\\$`") != std::string::npos) {
    std::string q = "\"";
    for (char c : exec) {
      // The text is unescaped twice when it is read: a $ is stored as \\$, which the entry's
      // string rule turns into \$ and the quoting rule of Exec into $.
      if (c == '"' || c == '`' || c == '$' || c == '\\') q += "\\\\";
      q += c;
    }
    exec = q + "\"";
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Norvane JVQRun\n"
         "Comment=" + std::string(kFileTypeName) + "\n"
         "Exec=" + exec + " --helperapp %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" + types + "\n";
}

bool RegisterDesktopEntries(const std::string &programPath, const std::vector<std::string> &protocols) {
  std::string apps = DataHome() + "/applications/";
  std::string doc = DesktopEntryText(programPath, protocols);
  // Cuts the program word out of the finished text, so both entries share one quoting. This relies
  // on the "Exec=" and " --helperapp" that DesktopEntryText writes around the path; change the two
  // functions together.
  std::string docExec = doc.substr(doc.find("Exec=") + 5);
  docExec = docExec.substr(0, docExec.find(" --helperapp"));
  std::string kvz = "[Desktop Entry]\n"
                    "Type=Application\n"
                    "Name=Norvane JVQRun\n"
                    "Comment=" + std::string(kFileTypeName) + "\n"
                    "Exec=" + docExec + " --document %f\n"
                    "Terminal=false\n"
                    "NoDisplay=true\n"
                    "MimeType=" + std::string(kMimeType) + ";\n";
  bool ok = writeFile(apps + kDesktopId, doc) && writeFile(apps + kDocumentDesktopId, kvz);
  if (ok) refreshDesktopDatabase();
  return ok;
}

bool RegisterServerClass(const std::string &programPath) {
  std::string clsid = std::string("CLSID\\") + kServerClsid;
  // The class and the programmatic identifier point at each other, so a lookup can start from
  // either. The chain ends at the first false, and keys made before it stay until UnregisterServer
  // removes their trees.
  bool ok = ClassRegistry::createKey(clsid) && ClassRegistry::setValue(clsid, "", kFileTypeName) &&
            ClassRegistry::createKey(clsid + "\\LocalServer32") &&
            ClassRegistry::setValue(clsid + "\\LocalServer32", "", programPath) &&
            ClassRegistry::createKey(clsid + "\\ProgID") &&
            ClassRegistry::setValue(clsid + "\\ProgID", "", kFileTypeId) && ClassRegistry::createKey(clsid + "\\DocObject") &&
            ClassRegistry::createKey(std::string(kFileTypeId) + "\\CLSID") &&
            ClassRegistry::setValue(kFileTypeId, "", kFileTypeName) &&
            ClassRegistry::setValue(std::string(kFileTypeId) + "\\CLSID", "", kServerClsid);
  std::string lib = std::string("TypeLib\\") + kTypeLibId + "\\1.0";
  ok = ok && ClassRegistry::createKey(lib) && ClassRegistry::setValue(lib, "", "Norvane JVQRun") &&
       ClassRegistry::createKey(lib + "\\0\\linux") && ClassRegistry::setValue(lib + "\\0\\linux", "", programPath);
  return ok;
}

bool SetUrlHelper(const std::vector<std::string> &protocols) {
  bool ok = true;
  // The loop goes on after a failure, so false can still leave other protocols set. A list with
  // none of our protocols runs no tool and gives true.
  for (const std::string &p : protocols) {
    if (!IsHelperProtocol(p)) continue;
    if (runTool("xdg-mime", {"xdg-mime", "default", kDesktopId, "x-scheme-handler/" + p}) != 0) ok = false;
  }
  return ok;
}

bool UndoUrlHelper(const std::vector<std::string> &protocols) {
  bool ok = true;
  for (const std::string &p : protocols) {
    if (!IsHelperProtocol(p)) continue;
    std::string mime = "x-scheme-handler/" + p;
    if (!removeOurAssociation(mime)) ok = false;
  }
  return ok;
}

bool RegisterMimeType(bool on) {
  std::string mimeDir = DataHome() + "/mime";
  std::string key = std::string("MIME\\Database\\Content Type\\") + kMimeType;
  if (on) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"application/kvz\">\n"
        "    <comment>" + std::string(kFileTypeName) + "</comment>\n"
        "    <glob pattern=\"*.kvz\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n";
    // The package must be on disk before the tool runs, since the tool builds its cache from the
    // packages folder.
    if (!writeFile(mimePackagePath(), xml)) return false;
    if (runTool("update-mime-database", {"update-mime-database", mimeDir}) != 0) return false;
    // ".kvz" names our type only when no other program's type holds it.
    auto current = ClassRegistry::getValue(".kvz");
    if (!current || current->empty() || *current == kFileTypeId) {
      if (!ClassRegistry::createKey(".kvz") || !ClassRegistry::setValue(".kvz", "", kFileTypeId) ||
          !ClassRegistry::setValue(".kvz", "Content Type", kMimeType))
        return false;
    } else {
      TraceLog(TRACE_INFO, "%s: .kvz belongs to %s; left alone\n", "RegisterMimeType", current->c_str());
    }
    return ClassRegistry::createKey(key) && ClassRegistry::setValue(key, "CLSID", kServerClsid) &&
           ClassRegistry::setValue(key, "Extension", ".kvz");
  }
  struct stat st;
  // Without the package file the removal ends here with false, so a second removal leaves the
  // cache and the registry untouched.
  if (::lstat(mimePackagePath().c_str(), &st) != 0) return false;
  if (::unlink(mimePackagePath().c_str()) != 0) return false;
  bool ok = runTool("update-mime-database", {"update-mime-database", mimeDir}) == 0;
  // A failure of the tool does not stop this step, though it decides the result. The key goes only
  // while it still names our class.
  auto clsid = ClassRegistry::getValue(key, "CLSID");
  if (clsid && *clsid == kServerClsid) ClassRegistry::deleteTree(key);
  return ok;
}

bool UnregisterServer() {
  std::string apps = DataHome() + "/applications/";
  bool ok = true;
  for (const char *id : {kDesktopId, kDocumentDesktopId}) {
    std::string p = apps + id;
    // An entry that is already gone counts as removed. The result covers these two files, not the
    // registry deletions below.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) ok = false;
  }
  refreshDesktopDatabase();
  auto kvz = ClassRegistry::getValue(".kvz");
  if (kvz && *kvz == kFileTypeId) ClassRegistry::deleteTree(".kvz");
  ClassRegistry::deleteTree(std::string("CLSID\\") + kServerClsid);
  ClassRegistry::deleteTree(kFileTypeId);
  ClassRegistry::deleteTree(std::string("TypeLib\\") + kTypeLibId);
  return ok;
}

}  // namespace bv
