// The login-dialog interpreter against scripted hosts: a port that records what is sent, counts
// timer starts and keeps a hand-driven tick clock.
#include "te/tecontrol/dialog/zeldialog.h"

#include <gtest/gtest.h>

#include <string>

#include "util/escape.h"
#include "util/scramble.h"
#include "util/trace.h"

namespace {

// Control codes of the script language.
const std::string B = "\x02", C = "\x03", E = "\x05", F = "\x06", H = "\x08", K = "\x0b", L = "\x0c",
                  N = "\x0e", P = "\x10", R = "\x12", S = "\x13", T = "\x14", U = "\x15", W = "\x17",
                  Z = "\x1a";

struct Host : DialogPort {
  std::string sent;
  DWORD now = 5000;
  int timerStarts = 0, timerStops = 0, breaks = 0;
  bool strip = false, session = true;
  int capture = 0;
  bool hasSession() const override { return session; }
  void transmit(const char *bytes, int length) override { sent.append(bytes, static_cast<size_t>(length)); }
  void sendBreak() override { ++breaks; }
  std::string nodeText() override { return "node1"; }
  int portNumber() override { return 2323; }
  DWORD ticks() override { return now; }
  void startTimer(int) override { ++timerStarts; }
  void stopTimer() override { ++timerStops; }
  bool stripParity() const override { return strip; }
  int captureState() const override { return capture; }
  void setCaptureState(int v) override { capture = v; }
};

struct ScriptRun {
  Host host;
  ZelDialog dlg;
  explicit ScriptRun(const std::string &script) : dlg(&host, script) { dlg.Reset(); }
  int start() { return dlg.Run(-1); }
  int feed(const std::string &bytes) {
    int st = ZelDialog::kWaiting;
    for (unsigned char c : bytes) st = dlg.Run(c);
    return st;
  }
  // One tick a second until the status is not "waiting" or the time is up; returns the status.
  int tickFor(int seconds, int *elapsed = nullptr) {
    for (int s = 1; s <= seconds; ++s) {
      host.now += 1000;
      int st = dlg.Run(-1);
      if (st != ZelDialog::kWaiting) {
        if (elapsed) *elapsed = s;
        return st;
      }
    }
    return ZelDialog::kWaiting;
  }
};

// Captures the interpreter's trace lines.
struct TraceCapture {
  TraceCapture() {
    TraceSetRoute(TRACE_ROUTE_STDERR);
    TraceSetMask(TRACE_ALL);
    TraceSetTimestamps(0);
    testing::internal::CaptureStderr();
  }
  std::string stop() {
    std::string s = testing::internal::GetCapturedStderr();
    TraceSetRoute(0);
    return s;
  }
};

TEST(ZelDialog, RetryLoopAllowsItsCountOfCaseWaitsThenTimesOut) {
  ScriptRun r(L + "03" + T + "05" + S + "login:" + S);
  TraceCapture trace;
  ASSERT_EQ(r.start(), ZelDialog::kWaiting);
  int elapsed = 0;
  int st = r.tickFor(60, &elapsed);
  std::string log = trace.stop();
  EXPECT_EQ(st, ZelDialog::kTimedOut);
  EXPECT_TRUE(r.dlg.timedOut());
  EXPECT_GE(elapsed, 15);
  EXPECT_LE(elapsed, 18);
  EXPECT_NE(log.find("^L02\n"), std::string::npos);
  EXPECT_NE(log.find("^L01\n"), std::string::npos);
  EXPECT_EQ(log.find("^L00\n"), std::string::npos);
  EXPECT_EQ(r.host.capture, 0);  // the wait's capture setting is put back
}

TEST(ZelDialog, EndlessRetryAndRunDeadline) {
  ScriptRun endless(L + "00" + T + "01" + S + "z" + S);
  ASSERT_EQ(endless.start(), ZelDialog::kWaiting);
  EXPECT_EQ(endless.tickFor(300), ZelDialog::kWaiting);

  // No case time-out, but a match after the run's minute is a time-out.
  ScriptRun late(T + "00" + S + "x" + S);
  ASSERT_EQ(late.start(), ZelDialog::kWaiting);
  EXPECT_EQ(late.tickFor(61), ZelDialog::kWaiting);
  EXPECT_EQ(late.feed("x"), ZelDialog::kTimedOut);
  EXPECT_TRUE(late.dlg.timedOut());
}

TEST(ZelDialog, MatchingSlidesTheWindowAndPicksTheCaseThatCame) {
  struct Case {
    std::string script, host;
    int status, matched, result;
    std::string sent;
  };
  const Case cases[] = {
      // x is dropped from the window, cd is case 1, the script goes on behind its ^S.
      {S + "ab|" + S + "cd" + S + R + "10", "xcd", 0, 1, 0, ""},
      // a b a b c against abc: the window keeps the last a b and matches with c.
      {S + "abc" + S + R + "23", "ababc", 0, 2, 3, ""},
      // ^N: "|" is part of the single case.
      {N + S + "a|b" + S + "ok", "a|b", 0, 0, 1, "ok"},
      // A "|" behind ^K opens no case and is sent.
      {S + "a" + S + "x" + K + "|y", "a", 0, 0, 1, "x|y"},
      // ^R as the last byte leaves the matched case and sets the result 1.
      {S + "a|" + S + "b" + S + R, "b", 0, 1, 1, ""},
      // Received control characters are matched in their escaped form.
      {S + "ok^M" + S + R + "1", "ok\r", 0, 1, 1, ""},
      {S + "abc" + S, "abx", 1, 0, 1, ""},
  };
  for (const Case &c : cases) {
    ScriptRun r(c.script);
    ASSERT_EQ(r.start(), ZelDialog::kWaiting) << EscapeStdString(c.script, 1);
    EXPECT_EQ(r.host.capture, 1);  // capture is on during the wait
    EXPECT_EQ(r.feed(c.host), c.status) << EscapeStdString(c.script, 1);
    if (c.status != ZelDialog::kEnded) continue;
    EXPECT_EQ(r.dlg.matchedCase(), c.matched) << EscapeStdString(c.script, 1);
    EXPECT_EQ(r.dlg.resultValue(), c.result) << EscapeStdString(c.script, 1);
    EXPECT_EQ(r.host.sent, c.sent) << EscapeStdString(c.script, 1);
    EXPECT_EQ(r.host.capture, 0);
  }
}

TEST(ZelDialog, SevenBitStrippingAndBytesHeldBackDuringAPause) {
  ScriptRun strip(S + "A" + S + R + "01");
  strip.host.strip = true;
  ASSERT_EQ(strip.start(), ZelDialog::kWaiting);
  EXPECT_EQ(strip.feed("\xC1"), ZelDialog::kEnded);

  ScriptRun paused(W + S + "ok" + S + R + "11");
  ASSERT_EQ(paused.start(), ZelDialog::kWaiting);
  EXPECT_EQ(paused.feed("ok"), ZelDialog::kWaiting);
  EXPECT_EQ(paused.dlg.queuedInput(), 2u);
  EXPECT_EQ(paused.tickFor(1), ZelDialog::kEnded);  // the held-back bytes match the next wait
  EXPECT_EQ(paused.dlg.matchedCase(), 1);

  ScriptRun discarded(W + F + S + "ok" + S);
  ASSERT_EQ(discarded.start(), ZelDialog::kWaiting);
  discarded.feed("ok");
  EXPECT_EQ(discarded.tickFor(1), ZelDialog::kWaiting);  // ^F dropped them

  // A host flooding during a pause cannot grow the queue without end.
  ScriptRun flood(W + S + "x" + S);
  ASSERT_EQ(flood.start(), ZelDialog::kWaiting);
  flood.feed(std::string(ZelDialog::kQueueLimit + 100, 'a'));
  EXPECT_EQ(flood.dlg.queuedInput(), ZelDialog::kQueueLimit);
}

TEST(ZelDialog, UserNameAndPasswordAreAskedForAndSent) {
  ScriptRun r(S + "login:" + S + U + "\r" + S + "word:" + S + P + "\r" + R + "01");
  ASSERT_EQ(r.start(), ZelDialog::kWaiting);
  EXPECT_EQ(r.dlg.ReceiveUserName("early"), ZelDialog::kWaiting);  // not asked yet: ignored
  EXPECT_EQ(r.feed("login:"), ZelDialog::kNeedUserName);
  EXPECT_EQ(r.dlg.state(), 4);
  EXPECT_EQ(r.dlg.ReceivePassword("wrong"), ZelDialog::kWaiting);
  EXPECT_EQ(r.dlg.ReceiveUserName("bob"), ZelDialog::kWaiting);
  EXPECT_EQ(r.host.sent, "bob\r");
  EXPECT_EQ(r.feed("Password:"), ZelDialog::kNeedPassword);
  EXPECT_EQ(r.dlg.ReceivePassword("pw"), ZelDialog::kEnded);
  EXPECT_EQ(r.host.sent, "bob\rpw\r");
  EXPECT_EQ(r.dlg.resultValue(), 1);
  EXPECT_GE(r.host.timerStops, 2);
}

TEST(ZelDialog, OutputCodesAndEscapes) {
  ScriptRun r("port " + C + " on " + H + B + "a" + Z + "b" + "^M");
  EXPECT_EQ(r.start(), ZelDialog::kEnded);
  EXPECT_EQ(r.host.sent, std::string("port 2323 on node1a\0b\r", 22));
  EXPECT_EQ(r.host.breaks, 1);

  ScriptRun none("x");
  none.host.session = false;
  EXPECT_EQ(none.start(), ZelDialog::kTimedOut);
  EXPECT_FALSE(none.dlg.timedOut());
  EXPECT_EQ(none.host.sent, "");
}

TEST(ZelDialog, ScrambledFieldIsSentInClearAndNeverTraced) {
  const char secret[] = "s3cr3t-pass";
  char form[SCRAMBLE_MAX_FORM + 1];
  int n = ScrambleText(secret, form, static_cast<int>(sizeof secret - 1));
  ASSERT_GT(n, 0);
  ScriptRun r("pw=" + E + std::string(form, static_cast<size_t>(n)) + E + "\r");
  TraceCapture trace;
  EXPECT_EQ(r.start(), ZelDialog::kEnded);
  std::string log = trace.stop();
  EXPECT_EQ(r.host.sent, std::string("pw=") + secret + "\r");
  EXPECT_EQ(log.find(secret), std::string::npos) << log;

  ZelDialog d(&r.host, "");
  EXPECT_EQ(d.decrypt("plain").value_or("?"), "plain");
  EXPECT_EQ(d.decrypt(E + std::string(form, static_cast<size_t>(n))).value_or("?"), secret);
  EXPECT_FALSE(d.decrypt(E + "abc").has_value());  // not a whole scrambled form
}

TEST(ZelDialog, ScriptErrorsAtEveryBoundNeverOverrun) {
  std::string manyCases = S + "c0" + S;
  for (int i = 1; i <= 10; ++i) manyCases += "|" + S + "c" + std::to_string(i) + S;
  std::string bigCases = S + std::string(110, 'a') + S;
  for (int i = 1; i < 10; ++i) bigCases += "|" + S + std::string(110, 'a' + i) + S;
  char form[SCRAMBLE_MAX_FORM + 1];
  std::string longSecret(300, 'q');
  int n = ScrambleText(longSecret.c_str(), form, static_cast<int>(longSecret.size()));
  struct Case {
    const char *what;
    std::string script;
    const char *trace;
  };
  const Case cases[] = {
      {"eleven cases", manyCases, "Too many cases 11"},
      {"bad multiple case syntax", S + "a|b" + S, "Bad multiple case syntax"},
      {"case longer than the window", S + std::string(132, 'w') + S, "Case text exceeds"},
      {"case texts over their buffer", bigCases, "Case text exceeds"},
      {"pending output over its buffer", std::string(1025, 'o') + S + "x" + S, "Output exceeds"},
      {"unclosed field", "a" + E + "abcd", "Decrypt field must be enclosed by ^E"},
      {"field beyond its clear size", E + std::string(form, static_cast<size_t>(n)) + E, "error 816"},
      {"loop count not digits", L + "x1" + S + "a" + S, "^L needs two digits"},
      {"time-out cut short", T + "1", "^T needs two digits"},
      {"result not a digit", R + "a", "^R needs digits"},
  };
  for (const Case &c : cases) {
    ScriptRun r(c.script);
    TraceCapture trace;
    int st = r.start();
    std::string log = trace.stop();
    EXPECT_EQ(st, ZelDialog::kScriptError) << c.what;
    EXPECT_NE(log.find(c.trace), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(r.host.sent.find(longSecret.substr(0, 20)), std::string::npos) << c.what;
  }
  // Exactly at the bounds the script runs.
  std::string tenCases = S + "c0" + S;
  for (int i = 1; i < 10; ++i) tenCases += "|" + S + "c" + std::to_string(i) + S;
  ScriptRun ten(tenCases + R);
  ASSERT_EQ(ten.start(), ZelDialog::kWaiting);
  EXPECT_EQ(ten.feed("c9"), ZelDialog::kEnded);
  EXPECT_EQ(ten.dlg.matchedCase(), 9);
  ScriptRun full(std::string(1024, 'o'));
  EXPECT_EQ(full.start(), ZelDialog::kEnded);
  EXPECT_EQ(full.host.sent.size(), 1024u);
}

}  // namespace
