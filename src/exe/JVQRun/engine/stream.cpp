/*
 * Turns script values and engine messages into text and carries the bytes to a C file, a memory
 * buffer or an output sink. A stream is opened, handed to the table, and from then on reached by a
 * numeric handle that StreamOf checks at each use. The output natives read their arguments from
 * stack cells, format them through ValueText or jvq_format and then drop the cells. Engine
 * messages go through _zelvformat instead, and reach the error sink directly when no standard
 * error stream is found.
 */
#include "exe/JVQRun/engine/stream.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/natives.h"
#include "util/escape.h"
#include "util/strings.h"
#include "util/trace.h"
#include "util/zelformat.h"

namespace jvq {

namespace {
void defaultOut(int ch) { std::fputc(ch, stdout); }
void defaultErr(int ch) { std::fputc(ch, stderr); }
CharSink g_out = defaultOut;
CharSink g_err = defaultErr;

// Generations start at 1 and skip 0, so no live handle is 0 and StreamTableRegister can return 0
// for failure.
struct Slot {
  Stream *s = nullptr;
  uint32_t gen = 1;
};
std::vector<Slot> g_streams;
std::vector<uint32_t> g_freeSlots;
// The low 20 bits hold the slot and the 12 above them the generation: slot 3 at generation 2 is
// 0x00200003.
constexpr uint32_t kSlotBits = 20;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
}  // namespace

void SetStdSinks(CharSink out, CharSink err) {
  g_out = out ? out : defaultOut;
  g_err = err ? err : defaultErr;
}

int Stream::puts(std::string_view text) {
  for (char c : text)
    if (putc(static_cast<unsigned char>(c)) < 0) return -1;
  return 0;
}

// OpenFileByPath passes its file as owned; OpenFileStream does not, and closing that file stays
// with its caller.
FileStream::~FileStream() {
  if (owned_ && file_) std::fclose(file_);
}
int FileStream::getc() { return file_ ? std::fgetc(file_) : -1; }
int FileStream::putc(int byte) {
  // The sink is looked up at each write, so one set by SetStdSinks also catches the output of
  // streams already open.
  if (file_ == stdout) {
    g_out(byte & 0xFF);
    return byte & 0xFF;
  }
  if (file_ == stderr) {
    g_err(byte & 0xFF);
    return byte & 0xFF;
  }
  return file_ ? std::fputc(byte, file_) : -1;
}
int FileStream::puts(std::string_view text) {
  if (file_ == stdout || file_ == stderr) {
    CharSink sink = file_ == stdout ? g_out : g_err;
    for (char c : text) sink(static_cast<unsigned char>(c));
    return 0;
  }
  if (!file_) return -1;
  return std::fwrite(text.data(), 1, text.size(), file_) == text.size() ? 0 : -1;
}

// Given a text, the stream copies it without its closing zero and ignores size: "abc" gives size
// 3. An empty text leaves a null buffer at size 0, which valid() accepts; a null buffer with any
// other size means the allocation failed.
MemStream::MemStream(const char *text, size_t size, bool write) {
  if (text) {
    size_ = std::strlen(text);
    buf_ = size_ ? static_cast<char *>(std::malloc(size_)) : nullptr;
    if (buf_) std::memcpy(buf_, text, size_);
  } else {
    size_ = size ? size : 512;
    buf_ = static_cast<char *>(std::calloc(size_, 1));
  }
  flags_ = write ? WRITE : READ;
}
MemStream::~MemStream() { std::free(buf_); }

int MemStream::getc() {
  if ((flags_ & WRITE) || (flags_ & ERR)) return -1;
  // The first read past the end sets ERR, and later reads return -1 until rewind clears it.
  long old = count_++;
  if (old < static_cast<long>(size_)) return static_cast<unsigned char>(buf_[pos_++]);
  flags_ |= ERR;
  return -1;
}

int MemStream::putc(int byte) {
  if (!(flags_ & WRITE)) return -1;
  ++count_;
  // The count already includes the byte about to be stored: in a 512-byte buffer the 511th byte
  // fits, and the 512th first grows it to 1024. For a null buffer realloc acts as malloc.
  if (count_ >= static_cast<long>(size_)) {
    // One byte always stays free for the zero that buffer() stores at the end.
    char *grown = static_cast<char *>(std::realloc(buf_, size_ + 512));
    if (!grown) {
      TraceLog(TRACE_DRIVER, "realloc fail cnt %d size %d err %x\n", static_cast<int>(count_),
               static_cast<int>(size_), errno);
      // Takes the count back to match pos_. A failed realloc leaves the old block allocated, so
      // buf_ still owns it.
      --count_;
      flags_ |= ERR;
      return -1;
    }
    buf_ = grown;
    size_ += 512;
  }
  buf_[pos_++] = static_cast<char>(byte);
  return byte & 0xFF;
}

int MemStream::rewind() {
  flags_ &= ~ERR;
  pos_ = 0;
  count_ = 0;
  return 0;
}

// Stores a closing zero through putc, then steps back over it so that the next write replaces it
// and the stream can go on. The stream keeps ownership of the text, and a later write may move it.
const char *MemStream::buffer() {
  if (!(flags_ & WRITE)) return nullptr;
  putc(0);
  if (flags_ & ERR) return nullptr;
  --count_;
  --pos_;
  return buf_;
}

Stream *OpenFileStream(FILE *f) { return new (std::nothrow) FileStream(f, false); }

Stream *OpenFileByPath(const std::string &path, const char *mode) {
  FILE *f = std::fopen(path.c_str(), mode);
  if (!f) return nullptr;
  Stream *s = new (std::nothrow) FileStream(f, true);
  if (!s) std::fclose(f);
  return s;
}

Stream *OpenMemStream(const char *text, size_t size, const char *mode) {
  if (!mode || (mode[0] != 'r' && mode[0] != 'w')) return nullptr;
  MemStream *m = new (std::nothrow) MemStream(text, size, mode[0] == 'w');
  if (m && !m->valid()) {
    delete m;
    return nullptr;
  }
  return m;
}

const char *MemStreamBuffer(Stream *s) { return s ? s->buffer() : nullptr; }

// Reuses the slot freed last before growing the table. Once 1048576 slots are taken, the next
// number no longer fits 20 bits: the stream is destroyed and 0 returned, so callers must not use s
// afterwards.
uint32_t StreamTableRegister(Stream *s) {
  uint32_t slot;
  if (!g_freeSlots.empty()) {
    slot = g_freeSlots.back();
    g_freeSlots.pop_back();
  } else {
    slot = static_cast<uint32_t>(g_streams.size());
    if (slot > kSlotMask) {
      delete s;
      return 0;
    }
    g_streams.push_back({});
  }
  g_streams[slot].s = s;
  return (g_streams[slot].gen << kSlotBits) | slot;
}

Stream *StreamOf(uint32_t handle) {
  uint32_t slot = handle & kSlotMask;
  if (slot >= g_streams.size()) return nullptr;
  const Slot &e = g_streams[slot];
  // A released handle fails here: 0x00100003 no longer matches once slot 3 has moved on to
  // generation 2.
  if (!e.s || ((e.gen << kSlotBits) | slot) != handle) return nullptr;
  return e.s;
}

Stream *StreamOf(JVQValue v) {
  if (v.tag != T_STREAM || !v.datum) return nullptr;
  return StreamOf(Rec<StreamRec>(v)->handle);
}

void StreamTableRelease(uint32_t handle) {
  if (!StreamOf(handle)) return;
  uint32_t slot = handle & kSlotMask;
  Stream *s = g_streams[slot].s;
  g_streams[slot].s = nullptr;
  // Wraps within 12 bits: 0xFFF is followed by 1.
  g_streams[slot].gen = ((g_streams[slot].gen + 1) & 0xFFF) ? (g_streams[slot].gen + 1) & 0xFFF : 1;
  g_freeSlots.push_back(slot);
  delete s;
}

void StreamTableReset() {
  for (Slot &e : g_streams) {
    delete e.s;
    e.s = nullptr;
  }
  g_streams.clear();
  g_freeSlots.clear();
}

void DefineStream(const char *name, Stream *s, JVQValue *root) {
  // The root keeps the symbol alive while NewStream makes a record, and the symbol's record is
  // fetched only after that call.
  GcRoot sym(DictIntern(g_roots.sym, name, SYM_STATIC_DATA));
  uint32_t h = StreamTableRegister(s);
  JVQValue v = NewStream(h);
  SymbolRec *r = Rec<SymbolRec>(sym.v);
  r->flags = static_cast<uint8_t>((r->flags & ~SYM_KIND_MASK & ~SYM_ONDISK) | SYM_STATIC_DATA);
  r->value = v;
  *root = v;
}

Stream *StdStreamOf(int which) { return StreamOf(g_roots.streams[which]); }

// ---- text form of values ---------------------------------------------------------------------

namespace {
std::string hexId(const char *prefix, uint32_t id) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "#<%s-%lx>", prefix, static_cast<unsigned long>(id));
  return buf;
}
}  // namespace

// Containers are not walked: a vector or cons shows its kind and its datum in hex, as in
// "#<Vector-ff>" for 255. A tag with no case raises error 4504.
std::string ValueText(JVQValue v, bool quoted) {
  char buf[64];
  switch (v.tag) {
    case T_UNDEF: return "nil";
    case T_NUMBER: std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v.num())); return buf;
    case T_STRING: {
      std::string_view t = StrView(v);
      if (!quoted) return std::string(t);
      std::string out = "\"";
      for (char c : t) {
        switch (c) {
          case '\b': out += "\\b"; break;
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          default: out += c;
        }
      }
      return out + "\"";
    }
    case T_VECTOR: return hexId("Vector", v.datum);
    case T_STREAM: return hexId("Stream", v.datum);
    case T_SYMBOL: {
      SymbolRec *s = Rec<SymbolRec>(v);
      std::string out;
      if (s->owner.tag == T_DICT) {
        JVQValue owner = Rec<DictRec>(s->owner)->owner;
        if (owner.tag == T_CLASS && Rec<ClassRec>(owner)->name.tag == T_STRING)
          out = std::string(StrView(Rec<ClassRec>(owner)->name)) + "::";
      }
      if (s->name.tag == T_STRING) out += StrView(s->name);
      return out;
    }
    case T_FUNCTION: return hexId("Bytecode", v.datum);
    case T_BUILTIN: return hexId("BuiltIn", VecCount(v) > 1 ? VecCell(v, 1)->datum : 0);
    case T_INTERNAL: return hexId("Internal", v.datum);
    case T_CLASS: {
      JVQValue n = Rec<ClassRec>(v)->name;
      return "#<Class-" + (n.tag == T_STRING ? std::string(StrView(n)) : std::string()) + ">";
    }
    case T_OBJECT: return hexId("Object", v.datum);
    case T_CONS: return hexId("Cons", v.datum);
    case T_FLOAT: std::snprintf(buf, sizeof buf, "%.16g", FloatOf(v)); return buf;
    case T_NULL: return "null";
    default: RuntimeError(4504, v.tag);
  }
}

void PrintValue(Stream *s, bool quoted, JVQValue v) {
  std::string t = ValueText(v, quoted);
  if (!s) return;
  // This loop carries on after a byte that fails, while puts on a memory stream stops at the first
  // failure.
  if (v.tag == T_STRING && !quoted) {
    for (char c : t) s->putc(static_cast<unsigned char>(c));
  } else {
    s->puts(t);
  }
}

// ---- the format language ---------------------------------------------------------------------

namespace {
// Collects digits from the lowest up and then reverses them; 255 in radix 16 gives "ff". The loop
// runs at least once, so 0 gives "0".
std::string digits(uint32_t magnitude, int radix) {
  char buf[40];
  int n = 0;
  do {
    buf[n++] = "0123456789abcdef"[magnitude % static_cast<uint32_t>(radix)];
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude);
  std::string out;
  while (n) out += buf[--n];
  return out;
}
std::string signedText(int32_t v) {
  // Negating as unsigned keeps the lowest value in range: -2147483648 has the magnitude
  // 2147483648, which int32_t cannot hold.
  if (v < 0) return "-" + digits(0u - static_cast<uint32_t>(v), 10);
  return digits(static_cast<uint32_t>(v), 10);
}
}  // namespace

int jvq_format(std::string &out, const char *f, int index) {
  size_t start = out.size();
  // Arguments lie in falling cells, so each value taken moves the index down by one. Running past
  // cell 0 raises error 4500, and a value of the wrong type is reported with its cell.
  auto next = [&](int expectTag) -> JVQValue {
    if (index < 0) RuntimeError(4500);
    JVQValue v = Cell(index);
    if (expectTag >= 0 && v.tag != expectTag) BadArgument(index, expectTag, "");
    --index;
    return v;
  };
  while (*f) {
    if (*f != '%') {
      out += *f++;
      continue;
    }
    ++f;
    // Flags are read in this order only, '-' before '0'. With both given, padding goes on the
    // right as spaces.
    bool left = false, zero = false;
    if (*f == '-') {
      left = true;
      ++f;
    }
    if (*f == '0') {
      zero = true;
      ++f;
    }
    long width = 0, prec = 0;
    if (*f == '*') {
      width = next(T_NUMBER).num();
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') width = std::min<long>(width * 10 + (*f++ - '0'), 1 << 20);
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        prec = next(T_NUMBER).num();
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') prec = std::min<long>(prec * 10 + (*f++ - '0'), 1 << 20);
      }
    }
    if (!*f) break;
    char conv = *f++;
    std::string text;
    bool cut = true;
    switch (conv) {
      case 'F':
        // %F takes a string like %s but needs one more character after it, which is skipped
        // whatever it is.
        if (!*f) return static_cast<int>(out.size() - start);
        ++f;
        [[fallthrough]];
      case 's': {
        JVQValue v = next(T_STRING);
        text = std::string(StrView(v));
        break;
      }
      case 'c': out += static_cast<char>(next(T_NUMBER).datum & 0xFF); continue;
      case 'd': text = signedText(next(T_NUMBER).num()); break;
      case 'u': text = digits(next(T_NUMBER).datum, 10); break;
      case 'o': text = digits(next(T_NUMBER).datum, 8); break;
      case 'x': text = digits(next(T_NUMBER).datum, 16); break;
      case 'l': {
        if (!*f) return static_cast<int>(out.size() - start);
        char c = *f++;
        JVQValue v = next(T_NUMBER);
        text = c == 'o' ? digits(v.datum, 8) : c == 'u' ? digits(v.datum, 10) : c == 'x' ? digits(v.datum, 16)
                                                                                       : signedText(v.num());
        break;
      }
      case 'e': case 'f': case 'g': {
        double d = FloatOf(next(T_FLOAT));
        char spec[16];
        // A precision of 0 counts as none given, so "%.0f" is formatted as "%f", with six
        // decimals.
        if (prec) std::snprintf(spec, sizeof spec, "%%.%ld%c", prec, conv);
        else std::snprintf(spec, sizeof spec, "%%%c", conv);
        int n = std::snprintf(nullptr, 0, spec, d);
        text.resize(static_cast<size_t>(n > 0 ? n : 0));
        if (n > 0) std::snprintf(text.data(), text.size() + 1, spec, d);
        cut = false;
        break;
      }
      case 'k': {
        if (!*f) return static_cast<int>(out.size() - start);
        char c = *f++;
        int style = c == 'c' ? 4 : c == 'd' ? 2 : c == 'm' ? 3 : 5;
        // %kv takes the style from the stack first and the character code second, so the script
        // must pass them in that order.
        if (c == 'v') style = next(T_NUMBER).num();
        int code = next(T_NUMBER).num();
        char buf[31];
        buf[0] = 0;
        CharToDisplay(code, style, buf, sizeof buf);
        text = buf;
        break;
      }
      default: continue;  // writes nothing, takes no value
    }
    // Precision shortens integers as well as strings: "%.2d" of 12345 gives "12". Floats have
    // already used theirs, hence cut. Padding comes after, so "%5.2s" of "hello" gives three
    // spaces and "he".
    if (cut && prec > 0 && static_cast<size_t>(prec) < text.size()) text.resize(static_cast<size_t>(prec));
    if (width > 0 && text.size() < static_cast<size_t>(width)) {
      size_t pad = static_cast<size_t>(width) - text.size();
      if (left) text.append(pad, ' ');
      else text.insert(0, pad, zero ? '0' : ' ');
    }
    out += text;
  }
  return static_cast<int>(out.size() - start);
}

// ---- engine output ---------------------------------------------------------------------------

namespace {
struct FormatSink {
  std::string *out;
  Stream *s;
};
void formatChar(int ch, void *data) {
  FormatSink *k = static_cast<FormatSink *>(data);
  if (k->s) k->s->putc(ch);
  else if (k->out) *k->out += static_cast<char>(ch);
}
}  // namespace

// Each character goes to s when there is one, and to out otherwise; with both given, out stays
// untouched.
int EngineVFormat(std::string *out, const char *format, va_list args, Stream *s) {
  FormatSink sink{out, s};
  return _zelvformat(nullptr, 0, format, args, formatChar, &sink);
}

void EnginePrint(Stream *s, const char *format, ...) {
  va_list a;
  va_start(a, format);
  EngineVFormat(nullptr, format, a, s);
  va_end(a);
}

void EngineError(const char *format, ...) {
  va_list a;
  va_start(a, format);
  // The stream is found through the heap's roots, so it is looked up only once the heap is ready.
  Stream *s = HeapReady() ? StdStreamOf(STD_ERR) : nullptr;
  if (s) {
    EngineVFormat(nullptr, format, a, s);
  } else {
    std::string t;
    EngineVFormat(&t, format, a, nullptr);
    for (char c : t) g_err(static_cast<unsigned char>(c));
  }
  va_end(a);
}

void EngineErrorText(std::string_view text) {
  Stream *s = HeapReady() ? StdStreamOf(STD_ERR) : nullptr;
  if (s) s->puts(text);
  else
    for (char c : text) g_err(static_cast<unsigned char>(c));
}

void EngineMessageV(int id, va_list args) {
  char fmt[256];
  GetStringRes(id, fmt, sizeof fmt);
  char text[512];
  _zelvsprintf(text, sizeof text, fmt, args);
  // The finished text goes in as a %s value, so a percent sign inside it is not read as a
  // conversion.
  EngineError("[ %s ]\r\n", text);
}

void EngineMessage(int id, ...) {
  va_list a;
  va_start(a, id);
  EngineMessageV(id, a);
  va_end(a);
}

// ---- output natives --------------------------------------------------------------------------

namespace {
// The first argument lies in cell argc - 2 and the last in cell 0. With argc 3 and a stream first,
// cell 1 is the target and cell 0 is printed. A closed stream gives null, and the values are then
// dropped unprinted.
void printValues(int argc, bool newline) {
  int first = argc - 2;
  Stream *s = nullptr;
  if (first >= 0 && Cell(first).tag == T_STREAM) {
    s = StreamOf(Cell(first));
    --first;
  } else {
    s = StdStreamOf(STD_OUT);
  }
  for (int i = first; i >= 0; --i) PrintValue(s, false, Cell(i));
  if (newline && s) s->puts("\n");
  Drop(argc);
  R.acc = JVQValue{};
}

std::string formatArgs(int argc) {
  if (argc < 2) RuntimeError(4500);
  if (Cell(argc - 2).tag != T_STRING) BadArgument(argc - 2, T_STRING, "");
  std::string out;
  // The format is in cell argc - 2, so its values start one lower: for "%s=%d" with "a" and 7,
  // argc is 4 and reading starts at cell 1.
  jvq_format(out, StrText(Cell(argc - 2)), argc - 3);
  return out;
}
}  // namespace

void NativePrint(int argc) { printValues(argc, false); }
void NativePrintln(int argc) { printValues(argc, true); }

void NativePrintf(int argc) {
  std::string text = formatArgs(argc);
  if (Stream *s = StdStreamOf(STD_OUT)) s->puts(text);
  Drop(argc);
  R.acc = JVQValue{};
}

void NativeSprintf(int argc) {
  std::string text = formatArgs(argc);
  // The text is already a separate copy, so the argument cells can go before the result string is
  // made.
  Drop(argc);
  R.acc = NewStringOf(text);
}

}  // namespace jvq
