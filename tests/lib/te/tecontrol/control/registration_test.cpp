// The control library's registration (type library, classes, safety categories), its property
// page, its resources and its module start.
#include <filesystem>
#include <fstream>

#include "platform/com/classreg.h"
#include "platform/guid.h"
#include "platform/ui/sysui.h"
#include "te/tecontrol/control/teinterface.h"
#include "te/tecontrol/control/temodule.h"
#include "te/tecontrol/control/tepropage.h"
#include "testing.h"

using plat::com::ClassRegistry;

namespace {

// Points the class registry at a folder of this process by way of XDG_CONFIG_HOME, so a test
// registers and unregisters without touching the user's own entries. The process id in the
// folder's name keeps test processes that run side by side apart.
class RegistrationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("tecontrol-selfreg-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

// A key or value that is absent reads as "<missing>", so a comparison can tell it from a value
// that is present but empty.
std::string value(const std::string &key, const std::string &name = {}) {
  return ClassRegistry::getValue(key, name).value_or("<missing>");
}

const std::string kControl = "CLSID\\" + plat::formatGuid(CLSID_Tecontrol);
const std::string kPage = "CLSID\\" + plat::formatGuid(CLSID_TecontrolPropPage);
const std::string kLib = "TypeLib\\" + plat::formatGuid(LIBID_TECONTROLLib);
const std::string kInit = plat::formatGuid(CATID_SafeForInitializing);
const std::string kScript = plat::formatGuid(CATID_SafeForScripting);

}  // namespace

TEST_F(RegistrationFixture, RegisterWritesLibraryClassesAndCategoriesAndUnregisterLeavesTheCategories) {
  const std::string path = "/opt/norvane/bin/ZelTE.so";
  ASSERT_EQ(TecontrolRegisterServer(path), S_OK);
  EXPECT_EQ(value(kLib + "\\1.0\\0\\linux"), path);
  // HELPDIR is the folder of the library: the path given to the registration without its last
  // part, ZelTE.so.
  EXPECT_EQ(value(kLib + "\\1.0\\HELPDIR"), "/opt/norvane/bin");
  EXPECT_EQ(value("Interface\\" + plat::formatGuid(DIID__DTecontrol) + "\\TypeLib"),
            plat::formatGuid(LIBID_TECONTROLLib));
  EXPECT_EQ(value(kControl), "Norvane Terminal Emulator");
  EXPECT_EQ(value(kControl + "\\InprocServer32"), path);
  EXPECT_EQ(value(kPage), "Norvane Terminal Emulator Property Page");
  EXPECT_EQ(value(kPage + "\\InprocServer32"), path);
  EXPECT_EQ(value("Component Categories\\" + kInit, "409"),
            "Controls safely initializable from persistent data!");
  // The two blanks before "scriptable" belong to the stored text; the comparison is exact.
  EXPECT_EQ(value("Component Categories\\" + kScript, "409"), "Controls safely  scriptable!");
  // Membership in a category is a key of its own beneath the class, with no value to compare, so
  // only its existence is checked.
  for (const std::string &cat : {kInit, kScript})
    EXPECT_TRUE(ClassRegistry::keyExists(kControl + "\\Implemented Categories\\" + cat)) << cat;
  EXPECT_EQ(plat::ctl::classFromName(kTecontrolProgId), CLSID_Tecontrol);
  EXPECT_EQ(plat::ctl::classFromName(kTecontrolPropPageProgId), CLSID_TecontrolPropPage);

  // Registering again changes nothing; unregistering removes the library and the classes.
  ASSERT_EQ(TecontrolRegisterServer(path), S_OK);
  ASSERT_EQ(TecontrolUnregisterServer(), S_OK);
  // The type library's key, both classes, both program names and the event interface must go. The
  // dispatch interface was looked up after registering, the event interface is looked up here.
  for (const std::string &gone :
       {kLib, kControl, kPage, std::string(kTecontrolProgId), std::string(kTecontrolPropPageProgId),
        "Interface\\" + plat::formatGuid(DIID__DTecontrolEvents)})
    EXPECT_FALSE(ClassRegistry::keyExists(gone)) << gone;
  // A category may hold classes of other libraries too, so its description has to outlive this
  // library's registration.
  EXPECT_EQ(value("Component Categories\\" + kInit, "409"),
            "Controls safely initializable from persistent data!");
  EXPECT_EQ(value("Component Categories\\" + kScript, "409"), "Controls safely  scriptable!");
  // Nothing left to remove is not a failure.
  EXPECT_EQ(TecontrolUnregisterServer(), S_OK);
}

TEST_F(RegistrationFixture, UnwritableRegistryFailsAtTheTypeLibraryAndAnEmptyPathIsRefused) {
  EXPECT_EQ(TecontrolRegisterServer(""), E_FAIL);
  // The configuration folder lies beneath a plain file, so the registry cannot be written.
  std::ofstream(dir / "file") << "x";
  // A path that leads through a plain file cannot be created by any user, root included, which
  // permission bits alone would not ensure.
  setenv("XDG_CONFIG_HOME", (dir / "file" / "config").c_str(), 1);
  // The code for the type library, not a general failure, tells the caller which step of the
  // registration stopped.
  EXPECT_EQ(TecontrolRegisterServer("/opt/norvane/bin/ZelTE.so"), SELFREG_E_TYPELIB);
  EXPECT_EQ(CreateComponentCategory(CATID_SafeForScripting, "x"), E_FAIL);
  EXPECT_EQ(RegisterCLSIDInCategory(CLSID_Tecontrol, CATID_SafeForScripting), E_FAIL);
}

TEST_F(RegistrationFixture, CategoryDescriptionIsCutTo127CharactersAndAClassLeavesACategory) {
  const GUID cat = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The literal is split after \xa9 because b, c and d are hexadecimal digits and would be read as
  // part of the escape. The text has 130 characters in 131 bytes.
  const std::string text = std::string(126, 'a') + "\xc3\xa9" + "bcd";  // 127th character is é
  ASSERT_EQ(CreateComponentCategory(cat, text), S_OK);
  // The limit counts characters, not bytes: 126 letters and é are 127 characters but 128 bytes. A
  // cut at 127 bytes would leave half of the é.
  EXPECT_EQ(value("Component Categories\\" + plat::formatGuid(cat), "409"),
            std::string(126, 'a') + "\xc3\xa9");
  ASSERT_EQ(RegisterCLSIDInCategory(CLSID_Tecontrol, cat), S_OK);
  const std::string implemented = kControl + "\\Implemented Categories\\" + plat::formatGuid(cat);
  EXPECT_TRUE(ClassRegistry::keyExists(implemented));
  // Leaving a category removes the class's membership key; the category's own key stays, as the
  // last check shows.
  ASSERT_EQ(UnRegisterCLSIDInCategory(CLSID_Tecontrol, cat), S_OK);
  EXPECT_FALSE(ClassRegistry::keyExists(implemented));
  EXPECT_TRUE(ClassRegistry::keyExists("Component Categories\\" + plat::formatGuid(cat)));
}

TEST(TecontrolResources, StringsPageDialogAndContextMenuAreTheLibrarysData) {
  EXPECT_EQ(TecontrolResourceString(1), "Norvane Terminal Emulator");
  EXPECT_EQ(TecontrolResourceString(2), "Norvane Terminal Emulator Property Page");
  EXPECT_EQ(TecontrolResourceString(200), "General");
  EXPECT_EQ(TecontrolResourceString(3), "");
  // Starts at a value that is no count, so the check for 2 passes only if the call stores it.
  int n = -1;
  const TecontrolMenuItem *menu = TecontrolContextMenu(10001, n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(menu[0].id, 7022u);
  EXPECT_STREQ(menu[0].text, "Copy");
  EXPECT_EQ(menu[1].id, 7023u);
  EXPECT_STREQ(menu[1].text, "Paste");
  // An unknown menu gives a null pointer and also sets the count to 0, so a caller looping over n
  // items never touches the pointer.
  EXPECT_EQ(TecontrolContextMenu(10002, n), nullptr);
  EXPECT_EQ(n, 0);

  IUnknown *obj = nullptr;
  ASSERT_EQ(CTecontrolPropPageFactory::instance().CreateInstance(nullptr, IID_IUnknown,
                                                                 reinterpret_cast<void **>(&obj)),
            S_OK);
  // The factory makes this one class, which is what allows the cast from IUnknown.
  auto *page = static_cast<CTecontrolPropPage *>(obj);
  EXPECT_EQ(page->DialogId(), 200u);
  EXPECT_EQ(page->Caption(), "General");
  const TecontrolDialogTemplate &d = page->Dialog();
  EXPECT_EQ(d.width, 250);
  EXPECT_EQ(d.height, 62);
  EXPECT_STREQ(d.fontFace, "MS Sans Serif");
  EXPECT_EQ(d.fontPoints, 8);
  EXPECT_EQ(d.controlCount, 0);
  // A count of 0 shows that the factory handed out a single reference. The page is gone after
  // this, so neither page nor d may be used below.
  EXPECT_EQ(obj->Release(), 0u);
  // Any pointer that is not null will do: the check below then proves that a refused call clears
  // the caller's pointer.
  void *none = &n;
  tetest::EventLog outer;
  EXPECT_EQ(CTecontrolPropPageFactory::instance().CreateInstance(&outer, IID_IUnknown, &none),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(none, nullptr);
}

TEST(TecontrolModuleStart, CaretBlinkTimeIsStoredOnceAtTheFirstStart) {
  // The blink time is a setting outside the object under test, so it is kept here and put back at
  // the end. The checks between are EXPECTs, as an ASSERT that failed would return before the old
  // value is restored.
  UINT old = GetCaretBlinkTime();
  CTecontrolApp app;
  EXPECT_EQ(app.CaretBlinkTime(), 0u);
  SetCaretBlinkTime(420);
  EXPECT_TRUE(app.InitInstance());
  EXPECT_EQ(app.CaretBlinkTime(), 420u);
  SetCaretBlinkTime(700);  // the control's focus handling changes the system's value
  EXPECT_TRUE(app.InitInstance());
  EXPECT_EQ(app.CaretBlinkTime(), 420u);
  EXPECT_EQ(app.ExitInstance(), 0);
  SetCaretBlinkTime(old);
}
