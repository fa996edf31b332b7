// The generic property accessors, the list methods and the per-window data blocks.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "winio/winio.h"

namespace {

// A null record, a record without a window and a window already destroyed all give null here,
// which the accessors below turn into a return of 0 before they send a message or touch the
// window.
HWND windowOf(ObjRecord *obj) { return obj && obj->hwnd && IsWindow(obj->hwnd) ? obj->hwnd : nullptr; }

void putInt(void *out, int size, intptr_t v) {
  if (!out) return;
  // A host with room for a pointer gets all of it (window handles and object records).
  if (size >= 8) {
    int64_t w = v;
    memcpy(out, &w, sizeof w);
  } else {
    int32_t n = static_cast<int32_t>(v);
    memcpy(out, &n, sizeof n);
  }
}

// Cuts the text to size - 1 bytes and closes it, so "abcdef" into size 4 gives "abc". The cut
// counts bytes, not characters. With no buffer or no size nothing is written, and getValue, for
// one, still returns 1.
void copyText(char *out, int size, const char *text) {
  if (!out || size <= 0) return;
  size_t n = strnlen(text, static_cast<size_t>(size - 1));
  memcpy(out, text, n);
  out[n] = 0;
}

// The rectangle of the geometry rule, in the coordinates that a write takes back.
bool geometry(HWND h, RECT &r) {
  if (strcasecmp(plat::detail::windowClassName(h).c_str(), "zelFrame") == 0) {
    HWND top = h;
    for (int depth = 0; depth < 64 && (GetWindowLongPtr(top, GWL_STYLE) & WS_CHILD) && GetParent(top); ++depth)
      top = GetParent(top);
    r = plat::screenRect(top);
    return true;
  }
  if (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD) return GetWindowRect(h, &r);  // the parent's client coordinates
  r = plat::screenRect(h);
  return true;
}

// The list box and combo box messages take the same parameters and answer alike, so each helper
// below is written once and picks its message from a table. Both tables are filled by position: a
// field added or moved here must change in kLbMsgs and kCbMsgs at the same place.
struct ListMsgs {
  UINT count, text, textLen, reset, add, del, ins, find, cur;
};
constexpr ListMsgs kLbMsgs{LB_GETCOUNT, LB_GETTEXT, LB_GETTEXTLEN, LB_RESETCONTENT, LB_ADDSTRING,
                           LB_DELETESTRING, LB_INSERTSTRING, LB_FINDSTRINGEXACT, LB_GETCURSEL};
constexpr ListMsgs kCbMsgs{CB_GETCOUNT, CB_GETLBTEXT, CB_GETLBTEXTLEN, CB_RESETCONTENT, CB_ADDSTRING,
                           CB_DELETESTRING, CB_INSERTSTRING, CB_FINDSTRINGEXACT, CB_GETCURSEL};

// An item's text whatever its length (the control is asked for the length first).
bool itemText(HWND h, const ListMsgs &m, int index, std::string &out) {
  LRESULT len = SendMessage(h, m.textLen, static_cast<WPARAM>(index), 0);
  if (len < 0) return false;
  out.assign(static_cast<size_t>(len) + 1, '\0');
  LRESULT got = SendMessage(h, m.text, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(out.data()));
  if (got < 0) return false;
  // The length from the first message may exceed the text really copied, so the string is cut at
  // its first zero; otherwise size() would count padding, and propGetList uses it for its room
  // check.
  out.resize(strnlen(out.c_str(), static_cast<size_t>(len)));
  return true;
}

int getValue(ObjRecord *obj, const ListMsgs &m, void *out, int size) {
  HWND h = windowOf(obj);
  if (!h) return 0;
  std::string t;
  LRESULT sel = SendMessage(h, m.cur, 0, 0);
  if (sel >= 0) itemText(h, m, static_cast<int>(sel), t);
  copyText(static_cast<char *>(out), size, t.c_str());
  return 1;
}

// One text per family, overwritten by the family's next call.
std::string &itemBuffer(bool combo) {
  static std::string lb, cb;
  return combo ? cb : lb;
}

const char *getItem(HWND h, const ListMsgs &m, int index, bool combo) {
  std::string &buf = itemBuffer(combo);
  buf.clear();
  if (h && IsWindow(h)) itemText(h, m, index, buf);
  return buf.c_str();
}

int addItem(HWND h, const ListMsgs &m, const char *text) {
  if (!h || !IsWindow(h)) return 0;
  return SendMessage(h, m.add, 0, reinterpret_cast<LPARAM>(text ? text : "")) >= 0 ? 1 : 0;
}

int deleteItem(HWND h, const ListMsgs &m, int index) {
  if (!h || !IsWindow(h)) return 0;
  return SendMessage(h, m.del, static_cast<WPARAM>(index), 0) >= 0 ? 1 : 0;
}

int findString(HWND h, const ListMsgs &m, int start, const char *text) {
  if (!h || !IsWindow(h)) return -1;
  return static_cast<int>(SendMessage(h, m.find, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text ? text : "")));
}

int insertItem(HWND h, const ListMsgs &m, int index, const char *text) {
  if (!h || !IsWindow(h)) return 0;
  return SendMessage(h, m.ins, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text ? text : "")) >= 0 ? 1 : 0;
}

int setItem(HWND h, const ListMsgs &m, int index, const char *text) {
  if (!h || !IsWindow(h)) return 0;
  // Replacing is a delete and an insert at the same index. The delete also checks the range: an
  // index that the control refuses ends the call before the list is changed.
  if (SendMessage(h, m.del, static_cast<WPARAM>(index), 0) < 0) return 0;
  return insertItem(h, m, index, text);
}

// ---- window data ----

// A block carries a use count in front of it so that blocks shared by CopyWinData are freed once,
// when the last window lets go.
struct BlockHeader {
  int refs;
  int size;
  // Callers hold the address of data, not of the header. The alignment puts data 16 bytes in,
  // after the two ints and padding, so that a structure kept in the block is not misaligned by the
  // header.
  alignas(16) unsigned char data[1];
};

// Works for an address that AllocWinData made and for no other: a property put on the window by a
// plain SetProp has no header in front, and the count and size read through the result would be
// foreign memory.
BlockHeader *headerOf(void *block) {
  return reinterpret_cast<BlockHeader *>(static_cast<unsigned char *>(block) - offsetof(BlockHeader, data));
}

const char *propName(const char *name) { return name ? name : MAKEINTATOM(WinDataAtom()); }

// The block named by a row's set field: 0 is the default block, else the low word is an atom.
void *rowBlock(HWND h, const ObjPropEntry *row) {
  ATOM a = static_cast<ATOM>(row->set & 0xFFFF);
  return GetWinData(h, a ? MAKEINTATOM(a) : nullptr);
}

}  // namespace

extern "C" {

ATOM WinDataAtom() {
  static ATOM a = GlobalAddAtom("zelWinData");
  return a;
}

void *AllocWinData(HWND h, int size, const char *name) {
  if (!IsWindow(h) || size < 0 || !propName(name)) return nullptr;
  if (!name && !WinDataAtom()) return nullptr;
  // The zeroed memory is part of the contract, since ButtonProc uses its fresh block without
  // filling in the fields. The header's 16 bytes, the size and one spare byte are allocated, so a
  // size of 100 takes 117; the spare byte is not counted in hdr->size, which the range checks use.
  auto *hdr = static_cast<BlockHeader *>(calloc(1, offsetof(BlockHeader, data) + static_cast<size_t>(size) + 1));
  if (!hdr) return nullptr;
  hdr->refs = 1;
  hdr->size = size;
  if (!SetProp(h, propName(name), hdr->data)) {
    free(hdr);
    return nullptr;
  }
  return hdr->data;
}

void *GetWinData(HWND h, const char *name) { return GetProp(h, propName(name)); }

void FreeWinData(HWND h, const char *name) {
  // The property goes first, so the window no longer finds the block whatever the count says.
  // After one AllocWinData and one CopyWinData the count is 2: the first window's call brings it
  // to 1 and the second's to 0, which frees the memory.
  void *block = RemoveProp(h, propName(name));
  if (!block) return;
  BlockHeader *hdr = headerOf(block);
  if (--hdr->refs <= 0) free(hdr);
}

void *CopyWinData(HWND target, HWND source, const char *name) {
  void *block = GetWinData(source, name);
  if (!block || !SetProp(target, propName(name), block)) return nullptr;
  // Both windows now hold the same address, so a write through one shows in the other. The count
  // rises after SetProp has succeeded, since a failed share must not leave a count that no
  // FreeWinData call would take back.
  ++headerOf(block)->refs;
  return block;
}

int propGetWindow(ObjRecord *obj, const ObjPropEntry *row, void *out, int size) {
  HWND h = windowOf(obj);
  if (!h || !row) return 0;
  RECT r{};
  switch (row->get) {
    case 1: putInt(out, size, IsWindowVisible(h) ? 1 : 0); return 1;
    case 2: putInt(out, size, IsWindowEnabled(h) ? 1 : 0); return 1;
    case 3: case 4: case 5: case 6:
      if (!geometry(h, r)) return 0;
      putInt(out, size, row->get == 3 ? r.left : row->get == 4 ? r.top : row->get == 5 ? r.right - r.left : r.bottom - r.top);
      return 1;
    case 7: putInt(out, size, reinterpret_cast<intptr_t>(h)); return 1;
    case 8: putInt(out, size, static_cast<intptr_t>(obj->id)); return 1;
    case 9: putInt(out, size, row->set); return 1;
    case 11: putInt(out, size, reinterpret_cast<intptr_t>(obj->parent)); return 1;
    default: return 0;
  }
}

int propSetWindow(ObjRecord *obj, const ObjPropEntry *row, intptr_t value) {
  HWND h = windowOf(obj);
  if (!h || !row) return 0;
  switch (row->set) {
    case 1: ShowWindow(h, value ? SW_SHOWNA : SW_HIDE); return 1;
    case 2: EnableWindow(h, value ? TRUE : FALSE); return 1;
    case 3: case 4: case 5: case 6: {
      RECT r{};
      if (!geometry(h, r)) return 0;
      // A write changes one of four numbers but MoveWindow wants all, so the other three come from
      // the present rectangle. With (10, 20)-(110, 70), a row with set 5 and value 200 moves the
      // window to 10, 20 with size 200 by 50.
      int x = r.left, y = r.top, w = r.right - r.left, ht = r.bottom - r.top;
      int v = static_cast<int>(value);
      if (row->set == 3) x = v;
      if (row->set == 4) y = v;
      if (row->set == 5) w = v;
      if (row->set == 6) ht = v;
      return MoveWindow(h, x, y, w, ht, TRUE) ? 1 : 0;
    }
    default: return 0;
  }
}

int propGetMsg(ObjRecord *obj, const ObjPropEntry *row, void *out, int size) {
  HWND h = windowOf(obj);
  if (!h || !row || row->get == 0) return 0;
  putInt(out, size, SendMessage(h, static_cast<UINT>(row->get), 0, 0));
  return 1;
}

int propSetMsg(ObjRecord *obj, const ObjPropEntry *row, intptr_t value) {
  HWND h = windowOf(obj);
  if (!h || !row || row->set == 0) return 0;
  SendMessage(h, static_cast<UINT>(row->set), static_cast<WPARAM>(value), 0);
  return 1;
}

int propGetText(ObjRecord *obj, const ObjPropEntry *row, void *out, int size) {
  HWND h = windowOf(obj);
  if (!h || !row || !out || size <= 0) return 0;
  static_cast<char *>(out)[0] = 0;
  SendMessage(h, static_cast<UINT>(row->get), static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(out));
  return 1;
}

int propSetText(ObjRecord *obj, const ObjPropEntry *row, intptr_t value) {
  HWND h = windowOf(obj);
  if (!h || !row) return 0;
  const char *t = value ? reinterpret_cast<const char *>(value) : "";
  SendMessage(h, static_cast<UINT>(row->set), 0, reinterpret_cast<LPARAM>(t));
  return 1;
}

int propGetWinDataStr(ObjRecord *obj, const ObjPropEntry *row, void *out, int size) {
  HWND h = windowOf(obj);
  if (!h || !row) return 0;
  auto *block = static_cast<char *>(rowBlock(h, row));
  if (!block) return 0;
  // The set field packs two values: bits 0 to 15 name the block for rowBlock and bits 16 to 30
  // give the field's capacity in bytes. 0x00200000 is the default block with 32 bytes; a capacity
  // of 0 means up to the end of the block. The get field is the offset of the text.
  int cap = (row->set >> 16) & 0x7FFF;
  int blockSize = headerOf(block)->size;
  if (row->get < 0 || row->get >= blockSize) return 0;
  // Never read past the field, nor past the block.
  int room = blockSize - row->get;
  if (cap > 0) room = std::min(room, cap);
  std::string t(block + row->get, strnlen(block + row->get, static_cast<size_t>(room)));
  copyText(static_cast<char *>(out), size, t.c_str());
  return 1;
}

int propSetWinDataStr(ObjRecord *obj, const ObjPropEntry *row, intptr_t value) {
  HWND h = windowOf(obj);
  if (!h || !row) return 0;
  auto *block = static_cast<char *>(rowBlock(h, row));
  if (!block) return 0;
  int blockSize = headerOf(block)->size;
  int cap = (row->set >> 16) & 0x7FFF;
  if (row->get < 0 || row->get >= blockSize) return 0;
  // The capacity ends at the block's end and is at least 1 here, because the offset is below
  // blockSize. Block 100, offset 90 and capacity 32 give 10: at most 9 bytes of text and the
  // closing zero at offset 99.
  if (cap <= 0 || cap > blockSize - row->get) cap = blockSize - row->get;
  const char *t = value ? reinterpret_cast<const char *>(value) : "";
  size_t n = strnlen(t, static_cast<size_t>(cap - 1));
  memcpy(block + row->get, t, n);
  block[row->get + static_cast<int>(n)] = 0;
  return 1;
}

int propSetWinDataInt(ObjRecord *obj, const ObjPropEntry *row, intptr_t value) {
  HWND h = windowOf(obj);
  if (!h || !row) return 0;
  auto *block = static_cast<char *>(rowBlock(h, row));
  // All 4 bytes must lie in the block: with a size of 100 the offset 96 is accepted and 97 is
  // refused. The bytes go through memcpy, so the offset need not be a multiple of 4.
  if (!block || row->get < 0 || row->get + 4 > headerOf(block)->size) return 0;
  int32_t v = static_cast<int32_t>(value);
  memcpy(block + row->get, &v, sizeof v);
  return 1;
}

int propGetList(ObjRecord *obj, const ObjPropEntry *row, void *out, int size) {
  HWND h = windowOf(obj);
  if (!h || !row || !out || size <= 0) return 0;
  const ListMsgs &m = row->set ? kCbMsgs : kLbMsgs;
  char *buf = static_cast<char *>(out);
  LRESULT n = SendMessage(h, m.count, 0, 0);
  if (n < 1) {
    buf[0] = 0;
    return 1;
  }
  size_t used = 0, room = static_cast<size_t>(size);
  for (LRESULT i = 0; i < n; ++i) {
    std::string t;
    itemText(h, m, static_cast<int>(i), t);
    // The 2 covers the bar and the closing zero, for the last item too: "ab" and "cd" fill 6 bytes
    // but need a size of 7. Since each item passes this test, used stays below room and the
    // unsigned difference cannot wrap.
    if (t.size() + 2 > room - used) return 0;  // what was written so far stays, unterminated
    memcpy(buf + used, t.data(), t.size());
    used += t.size();
    if (i + 1 < n) buf[used++] = '|';
  }
  buf[used] = 0;
  return 1;
}

int propSetList(ObjRecord *obj, const ObjPropEntry *row, intptr_t value) {
  HWND h = windowOf(obj);
  if (!h || !row) return 0;
  const ListMsgs &m = row->set ? kCbMsgs : kLbMsgs;
  SendMessage(h, m.reset, 0, 0);
  std::string text = value ? reinterpret_cast<const char *>(value) : "";
  size_t start = 0;
  // The test allows start to equal the size, which a closing bar brings about: "a|" gives "a" and
  // then an empty piece. Empty pieces are dropped, so "a||b" adds two items and an empty text
  // leaves the list empty.
  while (start <= text.size()) {
    size_t bar = text.find('|', start);
    std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    // Every piece is kept whole, whatever its length.
    if (!piece.empty()) SendMessage(h, m.add, 0, reinterpret_cast<LPARAM>(piece.c_str()));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return 1;
}

int propGetCtlName(ObjRecord *obj, const ObjPropEntry *row, void *out, int size) {
  if (!windowOf(obj) || !row || row->get != 10) return 0;
  char name[40];
  memcpy(name, obj->name, sizeof name);
  name[39] = 0;
  copyText(static_cast<char *>(out), size, name);
  return 1;
}

// Rows of other builds keep a number or a text in a variable whose address is the row's get
// field; a 32-bit field cannot hold an address here, so those rows carry it in the default word.
int propGetVarInt(ObjRecord *, const ObjPropEntry *row, void *out, int size) {
  if (!row || !row->def) return 0;
  putInt(out, size, *reinterpret_cast<const int32_t *>(row->def));
  return 1;
}

int propSetVarInt(ObjRecord *, const ObjPropEntry *row, intptr_t value) {
  if (!row || !row->def) return 0;
  *reinterpret_cast<int32_t *>(row->def) = static_cast<int32_t>(value);
  return 1;
}

int propGetVarStr(ObjRecord *, const ObjPropEntry *row, void *out, int size) {
  if (!row || !row->def) return 0;
  const char *t = *reinterpret_cast<char *const *>(row->def);
  copyText(static_cast<char *>(out), size, t ? t : "");
  return 1;
}

int propSetVarStr(ObjRecord *, const ObjPropEntry *row, intptr_t value) {
  if (!row || !row->def) return 0;
  char **var = reinterpret_cast<char **>(row->def);
  // The variable owns its text, so it must start as null or as memory from malloc or strdup; the
  // address of a literal must not be put there, because it would be freed here.
  free(*var);
  *var = value ? strdup(reinterpret_cast<const char *>(value)) : nullptr;
  return 1;
}

int lbGetValue(ObjRecord *obj, const ObjPropEntry *, void *out, int size) { return getValue(obj, kLbMsgs, out, size); }
int cbGetValue(ObjRecord *obj, const ObjPropEntry *, void *out, int size) { return getValue(obj, kCbMsgs, out, size); }

int statusGetSimple(ObjRecord *obj, const ObjPropEntry *, void *out, int size) {
  HWND h = windowOf(obj);
  if (!h) return 0;
  putInt(out, size, SendMessage(h, SB_ISSIMPLE, 0, 0));
  return 1;
}

int statusSetSimple(ObjRecord *obj, const ObjPropEntry *, intptr_t value) {
  HWND h = windowOf(obj);
  if (!h) return 0;
  SendMessage(h, SB_SIMPLE, value ? TRUE : FALSE, 0);
  return 1;
}

int lbAddItem(HWND h, const char *text) { return addItem(h, kLbMsgs, text); }
int lbDeleteItem(HWND h, int index) { return deleteItem(h, kLbMsgs, index); }
int lbFindString(HWND h, int start, const char *text) { return findString(h, kLbMsgs, start, text); }
// The last argument picks the buffer and must match the message table, or the two families would
// overwrite each other's text.
const char *lbGetItem(HWND h, int index) { return getItem(h, kLbMsgs, index, false); }
int lbInsertItem(HWND h, int index, const char *text) { return insertItem(h, kLbMsgs, index, text); }
int lbSetItem(HWND h, int index, const char *text) { return setItem(h, kLbMsgs, index, text); }
int cbAddItem(HWND h, const char *text) { return addItem(h, kCbMsgs, text); }
int cbDeleteItem(HWND h, int index) { return deleteItem(h, kCbMsgs, index); }
int cbFindString(HWND h, int start, const char *text) { return findString(h, kCbMsgs, start, text); }
const char *cbGetItem(HWND h, int index) { return getItem(h, kCbMsgs, index, true); }
int cbInsertItem(HWND h, int index, const char *text) { return insertItem(h, kCbMsgs, index, text); }
int cbSetItem(HWND h, int index, const char *text) { return setItem(h, kCbMsgs, index, text); }

}  // extern "C"
