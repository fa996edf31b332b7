/*
 * Carries out dispatch calls on the control's properties and methods, moving values between the
 * host and the session, the control and the connection client. invoke() splits them three ways:
 * stored properties, whose new value the control already holds, go to storedChanged(), the other
 * properties to getSet() and methods to method(). The session may be absent, so its pointer is
 * tested before its fields are used. Serial settings go through group(), which picks the main or
 * the aux port by auxSelected. Capture properties end in SlCapture(), and successive property
 * calls build up the SSH forwards table one entry at a time.
 */
#include "te/tecontrol/control/teprops.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/print.h"
#include "te/tecontrol/engine/screen.h"
#include "te/tecontrol/engine/video.h"
#include "te/tecontrol/engine/vtops.h"
#include "te/tecontrol/registry/registry.h"
#include "util/keynames.h"
#include "util/strhelp.h"
#include "util/strings.h"
#include "util/trace.h"

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::PropForm;
using plat::ctl::Variant;

namespace {

// Emulation index -> emulation number; 0 marks an index without an emulation.
constexpr int kEmulationList[31] = {17, 7,  8,  18, 12, 9,  21, 16, 15, 13, 5, 32, 3,  4,  1, 2,
                                    31, 14, 10, 11, 19, 20, 0,  0,  31, 0,  0, 0,  34, 33, 35};

// Protected-cell attribute of each ProtRev index: none, reverse, bold, underline, bold.
constexpr uint32_t kProtRevAttr[5] = {0, TE_REVERSE, TE_BOLD, TE_UNDERLINE, TE_BOLD};

// Where the SSH client's host-key notes are kept.
constexpr const char *kHostKeysKey = "Software\\Norvane Software\\HostKeys";

// A refused session setting: traced with the setter's name and line, then reported through the
// error output (which the control keeps in its formatting-only mode). Returns the error.
int setterError(const char *name, int line, int error) {
  TraceLog(TRACE_FAIL, "%s:%d error %d\n", name, line, error);
  OutError(error);
  return error;
}

// The leading decimal number of a text, 0 when it has none (or it does not fit an int).
int leadingNumber(const std::string &text) {
  long long v = 0;
  // The limit is tested after each digit, so v cannot overflow however long the text is. "12x"
  // gives 12, while "COM3" and "2147483648" both give 0.
  for (char ch : text) {
    if (ch < '0' || ch > '9') break;
    v = v * 10 + (ch - '0');
    if (v > 0x7FFFFFFF) return 0;
  }
  return static_cast<int>(v);
}

// A property value as the control keeps it: truth values as 0 or 1 (hosts send TRUE as -1).
int intOf(const Variant &v) {
  return v.type() == VT_BOOL ? (v.asBool() ? 1 : 0) : static_cast<int>(v.asLong());
}
// A stored text; a property never set holds no value and reads as empty.
std::string textOf(const Variant &v) { return v.type() == VT_EMPTY ? std::string() : v.asText(); }

}  // namespace

TeProperties::TeProperties(CTecontrolCtrl &c) : c_(c) {}

// Index 0 gives emulation 17 and index 30 gives 35. An index outside 0..30 gives 0, just like an
// unused place such as 22, so callers have one value to test for.
int TeProperties::EmulationForIndex(int index) {
  return index >= 0 && index < 31 ? kEmulationList[index] : 0;
}

int TeProperties::NormaliseBaud(int value) {
  // The short forms 9, 19 and 38 need their own cases, since times 100 they would give 900, 1900
  // and 3800. Other values up to 49 count hundreds, so 24 becomes 2400; 50 and above, and negative
  // values, pass unchanged.
  switch (value) {
    case 9:
      return 9600;
    case 19:
      return 19200;
    case 38:
      return 38400;
    default:
      return value >= 0 && value <= 49 ? value * 100 : value;
  }
}

void TeProperties::modified() { c_.setModified(); }

void TeProperties::fitToWindow() {
  TESession *s = c_.Session();
  if (!s) return;
  const TEVideo &v = s->vid;
  // The size travels as one number with the height in the high word and the width in the low word:
  // 640 by 480 becomes 0x01E00280. The masks keep one half from spilling into the other.
  TEFitToWindow(s, static_cast<DWORD>((v.clientHeight & 0xFFFF) << 16 | (v.clientWidth & 0xFFFF)));
}

void TeProperties::redraw() {
  // Before the window exists there is nothing to invalidate. The null rectangle means the whole
  // client area, and FALSE leaves the background unerased.
  if (c_.hwnd()) InvalidateRect(c_.hwnd(), nullptr, FALSE);
}

// Chooses the terminal name sent to the host side. A non-empty text in stored property 61 wins and
// is passed on as it stands; otherwise the emulation's name is used. Does nothing without a main
// client.
void TeProperties::SetTerminalTypeProp(int prop, const std::string &name) {
  if (!c_.m_pMainConn) return;
  // Never set, the property holds no text at all (not even an empty one).
  const Variant &stored = c_.storedValue(61);
  std::string type = stored.type() == VT_BSTR ? stored.asText() : std::string();
  if (type.empty()) {
    type = name;
    std::string lower = name;
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Only the fallback name is translated, in any letter case; a "scoansi" stored in property 61
    // is sent unchanged. The lower-case copy serves the comparison, so other names keep their
    // case.
    if (lower == "scoansi") type = "ansi";
  }
  c_.m_pMainConn->SetPropString(prop, type);
}

// ---- session setters ----------------------------------------------------------------------------

int TeProperties::SlPages(int pages) {
  // The range is checked before the session, so a bad count is reported even when no session
  // exists. A good count without a session returns 0 and changes nothing.
  if (pages < 1 || pages > 6) return setterError("sl_pages", 148, 1265);
  if (TESession *s = c_.Session()) {
    s->Pages = pages;
    crpages(s, pages);
  }
  return 0;
}

int TeProperties::SlCursor(int type) {
  // Bit 0x40 is dropped before the range check, so 0x42 counts as type 2.
  type &= ~0x40;
  if (type < 0 || type > 6) return setterError("sl_cursor", 91, 2070);
  if (TESession *s = c_.Session()) {
    s->cursorType = type;
    // The video layer counts its cursor types from 1, so type 2 is passed as 3. Types 4 to 6 are
    // kept in the session but leave the video layer's cursor as it was.
    if (type <= 3) vidSetCursorType(s, type + 1);
  }
  return 0;
}

int TeProperties::SlCharset(int set) {
  if (set < 0 || set > 13) return setterError("sl_charset", 166, 2087);
  if (TESession *s = c_.Session()) {
    // The number is kept for models without 8-bit sets too; only the call below depends on the
    // feature flag.
    s->nationalSet = set;
    // Only the models with 8-bit sets and national replacement take it; the family keeps the
    // number and switches replacement on for a non-zero set at its reset.
    if (s->features & TEF_8BIT_SETS) vtSetCharSet(s, set);
  }
  return 0;
}

int TeProperties::SlCapture(int request, const std::string &name) {
  TESession *s = c_.Session();
  // Requests 0 to 5 and 10 choose a destination, 7 to 9 switch the capture on, hold it or switch
  // it off. A refused request leaves the session's capture fields untouched.
  if (request < 0 || request > 10 || request == 6) return setterError("sl_capture", 250, 2069);
  if (!s) return 0;
  s->captureRequest = request;
  if (!name.empty()) s->captureName = name;
  switch (request) {
    case 0:
      setcapt(s, CAPTURE_OFF);
      s->captureMode = 0;
      TraceLog(TRACE_CAPTURE, "sl_capture settings camode to CA_NONE\n");
      break;
    case 1:
    case 2:
    case 10:
      // Capture is switched off while captureMode still holds the old destination; only then does
      // the mode change. The other requests that set a mode keep the same order.
      setcapt(s, CAPTURE_OFF);
      if (!name.empty()) s->captureTemplate = name;
      // Requests 1 and 10 both choose mode 1, and 10 also starts the capture at once. Request 2
      // chooses mode 2.
      s->captureMode = request == 2 ? 2 : 1;
      TraceLog(TRACE_CAPTURE, "sl_capture(2) setting camode to %d\n", s->captureMode);
      if (request == 10) setcapt(s, CAPTURE_ON);
      break;
    case 3:
      setcapt(s, CAPTURE_OFF);
      if (!name.empty()) {
        // strncpy writes no terminator when the name fills the buffer, so the last byte is set by
        // hand and a longer name is cut. An empty name keeps the previous spool name.
        std::strncpy(s->spoolName, name.c_str(), sizeof s->spoolName - 1);
        s->spoolName[sizeof s->spoolName - 1] = 0;
      }
      s->captureMode = 3;
      TraceLog(TRACE_CAPTURE, "sl_capture(3) setting camode to CA_SPOOL\n");
      break;
    case 4:
      setcapt(s, CAPTURE_OFF);
      s->captureMode = 4;
      TraceLog(TRACE_CAPTURE, "sl_capture(3) setting camode to CA_PRTMGR\n");
      break;
    case 5:
      setcapt(s, CAPTURE_OFF);
      s->captureMode = 5;
      TraceLog(TRACE_CAPTURE, "sl_capture(3) setting camode to CA_TERM\n");
      break;
    case 7:
      // Requests 7, 8 and 9 leave captureMode alone, so they act on whatever destination an
      // earlier request chose.
      setcapt(s, CAPTURE_ON);
      break;
    case 8:
      setcapt(s, CAPTURE_HOLD);
      break;
    case 9:
      setcapt(s, CAPTURE_OFF);
      break;
    default:
      break;
  }
  return 0;
}

// ---- capture notifications ----------------------------------------------------------------------

void TeProperties::onCaptureMode() {
  TESession *s = c_.Session();
  if (!s) return;
  // Bits 0x10 and 0x20 exclude each other, so setting one clears the other, and other values clear
  // both. With flags 0x28, a mode of 1 gives 0x18; bit 0x08 is kept.
  switch (c_.storedValue(25).asLong()) {
    case 1:
      s->captureFlags = (s->captureFlags | 0x10) & ~0x20;
      break;
    case 3:
      s->captureFlags = (s->captureFlags | 0x20) & ~0x10;
      break;
    default:
      s->captureFlags &= ~0x30;
      break;
  }
}

// Applies the stored capture type and device together, whichever of them changed; the device
// argument only selects the trace text. The control is marked modified even without a session.
void TeProperties::onCaptureTypeOrDevice(bool device) {
  TESession *s = c_.Session();
  const LONG type = c_.storedValue(24).asLong();
  const std::string name = textOf(c_.storedValue(26));
  modified();
  if (!s) return;
  if (device)
    TraceLog(TRACE_CAPTURE,
             "CTecontrolCtrl::OnCaptureDeviceChanged, m_strCaptureDevice = %s, \t\tcastat = %d, "
             "m_nCaptureType = %d\n",
             name.c_str(), s->captureState, static_cast<int>(type));
  else
    TraceLog(TRACE_CAPTURE, "CTecontrolCtrl::OnCaptureTypeChanged, castat = %d, m_nCaptureType = %d\n",
             s->captureState, static_cast<int>(type));
  // A running capture is stopped and the host told before the new destination is set. The event
  // carries the type and name as stored now, which are already the new ones.
  if (s->captureState == CAPTURE_ON) {
    SlCapture(9, "");
    c_.FireECapture(FALSE, type, name);
  }
  // The property numbers its types differently from SlCapture's requests: type 1 becomes request
  // 2, type 2 becomes request 1 and type 0 becomes request 4. A type without a case, such as 4,
  // becomes request 0, which clears the capture mode.
  int request = 0;
  switch (type) {
    case 0:
      request = 4;
      break;
    case 1:
      request = 2;
      break;
    case 2:
      request = 1;
      break;
    case 3:
      request = 3;
      break;
    case 5:
      request = 5;
      break;
    case 6:
      request = 6;
      break;
    case 7:
      request = 7;
      break;
    default:
      request = 0;
      break;
  }
  // Type 6 asks for a request that the setter refuses, as a capture type the control has no
  // destination for.
  SlCapture(request, name);
}

void TeProperties::onCaptureOn() {
  const bool on = c_.storedValue(13).asBool();
  TraceLog(TRACE_CAPTURE, "CTecontrolCtrl::OnCaptureOnChanged with m_bCaptureOn set to %s\n",
           on ? "TRUE" : "FALSE");
  // Destination and mode flags are applied again before request 7 starts the capture, so it starts
  // with the properties as they are stored now. Switching off sends request 9 alone and keeps the
  // destination.
  if (on) {
    onCaptureTypeOrDevice(true);
    onCaptureTypeOrDevice(false);
    onCaptureMode();
    SlCapture(7, "");
  } else {
    SlCapture(9, "");
  }
  // The event is sent whether or not a session exists, after the capture request has been made.
  c_.FireECapture(on, c_.storedValue(24).asLong(), textOf(c_.storedValue(26)));
  modified();
}

// ---- serial settings ----------------------------------------------------------------------------

// Selects the main group or the aux group; the aux client comes from the aux part (null while
// it has none).
TeProperties::PortGroup TeProperties::group(bool forceMain) {
  // The result holds borrowed pointers into the session and to the client, so it is fetched afresh
  // for each use and must not be kept. forceMain overrides auxSelected for settings that belong to
  // the main port whatever the host selected.
  TESession *s = c_.Session();
  if (!s) {
    // Without a session the settings land in scratch fields that nothing reads.
    int *n = noSession_;
    // Clearing on each call makes reads without a session give 0, even after an earlier call wrote
    // to these fields.
    std::fill(n, n + 7, 0);
    return {&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], nullptr, forceMain || !auxSelected};
  }
  if (forceMain || !auxSelected)
    return {&s->baud[0],      &s->dataBits[0],      &s->stopBits[0],      &s->parity[0], &s->serialDTR[0],
            &s->serialRTS[0], &s->serialXonXoff[0], c_.m_pMainConn.get(), true};
  // The aux baud rate and word length have fields of their own, while the other aux settings are
  // entry 1 of the port tables. That is why setBaud() and setWordLength() make a second copy and
  // setStopBits() does not.
  return {&s->auxBaud,      &s->auxDataBits,      &s->stopBits[1],   &s->parity[1], &s->serialDTR[1],
          &s->serialRTS[1], &s->serialXonXoff[1], c_.m_aux.Client(), false};
}

// Short forms are expanded first, so the client, the session field and the aux copy receive the
// same number: 19 reaches them as 19200. Only a change to the main group marks the control
// modified.
void TeProperties::setBaud(PortGroup g, int value) {
  value = NormaliseBaud(value);
  if (g.client) g.client->SetPropInt(PROP_SERIAL_BAUD, value);
  *g.baud = value;
  if (!g.main) {
    if (TESession *s = c_.Session()) s->baud[1] = value;  // the aux group's copy in the port table
  } else {
    modified();
  }
}

void TeProperties::SetBaud(int value) { setBaud(group(), value); }
int TeProperties::GetBaud() { return *group().baud; }

// Accepts 5 to 8 data bits. Another value is dropped without an error, yet the control is still
// marked modified.
void TeProperties::setWordLength(PortGroup g, int value) {
  if (value >= 5 && value <= 8) {
    *g.dataBits = value;
    if (!g.main)
      if (TESession *s = c_.Session()) s->dataBits[1] = value;
    if (g.client) g.client->SetPropInt(PROP_SERIAL_WORDLEN, value);
  }
  modified();
}

// Accepts 0 to 2, which is the setting's code and is passed to the client as it is. Other values
// are dropped, but the control is marked modified all the same.
void TeProperties::setStopBits(PortGroup g, int value) {
  if (value >= 0 && value <= 2) {
    *g.stopBits = value;
    if (g.client) g.client->SetPropInt(PROP_SERIAL_STOPBITS, value);
  }
  modified();
}

// Reads "baud,parity,bits,stop" for the main port, whichever port is selected. Trailing fields may
// be missing, and an empty parity or bits field keeps its setting. The baud rate is applied last,
// so a refused field leaves it unchanged while the fields before it stay set: with "9600,E,9,1"
// parity becomes 2, then 9 bits ends the set.
void TeProperties::SetCommSettings(const std::string &text) {
  PortGroup g = group(true);
  // Its destructor marks the control modified on each way out of the function, including the early
  // returns for refused fields.
  struct Done {
    TeProperties &p;
    ~Done() { p.modified(); }
  } done{*this};
  if (text.empty()) {
    setterError("CTecontrolCtrl::SlBaudStr", 1323, 1329);
    return;
  }
  // A text that starts with a comma gives no rate, so the current one is taken and set again at
  // the end.
  const int baud = text[0] == ',' ? *g.baud : _zelatoi(text.c_str(), "CTecontrolCtrl::SlBaudStr", 1327);
  // The fields after the baud rate, each up to the next comma; `more` tells whether one follows.
  size_t pos = text.find(',');
  auto nextField = [&](std::string &field) {
    // pos rests on the comma before the next field, or on npos once the text is used up. For
    // "9600,N" the first call yields "N" and the second returns false.
    if (pos == std::string::npos) return false;
    size_t start = pos + 1;
    size_t end = text.find(',', start);
    field = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    pos = end;
    return true;
  };
  std::string field;
  // Both "9600" and "9600," end here with the rate alone. The length test catches the trailing
  // comma, which nextField() would otherwise report as an empty field.
  if (pos == std::string::npos || pos + 1 >= text.size() || !nextField(field)) {
    setBaud(g, baud);
    return;
  }
  if (!field.empty()) {
    int parity;
    // Only the first letter counts, in either case. The cast matters because toupper is undefined
    // for negative char values.
    switch (std::toupper(static_cast<unsigned char>(field[0]))) {
      case 'E':
        parity = 2;
        break;
      case 'M':
        parity = 3;
        break;
      case 'N':
        parity = 0;
        break;
      case 'O':
        parity = 1;
        break;
      case 'S':
        parity = 4;
        break;
      default:
        return;  // an unknown parity letter ends the set
    }
    *g.parity = parity;
    if (g.client) g.client->SetPropInt(PROP_SERIAL_PARITY, parity);
  }
  if (!nextField(field)) {
    setBaud(g, baud);
    return;
  }
  if (!field.empty()) {
    int bits = _zelatoi(field.c_str(), "CTecontrolCtrl::SlBaudStr", 1327);
    // This check is made here as well as in setWordLength(), because a refused length must also
    // end the set before the stop bits and baud rate are applied.
    if (bits < 5 || bits > 8) return;
    setWordLength(g, bits);
  }
  // A missing stop field and an empty one are treated alike: the stop bits stay and the baud rate
  // is still applied.
  if (!nextField(field) || field.empty()) {
    setBaud(g, baud);
    return;
  }
  int stop = _zelatoi(field.c_str(), "CTecontrolCtrl::SlBaudStr", 1327);
  if (stop < 0 || stop > 2) return;
  setStopBits(g, stop);
  setBaud(g, baud);
}

// ---- SSH forwards -------------------------------------------------------------------------------

void TeProperties::SetPropString(int prop, const std::string &value) {
  // One forward is built by several calls, here for the host and in SetPropInt() for ports and
  // type. Each call writes to the first entry that used() does not report as taken, so an entry
  // must be completed before the next one is begun.
  if (prop == PROP_FWD_HOST) {
    // A host of 256 characters or more is dropped without a report, as is one that arrives when no
    // entry is free.
    if (value.size() >= 256) return;
    for (SshForward &f : forwards)
      if (!f.used()) {
        f.host = value;
        return;
      }
  } else if (prop == PROP_SSH_KEY) {
    c_.m_sshKey = value;
  }
}

void TeProperties::SetPropInt(int prop, int value) {
  if (prop == PROP_FWD_CLEAR) {
    for (SshForward &f : forwards) f = SshForward{};
    return;
  }
  if (prop == PROP_CONNECT_TIMEOUT) {
    // Handed to the SSH connection by the next Connect; a time-out of 0 or less would make the
    // SSH library wait without end.
    if (value > 0) c_.m_connectTimeout = value;
    return;
  }
  // An unknown forward type is dropped before it reaches an entry, and the next line does the same
  // for properties this table does not hold.
  if (prop == PROP_FWD_TYPE && (value < 1 || value > 3)) return;
  if (prop != PROP_FWD_LOCAL_PORT && prop != PROP_FWD_REMOTE_PORT && prop != PROP_FWD_TYPE) return;
  for (SshForward &f : forwards) {
    if (f.used()) continue;
    // Ports are 16-bit fields of the table.
    int v = prop == PROP_FWD_TYPE ? value : static_cast<uint16_t>(value);
    // Ports keep their low 16 bits, so 65558 is stored as 22. The return below keeps the value out
    // of the later free entries.
    if (prop == PROP_FWD_LOCAL_PORT) f.localPort = v;
    if (prop == PROP_FWD_REMOTE_PORT) f.remotePort = v;
    if (prop == PROP_FWD_TYPE) f.type = v;
    return;
  }
}

// ---- dispatch -----------------------------------------------------------------------------------

HRESULT TeProperties::invoke(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  if (m.kind == MemberKind::Method) return method(m.id, args, result);
  if (m.kind != MemberKind::Property) return DISP_E_MEMBERNOTFOUND;
  // A call without the put flag is treated as a read.
  const bool put = flags & DISPATCH_PROPERTYPUT;
  // A stored property arrives here only after a put; reading one is not answered here.
  if (m.form == PropForm::Stored) return put ? storedChanged(m.id) : DISP_E_MEMBERNOTFOUND;
  if (put && args.empty()) return DISP_E_BADPARAMCOUNT;
  return getSet(m.id, put, put ? &args[0] : nullptr, result);
}

// Brings a new stored value into effect by reading it back from the control. Cases that break are
// marked modified at the end; those that return early either mark it themselves or leave the mark
// out.
HRESULT TeProperties::storedChanged(DISPID id) {
  TESession *s = c_.Session();
  const Variant &v = c_.storedValue(id);
  const int n = intOf(v);
  switch (id) {
    // Stored for the login, Connect and the other readers; the change only marks modified.
    case 2:
    case 3:
    case 12:
    case 14:
    case 15:
    case 50:
    case 51:
    case 52:
    case 71:
    case 73:
    case 83:
      modified();
      return S_OK;
    case 1:
      if (s) s->TurnCharacter = n;
      break;
    case 4:
      if (s) s->DestructiveBackspace = n;
      break;
    case 5:
      if (s) s->TabEx = n;
      break;
    case 6:
      SlPages(n);
      break;
    case 7:
      if (s) s->termID = v.asText();
      break;
    case 8:
      SlCharset(n);
      break;
    case 9:
      if (s) TESetWRU(s, v.asText().c_str());
      break;
    case 10:
      if (s) s->WRUChar = n;
      break;
    case 11:
      modified();
      if (s && c_.hwnd()) {
        if (v.asBool()) {
          // The range is set without redrawing and the position with it, so the bar is drawn once.
          // The range goes first because the position has to lie within it.
          if (s->sbCapacity) {
            SetScrollRange(c_.hwnd(), SB_VERT, 0, s->sbCapacity, FALSE);
            SetScrollPos(c_.hwnd(), SB_VERT, c_.ScrollBarPos(), TRUE);
          } else {
            // Without scrollback lines the bar gets a fixed range of 0 to 42 with the thumb at its
            // end.
            SetScrollRange(c_.hwnd(), SB_VERT, 0, 42, FALSE);
            SetScrollPos(c_.hwnd(), SB_VERT, 42, TRUE);
          }
        }
        ShowScrollBar(c_.hwnd(), SB_VERT, v.asBool());
      }
      return S_OK;
    case 13:
      // The capture handlers for 13, 24 and 26 mark the control modified themselves, hence the
      // direct returns. onCaptureMode() does not, so case 25 breaks to the common mark.
      onCaptureOn();
      return S_OK;
    case 24:
      onCaptureTypeOrDevice(false);
      return S_OK;
    case 26:
      onCaptureTypeOrDevice(true);
      return S_OK;
    case 25:
      onCaptureMode();
      break;
    case 27:
      // Bits 0x01 and 0x02 exclude each other: true leaves 0x02 set and false leaves 0x01 set.
      if (s)
        s->captureFlags = v.asBool() ? (s->captureFlags | 0x02) & ~0x01 : (s->captureFlags | 0x01) & ~0x02;
      break;
    case 61:
      if (s && (c_.m_connectionType == 0 || c_.m_connectionType == 4) && c_.m_pMainConn) {
        // The emulation's name is handed over as the fallback, so clearing property 61 brings it
        // back into use. The number is checked against the name table because the session may hold
        // one without a name.
        int e = s->emulationWanted;
        SetTerminalTypeProp(PROP_TELNET_TERMINAL,
                            e >= 0 && e < 36 && TEEmulationNames[e] ? TEEmulationNames[e] : "");
      }
      break;
    case 78:
      if (s) s->NoScroll = s->noScroll = n;
      break;
    case 79: {
      // The value goes to the selected port, and the control is marked modified only when that
      // port has a client. XON/XOFF in getSet() follows the same rule.
      PortGroup g = group();
      *g.rts = n;
      if (g.client) {
        g.client->SetPropInt(PROP_SERIAL_RTS, n);
        modified();
      }
      return S_OK;
    }
    case 81:
    case 82:
      if (c_.m_connectionType == 5 && c_.m_pMainConn)
        c_.m_pMainConn->SetPropInt(id == 81 ? PROP_SSH_1503 : PROP_SSH_1504, n);
      break;
    case 148:  // ClearToSb: the session's flag only, no modified mark
      if (s) s->clearToScrollBack = n;
      return S_OK;
    case 164:
      // The field is 8 bits wide, so only the low byte is kept and 256 would be stored as 0.
      if (s) s->vid.SilenceBEL = static_cast<uint8_t>(n);
      break;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  modified();
  return S_OK;
}

HRESULT TeProperties::getSet(DISPID id, bool put, Variant *arg, Variant &result) {
  TESession *s = c_.Session();
  const int n = put ? intOf(*arg) : 0;
  // A plain session number: read, or written and the control marked modified.
  auto number = [&](int *field, bool mark = true) {
    // A null field means there is no session: reading gives 0 and writing stores nothing, though
    // it still marks the control unless mark is false.
    if (put) {
      if (field) *field = n;
      if (mark) modified();
    } else {
      result = Variant::fromLong(field ? *field : 0);
    }
    return S_OK;
  };
  // A control text: read, or written unless it reaches `limit` characters (then the caller is
  // told and the old value stays).
  auto text = [&](std::string &field, size_t limit, bool readable = true) -> HRESULT {
    if (put) {
      std::string t = arg->asText();
      // The length is tested on a copy, so a refused text leaves the field as it was. A limit of
      // 256 admits 255 characters.
      if (t.size() >= limit) return E_INVALIDARG;
      field = t;
      modified();
    } else {
      result = Variant::fromText(readable ? field : std::string());
    }
    return S_OK;
  };
  // A connection setting kept by the control and passed to a live main client.
  auto connInt = [&](int &field, int prop) {
    if (!put) return number(&field);
    // The control's field is written even without a client, so the setting is not lost; a live
    // client gets it at once.
    field = n;
    if (c_.m_pMainConn) c_.m_pMainConn->SetPropInt(prop, n);
    modified();
    return S_OK;
  };
  auto connText = [&](std::string &field, int prop, bool readable = true) {
    if (!put) return text(field, SIZE_MAX, readable);
    field = arg->asText();
    if (c_.m_pMainConn) c_.m_pMainConn->SetPropString(prop, field);
    modified();
    return S_OK;
  };
  switch (id) {
    case 16:  // Emulation
      // The property is written as a list index but read as the session's emulation number, so the
      // two need not match.
      if (!put) return number(s ? &s->emulationWanted : nullptr);
      // An index without an emulation changes nothing and still returns S_OK. The list holds no
      // number above 35, so the name lookup below stays within the 36 entries that storedChanged()
      // allows for.
      if (int e = EmulationForIndex(n); e && s) {
        TESetEmulation(s, e);
        fitToWindow();
        modified();
        if ((c_.m_connectionType == 0 || c_.m_connectionType == 4) && c_.m_pMainConn)
          SetTerminalTypeProp(PROP_TELNET_TERMINAL, TEEmulationNames[e]);
      }
      return S_OK;
    case 17: {  // DropDTROnExit
      PortGroup g = group();
      if (!put) return number(g.dtr);
      *g.dtr = n;
      if (g.client) g.client->SetPropInt(PROP_SERIAL_DTR, n);
      modified();
      return S_OK;
    }
    case 18:
      return text(c_.m_userName, SIZE_MAX);
    // The password is given to the connection, never read back in clear.
    case 19:
      return text(c_.m_password, SIZE_MAX, false);
    case 20:
      // SlCursor() reports a refused type through the error output; the dispatch call succeeds and
      // marks the control either way.
      if (!put) return number(s ? &s->cursorType : nullptr);
      SlCursor(n);
      modified();
      return S_OK;
    case 21:
      if (!put)
        result = Variant::fromText(c_.m_pMainConn ? c_.m_pMainConn->GetPortableHandle() : std::string());
      else
        modified();
      return S_OK;
    case 22:
      // The port is kept twice: this line updates the session, and number() then writes the
      // control's own field, which is the one read back.
      if (put && s) s->netPort = n;
      return number(&c_.m_netPort);
    case 23:
      return text(c_.m_node, 256);
    case 28:
      if (!put)
        result = Variant::fromBool(c_.GetIsConnected());
      else
        modified();
      return S_OK;
    case 29:
      number(s ? &s->vid.WindowsLookandFeel : nullptr);
      if (put) redraw();
      return S_OK;
    case 30:
    case 31:
      if (!put) return number(s ? (id == 30 ? &s->cols : &s->rows) : nullptr);
      // Columns and rows share this call, which takes rows first; the dimension not being set is
      // passed with its current value. A size above the limit is ignored, but the control is still
      // marked.
      if (s && n <= (id == 30 ? TE_MAX_COLS : TE_MAX_ROWS))
        TESetScreenSize(s, id == 30 ? s->rows : n, id == 30 ? n : s->cols, 1);
      modified();
      return S_OK;
    case 32:
      return number(s ? &s->blockMode : nullptr);
    case 33: {  // DuplexMode: 2, 3 and 4 are kept as 3, 4 and 2
      // Reading gives the number as kept, so a host that writes 2 reads back 3.
      if (!put) return number(s ? &s->DuplexMode : nullptr);
      if (s) s->DuplexMode = n == 2 ? 3 : n == 3 ? 4 : n == 4 ? 2 : n;
      modified();
      return S_OK;
    }
    case 34:
      return number(s ? &s->CanAbort : nullptr);
    case 35:
      if (put && s) {
        // Outstanding damage is painted while the old jump limit still applies. After that,
        // vid.jumpMax and jumpScroll both take the new value.
        vidPaintDamage(s);  // smooth scrolling (0) draws at once
        s->vid.jumpMax = n;
      }
      return number(s ? &s->jumpScroll : nullptr);
    case 36:
      if (put)
        SetBaud(n);
      else
        result = Variant::fromLong(GetBaud());
      return S_OK;
    case 37:
      if (put)
        setWordLength(group(), n);
      else
        result = Variant::fromLong(*group().dataBits);
      return S_OK;
    case 38:
      if (put)
        setStopBits(group(), n);
      else
        result = Variant::fromLong(*group().stopBits);
      return S_OK;
    case 39:  // CommSettings: read back always empty
      if (put)
        SetCommSettings(arg->asText());
      else
        result = Variant::fromText("");
      return S_OK;
    case 40: {  // ComPort; -1 and -2 choose the group the serial properties address
      if (!put) {
        result = Variant::fromLong(auxSelected ? (s ? leadingNumber(s->auxPort) : 0)
                                               : leadingNumber(c_.m_comPort));
        return S_OK;
      }
      // The selection is not a port number, so nothing is stored as one and the control is not
      // marked. Writing -1 and then 3 sets the aux port to "3"; writing -2 makes the main port
      // current again.
      if (n == -1 || n == -2) {
        auxSelected = n == -1;
        return S_OK;
      }
      if (auxSelected) {
        if (s) s->auxPort = std::to_string(n);
      } else {
        c_.m_comPort = std::to_string(n);
      }
      modified();
      return S_OK;
    }
    case 41:
      return number(&c_.m_connectionType);
    case 42:
      return number(s ? &s->AddCR : nullptr);
    case 43:
      return number(s ? &s->AddLF : nullptr);
    case 44:
      return number(group().parity);
    case 45:
      if (!put)
        result = Variant::fromLong(c_.LastError());
      else
        modified();
      return S_OK;
    case 46:
      return number(s ? &s->IgnoreHostColor : nullptr);
    case 47:
      return number(s ? &s->autoWrap : nullptr);
    case 48:
      // Two session fields hold this setting. Both are written, and MaskParity is the one read
      // back.
      if (put && s) s->stripParity = n;
      return number(s ? &s->MaskParity : nullptr);
    case 49:
      number(s ? &s->ScrollBack : nullptr);
      // The new line count is already in the ScrollBack field when sbinit() is called with it.
      if (put && s) sbinit(s, n);
      return S_OK;
    case 53:
      return number(&viewLogin_);
    case 54:
      return text(c_.m_modem, 256);
    case 55:
      return text(c_.m_modemConfig, 256);
    case 56:
      return number(s ? &s->vid.ChiseledLineDraw : nullptr);
    case 57:
      return number(s ? &s->vid.ChiseledSelection : nullptr);
    case 58:
      return number(s ? &s->vid.SolidLineDraw : nullptr);
    case 62:
      number(s ? &s->vid.NumLockOn : nullptr);
      // Only a non-zero value switches the lock on; writing 0 changes the session's field and
      // leaves the keyboard state alone.
      if (put && n) SetNumLockState(1);
      return S_OK;
    case 63:
      return number(s ? &s->BackspaceIsDelete : nullptr);
    case 72:  // ProtRev: set by index, read as the attribute itself
      if (!put) {
        result = Variant::fromLong(s ? static_cast<LONG>(s->protectedAttr) : 0);
        return S_OK;
      }
      // Indexes 2 and 4 both stand for bold, so a reader cannot tell which was written. An index
      // outside 0..4 keeps the old attribute.
      if (s && n >= 0 && n <= 4) s->protectedAttr = kProtRevAttr[n];
      modified();
      return S_OK;
    case 80:  // LDelay: the main client's cache; the server is not told
      if (!put) {
        result = Variant::fromLong(c_.m_pMainConn ? c_.m_pMainConn->GetLfDelay() : 0);
      } else if (c_.m_pMainConn) {
        c_.m_pMainConn->SetLfDelay(n);
        modified();
      }
      return S_OK;
    case 86: {
      PortGroup g = group();
      if (!put) return number(g.xon);
      *g.xon = n;
      if (g.client) {
        g.client->SetPropInt(PROP_SERIAL_XONXOFF, n);
        modified();
      }
      return S_OK;
    }
    case 87: {  // FingerPrint
      CRegistry reg;
      if (!put) {
        std::string fp;
        // A missing registry key or value reads as an empty text, not as an error.
        if (!reg.Open(kHostKeysKey) || !reg.Read("last_fp", fp)) fp.clear();
        result = Variant::fromText(fp);
        return S_OK;
      }
      // Accepting a key copies the last one seen under the name given.
      std::string name = arg->asText();
      std::vector<BYTE> key;
      // An empty name, a missing key or a failed read writes nothing, and the call still succeeds.
      // The copy goes into the same registry key that last_key was read from.
      if (!name.empty() && reg.Open(kHostKeysKey) && reg.Read("last_key", key))
        reg.Write(name, key.data(), static_cast<DWORD>(key.size()));
      modified();
      return S_OK;
    }
    case 88:
      return connInt(c_.m_proxyType, PROP_PROXY_TYPE);
    case 89:
      return connText(c_.m_proxyHost, PROP_PROXY_HOST);
    case 90:
      return connInt(c_.m_proxyPort, PROP_PROXY_PORT);
    case 91:
      return connText(c_.m_proxyUser, PROP_PROXY_USER);
    case 92:
      return connText(c_.m_proxyPassword, PROP_PROXY_PASSWORD, false);
    case 93:  // ProxyScheme: kept for the host data road, which runs it once connected
      if (put) {
        proxyScheme_ = arg->asText16();
        modified();
      } else {
        result = Variant::fromText16(proxyScheme_);
      }
      return S_OK;
    case 94:
      return connInt(c_.m_proxyGateway, PROP_PROXY_1705);
    case 96:
      return connInt(c_.m_waitForCall, PROP_TAPI_ANSWER);
    case 97:
      return connInt(c_.m_majorSSHVersion, PROP_SSH_1506);
    case 112:  // CaptureFlush: the flush bit of the capture flags
      if (!put) {
        result = Variant::fromBool(s && (s->captureFlags & 0x08));
      } else if (s) {
        // Only bit 0x08 changes, so the mode bits set by onCaptureMode() and by property 27
        // survive.
        s->captureFlags = n ? s->captureFlags | 0x08 : s->captureFlags & ~0x08;
      }
      if (put) modified();
      return S_OK;
    case 113:
      return number(s ? &s->vid.MBMode : nullptr, false);
    case 135:
      return number(s ? &s->CDelay : nullptr);
    case 136:  // VextendSize: the size while the extension is on, else 0
      if (!put) {
        result = Variant::fromLong(s && s->VextendSize > 0 ? s->vid.fontWidthSetting : 0);
      } else if (s) {
        // The flag holds the size itself, so readers of either meaning agree.
        s->VextendSize = n > 0 ? n : 0;
        s->vid.fontWidthSetting = n > 0 ? n : 0;
      }
      return S_OK;
    case 146:
      return number(s ? &s->vid.FontSmoothing : nullptr, false);
    case 155:  // DrawUrl: the base's value and the session's
      if (put && s) s->drawUrl = n;
      return number(&c_.m_drawUrl);
    case 165:
      if (!put) return number(s ? &s->StatusMode : nullptr);
      // A mode outside 0..2 keeps the old one without an error, though the control is marked
      // modified.
      if (s && n >= 0 && n <= 2) s->StatusMode = n;
      modified();
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT TeProperties::method(DISPID id, std::span<Variant> args, Variant &result) {
  // Missing arguments are no error: they read as an empty text or as 0, so a short argument list
  // still runs the method.
  auto text = [&](size_t i) { return i < args.size() ? args[i].asText() : std::string(); };
  // Key text is 8-bit: each character is taken as its low byte (Latin-1 letters stay one code).
  auto keyText = [&](size_t i) {
    std::string out;
    // The character U+00E9 becomes the single byte 0xE9. Above 0xFF the high byte is lost, so
    // U+0141 would become 0x41, the letter A.
    if (i < args.size())
      for (char16_t ch : args[i].asText16()) out += static_cast<char>(ch & 0xFF);
    return out;
  };
  auto number = [&](size_t i) { return i < args.size() ? static_cast<int>(args[i].asLong()) : 0; };
  auto answer = [&](int r) {
    result = Variant::fromLong(r);
    return S_OK;
  };
  TESession *s = c_.Session();
  switch (id) {
    case 175:
      return answer(DeleteFont(number(0)));
    case 176:
      return answer(AddFont(text(0), text(1), text(2), number(3)));
    case 178:
      return answer(LoadKeyboard(text(0), keyText(1)));
    case 179:
      return answer(SetEmOutCP(text(0), text(1)));
    case 180:
      return answer(SetEmInCP(text(0), text(1)));
    case 181:
      return answer(SetKbdCP(text(0), text(1)));
    case 182:
      return answer(SetVidCP(text(0), text(1)));
    case 184:
      return answer(SetFontCP(number(0), text(1), text(2)));
    case 194:
      result = Variant::fromText(GetFont(number(0)));
      return S_OK;
    case 196:
      return answer(SetAltCP(text(0), text(1), number(2)));
    case 197:
      return answer(SetDECSGCP(text(0), text(1)));
    case 198:
      return answer(SetDECMNCP(text(0), text(1)));
    case 199:
      return answer(SetVT100SGCP(text(0), text(1)));
    case 229: {  // SetDTRExit: as DropDTROnExit
      // Passing through property 17 keeps one path for the setting, so the selected port, its
      // client and the modified mark are handled as for a property put. Any non-zero argument
      // counts as 1.
      Variant v = Variant::fromLong(number(0) != 0);
      Variant ignored;
      return getSet(17, true, &v, ignored);
    }
    case 231:
      Xlat(number(0), number(1), number(2));
      return S_OK;
    case 232:
      SetKey(number(0), number(1), keyText(2));
      return S_OK;
    case 233:
      return answer(SetEmOutCPReset(text(0), text(1)));
    case 237:  // Quiet
      if (s) s->Quiet = number(0) != 0;
      result = Variant::fromBool(number(0) != 0);
      return S_OK;
    case 238:  // DCD: kept, read by nothing
      if (s) s->carrier = number(0) != 0;
      result = Variant::fromBool(number(0) != 0);
      return S_OK;
    case 239:
      result = Variant::fromText(GetKey(number(0)));
      return S_OK;
    case 240:
      return answer(SetEmInCPReset(text(0), text(1)));
    case 244:
      // This method and the next fill the SSH forwards table, and their first argument is the
      // property number. Values that are refused there still return S_OK to the host.
      SetPropString(number(0), text(1));
      return S_OK;
    case 245:
      SetPropInt(number(0), number(1));
      return S_OK;
    case 255:
      AddKeyMapping(keyText(0));
      return S_OK;
    case 280:
      c_.CopyScreenBitmap();
      return S_OK;
    case 281:
      c_.CopyScreenBitmapEx(number(0), number(1), number(2), number(3));
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
