// The control's property page in its modal sheet, played on the dialog's thread without a
// display: the fields open with the control's values, what is typed goes to the control's
// properties on Apply or OK (and from there to the protocol's object), names the page offers
// that are no protocol record "Invalid protocol", Cancel and a refused Flag change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "ft/ftcontrol.h"
#include "ft/ftpropage.h"
#include "ft_control_testing.h"
#include "platform/ui/controls.h"
#include "platform/ui/keys.h"
#include "platform/ui/propsheet.h"
#include "platform/ui/toolkit.h"

using plat::com::ComPtr;
using plat::ctl::Variant;

namespace {

class PropPage : public ::testing::Test {
 protected:
  void SetUp() override {
    control = ComPtr<CZelFTCtrl>::adopt(new CZelFTCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 20, 20));
    fttest::takeBoxes();
  }
  void TearDown() override {
    plat::dlg::setModalObserver(nullptr);
    control->destroyControlWindow();
    control.reset();
  }
  HRESULT put(const char *name, Variant v) { return fttest::putProperty(control.get(), name, std::move(v)); }
  Variant get(const char *name) { return fttest::getProperty(control.get(), name); }
  // Shows the sheet; `play` runs once it is up, with the sheet and its page.
  INT_PTR show(const std::function<void(HWND sheet, HWND page)> &play) {
    plat::dlg::setModalObserver([&](HWND sheet) {
      HWND page = reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
      ASSERT_TRUE(page);
      play(sheet, page);
      // Whatever happened, the sheet ends.
      if (SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)) SendMessage(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    return ZelFTShowProperties(nullptr, control.get());
  }
  static std::string text(HWND page, int id) {
    char buf[256] = "";
    GetDlgItemText(page, id, buf, sizeof buf);
    return buf;
  }
  // Keys go through the queue: the sheet's thread handles them until the field shows `until`.
  static bool typeUntil(HWND page, int id, std::vector<plat::dlg::KeyStroke> keys, const std::string &until) {
    HWND field = GetDlgItem(page, id);
    HWND edit = GetWindow(field, GW_CHILD);  // a combo box's edit field
    SetFocus(edit ? edit : field);
    plat::dlg::typeKeys(std::move(keys));
    return plat::runLoopUntil([&] { return text(page, id) == until; }, 30000) == plat::LoopEnd::Done;
  }
  // Types into a field as a person does: in it, everything selected, the new text over it.
  static void typeInto(HWND page, int id, const std::string &s) {
    HWND field = GetDlgItem(page, id);
    HWND edit = GetWindow(field, GW_CHILD);
    SendMessage(edit ? edit : field, EM_SETSEL, 0, -1);
    EXPECT_TRUE(typeUntil(page, id, plat::dlg::keysOfText(s), s)) << "typed into field " << id;
  }
  static void press(HWND sheet, int id) { SendMessage(sheet, WM_COMMAND, MAKELONG(static_cast<WORD>(id), BN_CLICKED), 0); }

  tetest::InProcessServer server;
  ComPtr<CZelFTCtrl> control;
};

TEST_F(PropPage, FieldsOpenWithTheControlsValues) {
  put("Protocol", Variant::fromText("zmodem"));
  put("HostName", Variant::fromText("files.example"));
  put("UserName", Variant::fromText("anna"));
  put("Password", Variant::fromText("secret"));
  put("TapFile", Variant::fromText("tap.log"));
  put("Flags", Variant::fromLong(0x804));
  std::map<int, std::string> shown;
  bool hidden = false;
  LRESULT ui = -2;
  EXPECT_EQ(show([&](HWND, HWND page) {
              for (int id = IDC_FT_PROTOCOL; id <= IDC_FT_MSGNUMBER; ++id) shown[id] = text(page, id);
              hidden = (GetWindowLongPtr(GetDlgItem(page, IDC_FT_PASSWORD), GWL_STYLE) & ES_PASSWORD) != 0;
              ui = SendDlgItemMessage(page, IDC_FT_USERINTERFACE, CB_GETCURSEL, 0, 0);
            }),
            0);
  EXPECT_EQ(shown[IDC_FT_PROTOCOL], "ZModem") << "the list's item for the name";
  EXPECT_EQ(shown[IDC_FT_SEPARATOR], ";") << "a separator the list does not name stands as it is";
  EXPECT_EQ(shown[IDC_FT_HOSTNAME], "files.example");
  EXPECT_EQ(shown[IDC_FT_USERNAME], "anna");
  EXPECT_EQ(shown[IDC_FT_PASSWORD], "secret");
  EXPECT_TRUE(hidden) << "the password is not shown";
  EXPECT_EQ(shown[IDC_FT_TAPFILE], "tap.log");
  EXPECT_EQ(shown[IDC_FT_FLAG], std::to_string(0x804));
  EXPECT_EQ(ui, 0) << "User Interface opens at None";
  EXPECT_EQ(shown[IDC_FT_COMMAND], "");
  EXPECT_EQ(shown[IDC_FT_MSGNUMBER], "");
}

TEST_F(PropPage, TypedValuesReachTheControlOnApplyAndOk) {
  // A protocol object exists: the values pushed reach its engine context.
  put("Protocol", Variant::fromText("KERMIT"));
  const int kermit = control->CreateProtocolObject();
  ASSERT_GE(kermit, 0);
  FTCTX *ctx = control->GetProtocolObject(kermit)->GetContext();
  std::string afterApply;
  EXPECT_EQ(show([&](HWND sheet, HWND page) {
              typeInto(page, IDC_FT_HOSTNAME, "host.example");
              typeInto(page, IDC_FT_FLAG, "0x10");
              EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet, IDC_PS_APPLY))) << "a change enables Apply";
              press(sheet, IDC_PS_APPLY);
              // Applied while the sheet is still up.
              afterApply = get("HostName").asText();
              typeInto(page, IDC_FT_USERNAME, "bob");
              typeInto(page, IDC_FT_PASSWORD, "pw");
              typeInto(page, IDC_FT_TAPFILE, "tap.txt");
              typeInto(page, IDC_FT_SEPARATOR, "Tab");
              typeInto(page, IDC_FT_PROTOCOL, "ZModem");
              press(sheet, IDOK);
            }),
            1);
  EXPECT_EQ(afterApply, "host.example");
  EXPECT_EQ(get("Protocol").asText(), "ZModem");
  EXPECT_EQ(get("HostName").asText(), "host.example");
  EXPECT_EQ(get("UserName").asText(), "bob");
  EXPECT_EQ(get("Password").asText(), "pw");
  EXPECT_EQ(get("TapFile").asText(), "tap.txt");
  EXPECT_EQ(get("Separator").asText(), "Tab");
  EXPECT_EQ(get("Flags").asLong(), 0x10) << "the Flag field is member 6";
  EXPECT_EQ(get("Error").asLong(), 0);
  ASSERT_NE(ctx->host, nullptr);
  EXPECT_STREQ(ctx->host, "host.example") << "applied while Kermit was the protocol";
  EXPECT_TRUE(ctx->flags & 0x10);
}

TEST_F(PropPage, ListedNamesWithoutAProtocolRecordInvalidProtocol) {
  struct Case {
    int listIndex;  // the item picked with the arrow keys from the top of the list
    const char *name;
    LONG error;
  };
  const Case cases[] = {
      {1, "CompuServe B", static_cast<LONG>(0xf0000101)},
      {7, "Serial", static_cast<LONG>(0xf0000101)},
      {12, "ZModem", 0},
      {0, "Ascii", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Error keeps a failure until a receive: each name on a control of its own.
    control->destroyControlWindow();
    control = ComPtr<CZelFTCtrl>::adopt(new CZelFTCtrl);
    ASSERT_TRUE(control->createControlWindow(0, 0, 20, 20));
    put("Protocol", Variant::fromText("FTP"));
    std::string picked;
    EXPECT_EQ(show([&](HWND sheet, HWND page) {
                std::vector<plat::dlg::KeyStroke> keys(14, {VK_UP, 0});
                for (int i = 0; i < c.listIndex; ++i) keys.push_back({VK_DOWN, 0});
                typeUntil(page, IDC_FT_PROTOCOL, keys, c.name);
                picked = text(page, IDC_FT_PROTOCOL);
                press(sheet, IDOK);
              }),
              1);
    EXPECT_EQ(picked, c.name);
    EXPECT_EQ(get("Protocol").asText(), c.name);
    EXPECT_EQ(get("Error").asLong(), c.error);
    // A transfer with it is refused the same way.
    if (c.error) {
      EXPECT_EQ(control->Send("a", "b"), c.error);
    }
  }
}

TEST_F(PropPage, CancelAndARefusedFlagChangeNothing) {
  put("Protocol", Variant::fromText("XMODEM"));
  put("HostName", Variant::fromText("before"));
  EXPECT_EQ(show([&](HWND sheet, HWND page) {
              typeInto(page, IDC_FT_HOSTNAME, "after");
              press(sheet, IDCANCEL);
            }),
            0);
  EXPECT_EQ(get("HostName").asText(), "before");
  bool stayed = false;
  EXPECT_EQ(show([&](HWND sheet, HWND page) {
              typeInto(page, IDC_FT_HOSTNAME, "after");
              typeInto(page, IDC_FT_FLAG, "12abc");
              press(sheet, IDOK);
              stayed = SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0) != 0;
              EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDC_FT_FLAG) << "the field to mend has the focus";
              press(sheet, IDCANCEL);
            }),
            0);
  EXPECT_TRUE(stayed) << "OK with a bad Flag keeps the sheet";
  EXPECT_EQ(get("HostName").asText(), "before") << "nothing of a refused page is written";
  const auto boxes = fttest::takeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Flag must be a whole number.");
}

}  // namespace
