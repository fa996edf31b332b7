// Utilities every terminal control shares: the module folder and the product fonts in it, key
// maps from text, and the screen copied to the clipboard as a bitmap.
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/draw/gdi.h"
#include "platform/dynlib.h"
#include "platform/folders.h"
#include "platform/ui/sysui.h"
#include "te/tecontrol/control/tecontrolbase.h"
#include "util/inifile.h"
#include "util/keymap.h"
#include "util/trace.h"

namespace {

// The font files the controls expect beside their module.
constexpr const char *kProductFonts[] = {"lucon.ttf", "wexocs1.ttf", "wexocs2.ttf", "wexoall.fon"};

void readEntry(const char *key, const char *value, void *map) {
  ReadKeyMapEntry(key, value, static_cast<KeyMap *>(map));
}

}  // namespace

std::u16string CTeControlBase::GetModuleFolder() {
  // The module that holds this code: ZelTE.so in an installation, the program in a static link.
  std::string dir = plat::moduleDirOf(reinterpret_cast<const void *>(&readEntry));
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return plat::com::utf8ToUtf16(dir);
}

void CTeControlBase::InstallFonts() {
  TraceLog(TRACE_VIDEO, "CTeControlBase::InstallFonts()\n");
  std::string folder = plat::com::utf16ToUtf8(GetModuleFolder());
  if (folder.empty()) return;
  // Registered for this process only and never removed; a file that is not there is skipped
  // without a word.
  // Each file is added once per process, however many controls are made.
  static std::mutex lock;
  static std::set<std::string> installed;
  std::lock_guard<std::mutex> g(lock);
  for (const char *name : kProductFonts) {
    std::string path = folder + "/" + name;
    if (installed.count(path) || !plat::fileExists(path)) continue;
    if (AddFontResourceExA(path.c_str(), FR_PRIVATE, nullptr) > 0) installed.insert(path);
  }
}

void CTeControlBase::SetRCPos() {
  TraceLog(TRACE_WINDOW, "CTeControlBase::SetRCPos()\n");
  RECT where{};
  if (container() && container()->controlPosition(&where)) m_rcPos = where;
}

void CTeControlBase::OnSetClientSite() {
  TraceLog(TRACE_WINDOW, "CTeControlBase::OnSetClientSite()\n");
  if (container()) InitNew();
}

void CTeControlBase::InitNew() { clearStoredValues(); }

KeyMap *CTeControlBase::KeyMapFromString(const std::string &text) {
  KeyMap *map = NewKeyMap();
  if (!map) return nullptr;
  return MergeKeyMapFromString(map, text);
}

KeyMap *CTeControlBase::MergeKeyMapFromString(KeyMap *map, const std::string &text) {
  if (!map) return KeyMapFromString(text);
  // The lines become a section listing (entries each ended by a zero, one more zero at the end)
  // that the keyboard file's entry reader walks.
  std::string listing;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.find('=') != std::string::npos && line.find('\0') == std::string::npos) {
      listing += line;
      listing += '\0';
    }
    start = end + 1;
  }
  listing += '\0';
  ForEachIniEntry(listing.c_str(), readEntry, map);
  return map;
}

bool CTeControlBase::IsKeyAssignment(const char16_t *keys, const std::string &text) {
  return keys && keys[0] == 0 && !text.empty() && text.find('=') != std::string::npos;
}

RECT CTeControlBase::GetScreenRect() {
  RECT rc{};
  GetClientRect(GetScreenWindow(), &rc);
  return rc;
}

void CTeControlBase::CopyScreenBitmap() {
  RECT rc = GetScreenRect();
  CopyScreenBitmapEx(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}

HGLOBAL CTeControlBase::ScreenPictureBlock(int x, int y, int width, int height) {
  // A picture larger than this is refused: the clipboard block is width x height x 4 bytes.
  constexpr int kMaxSide = 16384;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  HWND screen = GetScreenWindow();
  RECT client{};
  if (!screen || !GetClientRect(screen, &client)) return nullptr;
  const int screenW = client.right - client.left, screenH = client.bottom - client.top;
  if (screenW <= 0 || screenH <= 0) return nullptr;

  HDC full = CreateCompatibleDC(nullptr);
  HDC part = CreateCompatibleDC(nullptr);
  HBITMAP fullBmp = full ? CreateBitmap(screenW, screenH, 1, 32, nullptr) : nullptr;
  HBITMAP partBmp = part ? CreateBitmap(width, height, 1, 32, nullptr) : nullptr;
  HGLOBAL mem = nullptr;
  if (fullBmp && partBmp) {
    HGDIOBJ oldFull = SelectObject(full, fullBmp);
    HGDIOBJ oldPart = SelectObject(part, partBmp);
    InvalidateRect(screen, nullptr, FALSE);
    PaintScreenInto(full);
    BitBlt(part, 0, 0, width, height, full, x, y, SRCCOPY);
    SelectObject(part, oldPart);
    SelectObject(full, oldFull);
    // A device-independent bitmap: the header, then rows of 32-bit pixels from the bottom up.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(pixels);
    mem = GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + pixels);
    auto *p = mem ? static_cast<BYTE *>(GlobalLock(mem)) : nullptr;
    bool ok = p && GetDIBits(part, partBmp, 0, static_cast<UINT>(height), p + sizeof(BITMAPINFOHEADER), &info,
                             DIB_RGB_COLORS) > 0;
    if (ok) std::memcpy(p, &info.bmiHeader, sizeof(BITMAPINFOHEADER));
    if (p) GlobalUnlock(mem);
    if (!ok && mem) {
      GlobalFree(mem);
      mem = nullptr;
    }
  }
  if (partBmp) DeleteObject(partBmp);
  if (fullBmp) DeleteObject(fullBmp);
  if (part) DeleteDC(part);
  if (full) DeleteDC(full);
  return mem;
}

void CTeControlBase::CopyScreenBitmapEx(int x, int y, int width, int height) {
  HGLOBAL mem = ScreenPictureBlock(x, y, width, height);
  if (!mem) return;
  if (!OpenClipboard(hwnd())) {
    GlobalFree(mem);
    return;
  }
  EmptyClipboard();
  if (!SetClipboardData(CF_DIB, mem)) GlobalFree(mem);
  CloseClipboard();
}
