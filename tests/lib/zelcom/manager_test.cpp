// The connection manager, the process's connection list and the server library's entry points.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/config_home.h"
#include "platform/com/classreg.h"
#include "platform/folders.h"
#include "session.h"
#include "zelcom/connfactory.h"

using namespace zeltest;

// Declared by hand so that tests can call the entry points directly as linked functions. The tests
// that use CoCreateInstance or createFromLibrary go through the built zelcom.so instead.
extern "C" HRESULT DllGetClassObject(REFCLSID, REFIID, void **);
extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllUnregisterServer();
extern "C" HRESULT DllCanUnloadNow();

namespace {

// The IUnknown reference is released on return, so the caller's pointer is the only one this
// helper leaves behind. ADestroyedConnectionLeavesTheList depends on that. A failed creation is
// recorded but does not stop the calling test.
ComPtr<ITConnection> create(ITConnectionManager *m, LONG type) {
  ComPtr<IUnknown> unk;
  EXPECT_EQ(m->CreateNewConnection(type, unk.put()), S_OK);
  return unk.as<ITConnection>(IID_ITConnection);
}

std::string handleOf(ITConnection *c) {
  plat::com::BStr b;
  c->GetPortableHandle(b.put());
  return b.utf8();
}

TEST(ConnectionManager, TwoManagersShareOneListAndFindByExactHandle) {
  auto m1 = newManager();
  auto m2 = newManager();
  auto c = create(m1.get(), OTTCP);
  std::string h = handleOf(c.get());
  ASSERT_EQ(h.size(), 8u);
  for (char ch : h) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << h;

  ComPtr<IUnknown> found;
  plat::com::BStr bh(h);
  ASSERT_EQ(m2->ConnectionFromHandle(bh.get(), found.put()), S_OK);
  // Both sides are compared as ITConnection, since an IUnknown pointer to the same object need not
  // have the same address.
  EXPECT_EQ(found.as<ITConnection>(IID_ITConnection).get(), c.get());

  std::string upper = h;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Only handles with a letter differ in case.
  if (upper != h) {
    plat::com::BStr bu(upper);
    EXPECT_EQ(m2->ConnectionFromHandle(bu.get(), found.put()), E_FAIL);
    // found held the connection from the successful lookup above, so this shows that a failed
    // lookup does not leave the old result behind.
    EXPECT_FALSE(found);
  }
  // Eight lowercase hex digits, the same form as a real handle, so the lookup fails because
  // nothing is listed under it and not because it is malformed.
  plat::com::BStr none("ffffffff");
  EXPECT_EQ(m1->ConnectionFromHandle(none.get(), found.put()), E_FAIL);
  EXPECT_EQ(m1->ISSSH(), S_OK);
}

TEST(ConnectionManager, TypesOutsideTheTableCreateNothing) {
  auto m = newManager();
  for (LONG t : {-1, 7, 100}) {
    // A non-null marker that is never dereferenced. It proves that the failing call itself writes
    // null to the out pointer.
    IUnknown *p = reinterpret_cast<IUnknown *>(0x1);
    EXPECT_EQ(m->CreateNewConnection(t, &p), E_FAIL);
    EXPECT_EQ(p, nullptr);
  }
}

TEST(ConnectionManager, ConnectionTypesAnswerTheirNumber) {
  auto m = newManager();
  for (LONG t : {OTTCP, OTRLOGIN, OTFILE}) {
    auto c = create(m.get(), t);
    // Starts at -1, which the test above shows is no valid type, so a getter that left the
    // variable untouched could not pass.
    LONG v = -1;
    EXPECT_EQ(c->GetPropInt(PROP_CONN_TYPE, &v), S_OK);
    EXPECT_EQ(v, t);
  }
}

TEST(ConnectionList, EnumerationWalksASnapshot) {
  auto m = newManager();
  ComPtr<IConnectionList> list;
  ASSERT_EQ(m->GetConnectionList(list.put()), S_OK);
  auto a = create(m.get(), OTTCP);
  auto b = create(m.get(), OTFILE);
  LONG count = 0;
  // The count is taken after a and b exist and before the enumerator, so it equals the size of the
  // snapshot. A connection created between the two calls would break the comparison below.
  ASSERT_EQ(list->GetConnectionCount(&count), S_OK);
  EXPECT_EQ(list->GetConnectionCount(nullptr), E_FAIL);

  LONG e = 0;
  ASSERT_EQ(list->GetEnumerator(&e), S_OK);
  EXPECT_NE(e, 0);
  auto later = create(m.get(), OTTCP);  // not in the snapshot
  std::vector<ITConnection *> seen;
  std::vector<LONG> types;
  for (;;) {
    ComPtr<ITConnection> c;
    LONG type = -1;
    ASSERT_EQ(list->GetNextConnection(e, &type, c.put()), S_OK);
    // This walk ends with S_OK and a null connection, not with an error code, so the pointer has
    // to be tested. GetNextActiveConnection ends differently, with E_FAIL.
    if (!c) break;
    seen.push_back(c.get());
    types.push_back(type);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(count));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), later.get()), 0);
  ASSERT_GE(seen.size(), 2u);
  // New connections go to the end of the list, and other tests may have left some at the front, so
  // positions are counted from the back: a is second to last and b, the OTFILE one, is last.
  EXPECT_EQ(seen[seen.size() - 2], a.get());
  EXPECT_EQ(types.back(), OTFILE);
  EXPECT_EQ(list->GetNextConnection(0, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(list->ReleaseEnumerator(e), S_OK);
  // The first release ends the life of the enumerator number, so releasing it again is refused.
  EXPECT_EQ(list->ReleaseEnumerator(e), E_INVALIDARG);
}

TEST(ConnectionList, ActiveEnumerationSkipsInactiveConnections) {
  auto m = newManager();
  ComPtr<IConnectionList> list;
  m->GetConnectionList(list.put());
  // Connections of other tests may still be listed: start from a fresh snapshot of only ours.
  auto inactive = create(m.get(), OTTCP);
  LONG e = 0;
  list->GetEnumerator(&e);
  ComPtr<ITConnection> c;
  HRESULT hr;
  while ((hr = list->GetNextActiveConnection(e, nullptr, c.put())) == S_OK) EXPECT_NE(c.get(), inactive.get());
  // The call that runs off the end answers E_FAIL, and one more call on the same finished
  // enumerator answers E_POINTER. A caller should therefore stop at the first result that is not
  // S_OK.
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(list->GetNextActiveConnection(e, nullptr, c.put()), E_POINTER);
  list->ReleaseEnumerator(e);
}

TEST(ConnectionList, ADestroyedConnectionLeavesTheList) {
  auto m = newManager();
  ComPtr<IConnectionList> list;
  m->GetConnectionList(list.put());
  // The list is shared by the whole process, so the test compares differences and never expects a
  // fixed count.
  LONG before = 0, during = 0, after = 0;
  list->GetConnectionCount(&before);
  {
    // c holds the only reference the test has, and the block ends its life. The count can fall
    // back only if the list does not keep its connections alive.
    auto c = create(m.get(), OTTCP);
    list->GetConnectionCount(&during);
  }
  list->GetConnectionCount(&after);
  EXPECT_EQ(during, before + 1);
  EXPECT_EQ(after, before);
}

// ---- the library's entry points ----

using ServerModule = TempConfigHome;

TEST_F(ServerModule, ClassObjectCreatesTheManagerAndRefusesUnknownClasses) {
  ComPtr<IClassFactory> f;
  ASSERT_EQ(DllGetClassObject(CLSID_TConnectionManager, IID_IClassFactory, f.putVoid()), S_OK);
  ComPtr<ITConnectionManager> m;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_ITConnectionManager, m.putVoid()), S_OK);
  auto c = create(m.get(), OTTCP);
  EXPECT_TRUE(c);
  void *aggregated = nullptr;
  // A non-null outer object asks for aggregation, which the factory refuses, leaving the out
  // pointer null.
  EXPECT_EQ(f->CreateInstance(m.get(), IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(aggregated, nullptr);
  // S_FALSE tells COM to keep the library loaded; the factory, the manager and a connection are
  // still held at this point.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  ComPtr<IClassFactory> none;
  EXPECT_EQ(DllGetClassObject(GUID_NULL, IID_IClassFactory, none.putVoid()), CLASS_E_CLASSNOTAVAILABLE);
  ComPtr<IClassFactory> tcp;
  // The same entry point also serves the TCP class, so that object can be created without going
  // through a manager.
  ASSERT_EQ(DllGetClassObject(CLSID_TTcp, IID_IClassFactory, tcp.putVoid()), S_OK);
  ComPtr<ITTcp> t;
  EXPECT_EQ(tcp->CreateInstance(nullptr, IID_ITTcp, t.putVoid()), S_OK);
}

TEST_F(ServerModule, RegistrationWritesTheClassKeysAndCreationFindsTheLibrary) {
  using plat::com::ClassRegistry;
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const std::string key = "CLSID\\{FB899919-733B-11D1-B4F0-0080C86345D2}";
  EXPECT_EQ(ClassRegistry::getValue(key), "TConnectionManager Class");
  EXPECT_EQ(ClassRegistry::getValue(key + "\\ProgID"), "TConnectionManager.TConnectionManager.1");
  EXPECT_EQ(ClassRegistry::getValue(key + "\\VersionIndependentProgID"), "TConnectionManager.TConnectionManager");
  EXPECT_TRUE(ClassRegistry::keyExists(key + "\\Programmable"));
  EXPECT_EQ(ClassRegistry::getValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(ClassRegistry::getValue("TConnectionManager.TConnectionManager\\CurVer"),
            "TConnectionManager.TConnectionManager.1");
  // One registration call covers more than the manager: the pump class gets its keys as well.
  EXPECT_EQ(ClassRegistry::getValue("DataPump.DataPump.1"), "DataPump Class");
  EXPECT_TRUE(ClassRegistry::keyExists("CLSID\\{143C81B7-7BAD-11D1-B4F9-0080C86345D2}"));

  // Creation by class: point the class at the built server library and create through it.
  ClassRegistry::setValue(key + "\\InprocServer32", "", std::string(ZEL_BIN_DIR) + "/zelcom.so");
  ComPtr<ITConnectionManager> m;
  ASSERT_EQ(CoCreateInstance(CLSID_TConnectionManager, nullptr, CLSCTX_INPROC_SERVER, IID_ITConnectionManager,
                             m.putVoid()),
            S_OK);
  ComPtr<IUnknown> c;
  EXPECT_EQ(m->CreateNewConnection(OTTELNET - 1, c.put()), S_OK);
  // Both objects are let go before the class is unregistered, and m is used again below as the out
  // pointer of the creation that must fail.
  m.reset();
  c.reset();

  EXPECT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_FALSE(ClassRegistry::keyExists(key));
  EXPECT_FALSE(ClassRegistry::keyExists("TConnectionManager.TConnectionManager.1"));
  // The type library stays registered.
  EXPECT_EQ(ClassRegistry::getValue("TypeLib\\{05440203-7645-11D1-B4F0-0080C86345D2}\\1.0"),
            "ConnectionManager 1.0 Type Library");
  // The library file is still in place, so the refusal comes from the removed class keys alone.
  EXPECT_EQ(CoCreateInstance(CLSID_TConnectionManager, nullptr, CLSCTX_INPROC_SERVER, IID_ITConnectionManager,
                             m.putVoid()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ServerModule, FallbackLoadsTheLibraryFromAFolderAndAsksItsFactory) {
  ComPtr<ITConnectionManager> m;
  std::string error;
  // Nothing is registered in this test: the path and the class id are enough to load the library
  // and ask it for a manager. The error text is printed only if the call fails.
  EXPECT_EQ(plat::com::createFromLibrary(std::string(ZEL_BIN_DIR) + "/zelcom.so", CLSID_TConnectionManager,
                                         IID_ITConnectionManager, m.putVoid(), &error),
            S_OK)
      << error;
  EXPECT_TRUE(m);
  ComPtr<ITConnectionManager> none;
  // A library that does not exist gives an error code of its own, distinct from the
  // REGDB_E_CLASSNOTREG of an unregistered class, and fills in the error text.
  EXPECT_EQ(plat::com::createFromLibrary(std::string(ZEL_BIN_DIR) + "/no-such-server.so", CLSID_TConnectionManager,
                                         IID_ITConnectionManager, none.putVoid(), &error),
            REGDB_E_KEYMISSING);
  EXPECT_FALSE(error.empty());
}

}  // namespace
