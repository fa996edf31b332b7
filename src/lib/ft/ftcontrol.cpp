// The file-transfer control: its dispatch interface and events, property pushes to the
// protocol objects, the transfer methods and the end of a transfer.
#include "ft/ftcontrol.h"

#include <chrono>
#include <cstring>

#include "ft/ftengines.h"
#include "platform/draw/gdi.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/sysui.h"
#include "te/tecontrol/control/connclient.h"
#include "util/trace.h"

using plat::ctl::DispMember;
using plat::ctl::DispParam;
using plat::ctl::MemberKind;
using plat::ctl::PropForm;
using plat::ctl::Variant;

// The five ids differ only in the last digit of their first field, F5 to F9. Hosts find the
// control by these values, so they have to stay as they are.
const GUID LIBID_ZELFTLib = {0xC451F4F5, 0xA7A3, 0x11D1, {0xB1, 0x46, 0x00, 0x20, 0x18, 0x29, 0x1C, 0xED}};
const IID DIID__DZelFT = {0xC451F4F6, 0xA7A3, 0x11D1, {0xB1, 0x46, 0x00, 0x20, 0x18, 0x29, 0x1C, 0xED}};
const IID DIID__DZelFTEvents = {0xC451F4F7, 0xA7A3, 0x11D1, {0xB1, 0x46, 0x00, 0x20, 0x18, 0x29, 0x1C, 0xED}};
const CLSID CLSID_ZelFT = {0xC451F4F8, 0xA7A3, 0x11D1, {0xB1, 0x46, 0x00, 0x20, 0x18, 0x29, 0x1C, 0xED}};
const CLSID CLSID_ZelFTPropPage = {0xC451F4F9, 0xA7A3, 0x11D1, {0xB1, 0x46, 0x00, 0x20, 0x18, 0x29, 0x1C, 0xED}};

namespace {

// The order of the parameters is the contract: invokeMember reads the arguments by position, so
// the first text here becomes the first argument of Receive, Send or Get.
constexpr DispParam kTwoTexts1[] = {{"LocalDestDir", VT_BSTR}, {"RemoteFileSpec", VT_BSTR}};
constexpr DispParam kTwoTexts2[] = {{"LocalFileSpec", VT_BSTR}, {"RemoteDestDir", VT_BSTR}};
constexpr DispParam kTwoTexts3[] = {{"FileList", VT_BSTR}, {"RemoteDir", VT_BSTR}};
constexpr DispParam kStatusCode[] = {{"nStatusCode", VT_I4}};
constexpr DispParam kWindow[] = {{"hWnd", VT_I4}};

// Every property is declared readable and writable, even the ones for which invokeMember refuses a
// put (members 38 to 42).
#define FT_PROP(id, name, type) {id, name, MemberKind::Property, type, PropForm::GetSet, {}}

// The ids are the case labels of invokeMember, so a new member needs a row here and a case there.
// A property that the protocol objects use also needs its setter in ApplyProperties, or an object
// made later would not get it.
constexpr DispMember kMembers[] = {
    FT_PROP(1, "Protocol", VT_BSTR),
    FT_PROP(2, "HostName", VT_BSTR),
    FT_PROP(3, "UserName", VT_BSTR),
    FT_PROP(4, "Password", VT_BSTR),
    FT_PROP(5, "Separator", VT_BSTR),
    // Named Flags here and Flag in the type information; both are member 6.
    FT_PROP(6, "Flags", VT_I4),
    FT_PROP(6, "Flag", VT_I4),
    FT_PROP(7, "TapFile", VT_BSTR),
    FT_PROP(8, "Retries", VT_I4),
    FT_PROP(9, "SendTimeout", VT_I4),
    FT_PROP(10, "RcvTimeout", VT_I4),
    FT_PROP(11, "Restart", VT_BOOL),
    FT_PROP(12, "Compress", VT_BOOL),
    FT_PROP(13, "AddEOF", VT_BOOL),
    FT_PROP(14, "FileConversion", VT_BOOL),
    FT_PROP(15, "ToUpper", VT_BOOL),
    FT_PROP(16, "AltCheck", VT_BOOL),
    FT_PROP(17, "EscControl", VT_BOOL),
    FT_PROP(18, "Esc8Bit", VT_BOOL),
    FT_PROP(19, "BlockSize", VT_I4),
    FT_PROP(20, "WindowPacketSize", VT_I4),
    FT_PROP(21, "ReceiveSync", VT_BOOL),
    FT_PROP(22, "KermitEcho", VT_BOOL),
    FT_PROP(23, "KermitEOL", VT_I4),
    FT_PROP(24, "HandshakeTimeout", VT_I4),
    FT_PROP(25, "IdleTime", VT_I4),
    FT_PROP(26, "AsciiSendChar", VT_I4),
    FT_PROP(27, "AsciiLineDelay", VT_I4),
    FT_PROP(28, "ExternalXferString", VT_BSTR),
    FT_PROP(29, "ExternalGetString", VT_BSTR),
    FT_PROP(30, "EmailAddress", VT_BSTR),
    FT_PROP(31, "EmailSubject", VT_BSTR),
    FT_PROP(32, "CommLink", VT_BSTR),
    FT_PROP(33, "Mode", VT_BSTR),
    FT_PROP(34, "Recurse", VT_BOOL),
    FT_PROP(35, "LaunchRegisteredApp", VT_BOOL),
    FT_PROP(36, "Sync", VT_BOOL),
    FT_PROP(37, "Fillchar", VT_I2),
    FT_PROP(38, "FileList", VT_BSTR),
    FT_PROP(39, "RemoteDir", VT_BSTR),
    FT_PROP(40, "Status", VT_BSTR),
    FT_PROP(41, "Progress", VT_I2),
    FT_PROP(42, "Error", VT_I4),
    FT_PROP(43, "ZMODEM32", VT_BOOL),
    FT_PROP(44, "TraceMask", VT_I4),
    FT_PROP(45, "TraceRoute", VT_I4),
    FT_PROP(46, "TraceFilename", VT_BSTR),
    FT_PROP(47, "Passive", VT_BOOL),
    {48, "Receive", MemberKind::Method, VT_I4, PropForm::None, kTwoTexts1},
    {49, "Send", MemberKind::Method, VT_I4, PropForm::None, kTwoTexts2},
    {50, "Close", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {51, "ShowStatusString", MemberKind::Method, VT_EMPTY, PropForm::None, kStatusCode},
    {52, "SetUpdateWindow", MemberKind::Method, VT_EMPTY, PropForm::None, kWindow},
    {53, "Abort", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {54, "GetUpdateWindow", MemberKind::Method, VT_I4, PropForm::None, {}},
    {55, "Get", MemberKind::Method, VT_I4, PropForm::None, kTwoTexts3},
    {-552, "AboutBox", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
};

#undef FT_PROP

constexpr DispMember kEvents[] = {
    {EV_StartBatchSend, "StartBatchSend", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {EV_StartBatchReceive, "StartBatchReceive", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {EV_StartFileSend, "StartFileSend", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {EV_StartFileReceive, "StartFileReceive", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {EV_EndBatchSend, "EndBatchSend", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {EV_EndBatchReceive, "EndBatchReceive", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {EV_EndFileSend, "EndFileSend", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
    {EV_EndFileReceive, "EndFileReceive", MemberKind::Event, VT_EMPTY, PropForm::None, {}},
};

// The step through uint32_t stops sign extension. With 64-bit pointers a LONG with its top bit
// set, such as 0x80000010, becomes the handle 0x0000000080000010 and not 0xFFFFFFFF80000010.
// longFromWindow keeps the low 32 bits, so the pair gives a handle back unchanged only if it fits
// in 32 bits.
HWND windowFromLong(LONG v) { return reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<uint32_t>(v))); }
LONG longFromWindow(HWND h) { return static_cast<LONG>(reinterpret_cast<intptr_t>(h)); }

// Protocol names in the order they are compared.
struct NameRow {
  const char *name;
  int id;
};
// The names must be upper case, since sameNoCase raises only the other side. Each id is also the
// index of the protocol's slot in m_objects. MODEM7 is a second name for XMODEM-CRC, so both use
// the same object.
constexpr NameRow kNames[] = {{"FTP", FT_FTP},         {"ASCII", FT_ASCII},     {"COMPSRVB", FT_COMPSRVB},
                              {"EXTERN", FT_EXTERN},   {"HTTP", FT_HTTP},       {"KERMIT", FT_KERMIT},
                              {"EMAIL", FT_EMAIL},     {"LINE", FT_LINE},       {"XMODEM", FT_XMODEM},
                              {"XMODEM-CRC", FT_XMODEMCRC}, {"YMODEM", FT_YMODEM}, {"ZMODEM", FT_ZMODEM},
                              {"WEXOCRC", FT_WEXOCRC}, {"WWEXOCRC", FT_WWEXOCRC}, {"MODEM7", FT_XMODEMCRC}};

// Raises only the letters a to z of the first text, without regard to the locale, and compares
// with b as it stands. "ftp" matches "FTP" because 'f' (102) less 32 is 'F' (70). The lengths must
// agree, so "XMODEM" does not match "XMODEM-CRC".
bool sameNoCase(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? a[i] - 32 : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

const plat::ctl::DispatchTable &ZelFTMemberTable() {
  static const plat::ctl::DispatchTable t{kMembers};
  return t;
}

const plat::ctl::DispatchTable &ZelFTEventTable() {
  static const plat::ctl::DispatchTable t{kEvents};
  return t;
}

// The control's own codes have the top bit set and are negative as LONG: 0xf0000101 arrives as
// -268435199. The switch therefore works on the unsigned value. Any code without a row, including
// a plain errno value, gives "Unknown Failure".
const char *FTresultText(LONG code) {
  switch (static_cast<uint32_t>(code)) {
    case 0: return "Successful";
    case 0xf0000101: return "Invalid protocol";
    case 0xf0000102: return "Invalid file list";
    case 0xf0000103: return "Invalid destination directory";
    case 0xf0000104: return "Invalid host name";
    case 0xf0000105: return "Invalid user name";
    case 0xf0000106: return "Invalid password";
    case 0xf0000107: return "Memory allocation error";
    case 0xf0000108: return "Invalid tapfile";
    default: return "Unknown Failure";
  }
}

CZelFTCtrl::CZelFTCtrl() : Control(ZelFTMemberTable(), ZelFTEventTable()) {}

// The order matters: a worker still running uses a context inside one of the objects, so it is
// told to stop and is joined before the objects go. A std::thread that is destroyed while joinable
// would also end the whole process.
CZelFTCtrl::~CZelFTCtrl() {
  Abort();
  JoinWorker();
  for (auto &o : m_objects) o.reset();
}

// Gives the slot of a protocol name, or -1 for an empty or unknown one. A failed lookup also
// writes FTE_PROTOCOL to m_error, even when the caller only wanted to see whether an object
// exists; a successful one leaves m_error alone.
int CZelFTCtrl::ProtocolFromName(const std::string &name) {
  if (!name.empty())
    for (const NameRow &r : kNames)
      if (sameNoCase(name, r.name)) return r.id;
  m_error = FTE_PROTOCOL;
  return -1;
}

// The range check turns the -1 of a failed ProtocolFromName into null, so callers can chain the
// two calls. Null also means that the protocol has no object yet.
CFTBase *CZelFTCtrl::GetProtocolObject(int id) const {
  return id >= 0 && id < static_cast<int>(m_objects.size()) ? m_objects[static_cast<size_t>(id)].get() : nullptr;
}

// Makes the object of the current protocol on first use and keeps it in its slot until Close or
// the control's end. An object that exists is returned as it is, without a new ApplyProperties or
// Validate. On failure the result is -1 and m_error holds the reason.
int CZelFTCtrl::CreateProtocolObject() {
  const int id = ProtocolFromName(m_protocol);
  if (id < 0) return -1;
  auto &slot = m_objects[static_cast<size_t>(id)];
  if (slot) return id;
  slot = FTcreateProtocolObject(id);
  if (!slot) {
    m_error = FTE_MEMORY;
    return -1;
  }
  ApplyProperties(slot.get(), id);
  // Validate gives 0 or the error code. A rejected object is not kept: once the host has corrected
  // the property, the next transfer builds a new one from the current fields and checks it again.
  if (const int v = slot->Validate()) {
    slot.reset();
    m_error = v;
    return -1;
  }
  return id;
}

// Brings a new object up to date with everything the host has set so far, since Push reaches only
// an object that already exists. The Sync and trace properties are absent because the control uses
// them itself.
void CZelFTCtrl::ApplyProperties(CFTBase *o, int id) {
  o->SetAddEOF(m_addEOF);
  o->SetAltCheck(m_altCheck);
  o->SetAsciiLineDelay(m_asciiLineDelay);
  o->SetAsciiSendChar(m_asciiSendChar);
  o->SetBlockSize(m_blockSize);
  o->SetCommLink(m_commLink);
  o->SetLaunchRegisteredApp(m_launch);
  o->SetCompress(m_compress);
  o->SetEmailAddress(m_emailAddress);
  o->SetEmailSubject(m_emailSubject);
  o->SetEsc8Bit(m_esc8Bit);
  o->SetEscControl(m_escControl);
  o->SetExternalGetString(m_externalGet);
  o->SetExternalXferString(m_externalXfer);
  o->SetFileConversion(m_fileConversion);
  o->SetFlags(m_flags);
  o->SetHandshakeTimeout(m_handshakeTimeout);
  o->SetHostName(m_hostName);
  o->SetIdleTime(m_idleTime);
  o->SetKermitEcho(m_kermitEcho);
  o->SetKermitEOL(m_kermitEOL);
  o->SetMode(m_mode);
  o->SetPassword(m_password);
  o->SetProtocol(id);
  o->SetRcvTimeout(m_rcvTimeout);
  o->SetReceiveSync(m_receiveSync);
  o->SetRecurse(m_recurse);
  o->SetRestart(m_restart);
  o->SetRetries(m_retries);
  o->SetSendTimeout(m_sendTimeout);
  o->SetSeparator(m_separator);
  o->SetTapFile(m_tapFile);
  o->SetToUpper(m_toUpper);
  o->SetUserName(m_userName);
  o->SetWindowPacketSize(m_windowPacketSize);
  o->SetFillchar(m_fillchar);
  o->SetZMODEM32(m_zmodem32);
  o->SetPassive(m_passive);
}

// Hands one changed property to the object of the current protocol. If there is none yet, the
// field alone keeps the value and ApplyProperties delivers it when the object is made. The name
// lookup has its usual side effect: a property set while Protocol is empty or unknown leaves
// FTE_PROTOCOL in m_error.
template <class F>
void CZelFTCtrl::Push(F &&apply) {
  if (CFTBase *o = GetProtocolObject(ProtocolFromName(m_protocol))) apply(o);
  setModified();
}

// The one entry for the members a host calls by id. Methods are dealt with first; for properties
// the DISPATCH_PROPERTYPUT flag tells a put from a get, and a put expects its value in args[0].
HRESULT CZelFTCtrl::invokeMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  if (m.kind == MemberKind::Method) {
    // An argument that was left out counts as an empty text; the numeric methods below use 0 in
    // the same way.
    auto text = [&](size_t i) { return i < args.size() ? args[i].asText() : std::string(); };
    switch (m.id) {
      case 48: result = Variant::fromLong(Receive(text(0), text(1))); return S_OK;
      case 49: result = Variant::fromLong(Send(text(0), text(1))); return S_OK;
      case 50: Close(); return S_OK;
      case 51: ShowStatusString(args.empty() ? 0 : args[0].asLong()); return S_OK;
      case 52: SetUpdateWindow(windowFromLong(args.empty() ? 0 : args[0].asLong())); return S_OK;
      case 53: Abort(); return S_OK;
      case 54: result = Variant::fromLong(longFromWindow(GetUpdateWindow())); return S_OK;
      case 55: result = Variant::fromLong(Get(text(0), text(1))); return S_OK;
      case -552: AboutBox(); return S_OK;
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }
  if (m.kind != MemberKind::Property) return DISP_E_MEMBERNOTFOUND;

  // The three helpers share one pattern: a get answers from the control's field without asking the
  // protocol object, and a put stores the field first and then pushes it. Capturing by reference
  // works because Push calls the function before it returns.
  auto textProp = [&](std::string &field, auto apply) {
    if (!put) {
      result = Variant::fromText(field);
      return;
    }
    field = args[0].asText();
    Push([&](CFTBase *o) { apply(o, field); });
  };
  auto longProp = [&](LONG &field, auto apply) {
    if (!put) {
      result = Variant::fromLong(field);
      return;
    }
    field = args[0].asLong();
    Push([&](CFTBase *o) { apply(o, static_cast<int>(field)); });
  };
  // The protocol objects take switches as int, so true is passed as 1 and false as 0.
  auto boolProp = [&](bool &field, auto apply) {
    if (!put) {
      result = Variant::fromBool(field);
      return;
    }
    field = args[0].asBool();
    Push([&](CFTBase *o) { apply(o, field ? 1 : 0); });
  };
  // For values that only the control itself changes: a put is refused and leaves the result
  // untouched.
  auto readOnly = [&](Variant v) {
    if (put) return CTL_E_SETNOTSUPPORTED;
    result = std::move(v);
    return S_OK;
  };

  switch (m.id) {
    case 1:
      if (!put) {
        result = Variant::fromText(m_protocol);
      } else {
        // The name is stored even if no protocol matches. The put still returns S_OK, and the
        // mistake shows in the Error property and in the code that the next Send or Receive
        // returns.
        m_protocol = args[0].asText();
        const int id = ProtocolFromName(m_protocol);
        if (CFTBase *o = GetProtocolObject(id)) o->SetProtocol(id);
        setModified();
      }
      return S_OK;
    case 2: textProp(m_hostName, [](CFTBase *o, const std::string &v) { o->SetHostName(v); }); return S_OK;
    case 3: textProp(m_userName, [](CFTBase *o, const std::string &v) { o->SetUserName(v); }); return S_OK;
    case 4: textProp(m_password, [](CFTBase *o, const std::string &v) { o->SetPassword(v); }); return S_OK;
    case 5: textProp(m_separator, [](CFTBase *o, const std::string &v) { o->SetSeparator(v); }); return S_OK;
    case 6: longProp(m_flags, [](CFTBase *o, int v) { o->SetFlags(v); }); return S_OK;
    case 7: textProp(m_tapFile, [](CFTBase *o, const std::string &v) { o->SetTapFile(v); }); return S_OK;
    case 8: longProp(m_retries, [](CFTBase *o, int v) { o->SetRetries(v); }); return S_OK;
    case 9: longProp(m_sendTimeout, [](CFTBase *o, int v) { o->SetSendTimeout(v); }); return S_OK;
    case 10: longProp(m_rcvTimeout, [](CFTBase *o, int v) { o->SetRcvTimeout(v); }); return S_OK;
    case 11: boolProp(m_restart, [](CFTBase *o, int v) { o->SetRestart(v); }); return S_OK;
    case 12: boolProp(m_compress, [](CFTBase *o, int v) { o->SetCompress(v); }); return S_OK;
    case 13: boolProp(m_addEOF, [](CFTBase *o, int v) { o->SetAddEOF(v); }); return S_OK;
    case 14: boolProp(m_fileConversion, [](CFTBase *o, int v) { o->SetFileConversion(v); }); return S_OK;
    case 15: boolProp(m_toUpper, [](CFTBase *o, int v) { o->SetToUpper(v); }); return S_OK;
    case 16: boolProp(m_altCheck, [](CFTBase *o, int v) { o->SetAltCheck(v); }); return S_OK;
    case 17: boolProp(m_escControl, [](CFTBase *o, int v) { o->SetEscControl(v); }); return S_OK;
    case 18: boolProp(m_esc8Bit, [](CFTBase *o, int v) { o->SetEsc8Bit(v); }); return S_OK;
    case 19: longProp(m_blockSize, [](CFTBase *o, int v) { o->SetBlockSize(v); }); return S_OK;
    case 20: longProp(m_windowPacketSize, [](CFTBase *o, int v) { o->SetWindowPacketSize(v); }); return S_OK;
    case 21: boolProp(m_receiveSync, [](CFTBase *o, int v) { o->SetReceiveSync(v); }); return S_OK;
    case 22: boolProp(m_kermitEcho, [](CFTBase *o, int v) { o->SetKermitEcho(v); }); return S_OK;
    case 23: longProp(m_kermitEOL, [](CFTBase *o, int v) { o->SetKermitEOL(v); }); return S_OK;
    case 24: longProp(m_handshakeTimeout, [](CFTBase *o, int v) { o->SetHandshakeTimeout(v); }); return S_OK;
    case 25: longProp(m_idleTime, [](CFTBase *o, int v) { o->SetIdleTime(v); }); return S_OK;
    case 26: longProp(m_asciiSendChar, [](CFTBase *o, int v) { o->SetAsciiSendChar(v); }); return S_OK;
    case 27: longProp(m_asciiLineDelay, [](CFTBase *o, int v) { o->SetAsciiLineDelay(v); }); return S_OK;
    case 28: textProp(m_externalXfer, [](CFTBase *o, const std::string &v) { o->SetExternalXferString(v); }); return S_OK;
    case 29: textProp(m_externalGet, [](CFTBase *o, const std::string &v) { o->SetExternalGetString(v); }); return S_OK;
    case 30: textProp(m_emailAddress, [](CFTBase *o, const std::string &v) { o->SetEmailAddress(v); }); return S_OK;
    case 31: textProp(m_emailSubject, [](CFTBase *o, const std::string &v) { o->SetEmailSubject(v); }); return S_OK;
    case 32: textProp(m_commLink, [](CFTBase *o, const std::string &v) { o->SetCommLink(v); }); return S_OK;
    case 33:
      if (!put) {
        result = Variant::fromText(m_mode);
      } else {
        const std::string v = args[0].asText();
        // The field keeps only "a" or "b", decided by a lower-case first letter: "ascii" gives
        // "a", while "Ascii", "binary" and an empty text give "b". An existing object is handed
        // the text as the host wrote it; one made later gets the single letter.
        m_mode = !v.empty() && v[0] == 'a' ? "a" : "b";
        Push([&](CFTBase *o) { o->SetMode(v); });
      }
      return S_OK;
    case 34: boolProp(m_recurse, [](CFTBase *o, int v) { o->SetRecurse(v); }); return S_OK;
    case 35: boolProp(m_launch, [](CFTBase *o, int v) { o->SetLaunchRegisteredApp(v); }); return S_OK;
    // Sync is read by StartTransfer alone, so it is neither pushed to an object nor marks the
    // control as modified.
    case 36:
      if (put)
        m_sync = args[0].asBool();
      else
        result = Variant::fromBool(m_sync);
      return S_OK;
    case 37:
      if (!put) {
        result = Variant::fromShort(m_fillchar);
      } else {
        // Only the low 16 bits are kept: 65568 is stored as 32.
        m_fillchar = static_cast<int16_t>(args[0].asLong());
        Push([&](CFTBase *o) { o->SetFillchar(m_fillchar); });
      }
      return S_OK;
    case 38: return readOnly(Variant::fromText(m_fileList));
    case 39: return readOnly(Variant::fromText(m_remoteDir));
    case 40: return readOnly(Variant::fromText(m_status));
    case 41: return readOnly(Variant::fromShort(0));
    case 42: return readOnly(Variant::fromLong(m_error));
    case 43: boolProp(m_zmodem32, [](CFTBase *o, int v) { o->SetZMODEM32(v); }); return S_OK;
    // The trace properties go straight to the trace functions and take effect at once, whichever
    // protocol is selected.
    case 44:
      if (!put) {
        result = Variant::fromLong(m_traceMask);
      } else {
        m_traceMask = args[0].asLong();
        TraceSetMask(m_traceMask);
      }
      return S_OK;
    case 45:
      if (!put) {
        result = Variant::fromLong(m_traceRoute);
      } else {
        m_traceRoute = args[0].asLong();
        TraceSetRoute(m_traceRoute);
      }
      return S_OK;
    case 46:
      if (!put) {
        result = Variant::fromText(m_traceFilename);
      } else {
        m_traceFilename = args[0].asText();
        TraceSetFile(m_traceFilename.c_str());
      }
      return S_OK;
    case 47: boolProp(m_passive, [](CFTBase *o, int v) { o->SetPassive(v); }); return S_OK;
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

// ---- transfers ----

LONG CZelFTCtrl::Send(const std::string &localFileSpec, const std::string &remoteDestDir) {
  return StartTransfer(Kind::Send, localFileSpec, remoteDestDir);
}

LONG CZelFTCtrl::Receive(const std::string &localDestDir, const std::string &remoteFileSpec) {
  return StartTransfer(Kind::Receive, localDestDir, remoteFileSpec);
}

LONG CZelFTCtrl::Get(const std::string &fileList, const std::string &remoteDir) {
  // The get flag stays: every later Receive of this control runs as Get.
  m_getFlag = true;
  // Get runs as a receive with the file list in the place where Receive passes the local
  // directory, and the remote directory in the place of the remote file specification.
  return StartTransfer(Kind::Receive, fileList, remoteDir);
}

LONG CZelFTCtrl::StartTransfer(Kind kind, const std::string &first, const std::string &second) {
  // One transfer at a time: a second would share the engine context and the file list of the
  // one that runs.
  if (m_running) return E_FAIL;
  // A worker that has ended by itself is still joinable, and assigning a new thread to m_worker in
  // that state would terminate the process.
  JoinWorker();
  {
    std::lock_guard g(m_lock);
    m_fileList = first;
    m_remoteDir = second;
  }
  const int id = CreateProtocolObject();
  // ProtocolFromName or CreateProtocolObject has just set m_error to the reason.
  if (id < 0) return m_error;
  CFTBase *object = GetProtocolObject(id);
  fireEvent(kind == Kind::Send ? EV_StartBatchSend : EV_StartBatchReceive);
  // Set for every transfer, since CreateProtocolObject returns an existing object without applying
  // the properties again. The link has to be known before AttachConnection is called.
  object->SetCommLink(m_commLink);
  object->SetUpdateWindow(m_updateWindow);
  const bool attached = object->AttachConnection();
  FTinitlist(object->GetContext(), first.c_str(), kind == Kind::Send ? 2 : 0);
  // FTP alone goes on without an attached connection; every other protocol stops here, before a
  // worker exists.
  if (!attached && id != FT_FTP) return E_FAIL;
  FTCTX *ctx = object->GetContext();
  ctx->conn = object->Connection();
  {
    // The four values change together under the lock, so TakeTransfer and Abort see them as one
    // set. They must be in place before the thread starts, because the worker fetches its
    // arguments from here.
    std::lock_guard g(m_lock);
    m_current = ctx;
    m_first = first;
    m_second = second;
    m_currentProtocol = id;
  }
  if (kind == Kind::Receive) m_error = 0;
  // The flags are set before the thread is created: a short transfer can reach WorkerEnded before
  // the assignment to m_worker is done, and resetting them afterwards would wipe out its
  // m_finished and leave JoinWorker waiting for good.
  m_endWait = false;
  m_running = true;
  m_finished = false;
  m_workerStarted = true;
  m_worker = std::thread([this, kind] { kind == Kind::Send ? SendThread() : ReceiveThread(); });
  // Even with Sync on, S_OK says that the transfer was started, not that it succeeded.
  if (m_sync) WaitForEnd();
  return S_OK;
}

// Holds a synchronous Send or Receive until m_endWait is set, by the end message or by Abort. It
// runs the message loop meanwhile, since the end message has to be delivered on this same thread.
void CZelFTCtrl::WaitForEnd() {
  if (!hwnd()) {
    // Without a window no end message can come: the worker itself is waited for.
    JoinWorker();
    m_endWait = true;
    return;
  }
  // A quit request leaves the wait at once, with the worker possibly still running; it is then
  // joined by the next transfer, Close or the destructor.
  while (!m_endWait)
    if (plat::runLoopUntil([&] { return m_endWait; }, -1) == plat::LoopEnd::Quit) return;
}

// Waits for the worker without blocking the thread's messages. PeekMessage lets messages sent from
// another thread be handled, so a worker that waits for an answer from a window of this thread can
// go on; a plain join would leave both waiting for each other. PM_NOREMOVE keeps posted messages
// in the queue for the normal loop.
void CZelFTCtrl::JoinWorker() {
  if (!m_worker.joinable()) return;
  while (!m_finished) {
    MSG m;
    PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
    if (!m_finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // m_finished is set near the end of the worker, so this join has little left to wait for.
  m_worker.join();
}

// Last step of a worker, and the order counts. m_running is cleared before the message is posted,
// so that a host which starts the next transfer from its end event is not refused. m_finished lets
// JoinWorker go on. The message moves the end event over to the window's thread.
void CZelFTCtrl::WorkerEnded(UINT endMessage) {
  m_running = false;
  m_finished = true;
  PostMessage(hwnd(), endMessage, 0, 0);
}

// Stops any transfer and drops the object of the current protocol; the next transfer then builds a
// new one from the fields. With an empty Protocol every object goes. With an unknown name the
// transfer is stopped but no object is dropped.
void CZelFTCtrl::Close() {
  const int id = ProtocolFromName(m_protocol);
  if (m_running) {
    // The worker uses the context that is about to go: it is stopped and waited for first.
    Abort();
  }
  JoinWorker();
  m_running = false;
  auto drop = [&](std::unique_ptr<CFTBase> &o) {
    if (!o) return;
    {
      std::lock_guard g(m_lock);
      // Cleared under the lock before the object is destroyed, so that a later Abort finds null
      // instead of a context that no longer exists.
      if (m_current == o->GetContext()) m_current = nullptr;
    }
    o->DetachConnection();
    o.reset();
  };
  if (id >= 0) {
    drop(m_objects[static_cast<size_t>(id)]);
  } else if (m_protocol.empty()) {
    for (auto &o : m_objects) drop(o);
  }
}

// Asks the current transfer to stop and returns without waiting; callers that need the worker gone
// call JoinWorker next. FTP is stopped by a flag in its context, the other protocols through their
// connection. With nothing to stop, it only releases a synchronous wait.
void CZelFTCtrl::Abort() {
  FTCTX *ctx = nullptr;
  int protocol = -1;
  {
    std::lock_guard g(m_lock);
    ctx = m_current;
    protocol = m_currentProtocol;
  }
  if (ctx && ctx->conn) {
    if (protocol == FT_FTP)
      ctx->ftpabort = 1;
    else
      ctx->conn->Abort();
  } else {
    // FTP may run without a connection, as StartTransfer allows, and its flag works all the same.
    if (protocol == FT_FTP && ctx) {
      ctx->ftpabort = 1;
    } else {
      m_endWait = true;
      return;
    }
  }
  // If no worker was ever started, no end message will come to release the wait, so it is released
  // here.
  if (!m_workerStarted) m_endWait = true;
}

// Explains a code in two ways: FTresultText for the control's own codes and strerror for values
// from 1 to 133. Code 2 thus shows "Unknown Failure" together with the system's text for errno 2.
void CZelFTCtrl::ShowStatusString(LONG code) {
  const char *text = FTresultText(code);
  std::string system;
  if (code > 0 && code < 134) system = std::strerror(static_cast<int>(code));
  char line[512];
  // Text beyond 511 characters is cut. The line is also kept as the value of the Status property.
  std::snprintf(line, sizeof line, "ZelFT Status = %s\n, System text = %s", text, system.c_str());
  m_status = line;
  MessageBoxA(hwnd(), line, "ZelFT", MB_OK | MB_ICONWARNING);
}

void CZelFTCtrl::AboutBox() {
  MessageBoxA(hwnd(), "ZelFT file-transfer control\nVersion 1.0", "About ZelFT", MB_OK | MB_ICONINFORMATION);
}

// Runs on the window's thread, so the host gets its end events there and not on the worker.
LRESULT CZelFTCtrl::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_FT_ENDSEND || msg == WM_FT_ENDRECEIVE) {
    // The worker posts this as its last act; it is joined by the next transfer, Close or the
    // control's end (a transfer started meanwhile may already be running).
    fireEvent(msg == WM_FT_ENDSEND ? EV_EndBatchSend : EV_EndBatchReceive);
    // Set only after the event has been fired, so a synchronous Send or Receive returns once the
    // host has handled its end event.
    m_endWait = true;
    return 0;
  }
  if (msg == WM_PAINT) {
    // The control has no face of its own: a white field with an ellipse in it.
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd(), &ps);
    RECT r{};
    GetClientRect(hwnd(), &r);
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // The ellipse is filled with the same white as the field, so only its outline shows. The old
    // brush goes back before EndPaint; stock brushes need no deletion.
    HGDIOBJ old = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    Ellipse(dc, r.left, r.top, r.right, r.bottom);
    SelectObject(dc, old);
    EndPaint(hwnd(), &ps);
    return 0;
  }
  return Control::onMessage(msg, wParam, lParam);
}

// ---- the workers' side ----

void CZelFTCtrl::ApplyTraceSettings() {
  // Sets the trace up again from the control's fields. An empty file name leaves the current trace
  // file alone, unlike a put of TraceFilename, which passes an empty name on.
  TraceSetMask(m_traceMask);
  TraceSetRoute(m_traceRoute);
  if (!m_traceFilename.empty()) TraceSetFile(m_traceFilename.c_str());
}

// Gives the worker its own copies of the texts, so it needs no lock while it runs. The context is
// only borrowed: it belongs to the protocol object, which Close and the destructor keep until the
// worker is joined.
void CZelFTCtrl::TakeTransfer(std::string &first, std::string &second, FTCTX *&ctx, int &protocol) {
  std::lock_guard g(m_lock);
  first = m_first;
  second = m_second;
  ctx = m_current;
  protocol = m_currentProtocol;
}

// An engine that reports no error but moved no file has still failed. With nfiles 0 and result 0,
// as AsciiSend leaves them when the file cannot be opened, this gives FTE_UNKNOWN; nfiles 3 and
// result 0 give 0, and nfiles 0 and result 2 give 2.
LONG CZelFTCtrl::EngineError(const FTCTX *ctx) { return ctx->nfiles || ctx->result ? ctx->result : FTE_UNKNOWN; }
