/*
 * Asks the user about a host key: the dialog shows the fingerprint with one of two texts, chosen
 * by the question's form, and ends with IDOK or IDCANCEL.
 */
#include "hostkeydlg.h"

#include "langdialog.h"
#include "langlib.h"
#include "nqtrace.h"
#include "platform/ui/toolkit.h"

namespace {

constexpr int kUnknownText = 1003, kChangedText = 1004, kFingerprint = 32833;

INT_PTR hostKeyProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      // The question arrives only with this message and is not kept, so everything taken from it
      // must be set here.
      auto *q = reinterpret_cast<NqOrvex_RSA *>(lParam);
      if (!q) return TRUE;
      ShowWindow(GetDlgItem(dlg, kUnknownText), q->GetForm() == 1 ? SW_HIDE : SW_SHOW);
      ShowWindow(GetDlgItem(dlg, kChangedText), q->GetForm() == 1 ? SW_SHOW : SW_HIDE);
      SetDlgItemText(dlg, kFingerprint, orvexNarrow(q->GetFingerprint()).c_str());
      return TRUE;
    }
    case WM_COMMAND:
      // Windows also sends IDCANCEL for the Escape key, which therefore ends the dialog as Cancel
      // does.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dlg, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

INT_PTR showHostKeyDialog(HMODULE module, HWND owner, NqOrvex_RSA &question) {
  return orvexDialogBox(module, 222, owner, hostKeyProc, reinterpret_cast<LPARAM>(&question));
}
