// Dialog templates of the language library with a layout of the client's own: the library's
// tables name each dialog's controls, texts and states in a plain order, and the client places
// them (the session configuration dialog, the preferences and the file properties dialogs).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/types.h"
#include "platform/ui/window.h"

struct OrvexPlace {
  short x, y, cx, cy;
};

struct OrvexLayout {
  short cx = 0, cy = 0;         // the dialog's size; 0 keeps the library's
  std::map<int, OrvexPlace> byId;     // controls by id
  std::map<int, OrvexPlace> byIndex;  // controls without an id (labels, frames) by their place in the table
};

// The template of dialog `id` of the library behind `module`, laid out by `layout`; a child
// dialog (a tab page) when `child`; the edit fields of `passwordIds` hide what is typed. False
// when the library holds no such dialog.
bool orvexLaidOutTemplate(HMODULE module, int id, bool child, const OrvexLayout &layout, std::vector<uint8_t> &out,
                          const std::vector<int> &passwordIds = {});

// A tab of a dialog's tab control: its text, and what is traced when it cannot be made.
struct OrvexTab {
  const char *text;
  const wchar_t *failure;
};

// The tabs put into the tab control `tabs` in their order, with `padding` pixels each side of a
// text; false (the failure traced) when the control is missing or a tab is not made.
bool orvexInsertTabs(HWND tabs, int padding, std::span<const OrvexTab> items);

// The tab chosen when lParam of a WM_NOTIFY to `dialog` tells a change of the selection in its
// tab control `tabsId`; -1 for any other notice.
int orvexTabChosen(HWND dialog, int tabsId, LPARAM lParam);
