// Registration of the library's window classes. Own classes get the library's frame (redraw
// styles, arrow cursor, light-grey background); superclasses read the system class, keep its
// procedure and register under the library's name with the global-class and double-click styles.
// The classes' own behaviour stands on this frame; a class without it yet keeps its data block
// and paints its background.
#include <strings.h>

#include <cstring>

#include <string>
#include <vector>

#include "winio/winio.h"

namespace {

struct Super {
  const char *name;
  const char *base;
  WNDPROC baseProc = nullptr;
};

// The superclasses and their system classes.
Super g_supers[] = {
    {"zelStatic", "STATIC"},       {"zelEdit", "EDIT"},        {"zelFontList", "LISTBOX"},
    {"zelFieldListbox", "LISTBOX"}, {"zelCPEdit", "LISTBOX"},  {"zelLister", "LISTBOX"},
    {"zelIconList", "LISTBOX"},     {"zelWCSList", "LISTBOX"}, {"zelWCSCombo", "COMBOBOX"},
    {"zelHCombo", "COMBOBOX"},      {"zelStatus", "msctls_statusbar32"},
};

WNDPROC baseOf(HWND h) {
  char cls[64];
  GetClassName(h, cls, sizeof cls);
  for (auto &s : g_supers)
    if (strcasecmp(s.name, cls) == 0) return s.baseProc;
  return nullptr;
}

LRESULT superProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC base = baseOf(h);
  return base ? CallWindowProc(base, h, msg, wParam, lParam) : DefWindowProc(h, msg, wParam, lParam);
}

LRESULT ownProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      HDC target = wParam ? reinterpret_cast<HDC>(wParam) : dc;
      if (target) {
        RECT r;
        GetClientRect(h, &r);
        FillRect(target, &r, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
      }
      EndPaint(h, &ps);
      return 0;
    }
    case WM_DESTROY: FreeWinData(h, nullptr); return 0;
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

int registerOwn(const char *name, void *instance) {
  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = ownProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
  wc.background = 0xC0C0C0;
  wc.lpszClassName = name;
  return RegisterClassEx(&wc);
}

int registerSuper(Super &s, void *instance) {
  WNDCLASSEX wc{};
  if (!GetClassInfoEx(nullptr, s.base, &wc)) return 0;
  s.baseProc = wc.lpfnWndProc;
  wc.cbSize = sizeof wc;
  wc.style |= CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = superProc;
  wc.hInstance = instance;
  wc.lpszClassName = s.name;
  return RegisterClassEx(&wc);
}

int registerClass(const char *name, void *instance) {
  for (auto &s : g_supers)
    if (strcmp(s.name, name) == 0) return registerSuper(s, instance);
  return registerOwn(name, instance);
}

}  // namespace

extern "C" int RegisterControlClasses() {
  void *inst = GetDllInstance();
  // The order of registration; results are not checked (a class already registered stays).
  for (const char *name :
       {"zelAudMeter", "zelAVI", "zelStatic", "zelButton", "zelColor", "zelCPEdit", "zelDial", "zelDigLED", "zelEdit",
        "zelFieldListbox", "zelFontList", "zelHCombo", "zelIcon", "zelIconList", "zelLister", "zelMeter",
        "zelPicture", "zelSlider", "zelStatus", "zelWCSCombo", "zelWCSList", "zelTitle", "zelTimer", "zelWav"})
    registerClass(name, inst);
  return 1;
}

extern "C" int RegisterExtraControlClasses(void *instance) {
  for (const char *name : {"zelAudMeter", "zelBitMap", "zelCombo", "zelDial", "zelDigLED", "zelEdit", "zelHalfHt",
                           "zelIconList", "zelIcon", "zelPicture", "zelSlider", "zelSplit", "zelStatus", "zelTitle"})
    registerClass(name, instance);
  return 1;
}
