// The properties of the character-terminal control: where each keeps its value, what a change
// does at once, the setters' refusals, the serial groups and the forward table. Connections are
// stand-ins that record what they are told.
#include <filesystem>
#include <functional>
#include <map>

#include "platform/folders.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/registry/registry.h"
#include "testing.h"
#include "util/keynames.h"
#include "util/strings.h"

using plat::com::ComPtr;
using plat::ctl::Variant;

namespace {

// The loop runs on after a match, so the latest recorded value for the id wins. The result -999
// means the id was not recorded at all, which lets a test check that nothing was sent.
LONG lastInt(const tetest::BrokenConnection &c, LONG id) {
  LONG v = -999;
  for (auto &p : c.props)
    if (p.first == id) v = p.second;
  return v;
}
// Works like lastInt for text. "<unset>" keeps "not sent" apart from an empty string that was
// sent.
std::string lastString(const tetest::BrokenConnection &c, LONG id) {
  std::string v = "<unset>";
  for (auto &p : c.strings)
    if (p.first == id) v = p.second;
  return v;
}

class PropsFixture : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp early. googletest then skips the test body but still runs
  // TearDown, so later members may not be set there.
  void SetUp() override {
    ASSERT_EQ(mgr.registerAsServer(&mgrCookie), S_OK);
    control = ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    ASSERT_NE(control->Session(), nullptr);
    ASSERT_EQ(control->Advise(&events, &cookie), S_OK);
    s = control->Session();
  }
  void TearDown() override {
    if (control) {
      control->m_pMainConn.reset();
      control->Unadvise(cookie);
    }
    control.reset();
    CoRevokeClassObject(mgrCookie);
  }
  // A main client over the recording stand-in `main`.
  void attachMain() {
    main.AddRef();
    control->m_pMainConn = std::make_unique<CTConnectionClient>(&main);
  }
  // Goes through Invoke as a container would. Many refusals show only in the last error or in an
  // unchanged value, so most callers don't look at the result.
  HRESULT put(DISPID id, Variant v) {
    DISPPARAMS p{v.get(), 1};
    Variant r;
    return control->Invoke(id, DISPATCH_PROPERTYPUT, &p, r.get());
  }
  Variant get(DISPID id) {
    DISPPARAMS none{nullptr, 0};
    Variant r;
    // EXPECT is used because ASSERT cannot return from a function that gives back a value. A
    // failed read is reported with its id and the test carries on with whatever r holds.
    EXPECT_EQ(control->Invoke(id, DISPATCH_PROPERTYGET, &none, r.get()), S_OK) << id;
    return r;
  }
  Variant call(DISPID id, std::vector<Variant> args) { return tetest::invokeMethod(control.get(), id, args); }
  static Variant L(LONG v) { return Variant::fromLong(v); }
  static Variant T(const std::string &v) { return Variant::fromText(v); }

  tetest::RecordingManager mgr;  // the aux client is made from it
  DWORD mgrCookie = 0;
  tetest::BrokenConnection main;
  tetest::EventLog events;
  ComPtr<CTecontrolCtrl> control;
  DWORD cookie = 0;
  // Borrowed from the control and fetched once in SetUp; it must not be used after the control is
  // released.
  TESession *s = nullptr;
};

}  // namespace

// Each case writes a property, checks the session field behind it, then reads the property back,
// so both directions are covered by one table.
TEST_F(PropsFixture, SessionSettingsFollowTheirProperties) {
  const int numLock = GetNumLockState();  // process-wide: given back at the end
  struct Case {
    DISPID id;
    LONG value;
    // Reads the session fields that the property drives. Where there are two, the second is scaled
    // by 10 or 100, so a single number shows whether both were set.
    std::function<int(TESession *)> field;
  } cases[] = {
      {1, 27, [](TESession *x) { return x->TurnCharacter; }},
      {4, 1, [](TESession *x) { return x->DestructiveBackspace; }},
      {5, 0, [](TESession *x) { return x->TabEx; }},
      {10, 7, [](TESession *x) { return x->WRUChar; }},
      {78, 1, [](TESession *x) { return x->NoScroll + 10 * x->noScroll; }},
      {164, 1, [](TESession *x) { return int(x->vid.SilenceBEL); }},
      {148, 1, [](TESession *x) { return x->clearToScrollBack; }},
      {135, 40, [](TESession *x) { return x->CDelay; }},
      {32, 1, [](TESession *x) { return x->blockMode; }},
      {34, 0, [](TESession *x) { return x->CanAbort; }},
      {35, 4, [](TESession *x) { return x->jumpScroll + 100 * x->vid.jumpMax; }},
      {42, 1, [](TESession *x) { return x->AddCR; }},
      {43, 1, [](TESession *x) { return x->AddLF; }},
      {46, 1, [](TESession *x) { return x->IgnoreHostColor; }},
      {47, 0, [](TESession *x) { return x->autoWrap; }},
      {48, 1, [](TESession *x) { return x->MaskParity + 10 * x->stripParity; }},
      {29, 1, [](TESession *x) { return x->vid.WindowsLookandFeel; }},
      {56, 1, [](TESession *x) { return x->vid.ChiseledLineDraw; }},
      {57, 1, [](TESession *x) { return x->vid.ChiseledSelection; }},
      {58, 1, [](TESession *x) { return x->vid.SolidLineDraw; }},
      {63, 0, [](TESession *x) { return x->BackspaceIsDelete; }},
      {146, 3, [](TESession *x) { return x->vid.FontSmoothing; }},
      {113, 1, [](TESession *x) { return x->vid.MBMode; }},
      {165, 1, [](TESession *x) { return x->StatusMode; }},
      {155, 0, [](TESession *x) { return x->drawUrl; }},
      {62, 1, [](TESession *x) { return x->vid.NumLockOn; }},
  };
  // Holds the results for the cases that combine two fields: 78 and 48 give 1 + 10 * 1 = 11, and
  // 35 gives 4 + 100 * 4 = 404. The other cases expect the value that was put.
  const std::map<DISPID, int> expected = {{78, 11}, {35, 404}, {48, 11}};
  for (auto &k : cases) {
    ASSERT_EQ(put(k.id, L(k.value)), S_OK) << k.id;
    auto e = expected.find(k.id);
    EXPECT_EQ(k.field(s), e != expected.end() ? e->second : k.value) << k.id;
    // Get/set properties read the session's value back; stored ones read the stored value.
    if (k.value == 0 || k.value == 1)
      EXPECT_EQ(get(k.id).asBool(), k.value != 0) << k.id;
    else
      EXPECT_EQ(get(k.id).asLong(), k.value) << k.id;
  }
  // The table's put of 0 to property 155 reaches a member of the control as well as the session's
  // drawUrl.
  EXPECT_EQ(control->m_drawUrl, 0);
  EXPECT_EQ(GetNumLockState(), 1);
  put(7, T("T-ID 42"));
  EXPECT_EQ(s->termID, "T-ID 42");
  // The property text holds a backslash and an r as two characters; the session must end up with
  // one carriage return in their place.
  put(9, T("hello\\r"));
  EXPECT_EQ(s->WRU, "hello\r");
  // StatusMode takes 0..2 only.
  put(165, L(5));
  EXPECT_EQ(s->StatusMode, 1);
  SetNumLockState(numLock);
}

TEST_F(PropsFixture, SettersRefuseOutOfRangeValuesWithTheirErrors) {
  tetest::TraceCapture trace(TRACE_FAIL);
  struct Case {
    DISPID id;
    LONG value;
    int error;
    const char *traced;
  } cases[] = {
      {6, 0, 1265, "sl_pages:148 error 1265"},    {6, 7, 1265, "sl_pages:148 error 1265"},
      {20, 7, 2070, "sl_cursor:91 error 2070"},   {20, -1, 2070, "sl_cursor:91 error 2070"},
      {8, 14, 2087, "sl_charset:166 error 2087"},
  };
  // Kept from before the refused puts, so that the checks further down can show that none of them
  // changed the session.
  const int pages = s->Pages, cursor = s->cursorType, set = s->nationalSet;
  for (auto &k : cases) {
    // Cleared before each put, so an error seen afterwards can only come from that put.
    SetLastErrorCode(0);
    put(k.id, L(k.value));
    EXPECT_EQ(GetLastErrorMsg(nullptr, 0), k.error) << k.id << " " << k.value;
  }
  SetLastErrorCode(0);
  put(39, T(""));
  EXPECT_EQ(GetLastErrorMsg(nullptr, 0), 1329);
  SetLastErrorCode(0);
  // Called directly because here the setter's own return value is checked as well as the last
  // error it leaves.
  EXPECT_EQ(control->m_props.SlCapture(11, ""), 2069);
  EXPECT_EQ(control->m_props.SlCapture(6, ""), 2069);
  EXPECT_EQ(GetLastErrorMsg(nullptr, 0), 2069);
  EXPECT_EQ(s->Pages, pages);
  EXPECT_EQ(s->cursorType, cursor);
  EXPECT_EQ(s->nationalSet, set);
  std::string text = trace.text();
  // Every refusal must also appear in the failure trace, with the name and number listed in its
  // case.
  for (auto &k : cases) EXPECT_NE(text.find(k.traced), std::string::npos) << k.traced;
  EXPECT_NE(text.find("CTecontrolCtrl::SlBaudStr:1323 error 1329"), std::string::npos);
  EXPECT_NE(text.find("sl_capture:250 error 2069"), std::string::npos);

  // In range: the setters apply the value.
  put(6, L(3));
  EXPECT_EQ(s->Pages, 3);
  // With three pages, index 2 is the last one; the setter must have created the page and not just
  // raised the count.
  EXPECT_NE(s->pages[2], nullptr);
  put(20, L(0x41));  // bit 0x40 is dropped
  EXPECT_EQ(s->cursorType, 1);
  EXPECT_EQ(get(20).asLong(), 1);
  put(20, L(5));
  EXPECT_EQ(s->cursorType, 5);
  // The feature bit is turned on before the put, so set 5 is tried on a session that has it.
  s->features |= TEF_8BIT_SETS;
  put(8, L(5));
  EXPECT_EQ(s->nationalSet, 5);
}

TEST_F(PropsFixture, EmulationIndexSelectsItsEmulationNumber) {
  // The position is the value put into property 16 and the entry is the number read back: index 12
  // gives 3. A 0 marks an index without an emulation, such as 22, which must leave the previous 7
  // in place. Two indexes may share a number, as 16 and 24 do with 31.
  const int list[31] = {17, 7,  8,  18, 12, 9,  21, 16, 15, 13, 5, 32, 3,  4,  1, 2,
                        31, 14, 10, 11, 19, 20, 0,  0,  31, 0,  0, 0,  34, 33, 35};
  for (int i = 0; i < 31; ++i) {
    put(16, L(1));  // ANSI first, so an index without an emulation shows as no change
    ASSERT_EQ(get(16).asLong(), 7);
    put(16, L(i));
    EXPECT_EQ(get(16).asLong(), list[i] ? list[i] : 7) << "index " << i;
  }
  put(16, L(1));
  // 31 is the first index past the list, so this covers the upper edge, a negative value and one
  // far out of range.
  for (LONG bad : {31, -1, 1000}) {
    put(16, L(bad));
    EXPECT_EQ(get(16).asLong(), 7) << bad;
  }
  put(16, L(7));
  // The session holds the mapped number, not the index: entry 7 of the list is 16.
  EXPECT_EQ(s->emulation, 16);
}

TEST_F(PropsFixture, MappedScreenSettingsKeepTheirMappedValues) {
  // The values 2, 3 and 4 are stored in a rotated order, as 3, 4 and 2, while 0, 1 and 7 are kept
  // as given. Reading back gives the stored value, so a put of 2 reads as 3.
  for (auto [given, stored] :
       std::vector<std::pair<LONG, LONG>>{{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 2}, {7, 7}}) {
    put(33, L(given));
    EXPECT_EQ(get(33).asLong(), stored) << given;
  }
  // 8388608 is 0x800000. Indexes 2 and 4 share one attribute. Index 4 comes last and leaves
  // 0x100000, the value that the out-of-range check below expects to find still in place.
  for (auto [index, attr] : std::vector<std::pair<LONG, LONG>>{
           {1, 8388608}, {0, 0}, {2, 0x100000}, {3, 0x200000}, {4, 0x100000}}) {
    put(72, L(index));
    EXPECT_EQ(get(72).asLong(), attr) << index;
  }
  put(72, L(5));  // out of the index list: unchanged
  EXPECT_EQ(get(72).asLong(), 0x100000);

  // A width of 133 and a height of 251 are refused without clamping, so the 100 columns and 30
  // rows set just before remain.
  put(30, L(100));
  EXPECT_EQ(s->cols, 100);
  put(30, L(133));
  EXPECT_EQ(get(30).asLong(), 100);
  put(31, L(30));
  EXPECT_EQ(s->rows, 30);
  put(31, L(251));
  EXPECT_EQ(get(31).asLong(), 30);

  put(136, L(10));
  EXPECT_EQ(get(136).asLong(), 10);
  EXPECT_NE(s->VextendSize, 0);
  // A negative size is not refused but becomes 0, and the session's own extent goes back to 0 with
  // it.
  put(136, L(-3));
  EXPECT_EQ(get(136).asLong(), 0);
  EXPECT_EQ(s->VextendSize, 0);

  const int capacity = s->sbCapacity;
  put(49, L(500));
  EXPECT_EQ(get(49).asLong(), 500);
  EXPECT_EQ(s->sbCapacity, capacity);  // a store exists already: it stays

  // Quiet and DCD keep the flag and answer it.
  EXPECT_TRUE(call(237, {Variant::fromBool(true)}).asBool());
  EXPECT_EQ(s->Quiet, 1);
  EXPECT_FALSE(call(238, {Variant::fromBool(false)}).asBool());
  EXPECT_EQ(s->carrier, 0);
}

// The fields are rate, parity, data bits and stop bits, but the rate is applied last. So
// "4800,o,5,3" sets parity 1 and 5 data bits, stops at the bad stop bits and leaves the rate at
// 1200. Parity letters work in either case, and an empty or absent field keeps its old value.
TEST_F(PropsFixture, CommSettingsTextSetsTheMainPortInOrder) {
  struct Case {
    const char *text;
    int parity, dataBits, stopBits, baud;
  } cases[] = {
      {"9600,E,7,1", 2, 7, 1, 9600}, {"19,N", 0, 8, 2, 19200},
      {"9600,X,8,1", 4, 8, 2, 1200},  // unknown parity letter: nothing changes
      {"2400,,9,1", 4, 8, 2, 1200},   // data bits out of range: nothing changes, no error
      {"4800,o,5,3", 1, 5, 2, 1200},  // stop bits out of range: parity and data bits set, no baud
      {",M", 3, 8, 2, 1200},          // a leading comma keeps the main rate
      {"38", 4, 8, 2, 38400},        {"300,", 4, 8, 2, 300},
      {"1200,s,6,0", 4, 6, 0, 1200},
  };
  for (auto &k : cases) {
    // Every case starts from the same group, so a field that the text leaves alone shows as 4, 8,
    // 2 or 1200.
    s->parity[0] = 4, s->dataBits[0] = 8, s->stopBits[0] = 2, s->baud[0] = 1200;
    SetLastErrorCode(0);
    put(39, T(k.text));
    EXPECT_EQ(s->parity[0], k.parity) << k.text;
    EXPECT_EQ(s->dataBits[0], k.dataBits) << k.text;
    EXPECT_EQ(s->stopBits[0], k.stopBits) << k.text;
    EXPECT_EQ(s->baud[0], k.baud) << k.text;
    // A bad field ends the work quietly with no last error, unlike an empty text, which gives
    // 1329.
    EXPECT_EQ(GetLastErrorMsg(nullptr, 0), 0) << k.text;
    EXPECT_EQ(get(39).asText(), "");  // always read back empty
  }
}

// In these cases 9, 19 and 38 are short forms of 9600, 19200 and 38400, and 12, 24 and 49 are
// multiplied by 100. 49 and 50 mark the edge: 49 becomes 4900 but 50 stays 50. Zero and negative
// values are stored as given.
TEST_F(PropsFixture, BaudIsNormalisedAndComPortSwitchesTheGroup) {
  struct Case {
    LONG given, stored;
  } cases[] = {{9, 9600}, {19, 19200}, {38, 38400}, {12, 1200}, {24, 2400},    {110, 110},
               {0, 0},    {49, 4900},  {50, 50},    {-5, -5},   {57600, 57600}};
  for (auto &k : cases) {
    put(36, L(k.given));
    EXPECT_EQ(get(36).asLong(), k.stored) << k.given;
    EXPECT_EQ(s->baud[0], k.stored);
  }
  put(36, L(9600));
  put(40, L(-1));  // the aux group from now on
  put(36, L(19200));
  // While the aux group is selected, a port number goes to the aux port and does not switch the
  // group back; the puts that follow still land in the aux fields.
  put(40, L(3));
  put(37, L(7));
  put(38, L(2));
  put(44, L(1));
  EXPECT_EQ(s->auxBaud, 19200);
  EXPECT_EQ(s->auxPort, "3");
  EXPECT_EQ(s->auxDataBits, 7);
  EXPECT_EQ(s->stopBits[1], 2);
  EXPECT_EQ(s->parity[1], 1);
  EXPECT_EQ(get(36).asLong(), 19200);
  EXPECT_EQ(get(40).asLong(), 3);
  put(40, L(-2));  // back to the main group, untouched meanwhile
  EXPECT_EQ(get(36).asLong(), 9600);
  EXPECT_EQ(s->dataBits[0], 8);
  // The main group has no port yet, so the property reads 0 and not the -2 that selected the
  // group.
  EXPECT_EQ(get(40).asLong(), 0);
  put(40, L(4));
  EXPECT_EQ(control->m_comPort, "4");
  EXPECT_EQ(get(40).asLong(), 4);
  // CommSettings always sets the main group, whichever is selected.
  put(40, L(-1));
  put(39, T("2400,E"));
  EXPECT_EQ(s->baud[0], 2400);
  EXPECT_EQ(s->auxBaud, 19200);
  // Word length and stop bits outside their ranges are ignored.
  put(37, L(9));
  put(38, L(3));
  // The aux group is still selected from the -1 above, so these are the 7 and 2 set earlier.
  EXPECT_EQ(s->auxDataBits, 7);
  EXPECT_EQ(s->stopBits[1], 2);
}

TEST_F(PropsFixture, SerialSettingsReachTheSelectedGroupsClient) {
  attachMain();
  // The short form is expanded before it is sent: the port is told 2400, not 24.
  put(36, L(24));
  put(37, L(7));
  put(37, L(4));  // refused: not sent
  put(38, L(2));
  put(17, L(1));
  put(79, L(1));
  put(86, L(1));
  put(44, L(2));  // stored only, never sent to a live port
  EXPECT_EQ(lastInt(main, PROP_SERIAL_BAUD), 2400);
  EXPECT_EQ(lastInt(main, PROP_SERIAL_WORDLEN), 7);
  EXPECT_EQ(lastInt(main, PROP_SERIAL_STOPBITS), 2);
  EXPECT_EQ(lastInt(main, PROP_SERIAL_DTR), 1);
  EXPECT_EQ(lastInt(main, PROP_SERIAL_RTS), 1);
  EXPECT_EQ(lastInt(main, PROP_SERIAL_XONXOFF), 1);
  // -999 is lastInt's mark for an id that was not recorded. Property 44 only stores the parity,
  // while the settings text below does send it.
  EXPECT_EQ(lastInt(main, PROP_SERIAL_PARITY), -999);
  put(39, T("1200,O,8,0"));  // the settings text reaches the live port field by field
  EXPECT_EQ(lastInt(main, PROP_SERIAL_PARITY), 1);
  EXPECT_EQ(lastInt(main, PROP_SERIAL_WORDLEN), 8);
  EXPECT_EQ(lastInt(main, PROP_SERIAL_STOPBITS), 0);
  EXPECT_EQ(lastInt(main, PROP_SERIAL_BAUD), 1200);
  put(39, T("2400,N,7,2"));
  put(36, L(24));
  // The settings text has no fields for DTR, RTS or XON/XOFF, so the flags set before it must
  // still be there.
  EXPECT_EQ(s->serialDTR[0], 1);
  EXPECT_EQ(s->serialRTS[0], 1);
  EXPECT_EQ(s->serialXonXoff[0], 1);
  EXPECT_TRUE(get(17).asBool());
  EXPECT_EQ(get(86).asLong(), 1);

  // The aux group talks to the aux client.
  s->auxPort = "2";
  s->auxBaud = 9600;
  control->m_aux.Prepare();
  ASSERT_NE(control->m_aux.Client(), nullptr);
  // Both logs are emptied, so the checks below see only what is sent from here on, and an empty
  // main log proves that nothing went to the wrong client.
  mgr.last.props.clear();
  main.props.clear();
  put(40, L(-1));
  put(36, L(19));
  call(229, {Variant::fromBool(true)});  // SetDTRExit, as DropDTROnExit
  put(79, L(1));
  EXPECT_EQ(lastInt(mgr.last, PROP_SERIAL_BAUD), 19200);
  EXPECT_EQ(lastInt(mgr.last, PROP_SERIAL_DTR), 1);
  EXPECT_EQ(lastInt(mgr.last, PROP_SERIAL_RTS), 1);
  EXPECT_EQ(s->serialDTR[1], 1);
  EXPECT_TRUE(main.props.empty());
  // TearDown drops only the main client, so the aux client is let go here.
  control->m_aux.Drop();
}

TEST_F(PropsFixture, ConnectionSettingsReachTheMainClient) {
  attachMain();
  // Type 0 is not SSH, so the put to 81 below must not be sent. Property 97 goes out all the same,
  // although it too lands in an SSH setting.
  control->m_connectionType = 0;
  put(88, L(3));
  put(89, T("proxy.example"));
  put(90, L(1080));
  put(91, T("puser"));
  put(92, T("psecret"));
  put(94, L(1));
  put(96, L(1));
  put(97, L(2));
  put(81, L(3));  // not SSH: not sent
  EXPECT_EQ(lastInt(main, PROP_PROXY_TYPE), 3);
  EXPECT_EQ(lastString(main, PROP_PROXY_HOST), "proxy.example");
  EXPECT_EQ(lastInt(main, PROP_PROXY_PORT), 1080);
  EXPECT_EQ(lastString(main, PROP_PROXY_USER), "puser");
  EXPECT_EQ(lastString(main, PROP_PROXY_PASSWORD), "psecret");
  EXPECT_EQ(lastInt(main, PROP_PROXY_1705), 1);
  EXPECT_EQ(lastInt(main, PROP_TAPI_ANSWER), 1);
  EXPECT_EQ(lastInt(main, PROP_SSH_1506), 2);
  EXPECT_EQ(lastInt(main, PROP_SSH_1503), -999);
  EXPECT_EQ(control->m_proxyHost, "proxy.example");
  EXPECT_EQ(control->m_waitForCall, 1);
  EXPECT_EQ(get(90).asLong(), 1080);

  // The emulation names the terminal to telnet; SCOANSI goes out as ansi.
  put(16, L(12));
  // Index 12 selects emulation 3, which is announced to the host as VT220.
  EXPECT_EQ(lastString(main, PROP_TELNET_TERMINAL), "VT220");
  put(16, L(5));
  EXPECT_EQ(lastString(main, PROP_TELNET_TERMINAL), "ansi");
  put(61, T("xterm"));
  EXPECT_EQ(lastString(main, PROP_TELNET_TERMINAL), "xterm");
  // A terminal type given by hand wins from then on: changing the emulation no longer alters the
  // name that was sent.
  put(16, L(10));
  EXPECT_EQ(lastString(main, PROP_TELNET_TERMINAL), "xterm");

  control->m_connectionType = 5;
  put(81, L(3));
  put(82, L(6));
  EXPECT_EQ(lastInt(main, PROP_SSH_1503), 3);
  EXPECT_EQ(lastInt(main, PROP_SSH_1504), 6);
  // Without this, lastString would find the "xterm" sent earlier and could not show that nothing
  // new went out.
  main.strings.clear();
  put(61, T("vt100"));  // SSH: the terminal type waits for the next connect
  EXPECT_EQ(lastString(main, PROP_TELNET_TERMINAL), "<unset>");
}

TEST_F(PropsFixture, ConnectionTextsAreKeptAndPasswordsAreNotReadBack) {
  put(18, T("alice"));
  EXPECT_EQ(get(18).asText(), "alice");
  EXPECT_EQ(control->m_userName, "alice");
  put(19, T("s3cret"));
  EXPECT_EQ(control->m_password, "s3cret");  // Connect still gives it to the connection
  EXPECT_EQ(get(19).asText(), "");
  put(92, T("proxy-pw"));
  EXPECT_EQ(control->m_proxyPassword, "proxy-pw");
  EXPECT_EQ(get(92).asText(), "");

  put(23, T("host.example"));
  EXPECT_EQ(put(23, T(std::string(256, 'h'))), E_INVALIDARG);  // 256 characters or more: refused
  EXPECT_EQ(get(23).asText(), "host.example");
  put(54, T("modem A"));
  // 300 characters are over the limit, so the earlier text stays. The 255 put next is the longest
  // length accepted.
  put(54, T(std::string(300, 'm')));
  EXPECT_EQ(get(54).asText(), "modem A");
  put(55, T(std::string(255, 'c')));
  EXPECT_EQ(control->m_modemConfig.size(), 255u);

  put(93, T("proxy.scr"));
  EXPECT_EQ(get(93).asText(), "proxy.scr");
  put(22, L(2323));
  EXPECT_EQ(control->m_netPort, 2323);
  put(41, L(5));
  EXPECT_EQ(control->m_connectionType, 5);
  EXPECT_EQ(get(21).asText(), "");  // no main client: no handle
  EXPECT_FALSE(get(28).asBool());
  // Properties 28 and 80 depend on a main client: without one they read false and 0. Once one is
  // attached, 28 turns true and 80 gives back the 250 put to it.
  EXPECT_EQ(get(80).asLong(), 0);
  attachMain();
  put(80, L(250));
  EXPECT_EQ(get(80).asLong(), 250);
  EXPECT_TRUE(get(28).asBool());
}

TEST_F(PropsFixture, ForwardEntriesFillFieldByField) {
  // An entry with only a local port does not count as used, so all five puts hit entry 0 and 8004,
  // the last, remains.
  for (int i = 0; i < 5; ++i) call(245, {L(PROP_FWD_LOCAL_PORT), L(8000 + i)});
  auto &f = control->m_props.forwards;
  EXPECT_EQ(f[0].localPort, 8004);  // the same first free entry each time
  EXPECT_EQ(f[1].localPort, 0);
  call(245, {L(PROP_FWD_TYPE), L(4)});  // only 1..3
  EXPECT_EQ(f[0].type, 0);
  call(244, {L(PROP_FWD_HOST), T(std::string(256, 'x'))});  // too long
  EXPECT_TRUE(f[0].host.empty());
  call(244, {L(PROP_FWD_HOST), T("db.internal")});
  call(245, {L(PROP_FWD_REMOTE_PORT), L(5432)});
  // The type completes the entry. With host and both ports already set it was still the first free
  // one, which is why this put reaches it as well.
  call(245, {L(PROP_FWD_TYPE), L(2)});
  EXPECT_TRUE(f[0].used());
  call(245, {L(PROP_FWD_LOCAL_PORT), L(9000)});  // the next entry now
  EXPECT_EQ(f[1].localPort, 9000);
  EXPECT_EQ(f[0].localPort, 8004);
  call(245, {L(999), L(1)});  // other numbers do nothing
  call(244, {L(PROP_SSH_KEY), T("-----KEY-----")});
  EXPECT_EQ(control->m_sshKey, "-----KEY-----");
  // Clearing empties the whole table: the complete entry 0 and also entry 1, which had only its
  // local port.
  call(245, {L(PROP_FWD_CLEAR), L(0)});
  EXPECT_FALSE(f[0].used());
  EXPECT_EQ(f[1].localPort, 0);
  // A full table takes no more hosts.
  for (auto &e : f) e = {1, "h", 2, 1};
  call(244, {L(PROP_FWD_HOST), T("late")});
  for (auto &e : f) EXPECT_EQ(e.host, "h");
}

// Checks the flag bits first, then how the type picks the capture mode, and last a real capture to
// a file with the events it raises.
TEST_F(PropsFixture, CaptureFollowsTypeDeviceModeAndOn) {
  put(25, L(1));
  // Two bits hold this setting: 1 gives 0x10, 3 gives 0x20 and 2 clears both.
  EXPECT_EQ(s->captureFlags & 0x30, 0x10);
  put(25, L(3));
  EXPECT_EQ(s->captureFlags & 0x30, 0x20);
  put(25, L(2));
  EXPECT_EQ(s->captureFlags & 0x30, 0);
  put(27, Variant::fromBool(true));
  // Exactly one of the two low bits is set at a time: 0x02 for true and 0x01 for false.
  EXPECT_EQ(s->captureFlags & 0x03, 0x02);
  put(27, Variant::fromBool(false));
  EXPECT_EQ(s->captureFlags & 0x03, 0x01);
  put(112, Variant::fromBool(true));
  EXPECT_TRUE(get(112).asBool());
  EXPECT_EQ(s->captureFlags & 0x08, 0x08);
  put(112, Variant::fromBool(false));

  // Type 0 is the printer manager, 3 the spool file.
  put(24, L(0));
  EXPECT_EQ(s->captureMode, 4);
  EXPECT_EQ(s->captureRequest, 4);
  put(24, L(3));
  EXPECT_EQ(s->captureMode, 3);

  // Capture to a file: the type and device are applied again, then capture starts.
  std::string dir = ::testing::TempDir() + "props-capture-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string file = dir + "/out.txt";
  put(26, T(file));
  put(24, L(1));
  EXPECT_EQ(s->captureMode, 2);
  EXPECT_EQ(s->captureTemplate, file);
  events.events.clear();
  put(13, Variant::fromBool(true));
  EXPECT_EQ(s->captureState, CAPTURE_ON);
  EXPECT_EQ(s->captureRequest, 7);
  ASSERT_EQ(events.count(3), 1);
  // "-1" is VARIANT_TRUE as text, so the event says that capture is on and names the file. When
  // capture stops, the first value is "0".
  EXPECT_EQ(events.events.back().second, (std::vector<std::string>{"-1", "1", file}));
  capture(s, 'A');
  capture(s, '\n');
  // Changing the device while capturing stops the capture first and says so.
  events.events.clear();
  // The same path is put again: the setter stops a running capture even if the text is no
  // different.
  put(26, T(file));
  ASSERT_GE(events.count(3), 1);
  EXPECT_EQ(events.events.front().second[0], "0");
  EXPECT_EQ(s->captureState, CAPTURE_OFF);
  // Read only after capture has stopped, when both characters must have reached the file.
  std::ifstream in(file);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "A\n");
  put(13, Variant::fromBool(true));
  // Cleared after the restart, so the count of one below covers only the event for stopping.
  events.events.clear();
  put(13, Variant::fromBool(false));
  EXPECT_EQ(s->captureState, CAPTURE_OFF);
  ASSERT_EQ(events.count(3), 1);
  EXPECT_EQ(events.events.back().second[0], "0");
  std::filesystem::remove_all(dir);
}

TEST_F(PropsFixture, ScrollBarShowsTheScrollBackRange) {
  put(11, Variant::fromBool(true));
  // The state is read from the window itself, so this shows the real effect and not just the
  // stored property. The range must match the session's scroll-back capacity.
  plat::ScrollBarState bar = plat::scrollBarState(control->hwnd(), SB_VERT);
  EXPECT_TRUE(bar.shown);
  EXPECT_EQ(bar.max, s->sbCapacity);
  put(11, Variant::fromBool(false));
  EXPECT_FALSE(plat::scrollBarState(control->hwnd(), SB_VERT).shown);
}

TEST_F(PropsFixture, FingerPrintReadsTheLastHostKeyAndAcceptsItUnderAName) {
  std::string dir = ::testing::TempDir() + "props-reg-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  // The settings are moved to a private folder, so the user's own host keys are neither read nor
  // changed. The old value is kept to be put back at the end.
  auto old = plat::getEnv("XDG_CONFIG_HOME");
  plat::setEnv("XDG_CONFIG_HOME", dir);
  EXPECT_EQ(get(87).asText(), "");  // no key yet
  {
    // The block closes this registry object before the property reads the same key through the
    // control.
    CRegistry reg;
    ASSERT_TRUE(reg.CreateKey("Software\\Norvane Software\\HostKeys"));
    ASSERT_TRUE(reg.Write("last_fp", "SHA256:abc"));
    // The zero in the middle shows that the key is copied as bytes with its full length; handled
    // as text it would end after two.
    const BYTE key[] = {1, 2, 0, 3};
    ASSERT_TRUE(reg.Write("last_key", key, sizeof key));
  }
  EXPECT_EQ(get(87).asText(), "SHA256:abc");
  // Writing a name does not change the fingerprint: it stores the bytes of last_key under that
  // name, which the block below reads back.
  put(87, T("host.example:22"));
  {
    CRegistry reg;
    ASSERT_TRUE(reg.Open("Software\\Norvane Software\\HostKeys"));
    std::vector<BYTE> copy;
    ASSERT_TRUE(reg.Read("host.example:22", copy));
    EXPECT_EQ(copy, (std::vector<BYTE>{1, 2, 0, 3}));
  }
  // A variable that was not set before is removed again, since an empty value is not the same as
  // none.
  if (old)
    plat::setEnv("XDG_CONFIG_HOME", *old);
  else
    plat::unsetEnv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(dir);
}
