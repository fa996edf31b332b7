// The rewrite engine's JSON values: reference-counted nodes, objects whose members iterate in
// byte-trie order (a key after every longer key that begins with it), a recursive-descent parser
// with [line:column] messages, a compact writer, and the value classes over them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <string_view>

enum {
  JSON_NULL = 1,
  JSON_BOOL = 2,
  JSON_INT = 3,
  JSON_NUMBER = 4,
  JSON_STRING = 5,
  JSON_ARRAY = 6,
  JSON_OBJECT = 7,
};

// Longest string value or member name after unescaping.
constexpr size_t JSON_MAX_STRING = 0x20000;
// Keys longer than this are stored and found but never iterated, written or counted.
constexpr size_t JSON_MAX_ITER_KEY = 1024;
// Deepest nesting of arrays and objects a document may have; deeper ones are refused, so a
// hostile file cannot exhaust the stack.
constexpr int JSON_MAX_DEPTH = 512;

// Trie order: bytewise ascending (unsigned), and a key that is a prefix of another comes after it.
struct JsonTrieLess {
  bool operator()(const std::string &a, const std::string &b) const;
};

// Small blocks (up to JSON_POOL_MAX bytes) for nodes, short strings, small arrays and object
// members: per-thread free lists over slabs that live as long as the process, so a parse costs no
// allocator call per node. A block may be freed on any thread, with the size it was asked with.
constexpr size_t JSON_POOL_MAX = 128;
void *json_pool_alloc(size_t size);  // nullptr when out of memory
void json_pool_free(void *block, size_t size);
// Pool blocks in use, counted in address-sanitizer builds (where free blocks are also poisoned);
// -1 in other builds.
long json_pool_live();

template <typename T>
struct JsonPoolAllocator {
  using value_type = T;
  JsonPoolAllocator() = default;
  template <typename U>
  JsonPoolAllocator(const JsonPoolAllocator<U> &) {}
  T *allocate(size_t n) {
    size_t bytes = n * sizeof(T);
    void *p = bytes <= JSON_POOL_MAX ? json_pool_alloc(bytes) : ::operator new(bytes);
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, size_t n) {
    size_t bytes = n * sizeof(T);
    if (bytes <= JSON_POOL_MAX) json_pool_free(p, bytes);
    else ::operator delete(p);
  }
  template <typename U>
  bool operator==(const JsonPoolAllocator<U> &) const { return true; }
};

struct json_value;
using json_members = std::map<std::string, json_value *, JsonTrieLess,
                              JsonPoolAllocator<std::pair<const std::string, json_value *>>>;

struct json_value {
  int32_t kind = JSON_NULL;
  union {
    int32_t boolean;
    int32_t integer;
    float number;
    char *text;
    json_value **items;
    json_members *members;
  };
  int32_t capacity = 0;  // array slots; for a string the pooled block size of its text, 0 when not pooled
  int32_t length = 0;
  int32_t refs = 1;
};

struct json_buffer {
  char *text = nullptr;
  int32_t capacity = 0;
  int32_t length = 0;
};

// The shared null node: never counted or freed.
json_value *json_null();
json_value *json_new_bool(bool v);
json_value *json_new_int(int32_t v);
json_value *json_new_number(float v);
json_value *json_new_string(std::string_view v);
json_value *json_new_array(int32_t slots = 10);
json_value *json_new_object();
// Adds or drops a reference; the null node answers -1.
int json_addref(json_value *v);
int json_release(json_value *v);

// Arrays: index 0 <= i < length only. Appending takes over the caller's reference.
bool json_array_append(json_value *a, json_value *item);
json_value *json_array_get(const json_value *a, int32_t i);
bool json_array_remove(json_value *a, int32_t i);
bool json_array_replace(json_value *a, int32_t i, json_value *item);
// Objects: setting takes over the reference and releases a value stored under the key before.
void json_object_set(json_value *o, std::string_view key, json_value *v);
json_value *json_object_get(const json_value *o, std::string_view key);
bool json_object_remove(json_value *o, std::string_view key);
// Members in trie order, skipping keys longer than JSON_MAX_ITER_KEY.
void json_object_foreach(const json_value *o, const std::function<void(const std::string &, json_value *)> &f);
int json_object_count(const json_value *o);

// Buffers.
bool json_buffer_init(json_buffer *b, int32_t capacity);
void json_buffer_free(json_buffer *b);
bool json_buffer_append(json_buffer *b, const char *text, size_t length);
bool json_buffer_append_char(json_buffer *b, char c);
bool json_buffer_printf(json_buffer *b, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Parsing. A failed parse gives nothing and leaves the message in json_error(). Each parse has its
// own reader state; only the message and the streaming buffer are kept per thread.
json_value *json_parse_text(const char *text);
// The whole byte range; a NUL byte inside it is an error, not an early end.
json_value *json_parse_bytes(const char *data, size_t length);
json_value *json_parse_file(const char *path);
void json_begin();
bool json_add(const char *text, size_t length);
json_value *json_end();
const char *json_error();
void json_clear_error();
void json_set_options(int options);  // bit 0: comments allowed

// Writing: compact JSON text. Strings are written in full; bytes of 0x80 and above are UTF-8 and
// pass unchanged.
bool json_write(json_buffer *b, const json_value *v);
std::string json_to_text(const json_value *v);
// A structural copy (the whole tree, new nodes; the null stays shared).
json_value *json_deep_copy(const json_value *v);

// ---- value classes ------------------------------------------------------------------------
class ZelJSValue {
 public:
  ZelJSValue();  // null
  explicit ZelJSValue(json_value *adopted);  // takes over one reference
  static ZelJSValue share(json_value *v);    // adds a reference
  ZelJSValue(const ZelJSValue &o);
  ZelJSValue(ZelJSValue &&o) noexcept;
  ZelJSValue &operator=(const ZelJSValue &o);
  ZelJSValue &operator=(ZelJSValue &&o) noexcept;
  ~ZelJSValue();

  static ZelJSValue fromBool(bool v) { return ZelJSValue(json_new_bool(v)); }
  static ZelJSValue fromInt(int32_t v) { return ZelJSValue(json_new_int(v)); }
  static ZelJSValue fromNumber(float v) { return ZelJSValue(json_new_number(v)); }
  static ZelJSValue fromString(std::string_view v) { return ZelJSValue(json_new_string(v)); }
  static ZelJSValue newArray() { return ZelJSValue(json_new_array()); }
  static ZelJSValue newObject() { return ZelJSValue(json_new_object()); }
  static const ZelJSValue &nullValue();

  int kind() const { return m_v->kind; }
  bool isNull() const { return m_v->kind == JSON_NULL; }
  bool isBool() const { return m_v->kind == JSON_BOOL; }
  bool isInt() const { return m_v->kind == JSON_INT; }
  bool isNumber() const { return m_v->kind == JSON_NUMBER; }
  bool isString() const { return m_v->kind == JSON_STRING; }
  bool isArray() const { return m_v->kind == JSON_ARRAY; }
  bool isObject() const { return m_v->kind == JSON_OBJECT; }

  bool asBool(bool def = false) const { return isBool() ? m_v->boolean != 0 : def; }
  int32_t asInt(int32_t def = 0) const { return isInt() ? m_v->integer : def; }
  float asNumber(float def = 0) const;
  std::string asString(const std::string &def = std::string()) const;
  const char *c_str() const { return isString() ? m_v->text : ""; }

  // Arrays and objects.
  int size() const;
  ZelJSValue at(int i) const;
  ZelJSValue get(std::string_view key) const;
  bool has(std::string_view key) const;
  void set(std::string_view key, const ZelJSValue &v);
  void append(const ZelJSValue &v);
  void setAt(int i, const ZelJSValue &v);  // replaces below the length, else appends
  void remove(std::string_view key);
  void forEach(const std::function<void(const std::string &, const ZelJSValue &)> &f) const;

  ZelJSValue getPath(std::string_view path) const;
  ZelJSValue setPath(std::string_view path, const ZelJSValue &v);
  bool removePath(std::string_view path);

  bool parseFile(const char *path);  // keeps the old value on failure
  bool parseText(const char *text);
  std::string toJSON() const { return json_to_text(m_v); }
  ZelJSValue deepCopy() const { return ZelJSValue(json_deep_copy(m_v)); }
  json_value *raw() const { return m_v; }
  bool same(const ZelJSValue &o) const { return m_v == o.m_v; }

 private:
  json_value *m_v;
};

class ZelJSValueArray : public ZelJSValue {
 public:
  ZelJSValueArray() : ZelJSValue(json_new_array()) {}
};

class ZelJSValueObject : public ZelJSValue {
 public:
  ZelJSValueObject() : ZelJSValue(json_new_object()) {}
};
