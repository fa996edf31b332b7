// The ini-text dictionary: a text of "[section]" headers and "key=value" lines held in memory,
// up to a fixed capacity, with lookups and changes that rewrite the whole text. It carries the
// information of one macro file for the macro list.
//
// Lines end with LF (a CR is dropped when a line is read). Keys and section names compare without
// regard to case. A "{" inside a value starts brace form: the value runs on over the following
// lines up to the next "}", the line feeds left out and the braces not copied. A lookup with a key
// answers at most 1,023 characters; a key and a value together longer than 1,024 bytes are stored
// with an empty value. Lines of any length are read without overrun.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ite {

constexpr size_t INIDICT_DEFAULT_CAPACITY = 32768;
constexpr size_t INIDICT_MAX_LINE = 1024;

struct IniDictText {
  std::string bytes;  // the used text; never longer than capacity
  size_t capacity = INIDICT_DEFAULT_CAPACITY;
  size_t position = 0;  // read and write position
  bool modified = false;
};

struct IniDict {
  IniDictText text;
  int sectionLine = 0;  // line number (from 1) of the header the last lookup found, 0 when none
  int lineCount = 0;
  bool lastLineEmpty = true;
};

// Capacity 0 means 32,768 bytes.
IniDict *DictNew(size_t capacity);
IniDict *DictClone(const IniDict *dict);
void DictFree(IniDict *dict);
// With a key: the value's length (1 for an empty value); without a key: every line of the
// section that is neither empty nor a ";" comment, each zero-terminated, the list ended by one
// more zero, answering the bytes used. Nothing found: the default and 0. `out` gets at most
// size - 1 characters (size is lowered to 1,024 with a key).
int DictGetValue(IniDict *dict, const char *section, const char *key, const char *defaultValue, char *out,
                 size_t size);
// Sets (value), removes (value null) a key, or removes a section (key null). 1 done; 0 when the
// new text would not fit the capacity (the text is left as it was) or there is no dictionary.
int DictSetValue(IniDict *dict, const char *section, const char *key, const char *value);
// 1 read; 0 when the file cannot be read or is larger than the capacity (the text is unchanged).
int DictLoadFile(IniDict *dict, const char *path);
int DictWriteFile(IniDict *dict, const char *path);
// The next line at the position, CR dropped and LF kept; false at the end.
bool DictReadTextLine(IniDict *dict, std::string *line);
// Appends at the position; a write that would pass the capacity is cut there and answers -1.
int DictPuts(IniDict *dict, const char *text);
int DictPrintf(IniDict *dict, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Copies up to n lines from the source's position to the destination's; the lines copied, or -1
// when the destination filled up.
int DictCopyLines(IniDict *source, IniDict *destination, int n);

// The object wrapper; every typed operation works on the part of the text that belongs to no
// named section.
class IniDictObject {
 public:
  IniDictObject();
  explicit IniDictObject(const char *path);
  explicit IniDictObject(const IniDict *copy);
  ~IniDictObject();
  IniDictObject(const IniDictObject &) = delete;
  IniDictObject &operator=(const IniDictObject &) = delete;

  std::string GetString(const char *key) const { return GetString(key, ""); }
  std::string GetString(const char *key, const char *defaultValue) const;
  // The value in the object's own 8,192-character buffer, or null when the key is missing.
  const char *GetText(const char *key);
  bool GetBool(const char *key, bool defaultValue = false) const;
  long GetInt(const char *key, long defaultValue = 0) const;
  double GetReal(const char *key, double defaultValue = 0) const;
  std::vector<std::string> GetKeys() const;
  std::vector<std::pair<std::string, std::string>> GetEntries() const;
  int SetString(const char *key, const char *value);
  int SetBool(const char *key, bool value);
  int SetInt(const char *key, long value);
  int SetReal(const char *key, double value);
  int Save(const char *path);
  IniDict *dict() { return m_dict; }

 private:
  IniDict *m_dict;
  char m_value[8192];
};

}  // namespace ite
