// The match pass: the screen as UTF-16 text, screens evaluated in order, regular expressions over
// locations, attribute runs, the cursor region, variables and barcodes.
#include <oniguruma.h>

#include <algorithm>
#include <mutex>

#include "te/tecontrol/engine/screen.h"
#include "te/tecontrol/rewrite/screens.h"
#include "util/trace.h"
#include "util/utf8.h"

namespace {
// Copies the terminal screen into one UTF-16 buffer and tries the configured screens on it in
// order, running their hooks for a match or a miss. runMatches fills the buffer and calls
// matchScreen, whose matches search their locations through searchRegex; the regex library calls
// back into scanCallback, which counts hits and stores results. Library offsets are bytes, so they
// are halved to index the text, and the stride of columns + 1 turns an index into row and column.
// Variable and barcode matches search strings of their own in the same way.
void initOniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encs[] = {ONIG_ENCODING_UTF16_LE};
    onig_initialize(encs, 1);
    // Both limits apply to the whole library and bound backtracking; a pattern that exceeds one
    // ends its scan with an error, which searchRegex traces and turns into -1.
    onig_set_retry_limit_in_match(ZEL_RETRY_LIMIT_IN_MATCH);
    onig_set_retry_limit_in_search(ZEL_RETRY_LIMIT_IN_SEARCH);
  });
}

std::string onigText(int code, OnigErrorInfo *info) {
  OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
  int n = info ? onig_error_code_to_str(buf, code, info) : onig_error_code_to_str(buf, code);
  return std::string(reinterpret_cast<char *>(buf), n > 0 ? static_cast<size_t>(n) : 0);
}

bool traceOn() { return (TraceGetMask() & TRACE_MACRO) != 0; }

OnigSyntaxType *syntaxTable(int id) {
  switch (id) {
    case ZEL_SYNTAX_POSIX_BASIC: return ONIG_SYNTAX_POSIX_BASIC;
    case ZEL_SYNTAX_POSIX_EXTENDED: return ONIG_SYNTAX_POSIX_EXTENDED;
    case ZEL_SYNTAX_PERL: return ONIG_SYNTAX_PERL;
    case ZEL_SYNTAX_PERL_NG: return ONIG_SYNTAX_PERL_NG;
    case ZEL_SYNTAX_GNU_REGEX: return ONIG_SYNTAX_GNU_REGEX;
    case ZEL_SYNTAX_GREP: return ONIG_SYNTAX_GREP;
    default: return ONIG_SYNTAX_DEFAULT;
  }
}

ZelJSValue hitEntry(const std::string &text, const ZelLocation &loc) {
  ZelJSValue e = ZelJSValue::newObject();
  e.set("matchedString", ZelJSValue::fromString(text));
  e.set("location", loc.toJSON());
  return e;
}

// A configured location cut to the screen: columns 1..cols, rows 1..rows, sizes not past the edge.
ZelLocation clampLocation(const ZelLocation &l, int cols, int rows) {
  // An invalid location is passed through unchanged, so callers can still test valid() on the
  // result.
  if (!l.valid() || cols <= 0 || rows <= 0) return l;
  ZelLocation c = l;
  c.x = std::clamp(l.x, 1, cols);
  c.y = std::clamp(l.y, 1, rows);
  // On 80 columns, x = 70 with w = 20 is cut to w = 11, so the location ends in column 80.
  c.w = std::clamp(l.w, 0, cols - c.x + 1);
  c.h = std::clamp(l.h, 0, rows - c.y + 1);
  return c;
}
}  // namespace

std::u16string zelUtf16(const std::string &utf8) { return MultiByteToWString(utf8); }

std::string zelUtf8(const char16_t *p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = p[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A half without its partner
      // becomes U+FFFD below.
      c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    out += CodepointToUtf8String(static_cast<int32_t>(c));
  }
  return out;
}

// ---- compiling and searching ------------------------------------------------------------------
void zelFreeRegex(void *re) {
  if (re) onig_free(static_cast<OnigRegex>(re));
}

void zelFreeRegion(void *region) {
  if (region) onig_region_free(static_cast<OnigRegion *>(region), 1);
}

bool ZelMatch::_compileRegex() {
  initOniguruma();
  // Any earlier pattern and its group names are dropped first, so the function can be called again
  // after the regex changes.
  zelFreeRegex(re);
  re = nullptr;
  names.clear();
  // The configuration is UTF-8; pattern and screen text are both UTF-16LE, so any character of the
  // screen can be written in a pattern.
  std::u16string pattern = zelUtf16(regex);
  OnigCompileInfo ci;
  ci.num_of_elements = 5;
  ci.pattern_enc = ONIG_ENCODING_UTF16_LE;
  ci.target_enc = ONIG_ENCODING_UTF16_LE;
  ci.syntax = syntaxTable(syntax);
  ci.option = options;
  ci.case_fold_flag = ONIGENC_CASE_FOLD_DEFAULT;
  OnigErrorInfo einfo{};
  const auto *b = reinterpret_cast<const OnigUChar *>(pattern.data());
  OnigRegex compiledRe = nullptr;
  // The library takes byte pointers, hence two bytes for each UTF-16 unit in the end position.
  int r = onig_new_deluxe(&compiledRe, b, b + pattern.size() * 2, &ci, &einfo);
  re = compiledRe;
  if (r != ONIG_NORMAL) {
    TraceLog(TRACE_MACRO | TRACE_FAIL, "%s ERROR: %s\n", "ZelMatch::_compileRegex", onigText(r, &einfo).c_str());
    re = nullptr;
    return false;
  }
  onig_foreach_name(
      compiledRe,
      [](const OnigUChar *name, const OnigUChar *end, int n, int *groups, OnigRegex, void *arg) -> int {
        auto *self = static_cast<ZelMatch *>(arg);
        // Names come back in the pattern's encoding, so they are put together from little-endian
        // byte pairs.
        size_t units = static_cast<size_t>(end - name) / 2;
        std::u16string wide(units, u'\0');
        for (size_t i = 0; i < units; ++i) wide[i] = static_cast<char16_t>(name[2 * i] | (name[2 * i + 1] << 8));
        if (n > 0 && groups[0] >= 0) {
          size_t idx = static_cast<size_t>(groups[0]);
          // names is indexed by group number. Groups without a name keep an empty string, groups
          // past the end of the vector count as unnamed, and a name given to several groups is
          // recorded for the first one only.
          if (self->names.size() <= idx) self->names.resize(idx + 1);
          self->names[idx] = zelUtf8(wide.data(), wide.size());
        }
        return 0;
      },
      this);
  return true;
}

// Returns the number of matches, 0 without a compiled pattern and -1 on an error.
int ZelMatch::searchRegex(const uint16_t *start, const uint16_t *end) {
  if (!re) return 0;
  // One region per match serves every pass; a search started from inside its own scan (through a
  // hook) takes a region of its own.
  bool own = regionBusy;
  if (!own && !region) region = onig_region_new();
  OnigRegion *rg = own ? onig_region_new() : static_cast<OnigRegion *>(region);
  if (!rg) return -1;
  if (!own) regionBusy = true;
  const auto *s = reinterpret_cast<const OnigUChar *>(start);
  const auto *e = reinterpret_cast<const OnigUChar *>(end);
  // onig_scan calls back once for each match, with offsets counted from s, and goes on as long as
  // the callback returns 0.
  int r = onig_scan(
      static_cast<OnigRegex>(re), s, e, rg, ONIG_OPTION_NONE,
      [](int n, int pos, OnigRegion *g, void *arg) -> int { return static_cast<ZelMatch *>(arg)->scanCallback(n, pos, g); },
      this);
  // A nested search frees its own region and leaves regionBusy set, because the outer scan is
  // still using the shared one.
  if (own) onig_region_free(rg, 1);
  else regionBusy = false;
  if (r < 0) {
    if (r == ONIGERR_RETRY_LIMIT_IN_MATCH_OVER || r == ONIGERR_RETRY_LIMIT_IN_SEARCH_OVER)
      TraceLog(TRACE_MACRO | TRACE_FAIL, "ZelMatch::%s: retry limit reached for [%s]\n", "ZelMatch::searchRegex",
               regex.c_str());
    TraceLog(TRACE_MACRO | TRACE_FAIL, "ZelMatch::%s: ERROR: %s\n", "ZelMatch::searchRegex", onigText(r, nullptr).c_str());
    return -1;
  }
  TraceLog(TRACE_MACRO, "ZelMatch::%s: total: %d match(es)\n", "ZelMatch::searchRegex", r);
  return r;
}

std::string ZelMatch::rangeText(const uint16_t *b, const uint16_t *e, bool trim) const {
  // A reversed range is treated as empty, which keeps the length below from wrapping around.
  if (e < b) e = b;
  if (trim) {
    // Only spaces and tabs are trimmed, and only on the sides the match asks for; line breaks
    // stay.
    if (trimBeginning)
      while (b < e && (*b == ' ' || *b == '\t')) ++b;
    if (trimEnd)
      while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  }
  return zelUtf8(reinterpret_cast<const char16_t *>(b), static_cast<size_t>(e - b));
}

std::string ZelMatch::getLocationText(const ZelLocation &l0) const {
  if (!screens || screens->text.empty()) return std::string();
  ZelLocation l = clampLocation(l0, screens->columns, screens->rows);
  const uint16_t *buf = screens->text.data();
  size_t len = screens->textLength;
  size_t stride = static_cast<size_t>(screens->stride);
  // A block takes the same columns from each of its rows and joins the rows with newlines,
  // untrimmed. Any other location is one continuous stretch from its first cell to column x + w -
  // 1 of its last row.
  if (l.block) {
    std::string out;
    for (int r = 0; r < l.h; ++r) {
      size_t pos = static_cast<size_t>(l.y - 1 + r) * stride + static_cast<size_t>(l.x - 1);
      if (r) out += '\n';
      size_t k = pos;
      while (k < len && k < pos + static_cast<size_t>(l.w) && buf[k] != '\n' && buf[k] != 0) ++k;
      if (pos < len) out += zelUtf8(reinterpret_cast<const char16_t *>(buf + pos), k - pos);
    }
    return out;
  }
  long b = static_cast<long>((l.y - 1) * stride + l.x - 1);
  // The end is exclusive. With 80 columns (stride 81), x = 10, y = 2, w = 5, h = 2 gives b = 90
  // and e = 162 + 14 = 176, just past column 14 of row 3.
  long e = static_cast<long>((l.y + l.h - 2) * static_cast<long>(stride) + l.x + l.w - 1);
  b = std::clamp(b, 0L, static_cast<long>(len));
  e = std::clamp(e, b, static_cast<long>(len));
  return rangeText(buf + b, buf + e, true);
}

// ---- the pass ---------------------------------------------------------------------------------
void ZelScreens::runMatches(AppRewriteContext *ctx) {
  context = ctx;
  int cols = 0, rws = 0;
  app_get_screen_size(ctx, &cols, &rws);
  // When no size is reported, the text and dimensions of the previous pass stay in use.
  if (cols > 0 && rws > 0) {
    columns = cols, rows = rws;
    stride = cols + 1;
    size_t need = static_cast<size_t>(rws) * static_cast<size_t>(cols + 2);
    // The buffer only grows, so textLength and not text.size() marks the end of the current
    // screen. At 80 by 24, 1944 units are used.
    if (text.size() < need) text.assign(need, 0);
    rowStarts.assign(static_cast<size_t>(rws), 0);
    size_t k = 0;
    for (int r = 0; r < rws; ++r) {
      rowStarts[static_cast<size_t>(r)] = k;
      for (int c = 0; c < cols; ++c) {
        uint32_t ch = app_get_char_at(ctx, c, r);
        // A character beyond 0xFFFF would need two units; U+FFFD keeps each cell at one, which the
        // row and column arithmetic depends on.
        text[k++] = static_cast<uint16_t>(ch > 0xFFFF ? 0xFFFD : ch);
      }
      text[k++] = '\n';
    }
    textLength = k;
  }
  // These lists describe a single pass, so they are emptied before any screen is tried.
  hotspots.clear();
  cursorRemap.clear();
  activeBarcodes.clear();
  for (size_t i = 0; i < screens.size(); ++i) {
    ZelScreen *s = screens[i].get();
    if (!s) continue;
    bool m = s->matchScreen(this);
    // The list holds bare pointers to barcode matches that the screens own, and only for screens
    // that matched in this pass.
    if (m)
      for (auto &b : s->barcodeMatches) activeBarcodes.push_back(b.get());
    // The pass stops at the first screen whose flag for its own outcome, matched or unmatched,
    // does not ask to continue.
    if (m ? !s->matchedContinue : !s->unmatchedContinue) break;
  }
}

bool ZelScreen::matchScreen(ZelScreens *scr) {
  matched = false;
  lastCount = 0;
  bool all = true;
  ZelJSValue groups = ZelJSValue::newObject();
  TraceLog(TRACE_MACRO, "ZelScreen::%s: [%s]\n", "ZelScreen::matchScreen", description.c_str());
  for (auto &m : matches) {
    // The match runs before its result is combined, so a failed match does not keep later ones
    // from running and filling their results.
    bool held = m->runMatch(scr);
    all = all && held;
    if (held && m->keepMatches)
      for (int i = 0; i < m->results.size(); ++i)
        m->results.at(i).forEach([&](const std::string &name, const ZelJSValue &v) {
          // Groups without a name are left out, and a later match replaces an earlier value of the
          // same name.
          if (!name.empty()) groups.set(name, v);
        });
    lastCount = m->hits;
  }
  bool ok;
  switch (matchCondition) {
    case MATCH_ANY:
      ok = lastCount != 0;
      TraceLog(TRACE_MACRO, "ZelScreen::%s: MATCH_ANY for %d matches in [%s]\n", "ZelScreen::matchScreen", lastCount,
               description.c_str());
      break;
    case MATCH_NONE:
      ok = lastCount == 0;
      TraceLog(TRACE_MACRO, "ZelScreen::%s: MATCH_NONE in [%s]\n", "ZelScreen::matchScreen", description.c_str());
      break;
    default:
      // A screen with no matches has a count of 0, so it fails here but satisfies MATCH_NONE.
      ok = all && lastCount != 0;
      TraceLog(TRACE_MACRO, "ZelScreen::%s: MATCH_ALL for %d matches in [%s]\n", "ZelScreen::matchScreen", lastCount,
               description.c_str());
  }
  AppRewriteContext *ctx = scr->context;
  if (!ok) {
    TraceLog(TRACE_MACRO, "ZelScreen::%s: Running unmatched in [%s]\n", "ZelScreen::matchScreen", description.c_str());
    // The loop walks a local copy, so a hook that edits the screen's own list does not disturb the
    // iteration.
    ZelHookList hooks = unmatchedHooks;
    for (ZelHook &h : hooks) h.call(ctx, this, ZelJSValue());
    return false;
  }
  matched = true;
  // Item groups run only once the screen has matched. Their results join the captures under
  // groupName and replace a capture of that name.
  for (auto &g : itemGroups) {
    g->runMatch(scr);
    groups.set(g->groupName, g->results);
  }
  if (traceOn() && !groups.isNull())
    TraceLog(TRACE_MACRO, "ZelScreen::%s: itemGroups = %s\n", "ZelScreen::matchScreen", groups.toJSON().c_str());
  ZelHookList hooks = matchedHooks;
  for (ZelHook &h : hooks) h.call(ctx, this, groups);
  return true;
}

bool ZelScreenMatch::runMatch(ZelScreens *scr) {
  if (!fromObject) {
    TraceLog(TRACE_MACRO | TRACE_FAIL, "%s: invalid object state\n", "ZelScreenMatch::runMatch");
    return false;
  }
  screens = scr;
  // Hits and results belong to one pass; without the reset an old hit would make the match hold
  // again.
  hits = 0;
  results = ZelJSValue();
  if (attribute.parsed) {
    // An attribute condition without locations covers the whole screen, while a plain match with
    // an empty list searches no text.
    if (locations.empty())
      attributeScan(ZelLocation(1, 1, scr->columns, scr->rows, false));
    else
      for (auto &l : locations) attributeScan(l);
  } else {
    for (auto &l : locations) _runMatchAtLocation(l);
  }
  for (auto &v : variables)
    if (v->runMatch(scr->context)) ++hits;
  if (cursor.valid()) runCursorMatch(scr->context);
  // One successful location, variable or cursor check is enough for the match to hold.
  return hits > 0;
}

bool ZelMatch::runCursorMatch(AppRewriteContext *context) {
  int col = 0, row = 0, cols = 0, rws = 0;
  app_get_cursor_pos(context, &col, &row);
  app_get_screen_size(context, &cols, &rws);
  // The cursor position is counted from 0 and locations from 1.
  ++col, ++row;
  bool in = cursor.contains(cols, col, row);
  if (in) {
    TraceLog(TRACE_MACRO, "%s: cursor at %d %d, in location\n", "ZelMatch::runCursorMatch", col, row);
    ++hits;
  } else {
    TraceLog(TRACE_MACRO, "%s: cursor at %d %d, NOT in location\n", "ZelMatch::runCursorMatch", col, row);
  }
  TraceLog(TRACE_MACRO, "x = %d, y = %d, w = %d, h = %d block - %s\n", cursor.x, cursor.y, cursor.w, cursor.h,
           cursor.block ? "yes" : "no");
  return in;
}

bool ZelMatch::runVariables(AppRewriteContext *context) {
  bool any = false;
  // The call stands left of the ||, so each variable is run even after one has matched.
  for (auto &v : variables) any = v->runMatch(context) || any;
  return any;
}

void ZelScreenMatch::attributeScan(const ZelLocation &l0) {
  ZelScreens *scr = screens;
  ZelLocation l = clampLocation(l0, scr->columns, scr->rows);
  if (!l.valid()) l = ZelLocation(1, 1, scr->columns, scr->rows, false);
  // Without a session of context kind 0 the cells are read as 0, and the attribute is tested
  // against that value.
  TESession *s = scr->context && scr->context->kind == 0 ? scr->context->session : nullptr;
  int first = std::min(l.y, scr->rows) - 1;
  int last = first + l.h - 1;
  for (int r = first; r <= last && r < scr->rows; ++r) {
    bool lastRow = r == last;
    int c0 = (l.block || r == first) ? l.x - 1 : 0;
    // In a location that is not a block, middle rows run to the screen edge and only the last row
    // stops at x + w - 1. With x = 10 and w = 5 the last column is 13 counted from 0, which is
    // column 14.
    int c1 = (l.block || lastRow) ? l.x - 2 + l.w : scr->columns - 1;
    c1 = std::min(c1, scr->columns - 1);
    int runStart = -1;
    // endCol is the first column after the run: a run from 4 closed at 9 is searched as x = 5, w =
    // 5. Calling this with no run open does nothing.
    auto close = [&](int endCol) {
      if (runStart < 0) return;
      _runMatchAtLocation(ZelLocation(runStart + 1, r + 1, endCol - runStart, 1, l.block));
      runStart = -1;
    };
    for (int c = c0; c <= c1; ++c) {
      uint64_t cell = s ? scrGetCell(s, c, r) : 0;
      if (attribute.fits(cell)) {
        if (runStart < 0) runStart = c;
      } else {
        close(c);
      }
    }
    // A run ends with its row: a location of cells on several rows has no single rectangle.
    close(c1 + 1);
  }
}

void ZelScreenMatch::_runMatchAtLocation(const ZelLocation &l0) {
  ZelScreens *scr = screens;
  ZelLocation l = clampLocation(l0, scr->columns, scr->rows);
  // scanCallback reads the location through this pointer to a local, so it has to be cleared on
  // each way out.
  current = &l;
  // Without a pattern the location itself counts as a hit. Its text is stored under the empty
  // name, which matchScreen does not pass on to the hooks.
  if (l.valid() && !re) {
    ZelJSValue hit = ZelJSValue::newObject();
    hit.set("", hitEntry(getLocationText(l), l));
    if (!results.isArray()) results = ZelJSValue::newArray();
    results.append(hit);
    ++hits;
    current = nullptr;
    return;
  }
  const uint16_t *buf = scr->text.data();
  size_t len = scr->textLength;
  // An invalid location leaves the range at the whole screen text.
  size_t b = 0, e = len;
  if (l.valid()) {
    long sb = static_cast<long>(l.y - 1) * scr->stride + l.x - 1;
    long se = static_cast<long>(l.y + l.h - 2) * scr->stride + l.x - 1 + l.w;
    sb = std::clamp(sb, 0L, static_cast<long>(len));
    se = std::clamp(se, sb, static_cast<long>(len));
    b = static_cast<size_t>(sb), e = static_cast<size_t>(se);
  }
  if (scr->screenDebug && traceOn()) {
    TraceLog(TRACE_MACRO, "ZelScreenMatch::%s: Regex attempt [%s] on the following text:\n",
             "ZelScreenMatch::_runMatchAtLocation", regex.c_str());
    std::string line;
    for (size_t k = b; k < e; ++k) {
      if (buf[k] == '\n') {
        TraceLog(TRACE_MACRO, "[%s] (EOL newline)\n", line.c_str());
        line.clear();
      } else {
        line += static_cast<char>(buf[k] & 0xFF);
      }
    }
    if (!line.empty()) TraceLog(TRACE_MACRO, "[%s]\n", line.c_str());
  }
  // The pattern sees only this slice, so its anchors refer to the ends of the slice. An empty
  // slice is searched too, since a pattern may match empty text.
  if (buf && e >= b) searchRegex(buf + b, buf + e);
  current = nullptr;
}

int ZelScreenMatch::scanCallback(int n, int r, void *rg) {
  (void)n;
  auto *region = static_cast<OnigRegion *>(rg);
  if (r < 0 || !region) return 0;
  ZelScreens *scr = screens;
  const uint16_t *buf = scr->text.data();
  long stride = scr->stride;
  long start = 0, end = 0;
  if (current && current->valid()) {
    // The library's offsets start at the slice, so the start of the slice is added back, in bytes.
    // With stride 81, x = 10 and y = 2 the start is 180; a group at byte 4 gives 184, unit 92,
    // which is column 12 of row 2.
    start = ((current->y - 1) * stride + current->x - 1) * 2;
    end = ((current->y + current->h - 2) * stride + current->x - 1 + current->w) * 2;
  }
  ZelJSValue hit = keepMatches ? ZelJSValue::newObject() : ZelJSValue();
  // Text is extracted only when it will be kept or traced.
  bool wantText = keepMatches || traceOn();
  for (int i = 0; i < region->num_regs; ++i) {
    // A group that took no part in the match has a negative offset.
    if (region->beg[i] < 0) continue;
    long o = region->beg[i] + start, l = region->end[i] + start;
    std::string text, name;
    if (wantText) {
      text = rangeText(buf + o / 2, buf + l / 2, true);
      if (static_cast<size_t>(i) < names.size()) name = names[static_cast<size_t>(i)];
    }
    if (keepMatches) {
      long ou = o / 2, lu = l / 2;
      ZelLocation loc(static_cast<int>(ou % stride + 1), static_cast<int>(ou / stride + 1),
                      static_cast<int>(lu % stride - ou % stride), static_cast<int>(lu / stride - ou / stride + 1),
                      false);
      hit.set(name, hitEntry(text, loc));
    }
    TraceLog(TRACE_MACRO, "ZelScreenMatch::%s: %d: (%ld-%ld) [%s]=[%s]", "ZelScreenMatch::scanCallback", i, o, l,
             name.c_str(), text.c_str());
    if (o >= start && l <= end) {
      hits += region->num_regs;
      TraceLog(TRACE_MACRO, " (Matched within %ld %ld)\n", start, end);
    } else if (!current || !current->valid()) {
      TraceLog(TRACE_MACRO, " (Matched in undefined region)\n");
      hits += region->num_regs;
    } else {
      TraceLog(TRACE_MACRO, " (Not matched within %ld %ld)\n", start, end);
    }
  }
  if (!results.isArray()) results = ZelJSValue::newArray();
  // Each match adds one entry; without keepMatches it is a null, and matchScreen does not read it.
  results.append(hit);
  return 0;
}

// ---- variables and barcodes -------------------------------------------------------------------
namespace {
int keyedScan(ZelMatch *m, int n, int r, OnigRegion *region, const char *fmt) {
  if (r < 0 || !region || region->num_regs <= 0) return 0;
  // Results here are one object keyed by group name, not an array of matches, so a later match
  // overwrites a group found earlier.
  if (!m->results.isObject()) m->results = ZelJSValue::newObject();
  for (int i = 0; i < region->num_regs; ++i) {
    if (region->beg[i] < 0) continue;
    long b = region->beg[i], c = region->end[i];
    // The scan covers the string from its start, so nothing is added to the offsets; bytes 6 to 10
    // become column 4 with width 2. The caller must have set searched.
    std::string text = m->rangeText(m->searched + b / 2, m->searched + c / 2, true);
    std::string name = static_cast<size_t>(i) < m->names.size() ? m->names[static_cast<size_t>(i)] : std::string();
    m->results.set(name, hitEntry(text, ZelLocation(static_cast<int>(b / 2 + 1), 1, static_cast<int>((c - b) / 2), 1,
                                                   false)));
    ++m->hits;
    TraceLog(TRACE_MACRO, fmt, n, r, i, text.c_str(), b, c, name.c_str());
  }
  return 0;
}
}  // namespace

bool ZelVariableMatch::runMatch(AppRewriteContext *context) {
  // Without a pattern the variable does not hold, even when invert is set.
  if (!re) return false;
  hits = 0;
  results = ZelJSValue();
  std::string expanded = ZelRewriteItem::insertTextString(context, nullptr, variable, ZelJSValue());
  value = zelUtf16(expanded);
  TraceLog(TRACE_MACRO, "ZelVariableMatch: Regex attempt [%s] in [%s]\n", regex.c_str(), expanded.c_str());
  static const uint16_t empty[1] = {0};
  // The pointer refers into the value member, which must stay unchanged during the scan. An empty
  // value is still searched, through a buffer that gives a usable address.
  searched = value.empty() ? empty : reinterpret_cast<const uint16_t *>(value.data());
  searchedLength = value.size();
  int n = searchRegex(searched, searched + searchedLength);
  searched = nullptr;
  // A search that fails with -1 counts as not found, so it yields true when invert is set.
  return (n > 0) != invert;
}

int ZelVariableMatch::scanCallback(int n, int r, void *region) {
  return keyedScan(this, n, r, static_cast<OnigRegion *>(region),
                   "ZelVariableMatch::scanCallback: match n=%d r=%d i=%d found [%s] %ld-%ld for group [%s]\n");
}

bool ZelBarcodeMatch::runMatch(AppRewriteContext *context, const char *t, const char *code) {
  if (!re) return false;
  barcode = zelUtf16(code ? code : "");
  hits = 0;
  results = ZelJSValue();
  if (location.valid()) {
    int col = 0, row = 0, cols = 0, rws = 0;
    app_get_cursor_pos(context, &col, &row);
    app_get_screen_size(context, &cols, &rws);
    // The cursor must be inside the configured location. A miss here, or a different type below,
    // returns before any hook runs, the unmatched ones included.
    if (!location.contains(cols, col + 1, row + 1)) return false;
  }
  std::string given = t ? t : "";
  if (!type.empty() && type != given) return false;
  static const uint16_t empty[1] = {0};
  searched = barcode.empty() ? empty : reinterpret_cast<const uint16_t *>(barcode.data());
  searchedLength = barcode.size();
  int n = searchRegex(searched, searched + searchedLength);
  searched = nullptr;
  bool hit = n > 0;
  // The copy keeps the two entries added below out of the stored results.
  ZelJSValue vars = hit ? results.deepCopy() : ZelJSValue::newObject();
  // setPath creates the "barcode" object if needed; if a capture group has that name, its
  // matchedString is replaced by the full code and its location stays.
  vars.setPath("barcode.matchedString", ZelJSValue::fromString(code ? code : ""));
  vars.setPath("type.matchedString", ZelJSValue::fromString(given));
  if (hit && traceOn())
    TraceLog(TRACE_MACRO, "%s: itemGroups = %s\n", "ZelBarcodeMatch::runMatch", vars.toJSON().c_str());
  ZelHookList hooks = hit ? matched : unmatched;
  for (ZelHook &h : hooks) h.call(context, nullptr, vars);
  // The result says whether there were hooks to run for this outcome, not whether the code
  // matched.
  return !hooks.empty();
}

int ZelBarcodeMatch::scanCallback(int n, int r, void *region) {
  return keyedScan(this, n, r, static_cast<OnigRegion *>(region), "ZelBarcodeMatch: match n=%d r=%d i=%d found [%s] %ld-%ld for group [%s]\n");
}
