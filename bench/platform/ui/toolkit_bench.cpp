// The toolkit under forms: a SendMessage round trip to a control on its own thread, a window
// property lookup, and painting a dialog of 30 standard controls into a surface.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/ui/controls.h"

namespace {

// Times three basic toolkit operations: a message answered by a control, a property lookup and the
// painting of a filled dialog. Windows and drawing objects are made before the loop and destroyed
// after it, so only the operation itself is measured.
void BM_SendMessageToControl(benchmark::State &state) {
  HWND b = CreateWindow("BUTTON", "b", BS_AUTOCHECKBOX, 0, 0, 50, 20, nullptr, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(SendMessage(b, BM_GETCHECK, 0, 0));
  DestroyWindow(b);
}
BENCHMARK(BM_SendMessageToControl);

void BM_GetProp(benchmark::State &state) {
  HWND h = CreateWindow("STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr);
  static int a, b, c;
  SetProp(h, "zelSubClass", &a);
  SetProp(h, "zelReflect", &b);
  ATOM atom = GlobalAddAtom("zelWinData");
  SetProp(h, MAKEINTATOM(atom), &c);
  // Looks up the property added last, by atom instead of by string, with two string-named ones on
  // the same window.
  for (auto _ : state) benchmark::DoNotOptimize(GetProp(h, MAKEINTATOM(atom)));
  DestroyWindow(h);
}
BENCHMARK(BM_GetProp);

void BM_PaintDialogOf30Controls(benchmark::State &state) {
  HWND dlg = CreateWindow("STATIC", "", WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr);
  const char *kinds[] = {"BUTTON", "EDIT", "LISTBOX", "COMBOBOX", "STATIC"};
  for (int i = 0; i < 30; ++i) {
    // Three columns by ten rows: the last control, i = 29, lands at 410,415 and ends at 590,455,
    // inside the 640x480 bitmap.
    HWND c = CreateWindow(kinds[i % 5], "Caption text", WS_CHILD | WS_VISIBLE, 10 + (i % 3) * 200, 10 + (i / 3) * 45,
                          180, 40, dlg, nullptr);
    if (i % 5 == 2 || i % 5 == 3)
      for (const char *t : {"one", "two", "three"}) SendMessage(c, i % 5 == 2 ? LB_ADDSTRING : CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  }
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(640, 480, 1, 32, nullptr);
  SelectObject(mem, bmp);
  auto kids = plat::detail::childrenInZOrder(dlg);
  for (auto _ : state) {
    SendMessage(dlg, WM_ERASEBKGND, reinterpret_cast<WPARAM>(mem), 0);
    for (HWND c : kids) {
      RECT r;
      GetWindowRect(c, &r);
      // Controls paint from their own 0,0, so the origin moves to their corner. Screen coordinates
      // serve as bitmap coordinates because the dialog sits at 0,0.
      SetViewportOrgEx(mem, r.left, r.top, nullptr);
      SendMessage(c, WM_PAINT, reinterpret_cast<WPARAM>(mem), 0);
    }
    // Otherwise the next pass would erase the background relative to the last control.
    SetViewportOrgEx(mem, 0, 0, nullptr);
  }
  // The DC goes first, since a bitmap should not be deleted while selected into one.
  DeleteDC(mem);
  DeleteObject(bmp);
  DestroyWindow(dlg);
}
BENCHMARK(BM_PaintDialogOf30Controls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
