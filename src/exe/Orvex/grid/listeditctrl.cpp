#include "listeditctrl.h"

#include <vector>

#include "gridtrace.h"
#include "nqtypes.h"
#include "platform/ui/keys.h"
#include "supergrid.h"

namespace {
const char *editorKey() {
  static const char *key = MAKEINTATOM(GlobalAddAtom("OrvexListEdit"));
  return key;
}
}  // namespace

CListEditCtrl::~CListEditCtrl() {
  if (m_hWnd && IsWindow(m_hWnd)) {
    RemoveProp(m_hWnd, editorKey());
    SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProc_));
    DestroyWindow(m_hWnd);
  }
}

bool CListEditCtrl::Create(HWND grid) {
  if (m_hWnd || !IsWindow(grid)) return false;
  m_hWnd = CreateWindow("EDIT", "", WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, 0, 0, 10, 10, grid, nullptr);
  if (!m_hWnd) return false;
  grid_ = grid;
  SetWindowLongPtr(m_hWnd, GWLP_ID, 2820);
  SetProp(m_hWnd, editorKey(), this);
  editProc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
  return true;
}

LRESULT CListEditCtrl::proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *self = static_cast<CListEditCtrl *>(GetProp(hwnd, editorKey()));
  if (!self) return DefWindowProc(hwnd, msg, wParam, lParam);
  WNDPROC next = self->editProc_;
  switch (msg) {
    case WM_KILLFOCUS: {
      LRESULT r = CallWindowProc(next, hwnd, msg, wParam, lParam);
      self->OnKillFocus();
      return r;
    }
    case WM_GRID_ENDEDIT:
      self->OnEndKey(wParam);
      return 0;
    // Enter and Escape end the edit: their presses and characters are swallowed, the release
    // ends it, so the key does not reach whatever takes the focus next.
    case WM_KEYDOWN:
    case WM_CHAR:
      if (wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == '\r' || wParam == 0x1B) return 0;
      break;
    case WM_KEYUP:
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
        SendMessage(hwnd, WM_GRID_ENDEDIT, wParam, 0);
        return 0;
      }
      break;
    default: break;
  }
  return CallWindowProc(next, hwnd, msg, wParam, lParam);
}

void CListEditCtrl::OnEndKey(WPARAM key) {
  if (key == VK_ESCAPE) cancelled_ = 1;
  ShowWindow(m_hWnd, SW_HIDE);
  // Hiding the box ends the edit through the loss of the focus; where hiding leaves the focus
  // in place it goes back to the grid, so the edit ends all the same.
  if (GetFocus() == m_hWnd && grid_) SetFocus(grid_);
}

void CListEditCtrl::OnKillFocus() {
  std::vector<char> buffer(kMaxText * 4 + 1, '\0');
  int got = GetWindowText(m_hWnd, buffer.data(), static_cast<int>(buffer.size()));
  std::wstring text;
  if (got <= 0) {
    gridTrace(kGridRouteDiagnostic, L"Window text of CListEditCtrl not obtained.");
  } else {
    text = widen(std::string_view(buffer.data(), static_cast<size_t>(got)));
    if (text.size() > static_cast<size_t>(kMaxText)) text.resize(kMaxText);
  }
  std::string utf8 = narrow(text);
  NMLVDISPINFO info{};
  info.hdr.hwndFrom = grid_;
  info.hdr.idFrom = kGridControlId;
  info.hdr.code = LVN_ENDLABELEDIT;
  info.item.mask = LVIF_TEXT;
  info.item.iItem = row_;
  info.item.iSubItem = column_;
  info.item.pszText = cancelled_ ? nullptr : utf8.data();
  info.item.cchTextMax = static_cast<int>(utf8.size());
  if (IsWindowVisible(m_hWnd)) ShowWindow(m_hWnd, SW_HIDE);
  if (!text.empty() && grid_) SendMessage(grid_, WM_NOTIFY, kGridControlId, reinterpret_cast<LPARAM>(&info));
  cancelled_ = 0;
}
