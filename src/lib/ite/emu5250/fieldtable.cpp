// The format table: the input fields of a 5250 screen in ascending order of start address, the
// error-line pseudo-field, the read order (plain or resequenced) and the next/previous searches.
#include "ite/emu5250/session.h"

namespace emu5250 {

namespace {
Sense S(uint8_t last) { return {0x10, 0x05, 0x01, last}; }
}  // namespace

int CheckFieldExtent(int start, int rows, int columns, int length) {
  const long end = static_cast<long>(start) + length;
  const long cells = static_cast<long>(rows) * columns;
  // A field at address 0 (its attribute before the screen) must end on the screen too.
  if (end > cells) return -1;
  if (start == 0) return 1;
  if (end == cells) return 2;
  return 0;
}

CFieldTable::CFieldTable(CFwsSession *s, int rows, int columns) : session(s) {
  // Every entry lives in one block for the table's life, so a pointer to the current field
  // stays valid while fields are added.
  entries.reserve(kMaxFields);
  SetErrorLine(rows, columns);
}

void CFieldTable::SetErrorLine(int row, int columns) {
  errorRow = row;
  errorLine = FieldEntry{};
  errorLine.start = columns * (row - 1) + 1;
  errorLine.length = columns - 1;
  errorLine.row = row;
}

void CFieldTable::Clear(int rows) {
  entries.clear();
  modified = 0;
  resequenceStart = 0;
  keySwitches = 0;
  fieldCursorMode = false;
  navIndex = readIndex = 0;
  errorRow = rows;
}

int CFieldTable::IndexOf(const FieldEntry *e) const {
  if (!e || entries.empty() || e < entries.data() || e >= entries.data() + entries.size()) return -1;
  return static_cast<int>(e - entries.data());
}

int CFieldTable::AddField(uint16_t ffw, int length, int resequence, bool transparent, bool edgeTrigger,
                          bool cursorSelect, Sense *sense) {
  const uint16_t ffw16 = ffw & 0xFFFF;
  if (length == 0 || (length == 1 && (ffw16 & kFfwShiftMask) == kShiftSigned)) {
    *sense = S(0x25);
    return -1;
  }
  CFwsSession &s = *session;
  int start;
  if (s.lastOrder == 0x11) {
    // After a Set Buffer Address the current address is the attribute position; -1 (row 1,
    // column 0) puts the attribute before the screen and the field at address 0.
    start = s.currentAddress + 1;
    if (s.currentAddress == -1) s.currentAddress = 0;
  } else {
    start = entries.empty() ? 1 : entries.back().start + entries.back().length + 1;
    s.currentAddress = start - 1;
  }
  const int rows = s.Rows(), columns = s.Columns();
  if (ffw16 == 0) {
    const int extent = CheckFieldExtent(start, rows, columns, length);
    if (extent == -1) *sense = S(0x25);
    return extent;
  }
  size_t position = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].start == start) {
      position = i;
      break;
    }
    if (entries[i].start + entries[i].length > start) {
      *sense = S(0x26);
      return -1;
    }
  }
  if (position < entries.size()) {
    FieldEntry &e = entries[position];
    if (e.mdt() && !(ffw16 & kFfwMdt)) --modified;
    if (!e.mdt() && (ffw16 & kFfwMdt)) ++modified;
    e.ffw = ffw16;
    return 2;
  }
  if (entries.size() >= static_cast<size_t>(kMaxFields)) {
    *sense = S(0x29);
    return -1;
  }
  const int extent = CheckFieldExtent(start, rows, columns, length);
  if (extent == -1) {
    *sense = S(0x28);
    return -1;
  }
  FieldEntry e;
  e.start = start;
  e.length = length;
  e.ffw = ffw16;
  e.transparent = transparent;
  e.edgeTrigger = edgeTrigger;
  e.cursorSelect = cursorSelect;
  const int index = static_cast<int>(entries.size());
  // A resequence value of 0 names no field (field numbers count from 1): it means "none".
  if (resequenceStart != 0 && resequence != 0x81) e.next = resequence - 1;
  else e.next = index + 1;
  entries.push_back(e);
  if (e.mdt()) ++modified;
  return extent;
}

FieldEntry *CFieldTable::FindField(int address) {
  for (auto &e : entries) {
    if (e.start > address) break;
    if (e.contains(address)) return &e;
  }
  return nullptr;
}

FieldEntry *CFieldTable::NextField(int address, bool skipBypass) {
  const int n = count();
  if (n == 0) return nullptr;
  int from = 0;
  bool found = false;
  for (int i = 0; i < n; ++i) {
    if (entries[i].contains(address)) {
      from = i + 1;
      found = true;
      break;
    }
    if (entries[i].start > address) {
      from = i;
      found = true;
      break;
    }
  }
  if (!found) from = 0;
  auto ok = [&](int i) { return !(skipBypass && entries[i].bypass()); };
  for (int i = from; i < n; ++i)
    if (ok(i)) return navIndex = i, &entries[i];
  for (int i = 0; i < from && i < n; ++i)
    if (ok(i)) return navIndex = i, &entries[i];
  return nullptr;
}

FieldEntry *CFieldTable::PrevField(int address, bool skipBypass) {
  const int n = count();
  if (n == 0) return nullptr;
  int from = n - 1;  // the address lies after every entry
  for (int i = 0; i < n; ++i) {
    if (entries[i].contains(address)) {
      from = i - 1;  // may be -1: the wrap then starts at the last entry
      break;
    }
    if (entries[i].start > address) {
      from = i > 0 ? i - 1 : 0;
      break;
    }
  }
  auto ok = [&](int i) { return !(skipBypass && entries[i].bypass()); };
  for (int i = from; i >= 0; --i)
    if (ok(i)) return navIndex = i, &entries[i];
  for (int i = n - 1; i > from; --i)
    if (ok(i)) return navIndex = i, &entries[i];
  return nullptr;
}

void CFieldTable::ResetReadOrder() {
  readIndex = resequenceStart != 0 ? static_cast<int>(resequenceStart) - 1 : 0;
  m_returned.assign(entries.size(), false);
}

FieldEntry *CFieldTable::NextRead(bool clearMdt, bool skipBypass, bool modifiedOnly) {
  if (m_returned.size() != entries.size()) m_returned.assign(entries.size(), false);
  const int n = count();
  // Every step moves to another index or ends; a chain that loops back to a field already
  // looked at ends the iteration, so at most n steps are taken.
  for (int steps = 0; steps <= n; ++steps) {
    if (readIndex < 0 || readIndex >= n) return nullptr;
    const int i = readIndex;
    if (m_returned[i]) {
      readIndex = n;
      return nullptr;
    }
    m_returned[i] = true;
    FieldEntry &e = entries[i];
    readIndex = resequenceStart != 0 ? e.next : i + 1;
    if (skipBypass && e.bypass()) continue;
    if (modifiedOnly && !e.mdt()) continue;
    if (clearMdt) SetModified(&e, false);
    return &e;
  }
  readIndex = n;
  return nullptr;
}

FieldEntry *CFieldTable::NextReadField(bool clearMdt, bool skipBypass) { return NextRead(clearMdt, skipBypass, false); }

FieldEntry *CFieldTable::NextReadModifiedField(bool clearMdt, bool skipBypass) {
  return NextRead(clearMdt, skipBypass, true);
}

void CFieldTable::SetModified(FieldEntry *e, bool on) {
  if (!e || IndexOf(e) < 0) {
    if (e) e->ffw = on ? (e->ffw | kFfwMdt) : (e->ffw & ~kFfwMdt);
    return;
  }
  if (on && !e->mdt()) ++modified, e->ffw |= kFfwMdt;
  if (!on && e->mdt()) --modified, e->ffw &= ~kFfwMdt;
}

}  // namespace emu5250
