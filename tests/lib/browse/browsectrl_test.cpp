// The shell browser control headless, over a private home: filling from the desktop, expansion in
// each drag mode, the walk over the files present, list mode, the keys and the context menu.
#include <algorithm>

#include "browse/browsemodule.h"
#include "browse_fixture.h"
#include "platform/com/classreg.h"
#include "platform/ctl/typeinfo.h"
#include "platform/ui/dialog.h"
#include "util/trace.h"
#include "platform/ui/keys.h"
#include "platform/ui/menu.h"

namespace {

using browsetest::BrowseTest;

using BrowseControl = BrowseTest;

TEST_F(BrowseControl, ANewControlIsEmptyAndFindsNoFiles) {
  auto *c = make();
  EXPECT_EQ(c->DragMode(), 0);
  EXPECT_FALSE(c->GetListMode());
  EXPECT_EQ(TreeView_GetCount(c->TreeWindow()), 0u);
  EXPECT_EQ(c->GetFirstFile(), "");
  // Without a file in the tree, asking for the next one is as empty as asking for the first.
  EXPECT_EQ(c->GetNextFile(), "");
  DWORD style = static_cast<DWORD>(GetWindowLongPtr(c->TreeWindow(), GWL_STYLE));
  EXPECT_EQ(style & (TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT),
            TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT);
}

// Follows the filling one level at a time: the mode change fills the top level and Home, each
// expansion fills the folder it opens, and FillTree throws all of that away and begins again.
TEST_F(BrowseControl, ADragSourceFillsTheDesktopAndOpensHome) {
  auto *c = make();
  c->BecomeDragSource();
  HWND tree = c->TreeWindow();
  // The fixed places come before the desktop folder's own entries, here the single note.txt.
  EXPECT_EQ(level(tree, TVI_ROOT), (std::vector<std::string>{"Home", "Computer", "note.txt"}));
  // The first item is expanded and filled: folders first, names as they are, hidden ones too.
  HTREEITEM homeItem = at(tree, {"Home"});
  ASSERT_TRUE(homeItem);
  EXPECT_EQ(level(tree, homeItem), (std::vector<std::string>{"Desktop", "docs", "top.txt"}));
  // Folders with something in them have a button; an empty one has none.
  HTREEITEM docs = at(tree, {"Home", "docs"});
  ASSERT_TRUE(docs);
  ASSERT_TRUE(TreeView_Expand(tree, docs, TVE_EXPAND));
  EXPECT_EQ(level(tree, docs), (std::vector<std::string>{"empty", "sub dir", "a file.txt", "Ünïcødé 名前.txt"}));
  TVITEM it{};
  // The mask asks for the button flag and the icon only. The structure is reused below, with just
  // the item handle changed.
  it.mask = TVIF_CHILDREN | TVIF_IMAGE;
  it.hItem = at(tree, {"Home", "docs", "empty"});
  ASSERT_TRUE(TreeView_GetItem(tree, &it));
  EXPECT_EQ(it.cChildren, 0);
  EXPECT_EQ(it.iImage, plat::shell::kIconFolder);
  it.hItem = at(tree, {"Home", "docs", "sub dir"});
  ASSERT_TRUE(TreeView_GetItem(tree, &it));
  // A flag and not a count: sub dir holds deep and x.txt, yet reads 1, and it does so before its
  // children are in the tree.
  EXPECT_EQ(it.cChildren, 1);
  it.hItem = at(tree, {"Home", "docs", "a file.txt"});
  ASSERT_TRUE(TreeView_GetItem(tree, &it));
  EXPECT_EQ(it.iImage, plat::shell::kIconFile);
  // A second expansion fills nothing again.
  ASSERT_TRUE(TreeView_Expand(tree, docs, TVE_COLLAPSE));
  ASSERT_TRUE(TreeView_Expand(tree, docs, TVE_EXPAND));
  // Two folders and two files. A second fill on top of the first would show here as a larger
  // number.
  EXPECT_EQ(level(tree, docs).size(), 4u);
  // Refilling starts again from the desktop.
  c->FillTree();
  // docs itself is back as a child of the opened Home, but unopened, so the path stops at docs.
  EXPECT_EQ(at(tree, {"Home", "docs", "sub dir"}), nullptr);
  EXPECT_NE(at(tree, {"Home", "docs"}), nullptr);
}

TEST_F(BrowseControl, TheWalkFindsTheFilesPresentInPreOrderAndStartsAgain) {
  auto *c = make();
  c->BecomeDragSource();
  HWND tree = c->TreeWindow();
  // Nothing below docs is in the tree yet: only the files of the filled levels.
  EXPECT_EQ(files(c), (std::vector<std::string>{path("top.txt"), path("Desktop/note.txt")}));
  ASSERT_TRUE(TreeView_Expand(tree, at(tree, {"Home", "docs"}), TVE_EXPAND));
  ASSERT_TRUE(TreeView_Expand(tree, at(tree, {"Home", "docs", "sub dir"}), TVE_EXPAND));
  // A collapsed item's children that are present are walked too; deep was never filled.
  ASSERT_TRUE(TreeView_Expand(tree, at(tree, {"Home", "docs"}), TVE_COLLAPSE));
  // Folders sort before files, so x.txt inside sub dir precedes the files of docs itself. y.txt is
  // missing because deep was not expanded.
  const std::vector<std::string> all{path("docs/sub dir/x.txt"), path("docs/a file.txt"),
                                     path("docs/Ünïcødé 名前.txt"), path("top.txt"), path("Desktop/note.txt")};
  EXPECT_EQ(files(c), all);
  // After the last file: empty, then the first one again.
  EXPECT_EQ(c->GetNextFile(), path("docs/sub dir/x.txt"));
  // A file that is gone from the disk is no file item.
  std::filesystem::remove(home / "docs" / "a file.txt");
  // The item is still in the tree; the walk looks at the disk and passes over it, leaving 4 of 5.
  EXPECT_EQ(files(c).size(), all.size() - 1);
}

TEST_F(BrowseControl, AWalkWhoseCursorWasDeletedEndsAndStartsAgain) {
  auto *c = make();
  c->BecomeDropTarget();
  c->BecomeDragSource();  // a source fills; its tree is used as any other
  HWND tree = c->TreeWindow();
  ASSERT_EQ(c->GetFirstFile(), path("top.txt"));
  // top.txt is where the walk stands. Deleting it must not leave the control using a dead item:
  // the next call reports the end, and the one after starts over with the first file left, the
  // desktop's note.
  TreeView_DeleteItem(tree, at(tree, {"Home", "top.txt"}));
  EXPECT_EQ(c->GetNextFile(), "");
  EXPECT_EQ(c->GetNextFile(), path("Desktop/note.txt"));
}

TEST_F(BrowseControl, ADropTargetNeverFillsWhatIsExpanded) {
  auto *c = make();
  c->BecomeDropTarget();
  HWND tree = c->TreeWindow();
  EXPECT_EQ(TreeView_GetCount(tree), 0u);
  // An explicit fill works in a target too, but it brings the top level only; Home stays empty
  // even when expanded.
  c->FillTree();
  HTREEITEM homeItem = at(tree, {"Home"});
  ASSERT_TRUE(homeItem);
  TreeView_Expand(tree, homeItem, TVE_EXPAND);
  EXPECT_TRUE(level(tree, homeItem).empty());
  EXPECT_EQ(files(c), (std::vector<std::string>{path("Desktop/note.txt")}));
  // The image list is the system's small icons in both modes.
  EXPECT_NE(SendMessage(tree, TVM_GETIMAGELIST, 0, 0), 0);
}

TEST_F(BrowseControl, ListModeTakesTheButtonsAndLinesAwayAndGivesThemBack) {
  auto *c = make();
  HWND tree = c->TreeWindow();
  constexpr DWORD kAll = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT;
  c->SetListMode(TRUE);
  EXPECT_TRUE(c->GetListMode());
  // List mode is visible in the tree's window style: all three bits go together and come back
  // together.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtr(tree, GWL_STYLE)) & kAll, 0u);
  c->SetListMode(FALSE);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtr(tree, GWL_STYLE)) & kAll, kAll);
  // Through automation the write marks the control modified.
  DISPID id = 0;
  ASSERT_EQ(c->GetIDsOfNames(u"ListMode", &id), S_OK);
  plat::ctl::Variant on = plat::ctl::Variant::fromBool(true);
  DISPID put = DISPID_PROPERTYPUT;
  // A property write through IDispatch passes its value as a named argument whose id is
  // DISPID_PROPERTYPUT, hence one argument and one name.
  DISPPARAMS params{on.get(), 1, &put, 1};
  ASSERT_EQ(c->Invoke(id, DISPATCH_PROPERTYPUT, &params, nullptr), S_OK);
  EXPECT_TRUE(c->isModified());
  EXPECT_TRUE(c->GetListMode());
}

TEST_F(BrowseControl, DeleteRemovesTheSelectionOnlyInADropTarget) {
  // Mode 1 is the drop target, which needs an explicit fill to have an item; mode 2 is the drag
  // source, which fills by itself.
  for (int mode : {1, 2}) {
    auto *c = make();
    if (mode == 1) {
      c->BecomeDropTarget();
      c->FillTree();
    } else {
      c->BecomeDragSource();
    }
    HWND tree = c->TreeWindow();
    HTREEITEM note = at(tree, {"note.txt"});
    ASSERT_TRUE(note);
    TreeView_SelectItem(tree, note);
    SendMessage(tree, WM_KEYDOWN, VK_DELETE, 0);
    // The left side is true when the item is gone, which must hold for the target and not for the
    // source.
    EXPECT_EQ(at(tree, {"note.txt"}) == nullptr, mode == 1) << mode;
    drop(c);
  }
}

TEST_F(BrowseControl, TheContextMenuShowsOnlyInADragSource) {
  int shown = 0;
  std::vector<std::string> texts;
  // The chooser stands in for the user at the menu: it counts, notes the texts and returns 0,
  // which picks no command.
  plat::setMenuChooser([&](HMENU menu, POINT) -> UINT {
    ++shown;
    char t[64];
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
      if (GetMenuString(menu, static_cast<UINT>(i), t, sizeof t, MF_BYPOSITION) > 0) texts.push_back(t);
    return 0;
  });
  for (int mode : {1, 2}) {
    auto *c = make();
    if (mode == 1) {
      c->BecomeDropTarget();
      c->FillTree();
    } else {
      c->BecomeDragSource();
    }
    HWND tree = c->TreeWindow();
    RECT r{};
    ASSERT_TRUE(TreeView_GetItemRect(tree, at(tree, {"note.txt"}), &r, TRUE));
    // The middle of the label in the tree's own coordinates. The message carries this point and
    // the cursor is set to the same place in screen coordinates, so both agree.
    POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    POINT screen = pt;
    ClientToScreen(tree, &screen);
    plat::setCursorPos(screen.x, screen.y);
    SendMessage(tree, WM_RBUTTONUP, 0, MAKELONG(pt.x, pt.y));
    // The counter runs on over both rounds, so the target must come first: 0 after it, then 1
    // after the source.
    EXPECT_EQ(shown, mode == 1 ? 0 : 1) << mode;
    drop(c);
  }
  // The chooser refers to this test's local variables and must not outlive them.
  plat::setMenuChooser({});
  EXPECT_EQ(texts, (std::vector<std::string>{"Open"}));
}

TEST_F(BrowseControl, ALargeFolderFillsSortedAndWalksWhole) {
  constexpr int kFiles = 3000;
  std::filesystem::create_directories(home / "many");
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    // Created in falling order, from f02999.dat down to f00000.dat, so that creation order cannot
    // pass for sorting. The padding with zeros makes text order equal number order.
    std::snprintf(name, sizeof name, "f%05d.dat", kFiles - 1 - i);
    touch(home / "many" / name);
  }
  auto *c = make();
  c->BecomeDragSource();
  HWND tree = c->TreeWindow();
  HTREEITEM many = at(tree, {"Home", "many"});
  ASSERT_TRUE(many);
  ASSERT_TRUE(TreeView_Expand(tree, many, TVE_EXPAND));
  std::vector<std::string> names = level(tree, many);
  ASSERT_EQ(names.size(), static_cast<size_t>(kFiles));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "f00000.dat");
  std::vector<std::string> found = files(c);
  // 3000 + 2 = 3002; docs is unopened, so its files do not count.
  EXPECT_EQ(found.size(), static_cast<size_t>(kFiles) + 2);  // with top.txt and the desktop's note
  // Desktop and docs stand before many but have no children in the tree, so the walk's first file
  // is in many.
  EXPECT_EQ(found.front(), path("many/f00000.dat"));
}

// A private class registry for the registration's keys.
struct PrivateRegistry {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("browse-reg-" + std::to_string(getpid()));
  // Read by the member initialiser, which runs before the constructor's body redirects the
  // variable.
  std::optional<std::string> old = plat::getEnv("XDG_CONFIG_HOME");
  PrivateRegistry() {
    std::filesystem::create_directories(dir);
    plat::setEnv("XDG_CONFIG_HOME", dir.string());
  }
  ~PrivateRegistry() {
    if (old)
      plat::setEnv("XDG_CONFIG_HOME", *old);
    else
      plat::unsetEnv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
  }
};

TEST_F(BrowseControl, RegisteredByItsProgIdItIsCreatedWithItsMembersAndRemovedAgain) {
  // Must stand before the registration, so that the keys are written to and removed from the
  // private folder.
  PrivateRegistry reg;
  const std::string lib = std::string(ZEL_BIN_DIR) + "/ZelBrows.so";
  ASSERT_EQ(ZelShellBrowseRegisterServer(lib), S_OK);
  EXPECT_EQ(plat::ctl::classFromName("Norvane.ShellBrowse.1"), CLSID_ZelShellBrowse);
  EXPECT_EQ(plat::ctl::classFromName("ZELSHELLBROWSE.ZelShellBrowsePropPage.1"), CLSID_ZelShellBrowsePropPage);
  EXPECT_EQ(plat::com::ClassRegistry::getValue("CLSID\\{B1178429-F4B4-11D1-A563-0080C8634064}\\MiscStatus\\1"),
            "131473");
  IDispatch *raw = nullptr;
  ASSERT_EQ(plat::ctl::createControl("Norvane.ShellBrowse.1", IID_IDispatch, reinterpret_cast<void **>(&raw)), S_OK);
  // Takes over the reference createControl handed out without adding another.
  auto control = plat::com::ComPtr<IDispatch>::adopt(raw);
  const std::pair<const char16_t *, DISPID> members[] = {{u"ListMode", 1},     {u"BecomeDropTarget", 2},
                                                         {u"GetFirstFile", 5}, {u"SetTraceFilename", 9},
                                                         {u"AboutBox", -552}};
  // The numbers are checked as well as the names, since a caller may invoke a member by its id
  // alone.
  for (auto [name, id] : members) {
    DISPID got = 0;
    EXPECT_EQ(control->GetIDsOfNames(name, &got), S_OK);
    EXPECT_EQ(got, id);
  }
  // The type library that script hosts read comes from the library.
  std::shared_ptr<const plat::ctl::TypeLib> types;
  ASSERT_EQ(plat::ctl::LoadRegTypeLib(LIBID_ZELSHELLBROWSELib, 1, 0, 0x409, &types), S_OK);
  ASSERT_NE(types->find(DIID__DZelShellBrowse), nullptr);
  // Methods and properties are counted together, so a member added to the interface changes this
  // number.
  EXPECT_EQ(types->find(DIID__DZelShellBrowse)->funcs.size() + types->find(DIID__DZelShellBrowse)->vars.size(),
            10u);
  // The control is let go before its class is unregistered.
  control.reset();
  EXPECT_EQ(ZelShellBrowseUnregisterServer(), S_OK);
  EXPECT_EQ(plat::ctl::classFromName("Norvane.ShellBrowse.1"), std::nullopt);
  EXPECT_FALSE(plat::com::ClassRegistry::keyExists("CLSID\\{B1178429-F4B4-11D1-A563-0080C8634064}"));
}

TEST_F(BrowseControl, TheAboutBoxShowsModallyAndCloses) {
  auto *c = make();
  std::string title, text;
  // AboutBox does not return until the box closes, so the checks inside it run from this observer,
  // which also closes it.
  plat::dlg::setModalObserver([&](HWND dlg) {
    char t[128];
    GetWindowText(dlg, t, sizeof t);
    title = t;
    for (HWND k : plat::childWindows(dlg)) {
      GetWindowText(k, t, sizeof t);
      if (std::string(t).find("Version") != std::string::npos) text = t;
    }
    // Posted, not sent: the box handles the OK after the observer has returned. Without it the
    // test would wait in AboutBox.
    PostMessage(dlg, WM_COMMAND, IDOK, 0);
  });
  c->AboutBox();
  // The observer writes to this test's locals, so it is taken away before they go.
  plat::dlg::setModalObserver({});
  EXPECT_EQ(title, "About ZelShellBrowse Control");
  EXPECT_EQ(text, "ZelShellBrowse Control, Version 1.0");
}

}  // namespace

namespace {

using browsetest::BrowseTest;

TEST_F(BrowseTest, TraceSettingsReachTheSharedTraceWithTheFileNameWhole) {
  auto *c = make();
  // The trace settings belong to the whole process; route and mask are put back at the end for the
  // tests that follow.
  int route = TraceGetRoute(), mask = TraceGetMask();
  // Calls a method by name with one positional argument, as a script host does. A failed ASSERT
  // leaves only this lambda, and the test goes on.
  auto call = [&](const char16_t *name, plat::ctl::Variant arg) {
    DISPID id = 0;
    ASSERT_EQ(c->GetIDsOfNames(name, &id), S_OK);
    DISPPARAMS params{arg.get(), 1};
    ASSERT_EQ(c->Invoke(id, DISPATCH_METHOD, &params, nullptr), S_OK);
  };
  call(u"SetTraceMask", plat::ctl::Variant::fromLong(0x40));
  call(u"SetTraceRoute", plat::ctl::Variant::fromLong(4));
  // A space and letters outside ASCII would show a name that was cut or converted on its way
  // through the automation call.
  const std::string log = (root / "träce lög.log").string();
  call(u"SetTraceFilename", plat::ctl::Variant::fromText(log));
  EXPECT_EQ(TraceGetMask(), 0x40);
  EXPECT_EQ(TraceGetRoute(), 4);
  ASSERT_NE(TraceGetFile(), nullptr);
  EXPECT_EQ(std::string(TraceGetFile()), log);
  TraceSetRoute(route);
  TraceSetMask(mask);
}

}  // namespace
