// Selection, copy and paste, the mouse functions and the URL formatter of the control.
#pragma once

#include <span>
#include <string>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"

class CTecontrolCtrl;

class TeSelection {
 public:
  explicit TeSelection(CTecontrolCtrl &c) : c_(c) {}
  // Dispatch members of this area; DISP_E_MEMBERNOTFOUND for any other member.
  HRESULT invoke(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                 plat::ctl::Variant &result);

  // Called by the window for WM_*BUTTON*, WM_MOUSEMOVE and WM_SETCURSOR; sets handled.
  LRESULT onMouseMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool &handled);
  std::u16string GetSelection(int r1, int c1, int r2, int c2, int options);
  int CopySelection(int r1, int c1, int r2, int c2);
  int Paste(int options);
  void ClearSelection();
  // The URL formatter over the session: made with the window, dropped with it.
  void CreateFormatter();
  void DestroyFormatter();
  // After a host batch: marks the addresses on the screen and redraws what changed.
  void ScanUrls();

 private:
  CTecontrolCtrl &c_;
};
