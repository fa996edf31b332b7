// The object table, the tree, the class registry, access by name and the argument-list call.
#include "exe/JVQRun/forms/object.h"
#include "exe/JVQRun/forms/form.h"

#include <ffi.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "exe/JVQRun/engine/objprops.h"
#include "exe/JVQRun/engine/value.h"
#include "exe/JVQRun/forms/classes.h"
#include "exe/JVQRun/forms/frames.h"
#include "exe/JVQRun/forms/resources.h"
#include "exe/JVQRun/shell/osk_window.h"
#include "util/runtime.h"
#include "util/trace.h"

namespace {

// Set when a record is made and cleared just before it is deleted; ObjIsValid checks it as well as
// the table.
constexpr uint16_t kTag = 0x4F50;
// The largest number of classes one library may offer; ObjLoadClassLibrary registers none when it
// reports more.
constexpr int kClassLimit = 50;
// A handle: bits 0-19 the slot + 1, bits 20-30 the slot's generation (never 0), bit 31 clear so
// that scripts see a positive number.
constexpr uint32_t kSlotBits = 20, kSlotMask = (1u << kSlotBits) - 1, kGenMask = 0x7FF;

// Case-insensitive hash of a name (ASCII letters folded), the index's key.
uint32_t foldHash(const char *s) {
  // This is the 32-bit FNV-1a hash. Folding must agree with foldEqual, or names that compare equal
  // would land in different places of the index.
  uint32_t h = 2166136261u;
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    h = (h ^ c) * 16777619u;
  }
  return h;
}

// Names compare without regard to case in ASCII letters only, as the index hashes them.
bool foldEqual(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    // Folding is done only where the bytes differ, so names in the same case pass without it.
    if (x != y) {
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
      if (x != y) return false;
    }
    if (!x) return true;
  }
}

}  // namespace

// A class's rows by name: an open-addressing table of the first row of each name, so that a
// lookup costs one hash and one comparison instead of a walk over the rows.
struct ObjClassNode {
  // Null for the built-in classes; shutdown tells them from those of libraries by this.
  HMODULE module = nullptr;
  const ObjClassEntry *entry = nullptr;
  std::vector<const ObjPropEntry *> slots;  // power of two; null is empty
  // Runs parallel to slots, so most unequal names are passed over without comparing text.
  std::vector<uint32_t> hashes;

  void buildIndex() {
    size_t n = 0;
    for (const ObjPropEntry *r = entry->props; r && r->type; ++r) ++n;
    // The table has at least twice as many places as there are rows, so five rows get 16. It never
    // fills up, and that is what ends the probing loops here and in find.
    size_t cap = 8;
    while (cap < n * 2) cap <<= 1;
    slots.assign(cap, nullptr);
    hashes.assign(cap, 0);
    for (const ObjPropEntry *r = entry->props; r && r->type; ++r) {
      // Rows without a name cannot be looked up through the index; hooks are found by their type
      // in hookRow.
      if (!r->name) continue;
      uint32_t h = foldHash(r->name);
      size_t i = h & (cap - 1);
      bool dup = false;
      while (slots[i]) {
        if (hashes[i] == h && foldEqual(slots[i]->name, r->name)) {
          dup = true;  // the first row of a name answers
          break;
        }
        i = (i + 1) & (cap - 1);
      }
      if (!dup) {
        slots[i] = r;
        hashes[i] = h;
      }
    }
  }
  const ObjPropEntry *find(const char *name) const {
    // An index that was never built has no places, and the mask below would be wrong for it.
    if (slots.empty()) return nullptr;
    uint32_t h = foldHash(name);
    size_t mask = slots.size() - 1;
    for (size_t i = h & mask; slots[i]; i = (i + 1) & mask)
      if (hashes[i] == h && foldEqual(slots[i]->name, name)) return slots[i];
    return nullptr;
  }
};

namespace {

// What the runtime allocates for a record: the record itself first (the library reads it), then
// the table slot it occupies.
struct Node {
  // Must stay the first member: nodeOf casts a record's address to its node, and the map of nodes
  // is filled with the one address and erased with the other.
  ObjRecord rec;
  // Means something only while live is true; after releaseSlot the slot may belong to another
  // record.
  uint32_t slot;
  bool live;
};

// A null node marks a free slot. The generation starts at 1 and outlives the node, so that a
// handle to an earlier occupant can be told apart.
struct Slot {
  Node *node = nullptr;
  uint32_t gen = 1;
};

// Holds each registered record several ways: by address, by window, in the list of all records,
// among its siblings, and by slot while it is live. Code that removes a record must take it out of
// each of them.
struct Runtime {
  bool started = false;
  std::vector<Slot> slots;
  std::deque<uint32_t> freeSlots;  // oldest first, so that a slot's generations are spread out
  std::unordered_map<const void *, Node *> nodes;  // every allocated record
  std::unordered_map<HWND, ObjRecord *> byWindow;
  // All linked records in the order of registration, chained through regNext and regPrev.
  ObjRecord *masterFirst = nullptr, *masterLast = nullptr;
  // Only the records without a parent, chained through sibNext and sibPrev like the children of
  // any object.
  ObjRecord *rootFirst = nullptr, *rootLast = nullptr;
  // Records keep plain pointers to their class node, so the nodes must not move when this vector
  // grows; hence the unique_ptr.
  std::vector<std::unique_ptr<ObjClassNode>> classes;
  UINT formMessage = 0;
  // Libraries are handed the address of this table, which stays the same because the Runtime is
  // static.
  ObjHostTable host{};
};

Runtime &rt() {
  static Runtime r;
  return r;
}

// The entries of both tables may be null, so each caller tests the one it needs.
ObjGenericOps g_generic;
ObjDialogServices g_dialog;

Node *nodeOf(const ObjRecord *obj) { return reinterpret_cast<Node *>(const_cast<ObjRecord *>(obj)); }

// Compares without regard to case and goes through the classes in the order they were registered.
ObjClassNode *findClass(const char *name) {
  if (!name) return nullptr;
  for (auto &c : rt().classes)
    if (strcasecmp(c->entry->name, name) == 0) return c.get();
  return nullptr;
}

void copyName(char *dst, const char *src) {
  // The destination needs 40 bytes. Longer names are cut, so a name of 45 characters is stored,
  // and later found, by its first 39; null gives an empty name.
  size_t n = src ? strnlen(src, 39) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

// An object does not count as below itself.
bool isBelow(const ObjRecord *obj, const ObjRecord *parent) {
  for (const ObjRecord *p = obj->parent; p; p = p->parent)
    if (p == parent) return true;
  return false;
}

// Depth-first walk of a list: an object before its children, its children before its next sibling.
template <class F>
ObjRecord *walk(ObjRecord *first, F &&match) {
  for (ObjRecord *o = first; o; o = o->sibNext) {
    if (match(o)) return o;
    if (ObjRecord *hit = walk(o->firstChild, match)) return hit;
  }
  return nullptr;
}

void unlinkSibling(ObjRecord *o) {
  // The parent decides which list's ends are corrected, so this must run before o->parent is
  // changed. The object's own children stay attached to it.
  ObjRecord *&first = o->parent ? o->parent->firstChild : rt().rootFirst;
  ObjRecord *&last = o->parent ? o->parent->lastChild : rt().rootLast;
  if (o->sibPrev) o->sibPrev->sibNext = o->sibNext;
  else first = o->sibNext;
  if (o->sibNext) o->sibNext->sibPrev = o->sibPrev;
  else last = o->sibPrev;
  o->sibNext = o->sibPrev = nullptr;
}

void unlinkMaster(ObjRecord *o) {
  Runtime &r = rt();
  if (o->regPrev) o->regPrev->regNext = o->regNext;
  else r.masterFirst = o->regNext;
  if (o->regNext) o->regNext->regPrev = o->regPrev;
  else r.masterLast = o->regPrev;
  o->regNext = o->regPrev = nullptr;
}

void releaseSlot(Node *n) {
  Runtime &r = rt();
  // A second release does nothing, so callers may release early and still leave the rest to
  // freeNode.
  if (!n->live) return;
  n->live = false;
  Slot &s = r.slots[n->slot];
  s.node = nullptr;
  // Moves to the next generation and makes every earlier handle to the slot stale. It runs from 1
  // to 2047 and back to 1: 2047 % 2047 + 1 = 1, so 0 never comes up.
  s.gen = (s.gen % kGenMask) + 1;
  r.freeSlots.push_back(n->slot);
}

void releaseEngineHandle(ObjRecord *o);

// The last step of a removal: the caller must have taken the record out of the master and sibling
// lists, which are not touched here.
void freeNode(Node *n) {
  Runtime &r = rt();
  releaseSlot(n);
  releaseEngineHandle(&n->rec);
  auto w = r.byWindow.find(n->rec.hwnd);
  // The entry is erased only when it is still this record's, since the window may have been
  // registered again in the meantime.
  if (w != r.byWindow.end() && w->second == &n->rec) r.byWindow.erase(w);
  r.nodes.erase(n);
  n->rec.tag = 0;
  delete n;
}

const ObjPropEntry *hookRow(const ObjClassNode *cls, DWORD kind) {
  // Compares the whole type, not single bits, and takes the first such row.
  for (const ObjPropEntry *r = cls->entry->props; r && r->type; ++r)
    if (r->type == kind) return r;
  return nullptr;
}

// The letters of a hook's signature after its result letter.
const char *hookLetters(const ObjPropEntry *row) {
  const char *sig = reinterpret_cast<const char *>(row->def);
  return sig && *sig ? sig + 1 : "";
}

void runDestroyHook(ObjRecord *o) {
  auto *cls = static_cast<ObjClassNode *>(o->cls);
  if (!cls) return;
  // A script class has no hook row of its own; its cleanup is the generic operation, which gets
  // the window rather than the record.
  if (cls->entry->scriptClass) {
    if (g_generic.destroy) g_generic.destroy(o->hwnd);
    return;
  }
  if (const ObjPropEntry *row = hookRow(cls, OBJ_DESTROY_HOOK)) {
    intptr_t words[1] = {reinterpret_cast<intptr_t>(o)};
    // The letter "p" passes the single word through unchanged, so the hook receives the record's
    // address.
    ObjCallProcFromArgList(row->setter, "p", words, o);
  }
}

// One shared pseudo-row for a child read by name, overwritten by the next such lookup.
ObjPropEntry g_childRow{};

void removeClass(ObjClassNode *cls) {
  Runtime &r = rt();
  for (ObjRecord *o = r.masterFirst; o;) {
    // Read before the record is freed at the end of this round.
    ObjRecord *next = o->regNext;
    if (o->cls == cls) {
      TraceLog(TRACE_INFO, "inst remove %s\n", o->name);
      // Children of another class stay; they move up to the root list.
      for (ObjRecord *c = o->firstChild; c;) {
        ObjRecord *cn = c->sibNext;
        // Unlinking reads the child's parent to choose the list, so the parent is cleared only
        // afterwards.
        unlinkSibling(c);
        c->parent = nullptr;
        c->sibPrev = r.rootLast;
        if (r.rootLast) r.rootLast->sibNext = c;
        else r.rootFirst = c;
        r.rootLast = c;
        c = cn;
      }
      // As in ObjDestroyInstance, the record leaves the lists and loses its handle before its hook
      // runs, and is freed after it.
      unlinkMaster(o);
      unlinkSibling(o);
      releaseSlot(nodeOf(o));
      // The window data of the class goes with the object while the window stands.
      if (IsWindow(o->hwnd)) runDestroyHook(o);
      freeNode(nodeOf(o));
    }
    o = next;
  }
  TraceLog(TRACE_INFO, "class remove %s\n", cls->entry->name);
  // The generic code gets the class while its node still exists; the erase below deletes the node.
  if (cls->entry->scriptClass && g_generic.freeClass) g_generic.freeClass(cls);
  for (auto it = r.classes.begin(); it != r.classes.end(); ++it)
    if (it->get() == cls) {
      r.classes.erase(it);
      break;
    }
}

// ---- the argument-list call ----

// One prepared call interface per word count, fixed and variable.
ffi_cif *cifFor(int n, bool variadic) {
  // The arrays have one more entry than the limit because a call with no words has index 0.
  static ffi_cif fixed[kObjMaxProcWords + 1], var[kObjMaxProcWords + 1];
  static bool fixedReady[kObjMaxProcWords + 1], varReady[kObjMaxProcWords + 1];
  static ffi_type *types[kObjMaxProcWords];
  // A prepared call interface keeps a pointer to its argument types, so this table has to be
  // static. Every word is a 64-bit integer, so one table serves all counts.
  for (auto &t : types) t = &ffi_type_sint64;
  ffi_cif *c = variadic ? &var[n] : &fixed[n];
  bool &ready = variadic ? varReady[n] : fixedReady[n];
  if (!ready) {
    // In a variadic call only the first word is declared as fixed. Without words there is nothing
    // to declare, so the plain form is used.
    ffi_status st = variadic && n > 0
                        ? ffi_prep_cif_var(c, FFI_DEFAULT_ABI, 1, static_cast<unsigned>(n), &ffi_type_sint64, types)
                        : ffi_prep_cif(c, FFI_DEFAULT_ABI, static_cast<unsigned>(n), &ffi_type_sint64, types);
    // A failed preparation is not marked as ready and is tried again at the next call.
    if (st != FFI_OK) return nullptr;
    ready = true;
  }
  return c;
}

// The script engine's view of the model: handles in, rows through the class index.
int rowKind(const void *r) {
  auto *row = static_cast<const ObjPropEntry *>(r);
  // The method bit is tested first, so a method answers 'm' even when it is not published.
  if (row->type & OBJ_METHOD) return 'm';
  if (!(row->type & OBJ_PUBLISHED)) return 0;
  DWORD kind = row->type & 0xC0000;
  return kind == OBJ_NUMBER ? 'i' : kind == OBJ_TEXT ? 's' : 0;
}

// The engine sees records and rows only as untyped pointers and hands them back here. A row from
// lookup may be the shared g_childRow, so it has to be used before the next lookup.
const jvq::ObjectModelOps kModelOps = [] {
  jvq::ObjectModelOps o;
  o.resolve = [](uint32_t instance) -> void * { return ObjFromHandle(instance); };
  o.lookup = [](void *obj, const char *name) -> const void * {
    return ObjLookupProperty(static_cast<ObjRecord *>(obj), name);
  };
  o.rowKind = rowKind;
  o.getInt = [](void *obj, const void *row, int32_t *out) {
    return ObjGetRowInt(static_cast<ObjRecord *>(obj), static_cast<const ObjPropEntry *>(row), out);
  };
  o.getStr = [](void *obj, const void *row, char *buffer, int size) {
    return ObjGetRowStr(static_cast<ObjRecord *>(obj), static_cast<const ObjPropEntry *>(row), buffer, size);
  };
  o.setInt = [](void *obj, const void *row, int32_t value) {
    return ObjSetRowInt(static_cast<ObjRecord *>(obj), static_cast<const ObjPropEntry *>(row), value);
  };
  o.setStr = [](void *obj, const void *row, const char *text) {
    return ObjSetRowStr(static_cast<ObjRecord *>(obj), static_cast<const ObjPropEntry *>(row), text);
  };
  o.signature = [](const void *row) {
    return reinterpret_cast<const char *>(static_cast<const ObjPropEntry *>(row)->def);
  };
  o.call = [](void *obj, const char *name, const intptr_t *words, const char *letters) {
    return ObjCallMethod(static_cast<ObjRecord *>(obj), name, words, letters);
  };
  o.attach = [](void *obj, int32_t handle) { ObjSetScriptValue(static_cast<ObjRecord *>(obj), static_cast<uint32_t>(handle)); };
  return o;
}();

// The engine's handle entry of a script object bound to this record goes with the record.
void releaseEngineHandle(ObjRecord *o) {
  // Skipped once the engine's heap is gone. The value is then set to 0, so the second call, from
  // freeNode, releases nothing twice.
  if (o->scriptValue && jvq::HeapReady()) jvq::ReleaseHandle(static_cast<int32_t>(o->scriptValue));
  o->scriptValue = 0;
}

}  // namespace

const char *const kFormEventNames[8] = {"Load", "Apply", "Exit", "Command", "Next", "Back", "IPCWrite", "Close"};
const char *const kControlEventNames[5] = {"Click", "SelChange", "DblClick", "MouseDn", "MouseUp"};

ObjGenericOps &ObjGetGenericOps() { return g_generic; }
ObjDialogServices &ObjGetDialogServices() { return g_dialog; }

// ---- handles ----

ObjHandle ObjHandleOf(const ObjRecord *obj) {
  if (!ObjIsValid(obj)) return 0;
  const Node *n = nodeOf(obj);
  // Slot 4 in generation 3 gives 3 << 20 | 5, which is 0x300005. The slot is stored plus one so
  // that its field is never 0.
  return (rt().slots[n->slot].gen << kSlotBits) | (n->slot + 1);
}

ObjRecord *ObjFromHandle(ObjHandle handle) {
  // Undoes ObjHandleOf: 0x300005 splits into slot 4 and generation 3. Once that record is released
  // the slot is in generation 4, so the old handle gives null even if another record has moved in.
  uint32_t slot = handle & kSlotMask;
  Runtime &r = rt();
  if (slot == 0 || slot > r.slots.size()) return nullptr;
  const Slot &s = r.slots[slot - 1];
  if (!s.node || s.gen != ((handle >> kSlotBits) & kGenMask)) return nullptr;
  return &s.node->rec;
}

// ---- classes ----

const ObjClassEntry *ObjClassEntryOf(const ObjClassNode *node) { return node ? node->entry : nullptr; }
// Gives null for a record that is no longer live, so its class pointer is not read.
const ObjClassNode *ObjClassOf(const ObjRecord *obj) {
  return ObjIsValid(obj) ? static_cast<const ObjClassNode *>(obj->cls) : nullptr;
}

int ObjRegisterClass(const ObjClassEntry *entry, HMODULE owner) {
  if (!entry || !entry->name) return 0;
  // The first registration of a name wins; a repeat changes nothing but still counts as success.
  if (findClass(entry->name)) {
    TraceLog(TRACE_INFO | TRACE_FAIL, "ObjRegisterClass: already registered\n");
    return 1;
  }
  auto node = std::make_unique<ObjClassNode>();
  node->module = owner;
  // Only the pointer is kept, and the index points at the rows as well, so the entry and its rows
  // must last as long as the class is registered.
  node->entry = entry;
  node->buildIndex();
  TraceLog(TRACE_INFO, "CLASS reg %s %x\n", entry->name, static_cast<unsigned>(reinterpret_cast<uintptr_t>(node.get())));
  rt().classes.push_back(std::move(node));
  return 1;
}

const ObjPropEntry *ObjClassPropList(const char *className) {
  ObjClassNode *c = findClass(className);
  return c ? c->entry->props : nullptr;
}

// Null can mean an unknown class or a built-in one; callers cannot tell the two apart from this.
HMODULE ObjClassModule(const char *className) {
  ObjClassNode *c = findClass(className);
  return c ? c->module : nullptr;
}

const ObjHostTable *ObjRuntimeHostTable() { return &rt().host; }
UINT ObjFormDestroyMessage() { return rt().formMessage; }

namespace {
// A key of an on-screen keyboard goes to the script's "<keyboard>_KeyClick" (keyboard object,
// character, text); a keyboard window without an object has no one to tell.
void keyboardClick(HWND keyboard, int character, const char *text) {
  ObjRecord *obj = ObjFindByHWND(nullptr, keyboard);
  if (!obj) return;
  // The script gets the keyboard as a handle, never as an address, and a null text as an empty
  // one.
  CallJVQCallback("%s_KeyClick", ObjGetName(obj), "ois", static_cast<int>(ObjHandleOf(obj)), character,
                  text ? text : "");
}

// The keyboard's tooltips and the objects of its children are the runtime's.
KeyboardRuntime keyboardRuntime() {
  KeyboardRuntime k;
  k.registerTooltips = &ObjRegisterFormTooltips;
  k.removeTooltips = &ObjRemoveFormTooltips;
  k.tooltipWindow = &FormTooltipWindow;
  k.destroyObject = [](HWND child) { ObjDestroyInstance(nullptr, child); };
  return k;
}
}  // namespace

int ObjRuntimeInit() {
  Runtime &r = rt();
  // Repeated calls do nothing and report success until ObjRuntimeShutdown clears the flag.
  if (r.started) return 1;
  r.started = true;
  r.formMessage = RegisterWindowMessage("Form");
  r.host.slot0 = reinterpret_cast<void *>(&ObjRegisterClass);
  r.host.slot1 = reinterpret_cast<void *>(&ObjRegisterInstance);
  r.host.resourceOpen = &ResStreamOpen;
  r.host.resourceClose = &ResStreamClose;
  r.host.resourceRead = &ResStreamRead;
  r.host.resourceSeek = &ResStreamSeek;
  r.host.getClassPropList = [](const char *name) -> void * { return const_cast<ObjPropEntry *>(ObjClassPropList(name)); };
  r.host.resLoadMenu = [](void *source, const char *name) -> void * {
    return ResLoadMenu(static_cast<ResSource *>(source), name);
  };
  r.host.slot8 = reinterpret_cast<void *>(&ObjRuntimeSystemCallback);
  // The table is published only after its entries are filled in.
  ObjSetHostTable(&r.host);
  jvq::SetObjectModel(&kModelOps);
  HMODULE self = ObjProgramInstance();
  // The window classes are registered before the class entries, so objects of the built-in classes
  // have a window class to be made from.
  RegisterFrameClass(self);
  SessBarRegisterClass(self);
  KeyboardRegisterClass(self);
  KeyboardSetClickHandler(&keyboardClick);
  KeyboardRuntime keyboard = keyboardRuntime();
  KeyboardSetRuntime(&keyboard);
  int count = 0;
  const ObjClassEntry *const *builtins = BuiltinClassEntries(&count);
  // The null module marks these classes as built in.
  for (int i = 0; i < count; ++i) ObjRegisterClass(builtins[i], nullptr);
  FormsInstallDialogServices();
  return 1;
}

HMODULE ObjLoadClassLibrary(const char *name) {
  HMODULE m = LoadDriver(name);
  if (!m) return nullptr;
  auto info = reinterpret_cast<int (*)(const ObjClassEntry **, const ObjHostTable *)>(DrvGetProcAddress(m, "ObjPropertyInfoA"));
  // A library without this export is not an error: it stays loaded and its module is returned.
  // Null means only that the loading failed.
  if (!info) return m;
  // The library is asked twice: with a null list it gives the number of its classes, then it fills
  // a list of that size.
  int n = info(nullptr, &rt().host);
  if (n <= 0 || n > kClassLimit) return m;
  std::vector<const ObjClassEntry *> list(static_cast<size_t>(n));
  // A second answer that differs from the first registers nothing, since the list might not be
  // filled as expected.
  if (info(list.data(), &rt().host) != n) return m;
  for (const ObjClassEntry *e : list) ObjRegisterClass(e, m);
  return m;
}

void ObjRuntimeShutdown() {
  Runtime &r = rt();
  if (!r.started) return;
  // The keyboard is cut off first, so that no key click reaches a script while the records are
  // being taken down.
  KeyboardSetClickHandler(nullptr);
  KeyboardSetRuntime(nullptr);
  // The forms close while classes and records still exist, because destroying an object looks up
  // the hook in its class.
  if (g_dialog.closeAllForms) g_dialog.closeAllForms();
  ResCloseAll();
  // The index moves on only when nothing was removed: removeClass erases the entry, and the next
  // one slides into its place.
  for (size_t i = 0; i < r.classes.size();) {
    if (!r.classes[i]->module) removeClass(r.classes[i].get());
    else ++i;
  }
  // Takes the module of the first class left and removes all classes of that module, so each round
  // shortens the list by at least one.
  while (!r.classes.empty()) {
    HMODULE m = r.classes.front()->module;
    for (size_t i = 0; i < r.classes.size();) {
      if (r.classes[i]->module == m) removeClass(r.classes[i].get());
      else ++i;
    }
    // The library stays loaded: the window classes it registered keep its window procedures,
    // and a window of them may outlive the runtime (or the runtime start again).
    (void)m;
  }
  // Records of no class left (none in practice) go too.
  while (r.masterFirst) {
    ObjRecord *o = r.masterFirst;
    unlinkMaster(o);
    unlinkSibling(o);
    freeNode(nodeOf(o));
  }
  r.slots.clear();
  r.freeSlots.clear();
  r.byWindow.clear();
  r.rootFirst = r.rootLast = nullptr;
  // The host table is withdrawn only if it is still this one; a table set by someone else stays.
  if (ObjGetHostTable() == &r.host) ObjSetHostTable(nullptr);
  jvq::SetObjectModel(nullptr);
  r.started = false;
}

// ---- objects ----

ObjRecord *ObjRegisterInstance(const char *className, const char *name, HWND window, UINT id, ObjRecord *parent) {
  Runtime &r = rt();
  const char *shown = name ? name : "";
  if (!window) {
    TraceLog(TRACE_INFO | TRACE_FAIL, "ObjRegisterInstance: %s has NULL hwnd\n", shown);
    return nullptr;
  }
  // A window can have one record only, since byWindow maps it to a single object.
  if (r.byWindow.count(window)) {
    TraceLog(TRACE_INFO | TRACE_FAIL, "ObjRegisterInstance: %s already registered\n", shown);
    return nullptr;
  }
  if (parent && !ObjIsValid(parent)) return nullptr;
  ObjClassNode *cls = findClass(className);
  // An unknown class is no failure: the object is registered under "zelWrapper" and has that
  // class's rows. Registration fails here only when the wrapper class itself is missing.
  if (!cls) {
    TraceLog(TRACE_INFO, "ObjRegisterInstance: wrapping class %s\n", className ? className : "");
    cls = findClass("zelWrapper");
    if (!cls) return nullptr;
  }
  auto *n = new (std::nothrow) Node{};
  if (!n) return nullptr;
  ObjRecord *o = &n->rec;
  o->tag = kTag;
  o->cls = cls;
  o->hwnd = window;
  o->id = id;
  o->parent = parent;
  copyName(o->name, name);
  // The record is known by address while the create hook runs but not yet live, so ObjIsValid
  // answers false for it until ObjListAddObject below.
  r.nodes[o] = n;
  if (!cls->entry->scriptClass) {
    if (const ObjPropEntry *row = hookRow(cls, OBJ_CREATE_HOOK)) {
      intptr_t words[2] = {reinterpret_cast<intptr_t>(o), reinterpret_cast<intptr_t>(row)};
      // Any nonzero result refuses the object. Only the low 32 bits are tested, so the upper half
      // of the returned word has no say.
      if (static_cast<int32_t>(ObjCallProcFromArgList(row->setter, hookLetters(row), words, o)) != 0) {
        // Nothing else refers to the record yet, as the lists and the window map are filled only
        // after the hook, so this is all there is to undo.
        r.nodes.erase(o);
        delete n;
        return nullptr;
      }
    }
  }
  o->regPrev = r.masterLast;
  if (r.masterLast) r.masterLast->regNext = o;
  else r.masterFirst = o;
  r.masterLast = o;
  // References to the list's ends let the same lines append to the parent's children or to the
  // root list.
  ObjRecord *&first = parent ? parent->firstChild : r.rootFirst;
  ObjRecord *&last = parent ? parent->lastChild : r.rootLast;
  o->sibPrev = last;
  if (last) last->sibNext = o;
  else first = o;
  last = o;
  r.byWindow[window] = o;
  TraceLog(TRACE_INFO, "%s: INST reg %s,%s=%x, %x\n", "ObjRegisterHWND", cls->entry->name, o->name,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(o)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)));
  // Comes last, so the record gets its handle only when the lists and the window map already hold
  // it.
  ObjListAddObject(o);
  return o;
}

int ObjListAddObject(ObjRecord *obj) {
  Runtime &r = rt();
  auto it = r.nodes.find(obj);
  if (it == r.nodes.end()) return 0;
  Node *n = it->second;
  if (n->live) {
    TraceLog(TRACE_SCRIPT, "%s: Could not add object 0x%p (already in live list)\n", "ObjListAddObject",
             static_cast<void *>(obj));
    return 0;
  }
  uint32_t slot;
  // Freed slots are left to rest: one is reused only when more than 64 are waiting or the table
  // cannot grow. This puts off the moment when a slot's generations come round again.
  if (!r.freeSlots.empty() && (r.freeSlots.size() > 64 || r.slots.size() >= kSlotMask)) {
    slot = r.freeSlots.front();
    // At most kSlotMask slots are made, which is 1048575, so the slot number plus one still fits
    // in 20 bits.
    r.freeSlots.pop_front();
  } else if (r.slots.size() < kSlotMask) {
    slot = static_cast<uint32_t>(r.slots.size());
    r.slots.emplace_back();
  } else {
    return 0;
  }
  r.slots[slot].node = n;
  n->slot = slot;
  n->live = true;
  return 1;
}

int ObjListRemoveObject(ObjRecord *obj) {
  Runtime &r = rt();
  auto it = r.nodes.find(obj);
  if (it == r.nodes.end() || !it->second->live) {
    TraceLog(TRACE_SCRIPT, "%s: Could not remove object 0x%p\n", "ObjListRemoveObject", static_cast<void *>(obj));
    return 0;
  }
  // Only the handle goes. The record stays in the tree and the window map, so ObjFindByHWND still
  // finds it while ObjIsValid answers false.
  releaseSlot(it->second);
  return 1;
}

size_t ObjLiveCount() {
  size_t n = 0;
  for (auto &s : rt().slots)
    if (s.node) ++n;
  return n;
}

bool ObjIsValid(const void *p) {
  if (!p) return false;
  Runtime &r = rt();
  // The pointer is only looked up, not followed, until it proves to be an allocated record, so the
  // address of a freed record may be asked about.
  auto it = r.nodes.find(p);
  return it != r.nodes.end() && it->second->live && it->second->rec.tag == kTag;
}

ObjRecord *ObjFindByHWND(ObjRecord *parent, HWND window) {
  Runtime &r = rt();
  auto it = r.byWindow.find(window);
  if (it == r.byWindow.end()) return nullptr;
  // With a parent given, the object must lie below it at some depth; the parent itself does not
  // match.
  if (parent && !isBelow(it->second, parent)) return nullptr;
  return it->second;
}

ObjRecord *ObjFindByName(ObjRecord *parent, const char *name) {
  if (!name) return nullptr;
  if (parent && !ObjIsValid(parent)) return nullptr;
  auto match = [name](ObjRecord *o) { return strcasecmp(o->name, name) == 0; };
  // Names need not be unique: the first match in depth-first order is returned, and a given parent
  // is not itself compared.
  return walk(parent ? parent->firstChild : rt().rootFirst, match);
}

void ObjDestroyInstance(ObjRecord *parent, HWND window) {
  // Takes down the whole subtree: the loop destroys the first child until none is left, and each
  // call unlinks its object, which is what lets the loop end. A window without a record is passed
  // over.
  ObjRecord *o = ObjFindByHWND(parent, window);
  if (!o) return;
  while (o->firstChild) ObjDestroyInstance(o, o->firstChild->hwnd);
  TraceLog(TRACE_INFO, "INST delete %s\n", o->name);
  unlinkMaster(o);
  unlinkSibling(o);
  if (g_dialog.removeFormTooltips) g_dialog.removeFormTooltips(o->hwnd);
  Runtime &r = rt();
  // After this a lookup by window no longer finds the object, so a nested call for the same window
  // from inside the hook returns at once.
  r.byWindow.erase(o->hwnd);
  // The handle dies before the hook runs: a script called from inside it cannot reach the record.
  releaseSlot(nodeOf(o));
  releaseEngineHandle(o);
  runDestroyHook(o);
  // The memory is freed only here, because the hook still receives the record and reads from it.
  freeNode(nodeOf(o));
}

const char *ObjGetName(const ObjRecord *obj) { return obj ? obj->name : "<NULL>"; }
UINT ObjGetID(const ObjRecord *obj) { return obj ? obj->id : 0; }
HWND ObjGetHWND(const ObjRecord *obj) { return obj ? obj->hwnd : nullptr; }

int ObjSetScriptValue(ObjRecord *obj, uint32_t value) {
  if (!ObjIsValid(obj)) return 0;
  obj->scriptValue = value;
  return 1;
}

// ---- properties ----

const ObjPropEntry *ObjLookupProperty(ObjRecord *obj, const char *name) {
  if (!obj || !name) return nullptr;
  auto *cls = static_cast<ObjClassNode *>(obj->cls);
  // A class row comes before a child of the same name, so such a child cannot be reached this way.
  if (const ObjPropEntry *row = cls ? cls->find(name) : nullptr) return row;
  for (ObjRecord *c = obj->firstChild; c; c = c->sibNext)
    if (strcasecmp(c->name, name) == 0) {
      // The type bits let ObjGetRowInt read the row but fail the tests for text and for writing,
      // so a child's name is a read-only number. The row points at the child's own name and must
      // not be kept beyond the child.
      g_childRow = ObjPropEntry{c->name, 0x150000, 0, 9, static_cast<int32_t>(ObjHandleOf(c)),
                                reinterpret_cast<ObjFn>(&propGetWindow), nullptr};
      return &g_childRow;
    }
  return nullptr;
}

int ObjGetPropType(ObjRecord *obj, const char *name) {
  // A dead object gives -1, while a name that is unknown or not published gives 0.
  if (!ObjIsValid(obj)) return -1;
  const ObjPropEntry *row = ObjLookupProperty(obj, name);
  if (!row) return 0;
  if (row->type & OBJ_METHOD) return 'm';
  if (!(row->type & OBJ_PUBLISHED)) return 0;
  DWORD kind = row->type & 0xC0000;
  return kind == OBJ_NUMBER ? 'i' : kind == OBJ_TEXT ? 's' : 0;
}

namespace {
// Every bit asked for must be set. The four masks used below share 0x100000; 0x10000 stands in
// both reading masks, 0x20000 in both writing ones, 0x40000 goes with numbers and 0x80000 with
// text.
bool hasBits(const ObjPropEntry *row, DWORD bits) { return (row->type & bits) == bits; }
bool generic(const ObjRecord *obj) { return static_cast<const ObjClassNode *>(obj->cls)->entry->scriptClass != 0; }
}  // namespace

int ObjGetRowInt(ObjRecord *obj, const ObjPropEntry *row, int32_t *out) {
  if (!row || !hasBits(row, 0x150000)) return 0;
  if (row->getter) {
    // Window rows that name records (Parent) answer with the record's handle: scripts never see
    // an address.
    if (row->getter == reinterpret_cast<ObjFn>(&propGetWindow) && row->get == 11) {
      if (out) *out = static_cast<int32_t>(ObjHandleOf(obj->parent));
      return IsWindow(obj->hwnd) ? 1 : 0;
    }
    // The getter is offered 64 bits and the caller gets the low 32. On failure the caller's
    // variable is left as it was.
    int64_t wide = 0;
    int ok = reinterpret_cast<ObjGetter>(row->getter)(obj, row, &wide, sizeof wide);
    if (ok && out) *out = static_cast<int32_t>(wide);
    return ok;
  }
  // A row without a getter can be read only in a script class, where the generic operations hold
  // the value.
  if (generic(obj) && g_generic.getNumber) return g_generic.getNumber(obj, row, out, 0);
  return 0;
}

int ObjGetRowStr(ObjRecord *obj, const ObjPropEntry *row, char *buffer, int size) {
  if (!row || !hasBits(row, 0x190000)) return 0;
  if (row->getter) return reinterpret_cast<ObjGetter>(row->getter)(obj, row, buffer, size);
  if (generic(obj) && g_generic.getText) return g_generic.getText(obj, row, buffer, size);
  return 0;
}

int ObjSetRowInt(ObjRecord *obj, const ObjPropEntry *row, int32_t value) {
  if (!row || !hasBits(row, 0x160000)) return 0;
  if (row->setter) return reinterpret_cast<ObjSetter>(row->setter)(obj, row, value);
  if (generic(obj) && g_generic.setNumber) return g_generic.setNumber(obj, row, value);
  return 0;
}

int ObjSetRowStr(ObjRecord *obj, const ObjPropEntry *row, const char *text) {
  if (!row || !hasBits(row, 0x1A0000)) return 0;
  // Null becomes an empty string here, so setters do not have to deal with it.
  if (row->setter) return reinterpret_cast<ObjSetter>(row->setter)(obj, row, reinterpret_cast<intptr_t>(text ? text : ""));
  if (generic(obj) && g_generic.setText) return g_generic.setText(obj, row, text ? text : "");
  return 0;
}

int ObjGetPropInt(ObjRecord *obj, const char *name, int32_t *out) {
  if (!ObjIsValid(obj)) return 0;
  // An unknown name gives a null row, which the row function refuses, so no test is needed here;
  // the other three access functions rely on the same.
  return ObjGetRowInt(obj, ObjLookupProperty(obj, name), out);
}

int ObjGetPropStr(ObjRecord *obj, const char *name, char *buffer, int size) {
  if (!ObjIsValid(obj)) return 0;
  return ObjGetRowStr(obj, ObjLookupProperty(obj, name), buffer, size);
}

int ObjSetPropInt(ObjRecord *obj, const char *name, int32_t value) {
  if (!ObjIsValid(obj)) return 0;
  return ObjSetRowInt(obj, ObjLookupProperty(obj, name), value);
}

int ObjSetPropStr(ObjRecord *obj, const char *name, const char *text) {
  if (!ObjIsValid(obj)) return 0;
  return ObjSetRowStr(obj, ObjLookupProperty(obj, name), text);
}

const char *ObjGetMethodSignature(ObjRecord *obj, const char *name) {
  if (!ObjIsValid(obj)) return nullptr;
  const ObjPropEntry *row = ObjLookupProperty(obj, name);
  if (!row || !(row->type & OBJ_METHOD)) return nullptr;
  // The text begins with the result letter, followed by one letter for each argument.
  return reinterpret_cast<const char *>(row->def);
}

intptr_t ObjCallMethod(ObjRecord *obj, const char *name, const intptr_t *words, const char *signature) {
  if (!ObjIsValid(obj)) return 0;
  const ObjPropEntry *row = ObjLookupProperty(obj, name);
  if (!row || !(row->type & OBJ_METHOD)) return 0;
  if (row->setter) {
    // A signature from the caller takes precedence over the row's own. Both begin with the result
    // letter, which is skipped: "iis" is passed on as "is".
    const char *sig = signature ? signature : reinterpret_cast<const char *>(row->def);
    return ObjCallProcFromArgList(row->setter, sig && *sig ? sig + 1 : "", words, obj);
  }
  if (generic(obj) && g_generic.invoke) return g_generic.invoke(obj, name, words);
  return 0;
}

// Builds the argument words from the letters and calls through libffi. For the letters "his" with
// the words 5 and a text address, the call gets the object's window, 5 and the address: three
// arguments, of which two came from words.
intptr_t ObjCallProcFromArgList(ObjFn proc, const char *letters, const intptr_t *words, ObjRecord *obj) {
  if (!proc) return 0;
  int64_t list[kObjMaxProcWords + 1];
  int n = 0, taken = 0;
  bool variadic = false;
  for (const char *p = letters ? letters : ""; *p; ++p) {
    int64_t w;
    switch (*p) {
      case '0': case '2': case 'F': case 'V': case 'a': case 'c': case 'e': case 'f': case 'i': case 'k':
      case 'l': case 'm': case 'n': case 'p': case 'q': case 's': case 'v': case 'w': case 'x':
        // These letters all take the next word unchanged, so the caller must supply as many words
        // as there are such letters; without an array they are passed as 0.
        w = words ? words[taken] : 0;
        ++taken;
        break;
      // The letters 'h' and 'o' are filled from the object and use up none of the caller's words.
      case 'h': w = reinterpret_cast<intptr_t>(obj ? obj->hwnd : nullptr); break;
      case 'o': w = reinterpret_cast<intptr_t>(obj); break;
      // Adds no argument; it only selects the variadic form of the call, wherever it stands among
      // the letters.
      case 'Z': variadic = true; continue;
      default:
        TraceLog(TRACE_DRIVER, "ObjCallProcFromArgList: invalid arg spec\n");
        // One unknown letter stops everything: the procedure is not called, because the words
        // after it could not be matched to their arguments.
        return 0;
    }
    // Tested before storing, so exactly kObjMaxProcWords arguments are still accepted.
    if (n == kObjMaxProcWords) {
      TraceLog(TRACE_DRIVER, "ObjCallArgStr: too many args for cmd\n");
      return 0;
    }
    list[n++] = w;
  }
  ffi_cif *cif = cifFor(n, variadic);
  if (!cif) return 0;
  void *values[kObjMaxProcWords];
  // The library wants the address of each value, so the list must stay in place until the call
  // returns.
  for (int i = 0; i < n; ++i) values[i] = &list[i];
  // The result goes into an ffi_arg because libffi writes integer results at least as wide as a
  // register, even for smaller return types.
  ffi_arg result = 0;
  ffi_call(cif, reinterpret_cast<void (*)()>(proc), &result, values);
  return static_cast<intptr_t>(result);
}
