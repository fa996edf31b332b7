/*
 * Implements a tree control as a window class: items live in a linked tree, are flattened into a
 * list of shown rows, and are drawn, hit-tested and walked by key through that list. Messages
 * enter at treeProc, which fetches the window's TreeState from a window property. Code that
 * changes the shape of the tree ends in changed(), which marks the rows stale, refits the scroll
 * bar and asks for a repaint; buildRows then refills the list when it is next needed. The parent
 * window hears of events through synchronous WM_NOTIFY messages, and its handler may delete items
 * or the control before they return. For that reason item handles are plain numbers looked up in a
 * map, and code that goes on after a notice should look its node up again.
 */
#include "platform/ui/treeview.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/keys.h"

// An index outside 0 to count - 1 or an unresolved list draws nothing and gives FALSE. The last
// argument is accepted but has no effect.
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT) {
  const plat::ImageList *l = plat::fromHandle(list);
  if (!l || index < 0 || index >= l->count()) return FALSE;
  l->draw(dc, index, x, y);
  return TRUE;
}

// A handle that does not resolve counts as an empty list.
int ImageList_GetImageCount(HIMAGELIST list) {
  const plat::ImageList *l = plat::fromHandle(list);
  return l ? l->count() : 0;
}

namespace {

// Pixels by which each level of the tree moves to the right; also the width of the button column.
constexpr int kIndent = 19;
// Lower bound of the row height in pixels; taller images raise it in itemHeight.
constexpr int kMinItemHeight = 18;

// One item. The links are plain pointers that own nothing; the map in TreeState owns the nodes,
// and link and unlink keep the sibling chain and the parent's first and last in step.
struct Node {
  uintptr_t id = 0;
  std::string text;
  int image = 0, selImage = 0;
  int children = 0;  // the cChildren of the item: 1 shows a button before children exist
  LPARAM param = 0;
  // TVIS_ bits. The selected and drop-highlight bits mirror TreeState's caret and drop, so they
  // have to change together with those pointers.
  UINT state = 0;
  Node *parent = nullptr, *first = nullptr, *last = nullptr, *prev = nullptr, *next = nullptr;
};

// The state of one control, made at WM_NCCREATE and freed at WM_NCDESTROY. The caret, drop,
// pressed and rows pointers all point into the map, so erasing a node means clearing whichever of
// them refer to it.
struct TreeState {
  std::unordered_map<uintptr_t, std::unique_ptr<Node>> nodes;
  Node root;  // holds the top level; id 0, never handed out
  // Starts at 1 because 0 would read as a null handle. It counts up and is not set back on
  // deletion, so the handle of a deleted item does not come to mean a newer one.
  uintptr_t nextId = 1;
  Node *caret = nullptr, *drop = nullptr;
  HIMAGELIST images = nullptr;
  std::vector<Node *> rows;  // the shown rows, top to bottom
  // Set whenever items or their expansion change; while it is set, rows may hold pointers to freed
  // nodes and must not be read before buildRows.
  bool rowsStale = true;
  // An index into rows, brought back into range by updateScroll.
  int top = 0;  // first row in view
  bool focus = false;
  HFONT font = nullptr;
  // A press on an item that may become a drag.
  Node *pressed = nullptr;
  POINT pressAt{};
};

// The name becomes an atom once, on first use; later property lookups pass that number instead of
// the string.
const char *stateKey() {
  static const char *key = MAKEINTATOM(GlobalAddAtom("PlatTreeViewState"));
  return key;
}
// Null until WM_NCCREATE has attached a state, and again once WM_NCDESTROY has removed it.
TreeState *stateOf(HWND h) { return static_cast<TreeState *>(GetProp(h, stateKey())); }

// The handle is the id in pointer form and must not be dereferenced. The hidden root has id 0, so
// it too comes out as a null handle.
HTREEITEM handleOf(const Node *n) { return n ? reinterpret_cast<HTREEITEM>(n->id) : nullptr; }

// Looks the number up rather than following it, so a stale or made-up handle gives null. The
// hidden root is not in the map and cannot be reached this way.
Node *nodeOf(TreeState *s, HTREEITEM h) {
  auto it = s->nodes.find(reinterpret_cast<uintptr_t>(h));
  return it == s->nodes.end() ? nullptr : it->second.get();
}

// The parent given by a caller: the top level for TVI_ROOT or null, else a live item.
Node *parentOf(TreeState *s, HTREEITEM h) {
  if (!h || h == TVI_ROOT) return &s->root;
  return nodeOf(s, h);
}

DWORD styleOf(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }

// Images get two spare pixels: a 16-pixel list keeps the minimum of 18, a 32-pixel list gives rows
// of 34.
int itemHeight(TreeState *s) {
  int h = kMinItemHeight;
  if (const plat::ImageList *l = plat::fromHandle(s->images)) h = std::max(h, l->height() + 2);
  return h;
}

// Counts the ancestors below the hidden root, which is the one node without a parent: a top-level
// item gives 0, its child 1.
int depthOf(const Node *n) {
  int d = 0;
  for (const Node *p = n->parent; p && p->parent; p = p->parent) ++d;
  return d;
}

// Depends on the ancestors alone; whether the item itself is expanded, or scrolled out of view,
// plays no part.
bool isShown(const Node *n) {
  for (const Node *p = n->parent; p && p->parent; p = p->parent)
    if (!(p->state & TVIS_EXPANDED)) return false;
  return true;
}

// True for real children and for promised ones, so a branch can be filled only when the user opens
// it.
bool hasButton(const Node *n) { return n->first || n->children != 0; }

// Does nothing while the list is current, so callers can ask for it freely before reading rows.
void buildRows(TreeState *s) {
  if (!s->rowsStale) return;
  s->rows.clear();
  // Depth-first over the expanded items, without recursion (folders may nest deeply).
  const Node *n = s->root.first;
  while (n) {
    s->rows.push_back(const_cast<Node *>(n));
    if ((n->state & TVIS_EXPANDED) && n->first) {
      n = n->first;
      continue;
    }
    // At the end of a sibling chain, climb until an ancestor has a next sibling. With A expanded
    // over A1 and followed by B, the walk goes A, A1, back up to A, then B. Reaching the hidden
    // root ends it.
    while (n && !n->next) {
      n = n->parent;
      if (n == &s->root) n = nullptr;
    }
    if (n) n = n->next;
  }
  s->rowsStale = false;
}

// A linear search; -1 means that the item lies under a collapsed ancestor or is null.
int rowOf(TreeState *s, const Node *n) {
  buildRows(s);
  auto it = std::find(s->rows.begin(), s->rows.end(), n);
  return it == s->rows.end() ? -1 : static_cast<int>(it - s->rows.begin());
}

// Counts whole rows, so 100 pixels at 18 each give 5. The floor of 1 keeps paging moving in a
// window lower than one row and keeps the sums in ensureVisible valid.
int visibleRows(HWND h, TreeState *s) {
  RECT r;
  GetClientRect(h, &r);
  return std::max(1, static_cast<int>(r.bottom - r.top) / itemHeight(s));
}

void updateScroll(HWND h, TreeState *s) {
  buildRows(s);
  int n = static_cast<int>(s->rows.size());
  int page = visibleRows(h, s);
  // The last page stays full: with 12 rows and a page of 5, top may run from 0 to 7. With fewer
  // rows than a page the upper limit is 0.
  s->top = std::clamp(s->top, 0, std::max(0, n - page));
  bool need = n > page;
  SetScrollRange(h, SB_VERT, 0, std::max(0, n - page), FALSE);
  SetScrollPos(h, SB_VERT, s->top, FALSE);
  ShowScrollBar(h, SB_VERT, need);
}

// To be called after a change to the items and before control returns to the message loop, since
// rows may still point to nodes that are gone.
void changed(HWND h, TreeState *s) {
  s->rowsStale = true;
  updateScroll(h, s);
  InvalidateRect(h, nullptr, TRUE);
}

// The parent receives the address of the header, so a larger notice must begin with its NMHDR. The
// call returns after the handler has run; without a parent the answer is 0, which callers take as
// no objection.
LRESULT notify(HWND h, NMHDR &hdr, UINT code) {
  hdr.hwndFrom = h;
  hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(h));
  hdr.code = code;
  HWND parent = GetParent(h);
  if (!parent) return 0;
  return SendMessage(parent, WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
}

// A null item gives zeros and a null handle. The text is left out of the mask, so a handler that
// wants it has to ask with TVM_GETITEM.
void describe(const Node *n, TVITEM &it) {
  it.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
  it.hItem = handleOf(n);
  it.state = n ? n->state : 0;
  it.stateMask = 0xFFFF;
  it.lParam = n ? n->param : 0;
  it.iImage = n ? n->image : 0;
  it.iSelectedImage = n ? n->selImage : 0;
  it.cChildren = n ? n->children : 0;
}

LRESULT notifyItem(HWND h, UINT code, UINT action, const Node *item, const Node *old = nullptr,
                   POINT at = {}) {
  NMTREEVIEW nm{};
  nm.action = action;
  describe(item, nm.itemNew);
  describe(old, nm.itemOld);
  nm.ptDrag = at;
  return notify(h, nm.hdr, code);
}

void ensureVisible(HWND h, TreeState *s, Node *n);

// Moves the caret, or clears it when n is null. The state is complete before the notice goes out,
// so a handler that asks for the selection gets the new one. The notice comes last because its
// handler may delete items: callers must not trust their node pointers afterwards.
void select(HWND h, TreeState *s, Node *n, UINT why) {
  if (n == s->caret) return;
  Node *old = s->caret;
  if (old) old->state &= ~TVIS_SELECTED;
  s->caret = n;
  if (n) n->state |= TVIS_SELECTED;
  if (n) ensureVisible(h, s, n);
  InvalidateRect(h, nullptr, TRUE);
  notifyItem(h, TVN_SELCHANGED, why, n, old);
}

// Expands or collapses; the parent may refuse an expansion or collapse through
// TVN_ITEMEXPANDING (a non-zero answer). FALSE when nothing changed.
bool expand(HWND h, TreeState *s, Node *n, UINT action) {
  if (!n) return false;
  bool open = n->state & TVIS_EXPANDED;
  // Resolved before the notices are sent, so the parent is told the actual direction and not a
  // toggle.
  if (action == TVE_TOGGLE) action = open ? TVE_COLLAPSE : TVE_EXPAND;
  if (action != TVE_EXPAND && action != TVE_COLLAPSE) return false;
  // Already in the wanted state: no notice is sent.
  if ((action == TVE_EXPAND) == open) return false;
  if (action == TVE_EXPAND && !hasButton(n)) return false;
  // The number outlives the node, which the handler of the next notice may free.
  uintptr_t id = n->id;
  // Sent before the state changes, so a handler can insert the promised children now and have them
  // appear with this same expansion.
  if (notifyItem(h, TVN_ITEMEXPANDING, action, n)) return false;
  // The answer to the notice may have deleted the item.
  n = nodeOf(s, reinterpret_cast<HTREEITEM>(id));
  if (!n) return false;
  if (action == TVE_EXPAND) {
    n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    // Nothing came of the promise of children: the button goes.
    if (!n->first) n->children = 0;
  } else {
    n->state &= ~TVIS_EXPANDED;
    // A selection inside what closes moves to the item that closed.
    for (Node *c = s->caret; c; c = c->parent)
      if (c->parent == n) {
        // The loop tests parents, so a selected n stays as it is and only a selection below it
        // moves. ensureVisible, called by select, opens the ancestors of n but not n itself, so
        // the collapse holds.
        select(h, s, n, TVC_UNKNOWN);
        break;
      }
  }
  changed(h, s);
  notifyItem(h, TVN_ITEMEXPANDED, action, n);
  return true;
}

// Opens collapsed ancestors directly, without the expansion notices, so the parent window cannot
// refuse here. Then it scrolls as little as needed to bring the row into view.
void ensureVisible(HWND h, TreeState *s, Node *n) {
  for (Node *p = n->parent; p && p != &s->root; p = p->parent)
    if (!(p->state & TVIS_EXPANDED)) {
      p->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
      s->rowsStale = true;
    }
  int row = rowOf(s, n);
  int page = visibleRows(h, s);
  if (row >= 0) {
    if (row < s->top) s->top = row;
    // Puts the row at the bottom of the page: row 9 with a page of 5 gives top 5, showing rows 5
    // to 9.
    if (row >= s->top + page) s->top = row - page + 1;
  }
  updateScroll(h, s);
  InvalidateRect(h, nullptr, TRUE);
}

// Puts n behind after, which must be a child of the same parent, or in front of all when after is
// null. Old sibling links of n are overwritten, so it must be out of any chain first. The rows are
// not marked stale; that is left to the caller.
void link(Node *parent, Node *n, Node *after) {
  n->parent = parent;
  if (!after) {  // first
    n->next = parent->first;
    n->prev = nullptr;
    if (parent->first) parent->first->prev = n;
    parent->first = n;
    if (!parent->last) parent->last = n;
    return;
  }
  n->prev = after;
  n->next = after->next;
  if (after->next)
    after->next->prev = n;
  else
    parent->last = n;
  after->next = n;
}

// Takes n out of the sibling chain together with everything below it. Its parent pointer is left
// as it was, and the node is not freed.
void unlink(Node *n) {
  Node *p = n->parent;
  if (n->prev)
    n->prev->next = n->next;
  else
    p->first = n->next;
  if (n->next)
    n->next->prev = n->prev;
  else
    p->last = n->prev;
  n->prev = n->next = nullptr;
}

// Copies the fields named in the mask and leaves the rest alone; a null text pointer keeps the old
// text.
void applyItem(Node *n, const TVITEM &it) {
  if ((it.mask & TVIF_TEXT) && it.pszText) n->text = it.pszText;
  if (it.mask & TVIF_IMAGE) n->image = it.iImage;
  if (it.mask & TVIF_SELECTEDIMAGE) n->selImage = it.iSelectedImage;
  if (it.mask & TVIF_PARAM) n->param = it.lParam;
  if (it.mask & TVIF_CHILDREN) n->children = it.cChildren;
  if (it.mask & TVIF_STATE) {
    // Selection and the drop highlight are the control's own (TVM_SELECTITEM sets them).
    UINT mask = it.stateMask & ~(TVIS_SELECTED | TVIS_DROPHILITED);
    // Bits outside the mask survive: state 0110 with mask 0011 and new bits 0001 gives 0101.
    n->state = (n->state & ~mask) | (it.state & mask);
  }
}

// Returns null without changing anything when the parent handle is unknown.
HTREEITEM insert(HWND h, TreeState *s, const TVINSERTSTRUCT *is) {
  if (!is) return nullptr;
  Node *parent = parentOf(s, is->hParent);
  if (!parent) return nullptr;
  // Also the fallback when the item to insert after is null, unknown or the child of another
  // parent.
  Node *after = parent->last;  // TVI_LAST
  if (is->hInsertAfter == TVI_FIRST) {
    after = nullptr;
  } else if (is->hInsertAfter == TVI_SORT) {
    const char *text = (is->item.mask & TVIF_TEXT) && is->item.pszText ? is->item.pszText : "";
    after = nullptr;
    // Relies on the siblings being in order already, as it stops at the first greater text. Case
    // is ignored and equal texts go behind the existing ones: inserting "B" between "a" and "c"
    // stops with after at "a".
    for (Node *c = parent->first; c && strcasecmp(c->text.c_str(), text) <= 0; c = c->next) after = c;
  } else if (is->hInsertAfter && is->hInsertAfter != TVI_LAST && is->hInsertAfter != TVI_ROOT) {
    Node *sib = nodeOf(s, is->hInsertAfter);
    if (sib && sib->parent == parent) after = sib;
  }
  auto node = std::make_unique<Node>();
  node->id = s->nextId++;
  applyItem(node.get(), is->item);
  node->state &= ~(TVIS_SELECTED | TVIS_DROPHILITED);
  // Taken before the move below empties the owning pointer.
  Node *n = node.get();
  s->nodes.emplace(n->id, std::move(node));
  link(parent, n, after);
  // An item under a collapsed ancestor adds no row, so filling a closed branch does not rebuild
  // the list each time.
  if (parent == &s->root || isShown(n)) changed(h, s);
  return handleOf(n);
}

void collect(Node *n, std::vector<Node *> &out) {
  // Children before their parent: a handler of TVN_DELETEITEM sees the item still whole.
  for (Node *c = n->first; c; c = c->next) collect(c, out);
  out.push_back(n);
}

// Works in three passes: collect the branch, send a delete notice for each item, then free what
// remains. A null handle or TVI_ROOT empties the whole tree. An unknown handle gives false before
// any notice is sent.
bool remove(HWND h, TreeState *s, HTREEITEM item) {
  std::vector<Node *> doomed;
  Node *top = nullptr;
  if (!item || item == TVI_ROOT) {
    for (Node *c = s->root.first; c; c = c->next) collect(c, doomed);
  } else {
    top = nodeOf(s, item);
    if (!top) return false;
    collect(top, doomed);
  }
  // Ids rather than pointers, because a handler may free nodes that are still waiting for their
  // turn.
  std::vector<uintptr_t> ids;
  ids.reserve(doomed.size());
  for (Node *n : doomed) ids.push_back(n->id);
  for (uintptr_t id : ids)
    if (Node *n = nodeOf(s, reinterpret_cast<HTREEITEM>(id))) notifyItem(h, TVN_DELETEITEM, 0, nullptr, n);
  // A handler may have deleted some of them in the meantime: what is left goes now.
  if (!item || item == TVI_ROOT) {
    // Frees all nodes at once, so the links and pointers into them have to be reset with it. The
    // rows are dealt with by changed() below.
    s->nodes.clear();
    s->root.first = s->root.last = nullptr;
    s->caret = s->drop = s->pressed = nullptr;
  } else if ((top = nodeOf(s, item))) {
    // Read now, because top itself is freed in the loop and the parent is needed after it.
    Node *parent = top->parent;
    unlink(top);
    for (uintptr_t id : ids) {
      auto it = s->nodes.find(id);
      if (it == s->nodes.end()) continue;
      Node *n = it->second.get();
      // A caret that is deleted simply becomes none; no selection notice is sent for it.
      if (s->caret == n) s->caret = nullptr;
      if (s->drop == n) s->drop = nullptr;
      if (s->pressed == n) s->pressed = nullptr;
      s->nodes.erase(it);
    }
    // With its last child gone the parent counts as collapsed, so children added later start out
    // hidden. Its promised-children value is untouched, and a non-zero one keeps the button.
    if (parent != &s->root && !parent->first && (parent->state & TVIS_EXPANDED)) parent->state &= ~TVIS_EXPANDED;
  }
  changed(h, s);
  return true;
}

// Sorts one parent's children with the caller's comparison (a stable sort).
bool sortChildren(HWND h, TreeState *s, const TVSORTCB *cb) {
  if (!cb || !cb->lpfnCompare) return false;
  Node *parent = parentOf(s, cb->hParent);
  if (!parent) return false;
  std::vector<Node *> kids;
  for (Node *c = parent->first; c; c = c->next) kids.push_back(c);
  // The caller's function is given the param values of two items, not their handles or texts; a
  // negative answer puts the first one ahead.
  std::stable_sort(kids.begin(), kids.end(), [&](Node *a, Node *b) {
    return cb->lpfnCompare(a->param, b->param, cb->lParam) < 0;
  });
  // The chain is rebuilt from empty. parent->last is null for the first item, which makes link put
  // it in front; the others are appended. The order is held by kids, so overwriting the old links
  // loses nothing.
  parent->first = parent->last = nullptr;
  for (Node *c : kids) link(parent, c, parent->last);
  changed(h, s);
  return true;
}

// Where the parts of a row lie.
struct RowLayout {
  // Client coordinates; y is negative for a row above the view.
  int y, height;
  int buttonX;  // centre of the button column, -1 when there is none
  int iconX;    // -1 without an image list
  int textX, textRight;
};

// The device context must already have the control's font selected, or the measured width will not
// match the drawn text.
RowLayout layoutOf(HWND h, TreeState *s, const Node *n, int row, HDC dc) {
  RowLayout l{};
  l.height = itemHeight(s);
  l.y = (row - s->top) * l.height;
  DWORD style = styleOf(h);
  // With TVS_LINESATROOT the top level gets a button column as well; without it, top-level items
  // sit at the left edge and have no button.
  int level = depthOf(n) + ((style & (TVS_LINESATROOT)) ? 1 : 0);
  int x = level * kIndent;
  // Level 1 starts at x = 19 and has its centre at 19 - 9 = 10; level 2 starts at 38 with its
  // centre at 29.
  l.buttonX = level > 0 ? x - kIndent / 2 : -1;
  const plat::ImageList *images = plat::fromHandle(s->images);
  l.iconX = images ? x + 1 : -1;
  l.textX = images ? x + images->width() + 4 : x + 2;
  // An estimate of 8 pixels per byte, which stands only when there is no device context to measure
  // with.
  int width = 8 * static_cast<int>(n->text.size());
  if (dc) {
    RECT calc{0, 0, 0, 0};
    DrawText(dc, n->text.c_str(), -1, &calc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    width = calc.right - calc.left;
  }
  l.textRight = l.textX + width + 4;
  return l;
}

// Sets out to the item of the row even when the point is in the indent or right of the label, so
// callers must look at the returned flag before treating it as a hit on the item.
UINT hitTest(HWND h, TreeState *s, POINT pt, Node **out) {
  *out = nullptr;
  RECT client;
  GetClientRect(h, &client);
  if (!PtInRect(&client, pt)) return TVHT_NOWHERE;
  buildRows(s);
  // With top at 3 and rows of 18 pixels, y = 40 is two rows down and gives row 5.
  int row = s->top + pt.y / itemHeight(s);
  if (pt.y < 0 || row >= static_cast<int>(s->rows.size())) return TVHT_NOWHERE;
  Node *n = s->rows[static_cast<size_t>(row)];
  *out = n;
  HDC dc = GetDC(h);
  // The same font choice as in WM_PAINT, so the label ends where it is seen to end.
  HGDIOBJ old = dc ? SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT))
                   : nullptr;
  RowLayout l = layoutOf(h, s, n, row, dc);
  if (dc) {
    SelectObject(dc, old);
    ReleaseDC(h, dc);
  }
  const plat::ImageList *images = plat::fromHandle(s->images);
  // The column is 18 pixels wide around its centre: for a centre of 10, x from 1 to 18. Without a
  // button there it counts as indent.
  if (l.buttonX >= 0 && pt.x >= l.buttonX - kIndent / 2 && pt.x < l.buttonX + kIndent / 2)
    return (styleOf(h) & TVS_HASBUTTONS) && hasButton(n) ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
  if (images && pt.x >= l.iconX && pt.x < l.iconX + images->width() + 2) return TVHT_ONITEMICON;
  if (pt.x >= l.textX - 2 && pt.x < l.textRight) return TVHT_ONITEMLABEL;
  if (pt.x >= l.textRight) return TVHT_ONITEMRIGHT;
  return TVHT_ONITEMINDENT;
}

// Dots go where x + y is even, so pieces drawn by different rows join without a break. For x = 10
// and y0 = 19 the first dot is at 20. The end y1 is not drawn.
void dottedV(HDC dc, int x, int y0, int y1, COLORREF c) {
  for (int y = y0 + ((y0 ^ x) & 1); y < y1; y += 2) SetPixel(dc, x, y, c);
}
void dottedH(HDC dc, int x0, int x1, int y, COLORREF c) {
  for (int x = x0 + ((x0 ^ y) & 1); x < x1; x += 2) SetPixel(dc, x, y, c);
}

void fill(HDC dc, const RECT &r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// Fills the whole client area first, then draws each row as lines, button, image and text. The
// order matters: the button's box must cover the lines that cross it. The caller selects the font
// beforehand.
void paint(HWND h, TreeState *s, HDC dc) {
  RECT client;
  GetClientRect(h, &client);
  fill(dc, client, GetSysColor(COLOR_WINDOW));
  buildRows(s);
  DWORD style = styleOf(h);
  const COLORREF lineColour = 0x808080;
  int height = itemHeight(s);
  // One row more than the whole ones, for the row cut off at the bottom edge.
  int last = std::min(static_cast<int>(s->rows.size()), s->top + visibleRows(h, s) + 1);
  SetBkMode(dc, TRANSPARENT);
  for (int row = s->top; row < last; ++row) {
    const Node *n = s->rows[static_cast<size_t>(row)];
    RowLayout l = layoutOf(h, s, n, row, dc);
    int mid = l.y + height / 2;
    if ((style & TVS_HASLINES) && l.buttonX >= 0) {
      // The stub to the item, the line up to its previous sibling (or parent) and down to its next.
      dottedH(dc, l.buttonX, l.iconX >= 0 ? l.iconX : l.textX, mid, lineColour);
      // The very first item has nothing above it, so its vertical line starts at the middle of the
      // row.
      bool firstRoot = !n->prev && n->parent == &s->root;
      dottedV(dc, l.buttonX, firstRoot ? mid : l.y, n->next ? l.y + height : mid, lineColour);
      // The lines of the ancestors that have siblings below.
      int x = l.buttonX;
      // Each step up the tree moves one column left, from 29 to 10 for an item on level 2. A
      // negative x means that the top level has no column of its own.
      for (const Node *a = n->parent; a && a != &s->root; a = a->parent) {
        x -= kIndent;
        if (x < 0) break;
        if (a->next) dottedV(dc, x, l.y, l.y + height, lineColour);
      }
    }
    if ((style & TVS_HASBUTTONS) && l.buttonX >= 0 && hasButton(n)) {
      // The right and bottom edges are exclusive, so the box is 9 by 9 pixels around the centre.
      RECT b{l.buttonX - 4, mid - 4, l.buttonX + 5, mid + 5};
      fill(dc, b, GetSysColor(COLOR_WINDOW));
      HBRUSH frame = CreateSolidBrush(lineColour);
      FrameRect(dc, &b, frame);
      DeleteObject(frame);
      HPEN pen = CreatePen(PS_SOLID, 1, 0);
      HGDIOBJ old = SelectObject(dc, pen);
      MoveToEx(dc, l.buttonX - 2, mid, nullptr);
      LineTo(dc, l.buttonX + 3, mid);
      // The vertical stroke turns the minus into a plus for a collapsed item.
      if (!(n->state & TVIS_EXPANDED)) {
        MoveToEx(dc, l.buttonX, mid - 2, nullptr);
        LineTo(dc, l.buttonX, mid + 3);
      }
      SelectObject(dc, old);
      DeleteObject(pen);
    }
    const plat::ImageList *images = plat::fromHandle(s->images);
    if (images) {
      int index = n == s->caret ? n->selImage : n->image;
      images->draw(dc, index, l.iconX, l.y + (height - images->height()) / 2);
    }
    RECT text{l.textX - 2, l.y, l.textRight, l.y + height};
    // While a drop target is set it alone is highlighted, and the caret is drawn plain.
    bool hilite = n == s->drop || (n == s->caret && !s->drop && (s->focus || (style & TVS_SHOWSELALWAYS)));
    // Without the focus, and without TVS_SHOWSELALWAYS, the selection is shown on the button-face
    // colour instead.
    bool grey = n == s->caret && !s->drop && !s->focus && !(style & TVS_SHOWSELALWAYS);
    if (hilite || grey) fill(dc, text, GetSysColor(hilite ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(hilite ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT t{l.textX, l.y, client.right > l.textRight ? l.textRight + 200 : l.textRight, l.y + height};
    DrawText(dc, n->text.c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (n == s->caret && s->focus) DrawFocusRect(dc, &text);
  }
}

// Copies the item's text into the caller's buffer, cut at a character boundary.
void copyText(const std::string &text, char *out, int size) {
  if (!out || size <= 0) return;
  // One byte is kept for the terminating zero. The loop below steps back over UTF-8 continuation
  // bytes: "né" is three bytes, and with a size of 3 the cut at 2 would split the é, so only "n"
  // is copied.
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

// Stops at the first and last rows instead of wrapping. Without an item, or with one that is
// hidden, the answer is the first row; null means an empty tree.
Node *neighbourRow(TreeState *s, Node *n, int delta) {
  buildRows(s);
  if (s->rows.empty()) return nullptr;
  int row = n ? rowOf(s, n) : -1;
  if (row < 0) return s->rows.front();
  int to = std::clamp(row + delta, 0, static_cast<int>(s->rows.size()) - 1);
  return s->rows[static_cast<size_t>(to)];
}

// The parent is told of the key first, but its answer does not stop the control from acting on it.
LRESULT keyDown(HWND h, TreeState *s, WPARAM key) {
  NMTVKEYDOWN kd{};
  kd.wVKey = static_cast<WORD>(key);
  notify(h, kd.hdr, TVN_KEYDOWN);
  // The parent's answer to the key may have destroyed the control.
  if (!IsWindow(h) || !(s = stateOf(h))) return 0;
  Node *c = s->caret;
  int page = visibleRows(h, s);
  switch (key) {
    case VK_UP: select(h, s, neighbourRow(s, c, -1), TVC_BYKEYBOARD); break;
    case VK_DOWN: select(h, s, neighbourRow(s, c, c ? 1 : 0), TVC_BYKEYBOARD); break;
    case VK_PRIOR: select(h, s, neighbourRow(s, c, -page), TVC_BYKEYBOARD); break;
    case VK_NEXT: select(h, s, neighbourRow(s, c, page), TVC_BYKEYBOARD); break;
    // A null item makes neighbourRow return the first row.
    case VK_HOME: select(h, s, neighbourRow(s, nullptr, 0), TVC_BYKEYBOARD); break;
    case VK_END:
      buildRows(s);
      if (!s->rows.empty()) select(h, s, s->rows.back(), TVC_BYKEYBOARD);
      break;
    case VK_LEFT:
      if (!c) break;
      // Left closes an open item and otherwise goes to the parent; a closed top-level item stays
      // selected.
      if (c->state & TVIS_EXPANDED)
        expand(h, s, c, TVE_COLLAPSE);
      else if (c->parent != &s->root)
        select(h, s, c->parent, TVC_BYKEYBOARD);
      break;
    case VK_RIGHT:
      if (!c) break;
      // Right opens a closed item first, and a second press goes to its first child.
      if (!(c->state & TVIS_EXPANDED))
        expand(h, s, c, TVE_EXPAND);
      else if (c->first)
        select(h, s, c->first, TVC_BYKEYBOARD);
      break;
    case VK_ADD:
      if (c) expand(h, s, c, TVE_EXPAND);
      break;
    case VK_SUBTRACT:
      if (c) expand(h, s, c, TVE_COLLAPSE);
      break;
    default: break;
  }
  return 0;
}

// Accepts any position, since updateScroll clamps it, and repaints only if the clamped value
// differs from the old one.
void scrollTo(HWND h, TreeState *s, int top) {
  buildRows(s);
  int old = s->top;
  s->top = top;
  updateScroll(h, s);
  if (s->top != old) InvalidateRect(h, nullptr, TRUE);
}

// Every message looks the state up anew. Without one, all but WM_NCCREATE go to the default
// procedure.
LRESULT treeProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  TreeState *s = stateOf(h);
  if (!s) {
    if (msg == WM_NCCREATE) {
      // The window property holds the sole pointer to this state until WM_NCDESTROY takes it back.
      SetProp(h, stateKey(), new TreeState);
      return TRUE;
    }
    return DefWindowProc(h, msg, wParam, lParam);
  }
  switch (msg) {
    case WM_NCDESTROY:
      // Frees the items with the state; no delete notices are sent for them. The pointer s is dead
      // after this line.
      delete static_cast<TreeState *>(RemoveProp(h, stateKey()));
      return 0;
    case WM_SETFONT:
      // The font stays the caller's: it is used here but not deleted.
      s->font = reinterpret_cast<HFONT>(wParam);
      if (lParam) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
    // Reports the background as done, because paint fills it; a separate erase would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      // A non-zero wParam is a device context supplied by the sender; BeginPaint and EndPaint are
      // paired only when there is none.
      HDC dc = wParam ? reinterpret_cast<HDC>(wParam) : BeginPaint(h, &ps);
      if (dc) {
        HGDIOBJ old = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
        paint(h, s, dc);
        SelectObject(dc, old);
      }
      if (wParam)
        ValidateRect(h, nullptr);
      else
        EndPaint(h, &ps);
      return 0;
    }
    case WM_SIZE: updateScroll(h, s); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      s->focus = msg == WM_SETFOCUS;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_VSCROLL: {
      int page = visibleRows(h, s);
      switch (LOWORD(wParam)) {
        case SB_LINEUP: scrollTo(h, s, s->top - 1); break;
        case SB_LINEDOWN: scrollTo(h, s, s->top + 1); break;
        case SB_PAGEUP: scrollTo(h, s, s->top - page); break;
        case SB_PAGEDOWN: scrollTo(h, s, s->top + page); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: scrollTo(h, s, static_cast<SHORT>(HIWORD(wParam))); break;
        case SB_TOP: scrollTo(h, s, 0); break;
        // A number beyond any real row, which the clamp turns into the last full page.
        case SB_BOTTOM: scrollTo(h, s, 1 << 30); break;
        default: break;
      }
      return 0;
    }
    case WM_MOUSEWHEEL: {
      int delta = static_cast<SHORT>(HIWORD(wParam));
      // Three rows per wheel notch, upwards for a positive delta. Multiplying before dividing lets
      // part of a notch count: a delta of 60 gives 180 / 120 = 1 row.
      scrollTo(h, s, s->top - 3 * delta / WHEEL_DELTA);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!IsWindowEnabled(h)) return 0;
      SetFocus(h);
      // The signed casts keep coordinates left of or above the window negative.
      POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      Node *n = nullptr;
      UINT where = hitTest(h, s, pt, &n);
      if (!n) return 0;
      // The button opens or closes the item without selecting it.
      if (where == TVHT_ONITEMBUTTON) {
        expand(h, s, n, TVE_TOGGLE);
        return 0;
      }
      if (!(where & TVHT_ONITEM)) return 0;
      // Kept so that the node can be found again after the selection notice, whose handler may
      // delete it.
      uintptr_t id = n->id;
      select(h, s, n, TVC_BYMOUSE);
      if (!(n = nodeOf(s, reinterpret_cast<HTREEITEM>(id)))) return 0;
      if (msg == WM_LBUTTONDBLCLK) {
        NMHDR hdr{};
        // A non-zero answer from the parent suppresses the toggle. State and item are fetched
        // again since the handler may have removed either.
        if (!notify(h, hdr, NM_DBLCLK) && (s = stateOf(h)) && (n = nodeOf(s, reinterpret_cast<HTREEITEM>(id))))
          expand(h, s, n, TVE_TOGGLE);
        return 0;
      }
      // Only remembered here: WM_MOUSEMOVE turns the press into a drag, WM_LBUTTONUP into a click.
      // The capture brings both messages even from outside the window.
      s->pressed = n;
      s->pressAt = pt;
      SetCapture(h);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!s->pressed || !(wParam & MK_LBUTTON)) return 0;
      POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      // Small movements in both directions still belong to a click; reaching the system's drag
      // distance on one axis is enough.
      if (std::abs(pt.x - s->pressAt.x) < GetSystemMetrics(SM_CXDRAG) &&
          std::abs(pt.y - s->pressAt.y) < GetSystemMetrics(SM_CYDRAG))
        return 0;
      Node *n = s->pressed;
      // Cleared before the notice, so mouse moves handled during the drag do not start another,
      // and the release that ends it is not reported as a click.
      s->pressed = nullptr;
      // The parent's drag runs while the press lasts: the capture stays ours until it returns.
      notifyItem(h, TVN_BEGINDRAG, 0, n, nullptr, s->pressAt);
      if (plat::captureWindow() == h) ReleaseCapture();
      return 0;
    }
    case WM_LBUTTONUP: {
      // Still set only if the press was on an item and did not become a drag; just then the parent
      // gets NM_CLICK.
      bool wasPressed = s->pressed != nullptr;
      s->pressed = nullptr;
      if (plat::captureWindow() == h) ReleaseCapture();
      if (wasPressed) {
        NMHDR hdr{};
        notify(h, hdr, NM_CLICK);
      }
      return 0;
    }
    case WM_RBUTTONUP: {
      NMHDR hdr{};
      // If the parent does not handle the click, it gets WM_CONTEXTMENU with the point in screen
      // coordinates. The window is tested first because the handler may have destroyed it.
      if (!notify(h, hdr, NM_RCLICK) && IsWindow(h)) {
        POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        ClientToScreen(h, &pt);
        if (HWND parent = GetParent(h))
          SendMessage(parent, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELONG(pt.x, pt.y));
      }
      return 0;
    }
    case WM_KEYDOWN: return keyDown(h, s, wParam);
    case TVM_INSERTITEM: return reinterpret_cast<LRESULT>(insert(h, s, reinterpret_cast<TVINSERTSTRUCT *>(lParam)));
    case TVM_DELETEITEM: return remove(h, s, reinterpret_cast<HTREEITEM>(lParam));
    case TVM_EXPAND: return expand(h, s, nodeOf(s, reinterpret_cast<HTREEITEM>(lParam)), static_cast<UINT>(wParam));
    // The hidden root is not in the map and so is not counted.
    case TVM_GETCOUNT: return static_cast<LRESULT>(s->nodes.size());
    case TVM_GETINDENT: return kIndent;
    case TVM_GETIMAGELIST: return reinterpret_cast<LRESULT>(s->images);
    case TVM_SETIMAGELIST: {
      HIMAGELIST old = s->images;
      s->images = reinterpret_cast<HIMAGELIST>(lParam);
      changed(h, s);
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETVISIBLECOUNT: return visibleRows(h, s);
    case TVM_GETNEXTITEM: {
      // May be null: the relations in the first switch mostly need no item, while those in the
      // second are reached only with a live one.
      Node *n = nodeOf(s, reinterpret_cast<HTREEITEM>(lParam));
      switch (wParam) {
        case TVGN_ROOT: return reinterpret_cast<LRESULT>(handleOf(s->root.first));
        case TVGN_CARET: return reinterpret_cast<LRESULT>(handleOf(s->caret));
        case TVGN_DROPHILITE: return reinterpret_cast<LRESULT>(handleOf(s->drop));
        case TVGN_FIRSTVISIBLE:
          buildRows(s);
          return s->top < static_cast<int>(s->rows.size())
                     ? reinterpret_cast<LRESULT>(handleOf(s->rows[static_cast<size_t>(s->top)]))
                     : 0;
        case TVGN_CHILD:
          if (!lParam || reinterpret_cast<HTREEITEM>(lParam) == TVI_ROOT)
            return reinterpret_cast<LRESULT>(handleOf(s->root.first));
          return n ? reinterpret_cast<LRESULT>(handleOf(n->first)) : 0;
        default: break;
      }
      if (!n) return 0;
      switch (wParam) {
        case TVGN_NEXT: return reinterpret_cast<LRESULT>(handleOf(n->next));
        case TVGN_PREVIOUS: return reinterpret_cast<LRESULT>(handleOf(n->prev));
        case TVGN_PARENT: return reinterpret_cast<LRESULT>(n->parent == &s->root ? nullptr : handleOf(n->parent));
        case TVGN_NEXTVISIBLE:
        case TVGN_PREVIOUSVISIBLE: {
          // A hidden item has row -1 and so has no visible neighbours.
          int row = rowOf(s, n);
          int to = row + (wParam == TVGN_NEXTVISIBLE ? 1 : -1);
          if (row < 0 || to < 0 || to >= static_cast<int>(s->rows.size())) return 0;
          return reinterpret_cast<LRESULT>(handleOf(s->rows[static_cast<size_t>(to)]));
        }
        default: return 0;
      }
    }
    case TVM_SELECTITEM: {
      HTREEITEM item = reinterpret_cast<HTREEITEM>(lParam);
      Node *n = nodeOf(s, item);
      // A null handle is allowed and clears the caret or the drop target; an unknown one is
      // refused.
      if (item && !n) return FALSE;
      if (wParam == TVGN_CARET) {
        select(h, s, n, TVC_UNKNOWN);
        return TRUE;
      }
      if (wParam == TVGN_DROPHILITE) {
        // The bit moves with the pointer, so at most one item carries the drop highlight.
        if (s->drop) s->drop->state &= ~TVIS_DROPHILITED;
        s->drop = n;
        if (n) n->state |= TVIS_DROPHILITED;
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
      }
      if (wParam == TVGN_FIRSTVISIBLE && n) {
        int row = rowOf(s, n);
        // Near the end the clamp wins: with 12 rows and a page of 5, asking for row 10 gives top
        // 7, and the result is still true.
        if (row >= 0) scrollTo(h, s, row);
        return row >= 0;
      }
      return FALSE;
    }
    case TVM_GETITEM: {
      auto *it = reinterpret_cast<TVITEM *>(lParam);
      Node *n = it ? nodeOf(s, it->hItem) : nullptr;
      if (!n) return FALSE;
      if (it->mask & TVIF_TEXT) copyText(n->text, it->pszText, it->cchTextMax);
      if (it->mask & TVIF_IMAGE) it->iImage = n->image;
      if (it->mask & TVIF_SELECTEDIMAGE) it->iSelectedImage = n->selImage;
      if (it->mask & TVIF_PARAM) it->lParam = n->param;
      if (it->mask & TVIF_CHILDREN) it->cChildren = n->children;
      if (it->mask & TVIF_STATE) it->state = n->state & it->stateMask;
      return TRUE;
    }
    case TVM_SETITEM: {
      auto *it = reinterpret_cast<const TVITEM *>(lParam);
      Node *n = it ? nodeOf(s, it->hItem) : nullptr;
      if (!n) return FALSE;
      applyItem(n, *it);
      // The new state may have opened or closed the item directly, without notices, so the rows
      // are rebuilt.
      changed(h, s);
      return TRUE;
    }
    case TVM_HITTEST: {
      auto *info = reinterpret_cast<TVHITTESTINFO *>(lParam);
      if (!info) return 0;
      Node *n = nullptr;
      info->flags = hitTest(h, s, info->pt, &n);
      info->hItem = handleOf(n);
      return reinterpret_cast<LRESULT>(info->hItem);
    }
    case TVM_ENSUREVISIBLE: {
      Node *n = nodeOf(s, reinterpret_cast<HTREEITEM>(lParam));
      if (!n) return FALSE;
      ensureVisible(h, s, n);
      return TRUE;
    }
    case TVM_SORTCHILDRENCB: return sortChildren(h, s, reinterpret_cast<const TVSORTCB *>(lParam));
    case TVM_GETITEMRECT: {
      auto *r = reinterpret_cast<RECT *>(lParam);
      if (!r) return FALSE;
      // The caller passes the item's handle in the first bytes of the rectangle that receives the
      // answer, so it has to be read before the rectangle is written.
      Node *n = nodeOf(s, *reinterpret_cast<HTREEITEM *>(r));
      if (!n || !isShown(n)) return FALSE;
      int row = rowOf(s, n);
      if (row < 0) return FALSE;
      HDC dc = GetDC(h);
      HGDIOBJ old =
          dc ? SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT)) : nullptr;
      RowLayout l = layoutOf(h, s, n, row, dc);
      if (dc) {
        SelectObject(dc, old);
        ReleaseDC(h, dc);
      }
      // A non-zero wParam asks for the label alone, otherwise the row across the full client
      // width. A row scrolled out of view still gets a rectangle, outside the client area.
      RECT client;
      GetClientRect(h, &client);
      *r = wParam ? RECT{l.textX - 2, l.y, l.textRight, l.y + l.height} : RECT{0, l.y, client.right, l.y + l.height};
      return TRUE;
    }
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

}  // namespace

// Has to run before the first window of class WC_TREEVIEW is created.
void plat::registerTreeView() {
  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  // Without CS_DBLCLKS a second quick press would arrive as a plain WM_LBUTTONDOWN, and
  // double-clicking would not toggle items.
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = treeProc;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = WC_TREEVIEW;
  wc.background = GetSysColor(COLOR_WINDOW);
  RegisterClassEx(&wc);
}
