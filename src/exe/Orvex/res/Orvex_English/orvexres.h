// Resource forms of the file-transfer client's language libraries and the library's exports.
// A language library holds its texts, main menu, accelerators and dialog templates as constant
// tables (OrvexResourceData); the client reaches them through the module handle it gets from
// GetDLLModuleHandle, the loaded menu from GetMenuResource and strings from GetStringResource.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

// Control and menu states.
constexpr UINT kResHidden = 0x1;
constexpr UINT kResDisabled = 0x2;

constexpr UINT kMenuGrayed = 0x1;
constexpr UINT kMenuChecked = 0x8;
constexpr UINT kMenuPopup = 0x10;
constexpr UINT kMenuSeparator = 0x800;

// Accelerator flags and the keys the table uses.
constexpr UINT kAccelVirtKey = 0x1;
constexpr UINT kAccelControl = 0x8;
constexpr UINT kAccelAlt = 0x10;
constexpr UINT kVkReturn = 0x0D;
constexpr UINT kVkDelete = 0x2E;

constexpr UINT kOrvexLanguageEnglish = 1033;
constexpr UINT kOrvexMainMenuId = 140;
constexpr UINT kOrvexAcceleratorsId = 2013;
// Longest string a library hands out, in characters of its ANSI text.
constexpr int kOrvexMaxString = 299;

struct OrvexResString {
  UINT id;
  const char *text;
};

// One line of a menu template; depth 0 is the menu bar, a popup's items follow it one deeper.
struct OrvexResMenuItem {
  int depth;
  UINT id;  // 0 for popups and separators
  const char *text;
  UINT flags;
};

struct OrvexResAccel {
  UINT key;  // a character, or a virtual key with kAccelVirtKey
  UINT flags;
  UINT command;
};

struct OrvexResControl {
  const char *kind;  // "LTEXT", "DEFPUSHBUTTON", a window class such as "SysListView32", ...
  int id;            // -1: a static text or frame the client does not address
  const char *text;
  UINT state;  // kResHidden, kResDisabled
  short x, y, cx, cy;
};

// A dialog template, named by number (name null) or by text (id 0).
struct OrvexResDialog {
  int id;
  const char *name;
  short cx, cy;
  const char *caption;
  const char *className;  // null: the standard dialog class
  const OrvexResControl *controls;
  int controlCount;
};

struct OrvexResources {
  UINT language;
  const char *fontName;
  int pointSize;
  UINT menuId;
  const OrvexResMenuItem *menu;
  int menuCount;
  UINT acceleratorsId;
  const OrvexResAccel *accelerators;
  int acceleratorCount;
  const OrvexResDialog *dialogs;
  int dialogCount;
  const OrvexResString *strings;  // sorted by id
  int stringCount;
};

// A loaded menu: the tree built from a menu template, owned by the library that loaded it.
struct OrvexMenu;
struct OrvexMenuEntry {
  UINT id = 0;
  std::wstring text;
  UINT flags = 0;
  std::unique_ptr<OrvexMenu> popup;
};
struct OrvexMenu {
  std::vector<OrvexMenuEntry> entries;
};

// Name of the exported resource table in every language library.
constexpr const char *kOrvexResourceSymbol = "OrvexResourceData";

// The language libraries are looked up by these plain names; caller and library are both C++,
// so the string is handed out by reference as it is.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" {
HMODULE GetDLLModuleHandle();
OrvexMenu *GetMenuResource();
std::wstring &GetStringResource(UINT id);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// Lookups over a resource table (null when absent).
const OrvexResDialog *OrvexFindDialog(const OrvexResources &res, int id);
const OrvexResDialog *OrvexFindDialog(const OrvexResources &res, const char *name);
const char *OrvexFindString(const OrvexResources &res, UINT id);
// The ANSI text as a wide string (C library multibyte conversion; a byte it cannot convert is
// taken as it is).
std::wstring OrvexWiden(const char *text);
// Builds the menu tree of a template; null when the table holds no menu of that id.
std::unique_ptr<OrvexMenu> OrvexBuildMenu(const OrvexResources &res, UINT id);
