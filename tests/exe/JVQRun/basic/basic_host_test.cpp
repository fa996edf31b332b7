// The Basic host against a stand-in engine: what it calls while it is made, how the event sink
// answers by reference, the main frame's polling before the host ends, queued calls from other
// threads, DoEvents, macro files, and the extension's Pause under the test clock.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "exe/JVQRun/basic/basic_host.h"
#include "fake_engine.h"
#include "platform/thread.h"
#include "platform/ui/toolkit.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "util/strings.h"

using basictest::FakeBasicEngine;
using plat::ctl::Variant;

namespace {

// The application around the host: a main frame that hands its timer and end message to the
// host owner, as the program's main frame does.
class TestApp : public bv::BasicAppLink, public plat::WindowHandler {
 public:
  TestApp() { frame = plat::createWindow(this, nullptr, "main", 0, 0, 0, 100, 100, nullptr); }
  ~TestApp() override {
    owner.reset();
    DestroyWindow(frame);
  }
  HWND mainWindow() override { return frame; }
  void runIdle() override { ++idles; }
  void enableModeless(bool enable) override { modeless.push_back(enable); }
  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_TIMER && owner) {
      owner->OnTimer(wParam);
      return 0;
    }
    if (msg == bv::kBasicEndHost && owner) return owner->OnEndHost();
    if (msg == WM_USER + 7) ++userMessages;
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }
  HWND frame = nullptr;
  int idles = 0;
  int userMessages = 0;
  std::vector<bool> modeless;
  std::unique_ptr<bv::BasicHostOwner> owner = std::make_unique<bv::BasicHostOwner>(*this);
};

class BasicHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoRegisterClassObject(bv::CLSID_BasicIdeEngine, &factory, CLSCTX_ALL, 0, &cookie), S_OK);
    previousMode = SetOutErrorMode(OUTERR_SILENT);
  }
  void TearDown() override {
    app.reset();
    CoRevokeClassObject(cookie);
    factory.forget();
    SetOutErrorMode(previousMode);
    plat::pumpPending();
  }
  bv::CBasicObj *host() { return app->owner->GetBasicHost(); }
  FakeBasicEngine &engine() { return *factory.last; }

  // Fires an event of the engine with the arguments as given.
  void fire(DISPID id, std::vector<Variant> args = {}) { engine().sinks.fire(id, args); }

  basictest::FakeEngineFactory factory;
  DWORD cookie = 0;
  int previousMode = 0;
  std::unique_ptr<TestApp> app = std::make_unique<TestApp>();
};

// By-reference arguments as the engine passes them: the value lives in the engine's storage.
template <typename T>
Variant ref(VARTYPE kind, T *at) {
  Variant v;
  v.get()->vt = kind | VT_BYREF;
  v.get()->piVal = reinterpret_cast<SHORT *>(at);
  return v;
}


TEST_F(BasicHost, MakingTheHostCallsTheEngineInItsOrder) {
  bv::CBasicObj *h = host();
  ASSERT_TRUE(h->hasEngine());
  const auto &c = engine().calls;
  ASSERT_EQ(c.size(), 7u);
  EXPECT_EQ(c[0].id, bv::kBasicInitialize);
  EXPECT_EQ(c[0].flags, DISPATCH_METHOD);
  // Member 73 gets the very sink that is connected to the engine's events.
  EXPECT_EQ(c[1].id, bv::kBasicSetEventSink);
  ASSERT_EQ(c[1].objects.size(), 1u);
  EXPECT_EQ(c[1].objects[0], h->sink());
  EXPECT_EQ(engine().sinks.count(), 1u);
  EXPECT_NE(h->cookie(), 0u);
  struct Put {
    DISPID id;
    const char *value;
  } puts[] = {{-518, "Brelvon Basic"}, {15, "bvb"}, {14, "Brelvon Basic"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c[2 + i].id, puts[i].id);
    EXPECT_EQ(c[2 + i].flags, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(c[2 + i].args, std::vector<std::string>{puts[i].value});
  }
  // The extension goes in under "-" and answers its own interface.
  EXPECT_EQ(c[5].id, bv::kBasicAddObject);
  ASSERT_EQ(c[5].args.size(), 2u);
  EXPECT_EQ(c[5].args[0], "-");
  ASSERT_EQ(c[5].objects.size(), 1u);
  plat::com::ComPtr<IUnknown> ext;
  EXPECT_EQ(c[5].objects[0]->QueryInterface(bv::IID_IBasicExtension, ext.putVoid()), S_OK);
  EXPECT_EQ(c[5].objects[0], static_cast<IDispatch *>(h->extension()));
  // Then the main frame loads the function library.
  EXPECT_EQ(c[6].id, bv::kBasicLoadModuleFile);
  EXPECT_EQ(c[6].args, std::vector<std::string>{"scripts\\vba_functions.bvb"});
  // Made once only.
  EXPECT_EQ(host(), h);
  EXPECT_EQ(engine().calls.size(), 7u);
}

TEST_F(BasicHost, WithoutAnEngineTheHostStandsAndBasicIsReportedUnavailable) {
  CoRevokeClassObject(cookie);
  cookie = 0;
  zeltest::TraceCapture trace("basicnone", TRACE_FAIL);
  bv::CBasicObj *h = host();
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(h->hasEngine());
  EXPECT_EQ(h->QueryCloseState(), 0);
  EXPECT_FALSE(h->RequestShutdown());
  EXPECT_EQ(h->RunText(u"x"), S_FALSE);
  app->owner->OpenBasicHost(true);
  EXPECT_NE(trace.text().find("CMainFrame::OpenBasicHost: " + std::string(bv::kBasicUnavailable)), std::string::npos)
      << trace.text();
  EXPECT_EQ(factory.last, nullptr);
}

TEST_F(BasicHost, OpeningWithTheEditorShowsTheDevelopmentWindow) {
  app->owner->OpenBasicHost(true);
  ASSERT_GE(engine().calls.size(), 9u);
  EXPECT_EQ(engine().calls[7].id, bv::kBasicShowIde);
  EXPECT_EQ(engine().calls[8].id, bv::kBasicActivateIde);
}

// Each event with by-reference arguments, and what the engine finds in them afterwards.
TEST_F(BasicHost, EventsAnswerThroughTheirReferenceArguments) {
  host();
  HWND main = app->frame;
  SHORT i2 = 7;
  fire(bv::kEvCloseSheet, {Variant::fromShort(3), ref(VT_I2, &i2)});
  EXPECT_EQ(i2, 1);

  struct FlagCase {
    DISPID id;
    std::vector<Variant> before;  // arguments ahead of the flag
    VARIANT_BOOL given, answer;
  };
  FlagCase flags[] = {
      {bv::kEvOverrideMenuCommand, {}, VARIANT_TRUE, VARIANT_FALSE},
      {bv::kEvParseProperties, {}, VARIANT_TRUE, VARIANT_FALSE},
      {bv::kEvEnterDesignMode, {}, VARIANT_TRUE, VARIANT_FALSE},
      {bv::kEvLeaveDesignMode, {}, VARIANT_FALSE, VARIANT_TRUE},
      // The host takes the close request itself: the engine keeps its window.
      {bv::kEvCloseWindow, {}, VARIANT_TRUE, VARIANT_FALSE},
  };
  flags[0].before.push_back(Variant::fromShort(5));
  flags[1].before = {Variant::fromText("a"), Variant::fromText("b")};
  for (FlagCase &f : flags) {
    VARIANT_BOOL b = f.given;
    std::vector<Variant> args = f.before;
    args.push_back(ref(VT_BOOL, &b));
    fire(f.id, args);
    EXPECT_EQ(b, f.answer) << "event " << f.id;
  }

  LONG w = 0;
  fire(bv::kEvWindowHandle, {ref(VT_I4, &w)});
  EXPECT_EQ(w, bv::HwndToBasic(main));
  w = 77;
  fire(bv::kEvOverrideModalWindowOwner, {ref(VT_I4, &w)});
  EXPECT_EQ(w, bv::HwndToBasic(main));
  // An active pop-up owned by the main window owns the engine's dialogs.
  HWND popup = CreateWindow(nullptr, "popup", 0, 0, 0, 10, 10, nullptr, nullptr);
  SetWindowOwner(popup, main);
  SetActiveWindow(popup);
  fire(bv::kEvOverrideModalWindowOwner, {ref(VT_I4, &w)});
  EXPECT_EQ(w, bv::HwndToBasic(popup));
  SetActiveWindow(nullptr);
  DestroyWindow(popup);

  BSTR macro = SysAllocString(reinterpret_cast<const WCHAR *>(u"old text"));
  SHORT got = 0;
  fire(bv::kEvReadMacro, {Variant::fromText("m"), ref(VT_BSTR, &macro), ref(VT_I2, &got)});
  EXPECT_EQ(macro, nullptr);
  EXPECT_EQ(got, 1);

  got = 5;
  fire(bv::kEvWriteMacro, {Variant::fromText("m"), Variant::fromText("t"), ref(VT_I2, &got)});
  EXPECT_EQ(got, 0);

  // The name is freed and emptied, so the number is left as it was.
  BSTR name = SysAllocString(reinterpret_cast<const WCHAR *>(u"x"));
  got = 9;
  fire(bv::kEvGetMacroName, {ref(VT_BSTR, &name), Variant::fromBool(true), Variant::fromText("c"),
                             Variant::fromText("d"), ref(VT_I2, &got)});
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(got, 9);

  // What the engine held there is released and replaced by the slot's answer (no object).
  IDispatch *made = host()->extension();
  made->AddRef();
  fire(bv::kEvNewInstance, {Variant::fromText("a"), Variant::fromText("b"), ref(VT_DISPATCH, &made)});
  EXPECT_EQ(made, nullptr);
}

TEST_F(BasicHost, HelpLeavesBothArgumentsAsTheEngineGaveThem) {
  host();
  for (VARIANT_BOOL given : {VARIANT_FALSE, VARIANT_TRUE}) {
    VARIANT_BOOL b = given;
    Variant topic = Variant::fromText("topic");
    std::vector<Variant> args{topic, ref(VT_BOOL, &b)};
    fire(bv::kEvHelp, args);
    EXPECT_EQ(b, given);
    EXPECT_EQ(args[0].asText(), "topic");
  }
}

TEST_F(BasicHost, TheSinkRefusesArgumentsThatAreNotTheEvents) {
  bv::CBasicObj *h = host();
  IDispatch *sink = h->sink();
  auto invoke = [&](DISPID id, std::vector<Variant> args) {
    std::vector<VARIANT> raw;
    for (Variant &a : args) raw.push_back(*a.get());
    DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
    return sink->Invoke(id, DISPATCH_METHOD, &p, nullptr);
  };
  SHORT i2 = 0;
  EXPECT_EQ(invoke(12345, {}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(invoke(bv::kEvCloseSheet, {Variant::fromShort(1)}), DISP_E_BADPARAMCOUNT);
  // A value where the answer needs a reference, and a null reference.
  EXPECT_EQ(invoke(bv::kEvCloseSheet, {Variant::fromShort(1), Variant::fromShort(2)}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(invoke(bv::kEvCloseSheet, {Variant::fromShort(1), ref(VT_I2, static_cast<SHORT *>(nullptr))}),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(invoke(bv::kEvCloseSheet, {Variant::fromText("x"), ref(VT_I2, &i2)}), DISP_E_TYPEMISMATCH);
  // Values convert to the declared kind.
  EXPECT_EQ(invoke(bv::kEvCloseSheet, {Variant::fromText("4"), ref(VT_I2, &i2)}), S_OK);
  EXPECT_EQ(i2, 1);
  DISPID id = 0;
  EXPECT_EQ(sink->GetIDsOfNames(reinterpret_cast<const WCHAR *>(u"closewindow"), &id), S_OK);
  EXPECT_EQ(id, bv::kEvCloseWindow);
}

TEST_F(BasicHost, ErrorAlertShowsTheDevelopmentWindowWhenTheEngineDidNot) {
  host();
  engine().answers[bv::kBasicErrorShown] = Variant::fromBool(false);
  size_t before = engine().calls.size();
  fire(bv::kEvErrorAlert);
  ASSERT_EQ(engine().calls.size(), before + 3);
  EXPECT_EQ(engine().calls[before].id, bv::kBasicErrorShown);
  EXPECT_EQ(engine().calls[before].args, std::vector<std::string>{"21"});
  EXPECT_EQ(engine().calls[before + 1].id, bv::kBasicShowIde);
  EXPECT_EQ(engine().calls[before + 2].id, bv::kBasicErrorLocate);
  EXPECT_EQ(engine().calls[before + 2].args, std::vector<std::string>{"32765"});
  engine().answers[bv::kBasicErrorShown] = Variant::fromBool(true);
  before = engine().calls.size();
  fire(bv::kEvErrorAlert);
  EXPECT_EQ(engine().calls.size(), before + 1);
}

TEST_F(BasicHost, ModalDialogsDisableTheModelessWindowsOrTheMainWindow) {
  host();
  fire(bv::kEvModalDialog, {Variant::fromBool(true)});
  fire(bv::kEvModalDialog, {Variant::fromBool(false)});
  EXPECT_EQ(app->modeless, (std::vector<bool>{false, true}));
  auto enabled = engine().callsOf(bv::kBasicEnabled);
  ASSERT_EQ(enabled.size(), 2u);
  EXPECT_EQ(enabled[0].args, std::vector<std::string>{"0"});
  EXPECT_EQ(enabled[1].args, std::vector<std::string>{"-1"});
  fire(bv::kEvModalIdeDialog, {Variant::fromBool(true)});
  EXPECT_FALSE(IsWindowEnabled(app->frame));
  fire(bv::kEvModalIdeDialog, {Variant::fromBool(false)});
  EXPECT_TRUE(IsWindowEnabled(app->frame));
}

TEST_F(BasicHost, TheDevelopmentWindowIsActiveWhenTheFocusIsInsideIt) {
  bv::CBasicObj *h = host();
  HWND ide = CreateWindow(nullptr, "ide", 0, 0, 0, 50, 50, nullptr, nullptr);
  HWND inner = CreateWindow(nullptr, "editor", WS_CHILD, 0, 0, 10, 10, ide, nullptr);
  engine().props[bv::kBasicWindow] = Variant::fromLong(bv::HwndToBasic(ide));
  SetFocus(inner);
  EXPECT_TRUE(h->IsIdeActive());
  SetFocus(app->frame);
  EXPECT_FALSE(h->IsIdeActive());
  SetFocus(nullptr);
  DestroyWindow(ide);
}

// A macro still running when the engine asks to close: the frame asks every 500 ms until it
// ends, then ends the host (shutdown asked, sink disconnected).
TEST_F(BasicHost, CloseWaitsForTheRunningMacroThenEndsTheHost) {
  plat::TestClock clock;
  host();
  FakeBasicEngine *e = factory.last;
  e->AddRef();
  e->answers[bv::kBasicQueryCloseState] = Variant::fromShort(-1);
  e->answers[bv::kBasicRequestShutdown] = Variant::fromBool(true);
  VARIANT_BOOL b = VARIANT_TRUE;
  fire(bv::kEvCloseWindow, {ref(VT_BOOL, &b)});
  EXPECT_EQ(b, VARIANT_FALSE);
  EXPECT_EQ(e->callsOf(bv::kBasicQueryCloseState).size(), 1u);
  clock.advance(500);
  plat::pumpPending();
  EXPECT_EQ(e->callsOf(bv::kBasicQueryCloseState).size(), 2u);
  ASSERT_NE(app->owner->host(), nullptr);
  e->answers[bv::kBasicQueryCloseState] = Variant::fromShort(0);
  clock.advance(500);
  plat::pumpPending();
  plat::pumpPending();
  EXPECT_EQ(e->callsOf(bv::kBasicQueryCloseState).size(), 3u);
  EXPECT_EQ(app->owner->host(), nullptr);
  EXPECT_EQ(e->callsOf(bv::kBasicRequestShutdown).size(), 1u);
  EXPECT_EQ(e->sinks.count(), 0u);
  // No further polling once the host is gone.
  clock.advance(1000);
  plat::pumpPending();
  EXPECT_EQ(e->callsOf(bv::kBasicQueryCloseState).size(), 3u);
  e->Release();
}

// An engine that keeps the sink after the host is gone reaches nothing freed.
TEST_F(BasicHost, AnEventAfterTheHostEndedReachesNothing) {
  IDispatch *sink = host()->sink();
  sink->AddRef();
  app->owner->OnEndHost();
  VARIANT_BOOL b = VARIANT_TRUE;
  Variant arg = ref(VT_BOOL, &b);
  DISPPARAMS p{arg.get(), 1};
  EXPECT_EQ(sink->Invoke(bv::kEvCloseWindow, DISPATCH_METHOD, &p, nullptr), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);
  sink->Release();
}

TEST_F(BasicHost, QueuedCallsFromAnotherThreadRunOnTheOwnerThread) {
  bv::CBasicObj *h = host();
  h->PostCall(u"here", 1);
  ASSERT_EQ(engine().callsOf(bv::kBasicQueuedCall).size(), 1u);
  EXPECT_EQ(engine().callsOf(bv::kBasicQueuedCall)[0].args, (std::vector<std::string>{"here", "1"}));
  std::thread other([&] {
    h->PostCall(u"first", 2);
    h->PostCall(u"second", 3);
  });
  other.join();
  EXPECT_EQ(engine().callsOf(bv::kBasicQueuedCall).size(), 1u);  // not on the other thread
  plat::pumpPending();
  auto calls = engine().callsOf(bv::kBasicQueuedCall);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"first", "2"}));
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"second", "3"}));
}

TEST_F(BasicHost, DoEventsRunsIdleOnceAndAtMostAHundredMessages) {
  host();
  for (int i = 0; i < 150; ++i) PostMessage(app->frame, WM_USER + 7, 0, 0);
  fire(bv::kEvDoEvents);
  EXPECT_EQ(app->idles, 1);
  EXPECT_EQ(app->userMessages, 100);
  plat::pumpPending();
  EXPECT_EQ(app->userMessages, 150);
  // It stops at the quit message and leaves it for the program's loop.
  PostMessage(app->frame, WM_USER + 7, 0, 0);
  PostQuitMessage(4);
  fire(bv::kEvDoEvents);
  EXPECT_EQ(app->userMessages, 151);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 4u);
}

class MacroFiles : public BasicHost {
 protected:
  std::string write(const std::string &name, const std::string &body) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << body;
    made.push_back(path);
    return path;
  }
  void TearDown() override {
    for (auto &p : made) std::remove(p.c_str());
    BasicHost::TearDown();
  }
  std::vector<std::string> made;
};

TEST_F(MacroFiles, APlainFileRunsAfterTheFunctionLibrary) {
  std::string path = write("plainmacro.bvb", "Set o = CreateObject(\"EXTRA.System\")\n");
  EXPECT_EQ(bv::RunBasicMacroFile(path, app->owner.get()), S_OK);
  auto loads = engine().callsOf(bv::kBasicLoadModuleFile);
  EXPECT_EQ(loads.size(), 2u);  // once when made, once for the file
  auto runs = engine().callsOf(bv::kBasicRunText);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args[0], "Set o = CreateObject(\"Norvane.Brelvon\")\r\n");
}

TEST_F(MacroFiles, AMacFileRunsConverted) {
  // No other "." in the path than the extension's.
  std::string dir = ::testing::TempDir();
  if (dir.find('.') != std::string::npos) GTEST_SKIP() << "temporary folder has a dot";
  std::string path = write("conv_macro.mac", "[header]\n[PCOMM SCRIPT SOURCE]\nautECLSession.SetConnectionByName(\"A\")\n");
  EXPECT_EQ(bv::RunBasicMacroFile(path, app->owner.get()), S_OK);
  EXPECT_EQ(engine().callsOf(bv::kBasicLoadModuleFile).size(), 1u);
  auto runs = engine().callsOf(bv::kBasicRunText);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args[0],
            "\r\nSub Main\r\n\tSet autECLSession = CreateObject(\"Norvane.autECLSession\")\r\n"
            "\tautECLSession.SelectActiveSession()\r\nEnd Sub");
}

TEST_F(MacroFiles, WhatCannotRunRunsNothing) {
  // A missing file: nothing runs, nothing is reported.
  EXPECT_EQ(bv::RunBasicMacroFile(::testing::TempDir() + "no-such-macro.bvb", app->owner.get()), S_OK);
  ASSERT_NE(factory.last, nullptr);
  EXPECT_TRUE(engine().callsOf(bv::kBasicRunText).empty());
  EXPECT_EQ(engine().callsOf(bv::kBasicLoadModuleFile).size(), 1u);  // the host's own, when made
  // No main frame: nothing runs.
  std::string path = write("frameless.bvb", "x\n");
  EXPECT_EQ(bv::RunBasicMacroFile(path, nullptr), S_OK);
  EXPECT_TRUE(engine().callsOf(bv::kBasicRunText).empty());
  // A failing engine call reaches the caller.
  engine().failures[bv::kBasicRunText] = DISP_E_EXCEPTION;
  EXPECT_EQ(bv::RunBasicMacroFile(path, app->owner.get()), DISP_E_EXCEPTION);
}

TEST_F(MacroFiles, WithoutAnEngineRunningAMacroIsReported) {
  CoRevokeClassObject(cookie);
  cookie = 0;
  zeltest::TraceCapture trace("basicrun", TRACE_FAIL);
  std::string path = write("noengine.bvb", "x\n");
  EXPECT_EQ(bv::RunBasicMacroFile(path, app->owner.get()), REGDB_E_CLASSNOTREG);
  EXPECT_NE(trace.text().find(bv::kBasicUnavailable), std::string::npos) << trace.text();
}

// Pause 2 keeps the program's messages flowing: a 100 ms timer fires throughout, and the wait
// ends when two seconds of the loop clock have passed.
TEST(BasicExtension, PauseKeepsATimerFiringForItsSeconds) {
  plat::TestClock clock;
  std::atomic<int> fires{0};
  struct Counter : plat::WindowHandler {
    std::atomic<int> *n;
    LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
      if (msg == WM_TIMER) ++*n;
      return DefWindowProc(h, msg, w, l);
    }
  } counter;
  counter.n = &fires;
  HWND w = plat::createWindow(&counter, nullptr, "timer", 0, 0, 0, 10, 10, nullptr);
  SetTimer(w, 5, 100, nullptr);
  plat::com::ComPtr<bv::BasicExtension> ext = plat::com::ComPtr<bv::BasicExtension>::adopt(new bv::BasicExtension());
  std::atomic<bool> done{false};
  const uint64_t start = clock.now();
  uint64_t endedAt = 0;
  std::thread driver([&] {
    // Advance 100 ms at a time, each step once the timer has answered the one before.
    for (int step = 1; step <= 40 && !done.load(); ++step) {
      clock.advance(100);
      zeltest::waitUntil([&] { return done.load() || fires.load() >= step; }, 30000);
    }
  });
  Variant seconds = Variant::fromLong(2);
  DISPPARAMS p{seconds.get(), 1};
  EXPECT_EQ(ext->Invoke(bv::BasicExtension::kPause, DISPATCH_METHOD, &p, nullptr), S_OK);
  endedAt = clock.now();
  done = true;
  driver.join();
  EXPECT_GE(endedAt - start, 2000u);
  EXPECT_LE(endedAt - start, 2100u);
  EXPECT_GE(fires.load(), 19);
  KillTimer(w, 5);
  DestroyWindow(w);
}

TEST(BasicExtension, MembersByNameAndTheirEdges) {
  plat::com::ComPtr<bv::BasicExtension> ext = plat::com::ComPtr<bv::BasicExtension>::adopt(new bv::BasicExtension());
  DISPID id = 0;
  EXPECT_EQ(ext->GetIDsOfNames(reinterpret_cast<const WCHAR *>(u"PAUSE"), &id), S_OK);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(ext->GetIDsOfNames(reinterpret_cast<const WCHAR *>(u"autECLMacro"), &id), S_OK);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(ext->GetIDsOfNames(reinterpret_cast<const WCHAR *>(u"Other"), &id), DISP_E_UNKNOWNNAME);
  Variant name = Variant::fromText("anything");
  DISPPARAMS p{name.get(), 1};
  EXPECT_EQ(ext->Invoke(2, DISPATCH_METHOD, &p, nullptr), S_OK);
  // Zero and negative seconds return at once (no clock advances here).
  for (LONG s : {0, -5}) {
    Variant v = Variant::fromLong(s);
    DISPPARAMS q{v.get(), 1};
    EXPECT_EQ(ext->Invoke(1, DISPATCH_METHOD, &q, nullptr), S_OK);
  }
  EXPECT_EQ(ext->Invoke(1, DISPATCH_METHOD, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
  // A quit during the wait ends it and stays for the program's loop.
  PostQuitMessage(3);
  Variant v = Variant::fromLong(100000);
  DISPPARAMS q{v.get(), 1};
  EXPECT_EQ(ext->Invoke(1, DISPATCH_METHOD, &q, nullptr), S_OK);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
}

}  // namespace
