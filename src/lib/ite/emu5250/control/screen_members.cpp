// The 5250 control's part of the control base's screen pictures (its display buffer beside the
// window cells), cursor offsets and field tests for paste, the clipboard members, macro clicks and
// the replay of captured host data.
#include <algorithm>
#include <fstream>

#include "ite/emu5250/control/emu5250ctrl.h"
#include "util/trace.h"

namespace emu5250 {

void CEmu5250Ctrl::CaptureHostPart(ite::CScreenSnapshot &snap) {
  if (m_session) snap.extra.assign(m_session->display.begin(), m_session->display.end());
}

void CEmu5250Ctrl::RestoreHostPart(const ite::CScreenSnapshot &snap) {
  // A picture of another screen size is not put into this buffer.
  if (!m_session || snap.extra.empty() || snap.extra.size() != m_session->display.size()) return;
  std::copy(snap.extra.begin(), snap.extra.end(), m_session->display.begin());
  m_session->RepaintAll();
  Refresh();
}

void CEmu5250Ctrl::SetCursorOffset(int offset) {
  if (!m_session || !m_input || offset < 0 || offset > m_session->lastAddress) return;
  m_input->MoveCursor(offset);
}

bool CEmu5250Ctrl::IsProtectedPosition(int offset) {
  if (!m_session || offset < 0 || offset > m_session->lastAddress) return true;
  const FieldEntry *f = m_session->FieldAt(offset);
  return !f || f->bypass();
}

void CEmu5250Ctrl::TabToNextUnprotected(int fill) {
  if (!m_session) return;
  for (int guard = 0; guard <= m_session->lastAddress && IsProtectedPosition(m_session->currentAddress); ++guard) {
    const int before = m_session->currentAddress;
    InternalOnChar(static_cast<UINT>(fill & 0xFF), 0x80000000u, 0);
    const int after = m_session->currentAddress;
    if (after != before + 1 || m_session->RowOf(after) != m_session->RowOf(before)) break;
  }
  SetCursorPos(m_session->ColumnOf(m_session->currentAddress), m_session->RowOf(m_session->currentAddress));
}

void CEmu5250Ctrl::RecordMouseClick(int button, int x, int y) {
  if (!m_session || !m_session->HasBuffer()) return;
  ite::HostScreen *s = Screen();
  int column = x, top = y;
  if (button != -1) {
    column = ite::TN3270_XToCol(s, x);
    top = s->screenRows - 1 - ite::TN3270_YToRow(s, y);
  }
  if (column < 0 || column >= m_session->Columns() || top < 0 || top >= m_session->Rows()) return;
  MacroRecordClick(column, top);
  if (m_input) m_input->MoveCursor(m_session->AddressOf(top + 1, column + 1));
}

void CEmu5250Ctrl::CopyRectangle(int column, int row, int width, int height, int options) {
  ite::HostScreen *s = Screen();
  if (width == 0 || height == 0) {
    CopySelectionWithFlags(options);
  } else if (width == -1 && height == -1) {
    CopyScreenRegion(0, s->screenCols - 1, s->screenRows - 1, 0, options);
  } else {
    CopyScreenRegion(column - 1, column + width - 2, s->screenRows - row, s->screenRows - (row + height - 1), options);
  }
}

void CEmu5250Ctrl::ReplayFile(const std::string &name) {
  if (!m_session || !m_ds) return;
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    TraceLog(TRACE_FAIL, "%s: cannot open %s\n", "CEmu5250Ctrl::ReplayFile", name.c_str());
    return;
  }
  // The capture holds the records as received, each followed by IAC EOR (an IAC inside doubled);
  // each is interpreted as the host's record, within the receive buffer's bound.
  constexpr size_t kReplayCap = 64 * 1024;
  std::vector<uint8_t> record;
  bool iac = false;
  auto deliver = [&] {
    if (record.empty()) return;
    m_recordEnd = true;
    m_session->EmptyReceive();
    m_ds->ReceiveBytes(record.data(), record.size(), true);
    record.clear();
    MacroHostRecordEnded();
  };
  for (int ch; (ch = in.get()) != EOF;) {
    const uint8_t b = static_cast<uint8_t>(ch);
    if (iac) {
      iac = false;
      if (b == 0xEF) {
        deliver();
        continue;
      }
    } else if (b == 0xFF) {
      iac = true;
      continue;
    }
    if (record.size() < kReplayCap) record.push_back(b);
  }
  deliver();
}

}  // namespace emu5250
