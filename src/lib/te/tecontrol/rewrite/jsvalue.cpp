// The value classes: shared nodes with value semantics, member access and dotted paths.
#include <cstdlib>

#include "te/tecontrol/rewrite/json.h"

// Wraps reference-counted nodes in handles that own one reference each; copying a handle shares
// the node, so a change made through one shows in the others. Reads return shared handles, and
// writes add a reference first because the json_ setters take one over. Dotted paths are walked
// recursively, one segment per call, with all-digit segments taken as array indexes.
ZelJSValue::ZelJSValue() : m_v(json_null()) {}
ZelJSValue::ZelJSValue(json_value *adopted) : m_v(adopted ? adopted : json_null()) {}
ZelJSValue ZelJSValue::share(json_value *v) {
  json_addref(v);
  return ZelJSValue(v);
}
ZelJSValue::ZelJSValue(const ZelJSValue &o) : m_v(o.m_v) { json_addref(m_v); }
// The source is left on the shared null node, not nullptr, because kind() and the other readers
// use m_v without a check.
ZelJSValue::ZelJSValue(ZelJSValue &&o) noexcept : m_v(o.m_v) { o.m_v = json_null(); }
ZelJSValue &ZelJSValue::operator=(const ZelJSValue &o) {
  if (this != &o) {
    json_addref(o.m_v);
    json_release(m_v);
    m_v = o.m_v;
  }
  return *this;
}
ZelJSValue &ZelJSValue::operator=(ZelJSValue &&o) noexcept {
  if (this != &o) {
    json_release(m_v);
    m_v = o.m_v;
    o.m_v = json_null();
  }
  return *this;
}
ZelJSValue::~ZelJSValue() { json_release(m_v); }

const ZelJSValue &ZelJSValue::nullValue() {
  static const ZelJSValue v;
  return v;
}

float ZelJSValue::asNumber(float def) const {
  if (isNumber()) return m_v->number;
  // A float holds integers exactly only up to 2^24, so 16777217 comes back as 16777216.
  if (isInt()) return static_cast<float>(m_v->integer);
  return def;
}

std::string ZelJSValue::asString(const std::string &def) const {
  return isString() ? std::string(m_v->text, static_cast<size_t>(m_v->length)) : def;
}

int ZelJSValue::size() const {
  if (isArray()) return m_v->length;
  // Members with keys longer than JSON_MAX_ITER_KEY are not counted, though get() still finds
  // them.
  if (isObject()) return json_object_count(m_v);
  return 0;
}

ZelJSValue ZelJSValue::at(int i) const { return share(json_array_get(m_v, i)); }
ZelJSValue ZelJSValue::get(std::string_view key) const { return share(json_object_get(m_v, key)); }
// A member that holds JSON null is present here, while get() answers null both for it and for a
// missing key.
bool ZelJSValue::has(std::string_view key) const { return json_object_get(m_v, key) != nullptr; }

void ZelJSValue::set(std::string_view key, const ZelJSValue &v) {
  if (!isObject()) return;
  json_addref(v.m_v);
  json_object_set(m_v, key, v.m_v);
}

void ZelJSValue::append(const ZelJSValue &v) {
  if (!isArray()) return;
  json_addref(v.m_v);
  // A failed append has not taken the reference over, so it is given back here.
  if (!json_array_append(m_v, v.m_v)) json_release(v.m_v);
}

void ZelJSValue::setAt(int i, const ZelJSValue &v) {
  if (!isArray()) return;
  if (i >= 0 && i < m_v->length) {
    json_addref(v.m_v);
    json_array_replace(m_v, i, v.m_v);
  } else {
    // A negative index also ends up here, and index 7 on an array of length 3 is stored at 3.
    append(v);
  }
}

void ZelJSValue::remove(std::string_view key) { json_object_remove(m_v, key); }

void ZelJSValue::forEach(const std::function<void(const std::string &, const ZelJSValue &)> &f) const {
  json_object_foreach(m_v, [&](const std::string &k, json_value *v) { f(k, share(v)); });
}

namespace {
void splitPath(std::string_view path, std::string_view &head, std::string_view &rest) {
  // "a.b.c" gives "a" and "b.c"; "a" and "a." both give an empty rest, so a trailing dot is
  // ignored.
  size_t dot = path.find('.');
  head = path.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int toIndex(std::string_view s) {
  long long v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    // Stopping here keeps v from overflowing on long digit strings; 2147483648 gives 2147483647.
    if (v > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int>(v);
}
}  // namespace

ZelJSValue ZelJSValue::getPath(std::string_view path) const {
  std::string_view head, rest;
  splitPath(path, head, rest);
  if (head.empty()) return ZelJSValue();
  ZelJSValue next;
  // The spelling of the segment decides the lookup, so an object member named "5" cannot be
  // reached by path.
  if (allDigits(head)) {
    if (!isArray()) return ZelJSValue();
    next = at(toIndex(head));
  } else {
    if (!isObject()) return ZelJSValue();
    next = get(head);
  }
  if (rest.empty()) return next;
  return next.getPath(rest);
}

ZelJSValue ZelJSValue::setPath(std::string_view path, const ZelJSValue &v) {
  std::string_view head, rest;
  splitPath(path, head, rest);
  if (head.empty()) return ZelJSValue();
  bool index = allDigits(head);
  // The null node is shared, so this handle is rebound to a new container; other handles that were
  // null stay null.
  if (isNull()) *this = index ? newArray() : newObject();
  if (index ? !isArray() : !isObject()) return ZelJSValue();
  auto store = [&](const ZelJSValue &x) {
    if (index)
      setAt(toIndex(head), x);
    else
      set(head, x);
  };
  if (rest.empty()) {
    store(v);
    return v;
  }
  ZelJSValue next = index ? at(toIndex(head)) : get(head);
  if (next.isNull()) {
    std::string_view h2, r2;
    splitPath(rest, h2, r2);
    // The next segment picks the kind of the missing container: for "a.0.b" an array goes under
    // "a". It is stored before the recursion, and next shares its node, so deeper writes land in
    // the tree.
    next = allDigits(h2) ? newArray() : newObject();
    store(next);
  }
  return next.setPath(rest, v);
}

bool ZelJSValue::removePath(std::string_view path) {
  std::string_view head, rest;
  splitPath(path, head, rest);
  if (head.empty()) return false;
  bool index = allDigits(head);
  if (index ? !isArray() : !isObject()) return false;
  if (rest.empty()) {
    if (index)
      json_array_remove(m_v, toIndex(head));
    else
      json_object_remove(m_v, head);
    // True says that the path led to a container of the fitting kind, not that something was
    // stored there.
    return true;
  }
  ZelJSValue next = index ? at(toIndex(head)) : get(head);
  return next.removePath(rest);
}

bool ZelJSValue::parseFile(const char *path) {
  json_value *v = json_parse_file(path);
  if (!v) return false;
  *this = ZelJSValue(v);
  return true;
}

bool ZelJSValue::parseText(const char *text) {
  json_value *v = json_parse_text(text);
  if (!v) return false;
  *this = ZelJSValue(v);
  return true;
}
