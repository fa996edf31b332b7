/*
 * Runs the Preferences dialog: a modal window with a strip of tabs and four child dialogs, one per
 * page, of which one is shown at a time. DoModal builds the dialog object on its stack and Run
 * shows it; on opening, the page windows are created, the stored values are loaded into memory and
 * the controls are set from them. Saving goes the other way, from controls to memory to the store.
 * A page is described by tables that tie a control to a value name and a failure text, so the same
 * load, set, collect and save code serves all four. The page on show is remembered in the owner,
 * which outlives the dialog.
 */
#include "prefsdlg.h"

#include <cstdio>
#include <exception>

#include "nqdlglayout.h"
#include "langlib.h"
#include "nqtrace.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/tabctrl.h"
#include "platform/ui/toolkit.h"

namespace {

constexpr const wchar_t *kPrefKey = L"Software\\Norvane Software\\Orvex\\Preferences";

// Gives the positions for a dialog or page template. The tables are static because callers receive
// a reference; an id that is not listed gets the empty layout. Entries read as left, top, width
// and height: Cancel at 236 with width 50 ends at 286, inside the dialog's 290.
const OrvexLayout &layoutOf(int id) {
  static const OrvexLayout dialog{290,
                                  160,
                                  // Only the strip of tabs: the pages lie below it, not on it.
                                  {{nqpref::kTabs, {4, 2, 282, 12}},
                                   {nqpref::kHelp, {4, 140, 50, 14}},
                                   {nqpref::kSave, {124, 140, 50, 14}},
                                   {IDOK, {180, 140, 50, 14}},
                                   {IDCANCEL, {236, 140, 50, 14}}},
                                  {}};
  static const OrvexLayout layout{0,
                                  0,
                                  {{nqpref::kToolBar, {14, 18, 150, 10}}, {nqpref::kStatusBar, {14, 32, 150, 10}}},
                                  {{0, {6, 4, 180, 46}}}};
  static const OrvexLayout startup{0,
                                   0,
                                   {{nqpref::kWindowResize, {10, 6, 170, 10}},
                                    {nqpref::kSaveDir, {10, 20, 170, 10}},
                                    {nqpref::kSaveConf, {12, 48, 160, 10}}},
                                   {{2, {4, 36, 178, 28}}}};
  // The spare pair starts at 94, below the second framed area, which ends at 48 + 42 = 90.
  // SetControls hides that pair.
  static const OrvexLayout options{0,
                                   0,
                                   {{nqpref::kLocalOverwrite, {12, 14, 180, 10}},
                                    {nqpref::kLocalKeep, {12, 28, 180, 10}},
                                    {nqpref::kRemoteOverwrite, {12, 62, 180, 10}},
                                    {nqpref::kRemoteRename, {12, 76, 180, 10}},
                                    {nqpref::kSpareOverwrite, {12, 94, 180, 10}},
                                    {nqpref::kSpareRename, {12, 104, 180, 10}}},
                                   {{0, {4, 2, 198, 42}}, {3, {4, 48, 198, 42}}}};
  static const OrvexLayout misc{0,
                                0,
                                {{nqpref::kLogFileName, {70, 4, 116, 12}},
                                 {nqpref::kLogFileEnabled, {6, 22, 170, 10}},
                                 {nqpref::kDebugEnabled, {6, 36, 170, 10}},
                                 {nqpref::kMonitorEnabled, {6, 50, 170, 10}},
                                 {nqpref::kTimeOut, {128, 66, 26, 12}},
                                 {nqpref::kTextFont, {6, 86, 90, 14}},
                                 {nqpref::kWindowColor, {100, 86, 80, 14}}},
                                {{4, {6, 68, 120, 10}}, {6, {158, 68, 34, 10}}, {9, {6, 6, 62, 10}}}};
  static const OrvexLayout none{};
  switch (id) {
    case nqpref::kDialog: return dialog;
    case nqpref::kLayoutPage: return layout;
    case nqpref::kStartupPage: return startup;
    case nqpref::kOptionsPage: return options;
    case nqpref::kMiscPage: return misc;
  }
  return none;
}

// Puts the ready text back on the status bar, from the language library (IDS_READY) or in English
// when the library gives none.
void showReady() {
  if (wchar_t *ready = loadLanguageString(57345)) traceMessage(kRouteStatusBar, newVariantStringTake(ready));
  else traceText(kRouteStatusBar, L"Ready");
}

void diag(const wchar_t *text) { traceText(kRouteDiagnostic, text); }

// The font chooser of the Misc page; what is chosen is not kept.
void chooseTextFont(HWND button) {
  // Zeroed because CF_INITTOLOGFONTSTRUCT makes the chooser read its starting font from this
  // structure.
  LOGFONTA font{};
  CHOOSEFONT choose{};
  choose.lStructSize = sizeof choose;
  choose.hwndOwner = button ? button : GetActiveWindow();
  choose.lpLogFont = &font;
  choose.Flags = CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_EFFECTS | CF_NOVERTFONTS | CF_INITTOLOGFONTSTRUCT;
  ChooseFont(&choose);
}

// The colour chooser of the Misc page: fully open, starting at grey, with custom colours that
// stay from one use to the next while the program runs; what is chosen is not kept.
void chooseWindowColour() {
  static COLORREF custom[kCustomColours] = {};
  CHOOSECOLOR choose{};
  choose.lStructSize = sizeof choose;
  choose.hwndOwner = nullptr;
  // Takes effect as the starting colour only because CC_RGBINIT is set below.
  choose.rgbResult = RGB(128, 128, 128);
  choose.lpCustColors = custom;
  choose.Flags = CC_FULLOPEN | CC_RGBINIT;
  ChooseColor(&choose);
}

}  // namespace

// ---- NqPrefPage ----

NqPrefPage::NqPrefPage(int templateId, const wchar_t *name, const wchar_t *key, bool layoutFlags,
                       std::vector<Flag> flags, std::vector<Text> texts)
    : template_(templateId),
      name_(name),
      key_(key),
      layoutFlags_(layoutFlags),
      flags_(std::move(flags)),
      texts_(std::move(texts)),
      flagValues_(flags_.size(), false),
      textValues_(texts_.size()) {}

// Makes the page's window once; a page that already has one returns true at once, so CreatePages
// can run over all pages again. The page passes itself as the creation parameter, which Proc picks
// up in WM_INITDIALOG.
bool NqPrefPage::Create(HMODULE module, HWND parent) {
  if (hwnd_) return true;
  std::vector<uint8_t> t;
  if (!orvexLaidOutTemplate(module, template_, true, layoutOf(template_), t)) return false;
  hwnd_ = plat::dlg::createDialog(nullptr, t.data(), t.size(), parent, &NqPrefPage::Proc,
                                  reinterpret_cast<LPARAM>(this));
  return hwnd_ != nullptr;
}

// May be called repeatedly: Cancel closes the pages and Run does so again after the dialog has
// ended. The IsWindow test covers a handle whose window is already gone.
void NqPrefPage::Close() {
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

INT_PTR NqPrefPage::Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the pointer, since a dialog receives some messages before
  // that one. The other cases therefore test self before using it.
  auto *self = reinterpret_cast<NqPrefPage *>(GetWindowLongPtr(h, DWLP_USER));
  try {
    switch (msg) {
      case WM_INITDIALOG:
        self = reinterpret_cast<NqPrefPage *>(lParam);
        SetWindowLongPtr(h, DWLP_USER, lParam);
        self->hwnd_ = h;
        // Armed for each new window, so that Show places it once.
        self->firstShow_ = true;
        return TRUE;
      case WM_COMMAND:
        // Only button clicks matter here. Check boxes and radio buttons need no handling, because
        // Collect reads their state when the page is saved.
        if (!self || HIWORD(wParam) != BN_CLICKED) return FALSE;
        if (LOWORD(wParam) == nqpref::kTextFont) {
          chooseTextFont(reinterpret_cast<HWND>(lParam));
          return TRUE;
        }
        if (LOWORD(wParam) == nqpref::kWindowColor) {
          chooseWindowColour();
          return TRUE;
        }
        return FALSE;
      case WM_NCDESTROY:
        // When the parent dialog destroys its children, this clears the handle, so Close, Collect
        // and Show see that the page has no window.
        if (self) self->hwnd_ = nullptr;
        return FALSE;
    }
  } catch (const std::exception &) {
    traceMessage1(kRouteDiagnostic, L"Exception occurred in NqDlgPref%s::DialogProc.",
                  newVariantString(self ? self->name_ : L"Page"));
  }
  return FALSE;
}

// Shows the page and, on the first showing of its window, moves it below the tab strip.
void NqPrefPage::Show() {
  if (!hwnd_) return;
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  // The move derives the new size from the current one, so repeating it would shrink the page at
  // each showing. A client area of 300 by 200 becomes a window of 290 by 174 at (10, 26).
  if (!firstShow_) return;
  firstShow_ = false;
  RECT r{};
  if (!GetClientRect(hwnd_, &r) ||
      !MoveWindow(hwnd_, 10, 26, (r.right - r.left) - 10, (r.bottom - r.top) - 26, TRUE))
    traceMessage1(kRouteDiagnostic, L"%s tab dialogue NOT moved", newVariantString(name_));
}

void NqPrefPage::Hide() {
  if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

// Fills the values in memory only; SetControls brings them to the screen. Missing text becomes
// empty, so a reload leaves no earlier value behind.
void NqPrefPage::Load() {
  store_.SetSection(key_);
  for (size_t i = 0; i < flags_.size(); ++i)
    flagValues_[i] = layoutFlags_ ? prefFlagLayout(store_, flags_[i].value) : prefFlagStrict(store_, flags_[i].value);
  for (size_t i = 0; i < texts_.size(); ++i)
    if (!store_.GetString(texts_[i].value, textValues_[i])) textValues_[i].clear();
}

// Copies the values in memory to the controls, and does nothing while the page has no window.
// Empty text is not written, so such a field keeps what it already holds.
void NqPrefPage::SetControls() {
  if (!hwnd_) return;
  for (size_t i = 0; i < flags_.size(); ++i) {
    CheckDlgButton(hwnd_, flags_[i].control, flagValues_[i] ? BST_CHECKED : BST_UNCHECKED);
    // A flag with an offControl is a pair of choices, and both are set so that exactly one is
    // checked. With LocalNameCollision false, kLocalKeep is checked and kLocalOverwrite is not.
    if (flags_[i].offControl) CheckDlgButton(hwnd_, flags_[i].offControl, flagValues_[i] ? BST_UNCHECKED : BST_CHECKED);
  }
  for (size_t i = 0; i < texts_.size(); ++i)
    if (!textValues_[i].empty()) SetDlgItemText(hwnd_, texts_[i].control, orvexNarrow(textValues_[i]).c_str());
  if (template_ == nqpref::kOptionsPage) {
    // The remote pair serves every protocol; the spare pair stays out of sight.
    ShowWindow(GetDlgItem(hwnd_, nqpref::kRemoteOverwrite), SW_SHOW);
    ShowWindow(GetDlgItem(hwnd_, nqpref::kRemoteRename), SW_SHOW);
    ShowWindow(GetDlgItem(hwnd_, nqpref::kSpareOverwrite), SW_HIDE);
    ShowWindow(GetDlgItem(hwnd_, nqpref::kSpareRename), SW_HIDE);
  }
}

// Reads the controls back into memory. Without a window it leaves the values as they are, so a
// following Save writes the ones last loaded.
void NqPrefPage::Collect() {
  if (!hwnd_) return;
  // Only the "on" control of a pair is read. If neither is checked, the flag becomes false and is
  // stored as "0".
  for (size_t i = 0; i < flags_.size(); ++i) flagValues_[i] = IsDlgButtonChecked(hwnd_, flags_[i].control) == BST_CHECKED;
  for (size_t i = 0; i < texts_.size(); ++i) {
    // Allows four bytes of narrow text for each permitted character, plus the terminating zero.
    // The limit proper is applied after widening, in wide characters.
    char buf[nqpref::kTextMax * 4 + 1] = {};
    GetDlgItemText(hwnd_, texts_[i].control, buf, sizeof buf);
    std::wstring text = orvexWiden(buf);
    if (text.size() > nqpref::kTextMax) text.resize(nqpref::kTextMax);
    textValues_[i] = text;
  }
}

void NqPrefPage::Save() {
  // Every page saves what its controls show, so that "Save..." stores all four pages alike.
  Collect();
  store_.SetSection(key_);
  // A value that cannot be stored is reported and the loop goes on, so one failure does not keep
  // the rest from being saved.
  for (size_t i = 0; i < texts_.size(); ++i)
    if (!store_.SetString(texts_[i].value, textValues_[i])) diag(texts_[i].failure);
  for (size_t i = 0; i < flags_.size(); ++i)
    if (!store_.SetString(flags_[i].value, flagValues_[i] ? L"1" : L"0")) diag(flags_[i].failure);
  // Index 0 is the log file name because the constructor lists it first among the Misc texts; that
  // order must stay. The running program switches at once, for example from the folder "logs" to
  // "logs/Orvex.log", while an empty name leaves the current log file in use.
  if (template_ == nqpref::kMiscPage && !textValues_.empty() && !textValues_[0].empty()) {
    // The stored name is the folder of the log file, as the program reads it at start-up.
    setLogFileName(textValues_[0] + L"/Orvex.log");
  }
}

// ---- NqPrefDialog ----

NqPrefDialog::NqPrefDialog(NqDlgPrefMain &owner)
    : owner_(owner),
      layout_(nqpref::kLayoutPage, L"Layout", kPrefKeyLayout, true,
              {{nqpref::kToolBar, 0, L"ToolBar", L"ToolBar not saved"},
               {nqpref::kStatusBar, 0, L"StatusBar", L"StatusBar not saved"}},
              {}),
      startup_(nqpref::kStartupPage, L"Startup", kPrefKeyStartup, false,
               {{nqpref::kWindowResize, 0, L"PrefWindowResizeEnabled", L"Save Window Size not saved"},
                {nqpref::kSaveDir, 0, L"PrefSaveDirEnabled", L"Save Directory not saved"},
                {nqpref::kSaveConf, 0, L"PrefSaveConfEnabled", L"Save Configuration not saved"}},
               {}),
      options_(nqpref::kOptionsPage, L"Options", kPrefKeyOptions, false,
               {{nqpref::kLocalOverwrite, nqpref::kLocalKeep, L"LocalNameCollision", L"LocalNameCollision not saved"},
                {nqpref::kRemoteOverwrite, nqpref::kRemoteRename, L"RemoteNameCollision",
                 L"RemoteNameCollision not saved"}},
               {}),
      misc_(nqpref::kMiscPage, L"Misc", kPrefKeyMisc, false,
            {{nqpref::kLogFileEnabled, 0, L"PrefLogFileEnabled", L"Preferences Log File Enabled not saved"},
             {nqpref::kMonitorEnabled, 0, L"PrefMonitorEnabled", L"Preferences Debug Monitor Enabled not saved"},
             {nqpref::kDebugEnabled, 0, L"PrefDebugEnabled", L"Preferences Output Window Enabled not saved"}},
            {{nqpref::kLogFileName, L"PrefLogFileName", L"Preferences Log File Name not saved"},
             {nqpref::kTimeOut, L"PrefTimeOut", L"Preferences Time Out not saved"}}),
      pages_{&layout_, &startup_, &options_, &misc_} {}

// Blocks until the dialog ends and returns the value given to EndDialog, or -1 when the template
// could not be prepared. The module is kept first because the pages are created from it while the
// dialog opens.
INT_PTR NqPrefDialog::Run(HMODULE module, HWND owner) {
  std::vector<uint8_t> t;
  module_ = module;
  if (!orvexLaidOutTemplate(module, nqpref::kDialog, false, layoutOf(nqpref::kDialog), t)) return -1;
  INT_PTR result = plat::dlg::dialogBox(nullptr, t.data(), t.size(), owner, &NqPrefDialog::Proc,
                                        reinterpret_cast<LPARAM>(this));
  // Clears the pages on every normal way out, including OK, which does not close them itself.
  CloseAll();
  return result;
}

INT_PTR NqPrefDialog::Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *self = reinterpret_cast<NqPrefDialog *>(GetWindowLongPtr(h, DWLP_USER));
  try {
    switch (msg) {
      case WM_INITDIALOG:
        self = reinterpret_cast<NqPrefDialog *>(lParam);
        SetWindowLongPtr(h, DWLP_USER, lParam);
        self->hwnd_ = h;
        self->OnInitDialog();
        // Published only after the pages are built and filled, so NqDlgPrefMain::Window() does not
        // hand out a dialog that is still being set up.
        self->owner_.window_ = h;
        return TRUE;
      case WM_NOTIFY: {
        // A negative result means the notification was not a choice of a tab, and it is left to
        // the default handling.
        const int sel = self ? orvexTabChosen(h, nqpref::kTabs, lParam) : -1;
        if (sel < 0) return FALSE;
        // The tab number is used directly as an index into the four pages, so anything beyond 3 is
        // dropped.
        if (sel < 4) self->ShowPage(sel);
        return TRUE;
      }
      case WM_COMMAND:
        if (!self) return FALSE;
        switch (LOWORD(wParam)) {
          case IDOK:
            for (NqPrefPage *p : self->pages_) p->Collect();
            self->SaveAll();
            // Withdrawn before the dialog ends, so Window() and PageWindow() stop giving out
            // handles that are about to be destroyed.
            self->owner_.window_ = nullptr;
            EndDialog(h, IDOK);
            return TRUE;
          // Stores all pages and leaves the dialog open; a later Cancel does not take back what
          // was written here.
          case nqpref::kSave: self->SaveAll(); return TRUE;
          case IDCANCEL:
            showReady();
            self->owner_.window_ = nullptr;
            self->CloseAll();
            EndDialog(h, IDCANCEL);
            return TRUE;
          case nqpref::kHelp: return TRUE;
        }
        return FALSE;
      case WM_CLOSE:
        // Closing the window takes the same path as the Cancel button, so nothing is written and
        // the status bar is reset.
        if (self) SendMessage(h, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
    }
  } catch (const std::exception &) {
    diag(L"Exception occurred in NqDlgPrefMain::DialogProc.");
  }
  return FALSE;
}

void NqPrefDialog::OnInitDialog() {
  // The tabs must stand in the same order as pages_, since the number of the chosen tab selects
  // the page.
  static constexpr OrvexTab kTabs[] = {{"Layout", L"Layout tab not created"},
                                       {"Startup", L"Startup tab not created"},
                                       {"Options", L"Options tab not created"},
                                       {"Misc", L"Misc tab not created"}};
  const bool ready = orvexInsertTabs(GetDlgItem(hwnd_, nqpref::kTabs), 18, kTabs);
  // Creates the page windows, which have to exist before SetControls below can fill them. If the
  // tabs could not be inserted, no page is made and SetControls does nothing.
  if (ready) ShowPage(0);
  // Needed on every later opening: page_ then still holds the page last shown, so ShowPage skips
  // its own load and the new page objects would show blank values.
  LoadAll();
  for (NqPrefPage *p : pages_) p->SetControls();
}

// Hides the page on show and brings up the chosen one. All four windows are made together on first
// need, so that pages never visited can also be filled and saved.
void NqPrefDialog::ShowPage(int index) {
  if (owner_.page_ < 0) LoadAll();
  else pages_[owner_.page_]->Hide();
  NqPrefPage &page = *pages_[index];
  if (!page.Window()) CreatePages();
  // Without a window page_ keeps its old value, as it names only a page that was really shown.
  if (!page.Window()) return;
  page.Show();
  owner_.page_ = index;
}

// Tries every page even when one fails, and traces the outcome for each.
void NqPrefDialog::CreatePages() {
  for (NqPrefPage *p : pages_) {
    bool made = p->Create(module_, hwnd_);
    traceMessage1(kRouteDiagnostic, made ? L"%s tab dialogue created" : L"%s tab dialogue NOT created",
                  newVariantString(p->Name()));
  }
}

void NqPrefDialog::LoadAll() {
  for (NqPrefPage *p : pages_) p->Load();
}

void NqPrefDialog::SaveAll() {
  NqOrvex_StorageRegistry key;
  key.SetSection(kPrefKey);
  for (NqPrefPage *p : pages_) p->Save();
}

void NqPrefDialog::CloseAll() {
  for (NqPrefPage *p : pages_) p->Close();
}

// ---- NqDlgPrefMain ----

INT_PTR NqDlgPrefMain::DoModal(HWND owner) {
  // The holder is read at each opening, so a language module changed in between is used the next
  // time. With no holder, or a null handle in it, the current language module serves.
  HMODULE module = module_ && *module_ ? *module_ : getLanguageModule();
  NqPrefDialog dialog(*this);
  // Points at a local object, so it must be cleared before this method returns; PageWindow()
  // reaches the pages through it.
  open_ = &dialog;
  INT_PTR result = -1;
  try {
    result = dialog.Run(module, owner);
  } catch (const std::exception &) {
    diag(L"Exception occurred in NqDlgPrefMain::DoModal.");
  }
  // Repeated here for the ways out that do not pass through OK or Cancel, such as an exception in
  // Run.
  window_ = nullptr;
  open_ = nullptr;
  return result;
}

HWND NqDlgPrefMain::Window() const { return window_.load(); }

// Null while the dialog is closed or still opening, for an index outside 0 to 3, and for a page
// whose window could not be made.
HWND NqDlgPrefMain::PageWindow(int index) const {
  NqPrefDialog *open = open_.load();
  if (!window_.load() || !open || index < 0 || index > 3) return nullptr;
  return open->Page(index).Window();
}
