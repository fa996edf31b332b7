// Edit fields of forms: the single-line field with a limit and a digits-only mode (zelEdit), the
// multi-line field bound to a file or to a text block of the runtime (zelEditBox), and the
// properties list of the form designer (zelLister), whose values are edited in place.
#include <strings.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/ui/keys.h"
#include "platform/ui/res.h"
#include "util/objhost.h"
#include "util/trace.h"
#include "winio/classprocs.h"
#include "winio/kernels.h"
#include "winio/listhelp.h"

// ---- text blocks of the runtime ----

namespace {
// Guards both the map and the counter below. Each exported function holds it for its whole body,
// so handles can be created and released from several threads.
std::mutex g_blocksMu;
std::map<int, std::string> g_blocks;
int g_nextBlock = 1;
}  // namespace

extern "C" int TextBlockCreate(const char *text) {
  std::lock_guard<std::mutex> lock(g_blocksMu);
  // Handles stay positive because the counter returns to 1 at its upper end, and the loop below
  // then steps over numbers still in use. Zero is therefore never handed out, and saveBox relies
  // on that when it reads handle 0 as no block.
  if (g_nextBlock >= 0x7FFFFFFF) g_nextBlock = 1;
  while (g_blocks.count(g_nextBlock)) ++g_nextBlock;
  int h = g_nextBlock++;
  g_blocks[h] = text ? text : "";
  return h;
}

// The pointer leads into the stored string. Blocks are not changed after creation, so it stays
// good until that handle is released, and a caller that needs the text longer must copy it. An
// unknown handle gives null, while an empty block gives "".
extern "C" const char *TextBlockText(int handle) {
  std::lock_guard<std::mutex> lock(g_blocksMu);
  auto it = g_blocks.find(handle);
  return it == g_blocks.end() ? nullptr : it->second.c_str();
}

extern "C" int TextBlockRelease(int handle) {
  std::lock_guard<std::mutex> lock(g_blocksMu);
  return g_blocks.erase(handle) ? 1 : 0;
}

namespace winio {

// ---- kernels ----

bool editAccepts(int flags, unsigned char c) { return !(flags & 1) || (c >= '0' && c <= '9') || c == '\b'; }

// Reads "name;flags" for a file or "name;index;flags;handle" for a text block. "a.txt;3" gives a
// file with flags 3, and "n;3;9;12" gives index 3, flags 9 and handle 12. Null text, or text
// without a semicolon, returns the default settings.
EditBoxSettings editBoxParse(const char *text, bool memoryMode) {
  EditBoxSettings s;
  if (!text) return s;
  const char *semi = strchr(text, ';');
  if (!semi) return s;
  s.name.assign(text, static_cast<size_t>(semi - text));
  if (s.name.size() > 259) s.name.resize(259);
  std::vector<std::string> parts;
  std::stringstream rest(semi + 1);
  for (std::string p; std::getline(rest, p, ';');) parts.push_back(p);
  auto number = [](const std::string &p) { return static_cast<long>(strtol(p.c_str(), nullptr, 10)); };
  // Three or more fields after the name mark the block form by themselves. A shorter string is
  // read that way only when the caller is already in memory mode, where "n;5" means index 5 and
  // flags 0, not flags 5.
  s.memory = memoryMode || parts.size() >= 3;
  if (s.memory) {
    s.index = parts.size() > 0 && !parts[0].empty() ? static_cast<int>(number(parts[0])) : -1;
    s.flags = parts.size() > 1 ? number(parts[1]) : 0;
    s.handle = parts.size() > 2 ? static_cast<int>(number(parts[2])) : 0;
    // Flag 8 is what loadBox and saveBox test to choose the block, so it is added here: "n;0;1;12"
    // yields flags 9. Zero flags are left alone, because they mark the settings as not valid
    // below.
    if (s.flags) s.flags |= 8;
  } else {
    s.flags = parts.empty() ? 0 : number(parts[0]);
  }
  s.valid = s.flags != 0;
  return s;
}

// Writes the string that editBoxParse reads back. The name is cut at its first semicolon, since a
// further one would shift the fields after it.
std::string editBoxFormat(const EditBoxSettings &s) {
  char buf[400];
  std::string name = s.name.substr(0, s.name.find(';'));
  if (s.memory || (s.flags & 8)) snprintf(buf, sizeof buf, "%s;%d;%ld;%d", name.c_str(), s.index, s.flags, s.handle);
  else snprintf(buf, sizeof buf, "%s;%ld", name.c_str(), s.flags);
  return buf;
}

// Every semicolon ends a line, so "a;b;" becomes two lines, each closed by CR LF. A null block
// gives an empty text.
std::string memoryToText(const char *block) {
  std::string out;
  for (const char *p = block ? block : ""; *p; ++p) {
    if (*p == ';') out += "\r\n";
    else out += *p;
  }
  return out;
}

// Splits at LF and drops one CR before it, so both kinds of line end are accepted. "a\r\n\r\nb"
// gives "a", "" and "b": empty lines inside the text are kept.
std::vector<std::string> textLines(const std::string &contents) {
  std::vector<std::string> lines;
  if (contents.empty()) return lines;
  size_t start = 0;
  // The comparison includes the size itself, so a text ending in LF takes one more pass that adds
  // an empty line. The check after the loop removes it.
  while (start <= contents.size()) {
    size_t nl = contents.find('\n', start);
    std::string line = contents.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // The line after a closing line end is empty and not a line of its own.
  if (!lines.empty() && lines.back().empty() && (contents.back() == '\n')) lines.pop_back();
  return lines;
}

// Each line gets a closing semicolon, the last one too, so "a\r\nb" is stored as "a;b;" and comes
// back from memoryToText with a line end after "b".
std::string textToMemory(const std::string &contents) {
  std::string out;
  for (const std::string &l : textLines(contents)) out += l + ";";
  return out;
}

// The head of a record is 24 bytes, a 20-byte name and a 4-byte type. A number adds 4, which makes
// 28; a text adds its length and a terminator, so "hello" needs 30. The number bit is tested first
// and wins if both are set.
int propRecordSize(DWORD type, const char *text) {
  if (type & OBJ_NUMBER) return 28;
  if (type & OBJ_TEXT) return 25 + static_cast<int>(text ? strlen(text) : 0);
  TraceLog(TRACE_DRIVER, "bad type in propvallen\n");
  return 28;
}

namespace {

// ---- zelEdit ----

struct EditData {
  // Bit 1 restricts typing to digits and backspace, as editAccepts tests it.
  int flags;
  int limit;
};

}  // namespace

LRESULT EditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<EditData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtr(h, GWL_EXSTYLE, GetWindowLongPtr(h, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
      break;
    case WM_CREATE: {
      LRESULT r = callSystemClass(h, msg, wParam, lParam);
      if (r == -1) return r;
      d = static_cast<EditData *>(AllocWinData(h, sizeof(EditData), nullptr));
      if (!d) return -1;
      // The message comes back through this procedure, which looks the window data up again. The
      // data must be attached before this point, or the limit would be neither stored nor passed
      // on.
      SendMessage(h, WM_USER + 1, 256, 0);
      return r;
    }
    case WM_NCDESTROY: FreeWinData(h, nullptr); break;
    case WM_CHAR:
      // A refused character ends here and does not reach the system class. Backspace arrives as
      // WM_CHAR too, so editAccepts has to let it through or the digits-only field could not be
      // corrected.
      if (d && !editAccepts(d->flags, static_cast<unsigned char>(wParam))) {
        MessageBeep(0);
        return 0;
      }
      break;
    // The new value replaces all flags at once. It affects later typing only; text already in the
    // field is not checked.
    case WM_USER + 0:
      if (d) d->flags = static_cast<int>(wParam);
      return 1;
    case WM_USER + 1:
      if (d) {
        d->limit = static_cast<int>(wParam);
        callSystemClass(h, EM_LIMITTEXT, wParam, 0);
      }
      return 1;
    default: break;
  }
  return callSystemClass(h, msg, wParam, lParam);
}

namespace {

// ---- zelEditBox ----

struct EditBoxData {
  EditBoxSettings s;
  std::string loaded;  // the text read by the last load
  // Tells a load that gave an empty text from no load at all: the first clears the field, the
  // second leaves it as it is.
  bool hasLoaded;
};

// The window data holds just a pointer, because EditBoxData has string members that need
// construction and destruction. The result is null until WM_CREATE has filled the slot.
EditBoxData *boxOf(HWND h) {
  auto **p = static_cast<EditBoxData **>(GetWinData(h, nullptr));
  return p ? *p : nullptr;
}

// Asks the system class directly. A WM_GETTEXT sent to the window would be answered by EditBoxProc
// with the settings string, and could start another save.
std::string contentsOf(HWND h) {
  int n = static_cast<int>(callSystemClass(h, WM_GETTEXTLENGTH, 0, 0));
  // One byte more than the reported length makes room for the terminator. The string is then cut
  // to the count really copied, and a negative result becomes an empty text.
  std::string t(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
  int got = static_cast<int>(callSystemClass(h, WM_GETTEXT, t.size(), reinterpret_cast<LPARAM>(t.data())));
  t.resize(static_cast<size_t>(std::max(got, 0)));
  return t;
}

// Only reads into d.loaded; showLoaded puts the text into the field. If the block or file cannot
// be found, hasLoaded stays false and the field keeps its contents.
void loadBox(EditBoxData &d) {
  d.hasLoaded = false;
  if (d.s.flags & 8) {
    const char *block = TextBlockText(d.s.handle);
    if (!block) return;
    d.loaded = memoryToText(block);
  } else {
    std::ifstream f(d.s.name, std::ios::binary);
    if (!f) return;
    std::stringstream all;
    all << f.rdbuf();
    d.loaded = all.str();
  }
  d.hasLoaded = true;
}

// In block mode each save changes the handle, so one read earlier no longer works. The owner gets
// the current one from the settings string that WM_GETTEXT returns.
void saveBox(HWND h, EditBoxData &d) {
  std::string contents = contentsOf(h);
  if (d.s.flags & 8) {
    // The new block replaces the old one, which is freed.
    int fresh = TextBlockCreate(textToMemory(contents).c_str());
    if (d.s.handle) TextBlockRelease(d.s.handle);
    d.s.handle = fresh;
  } else if (!d.s.name.empty()) {
    std::ofstream f(d.s.name, std::ios::binary | std::ios::trunc);
    for (const std::string &l : textLines(contents)) f << l << "\r\n";
  }
  // Clears the modified mark so that WM_NCDESTROY does not write the same text a second time.
  callSystemClass(h, EM_SETMODIFY, FALSE, 0);
}

// Shows a loaded text once and gives its memory back. It uses the system class because WM_SETTEXT
// sent to the window would be parsed as settings.
void showLoaded(HWND h, EditBoxData &d) {
  if (!d.hasLoaded) return;
  callSystemClass(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(d.loaded.c_str()));
  d.hasLoaded = false;
  d.loaded.clear();
  d.loaded.shrink_to_fit();
}

// A settings string is also a command: flag 1 loads, flag 2 saves and flag 4 makes the field
// read-only. A string that is not valid, such as an empty one, resets the settings and clears the
// field.
void applySettings(HWND h, EditBoxData &d, const char *text) {
  EditBoxSettings n = editBoxParse(text, (d.s.flags & 8) != 0);
  if (!n.valid) {
    d.s = EditBoxSettings{};
    d.loaded.clear();
    d.hasLoaded = false;
    callSystemClass(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
    return;
  }
  if (n.flags & 4) callSystemClass(h, EM_SETREADONLY, TRUE, 0);
  // Flags add up over successive strings, so a field once in block mode stays there until a string
  // that is not valid resets it.
  d.s.flags |= n.flags;
  if (n.name != d.s.name) d.s.name = n.name;
  if (n.memory) {
    d.s.memory = true;
    d.s.index = n.index;
    d.s.handle = n.handle;
  }
  // Tests the flags of this string, not the collected ones; otherwise an earlier load flag would
  // turn every later save into a load. With both bits set, as in flags 3, the load is done and the
  // save is not.
  if (n.flags & 1) loadBox(d);
  else if (n.flags & 2) saveBox(h, d);
}

}  // namespace

LRESULT EditBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  EditBoxData *d = boxOf(h);
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>(styleOf(h) | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_WANTRETURN));
      break;
    case WM_CREATE: {
      DWORD style = styleOf(h);
      // Flags 1, 2 and 8 travel in the low style bits; they are not edit styles.
      DWORD flags = style & 0xB;
      // The system class would take bits 1, 2 and 8 as ES_CENTER, ES_RIGHT and ES_UPPERCASE, so
      // they are cleared before it sees WM_CREATE. Bit 4 is ES_MULTILINE itself, which is why
      // read-only can come from the settings string but not from the style.
      SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>((style & ~0xBu) | ES_MULTILINE));
      LRESULT r = callSystemClass(h, msg, wParam, lParam);
      if (r == -1) return r;
      auto **slot = static_cast<EditBoxData **>(AllocWinData(h, sizeof(EditBoxData *), nullptr));
      if (!slot) return -1;
      d = *slot = new EditBoxData{};
      d->s.flags = static_cast<long>(flags);
      // With bit 8 in the style, applySettings reads even a short creation text in the block form.
      d->s.memory = (flags & 8) != 0;
      auto *cs = reinterpret_cast<const CREATESTRUCT *>(lParam);
      std::string text = cs && cs->lpszName ? cs->lpszName : "";
      // The creation text is a settings string, not contents, so whatever the system class took
      // from it is removed before the settings are applied.
      callSystemClass(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
      applySettings(h, *d, text.c_str());
      showLoaded(h, *d);
      return r;
    }
    case WM_SETTEXT:
      if (!d) break;
      applySettings(h, *d, reinterpret_cast<const char *>(lParam));
      showLoaded(h, *d);
      return TRUE;
    // Reading the window text has a side effect: with flag 2 or 8 the contents are saved first, so
    // that the returned string carries the new handle. This happens even when the caller passes no
    // buffer.
    case WM_GETTEXT: {
      if (!d) break;
      if (d->s.flags & (2 | 8)) saveBox(h, *d);
      std::string t = editBoxFormat(d->s);
      if (!lParam || wParam == 0) return 0;
      // One byte of the caller's buffer is kept for the terminator: "a.txt;3" read into 5 bytes
      // gives "a.tx".
      size_t n = std::min(t.size(), static_cast<size_t>(wParam) - 1);
      memcpy(reinterpret_cast<char *>(lParam), t.data(), n);
      reinterpret_cast<char *>(lParam)[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      if (d) return static_cast<LRESULT>(editBoxFormat(d->s).size());
      break;
    case WM_NCDESTROY:
      if (d) {
        // Only flag 2 together with unsaved changes writes here, and it must happen before the
        // data is deleted. A text block is not released with the field, so its handle outlives the
        // window.
        if ((d->s.flags & 2) && callSystemClass(h, EM_GETMODIFY, 0, 0)) saveBox(h, *d);
        delete d;
      }
      FreeWinData(h, nullptr);
      break;
    default: break;
  }
  return callSystemClass(h, msg, wParam, lParam);
}

namespace {

// ---- zelLister ----

constexpr DWORD kFixedInDesigner = 0x200000;

// The value starts at offset 24. A text record is allocated longer than this type, so it must not
// be copied by assignment or sized with sizeof; copyRecord does it properly.
struct PropRecord {
  char name[20];
  DWORD type;
  union {
    int32_t number;
    char text[4];
  };
};

// Returns one calloc block that the caller must free or hand to the list, or null when memory runs
// out. Names are cut to 19 characters, and the zeroed memory supplies their terminator.
PropRecord *newRecord(const char *name, DWORD type, intptr_t number, const char *text) {
  // Short texts need less than the declared type: "ab" asks for 27 bytes and gets 28, so the whole
  // struct can always be accessed.
  int size = std::max(propRecordSize(type, text), static_cast<int>(sizeof(PropRecord)));
  auto *r = static_cast<PropRecord *>(calloc(1, static_cast<size_t>(size)));
  if (!r) return nullptr;
  const char *n = name ? name : "";
  memcpy(r->name, n, strnlen(n, sizeof r->name - 1));
  r->type = type;
  if (type & OBJ_NUMBER) {
    r->number = static_cast<int32_t>(number);
  } else if (type & OBJ_TEXT) {
    // The text runs on past the record's head, into the room allocated for it.
    const char *t = text ? text : "";
    memcpy(reinterpret_cast<char *>(r) + offsetof(PropRecord, text), t, strlen(t) + 1);
  }
  return r;
}

PropRecord *copyRecord(const PropRecord *src) {
  if (!src) return nullptr;
  return newRecord(src->name, src->type, (src->type & OBJ_NUMBER) ? src->number : 0,
                   (src->type & OBJ_TEXT) ? src->text : nullptr);
}

struct ListerData {
  int changed;
  // The x position, in client pixels, of the line between names and values.
  int split;
  HCURSOR cursor;
  // The open in-place editor, or null. It belongs to the selected row, which is looked up again
  // when the edit is accepted.
  HWND editor;
  HFONT font;
  int splitting;
};

ListerData *listerOf(HWND h) { return static_cast<ListerData *>(GetWinData(h, nullptr)); }

// The list has no strings of its own, so the item data is the record pointer. A bad index gives
// null. The list keeps ownership.
PropRecord *recordAt(HWND h, int i) {
  LRESULT r = callSystemClass(h, LB_GETITEMDATA, static_cast<WPARAM>(i), 0);
  return r == LB_ERR ? nullptr : reinterpret_cast<PropRecord *>(r);
}

int recordCount(HWND h) { return static_cast<int>(callSystemClass(h, LB_GETCOUNT, 0, 0)); }

// Takes ownership of the record: the list holds it from here on, or it is freed at once if the
// list refuses it.
void addRecord(HWND h, PropRecord *r) {
  LRESULT i = callSystemClass(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r));
  if (i < 0) free(r);
}

// The new pointer goes in before the old record is freed, so the list never refers to freed
// memory. Pointers to the old record held by others end here.
void replaceRecord(HWND h, int i, PropRecord *r) {
  PropRecord *old = recordAt(h, i);
  callSystemClass(h, LB_SETITEMDATA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(r));
  free(old);
  InvalidateRect(h, nullptr, FALSE);
}

std::string valueText(const PropRecord *r) {
  if (r->type & OBJ_NUMBER) return std::to_string(r->number);
  if (r->type & OBJ_TEXT) return r->text;
  return {};
}

// Rows with the fixed bit are locked, except the two names below, which are compared without
// regard to case.
bool editable(const PropRecord *r) {
  if (!(r->type & kFixedInDesigner)) return true;
  return strcasecmp(r->name, "CtlName") == 0 || strcasecmp(r->name, "FormName") == 0;
}

// Writes the edited text into the selected row, so it has to run before the selection moves. The
// old type decides the reading: for a number row "12x" becomes 12 and an empty text 0. The editor
// is destroyed even if no row is selected.
void acceptEditor(HWND h, ListerData &d) {
  if (!d.editor) return;
  HWND ed = d.editor;
  // Cleared before any window call, so that a nested call while the editor is being destroyed
  // returns at once.
  d.editor = nullptr;
  int sel = static_cast<int>(callSystemClass(h, LB_GETCURSEL, 0, 0));
  PropRecord *old = sel >= 0 ? recordAt(h, sel) : nullptr;
  if (old) {
    char text[1025] = "";
    GetWindowText(ed, text, sizeof text);
    PropRecord *r = nullptr;
    if (old->type & OBJ_NUMBER) r = newRecord(old->name, old->type, atoi(text), nullptr);
    else if (old->type & OBJ_TEXT) r = newRecord(old->name, old->type, 0, text);
    else TraceLog(TRACE_DRIVER, "bad type in acceptedittext\n");
    if (r) {
      replaceRecord(h, sel, r);
      d.changed = 1;
    }
  }
  UnhookWindowProc(ed);
  DestroyWindow(ed);
}

// Only one editor exists at a time, and none opens without a selected, editable row that has a
// number or text value.
void openEditor(HWND h, ListerData &d) {
  if (d.editor) return;
  int sel = static_cast<int>(callSystemClass(h, LB_GETCURSEL, 0, 0));
  PropRecord *r = sel >= 0 ? recordAt(h, sel) : nullptr;
  if (!r || !editable(r)) return;
  if (!(r->type & (OBJ_NUMBER | OBJ_TEXT))) {
    TraceLog(TRACE_DRIVER, "bad type in createditbox\n");
    return;
  }
  RECT item{};
  callSystemClass(h, LB_GETITEMRECT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&item));
  DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | ((r->type & OBJ_NUMBER) ? ES_NUMBER : 0);
  std::string value = valueText(r);
  // The editor covers the value column only: with the divider at 120 and a row ending at 200 it is
  // 80 wide. The lower bound of 1 covers a divider dragged past the right edge.
  d.editor = CreateWindow("EDIT", value.c_str(), style, d.split, item.top, std::max<int>(item.right - d.split, 1),
                          std::max<int>(item.bottom - item.top, 1), h, nullptr);
  if (!d.editor) return;
  if (d.font) SendMessage(d.editor, WM_SETFONT, reinterpret_cast<WPARAM>(d.font), FALSE);
  // Selects the whole value, so that typing replaces it.
  SendMessage(d.editor, EM_SETSEL, 0, -1);
  HookWindowProc(d.editor, cellEditorProc);
  SetFocus(d.editor);
}

void drawRecord(HWND h, const DRAWITEMSTRUCT &di, const ListerData &d) {
  auto *r = reinterpret_cast<const PropRecord *>(di.itemData);
  bool selected = di.itemState & ODS_SELECTED;
  RECT rc = di.rcItem;
  FillRect(di.hDC, &rc, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetTextColor(di.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  SetBkMode(di.hDC, TRANSPARENT);
  HGDIOBJ oldFont = d.font ? SelectObject(di.hDC, d.font) : nullptr;
  // Every second pixel is set, which gives dotted lines under the row and at the divider. They are
  // drawn for a row without a record too.
  for (int x = rc.left; x < rc.right; x += 2) SetPixel(di.hDC, x, rc.bottom - 1, RGB(0xC0, 0xC0, 0xC0));
  for (int y = rc.top; y < rc.bottom; y += 2) SetPixel(di.hDC, d.split, y, RGB(0xC0, 0xC0, 0xC0));
  if (r) {
    RECT name{rc.left + 2, rc.top, d.split, rc.bottom}, value{d.split + 2, rc.top, rc.right, rc.bottom};
    DrawText(di.hDC, r->name, -1, &name, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (r->type & (OBJ_NUMBER | OBJ_TEXT)) {
      std::string v = valueText(r);
      DrawText(di.hDC, v.c_str(), -1, &value, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    } else {
      TraceLog(TRACE_DRIVER, "bad type in drawtext\n");
    }
  }
  // The font belongs to the lister, so the device context gets its former one back before it is
  // returned.
  if (oldFont) SelectObject(di.hDC, oldFont);
  (void)h;
}

// Fills the list from a table that ends at a row with type 0. Unpublished rows and methods are
// skipped; for an unknown class the list stays empty.
void fillFromClass(HWND h, const char *cls) {
  auto *rows = static_cast<const ObjPropEntry *>(ObjGetClassPropList(cls));
  if (!rows) return;
  for (const ObjPropEntry *r = rows; r->type; ++r) {
    if (!(r->type & OBJ_PUBLISHED) || (r->type & OBJ_METHOD)) continue;
    PropRecord *rec = nullptr;
    // The default is one field with two meanings: the number itself for number rows, and a pointer
    // to the text, possibly null, for text rows.
    if (r->type & OBJ_NUMBER) rec = newRecord(r->name, r->type, r->def, nullptr);
    else if (r->type & OBJ_TEXT) rec = newRecord(r->name, r->type, 0, r->def ? reinterpret_cast<const char *>(r->def) : "");
    else TraceLog(TRACE_DRIVER, "bad type in ReadClassPropList\n");
    if (rec) addRecord(h, rec);
  }
}

}  // namespace

LRESULT ListerProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  ListerData *d = listerOf(h);
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtr(h, GWL_EXSTYLE, GetWindowLongPtr(h, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
      // Without LBS_HASSTRINGS the list stores the record pointers themselves, and without
      // LBS_SORT it keeps the order in which rows were added. WS_CLIPCHILDREN keeps row painting
      // from running over the open editor.
      SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>((styleOf(h) & ~static_cast<DWORD>(LBS_HASSTRINGS | LBS_SORT)) |
                                                           LBS_OWNERDRAWFIXED | WS_CLIPCHILDREN));
      break;
    case WM_CREATE: {
      d = static_cast<ListerData *>(AllocWinData(h, sizeof(ListerData), nullptr));
      if (!d) return -1;
      auto *cs = reinterpret_cast<const CREATESTRUCT *>(lParam);
      d->split = (cs ? cs->cx : 0) / 2;
      d->cursor = LoadCursor(GetDllInstance(), "split");
      HDC dc = GetDC(h);
      d->font = CreateDefaultFont(dc);
      if (dc) ReleaseDC(h, dc);
      // Owner-draw messages go to the parent window, and reflection brings them back to this
      // procedure. It must be on, and the font made, before the list class handles WM_CREATE and
      // the rows are added.
      if (!EnableReflect(h)) return -1;
      LRESULT r = callSystemClass(h, msg, wParam, lParam);
      if (r == -1) return r;
      char cls[64] = "";
      // The creation text names the class whose properties are listed. It is cut to 63 characters,
      // and the zeroed buffer ends it.
      if (cs && cs->lpszName) strncpy(cls, cs->lpszName, sizeof cls - 1);
      fillFromClass(h, cls);
      return r;
    }
    case WM_MEASUREITEM: {
      auto *mi = reinterpret_cast<MEASUREITEMSTRUCT *>(lParam);
      TEXTMETRICW tm{};
      HDC dc = GetDC(h);
      // The row height follows the lister's font; the device context's own font is measured when
      // there is no window data or no font yet.
      HGDIOBJ old = d && d->font ? SelectObject(dc, d->font) : nullptr;
      GetTextMetricsW(dc, &tm);
      if (old) SelectObject(dc, old);
      ReleaseDC(h, dc);
      mi->itemHeight = static_cast<UINT>(std::max<LONG>(tm.tmHeight, 8));
      return TRUE;
    }
    case WM_DRAWITEM:
      if (d) drawRecord(h, *reinterpret_cast<DRAWITEMSTRUCT *>(lParam), *d);
      return TRUE;
    case WM_LBUTTONDBLCLK:
      if (d) openEditor(h, *d);
      return 0;
    case WM_KEYDOWN:
    case WM_CHAR:
      if (d && opensCellEditor(msg, wParam)) {
        openEditor(h, *d);
        return 0;
      }
      break;
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    case WM_LBUTTONDOWN: {
      if (!d) break;
      // Must come before the list class sees the click, since that moves the selection and the
      // edited text would land in another row.
      acceptEditor(h, *d);
      POINT p = pointOf(lParam);
      // A click within one pixel of the divider starts a drag and does not select a row. With the
      // divider at 150, that is x from 149 to 151.
      if (std::abs(p.x - d->split) <= 1) {
        beginSplitDrag(h, d->splitting);
        return 0;
      }
      break;
    }
    case WM_MOUSEMOVE:
      if (d && d->splitting) {
        d->split = pointOf(lParam).x;
        InvalidateRect(h, nullptr, FALSE);
        return 0;
      }
      break;
    case WM_LBUTTONUP:
      if (d && endSplitDrag(d->splitting)) return 0;
      break;
    case WM_SETCURSOR:
      if (d && LOWORD(lParam) == HTCLIENT) {
        if (cursorOnSplit(h, d->split) && d->cursor) {
          SetCursor(d->cursor);
          return TRUE;
        }
      }
      break;
    // Finds a row by name, ignoring case. The returned record still belongs to the list and is
    // valid only until that row is replaced.
    case WM_USER + 0: {
      const char *name = reinterpret_cast<const char *>(lParam);
      if (!name) return 0;
      for (int i = 0, n = recordCount(h); i < n; ++i)
        if (PropRecord *r = recordAt(h, i); r && strcasecmp(r->name, name) == 0) return reinterpret_cast<LRESULT>(r);
      return 0;
    }
    case WM_USER + 1: return reinterpret_cast<LRESULT>(recordAt(h, static_cast<int>(wParam)));
    case WM_USER + 2: return recordCount(h);
    // Commits an open edit. Until then the typed text exists only in the editor, and the record
    // still shows the old value.
    case WM_USER + 3:
      if (d) acceptEditor(h, *d);
      return 1;
    // Sets a value by name and returns the row index, or appends a copy if the name is new. The
    // sender keeps its record. A text "42" sent to a number row is stored as 42, and a number 7
    // sent to a text row as "7".
    case WM_USER + 4: {
      auto *src = reinterpret_cast<const PropRecord *>(lParam);
      if (!src) return -1;
      std::string value = valueText(src);
      for (int i = 0, n = recordCount(h); i < n; ++i)
        if (PropRecord *r = recordAt(h, i); r && strcasecmp(r->name, src->name) == 0) {
          // The row keeps its type; the value is read as that type.
          PropRecord *copy = newRecord(r->name, r->type, atoi(value.c_str()), value.c_str());
          if (!copy) return -1;
          replaceRecord(h, i, copy);
          return i;
        }
      PropRecord *copy = copyRecord(src);
      if (!copy) return -1;
      LRESULT i = callSystemClass(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(copy));
      if (i < 0) free(copy);
      return i;
    }
    case WM_USER + 5: return d ? d->changed : 0;
    case WM_NCDESTROY:
      if (d) {
        // Child windows are normally gone by the time WM_NCDESTROY arrives, so the handle is
        // checked before it is used.
        if (d->editor && IsWindow(d->editor)) {
          UnhookWindowProc(d->editor);
          DestroyWindow(d->editor);
        }
        if (d->font) DeleteObject(d->font);
        if (d->cursor) DestroyCursor(d->cursor);
      }
      // The records are freed while the list can still return them. The reset after the loop then
      // drops the pointers before the list class does its own cleanup.
      for (int i = 0, n = recordCount(h); i < n; ++i) free(recordAt(h, i));
      callSystemClass(h, LB_RESETCONTENT, 0, 0);
      DisableReflect(h);
      FreeWinData(h, nullptr);
      break;
    default: break;
  }
  return callSystemClass(h, msg, wParam, lParam);
}

}  // namespace winio
