// The control's server library: registration, creation by programmatic identifier and the
// dispatch interface it answers, and unregistration.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "ft/ftcontrol.h"
#include "platform/com/classreg.h"
#include "platform/guid.h"

// Runs the library's whole life in order, each step relying on the one before: register under a
// temporary configuration home, read back the class entries, create the property page through its
// class factory and the control by its identifier, call the control through IDispatch, then
// unregister and see that both classes are gone.
TEST(ZelFTModule, RegisteredLibraryCreatesTheControlByProgIdAndUnregisters) {
  auto dir = std::filesystem::temp_directory_path() / ("zelft-reg-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const char *oldHome = getenv("XDG_CONFIG_HOME");
  // An unset variable and an empty one both become an empty string here, and both end up unset at
  // the end.
  const std::string saved = oldHome ? oldHome : "";
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  const std::string path = std::string(ZEL_BIN_DIR) + "/ZelFT.so";
  // RTLD_NOW makes an unresolved symbol fail at this load and not at a later call; RTLD_LOCAL
  // keeps the library's symbols out of global lookup, so its entry points are fetched with dlsym.
  void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using RegFn = HRESULT (*)();
  auto reg = reinterpret_cast<RegFn>(dlsym(lib, "DllRegisterServer"));
  auto unreg = reinterpret_cast<RegFn>(dlsym(lib, "DllUnregisterServer"));
  ASSERT_TRUE(reg && unreg);
  ASSERT_EQ(reg(), S_OK);
  const std::string key = "CLSID\\" + plat::formatGuid(CLSID_ZelFT);
  EXPECT_EQ(plat::com::ClassRegistry::getValue(key + "\\InprocServer32"), path);
  // The number is stored as decimal text: 0x20191 reads back as "131473".
  EXPECT_EQ(plat::com::ClassRegistry::getValue(key + "\\MiscStatus\\1"), std::to_string(0x20191));
  EXPECT_EQ(plat::com::ClassRegistry::getValue(key + "\\ProgID"), "Norvane.FT.1");
  // The property page's class, served by the same library.
  const std::string pageKey = "CLSID\\" + plat::formatGuid(CLSID_ZelFTPropPage);
  EXPECT_EQ(plat::com::ClassRegistry::getValue(pageKey), "ZelFT Property Page");
  EXPECT_EQ(plat::com::ClassRegistry::getValue(pageKey + "\\InprocServer32"), path);
  using GetClassFn = HRESULT (*)(REFCLSID, REFIID, void **);
  auto getClass = reinterpret_cast<GetClassFn>(dlsym(lib, "DllGetClassObject"));
  ASSERT_TRUE(getClass);
  IClassFactory *pages = nullptr;
  ASSERT_EQ(getClass(CLSID_ZelFTPropPage, IID_IClassFactory, reinterpret_cast<void **>(&pages)), S_OK);
  IUnknown *page = nullptr;
  // The null first argument means no outer object, so the page is not aggregated. The page and the
  // factory each hold a reference that must be released.
  ASSERT_EQ(pages->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&page)), S_OK);
  page->Release();
  pages->Release();

  IDispatch *d = nullptr;
  ASSERT_EQ(plat::ctl::createControl("Norvane.FT.1", IID_IDispatch, reinterpret_cast<void **>(&d)), S_OK);
  DISPID id = 0;
  ASSERT_EQ(d->GetIDsOfNames(u"Separator", &id), S_OK);
  EXPECT_EQ(id, 5);
  plat::ctl::Variant r;
  DISPPARAMS none{nullptr, 0};
  ASSERT_EQ(d->Invoke(id, DISPATCH_PROPERTYGET, &none, r.get()), S_OK);
  EXPECT_EQ(r.asText(), ";");
  // Send without a protocol answers "Invalid protocol".
  ASSERT_EQ(d->GetIDsOfNames(u"Send", &id), S_OK);
  plat::ctl::Variant args[2] = {plat::ctl::Variant::fromText("a"), plat::ctl::Variant::fromText("b")};
  // These are shallow copies: args still owns the text, so it must outlive the call and raw must
  // not be cleared. IDispatch takes arguments last first, so "b" is Send's first parameter.
  VARIANT raw[2] = {*args[0].get(), *args[1].get()};
  DISPPARAMS two{raw, 2};
  plat::ctl::Variant result;
  ASSERT_EQ(d->Invoke(id, DISPATCH_METHOD, &two, result.get()), S_OK);
  // The call itself succeeds and the failure travels in the result. As a signed 32-bit value it
  // would be negative, hence the cast before comparing.
  EXPECT_EQ(static_cast<uint32_t>(result.asLong()), 0xf0000101u);
  d->Release();

  ASSERT_EQ(unreg(), S_OK);
  void *p = nullptr;
  // The library is still loaded at this point, so the refusal shows that creation depends on the
  // registration.
  EXPECT_EQ(plat::ctl::createControl("Norvane.FT.1", IID_IDispatch, &p), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(plat::com::ClassRegistry::keyExists(pageKey));
  if (saved.empty())
    unsetenv("XDG_CONFIG_HOME");
  else
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  std::filesystem::remove_all(dir);
}
