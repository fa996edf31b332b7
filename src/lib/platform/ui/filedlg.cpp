#include "platform/ui/filedlg.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

namespace {
std::mutex g_mu;
plat::FileDialogAnswerer g_answerer;
thread_local DWORD g_error = 0;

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
      if (pat.empty()) break;
    }
  }
  plat::FileDialogAnswerer answer;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    answer = g_answerer;
  }
  std::string path;
  if (!answer || !answer(req, path)) return FALSE;
  if ((ofn->Flags & OFN_FILEMUSTEXIST) && !save) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FALSE;
  }
  if ((ofn->Flags & OFN_PATHMUSTEXIST)) {
    size_t slash = path.find_last_of('/');
    struct stat st;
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
  ofn->nFileExtension = static_cast<WORD>(dot == std::string::npos || dot < ofn->nFileOffset ? path.size() : dot + 1);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
    std::string title = path.substr(ofn->nFileOffset);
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
