// The reading methods of the script interface: what the user types and what the host sends,
// read through the modal loop and the dialog modes of the host data road.
#include <algorithm>

#include "platform/ui/window.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/control/tedialogdrv.h"
#include "te/tecontrol/engine/engine.h"


std::u16string TeDialogDriver::Read(const std::u16string &prompt, bool echo) {
  displayText(prompt);
  return ReadFromKeyboard(-1, echo);
}

std::u16string TeDialogDriver::Chrin() {
  std::u16string text = ReadFromKeyboard(1, false);
  // Host data held back during the read is processed now.
  if (IsWindow(c_.hwnd())) PostMessage(c_.hwnd(), WM_HAVEDATA, 0, 0);
  return text;
}

std::u16string TeDialogDriver::Chrdy() {
  int entry = c_.NextQueuedKey();
  if (entry == -1) return u"";  // a typed character has bit 31 set, so -1 is no entry
  uint32_t code = static_cast<uint32_t>(entry) & 0x7FFFFFFFu;
  if (code == 0 || code > 0xFFFF) return u"";
  return std::u16string(1, static_cast<char16_t>(code));
}

int TeDialogDriver::Keyin() {
  ReadState outer = std::move(m_read);
  m_read = ReadState{};
  Frame f;
  m_read.reading = true;
  m_read.singleKey = true;
  m_read.frame = &f;
  placeCaret();
  while (!f.done && !f.quit && !m_endAll) runLoop(f, 0, 1, 0);
  int key = m_read.keyRead;
  m_read = std::move(outer);
  return key;
}

std::u16string TeDialogDriver::Comin() {
  {
    std::lock_guard<std::mutex> lock(m_collectLock);
    m_collected.clear();
  }
  bool outerCollect = m_keyCollect;
  int outerMode = m_dialogMode;
  m_keyCollect = true;
  m_dialogMode = 3;
  c_.OnHaveData();  // one pass of the host data road
  m_keyCollect = outerCollect;
  m_dialogMode = outerMode;
  std::u16string first;
  {
    std::lock_guard<std::mutex> lock(m_collectLock);
    if (!m_collected.empty()) first = m_collected.substr(0, 1);
  }
  if (IsWindow(c_.hwnd())) PostMessage(c_.hwnd(), WM_HAVEDATA, 0, 0);
  return first;
}

bool TeDialogDriver::Comst() { return c_.m_pMainConn && c_.m_pMainConn->BytesAvailable() > 0; }

std::u16string TeDialogDriver::Cread(int timeoutSeconds, int chars, int) {
  m_deadlineArmed = false;
  bool outerComplete = m_lineComplete;
  m_lineComplete = false;
  int outerMode = m_dialogMode, outerLimit = m_lineLimit;
  std::string outerLine = std::move(m_lineText);
  m_dialogMode = 2;
  m_lineLimit = chars;
  m_lineText.clear();
  Frame f;
  Frame *outer = m_collectFrame;
  m_collectFrame = &f;
  int timeoutMs = timeoutSeconds > 0 ? static_cast<int>(std::min(timeoutSeconds, 0x7FFFFFFF / 1000)) * 1000 : 0;
  while (!m_lineComplete && !f.done && !f.quit && !m_endAll) {
    int r = runLoop(f, 0, 1, timeoutMs);
    if (r == 1 || r == 2) break;
  }
  m_collectFrame = outer;
  m_deadlineArmed = false;
  std::string line = std::move(m_lineText);
  // A Cread inside another (from an event during the wait) leaves the outer one's line as it was.
  m_dialogMode = outerMode;
  m_lineComplete = outerComplete;
  m_lineLimit = outerLimit;
  m_lineText = std::move(outerLine);
  std::u16string out;
  out.reserve(line.size());
  for (unsigned char ch : line) out += static_cast<char16_t>(ch);
  return out;
}
