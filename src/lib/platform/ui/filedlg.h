// The open and save file dialogs. The request is handed to an answerer when one is installed
// (tests play the user with it); else, on the display thread, a dialog of standard controls
// shows the folder's entries that match the chosen filter; headless the dialog is cancelled.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/toolkit.h"

constexpr DWORD OFN_READONLY = 0x1, OFN_OVERWRITEPROMPT = 0x2, OFN_HIDEREADONLY = 0x4, OFN_NOCHANGEDIR = 0x8,
                OFN_PATHMUSTEXIST = 0x800, OFN_FILEMUSTEXIST = 0x1000, OFN_EXPLORER = 0x80000;

struct OPENFILENAME {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  const char *lpstrFilter;  // pairs of zero-terminated texts, ended by an empty one
  char *lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based
  char *lpstrFile;     // in: the initial name; out: the chosen path
  DWORD nMaxFile;
  char *lpstrFileTitle;
  DWORD nMaxFileTitle;
  const char *lpstrInitialDir;
  const char *lpstrTitle;
  DWORD Flags;
  WORD nFileOffset, nFileExtension;
  const char *lpstrDefExt;  // added to a chosen name that has no extension
  // An extra button beside Open/Save (null: none). Pressing it ends the dialog as a cancel with
  // extraPressed set.
  const char *lpstrExtraButton = nullptr;
  BOOL extraPressed = FALSE;
  // A window class whose control (id 100) shows the selected file: its text is set to the
  // file's path (null: no preview).
  const char *lpstrPreviewClass = nullptr;
};

BOOL GetOpenFileName(OPENFILENAME *ofn);
BOOL GetSaveFileName(OPENFILENAME *ofn);
// 0 after a cancel; FNERR_BUFFERTOOSMALL when the chosen path did not fit.
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003, CDERR_STRUCTSIZE = 0x0001;
DWORD CommDlgExtendedError();

namespace plat {
struct FileDialogRequest {
  bool save;
  HWND owner;
  std::string title, initialDir, initialName;
  std::vector<std::pair<std::string, std::string>> filters;  // description, pattern
  int filterIndex;  // 1-based
  DWORD flags;
  std::string extraButton;   // the extra button's label, empty when none
  std::string previewClass;  // the preview control's class, empty when none
  // An answerer presses the extra button by setting this and answering false.
  mutable bool extraPressed = false;
};
// Returns true with the chosen path, or false for a cancel. An empty function removes it.
using FileDialogAnswerer = std::function<bool(const FileDialogRequest &, std::string &path)>;
void setFileDialogAnswerer(FileDialogAnswerer answerer);
}  // namespace plat
