/*
 * Loads compiled module files and brings their symbols into the engine's dictionaries. A load
 * copies the file into memory, checks its header and reads its top-level values; dictionary
 * entries become on-disk symbols that hold a module number and a body offset in place of a value.
 * readSymbol later turns such a symbol into its real value, while a load with a non-zero mode does
 * so at once and then drops the bytes. Reading allocates, and a collection may move records, so
 * values are held in GcRoot and record pointers are taken again after each nested read.
 */
#include "exe/JVQRun/engine/module.h"

#include <cstdio>
#include <vector>

#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/stream.h"
#include "util/paths.h"
#include "util/trace.h"

namespace jvq {

namespace {

// The module file's bytes are kept in memory while the module is open: every later body read is
// checked against them, and a file changed on disk after the load cannot feed the reader.
struct ModuleRow {
  std::vector<uint8_t> data;
  // Bodies can be read only while this is set.
  bool open = false;
  // 0 leaves bodies for first use; any other mode reads them during the load. Mode 2 also replaces
  // static functions that have a value and runs the outer code.
  int mode = 0;
  std::string path;
};
// Row 0 stays unused, because module number 0 is the loader's failure result.
ModuleRow g_modules[kMaxModules + 1];
int g_moduleCount = 0;
// Raised for a class whose base field holds the base's name as a string; linkPendingBases swaps in
// the class.
int g_pendingBases = 0;
constexpr size_t kMaxModuleBytes = size_t(256) << 20;

// Thrown when the bytes do not make sense. It stays inside the reader: ReadModuleFile turns it
// into 0, readSymbol into runtime error 4533.
struct LoadFail {};

struct Reader {
  const std::vector<uint8_t> &d;
  size_t pos = 0;
  int modno;
  int mode;

  // Subtracts instead of testing pos + n, which could wrap. With 10 bytes and pos 8, n = 2 passes
  // (8 > 8 is false) and n = 3 throws (8 > 7).
  void need(size_t n) const {
    if (n > d.size() || pos > d.size() - n) throw LoadFail{};
  }
  size_t remaining() const { return d.size() - pos; }
  uint8_t u8() {
    need(1);
    return d[pos++];
  }
  // Low byte first: the bytes 34 12 (hex) give 0x1234.
  uint16_t u16() {
    need(2);
    uint16_t v = static_cast<uint16_t>(d[pos] | (d[pos + 1] << 8));
    pos += 2;
    return v;
  }
  uint32_t u32() {
    need(4);
    uint32_t v = static_cast<uint32_t>(d[pos]) | (static_cast<uint32_t>(d[pos + 1]) << 8) |
                 (static_cast<uint32_t>(d[pos + 2]) << 16) | (static_cast<uint32_t>(d[pos + 3]) << 24);
    pos += 4;
    return v;
  }
  double f64() {
    need(8);
    // Copied bytewise, since pos need not be aligned for a double.
    double v;
    std::memcpy(&v, d.data() + pos, 8);
    pos += 8;
    return v;
  }
  // A counted string: u16 length read signed; 0 or less is empty.
  std::string str() {
    // A length of FFFF (hex) reads as -1, so the string is empty and only the two length bytes are
    // consumed.
    int16_t n = static_cast<int16_t>(u16());
    if (n <= 0) return std::string();
    need(static_cast<size_t>(n));
    std::string s(reinterpret_cast<const char *>(d.data() + pos), static_cast<size_t>(n));
    pos += static_cast<size_t>(n);
    return s;
  }
  void seek(uint32_t off) {
    // The end itself is a legal position; the next read there fails in need().
    if (off > d.size()) throw LoadFail{};
    pos = off;
  }
};

// Nesting of values and of body reads together (a body may load further bodies), so the reader's
// native recursion stays bounded whatever the file holds.
int g_readDepth = 0;

struct DepthGuard {
  explicit DepthGuard(Reader &) {
    if (++g_readDepth > kMaxValueDepth) {
      // A constructor that throws gets no destructor call, so the count is put back here.
      --g_readDepth;
      throw LoadFail{};
    }
  }
  ~DepthGuard() { --g_readDepth; }
};

JVQValue readValue(Reader &r, JVQValue target);

JVQValue readVector(Reader &r, uint8_t tag) {
  uint32_t n = r.u16();
  if (n > r.remaining()) throw LoadFail{};  // every element takes at least its tag byte
  GcRoot v(NewVector(n));
  for (uint32_t i = 0; i < n; ++i) {
    // The element is read before its cell address is taken, since the read may move the vector.
    JVQValue e = readValue(r, JVQValue{});
    *VecCell(v.v, i) = e;
  }
  if (tag == T_BUILTIN && n > 1) {
    // A resolved entry from a file is meaningless here: the built-in binds by its name.
    JVQValue *entry = VecCell(v.v, 1);
    if (entry->tag == T_NUMBER || entry->tag == T_INTERNAL) *entry = JVQValue::make(T_INTERNAL, 0);
  }
  // Functions and built-ins have the layout of a vector; only the tag of the value differs.
  v.v.tag = tag;
  return v.v;
}

void readDictionary(Reader &r, JVQValue target) {
  std::string name = r.str();
  GcRoot dict(target);
  // A dictionary passed as target wins over the name. readClass needs this, because its new class
  // is not yet stored in its symbol and cannot be found by name.
  if (dict.v.tag != T_DICT) {
    JVQValue *d = DictByTocName(name);
    dict.v = d ? *d : JVQValue{};
  }
  uint32_t count = r.u32();
  // Offset just past this dictionary, which lets an unknown one be skipped while the load goes on.
  uint32_t end = r.u32();
  TraceLog(TRACE_DRIVER, "readContents %s, %d\r\n", name.c_str(), static_cast<int>(count));
  if (end > r.d.size()) throw LoadFail{};
  if (dict.v.tag != T_DICT) {
    EngineError("Dictionary not found: %s\n", name.c_str());
    r.seek(end);
    return;
  }
  // An entry takes at least 6 bytes, a 2-byte length and a 4-byte offset, so 600 remaining bytes
  // allow at most 100 entries.
  if (count > r.remaining() / 6) throw LoadFail{};
  for (uint32_t i = 0; i < count; ++i) {
    std::string entry = r.str();
    uint32_t body = r.u32();
    if (body >= r.d.size()) throw LoadFail{};
    JVQValue sym = DictIntern(dict.v, entry, SYM_ONDISK);
    SymbolRec *s = Rec<SymbolRec>(sym);
    // A symbol still unread from an earlier module is taken over, so the later module wins. A
    // static function is taken over only in mode 2 or while it has no value; other symbols keep
    // what they hold.
    if (s->flags == SYM_ONDISK || (s->flags == SYM_STATIC_FUNC && (r.mode == 2 || s->value.tag == T_UNDEF))) {
      s->flags = SYM_ONDISK;
      s->module = static_cast<uint8_t>(r.modno);
      s->value = JVQValue::number(static_cast<int32_t>(body));
    }
  }
  // The bodies must be read now, because ReadModuleFile drops the bytes after such a load. Symbols
  // waiting for another module are passed over.
  if (r.mode != 0 && count) {
    size_t saved = r.pos;
    JVQValue s = Rec<DictRec>(dict.v)->first;
    while (s.tag == T_SYMBOL) {
      GcRoot keep(s);
      SymbolRec *sr = Rec<SymbolRec>(s);
      if ((sr->flags & SYM_ONDISK) && sr->module == r.modno) readSymbol(keep.v);
      s = Rec<SymbolRec>(keep.v)->next;
    }
    r.pos = saved;
  }
  r.seek(end);
}

JVQValue readClass(Reader &r) {
  GcRoot name(readValue(r, JVQValue{}));
  GcRoot baseName(readValue(r, JVQValue{}));
  int32_t count = static_cast<int16_t>(r.u16());
  std::string cname = name.v.tag == T_STRING ? std::string(StrView(name.v)) : std::string();
  if (DictFind(g_roots.cls, cname).tag != T_SYMBOL) EngineError("Class not in TOC: %s\r\n", cname.c_str());
  GcRoot base;
  bool pending = false;
  if (baseName.v.tag == T_STRING) {
    std::string bname(StrView(baseName.v));
    JVQValue bs = DictFind(g_roots.cls, bname);
    if (bs.tag != T_SYMBOL) {
      EngineError("Base class not in TOC: %s\r\n", bname.c_str());
    } else if (Rec<SymbolRec>(bs)->flags & SYM_ONDISK) {
      // The base is not read here; its name goes into the base field and is resolved once this
      // class is stored in its symbol.
      pending = true;
    } else {
      base.v = Rec<SymbolRec>(bs)->value;
    }
  }
  GcRoot cls(NewClass(name.v, base.v));
  if (pending) {
    // The string is made before the class record is addressed, since the allocation may move it.
    JVQValue s = NewStringOf(StrView(baseName.v));
    Rec<ClassRec>(cls.v)->base = s;
    ++g_pendingBases;
  }
  Rec<ClassRec>(cls.v)->count = static_cast<uint32_t>(count < 0 ? 0 : count);
  // Both dictionaries are filled in place, so the results are ignored.
  readValue(r, Rec<ClassRec>(cls.v)->fdict);
  readValue(r, Rec<ClassRec>(cls.v)->mdict);
  return cls.v;
}

// Reads one tagged value; target matters only for a dictionary, which is filled and yields
// undefined.
JVQValue readValue(Reader &r, JVQValue target) {
  DepthGuard guard(r);
  GcRoot keepTarget(target);
  uint8_t tag = r.u8();
  switch (tag) {
    case T_UNDEF: return JVQValue{};
    case T_NUMBER: return JVQValue::number(static_cast<int32_t>(r.u32()));
    case T_STRING: return NewStringOf(r.str());
    case T_VECTOR: case T_FUNCTION: case T_BUILTIN: return readVector(r, tag);
    case T_STREAM: case T_OBJECT: return JVQValue{};
    case T_SYMBOL: {
      std::string name = r.str();
      JVQValue s = SymbolByTocName(name);
      if (s.tag != T_SYMBOL) EngineError("Symbol not in TOC: %s\r\n", name.c_str());
      return s;
    }
    // The stored number is consumed to keep the position right, then dropped.
    case T_INTERNAL: r.u32(); return JVQValue::make(T_INTERNAL, 0);
    case T_DICT: readDictionary(r, keepTarget.v); return JVQValue{};
    case T_CLASS: return readClass(r);
    case T_CONS: {
      GcRoot first(readValue(r, JVQValue{}));
      // The rest of a list is read one level deeper for each cell, so a long list counts against
      // kMaxValueDepth as deep nesting does.
      GcRoot rest(readValue(r, JVQValue{}));
      return NewCons(first.v, rest.v);
    }
    case T_FLOAT: return NewFloat(r.f64());
    case MT_CLASSREF: {
      std::string name = r.str();
      JVQValue s = DictFind(g_roots.cls, name);
      if (s.tag != T_SYMBOL) {
        EngineError("Symbol not in TOC: %s\r\n", name.c_str());
        return JVQValue{};
      }
      GcRoot keep(s);
      // The class itself is wanted, not its symbol, so an unread one is loaded first. readSymbol
      // uses its own Reader, and the position here stays put.
      if (Rec<SymbolRec>(s)->flags & SYM_ONDISK) readSymbol(keep.v);
      return Rec<SymbolRec>(keep.v)->value;
    }
    default:
      EngineError("Unknown symbol type in readValue %x\r\n", tag);
      return JVQValue{};
  }
}

// Reading a base may bring in a class whose own base is still a name, which raises the count again
// and calls for another round; the round limit guarantees an end.
void linkPendingBases() {
  for (int round = 0; g_pendingBases != 0 && round < 1000; ++round) {
    g_pendingBases = 0;
    JVQValue s = Rec<DictRec>(g_roots.cls)->first;
    while (s.tag == T_SYMBOL) {
      GcRoot keep(s);
      JVQValue v = Rec<SymbolRec>(s)->value;
      if (!(Rec<SymbolRec>(s)->flags & SYM_ONDISK) && v.tag == T_CLASS && Rec<ClassRec>(v)->base.tag == T_STRING) {
        std::string bname(StrView(Rec<ClassRec>(v)->base));
        GcRoot bs(DictFind(g_roots.cls, bname));
        if (bs.v.tag == T_SYMBOL) {
          if (Rec<SymbolRec>(bs.v)->flags & SYM_ONDISK) readSymbol(bs.v);
          JVQValue bv = Rec<SymbolRec>(bs.v)->value;
          JVQValue cls = Rec<SymbolRec>(keep.v)->value;
          // A base symbol that turns out not to hold a class leaves the class without a base.
          if (cls.tag == T_CLASS) Rec<ClassRec>(cls)->base = bv.tag == T_CLASS ? bv : JVQValue{};
        }
      }
      s = Rec<SymbolRec>(keep.v)->next;
    }
  }
}

// False only when the file cannot be opened; an empty file gives true and fails the caller's size
// check.
bool readFile(const std::string &path, std::vector<uint8_t> &out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (out.size() + n > kMaxModuleBytes) break;
    out.insert(out.end(), buf, buf + n);
  }
  std::fclose(f);
  return true;
}

}  // namespace

// "$fPoint" gives the fdict of class Point and "$mPoint" its mdict. The pointer may lead into a
// class record, so copy the value before anything allocates.
JVQValue *DictByTocName(std::string_view name) {
  if (name == "$c") return &g_roots.cls;
  if (name == "$s") return &g_roots.sym;
  if (name.size() > 2 && name[0] == '$' && (name[1] == 'f' || name[1] == 'm')) {
    JVQValue cs = DictFind(g_roots.cls, name.substr(2));
    if (cs.tag != T_SYMBOL) return nullptr;
    JVQValue c = Rec<SymbolRec>(cs)->value;
    if (c.tag != T_CLASS) return nullptr;  // a class still on disk has no dictionaries yet
    return name[1] == 'f' ? &Rec<ClassRec>(c)->fdict : &Rec<ClassRec>(c)->mdict;
  }
  return nullptr;
}

// The part after the first '$' picks the dictionary: "x" and "x$s" look in the symbols, "x$c" in
// the classes, "move$mPoint" in the mdict of Point. Undefined if not found.
JVQValue SymbolByTocName(std::string_view name) {
  size_t dollar = name.find('$');
  if (dollar == std::string_view::npos) return DictFind(g_roots.sym, name);
  std::string_view sym = name.substr(0, dollar), where = name.substr(dollar + 1);
  if (where == "c") return DictFind(g_roots.cls, sym);
  if (where == "s") return DictFind(g_roots.sym, sym);
  if (where.size() > 1 && (where[0] == 'f' || where[0] == 'm')) {
    std::string toc = "$" + std::string(where);
    JVQValue *d = DictByTocName(toc);
    return d ? DictFind(*d, sym) : JVQValue{};
  }
  return JVQValue{};
}

// Does nothing for a symbol that is already loaded. The record may move during the read, so
// callers go on with the returned value or their own root.
JVQValue readSymbol(JVQValue symIn) {
  if (symIn.tag != T_SYMBOL) return symIn;
  SymbolRec *s = Rec<SymbolRec>(symIn);
  if ((s->flags & SYM_KIND_MASK) || !(s->flags & SYM_ONDISK)) return symIn;
  GcRoot sym(symIn);
  int modno = s->module;
  std::string name = s->name.tag == T_STRING ? std::string(StrView(s->name)) : std::string();
  if (modno < 1 || modno > kMaxModules || !g_modules[modno].open) {
    EngineError("readSymbol: '%s' bad modno %d\n", name.c_str(), modno);
    RuntimeError(4533, name.c_str());
  }
  ModuleRow &row = g_modules[modno];
  Reader r{row.data, 0, modno, row.mode};
  if (++g_readDepth > kMaxValueDepth) {
    // RuntimeError does not return and the Depth object below does not exist yet, so the count is
    // lowered by hand.
    --g_readDepth;
    RuntimeError(4533, row.path.c_str());
  }
  struct Depth {
    ~Depth() { --g_readDepth; }
  } depth;
  try {
    r.seek(static_cast<uint32_t>(s->value.num()));
    // Clearing SYM_ONDISK marks the symbol as loaded.
    uint8_t flags = static_cast<uint8_t>(r.u8() & 0x7F & ~SYM_ONDISK);
    JVQValue v = readValue(r, JVQValue{});
    // Value and flags are stored only after the whole body was read; a failed read leaves the
    // symbol on disk with its offset.
    SymbolRec *sr = Rec<SymbolRec>(sym.v);
    sr->value = v;
    sr->flags = flags;
  } catch (const LoadFail &) {
    RuntimeError(4533, row.path.c_str());
  }
  // Must follow the store above, because the linker finds classes through their symbols.
  linkPendingBases();
  return sym.v;
}

int ReadModuleFile(const char *pathIn, int mode) {
  if (g_moduleCount >= kMaxModules) {
    EngineError("Too many modules loaded\n");
    return 0;
  }
  if (!pathIn) return 0;
  std::string path = pathIn;
  if (!FileExists(pathIn)) {
    char found[ZEL_MAX_PATH];
    if (getpath(found, pathIn, 0x40, sizeof found)) path = found;
  }
  std::vector<uint8_t> data;
  if (!readFile(path, data)) return 0;
  // Signature and version take 2 bytes each and the value count 4.
  if (data.size() < 8) {
    EngineError("Could not read from '%s'\r\n", pathIn);
    return 0;
  }
  uint16_t sig = static_cast<uint16_t>(data[0] | (data[1] << 8));
  int16_t ver = static_cast<int16_t>(data[2] | (data[3] << 8));
  if (sig != kModuleSignature) {
    EngineError("Incorrect file signature\r\n");
    return 0;
  }
  if (ver != kModuleVersion) {
    EngineError("Incorrect file version %d: Expecting %d\r\n", ver, kModuleVersion);
    return 0;
  }
  // The number is taken after the header checks, so a file refused there uses no row; one that
  // fails later keeps its number.
  int modno = ++g_moduleCount;
  ModuleRow &row = g_modules[modno];
  row.data = std::move(data);
  row.open = true;
  row.mode = mode;
  row.path = path;
  Reader r{row.data, 4, modno, mode};
  bool ok = true;
  try {
    uint32_t count = r.u32();
    if (count > r.remaining()) throw LoadFail{};
    for (uint32_t i = 0; i < count; ++i) {
      // Top-level values are read for what they enter into the dictionaries; each result is
      // dropped.
      CheckRoom(1);
      Push(JVQValue{});
      Cell(0) = readValue(r, JVQValue{});
      Drop(1);
    }
  } catch (const LoadFail &) {
    ok = false;
  }
  // Runs before the bytes are dropped, since linking may read further bodies from them.
  linkPendingBases();
  if (!ok) {
    EngineError("Could not read from '%s'\r\n", pathIn);
    // Names already entered keep their module number; their bodies are read from the kept bytes
    // if they are sound, and a body that is not fails at first use.
    if (mode != 0) {
      row.open = false;
      row.data.clear();
    }
    return 0;
  }
  if (mode != 0) {
    row.open = false;
    row.data.clear();
    row.data.shrink_to_fit();
  }
  return modno;
}

int JVQLoadModule(const char *path, int mode) {
  int n = 0;
  auto load = [&] {
    // Removed first, so that a $Outer present after the read comes from this load.
    DictRemove(g_roots.sym, "$Outer");
    n = ReadModuleFile(path, mode);
    if (mode == 2 && n) RunOuter();
  };
  // With an entry active, a runtime error unwinds to it. Otherwise WithAnchor catches it and the
  // result is 0, even if the module was read and only its outer code failed.
  if (R.entryDepth > 0) load();
  else if (!WithAnchor(load)) n = 0;
  return n;
}

// Symbols are not touched: one still on disk would then name a closed row, or another file once
// its number is given out again.
void ModulesReset() {
  for (ModuleRow &r : g_modules) r = ModuleRow{};
  g_moduleCount = 0;
  g_pendingBases = 0;
  g_readDepth = 0;
}

// Includes modules that failed after the header checks.
int ModuleCount() { return g_moduleCount; }

}  // namespace jvq
