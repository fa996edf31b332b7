/*
 * Keeps an INI text in memory as one string and looks up, changes, loads and saves its entries.
 * Each lookup or change splits the text into lines anew and searches them; a change then joins the
 * edited lines and replaces the text only if it fits the capacity. A second group of functions
 * reads and writes the same text like a file, at a position that lookups and changes set back to
 * the start. The object wrapper owns one dictionary and works on it without naming a section.
 */
#include "ite/control/inidict.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/trace.h"

namespace ite {

namespace {

// The text as lines without their line feeds (and without a CR before one).
std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    size_t end = e == std::string::npos ? text.size() : e;
    size_t len = end - p;
    // Dropping the CR here means that a change through DictSetValue, which joins with plain line
    // feeds, turns CR LF text into LF text.
    if (len && text[p + len - 1] == '\r') --len;
    lines.emplace_back(text, p, len);
    p = e == std::string::npos ? text.size() : e + 1;
  }
  return lines;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isHeader(const std::string &line) { return !line.empty() && line[0] == '['; }

std::string headerName(const std::string &line) {
  // "[Host] x" gives "Host"; without a closing bracket the rest of the line is the name.
  size_t e = line.find(']', 1);
  return line.substr(1, e == std::string::npos ? std::string::npos : e - 1);
}

// Splits "key = value"; false for a line without "=" or without a key.
bool splitKey(const std::string &line, std::string *key, std::string *value) {
  // "  port = 23" gives "port" and "23". Blanks around the key and before the value go, those
  // after the value stay.
  size_t p = 0;
  while (p < line.size() && isBlank(line[p])) ++p;
  size_t eq = line.find('=', p);
  if (eq == std::string::npos) return false;
  size_t e = eq;
  while (e > p && isBlank(line[e - 1])) --e;
  if (e == p) return false;
  *key = line.substr(p, e - p);
  size_t v = eq + 1;
  while (v < line.size() && isBlank(line[v])) ++v;
  *value = line.substr(v);
  return true;
}

// The value starting on line k, brace form followed over later lines; *last is the last line
// the value used.
std::string fullValue(const std::vector<std::string> &lines, size_t k, const std::string &first, size_t *last) {
  *last = k;
  size_t brace = first.find('{');
  if (brace == std::string::npos) return first;
  std::string out = first.substr(0, brace);
  // The braces are dropped and the lines joined with nothing between them: "{a," followed by "b}"
  // becomes "a,b". Text after the closing brace is ignored, and without one the value runs to the
  // last line.
  std::string rest = first.substr(brace + 1);
  for (size_t i = k;;) {
    size_t close = rest.find('}');
    if (close != std::string::npos) {
      out += rest.substr(0, close);
      *last = i;
      return out;
    }
    out += rest;
    if (++i >= lines.size()) {
      *last = lines.size() - 1;
      return out;
    }
    rest = lines[i];
  }
}

// Line indexes into the vector given to lookup, so they hold only until those lines change. For a
// value on one line keyLast equals keyLine.
struct Found {
  long header = -1;   // line index of the section header
  long bodyEnd = -1;  // one past the section's last line
  long keyLine = -1;  // line of the key, -1 when not found
  size_t keyLast = 0; // last line of its value
  std::string value;
};

Found lookup(IniDict *d, const std::vector<std::string> &lines, const char *section, const char *key) {
  Found f;
  d->lineCount = 0;
  d->lastLineEmpty = true;
  d->sectionLine = 0;
  // Every lookup rewinds the text, so reading a value in the middle of a DictReadTextLine loop
  // starts that loop over.
  d->text.position = 0;
  // Without a section name the first header of any name starts the search, and later headers do
  // not end it: keys of all sections are found, but not those before the first header.
  bool named = section != nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    d->lineCount = static_cast<int>(i + 1);
    if (isHeader(lines[i]) && (!named || strcasecmp(headerName(lines[i]).c_str(), section) == 0)) {
      f.header = static_cast<long>(i);
      break;
    }
  }
  if (f.header < 0) return f;
  d->sectionLine = static_cast<int>(f.header + 1);
  f.bodyEnd = static_cast<long>(lines.size());
  for (size_t i = f.header + 1; i < lines.size(); ++i) {
    d->lineCount = static_cast<int>(i + 1);
    d->lastLineEmpty = lines[i].empty();
    if (named && isHeader(lines[i])) {
      f.bodyEnd = static_cast<long>(i);
      break;
    }
    std::string k, v;
    // The first matching key wins; later duplicates are not looked at.
    if (key && f.keyLine < 0 && splitKey(lines[i], &k, &v) && strcasecmp(k.c_str(), key) == 0) {
      f.keyLine = static_cast<long>(i);
      f.value = fullValue(lines, i, v, &f.keyLast);
      // Skips the lines a braced value used, so that one of them beginning with "[" is not taken
      // for the next section.
      i = f.keyLast;
    }
  }
  return f;
}

size_t copyText(char *out, size_t size, const std::string &text) {
  if (!out || !size) return 0;
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return n;
}

std::string joinLines(const std::vector<std::string> &lines) {
  std::string out;
  for (const auto &l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

}  // namespace

IniDict *DictNew(size_t capacity) {
  auto *d = new (std::nothrow) IniDict;
  // The capacity is a limit checked on later changes, not memory set aside now.
  if (d) d->text.capacity = capacity ? capacity : INIDICT_DEFAULT_CAPACITY;
  return d;
}

IniDict *DictClone(const IniDict *dict) {
  if (!dict) return nullptr;
  IniDict *d = DictNew(dict->text.capacity);
  if (d) d->text.bytes = dict->text.bytes;
  return d;
}

void DictFree(IniDict *dict) { delete dict; }

int DictGetValue(IniDict *dict, const char *section, const char *key, const char *defaultValue, char *out,
                 size_t size) {
  if (!dict) return 0;
  if (key && size > INIDICT_MAX_LINE) size = INIDICT_MAX_LINE;
  auto lines = splitLines(dict->text.bytes);
  Found f = lookup(dict, lines, section, key);
  if (key) {
    if (f.keyLine >= 0) {
      size_t n = copyText(out, size, f.value);
      // A key that is present but empty answers 1, which sets it apart from a missing key: that
      // answers 0 and copies the default.
      return n ? static_cast<int>(n) : 1;
    }
  } else if (f.header >= 0 && out && size >= 2) {
    size_t used = 0;
    bool any = false;
    for (long i = f.header + 1; i < f.bodyEnd; ++i) {
      const std::string &l = lines[i];
      if (l.empty() || l[0] == ';') continue;
      // Only whole lines are listed. "a=1" and "b=2" fill 8 bytes with their zeros, one more zero
      // ends the list, and the answer is 9.
      if (used + l.size() + 2 > size) break;  // room for its zero and the list's last zero
      std::memcpy(out + used, l.data(), l.size());
      used += l.size();
      out[used++] = 0;
      any = true;
    }
    out[used] = 0;
    if (any) return static_cast<int>(used + 1);
  }
  copyText(out, size, defaultValue ? defaultValue : "");
  return 0;
}

int DictSetValue(IniDict *dict, const char *section, const char *key, const char *value) {
  if (!dict) return 0;
  auto lines = splitLines(dict->text.bytes);
  Found f = lookup(dict, lines, section, key);
  std::vector<std::string> out;
  std::string entry;
  bool haveEntry = false;
  // A null value removes the key and a null key removes the whole section, so an entry is built
  // only when both are given.
  if (key && value) {
    std::string v = value;
    if (std::strlen(key) + v.size() + 2 > INIDICT_MAX_LINE) {
      TraceLog(TRACE_FAIL, "%s: length of key + value > MAXLINESIZ (%d)\n", "DictSetValue",
               static_cast<int>(INIDICT_MAX_LINE));
      TraceLog(TRACE_FAIL, "%s: key = %s\n%s: value = %s\n", "DictSetValue", key, "DictSetValue", value);
      TraceLog(TRACE_FAIL, "%s: value will be left empty\n", "DictSetValue");
      v.clear();
    }
    entry = std::string(key) + "=" + v;
    haveEntry = true;
  }
  if (!key) {
    if (f.header < 0) return 1;  // no such section: nothing changes
    // The end is searched afresh because bodyEnd is the end of the text when no section was named;
    // this way just the first section goes.
    long end = f.header + 1;
    while (end < static_cast<long>(lines.size()) && !isHeader(lines[end])) ++end;
    out.assign(lines.begin(), lines.begin() + f.header);
    out.insert(out.end(), lines.begin() + end, lines.end());
  } else if (f.keyLine >= 0) {
    out.assign(lines.begin(), lines.begin() + f.keyLine);
    if (haveEntry) out.push_back(entry);
    // Continues after the last line of the old value, so a braced value of several lines is
    // replaced or removed as a whole.
    out.insert(out.end(), lines.begin() + static_cast<long>(f.keyLast) + 1, lines.end());
  } else {
    if (!haveEntry) return 1;  // removing a key that is not there changes nothing
    if (f.header >= 0) {
      long at = f.bodyEnd;
      // The new entry goes above one blank line at the section's end, which keeps the gap before
      // the next header.
      if (at > f.header + 1 && lines[at - 1].empty()) --at;
      out.assign(lines.begin(), lines.begin() + at);
      out.push_back(entry);
      out.insert(out.end(), lines.begin() + at, lines.end());
    } else {
      out = lines;
      // A blank line separates the new section: adding x=1 to "Net" after "[A]", "k=2" gives
      // "[A]", "k=2", "", "[Net]", "x=1".
      if (!out.empty() && !out.back().empty()) out.emplace_back();
      out.push_back("[" + std::string(section ? section : "general") + "]");
      out.push_back(entry);
    }
  }
  std::string text = joinLines(out);
  // Tested before the old text is replaced, so a change that does not fit leaves the dictionary as
  // it was.
  if (text.size() > dict->text.capacity) {
    TraceLog(TRACE_FAIL, "%s: text would exceed the capacity (%zu)\n", "DictSetValue", dict->text.capacity);
    return 0;
  }
  dict->text.bytes = std::move(text);
  dict->text.position = 0;
  dict->text.modified = true;
  return 1;
}

int DictLoadFile(IniDict *dict, const char *path) {
  if (!dict || !path) return 0;
  FILE *f = std::fopen(path, "rb");
  if (!f) return 0;
  std::string data;
  char buf[4096];
  size_t n;
  bool tooBig = false;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    data.append(buf, n);
    // Reading stops as soon as the limit is passed. The data is still in a local string, so a
    // failed load keeps the earlier text.
    if (data.size() > dict->text.capacity) {
      tooBig = true;
      break;
    }
  }
  bool err = std::ferror(f);
  std::fclose(f);
  if (tooBig || err) return 0;
  dict->text.bytes = std::move(data);
  dict->text.position = 0;
  dict->text.modified = false;
  return 1;
}

int DictWriteFile(IniDict *dict, const char *path) {
  if (!dict || !path) return 0;
  FILE *f = std::fopen(path, "wb");
  if (!f) return 0;
  bool ok = std::fwrite(dict->text.bytes.data(), 1, dict->text.bytes.size(), f) == dict->text.bytes.size();
  // The close counts too, since buffered bytes may fail to be written only then; the text stays
  // marked as modified after a failure.
  ok = (std::fclose(f) == 0) && ok;
  if (ok) dict->text.modified = false;
  return ok ? 1 : 0;
}

bool DictReadTextLine(IniDict *dict, std::string *line) {
  if (!dict || !line) return false;
  const std::string &t = dict->text.bytes;
  if (dict->text.position >= t.size()) return false;
  size_t e = t.find('\n', dict->text.position);
  size_t end = e == std::string::npos ? t.size() : e + 1;
  line->assign(t, dict->text.position, end - dict->text.position);
  dict->text.position = end;
  // The line keeps its line feed but loses a CR before it: "ab", CR, LF is answered as "ab", LF.
  if (e != std::string::npos && line->size() >= 2 && (*line)[line->size() - 2] == '\r') line->erase(line->size() - 2, 1);
  return true;
}

int DictPuts(IniDict *dict, const char *text) {
  if (!dict || !text) return 0;
  IniDictText &t = dict->text;
  size_t len = std::strlen(text);
  if (t.position > t.bytes.size()) t.position = t.bytes.size();
  // Relies on the text never being longer than the capacity; otherwise this unsigned difference
  // would wrap.
  size_t room = t.capacity - t.position;
  size_t n = std::min(len, room);
  // Overwrites from the position and grows the text only past its end: "XY" at position 2 of
  // "abcdef" gives "abXYef". What does not fit is cut off and answered with -1.
  t.bytes.replace(t.position, std::min(n, t.bytes.size() - t.position), text, n);
  t.position += n;
  t.modified = true;
  return n < len ? -1 : static_cast<int>(n);
}

int DictPrintf(IniDict *dict, const char *format, ...) {
  char line[INIDICT_MAX_LINE + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return DictPuts(dict, line);
}

int DictCopyLines(IniDict *source, IniDict *destination, int n) {
  std::string line;
  int copied = 0;
  while (copied < n && DictReadTextLine(source, &line)) {
    // Both dictionaries move on from their own positions. A full destination ends the copy with
    // -1, a source that runs out with a smaller count.
    if (DictPuts(destination, line.c_str()) < 0) return -1;
    ++copied;
  }
  return copied;
}

// ---- object wrapper ----

IniDictObject::IniDictObject() : m_dict(DictNew(0)) { m_value[0] = 0; }
IniDictObject::IniDictObject(const char *path) : IniDictObject() { DictLoadFile(m_dict, path); }
IniDictObject::IniDictObject(const IniDict *copy) : m_dict(copy ? DictClone(copy) : DictNew(0)) { m_value[0] = 0; }
IniDictObject::~IniDictObject() { DictFree(m_dict); }

std::string IniDictObject::GetString(const char *key, const char *defaultValue) const {
  char buf[INIDICT_MAX_LINE];
  DictGetValue(m_dict, nullptr, key, defaultValue, buf, sizeof buf);
  return buf;
}

const char *IniDictObject::GetText(const char *key) {
  // The answer points into this object and is overwritten by the next call, so copy it to keep it.
  // Null means the key is missing; an empty value gives an empty string.
  if (DictGetValue(m_dict, nullptr, key, "", m_value, sizeof m_value) == 0) return nullptr;
  return m_value;
}

bool IniDictObject::GetBool(const char *key, bool defaultValue) const { return GetInt(key, defaultValue ? 1 : 0) != 0; }

long IniDictObject::GetInt(const char *key, long defaultValue) const {
  char buf[INIDICT_MAX_LINE];
  if (DictGetValue(m_dict, nullptr, key, "", buf, sizeof buf) == 0) return defaultValue;
  // At most 19 characters are parsed. A value that is present but not a number gives 0, not the
  // default, so GetBool reads "on" as false.
  buf[19] = 0;
  return std::strtol(buf, nullptr, 10);
}

double IniDictObject::GetReal(const char *key, double defaultValue) const {
  char buf[INIDICT_MAX_LINE];
  if (DictGetValue(m_dict, nullptr, key, "", buf, sizeof buf) == 0) return defaultValue;
  buf[29] = 0;
  return std::strtod(buf, nullptr);
}

std::vector<std::pair<std::string, std::string>> IniDictObject::GetEntries() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<char> buf(131072);
  int n = DictGetValue(m_dict, nullptr, nullptr, "", buf.data(), buf.size());
  // Steps from one zero-terminated line to the next until the empty string that closes the list.
  for (int p = 0; n > 0 && p < n && buf[p];) {
    std::string line(&buf[p]);
    p += static_cast<int>(line.size()) + 1;
    std::string k, v;
    // Lines without "=", such as further section headers, drop out here. A braced value appears as
    // written on its first line, brace included.
    if (splitKey(line, &k, &v)) out.emplace_back(k, v);
  }
  return out;
}

std::vector<std::string> IniDictObject::GetKeys() const {
  std::vector<std::string> keys;
  for (auto &e : GetEntries()) keys.push_back(e.first);
  return keys;
}

int IniDictObject::SetString(const char *key, const char *value) { return DictSetValue(m_dict, nullptr, key, value); }
int IniDictObject::SetBool(const char *key, bool value) { return SetString(key, value ? "1" : "0"); }
int IniDictObject::SetInt(const char *key, long value) { return SetString(key, std::to_string(value).c_str()); }
int IniDictObject::SetReal(const char *key, double value) {
  char buf[64];
  // "%g" keeps six significant digits, so 1234567 is stored as 1.23457e+06.
  std::snprintf(buf, sizeof buf, "%g", value);
  return SetString(key, buf);
}
int IniDictObject::Save(const char *path) { return DictWriteFile(m_dict, path); }

}  // namespace ite
