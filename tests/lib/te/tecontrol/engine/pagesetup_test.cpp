// The page-setup dialog of a printer slot, played through the real dialog: it shows the slot's
// lines and columns beside the margins and the printer list, and OK stores what was typed in the
// slot and its record; Cancel gives nothing and leaves the slot alone; the defaults mode asks
// for no dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/draw/print.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/keys.h"
#include "standin.h"
#include "te/tecontrol/engine/print.h"

namespace {

struct PageSetupFixture : ::testing::Test {
  void SetUp() override {
    char t[] = "/tmp/te_pagesetup_XXXXXX";
    dir = mkdtemp(t);
    plat::addFilePrinter("te-setup-printer", dir);
    s = standin::makeSession(0x412);
    TEPrinterSlot &p = s->printers[s->curPrinter];
    p.type = 4;
    p.printerName = u"te-setup-printer";
  }
  void TearDown() override {
    plat::dlg::setModalObserver(nullptr);
    TEDeleteSession(s);
    plat::removeFilePrinter("te-setup-printer");
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  TESession *s = nullptr;
};

std::string text(HWND d, int id) {
  char b[32];
  GetDlgItemText(d, id, b, sizeof b);
  return b;
}

TEST_F(PageSetupFixture, OkStoresTheTypedPageGridAndMarginsInTheSlot) {
  std::string shownLines, shownColumns, shownLeft, title;
  int observed = 0;
  plat::dlg::setModalObserver([&](HWND d) {
    ++observed;
    char t[64];
    GetWindowText(d, t, sizeof t);
    title = t;
    shownLines = text(d, 203);
    shownColumns = text(d, 205);
    shownLeft = text(d, kPageSetupLeft);
    // Alt+I reaches "L&ines:", whose edit takes the focus with its text selected.
    std::vector<plat::dlg::KeyStroke> keys{{'I', 'i', false, true}};
    for (auto k : plat::dlg::keysOfText("60")) keys.push_back(k);
    keys.push_back({'C', 'c', false, true});
    for (auto k : plat::dlg::keysOfText("132")) keys.push_back(k);
    keys.push_back({'L', 'l', false, true});
    for (auto k : plat::dlg::keysOfText("0.75")) keys.push_back(k);
    keys.push_back({VK_RETURN, '\r'});
    plat::dlg::typeKeys(keys);
  });
  s->printers[s->curPrinter].mode = 0x10;
  TEPageSetup *rec = PageSetup(s);
  ASSERT_TRUE(rec);
  EXPECT_EQ(observed, 1);
  EXPECT_EQ(title, "Page Setup");
  EXPECT_EQ(shownLines, "66");
  EXPECT_EQ(shownColumns, "80");
  EXPECT_EQ(shownLeft, "0.00");
  EXPECT_EQ(s->printers[s->curPrinter].lines, 60);
  EXPECT_EQ(s->printers[s->curPrinter].columns, 132);
  EXPECT_EQ(rec->margins.left, 750);
  EXPECT_EQ(rec->deviceName, u"te-setup-printer");
  EXPECT_EQ(rec, TEGetPageSetup(s, -1, 0));
  EXPECT_EQ(s->pageSetupConfirmed, 1);
  EXPECT_EQ(s->dialogActive, 0);
}

TEST_F(PageSetupFixture, CancelGivesNothingAndLeavesTheSlot) {
  plat::dlg::setModalObserver([](HWND d) {
    SetDlgItemText(d, 203, "12");
    plat::dlg::typeKeys({{VK_ESCAPE, 27}});
  });
  s->printers[s->curPrinter].mode = 0x10;
  EXPECT_EQ(PageSetup(s), nullptr);
  EXPECT_EQ(s->printers[s->curPrinter].lines, 66);
  EXPECT_EQ(s->pageSetupConfirmed, 0);
  EXPECT_EQ(s->dialogActive, 1);
}

TEST_F(PageSetupFixture, DefaultsModeAsksNoDialogAndGivesAFreshRecord) {
  int observed = 0;
  plat::dlg::setModalObserver([&](HWND) { ++observed; });
  s->pageSetupConfirmed = 1;
  s->printers[s->curPrinter].mode = 0x40;
  TEPageSetup *rec = PageSetup(s);
  ASSERT_TRUE(rec);
  EXPECT_EQ(observed, 0);
  EXPECT_NE(rec, TEGetPageSetup(s, -1, 0));
  EXPECT_EQ(s->pageSetupConfirmed, 0);
  TEFreePageSetup(rec);
}

}  // namespace
