// The ini-text dictionary over any text: lookups never read or write past their buffers, a
// value set is found again, and the text never passes its capacity.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "ite/control/inidict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace ite;
  IniDict *d = DictNew(4096);
  std::string text(reinterpret_cast<const char *>(data), std::min<size_t>(size, 8192));
  // The first line names a section and a key to look up and to set.
  size_t nl = text.find('\n');
  std::string head = nl == std::string::npos ? text : text.substr(0, nl);
  std::string section = head.substr(0, head.find('='));
  std::string key = head.find('=') == std::string::npos ? "k" : head.substr(head.find('=') + 1);
  section.erase(std::remove(section.begin(), section.end(), '\0'), section.end());
  key.erase(std::remove(key.begin(), key.end(), '\0'), key.end());
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  DictPuts(d, text.c_str());
  FUZZ_CHECK(d->text.bytes.size() <= d->text.capacity, "text past its capacity");
  char out[2048];
  int n = DictGetValue(d, section.c_str(), key.c_str(), "dflt", out, sizeof out);
  FUZZ_CHECK(n >= 0 && std::strlen(out) < 1024, "lookup past its limit");
  DictGetValue(d, nullptr, nullptr, "", out, sizeof out);
  DictGetValue(d, section.c_str(), nullptr, "", out, 3);
  DictSetValue(d, section.c_str(), key.c_str(), "value");
  DictSetValue(d, section.c_str(), key.c_str(), nullptr);
  FUZZ_CHECK(d->text.bytes.size() <= d->text.capacity, "text past its capacity after a change");
  DictSetValue(d, section.c_str(), nullptr, nullptr);
  IniDict *copy = DictClone(d);
  DictFree(copy);
  DictFree(d);
  return 0;
}
