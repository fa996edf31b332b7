/*
 * Keeps the user's tree and the machine's tree in one text file each and carries out the registry
 * calls on them. No tree stays in memory between calls: withTree checks the handle, locks the
 * store, loads and parses the file, finds the handle's key by its path and runs the call's lambda
 * on it. When a changing lambda succeeds and reports a change, the whole tree is saved before the
 * lock is released. Handles live in a separate table under its own mutex, so a key can vanish
 * while handles to it are still open.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/folders.h"
#include "platform/storelock.h"
#include "platform/asciicase.h"

namespace plat {

// What a handle points to. It holds no pointer into a tree, because each call builds a new tree;
// the path is looked up again every time.
struct RegKeyObject {
  bool machine = false;
  std::string path;  // "\"-separated, as created; empty for a root
  DWORD access = KEY_ALL_ACCESS;
};

namespace {

// The roots live outside g_handles and are recognised by address alone, so closing one frees
// nothing.
RegKeyObject g_userRoot{false, "", KEY_ALL_ACCESS};
RegKeyObject g_machineRoot{true, "", KEY_ALL_ACCESS};

constexpr const char *kMagic = "NORVANE-REGISTRY 1";
constexpr const char *kFileName = "registry.dat";
constexpr const char *kDefaultMachineDir = "/etc/norvane";

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};
// A key stores its full path and no link to its parent or children. Those relations are worked out
// from the path text with parentOf.
struct Key {
  std::string path;
  std::vector<Value> values;
};
// One root's tree: keys in creation order, the root key (empty path) always first.
struct Tree {
  std::vector<Key> keys;
};

// The handles given out; a handle not in this set (closed, or never given) is refused.
std::mutex g_handlesMutex;
// The object's address is both the map key and the handle. The unique_ptr keeps that address fixed
// until RegCloseKey erases the entry.
std::map<const RegKeyObject *, std::unique_ptr<RegKeyObject>> g_handles;


// A sub-key path checked and joined to a key's path: no empty component, none too long.
std::optional<std::string> joinPath(const std::string &base, std::string_view sub) {
  if (sub.empty()) return base;
  size_t start = 0;
  while (true) {
    size_t end = sub.find('\\', start);
    std::string_view part =
        sub.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty part means a leading, trailing or doubled separator: "A\" splits into "A" and ""
    // and is refused. The length bound applies to one component, not to the joined path.
    if (part.empty() || part.size() > REG_MAX_NAME) return std::nullopt;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Under a root there is no separator to add; a path that began with one would have an empty
  // first component and parse would refuse it.
  return base.empty() ? std::string(sub) : base + "\\" + std::string(sub);
}

// Cuts off the last component: "A\B\C" gives "A\B", and "A" gives the empty path of the root. The
// root's path also gives itself, so code that looks for children must leave the root out.
std::string parentOf(const std::string &path) {
  size_t p = path.rfind('\\');
  return p == std::string::npos ? std::string() : path.substr(0, p);
}

// The result points into t.keys and becomes invalid as soon as a key is added or erased there.
Key *findKey(Tree &t, std::string_view path) {
  for (Key &k : t.keys)
    if (sameNameNoCase(k.path, path)) return &k;
  return nullptr;
}

Value *findValue(Key &k, std::string_view name) {
  for (Value &v : k.values)
    if (sameNameNoCase(v.name, name)) return &v;
  return nullptr;
}

std::string fileOf(bool machine) {
  if (!machine) return userConfigDir() + "/" + kFileName;
  std::string dir = getEnv("ZEL_MACHINE_REGISTRY_DIR").value_or(kDefaultMachineDir);
  return dir + "/" + kFileName;
}

// ---- file form: a magic line, then "K <hex path>" lines each followed by its
// "V <hex name> <type> <hex data>" lines.

std::string toHex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned so that one above 0x7F does not become negative and index
  // outside digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An odd length or a character that is not a hex digit fails. On failure *out may already hold the
// first bytes, so the caller must discard it.
bool fromHex(std::string_view hex, std::string *out) {
  if (hex.size() % 2) return false;
  out->clear();
  out->reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

// Hex keeps spaces, line feeds and zero bytes in names or data from breaking the line form. A key
// "Soft" with a value "n" of type 4 and bytes 01 00 00 00 becomes "K 536f6674" and then "V 6e 4
// 01000000". The root's line is "K " with nothing after it.
std::string serialise(const Tree &t) {
  std::string out = std::string(kMagic) + "\n";
  for (const Key &k : t.keys) {
    out += "K " + toHex(k.path) + "\n";
    for (const Value &v : k.values)
      out += "V " + toHex(v.name) + " " + std::to_string(v.type) + " " + toHex(v.data) + "\n";
  }
  return out;
}

// Parses a whole file; any malformed line makes the whole file damaged (nothing half-read).
bool parse(std::string_view text, Tree *t) {
  t->keys.clear();
  size_t pos = 0;
  auto nextLine = [&](std::string_view *line) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return false;  // every line ends in a line feed
    *line = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  std::string_view line;
  if (!nextLine(&line) || line != kMagic) return false;
  while (nextLine(&line)) {
    // The root's line is exactly two characters long, so a length of 2 must pass.
    if (line.size() < 2 || line[1] != ' ') return false;
    std::string_view rest = line.substr(2);
    if (line[0] == 'K') {
      Key k;
      if (!fromHex(rest, &k.path)) return false;
      // Joining to an empty base serves only to apply the component rules that callers' paths must
      // also meet.
      if (!k.path.empty() && !joinPath("", k.path)) return false;
      // Names compare without case, so "A" and "a" in one file are duplicates. Lookups would only
      // ever reach the first of them.
      if (findKey(*t, k.path)) return false;
      t->keys.push_back(std::move(k));
    } else if (line[0] == 'V') {
      // A value belongs to the last key line before it, so one ahead of every key has no owner.
      if (t->keys.empty()) return false;
      // The fields are split at the first two spaces. An empty name or empty data leaves an empty
      // field but keeps its space, so such a value still parses.
      size_t s1 = rest.find(' ');
      if (s1 == std::string_view::npos) return false;
      size_t s2 = rest.find(' ', s1 + 1);
      if (s2 == std::string_view::npos) return false;
      Value v;
      std::string_view type = rest.substr(s1 + 1, s2 - s1 - 1);
      // Ten digits are enough for the largest DWORD, 4294967295, and cannot overflow n. A larger
      // ten-digit number is caught by the range test after the loop.
      if (type.empty() || type.size() > 10) return false;
      unsigned long long n = 0;
      for (char c : type) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
      }
      if (n > 0xFFFFFFFFull) return false;
      v.type = static_cast<DWORD>(n);
      if (!fromHex(rest.substr(0, s1), &v.name) || v.name.size() > REG_MAX_NAME) return false;
      if (!fromHex(rest.substr(s2 + 1), &v.data) || v.data.size() > REG_MAX_VALUE) return false;
      if (findValue(t->keys.back(), v.name)) return false;
      t->keys.back().values.push_back(std::move(v));
    } else {
      return false;
    }
  }
  // nextLine also stops at text without a final line feed and leaves pos in front of it. This test
  // turns such a cut-off file into a damaged one.
  if (pos != text.size()) return false;
  // A file without a root line gets an empty root at the front, while a root line further down is
  // refused. Callers can therefore count on finding the root.
  if (t->keys.empty() || !t->keys.front().path.empty()) {
    if (findKey(*t, "")) return false;
    t->keys.insert(t->keys.begin(), Key{});
  }
  return true;
}

// Reads a store: a missing file is an empty tree; a damaged or oversized one is ERROR_BADDB.
DWORD load(const std::string &file, Tree *t) {
  // Set up first so that a missing file already leaves a usable tree with just the root. An
  // existing file of no bytes is different: it lacks the magic line and counts as damaged.
  t->keys.assign(1, Key{});
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  std::string text;
  char buf[65536];
  DWORD rc = ERROR_SUCCESS;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = ERROR_ACCESS_DENIED;
      break;
    }
    if (n == 0) break;
    // Tested before appending, so memory use stays bounded whatever the size of the file.
    if (text.size() + static_cast<size_t>(n) > REG_MAX_FILE) {
      rc = ERROR_BADDB;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (rc != ERROR_SUCCESS) return rc;
  if (!parse(text, t)) return ERROR_BADDB;
  return ERROR_SUCCESS;
}

// Writes the whole tree to a temporary file in the same folder and renames it over the store.
DWORD save(const std::string &file, const Tree &t, bool machine) {
  // The temporary file must be in the store's own folder, because rename replaces a file in one
  // step only within a file system.
  std::string dir = file.substr(0, file.rfind('/'));
  if (!makeDirs(dir, machine ? 0755 : 0700)) return ERROR_ACCESS_DENIED;
  std::string tmpl = file + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  // mkostemp writes the chosen name into this buffer and needs it to end in a zero byte.
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return ERROR_ACCESS_DENIED;
  // The user's values may hold secrets: only the user reads that file.
  ::fchmod(fd, machine ? 0644 : 0600);
  std::string text = serialise(t);
  bool ok = true;
  // A write may take only part of the text, so the loop goes on from the bytes already done.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the store's name
  // on an incomplete file.
  if (ok && ::fsync(fd) != 0) ok = false;
  // The descriptor is closed on failure too, and an error reported by close also stops the rename.
  // The old store then stays as it was.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(name.data(), file.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(name.data());
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

bool isRoot(HKEY key) { return key == &g_userRoot || key == &g_machineRoot; }

// Looks the pointer up without following it, so a stale or invented handle can be tested.
bool validHandle(HKEY key) {
  if (!key) return false;
  if (isRoot(key)) return true;
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  return g_handles.find(key) != g_handles.end();
}

// The address is taken before the object moves into the map, since obj is null afterwards.
HKEY newHandle(bool machine, std::string path, DWORD access) {
  auto obj = std::make_unique<RegKeyObject>(RegKeyObject{machine, std::move(path), access});
  HKEY h = obj.get();
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  g_handles.emplace(h, std::move(obj));
  return h;
}

// Runs an operation on the tree of a handle's root: read-only operations under a shared lock,
// changing ones under the exclusive lock and followed by a rewrite when they succeed.
template <typename F>
DWORD withTree(HKEY key, bool change, F &&op) {
  if (!validHandle(key)) return ERROR_INVALID_HANDLE;
  std::string file = fileOf(key->machine);
  std::string dir = file.substr(0, file.rfind('/'));
  // A change creates the folder before locking, because the lock is taken only where the folder
  // exists.
  if (change && !makeDirs(dir, key->machine ? 0755 : 0700)) return ERROR_ACCESS_DENIED;
  std::optional<StoreLock> lock;
  // A reader without a folder takes no lock, and load then gives the empty tree. A reader that
  // fails to get the lock carries on, since rename shows it either the old file or the new one. A
  // change must hold the lock, or it could overwrite another process's work.
  if (dirExists(dir)) {
    lock.emplace(file, change);
    if (change && !lock->held()) return ERROR_ACCESS_DENIED;
  }
  Tree t;
  if (DWORD rc = load(file, &t); rc != ERROR_SUCCESS) return rc;
  Key *self = findKey(t, key->path);
  // The key was deleted after the handle was opened. If a key with the same path is created again,
  // the handle works again.
  if (!self) return ERROR_KEY_DELETED;
  bool changed = false;
  DWORD rc = op(t, *self, changed);
  // The lock is still held here, so loading, changing and saving form one step for other lock
  // holders. An operation that fails, or that leaves changed false, writes nothing.
  if (rc == ERROR_SUCCESS && change && changed) rc = save(file, t, key->machine);
  return rc;
}

}  // namespace

const HKEY HKEY_CURRENT_USER = &g_userRoot;
const HKEY HKEY_LOCAL_MACHINE = &g_machineRoot;

// Reads only the machine flag, so a handle to any open key gives the file of its root. Null gives
// the user's file.
std::string registryFileOf(HKEY root) { return fileOf(root && root->machine); }

LONG RegOpenKeyEx(HKEY key, std::string_view subKey, DWORD, DWORD access, HKEY *result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  DWORD rc = withTree(key, false, [&](Tree &t, Key &self, bool &) -> DWORD {
    std::optional<std::string> p = joinPath(self.path, subKey);
    if (!p) return ERROR_INVALID_PARAMETER;
    Key *k = findKey(t, *p);
    if (!k) return ERROR_FILE_NOT_FOUND;
    // The stored spelling is kept rather than the caller's, so opening "soft" yields the path
    // "Soft" if the key was created that way.
    path = k->path;
    return ERROR_SUCCESS;
  });
  // The access asked for is only recorded here; later calls on the new handle test its bits.
  if (rc == ERROR_SUCCESS) *result = newHandle(key->machine, std::move(path), access);
  return static_cast<LONG>(rc);
}

LONG RegCreateKeyEx(HKEY key, std::string_view subKey, DWORD access, HKEY *result, DWORD *disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  DWORD how = REG_OPENED_EXISTING_KEY;
  DWORD rc = withTree(key, true, [&](Tree &t, Key &self, bool &changed) -> DWORD {
    std::optional<std::string> p = joinPath(self.path, subKey);
    if (!p) return ERROR_INVALID_PARAMETER;
    // An existing key is just opened: the right to create is not needed and the file is not
    // rewritten.
    if (Key *k = findKey(t, *p)) {
      path = k->path;
      return ERROR_SUCCESS;
    }
    if (!(key->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // Missing parents are created with it, from the top down.
    std::vector<std::string> missing;
    // Climbs until a key exists. With only "A" present, "A\B\C" collects "A\B\C" and then "A\B",
    // and the reversed loop adds "A\B" first. From the first push_back on, self may dangle and
    // must not be used.
    for (std::string q = *p; !q.empty() && !findKey(t, q); q = parentOf(q)) missing.push_back(q);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) t.keys.push_back(Key{*it, {}});
    path = *p;
    how = REG_CREATED_NEW_KEY;
    changed = true;
    return ERROR_SUCCESS;
  });
  if (rc == ERROR_SUCCESS) {
    *result = newHandle(key->machine, std::move(path), access);
    if (disposition) *disposition = how;
  }
  return static_cast<LONG>(rc);
}

// Touches only the handle table; the key and its file stay as they are. A null or already removed
// handle is refused.
LONG RegCloseKey(HKEY key) {
  if (isRoot(key)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  auto it = g_handles.find(key);
  if (it == g_handles.end()) return ERROR_INVALID_HANDLE;
  g_handles.erase(it);
  return ERROR_SUCCESS;
}

LONG RegDeleteKey(HKEY key, std::string_view subKey) {
  // An empty path would mean the handle's own key, which for a root handle would remove the root
  // that each tree must have.
  if (subKey.empty()) return ERROR_INVALID_PARAMETER;
  return static_cast<LONG>(withTree(key, true, [&](Tree &t, Key &self, bool &changed) -> DWORD {
    if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    std::optional<std::string> p = joinPath(self.path, subKey);
    if (!p) return ERROR_INVALID_PARAMETER;
    Key *k = findKey(t, *p);
    if (!k) return ERROR_FILE_NOT_FOUND;
    // Only direct children need checking, because keys are created together with their missing
    // parents.
    for (const Key &other : t.keys)
      if (sameNameNoCase(parentOf(other.path), k->path) && !other.path.empty()) return ERROR_ACCESS_DENIED;
    t.keys.erase(t.keys.begin() + (k - t.keys.data()));
    changed = true;
    return ERROR_SUCCESS;
  }));
}

LONG RegDeleteValue(HKEY key, std::string_view name) {
  return static_cast<LONG>(withTree(key, true, [&](Tree &, Key &self, bool &changed) -> DWORD {
    if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    Value *v = findValue(self, name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    // The pointer's distance from the start of the vector is the value's index.
    self.values.erase(self.values.begin() + (v - self.values.data()));
    changed = true;
    return ERROR_SUCCESS;
  }));
}

LONG RegQueryValueEx(HKEY key, std::string_view name, DWORD *type, BYTE *data, DWORD *size) {
  // With data and size both null the call still works, as a test for existence or to fetch the
  // type.
  if (data && !size) return ERROR_INVALID_PARAMETER;
  return static_cast<LONG>(withTree(key, false, [&](Tree &, Key &self, bool &) -> DWORD {
    if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    Value *v = findValue(self, name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    // Set before the size test, so the type is known even when the result is ERROR_MORE_DATA.
    if (type) *type = v->type;
    DWORD need = static_cast<DWORD>(v->data.size());
    if (data) {
      if (*size < need) {
        *size = need;
        return ERROR_MORE_DATA;
      }
      std::memcpy(data, v->data.data(), need);
    }
    if (size) *size = need;
    return ERROR_SUCCESS;
  }));
}

LONG RegSetValueEx(HKEY key, std::string_view name, DWORD type, const BYTE *data, DWORD size) {
  // These are the limits parse applies, so no value is stored that would make the file count as
  // damaged when read back. Null data is accepted for size 0.
  if (name.size() > REG_MAX_NAME || size > REG_MAX_VALUE || (size && !data)) return ERROR_INVALID_PARAMETER;
  return static_cast<LONG>(withTree(key, true, [&](Tree &, Key &self, bool &changed) -> DWORD {
    if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    Value *v = findValue(self, name);
    // A new value goes to the end. An existing one keeps its position and the spelling of its
    // name; only type and data are replaced.
    if (!v) {
      self.values.push_back(Value{std::string(name), type, {}});
      v = &self.values.back();
    }
    v->type = type;
    v->data.assign(reinterpret_cast<const char *>(data), size);
    changed = true;
    return ERROR_SUCCESS;
  }));
}

LONG RegEnumKeyEx(HKEY key, DWORD index, std::string *name) {
  if (!name) return ERROR_INVALID_PARAMETER;
  return static_cast<LONG>(withTree(key, false, [&](Tree &t, Key &self, bool &) -> DWORD {
    if (!(key->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    DWORD seen = 0;
    for (const Key &k : t.keys) {
      // The root is skipped because parentOf gives it itself as parent. For self "A", the key
      // "A\B" matches, but "A\B\C" has the parent "A\B" and does not.
      if (k.path.empty() || !sameNameNoCase(parentOf(k.path), self.path)) continue;
      // seen counts matching children only. Deleting a sub-key moves the later ones down by one,
      // so a caller that deletes while enumerating should go from the highest index down.
      if (seen++ == index) {
        *name = k.path.substr(k.path.rfind('\\') == std::string::npos ? 0 : k.path.rfind('\\') + 1);
        return ERROR_SUCCESS;
      }
    }
    return ERROR_NO_MORE_ITEMS;
  }));
}

LONG RegEnumValue(HKEY key, DWORD index, std::string *name, DWORD *type) {
  if (!name) return ERROR_INVALID_PARAMETER;
  return static_cast<LONG>(withTree(key, false, [&](Tree &, Key &self, bool &) -> DWORD {
    if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    // Indexes follow the order in the vector, so deleting a value shifts those after it.
    if (index >= self.values.size()) return ERROR_NO_MORE_ITEMS;
    *name = self.values[index].name;
    if (type) *type = self.values[index].type;
    return ERROR_SUCCESS;
  }));
}

}  // namespace plat
