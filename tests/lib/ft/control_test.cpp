// The control's interface without a session: protocol names, property pushes into the engine
// context, the refusals of Send and Receive, read-only properties and the status text.
#include <gtest/gtest.h>

#include "ft/ftcontrol.h"
#include "ft_control_testing.h"
#include "ft_testing.h"
#include "platform/ui/controls.h"
#include "platform/ui/toolkit.h"

#include <map>
#include "lib/te/tecontrol/control/testing.h"

using plat::ctl::Variant;
using plat::com::ComPtr;

namespace {

class ControlTest : public ::testing::Test {
 protected:
  // The window must exist before the test goes on, and the event log is attached before any
  // property is set. Taking the boxes here drops those left by an earlier test, so a test can
  // count its own.
  void SetUp() override {
    control = ComPtr<CZelFTCtrl>::adopt(new CZelFTCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 20, 20));
    control->Advise(&events, &cookie);
    fttest::takeBoxes();
  }
  // The log must be detached here: members are destroyed in reverse order, so `events` goes before
  // `control`, which would otherwise still hold a sink that is gone.
  void TearDown() override {
    if (control) {
      control->Unadvise(cookie);
      control->destroyControlWindow();
      control.reset();
    }
  }
  HRESULT put(const char *name, Variant v) { return fttest::putProperty(control.get(), name, std::move(v)); }
  Variant get(const char *name) { return fttest::getProperty(control.get(), name); }
  // The context of the current protocol's object, made by a Send that finds no session.
  FTCTX *contextAfterSend() {
    // The result of Send is ignored: it fails for want of a session, but the protocol's object has
    // been made by then and stays. The returned context belongs to that object, so a Close of the
    // protocol leaves the pointer dangling. The result is null when the protocol has no object.
    control->Send("nothing", "");
    const int id = control->ProtocolFromName(get("Protocol").asText());
    CFTBase *o = control->GetProtocolObject(id);
    return o ? o->GetContext() : nullptr;
  }

  // Declared first so that it outlives the control.
  tetest::InProcessServer server;
  ComPtr<CZelFTCtrl> control;
  tetest::EventLog events;
  DWORD cookie = 0;
};

TEST_F(ControlTest, ProtocolNamesResolveWithoutRegardToCase) {
  // MODEM7 and XMODEM-CRC give the same id, and this is why they share one object later on.
  struct Name {
    const char *name;
    int id;
  } names[] = {{"ZmOdEm", FT_ZMODEM}, {"zmodem", FT_ZMODEM},  {"XMODEM", FT_XMODEM},   {"xmodem-crc", FT_XMODEMCRC},
               {"MODEM7", FT_XMODEMCRC}, {"YModem", FT_YMODEM}, {"ascii", FT_ASCII},   {"Kermit", FT_KERMIT},
               {"FTP", FT_FTP},       {"WEXOCRC", FT_WEXOCRC}, {"WWEXOCRC", FT_WWEXOCRC}, {"LINE", FT_LINE},
               {"HTTP", FT_HTTP},     {"EMAIL", FT_EMAIL},     {"EXTERN", FT_EXTERN}, {"COMPSRVB", FT_COMPSRVB}};
  for (const Name &n : names) EXPECT_EQ(control->ProtocolFromName(n.name), n.id) << n.name;
  // The whole name has to match: a trailing space is enough to get -1. The failed lookup also
  // records FTE_PROTOCOL, which the Error property then shows.
  for (const char *bad : {"", "Serial", "CompuServe B", "ZMODEM "}) {
    ASSERT_EQ(put("Protocol", Variant::fromText("ZMODEM")), S_OK);
    EXPECT_EQ(control->ProtocolFromName(bad), -1) << bad;
    EXPECT_EQ(get("Error").asLong(), FTE_PROTOCOL) << bad;
  }
}

// With no protocol chosen, Send returns the protocol error itself instead of E_FAIL, and stops
// before the start event.
TEST_F(ControlTest, SendWithoutAProtocolFiresNothing) {
  EXPECT_EQ(control->Send("a.bin", ""), FTE_PROTOCOL);
  EXPECT_EQ(control->Error(), FTE_PROTOCOL);
  EXPECT_TRUE(events.events.empty());
  // Any pushed property set while Protocol is empty records the same.
  ASSERT_EQ(put("Protocol", Variant::fromText("")), S_OK);
  // The put still returns S_OK; the failure shows only in Error.
  ASSERT_EQ(put("Retries", Variant::fromLong(3)), S_OK);
  EXPECT_EQ(get("Error").asLong(), FTE_PROTOCOL);
}

// The start event comes before the link is found to be bad, so a container can see a start that no
// end follows and must go by the result of Send.
TEST_F(ControlTest, SendOnALinkThatNamesNoSessionFailsAfterTheStartEvent) {
  ASSERT_EQ(put("Protocol", Variant::fromText("ZMODEM")), S_OK);
  ASSERT_EQ(put("CommLink", Variant::fromText("0badbeef")), S_OK);
  EXPECT_EQ(control->Send("a.bin", ""), E_FAIL);
  EXPECT_EQ(events.count(EV_StartBatchSend), 1);
  // No worker was started, so no end event can come.
  EXPECT_FALSE(control->Busy());
  EXPECT_EQ(events.count(EV_EndBatchSend), 0);
}

TEST_F(ControlTest, PropertiesReachTheEngineContext) {
  // These values are set before an object exists. The control keeps them and hands them over when
  // Send makes the object.
  ASSERT_EQ(put("Protocol", Variant::fromText("Kermit")), S_OK);
  ASSERT_EQ(put("Flags", Variant::fromLong(4)), S_OK);
  ASSERT_EQ(put("Retries", Variant::fromLong(7)), S_OK);
  // As a signed 16-bit value 0xff9a is -102, and the context must hold that and not 65434.
  ASSERT_EQ(put("Fillchar", Variant::fromShort(static_cast<SHORT>(0xff9a))), S_OK);
  ASSERT_EQ(put("TapFile", Variant::fromText("tap.log")), S_OK);
  FTCTX *ctx = contextAfterSend();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->protocol, FT_KERMIT);
  EXPECT_EQ(ctx->retries, 7);
  EXPECT_EQ(ctx->fillchar, static_cast<int16_t>(0xff9a)) << "sign-extended from 16 bits";
  EXPECT_EQ(ctx->restart, 1);
  EXPECT_EQ(ctx->hstimeout, 30);
  // Pushed into the existing object at once: Flags only ORs, Mode 'a' sets 0x820.
  ASSERT_EQ(put("Flags", Variant::fromLong(0)), S_OK);
  // Bit 4 from the earlier put survives a put of 0.
  EXPECT_EQ(ctx->flags & 4, 4u);
  // Only the exact texts "ascii" and "a" select text mode; "Ascii" counts as binary. The order
  // matters: a binary case follows each text case, so the list also shows that Mode takes the
  // 0x820 bits away again, which Flags does not do.
  struct Mode {
    const char *text;
    char mode;
    bool text820;
  } modes[] = {{"ascii", 'a', true}, {"Ascii", 'b', false}, {"a", 'a', true}, {"", 'b', false}, {"binary", 'b', false}};
  for (const Mode &m : modes) {
    ASSERT_EQ(put("Mode", Variant::fromText(m.text)), S_OK);
    EXPECT_EQ(ctx->mode, m.mode) << m.text;
    EXPECT_EQ((ctx->flags & 0x820) == 0x820, m.text820) << m.text;
  }
  // An empty name is accepted but does not replace the one the object already has.
  ASSERT_EQ(put("TapFile", Variant::fromText("")), S_OK);
  EXPECT_EQ(control->GetProtocolObject(FT_KERMIT)->TapFile(), "tap.log");
  ASSERT_EQ(put("Retries", Variant::fromLong(2)), S_OK);
  EXPECT_EQ(ctx->retries, 2);
}

TEST_F(ControlTest, AnObjectIsMadeOnceUntilClose) {
  ASSERT_EQ(put("Protocol", Variant::fromText("XMODEM")), S_OK);
  // Valid only until the Close below, after which it must not be read. The new context is judged
  // by its retries and not by its address, which the allocator may hand out again.
  FTCTX *first = contextAfterSend();
  ASSERT_TRUE(first);
  EXPECT_EQ(contextAfterSend(), first);
  // MODEM7 shares the object of XMODEM-CRC.
  ASSERT_EQ(put("Protocol", Variant::fromText("XMODEM-CRC")), S_OK);
  FTCTX *crc = contextAfterSend();
  ASSERT_EQ(put("Protocol", Variant::fromText("MODEM7")), S_OK);
  EXPECT_EQ(contextAfterSend(), crc);
  // Close drops the object; the next one has the current values.
  ASSERT_EQ(put("Protocol", Variant::fromText("XMODEM")), S_OK);
  control->Close();
  EXPECT_EQ(control->GetProtocolObject(FT_XMODEM), nullptr);
  // Close dropped only the object of the current protocol.
  EXPECT_NE(control->GetProtocolObject(FT_XMODEMCRC), nullptr);
  ASSERT_EQ(put("Retries", Variant::fromLong(4)), S_OK);
  FTCTX *again = contextAfterSend();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->retries, 4);
  // Close with an empty Protocol drops every object.
  ASSERT_EQ(put("Protocol", Variant::fromText("")), S_OK);
  control->Close();
  for (int id = 0; id < 14; ++id) EXPECT_EQ(control->GetProtocolObject(id), nullptr) << id;
}

TEST_F(ControlTest, ReadOnlyPropertiesRefuseWritesAndFlagHasTwoNames) {
  // The refusal is the same for each name, even where the property holds text and the value is a
  // number.
  for (const char *name : {"FileList", "RemoteDir", "Status", "Progress", "Error"})
    EXPECT_EQ(put(name, Variant::fromLong(1)), CTL_E_SETNOTSUPPORTED) << name;
  DISPID a = 0, b = 0;
  EXPECT_EQ(control->GetIDsOfNames(u"Flag", &a), S_OK);
  EXPECT_EQ(control->GetIDsOfNames(u"Flags", &b), S_OK);
  EXPECT_EQ(a, 6);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(get("Separator").asText(), ";");
  EXPECT_EQ(get("Mode").asText(), "b");
  EXPECT_EQ(get("Progress").asLong(), 0);
}

TEST_F(ControlTest, ShowStatusStringShowsAndKeepsTheText) {
  // The code has its top bit set and does not fit a positive LONG, hence the cast.
  control->ShowStatusString(static_cast<LONG>(0xf0000103));
  const auto boxes = fttest::takeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "ZelFT Status = Invalid destination directory\n, System text = ");
  EXPECT_EQ(get("Status").asText(), boxes[0]);
  // A code without a text of its own falls back to "Unknown Failure".
  control->ShowStatusString(12345);
  EXPECT_EQ(get("Status").asText(), "ZelFT Status = Unknown Failure\n, System text = ");
  EXPECT_STREQ(FTresultText(0), "Successful");
}

}  // namespace

namespace {

// The items of an update window: texts given to each child, and the position messages of the
// progress child.
std::map<int, std::vector<std::string>> g_texts;
// Needs no child id, since only the progress child's positions are recorded.
std::vector<int> g_percents;
std::map<int, std::vector<std::string>> g_lines;
std::map<int, int> g_selected;

// Stands in for the real list and progress controls. CB_ADDSTRING is answered here with the new
// line's index, as a combo box would do: the second line gives 1. DefWindowProc keeps no list and
// could not supply it. Texts are copied because the pointer is good only during the message. No
// lock is needed, as these tests call FTstat on the thread that made the window.
LRESULT recordingItem(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == CB_ADDSTRING) {
    auto &lines = g_lines[GetDlgCtrlID(h)];
    lines.push_back(reinterpret_cast<const char *>(l));
    return static_cast<LRESULT>(lines.size() - 1);
  }
  if (msg == CB_SETCURSEL) g_selected[GetDlgCtrlID(h)] = static_cast<int>(w);
  if (msg == WM_SETTEXT) g_texts[GetDlgCtrlID(h)].push_back(reinterpret_cast<const char *>(l));
  if (msg == FTW_SETPOS && GetDlgCtrlID(h) == FTW_PROGRESS) g_percents.push_back(static_cast<int>(w));
  return DefWindowProc(h, msg, w, l);
}

class StatusOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    window = fttest::makeItemWindow(recordingItem, "FtStatusItem", "FtStatusWindow", "status");
    // Cleared after the window is made, so that neither its creation nor an earlier test leaves
    // entries behind.
    g_texts.clear();
    g_percents.clear();
    g_lines.clear();
    g_selected.clear();
  }
  void TearDown() override { DestroyWindow(window); }
  HWND window = nullptr;
};

TEST_F(StatusOutput, AFileOfUnknownSizeShowsBytesAlone) {
  fttest::Ctx ctx(FT_XMODEMCRC);
  ctx->hwnd = window;
  FTstat(ctx, ST_START);
  FTstat(ctx, ST_SENDNS);
  // The context's fsize is never set here, so the bytes item shows "128" and not a pair such as
  // "128/1000".
  for (uint32_t b : {0u, 128u, 256u, 1000u}) {
    ctx->bytes = b;
    FTstat(ctx, ST_CALC);
  }
  EXPECT_EQ(g_texts[FTW_BYTES], (std::vector<std::string>{"0", "128", "256", "1000"}));
  // Only the start's reset of the bar: no percent for a file of unknown size.
  EXPECT_EQ(g_percents, std::vector<int>{0});
  // The protocol's name once per context.
  EXPECT_EQ(g_texts[FTW_PROTOCOL], std::vector<std::string>{"XMODEM-CRC"});
}

TEST_F(StatusOutput, ALargeFileStillShowsPercentsUpToAHundred) {
  fttest::Ctx ctx(FT_ZMODEM);
  ctx->hwnd = window;
  FTstat(ctx, ST_SENDNS);
  // 40 MiB is 41943040 bytes, and a hundred times that is 4194304000, more than a signed 32-bit
  // value holds. A percent worked out that way would go wrong past about 20 MiB.
  ctx->fsize = 40u << 20;
  for (uint32_t b = 0; b <= ctx->fsize; b += 1u << 20) {
    ctx->bytes = b;
    FTstat(ctx, ST_CALC);
  }
  ASSERT_FALSE(g_percents.empty());
  EXPECT_EQ(g_percents.front(), 0);
  EXPECT_EQ(g_percents.back(), 100);
  // Strictly rising, so no position is sent twice. A step of 1 MiB is 2.5 percent, which makes
  // each step a new whole number.
  for (size_t i = 1; i < g_percents.size(); ++i) EXPECT_GT(g_percents[i], g_percents[i - 1]) << i;
  EXPECT_EQ(g_texts[FTW_BYTES].back(), "41943040/41943040");
}

TEST_F(StatusOutput, MessageAndErrorLinesGoToTheirLists) {
  fttest::Ctx ctx(FT_XMODEM);
  ctx->hwnd = window;
  // The number picks the text and the argument fills it: 277 takes a name, 391 a count.
  FTstat(ctx, ST_MSG, 277, "a.bin");
  FTstat(ctx, ST_MSG, 391, 12);
  FTstat(ctx, ST_ERR, 1232, "b.bin");
  // Each line is added to its list and selected.
  EXPECT_EQ(g_lines[FTW_MESSAGES], (std::vector<std::string>{"Sending a.bin", "12 lines transferred"}));
  EXPECT_EQ(g_selected[FTW_MESSAGES], 1);
  EXPECT_EQ(g_lines[FTW_ERRORS], std::vector<std::string>{"Can't open b.bin"});
  EXPECT_EQ(g_selected[FTW_ERRORS], 0);
  // Without an update window nothing is sent and nothing fails.
  fttest::Ctx none(FT_XMODEM);
  FTstat(none, ST_START);
  FTstat(none, ST_MSG, 277, "c.bin");
  FTstat(none, ST_CALC);
}

TEST_F(StatusOutput, TwoTransfersAtOnceKeepTheirOwnItems) {
  fttest::Ctx a(FT_XMODEM), b(FT_YMODEM);
  // Both contexts write to one window, so the recorded texts are in the order of the calls. If the
  // last count shown were shared between contexts, the second 500 would look unchanged and be
  // dropped.
  a->hwnd = b->hwnd = window;
  FTstat(a, ST_SENDNS);
  FTstat(b, ST_SENDNS);
  a->fsize = 1000;
  b->fsize = 0;
  a->bytes = 500;
  b->bytes = 500;
  FTstat(a, ST_CALC);
  FTstat(b, ST_CALC);
  // The same count in the other transfer is still news for its own items.
  EXPECT_EQ(g_texts[FTW_BYTES], (std::vector<std::string>{"500/1000", "500"}));
  // Only `a` has a size: 500 of 1000 gives 50, and `b` with size 0 adds no percent.
  EXPECT_EQ(g_percents, std::vector<int>{50});
}

}  // namespace
