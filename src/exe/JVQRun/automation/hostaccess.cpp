// The host-access objects: a session object bound by name or to the current session, and the
// operator information area and presentation space made from it, which capture its control at
// the moment they are made and never use their parent afterwards.
#include <cstdlib>

#include "exe/JVQRun/automation/objects.h"
#include "platform/com/bstr.h"
#include "util/trace.h"

namespace bv::automation {

using plat::ctl::DispParam;
using plat::ctl::MemberKind;
using plat::ctl::PropForm;

// A class id is what clients create the object by; the three interface ids below are what
// QueryInterface compares with. All four are part of the contract with client programs.
const CLSID CLSID_autECLSession = {0x3451673E, 0x7618, 0x46A4, {0xBF, 0x50, 0x4E, 0x4F, 0x45, 0xEC, 0xE8, 0x9A}};
const IID IID_IautECLSession = {0x4A73436D, 0x35FB, 0x4E95, {0xB2, 0xAF, 0x7E, 0xB8, 0x4B, 0x87, 0x56, 0xE4}};
const IID IID_IautECLOIA = {0x8489FF25, 0xD920, 0x4B1E, {0x9D, 0x27, 0x76, 0xD2, 0xD9, 0x8D, 0x05, 0xE6}};
const IID IID_IautECLPS = {0x87CF2E2A, 0x00D7, 0x41F0, {0x98, 0x5E, 0xA2, 0x22, 0xD7, 0x87, 0x99, 0x7A}};

namespace {

constexpr VARTYPE VV = VT_VARIANT;

constexpr DispParam kName[] = {{"connectionName", VT_BSTR}};
const DispMember kSession[] = {
    {0, "autECLOIA", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {1, "autECLPS", MemberKind::Property, VT_DISPATCH, PropForm::GetSet, {}},
    {2, "SetConnectionByName", MemberKind::Method, VT_EMPTY, PropForm::None, kName},
    {3, "SelectActiveSession", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
};

// Declared as a variant so that it may be left out; Invoke refuses a call that lacks an argument
// of a fixed type.
constexpr DispParam kTimeout[] = {{"timeout", VV}};
const DispMember kOIA[] = {
    {0, "WaitForInputReady", MemberKind::Method, VT_EMPTY, PropForm::None, kTimeout},
    {1, "WaitForAppAvailable", MemberKind::Method, VT_EMPTY, PropForm::None, kTimeout},
};

constexpr DispParam kKeys[] = {{"keys", VT_BSTR}};
constexpr DispParam kDelay[] = {{"delay", VT_I4}};
constexpr DispParam kWaitForCursor[] = {{"Row", VV}, {"Col", VV}, {"timeout", VV}, {"bWaitForIr", VV}};
constexpr DispParam kWaitForAttrib[] = {{"Row", VV},   {"Col", VV},     {"WaitData", VV},  {"MaskData", VV},
                                        {"Plane", VV}, {"timeout", VV}, {"bWaitForIr", VV}};
const DispMember kPS[] = {
    {0, "SendKeys", MemberKind::Method, VT_I4, PropForm::None, kKeys},
    {1, "Wait", MemberKind::Method, VT_I4, PropForm::None, kDelay},
    {2, "WaitForCursor", MemberKind::Method, VT_I4, PropForm::None, kWaitForCursor},
    {3, "WaitForAttrib", MemberKind::Method, VT_I4, PropForm::None, kWaitForAttrib},
};

const DispatchTable kSessionTable(kSession);
const DispatchTable kOIATable(kOIA);
const DispatchTable kPSTable(kPS);

// The session is not held, so this object may outlive it and must not follow its parent pointers.
// That is why its table offers neither Parent nor Application.
class AutECLOIA : public ComBase {
 public:
  explicit AutECLOIA(ComBase *session) : ComBase(kOIATable, IID_IautECLOIA) { initializeParent(session, false); }

 protected:
  HRESULT member(const DispMember &m, WORD, std::span<Variant> args, Variant &) override {
    // Without a control the wait returns at once and still reports success.
    if (!m_pControl) return S_OK;
    DISPID id = m.id == 0 ? ctlid::WaitForInputReady : ctlid::WaitForAppAvailable;
    m_pControl->call(id, {Variant::fromLong(OptLong(args[0], -1))});
    return S_OK;
  }
};

// Its methods answer with the control's number, or with -1 when the session had no control at the
// moment this object was made. Binding the session later does not change that.
class AutECLPS : public ComBase {
 public:
  explicit AutECLPS(ComBase *session) : ComBase(kPSTable, IID_IautECLPS) { initializeParent(session, false); }

 protected:
  HRESULT member(const DispMember &m, WORD, std::span<Variant> args, Variant &result) override {
    ControlDriver *c = m_pControl.get();
    if (!c) {
      result = Variant::fromLong(-1);
      return S_OK;
    }
    switch (m.id) {
      case 0:
        result = Variant::fromLong(
            c->callLong(ctlid::SendKey, {Variant::fromText16(ConvertHostAccessKeys(args[0].asText16()))}));
        return S_OK;
      case 1: result = Variant::fromLong(c->callLong(ctlid::Sleep, {Variant::fromLong(args[0].asLong())})); return S_OK;
      case 2: {
        // The control waits for an area given by two corners. One cell is asked for by sending it
        // twice: Row 5, Col 10 goes out as 5, 10, 5, 10 after the time-out. A time-out left out is
        // 0 here, while WaitForAttrib uses -1.
        LONG row = OptLong(args[0], 0), col = OptLong(args[1], 0);
        result = Variant::fromLong(c->callLong(
            ctlid::WaitForCursor, {Variant::fromLong(OptLong(args[2], 0)), Variant::fromLong(row),
                                   Variant::fromLong(col), Variant::fromLong(row), Variant::fromLong(col),
                                   Variant::fromBool(OptTruth(args[3]))}));
        return S_OK;
      }
      case 3:
        // Here the time-out is the sixth argument, not the first as in WaitForCursor. Left-out
        // values become data 0, mask 0xFF, plane 3 and time-out -1.
        result = Variant::fromLong(c->callLong(
            ctlid::WaitForAttrib,
            {Variant::fromLong(OptLong(args[0], 0)), Variant::fromLong(OptLong(args[1], 0)),
             Variant::fromLong(AttributeByte(args[2], 0)), Variant::fromLong(AttributeByte(args[3], 0xFF)),
             Variant::fromLong(OptLong(args[4], 3)), Variant::fromLong(OptLong(args[5], -1)),
             Variant::fromBool(OptTruth(args[6]))}));
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

// Starts with no parent and no control; one of the two bind calls has to succeed before the
// objects made from it can drive anything.
class AutECLSession : public ComBase {
 public:
  AutECLSession() : ComBase(kSessionTable, IID_IautECLSession) { initializeParent(nullptr, false); }

 protected:
  HRESULT member(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) override {
    switch (m.id) {
      case 0:
        // Each read makes a new object with the control bound at that time, so a script that binds
        // again has to read the property again.
        if (flags & DISPATCH_PROPERTYGET) result = ObjectResult(new AutECLOIA(this));
        return S_OK;
      case 1:
        if (flags & DISPATCH_PROPERTYGET) result = ObjectResult(new AutECLPS(this));
        return S_OK;
      case 2: bind(FindSessionByName(args[0].asText())); return S_OK;
      case 3: bind(FindCurrentSession()); return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  // A record without a control leaves the object as it was.
  void bind(const SessionRecord &r) {
    // An unknown name arrives as a record with id -1 and stops here. The earlier control stays
    // bound and the script's call still answers S_OK.
    AutomationHost *h = Host();
    if (!h || !h->hasApplication() || !r.IsValid()) return;
    if (ControlRef c = h->controlOfWindow(r.window)) attachControl(std::move(c));
  }
};

int hexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const DispatchTable &AutECLSessionMembers() { return kSessionTable; }
const DispatchTable &AutECLOIAMembers() { return kOIATable; }
const DispatchTable &AutECLPSMembers() { return kPSTable; }

IDispatch *NewAutECLSession() { return new AutECLSession; }

// Turns the outermost bracket pairs into angle brackets, so "[enter]" becomes "<enter>" and
// "[a[b]c]" becomes "<a[b]c>". A pair is rewritten only when its closing bracket is found, so an
// unclosed "[" stays as it is. Characters are replaced in place, which keeps the remembered
// position valid.
std::u16string ConvertHostAccessKeys(std::u16string_view keys) {
  std::u16string out(keys);
  int depth = 0;
  size_t open = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    char16_t c = out[i];
    // A backslash shields the next character from the bracket count, and both stay in the text:
    // "\[x]" comes back unchanged.
    if (c == u'\\') {
      if (i + 1 >= out.size()) break;
      ++i;
      continue;
    }
    if (c == u'[') {
      if (depth == 0) open = i;
      ++depth;
    } else if (c == u']' && depth >= 1) {
      if (--depth == 0) {
        out[open] = u'<';
        out[i] = u'>';
      }
    }
  }
  return out;
}

// Numbers keep their low 8 bits, so 300 gives 44. Text must be exactly two characters and is read
// as hexadecimal: "C0" gives 192, while "ABC" gives dflt. An omitted argument is VT_ERROR and also
// ends at dflt.
int AttributeByte(const Variant &v, int dflt) {
  switch (v.type()) {
    case VT_I1: return static_cast<unsigned char>(v.get()->cVal);
    case VT_I2: return v.get()->iVal & 0xFF;
    case VT_I4: return v.get()->lVal & 0xFF;
    case VT_BSTR: {
      std::u16string t = v.asText16();
      if (t.size() != 2) return dflt;
      int value = 0, digits = 0;
      for (char16_t c : t) {
        int d = hexDigit(c);
        if (d < 0) break;
        value = value * 16 + d;
        ++digits;
      }
      return digits ? value : dflt;
    }
    default: return dflt;
  }
}

}  // namespace bv::automation
