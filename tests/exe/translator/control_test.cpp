// The control through its server library Xlat.so, as a container reaches it: registration,
// creation by programmatic identifier, its members by name, the last error and the prefix.
#include "platform/ctl/control.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/classreg.h"
#include "platform/com/com.h"
#include "platform/ctl/typeinfo.h"
#include "platform/draw/surface.h"
#include "support/config_home.h"
#include "platform/ui/window.h"
#include "util/strings.h"
#include "xlat_fixture.h"

namespace {

using plat::com::ComPtr;
using plat::ctl::Variant;

// ZEL_BIN_DIR must be a string literal, as it is joined to the name at compile time.
const char *const kLibrary = ZEL_BIN_DIR "/Xlat.so";

class XlatControlTest : public xlattest::XlatTest {
 protected:
  // Each test registers and unregisters the control: each test process has a class registry of
  // its own, as the tests run at once.
  ScopedConfigHome home_{"xlat-control-config-"};
  // home_ is a member and so is built before SetUp runs; the registration below therefore already
  // goes to this test's own folder.
  void SetUp() override {
    XlatTest::SetUp();
    // The handle is never closed: the control's code lives in the library and must stay mapped
    // until the fixture's destructor has released the control.
    void *lib = dlopen(kLibrary, RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(lib, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    // Creation by identifier depends on the registration just made.
    ASSERT_EQ(plat::ctl::createControl("XLAT.XlatCtrl.1", IID_IDispatch, control.putVoid()), S_OK);
  }
  // Widens the name one char at a time, which is right for ASCII names only. An unknown name fails
  // the test without stopping it, and DISPID_UNKNOWN is returned.
  DISPID Id(const char *name) {
    std::u16string wide(name, name + std::char_traits<char>::length(name));
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(control->GetIDsOfNames(reinterpret_cast<LPCOLESTR>(wide.c_str()), &id), S_OK) << name;
    return id;
  }
  Variant Get(const char *name) {
    Variant r;
    DISPPARAMS none{nullptr, 0};
    EXPECT_EQ(control->Invoke(Id(name), DISPATCH_PROPERTYGET, &none, r.get()), S_OK) << name;
    return r;
  }
  // COM passes the new value of a property as an argument named DISPID_PROPERTYPUT. The HRESULT
  // goes back to the caller, which checks it.
  HRESULT Put(const char *name, Variant v) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS p{v.get(), 1, &named, 1};
    return control->Invoke(Id(name), DISPATCH_PROPERTYPUT, &p, nullptr);
  }
  // The arguments go in call order: script text or path, flags, output path. Flags 0 takes the
  // first one as script text, 1 as the path of a script file.
  std::string Translate(const std::string &in, int flags, const std::string &out) {
    std::vector<Variant> args{Variant::fromText(in), Variant::fromShort(static_cast<SHORT>(flags)),
                              Variant::fromText(out)};
    std::vector<VARIANT> raw;
    // Copies the bare structures only. The strings still belong to args, which must outlive the
    // Invoke call.
    for (Variant &a : args) raw.push_back(*a.get());
    DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
    Variant r;
    EXPECT_EQ(control->Invoke(Id("Translate"), DISPATCH_METHOD, &p, r.get()), S_OK);
    return r.asText();
  }
  // Declared after home_ and so released before it, though only after TearDown has run.
  ComPtr<IDispatch> control;
};

TEST_F(XlatControlTest, TranslateReturnsTextAndKeepsTheLastError) {
  std::string out = Translate("BELL\n", 0, "");
  // rfind with position 0 returns 0 only if the text begins with the pattern.
  EXPECT_EQ(out.rfind("// XlatTemp.cmd\n", 0), 0u) << out;
  EXPECT_NE(out.find("\twzk_bell();\n"), std::string::npos);
  EXPECT_EQ(Get("LastError").asLong(), 0);

  // The unclosed parenthesis of the second line gives 1165, and that is the error kept at the end.
  out = Translate("IF a eq 3 )\nSETVAR x (\"a very long string that makes a long message\"", 0, "");
  EXPECT_NE(out.find("//*** Translation Error #1165: Missing right paren\n"), std::string::npos) << out;
  // The property is a 16-bit integer, which asLong reads as a wider number.
  EXPECT_EQ(Get("LastError").type(), VT_I2);
  EXPECT_EQ(Get("LastError").asLong(), 1165);
  EXPECT_EQ(Get("LastErrorText").asText(), "Missing right paren");
  Translate("IF ,", 0, "");
  EXPECT_EQ(Get("LastError").asLong(), 1168);
  EXPECT_EQ(Get("LastErrorText").asText(), "Invalid expression");

  // A correct script clears them; written values are accepted and ignored.
  out = Translate("CLS", 0, "");
  EXPECT_EQ(out.find("wzk_bell"), std::string::npos);
  EXPECT_EQ(Get("LastError").asLong(), 0);
  EXPECT_EQ(Get("LastErrorText").asText(), "");
  EXPECT_EQ(Put("LastError", Variant::fromLong(7)), S_OK);
  EXPECT_EQ(Get("LastError").asLong(), 0);
}

TEST_F(XlatControlTest, FilesAndThePrefix) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/xlat-ctl-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before it is translated.
  std::ofstream(dir + "/dial.cmd") << "DO @init\nPROC init\nENDPROC\n";
  EXPECT_EQ(Get("FunctionPrefix").asText(), "");
  EXPECT_EQ(Put("FunctionPrefix", Variant::fromText("calc")), S_OK);
  EXPECT_EQ(Get("FunctionPrefix").asText(), "calc");
  // The header keeps the file's name, while the prefix replaces it in the functions: the main one
  // becomes calc, and PROC init becomes calc_init.
  std::string out = Translate(dir + "/dial.cmd", 1, "");
  EXPECT_EQ(out.rfind("// dial.cmd\n// main\nfunction\ncalc()\n", 0), 0u) << out;
  EXPECT_NE(out.find("function\ncalc_init()\n"), std::string::npos) << out;
  // With an output path the translation goes to that file and the returned text is empty.
  EXPECT_EQ(Translate(dir + "/dial.cmd", 1, dir + "/dial.jv"), "");
  EXPECT_TRUE(std::filesystem::exists(dir + "/dial.jv"));
  EXPECT_EQ(Translate(dir + "/none.cmd", 1, ""), "ERR");
  // A script that cannot be opened is answered by "ERR" alone and does not count as a translation
  // error.
  EXPECT_EQ(Get("LastError").asLong(), 0);
  std::filesystem::remove_all(dir);

  // A new control empties the prefix.
  ComPtr<IDispatch> second;
  ASSERT_EQ(plat::ctl::createControl("XLAT.XlatCtrl.1", IID_IDispatch, second.putVoid()), S_OK);
  // Read through the first control, which shows that the prefix is shared by the controls of a
  // process and not kept in each one.
  EXPECT_EQ(Get("FunctionPrefix").asText(), "");
}

TEST_F(XlatControlTest, RegistrationAndTypeLibrary) {
  using plat::com::ClassRegistry;
  const std::string key = "CLSID\\{5CF6B248-9305-11D3-B770-005004813EFE}";
  // A missing key becomes an empty string and so shows up as a plain mismatch.
  EXPECT_EQ(ClassRegistry::getValue(key + "\\ProgID").value_or(""), "XLAT.XlatCtrl.1");
  EXPECT_EQ(ClassRegistry::getValue(key + "\\MiscStatus\\1").value_or(""), "132497");
  EXPECT_EQ(ClassRegistry::getValue("XLAT.XlatPropPage.1\\CLSID").value_or(""),
            "{2A2824C8-9388-11D3-B771-005004813EFE}");
  std::shared_ptr<const plat::ctl::TypeLib> lib;
  // Finds version 1.0 of the type library by its identifier, as entered by the registration in
  // SetUp.
  ASSERT_EQ(
      plat::ctl::LoadRegTypeLib(*plat::parseGuid("{2A2824C5-9388-11D3-B771-005004813EFE}"), 1, 0, 0, &lib),
      S_OK);
  const plat::ctl::TypeDesc *dx = lib->find(*plat::parseGuid("{2A2824C6-9388-11D3-B771-005004813EFE}"));
  ASSERT_NE(dx, nullptr);
  EXPECT_EQ(dx->name, "_DXlat");
}

// A container that holds the control in its design mode or at run time.
class Container : public plat::ctl::IControlContainer {
 public:
  // False stands for design mode, true for run time.
  explicit Container(bool user) : user_(user) {}
  HWND containerWindow() override { return nullptr; }
  bool userMode() override { return user_; }

 private:
  bool user_;
};

// The control paints a white rectangle with an ellipse in design mode only.
TEST_F(XlatControlTest, PaintsItsPlaceholderOnlyInDesignMode) {
  for (bool user : {false, true}) {
    ComPtr<IDispatch> d;
    ASSERT_EQ(plat::ctl::createControl("XLAT.XlatCtrl.1", IID_IDispatch, d.putVoid()), S_OK);
    // A plain pointer that holds no reference; d keeps the control alive.
    auto *c = static_cast<plat::ctl::Control *>(d.get());
    Container container(user);
    // Set before the window exists, so that the control can ask for the mode by the time it
    // paints.
    c->setContainer(&container);
    ASSERT_TRUE(c->createControlWindow(0, 0, 40, 20));
    // Blue differs from both colours the placeholder uses, so pixels left unpainted cannot pass
    // for it.
    plat::setWindowBackground(c->hwnd(), RGB(0, 0, 255));
    InvalidateRect(c->hwnd(), nullptr, TRUE);
    // Paints at once instead of waiting for a message loop, so the pixels can be read next.
    UpdateWindow(c->hwnd());
    auto surface = plat::windowSurface(c->hwnd());
    ASSERT_TRUE(surface);
    const uint32_t white = 0xFFFFFF, black = 0;
    // In the 40 by 20 window the ellipse has its centre at (20, 10) and touches the left edge at
    // (0, 10) and the top edge at (20, 0), while the corner (0, 0) lies outside it.
    if (!user) {
      EXPECT_EQ(surface->pixmap()->at(0, 0), white);    // the rectangle outside the ellipse
      EXPECT_EQ(surface->pixmap()->at(20, 10), white);  // inside it
      EXPECT_EQ(surface->pixmap()->at(0, 10), black);   // its outline at the left
      EXPECT_EQ(surface->pixmap()->at(20, 0), black);   // and at the top
    } else {
      EXPECT_NE(surface->pixmap()->at(0, 0), white);
      EXPECT_NE(surface->pixmap()->at(0, 10), black);
    }
    c->destroyControlWindow();
    // The container is destroyed before d at the end of each pass, so the control must let go of
    // its pointer first.
    c->setContainer(nullptr);
  }
}

}  // namespace
