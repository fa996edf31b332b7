// The input box: a prompt, an edit and one row of buttons in a window of its own class, run by a
// message loop of its own until the box is closed. Enter answers the first button, Escape none.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exe/JVQRun/forms/stddlg.h"
#include "platform/ui/dialog.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/keys.h"

namespace {

struct ButtonRecord {
  const char *label;
  int id;
};
// Ordered by id, so the record for id n is kButtons[n - 1]. InputBoxEx relies on that order when
// it turns a button set into records.
const ButtonRecord kButtons[7] = {{"OK", 1},    {"Cancel", 2}, {"Abort", 3}, {"Retry", 4},
                                  {"Ignore", 5}, {"Yes", 6},    {"No", 7}};

constexpr const char *kClass = "NorvaneInputBox";
constexpr int kDefaultLimit = 1024;
constexpr int kEditId = 100;

// The state of the one box. boxProc and layout get no pointer to it and reach it as g_in, and
// InputBoxEx resets it at the start of each call so that no text or button carries over from the
// last box.
struct InputState {
  HWND box = nullptr, prompt = nullptr, edit = nullptr;
  std::string result, promptText;
  bool read = false;
  int resultButton = 0;
  std::vector<const ButtonRecord *> buttons;
  int limit = kDefaultLimit;
  bool closed = false;
};
InputState g_in;
std::string g_answer;

// Asks for the length first and makes room for one more byte, the terminator, then cuts the string
// at its first zero byte. Setting read is what later tells an answered box from one that was just
// closed.
void readText() {
  int n = static_cast<int>(SendMessage(g_in.edit, WM_GETTEXTLENGTH, 0, 0));
  std::string t(static_cast<size_t>(std::max(0, n)) + 1, '\0');
  GetWindowText(g_in.edit, t.data(), static_cast<int>(t.size()));
  t.resize(strlen(t.c_str()));
  g_in.result = t;
  g_in.read = true;
}

// The text is taken here, while the edit still exists. The close is posted, so an answer leaves
// the loop by the same WM_CLOSE as Escape does; Escape skips readText and leaves resultButton at
// 0.
void answer(int id) {
  readText();
  g_in.resultButton = id;
  PostMessage(g_in.box, WM_CLOSE, 0, 0);
}

// Runs inside CreateWindowEx, from WM_CREATE, so promptText and buttons must be filled in before
// the box is created. It leaves the edit's handle in g_in.edit for InputBoxEx to fill and focus.
void layout(HWND box) {
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HDC dc = GetDC(box);
  HGDIOBJ old = SelectObject(dc, font);
  RECT r{0, 0, 0, 0};
  DrawText(dc, g_in.promptText.c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(box, dc);
  int promptHeight = std::max<int>(r.bottom, 30);
  int width = std::max<int>(r.right + 18, 300);
  g_in.prompt = CreateWindow("STATIC", g_in.promptText.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 6, 4, r.right,
                             promptHeight, box, nullptr);
  g_in.edit = CreateWindowEx(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP,
                             6, promptHeight + 8, width - 18, 20, box, nullptr);
  SetWindowLongPtr(g_in.edit, GWLP_ID, kEditId);
  int n = static_cast<int>(g_in.buttons.size());
  // Buttons are 60 wide at a pitch of 80, packed to the right. Three of them in a box 300 wide
  // start at 60, 140 and 220, and a prompt 30 high puts the row at y = 66.
  int x = width - 80 * n, y = promptHeight + 8 + 20 + 8;
  for (const ButtonRecord *b : g_in.buttons) {
    HWND h = CreateWindow("BUTTON", b->label, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x, y, 60, 20, box,
                          nullptr);
    SetWindowLongPtr(h, GWLP_ID, b->id);
    x += 80;
  }
  for (HWND c : plat::childWindows(box)) SendMessage(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  int height = std::max(y + 20 + 30, 130);
  // Centred over the screen (the box has no owner), and on top.
  int sx = (GetSystemMetrics(SM_CXSCREEN) - width) / 2, sy = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  SetWindowPos(box, HWND_TOP, sx, sy, width, height, SWP_NOACTIVATE);
}

LRESULT boxProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_CREATE: layout(h); return 0;
    case WM_COMMAND:
      // Button ids run from 1 to 7 and the edit has id 100, so notifications from the edit fall
      // through here.
      if (LOWORD(w) >= 1 && LOWORD(w) <= 7 && HIWORD(w) == BN_CLICKED) answer(LOWORD(w));
      return 0;
    case WM_CLOSE:
      // Hides the box and ends the loop; InputBoxEx destroys the window itself once the loop has
      // returned.
      ShowWindow(h, SW_HIDE);
      g_in.closed = true;
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    default: return DefWindowProc(h, m, w, l);
  }
}

}  // namespace

const char *InputBoxEx(const char *prompt, const char *caption, const char *text, int maxLength, int buttons) {
  g_in = InputState{};
  g_in.promptText = prompt ? prompt : "";
  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = boxProc;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.background = GetSysColor(COLOR_BTNFACE);
  wc.lpszClassName = kClass;
  RegisterClassEx(&wc);
  static const std::vector<int> kSets[] = {{1}, {1, 2}, {3, 4, 5}, {6, 7, 2}, {6, 7}, {4, 2}};
  // An unknown button set falls back to set 1, OK and Cancel.
  const std::vector<int> &set = buttons >= 0 && buttons <= 5 && buttons != 1 ? kSets[buttons] : kSets[1];
  for (int id : set) g_in.buttons.push_back(&kButtons[id - 1]);
  g_in.limit = maxLength > 0 ? maxLength : kDefaultLimit;
  HWND box = CreateWindowEx(WS_EX_TOPMOST, kClass, "", WS_POPUP | WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr);
  g_answer.clear();
  if (!box) {
    UnregisterClass(kClass);
    return g_answer.c_str();
  }
  g_in.box = box;
  SetWindowText(box, caption ? caption : "");
  SetWindowText(g_in.edit, text ? text : "");
  SendMessage(g_in.edit, EM_LIMITTEXT, static_cast<WPARAM>(g_in.limit), 0);
  SendMessage(g_in.edit, EM_SETSEL, 0, -1);
  SetFocus(g_in.edit);
  ShowWindow(box, SW_SHOW);
  plat::dlg::observeModal(box);
  while (!g_in.closed) {
    MSG m;
    // A quit message is posted again, so that the outer message loop sees it too and ends.
    if (!GetMessage(&m, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    bool ours = m.hwnd == box || IsChild(box, m.hwnd);
    // Caught before dispatch, whichever child has the focus: Enter on the Cancel button still
    // answers the first button, and in set 2 that is Abort.
    if (ours && m.message == WM_KEYDOWN && m.wParam == VK_RETURN) {
      answer(g_in.buttons.front()->id);
      continue;
    }
    if (ours && m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
      PostMessage(box, WM_CLOSE, 0, 0);
      continue;
    }
    // The characters of the keys handled above are not typed.
    if (ours && m.message == WM_CHAR && (m.wParam == '\r' || m.wParam == 27)) continue;
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  DestroyWindow(box);
  UnregisterClass(kClass);
  // After Escape read is still false, and what was typed is dropped.
  const std::string &t = g_in.read ? g_in.result : std::string();
  if (buttons == 0 || buttons == 1) {
    g_answer = g_in.resultButton == 1 ? t : std::string();
  } else {
    // Cancel in set 3 with "abc" typed gives " 2,abc"; Escape gives " 0,".
    char head[16];
    snprintf(head, sizeof head, "%2d,", g_in.resultButton);
    g_answer = head + t;
  }
  return g_answer.c_str();
}
