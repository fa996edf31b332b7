// The object model of "Norvane.Brelvon" against a host with a session list in memory and fake
// controls: which script calls each member makes, what the collection answers, and which control
// members the screen and area objects call with which arguments.
#include <gtest/gtest.h>

#include "fakes.h"

using namespace autotest;
using namespace bv::automation;

namespace {

// Root object over an in-memory host. The host is a member of the fixture and is installed through
// a global pointer, so it has to stay installed until the last object is released.
class ObjectModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAutomationHost(&host);
    // The timeout is kept outside the application object, and one test writes 1234 to it. Setting
    // it here keeps that value from reaching the next test.
    SetTimeoutValue(30000);
    app = ComPtr<IDispatch>::adopt(NewBrelvon());
  }
  void TearDown() override {
    // Release comes before the host is withdrawn, because the end of the last object is reported
    // to the host. The test body's own pointers are gone by now, so a count above zero means that
    // a reference was leaked.
    app.reset();
    SetAutomationHost(nullptr);
    EXPECT_EQ(ComBase::liveObjects(), 0);
  }
  ComPtr<IDispatch> sessions() { return object(get(app.get(), 9)); }
  ComPtr<IDispatch> screenOf(IDispatch *session) { return object(get(session, 1)); }

  FakeHost host;
  ComPtr<IDispatch> app;
};

}  // namespace

// Script numbers count from one and -1 means the current session. Closing 1 therefore names
// TESESS[0], closing -1 names CSESS, and switching to 3 passes 2.
TEST_F(ObjectModelTest, CloseAndSwitchRunTheirSnippetsWithZeroBasedNumbers) {
  call(app.get(), 3, {Variant::fromLong(-1)});
  call(app.get(), 3, {Variant::fromLong(1)});
  Variant r = call(app.get(), 7, {Variant::fromLong(3)});
  // The result is typed as an object although it holds none, so a client gets a null object and
  // not an empty value.
  EXPECT_EQ(r.type(), VT_DISPATCH);
  EXPECT_EQ(r.asDispatch(), nullptr);
  EXPECT_EQ(host.snippets, (std::vector<std::string>{"File_Close(CSESS);", "File_Close(TESESS[0]);", "SwitchSess(2,1);"}));
}

// Both ways of opening are covered: member 7 of the collection and member 6 of the application.
// They share the rule that an empty name becomes "default.kvz".
TEST_F(ObjectModelTest, OpenWithAnEmptyNameAsksForTheDefaultConnectionAndPassesNamesAsValues) {
  auto s = sessions();
  object(call(s.get(), 7, {Variant::fromText("")}));
  call(app.get(), 6, {Variant::fromText("")});
  // Holds what would need escaping in source text: backslashes, a quote, a comment mark, a line
  // break and control characters. The name travels beside the function name as a separate value,
  // so it must arrive byte for byte.
  std::string odd = "C:\\a\\b.kvz\"); File_Close(CSESS); //\n\x01\x7f end";
  object(call(s.get(), 7, {Variant::fromText(odd)}));
  ASSERT_EQ(host.scriptCalls.size(), 3u);
  EXPECT_EQ(host.scriptCalls[0], (std::pair<std::string, std::string>{"SessionNew", "default.kvz"}));
  EXPECT_EQ(host.scriptCalls[1], (std::pair<std::string, std::string>{"SessionNew", "default.kvz"}));
  EXPECT_EQ(host.scriptCalls[2].second, odd);  // unchanged: no doubling, no source text
  EXPECT_TRUE(host.snippets.empty());
}

TEST_F(ObjectModelTest, OpeningANameThatIsOpenReturnsThatSessionWithoutAScriptCall) {
  // The session is in the list before the open call, so the lookup by name has to find it and
  // SessionNew must not run.
  host.addSession(4, "host.kvz");
  auto s = sessions();
  auto session = object(call(s.get(), 7, {Variant::fromText("host.kvz")}));
  ASSERT_TRUE(session);
  EXPECT_EQ(get(session.get(), 6).asText(), "host.kvz");
  EXPECT_TRUE(host.scriptCalls.empty());
  // A new session: the one the script made current comes back.
  host.onScript = [&](const std::string &, const std::string &name) {
    host.addSession(9, name);
    host.current = 9;
  };
  auto opened = object(call(s.get(), 7, {Variant::fromText("new.kvz")}));
  EXPECT_EQ(get(opened.get(), 6).asText(), "new.kvz");
}

TEST_F(ObjectModelTest, ItemTakesIndexesAndNamesAndGivesEmptyObjectsForTheRest) {
  host.addSession(3, "a");
  host.addSession(5, "b");
  auto s = sessions();
  EXPECT_EQ(get(s.get(), 3).asLong(), 2);
  struct Case {
    Variant arg;
    const char *name;  // nullptr: an empty object
  };
  // Indexes count from zero, so with two sessions 2 is already past the end. Names match by exact
  // case: "b" is found and "B" is not. A boolean counts as neither an index nor a name and gives
  // an empty object.
  Case cases[] = {{Variant::fromLong(0), "a"},     {Variant::fromShort(1), "b"}, {Variant::fromLong(-1), nullptr},
                  {Variant::fromLong(2), nullptr}, {Variant::fromText("b"), "b"}, {Variant::fromText("B"), nullptr},
                  {Variant::fromText("zz"), nullptr}, {Variant::fromBool(true), nullptr}};
  for (Case &c : cases) {
    // A miss is a successful call whose result is a null object, so the type is checked before the
    // pointer.
    Variant r = call(s.get(), 4, {c.arg});
    ASSERT_EQ(r.type(), VT_DISPATCH);
    if (!c.name) {
      EXPECT_EQ(r.asDispatch(), nullptr) << c.arg.asText();
    } else {
      ASSERT_NE(r.asDispatch(), nullptr) << c.name;
      EXPECT_EQ(get(r.asDispatch(), 6).asText(), c.name);
    }
  }
}

TEST_F(ObjectModelTest, JumpNextWrapsToTheFirstSessionAndNeedsTwo) {
  host.addSession(3, "a");
  auto s = sessions();
  host.current = 3;
  // With one session there is nowhere to jump, so no snippet is sent.
  call(s.get(), 6);
  EXPECT_TRUE(host.snippets.empty());
  host.addSession(5, "b");
  call(s.get(), 6);
  // The test moves the current id itself. From 3 the next session is 5; from 5, the last in the
  // list, the jump wraps to 3.
  host.current = 5;
  call(s.get(), 6);
  EXPECT_EQ(host.snippets, (std::vector<std::string>{"SwitchToSessionID(5);", "SwitchToSessionID(3);"}));
}

TEST_F(ObjectModelTest, CloseAllEndsWhenTheListIsEmptyOrAPassClosesNothing) {
  host.addSession(3, "a");
  host.addSession(5, "b");
  // Plays the script's part: it reads the id out of the snippet and removes that session. Both
  // numbers must parse, so a snippet of another form removes nothing and the list would stay full.
  host.onSnippet = [&](const std::string &text) {
    int id = 0, flag = 0;
    if (std::sscanf(text.c_str(), "CloseSessionID(%d,%d);", &id, &flag) == 2) host.remove(id);
  };
  auto s = sessions();
  call(s.get(), 5);
  EXPECT_EQ(host.snippets, (std::vector<std::string>{"CloseSessionID(3,0);", "CloseSessionID(5,0);"}));
  EXPECT_TRUE(host.list.empty());
  // A script that keeps its sessions open: one pass, then the loop ends.
  host.snippets.clear();
  host.onSnippet = nullptr;
  host.addSession(7, "stays");
  // Session 7 survives its close request. A loop that waited just for an empty list would never
  // return; this one stops because the pass left the list as it was.
  call(s.get(), 5);
  EXPECT_EQ(host.snippets, (std::vector<std::string>{"CloseSessionID(7,0);"}));
}

TEST_F(ObjectModelTest, SessionMembersAndReadOnlyProperties) {
  host.addSession(6, "", ControlKind::Terminal);
  // The name is empty, so the name property falls back to this alternative.
  host.list.back().altName = "alt";
  host.current = 6;
  auto active = object(get(app.get(), 8));
  ASSERT_TRUE(active);
  EXPECT_EQ(get(active.get(), 6).asText(), "alt");
  EXPECT_EQ(get(active.get(), 4).asBool(), true);
  // Writing to either property, here and for the name below, leaves the value that is read back
  // unchanged.
  put(active.get(), 4, Variant::fromBool(false));
  EXPECT_EQ(get(active.get(), 4).asBool(), true);
  put(active.get(), 6, Variant::fromText("renamed"));
  EXPECT_EQ(get(active.get(), 6).asText(), "alt");
  // Member 5 activates the session, member 7 closes it with flag 0, and member 8 closes it with
  // the flag the client gives, here 2.
  call(active.get(), 5);
  call(active.get(), 7);
  call(active.get(), 8, {Variant::fromLong(2)});
  EXPECT_EQ(host.snippets,
            (std::vector<std::string>{"SwitchToSessionID(6);", "CloseSessionID(6,0);", "CloseSessionID(6,2);"}));
  // The application is the root of every chain; Parent of a session is its collection.
  EXPECT_EQ(get(active.get(), 3).asDispatch(), app.get());
  // No session has id 99. A current id that is missing from the list gives a null active session
  // and no error.
  host.current = 99;
  EXPECT_EQ(get(app.get(), 8).asDispatch(), nullptr);
}

// The same screen object waits before and after the write, and the control sees 30000 and then
// 1234. The timeout is thus read at each call and not copied when the screen is made.
TEST_F(ObjectModelTest, TimeoutValueReadsThirtySecondsUntilWrittenAndReachesTheWaits) {
  EXPECT_EQ(get(app.get(), 10).asLong(), 30000);
  auto ctl = host.addSession(1, "s");
  auto screen = screenOf(object(call(sessions().get(), 4, {Variant::fromLong(0)})).get());
  call(screen.get(), 15, {Variant::fromLong(250)});
  put(app.get(), 10, Variant::fromLong(1234));
  EXPECT_EQ(get(app.get(), 10).asLong(), 1234);
  call(screen.get(), 15, {Variant::fromLong(250)});
  EXPECT_EQ(ctl->callsOf(275), (std::vector<std::string>{"275(I:30000,I:250)", "275(I:1234,I:250)"}));
}

TEST_F(ObjectModelTest, AScreenWithoutAControlGivesMinusOneAndEmptyTexts) {
  SessionRecord r;
  r.id = 2;
  r.name = "bare";
  // The record is pushed directly because addSession would give the session a control. Numbers
  // then read as -1 and texts as empty, and the calls still succeed.
  host.list.push_back(r);
  auto screen = screenOf(object(call(sessions().get(), 4, {Variant::fromLong(0)})).get());
  EXPECT_EQ(get(screen.get(), 2).asLong(), -1);
  EXPECT_EQ(get(screen.get(), 4).asLong(), -1);
  EXPECT_EQ(call(screen.get(), 7, {Variant::fromLong(1), Variant::fromLong(1), Variant::fromLong(5)}).asText(), "");
  // An area can still be made without a control; its far corner reads -1 and its text is empty.
  auto area = object(call(screen.get(), 11));
  EXPECT_EQ(get(area.get(), 5).asLong(), -1);
  EXPECT_EQ(get(area.get(), 6).asLong(), -1);
  EXPECT_EQ(get(area.get(), 0).asText(), "");
  call(screen.get(), 12, {Variant::fromText("x")});  // does nothing, raises nothing
}

TEST_F(ObjectModelTest, ScreenCallsTheControlMembersWithTheirArguments) {
  auto ctl = host.addSession(1, "s");
  auto screen = screenOf(object(call(sessions().get(), 4, {Variant::fromLong(0)})).get());
  ctl->selection = "abcdef";
  // The client gives row 2, column 5 to row 3, column 10. The control takes column and row first
  // and then a size: 10-5+1 = 6 columns and 3-2+1 = 2 rows. The area object keeps the corners, so
  // its members 3 to 6 read 5, 2, 10 and 3.
  auto area = object(call(screen.get(), 10, {Variant::fromLong(2), Variant::fromLong(5), Variant::fromLong(3),
                                             Variant::fromLong(10)}));
  EXPECT_EQ(ctl->lastCall(), "189(I:5,I:2,I:6,I:2,I:0)");
  EXPECT_EQ(get(area.get(), 3).asLong(), 5);
  EXPECT_EQ(get(area.get(), 4).asLong(), 2);
  EXPECT_EQ(get(area.get(), 5).asLong(), 10);
  EXPECT_EQ(get(area.get(), 6).asLong(), 3);
  EXPECT_EQ(get(area.get(), 0).asText(), "abcdef");
  put(area.get(), 3, Variant::fromLong(1));  // only stored
  // Still one selection call: neither reading the area's text nor writing its left edge selects
  // again.
  EXPECT_EQ(ctl->callsOf(189).size(), 1u);
  EXPECT_EQ(get(area.get(), 2).asDispatch(), app.get());

  // One member call on the screen and the exact call the control must record, with the type letter
  // and value of each argument.
  struct Case {
    DISPID id;
    std::vector<Variant> args;
    std::string expected;
  };
  // Left-out arguments take their defaults from the others. Member 7 reads one row. Members 13 and
  // 14 repeat the first position as the second: (4,6) becomes 4,6,4,6, and giving just row 5 makes
  // it 4,6,5,6. For member 13 the second position sits in the ninth and tenth places. Member 16
  // tells its arguments apart by type, so number, text and boolean may come in either order shown;
  // with none it uses the current timeout, an empty text and true.
  Case cases[] = {
      {7, {Variant::fromLong(3), Variant::fromLong(4), Variant::fromLong(10), Variant::missing()}, "189(I:4,I:3,I:10,I:1,I:0)"},
      {12, {Variant::fromText("ls<CR>")}, "249(S:ls<CR>)"},
      {13, {Variant::fromText("$"), Variant::fromLong(2), Variant::fromLong(3)}, "260(I:30000,I:2,I:3,S:$,I:2,I:3)"},
      {13,
       {Variant::fromText("$"), Variant::fromLong(2), Variant::fromLong(3), Variant::missing(), Variant::missing(),
        Variant::missing(), Variant::missing(), Variant::missing(), Variant::fromLong(9), Variant::fromLong(70)},
       "260(I:30000,I:2,I:3,S:$,I:9,I:70)"},
      {14, {Variant::fromLong(4), Variant::fromLong(6)}, "274(I:30000,I:4,I:6,I:4,I:6,B:0)"},
      {14, {Variant::fromLong(4), Variant::fromLong(6), Variant::fromLong(5), Variant::missing(), Variant::fromBool(true)},
       "274(I:30000,I:4,I:6,I:5,I:6,B:1)"},
      {16, {Variant::fromBool(false), Variant::fromText("<F1>"), Variant::fromLong(500)}, "276(I:500,S:<F1>,B:0)"},
      {16, {Variant::fromLong(500), Variant::fromText("<F1>"), Variant::fromBool(false)}, "276(I:500,S:<F1>,B:0)"},
      {16, {}, "276(I:30000,S:,B:1)"},
      {18, {Variant::fromText("abc"), Variant::fromLong(2), Variant::fromLong(7)}, "277(I:2,I:7,S:abc)"},
  };
  for (Case &c : cases) {
    call(screen.get(), c.id, c.args);
    EXPECT_EQ(ctl->lastCall(), c.expected) << "member " << c.id;
  }
  EXPECT_EQ(get(screen.get(), 4).asLong(), 24);
  EXPECT_EQ(get(screen.get(), 5).asLong(), 80);
  // Selecting everything takes its size from the control: from column 1, row 1, over 80 columns
  // and 24 rows.
  auto all = object(call(screen.get(), 11));
  EXPECT_EQ(ctl->lastCall(), "189(I:1,I:1,I:80,I:24,I:0)");
}

// Every cursor move reaches the position it names, whichever order the control kind takes.
TEST_F(ObjectModelTest, CursorMovesReachTheNamedPositionOnEveryControlKind) {
  // The two kinds may take row and column in different orders. Row and column differ in each move,
  // so a swapped pair would show in the caret.
  for (ControlKind kind : {ControlKind::Terminal, ControlKind::IbmHost}) {
    // Cleared so that index 0 below is the session of this pass's control kind and not the one
    // before.
    host.list.clear();
    auto ctl = host.addSession(1, "s", kind);
    auto screen = screenOf(object(call(sessions().get(), 4, {Variant::fromLong(0)})).get());
    call(screen.get(), 17, {Variant::fromLong(5), Variant::fromLong(12)});
    EXPECT_EQ(ctl->caretRow, 5);
    EXPECT_EQ(ctl->caretCol, 12);
    call(screen.get(), 8, {Variant::fromLong(7), Variant::fromLong(3)});
    EXPECT_EQ(get(screen.get(), 2).asLong(), 7);
    EXPECT_EQ(get(screen.get(), 3).asLong(), 3);
    // This move is relative, and steps may be negative: from row 7, column 3 by (1,-1) to row 8,
    // column 2.
    call(screen.get(), 9, {Variant::fromLong(1), Variant::fromLong(-1)});
    EXPECT_EQ(ctl->caretRow, 8);
    EXPECT_EQ(ctl->caretCol, 2);
    // Setting one coordinate must carry the other over from the present caret: the column stays 2
    // here, and the row stays 20 when the column is set below.
    put(screen.get(), 2, Variant::fromLong(20));
    EXPECT_EQ(ctl->caretRow, 20);
    EXPECT_EQ(ctl->caretCol, 2);
    put(screen.get(), 3, Variant::fromLong(40));
    EXPECT_EQ(ctl->caretRow, 20);
    EXPECT_EQ(ctl->caretCol, 40);
  }
}

TEST_F(ObjectModelTest, AFailingControlCallEndsTheCallWithAnAutomationError) {
  auto ctl = host.addSession(1, "s");
  auto screen = screenOf(object(call(sessions().get(), 4, {Variant::fromLong(0)})).get());
  ctl->failing = true;
  Variant r;
  // Uses invoke to see the result code itself. A property read and a method are both tried, since
  // each has to turn the control's failure into the same error.
  EXPECT_EQ(invoke(screen.get(), 2, DISPATCH_PROPERTYGET, {}, &r), DISP_E_EXCEPTION);
  EXPECT_EQ(invoke(screen.get(), 10, DISPATCH_METHOD,
                   {Variant::fromLong(1), Variant::fromLong(1), Variant::fromLong(1), Variant::fromLong(1)}, &r),
            DISP_E_EXCEPTION);
}

TEST_F(ObjectModelTest, ApplicationPropertiesAndQuit) {
  EXPECT_EQ(get(app.get(), 11).asText(), "/opt/norvane/bin");
  EXPECT_EQ(get(app.get(), 12).asText(), "/opt/norvane/bin/bv");
  // A program path without a folder part gives an empty folder, where "/opt/norvane/bin/bv" gave
  // "/opt/norvane/bin".
  host.path = "bv";
  EXPECT_EQ(get(app.get(), 11).asText(), "");
  EXPECT_EQ(call(app.get(), 19).asText(), "");
  EXPECT_EQ(get(app.get(), 13).asDispatch(), app.get());
  EXPECT_EQ(get(app.get(), 14).asDispatch(), app.get());
  EXPECT_EQ(get(app.get(), 2).asDispatch(), nullptr);
  put(app.get(), 2, Variant::fromLong(5));  // read-only: accepted, nothing changes
  put(app.get(), 12, Variant::fromLong(5));
  EXPECT_EQ(get(app.get(), 12).asText(), "bv");
  // The living application object holds one lock on the host; it is given back when the last
  // object goes.
  EXPECT_EQ(host.locks, 1);
  // Objects keep the application alive: the end comes with the last release.
  auto s = sessions();
  // Quit hides the window and closes the documents but does not end the program yet. The
  // collection still refers to the application, so releasing app leaves ended at 0, and releasing
  // s brings it to 1.
  call(app.get(), 5);
  EXPECT_EQ(host.events, (std::vector<std::string>{"hide", "close documents"}));
  app.reset();
  EXPECT_EQ(host.ended, 0);
  s.reset();
  EXPECT_EQ(host.ended, 1);
  EXPECT_EQ(host.locks, 0);
}

TEST_F(ObjectModelTest, NamesAndClassObjects) {
  DISPID id = 0;
  // Lower case on purpose: member names are looked up without regard to case.
  EXPECT_EQ(app->GetIDsOfNames(u"timeoutvalue", &id), S_OK);
  EXPECT_EQ(id, 10);
  EXPECT_EQ(app->GetIDsOfNames(u"NoSuch", &id), DISP_E_UNKNOWNNAME);
  // Creation by class id works once the class objects are registered, so a failure here ends the
  // test before the creations.
  ASSERT_TRUE(RegisterClassObjects());
  ComPtr<IDispatch> made;
  ASSERT_EQ(CoCreateInstance(CLSID_Brelvon, nullptr, CLSCTX_ALL, IID_IDispatch, made.putVoid()), S_OK);
  ComPtr<IDispatch> iface;
  // The created object answers its own interface as well as IDispatch, and the session class below
  // is asked for its own interface directly.
  EXPECT_EQ(made->QueryInterface(IID_IBrelvon, iface.putVoid()), S_OK);
  ComPtr<IDispatch> ecl;
  EXPECT_EQ(CoCreateInstance(CLSID_autECLSession, nullptr, CLSCTX_ALL, IID_IautECLSession, ecl.putVoid()), S_OK);
  // Registration is process-wide, so it is undone here and does not carry over into other tests.
  RevokeClassObjects();
}
