/*
 * Stores named settings in an initialization file or in the registry. On the file side,
 * nqini::find and nqini::set work on the whole text in memory; NqOrvex_StorageIni reads the file
 * anew for each call and, to write, replaces it as a whole, so no state but the file name and
 * section lives between calls. On the registry side, NqOrvex_StorageRegistry opens its path, makes
 * one access and closes it again, with NqRegistryAccessRegistry holding the key handles. Failures
 * are traced and returned as false or as a status.
 */
#include "nqstorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "nqpath.h"
#include "nqtext.h"
#include "nqtrace.h"
#include "nqtypes.h"
#include "platform/asciicase.h"
#include "platform/filereplace.h"

namespace nqini {
namespace {

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}


// The text is a view into the string passed to lines(), so a Line must not outlive that string.
struct Line {
  std::string_view text;  // without its line end
  size_t begin, end;      // the line's span in the file, line end included
};

// Cuts the text at each '\n' so that the spans join up without gaps: "a=1\r\n\r\nb" gives 0-5, 5-7
// and 7-8. A final line end does not produce an extra empty line.
std::vector<Line> lines(std::string_view text) {
  std::vector<Line> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t stop = nl == std::string_view::npos ? text.size() : nl;
    size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view body = text.substr(pos, stop - pos);
    // With the '\r' left out of the text but inside the span, begin + text.size() is where the
    // line end starts; set() uses this to keep it.
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    out.push_back({body, pos, next});
    pos = next;
  }
  return out;
}

// The section name of a "[name]" line.
bool sectionOf(std::string_view line, std::string_view &name) {
  std::string_view t = trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  // Blanks inside the brackets and anything after the first ']' are dropped, so "[ Server ] x"
  // names "Server".
  name = trim(t.substr(1, close - 1));
  return true;
}

// Splits at the first '=', so a value may contain more of them: "a = b=c" gives "a" and "b=c".
// Comment lines get no special treatment; ";Port=1" simply has the key ";Port".
bool entryOf(std::string_view line, std::string_view &key, std::string_view &value) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = trim(line.substr(0, eq));
  value = trim(line.substr(eq + 1));
  return !key.empty();
}

}  // namespace

// Names of sections and keys are compared without case, and the first matching key wins. A key
// present with nothing after '=' counts as found, with an empty value.
bool find(std::string_view text, std::string_view section, std::string_view key, std::string &value) {
  bool inSection = false;
  for (const Line &l : lines(text)) {
    std::string_view name;
    if (sectionOf(l.text, name)) {
      if (inSection) return false;  // only the first section of a name counts
      inSection = plat::sameNameNoCase(name, section);
      continue;
    }
    std::string_view k, v;
    if (inSection && entryOf(l.text, k, v) && plat::sameNameNoCase(k, key)) {
      value.assign(v);
      return true;
    }
  }
  return false;
}

// Walks the lines by the same rules as find(), so the line replaced is the one find() would read.
// There are three outcomes: the key's line is rewritten, the key is added to its section, or the
// section is added at the end of the text. Everything else is copied byte for byte.
std::string set(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  std::string entry = std::string(key) + "=" + std::string(value);
  std::vector<Line> all = lines(text);
  bool inSection = false, found = false;
  size_t sectionEnd = 0;  // where a new key of the section goes: after its last non-blank line
  for (const Line &l : all) {
    std::string_view name;
    if (sectionOf(l.text, name)) {
      if (inSection) break;
      inSection = plat::sameNameNoCase(name, section);
      if (inSection) {
        found = true;
        // A section without entries takes the new key directly below its heading.
        sectionEnd = l.end;
      }
      continue;
    }
    if (!inSection) continue;
    std::string_view k, v;
    if (entryOf(l.text, k, v) && plat::sameNameNoCase(k, key)) {
      std::string out(text.substr(0, l.begin));
      out += entry;
      out.append(text.substr(l.begin + l.text.size()));  // the line end as it was
      return out;
    }
    // Blank lines do not move the mark, so a new key joins the section's entries and the gap
    // before the next heading stays below it.
    if (!trim(l.text).empty()) sectionEnd = l.end;
  }
  std::string out(text);
  if (found) {
    std::string head(text.substr(0, sectionEnd));
    // A last line without a line end must get one first, or the new entry would be glued to it.
    if (!head.empty() && head.back() != '\n') head += "\r\n";
    return head + entry + "\r\n" + std::string(text.substr(sectionEnd));
  }
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  out += "[" + std::string(section) + "]\r\n" + entry + "\r\n";
  return out;
}

}  // namespace nqini

namespace {

// The file's bytes; false when it cannot be read (missing, not a regular file, too large).
bool readFile(const std::string &path, std::string &bytes) {
  bytes.clear();
  if (path.empty()) return false;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  struct stat st {};
  // The size is checked here to refuse a large file before reading it, and again in the loop
  // because the file may grow meanwhile.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > nqini::kMaxFileBytes) {
    std::fclose(f);
    return false;
  }
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    bytes.append(buf, n);
    if (bytes.size() > nqini::kMaxFileBytes) {
      std::fclose(f);
      bytes.clear();
      return false;
    }
  }
  std::fclose(f);
  return true;
}

void traceKey(const wchar_t *format, const std::wstring &key) { traceMessage1(kRouteDiagnostic, format, newVariantString(key)); }

}  // namespace

bool NqOrvex_StorageIni::GetString(const std::wstring &key, std::wstring &value) {
  std::string bytes, found;
  // The word "empty" stands for "nothing there": an unreadable file and a missing key keep it and
  // so take the same path below as a file that stores this word.
  std::wstring text = L"empty";
  if (readFile(narrow(file_), bytes) && nqini::find(bytes, narrow(section_), narrow(key), found)) {
    text = decodeStoredText(found);
    if (text.size() > kStoredValueMax) text.resize(kStoredValueMax);
  }
  // The key is present but has no text: value stays as the caller had it, unlike the case below,
  // which clears it.
  if (text.empty()) {
    traceKey(L"Ini file value \"%s\" not retrieved", key);
    return false;
  }
  if (text.size() == 5) {
    std::wstring lower = text;
    // Folds only ASCII letters, so a stored "Empty" or "EMPTY" is also taken as not found.
    for (wchar_t &c : lower)
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
    if (lower == L"empty") {
      value.clear();
      traceKey(L"Ini file value \"%s\" was empty or not found", key);
      return false;
    }
  }
  value = text;
  return true;
}

bool NqOrvex_StorageIni::SetString(const std::wstring &key, const std::wstring &value) {
  std::string path = narrow(file_), bytes;
  bool ok = !path.empty() && !key.empty() && !section_.empty();
  // A line break inside a value would write a line of its own; such a value is refused.
  if (value.find_first_of(L"\r\n") != std::wstring::npos || key.find_first_of(L"\r\n=[]") != std::wstring::npos)
    ok = false;
  if (ok) {
    // One key is changed by reading the whole file, editing the text and writing it all back. When
    // there is no file yet, bytes is empty and set() starts the text with the section heading.
    bool exists = readFile(path, bytes);
    struct stat st {};
    if (!exists && stat(path.c_str(), &st) == 0) ok = false;  // there but unreadable: never overwritten
    // A new file is readable by its owner only: session files hold (scrambled) passwords. The
    // rewrite below keeps the mode of the file it replaces.
    if (ok && !exists) {
      // O_EXCL creates the file only if the name is still free. The empty file is there just to
      // fix the mode; the contents come with the replacement below.
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    if (ok) {
      std::string text = nqini::set(bytes, narrow(section_), narrow(key), narrow(value));
      ok = plat::ReplaceFileAtomic(path, text.data(), text.size()) == 0;
    }
  }
  if (!ok) traceKey(L"Ini file value \"%s\" not written to file", key);
  return ok;
}

// Uses -1 as the mark for "not retrieved", so a stored -1 is reported as a failure too, and value
// is -1 after any failure. Numbers beyond the 32-bit range are clamped to the nearest bound.
bool NqOrvex_StorageIni::GetInt(const std::wstring &key, int32_t &value) {
  std::string bytes, found;
  long long v = -1;
  if (readFile(narrow(file_), bytes) && nqini::find(bytes, narrow(section_), narrow(key), found))
    v = decimalValue(found);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  value = static_cast<int32_t>(v);
  if (value == -1) {
    traceKey(L"Ini file value \"%s\" not retrieved", key);
    return false;
  }
  return true;
}

bool NqOrvex_StorageIni::SetInt(const std::wstring &key, int32_t value) {
  return SetString(key, std::to_wstring(value));
}

// Reads through GetString, so value is untouched on failure and the failure is traced by both. No
// number is reserved as a mark here, and only the low 32 bits of the number are kept.
bool NqOrvex_StorageIni::GetUInt(const std::wstring &key, uint32_t &value) {
  std::wstring text;
  if (!GetString(key, text)) {
    traceKey(L"Ini file value \"%s\" not retrieved", key);
    return false;
  }
  value = static_cast<uint32_t>(decimalValue(narrow(text)));
  return true;
}

bool NqOrvex_StorageIni::SetUInt(const std::wstring &key, uint32_t value) {
  return SetString(key, std::to_wstring(value));
}

// ---------------------------------------------------------------------------------------------

namespace {
// Size of the data buffers for registry values; SetInt and SetStringAt also write this many bytes,
// whatever the length of the text.
constexpr DWORD kQueryBytes = 300;

void traceFn(const wchar_t *format, const wchar_t *fn, const std::wstring &arg) {
  traceMessage2(kRouteDiagnostic, format, newVariantString(fn), newVariantString(arg));
}
void traceEnd(const wchar_t *fn, LONG status) {
  traceMessage2(kRouteDiagnostic, L"%s - end. returning: %d", newVariantString(fn), newVariantInt(status));
}
// Paths, names and values all pass through this cut to kStoredValueMax bytes, so a name that is
// too long is shortened the same way when it is written and when it is read.
std::string eightBit(const std::wstring &text) {
  std::string s = narrow(text);
  if (s.size() > kStoredValueMax) s.resize(kStoredValueMax);
  return s;
}
}  // namespace

// Takes over the outcome of an attempt to open a key. After a success open_ and opening_ are the
// same handle; after a failure opening_ is null and the earlier open_ stays open and in use.
LONG NqRegistryAccessRegistry::take(LONG status, plat::HKEY made, const std::string &path) {
  if (status == 0) {
    // The old key is closed only now that the new one is there; the comparison keeps a handle that
    // was handed out again from being closed.
    if (open_ && open_ != made) plat::RegCloseKey(open_);
    open_ = made;
    opening_ = made;
    openPath_ = path;
  } else {
    opening_ = nullptr;
  }
  return status;
}

// The current key is left open during the call, since take() closes it only after a success.
LONG NqRegistryAccessRegistry::Create(plat::HKEY root, const std::wstring &path) {
  traceFn(L"%s - start. KeyName %s", L"NqRegistryAccessRegistry::Create", path);
  std::string p = eightBit(path);
  if (opening_ && opening_ != open_) plat::RegCloseKey(opening_);
  opening_ = nullptr;
  plat::HKEY made = nullptr;
  LONG status = plat::RegCreateKeyEx(root, p, plat::KEY_ALL_ACCESS, &made);
  take(status, made, p);
  traceEnd(L"NqRegistryAccessRegistry::Create", status);
  return status;
}

// Differs from Create in that it expects the key to exist and fails when it does not.
LONG NqRegistryAccessRegistry::Open(plat::HKEY root, const std::wstring &path) {
  traceFn(L"%s - start. KeyName %s", L"NqRegistryAccessRegistry::Open", path);
  std::string p = eightBit(path);
  if (opening_ && opening_ != open_) plat::RegCloseKey(opening_);
  opening_ = nullptr;
  plat::HKEY made = nullptr;
  LONG status = plat::RegOpenKeyEx(root, p, 0, plat::KEY_ALL_ACCESS, &made);
  take(status, made, p);
  traceEnd(L"NqRegistryAccessRegistry::Open", status);
  return status;
}

// byteCount is the room offered on entry, capped at kQueryBytes, and the size reported by the
// registry on return. The buffer is assigned only on success.
LONG NqRegistryAccessRegistry::QueryString(std::wstring &buffer, const std::wstring &name, DWORD &byteCount) {
  BYTE data[kQueryBytes] = {};
  DWORD size = byteCount < kQueryBytes ? byteCount : kQueryBytes;
  DWORD type = 0;
  LONG status = plat::RegQueryValueEx(open_, eightBit(name), &type, data, &size);
  byteCount = size;
  if (status == 0) {
    // Stops at the first zero, which drops the padding SetStringAt writes; the bound on size
    // covers data stored without a terminating zero.
    size_t n = 0;
    while (n < size && n < kStoredValueMax && data[n] != 0) ++n;
    buffer = widen(std::string_view(reinterpret_cast<const char *>(data), n));
  }
  return status;
}

LONG NqRegistryAccessRegistry::QueryInt(int32_t &value, const std::wstring &name) {
  // The extra byte is never offered to the registry and stays zero, so the text ends even when all
  // kQueryBytes are filled.
  BYTE data[kQueryBytes + 1] = {};
  DWORD size = kQueryBytes;
  DWORD type = 0;
  LONG status = plat::RegQueryValueEx(open_, eightBit(name), &type, data, &size);
  long long v = decimalValue(std::string_view(reinterpret_cast<const char *>(data)));
  // Assigned whatever the status is, so a caller must look at the status before using the value.
  value = static_cast<int32_t>(v);
  return status;
}

// The size counts the terminating zero.
LONG NqRegistryAccessRegistry::SetString(const std::wstring &value, const std::wstring &name) {
  std::string v = eightBit(value);
  return plat::RegSetValueEx(open_, eightBit(name), plat::REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()),
                             static_cast<DWORD>(v.size() + 1));
}

// The number is kept as decimal text, which is what QueryInt parses: 42 is stored as the
// characters "42" followed by 298 zero bytes.
LONG NqRegistryAccessRegistry::SetInt(int32_t value, const std::wstring &name) {
  BYTE data[kQueryBytes] = {};
  std::snprintf(reinterpret_cast<char *>(data), sizeof data, "%ld", static_cast<long>(value));
  return plat::RegSetValueEx(open_, eightBit(name), plat::REG_DWORD, data, kQueryBytes);
}

// When a key is already open the value goes there, and root and path are not used. Otherwise the
// key is created for this one write and closed again.
LONG NqRegistryAccessRegistry::SetStringAt(plat::HKEY root, const std::wstring &path, const std::wstring &value,
                                           const std::wstring &name) {
  bool opened = false;
  if (!open_) {
    LONG status = Create(root, path);
    if (status != 0) return status;
    opened = true;
  }
  BYTE data[kQueryBytes] = {};
  std::string v = eightBit(value);
  // Needs kStoredValueMax to stay below kQueryBytes, so that the copy fits and at least one zero
  // follows it.
  std::memcpy(data, v.data(), v.size());
  LONG status = plat::RegSetValueEx(open_, eightBit(name), plat::REG_SZ, data, kQueryBytes);
  if (opened) CloseKey();
  return status;
}

// The two handles are usually the same one, hence the comparison: a handle must not be closed
// twice.
void NqRegistryAccessRegistry::Close() {
  if (open_) plat::RegCloseKey(open_);
  if (opening_ && opening_ != open_) plat::RegCloseKey(opening_);
  open_ = opening_ = nullptr;
}

// Like Close, but returns the status of closing opening_. It is 0 when the last attempt to open
// had failed, even if an earlier open_ is closed here.
LONG NqRegistryAccessRegistry::CloseKey() {
  LONG status = 0;
  if (opening_) status = plat::RegCloseKey(opening_);
  if (open_ && open_ != opening_) plat::RegCloseKey(open_);
  open_ = opening_ = nullptr;
  return status;
}

// ---------------------------------------------------------------------------------------------

namespace {
const wchar_t kProductKey[] = L"Software\\Norvane Software\\Orvex";
}

// The format must take a string and then a number, in that order.
void NqOrvex_StorageRegistry::reportStatus(const wchar_t *format, const std::wstring &name, LONG status) {
  traceMessage2(kRouteDiagnostic, format, newVariantString(name), newVariantInt(status));
  getSystemErrorText(static_cast<uint32_t>(status), errorText_);
  traceMessage2(kRouteDiagnostic, L"System error %d: \"%s\"", newVariantInt(status), newVariantString(errorText_));
}

// Makes sure the product's key exists and starts with it as the section. The key stays open until
// the next open succeeds or it is closed.
NqOrvex_StorageRegistry::NqOrvex_StorageRegistry() : path_(kProductKey) {
  LONG status = key_.Create(plat::HKEY_CURRENT_USER, path_);
  if (status != 0) {
    traceMessage1(kRouteDiagnostic,
                  L"Registry key \"HKEY_CURRENT_USER\\Software\\Norvane Software\\Orvex\" not created with system "
                  L"error %d",
                  newVariantInt(status));
    getSystemErrorText(static_cast<uint32_t>(status), errorText_);
    traceMessage2(kRouteDiagnostic, L"System error %d: \"%s\"", newVariantInt(status), newVariantString(errorText_));
  }
}

// The path is a full one below HKEY_CURRENT_USER, not a name under the product's key. Creating the
// key here lets the later open() find it; it is closed at once because each access opens it for
// itself. An empty path changes nothing.
void NqOrvex_StorageRegistry::SetSection(const std::wstring &path) {
  if (path.empty()) return;
  path_ = path;
  LONG status = key_.Create(plat::HKEY_CURRENT_USER, path_);
  if (status != 0)
    reportStatus(L"Registry key \"%s\" not created with system error %d", path_, status);
  else
    key_.CloseKey();
}

bool NqOrvex_StorageRegistry::open() {
  LONG status = key_.Open(plat::HKEY_CURRENT_USER, path_);
  if (status != 0) {
    reportStatus(L"Registry key \"%s\" not opened with system error %d", path_, status);
    return false;
  }
  return true;
}

// A failed close is only traced and does not change the result of the access before it.
void NqOrvex_StorageRegistry::close() {
  LONG status = key_.CloseKey();
  if (status != 0) reportStatus(L"Registry key \"%s\" not closed with system error %d", path_, status);
}

// When the key cannot be opened value is untouched; when the value cannot be read it is cleared.
bool NqOrvex_StorageRegistry::GetString(const std::wstring &key, std::wstring &value) {
  if (!open()) return false;
  DWORD bytes = kQueryBytes;
  std::wstring text;
  LONG status = key_.QueryString(text, key, bytes);
  bool ok = status == 0;
  if (ok) {
    value = text;
  } else {
    value.clear();
    reportStatus(L"Registry value \"%s\" not found with system error %d", key, status);
  }
  close();
  return ok;
}

bool NqOrvex_StorageRegistry::SetString(const std::wstring &key, const std::wstring &value) {
  if (!open()) return false;
  LONG status = key_.SetString(value, key);
  if (status != 0) reportStatus(L"Registry value \"%s\" not set with system error %d", key, status);
  close();
  return status == 0;
}

bool NqOrvex_StorageRegistry::GetInt(const std::wstring &key, int32_t &value) {
  if (!open()) return false;
  // A local takes the number because QueryInt assigns even on failure, and the caller's value must
  // then stay as it was.
  int32_t v = 0;
  LONG status = key_.QueryInt(v, key);
  if (status == 0)
    value = v;
  else
    reportStatus(L"Registry value \"%s\" not retrieved with system error %d", key, status);
  close();
  return status == 0;
}

bool NqOrvex_StorageRegistry::SetInt(const std::wstring &key, int32_t value) {
  if (!open()) return false;
  LONG status = key_.SetInt(value, key);
  if (status != 0) reportStatus(L"Registry value \"%s\" not set with system error %d", key, status);
  close();
  return status == 0;
}

// Unlike GetInt, sets value to 0 when the query fails; when the key cannot be opened it is left
// alone.
bool NqOrvex_StorageRegistry::GetUInt(const std::wstring &key, uint32_t &value) {
  if (!open()) return false;
  int32_t v = 0;
  LONG status = key_.QueryInt(v, key);
  if (status == 0) {
    value = static_cast<uint32_t>(v);
  } else {
    value = 0;
    reportStatus(L"Registry value \"%s\" not retrieved with system error %d", key, status);
  }
  close();
  return status == 0;
}

// Shares the signed form: 4000000000 is stored as -294967296, and the cast in GetUInt turns it
// back.
bool NqOrvex_StorageRegistry::SetUInt(const std::wstring &key, uint32_t value) {
  return SetInt(key, static_cast<int32_t>(value));
}
