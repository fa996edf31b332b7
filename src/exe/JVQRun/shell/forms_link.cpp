#include "exe/JVQRun/shell/forms_link.h"

#include <map>
#include <string>
#include <vector>

#include "exe/JVQRun/engine/embed.h"
#include "platform/dynlib.h"
#include "platform/ui/toolkit.h"
#include "util/objhost.h"
#include "util/trace.h"

namespace bv {

namespace {

plat::Library g_controls;
ObjHostTable g_hostTable{};
std::map<HWND, std::string> g_frameNames;
std::vector<const void *> g_classes;

using ObjPropertyInfoFn = int (*)(const void **out, const ObjHostTable *host);

int standInInit() { return 1; }
void standInShutdown() { g_frameNames.clear(); }

bool standInLoad(const char *name) {
  std::string error;
  // The installation folder only: a library of the same name elsewhere is never taken.
  plat::Library lib = plat::loadLibrary(name, &error);
  if (!lib) {
    TraceLog(TRACE_FAIL, "%s: cannot load %s: %s\n", "ObjLoadClassLibrary", name, error.c_str());
    return false;
  }
  auto info = lib.function<ObjPropertyInfoFn>("ObjPropertyInfoA");
  if (!info) {
    TraceLog(TRACE_FAIL, "%s: %s has no ObjPropertyInfoA\n", "ObjLoadClassLibrary", name);
    return false;
  }
  // The first call gives the count of the library's class records, the second fills them.
  int count = info(nullptr, &g_hostTable);
  g_classes.assign(count > 0 ? static_cast<size_t>(count) : 0, nullptr);
  if (count > 0) info(g_classes.data(), &g_hostTable);
  g_controls = std::move(lib);
  return true;
}

void standInUnload() { g_controls.reset(); }

std::string frameName(HWND h) {
  auto it = g_frameNames.find(h);
  return it == g_frameNames.end() ? std::string() : it->second;
}

// The script's handler of a command, when it has one: its numeric result, else `fallback`.
LRESULT callHandler(HWND h, const char *event, int32_t value, LRESULT fallback) {
  std::string name = frameName(h);
  if (name.empty()) return fallback;
  std::string fn = name + "_" + event;
  jvq::ScriptResult r = jvq::CallScriptFunction(fn.c_str(), {jvq::ScriptArg(value)});
  if (!r.ran) return fallback;
  return r.number;
}

LRESULT standInFrameProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SYSCOMMAND:
      return callHandler(h, "SysCommand", static_cast<int32_t>(wParam), 0);
    case WM_COMMAND:
      // 0 tells the frame that the script consumed the command.
      return callHandler(h, "Command", static_cast<int32_t>(LOWORD(wParam)), 1);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);  // erases in the class colour
      EndPaint(h, &ps);
      return 0;
    }
    case WM_NCDESTROY:
      g_frameNames.erase(h);
      break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

HWND standInCreate(const char *objectName, DWORD style, int x, int y, int width, int height, const char *title,
                   HWND parent) {
  WNDCLASS wc{};
  if (!GetClassInfo(nullptr, "zelFrame", &wc)) {
    WNDCLASSEX rc{};
    rc.cbSize = sizeof rc;
    rc.style = CS_GLOBALCLASS;
    rc.lpfnWndProc = standInFrameProc;
    rc.lpszClassName = "zelFrame";
    rc.background = RGB(0xF0, 0xF0, 0xF0);
    if (!RegisterClassEx(&rc)) return nullptr;
  }
  HWND h = CreateWindow("zelFrame", title ? title : "", style, x, y, width, height, parent, nullptr);
  if (h) g_frameNames[h] = objectName ? objectName : "";
  return h;
}

int32_t standInFind(HWND h) { return HwndToScript(h); }

FormsLink g_link = StandInFormsLink();

}  // namespace

FormsLink StandInFormsLink() {
  return FormsLink{standInInit, standInShutdown, standInLoad, standInUnload, standInCreate, standInFind};
}

void SetFormsLink(const FormsLink &link) { g_link = link; }
const FormsLink &Forms() { return g_link; }

}  // namespace bv
