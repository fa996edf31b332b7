// The script heap: segments inside one reserved region, bump allocation, and a sliding
// mark-compact collector that keeps every record inside its own segment.
//
// The collector marks from the roots with an explicit work list (a long list must not recurse on
// the native stack), stores each live record's new offset in its collector word, rewrites every
// reference from the roots and from live records through those words, and then slides the live
// records down. Every record size follows from the record's own header, so no step reads
// another record (an object keeps its member-cell count itself).
//
// Segments grow with the live heap: when the current segment is full and less than the live size
// has been allocated since the last collection, a new segment is added instead of collecting, so
// the collection work stays proportional to allocation.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "exe/JVQRun/engine/interp.h"
#include "exe/JVQRun/engine/stream.h"
#include "exe/JVQRun/engine/value.h"
#include "util/trace.h"

namespace jvq {

// Records are named by their offset from this address, so a reference stays a 32-bit number. Null
// means that there is no heap.
char *g_heapBase = nullptr;
Roots g_roots;

namespace {

constexpr size_t kRegionBytes = size_t(2) << 30;  // offsets stay below 2^31
constexpr uint32_t kFirstSegment = 10000;
// The least number of bytes allocated between two collections, so that a small heap does not
// collect over and over.
constexpr uint32_t kMinGcBudget = 256 * 1024;
constexpr uint8_t MARK = 0x01;

// Records lie back to back from start to free; free to end is unused. All three are region
// offsets.
struct Segment {
  uint32_t start, free, end;
};

// Collector and allocator state. A collection is considered only once sinceGc, the bytes handed
// out since the last one, reaches budget.
struct Heap {
  std::vector<Segment> segs;  // in the order they were added
  size_t current = 0;
  uint32_t regionTop = 0;     // next free offset of the region
  size_t sinceGc = 0;
  size_t budget = kMinGcBudget;
  size_t collections = 0;
  size_t lastLive = 0;
  // Addresses of the GcRoot objects now in scope; the collector rewrites their values in place.
  std::vector<GcRoot *> roots;
  std::vector<RootVisitor> providers;
  std::vector<uint32_t> work;
  std::vector<double> *pauses = nullptr;
} H;

ObjectReleaseHook g_objectReleaseHook = nullptr;

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
uint32_t round8(uint64_t n) { return static_cast<uint32_t>((n + 7) & ~uint64_t(7)); }

// Opens the next pages of the reserved region and makes them the current segment. Bounds are
// rounded to 4096 because mprotect works on whole pages: the first request of 10000 bytes at
// offset 4096 yields a segment from 4096 to 16384. On failure the segment list is unchanged and
// the caller gets false.
bool addSegment(uint32_t size) {
  uint32_t bytes = std::max<uint32_t>(round8(size), kFirstSegment);
  uint64_t start = (static_cast<uint64_t>(H.regionTop) + 4095) & ~uint64_t(4095);
  uint64_t end = start + ((bytes + 4095u) & ~4095u);
  if (end > kRegionBytes) {
    std::string msg = "Request for interpreter memory failed: " + std::to_string(bytes) + " bytes\r\n";
    EngineErrorText(msg);
    return false;
  }
  if (mprotect(g_heapBase + start, end - start, PROT_READ | PROT_WRITE) != 0) {
    EngineErrorText("Request for interpreter memory failed: " + std::to_string(bytes) + " bytes\r\n");
    return false;
  }
  H.regionTop = static_cast<uint32_t>(end);
  H.segs.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(start), static_cast<uint32_t>(end)});
  H.current = H.segs.size() - 1;
  return true;
}

// The comparison is strict, so a segment is never filled to its last byte; AllocBlock asks for 8
// extra bytes when it adds a segment for this reason.
bool roomIn(const Segment &s, uint32_t size) { return static_cast<uint64_t>(s.free) + size < s.end; }

// First fit over the older segments. The current one is skipped because the caller has already
// tried it, and a hit becomes current.
bool findSegmentWithRoom(uint32_t size) {
  for (size_t i = 0; i < H.segs.size(); ++i) {
    if (i != H.current && roomIn(H.segs[i], size)) {
      H.current = i;
      return true;
    }
  }
  return false;
}

RecHeader *hdr(uint32_t off) { return Rec<RecHeader>(off); }

// Visits every value cell of a record.
template <typename F>
void forEachField(uint32_t off, F &&f) {
  // Marking and updating both rely on this one list of cells. A value cell added to a record type
  // but left out here would neither keep its target alive nor follow it when it moves.
  RecHeader *h = hdr(off);
  switch (h->type) {
    case T_VECTOR: {
      VectorRec *v = Rec<VectorRec>(off);
      for (uint32_t i = 0; i < v->count; ++i) f(&v->cell[i]);
      break;
    }
    case T_SYMBOL: {
      SymbolRec *s = Rec<SymbolRec>(off);
      f(&s->owner);
      f(&s->name);
      f(&s->value);
      f(&s->next);
      break;
    }
    case T_DICT: {
      DictRec *d = Rec<DictRec>(off);
      f(&d->owner);
      f(&d->name);
      f(&d->first);
      break;
    }
    case T_CLASS: {
      ClassRec *c = Rec<ClassRec>(off);
      f(&c->name);
      f(&c->base);
      f(&c->mdict);
      f(&c->fdict);
      break;
    }
    case T_OBJECT: {
      ObjectRec *o = Rec<ObjectRec>(off);
      for (uint32_t i = 0; i < o->ncells; ++i) f(&o->member[i]);
      f(&o->plist);
      f(&o->cls);
      break;
    }
    case T_CONS: {
      ConsRec *c = Rec<ConsRec>(off);
      f(&c->first);
      f(&c->rest);
      break;
    }
    // Strings, streams and floats hold no value cells.
    default:
      break;
  }
}

template <typename F>
void forEachRoot(F &&f) {
  // These cells are what keeps records alive. A value held only in a native local is not among
  // them, so it needs a GcRoot across an allocation.
  f(&R.curFunc);
  f(&g_roots.sym);
  f(&g_roots.cls);
  for (JVQValue &s : g_roots.streams) f(&s);
  f(&R.acc);
  f(&g_roots.handleList);
  f(&g_roots.handleCounter);
  if (R.sp)
    for (JVQValue *c = R.sp; c < R.top; ++c) f(c);
  // Only the entries below the current depth are in use in the two nesting tables.
  for (int i = 0; i < R.execDepth; ++i) f(&R.execNest[i].func);
  for (int i = 0; i < R.interpDepth; ++i) f(&R.interpNest[i].func);
  f(&g_roots.builtinHeld);
  for (GcRoot *r : H.roots) f(&r->v);
}

void markCell(JVQValue *c) {
  if (!IsReference(c->tag)) {
    if (c->tag > T_NULL) TraceLog(TRACE_DRIVER, "Mark: bad value type %d\n", c->tag);
    return;
  }
  if (c->datum == 0) {
    TraceLog(TRACE_DRIVER, "Mark: NULL hdr type %d\n", c->tag);
    return;
  }
  RecHeader *h = hdr(c->datum);
  // The mark is set before the push, so a shared record enters the work list once and a cycle
  // comes to an end.
  if (h->flags & MARK) return;
  h->flags |= MARK;
  H.work.push_back(c->datum);
}

void visitMark(JVQValue *c) { markCell(c); }
// Swaps an offset for the forwarding offset in the target's header. Each cell may be visited only
// once per pass: a second visit would look for a header at the new offset, where another record
// may still stand.
void visitUpdate(JVQValue *c) {
  if (IsReference(c->tag) && c->datum) c->datum = hdr(c->datum)->gc;
}

template <typename F>
void forEachAllRoots(F &&f, void (*visit)(JVQValue *)) {
  // Providers take a plain function pointer, so callers pass the same action twice, as a callable
  // and as a function. The two must agree.
  forEachRoot(f);
  for (RootVisitor p : H.providers) p(visit);
}

}  // namespace

// The heap is walked by adding this size to each offset, so it must match what the constructors
// request from AllocBlock. An unknown type raises an error, since the next record could not be
// found.
uint32_t BlockSize(uint32_t off) {
  RecHeader *h = hdr(off);
  switch (h->type) {
    // The 13 includes the NUL after the text: a 5-character string takes 18 bytes, rounded to 24.
    case T_STRING: return round8(uint64_t(13) + Rec<StringRec>(off)->length);
    case T_VECTOR: return round8(16 + uint64_t(8) * Rec<VectorRec>(off)->count);
    case T_STREAM: return sizeof(StreamRec);
    case T_SYMBOL: return sizeof(SymbolRec);
    case T_DICT: return sizeof(DictRec);
    case T_CLASS: return sizeof(ClassRec);
    case T_OBJECT: return round8(40 + uint64_t(8) * Rec<ObjectRec>(off)->ncells);
    case T_CONS: return sizeof(ConsRec);
    case T_FLOAT: return sizeof(FloatRec);
    default: RuntimeError(4517, h->type);
  }
}

// Reserves the whole address range without access; addSegment opens pages as they are needed.
// Since the region never moves, growth leaves existing offsets valid. A heap that is already there
// is dropped first.
bool HeapInit() {
  if (g_heapBase) HeapTerm();
  void *p = mmap(nullptr, kRegionBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  g_heapBase = static_cast<char *>(p);
  H.segs.clear();
  H.regionTop = 4096;  // offset 0 is never a record
  H.sinceGc = 0;
  H.budget = kMinGcBudget;
  H.collections = 0;
  H.lastLive = 0;
  g_roots = Roots{};
  return addSegment(kFirstSegment);
}

// Root providers stay registered across a restart, unlike segments and scoped roots.
void HeapTerm() {
  if (!g_heapBase) return;
  munmap(g_heapBase, kRegionBytes);
  g_heapBase = nullptr;
  H.segs.clear();
  // A GcRoot still in scope after this finds itself missing in its destructor and does nothing.
  H.roots.clear();
  g_roots = Roots{};
}

bool HeapReady() { return g_heapBase != nullptr; }

// True only for the exact start of a record. The segment has to be walked from its first record,
// because an offset in the middle of one looks no different by itself.
bool HeapHoldsRecord(uint32_t off) {
  if (!g_heapBase) return false;
  for (const Segment &s : H.segs) {
    if (off < s.start || off >= s.free) continue;
    for (uint32_t at = s.start; at < s.free; at += BlockSize(at))
      if (at == off) return true;
    // Segments do not overlap, so no other one can hold this offset.
    return false;
  }
  return false;
}

// Duplicates are not filtered: a provider registered twice would have its cells updated twice in
// one collection. Removal takes out every entry of it.
void AddRootProvider(RootVisitor provider) { H.providers.push_back(provider); }
void RemoveRootProvider(RootVisitor provider) {
  H.providers.erase(std::remove(H.providers.begin(), H.providers.end(), provider), H.providers.end());
}

// Registers its own address, not a copy of the value. After anything that may allocate, read v
// again, because a collection rewrites it there and leaves the caller's original value stale.
GcRoot::GcRoot(JVQValue val) : v(val) { H.roots.push_back(this); }
GcRoot::~GcRoot() {
  // Scopes nest; a root released out of order is looked for from the end.
  for (size_t i = H.roots.size(); i-- > 0;)
    if (H.roots[i] == this) {
      H.roots.erase(H.roots.begin() + static_cast<long>(i));
      return;
    }
}

// Here reserved counts the opened segments, not the whole region, and used includes garbage that
// has not been collected yet.
HeapStats GetHeapStats() {
  HeapStats s;
  s.segments = H.segs.size();
  for (const Segment &g : H.segs) {
    s.reserved += g.end - g.start;
    s.used += g.free - g.start;
  }
  s.collections = H.collections;
  s.lastLive = H.lastLive;
  return s;
}

// The vector stays the caller's and must live until this is called again with null. Each entry is
// one collection in milliseconds.
void RecordPauses(std::vector<double> *log) { H.pauses = log; }

// Moves records, so raw record pointers and unrooted references are stale afterwards. The passes
// must keep their order: mark, compute new offsets, rewrite references, slide.
void GarbageCollect() {
  if (!g_heapBase) return;
  auto started = std::chrono::steady_clock::now();
  bool running = Running();
  ++H.collections;
  // Mark.
  H.work.clear();
  forEachAllRoots([](JVQValue *c) { markCell(c); }, visitMark);
  while (!H.work.empty()) {
    uint32_t off = H.work.back();
    H.work.pop_back();
    forEachField(off, [](JVQValue *c) { markCell(c); });
  }
  // Forwarding offsets; unreachable streams are closed, and the outside things of unreachable
  // handled objects are told after the collection (the hook may not run inside it).
  std::vector<std::pair<uint32_t, uint32_t>> released;
  size_t live = 0;
  // Plans the slide without moving anything. With records of 24 (live), 32 (dead) and 16 (live)
  // bytes at 4096, 4120 and 4152, the live ones get 4096 and 4120, and free later becomes 4136.
  for (Segment &s : H.segs) {
    uint32_t to = s.start;
    for (uint32_t off = s.start; off < s.free;) {
      uint32_t size = BlockSize(off);
      RecHeader *h = hdr(off);
      if (h->flags & MARK) {
        h->gc = to;
        to += size;
      } else if (h->type == T_STREAM) {
        StreamTableRelease(Rec<StreamRec>(off)->handle);
      } else if (h->type == T_OBJECT && g_objectReleaseHook) {
        const ObjectRec *o = Rec<ObjectRec>(off);
        // Handler and instance are copied out now because the slide may overwrite this dead
        // record.
        if (o->handler) released.emplace_back(o->handler, o->instance);
      }
      off += size;
    }
    live += to - s.start;
  }
  // References.
  forEachAllRoots([](JVQValue *c) { visitUpdate(c); }, visitUpdate);
  // Records still stand at their old offsets here, which is where the update looks for each
  // target's forwarding word. Dead records are skipped, as they have no new offset.
  for (Segment &s : H.segs)
    for (uint32_t off = s.start; off < s.free; off += BlockSize(off))
      if (hdr(off)->flags & MARK) forEachField(off, [](JVQValue *c) { visitUpdate(c); });
  // Slide.
  for (Segment &s : H.segs) {
    uint32_t to = s.start;
    for (uint32_t off = s.start; off < s.free;) {
      // The size is taken before the move: a record sliding down by less than its own length
      // overwrites its old header.
      uint32_t size = BlockSize(off);
      RecHeader *h = hdr(off);
      if (h->flags & MARK) {
        uint32_t dest = h->gc;
        h->gc = 0;
        h->flags &= static_cast<uint8_t>(~MARK);
        // Destinations never lie above the source and records go in ascending order, so only space
        // already passed is overwritten. The ranges can overlap, hence memmove.
        if (dest != off) std::memmove(g_heapBase + dest, g_heapBase + off, size);
        to = dest + size;
      }
      off += size;
    }
    s.free = to;
  }
  // Allocation resumes in the newest segment; AllocBlock searches the others when that one is
  // full.
  H.current = H.segs.empty() ? 0 : H.segs.size() - 1;
  H.lastLive = live;
  H.sinceGc = 0;
  // The next collection waits until as much has been allocated as survived this one: 10 MB live
  // allows 10 MB, while 40 KB live still allows 256 KB.
  H.budget = std::max<size_t>(kMinGcBudget, live);
  // Done after the slide, when records have reached their final offsets.
  if (running) ReloadCode();
  if (H.pauses)
    H.pauses->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  // The heap is consistent again, and the list is local, so a hook that allocates and sets off
  // another collection does not disturb it.
  for (auto &[handler, instance] : released) g_objectReleaseHook(handler, instance);
}

void SetObjectReleaseHook(ObjectReleaseHook hook) { g_objectReleaseHook = hook; }

// Tries the current segment, then the others, then a collection if the budget is used up, and adds
// a segment last. It may therefore move records: callers root their references first and take
// record addresses only afterwards.
uint32_t AllocBlock(uint8_t type, uint32_t size) {
  if (!g_heapBase) RuntimeError(4516);
  size = round8(std::max<uint32_t>(size, sizeof(RecHeader)));
  if (size >= (1u << 30)) RuntimeError(4516);
  if (!roomIn(H.segs[H.current], size) && !findSegmentWithRoom(size)) {
    bool added = false;
    if (H.sinceGc >= H.budget) {
      GarbageCollect();
      if (roomIn(H.segs[H.current], size) || findSegmentWithRoom(size)) added = true;
    }
    if (!added) {
      size_t total = 0;
      for (const Segment &s : H.segs) total += s.end - s.start;
      // Grows by half of the present total, between 10000 bytes and 64 MB: 100 MB in use as
      // segments adds 50 MB, and 200 MB adds 64 MB.
      uint32_t grow = static_cast<uint32_t>(std::min<size_t>(std::max<size_t>(total / 2, kFirstSegment), 64u << 20));
      if (!addSegment(std::max<uint32_t>(size + 8, grow))) RuntimeError(4516);
    }
  }
  Segment &s = H.segs[H.current];
  uint32_t off = s.free;
  s.free += size;
  H.sinceGc += size;
  // Slid-down segments leave old bytes behind, so the block is cleared. The caller must store its
  // length or count before the next allocation; until then BlockSize would give too small a step.
  std::memset(g_heapBase + off, 0, size);
  hdr(off)->type = type;
  return off;
}

// Native memory outside the script heap, zero-filled. A size of 0 still asks for one byte, so null
// means failure only; the failure is reported but not raised.
void *InterpAlloc(size_t size) {
  void *p = std::calloc(1, size ? size : 1);
  if (!p) EngineErrorText("Request for interpreter memory failed: " + std::to_string(size) + " bytes\r\n");
  return p;
}

void *CompilerAlloc(size_t size) {
  void *p = std::calloc(1, size ? size : 1);
  if (!p) EngineErrorText("Request for compiler memory failed: " + std::to_string(size) + " bytes\r\n");
  return p;
}

// Clears the part beyond oldSize, so grown blocks read as zero like fresh ones; oldSize must be
// the block's real size. On failure the old block is still valid and still the caller's.
void *CompilerRealloc(void *block, size_t oldSize, size_t size) {
  void *p = std::realloc(block, size ? size : 1);
  if (!p) {
    EngineErrorText("Request for compiler realloc failed: " + std::to_string(size) + " bytes\r\n");
    return nullptr;
  }
  if (size > oldSize) std::memset(static_cast<char *>(p) + oldSize, 0, size - oldSize);
  return p;
}

void CompilerFree(void *block) { std::free(block); }

// ---- construction ----------------------------------------------------------------------------

JVQValue NewString(uint32_t length) {
  // The text starts out zeroed, to be filled by the caller.
  if (length > (1u << 30)) RuntimeError(4516);
  uint32_t off = AllocBlock(T_STRING, 13 + length);
  Rec<StringRec>(off)->length = length;
  return JVQValue::make(T_STRING, off);
}

// The text must not point into the script heap: the allocation may collect and move the bytes
// before they are copied.
JVQValue NewStringOf(std::string_view text) {
  JVQValue s = NewString(static_cast<uint32_t>(text.size()));
  if (!text.empty()) std::memcpy(Rec<StringRec>(s)->text, text.data(), text.size());
  return s;
}

JVQValue NewCString(const char *text) { return NewStringOf(text ? std::string_view(text) : std::string_view()); }

// The input is a 4-byte length followed by the bytes. The top bit is masked off, so 0x80000005
// reads as length 5, and memcpy allows an unaligned address.
JVQValue NewCountedString(const void *counted) {
  uint32_t len;
  std::memcpy(&len, counted, 4);
  len &= 0x7FFFFFFF;
  return NewStringOf(std::string_view(static_cast<const char *>(counted) + 4, len));
}

JVQValue NewVector(uint32_t count) {
  // Checked before the multiplication, which could wrap in 32 bits. The largest count gives 16 + 8
  // * 2^26 = 536870928 bytes.
  if (count > (1u << 26)) RuntimeError(4516);
  uint32_t off = AllocBlock(T_VECTOR, 16 + 8 * count);
  Rec<VectorRec>(off)->count = count;
  return JVQValue::make(T_VECTOR, off);
}

JVQValue NewCons(JVQValue first, JVQValue rest) {
  // Both values are rooted and read back after the allocation, which may have moved what they
  // refer to.
  GcRoot a(first), b(rest);
  uint32_t off = AllocBlock(T_CONS, sizeof(ConsRec));
  Rec<ConsRec>(off)->first = a.v;
  Rec<ConsRec>(off)->rest = b.v;
  return JVQValue::make(T_CONS, off);
}

JVQValue NewFloat(double d) {
  uint32_t off = AllocBlock(T_FLOAT, sizeof(FloatRec));
  Rec<FloatRec>(off)->value = d;
  return JVQValue::make(T_FLOAT, off);
}

JVQValue NewStream(uint32_t handle) {
  uint32_t off = AllocBlock(T_STREAM, sizeof(StreamRec));
  Rec<StreamRec>(off)->handle = handle;
  return JVQValue::make(T_STREAM, off);
}

JVQValue NewDictionary(JVQValue owner, JVQValue name) {
  GcRoot o(owner), n(name);
  uint32_t off = AllocBlock(T_DICT, sizeof(DictRec));
  Rec<DictRec>(off)->owner = o.v;
  Rec<DictRec>(off)->name = n.v;
  return JVQValue::make(T_DICT, off);
}

// Builds the record and its two dictionaries, both owned by the class; for a class named Foo they
// are called $mFoo and $fFoo. A base that is not a class becomes undefined.
JVQValue NewClass(JVQValue name, JVQValue base) {
  GcRoot n(name), b(base.tag == T_CLASS ? base : JVQValue{});
  GcRoot cls(JVQValue::make(T_CLASS, AllocBlock(T_CLASS, sizeof(ClassRec))));
  Rec<ClassRec>(cls.v)->name = n.v;
  Rec<ClassRec>(cls.v)->base = b.v;
  // Copied out of the heap because the name is needed across several allocations.
  std::string cname = n.v.tag == T_STRING ? std::string(StrView(n.v)) : std::string();
  {
    GcRoot dn(NewStringOf("$m" + cname));
    // Made before the class record's address is taken in the next statement, since this allocation
    // may move the class.
    JVQValue d = NewDictionary(cls.v, dn.v);
    Rec<ClassRec>(cls.v)->mdict = d;
  }
  {
    GcRoot dn(NewStringOf("$f" + cname));
    JVQValue d = NewDictionary(cls.v, dn.v);
    Rec<ClassRec>(cls.v)->fdict = d;
  }
  return cls.v;
}

// Takes the cell count from the class, with at least one cell, and one cell when given something
// other than a class.
JVQValue NewObject(JVQValue cls) {
  GcRoot c(cls);
  uint32_t n = 1;
  if (cls.tag == T_CLASS) n = std::max<uint32_t>(1, Rec<ClassRec>(cls)->count);
  if (n > (1u << 24)) RuntimeError(4516);
  GcRoot obj(JVQValue::make(T_OBJECT, AllocBlock(T_OBJECT, 40 + 8 * n)));
  // The object keeps its own count, so its size does not change if the class's count does. It is
  // set before NewCons, whose allocation may walk the heap.
  Rec<ObjectRec>(obj.v)->ncells = n;
  Rec<ObjectRec>(obj.v)->cls = c.v;
  // One cell with an undefined element is the empty list; PropListSet fills that cell first.
  JVQValue pl = NewCons(JVQValue{}, JVQValue{});
  Rec<ObjectRec>(obj.v)->plist = pl;
  return obj.v;
}

// Writes the NUL behind the text before handing it out. The pointer goes into the heap and is good
// only until the next collection.
const char *StrText(JVQValue s) {
  StringRec *r = Rec<StringRec>(s);
  r->chars()[r->length] = 0;
  return r->text;
}

// ---- dictionaries ----------------------------------------------------------------------------

namespace {
// Only ASCII letters are folded, so "Foo" matches "FOO", while bytes outside A to Z must be
// identical.
bool sameName(JVQValue nameValue, std::string_view name) {
  if (nameValue.tag != T_STRING) return false;
  StringRec *r = Rec<StringRec>(nameValue);
  if (r->length != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(r->chars()[i]), b = static_cast<unsigned char>(name[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return false;
  }
  return true;
}
}  // namespace

// Walks the chain from the newest symbol, so among equal names the one added last is found.
JVQValue DictFind(JVQValue dict, std::string_view name) {
  if (dict.tag != T_DICT) return JVQValue{};
  JVQValue s = Rec<DictRec>(dict)->first;
  while (s.tag == T_SYMBOL) {
    SymbolRec *r = Rec<SymbolRec>(s);
    if (sameName(r->name, name)) return s;
    s = r->next;
  }
  return JVQValue{};
}

JVQValue DictIntern(JVQValue dict, std::string_view name, uint8_t flags) {
  JVQValue found = DictFind(dict, name);
  if (found.tag == T_SYMBOL) {
    SymbolRec *r = Rec<SymbolRec>(found);
    // An existing symbol keeps its flags unless it has no kind yet and the caller supplies one;
    // then the whole flag byte is replaced.
    if ((r->flags & SYM_KIND_MASK) == 0 && (flags & SYM_KIND_MASK) != 0) r->flags = flags;
    return found;
  }
  return DictAdd(dict, name, flags);
}

// Adds at the head without looking for the name, so a duplicate hides the older symbol. Use
// DictIntern to avoid duplicates.
JVQValue DictAdd(JVQValue dict, std::string_view name, uint8_t flags) {
  if (dict.tag != T_DICT) return JVQValue{};
  GcRoot d(dict);
  GcRoot n(NewStringOf(name));
  uint32_t off = AllocBlock(T_SYMBOL, sizeof(SymbolRec));
  SymbolRec *r = Rec<SymbolRec>(off);
  r->owner = d.v;
  r->name = n.v;
  r->flags = flags;
  r->next = Rec<DictRec>(d.v)->first;
  JVQValue sym = JVQValue::make(T_SYMBOL, off);
  Rec<DictRec>(d.v)->first = sym;
  return sym;
}

void DictRemove(JVQValue dict, std::string_view name) {
  if (dict.tag != T_DICT) return;
  // Following the address of the link rather than the symbol lets the head and later symbols be
  // unlinked the same way. Only the first match goes, so an older symbol of that name becomes
  // visible again.
  JVQValue *link = &Rec<DictRec>(dict)->first;
  while (link->tag == T_SYMBOL) {
    SymbolRec *r = Rec<SymbolRec>(*link);
    if (sameName(r->name, name)) {
      *link = r->next;
      return;
    }
    link = &r->next;
  }
}

// ---- lists -----------------------------------------------------------------------------------

JVQValue *PropListGet(JVQValue list, JVQValue key) {
  // The list holds (key . value) pairs, and an undefined element ends it. The result points into a
  // record, so use it before the next allocation.
  while (list.tag == T_CONS) {
    ConsRec *c = Rec<ConsRec>(list);
    if (c->first.tag == T_UNDEF) return nullptr;
    if (c->first.tag == T_CONS && ValuesEqual(Rec<ConsRec>(c->first)->first, key))
      return &Rec<ConsRec>(c->first)->rest;
    list = c->rest;
  }
  return nullptr;
}

// An existing key is overwritten in place without allocating; roots are needed only when a new
// pair has to be made.
void PropListSet(JVQValue list, JVQValue key, JVQValue value) {
  if (list.tag != T_CONS) return;
  if (JVQValue *cell = PropListGet(list, key)) {
    *cell = value;
    return;
  }
  GcRoot l(list), k(key), v(value);
  GcRoot pair(NewCons(k.v, v.v));
  // The first cell whose element is undefined takes the pair; otherwise it is appended.
  JVQValue cur = l.v;
  for (;;) {
    ConsRec *c = Rec<ConsRec>(cur);
    if (c->first.tag == T_UNDEF) {
      c->first = pair.v;
      return;
    }
    if (c->rest.tag != T_CONS) break;
    cur = c->rest;
  }
  GcRoot last(cur);
  // The new cell is made first and linked afterwards, through the root, because the allocation may
  // move the last cell.
  JVQValue cell = NewCons(pair.v, JVQValue{});
  Rec<ConsRec>(last.v)->rest = cell;
}

JVQValue *PropListNth(JVQValue list, int32_t n) {
  if (n < 0) return nullptr;
  while (list.tag == T_CONS) {
    ConsRec *c = Rec<ConsRec>(list);
    if (c->first.tag == T_UNDEF) return nullptr;
    // For a pair this is the cell of its key, not of its value; a plain element gives its own
    // cell. Counting starts at 0.
    if (n == 0) return c->first.tag == T_CONS ? &Rec<ConsRec>(c->first)->first : &c->first;
    --n;
    list = c->rest;
  }
  return nullptr;
}

// Stops at an undefined element, so a fresh one-cell list has length 0.
int32_t ListLength(JVQValue list) {
  int32_t n = 0;
  while (list.tag == T_CONS) {
    ConsRec *c = Rec<ConsRec>(list);
    if (c->first.tag == T_UNDEF) break;
    ++n;
    list = c->rest;
  }
  return n;
}

// The handle list is a root, so the value stays alive until ReleaseHandle, and the number stays
// the same when the record moves.
int32_t RegisterHandle(JVQValue v) {
  GcRoot val(v);
  int32_t n = g_roots.handleCounter.num() + 1;
  if (n <= 0) n = 1;
  g_roots.handleCounter = JVQValue::number(n);
  if (g_roots.handleList.tag != T_CONS) g_roots.handleList = NewCons(JVQValue{}, JVQValue{});
  PropListSet(g_roots.handleList, JVQValue::number(n), val.v);
  return n;
}

// Null for an unknown handle; otherwise a pointer into the heap, valid until the next collection.
JVQValue *HandleValue(int32_t handle) { return PropListGet(g_roots.handleList, JVQValue::number(handle)); }

// With handles 1, 2 and 3, releasing 2 links 1 to 3, and releasing 1 copies the second cell into
// the head. Releasing the only one sets the head's element to undefined, which is the empty list.
// False means the handle was not found.
bool ReleaseHandle(int32_t handle) {
  JVQValue key = JVQValue::number(handle);
  JVQValue cur = g_roots.handleList;
  JVQValue prev{};
  while (cur.tag == T_CONS) {
    ConsRec *c = Rec<ConsRec>(cur);
    if (c->first.tag == T_UNDEF) return false;
    if (c->first.tag == T_CONS && ValuesEqual(Rec<ConsRec>(c->first)->first, key)) {
      if (prev.tag == T_CONS) {
        Rec<ConsRec>(prev)->rest = c->rest;
      } else if (c->rest.tag == T_CONS) {
        // The head cell stays the list's identity: it takes over its successor.
        ConsRec *next = Rec<ConsRec>(c->rest);
        c->first = next->first;
        c->rest = next->rest;
      } else {
        c->first = JVQValue{};
      }
      return true;
    }
    prev = cur;
    cur = c->rest;
  }
  return false;
}

// ---- comparison ------------------------------------------------------------------------------

int ValuesEqual(JVQValue a, JVQValue b) {
  // Numbers and floats compare by value, so 2 equals 2.0. Strings compare byte for byte, with
  // case, unlike symbol names. Other references are equal only when they name the same record.
  if (a.tag == T_UNDEF && b.tag == T_UNDEF) return 1;
  if (a.tag == T_NUMBER && b.tag == T_NUMBER) return a.datum == b.datum;
  if (a.tag == T_NUMBER && b.tag == T_FLOAT) return static_cast<double>(a.num()) == FloatOf(b);
  if (a.tag == T_FLOAT && b.tag == T_NUMBER) return FloatOf(a) == static_cast<double>(b.num());
  if (a.tag == T_FLOAT && b.tag == T_FLOAT) return FloatOf(a) == FloatOf(b);
  if (a.tag == T_STRING && b.tag == T_STRING) return StrView(a) == StrView(b);
  if (a.tag == T_NULL && b.tag == T_NULL) return 1;
  return a.tag == b.tag && a.datum == b.datum;
}

// Bytes compare as unsigned, so 0xE9 sorts after z. When one string begins the other, the shorter
// comes first: "ab" before "abc".
int CompareStrings(JVQValue a, JVQValue b) {
  std::string_view x = StrView(a), y = StrView(b);
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char p = static_cast<unsigned char>(x[i]), q = static_cast<unsigned char>(y[i]);
    if (p != q) return p > q ? 1 : -1;
  }
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

int CompareValues(JVQValue a, JVQValue b) {
  // The two comparisons give -1, 0 or 1 without the overflow a subtraction could cause.
  if (a.tag == T_NUMBER && b.tag == T_NUMBER) return (a.num() > b.num()) - (a.num() < b.num());
  bool an = a.tag == T_NUMBER || a.tag == T_FLOAT, bn = b.tag == T_NUMBER || b.tag == T_FLOAT;
  if (an && bn) {
    double x = a.tag == T_FLOAT ? FloatOf(a) : a.num();
    double y = b.tag == T_FLOAT ? FloatOf(b) : b.num();
    return (x > y) - (x < y);
  }
  if (a.tag == T_UNDEF && b.tag == T_UNDEF) return 0;
  if (a.tag == T_STRING && b.tag == T_STRING) return CompareStrings(a, b);
  if (a.tag == T_NULL && b.tag == T_NULL) return 0;
  if (a.tag == b.tag && a.datum == b.datum) return 0;
  // Reached by pairs without an order, such as a number and a string, or two different records of
  // a type like vector.
  BadArgument(0, T_NUMBER, "");
}

// The table is indexed by tag, so its order must follow the tag values. Tags outside 0 to 14 give
// null, which TypeName turns into text such as "(15)".
const char *TypeNameStatic(int tag) {
  static const char *const kNames[] = {"undefined", "number", "string", "VECTOR",     "IOSTREAM",
                                       "SYMBOL",    "function", "BUILTIN", "INTERNAL", "DICTIONARY",
                                       "CLASS",     "object", "CONS",    "FLOAT",      "null"};
  return tag >= 0 && tag <= 14 ? kNames[tag] : nullptr;
}

std::string TypeName(int tag) {
  if (const char *n = TypeNameStatic(tag)) return n;
  return "(" + std::to_string(tag) + ")";
}

}  // namespace jvq
