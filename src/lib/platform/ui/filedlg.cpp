/*
 * Both public calls go through one routine that turns the caller's structure into a request, gets
 * a path from the installed answerer or from a modal window of standard controls, and writes the
 * path and its offsets back. The window's state lives in a DialogRun on the stack, which the
 * window procedure reaches through g_run while the dialog is up. Commands change that state and
 * set done, and the waiting loop then ends and the window is torn down. The answerer is shared
 * between threads under g_mu, while the error code belongs to each thread.
 */
#include "platform/ui/filedlg.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/thread.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"

namespace {
std::mutex g_mu;
plat::FileDialogAnswerer g_answerer;
thread_local DWORD g_error = 0;

// ---- the dialog on a display ----

constexpr int kIdList = 101, kIdName = 102, kIdFilter = 103, kIdFolder = 104, kIdExtra = 105, kIdPreview = 100;

struct DialogRun {
  const plat::FileDialogRequest *req;
  std::string folder;
  // Kept in the order of the list box rows, so a selected row number indexes this vector directly.
  std::vector<std::string> names;  // directories end in "/"
  int filter = 0;
  bool done = false, ok = false;
  std::string result;
  HWND dlg = nullptr;
};
// Null except while a dialog is up, so it also tells runOnDisplay that one is already open.
DialogRun *g_run = nullptr;

// Tries the pieces between semicolons in turn, ignoring case. With "*.bmp;*.png" and "A.PNG" the
// first piece fails, start becomes 6 and the second piece matches. An empty piece matches nothing.
bool matches(const std::string &patterns, const std::string &name) {
  size_t start = 0;
  for (;;) {
    size_t semi = patterns.find(';', start);
    std::string p = patterns.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    // "*.*" is tested by itself because fnmatch would demand a real dot and leave out a name such
    // as README.
    if (p == "*.*" || p == "*" || (!p.empty() && fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0)) return true;
    if (semi == std::string::npos) return false;
    start = semi + 1;
  }
}

void fillList(DialogRun &r) {
  r.names.clear();
  std::vector<std::string> dirs, files;
  if (DIR *d = opendir(r.folder.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      // Hidden entries are skipped, but ".." stays as the way up.
      if (n == "." || (n[0] == '.' && n != "..")) continue;
      struct stat st;
      // stat follows links, so a link to a directory is listed as a directory; an entry that stat
      // can't read counts as a file.
      bool isDir = stat((r.folder + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (isDir)
        dirs.push_back(n + "/");
      else if (r.req->filters.empty() || matches(r.req->filters[static_cast<size_t>(r.filter)].second, n))
        files.push_back(n);
    }
    closedir(d);
  }
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  r.names = dirs;
  r.names.insert(r.names.end(), files.begin(), files.end());
  HWND list = GetDlgItem(r.dlg, kIdList);
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  for (auto &n : r.names) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
  SetDlgItemText(r.dlg, kIdFolder, r.folder.c_str());
}

// Takes the name without its closing slash. For "..", "/data/maps" is cut at 5 to "/data"; "/data"
// has its last slash at 0, so the minimum length of 1 leaves "/".
void enter(DialogRun &r, const std::string &sub) {
  std::string f = sub == ".." ? r.folder.substr(0, std::max<size_t>(1, r.folder.find_last_of('/'))) : r.folder + (r.folder == "/" ? "" : "/") + sub;
  if (f.empty()) f = "/";
  r.folder = f;
  fillList(r);
}

// A directory in the name field is opened instead of chosen, and an empty field leaves the dialog
// waiting. Whether a chosen file exists isn't tested here; run does that according to the flags.
void accept(DialogRun &r) {
  char name[1024];
  GetDlgItemText(r.dlg, kIdName, name, sizeof name);
  std::string n = name;
  if (n.empty()) return;
  std::string path = n[0] == '/' ? n : r.folder + (r.folder == "/" ? "" : "/") + n;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    r.folder = path;
    SetDlgItemText(r.dlg, kIdName, "");
    fillList(r);
    return;
  }
  r.result = path;
  r.ok = true;
  r.done = true;
}

LRESULT dialogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  DialogRun *r = g_run;
  if (r && m == WM_COMMAND) {
    int id = LOWORD(w);
    UINT code = HIWORD(w);
    if (id == IDOK && code == BN_CLICKED) accept(*r);
    if (id == IDCANCEL && code == BN_CLICKED) r->done = true;
    if (id == kIdExtra && code == BN_CLICKED) {
      // Writable through the const request because the field is mutable; ok stays false, so the
      // dialog ends as a cancel.
      r->req->extraPressed = true;
      r->done = true;
    }
    if (id == kIdList && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
      int i = static_cast<int>(SendDlgItemMessage(h, kIdList, LB_GETCURSEL, 0, 0));
      if (i >= 0 && static_cast<size_t>(i) < r->names.size()) {
        const std::string &n = r->names[static_cast<size_t>(i)];
        // Worked out before enter is called: enter refills names, which leaves n dangling, so the
        // lines after it may use n only when dir is false.
        bool dir = n.back() == '/';
        if (code == LBN_DBLCLK && dir)
          enter(*r, n.substr(0, n.size() - 1));
        else if (!dir)
          SetDlgItemText(h, kIdName, n.c_str());
        // The preview control shows the selected file (its window text is the file's path).
        if (HWND preview = GetDlgItem(h, kIdPreview))
          SetWindowText(preview, dir ? "" : (r->folder + (r->folder == "/" ? "" : "/") + n).c_str());
        // accept reads the name field back, so the field must already have been set above.
        if (code == LBN_DBLCLK && !dir) accept(*r);
      }
    }
    if (id == kIdFilter && code == CBN_SELCHANGE) {
      // With no selection the control answers -1, which becomes the first filter.
      r->filter = static_cast<int>(std::max<LRESULT>(0, SendDlgItemMessage(h, kIdFilter, CB_GETCURSEL, 0, 0)));
      fillList(*r);
    }
    return 0;
  }
  if (r && m == WM_CLOSE) {
    // Only ends the loop; runOnDisplay destroys the window itself.
    r->done = true;
    return 0;
  }
  // The dialog window itself takes no keys: the focus it gets back (the person turned to another
  // window of the program and back) goes on to the name field.
  if (r && m == WM_SETFOCUS && h == r->dlg) {
    if (HWND name = GetDlgItem(h, kIdName)) SetFocus(name);
    return 0;
  }
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProc(h, m, w, l);
}

bool runOnDisplay(const plat::FileDialogRequest &req, std::string &path) {
  static bool registered = [] {
    WNDCLASS wc{0, dialogProc, GetSysColor(COLOR_BTNFACE), LoadCursor(nullptr, IDC_ARROW), "PlatFileDialog"};
    return RegisterClass(&wc) != 0;
  }();
  if (!registered || g_run) return false;
  DialogRun r;
  r.req = &req;
  char cwd[4096];
  r.folder = !req.initialDir.empty() ? req.initialDir : (getcwd(cwd, sizeof cwd) ? cwd : "/");
  // From 1-based to a valid index: with three filters, 0 gives 0, 2 gives 1 and 9 gives 2. With no
  // filters it is 0.
  r.filter = std::clamp(req.filterIndex - 1, 0, std::max(0, static_cast<int>(req.filters.size()) - 1));
  std::string title = !req.title.empty() ? req.title : req.save ? "Save As" : "Open";
  plat::dlg::ModalRun run;
  run.owner = req.owner;
  // Focus and active window are noted before the dialog is created, while they still describe the
  // earlier state.
  run.focusBefore = GetFocus();
  run.activeBefore = GetActiveWindow();
  HWND dlg = CreateWindow("PlatFileDialog", title.c_str(), 0, 100, 100, 440, 320, nullptr, nullptr);
  if (!dlg) return false;
  r.dlg = dlg;
  // Set before the controls are made, so their notifications find the state. The early return
  // above has nothing to undo.
  g_run = &r;
  auto add = [&](const char *cls, const char *text, DWORD style, int id, int x, int y, int w, int h) {
    HWND c = CreateWindow(cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, dlg, nullptr);
    SetWindowLongPtr(c, GWLP_ID, id);
    return c;
  };
  add("STATIC", "", SS_LEFT | SS_NOPREFIX, kIdFolder, 10, 10, 420, 18);
  add("LISTBOX", "", LBS_NOTIFY | WS_BORDER, kIdList, 10, 32, 420, 180);
  add("STATIC", "File &name:", SS_LEFTNOWORDWRAP, 0, 10, 222, 100, 20);
  HWND name = add("EDIT", req.initialName.c_str(), WS_BORDER, kIdName, 112, 220, 218, 22);
  add("STATIC", "Files of &type:", SS_LEFTNOWORDWRAP, 0, 10, 252, 100, 20);
  HWND types = add("COMBOBOX", "", CBS_DROPDOWNLIST, kIdFilter, 112, 250, 218, 120);
  for (auto &f : req.filters) SendMessage(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.first.c_str()));
  SendMessage(types, CB_SETCURSEL, static_cast<WPARAM>(r.filter), 0);
  add("BUTTON", req.save ? "&Save" : "&Open", BS_DEFPUSHBUTTON, IDOK, 340, 218, 90, 26);
  add("BUTTON", "Cancel", BS_PUSHBUTTON, IDCANCEL, 340, 248, 90, 26);
  if (!req.extraButton.empty()) add("BUTTON", req.extraButton.c_str(), BS_PUSHBUTTON, kIdExtra, 340, 278, 90, 26);
  if (!req.previewClass.empty()) add(req.previewClass.c_str(), "", 0, kIdPreview, 10, 250, 60, 60);
  fillList(r);
  // EnableWindow returns nonzero if the window was already disabled, which is remembered for
  // endModal.
  run.ownerWasDisabled = req.owner && EnableWindow(req.owner, FALSE) != FALSE;
  ShowWindow(dlg, SW_SHOW);
  SetFocus(name);
  plat::dlg::beginModal(dlg, run);
  // The second condition ends the wait if the window is destroyed some other way.
  plat::runLoopUntil([&] { return r.done || !IsWindow(dlg); }, -1);
  plat::dlg::endModal(dlg, run);
  // Cleared before DestroyWindow, so messages sent during destruction no longer reach r.
  g_run = nullptr;
  if (IsWindow(dlg)) DestroyWindow(dlg);
  if (r.ok) path = r.result;
  return r.ok;
}

BOOL run(OPENFILENAME *ofn, bool save) {
  g_error = 0;
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAME) || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    g_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  plat::FileDialogRequest req;
  req.save = save;
  req.owner = ofn->hwndOwner;
  req.title = ofn->lpstrTitle ? ofn->lpstrTitle : "";
  req.initialDir = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "";
  req.initialName.assign(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
  req.filterIndex = static_cast<int>(ofn->nFilterIndex);
  req.flags = ofn->Flags;
  req.extraButton = ofn->lpstrExtraButton ? ofn->lpstrExtraButton : "";
  req.previewClass = ofn->lpstrPreviewClass ? ofn->lpstrPreviewClass : "";
  ofn->extraPressed = FALSE;
  // Filter pairs up to the empty text; bounded so a filter without its end is not read past 64 KiB.
  if (const char *f = ofn->lpstrFilter) {
    size_t used = 0;
    while (*f && used < 65536) {
      std::string desc = f;
      f += desc.size() + 1;
      std::string pat = f;
      f += pat.size() + 1;
      used += desc.size() + pat.size() + 2;
      req.filters.emplace_back(desc, pat);
      // An empty pattern means the text ended after a description; reading on would step past the
      // terminator.
      if (pat.empty()) break;
    }
  }
  plat::FileDialogAnswerer answer;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Copied so that it is called without the lock; an answerer may then call
    // setFileDialogAnswerer without deadlock.
    answer = g_answerer;
  }
  std::string path;
  bool onDisplay = plat::displayBackend() && plat::displayThread() == plat::currentThreadId();
  // An installed answerer takes precedence even on the display thread.
  bool chosen = answer ? answer(req, path) : onDisplay && runOnDisplay(req, path);
  if (!chosen) {
    ofn->extraPressed = req.extraPressed ? TRUE : FALSE;
    return FALSE;
  }
  // A name without an extension takes the default one.
  if (ofn->lpstrDefExt && *ofn->lpstrDefExt) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last path component is searched, so a dot in a folder name doesn't count:
    // "/data.d/map" with "txt" becomes "/data.d/map.txt".
    if (!name.empty() && name.find('.') == std::string::npos) path += std::string(".") + ofn->lpstrDefExt;
  }
  if ((ofn->Flags & OFN_FILEMUSTEXIST) && !save) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FALSE;
  }
  if ((ofn->Flags & OFN_PATHMUSTEXIST)) {
    size_t slash = path.find_last_of('/');
    struct stat st;
    // A bare name or a file directly under "/" has no folder to test.
    if (slash != std::string::npos && slash > 0 && stat(path.substr(0, slash).c_str(), &st) != 0) return FALSE;
  }
  if (path.size() + 1 > ofn->nMaxFile) {
    g_error = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
  size_t slash = path.find_last_of('/');
  ofn->nFileOffset = static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1);
  size_t dot = path.find_last_of('.');
  // For "/data/map.txt" the name offset is 6 and the extension offset 10. Without a dot in the
  // name it points at the closing zero byte.
  ofn->nFileExtension = static_cast<WORD>(dot == std::string::npos || dot < ofn->nFileOffset ? path.size() : dot + 1);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
    std::string title = path.substr(ofn->nFileOffset);
    // A long title is cut to leave room for the zero byte.
    size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
    memcpy(ofn->lpstrFileTitle, title.data(), n);
    ofn->lpstrFileTitle[n] = 0;
  }
  return TRUE;
}
}  // namespace

BOOL GetOpenFileName(OPENFILENAME *ofn) { return run(ofn, false); }
BOOL GetSaveFileName(OPENFILENAME *ofn) { return run(ofn, true); }
DWORD CommDlgExtendedError() { return g_error; }

void plat::setFileDialogAnswerer(FileDialogAnswerer answerer) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_answerer = std::move(answerer);
}
