// The file properties dialogs on a private Xvfb: a real file's values shown in the UNIX
// dialog, the Windows attributes dialog and the several-files dialog, each ending with IDOK
// however it is closed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "dlg_x11.h"
#include "propsdlg.h"

using namespace nqprops;

namespace {

// Fills each properties dialog through its setters before it is shown, then reads the values back
// from the live controls and checks what DoModal returns. The run helper joins the two sides: one
// callback shows the dialog and keeps its result, another plays the person at the controls.
// Setters have to come before run, because the person's checks start as soon as the dialog is up.
constexpr const char *kPropsTitle = "Norvane Orvex - File Properties";

class PropsDialogX11 : public DialogX11 {
 protected:
  // The result starts at -2, which is neither IDOK nor the -1 that DoModal gives without a
  // library, so a dialog that never ran cannot pass for one that ended normally.
  INT_PTR run(NqDlgFilePropertiesBase &dlg, const std::function<void()> &person) {
    INT_PTR result = -2;
    EXPECT_TRUE(play(kPropsTitle, [&] { return dlg.Window(); }, [&] { result = dlg.DoModal(module, nullptr); }, person));
    return result;
  }
  std::string item(int id) { return text(GetDlgItem(top, id)); }
};

TEST_F(PropsDialogX11, UnixDialogShowsARealFilesModeAndTexts) {
  const std::string path = (dir / "tool.sh").string();
  std::ofstream(path) << std::string(1234, 'x');
  // The temporary stream above is closed at the end of its statement, so all 1234 bytes are
  // written by now. The mode is set last because creation is subject to the umask and a later
  // write may clear the set-user-ID bit.
  ASSERT_EQ(chmod(path.c_str(), 04755), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  char date[32], time[32];
  struct tm tm {};
  localtime_r(&st.st_mtime, &tm);
  // The same strings are given to the dialog and expected back from it, so the time zone of the
  // machine does not matter.
  strftime(date, sizeof date, "%m/%d/%Y", &tm);
  strftime(time, sizeof time, "%H:%M:%S", &tm);

  NqDlgUnixFileProperties dlg;
  const mode_t m = st.st_mode;
  dlg.SetName(widen(path));
  dlg.SetSize(std::to_wstring(st.st_size));
  dlg.SetDate(widen(date));
  dlg.SetTime(widen(time));
  dlg.SetSetUserId(m & S_ISUID);
  dlg.SetSetGroupId(m & S_ISGID);
  dlg.SetStickyBit(m & S_ISVTX);
  dlg.SetOwnerRead(m & S_IRUSR);
  dlg.SetOwnerWrite(m & S_IWUSR);
  dlg.SetOwnerExecute(m & S_IXUSR);
  dlg.SetGroupRead(m & S_IRGRP);
  dlg.SetGroupWrite(m & S_IWGRP);
  dlg.SetGroupExecute(m & S_IXGRP);
  dlg.SetOtherRead(m & S_IROTH);
  dlg.SetOtherWrite(m & S_IWOTH);
  dlg.SetOtherExecute(m & S_IXOTH);

  // Mode 4755: set user id, all of the owner's, read and execute for group and other.
  const struct {
    // Written out by hand instead of computed from the mode, so that a setter wired to the wrong
    // box shows up.
    int id;
    bool on;
  } boxes[] = {{kSetUserId, true},    {kSetGroupId, false},  {kStickyBit, false},   {kOwnerRead, true},
               {kOwnerWrite, true},   {kOwnerExecute, true}, {kGroupRead, true},    {kGroupWrite, false},
               {kGroupExecute, true}, {kOtherRead, true},    {kOtherWrite, false},  {kOtherExecute, true}};
  INT_PTR result = run(dlg, [&] {
    EXPECT_EQ(item(kName), path);
    EXPECT_EQ(item(kSize), "1234");
    EXPECT_EQ(item(kDate), date);
    EXPECT_EQ(item(kTime), time);
    for (const auto &b : boxes) {
      EXPECT_EQ(checked(top, b.id), b.on) << b.id;
      EXPECT_FALSE(isEnabled(top, b.id)) << b.id << " is for display only";
    }
    shot("orvex_props_unix");
    // A click on a disabled box changes nothing.
    clickItem(top, kGroupWrite);
    // The refused click gives no change to wait for, so this does a round trip through the
    // dialog's thread before the box is read.
    SendMessage(top, WM_NULL, 0, 0);
    EXPECT_FALSE(checked(top, kGroupWrite));
    key("Escape");
    // Waiting here proves that Escape itself closed the dialog, before the close posted after the
    // person is done could do it.
    EXPECT_TRUE(waitFor([&] { return dlg.Window() == nullptr; }));
  });
  EXPECT_EQ(result, IDOK) << "Cancel ends it with IDOK too";

  // Reused with an empty size text: the size shown before stays.
  dlg.SetSize(L"");
  result = run(dlg, [&] {
    EXPECT_EQ(item(kSize), "1234");
    clickItem(top, IDOK);
    EXPECT_TRUE(waitFor([&] { return dlg.Window() == nullptr; }));
  });
  EXPECT_EQ(result, IDOK);
}

TEST_F(PropsDialogX11, WindowsDialogChecksTheAttributesSet) {
  const struct {
    const char *name;
    bool hidden, readOnly, system, archived;
  } cases[] = {{"no attributes", false, false, false, false},
               {"hidden and archived", true, false, false, true},
               {"read-only system file", false, true, true, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each case, so no attribute carries over from the one before.
    NqDlgWindowsFileProperties dlg;
    dlg.SetName(L"C:\\data\\report.txt");
    dlg.SetSize(L"2048");
    dlg.SetHidden(c.hidden);
    dlg.SetReadOnly(c.readOnly);
    dlg.SetSystem(c.system);
    dlg.SetArchived(c.archived);
    INT_PTR result = run(dlg, [&] {
      EXPECT_EQ(item(kName), "C:\\data\\report.txt");
      EXPECT_EQ(item(kSize), "2048");
      EXPECT_EQ(item(kDate), "") << "an empty text leaves the template's";
      EXPECT_EQ(checked(top, kHidden), c.hidden);
      EXPECT_EQ(checked(top, kReadOnly), c.readOnly);
      EXPECT_EQ(checked(top, kSystem), c.system);
      EXPECT_EQ(checked(top, kArchived), c.archived);
      for (int id : {kHidden, kReadOnly, kSystem, kArchived}) EXPECT_FALSE(isEnabled(top, id)) << id;
      // The close box (posted when the person is done) ends it.
    });
    EXPECT_EQ(result, IDOK);
  }
}

TEST_F(PropsDialogX11, SeveralFilesShowTheCountAndTheWholeTotal) {
  NqDlgWindowsFilePropertiesMultiple dlg;
  const uint64_t total = 5000000000ULL;  // past 32 bits
  dlg.SetCount(3);
  // Split into halves, 5000000000 is 1 high and 705032704 low; losing the high half would show
  // 705032704 bytes.
  dlg.SetTotalSize(static_cast<uint32_t>(total), static_cast<uint32_t>(total >> 32));
  INT_PTR result = run(dlg, [&] {
    EXPECT_EQ(item(kCountLine), "There are 3 files selected");
    EXPECT_EQ(item(kSizeLine), "Total size 5000000000 bytes");
    shot("orvex_props_multiple");
    clickItem(top, IDOK);
    EXPECT_TRUE(waitFor([&] { return dlg.Window() == nullptr; }));
  });
  EXPECT_EQ(result, IDOK);
}

// Needs no fixture or display, since DoModal returns -1 for a null module.
TEST(PropsDialog, WithoutALibraryNothingIsShown) {
  NqDlgWindowsFilePropertiesMultiple dlg;
  EXPECT_EQ(dlg.DoModal(nullptr, nullptr), -1);
}

}  // namespace
