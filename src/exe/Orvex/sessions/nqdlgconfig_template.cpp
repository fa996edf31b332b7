// The configuration dialog's templates: the language library's tables name the controls, their
// texts and states in a plain order; the client gives each of its four dialogs its own layout.
#include <cstring>
#include <map>

#include "nqdlgconfig.h"
#include "orvexres.h"
#include "platform/dynlib.h"
#include "platform/ui/controls.h"
#include "platform/ui/sysui.h"
#include "platform/ui/toolkit.h"

namespace {

struct Place {
  short x, y, cx, cy;
};

// Positions in dialog units by control id; controls without an id (labels, frames) by their
// place in the table.
struct Layout {
  std::map<int, Place> byId;
  std::map<int, Place> byIndex;
};

const Layout &layoutOf(int id) {
  static const std::map<int, Layout> layouts = {
      {nqcfg::kDialogTemplate,
       {{{nqcfg::kDescription, {56, 6, 164, 12}},
         {IDOK, {228, 5, 52, 14}},
         {IDCANCEL, {284, 5, 52, 14}},
         {nqcfg::kSave, {172, 5, 52, 14}},
         {nqcfg::kHelp, {116, 5, 52, 14}},
         {nqcfg::kTabs, {4, 26, 333, 150}}},
        {{0, {6, 8, 48, 10}}}}},
      {nqcfg::kServerTemplate,
       {{{nqcfg::kFtp, {44, 2, 72, 10}},
         {nqcfg::kSecureScp, {118, 2, 58, 10}},
         {nqcfg::kSecureSftp, {178, 2, 64, 10}},
         {nqcfg::kHost, {62, 16, 178, 12}},
         {nqcfg::kUser, {62, 42, 120, 12}},
         {nqcfg::kPassword, {62, 56, 120, 12}},
         {nqcfg::kAnonymous, {10, 71, 200, 10}},
         {nqcfg::kSourceLocal, {94, 92, 30, 10}},
         {nqcfg::kSourceRemote, {126, 92, 36, 10}},
         {nqcfg::kSource, {164, 91, 78, 12}},
         {nqcfg::kDestLocal, {94, 108, 30, 10}},
         {nqcfg::kDestRemote, {126, 108, 36, 10}},
         {nqcfg::kDestination, {164, 107, 78, 12}},
         {18139, {2, 93, 92, 10}}},
        {{13, {2, 18, 58, 10}},
         {14, {2, 31, 238, 54}},
         {15, {10, 44, 50, 10}},
         {16, {10, 58, 50, 10}},
         {17, {2, 109, 92, 10}},
         {19, {2, 2, 40, 10}}}}},
      {nqcfg::kTransferTemplate,
       {{{nqcfg::kText, {10, 11, 60, 10}},
         {nqcfg::kBinary, {80, 11, 60, 10}},
         {nqcfg::kFireHost, {62, 36, 172, 12}},
         {nqcfg::kFireUser, {62, 50, 172, 12}},
         {nqcfg::kFirePassword, {62, 64, 172, 12}},
         {nqcfg::kFireType, {62, 78, 172, 80}},
         {nqcfg::kPromptDrag, {10, 106, 228, 10}},
         {nqcfg::kPromptTimeout, {10, 117, 228, 10}}},
        {{0, {2, 0, 238, 24}},
         {3, {2, 26, 238, 68}},
         {4, {10, 38, 50, 10}},
         {6, {10, 52, 50, 10}},
         {8, {10, 66, 50, 10}},
         {10, {10, 80, 50, 10}},
         {12, {2, 96, 238, 33}}}}},
      {nqcfg::kViewSortTemplate,
       {{{nqcfg::kDetailSize, {8, 12, 60, 10}},
         {nqcfg::kDetailDate, {8, 24, 60, 10}},
         {nqcfg::kDetailAttr, {8, 36, 60, 10}},
         {nqcfg::kDetailUnix, {8, 48, 60, 10}},
         {nqcfg::kSortName, {82, 10, 64, 10}},
         {nqcfg::kSortExt, {82, 20, 64, 10}},
         {nqcfg::kSortSize, {82, 30, 64, 10}},
         {nqcfg::kSortDate, {82, 40, 64, 10}},
         {nqcfg::kReverse, {82, 54, 64, 10}},
         {nqcfg::kFilesDirs, {160, 12, 80, 10}},
         {nqcfg::kDirsFiles, {160, 26, 80, 10}},
         {nqcfg::kMixed, {160, 40, 80, 10}},
         {nqcfg::kSortCase, {160, 54, 80, 10}},
         {nqcfg::kDirStructure, {2, 88, 238, 12}},
         {nqcfg::kSetDefault, {188, 104, 52, 14}}},
        {{0, {2, 0, 72, 70}}, {5, {76, 0, 76, 70}}, {11, {154, 0, 88, 70}}, {16, {2, 76, 238, 10}}}}},
  };
  static const Layout none;
  auto it = layouts.find(id);
  return it == layouts.end() ? none : it->second;
}

// Window class and style of a control kind of the tables.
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
  style = std::strcmp(kind, "SysTabControl32") == 0 ? WS_CLIPSIBLINGS : 0;
}

}  // namespace

bool nqcfg::dialogTemplate(HMODULE module, int id, std::vector<uint8_t> &out) {
  if (!module) return false;
  auto *res = static_cast<const OrvexResources *>(plat::symbolOf(module, kOrvexResourceSymbol));
  if (!res) return false;
  const OrvexResDialog *d = nullptr;
  for (int i = 0; res->dialogs && i < res->dialogCount && !d; ++i)
    if (res->dialogs[i].id == id) d = &res->dialogs[i];
  if (!d || !d->controls || d->controlCount < 0) return false;
  const bool page = id != kDialogTemplate;
  plat::dlg::Template t;
  t.style = DS_SETFONT | (page ? WS_CHILD | DS_CONTROL : WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
  t.exStyle = page ? WS_EX_CONTROLPARENT : 0;
  t.cx = d->cx;
  t.cy = d->cy;
  t.title = d->caption ? d->caption : "";
  t.pointSize = static_cast<WORD>(res->pointSize > 0 ? res->pointSize : 8);
  t.face = res->fontName ? res->fontName : "MS Sans Serif";
  const Layout &layout = layoutOf(id);
  bool previousRadio = false;
  long frames = 0;
  for (int i = 0; i < d->controlCount; ++i) {
    const OrvexResControl &c = d->controls[i];
    if (!c.kind) continue;
    plat::dlg::Item item;
    std::string cls;
    DWORD style = 0;
    controlClass(c.kind, cls, style);
    // Each run of radio buttons is a group of its own; every other control starts one.
    bool radio = std::strcmp(c.kind, "AUTORADIOBUTTON") == 0;
    if (!radio || !previousRadio) style |= WS_GROUP;
    previousRadio = radio;
    if (c.id == kPassword || c.id == kFirePassword) style |= ES_PASSWORD;
    item.style = WS_CHILD | style | ((c.state & kResHidden) ? 0 : WS_VISIBLE) |
                 ((c.state & kResDisabled) ? WS_DISABLED : 0);
    Place p{c.x, c.y, c.cx, c.cy};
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
