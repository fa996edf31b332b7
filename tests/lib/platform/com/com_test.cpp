// The component model: BSTR texts, counted references, the class registry and creation by class.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/config_home.h"
#include "platform/com/bstr.h"
#include "platform/com/classreg.h"
#include "platform/com/com.h"
#include "platform/folders.h"

using plat::com::BStr;
using plat::com::ClassRegistry;
using plat::com::ComPtr;

namespace {

TEST(Bstr, LengthPrefixAndConversions) {
  // The accented letter is one UTF-16 unit but two UTF-8 bytes, so the text has 5 units and 10
  // bytes. The zero at s[5] ends the text and is not counted in either length.
  BSTR s = SysAllocString(u"h\u00e9llo");
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(SysStringByteLen(s), 10u);
  EXPECT_EQ(s[5], 0);
  EXPECT_EQ(plat::com::bstrToUtf8(s), "h\xc3\xa9llo");
  SysFreeString(s);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(plat::com::bstrToUtf8(nullptr), "");
  // The length is passed in because a zero inside the text would end a plain SysAllocString copy
  // after "a"; the stored length keeps all 3 units.
  BSTR withNul = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(withNul), 3u);
  SysFreeString(withNul);

  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // Three bytes become one unit for the euro sign, and four bytes become a surrogate pair.
  // Malformed input is replaced, not refused: a lone 0xff gives one U+FFFD, a sequence cut short
  // after two bytes gives two, and the overlong pair c0 af gives one.
  for (const Case &c : {Case{"A\xe2\x82\xac", u"A\u20ac"}, Case{"\xf0\x9f\x98\x80", u"\U0001F600"},
                        Case{"\xff", u"\ufffd"}, Case{"\xe2\x82", u"\ufffd\ufffd"}, Case{"\xc0\xaf", u"\ufffd"}}) {
    EXPECT_EQ(plat::com::utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
  }
  EXPECT_EQ(plat::com::utf16ToUtf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
  BStr b("text");
  EXPECT_EQ(b.length(), 4u);
  // Moving hands the text over and leaves the source null, so only one of the two frees it.
  BStr moved = std::move(b);
  EXPECT_EQ(moved.utf8(), "text");
  EXPECT_EQ(b.get(), nullptr);
}

const CLSID kTestClass = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
const IID kTestIface = {0x87654321, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// A counted object that deletes itself at zero. The static alive goes up in the constructor and
// down in the destructor, which lets a test see a leak or an early delete from outside.
struct Counted : IUnknown {
  // Starts at 1, the reference of whoever called new, who has to give it up with Release.
  std::atomic<ULONG> refs{1};
  static inline int alive = 0;
  Counted() { ++alive; }
  virtual ~Counted() { --alive; }
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == kTestIface) {
      *ppv = this;
      // The pointer handed out is a reference of its own, which the caller releases.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // The new count is kept in a local because the object, and refs with it, may be deleted before
  // the return.
  ULONG Release() override {
    ULONG n = --refs;
    if (!n) delete this;
    return n;
  }
};

// The class object lives on the test's stack, so AddRef and Release return fixed numbers and never
// delete it.
struct Factory : IClassFactory {
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = this;
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto *c = new Counted();
    // The new object has count 1, a successful query makes it 2, and the Release below leaves 1
    // for the caller. When the query fails, the same Release takes the count to 0 and deletes the
    // object.
    HRESULT hr = c->QueryInterface(riid, ppv);
    c->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST(ComObjects, CreationByClassThroughARegisteredClassObjectAndCounting) {
  Factory f;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kTestClass, &f, CLSCTX_INPROC_SERVER, 0, &cookie), S_OK);
  {
    ComPtr<IUnknown> obj;
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kTestIface, obj.putVoid()), S_OK);
    EXPECT_EQ(Counted::alive, 1);
    ComPtr<IUnknown> copy = obj;
    // The copy holds its own reference, so the object outlives obj and goes only when the block
    // ends.
    obj.reset();
    EXPECT_EQ(Counted::alive, 1);
    ComPtr<IUnknown> none = copy.as<IUnknown>(IID_IClassFactory);
    EXPECT_FALSE(none);
  }
  EXPECT_EQ(Counted::alive, 0);
  // Revoked before f leaves scope, so that no registration still refers to an object on a finished
  // stack frame.
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // A non-null start value shows that the failing call itself sets the pointer to null.
  void *p = reinterpret_cast<void *>(1);
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kTestIface, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
}

TEST(ComObjects, RefCountRefusesAnObjectThatReachedZero) {
  plat::com::RefCount rc;
  // The count runs 1, 2, 1, 0. Once it is 0 tryAdd refuses, so an object on its way out cannot be
  // taken up again.
  EXPECT_TRUE(rc.tryAdd());
  EXPECT_EQ(rc.release(), 1u);
  EXPECT_EQ(rc.release(), 0u);
  EXPECT_FALSE(rc.tryAdd());
}

using ClassRegistryFile = TempConfigHome;

TEST_F(ClassRegistryFile, KeysAndValuesSurviveTheFileAndTreesAreRemovedWhole) {
  ASSERT_TRUE(ClassRegistry::setValue("CLSID\\{A}\\InprocServer32", "", "/opt/x.so"));
  ASSERT_TRUE(ClassRegistry::setValue("CLSID\\{A}\\InprocServer32", "ThreadingModel", "Apartment"));
  ASSERT_TRUE(ClassRegistry::setValue("CLSID\\{B}", "", "line\nwith \\ escapes"));
  EXPECT_EQ(ClassRegistry::getValue("clsid\\{a}\\inprocserver32"), "/opt/x.so");  // case folds
  EXPECT_EQ(ClassRegistry::getValue("CLSID\\{A}\\InprocServer32", "threadingmodel"), "Apartment");
  EXPECT_EQ(ClassRegistry::getValue("CLSID\\{B}"), "line\nwith \\ escapes");
  EXPECT_TRUE(ClassRegistry::keyExists("CLSID\\{A}"));  // parents exist
  // Only direct children count: {A} and {B}, not the InprocServer32 below {A}.
  auto subs = ClassRegistry::subKeys("CLSID");
  EXPECT_EQ(subs.size(), 2u);
  EXPECT_TRUE(ClassRegistry::deleteTree("CLSID\\{A}"));
  EXPECT_FALSE(ClassRegistry::keyExists("CLSID\\{A}\\InprocServer32"));
  EXPECT_TRUE(ClassRegistry::keyExists("CLSID\\{B}"));
  EXPECT_FALSE(ClassRegistry::getValue("CLSID\\{A}\\InprocServer32"));
}

TEST_F(ClassRegistryFile, ClassWhoseLibraryIsMissingIsNotCreated) {
  const std::string key = "CLSID\\" + plat::formatGuid(kTestClass) + "\\InprocServer32";
  ClassRegistry::setValue(key, "", "/nonexistent/server.so");
  void *p = nullptr;
  // The class is registered but its library cannot be loaded, which is told apart from
  // REGDB_E_CLASSNOTREG, the answer for a class nobody registered.
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kTestIface, &p), REGDB_E_KEYMISSING);
  ClassRegistry::setValue(key, "", "relative/server.so");
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kTestIface, &p), REGDB_E_KEYMISSING);
}

// Every process of the user keeps its classes in the one file: processes registering at once
// (installers, tests beside each other) must keep each other's keys.
TEST_F(ClassRegistryFile, ProcessesRegisteringAtOnceKeepEachOthersKeys) {
  constexpr int kProcesses = 4, kKeys = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int k = 0; k < kKeys; ++k)
        ok &= ClassRegistry::setValue("CLSID\\{" + std::to_string(p) + "-" + std::to_string(k) + "}", "", "x");
      // The child must end here: going on would take it back into the loop to fork children of its
      // own, and then into the test runner. _exit also skips the exit handlers copied from the
      // parent.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // All children are waited for before the keys are counted. WIFEXITED comes first because the
  // exit status means something only for a child that ended by itself, not by a signal.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The names hold both process and key number, so the 4 x 40 = 160 keys are distinct and a
  // missing one means that one process's write lost another's.
  int missing = 0;
  for (int p = 0; p < kProcesses; ++p)
    for (int k = 0; k < kKeys; ++k)
      missing += !ClassRegistry::keyExists("CLSID\\{" + std::to_string(p) + "-" + std::to_string(k) + "}");
  EXPECT_EQ(missing, 0);
}

}  // namespace
