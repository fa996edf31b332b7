/*
 * Turns key codes into what the host control processes, through a keyboard map and two code page
 * tables. A key looked up with GetMapping passes through the input table and then the map. Codes
 * stored with PutKey wait in a ring until NextKey takes them out, and only there is the output
 * table applied. The object owns the map and both tables, and replacing one frees its predecessor.
 */
#include "ite/control/keyboard.h"

#include <cstring>

#include "ite/control/itecontrol.h"
#include "util/codepage.h"
#include "util/trace.h"

namespace ite {

CKeyboard::CKeyboard(CIteControl *owner) : m_owner(owner) {
  m_outCPName = m_kbdCPName = "1250";
  m_outputTable = LoadCodePage(CP_OUTPUT, "", "1250");
  m_inputTable = LoadCodePage(CP_INPUT, "", "1250");
  IntRingInit(&m_ring, KEY_RING_SIZE);
}

CKeyboard::~CKeyboard() {
  if (m_inputTable) FreeCodePage(m_inputTable);
  if (m_outputTable) FreeCodePage(m_outputTable);
  IntRingFree(&m_ring);
  if (m_map) FreeKeyMap(m_map);
}

// Takes ownership of the map. Passing the map already held is harmless, because the pointer test
// keeps it from being freed.
void CKeyboard::SetMap(KeyMap *map) {
  if (m_map && m_map != map) FreeKeyMap(m_map);
  m_map = map;
}

int CKeyboard::LoadKeyboard(const char *file, const char *scheme) {
  TraceLog(TRACE_KEYMAP, "CKeyboard::LoadKeyboard(<%s>,<%s> )\n", file ? file : "", scheme ? scheme : "");
  // The old map goes before the read, so a failed load leaves no map and GetMapping then skips the
  // map lookup.
  SetMap(nullptr);
  m_map = ReadKeyMapFile(file ? file : "", scheme ? scheme : "");
  return m_map ? 0 : -1;
}

int CKeyboard::SetKbdCP(const char *file, const char *codePage) {
  TraceLog(TRACE_KEYMAP, "%s: Loading [%s] from [%s]\n", "CKeyboard::SetKbdCP", codePage ? codePage : "",
           file ? file : "");
  if (m_inputTable) FreeCodePage(m_inputTable);
  m_kbdCPName = codePage ? codePage : "";
  m_inputTable = LoadCodePage(CP_INPUT, file ? file : "", m_kbdCPName.c_str());
  return 0;
}

int CKeyboard::SetEmOutCP(const char *file, const char *codePage) {
  if (m_outputTable) FreeCodePage(m_outputTable);
  m_outCPName = codePage ? codePage : "";
  m_outputTable = LoadCodePage(CP_OUTPUT, file ? file : "", m_outCPName.c_str());
  return 0;
}

// Returns the number of lines applied, or -1 at the first bad one, with earlier lines still in
// force. The first '=' splits a line, so "a=b=c" gives the value "b=c"; an empty or absent value
// unmaps the key.
int CKeyboard::AddKeyMapping(const char *text) {
  if (!m_map || !text) return 0;
  int applied = 0;
  const char *p = text;
  while (*p) {
    const char *end = p + std::strcspn(p, "\r\n");
    // Also absorbs the second half of a CR LF pair.
    if (end == p) {  // empty line
      ++p;
      continue;
    }
    std::string line(p, end);
    p = *end ? end + 1 : end;
    size_t eq = line.find('=');
    std::string name = line.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (name.size() > KEY_MAPPING_LINE_MAX || value.size() > KEY_MAPPING_LINE_MAX) {
      TraceLog(TRACE_FAIL, "CKeyboard::AddKeyMapping: a definition longer than %d bytes is refused\n",
               static_cast<int>(KEY_MAPPING_LINE_MAX));
      return -1;
    }
    KeyString codes = TextToKeyString(name.c_str());
    if (codes.size() != 1) return -1;  // the name must be exactly one key; earlier lines stay
    int code = codes[0];
    if (code == 0) continue;
    if (!value.empty())
      MapKeyText(m_map, code, value.c_str());
    else
      unmapkey(m_map, code);
    ++applied;
  }
  return applied;
}

bool CKeyboard::GetMapping(int k, int *code, int *kind) {
  *code = k;
  *kind = KEYMAP_EMPTY;
  if (k & key::CharFlag) return true;
  // The trace names the class of the key, never the code typed.
  TraceLog(TRACE_KEYMAP, "CKeyboard::GetMapping(%s key)\n", k < 32 ? "control" : k < 256 ? "character" : k < 512 ? "function" : "host");
  // Without both tables and a map, the key goes on to the last switch unchanged.
  if (m_inputTable && m_outputTable && m_map) {
    int mappedIn = k;
    MapInputChar(k, &mappedIn, static_cast<const WORD *>(m_inputTable));
    int slotKind = GetKeyMapCodes(m_map, mappedIn, m_mapped, MAPPED_CODES_MAX + 1);
    switch (slotKind) {
      case KEYMAP_OUTSIDE:
      case KEYMAP_TOO_LONG: return false;
      case KEYMAP_LOCAL:
      case KEYMAP_STRING:
        *code = m_mapped[0];
        *kind = slotKind;
        return true;
      // The switch below therefore tests the code after input translation, not the key as passed
      // in.
      default: *code = mappedIn; break;
    }
  }
  // Keys that exist only to be mapped, unless the host control takes them as its own.
  switch (*code) {
    case 294: case 295: case 296: case 297: case 298: case 299: case 304: case 306: case 307:
    case 308: case 310: case 311: case 312: case 313: case 317: case 318: case 322: case 323:
    case 327: case 328: return m_owner && m_owner->TakesUnmappedKey(*code);
    default: return true;
  }
}

bool CKeyboard::PutKey(int code) {
  if (m_count >= KEY_RING_SIZE) return false;
  IntRingPut(code, &m_ring);
  ++m_count;
  return true;
}

int CKeyboard::NextKey() {
  for (;;) {
    if (m_count <= 0) return -1;
    int c = IntRingGet(&m_ring);
    --m_count;
    // Tested first, so these codes leave the ring without any conversion.
    if (IsAidKeyCode(c)) return c;
    if (c >= WCS_FIRST && c <= WCS_LAST && m_outputTable) {
      int out = c;
      // An output of 0xFF counts as no conversion, and the original code is returned.
      if (MapOutputCode(c, &out, static_cast<const BYTE *>(m_outputTable)) == 1 && out != 0xFF) return out;
      return c;
    }
    // Keypad digits become characters: Kp0 + 7 gives '7'.
    if (c >= key::Kp0 && c <= key::Kp0 + 9) return '0' + (c - key::Kp0);
    if (c == key::KpDot) return '.';
    if (c == key::KpComma) return ',';
    // Lock keys are dropped and the next code is tried, so -1 always means an empty ring.
    if (c == key::NumLock || c == key::ScrLock) continue;
    return c;
  }
}

// 162 and 163 are the Windows virtual keys for left and right Ctrl; other values ask whether
// either is mapped.
bool CKeyboard::HasCtrlMapping(int which) const {
  if (!m_map) return false;
  bool lt = KeyMapSlotIsSet(m_map, key::LtCtrl), rt = KeyMapSlotIsSet(m_map, key::RtCtrl);
  if (which == 162) return lt;
  if (which == 163) return rt;
  return lt || rt;
}

}  // namespace ite
