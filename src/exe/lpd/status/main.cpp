// ZelLPDStatus: the status window of the print service. It lists the print queues and who used
// each last, and starts, stops, pauses and resumes the service, all through one agent object.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "exe/lpd/agentcom.h"
#include "exe/lpd/status/statusctl.h"
#include "platform/com/com.h"
#include "platform/ctl/control.h"
#include "platform/ctl/dispatch.h"
#include "platform/dynlib.h"
#include "platform/draw/print.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/menu.h"
#include "platform/ui/sysui.h"
#include "platform/ui/controls.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/window.h"
#include "platform/ui/x11.h"

namespace {

using lpdstatus::StatusController;
using plat::com::ComPtr;

// The buttons, the list and the popup menu share these ids, so a menu choice such as Hide, Stop or
// Resume can be handed straight to command() as if its button had been pressed.
enum : int {
  kIdList = 100,
  kIdRemove = 101,
  kIdHide = 102,
  kIdStart = 103,
  kIdStop = 104,
  kIdPause = 105,
  kIdResume = 106,
  kIdStatus = 107,
  kIdNew = 108,
  kIdSetup = 109,
  kIdOpen = 110,
  kIdExit = 111,
};

// The notification-area icon: its id, the message its mouse events come as, its tip.
constexpr UINT kTrayId = 1;
// Messages from WM_APP up are reserved for an application's own use, so this one cannot be
// mistaken for a window or control message in windowProc().
constexpr UINT kTrayMessage = WM_APP + 1;
constexpr const char *kTrayTip = "Norvane LPD";

// The icon's picture: a printer with a sheet coming out of it, 16 by 16.
plat::x11::TrayIcon trayIcon(HWND owner) {
  // Each row must hold exactly 16 characters, because the loop below indexes columns 0 to 15
  // without looking at the string's length. The letters are only keys into the colour switch.
  static const char *const kRows[16] = {
      "................", "....wwwwwwww....", "....wkkkkkkw....", "....wwwwwwww....",
      "....wkkkkkkw....", "..gggggggggggg..", ".gddddddddddddg.", ".gddddddddddGdg.",
      ".gddddddddddddg.", ".gddddddddddddg.", ".gggwwwwwwwwggg.", "...gwkkkkkkwg...",
      "....wwwwwwww....", "....wkkkkkkw....", "....wwwwwwww....", "................"};
  plat::x11::TrayIcon icon;
  icon.owner = owner;
  icon.id = kTrayId;
  icon.callbackMessage = kTrayMessage;
  icon.tip = kTrayTip;
  icon.width = icon.height = 16;
  // Pixels are appended row by row from the top left, 16 times 16 = 256 in all, so the pixel at
  // column x of row y lands at index y * 16 + x. Every character pushes exactly one value, the
  // default case included, or all later pixels would shift.
  for (const char *row : kRows)
    for (int x = 0; x < 16; ++x) {
      switch (row[x]) {
        case 'w': icon.pixels.push_back(0xFFFFFF); break;
        case 'k': icon.pixels.push_back(0x404040); break;
        case 'g': icon.pixels.push_back(0x303030); break;
        case 'd': icon.pixels.push_back(0x8090A0); break;
        case 'G': icon.pixels.push_back(0x20D020); break;
        // Dots become a plain light grey: the picture has an opaque background rather than a
        // transparent one.
        default: icon.pixels.push_back(0xD4D0C8); break;
      }
    }
  return icon;
}


// The configuration form of a queue: modal over the main window, in a loop of its own.
class ConfigWindow : public plat::WindowHandler {
 public:
  // kLayout0 stands for six consecutive ids, one for each layout button, and kOk is placed after
  // them. With kName at 200, kLayout0 is 220, the layouts take 220 to 225, kOk is 226 and kCancel
  // 227. A control added before kLayout0 moves them all together, but a seventh layout needs the 6
  // raised here and in the loops that count to it.
  enum : int {
    kName = 200, kPrinters, kRedirect, kHost, kQueue, kAllow, kDisallow, kResume, kPause, kTemp, kPath, kBrowse,
    kMinFree, kBanner, kBypass, kBinary, kWrap, kBorders, kCrlf, kFont, kLayout0, kOk = kLayout0 + 6, kCancel,
  };

  // Shows the form and returns only when it is closed, with the edited choice after OK and nothing
  // after Cancel, a close of the window or a failure to create it. The queue object is read here
  // through loadConfigForm(); storing the returned choice is left to the caller.
  std::optional<lpdstatus::QueueChoice> run(HWND owner, IDispatch *printer, const std::string &title, bool isNew) {
    std::vector<std::string> fonts;
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    // The callback has no captures, so it can be passed as a plain function pointer, and the
    // vector travels through the LPARAM instead. Returning 1 keeps the enumeration going; 0 would
    // end it after the first font.
    EnumFontFamiliesEx(
        screen, nullptr,
        [](const LOGFONTA *lf, const TEXTMETRICW *, DWORD, LPARAM l) {
          reinterpret_cast<std::vector<std::string> *>(l)->push_back(lf->lfFaceName);
          return 1;
        },
        reinterpret_cast<LPARAM>(&fonts), 0);
    DeleteDC(screen);
    form_ = lpdstatus::loadConfigForm(printer, isNew, plat::printerNames(), fonts);
    // A window of its own beside the main window, which stays disabled while the form is open.
    hwnd_ = plat::createWindow(this, nullptr, title.c_str(), WS_OVERLAPPED | WS_CAPTION, 20, 20, 770, 560, nullptr);
    if (!hwnd_) return std::nullopt;
    // build() must come before show(), which looks the controls up by id and fills them. Both run
    // before the window becomes visible, so the form appears complete.
    build();
    show();
    EnableWindow(owner, FALSE);
    ShowWindow(hwnd_, SW_SHOW);
    done_ = false;
    // Messages are dispatched in here until click() or WM_CLOSE sets done_. Events of the main
    // window, such as the agent's reports, can therefore still arrive while the form is open.
    plat::runLoopUntil([this] { return done_; }, -1);
    // The owner is enabled before the form is destroyed, the usual order for a modal window, so
    // that it can take the focus back. Leaving this out would leave the main window dead to input.
    EnableWindow(owner, TRUE);
    DestroyWindow(hwnd_);
    if (cancelled_) return std::nullopt;
    return form_.result();
  }

  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_COMMAND) {
      click(LOWORD(wParam));
      return 0;
    }
    if (msg == WM_CLOSE) {
      // Closing only sets the flags. The window is destroyed by run() after its loop has ended, so
      // the controls stay valid until then.
      cancelled_ = done_ = true;
      return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }

 private:
  HWND add(const char *cls, const char *text, DWORD style, int x, int y, int w, int h, int id = 0) {
    // The layout is drawn on a 620-unit grid; the toolkit's font wants a quarter more room across.
    HWND c = CreateWindow(cls, text, WS_CHILD | WS_VISIBLE | style, x * 5 / 4, y, w * 5 / 4, h, hwnd_, nullptr);
    // Labels pass no id and are never looked up again; whatever item() must find needs a nonzero
    // one.
    if (id) SetWindowLongPtr(c, GWLP_ID, id);
    return c;
  }
  HWND item(int id) { return GetDlgItem(hwnd_, id); }
  void check(int id, bool on) { SendMessage(item(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }
  bool checked(int id) { return SendMessage(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  std::string text(int id) {
    // GetWindowText() ends the text within the buffer, so a field yields at most 511 bytes and
    // longer input is cut.
    char buf[512] = {};
    GetWindowText(item(id), buf, sizeof buf);
    return buf;
  }

  // Frames are title lines only: a group box of the toolkit paints over the controls inside it
  // when it is redrawn.
  void build() {
    add("STATIC", "Print Queue Name", 0, 10, 10, 150, 20);
    add("EDIT", "", WS_BORDER, 10, 32, 200, 24, kName);
    add("STATIC", "Windows Printers", 0, 230, 10, 200, 20);
    add("LISTBOX", "", WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 230, 32, 370, 70, kPrinters);
    add("BUTTON", "Redirect to Remote Printer", BS_AUTOCHECKBOX, 10, 110, 220, 22, kRedirect);
    add("STATIC", "Remote Host:", 0, 240, 110, 100, 20);
    add("EDIT", "", WS_BORDER, 340, 108, 120, 24, kHost);
    add("STATIC", "Print queue:", 0, 470, 110, 90, 20);
    add("EDIT", "", WS_BORDER, 470, 132, 130, 24, kQueue);
    add("STATIC", " Print Queue Control", 0, 10, 160, 300, 18);
    add("BUTTON", "Allow new print jobs", BS_AUTORADIOBUTTON, 20, 178, 180, 20, kAllow);
    add("BUTTON", "Disallow new print jobs", BS_AUTORADIOBUTTON, 20, 198, 180, 20, kDisallow);
    add("BUTTON", "Resume printing", BS_AUTORADIOBUTTON, 300, 178, 180, 20, kResume);
    add("BUTTON", "Pause printing", BS_AUTORADIOBUTTON, 300, 198, 180, 20, kPause);
    add("STATIC", " Spool Options ", 0, 10, 224, 300, 18);
    add("BUTTON", "Use local machine TEMP Directory", BS_AUTOCHECKBOX, 20, 244, 280, 20, kTemp);
    add("STATIC", "Path:", 0, 310, 244, 40, 20);
    add("EDIT", "", WS_BORDER, 350, 242, 200, 24, kPath);
    add("BUTTON", "...", BS_PUSHBUTTON, 556, 242, 34, 24, kBrowse);
    add("STATIC", "Keep at least ", 0, 20, 272, 100, 20);
    add("EDIT", "", WS_BORDER | ES_NUMBER, 120, 270, 80, 24, kMinFree);
    add("STATIC", "Kbytes available on disk.", 0, 206, 272, 200, 20);
    add("STATIC", "(A Kbyte is equivalent to 1024 bytes or characters.)", 0, 20, 290, 400, 18);
    add("BUTTON", "Print banner sheets with each job", BS_AUTOCHECKBOX, 10, 316, 300, 20, kBanner);
    add("STATIC", " Text-only print job options ", 0, 10, 338, 300, 18);
    add("BUTTON", "Bypass Windows print driver", BS_AUTOCHECKBOX, 20, 358, 240, 20, kBypass);
    add("BUTTON", "Force binary mode for text", BS_AUTOCHECKBOX, 20, 378, 240, 20, kBinary);
    add("BUTTON", "Wrap long lines", BS_AUTOCHECKBOX, 20, 398, 240, 20, kWrap);
    add("BUTTON", "Show page borders", BS_AUTOCHECKBOX, 20, 418, 240, 20, kBorders);
    add("BUTTON", "CR To CR-LF Translation", BS_AUTOCHECKBOX, 20, 438, 240, 20, kCrlf);
    add("STATIC", "Font used for printing:", 0, 20, 462, 180, 20);
    add("COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL, 200, 460, 200, 200, kFont);
    add("STATIC", "Logical pages printed per physical page + orientation", 0, 270, 358, 330, 20);
    const char *layouts[6] = {"1 page portrait", "1 page landscape", "2 pages portrait", "2 pages landscape",
                              "4 pages portrait", "4 pages landscape"};
    // The buttons fill a grid of two columns and three rows: i = 3 goes to x = 280 + 160 = 440 and
    // y = 380 + 22 = 402. Even indexes are portrait and odd ones landscape, the coding that
    // ConfigForm::result() takes apart, so the order of the labels matters.
    for (int i = 0; i < 6; ++i)
      add("BUTTON", layouts[i], BS_AUTORADIOBUTTON, 280 + (i % 2) * 160, 380 + (i / 2) * 22, 155, 20, kLayout0 + i);
    add("BUTTON", "&OK", BS_DEFPUSHBUTTON, 400, 520, 90, 28, kOk);
    add("BUTTON", "&Cancel", BS_PUSHBUTTON, 500, 520, 90, 28, kCancel);
  }

  void show() {
    const lpdstatus::QueueChoice &c = form_.choice;
    SetWindowText(item(kName), c.name.c_str());
    for (const std::string &p : form_.printers)
      SendMessage(item(kPrinters), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.c_str()));
    // The list shows form_.printers in its own order, so a list index is also an index into that
    // vector. collect() relies on this when it reads the selection back, and the same holds for
    // the fonts.
    SendMessage(item(kPrinters), LB_SETCURSEL, static_cast<WPARAM>(form_.printer), 0);
    for (const std::string &f : form_.fonts)
      SendMessage(item(kFont), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.c_str()));
    SendMessage(item(kFont), CB_SETCURSEL, static_cast<WPARAM>(form_.font), 0);
    check(kRedirect, c.redirect);
    SetWindowText(item(kHost), c.remoteHost.c_str());
    SetWindowText(item(kQueue), c.remoteQueue.c_str());
    // Only the button to be selected is set, since all buttons of a new form start unchecked.
    check(c.allowJobs ? kAllow : kDisallow, true);
    check(c.resumePrinting ? kResume : kPause, true);
    check(kTemp, c.useTempDir);
    SetWindowText(item(kPath), c.spoolDir.c_str());
    SetWindowText(item(kMinFree), std::to_string(c.minFree).c_str());
    check(kBanner, c.banner);
    check(kBypass, c.directToPort);
    check(kBinary, c.forceBinary);
    check(kWrap, c.wrapText);
    check(kBorders, c.borders);
    check(kCrlf, c.crlf);
    check(kLayout0 + form_.layout, true);
    // This has to stay last: rules() reads the bypass, redirect and temporary-folder boxes back
    // into form_.choice, so running it before they are set would overwrite the loaded values with
    // unchecked ones.
    rules();
  }

  // Copies the three boxes that govern others into the choice, lets applyRules() work out the
  // flags and greys the controls to match. With bypass ticked and redirect clear, CR translation
  // is usable while wrapping, borders, font and layouts are grey; with redirect ticked, all the
  // text-only options are grey. Greyed controls keep their values, and collect() still reads them.
  void rules() {
    form_.choice.directToPort = checked(kBypass);
    form_.choice.redirect = checked(kRedirect);
    form_.choice.useTempDir = checked(kTemp);
    form_.applyRules();
    EnableWindow(item(kHost), form_.remoteBoxes);
    EnableWindow(item(kQueue), form_.remoteBoxes);
    EnableWindow(item(kPath), form_.path);
    EnableWindow(item(kBrowse), form_.path);
    for (int id : {kBypass, kBinary}) EnableWindow(item(id), form_.textOptions);
    EnableWindow(item(kWrap), form_.textOptions && form_.wrap);
    EnableWindow(item(kBorders), form_.textOptions && form_.borders);
    EnableWindow(item(kFont), form_.textOptions && form_.fontList);
    EnableWindow(item(kCrlf), form_.textOptions && form_.crlf);
    for (int i = 0; i < 6; ++i) EnableWindow(item(kLayout0 + i), form_.textOptions && form_.layouts);
  }

  // Takes over what rules() has not already stored. Redirect, bypass and the temporary-folder box
  // are missing here because click() runs rules() whenever one of them changes, which keeps the
  // choice up to date.
  void collect() {
    lpdstatus::QueueChoice &c = form_.choice;
    c.name = text(kName);
    c.remoteHost = text(kHost);
    c.remoteQueue = text(kQueue);
    c.spoolDir = text(kPath);
    // An empty field or one without leading digits gives 0, as strtoul() reports no error here.
    c.minFree = static_cast<uint32_t>(std::strtoul(text(kMinFree).c_str(), nullptr, 10));
    c.allowJobs = checked(kAllow);
    c.resumePrinting = checked(kResume);
    c.banner = checked(kBanner);
    c.forceBinary = checked(kBinary);
    c.wrapText = checked(kWrap);
    c.borders = checked(kBorders);
    c.crlf = checked(kCrlf);
    // With nothing selected the list answers -1, and ConfigForm::result() then leaves the printer
    // name as it stands in the choice. The font index below works the same way.
    form_.printer = static_cast<int>(SendMessage(item(kPrinters), LB_GETCURSEL, 0, 0));
    form_.font = static_cast<int>(SendMessage(item(kFont), CB_GETCURSEL, 0, 0));
    for (int i = 0; i < 6; ++i)
      if (checked(kLayout0 + i)) form_.layout = i;
  }

  void click(int id) {
    if (id == kBypass || id == kRedirect || id == kTemp) rules();
    if (id == kBrowse) {
      BROWSEINFO bi{};
      bi.hwndOwner = hwnd_;
      bi.lpszTitle = "Spool directory";
      bi.ulFlags = BIF_RETURNONLYFSDIRS;
      // A null result means the folder dialog was dismissed, and the path field then keeps its
      // text. Otherwise the id list belongs to this code and is released with ILFree() once the
      // path has been taken from it.
      if (PIDLIST_ABSOLUTE chosen = SHBrowseForFolder(&bi)) {
        std::string path = plat::pathOfIdList(chosen);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // Trailing slashes are gone by now, so "/var/spool/" is shown as "/var/spool", while the
        // root folder "/" keeps its only character.
        SetWindowText(item(kPath), path.c_str());
        ILFree(chosen);
      }
    }
    if (id == kOk) {
      // The controls are read while the window still exists; once done_ is set, run() destroys it
      // and only form_ remains to build the result from.
      collect();
      cancelled_ = false;
      done_ = true;
    }
    if (id == kCancel) cancelled_ = done_ = true;
  }

  lpdstatus::ConfigForm form_;
  HWND hwnd_ = nullptr;
  // cancelled_ starts out true so that only the OK button can make run() return a choice, however
  // else the loop comes to an end.
  bool done_ = false, cancelled_ = true;
};

// Gives the controller its dialogs and clock, so that StatusController itself touches no window.
// MainWindow::create() fills in owner; before that, messages have no parent window.
class WindowUi : public lpdstatus::Ui {
 public:
  HWND owner = nullptr;
  void message(const std::string &text, const std::string &caption) override {
    MessageBoxA(owner, text.c_str(), caption.c_str(), 0);
  }
  std::string timeText() override {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    // The time follows the locale's own format, for example 14:05:09 in the C locale.
    std::strftime(buf, sizeof buf, "%X", &tm);
    return buf;
  }
  std::optional<lpdstatus::QueueChoice> configure(IDispatch *printer, const std::string &title, bool isNew) override {
    // A new form is made for each call, so the flags and the loaded choice never carry over from
    // one queue to the next.
    ConfigWindow form;
    return form.run(owner, printer, title, isNew);
  }
};

// Turns window, button and menu events into controller calls and then redraws from the
// controller's rows and panels. The window keeps no queue data of its own: the list box is a copy,
// and its row i must be rows()[i], so whoever changes the rows has to call refresh() afterwards.
class MainWindow : public plat::WindowHandler {
 public:
  MainWindow(IDispatch *agent) : controller_(agent, ui_) {}
  StatusController &controller() { return controller_; }

  bool create() {
    hwnd_ = plat::createWindow(this, nullptr, lpdstatus::kProgramTitle, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 40, 40,
                               760, 390, nullptr);
    if (!hwnd_) return false;
    ui_.owner = hwnd_;
    CreateWindow("STATIC", "Available Print Queues", WS_CHILD | WS_VISIBLE, 8, 8, 300, 20, hwnd_, nullptr);
    list_ = CreateWindow("LISTBOX", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 8, 32, 744, 220,
                         hwnd_, nullptr);
    SetWindowLongPtr(list_, GWLP_ID, kIdList);
    int x = 8;
    int y = 260;
    // Buttons are laid out from left to right, 140 wide with a step of 146, so the first row
    // stands at x = 8, 154, 300 and 446. An entry with id 0 makes no button but starts a new row
    // 32 pixels lower, at y = 292 for the service buttons.
    for (auto [id, text] : {std::pair<int, const char *>{kIdNew, "&New Printer"}, {kIdSetup, "&Setup Printer"},
                            {kIdRemove, "&Remove Printer"}, {kIdHide, "&Hide"}, {0, ""},
                            {kIdStart, "Start lpd Service"}, {kIdStop, "Stop lpd Service"},
                            {kIdPause, "Pause lpd Service"}, {kIdResume, "Resume ZelLPD"}, {0, ""}}) {
      if (id == 0) {
        x = 8;
        y += 32;
        continue;
      }
      HWND b = CreateWindow("BUTTON", text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, x, y, 140, 28, hwnd_, nullptr);
      SetWindowLongPtr(b, GWLP_ID, id);
      x += 146;
    }
    status_ = CreateWindow("msctls_statusbar32", "", WS_CHILD | WS_VISIBLE, 0, 330, 760, 24, hwnd_, nullptr);
    // These are the right edges of the parts, not their widths: the second part is 360 - 160 = 200
    // wide, and -1 lets the third run to the end of the bar. The three parts take the controller's
    // panels 0 to 2.
    int parts[3] = {160, 360, -1};
    SendMessage(status_, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
    ShowWindow(hwnd_, SW_SHOW);
    return true;
  }

  // Rebuilds the whole list, which also drops the current selection. Rows are added in the
  // controller's order because selectedAlias() maps the selected index back to a row.
  void refresh() {
    SendMessage(list_, LB_RESETCONTENT, 0, 0);
    for (const lpdstatus::Row &r : controller_.rows()) {
      std::string line = r.alias + "    " + r.destination + "    " + r.requestFrom + "    " + r.lastActivity;
      SendMessage(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    for (int i = 0; i < 3; ++i)
      SendMessage(status_, SB_SETTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(controller_.panel(i).c_str()));
  }

  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_COMMAND) {
      // A double click on a row sets that queue up.
      if (LOWORD(wParam) == kIdList) {
        // The high word carries the list's notification code. Anything but a double click is
        // swallowed here, so that merely selecting a row does not run a command.
        if (HIWORD(wParam) == LBN_DBLCLK) command(kIdSetup);
        return 0;
      }
      command(LOWORD(wParam));
      return 0;
    }
    if (msg == kTrayMessage && wParam == kTrayId) {
      trayMouse(static_cast<UINT>(lParam));
      return 0;
    }
    if (msg == WM_RBUTTONUP) {
      serviceMenu();
      return 0;
    }
    if (msg == WM_CLOSE) {
      DestroyWindow(hwnd);
      return 0;
    }
    if (msg == WM_DESTROY) {
      // The icon is taken away while its owner window is still valid. The quit message posted
      // afterwards ends the loop in main(), so destroying the window is how the program exits,
      // whether by its close button, the menu or a failed start of the service.
      if (tray_) plat::x11::removeTrayIcon(hwnd, kTrayId);
      tray_ = false;
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }

  // Puts the icon into the notification area; with a tray to hold it the window hides, without
  // one it stays shown (hidden, nothing would be left to reach it by).
  void addTrayIcon() {
    bool docked = false;
    // The two results differ: tray_ says that the icon was made, docked that a notification area
    // has taken it in. Both are needed before the window is hidden here.
    tray_ = plat::x11::setTrayIcon(trayIcon(hwnd_), &docked);
    ShowWindow(hwnd_, SW_MINIMIZE);
    if (tray_ && docked)
      hide();
    else
      ShowWindow(hwnd_, SW_RESTORE);
  }

 private:
  void hide() { ShowWindow(hwnd_, tray_ ? SW_HIDE : SW_MINIMIZE); }
  void open() {
    ShowWindow(hwnd_, SW_RESTORE);
    ShowWindow(hwnd_, SW_SHOW);
    SetFocus(hwnd_);  // to the foreground
  }

  // A left click (or double click) on the icon shows a hidden window and hides a shown one; a
  // right click opens the menu.
  void trayMouse(UINT mouse) {
    if (mouse == WM_LBUTTONUP || mouse == WM_LBUTTONDBLCLK) {
      if (IsWindowVisible(hwnd_))
        hide();
      else
        open();
    } else if (mouse == WM_RBUTTONUP) {
      serviceMenu();
    }
  }

  // The menu of the icon; it also comes with a right click on the window, for a desktop without
  // a notification area.
  void serviceMenu() {
    // The state is asked for each time the menu opens, so the greyed items reflect the service at
    // that moment.
    lpdstatus::TrayMenu m = controller_.trayMenu(IsWindowVisible(hwnd_) != FALSE);
    HMENU menu = CreatePopupMenu();
    auto item = [&](UINT id, const char *text, bool on, bool dflt) {
      AppendMenu(menu, MF_STRING | (on ? MF_ENABLED : MF_GRAYED) | (dflt ? MF_DEFAULT : 0), id, text);
    };
    using lpdstatus::MenuItem;
    item(kIdOpen, "&Open", m.open, m.defaultItem == MenuItem::Open);
    item(kIdHide, "&Hide", m.hide, m.defaultItem == MenuItem::Hide);
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    item(kIdStart, "Start ZelLPD", m.start, m.defaultItem == MenuItem::Start);
    item(kIdStop, "Stop ZelLPD", m.stop, false);
    // Pause gets an id of its own, 105 + 1000 = 1105, because the menu's entry toggles while the
    // button with id 105 only pauses. With the plain id the choice would reach the button's branch
    // in command().
    item(kIdPause + 1000, "Pause ZelLPD", m.pause, false);
    item(kIdResume, "Resume ZelLPD", m.resume, false);
    AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
    item(kIdExit, "E&xit", true, false);
    POINT pt{};
    GetCursorPos(&pt);
    // With TPM_RETURNCMD the chosen id is returned instead of being sent as WM_COMMAND, and 0
    // means the menu was dismissed.
    UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd_, nullptr));
    DestroyMenu(menu);
    if (chosen == kIdPause + 1000) {
      controller_.pauseFromMenu();  // the menu's pause also resumes a paused service
      refresh();
    } else if (chosen == kIdExit) {
      DestroyWindow(hwnd_);
    } else if (chosen == kIdOpen) {
      open();
    } else if (chosen == kIdStart) {
      // A false result means the service could not be reached after its start, and the program
      // then ends. The list is not refreshed in that case, as it went away with the window.
      if (!controller_.startService()) DestroyWindow(hwnd_);
      else refresh();
    } else if (chosen != 0) {
      command(static_cast<int>(chosen));
    }
  }

  // Returns a copy, because the controller clears its rows while it carries out a command. The
  // result is empty when nothing is selected, and the callers then do nothing.
  std::string selectedAlias() {
    LRESULT i = SendMessage(list_, LB_GETCURSEL, 0, 0);
    if (i < 0 || static_cast<size_t>(i) >= controller_.rows().size()) return {};
    return controller_.rows()[static_cast<size_t>(i)].alias;
  }
  void command(int id) {
    switch (id) {
      case kIdStart:
        // The permission question comes first and shows its own message, so a refusal skips the
        // start without closing the window.
        if (controller_.serviceToolbarAllowed() && !controller_.startService()) DestroyWindow(hwnd_);
        break;
      case kIdStop:
        if (controller_.serviceToolbarAllowed()) controller_.stopService();
        break;
      case kIdPause:
        if (controller_.serviceToolbarAllowed()) controller_.pauseFromToolbar();
        break;
      case kIdResume:
        controller_.resumeService();
        break;
      case kIdNew:
        controller_.newQueue();
        break;
      case kIdSetup:
        if (std::string a = selectedAlias(); !a.empty()) controller_.changeQueue(a);
        break;
      case kIdRemove:
        if (std::string a = selectedAlias(); !a.empty()) controller_.removeQueue(a);
        break;
      case kIdHide:
        hide();
        break;
      default:
        return;
    }
    // A failed start has already destroyed the window and its list, hence the test before
    // redrawing. Ids that name no command have returned from the switch and cause no redraw.
    if (IsWindow(hwnd_)) refresh();
  }

  // Members are initialised in the order of their declaration, and controller_ is constructed with
  // ui_, so ui_ has to stay above it.
  WindowUi ui_;
  StatusController controller_;
  HWND hwnd_ = nullptr, list_ = nullptr, status_ = nullptr;
  bool tray_ = false;  // the icon was made
};

// The agent's class: registered, or else from the library beside this program.
ComPtr<IDispatch> createAgent() {
  ComPtr<IDispatch> agent;
  if (CoCreateInstance(lpd::CLSID_LPDAgent, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, agent.putVoid()) == S_OK)
    return agent;
  plat::com::createFromLibrary(plat::programDir() + "/ZelLPDAgent.so", lpd::CLSID_LPDAgent, IID_IDispatch,
                               agent.putVoid());
  return agent;
}

// Describes the one event that main() listens for, as the table its event sink is built with.
const plat::ctl::DispMember kEvents[] = {
    {1, "DataIsWaiting", plat::ctl::MemberKind::Event, VT_EMPTY, plat::ctl::PropForm::None, {}}};
const plat::ctl::DispatchTable kEventTable{kEvents};

}  // namespace

int main() {
  std::string error;
  if (!plat::x11::enable(nullptr, &error)) {
    std::fprintf(stderr, "ZelLPDStatus: %s\n", error.c_str());
    return 1;
  }
  CoInitialize(nullptr);
  ComPtr<IDispatch> agent = createAgent();
  if (!agent) {
    std::fprintf(stderr, "ZelLPDStatus: the agent's class is not available\n");
    return 1;
  }
  MainWindow window(agent.get());
  if (!window.create()) return 1;
  // The callback gets the window as its context pointer. It passes the event's three values to the
  // controller and redraws at once, since the controller does not touch the list itself.
  auto *sink = new plat::ctl::EventSink(
      kEventTable,
      [](void *ctx, const plat::ctl::DispMember &, std::span<const VARIANT> args) {
        auto *w = static_cast<MainWindow *>(ctx);
        plat::ctl::Variant code, printer, remote;
        VariantCopy(code.get(), &args[0]);
        VariantCopy(printer.get(), &args[1]);
        VariantCopy(remote.get(), &args[2]);
        w->controller().dataIsWaiting(code.asLong(), printer.asText(), remote.asText());
        w->refresh();
      },
      &window);
  auto cp = agent.as<plat::ctl::IConnectionPoint>(IID_IConnectionPoint);
  DWORD cookie = 0;
  // The sink is connected before start() makes the agent connect to the service, so that it is
  // already in place when the first event comes.
  if (cp) cp->Advise(sink, &cookie);
  // The first refresh needs the rows that start() loads. On failure start() has already told the
  // user, so the program only has to leave.
  if (!window.controller().start()) return 1;
  window.refresh();
  window.addTrayIcon();
  MSG m;
  // GetMessage() returns 0 for the quit message that WM_DESTROY posts, and that ends the loop.
  while (GetMessage(&m, nullptr, 0, 0)) {
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  // The event connection is ended before this function gives up its own reference to the sink,
  // whose context points to the local window.
  if (cp) cp->Unadvise(cookie);
  sink->Release();
  CoUninitialize();
  return 0;
}
