// Resource sources, resource streams, menus and strings.
#include "exe/JVQRun/forms/resources.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>

#include "platform/dynlib.h"
#include "platform/utf.h"
#include "util/paths.h"
#include "util/trace.h"

namespace {

using plat::res::Entry;
using plat::res::Id;

// Newest first.
std::list<std::unique_ptr<ResSource>> &sources() {
  // The unique_ptrs keep each source at a fixed address while the list changes, so raw pointers
  // handed out stay valid until closeSource erases that source.
  static std::list<std::unique_ptr<ResSource>> s;
  return s;
}
// True while the program's own source is listed; closing it clears the flag so that ensureProgram
// can add it again.
bool g_programAdded = false;

// Runs ahead of each add and search. On an empty list the program thus goes in first, ends up
// behind later sources and is searched last.
void ensureProgram() {
  if (g_programAdded) return;
  g_programAdded = true;
  auto s = std::make_unique<ResSource>();
  s->flags = RES_MODULE;
  s->module = ObjProgramInstance();
  s->path = plat::programPath();
  sources().push_front(std::move(s));
}

ResSource *findByPath(const std::string &path) {
  for (auto &s : sources())
    if (strcasecmp(s->path.c_str(), path.c_str()) == 0) return s.get();
  return nullptr;
}

// The dot must come after the last slash, so "/a.b/file" has no extension. The ext argument is
// given without its dot.
bool hasExtension(const std::string &path, const char *ext) {
  size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return strcasecmp(path.c_str() + dot + 1, ext) == 0;
}
bool hasAnyExtension(const std::string &path) {
  size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// An empty file succeeds with an empty vector. readResult is written only once the read is
// reached, so a caller's preset value shows that the file never got that far.
bool readFile(const std::string &path, std::vector<uint8_t> &out, long *readResult) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = false;
  if (fseek(f, 0, SEEK_END) == 0) {
    long size = ftell(f);
    if (size >= 0 && fseek(f, 0, SEEK_SET) == 0) {
      out.assign(static_cast<size_t>(size), 0);
      size_t got = size ? fread(out.data(), 1, out.size(), f) : 0;
      if (readResult) *readResult = static_cast<long>(got);
      ok = got == out.size();
    }
  }
  fclose(f);
  return ok;
}

// The library file that a name stands for: the loader's own folder rule (absolute paths as they
// are, other names in the installation folder), so that a planted file is never read instead.
std::string libraryPath(const char *name) {
  std::string file = plat::libraryFileName(name);
  if (!file.empty() && file[0] == '/') return file;
  // A relative name with a folder in it gives an empty path, which ResAddModule reports as not
  // found.
  if (file.find('/') != std::string::npos) return {};
  return plat::installDir() + "/" + file;
}

// The text after "#" as a name, or as a number when it begins with a digit.
Id resourceId(const char *text, const char *caller) {
  Id id;
  if (text[0] >= '0' && text[0] <= '9') {
    char *end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    // A bad number is only traced and the lookup goes on with the digits read: "12ab" gives 12.
    if ((end && *end) || v > 0xFFFF) TraceLog(TRACE_FAIL, "_zelatoi %s:%d %s invalid int\n", caller, 0, text);
    id.ord = static_cast<WORD>(v);
    return id;
  }
  id.ordinal = false;
  // The limit of 159 counts UTF-8 bytes, not characters. callerId cuts at the same length, so a
  // long name is cut alike on both ways in.
  id.text = plat::utf8ToUtf16(std::string(text, strnlen(text, 159)));
  return id;
}

// The ordinal test must come first: a value below 0x10000 is a number in a pointer's place and
// must not be read as text.
Id callerId(const char *nameOrOrdinal) {
  if (IS_INTRESOURCE(nameOrOrdinal)) return Id::of(nameOrOrdinal);
  Id id;
  id.ordinal = false;
  id.text = plat::utf8ToUtf16(std::string(nameOrOrdinal, strnlen(nameOrOrdinal, 159)));
  return id;
}

// Module sources are looked up in the platform layer by module handle; the others are scanned in
// order and the first match wins.
const Entry *findIn(ResSource *s, const Id &name, const Id &type) {
  if (s->flags & RES_MODULE) return plat::res::find(s->module, name, type);
  for (const Entry &e : s->entries)
    if (e.type == type && e.name == name) return &e;
  return nullptr;
}

// With *where set, only that source is searched and a miss is final. Otherwise the newest source
// holding the resource wins, so a library added later hides an equal id of the program, and *where
// receives the holder.
const Entry *findEntry(ResSource **where, const Id &name, const Id &type) {
  ensureProgram();
  if (where && *where) return findIn(*where, name, type);
  for (auto &s : sources())
    if (const Entry *e = findIn(s.get(), name, type)) {
      if (where) *where = s.get();
      return e;
    }
  return nullptr;
}

// Removes the source whatever its reference count. Erasing destroys it with its entries, so Entry
// pointers found in those entries must not be used afterwards.
void closeSource(ResSource *s) {
  TraceLog(TRACE_WINDOW, "ResCloseResFile: %s\n", s->path.c_str());
  auto &list = sources();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get() == s) {
      // Has to run before the erase, which frees s.
      if (s->flags & RES_MODULE && s->module == ObjProgramInstance()) g_programAdded = false;
      list.erase(it);
      return;
    }
}

// A path already listed returns the same source with one more reference, so each successful add
// needs its own ResCloseResFile. A new source is listed only after its image has given at least
// one entry; until then the unique_ptr frees it on failure.
ResSource *addLibraryFile(const std::string &path) {
  if (ResSource *s = findByPath(path)) {
    TraceLog(TRACE_WINDOW | TRACE_FAIL, "ResAddModule: %s already registered\n", path.c_str());
    ++s->refs;
    return s;
  }
  std::vector<uint8_t> image;
  if (!ReadLibraryBundle(path, image)) {
    TraceLog(TRACE_WINDOW | TRACE_FAIL, "ResAddModule: %s not found\n", path.c_str());
    return nullptr;
  }
  auto s = std::make_unique<ResSource>();
  s->flags = RES_LIBRARY;
  s->path = path;
  if (!LoadResImage(s.get(), image.data(), image.size())) {
    TraceLog(TRACE_WINDOW | TRACE_FAIL, "ResAddModule: %s not found\n", path.c_str());
    return nullptr;
  }
  TraceLog(TRACE_WINDOW, "ResAddModule: %s\n", path.c_str());
  ResSource *raw = s.get();
  sources().push_front(std::move(s));
  return raw;
}

// ---- streams ----

constexpr uint32_t kStreamFile = 1, kStreamMemory = 2, kStreamModule = 4;

// A file stream uses only file; a memory stream uses memory, size and position. kStreamModule is
// an extra mark on memory streams, so memory is tested by bit and file by equality. position may
// lie beyond size after a seek.
struct ResStream {
  uint32_t kind = 0;
  FILE *file = nullptr;
  std::vector<uint8_t> memory;
  uint32_t size = 0, position = 0;
};

}  // namespace

HMODULE ObjProgramInstance() { return GetModuleHandle(nullptr); }

// The pointers are borrowed from the list and end with their source's closing.
std::vector<ResSource *> ResSources() {
  std::vector<ResSource *> out;
  for (auto &s : sources()) out.push_back(s.get());
  return out;
}

// A library name takes precedence and the module is then ignored.
ResSource *ResAddModule(const char *libraryName, HMODULE module) {
  ensureProgram();
  if (libraryName) {
    std::string path = libraryPath(libraryName);
    if (path.empty()) {
      TraceLog(TRACE_WINDOW | TRACE_FAIL, "ResAddModule: %s not found\n", libraryName);
      return nullptr;
    }
    return addLibraryFile(path);
  }
  if (!module) return nullptr;
  // ensureProgram has already listed the program, so passing its own module normally finds that
  // source here and raises refs from 1 to 2.
  for (auto &s : sources())
    if ((s->flags & RES_MODULE) && s->module == module) {
      TraceLog(TRACE_WINDOW | TRACE_FAIL, "ResAddModule: %s already registered\n", s->path.c_str());
      ++s->refs;
      return s.get();
    }
  auto s = std::make_unique<ResSource>();
  s->flags = RES_MODULE;
  s->module = module;
  TraceLog(TRACE_WINDOW, "ResAddModule: %s\n", s->path.c_str());
  ResSource *raw = s.get();
  sources().push_front(std::move(s));
  return raw;
}

// Libraries go to ResAddModule and share one counted source per path. A ".res" file has no such
// check: adding it twice gives two separate sources, each to be closed.
ResSource *ResAddResFile(const char *path) {
  if (!path || !*path) return nullptr;
  ensureProgram();
  if (hasExtension(path, "dll")) return ResAddModule(path, nullptr);
  std::string full = getpathStd(path, GETPATH_USER | GETPATH_SYSTEM);
  auto s = std::make_unique<ResSource>();
  s->flags = RES_FILE;
  s->path = full;
  if (!LoadResFile(s.get(), full.c_str())) {
    TraceLog(TRACE_WINDOW | TRACE_FAIL, "ResAddResFile: can't load %s\n", full.c_str());
    return nullptr;
  }
  TraceLog(TRACE_WINDOW | TRACE_FAIL, "ResAddResFile: loading %s\n", full.c_str());
  ResSource *raw = s.get();
  sources().push_front(std::move(s));
  return raw;
}

// The pointer is compared with the list before it is used, so one no longer listed is ignored. A
// source added twice has refs 2: the first close leaves 1, the second removes it.
void ResCloseResFile(ResSource *source) {
  if (!source) return;
  for (auto &s : sources())
    if (s.get() == source) {
      if (--source->refs <= 0) closeSource(source);
      // Leaves the loop at once, because closeSource may have erased the element it stands on.
      return;
    }
}

// Ignores reference counts. The next search or add lists the program again through ensureProgram.
void ResCloseAll() {
  while (!sources().empty()) closeSource(sources().front().get());
  g_programAdded = false;
}

// Parsing goes into a local vector, so a rejected image leaves the source's entries as they were.
// A valid image without entries replaces them and still returns 0.
int LoadResImage(ResSource *source, const uint8_t *data, size_t size) {
  std::string why;
  std::vector<Entry> entries;
  if (!plat::res::parse(data, size, entries, &why)) {
    TraceLog(TRACE_DRIVER, "LoadResFile: Invalid resource file\n");
    return 0;
  }
  source->entries = std::move(entries);
  return source->entries.empty() ? 0 : 1;
}

int LoadResFile(ResSource *source, const char *path) {
  std::vector<uint8_t> image;
  // Stays -1 in the trace when the file could not be opened or measured; a short read shows the
  // bytes it got.
  long got = -1;
  if (!readFile(path, image, &got)) {
    TraceLog(TRACE_DRIVER, "LoadResFile: Read error %d\n", static_cast<int>(got));
    return 0;
  }
  return LoadResImage(source, image.data(), image.size());
}

const Entry *ResFindResource(ResSource **source, const char *name, const char *type, WORD) {
  if (!name || !type) return nullptr;
  return findEntry(source, callerId(name), callerId(type));
}

// The caller owns the block and frees it with ResFreeResource. Having its own bytes, it outlives
// the closing of the source.
ResBlock *ResLoadResource(ResSource *source, const Entry *entry, uint32_t *size) {
  if (!entry) return nullptr;
  auto *b = new (std::nothrow) ResBlock;
  if (!b) return nullptr;
  b->bytes = entry->data;
  if (source && (source->flags & RES_MODULE)) source->flags |= RES_COPIES;
  if (size) *size = static_cast<uint32_t>(b->bytes.size());
  return b;
}

// The pointer leads into the block itself and ends with ResFreeResource, so unlocking has nothing
// to do.
const void *ResLockResource(ResSource *, ResBlock *block) { return block ? block->bytes.data() : nullptr; }
void ResUnlockResource(ResSource *, ResBlock *) {}
void ResFreeResource(ResSource *, ResBlock *block) { delete block; }

// The ordinal test precedes any look at name[0]. "#200" then means id 200 and "#main" the name
// main, while text without "#" is taken as a name whole.
HMENU ResLoadMenu(ResSource *source, const char *name) {
  if (!name) return nullptr;
  Id id;
  if (IS_INTRESOURCE(name)) id = Id::of(name);
  else if (name[0] == '#') id = resourceId(name + 1, "ResLoadMenu");
  else id = callerId(name);
  ResSource *where = source;
  const Entry *e = findEntry(&where, id, Id::of(MAKEINTRESOURCE(RT_MENU)));
  if (!e) return nullptr;
  std::unique_ptr<ResBlock> copy(ResLoadResource(where, e, nullptr));
  if (!copy || copy->bytes.empty()) return nullptr;
  return LoadMenuIndirect(copy->bytes.data(), copy->bytes.size());
}

int ResLoadString(ResSource *source, UINT id, char *buffer, int size, WORD) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  ResSource *where = source;
  // Strings are stored in blocks of 16, numbered from 1: id 100 is in block 100 / 16 + 1 = 7,
  // after skipping 100 % 16 = 4 strings.
  const Entry *e = findEntry(&where, Id::of(MAKEINTRESOURCE(static_cast<WORD>(id / 16 + 1))),
                             Id::of(MAKEINTRESOURCE(RT_STRING)));
  if (!e) return 0;
  const uint8_t *p = e->data.data();
  size_t n = e->data.size(), at = 0;
  // Each string is a two-byte little-endian length in UTF-16 units followed by the units, so
  // length 5 moves on 12 bytes. A step beyond the data is caught by the next length check.
  for (UINT skip = id % 16; skip > 0; --skip) {
    if (at + 2 > n) return 0;
    at += 2 + 2 * static_cast<size_t>(p[at] | (p[at + 1] << 8));
  }
  if (at + 2 > n) return 0;
  size_t len = static_cast<size_t>(p[at] | (p[at + 1] << 8));
  at += 2;
  if (at + 2 * len > n) return 0;
  std::u16string w;
  for (size_t i = 0; i < len; ++i) w += static_cast<char16_t>(p[at + 2 * i] | (p[at + 2 * i + 1] << 8));
  std::string s = plat::utf16ToUtf8(w);
  // The size is measured after conversion to UTF-8 and includes the closing zero. Text that does
  // not fit is not cut: the buffer stays empty and 0 is returned, as for an empty string.
  if (s.size() + 1 > static_cast<size_t>(size)) return 0;
  memcpy(buffer, s.c_str(), s.size() + 1);
  return static_cast<int>(s.size());
}

// ---- streams ----

void *ResStreamOpen(const char *name, const char *type, const char *) {
  // An ordinal or "#res" searches the listed sources, "file#res" only that file, and text without
  // "#" opens the file itself. The last "#" splits, so "/a#b/x.res#5" is resource 5 of
  // "/a#b/x.res".
  if (!name) return nullptr;
  ensureProgram();
  Id typeId = type ? callerId(type) : Id::of(MAKEINTRESOURCE(RT_RCDATA));
  const Entry *e = nullptr;
  ResSource *where = nullptr;
  ResSource *temporary = nullptr;
  if (IS_INTRESOURCE(name)) {
    e = findEntry(&where, Id::of(name), typeId);
  } else {
    // The name is kept whole (no fixed work area): long folder names still resolve.
    std::string text(name);
    size_t hash = text.find_last_of('#');
    if (hash == std::string::npos) {
      std::string path = getpathStd(text, GETPATH_USER | GETPATH_SYSTEM);
      FILE *f = fopen(path.c_str(), "rb");
      if (!f) return nullptr;
      auto *s = new ResStream;
      s->kind = kStreamFile;
      s->file = f;
      return s;
    }
    std::string file = text.substr(0, hash), res = text.substr(hash + 1);
    Id resId = resourceId(res.c_str(), "ResourceOpen");
    if (hash == 0) {
      e = findEntry(&where, resId, typeId);
    } else {
      if (file.empty()) return nullptr;
      // "pics#5" therefore reads resource 5 of pics.res.
      if (!hasAnyExtension(file)) file += ".res";
      if (hasExtension(file, "dll")) {
        temporary = ResAddModule(file.c_str(), nullptr);
      } else {
        std::string path = getpathStd(file, GETPATH_USER | GETPATH_SYSTEM);
        temporary = ResAddResFile(path.c_str());
      }
      if (!temporary) return nullptr;
      where = temporary;
      e = findIn(temporary, resId, typeId);
    }
  }
  ResStream *s = nullptr;
  if (e) {
    s = new ResStream;
    s->kind = kStreamMemory | ((where && (where->flags & RES_MODULE)) ? kStreamModule : 0);
    // The bytes are copied before the temporary source is closed below, since closing may free the
    // entry e points to.
    s->memory = e->data;
    s->size = static_cast<uint32_t>(s->memory.size());
  }
  // Also runs when nothing was found. If the library was listed before, this only gives back the
  // reference taken above.
  if (temporary) ResCloseResFile(temporary);
  return s;
}

int ResStreamClose(void *stream) {
  if (!stream) return -1;
  auto *s = static_cast<ResStream *>(stream);
  if (s->file) fclose(s->file);
  delete s;
  return 0;
}

int ResStreamRead(void *stream, void *buffer, int count) {
  auto *s = static_cast<ResStream *>(stream);
  if (!s || count < 0 || (!buffer && count > 0)) return -1;
  if (s->kind == kStreamFile) return static_cast<int>(fread(buffer, 1, static_cast<size_t>(count), s->file));
  if (!(s->kind & kStreamMemory)) return -1;
  // A position beyond the end counts as nothing left, which keeps the unsigned subtraction from
  // wrapping. With size 100 and position 90, asking for 20 gives 10.
  uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), s->position < s->size ? s->size - s->position : 0);
  if (n) memcpy(buffer, s->memory.data() + s->position, n);
  s->position += n;
  return static_cast<int>(n);
}

long ResStreamSeek(void *stream, long offset, int origin) {
  auto *s = static_cast<ResStream *>(stream);
  if (!s) return -1;
  if (s->kind == kStreamFile) {
    if (fseek(s->file, offset, origin) != 0) return -1;
    return ftell(s->file);
  }
  if (!(s->kind & kStreamMemory) || origin < 0 || origin > 2) return -1;
  // From the end the position is size + offset, as a file seeks: the picture readers step back
  // from the end (a PCX palette is the last 769 bytes).
  long base = origin == 0 ? 0 : origin == 1 ? static_cast<long>(s->position) : static_cast<long>(s->size);
  // With size 1000, offset -769 from the end gives 231. A rejected target leaves the position
  // unchanged.
  long to = base + offset;
  if (to < 0 || to > 0xFFFFFFFFL) return -1;  // past the end is allowed; reads there give 0
  s->position = static_cast<uint32_t>(to);
  return to;
}
