// The speech-runtime binding against a stand-in runtime library built for the test.
#include "te/tecontrol/speech/speech.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "util/trace.h"

namespace {

struct FakeSpeechState {
  int inits, closes;
  char16_t lastXml[256];
  char16_t copied[256];
  VVSemanticCallback semantic;
  int findFieldX, findFieldY, findScreens;
};

// A control that records the actions the runtime asks for.
struct Control : CTeSpeech {
  std::vector<std::string> actions;
  std::u16string screenRow = u"  Login: ____";
  int AS_ClearField(int x, int y, int n) override {
    actions.push_back("clear " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(n));
    return 1;
  }
  int AS_SetCursor(int x, int y) override {
    actions.push_back("cursor " + std::to_string(x) + "," + std::to_string(y));
    return 1;
  }
  int AS_SetText(const std::u16string &t) override {
    actions.push_back("text " + speechNarrow(t.c_str()));
    return 1;
  }
  int AS_PressKey(int key) override {
    actions.push_back("key " + std::to_string(key));
    return 1;
  }
  // The row is ignored because there is just one; x must not exceed the row's length, or substr
  // throws.
  std::u16string AS_GetDataAtLocation(int x, int, int n) override { return screenRow.substr(x, n); }
  int AS_ScreenCB(const std::u16string &text, int x, int) override {
    return screenRow.compare(x, text.size(), text) == 0 ? 1 : 0;
  }
};

class Speech : public ::testing::Test {
 protected:
  // All controls share one binding, so each test starts and ends with an empty one; otherwise a
  // control or entry point left by an earlier test would still be in place.
  void SetUp() override { speechBinding() = SpeechBinding{}; }
  void TearDown() override {
    speechBinding() = SpeechBinding{};
    plat::setInstallDirForTest("");
    TraceSetRoute(0);
  }
  // The stand-in's own state, through the module the binding loaded.
  FakeSpeechState *fake() {
    // RTLD_NOLOAD yields a handle only if the module is already in the process, so a null result
    // means that the binding has not loaded it. The handle counts as a further reference, which
    // the dlclose below gives back once the symbol is looked up.
    void *lib =
        dlopen(SPEECH_INSTALL_FULL "/AccuSPEECH_Runtime/VVDesktopTEInterface.so", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return nullptr;
    auto state = reinterpret_cast<FakeSpeechState *(*)()>(dlsym(lib, "FakeSpeech_State"));
    dlclose(lib);
    return state ? state() : nullptr;
  }
  // Calls VVCallback directly, as the runtime would. The pointers in p refer to the strings in
  // params, which is taken by value and so outlives the call.
  int semantic(int code, std::vector<std::u16string> params) {
    std::vector<const WCHAR *> p;
    for (auto &s : params) p.push_back(s.c_str());
    return VVCallback(code, p.data(), static_cast<int>(p.size()));
  }
  // Returns what f traces, by routing the trace to stderr and capturing that. Timestamps are off
  // so that the text can be searched for fixed messages.
  static std::string traced(const std::function<void()> &f) {
    TraceSetRoute(TRACE_ROUTE_STDERR);
    TraceSetMask(TRACE_ALL);
    TraceSetTimestamps(0);
    testing::internal::CaptureStderr();
    f();
    std::string s = testing::internal::GetCapturedStderr();
    TraceSetRoute(0);
    return s;
  }
};

TEST_F(Speech, WithoutTheRuntimeEveryCallFailsAsDocumented) {
  plat::setInstallDirForTest(::testing::TempDir());
  Control c;
  int rc = 0;
  std::string log = traced([&] { rc = c.AS_LoadXML("screens.xml"); });
  EXPECT_EQ(rc, -1);
  EXPECT_NE(log.find("CTeControlBase::_AS_LoadLibrary: Failed loading AccuSpeech runtime from ["),
            std::string::npos);
  EXPECT_NE(log.find("CTeControlBase::_AS_GetProcAddress: AS_Library is NULL"), std::string::npos);
  EXPECT_NE(log.find("CTeControlBase::AS_Initialize: Failed to load VV DLL"), std::string::npos);
  // The control becomes the current one even though the load failed.
  EXPECT_EQ(speechBinding()._AS_TEControl, &c);
  EXPECT_EQ(c.AS_FindScreen(), -1);
  EXPECT_EQ(c.AS_FindField(1, 2), -1);
  EXPECT_EQ(c.AS_LoadXML(""), -1);
  EXPECT_TRUE(c.actions.empty());
}

TEST_F(Speech, BindsTheRuntimeAndRecognisesScreensAfterLargeBatches) {
  plat::setInstallDirForTest(SPEECH_INSTALL_FULL);
  Control c;
  c.SetVVThreshold(10);
  ASSERT_EQ(c.AS_LoadXML("screens.xml"), 42);
  FakeSpeechState *f = fake();
  ASSERT_NE(f, nullptr);
  int inits = f->inits;
  EXPECT_EQ(std::u16string(f->lastXml), u"screens.xml");
  EXPECT_EQ(f->semantic, &VVCallback);

  int screens = f->findScreens;
  c.AS_AfterHostOutput(10, 7, 8);  // not above the threshold
  EXPECT_EQ(f->findScreens, screens);
  c.AS_AfterHostOutput(11, 7, 8);  // the screen callback finds "Login" at column 2: field search
  EXPECT_EQ(f->findScreens, screens + 1);
  EXPECT_EQ(f->findFieldX, 7);
  EXPECT_EQ(f->findFieldY, 8);

  c.SetVVThreshold(0);  // ignored
  EXPECT_EQ(c.GetVVThreshold(), 10);
  c.SetVVThreshold(-1);  // searches effectively never
  // 1 << 30 is 1073741824, so the batch of 100000 below stays under the threshold and starts no
  // search.
  EXPECT_EQ(c.GetVVThreshold(), 1 << 30);
  c.AS_AfterHostOutput(100000, 1, 1);
  EXPECT_EQ(f->findScreens, screens + 1);

  EXPECT_EQ(c.AS_LoadXML("bad.xml"), 7);  // the runtime's refusal is passed on
  EXPECT_EQ(f->inits, inits + 1);
}

TEST_F(Speech, SemanticCallbacksDriveTheControlsActions) {
  plat::setInstallDirForTest(SPEECH_INSTALL_FULL);
  Control c;
  ASSERT_EQ(c.AS_LoadXML("screens.xml"), 42);
  struct Case {
    int code;
    std::vector<std::u16string> params;
    int result;
    std::vector<std::string> actions;
  };
  const Case cases[] = {
      {SETFIELD_OP, {u"0", u"abc"}, 1, {"text abc"}},
      {SETFIELD_OP2, {u"3", u"xy"}, 1, {"clear 30,4,4", "cursor 30,4", "text xy"}},
      {APPEND_OP, {u"1", u"more"}, 1, {"text more"}},
      {SETFOCUS_OP, {u"2"}, 1, {"cursor 20,3"}},
      {CLEARFIELD_OP, {u"1"}, 1, {"clear 10,2,4", "cursor 10,2"}},
      {SAYFIELD_OP, {u"1"}, 0, {}},
      {SAYFIELD_OP2, {u"1"}, 0, {}},
      {DEPRESS_OP, {u"13"}, 1, {"key 13"}},
      {NAVIGATE_OP, {u"5", u"6"}, 1, {"cursor 5,6"}},
      {99, {u"1"}, 0, {}},
      // Fewer parameters than the operation reads: the missing ones are empty texts.
      {SETFIELD_OP, {}, 1, {"text "}},
      {NAVIGATE_OP, {u"4"}, 1, {"cursor 4,0"}},
  };
  for (const Case &k : cases) {
    // One control serves all cases, so its record must be emptied before each.
    c.actions.clear();
    EXPECT_EQ(semantic(k.code, k.params), k.result) << k.code;
    EXPECT_EQ(c.actions, k.actions) << k.code;
  }
  // GETFIELD_OP hands the field's screen text back to the runtime.
  ASSERT_EQ(semantic(GETFIELD_OP, {u"0"}), 1);
  // Field 0 is at x 0 with length 4, which cuts two blanks and "Lo" out of screenRow.
  EXPECT_EQ(std::u16string(fake()->copied), u"  Lo");
}

TEST_F(Speech, CallbacksFollowTheLastLoaderAndAnyCloseUnbindsBoth) {
  plat::setInstallDirForTest(SPEECH_INSTALL_FULL);
  Control a, b;
  ASSERT_EQ(a.AS_LoadXML("a.xml"), 42);
  ASSERT_EQ(b.AS_LoadXML("b.xml"), 42);
  // Both controls have loaded, but b did so last and is therefore the current one that receives
  // the key.
  semantic(DEPRESS_OP, {u"7"});
  EXPECT_TRUE(a.actions.empty());
  EXPECT_EQ(b.actions, std::vector<std::string>{"key 7"});

  int closes = fake()->closes;
  a.AS_Close();
  // fake() finds only a module that is still in the process, so this line relies on the module
  // staying loaded after the close, although the binding has dropped its handle.
  EXPECT_EQ(fake()->closes, closes + 1);
  EXPECT_EQ(speechBinding().AS_Library, nullptr);
  // b never closed anything itself, yet it fails as if no runtime were there, because a's close
  // emptied the shared binding.
  EXPECT_EQ(b.AS_FindScreen(), -1);
  EXPECT_EQ(semantic(DEPRESS_OP, {u"7"}), 0);  // no current control
  EXPECT_EQ(b.actions.size(), 1u);
  ASSERT_EQ(b.AS_LoadXML("b.xml"), 42);  // binds anew

  {
    // The inner scope destroys the control while it is the current one; without clearing the
    // pointer, the next callback would reach a dead object.
    Control gone;
    ASSERT_EQ(gone.AS_LoadXML("g.xml"), 42);
  }
  EXPECT_EQ(speechBinding()._AS_TEControl, nullptr);  // a destroyed control is never called back
  EXPECT_EQ(semantic(DEPRESS_OP, {u"7"}), 0);
}

TEST_F(Speech, RuntimeIsLoadedOnlyFromTheInstallationFolderAndOnlyWhole) {
  plat::setInstallDirForTest(SPEECH_INSTALL_FULL);
  // Three ways to name a library outside the installation folder: an absolute path into another
  // folder, a relative path that climbs out through "..", and an absolute path that does not
  // exist.
  const std::string outside[] = {
      std::string(SPEECH_INSTALL_PARTIAL) + "/AccuSPEECH_Runtime/VVDesktopTEInterface.so",
      "../install_partial/AccuSPEECH_Runtime/VVDesktopTEInterface.so",
      "/nonexistent/VVDesktopTEInterface.so",
  };
  for (const std::string &path : outside) {
    // Emptied for each path, so that the null AS_Library checked below is the outcome of this
    // attempt alone.
    speechBinding() = SpeechBinding{};
    Control c;
    c.SetVVRuntime(path);
    EXPECT_EQ(c.AS_LoadXML("x.xml"), -1) << path;
    EXPECT_EQ(speechBinding().AS_Library, nullptr) << path;
  }
  speechBinding() = SpeechBinding{};
  Control inside;
  // A relative path is resolved against the installation folder, and here it stays inside it.
  inside.SetVVRuntime("AccuSPEECH_Runtime/VVDesktopTEInterface.so");
  EXPECT_EQ(inside.AS_LoadXML("x.xml"), 42);

  // A runtime that lacks an entry point stays unbound as a whole.
  speechBinding() = SpeechBinding{};
  plat::setInstallDirForTest(SPEECH_INSTALL_PARTIAL);
  Control partial;
  int rc = 0;
  std::string log = traced([&] { rc = partial.AS_LoadXML("x.xml"); });
  EXPECT_EQ(rc, -1);
  EXPECT_NE(log.find("Failed finding proc [VVTECopyString]"), std::string::npos) << log;
  // Only VVTECopyString is reported missing, yet the other entry points are null too, so a caller
  // never meets a half-filled binding.
  EXPECT_EQ(speechBinding().VVTEInit, nullptr);
  EXPECT_EQ(speechBinding().VVTEFindScreen, nullptr);
}

}  // namespace
