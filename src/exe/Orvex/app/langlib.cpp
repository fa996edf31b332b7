/*
 * Converts text between wide strings and UTF-8 and builds a native menu from a menu tree by
 * recursion, undoing a half-built menu on failure.
 */
#include "langlib.h"

#include "orvexres.h"
#include "platform/utf.h"

std::string orvexNarrow(const std::wstring &text) {
  std::u16string u;
  for (wchar_t c : text) plat::appendUtf16(u, static_cast<char32_t>(c));
  return plat::utf16ToUtf8(u);
}

std::wstring orvexWiden(const std::string &text) {
  std::wstring out;
  size_t at = 0;
  while (at < text.size()) {
    char32_t cp = 0;
    size_t n = plat::utf8SequenceAt(text, at, &cp);
    // A length of 0 still moves on by one byte; otherwise malformed input would keep the loop here
    // for good.
    if (n == 0) n = 1;
    out.push_back(static_cast<wchar_t>(cp));
    at += n;
  }
  return out;
}

namespace {

bool fillMenu(HMENU target, const OrvexMenu &source) {
  for (const OrvexMenuEntry &e : source.entries) {
    UINT flags = 0;
    if (e.flags & kMenuGrayed) flags |= MF_GRAYED;
    if (e.flags & kMenuChecked) flags |= MF_CHECKED;
    if (e.flags & kMenuSeparator) {
      if (!AppendMenu(target, MF_SEPARATOR, 0, nullptr)) return false;
    } else if (e.popup) {
      HMENU sub = CreatePopupMenu();
      if (!sub) return false;
      // A submenu belongs to its parent only once it is appended, so until then it must be
      // destroyed here. Those already attached go with the bar that buildMenuBar destroys.
      if (!fillMenu(sub, *e.popup) || !AppendMenu(target, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub),
                                                  orvexNarrow(e.text).c_str())) {
        DestroyMenu(sub);
        return false;
      }
    } else if (!AppendMenu(target, flags | MF_STRING, e.id, orvexNarrow(e.text).c_str())) {
      return false;
    }
  }
  return true;
}

}  // namespace

HMENU buildMenuBar(const OrvexMenu *source) {
  if (!source) return nullptr;
  HMENU bar = CreateMenu();
  if (!bar) return nullptr;
  if (!fillMenu(bar, *source)) {
    DestroyMenu(bar);
    return nullptr;
  }
  return bar;
}
