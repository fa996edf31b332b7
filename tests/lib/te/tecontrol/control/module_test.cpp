// The control's server library: registration and creation by programmatic identifier.
#include <dlfcn.h>

#include <filesystem>

#include "platform/com/classreg.h"
#include "te/tecontrol/control/teinterface.h"
#include "testing.h"

// Walks one registration through its whole life: register, read the entries back, create the
// control by name, unregister, and see creation fail. The order matters, since each stage relies
// on the registry state left by the one before.
TEST(TecontrolModuleTest, RegisteredLibraryCreatesTheControlByProgIdAndUnregisters) {
  auto dir = std::filesystem::temp_directory_path() / ("tecontrol-reg-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Set before the library is loaded and registers itself, so configuration looked up through this
  // variable lands in the scratch folder; the final 1 replaces a value already in the environment.
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  std::string path = std::string(ZEL_BIN_DIR) + "/ZelTE.so";
  // RTLD_NOW resolves every symbol here, so an unresolved one fails the load with a dlerror text
  // instead of a later call.
  void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(lib, "DllRegisterServer"));
  auto unreg = reinterpret_cast<DllRegisterServerFn>(dlsym(lib, "DllUnregisterServer"));
  ASSERT_TRUE(reg && unreg);
  ASSERT_EQ(reg(), S_OK);
  const std::string key = "CLSID\\" + plat::formatGuid(CLSID_Tecontrol);
  EXPECT_EQ(plat::com::ClassRegistry::getValue(key + "\\InprocServer32"), path);
  EXPECT_EQ(plat::com::ClassRegistry::getValue(key), "Norvane Terminal Emulator");
  // The registry value is text in decimal: 0x20191 is compared as "131473".
  EXPECT_EQ(plat::com::ClassRegistry::getValue(key + "\\MiscStatus\\1"), std::to_string(0x20191));

  // Both spellings must lead to the same class: the programmatic identifier and the class id as
  // text.
  for (std::string name : {std::string("Norvane.TE.1"), plat::formatGuid(CLSID_Tecontrol)}) {
    IDispatch *d = nullptr;
    ASSERT_EQ(plat::ctl::createControl(name, IID_IDispatch, reinterpret_cast<void **>(&d)), S_OK) << name;
    DISPID id = 0;
    ASSERT_EQ(d->GetIDsOfNames(u"Version", &id), S_OK);
    plat::ctl::Variant r;
    DISPPARAMS none{nullptr, 0};
    ASSERT_EQ(d->Invoke(id, DISPATCH_PROPERTYGET, &none, r.get()), S_OK);
    EXPECT_EQ(r.asText(), "4.12.5 (5877)");
    d->Release();
  }
  ASSERT_EQ(unreg(), S_OK);
  void *p = nullptr;
  // The same name created the control above, so this failure comes from the unregistration.
  EXPECT_EQ(plat::ctl::createControl("Norvane.TE.1", IID_IDispatch, &p), REGDB_E_CLASSNOTREG);
  std::filesystem::remove_all(dir);
}

TEST(TecontrolModuleTest, LibraryHandsOutThePropertyPageClassAndRegistersItsCategories) {
  auto dir = std::filesystem::temp_directory_path() / ("tecontrol-ppg-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  void *lib = dlopen((std::string(ZEL_BIN_DIR) + "/ZelTE.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto getClass = reinterpret_cast<DllGetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(lib, "DllRegisterServer"));
  ASSERT_TRUE(getClass && reg);
  IClassFactory *f = nullptr;
  // The factory is asked for before reg() runs, so handing out the class depends on no registry
  // entry.
  ASSERT_EQ(getClass(CLSID_TecontrolPropPage, IID_IClassFactory, reinterpret_cast<void **>(&f)), S_OK);
  IUnknown *page = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&page)), S_OK);
  // A count of zero shows that the caller held the only reference.
  EXPECT_EQ(page->Release(), 0u);
  void *none = nullptr;
  // A well-formed id that names a type library, not a class, must be refused.
  EXPECT_EQ(getClass(LIBID_TECONTROLLib, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(reg(), S_OK);
  const std::string clsid = "CLSID\\" + plat::formatGuid(CLSID_Tecontrol);
  EXPECT_TRUE(plat::com::ClassRegistry::keyExists(
      clsid + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"));
  EXPECT_TRUE(plat::com::ClassRegistry::keyExists(
      clsid + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"));
  // The property page has its own class entry, pointing to the same library file as the control.
  EXPECT_EQ(plat::com::ClassRegistry::getValue("CLSID\\" + plat::formatGuid(CLSID_TecontrolPropPage) +
                                               "\\InprocServer32"),
            std::string(ZEL_BIN_DIR) + "/ZelTE.so");
  std::filesystem::remove_all(dir);
}
