#include "platform/com/classreg.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/folders.h"
#include "platform/storelock.h"

namespace plat::com {
namespace {

// Keys and value names compare without regard to ASCII case, as in the system registry.
std::string fold(const std::string &s) {
  std::string r = s;
  for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

struct Key {
  std::string name;
  std::map<std::string, std::pair<std::string, std::string>> values;  // folded name -> (name, value)
};
using Tree = std::map<std::string, Key>;  // folded key path -> key

std::mutex &lock() {
  static std::mutex m;
  return m;
}

// Every process of the user reads and rewrites the one file: a change is a load, an edit and a
// save under the exclusive lock, so that two registering at once lose neither's keys. A read
// needs none: the save renames a whole new file over the old one.
StoreLock changeLock() { return StoreLock(ClassRegistry::filePath(), true); }

std::string escape(const std::string &s) {
  std::string r;
  for (char c : s) {
    if (c == '\\') r += "\\\\";
    else if (c == '\n') r += "\\n";
    else if (c == '\r') r += "\\r";
    else r += c;
  }
  return r;
}

std::string unescape(const std::string &s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      r += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      r += s[i];
    }
  }
  return r;
}

// A stored line that does not parse is skipped; the rest of the file still counts.
Tree load() {
  Tree t;
  std::ifstream in(ClassRegistry::filePath());
  std::string line;
  Key *cur = nullptr;
  while (std::getline(in, line)) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string name = line.substr(1, line.size() - 2);
      Key &k = t[fold(name)];
      k.name = name;
      cur = &k;
    } else if (cur && !line.empty()) {
      std::string name;
      size_t eq;
      if (line[0] == '@' && line.size() > 1 && line[1] == '=') {
        eq = 1;
      } else if (line[0] == '"') {
        size_t q = line.find("\"=", 1);
        if (q == std::string::npos) continue;
        name = line.substr(1, q - 1);
        eq = q + 1;
      } else {
        continue;
      }
      cur->values[fold(name)] = {name, unescape(line.substr(eq + 1))};
    }
  }
  return t;
}

bool save(const Tree &t) {
  std::string path = ClassRegistry::filePath();
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    for (const auto &[folded, k] : t) {
      out << '[' << k.name << "]\n";
      for (const auto &[fn, nv] : k.values) {
        if (nv.first.empty()) out << "@=" << escape(nv.second) << '\n';
        else out << '"' << nv.first << "\"=" << escape(nv.second) << '\n';
      }
    }
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

void addKey(Tree &t, const std::string &key) {
  // Parents exist whenever a child does.
  size_t pos = 0;
  while (true) {
    size_t bs = key.find('\\', pos);
    std::string part = bs == std::string::npos ? key : key.substr(0, bs);
    Key &k = t[fold(part)];
    if (k.name.empty()) k.name = part;
    if (bs == std::string::npos) break;
    pos = bs + 1;
  }
}
}  // namespace

std::string ClassRegistry::filePath() { return userConfigDir() + "/classes.reg"; }

bool ClassRegistry::createKey(const std::string &key) {
  if (key.empty()) return false;
  std::lock_guard g(lock());
  const StoreLock file = changeLock();
  Tree t = load();
  addKey(t, key);
  return save(t);
}

bool ClassRegistry::setValue(const std::string &key, const std::string &name, const std::string &value) {
  if (key.empty()) return false;
  std::lock_guard g(lock());
  const StoreLock file = changeLock();
  Tree t = load();
  addKey(t, key);
  t[fold(key)].values[fold(name)] = {name, value};
  return save(t);
}

std::optional<std::string> ClassRegistry::getValue(const std::string &key, const std::string &name) {
  std::lock_guard g(lock());
  Tree t = load();
  auto k = t.find(fold(key));
  if (k == t.end()) return std::nullopt;
  auto v = k->second.values.find(fold(name));
  if (v == k->second.values.end()) return std::nullopt;
  return v->second.second;
}

bool ClassRegistry::keyExists(const std::string &key) {
  std::lock_guard g(lock());
  Tree t = load();
  return t.count(fold(key)) != 0;
}

bool ClassRegistry::deleteTree(const std::string &key) {
  std::lock_guard g(lock());
  const StoreLock file = changeLock();
  Tree t = load();
  std::string f = fold(key);
  bool found = false;
  for (auto it = t.begin(); it != t.end();) {
    if (it->first == f || it->first.rfind(f + "\\", 0) == 0) {
      it = t.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  return found ? save(t) : false;
}

std::vector<std::string> ClassRegistry::subKeys(const std::string &key) {
  std::lock_guard g(lock());
  Tree t = load();
  std::vector<std::string> r;
  std::string prefix = fold(key) + "\\";
  for (const auto &[f, k] : t)
    if (f.rfind(prefix, 0) == 0 && f.find('\\', prefix.size()) == std::string::npos)
      r.push_back(k.name.substr(prefix.size()));
  return r;
}

}  // namespace plat::com
