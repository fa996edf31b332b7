// The login-dialog driver of the control: the scripts Wait and Terminal build, runs fed with host
// batches, the break keys, time-outs on the loop clock, and the modal loop's input filter.
#include <thread>

#include "dialog_testing.h"
#include "util/scramble.h"

using tetest::Steps;
using tetest::WindowedControl;

TEST(TecontrolDialogDriverTest, WaitAndTerminalBuildTheirScripts) {
  struct Case {
    const char *texts;
    int seconds;
    const char *script;
  } cases[] = {
      {"login:|password:", 10, "^L01^T10^Slogin:^S^R00|^Spassword:^S^R10"},
      {"$", 0, "^L01^T00^S$^S"},  // Terminal's form: no time-out
      {"abc|def", 5, "^L01^T05^Sabc^S^R00|^Sdef^S^R10"},
      {"", 3, "^L01^T03^S^S"},
      {"a|b|c", 1, "^L01^T01^Sa^S^R00|^Sb^S^R10|^Sc^S^R20"},
      // A time-out that two digits cannot hold is clamped, never spilled into the script.
      {"x", 150, "^L01^T99^Sx^S"},
      {"x", -4, "^L01^T00^Sx^S"},
  };
  for (const Case &k : cases) EXPECT_EQ(TeDialogDriver::WaitScript(k.texts, k.seconds), k.script) << k.texts;
  // From the tenth "|" on the separators stay text, and the list ends with a plain ^S.
  std::string twelve = "0|1|2|3|4|5|6|7|8|9|a|b";
  std::string list = TeDialogDriver::WaitList(twelve);
  EXPECT_NE(list.find("^S9^S^R90|^Sa|b^S"), std::string::npos) << list;
  EXPECT_EQ(list.substr(list.size() - 5), "a|b^S") << list;
}

TEST(TecontrolDialogDriverTest, DoDialogWithAnEmptyScriptIsAUserExit) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.dialog().DoDialog(u""), -2);
  EXPECT_FALSE(c.dialog().Running());
  // A script that ends at its first step is over at once: the next run starts normally.
  EXPECT_EQ(c.dialog().DoDialog(u"abc"), -2);
  EXPECT_FALSE(c.dialog().Running());
  EXPECT_EQ(c.dialog().DoDialog(u""), -2);
}

TEST(TecontrolDialogDriverTest, WaitMatchesTheAlternativeTheHostSends) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  struct Case {
    const char *sent;
    int result;
  } cases[] = {
      {"Welcome\r\nlogin: ", 0},
      {"xx password:", 1},
      {"passlogin:", 0},  // the window drops what matches no case
  };
  for (const Case &k : cases) {
    Steps steps;
    steps.then([&] { c.hostSends(k.sent); });
    EXPECT_EQ(c.dialog().Wait(u"login:|password:", 10), k.result) << k.sent;
    EXPECT_FALSE(c.dialog().Running());
  }
}

TEST(TecontrolDialogDriverTest, BreakKeysStopARunningDialog) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  {
    // ETX typed while a Wait runs (not in terminal mode) is a user exit.
    Steps steps;
    steps.then([&] { c.type("\x03"); });
    EXPECT_EQ(c.dialog().Wait(u"never", 30), -2);
    EXPECT_FALSE(c.dialog().Running());
  }
  {
    // In terminal mode ETX is an ordinary key and ENQ breaks.
    Steps steps;
    bool stillRunning = false;
    steps.then([&] { c.type("\x03"); });
    steps.then([&] { stillRunning = c.dialog().Running() && c.dialog().InTerminal(); });
    steps.then([&] { c.type("\x05"); });
    EXPECT_EQ(c.dialog().Terminal(u"$"), -2);
    EXPECT_TRUE(stillRunning);
    EXPECT_FALSE(c.dialog().InTerminal());  // the flag holds only while Terminal runs
  }
  // CancelDialog ends a run the same way, without a user exit: the run reports its case.
  {
    Steps steps;
    steps.then([&] { c.dialog().CancelDialog(); });
    EXPECT_EQ(c.dialog().Wait(u"a|b", 30), 0);
  }
  // Nothing runs: a break byte is no break.
  EXPECT_EQ(c.dialog().CheckDialogBreak("\x03", 1), 0);
}

TEST(TecontrolDialogDriverTest, TimeOutsFollowTheLoopClock) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  plat::TestClock clock;
  // The dialog timer ticks once a second on the loop clock; a second hand drives it.
  tetest::ClockHand hand(clock, 250);
  uint64_t start = clock.now();
  EXPECT_EQ(c.dialog().Wait(u"never", 2), -1);
  uint64_t spent = clock.now() - start;
  EXPECT_GE(spent, 2000u);
  // The hand turns on its own thread and can run ahead of a starved loop on a loaded machine:
  // the upper bound only says the wait ended by its time-out.
  EXPECT_LT(spent, 60000u);
  EXPECT_FALSE(c.dialog().Running());
  EXPECT_TRUE(c.dialog().TimedOutResult());

  // The modal loop with a time-out and nothing happening: 1 after the time-out.
  start = clock.now();
  EXPECT_EQ(c.dialog().DoMessageLoopEx(0, 1, 2000), 1);
  EXPECT_GE(clock.now() - start, 2000u);

  // A retry loop: ^L03 allows three case waits of a second each.
  tetest::TraceCapture trace(TRACE_DIALOG);
  start = clock.now();
  EXPECT_EQ(c.dialog().DoDialog(u"^L03^T01^Slogin:^S"), -1);
  EXPECT_GE(clock.now() - start, 3000u);
  std::string t = trace.text();
  EXPECT_NE(t.find("^L02"), std::string::npos) << t;
  EXPECT_NE(t.find("^L01"), std::string::npos) << t;
}

TEST(TecontrolDialogDriverTest, ScriptsSendAndAnswerWithUserNameAndPassword) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  c->m_userName = "alice";
  // A stored scrambled field is sent in clear and never traced.
  char form[64] = {};
  ScrambleText("s3cret-pw", form, 9);
  c->m_password = std::string("\x05") + form;
  tetest::TraceCapture trace(-1);
  Steps steps;
  steps.then([&] { c.hostSends("login: "); });
  steps.then([&] { c.hostSends("Password: "); });
  steps.then([&] { c.hostSends("alice@host:~> "); });
  // Without a connection nothing is sent; the run still answers each prompt in turn.
  EXPECT_EQ(c.dialog().DoDialog(u"^T05^Slogin:^S^U^M^T05^Sassword:^S^P^M^T05^S@host^S^R31"), 3);
  EXPECT_EQ(trace.text().find("s3cret-pw"), std::string::npos);
  // A script error ends the run instead of leaving it waiting for ever.
  EXPECT_EQ(c.dialog().DoDialog(u"^Sa|b^S"), 0);
  EXPECT_FALSE(c.dialog().Running());
}

TEST(TecontrolDialogDriverTest, ALoginRunWithoutWaitLivesOnAndReportsItsEnd) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.dialog().PerformLogin(u"^T05^Slogin:^S", 0, 1), 0);
  EXPECT_TRUE(c.dialog().Running());
  // A second run while one is active is refused and leaves the first alone.
  EXPECT_EQ(c.dialog().PerformLogin(u"^Sx^S", 1, 0), 0);
  EXPECT_TRUE(c.dialog().Running());
  EXPECT_FALSE(c.dialog().TakePendingLoginStop());
  c.hostSends("login:");
  EXPECT_FALSE(c.dialog().Running());
  EXPECT_TRUE(c.dialog().TakePendingLoginStop());
  EXPECT_FALSE(c.dialog().TakePendingLoginStop());  // once
  c.dialog().StopDialog();                          // a second stop reports no second end
  EXPECT_FALSE(c.dialog().TakePendingLoginStop());
}

TEST(TecontrolDialogDriverTest, TheModalLoopDropsOtherWindowsInputUnlessAllWindowsRun) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  Steps other;
  // A keyboard read handles only its own window's commands and clicks.
  PostMessage(other.hwnd(), WM_COMMAND, 1, 0);
  PostMessage(other.hwnd(), WM_LBUTTONDOWN, 0, 0);
  PostMessage(other.hwnd(), WM_MOUSEWHEEL, 0, 0);  // outside the filtered range
  PostMessage(other.hwnd(), WM_USER + 5, 0, 0);
  other.then([&] { c.type("ok\r"); });
  EXPECT_EQ(tetest::narrow(c.dialog().ReadFromKeyboard(-1, false)), "ok");
  EXPECT_EQ(other.count(WM_COMMAND), 0);
  EXPECT_EQ(other.count(WM_LBUTTONDOWN), 0);
  EXPECT_EQ(other.count(WM_MOUSEWHEEL), 1);
  EXPECT_EQ(other.count(WM_USER + 5), 1);
  // Nothing is left behind for the outer loop either.
  plat::pumpPending();
  EXPECT_EQ(other.count(WM_COMMAND), 0);

  // A dialog's wait handles every window's input.
  PostMessage(other.hwnd(), WM_COMMAND, 1, 0);
  PostMessage(other.hwnd(), WM_LBUTTONDOWN, 0, 0);
  other.then([&] { c.dialog().CancelDialog(); });
  c.dialog().Wait(u"never", 30);
  EXPECT_EQ(other.count(WM_COMMAND), 1);
  EXPECT_EQ(other.count(WM_LBUTTONDOWN), 1);
}

// What the window's destruction does: every running wait ends, nested ones included.
TEST(TecontrolDialogDriverTest, EndingAllWaitsEndsNestedWaitsToo) {
  auto control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
  ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
  Steps steps;
  std::u16string inner = u"unset";
  steps.then([&] { inner = control->m_dialog.ReadFromKeyboard(-1, false); });
  steps.then([&] { control->m_dialog.EndAllWaits(); });
  EXPECT_EQ(control->m_dialog.Wait(u"never", 30), 0);
  EXPECT_EQ(inner, u"");
  EXPECT_FALSE(control->m_dialog.Running());
}

TEST(TecontrolDialogDriverTest, DestroyingTheWindowEndsTheWaitsThatRunInIt) {
  struct Case {
    const char *what;
    std::function<void(CTecontrolCtrl &)> call;
  } cases[] = {
      {"read", [](CTecontrolCtrl &c) { c.m_dialog.ReadFromKeyboard(-1, false); }},
      {"key", [](CTecontrolCtrl &c) { c.m_dialog.Keyin(); }},
      {"line", [](CTecontrolCtrl &c) { c.m_dialog.Cread(0, 10, 0); }},
      {"dialog", [](CTecontrolCtrl &c) { c.m_dialog.Wait(u"never", 0); }},
  };
  for (const Case &k : cases) {
    auto control = plat::com::ComPtr<CTecontrolCtrl>::adopt(new CTecontrolCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 640, 400));
    Steps steps;
    steps.then([&] { control->destroyControlWindow(); });
    k.call(*control.get());  // returns instead of waiting for ever
    EXPECT_FALSE(control->m_dialog.Running()) << k.what;
  }
}
