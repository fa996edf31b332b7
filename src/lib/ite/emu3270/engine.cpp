// Engine state: start, sizes, erase, field lookups and trace text.
#include <chrono>
#include <cstdio>
#include <string>

#include "ite/emu3270/datastream.h"
#include "ite/emu3270/internal.h"
#include "ite/emu3270/keyboard.h"

namespace emu3270 {

namespace {

struct ModelRow {
  const char *type;
  int rows, cols;
};
// Model index 1..4 = 3278 models 2..5; any other index behaves as model 2.
constexpr ModelRow kModels[] = {
    {"IBM-3278-2", 24, 80}, {"IBM-3278-2", 24, 80}, {"IBM-3278-3", 32, 80}, {"IBM-3278-4", 43, 80}, {"IBM-3278-5", 27, 132}};
const ModelRow &Model(int index) { return (index >= 1 && index <= 4) ? kModels[index] : kModels[0]; }

constexpr uint8_t kOrderCodes[] = {0x1D, 0x29, 0x11, 0x28, 0x2C, 0x13, 0x05, 0x3C, 0x12, 0x08, 0x2B};
// Expands the code list into a 256-entry table when the object is built, so IsOrder is a single
// lookup and any byte value is a valid index.
struct OrderSet {
  bool is[256] = {};
  OrderSet() {
    for (uint8_t c : kOrderCodes) is[c] = true;
  }
};
const OrderSet kOrderSet;

}  // namespace

bool IsOrder(uint8_t b) { return kOrderSet.is[b]; }

// Missing hooks count as tracing off, so a true answer also tells TraceF and FinishRecord that
// h.hooks may be dereferenced.
bool TraceOn(const Host3270 &h, int category) { return h.hooks && h.hooks->TraceOn(category); }

void TraceF(Host3270 &h, int category, const char *format, ...) {
  if (!TraceOn(h, category)) return;
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  h.hooks->Trace(category, buf);
}

// The changed range is inclusive at both ends, 0 to 1919 on a 24 by 80 screen, and dirtyRows must
// already hold h.rows entries.
void TouchAll(Host3270 &h) {
  h.changedLow = 0;
  h.changedHigh = h.size - 1;
  for (int r = 0; r < h.rows; ++r) h.dirtyRows[r] = true;
}

void SetStatus(Host3270 &h, int byte, uint8_t bit, bool on) {
  const uint8_t before = h.status.bytes[byte];
  if (on)
    h.status.bytes[byte] |= bit;
  else
    h.status.bytes[byte] &= ~bit;
  // The tick moves only when the byte really changes, so setting a bit that is already on keeps
  // the earlier time. It comes from a steady clock and is no time of day.
  if (before != h.status.bytes[byte])
    h.status.tick = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
}

// A refused size returns before anything is written, so the old geometry stays whole. The limit of
// 160 columns matches the tab stops InitDataStream fills.
void SetSize(Host3270 &h, int rows, int cols) {
  if (rows < 1 || cols < 1 || rows * cols > kMaxCells || cols > 160) return;
  h.rows = rows;
  h.cols = cols;
  h.size = rows * cols;
  h.dirtyRows.assign(rows, false);
  if (h.bufferAddress >= h.size) h.bufferAddress = 0;
  if (h.cursorAddress >= h.size) h.cursorAddress = 0;
  if (h.hooks) h.hooks->ScreenSizeChanged(rows, cols);
}

std::string GetTerminalTypeString(int model, bool extended) {
  std::string t = Model(model).type;
  if (extended) t += "-E";
  return t;
}

// Sets modelRows and modelCols and leaves the live rows and cols alone. A zero user value takes
// the model's own. When the mix is too large both user values are dropped: on model index 1, a
// user size of 50 by 170 gives 24 by 80.
void SetModelScreenSize(Host3270 &h) {
  const ModelRow &m = Model(h.model);
  h.modelRows = h.userRows ? h.userRows : m.rows;
  h.modelCols = h.userCols ? h.userCols : m.cols;
  if (h.modelRows * h.modelCols > kMaxCells || h.modelCols > 160) {
    h.modelRows = m.rows;
    h.modelCols = m.cols;
  }
}

void EraseAllBuffers(Host3270 &h) {
  std::fill(std::begin(h.ps), std::end(h.ps), 0);
  std::fill(std::begin(h.marks), std::end(h.marks), 0);
  std::fill(std::begin(h.attrs), std::end(h.attrs), 0u);
  h.charAttr = 0;
  h.bufferAddress = 0;
  h.cursorAddress = 0;
  TouchAll(h);
}

void InitDataStream(Host3270 &h) {
  SetModelScreenSize(h);
  // TouchAll, reached through EraseAllBuffers below, writes one flag per row, so dirtyRows must
  // fit h.rows first.
  if (h.size != h.rows * h.cols || h.dirtyRows.size() != size_t(h.rows)) SetSize(h, h.rows, h.cols);
  for (int c = 0; c < 160; ++c) h.tabStops[c] = (c % 8) == 0;
  h.homeRow = h.leftMargin = 0;
  h.numericCheckOff = false;
  EraseAllBuffers(h);
  // EraseAllBuffers has just marked the whole screen as changed; low above high makes that range
  // empty again, while the row flags stay set.
  h.changedLow = h.size;
  h.changedHigh = -1;
  h.keyboardLocked = false;
  h.aid = 0;
  h.aidPending = false;
  ResetInboundBuffer(h);
  h.record.clear();
  h.discarding = false;
  SetStatus(h, 0, kStatusStarted, true);
}

// Looks backward from a, a itself included, and wraps from 0 to the last cell, since a field can
// run over the end of the screen. With 1920 cells and a single attribute at 1900, address 5 yields
// 1900. Without attributes the answer is -1.
int FindFieldAttribute(const Host3270 &h, int a) {
  for (int i = 0; i < h.size; ++i) {
    const int p = (a - i + h.size) % h.size;
    if (IsFieldAttribute(h, p)) return p;
  }
  return -1;
}

bool IsFormatted(const Host3270 &h) {
  for (int a = 0; a < h.size; ++a)
    if (IsFieldAttribute(h, a)) return true;
  return false;
}

void EraseUnprotected(Host3270 &h) {
  int lowest = -1;
  // Cells ahead of the first attribute belong to the field that wraps round from the end. An
  // unformatted screen gives -1 and counts as unprotected, so all of it is erased.
  int fa = FindFieldAttribute(h, h.size - 1);
  bool isProtected = fa >= 0 && (h.ps[fa] & kFaProtected);
  for (int a = 0; a < h.size; ++a) {
    if (IsFieldAttribute(h, a)) {
      isProtected = h.ps[a] & kFaProtected;
      // Done before the protection test, so protected fields lose the flag too.
      if (h.ps[a] & kFaMdt) h.ps[a] &= ~kFaMdt;
      continue;
    }
    if (isProtected) continue;
    if (lowest < 0) lowest = a;
    if (h.ps[a] != 0 || h.marks[a] != 0) {
      h.ps[a] = 0;
      h.marks[a] = 0;
      Touch(h, a);
    }
  }
  h.cursorAddress = lowest < 0 ? 0 : lowest;
}

// Rows and columns count from 1: address 85 on 80 columns reads "2,6".
std::string PositionText(const Host3270 &h, int a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d,%d", a / h.cols + 1, a % h.cols + 1);
  return buf;
}

std::string FieldAttributeText(uint8_t fa) {
  std::string t = (fa & kFaProtected) ? "PROTECTED," : "UNPROTECTED,";
  t += (fa & kFaNumeric) ? "NUMERIC" : "ALPHA";
  if (fa & 0x04) t += ",DISPLAY,SELECT";
  if (fa & 0x08) t += ",HIGHLIGHT,SELECT";
  if (fa & kFaMdt) t += ",MDT";
  if (fa == 0) t += "DISPLAY, NO SELECT";
  return t;
}

void StartSession(Host3270 &h) {
  if (h.started) return;
  // ResetSession does not clear the key tree, so a later start reuses it.
  if (h.keyTree.empty()) InitKeyMap(h);
  h.started = true;
}

void ResetSession(Host3270 &h) {
  h.started = false;
  h.model = 1;
  SetModelScreenSize(h);
  h.record.clear();
  h.discarding = false;
  h.tn3270e = false;
  h.outboundWrite = 0;
  // DataToNetwork accepts nothing while this is set, so a leftover record end would block the next
  // session's output.
  h.eorPending = false;
  ResetInboundBuffer(h);
  h.aidPending = false;
  // A new session starts on an empty screen: what the last host left (its fields, and what was
  // typed into them) must not go to the next one with its first key.
  EraseAllBuffers(h);
}

// Only notes the error and returns; the caller must give up by itself, as PutInbound does with
// false.
void ExitString(Host3270 &h, const char *message, int code) {
  h.recordError = true;
  TraceF(h, kTraceDataStream, "%s: (%d) %s\n", "ExitString", code, message);
}

void FinishRecord(Host3270 &h) {
  if (!TraceOn(h, kTraceDump)) return;
  // Contents of non-display fields (passwords) never reach a trace file.
  std::string out = "Host buffer:\n";
  bool hidden = false;
  const int fa0 = FindFieldAttribute(h, h.size - 1);
  hidden = fa0 >= 0 && (h.ps[fa0] & kFaDisplayMask) == kFaNonDisplay;
  char line[160];
  for (int row = 0; row < h.size; row += 16) {
    std::string hex, text;
    std::snprintf(line, sizeof line, "%.4X: ", row);
    hex = line;
    for (int a = row; a < row + 16 && a < h.size; ++a) {
      uint8_t v = h.ps[a];
      if (IsFieldAttribute(h, a)) {
        hidden = (v & kFaDisplayMask) == kFaNonDisplay;
      } else if (hidden && v != 0) {
        v = 0x10;  // shown as a blank
      }
      // Both columns are built from v after the blanking above, so hidden text shows in neither.
      std::snprintf(line, sizeof line, "%.2X ", v);
      hex += line;
      const uint8_t d = IsFieldAttribute(h, a) ? ' ' : CodeToDisplay(v);
      text += (d >= 0x20 && d < 0x7F) ? char(d) : '.';
    }
    out += hex + text + "\n";
  }
  out += "---------\n";
  h.hooks->Trace(kTraceDump, out);
  out = "Attr buffer:\n";
  for (int row = 0; row < h.size; row += 16) {
    std::snprintf(line, sizeof line, "%.4X: ", row);
    out += line;
    for (int a = row; a < row + 16 && a < h.size; ++a) {
      std::snprintf(line, sizeof line, "%.4X ", unsigned(h.attrs[a] & 0xFFFF));
      out += line;
    }
    out += "\n";
  }
  out += "---------\n";
  h.hooks->Trace(kTraceDump, out);
}

}  // namespace emu3270
