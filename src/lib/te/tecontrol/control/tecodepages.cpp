// Code pages, font slots and key maps of the character-terminal control: the code-page tables
// that translate between host bytes and WCS, the fonts the screen is drawn with, and the key map
// that turns keys into host text.
#include <cstring>

#include "platform/com/bstr.h"
#include "platform/ui/sysui.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/control/teprops.h"
#include "te/tecontrol/engine/video.h"
#include "util/codepage.h"
#include "util/keymap.h"
#include "util/trace.h"

namespace {

// The ordinary font slots run from 0 to 19. The user-interface slot 20 lies past this bound, so
// the shifting in DeleteFont never reaches it.
constexpr int kMaxFontCount = 20;
// Key codes that the keyboard tracing and the remapping of a scheme walk.
constexpr int kTracedKeys = 608;

// The code indexes the slots unchecked, so it must lie within the map.
void traceMapped(KeyMap *map, int code) {
  TraceLog(TRACE_KEYINPUT, "    Mapped key %s to %s\n", KeyCodeToText(code).c_str(),
           KeyStringToText(map->slot[code]).c_str());
}

bool inMap(int code) { return code >= 0 && code < KEYMAP_SLOTS; }

}  // namespace

// A file named by the caller wins; an empty name means codepage.dat in the module folder.
std::string TeProperties::TableFile(const std::string &file) const {
  if (!file.empty()) return file;
  std::string folder = plat::com::utf16ToUtf8(c_.GetModuleFolder());
  // Without a known folder the built-in tables serve.
  return folder.empty() ? std::string() : folder + "/codepage.dat";
}

// IsKeyAssignment is given an empty key text, so what remains of its test is whether cp contains
// "=". With no file, "65=66" is therefore a table in itself, while "437" is the name of one. Once
// a file is named, cp is a table name even if it contains "=".
bool TeProperties::inlineTable(const std::string &file, const std::string &cp) const {
  return file.empty() && c_.IsKeyAssignment(u"", cp);
}

// ---- code-page maps -----------------------------------------------------------------------------

int TeProperties::SetEmOutCP(const std::string &file, const std::string &cp) {
  TESession *s = c_.Session();
  if (!s) return -1;
  // Pairs given as text are merged into the session's present table, and the remembered name stays
  // as it is.
  if (inlineTable(file, cp)) return c_.MergeCodepageFromString(cp, CP_OUTPUT, s->cpEmOut);
  // Only the name is compared: the same name with a different file also returns 0 without loading.
  // SetEmOutCPReset loads in either case.
  if (cp == emOutName_) return 0;
  emOutName_ = cp;
  return TESetEmOutCP(s, TableFile(file).c_str(), cp.c_str());
}

int TeProperties::SetEmOutCPReset(const std::string &file, const std::string &cp) {
  TESession *s = c_.Session();
  if (!s) return -1;
  FreeCodePage(s->cpEmOut);
  // Cleared at once, so that neither the merge nor the load below is handed the freed table. An
  // inline text thus starts from no table here, where SetEmOutCP adds to the present one.
  s->cpEmOut = nullptr;
  if (inlineTable(file, cp)) return c_.MergeCodepageFromString(cp, CP_OUTPUT, s->cpEmOut);
  emOutName_ = cp;
  return TESetEmOutCP(s, TableFile(file).c_str(), cp.c_str());
}

int TeProperties::SetEmInCP(const std::string &file, const std::string &cp) {
  TESession *s = c_.Session();
  if (!s) return -1;
  if (inlineTable(file, cp)) return c_.MergeCodepageFromString(cp, CP_INPUT, s->cpEmIn);
  if (cp == emInName_) return 0;
  emInName_ = cp;
  return TESetEmInCP(s, TableFile(file).c_str(), cp.c_str());
}

int TeProperties::SetEmInCPReset(const std::string &file, const std::string &cp) {
  TESession *s = c_.Session();
  if (!s) return -1;
  FreeCodePage(s->cpEmIn);
  s->cpEmIn = nullptr;
  if (inlineTable(file, cp)) return c_.MergeCodepageFromString(cp, CP_INPUT, s->cpEmIn);
  emInName_ = cp;
  TESetEmInCP(s, TableFile(file).c_str(), cp.c_str());
  return 0;
}

int TeProperties::SetKbdCP(const std::string &file, const std::string &cp) {
  TESession *s = c_.Session();
  if (!s) return -1;
  if (inlineTable(file, cp)) return c_.MergeCodepageFromString(cp, CP_INPUT, s->cpKbd);
  // The name is recorded but not compared, so each call with a table name loads the table again.
  kbdName_ = cp;
  return TESetKbdCP(s, TableFile(file).c_str(), cp.c_str());
}

int TeProperties::SetVidCP(const std::string &file, const std::string &cp) {
  TESession *s = c_.Session();
  if (!s) return -1;
  if (inlineTable(file, cp)) return c_.MergeCodepageFromString(cp, CP_OUTPUT, s->cpVid);
  if (cp == vidName_) return 0;
  vidName_ = cp;
  // Font slots without a map of their own draw through the display map; they follow it to the
  // new table instead of keeping the freed one.
  bool follows[TE_FONT_SLOTS] = {};
  // The followers must be noted before the load, because afterwards cpVid no longer holds the old
  // pointer to compare with. The test for a null cpVid keeps slots without any map from counting
  // as followers when there is no display map.
  for (int i = 0; i < TE_FONT_SLOTS; ++i) follows[i] = s->cpVid && s->vid.slots[i].map == s->cpVid;
  int r = TESetVidCP(s, TableFile(file).c_str(), cp.c_str());
  for (int i = 0; i < TE_FONT_SLOTS; ++i)
    if (follows[i]) s->vid.slots[i].map = s->cpVid;
  return r;
}

int TeProperties::SetAltCP(const std::string &file, const std::string &cp, int alt) {
  TESession *s = c_.Session();
  if (alt != 1 && alt != 2) return -1;
  if (!s) return -1;
  // A reference to the session's own pointer (alt 1 is entry 0, alt 2 is entry 1), so the merge
  // and the load below change the session and not a local copy.
  CodePageTable *&map = s->cpSpare[alt - 1];
  if (inlineTable(file, cp)) return c_.MergeCodepageFromString(cp, CP_INPUT, map);
  FreeCodePage(map);
  map = nullptr;
  // An empty name just leaves the spare map removed.
  if (!cp.empty()) map = LoadCodePage(CP_INPUT, TableFile(file).c_str(), cp.c_str());
  return 0;
}

int TeProperties::SetDECSGCP(const std::string &file, const std::string &cp) {
  TESession *s = c_.Session();
  return s ? TESetDECSGCP(s, TableFile(file).c_str(), cp.c_str()) : -1;
}

int TeProperties::SetDECMNCP(const std::string &file, const std::string &cp) {
  TESession *s = c_.Session();
  return s ? TESetDECMNCP(s, TableFile(file).c_str(), cp.c_str()) : -1;
}

int TeProperties::SetVT100SGCP(const std::string &file, const std::string &cp) {
  TESession *s = c_.Session();
  return s ? TESetVT100SGCP(s, TableFile(file).c_str(), cp.c_str()) : -1;
}

void TeProperties::Xlat(int type, int source, int dest) {
  TESession *s = c_.Session();
  if (type == 0) {
    MessageBoxW(c_.hwnd(), u"display not supported", u"", MB_OK);
    return;
  }
  if (type != 1 && type != 2) {
    MessageBoxW(c_.hwnd(), u"Parameter 1 of Xlat() requires a value from 0-2 0=Display, 1=Input, 2=Output ",
                u"Error", MB_OK);
    return;
  }
  // Both tables are needed for either direction, since each one looks up its value in the table it
  // does not change.
  if (!s || !s->cpEmIn || !s->cpEmOut) return;
  auto *in = static_cast<WCSCode *>(s->cpEmIn);
  auto *out = static_cast<BYTE *>(s->cpEmOut);
  if (type == 1) {
    // The WCS code whose host byte is dest; 1120 (past the WCS range) when no code sends it.
    if (source < 0 || source > 255) return;
    int wcs = WCS_LAST + 1;
    // The first match wins: when several codes send the same host byte, the lowest one is taken.
    for (int i = 0; i < WCS_COUNT; ++i)
      if (out[i] == dest) {
        wcs = WCS_FIRST + i;
        break;
      }
    // A dest of 0 is stored as 0 directly. The search result is not used for it, as it would be
    // the first code whose output entry happens to be 0.
    in[source] = static_cast<WCSCode>(dest == 0 ? 0 : wcs);
  } else {
    // Here source is an index into the output table, counted from 0 and not from WCS_FIRST, and
    // dest is an index into the input table of 256 host bytes.
    if (source < 0 || source >= WCS_COUNT || dest < 0 || dest > 255) return;
    // Only the low byte of the input entry is kept: an entry of 0x141 would store 0x41.
    out[source] = static_cast<BYTE>(dest == 0 ? 0 : in[dest] & 0xFF);
  }
}

// ---- fonts --------------------------------------------------------------------------------------

int TeProperties::AddFont(const std::string &faceText, const std::string &cpFile, const std::string &codePage,
                          int number) {
  TESession *s = c_.Session();
  std::string face = faceText;
  std::string file = TableFile(cpFile);
  std::string map = codePage;
  // The two glyph fonts bring their own glyph tables from the default table file.
  if (face.compare(0, 15, "Droid Sans Mono") == 0) {
    // The test above compares only the start of the face, because a style or pitch suffix is still
    // attached to it at this point.
    map = "DroidSansMono.unf";
    file = TableFile("");
  } else if (face.compare(0, 19, "Droid Sans Fallback") == 0) {
    map = "DroidSansFallback.unf";
    file = TableFile("");
  }
  if (face.empty() || !s) return -1;
  // Slots 0..19 and the user-interface slot 20; no other number names a slot.
  if (number < 0 || number > TE_UI_FONT_SLOT) return -1;
  TEVideo &v = s->vid;
  // A number below nFonts replaces a font that exists; a higher one needs room for another. With
  // 20 fonts loaded, number 5 is accepted and number 20 is refused.
  if (!(number < v.nFonts || v.nFonts < kMaxFontCount)) return -1;
  int style = 0, fixed = 0;
  // The suffixes are taken from the end, the style first, so they must come in the order
  // ";pitch,style". "Mono;1,2" gives style 2, fixed 1 and the face "Mono", but "Mono,2;1" gives
  // style 0 and leaves the face as "Mono,2". The length test keeps at least one character of the
  // face.
  if (face.size() >= 3 && face[face.size() - 2] == ',') {
    char ch = face.back();
    style = ch >= '0' && ch <= '9' ? ch - '0' : 0;
    face.resize(face.size() - 2);
  }
  if (face.size() >= 3 && face[face.size() - 2] == ';') {
    char ch = face.back();
    fixed = ch >= '1' && ch <= '9';
    face.resize(face.size() - 2);
  }
  vidAddFont(s, face.c_str(), file.c_str(), map.c_str(), number, style, fixed);
  fitToWindow();
  redraw();
  return number;
}

int TeProperties::DeleteFont(int slot) {
  TESession *s = c_.Session();
  if (!s) return -1;
  TEVideo &v = s->vid;
  if (v.nFonts >= kMaxFontCount) return -1;
  if (slot < 0 || slot >= v.nFonts) return -1;
  // This names the slot by number, so it must come before the shift, after which the number means
  // the next font.
  vidDeleteSlotFonts(s, slot);
  // A slot may share the session's display map. That one is not the slot's to free, as the session
  // and other slots still use it.
  if (v.slots[slot].map && v.slots[slot].map != s->cpVid) FreeCodePage(v.slots[slot].map);
  v.slots[slot].map = nullptr;
  // The slots above move down one place; the user-interface slot stays where it is.
  for (int i = slot; i < kMaxFontCount - 1; ++i) v.slots[i] = v.slots[i + 1];
  // After the shift, places 18 and 19 hold the same entry. Emptying the last one keeps a map from
  // being owned, and later freed, twice.
  v.slots[kMaxFontCount - 1] = TEFontSlot{};
  v.nFonts = v.nFonts > 0 ? v.nFonts - 1 : 0;
  // The current selection may name a slot that has gone or moved, so it is dropped.
  v.curSlot = -1;
  v.curFont = nullptr;
  redraw();
  return 0;
}

// The result has the form "Mono;8;16". The sizes are the session's cell size, whichever slot is
// asked for.
std::string TeProperties::GetFont(int slot) {
  TESession *s = c_.Session();
  if (!s || slot < 0 || slot >= s->vid.nFonts) return {};
  const TEFontSlot &f = s->vid.slots[slot];
  // The length is bounded by the array, so a face that fills it without a closing zero is not read
  // past its end.
  std::string face(f.face, strnlen(f.face, sizeof f.face));
  return face + ";" + std::to_string(s->vid.cellWidth) + ";" + std::to_string(s->vid.cellHeight);
}

int TeProperties::SetFontCP(int slot, const std::string &file, const std::string &name) {
  TESession *s = c_.Session();
  if (!s || slot < 0 || slot >= s->vid.nFonts) return -1;
  TEFontSlot &f = s->vid.slots[slot];
  if (f.map && f.map != s->cpVid) FreeCodePage(f.map);
  // The old map is gone by now, so a failed load leaves the slot with none.
  f.map = LoadCodePage(CP_OUTPUT, file.c_str(), name.c_str());
  return f.map ? 0 : -1;
}

// ---- key maps -----------------------------------------------------------------------------------

int TeProperties::LoadKeyboard(const std::string &fileName, const std::string &scheme) {
  c_.CTeControlBase::LoadKeyboard(fileName, scheme);  // the trace and pass-through mode
  KeyMap *&map = c_.m_pKeyMap;
  std::string file = fileName;
  if (file.empty() && scheme.find('=') != std::string::npos) {
    TraceLog(TRACE_KEYMAP, "CTecontrolCtrl::Loadkeyboard was passed a keyboard map string\n");
    FreeKeyMap(map);
    map = c_.KeyMapFromString(scheme);
    return map ? 0 : -1;
  }
  if (file.empty()) {
    std::string folder = plat::com::utf16ToUtf8(c_.GetModuleFolder());
    file = folder.empty() ? "keyboard.dat" : folder + "/keyboard.dat";
    TraceLog(TRACE_KEYMAP, "CTecontrolCtrl::Loadkeyboard from bad file, using <%s>\n", file.c_str());
  }
  const bool traceKeys = TraceGetMask() & TRACE_KEYINPUT;
  // A new scheme name replaces the whole map, while the same name again merges the file into the
  // map in use. The name is stored before the read, so repeating a failed scheme takes the merging
  // path.
  if (scheme != schemeName_) {
    schemeName_ = scheme;
    FreeKeyMap(map);
    map = ReadKeyMapFile(file.c_str(), scheme.c_str());
    if (map) {
      if (traceKeys)
        for (int k = 0; k < kTracedKeys; ++k)
          if (map->slot[k]) traceMapped(map, k);
    } else {
      TraceLog(TRACE_KEYMAP, "CTecontrolCtrl::Loadkeyboard (2) unable to load scheme <%s> from <%s>\n",
               scheme.c_str(), file.c_str());
    }
    return map ? 0 : -1;
  }
  TraceLog(TRACE_KEYMAP, "CTecontrolCtrl::Loadkeyboard current scheme (%s) is the same, remapping\n",
           scheme.c_str());
  // Read into a map of its own, so that a failed read leaves the keys in use untouched.
  KeyMap *fresh = ReadKeyMapFile(file.c_str(), scheme.c_str());
  if (!fresh) {
    TraceLog(TRACE_KEYMAP, "CTecontrolCtrl::Loadkeyboard unable to load scheme <%s> from <%s>\n",
             scheme.c_str(), file.c_str());
    return -1;
  }
  TraceLog(TRACE_KEYMAP, "CTecontrolCtrl::Loadkeyboard mapping keys\n");
  // Entries the file no longer sets stay as they were; a control whose earlier load failed
  // gets a map to hold them.
  if (!map) map = NewKeyMap();
  if (map)
    for (int k = 0; k < kTracedKeys; ++k) {
      if (!fresh->slot[k]) continue;
      MapKeyCodes(map, k, fresh->slot[k]);
      if (traceKeys) traceMapped(map, k);
    }
  FreeKeyMap(fresh);
  return map ? 0 : -1;
}

// No map, an entry out of range and an unassigned key all give the same empty text.
std::string TeProperties::GetKey(int entry) {
  const KeyMap *map = c_.m_pKeyMap;
  if (!map || !inMap(entry) || !map->slot[entry]) return {};
  return KeyStringToText(map->slot[entry]);
}

// With type -1 the key gets the text. Any other accepted type is itself the one key code to
// assign, and the text is ignored: type 65 gives the list {65, 0}.
void TeProperties::SetKey(int keyId, int type, const std::string &text) {
  if (!inMap(keyId)) return;
  if (type != -1 && (type < 0 || type > 0xFFFF)) return;
  KeyMap *&map = c_.m_pKeyMap;
  if (!map) map = NewKeyMap();
  if (!map) return;
  if (type == -1) {
    MapKeyText(map, keyId, text.c_str());
  } else {
    const KeyCode codes[2] = {static_cast<KeyCode>(type), 0};
    MapKeyCodes(map, keyId, codes);
  }
}

void TeProperties::AddKeyMapping(const std::string &text) {
  KeyMap *map = c_.m_pKeyMap;
  if (!map) return;
  // For "F1=ab\nF2=c", kName collects "F1" up to the "=", kValue collects "ab" and maps it at the
  // line end, and kSkip passes over further line ends until the "F" of the next name.
  enum { kName, kValue, kSkip } state = kName;
  std::string name, value;
  int key = 0;
  // The text ends at its first NUL, in any state; in the value state that ends the line too.
  for (size_t i = 0; i <= text.size(); ++i) {
    // The index runs one past the end to supply a closing NUL, without which a last line lacking a
    // line end would never be mapped.
    const char ch = i < text.size() ? text[i] : '\0';
    if (state == kName) {
      if (ch == '\0') break;
      if (ch == '\n' || ch == '\r') {
        name.clear();  // a line without "=" maps nothing, and its text names no later key
        continue;
      }
      if (ch != '=') {
        name += ch;
        continue;
      }
      KeyString codes = TextToKeyString(name.c_str());
      // Only the first code of the name counts. A name that yields none gives 0, and its value is
      // then read but not mapped.
      key = codes.empty() ? 0 : codes[0];
      name.clear();
      state = kValue;
    } else if (state == kValue) {
      if (ch != '\0' && ch != '\n' && ch != '\r') {
        // A further "=" belongs to the value: "F1=a=b" maps "a=b".
        value += ch;
        continue;
      }
      if (key) MapKeyText(map, key, value.c_str());
      value.clear();
      if (ch == '\0') break;
      state = kSkip;
    } else {
      if (ch == '\n' || ch == '\r') continue;
      if (ch == '\0') break;
      // This character already belongs to the next name and would be lost if it were not kept
      // here.
      name += ch;
      state = kName;
    }
  }
}
