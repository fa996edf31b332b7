// Dialog templates of the language library with a layout of the client's own: the library's
// tables name each dialog's controls, texts and states in a plain order, and the client places
// them (the session configuration dialog, the preferences and the file properties dialogs).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/types.h"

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
