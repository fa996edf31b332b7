/*
 * Builds dialog templates in memory from the resource table of a language library, and serves the
 * tab controls of such dialogs. orvexLaidOutTemplate finds the dialog's row, turns each control's
 * kind into a window class and style through controlClass, lets the client's place override the
 * library's, and has plat::dlg::writeTemplate make the bytes. orvexInsertTabs fills a tab control
 * and orvexTabChosen reads its notices; neither shares state with the template code.
 */
#include "nqdlglayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "nqtrace.h"
#include "orvexres.h"
#include "platform/dynlib.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/tabctrl.h"
#include "platform/ui/toolkit.h"

namespace {

void controlClass(const char *kind, std::string &cls, DWORD &style) {
  struct Kind {
    const char *kind, *cls;
    DWORD style;
  };
  static const Kind kinds[] = {
      {"LTEXT", "STATIC", SS_LEFT},
      {"CTEXT", "STATIC", SS_CENTER},
      {"RTEXT", "STATIC", SS_RIGHT},
      {"EDITTEXT", "EDIT", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
      {"PUSHBUTTON", "BUTTON", WS_TABSTOP | BS_PUSHBUTTON},
      {"DEFPUSHBUTTON", "BUTTON", WS_TABSTOP | BS_DEFPUSHBUTTON},
      {"AUTOCHECKBOX", "BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX},
      {"CHECKBOX", "BUTTON", WS_TABSTOP | BS_CHECKBOX},
      {"AUTO3STATE", "BUTTON", WS_TABSTOP | BS_AUTO3STATE},
      {"AUTORADIOBUTTON", "BUTTON", BS_AUTORADIOBUTTON},
      {"GROUPBOX", "BUTTON", BS_GROUPBOX},
      {"COMBOBOX", "COMBOBOX", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST},
  };
  for (const Kind &k : kinds)
    if (std::strcmp(kind, k.kind) == 0) {
      cls = k.cls;
      style = k.style;
      return;
    }
  cls = kind;  // a window class named as it is
  // WS_CLIPSIBLINGS keeps the tab control from painting over sibling windows that overlap it, such
  // as page dialogs.
  style = std::strcmp(kind, "SysTabControl32") == 0 ? WS_CLIPSIBLINGS : 0;
}

}  // namespace

// The output is assigned at the very end, so a false result leaves the caller's bytes as they
// were.
bool orvexLaidOutTemplate(HMODULE module, int id, bool child, const OrvexLayout &layout, std::vector<uint8_t> &out,
                          const std::vector<int> &passwordIds) {
  if (!module || id == 0) return false;
  auto *res = static_cast<const OrvexResources *>(plat::symbolOf(module, kOrvexResourceSymbol));
  if (!res || !res->dialogs || res->dialogCount <= 0) return false;
  const OrvexResDialog *d = nullptr;
  for (int i = 0; i < res->dialogCount && !d; ++i)
    if (res->dialogs[i].id == id) d = &res->dialogs[i];
  if (!d || (d->controlCount > 0 && !d->controls)) return false;
  plat::dlg::Template t;
  // DS_CONTROL together with WS_EX_CONTROLPARENT lets the Tab key move through a page's controls
  // as if they belonged to the outer dialog.
  t.style = DS_SETFONT | (child ? WS_CHILD | DS_CONTROL : WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
  t.exStyle = child ? WS_EX_CONTROLPARENT : 0;
  t.cx = layout.cx > 0 ? layout.cx : d->cx;
  t.cy = layout.cy > 0 ? layout.cy : d->cy;
  t.title = d->caption ? d->caption : "";
  t.pointSize = static_cast<WORD>(res->pointSize > 0 ? res->pointSize : 8);
  t.face = res->fontName ? res->fontName : "MS Sans Serif";
  bool previousRadio = false;
  // Counts the group boxes already put at the front, so that they keep their own order. A table of
  // label, frame A, edit, frame B becomes frame A, frame B, label, edit.
  long frames = 0;
  for (int i = 0; i < d->controlCount; ++i) {
    const OrvexResControl &c = d->controls[i];
    if (!c.kind) continue;
    plat::dlg::Item item;
    std::string cls;
    DWORD style = 0;
    controlClass(c.kind, cls, style);
    // Each run of radio buttons in the table is a group of its own; every other control starts one.
    bool radio = std::strcmp(c.kind, "AUTORADIOBUTTON") == 0;
    // For radio, radio, edit, radio the flag goes to the first, third and fourth control, so the
    // arrow keys stay within each run.
    if (!radio || !previousRadio) style |= WS_GROUP;
    previousRadio = radio;
    if (c.id >= 0 && std::find(passwordIds.begin(), passwordIds.end(), c.id) != passwordIds.end())
      style |= ES_PASSWORD;
    item.style = WS_CHILD | style | ((c.state & kResHidden) ? 0 : WS_VISIBLE) |
                 ((c.state & kResDisabled) ? WS_DISABLED : 0);
    OrvexPlace p{c.x, c.y, c.cx, c.cy};
    // An id without a place falls through to the position. The position counts the table's rows,
    // including those skipped for want of a kind, so such a row does not shift the keys of later
    // ones.
    auto byId = c.id >= 0 ? layout.byId.find(c.id) : layout.byId.end();
    if (byId != layout.byId.end()) p = byId->second;
    else if (auto byIndex = layout.byIndex.find(i); byIndex != layout.byIndex.end()) p = byIndex->second;
    item.x = p.x;
    item.y = p.y;
    item.cx = p.cx;
    item.cy = p.cy;
    item.id = c.id < 0 ? 0xFFFF : static_cast<DWORD>(c.id);
    item.cls.present = true;
    item.cls.text = cls;
    item.text.present = true;
    item.text.text = c.text ? c.text : "";
    // A frame is made before every other control: a later window would cover what it surrounds.
    if (std::strcmp(c.kind, "GROUPBOX") == 0) t.items.insert(t.items.begin() + frames++, std::move(item));
    else t.items.push_back(std::move(item));
  }
  out = plat::dlg::writeTemplate(t);
  return true;
}

bool orvexInsertTabs(HWND tabs, int padding, std::span<const OrvexTab> items) {
  if (!tabs) {
    traceText(kRouteDiagnostic, L"Exception occurred attempting to configure tab control");
    return false;
  }
  // The low word is the horizontal padding and the high word the vertical one: a padding of 6
  // gives 0x00030006.
  SendMessage(tabs, TCM_SETPADDING, 0, static_cast<LPARAM>(padding | (3 << 16)));
  for (size_t i = 0; i < items.size(); ++i) {
    // TCITEM wants a writable text, hence the copy; a text longer than 49 bytes is cut.
    char text[50] = {};
    std::snprintf(text, sizeof text, "%s", items[i].text);
    TCITEM item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 50;
    // The message returns the new tab's index, or -1 on failure. Tabs made before a failure stay
    // in the control.
    if (SendMessage(tabs, TCM_INSERTITEM, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)) !=
        static_cast<LRESULT>(i)) {
      traceText(kRouteDiagnostic, items[i].failure);
      return false;
    }
  }
  return true;
}

// The result can also be -1 for a real change of selection, when the control reports that no tab
// is selected.
int orvexTabChosen(HWND dialog, int tabsId, LPARAM lParam) {
  auto *n = reinterpret_cast<const NMHDR *>(lParam);
  if (!n || n->idFrom != static_cast<UINT_PTR>(tabsId) || n->code != TCN_SELCHANGE) return -1;
  return static_cast<int>(SendDlgItemMessage(dialog, tabsId, TCM_GETCURSEL, 0, 0));
}
