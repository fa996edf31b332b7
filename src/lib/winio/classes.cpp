// Registration of the library's window classes. Own classes get the library's frame (redraw
// styles, arrow cursor, light-grey background); superclasses read the system class, keep its
// procedure and register under the library's name with the global-class and double-click styles.
// Each class's procedure lives in the file of its kind (meters, dials, buttons, lists, ...); a
// superclass's procedure hands what it does not handle to its system class.
#include <strings.h>

#include <cstring>

#include <string>
#include <vector>

#include "winio/classprocs.h"
#include "winio/winio.h"

namespace winio {

namespace {
// The exported register functions hand class names to registerClass, which tries the superclass
// table first and treats other names as own classes. Both paths ask ownClass for the procedure, so
// a superclass stands in both tables. Registering a superclass stores its system procedure in
// g_supers, and callSystemClass finds it again from the window's class name. A superclass must
// therefore be registered before its windows pass messages on.
constexpr UINT kRedraw = CS_HREDRAW | CS_VREDRAW;
constexpr long long kLightGrey = 0xC0C0C0, kWhite = 0xFFFFFF;
// Style and background count only for names that are not in g_supers. For a superclass, including
// zelIconList, zelWCSCombo, zelWCSList and zelCPEdit, registerSuper reads the procedure alone.
const OwnClass kOwnClasses[] = {
    {"zelMeter", MeterProc, CS_DBLCLKS, kNoBackground},
    {"zelVMeter", VMeterProc, kRedraw, kWhite},
    {"zelAudMeter", AudMeterProc, kRedraw, kLightGrey},
    {"zelDial", DialProc, kRedraw, kLightGrey},
    {"zelDigLED", DigLEDProc, kRedraw, kLightGrey},
    {"zelSlider", SliderProc, kRedraw, kLightGrey},
    {"zelCombo", ComboProc, kRedraw, kLightGrey},
    {"zelTickSlide", TickSlideProc, kRedraw, kLightGrey},
    {"zelSpin", SpinProc, kRedraw | CS_DBLCLKS, kLightGrey},
    {"zelButton", ButtonProc, kRedraw | CS_DBLCLKS, kLightGrey},
    {"zelSplit", SplitProc, kRedraw, kLightGrey},
    {"zelTitle", TitleProc, kRedraw, kLightGrey},
    {"zelHalfHt", HalfHtProc, kRedraw | CS_DBLCLKS, kLightGrey},
    {"zelColor", ColorProc, kRedraw, kLightGrey},
    {"zelAVI", AviProc, kRedraw, kLightGrey},
    {"zelWav", WavProc, 0, kNoBackground},
    {"zelTimer", TimerProc, kRedraw, kLightGrey},
    {"zelPicture", PictureProc, kRedraw, kLightGrey},
    {"zelBitMap", BitMapProc, kRedraw, kLightGrey},
    {"zelIcon", IconProc, kRedraw, kLightGrey},
    {"zelIconList", IconListProc, 0, kNoBackground},
    {"zelWCSCombo", WCSComboProc, 0, kNoBackground},
    {"zelWCSList", WCSListProc, 0, kNoBackground},
    {"zelCPEdit", CPEditProc, 0, kNoBackground},
    // Superclasses: only the procedure is taken from here.
    {"zelStatic", StaticProc, 0, kNoBackground},
    {"zelStatus", StatusProc, 0, kNoBackground},
    {"zelEdit", EditProc, 0, kNoBackground},
    {"zelEditBox", EditBoxProc, 0, kNoBackground},
    {"zelLister", ListerProc, 0, kNoBackground},
    {"zelFontList", FontListProc, 0, kNoBackground},
    {"zelFieldListbox", FieldListProc, 0, kNoBackground},
    {"zelHCombo", HComboProc, 0, kNoBackground},
};
}  // namespace

// The match is exact, including case. The result points into the constant table, so it stays valid
// and must not be freed.
const OwnClass *ownClass(const char *name) {
  for (const OwnClass &c : kOwnClasses)
    if (strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

}  // namespace winio

namespace {

struct Super {
  const char *name;
  const char *base;
  // Null until registerSuper has read the system class. While it is null, superProc answers with
  // DefWindowProc.
  WNDPROC baseProc = nullptr;
};

// The superclasses and their system classes.
Super g_supers[] = {
    {"zelStatic", "STATIC"},       {"zelEdit", "EDIT"},        {"zelFontList", "LISTBOX"},
    {"zelFieldListbox", "LISTBOX"}, {"zelCPEdit", "LISTBOX"},  {"zelLister", "LISTBOX"},
    {"zelIconList", "LISTBOX"},     {"zelWCSList", "LISTBOX"}, {"zelWCSCombo", "COMBOBOX"},
    {"zelHCombo", "COMBOBOX"},      {"zelStatus", "msctls_statusbar32"}, {"zelEditBox", "EDIT"},
};

// Windows treats class names as case-insensitive, hence strcasecmp here, while registration
// compares exactly. The longest library name in the table has 15 characters, so 64 bytes hold it
// with its terminator.
WNDPROC baseOf(HWND h) {
  char cls[64];
  GetClassName(h, cls, sizeof cls);
  for (auto &s : g_supers)
    if (strcasecmp(s.name, cls) == 0) return s.baseProc;
  return nullptr;
}

// The base procedure is looked up for each message, so one procedure serves superclasses built on
// different system classes.
LRESULT superProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC base = baseOf(h);
  return base ? CallWindowProc(base, h, msg, wParam, lParam) : DefWindowProc(h, msg, wParam, lParam);
}

}  // namespace

LRESULT winio::callSystemClass(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) { return superProc(h, msg, wParam, lParam); }

namespace {

// The fallback procedure for a name without an entry in kOwnClasses: a plain grey area that frees
// its window data at the end.
LRESULT ownProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint runs even when the caller supplies a context in wParam, because it marks the
      // window as painted; otherwise WM_PAINT would keep coming.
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

// Fills in the defaults first, then lets an entry of kOwnClasses replace them.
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
  if (const winio::OwnClass *own = winio::ownClass(name)) {
    // The entry's style replaces the default redraw styles instead of adding to them: zelMeter
    // ends up with the global-class and double-click styles only.
    wc.style = CS_GLOBALCLASS | own->style;
    wc.lpfnWndProc = own->proc;
    if (own->background == winio::kNoBackground) {
      // Without a class brush the default erase paints nothing, so the procedure has to cover its
      // own area.
      wc.hbrBackground = nullptr;
      wc.background = GetSysColor(COLOR_BTNFACE);
    } else {
      // Only white has a brush of its own here. Another colour in the table would reach
      // wc.background but still get the grey brush, so it needs a new case.
      wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(own->background == 0xFFFFFF ? WHITE_BRUSH : LTGRAY_BRUSH));
      wc.background = static_cast<COLORREF>(own->background);
    }
  }
  return RegisterClassEx(&wc);
}

// Reads the class named in base, not the library's name, so a repeated registration stores the
// system procedure again and cannot make a class its own base. An unknown system class gives 0 and
// leaves baseProc unchanged.
int registerSuper(Super &s, void *instance) {
  WNDCLASSEX wc{};
  if (!GetClassInfoEx(nullptr, s.base, &wc)) return 0;
  // Has to be saved before lpfnWndProc is replaced below, since wc holds the only copy here.
  s.baseProc = wc.lpfnWndProc;
  wc.cbSize = sizeof wc;
  // Added to the system class's styles. Fields left alone, such as the extra window bytes, keep
  // the system's values, which its procedure relies on.
  wc.style |= CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = superProc;
  if (const winio::OwnClass *own = winio::ownClass(s.name)) wc.lpfnWndProc = own->proc;
  wc.hInstance = instance;
  wc.lpszClassName = s.name;
  return RegisterClassEx(&wc);
}

// The superclass table must be searched first: its names also have entries in kOwnClasses, and
// registerOwn would register them without storing a base procedure.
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

// Overlaps with the list above, so both functions may run in one process. The reply is 1 whatever
// the single registrations gave.
extern "C" int RegisterExtraControlClasses(void *instance) {
  for (const char *name : {"zelAudMeter", "zelBitMap", "zelCombo", "zelDial", "zelDigLED", "zelEdit", "zelHalfHt",
                           "zelIconList", "zelIcon", "zelPicture", "zelSlider", "zelSplit", "zelStatus", "zelTitle"})
    registerClass(name, instance);
  return 1;
}

// The classes that only their register functions register (each takes the module handle).
extern "C" int RegisterVMeterClass(void *instance) { return registerClass("zelVMeter", instance); }
extern "C" int RegisterTickSlideClass(void *instance) { return registerClass("zelTickSlide", instance); }
extern "C" int RegisterSpinClass(void *instance) { return registerClass("zelSpin", instance); }
// A zelCombo window creates a zelSlider and a zelDial as children and fails to open without them,
// so those classes must be registered as well.
extern "C" int RegisterComboClass(void *instance) { return registerClass("zelCombo", instance); }
extern "C" int RegisterEditBoxClass(void *instance) { return registerClass("zelEditBox", instance); }
