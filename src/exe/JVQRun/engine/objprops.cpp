// Row 2 of the property-handler table: forms-runtime objects.
#include "exe/JVQRun/engine/objprops.h"

#include <string>
#include <vector>

#include "exe/JVQRun/engine/interp.h"

namespace jvq {
namespace {

constexpr int kTextArea = 16384;
// The handlers use this without a null check; they are in the table only while a model is
// installed.
const ObjectModelOps *g_ops = nullptr;
JVQValue g_result;  // the row's one result cell, overwritten by the next read

// A number key becomes its decimal text, so 12 looks up "12"; tags other than string and number
// give an empty name.
std::string keyName(JVQValue key) {
  if (key.tag == T_STRING) return std::string(StrView(key));
  if (key.tag == T_NUMBER) return std::to_string(key.num());
  return std::string();
}

// The name as a NUL-terminated text without a copy when the key is a string.
struct Name {
  std::string owned;
  // Points into the key's string or into owned, so it lasts no longer than either. Copying a Name
  // would leave the copy pointing at the first one's text.
  const char *text;
  explicit Name(JVQValue key) {
    if (key.tag == T_STRING) {
      text = StrText(key);
    } else {
      owned = keyName(key);
      text = owned.c_str();
    }
  }
};

char *textArea() {
  static char area[kTextArea];
  return area;
}

// An object that is gone raises 4555, a getter that fails 4554. A missing name and a method row
// both end in 4556, because only kinds 'i' and 's' can be read.
JVQValue *objGet(uint32_t instance, JVQValue key) {
  Name name(key);
  void *obj = g_ops->resolve(instance);
  if (!obj) RuntimeError(4555, name.text);
  const void *row = g_ops->lookup(obj, name.text);
  int kind = row ? g_ops->rowKind(row) : 0;
  if (kind == 'i') {
    int32_t v = 0;
    if (!g_ops->getInt(obj, row, &v)) RuntimeError(4554, name.text);
    g_result = JVQValue::number(v);
    return &g_result;
  }
  if (kind == 's') {
    char *area = textArea();
    // The buffer is shared by all string reads; clearing it keeps the previous text from showing
    // when a getter writes nothing.
    area[0] = 0;
    if (!g_ops->getStr(obj, row, area, kTextArea)) RuntimeError(4554, name.text);
    area[kTextArea - 1] = 0;
    g_result = NewCString(area);
    return &g_result;
  }
  RuntimeError(4556, name.text);
}

int objGetv(uint32_t instance, JVQValue *acc) {
  // acc carries the key in and the result out, so the key is rooted separately for the length of
  // the read.
  GcRoot key(*acc);
  *acc = *objGet(instance, key.v);
  return 1;
}

int objSet(uint32_t instance, JVQValue key, JVQValue *value) {
  Name name(key);
  void *obj = g_ops->resolve(instance);
  // The value's tag is checked first, so a wrong type raises 4560 even when the object is gone.
  // After that, 4558 means no object and 4559 an unknown name or a refused write.
  if (value->tag != T_NUMBER && value->tag != T_STRING) RuntimeError(4560, name.text);
  const void *row = obj ? g_ops->lookup(obj, name.text) : nullptr;
  int ok = 0;
  if (row) ok = value->tag == T_NUMBER ? g_ops->setInt(obj, row, value->num()) : g_ops->setStr(obj, row, StrText(*value));
  if (!ok) RuntimeError(obj ? 4559 : 4558, name.text);
  return 1;
}

// The signature's first letter is the result type and the rest describe the arguments. Signature
// "xis" called with (7, "ab") passes the words 7, text pointer, 0 and the letters "xis".
int objCall(uint32_t instance, int argc) {
  JVQValue nameCell = Cell(argc - 1);
  std::string name = keyName(nameCell);
  void *obj = g_ops->resolve(instance);
  if (!obj) RuntimeError(4547, name.c_str());
  const void *row = g_ops->lookup(obj, name.c_str());
  if (!row || g_ops->rowKind(row) != 'm') RuntimeError(4550, name.c_str());
  const char *sig = g_ops->signature(row);
  if (!sig || !*sig) RuntimeError(4551, name.c_str());
  int nargs = argc - 1;
  std::vector<intptr_t> words;
  std::vector<std::string> texts;
  // words holds pointers into these strings, so the vector must not reallocate; at most nargs
  // texts are added.
  texts.reserve(static_cast<size_t>(nargs));
  std::string letters(1, sig[0]);
  int next = 0;  // arguments taken, first to last: argument k is cell argc - 2 - k
  bool tail = false;
  const char *p = sig + 1;
  for (; *p; ++p) {
    char c = *p;
    // These letters are passed on to the model but take no script argument and add no word.
    if (c == 'h' || c == 'o') {
      letters += c;
      continue;
    }
    // 'Z' takes all remaining arguments and appends a letter for each: "iZ" with (7, "ab") becomes
    // "iZis".
    if (c == 'Z') {
      letters += c;
      tail = true;
      for (; next < nargs; ++next) {
        JVQValue a = Cell(argc - 2 - next);
        if (a.tag == T_STRING) {
          texts.emplace_back(StrView(a));
          words.push_back(reinterpret_cast<intptr_t>(texts.back().c_str()));
          letters += 's';
        } else {
          words.push_back(static_cast<int32_t>(a.datum));
          letters += 'i';
        }
      }
      ++p;
      break;
    }
    if (c != 'i' && c != 's') RuntimeError(4551, name.c_str());
    if (next >= nargs) break;  // a letter without an argument ends the walk
    int cell = argc - 2 - next;
    JVQValue a = Cell(cell);
    if (c == 'i') {
      if (a.tag != T_NUMBER) BadArgument(cell, T_NUMBER, name.c_str());
      words.push_back(a.num());
    } else {
      if (a.tag != T_STRING) BadArgument(cell, T_STRING, name.c_str());
      texts.emplace_back(StrView(a));
      words.push_back(reinterpret_cast<intptr_t>(texts.back().c_str()));
    }
    letters += c;
    ++next;
  }
  // Too few arguments leave p on an unmatched letter, too many leave next below nargs; both raise
  // 4552.
  if (!tail && (*p || next < nargs)) RuntimeError(4552, name.c_str());
  words.push_back(0);  // room for a procedure that reads one word more than it was given
  intptr_t r = g_ops->call(obj, name.c_str(), words.data(), letters.c_str());
  Drop(argc);
  switch (sig[0]) {
    case 'i': R.acc = JVQValue::number(static_cast<int32_t>(r)); break;
    // A null text pointer gives the number 0, not an empty string.
    case 's': R.acc = r ? NewCString(reinterpret_cast<const char *>(r)) : JVQValue::number(0); break;
    case 'x': R.acc = JVQValue{}; break;
    default: RuntimeError(4553, name.c_str());
  }
  return 1;
}

void objAttach(uint32_t instance, int32_t handle) {
  if (void *obj = g_ops->resolve(instance)) g_ops->attach(obj, handle);
}

}  // namespace

void SetObjectModel(const ObjectModelOps *ops) {
  // Only the pointer is kept, so the operations must outlive their installation.
  g_ops = ops;
  PropertyHandler &row = PropertyHandlerRow(2);
  if (!ops) {
    // An empty row takes the handlers out of the table along with the model they depend on.
    row = PropertyHandler{};
    return;
  }
  row.get = objGet;
  row.getv = objGetv;
  row.set = objSet;
  row.call = objCall;
  row.attach = objAttach;
}

}  // namespace jvq
