// Small services: the DDE client with ten conversations, the Program Manager group commands,
// the file dialogs, rendering a window with its children, the clipboard, the settings getters,
// intrusive lists, the line-end converter and the path function.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <list>

#include "platform/dde/dde.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/filedlg.h"
#include "util/inifile.h"
#include "util/strhelp.h"
#include "util/trace.h"
#include "winio/winio.h"

namespace {

// ---- DDE client ----
// Conversations go over the platform's local service channel (the same user's programs only);
// the instance is made on first use, as a client, and lives until the process ends.
constexpr int kSlots = 10;
// Limit for one connect or transaction; a call that makes several can wait this long for each.
constexpr int kTimeoutMs = 10000;
// The index into this array is the number callers hold; 0 marks a free slot.
plat::dde::Conv g_slots[kSlots] = {};
int g_ddeError = 0;

// One running advise. user is handed back to the callback unchanged and is not interpreted here.
struct Advise {
  plat::dde::Conv conv;
  std::string item;
  DDEAdviseProc callback;
  intptr_t user;
};
std::list<Advise> g_advises;

plat::dde::Result onTransaction(const plat::dde::Transaction &t);

plat::dde::Instance &dde() {
  static auto *inst = new plat::dde::Instance(onTransaction);
  return *inst;
}

// Checked before a slot's conversation is used: it rejects numbers out of range as well as slots
// that are closed or were never opened.
bool validSlot(int slot) { return slot >= 0 && slot < kSlots && g_slots[slot]; }

// Advise data: the record of (conversation, item) gets the text; every advise is acknowledged.
plat::dde::Result onTransaction(const plat::dde::Transaction &t) {
  plat::dde::Result r;
  if (t.type != plat::dde::XTYP_ADVDATA) return r;
  r.value = plat::dde::DDE_FACK;
  std::string item = t.item.substr(0, 63);
  std::string text = t.data;
  // A notification may come without its data; the value is then fetched with a request. If that
  // fails, the callback still runs, with the text as it arrived.
  if (!t.hasData) {
    plat::dde::Result got;
    if (dde().transact(t.conv, plat::dde::XTYP_REQUEST, item, plat::dde::CF_TEXT, {}, kTimeoutMs, &got))
      text = got.data;
  }
  for (auto &a : g_advises)
    if (a.conv == t.conv && strcasecmp(a.item.c_str(), item.c_str()) == 0 && a.callback) {
      // The loop ends right after the call and does not touch the record again, so the callback
      // may end its own advise.
      a.callback(item.c_str(), text.c_str(), static_cast<int>(text.size()), a.user);
      break;
    }
  return r;
}

// A text for a Program Manager command: in quotes, with inner quotes doubled, so that no name can
// close the argument, the bracket or the command and start another.
std::string quoted(const char *text) {
  // The name My "new" app becomes "My ""new"" app". Line ends are dropped, and null gives an empty
  // pair of quotes.
  std::string out = "\"";
  for (const char *p = text ? text : ""; *p; ++p) {
    if (*p == '"') out += '"';
    if (*p == '\r' || *p == '\n') continue;
    out += *p;
  }
  return out + "\"";
}

// Cuts a command line at its first blank: C:\APP\RUN.EXE /x gives C:\APP\RUN.EXE. Without a blank
// the whole text is returned.
std::string upToBlank(const char *command) {
  std::string c = command ? command : "";
  size_t b = c.find(' ');
  return b == std::string::npos ? c : c.substr(0, b);
}

}  // namespace

// Builds the text that shows the group and adds one item to it. Without an icon path the program
// from the command is used; without a working directory, its folder. A negative icon index becomes
// 0. Each text argument passes through quoted.
void winio::progmanAddItemCommand(const char *group, const char *name, const char *command, const char *workDir,
                                  const char *iconPath, int iconIndex, char *out, size_t size) {
  std::string icon = iconPath && *iconPath ? iconPath : upToBlank(command);
  std::string dir;
  if (workDir && *workDir) {
    dir = workDir;
  } else {
    dir = upToBlank(command);
    size_t bs = dir.find_last_of('\\');
    // For C:\APP\RUN.EXE the folder is C:\APP; a program name without a backslash leaves it empty.
    dir = bs == std::string::npos ? std::string() : dir.substr(0, bs);
  }
  std::string g = quoted(group);
  std::string item = "[AddItem(" + quoted(command) + "," + quoted(name) + "," + quoted(icon.c_str()) + "," +
                     std::to_string(iconIndex < 0 ? 0 : iconIndex) + ",-1,-1," + quoted(dir.c_str()) + ")]";
  std::string all = "[ShowGroup(" + g + ",2)]\n[ShowGroup(" + g + ",1)]\n" + item;
  if (out && size) {
    // A command that does not fit is cut to size - 1 characters, so out is always terminated.
    size_t n = std::min(all.size(), size - 1);
    memcpy(out, all.data(), n);
    out[n] = 0;
  }
}

extern "C" {

// Each call that works on a slot resets this first, so it describes the latest one. It stays 0
// when a call failed on its arguments, which tells that case from a failed transaction.
int DDELastError() { return g_ddeError; }

// Takes "service/topic", split at the first slash, and returns a slot number or -1. The free slot
// is found before connecting, so with all ten in use no connection is attempted.
int DDEOpen(const char *serviceAndTopic) {
  g_ddeError = 0;
  if (!serviceAndTopic) return -1;
  const char *slash = strchr(serviceAndTopic, '/');
  if (!slash) return -1;
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i)
    if (!g_slots[i]) slot = i;
  if (slot < 0) return -1;
  plat::dde::Conv conv = dde().connect(std::string(serviceAndTopic, slash), slash + 1, nullptr, kTimeoutMs);
  if (!conv) {
    g_ddeError = dde().lastError() ? dde().lastError() : plat::dde::DMLERR_NO_CONV_ESTABLISHED;
    TraceLog(TRACE_FAIL, "DDEOpen connect failed %04x\n", g_ddeError);
    return -1;
  }
  g_slots[slot] = conv;
  return slot;
}

// Stops the advises of this conversation before disconnecting, since ADVSTOP needs a live
// conversation. The result of each stop is ignored: the records go in any case and the slot
// becomes free.
int DDEClose(int slot) {
  g_ddeError = 0;
  if (!validSlot(slot)) return -1;
  plat::dde::Conv conv = g_slots[slot];
  for (auto it = g_advises.begin(); it != g_advises.end();) {
    if (it->conv == conv) {
      plat::dde::Result r;
      dde().transact(conv, plat::dde::XTYP_ADVSTOP, it->item, plat::dde::CF_TEXT, {}, kTimeoutMs, &r);
      // erase returns the next element; advancing the erased iterator would be invalid.
      it = g_advises.erase(it);
    } else {
      ++it;
    }
  }
  dde().disconnect(conv);
  g_slots[slot] = 0;
  return 0;
}

// Sends length bytes as they are; a terminator counts only if the caller includes it in length.
// Returns length, or -1.
int DDEExecute(int slot, const char *data, int length) {
  g_ddeError = 0;
  if (!validSlot(slot) || !data || length < 0) return -1;
  plat::dde::Result r;
  if (!dde().transact(g_slots[slot], plat::dde::XTYP_EXECUTE, {}, plat::dde::CF_TEXT,
                      std::string_view(data, static_cast<size_t>(length)), kTimeoutMs, &r)) {
    g_ddeError = dde().lastError() ? dde().lastError() : plat::dde::DMLERR_NOTPROCESSED;
    TraceLog(TRACE_FAIL, "DDE execute fail %04x\n", g_ddeError);
    return -1;
  }
  return length;
}

int DDEPoke(int slot, const char *item, const char *data, int length) {
  g_ddeError = 0;
  if (!validSlot(slot) || !item || !data || length < 0) return -1;
  plat::dde::Result r;
  if (!dde().transact(g_slots[slot], plat::dde::XTYP_POKE, item, plat::dde::CF_TEXT,
                      std::string_view(data, static_cast<size_t>(length)), kTimeoutMs, &r)) {
    g_ddeError = dde().lastError() ? dde().lastError() : plat::dde::DMLERR_NOTPROCESSED;
    return -1;
  }
  return length;
}

// Returns a copy on the heap with a terminator added, which the caller releases with DDEFree. Null
// means failure.
char *DDERequest(int slot, const char *item) {
  g_ddeError = 0;
  if (!validSlot(slot) || !item) return nullptr;
  plat::dde::Result r;
  if (!dde().transact(g_slots[slot], plat::dde::XTYP_REQUEST, item, plat::dde::CF_TEXT, {}, kTimeoutMs, &r)) {
    g_ddeError = dde().lastError() ? dde().lastError() : plat::dde::DMLERR_NOTPROCESSED;
    TraceLog(TRACE_FAIL, "DDE request fail %04x\n", g_ddeError);
    return nullptr;
  }
  char *copy = static_cast<char *>(malloc(r.data.size() + 1));
  if (!copy) return nullptr;
  memcpy(copy, r.data.data(), r.data.size());
  copy[r.data.size()] = 0;
  return copy;
}

void DDEFree(char *text) { free(text); }

int DDEAdvise(int slot, const char *item, DDEAdviseProc callback, intptr_t user) {
  g_ddeError = 0;
  if (!validSlot(slot) || !item) return -1;
  plat::dde::Result r;
  if (!dde().transact(g_slots[slot], plat::dde::XTYP_ADVSTART, item, plat::dde::CF_TEXT, {}, kTimeoutMs, &r)) {
    g_ddeError = dde().lastError() ? dde().lastError() : plat::dde::DMLERR_NOTPROCESSED;
    TraceLog(TRACE_FAIL, "DDE advise fail %04x\n", g_ddeError);
    return -1;
  }
  // Recorded only after the server has accepted, so a refused advise leaves no record behind.
  g_advises.push_back(Advise{g_slots[slot], item, callback, user});
  return 0;
}

// The local record is removed even when the server refuses the stop, so the callback is no longer
// called; the refusal is still reported as -1.
int DDEUnadvise(int slot, const char *item) {
  g_ddeError = 0;
  if (!validSlot(slot) || !item) return -1;
  plat::dde::Result r;
  bool ok = dde().transact(g_slots[slot], plat::dde::XTYP_ADVSTOP, item, plat::dde::CF_TEXT, {}, kTimeoutMs, &r);
  for (auto it = g_advises.begin(); it != g_advises.end(); ++it)
    if (it->conv == g_slots[slot] && strcasecmp(it->item.c_str(), item) == 0) {
      g_advises.erase(it);
      break;
    }
  if (!ok) {
    g_ddeError = dde().lastError() ? dde().lastError() : plat::dde::DMLERR_NOTPROCESSED;
    TraceLog(TRACE_FAIL, "DDE unadvise fail %04x\n", g_ddeError);
    return -1;
  }
  return 0;
}

void *DDEConversation(int slot) {
  return slot >= 0 && slot < kSlots && g_slots[slot] ? reinterpret_cast<void *>(static_cast<uintptr_t>(g_slots[slot]))
                                                    : nullptr;
}

int DDEPump(int timeoutMs) { return dde().dispatch(timeoutMs); }

// Opens a conversation for a single command and closes it again. A failed command does not return
// early, because the conversation still has to be closed.
int ProgmanExecute(const char *command) {
  int s = DDEOpen("PROGMAN/PROGMAN");
  if (s < 0) {
    TraceLog(TRACE_FAIL, "ddeopen failed\n");
    return -1;
  }
  int result = 0;
  // The added 1 sends the terminating zero as part of the command.
  if (DDEExecute(s, command, static_cast<int>(strlen(command ? command : "")) + 1) < 0) {
    TraceLog(TRACE_FAIL, "ddeexecute failed\n");
    result = -1;
  }
  if (char *groups = DDERequest(s, "Groups")) {
    // Line ends become semicolons, so the list of groups fits on one trace line.
    for (char *p = groups; *p; ++p)
      if (*p == '\r' || *p == '\n') *p = ';';
    TraceLog(TRACE_INFO, ">>%s\n", groups);
    DDEFree(groups);
  }
  if (DDEClose(s) < 0) {
    TraceLog(TRACE_FAIL, "ddeclose failed\n");
    result = -1;
  }
  return result;
}

int ProgmanAddItem(const char *group, const char *name, const char *command, const char *workDir,
                   const char *iconPath, int iconIndex) {
  char buf[4096];
  winio::progmanAddItemCommand(group, name, command, workDir, iconPath, iconIndex, buf, sizeof buf);
  TraceLog(TRACE_INFO, "%s\n", buf);
  return ProgmanExecute(buf);
}

// The caller releases the result with DDEFree. Null means that the connection or the request
// failed.
char *ProgmanGroups() {
  int s = DDEOpen("PROGMAN/PROGMAN");
  if (s < 0) return nullptr;
  char *groups = DDERequest(s, "Groups");
  DDEClose(s);
  return groups;
}

// Shows the open or save dialog and returns nonzero if a file was chosen. out needs room for 260
// bytes and is written only in that case.
int GetFileName(char *out, const char *initialPath, const char *filter, const char *title, int save) {
  if (!out) return 0;
  std::string f = filter && *filter ? filter : "All files (*.*)|*.*|";
  // The filter's last character is its separator.
  char sep = f.back();
  // The dialog wants zero-separated strings. Text|*.txt| becomes Text and *.txt, each with a zero
  // behind it; the zero added afterwards ends the list.
  for (char &c : f)
    if (c == sep) c = '\0';
  f.push_back('\0');
  char file[260] = {};
  std::string dir;
  if (initialPath && *initialPath) {
    std::string p = initialPath;
    size_t slash = p.find_last_of("/\\");
    // docs/a.txt opens the dialog in docs with a.txt as the suggested name; a path without a
    // separator is only a name.
    dir = slash == std::string::npos ? std::string() : p.substr(0, slash);
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    strncpy(file, name.c_str(), sizeof file - 1);
  }
  OPENFILENAME ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetFocus();
  ofn.lpstrFilter = f.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.lpstrInitialDir = dir.c_str();
  ofn.lpstrTitle = title;
  ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
  BOOL ok = save ? GetSaveFileName(&ofn) : GetOpenFileName(&ofn);
  if (ok) memcpy(out, file, strlen(file) + 1);
  return ok;
}

int GetOpenFileName1(char *out, const char *initialPath, const char *filter, const char *title) {
  return GetFileName(out, initialPath, filter, title, 0);
}

int GetSaveFileName1(char *out, const char *initialPath, const char *filter, const char *title) {
  return GetFileName(out, initialPath, filter, title, 1);
}

// Paints the visible descendants of h into dc, parents before their children. dx and dy carry the
// offsets collected so far: a child at (10, 20) with a child of its own at (5, 5) puts the latter
// at (15, 25). A hidden window hides its whole branch.
void PaintChildrenInto(HWND h, HDC dc, int dx, int dy) {
  auto kids = plat::detail::childrenInZOrder(h);
  for (HWND c : kids) {
    if (!IsWindowVisible(c)) continue;
    RECT r;
    GetWindowRect(c, &r);
    // Origin and clipping are changed for one child only; restoring them keeps them from affecting
    // the next sibling.
    int saved = SaveDC(dc);
    POINT org;
    GetViewportOrgEx(dc, &org);
    SetViewportOrgEx(dc, org.x + r.left + dx, org.y + r.top + dy, nullptr);
    RECT client;
    GetClientRect(c, &client);
    // A child never paints outside itself.
    IntersectClipRect(dc, 0, 0, client.right, client.bottom);
    // The context travels in wParam, so the controls have to draw into it instead of calling
    // BeginPaint on the screen. Erasing comes first, or it would wipe out the painting.
    SendMessage(c, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    SendMessage(c, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
    if ((GetWindowLongPtr(c, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) &&
        strcasecmp(plat::detail::windowClassName(c).c_str(), "EDIT") == 0) {
      RECT e = client;
      DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
    }
    RestoreDC(dc, saved);
    // This runs after the restore; with the child's origin still set, its offset would be counted
    // twice.
    PaintChildrenInto(c, dc, dx + r.left, dy + r.top);
  }
}

// Has the window and its children paint into a new bitmap, which the caller must delete. Null if
// there is no client area to read.
HBITMAP RenderWindowBitmap(HWND h) {
  RECT r;
  if (!GetClientRect(h, &r)) return nullptr;
  HDC mem = CreateCompatibleDC(nullptr);
  // A colour bitmap like the screen's (a memory context alone would make a monochrome one).
  HBITMAP bmp = CreateBitmap(std::max<int>(1, r.right), std::max<int>(1, r.bottom), 1, 32, nullptr);
  HGDIOBJ old = SelectObject(mem, bmp);
  SendMessage(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(mem), 0);
  SendMessage(h, WM_PAINT, reinterpret_cast<WPARAM>(mem), 0);
  PaintChildrenInto(h, mem, 0, 0);
  // A bitmap still selected into a context could not be used by the caller, so it is released
  // before the context goes.
  SelectObject(mem, old);
  DeleteDC(mem);
  return bmp;
}

// The earlier clipboard content is gone even if storing the bitmap fails. The bitmap remains the
// caller's; CopyWindowToClipboard deletes its own after this call.
int CopyBitmapToClipboard(HWND owner, HBITMAP bitmap) {
  if (!OpenClipboard(owner)) return 0;
  EmptyClipboard();
  bool ok = plat::setClipboardBitmap(bitmap);
  CloseClipboard();
  return ok ? 1 : 0;
}

int CopyWindowToClipboard(HWND h) {
  HBITMAP b = RenderWindowBitmap(h);
  if (!b) return 0;
  int ok = CopyBitmapToClipboard(h, b);
  DeleteObject(b);
  return ok;
}

int GetConfInt(const char *key, int def) {
  char d[16], buf[64];
  // The default is passed as text, so a missing entry takes the same path through the conversion
  // as a stored one.
  snprintf(d, sizeof d, "%d", def);
  GetIniString("settings", key, d, buf, sizeof buf, nullptr);
  return _zelatoi(buf, "GetConfInt", __LINE__);
}

// out must have room for 256 bytes; a null default counts as an empty text.
char *GetConfString(const char *key, const char *def, char *out) {
  if (!out) return nullptr;
  GetIniString("settings", key, def ? def : "", out, 256, nullptr);
  return out;
}

// The links live inside the caller's node, so nothing is allocated. The node must not be in a list
// already, since its links are overwritten.
void ListAppend(ListHead *list, ListNode *node) {
  if (!list || !node) return;
  node->next = nullptr;
  node->prev = list->last;
  if (list->last)
    list->last->next = node;
  else
    list->first = node;
  list->last = node;
}

// Works on a bare first pointer and keeps no pointer to the end.
void ListPush(ListNode **first, ListNode *node) {
  if (!first || !node) return;
  node->prev = nullptr;
  node->next = *first;
  if (*first) (*first)->prev = node;
  *first = node;
}

// Where a neighbour is missing, the list's end pointer is changed only if it points to this node.
// As the node's links are cleared at the end, unlinking it a second time changes nothing.
void ListUnlink(ListHead *list, ListNode *node) {
  if (!list || !node) return;
  if (node->prev)
    node->prev->next = node->next;
  else if (list->first == node)
    list->first = node->next;
  if (node->next)
    node->next->prev = node->prev;
  else if (list->last == node)
    list->last = node->prev;
  node->next = node->prev = nullptr;
}

// Works in place and returns the new length. With from given, each such character is replaced one
// for one. With from -1, each CR LF pair, single CR or single LF becomes one to character; a to of
// -1 means LF.
int ConvertLineEnds(char *buffer, int length, int from, int to) {
  if (!buffer || length <= 0) return 0;
  char t = to == -1 ? '\n' : static_cast<char>(to);
  if (from != -1) {
    for (int i = 0; i < length; ++i)
      if (buffer[i] == static_cast<char>(from)) buffer[i] = t;
    return length;
  }
  int w = 0;
  for (int i = 0; i < length; ++i) {
    if (buffer[i] == '\r') {
      buffer[w++] = t;
      // Skips the LF of a pair, so a CR LF b CR c shrinks from 6 to 5 characters. The write
      // position never passes the read position.
      if (i + 1 < length && buffer[i + 1] == '\n') ++i;
    } else if (buffer[i] == '\n') {
      buffer[w++] = t;
    } else {
      buffer[w++] = buffer[i];
    }
  }
  // A terminator is added only when the text became shorter; at full length there may be no room
  // for one.
  if (w < length) buffer[w] = 0;
  return w;
}

char *PathWithoutExtension(const char *path, char *out) {
  if (!path || !out) return nullptr;
  const char *dot = strrchr(path, '.');
  const char *sep = strrchr(path, '/');
  const char *bs = strrchr(path, '\\');
  if (bs > sep) sep = bs;
  // A dot counts only behind the last separator: dir/x.txt gives dir/x, while a.b/c stays as it
  // is.
  size_t n = dot && (!sep || dot > sep) ? static_cast<size_t>(dot - path) : strlen(path);
  // memmove allows out and path to be the same buffer.
  memmove(out, path, n);
  out[n] = 0;
  return out;
}

}  // extern "C"
