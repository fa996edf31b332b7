/*
 * Reads the constant resource tables: finds dialogs and strings, widens their text and builds the
 * menu tree. Lookups return pointers into the tables, while OrvexBuildMenu copies its texts into a
 * tree that the caller owns.
 */
#include "orvexres.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

const OrvexResDialog *OrvexFindDialog(const OrvexResources &res, int id) {
  // Dialogs named by text are skipped, so their id of 0 cannot match a search for 0.
  for (int i = 0; i < res.dialogCount; ++i)
    if (!res.dialogs[i].name && res.dialogs[i].id == id) return &res.dialogs[i];
  return nullptr;
}

const OrvexResDialog *OrvexFindDialog(const OrvexResources &res, const char *name) {
  if (!name) return nullptr;
  for (int i = 0; i < res.dialogCount; ++i)
    if (res.dialogs[i].name && std::strcmp(res.dialogs[i].name, name) == 0) return &res.dialogs[i];
  return nullptr;
}

const char *OrvexFindString(const OrvexResources &res, UINT id) {
  const OrvexResString *end = res.strings + res.stringCount;
  const OrvexResString *it =
      std::lower_bound(res.strings, end, id, [](const OrvexResString &s, UINT key) { return s.id < key; });
  return (it != end && it->id == id) ? it->text : nullptr;
}

namespace {
std::wstring widen(const char *text) {
  std::wstring out;
  std::mbstate_t state{};
  for (size_t left = std::strlen(text); left > 0;) {
    wchar_t c = 0;
    size_t n = std::mbrtowc(&c, text, left, &state);
    // Both error results of mbrtowc are huge size_t values, so n > left catches them. The state is
    // reset because it is unusable after a failed conversion.
    if (n == 0 || n > left) {  // invalid or cut short: the byte is taken as it is
      c = static_cast<unsigned char>(*text);
      n = 1;
      state = std::mbstate_t{};
    }
    out += c;
    text += n;
    left -= n;
  }
  return out;
}
}  // namespace

std::wstring OrvexWiden(const char *text) { return text ? widen(text) : std::wstring(); }

std::unique_ptr<OrvexMenu> OrvexBuildMenu(const OrvexResources &res, UINT id) {
  if (id != res.menuId || !res.menu || res.menuCount <= 0) return nullptr;
  auto root = std::make_unique<OrvexMenu>();
  // The chain of open popups, one per depth; an item whose depth skips a level is malformed and
  // is hung beneath the deepest open popup instead.
  std::vector<OrvexMenu *> open{root.get()};
  for (int i = 0; i < res.menuCount; ++i) {
    const OrvexResMenuItem &item = res.menu[i];
    size_t depth = static_cast<size_t>(std::max(item.depth, 0));
    // Closes popups deeper than this item. After a popup at depth 0 the chain holds two menus; an
    // item at depth 1 keeps both, and the next at depth 0 cuts it back to the root.
    if (depth + 1 < open.size()) open.resize(depth + 1);
    OrvexMenu *parent = open.back();
    OrvexMenuEntry entry;
    entry.id = item.id;
    entry.text = OrvexWiden(item.text);
    entry.flags = item.flags;
    if (item.flags & kMenuPopup) entry.popup = std::make_unique<OrvexMenu>();
    parent->entries.push_back(std::move(entry));
    // The pointer must be taken from the stored entry, since the local one has been moved from. It
    // stays valid when entries grows, because the popup lives on the heap.
    if (parent->entries.back().popup) open.push_back(parent->entries.back().popup.get());
  }
  return root;
}
