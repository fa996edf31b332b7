// Applying rewrites to the session's cells, the text-template language, hotspots and the cursor
// mirroring of a linked rewrite display.
#include <algorithm>

#include "te/tecontrol/engine/edit.h"
#include "te/tecontrol/engine/screen.h"
#include "te/tecontrol/engine/video.h"
#include "te/tecontrol/rewrite/screens.h"
#include "util/trace.h"
#include "util/unicode.h"
#include "util/utf8.h"

// Reads the rewrite from args.rewrite and the matched groups from itemGroups beside it. The
// context argument goes unused because the calling screen reaches its own through its owner. The
// return is 0 whether or not a rewrite was applied.
int app_proc_terminal_rewrite(AppRewriteContext *context, ZelScreen *caller, const json_value *argsRaw) {
  ZelJSValue args = ZelJSValue::share(const_cast<json_value *>(argsRaw));
  if (!caller) {
    // Timers, events, touches and key bindings have no screen to apply a rewrite through.
    TraceLog(TRACE_MACRO, "%s: no calling screen, rewrite not applied\n", "app_proc_terminal_rewrite");
    return 0;
  }
  (void)context;
  caller->applyRewrite(args.get("args").get("rewrite"), args.get("itemGroups"));
  return 0;
}

void ZelScreen::applyRewrite(const ZelJSValue &value, const ZelJSValue &groups) {
  if (!owner || !owner->context) return;
  // The rewrite lives for this call alone: the constructor parses the items and apply draws them.
  ZelRewrite r(owner->context, value);
  r.apply(groups);
}

// Runs the items in document order, so later ones draw over earlier ones, and notes which display
// they touched. Redrawing waits until the loop is done, giving one redraw for the whole rewrite
// instead of one per item.
void ZelRewrite::apply(const ZelJSValue &groups) {
  bool mainDirty = false, linkedDirty = false;
  for (auto &it : items) {
    if (it->applyItem(context, groups)) (it->mainScreen ? mainDirty : linkedDirty) = true;
  }
  AppRewriteContext *linked = context ? context->linked : nullptr;
  if (linked && linked->session && linkedDirty) {
    // The rectangle names its last column and row, not one past them: 80 by 24 gives 79 and 23.
    RECT all{0, 0, linked->session->cols - 1, linked->session->rows - 1};
    scrSetDirty(linked->session, &all);
    vidRedrawScreen(linked->session);
  } else if (mainDirty && context && context->session) {
    RECT all{0, 0, context->session->cols - 1, context->session->rows - 1};
    scrSetDirty(context->session, &all);
    vidRedrawScreen(context->session);
  }
}

// Picks the session an item draws on. Null means there is no context or no such display, and the
// drawing methods return on it.
TESession *ZelRewriteItem::target() const {
  if (!context) return nullptr;
  if (mainScreen) return context->session;
  if (context->linked && context->linked->session) return context->linked->session;
  return nullptr;
}

bool ZelRewriteItem::applyItem(AppRewriteContext *ctx, const ZelJSValue &groups) {
  TESession *s = target();
  if (clear && s) {
    // The low 32 bits of the current attribute become the item's own before the clear, while the
    // upper half is kept.
    s->curAttr = (s->curAttr & ~0xFFFFFFFFull) | (cellAttribute & 0xFFFFFFFFull);
    emClearScreen(s);
  }
  // Locations count from 1 and cells from 0. Without a valid location, writing starts at the top
  // left cell.
  curCol = location.x - 1;
  curRow = location.y - 1;
  if (!location.valid()) curCol = curRow = 0;
  dirty = false;
  // A group with an item template takes precedence; text is used only when either of them is
  // empty.
  if (!group.empty() && !item.empty()) {
    _runItemGroup(ctx, groups);
  } else if (!text.empty()) {
    if (hasLocation) addHotspots(hotspot, ZelJSValue(), location);
    writeText(text);
  }
  return dirty;
}

void ZelRewriteItem::_runItemGroup(AppRewriteContext *ctx, const ZelJSValue &groups) {
  // The groups may come wrapped in an itemGroups member or as the bare object itself; both are
  // accepted.
  ZelJSValue all = groups.get("itemGroups");
  if (all.isNull()) all = groups;
  if (!all.isObject()) {
    TraceLog(TRACE_MACRO, "%s: invalid item group sent\n", "ZelRewriteItem::_runItemGroup");
    return;
  }
  ZelJSValue list = all.get(group);
  if (!list.isArray()) {
    TraceLog(TRACE_MACRO, "%s: Could not locate item group \"%s\"\n", "ZelRewriteItem::_runItemGroup",
             group.c_str());
    return;
  }
  // With a location of its own, the item places its hotspots once and binds them to the whole
  // list. Without one, they are placed for each element and bound to that element alone.
  if (hasLocation) addHotspots(hotspot, list, location);
  for (int i = 0; i < list.size(); ++i) {
    ZelJSValue el = list.at(i);
    if (!hasLocation) addHotspots(hotspot, el, ZelLocation(el.get("").get("location")));
    // The returned text is not needed, as passing this makes the call draw while it expands. The
    // write position carries on from one element to the next.
    insertTextString(ctx, this, item, el);
  }
}

void ZelRewriteItem::addHotspots(const ZelJSValue &h, const ZelJSValue &bound, const ZelLocation &loc) {
  if (!config) return;
  auto add = [&](const ZelJSValue &v) { config->hotspots.push_back(HotspotRecord{ZelHook(v, bound), loc}); };
  if (h.isObject()) {
    add(h);
  } else if (h.isArray()) {
    for (int i = 0; i < h.size(); ++i) add(h.at(i));
  }
}

// Wraps the write position after a character or copied cell. A block at x 10 with w 5 covers cells
// 9 to 13, so column 14 moves to the next row at column 9. Running off the bottom returns to the
// location's first row, or to row 0.
void ZelRewriteItem::advance(TESession *s) {
  bool loc = location.valid();
  if (curCol >= s->cols || (loc && location.block && curCol >= location.x + location.w - 1)) {
    ++curRow;
    curCol = loc ? location.x - 1 : 0;
  }
  if (curRow >= s->rows) curRow = loc ? location.y - 1 : 0;
}

void ZelRewriteItem::putChar(uint32_t ch) {
  TESession *s = target();
  if (!s) return;
  dirty = true;
  int left = location.valid() ? location.x - 1 : 0;
  if (ch == '\n') {
    ++curRow;
    curCol = left;
  } else if (ch == '\r') {
    curCol = left;
  } else {
    // ASCII is stored as the emulation stores host bytes; other characters through the product
    // character set when it has them.
    uint32_t code = ch < 256 ? ch : '?';
    if (ch >= 0x80 && ch < 0x10000) {
      WCSCode *u2w = GetUnicodeToWCSTable();
      if (u2w && u2w[ch]) code = (u2w[ch] & TE_CHAR_MASK) | TE_FROM_UNICODE;
    }
    // The character code replaces the code bits of the item's attribute. The original character is
    // passed beside it, so it is not lost when the code had to become a question mark.
    uint32_t attr = (static_cast<uint32_t>(cellAttribute) & ~TE_CODE_MASK) | code;
    scrPutCell(s, curCol, curRow, attr, ch);
    ++curCol;
  }
  advance(s);
}

void ZelRewriteItem::writeText(const std::string &t) {
  if (!target()) return;
  // Texts are UTF-8: one cell per character, not per byte.
  Utf8Decoder d;
  for (unsigned char b : t) {
    int32_t cp = Utf8DecodeByte(&d, b);
    // The decoder keeps its state between bytes, and only a positive result is a character to
    // draw.
    if (cp > 0) putChar(static_cast<uint32_t>(cp));
  }
}

// Copies cells of the source screen to the item's write position, with the item's attributes laid
// over them, and records for setCursor where each cell went.
void ZelRewriteItem::copyLocation(const ZelJSValue &locValue) {
  AppRewriteContext *ctx = context;
  if (!ctx || !config) return;
  AppRewriteContext *tctx = mainScreen ? ctx : ctx->linked;
  if (!tctx || !tctx->session) return;
  TESession *t = tctx->session;
  ZelLocation l(locValue);
  if (!l.valid()) return;
  // An item without a valid location draws at the position the cells are copied from.
  if (!location.valid()) {
    curCol = l.x - 1;
    curRow = l.y - 1;
  }
  dirty = true;
  int cols = config->columns, rows = config->rows;
  // Only a context of kind 0 supplies cells; for others each cell starts as 0 and receives just
  // attrSet.
  TESession *src = ctx->kind == 0 ? ctx->session : nullptr;
  for (int r = l.y - 1; r <= l.y + l.h - 2 && r < rows; ++r) {
    if (r < 0) continue;
    int c0, c1;
    // A block is a rectangle; otherwise the area flows like text. With x 5, y 2, w 3, h 2 on 80
    // columns, a block covers cells 4 to 6 of rows 1 and 2, while flowing text covers 4 to 79 of
    // row 1 and 0 to 6 of row 2.
    if (l.block) {
      c0 = l.x - 1, c1 = std::min(l.x + l.w - 2, cols - 1);
    } else {
      c0 = r == l.y - 1 ? l.x - 1 : 0;
      c1 = r == l.y + l.h - 2 ? l.x + l.w - 2 : cols - 1;
      c1 = std::min(c1, cols - 1);
    }
    for (int c = std::max(c0, 0); c <= c1; ++c) {
      // Columns and rows are kept in 16 bits each, enough for any screen the engine shows.
      uint64_t entry = (static_cast<uint64_t>(c & 0xFFFF)) | (static_cast<uint64_t>(r & 0xFFFF) << 16) |
                       (static_cast<uint64_t>(curCol & 0xFFFF) << 32) | (static_cast<uint64_t>(curRow & 0xFFFF) << 48);
      // From the low end, the entry holds source column, source row, target column and target row.
      // Cell 4,1 copied to 0,2 gives 0x0002000000010004.
      config->cursorRemap.push_back(entry);
      uint64_t cell = src ? scrGetCell(src, c, r) : 0;
      // attrClear is a mask of bits to keep by now, since ZelRewriteAttribute::read inverts it.
      cell = (cell & attribute.attrClear) | attribute.attrSet;
      scrPutCell(t, curCol, curRow, static_cast<uint32_t>(cell), static_cast<uint32_t>(cell >> 32));
      ++curCol;
      advance(t);
    }
  }
}

// Expands a template into text. With an item it also draws on the way: plain characters go through
// putChar, and members of vars are drawn by copying the cells at their location, which keeps their
// look.
std::string ZelRewriteItem::insertTextString(AppRewriteContext *context, ZelRewriteItem *item, const std::string &tmpl,
                                             const ZelJSValue &vars) {
  std::string result;
  Utf8Decoder dec;
  auto plain = [&](unsigned char b) {
    result.push_back(static_cast<char>(b));
    if (item) {
      int32_t cp = Utf8DecodeByte(&dec, b);
      if (cp > 0) item->putChar(static_cast<uint32_t>(cp));
    }
  };
  auto member = [&](const std::string &name) {
    ZelJSValue m = vars.get(name);
    result += m.get("matchedString").asString();
    if (item) {
      ZelJSValue loc = m.get("location");
      if (!loc.isNull()) item->copyLocation(loc);
    }
  };
  ZelJSValue store = context && context->variables ? ZelJSValue::share(context->variables) : ZelJSValue();
  // Open references: the collected names, innermost last.
  std::vector<std::string> names;
  size_t n = tmpl.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(tmpl[i]);
    // While a reference is open, bytes collect in the innermost name. A closed inner reference
    // adds its value to the name around it: with b holding "1", "<a<b>>" looks up b and then a1.
    if (!names.empty()) {
      std::string &cur = names.back();
      if (c == '\\') {
        if (i + 1 < n) cur.push_back(tmpl[++i]);
      } else if (c == '<') {
        if (static_cast<int>(names.size()) >= ZEL_MAX_TEMPLATE_NESTING)
          TraceLog(TRACE_MACRO | TRACE_FAIL, "%s: Max variable nesting (%d) exceeded\n",
                   "ZelRewriteItem::insertTextString", ZEL_MAX_TEMPLATE_NESTING);
        else
          names.emplace_back();
      } else if (c == '>') {
        // Copied first, because pop_back destroys the string that names.back() refers to.
        std::string raw = names.back();
        names.pop_back();
        std::string name = insertTextString(context, item, raw, vars);
        ZelJSValue v = store.getPath(name);
        std::string text;
        // An unknown plain name stays in the text as it was written, in its brackets; an unknown
        // dotted path adds nothing.
        if (v.isNull() && name.find('.') == std::string::npos) {
          result += "<" + name + ">";
          names.clear();  // an enclosing reference's collected name is dropped with it
          continue;
        }
        if (v.isObject() || v.isArray())
          text = v.toJSON();
        else if (v.isString())
          text = v.asString();
        if (!names.empty())
          names.back() += text;
        else
          result += text;
      } else {
        cur.push_back(static_cast<char>(c));
      }
      continue;
    }
    if (c == '$') {
      // A dollar sign or backslash at the very end has nothing to act on, and expansion stops
      // there.
      if (i + 1 >= n) break;
      unsigned char d = static_cast<unsigned char>(tmpl[i + 1]);
      if (d == '$') {
        plain('$');
        ++i;
      } else if (d == '&') {
        member("");
        ++i;
      } else if (d == '+') {
        if (i + 2 < n && tmpl[i + 2] == '{') {
          size_t close = tmpl.find('}', i + 3);
          // Without the closing brace the rest of the template is dropped.
          if (close == std::string::npos) break;
          member(tmpl.substr(i + 3, close - i - 3));
          i = close;
        } else {
          i += 2;  // "$+" and the byte after it are dropped
        }
      } else {
        ++i;
      }
    } else if (c == '\\') {
      if (i + 1 >= n) break;
      unsigned char d = static_cast<unsigned char>(tmpl[++i]);
      plain(d == 'n' ? '\n' : d == 'r' ? '\r' : d == 'a' ? 7 : d);
    } else if (c == '<') {
      names.emplace_back();
    } else {
      plain(c);
    }
  }
  return result;
}

void ZelScreens::setCursor(int col, int row) {
  // The first entry for the source cell wins if it was copied more than once. A position with no
  // entry is mirrored unchanged.
  for (uint64_t e : cursorRemap) {
    if (static_cast<int>(e & 0xFFFF) == col && static_cast<int>((e >> 16) & 0xFFFF) == row) {
      // The entry's presence decides; a destination in column 0 or row 0 mirrors as well.
      col = static_cast<int>((e >> 32) & 0xFFFF);
      row = static_cast<int>((e >> 48) & 0xFFFF);
      break;
    }
  }
  if (context && context->linked && context->linked->session) {
    TESession *t = context->linked->session;
    // The inner max keeps the upper bound from falling below 0 for a session with no columns,
    // which std::clamp does not allow.
    t->curCol = std::clamp(col, 0, std::max(0, t->cols - 1));
    t->curRow = std::clamp(row, 0, std::max(0, t->rows - 1));
    vidPlaceCaret(t);
  }
}
