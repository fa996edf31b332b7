#include "ite/control/inidict.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace ite;

namespace {
std::string get(IniDict *d, const char *section, const char *key, int *n = nullptr) {
  char out[1100];
  int r = DictGetValue(d, section, key, "DEF", out, sizeof out);
  if (n) *n = r;
  return out;
}
}  // namespace

TEST(IniDict, SectionlessKeysAndCaseInsensitiveLookup) {
  IniDictObject o;
  o.SetString("title", "Logon");
  o.SetString("host", "mvs1");
  // A header line, then the two keys in order.
  EXPECT_EQ(o.dict()->text.bytes, "[general]\ntitle=Logon\nhost=mvs1\n");
  EXPECT_EQ(o.GetString("TITLE"), "Logon");
  o.SetString("title", "Second");
  EXPECT_EQ(o.dict()->text.bytes, "[general]\ntitle=Second\nhost=mvs1\n");
  EXPECT_EQ(o.GetString("missing", "dflt"), "dflt");
  EXPECT_EQ(o.GetText("missing"), nullptr);
  o.SetInt("n", 42);
  o.SetBool("b", true);
  o.SetReal("r", 2.5);
  EXPECT_EQ(o.GetInt("n"), 42);
  EXPECT_TRUE(o.GetBool("b"));
  EXPECT_DOUBLE_EQ(o.GetReal("r"), 2.5);
  EXPECT_EQ(o.GetInt("nope", 7), 7);
  auto keys = o.GetKeys();
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[0], "title");
  EXPECT_EQ(keys[4], "r");
}

TEST(IniDict, SectionsBlanksCommentsAndRemoval) {
  IniDict *d = DictNew(0);
  DictPuts(d, "; comment\r\n[One]\r\n  a  =  1\r\nb=\r\n\r\n[Two]\nA=2\n");
  int n = 0;
  EXPECT_EQ(get(d, "one", "A", &n), "1");
  EXPECT_EQ(n, 1);
  EXPECT_EQ(get(d, "ONE", "b", &n), "");
  EXPECT_EQ(n, 1);  // an empty value still counts as found
  EXPECT_EQ(get(d, "Two", "a"), "2");
  EXPECT_EQ(get(d, "Two", "b", &n), "DEF");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(get(d, "Three", "a", &n), "DEF");
  // A new key goes at the end of its section, before the section's trailing empty line.
  DictSetValue(d, "One", "c", "3");
  EXPECT_EQ(d->text.bytes, "; comment\n[One]\n  a  =  1\nb=\nc=3\n\n[Two]\nA=2\n");
  // The key list of a section.
  char list[200];
  int used = DictGetValue(d, "One", nullptr, "", list, sizeof list);
  EXPECT_EQ(std::string(list, used), std::string("  a  =  1\0b=\0c=3\0\0", 18));
  // Removing a key, then a section.
  DictSetValue(d, "One", "b", nullptr);
  EXPECT_EQ(get(d, "One", "b"), "DEF");
  DictSetValue(d, "One", nullptr, nullptr);
  EXPECT_EQ(d->text.bytes, "; comment\n[Two]\nA=2\n");
  DictFree(d);
}

TEST(IniDict, BraceValuesSpanLines) {
  IniDict *d = DictNew(0);
  DictPuts(d, "[s]\nk=pre{one\ntwo\nthree}\nafter=x\n");
  EXPECT_EQ(get(d, "s", "k"), "preonetwothree");
  EXPECT_EQ(get(d, "s", "after"), "x");
  // Replacing a brace value removes all of its lines.
  DictSetValue(d, "s", "k", "v");
  EXPECT_EQ(d->text.bytes, "[s]\nk=v\nafter=x\n");
  DictFree(d);
}

TEST(IniDict, LineLimits) {
  IniDict *d = DictNew(0);
  // Key plus value plus 2 above 1,024: stored with an empty value.
  std::string key(1020, 'k');
  DictSetValue(d, "s", key.c_str(), "abc");
  int n = 0;
  EXPECT_EQ(get(d, "s", key.c_str(), &n), "");
  EXPECT_EQ(n, 1);
  // At exactly 1,024 bytes the value is kept; a lookup answers at most 1,023 characters.
  std::string k2(10, 'x'), v2(1012, 'v');
  DictSetValue(d, "s", k2.c_str(), v2.c_str());
  EXPECT_EQ(get(d, "s", k2.c_str()), v2);
  // A long line in a loaded text is read whole; its value is cut at 1,023 on lookup.
  IniDict *e = DictNew(0);
  DictPuts(e, ("[s]\nlong=" + std::string(5000, 'L') + "\nnext=1\n").c_str());
  EXPECT_EQ(get(e, "s", "long").size(), 1023u);
  EXPECT_EQ(get(e, "s", "next"), "1");
  DictFree(e);
  DictFree(d);
}

TEST(IniDict, CapacityIsNeverPassed) {
  IniDict *d = DictNew(0);
  std::string fill(INIDICT_DEFAULT_CAPACITY, 'x');
  EXPECT_EQ(DictPuts(d, fill.c_str()), static_cast<int>(INIDICT_DEFAULT_CAPACITY));
  EXPECT_EQ(d->text.bytes.size(), INIDICT_DEFAULT_CAPACITY);
  EXPECT_EQ(DictPuts(d, "more"), -1);  // cut at the capacity
  EXPECT_EQ(d->text.bytes.size(), INIDICT_DEFAULT_CAPACITY);
  DictFree(d);

  // A change whose new text would not fit is refused and the text is kept.
  IniDict *s = DictNew(64);
  EXPECT_EQ(DictSetValue(s, "a", "k", "v"), 1);
  std::string before = s->text.bytes;
  EXPECT_EQ(DictSetValue(s, "a", "k2", std::string(100, 'v').c_str()), 0);
  EXPECT_EQ(s->text.bytes, before);
  DictFree(s);

  // A file larger than the capacity is refused; one that fits is read and written back.
  std::string path = testing::TempDir() + "inidict_file.ini";
  std::ofstream(path) << "[x]\nk=" << std::string(100, 'v') << "\n";
  IniDict *small = DictNew(50);
  EXPECT_EQ(DictLoadFile(small, path.c_str()), 0);
  EXPECT_TRUE(small->text.bytes.empty());
  IniDict *big = DictNew(0);
  EXPECT_EQ(DictLoadFile(big, path.c_str()), 1);
  EXPECT_EQ(get(big, "x", "k").size(), 100u);
  DictSetValue(big, "x", "k", "w");
  EXPECT_TRUE(big->text.modified);
  EXPECT_EQ(DictWriteFile(big, path.c_str()), 1);
  EXPECT_FALSE(big->text.modified);
  IniDictObject reread(path.c_str());
  char out[10];
  EXPECT_EQ(DictGetValue(reread.dict(), "x", "k", "", out, sizeof out), 1);
  EXPECT_STREQ(out, "w");
  DictFree(small);
  DictFree(big);
  std::remove(path.c_str());
  EXPECT_EQ(DictGetValue(nullptr, "a", "b", "", out, sizeof out), 0);
}
