// JSON nodes, the parser and the writer.
#include "te/tecontrol/rewrite/json.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "util/sanitizer.h"
#include "util/trace.h"
#include "util/utf8.h"

// ---- nodes ------------------------------------------------------------------------------------
bool JsonTrieLess::operator()(const std::string &a, const std::string &b) const {
  // Only the common length is compared, byte by byte as unsigned values, so UTF-8 keys come after
  // ASCII ones. The keys a, ab, abc and b are ordered abc, ab, a, b; equal keys give false both
  // ways, as a map needs.
  size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0;
  // One is a prefix of the other: the longer key comes first, as a trie reports a node's own
  // member after all of its descendants.
  return a.size() > b.size();
}

#ifdef ZEL_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>

#include <atomic>
#endif

namespace {
// Class c holds blocks of (c + 1) * 16 bytes: sizes 1 to 16 use class 0, 17 to 32 class 1. Larger
// sizes than the last class go to malloc.
constexpr size_t kPoolGrain = 16, kPoolClasses = JSON_POOL_MAX / kPoolGrain, kSlabBytes = 64 * 1024;

// The link lies in the free block's own first bytes, so the free lists need no extra memory.
struct FreeBlock {
  FreeBlock *next;
};
// One list head per size class and thread, which lets allocation and release work without a lock.
// A block freed on another thread joins that thread's list.
thread_local FreeBlock *t_pool[kPoolClasses] = {};

// Every slab, kept for the life of the process: blocks move between threads' free lists, so a
// slab can never be known to be unused.
std::mutex g_slabLock;
// Allocated once and never deleted, so code that runs during static destruction can still reach
// it.
std::vector<void *> &slabs() {
  static auto *v = new std::vector<void *>;
  return *v;
}

#ifdef ZEL_ADDRESS_SANITIZER
// Under the address sanitizer a free block is poisoned (a use after free is reported) and the
// blocks in use are counted (a leak of nodes shows in json_pool_live).
std::atomic<long> g_live{0};
void poison(void *p, size_t size) { ASAN_POISON_MEMORY_REGION(p, size); }
void unpoison(void *p, size_t size) { ASAN_UNPOISON_MEMORY_REGION(p, size); }
#else
void poison(void *, size_t) {}
void unpoison(void *, size_t) {}
#endif

// Cuts a new slab into blocks of one class and puts them on this thread's list. For 48-byte blocks
// a slab gives 1365, and the last 16 bytes stay unused.
bool refill(size_t cls) {
  size_t size = (cls + 1) * kPoolGrain;
  char *slab = static_cast<char *>(std::malloc(kSlabBytes));
  if (!slab) return false;
  {
    // Only the shared slab list needs the lock; the free list filled below belongs to this thread.
    std::lock_guard<std::mutex> lock(g_slabLock);
    slabs().push_back(slab);
  }
  for (size_t off = 0; off + size <= kSlabBytes; off += size) {
    auto *b = reinterpret_cast<FreeBlock *>(slab + off);
    b->next = t_pool[cls];
    t_pool[cls] = b;
    poison(b, size);
  }
  return true;
}
}  // namespace

// Returns uninitialised memory, or null when out of memory. A size of 0 gets a block of the
// smallest class.
void *json_pool_alloc(size_t size) {
  size_t cls = size ? (size - 1) / kPoolGrain : 0;
  if (cls >= kPoolClasses) return std::malloc(size);
  if (!t_pool[cls] && !refill(cls)) return nullptr;
  FreeBlock *b = t_pool[cls];
  // The link is part of the poisoned block, so the block must be unpoisoned before next is read.
  unpoison(b, (cls + 1) * kPoolGrain);
  t_pool[cls] = b->next;
#ifdef ZEL_ADDRESS_SANITIZER
  ++g_live;
#endif
  return b;
}

// The size must be the one given to json_pool_alloc: nothing is stored in the block, so the size
// alone tells the class and whether the memory came from the pool or from malloc.
void json_pool_free(void *block, size_t size) {
  if (!block) return;
  size_t cls = size ? (size - 1) / kPoolGrain : 0;
  if (cls >= kPoolClasses) {
    std::free(block);
    return;
  }
  auto *b = static_cast<FreeBlock *>(block);
  b->next = t_pool[cls];
  t_pool[cls] = b;
  // Must come after the link is written, because writing to a poisoned block would itself be
  // reported.
  poison(b, (cls + 1) * kPoolGrain);
#ifdef ZEL_ADDRESS_SANITIZER
  --g_live;
#endif
}

// Counts pool blocks in use over all threads: nodes, and also pooled strings, slots and member
// tables. Blocks from malloc are not counted. Without the sanitizer there is no count, and the
// result is -1.
long json_pool_live() {
#ifdef ZEL_ADDRESS_SANITIZER
  return g_live.load();
#else
  return -1;
#endif
}

namespace {
// The one null node of the process. json_addref and json_release know it by its address and leave
// its count alone, so it is never freed however often it is released.
json_value g_null = [] {
  json_value v;
  v.kind = JSON_NULL;
  v.integer = 0;
  v.refs = 1;
  return v;
}();

json_value *newNode(int kind) {
  void *p = json_pool_alloc(sizeof(json_value));
  if (!p) return nullptr;
  auto *v = new (p) json_value;
  v->kind = kind;
  v->integer = 0;
  return v;
}

void freeNode(json_value *v) { json_pool_free(v, sizeof(json_value)); }

// Array slots: pooled while they fit a block.
json_value **newItems(int32_t slots) {
  size_t bytes = static_cast<size_t>(slots) * sizeof(json_value *);
  void *p = bytes <= JSON_POOL_MAX ? json_pool_alloc(bytes) : std::malloc(bytes);
  if (p) std::memset(p, 0, bytes);
  return static_cast<json_value **>(p);
}
// The slot count must be the one the block was allocated with, since the size decides between the
// pool and malloc just as in newItems.
void freeItems(json_value **items, int32_t slots) {
  size_t bytes = static_cast<size_t>(slots) * sizeof(json_value *);
  if (bytes <= JSON_POOL_MAX) json_pool_free(items, bytes);
  else std::free(items);
}
}  // namespace

json_value *json_null() { return &g_null; }

json_value *json_new_bool(bool b) {
  json_value *v = newNode(JSON_BOOL);
  if (v) v->boolean = b ? 1 : 0;
  return v;
}

json_value *json_new_int(int32_t i) {
  json_value *v = newNode(JSON_INT);
  if (v) v->integer = i;
  return v;
}

json_value *json_new_number(float f) {
  json_value *v = newNode(JSON_NUMBER);
  if (v) v->number = f;
  return v;
}

json_value *json_new_string(std::string_view s) {
  json_value *v = newNode(JSON_STRING);
  if (!v) return nullptr;
  size_t bytes = s.size() + 1;
  bool pooled = bytes <= JSON_POOL_MAX;
  v->text = static_cast<char *>(pooled ? json_pool_alloc(bytes) : std::malloc(bytes));
  if (!v->text) {
    freeNode(v);
    return nullptr;
  }
  // The capacity doubles as the mark of origin that json_release reads: the block size for pooled
  // text, 0 for malloc. The text "abc" takes 4 bytes with its terminator, so capacity is 4 and
  // length 3.
  v->capacity = pooled ? static_cast<int32_t>(bytes) : 0;
  if (!s.empty()) std::memcpy(v->text, s.data(), s.size());
  v->text[s.size()] = 0;
  v->length = static_cast<int32_t>(s.size());
  return v;
}

json_value *json_new_array(int32_t slots) {
  json_value *v = newNode(JSON_ARRAY);
  if (!v) return nullptr;
  // json_array_append grows by doubling and keeps a slot free, so the capacity must start above
  // zero.
  if (slots < 2) slots = 2;
  v->items = newItems(slots);
  if (!v->items) {
    freeNode(v);
    return nullptr;
  }
  v->capacity = slots;
  return v;
}

json_value *json_new_object() {
  json_value *v = newNode(JSON_OBJECT);
  if (!v) return nullptr;
  void *m = json_pool_alloc(sizeof(json_members));
  if (!m) {
    freeNode(v);
    return nullptr;
  }
  // Constructed in place on a pool block, which is why json_release calls the destructor by hand
  // before giving the block back.
  v->members = new (m) json_members;
  return v;
}

// Returns the new count, or -1 for a null pointer and for the shared null node, neither of which
// is counted.
int json_addref(json_value *v) {
  if (!v || v == &g_null) return -1;
  return ++v->refs;
}

// Drops one reference and returns how many remain. At zero the children are released first, then
// the storage, then the node, so the recursion goes as deep as the tree.
int json_release(json_value *v) {
  if (!v || v == &g_null) return -1;
  if (--v->refs > 0) return v->refs;
  switch (v->kind) {
    case JSON_STRING:
      if (v->capacity > 0) json_pool_free(v->text, static_cast<size_t>(v->capacity));
      else std::free(v->text);
      break;
    case JSON_ARRAY:
      for (int32_t i = 0; i < v->length; ++i) json_release(v->items[i]);
      freeItems(v->items, v->capacity);
      break;
    case JSON_OBJECT:
      for (auto &m : *v->members) json_release(m.second);
      v->members->~json_members();
      json_pool_free(v->members, sizeof(json_members));
      break;
    default:
      break;
  }
  freeNode(v);
  return 0;
}

// On success the array takes over the caller's reference. On false the caller still owns the item
// and must release it, as the parser and json_deep_copy do.
bool json_array_append(json_value *a, json_value *item) {
  if (!a || a->kind != JSON_ARRAY || !item) return false;
  // Keep at least one free slot: grow when the new length reaches the capacity.
  if (a->length + 1 >= a->capacity) {
    if (a->capacity > INT32_MAX / 2) return false;
    int32_t cap = a->capacity * 2;
    json_value **t;
    // Only a block that came from malloc may go to realloc, so this repeats the size test of
    // newItems. A pooled block is copied by hand, and its replacement may be either kind.
    if (static_cast<size_t>(a->capacity) * sizeof(json_value *) > JSON_POOL_MAX) {
      t = static_cast<json_value **>(std::realloc(a->items, static_cast<size_t>(cap) * sizeof(json_value *)));
    } else {
      t = newItems(cap);
      if (t) {
        std::memcpy(t, a->items, static_cast<size_t>(a->length) * sizeof(json_value *));
        freeItems(a->items, a->capacity);
      }
    }
    // Neither path has freed the old slots when allocation fails, so the array stays usable with
    // its former contents.
    if (!t) return false;
    a->items = t;
    a->capacity = cap;
  }
  a->items[a->length++] = item;
  return true;
}

// The result is borrowed: no reference is added, so the caller needs json_addref to keep it beyond
// the element's removal or the array's release.
json_value *json_array_get(const json_value *a, int32_t i) {
  if (!a || a->kind != JSON_ARRAY || i < 0 || i >= a->length) return nullptr;
  return a->items[i];
}

bool json_array_remove(json_value *a, int32_t i) {
  if (!a || a->kind != JSON_ARRAY || i < 0 || i >= a->length) return false;
  json_release(a->items[i]);
  // Closes the gap so the order is kept: removing index 1 of 4 moves two pointers down. The
  // capacity does not shrink.
  std::memmove(a->items + i, a->items + i + 1, static_cast<size_t>(a->length - i - 1) * sizeof(json_value *));
  --a->length;
  return true;
}

bool json_array_replace(json_value *a, int32_t i, json_value *item) {
  if (!a || a->kind != JSON_ARRAY || i < 0 || i >= a->length || !item) return false;
  // The old element is released first, so the item needs a reference of its own even if it is the
  // very node stored at i. The array takes that reference over on success only.
  json_release(a->items[i]);
  a->items[i] = item;
  return true;
}

// Takes over the reference to v in every case, including failure, where v is released. Callers
// must not release it afterwards, unlike with json_array_append.
void json_object_set(json_value *o, std::string_view key, json_value *v) {
  if (!o || o->kind != JSON_OBJECT || !v) {
    json_release(v);
    return;
  }
  // try_emplace leaves an existing member alone, so for a duplicate key the old value is released
  // and the new one put in its place.
  auto [it, fresh] = o->members->try_emplace(std::string(key), v);
  if (!fresh) {
    json_release(it->second);
    it->second = v;
  }
}

// The result is borrowed, as from json_array_get; null means the key is absent or o is not an
// object.
json_value *json_object_get(const json_value *o, std::string_view key) {
  if (!o || o->kind != JSON_OBJECT) return nullptr;
  auto it = o->members->find(std::string(key));
  return it == o->members->end() ? nullptr : it->second;
}

bool json_object_remove(json_value *o, std::string_view key) {
  if (!o || o->kind != JSON_OBJECT) return false;
  auto it = o->members->find(std::string(key));
  if (it == o->members->end()) return false;
  json_release(it->second);
  o->members->erase(it);
  return true;
}

// Keys longer than JSON_MAX_ITER_KEY are passed over, though json_object_get still finds them.
// Members come in JsonTrieLess order. The callback must not remove the member it is called for, as
// the loop still stands on it.
void json_object_foreach(const json_value *o, const std::function<void(const std::string &, json_value *)> &f) {
  if (!o || o->kind != JSON_OBJECT) return;
  for (auto &m : *o->members)
    if (m.first.size() <= JSON_MAX_ITER_KEY) f(m.first, m.second);
}

// Counts what json_object_foreach reports, so the number can be lower than that of the stored
// members.
int json_object_count(const json_value *o) {
  int n = 0;
  json_object_foreach(o, [&](const std::string &, json_value *) { ++n; });
  return n;
}

// ---- buffers ----------------------------------------------------------------------------------
bool json_buffer_init(json_buffer *b, int32_t capacity) {
  // Whatever the buffer held is freed first, so text must already be null or a block from malloc;
  // an uninitialised pointer would be passed to free.
  json_buffer_free(b);
  if (capacity < 16) capacity = 16;
  b->text = static_cast<char *>(std::malloc(static_cast<size_t>(capacity)));
  if (!b->text) return false;
  b->text[0] = 0;
  b->capacity = capacity;
  b->length = 0;
  return true;
}

void json_buffer_free(json_buffer *b) {
  std::free(b->text);
  b->text = nullptr;
  b->capacity = b->length = 0;
}

// Keeps the text zero-terminated and starts an empty buffer by itself. On false the former text is
// unchanged. The source must not lie within this buffer, since growing may move it.
bool json_buffer_append(json_buffer *b, const char *text, size_t length) {
  if (!b->text && !json_buffer_init(b, 1024)) return false;
  size_t need = static_cast<size_t>(b->length) + length + 1;
  if (need > static_cast<size_t>(INT32_MAX)) return false;
  if (need > static_cast<size_t>(b->capacity)) {
    // Doubles until the text and its terminator fit: capacity 16 with 10 bytes used and 30 more
    // needs 41 and becomes 64. Cutting to INT32_MAX still leaves enough, since need was checked
    // against that limit above.
    size_t cap = static_cast<size_t>(b->capacity);
    while (cap < need) cap *= 2;
    if (cap > static_cast<size_t>(INT32_MAX)) cap = static_cast<size_t>(INT32_MAX);
    char *t = static_cast<char *>(std::realloc(b->text, cap));
    if (!t) return false;
    b->text = t;
    b->capacity = static_cast<int32_t>(cap);
  }
  if (length) std::memcpy(b->text + b->length, text, length);
  b->length += static_cast<int32_t>(length);
  b->text[b->length] = 0;
  return true;
}

bool json_buffer_append_char(json_buffer *b, char c) { return json_buffer_append(b, &c, 1); }

bool json_buffer_printf(json_buffer *b, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  // The first vsnprintf only measures and uses up its argument list, so the second pass needs a
  // copy made beforehand.
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return false;
  }
  std::string tmp(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(tmp.data(), tmp.size(), format, ap2);
  va_end(ap2);
  return json_buffer_append(b, tmp.data(), static_cast<size_t>(n));
}

// ---- parser -----------------------------------------------------------------------------------
namespace {
thread_local std::string t_error;
// Bit 1 lets skipWs accept comments. The setting belongs to the thread and holds for its later
// parses until json_set_options changes it.
thread_local int t_options = 0;
thread_local json_buffer t_stream;
thread_local bool t_streaming = false;

void setError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void setError(const char *format, ...) {
  if (!t_error.empty()) return;  // the first error of a parse is the one kept
  char msg[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  t_error = msg;
}

// Recursive descent over text that needs no terminator, since at() gives 0 past the end. value,
// array, object and scalar take the index of their first byte and set last to that of their final
// byte; the caller goes on at last + 1. A null result means failure, and last is then not to be
// used.
struct Reader {
  const char *t;
  size_t n;
  int line = 1;
  size_t lineStart = 0;
  int depth = 0;

  unsigned char at(size_t i) const { return i < n ? static_cast<unsigned char>(t[i]) : 0; }
  // Columns start at 1 and count bytes, so a two-byte UTF-8 letter moves the column by two.
  int col(size_t i) const { return static_cast<int>(i - lineStart) + 1; }

  size_t skipWs(size_t i) {
    for (;;) {
      unsigned char c = at(i);
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
      } else if (c == '\n') {
        ++line;
        lineStart = ++i;
      } else if ((t_options & 1) && c == '/' && at(i + 1) == '*') {
        // Block comments nest, so an inner end mark closes only the inner level. An unclosed
        // comment runs to the end of the text, and the caller then meets the end of input.
        int level = 1;
        i += 2;
        while (level > 0 && i < n) {
          if (at(i) == '/' && at(i + 1) == '*') {
            ++level, i += 2;
          } else if (at(i) == '*' && at(i + 1) == '/') {
            --level, i += 2;
          } else {
            if (at(i) == '\n') ++line, lineStart = i + 1;
            ++i;
          }
        }
      } else if ((t_options & 1) && c == '/' && at(i + 1) == '/') {
        while (i < n && at(i) != '\n') ++i;
      } else {
        return i;
      }
    }
  }

  // Reads four hex digits in either case, or gives -1 if one is not a digit: 00e9 gives 233.
  static int hex4(const unsigned char *p) {
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      int c = p[k], d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // Unescapes t[b, e) (between the quotes). 0: fine; 1: too long; -1: escape error (recorded).
  int unescape(size_t b, size_t e, std::string &out) {
    out.clear();
    if (!std::memchr(t + b, '\\', e - b)) {
      // The limit applies to the decoded bytes, so a text with escapes may be longer in the source
      // than JSON_MAX_STRING.
      if (e - b > JSON_MAX_STRING) return 1;
      out.assign(t + b, e - b);
      return 0;
    }
    for (size_t i = b; i < e; ++i) {
      unsigned char c = at(i);
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
      } else {
        size_t bs = i;
        unsigned char d = at(++i);
        switch (d) {
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            unsigned char q[4] = {at(i + 1), at(i + 2), at(i + 3), at(i + 4)};
            // i stands on the u, so i + 4 < e keeps all four digits inside the quotes.
            int v = i + 4 < e ? hex4(q) : -1;
            if (v < 0) {
              setError("Syntax error [%d:%d]: Malformed UTF-16 character escape sequence.", line, col(bs));
              return -1;
            }
            i += 4;
            int32_t cp = v;
            if (v >= 0xD800 && v <= 0xDFFF) {
              int w = -1;
              if (i + 6 < e && at(i + 1) == '\\' && at(i + 2) == 'u') {
                unsigned char r[4] = {at(i + 3), at(i + 4), at(i + 5), at(i + 6)};
                w = hex4(r);
              }
              if (v <= 0xDBFF && w >= 0xDC00 && w <= 0xDFFF) {
                // Each half carries ten bits: D83D and DE00 give 3D shifted to F400, with 200
                // added F600, and with 10000 added 1F600, all in hex. If the second half does not
                // fit, only the first is consumed and the next escape is decoded by itself.
                cp = (((v - 0xD800) << 10) | (w - 0xDC00)) + 0x10000;
                i += 6;
              } else {
                cp = 0xFFFD;  // a lone half of a pair has no UTF-8 form
              }
            }
            // A zero code point is refused as an escape, just as document() refuses a raw NUL
            // byte.
            if (cp == 0) {
              setError("Decode Error [%d:%d]: Illegal character specified in UTF-16 character escape sequence.", line,
                       col(bs));
              return -1;
            }
            char u[5];
            int len = CodepointToUtf8(cp, u);
            out.append(u, static_cast<size_t>(len));
            break;
          }
          // Covers the quote, the backslash and the slash. An unknown escape is no error either:
          // backslash q gives q.
          default:
            out.push_back(static_cast<char>(d));
            break;
        }
      }
      if (out.size() > JSON_MAX_STRING) return 1;
    }
    return 0;
  }

  // Letters and bytes from 0x80 up belong to a token, so a misspelt word is reported whole and not
  // by its first letter.
  static bool isTokenByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
           c == '.' || c >= 0x80;
  }

  // A sign and leading zeros are allowed: +007 is the integer 7.
  static bool isInteger(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  }

  // Accepts more than standard JSON: .5, 1. and 2.5f pass, and 1f is a number although 1 is an
  // integer. An exponent without digits fails, as does a lone dot.
  static bool isFloat(std::string_view s) {
    size_t i = 0, n = s.size();
    auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    bool leadDot = false;
    if (i < n && s[i] == '.') leadDot = true, ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
    if (!leadDot && i < n && s[i] == '.') {
      ++i;
      while (digit(i)) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
      if (!digit(i)) return false;
      while (digit(i)) ++i;
    }
    if (i < n && (s[i] == 'f' || s[i] == 'F')) ++i;
    return i == n;
  }

  // Finds the end of the token first and decides afterwards what it is. Quoted stretches are taken
  // in whole, so blanks, commas and brackets inside them do not end the token.
  json_value *scalar(size_t start, size_t &last) {
    size_t i = start;
    bool quoted = false;
    for (;;) {
      unsigned char c = at(i);
      if (i >= n) break;
      if (quoted) {
        // A raw control character ends the token inside the quotes, so a string value with an
        // unescaped tab or newline fails as an illegal literal.
        if (c < 0x20) break;
        if (c == '\\') {
          if (i + 1 >= n || at(i + 1) < 0x20) {
            ++i;
            break;
          }
          i += 2;
          continue;
        }
        if (c == '"') quoted = false;
        ++i;
        continue;
      }
      if (c == '"') {
        quoted = true;
        ++i;
        continue;
      }
      if (!isTokenByte(c)) break;
      ++i;
    }
    last = i - 1;
    std::string_view tok(t + start, i - start);
    if (isInteger(tok)) {
      size_t k = (tok[0] == '+' || tok[0] == '-') ? 1 : 0;
      bool negative = tok[0] == '-';
      long long v = 0;
      bool saturated = false;
      for (; k < tok.size(); ++k) {
        v = v * 10 + (tok[k] - '0');
        // 2147483648 itself is let through because its negative is a valid int32: -2147483648 is
        // kept, while the positive number becomes 2147483647 below. Stopping at the first larger
        // value also keeps v from overflowing on long digit runs.
        if (v > 2147483648LL) {
          saturated = true;
          break;
        }
      }
      if (negative) v = -v;
      saturated = saturated || v > INT32_MAX || v < INT32_MIN;
      if (saturated) {
        v = (tok[0] == '-') ? INT32_MIN : INT32_MAX;
        TraceLog(TRACE_MACRO, "%s: integer [%.*s] saturated to %lld at [%d:%d]\n", "json_parse",
                 static_cast<int>(tok.size() > 64 ? 64 : tok.size()), tok.data(), v, line, col(start));
      }
      return json_new_int(static_cast<int32_t>(v));
    }
    if (isFloat(tok)) {
      std::string s(tok);
      if (s.back() == 'f' || s.back() == 'F') s.pop_back();
      double d = std::strtod(s.c_str(), nullptr);
      float f = static_cast<float>(d);
      if (std::isinf(f) || std::isnan(d)) {
        // Infinity has no JSON form, so a number such as 1e39 is kept as the largest float with
        // its sign.
        f = d < 0 ? -FLT_MAX : FLT_MAX;
        TraceLog(TRACE_MACRO, "%s: number [%s] out of range, kept as %g at [%d:%d]\n", "json_parse", s.c_str(),
                 static_cast<double>(f), line, col(start));
      } else if (static_cast<double>(f) != d) {
        // Counts significant digits, without leading zeros or the exponent. 0.1 is inexact too but
        // has one digit and is not traced; 0.123456789 has nine and is.
        size_t digits = 0;
        for (char ch : s) {
          if (ch == 'e' || ch == 'E') break;
          if (ch >= '0' && ch <= '9' && (digits || ch != '0')) ++digits;
        }
        if (digits > 7)
          TraceLog(TRACE_MACRO, "%s: number [%s] rounded to single precision %.9g at [%d:%d]\n", "json_parse",
                   s.c_str(), static_cast<double>(f), line, col(start));
      }
      return json_new_number(f);
    }
    if (tok == "true" || tok == "false") return json_new_bool(tok == "true");
    // The shared null node, not a null pointer, so callers can tell a parsed null from a failure.
    if (tok == "null") return json_null();
    if (tok.size() >= 2 && tok[0] == '"') {
      // The first unescaped closing quote must be the token's last byte.
      size_t k = 1;
      while (k < tok.size() && tok[k] != '"') k += tok[k] == '\\' ? 2 : 1;
      // If something follows the closing quote, as in "ab"c, the token falls through to the
      // illegal literal error.
      if (k == tok.size() - 1) {
        std::string out;
        int r = unescape(start + 1, start + k, out);
        if (r < 0) return nullptr;
        if (r > 0) {
          setError("Syntax error [%d:%d]: Illegal literal [%s].", line, col(start), "string too long");
          return nullptr;
        }
        json_value *v = json_new_string(out);
        if (!v) setError("Error: %s", "out of memory");
        return v;
      }
    }
    // Anything else, including the joke literals some files carry, is not a value.
    if (tok.size() > 131071)
      setError("Syntax error [%d:%d]: Illegal literal [%s].", line, col(start), "invalid literal (too long)");
    else
      setError("Syntax error [%d:%d]: Illegal literal [%s].", line, col(start), std::string(tok).c_str());
    return nullptr;
  }

  json_value *value(size_t start, size_t &last) {
    unsigned char c = at(start);
    if (start >= n) {
      setError("Syntax error [%d:%d]: Unexpected EOF.", line, col(start));
      return nullptr;
    }
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '"' || c == '-' ||
        c == '+' || c == '.' || c >= 0x80)
      return scalar(start, last);
    if (c == '[' || c == '{') {
      // depth counts the arrays and objects now open. The limit bounds the recursion here, and
      // with it that of json_release, writeValue and json_deep_copy on parsed trees.
      if (depth >= JSON_MAX_DEPTH) {
        setError("Syntax error [%d:%d]: Nesting deeper than %d levels.", line, col(start), JSON_MAX_DEPTH);
        return nullptr;
      }
      ++depth;
      json_value *v = c == '[' ? array(start, last) : object(start, last);
      --depth;
      return v;
    }
    setError("Syntax error [%d:%d]: Illegal token \"%c\".", line, col(start), c);
    return nullptr;
  }

  json_value *array(size_t start, size_t &last) {
    json_value *a = json_new_array(10);
    if (!a) {
      setError("Error: %s", "out of memory");
      return nullptr;
    }
    size_t i = skipWs(start + 1);
    if (at(i) == ']' && i < n) {
      last = i;
      return a;
    }
    for (;;) {
      size_t e;
      json_value *item = value(i, e);
      if (!item) break;
      if (!json_array_append(a, item)) {
        // The failed append did not take the item over, so it is released here; the array and its
        // earlier items are released after the loop.
        json_release(item);
        setError("Error: %s", "out of memory");
        break;
      }
      i = skipWs(e + 1);
      unsigned char c = at(i);
      if (i >= n) {
        setError("Syntax error [%d:%d]: Unexpected EOF.", line, col(i));
        break;
      }
      if (c == ',') {
        // The next turn must find a value, so a trailing comma in an array is reported as an
        // illegal token at the closing bracket.
        i = skipWs(i + 1);
        continue;
      }
      if (c == ']') {
        last = i;
        return a;
      }
      setError("Syntax error [%d:%d]: Unexpected token \"%c\", expected \"%c\" or \"%c\".", line, col(i), c, ',',
               ']');
      break;
    }
    json_release(a);
    return nullptr;
  }

  json_value *object(size_t start, size_t &last) {
    json_value *o = json_new_object();
    if (!o) {
      setError("Error: %s", "out of memory");
      return nullptr;
    }
    size_t i = skipWs(start + 1);
    if (at(i) == '}' && i < n) {
      last = i;
      return o;
    }
    std::string name;
    for (;;) {
      unsigned char c = at(i);
      if (c != '"' || i >= n) {
        if (c == '}' && i < n)
          setError("Syntax error [%d:%d]: Expected data structure member, possible trailing comma.", line, col(i));
        else
          setError("Syntax error [%d:%d]: Object member names must be strings.", line, col(i));
        break;
      }
      size_t q = i + 1;
      while (q < n && at(q) != '"') q += at(q) == '\\' ? 2 : 1;
      if (q >= n) {
        setError("Syntax error [%d:%d]: Object member names must be strings.", line, col(i));
        break;
      }
      // Names are decoded before they are stored, so two spellings of one name, plain and escaped,
      // count as duplicates.
      int r = unescape(i + 1, q, name);
      if (r < 0) break;
      if (r > 0) {
        setError("Syntax error [%d:%d]: Object member names must be strings.", line, col(i));
        break;
      }
      // A name may hold raw newlines; keep the line count right.
      for (size_t k = i + 1; k < q; ++k)
        if (at(k) == '\n') ++line, lineStart = k + 1;
      i = skipWs(q + 1);
      if (at(i) != ':' || i >= n) {
        setError("Syntax error [%d:%d]: Unexpected token \"%c\", expected \"%c\".", line, col(i), at(i), ':');
        break;
      }
      i = skipWs(i + 1);
      size_t e;
      json_value *v = value(i, e);
      if (!v) break;
      // The member table takes over the reference to v, so releasing o on a later error also frees
      // the values read so far.
      auto [slot, fresh] = o->members->try_emplace(std::move(name), v);
      if (!fresh) {  // a later duplicate replaces the earlier one
        json_release(slot->second);
        slot->second = v;
      }
      name.clear();
      i = skipWs(e + 1);
      c = at(i);
      if (i >= n) {
        setError("Syntax error [%d:%d]: Unexpected EOF.", line, col(i));
        break;
      }
      if (c == ',') {
        i = skipWs(i + 1);
        continue;
      }
      if (c == '}') {
        last = i;
        return o;
      }
      setError("Syntax error [%d:%d]: Unexpected token \"%c\", expected \"%c\" or \"%c\".", line, col(i), c, ',',
               '}');
      break;
    }
    json_release(o);
    return nullptr;
  }

  json_value *document() {
    // setError keeps the first message, so without clearing here an error from an earlier parse
    // would hide the new one.
    t_error.clear();
    const void *nul = n ? std::memchr(t, 0, n) : nullptr;
    if (nul) {
      // Locate the NUL for the message; the text before it is not parsed as if it were all.
      size_t at0 = static_cast<size_t>(static_cast<const char *>(nul) - t);
      for (size_t k = 0; k < at0; ++k)
        if (t[k] == '\n') ++line, lineStart = k + 1;
      setError("Syntax error [%d:%d]: NUL byte in the text.", line, col(at0));
      return nullptr;
    }
    size_t i = skipWs(0);
    size_t last;
    json_value *v = value(i, last);
    if (!v) return nullptr;
    // Just one value is allowed; blanks, and comments if enabled, may follow it. Anything else
    // releases the finished value and fails.
    i = skipWs(last + 1);
    if (i < n) {
      setError("Syntax error [%d:%d]: Illegal trailing characters at token \"%c\".", line, col(i), at(i));
      json_release(v);
      return nullptr;
    }
    return v;
  }
};

// Files larger than this are refused before they are read into memory.
constexpr long kMaxFileBytes = 256L << 20;
}  // namespace

json_value *json_parse_bytes(const char *data, size_t length) {
  // A null pointer is read as an empty text, which fails with the end-of-input error.
  Reader r{data ? data : "", data ? length : 0};
  return r.document();
}

json_value *json_parse_text(const char *text) { return json_parse_bytes(text, text ? std::strlen(text) : 0); }

json_value *json_parse_file(const char *path) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    if (t_error.empty()) setError("Error: %s", std::strerror(errno ? errno : ENOENT));
    return nullptr;
  }
  std::string text;
  char piece[4095];
  size_t got;
  bool tooLarge = false;
  while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) {
    // Checked before the append, so the text held never exceeds the limit; a file of exactly
    // kMaxFileBytes passes.
    if (text.size() + got > static_cast<size_t>(kMaxFileBytes)) {
      tooLarge = true;
      break;
    }
    text.append(piece, got);
  }
  std::fclose(f);
  if (tooLarge) {
    // Cleared first, because setError would otherwise keep an older message.
    t_error.clear();
    setError("Error: %s", "file too large");
    return nullptr;
  }
  return json_parse_bytes(text.data(), text.size());
}

// Starts the sequence json_begin, json_add as often as needed, json_end, all on one thread because
// the buffer is thread-local. Text from an unfinished sequence is dropped.
void json_begin() {
  json_buffer_free(&t_stream);
  json_buffer_init(&t_stream, 1024);
  t_streaming = true;
}

bool json_add(const char *text, size_t length) {
  if (!t_streaming) {
    t_error.clear();
    setError("Error: Illegal call to function [%s] without calling [json_begin] first.", "json_add");
    return false;
  }
  return json_buffer_append(&t_stream, text, length);
}

json_value *json_end() {
  if (!t_streaming) {
    t_error.clear();
    setError("Error: Illegal call to function [%s] without calling [json_begin] first.", "json_end");
    return nullptr;
  }
  // The reader works directly on the buffer, so it is freed only after the parse; the nodes hold
  // their own copies. A failed parse ends the sequence as well.
  json_value *v = json_parse_bytes(t_stream.text, static_cast<size_t>(t_stream.length));
  json_buffer_free(&t_stream);
  t_streaming = false;
  return v;
}

const char *json_error() { return t_error.c_str(); }
void json_clear_error() { t_error.clear(); }
void json_set_options(int options) { t_options = options; }

// ---- writer -----------------------------------------------------------------------------------
namespace {
// The quoted text is put together first and appended in one call, so a failed append adds no part
// of it.
bool writeString(json_buffer *b, const char *s, size_t n) {
  std::string out;
  out.reserve(n + 2);
  out.push_back('"');
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          char e[8];
          std::snprintf(e, sizeof e, "\\u%04x", c);
          out += e;
        } else {
          out.push_back(static_cast<char>(c));  // UTF-8 passes as it is
        }
    }
  }
  out.push_back('"');
  return json_buffer_append(b, out.data(), out.size());
}

bool writeValue(json_buffer *b, const json_value *v) {
  switch (v->kind) {
    case JSON_BOOL:
      return json_buffer_printf(b, "%s", v->boolean ? "true" : "false");
    case JSON_INT:
      return json_buffer_printf(b, "%d", v->integer);
    case JSON_NUMBER:
      if (!std::isfinite(v->number)) return json_buffer_printf(b, "null");
      if (v->number == 0) return json_buffer_printf(b, "0");  // "-0" would read back as the integer 0 anyway
      // %g keeps six significant digits, so 0.1234567 is written as 0.123457, and 1.0 as 1, which
      // reads back as an integer.
      return json_buffer_printf(b, "%g", static_cast<double>(v->number));
    case JSON_STRING:
      return writeString(b, v->text, static_cast<size_t>(v->length));
    case JSON_ARRAY: {
      if (!json_buffer_append_char(b, '[')) return false;
      for (int32_t i = 0; i < v->length; ++i) {
        if (i && !json_buffer_append_char(b, ',')) return false;
        if (!writeValue(b, v->items[i])) return false;
      }
      return json_buffer_append_char(b, ']');
    }
    case JSON_OBJECT: {
      if (!json_buffer_append_char(b, '{')) return false;
      bool first = true, ok = true;
      // json_object_foreach cannot be stopped early, so after a failure ok turns the remaining
      // calls into no-ops. Keys it passes over for their length are not written.
      json_object_foreach(v, [&](const std::string &k, json_value *m) {
        if (!ok) return;
        if (!first) ok = json_buffer_append_char(b, ',');
        first = false;
        ok = ok && writeString(b, k.data(), k.size()) && json_buffer_append_char(b, ':') && writeValue(b, m);
      });
      return ok && json_buffer_append_char(b, '}');
    }
    default:
      return json_buffer_printf(b, "null");
  }
}
}  // namespace

// Appends to what the buffer already holds. On failure the partial text is cut off by restoring
// the length; the pointer and capacity stay as they are, since growing may have moved the block.
bool json_write(json_buffer *b, const json_value *v) {
  if (!v) return false;
  json_buffer saved = *b;
  int32_t len = b->length;
  if (!writeValue(b, v)) {
    // Leave the buffer as it was.
    if (b->text) {
      b->length = len;
      b->text[len] = 0;
    }
    (void)saved;
    return false;
  }
  return true;
}

// An empty result means failure: every value, even an empty string or array, writes at least one
// character.
std::string json_to_text(const json_value *v) {
  json_buffer b;
  if (!json_buffer_init(&b, 256)) return std::string();
  std::string out;
  if (json_write(&b, v)) out.assign(b.text, static_cast<size_t>(b.length));
  json_buffer_free(&b);
  return out;
}

json_value *json_deep_copy(const json_value *v) {
  if (!v) return nullptr;
  switch (v->kind) {
    case JSON_BOOL: return json_new_bool(v->boolean != 0);
    case JSON_INT: return json_new_int(v->integer);
    case JSON_NUMBER: return json_new_number(v->number);
    case JSON_STRING: return json_new_string(std::string_view(v->text, static_cast<size_t>(v->length)));
    case JSON_ARRAY: {
      // With two slots to spare, the appends below never have to grow the array.
      json_value *a = json_new_array(v->length + 2);
      if (!a) return nullptr;
      for (int32_t i = 0; i < v->length; ++i) {
        json_value *c = json_deep_copy(v->items[i]);
        if (!c || !json_array_append(a, c)) {
          // c may be null here, which json_release ignores.
          json_release(c);
          json_release(a);
          return nullptr;
        }
      }
      return a;
    }
    case JSON_OBJECT: {
      json_value *o = json_new_object();
      if (!o) return nullptr;
      // Walks the table itself and not json_object_foreach, so members with very long keys are
      // copied too.
      for (auto &m : *v->members) {
        json_value *c = json_deep_copy(m.second);
        if (!c) {
          json_release(o);
          return nullptr;
        }
        json_object_set(o, m.first, c);
      }
      return o;
    }
    // Null is not duplicated; the copy refers to the same shared node.
    default: return json_null();
  }
}
