/*
 * Runs the main window: it builds the toolbar, status bar and nested panes, pumps messages, routes
 * commands and shuts down in a fixed order. Windows are touched on the window thread; the event
 * processor and the once-a-second status thread reach it through messages. Their texts and task
 * rows wait in locked queues, while the host-key question is a blocking send. The constructor
 * prepares languages, packages and the processor, and OnCreate starts the threads once there are
 * windows to write to. OnDestroy disconnects, saves the layout and stops both threads before the
 * child windows go.
 */
#include "mainframe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>

#include "ftobject.h"
#include "hostkeydlg.h"
#include "orvexids.h"
#include "platform/thread.h"
#include "platform/shellfolder.h"
#include "platform/ui/dialog.h"
#include "platform/ui/res.h"
#include "platform/ui/sysui.h"
#include "platform/ui/x11.h"

using namespace orvex;

namespace {

constexpr DWORD kFrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | 0x00020000 |
                              0x00010000 | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
constexpr int kStatusHeight = 22;
// Right edges of the status panes 0 to 3, counted from the right border.
constexpr int kPaneEdges[4] = {240, 190, 140, 85};
// One more than kPaneEdges has entries: the last pane ends at the right border itself.
constexpr int kPaneCount = 5;
constexpr int kTasksPane = 2, kProtocolPane = 3;
// What each status pane shows: its tip text, and the tool's text while the mouse is over it.
constexpr const char *kPaneTips[kPaneCount] = {"Current operation status", "File transfer mode",
                                               "Queued operations quantity", "File transfer protocol",
                                               "Elapsed connection time"};
// Private messages that bring work to the window thread. The first two are posted; kWmHostKey is
// sent, so the question it points to stays valid until the answer is back.
constexpr UINT kWmConnectionState = WM_APP + 2;
constexpr UINT kWmTaskRows = WM_APP + 4;
constexpr UINT kWmHostKey = WM_APP + 5;
// The frame that answers host-key questions. AskHostKey is static and has no other way to a
// window. The frame constructed last takes the place, and the destructor gives it up only if it
// still holds it.
std::atomic<CMainFrame *> gHostKeyFrame{nullptr};
constexpr const wchar_t *kLanguageKey = L"Software\\Norvane Software";

struct LanguageRow {
  const wchar_t *name;
  UINT command;
};
// The order is the index used by languages_, available_ and languageIndex_. The names are also the
// values stored in the registry, so changing one would orphan settings already saved.
constexpr LanguageRow kLanguages[CMainFrame::kLanguageCount] = {{L"English", ID_LANGUAGE_ENGLISH},
                                                                {L"French", ID_LANGUAGE_FRENCH},
                                                                {L"German", ID_LANGUAGE_GERMAN},
                                                                {L"Polish", ID_LANGUAGE_POLISH},
                                                                {L"Spanish", ID_LANGUAGE_SPANISH}};

// The toolbar's buttons in order (0: a separator), with the labels they show.
const OrvexToolBar::Button kButtons[] = {{ID_SESSION_TOGGLE, "Open", true},
                                         {0, "", true},
                                         {32818, "Put", true},
                                         {32819, "Get", true},
                                         {0, "", true},
                                         {ID_MODE_TEXT, "Text", true},
                                         {ID_MODE_BINARY, "Binary", true},
                                         {0, "", true},
                                         {32793, "ChDir", true},
                                         {32792, "MkDir", true},
                                         {32794, "Refresh", true}};

// Binds a toolbar position to its command. Positions count the separators too.
struct ToolbarCommand {
  WPARAM position;
  UINT command;
  const wchar_t *failure;
};
// The positions are indexes into kButtons. Put is 2 and not 1 because a separator stands at index
// 1; adding or moving a button there means renumbering here.
const ToolbarCommand kToolbarCommands[] = {
    {0, ID_SESSION_TOGGLE, L"Toolbar button \"toggle connection\" command id not set."},
    {2, ID_SYNC_PUT, L"Toolbar button \"synchronize put\" command id not set."},
    {3, ID_SYNC_GET, L"Toolbar button \"synchronize get\" command id not set."},
    {5, ID_MODE_TEXT, L"Toolbar button \"text mode\" get command id not set."},
    {6, ID_MODE_BINARY, L"Toolbar button \"binary mode\" get command id not set."},
    {8, ID_DIR_CHANGE, L"Toolbar button \"directory change\" get command id not set."},
    {9, ID_DIR_CREATE, L"Toolbar button \"directory create\" get command id not set."},
    {10, ID_DIR_REFRESH, L"Toolbar button \"directory refresh\" get command id not set."}};

// The buttons that work only while a remote connection is up.
constexpr UINT kConnectedButtons[] = {ID_SYNC_PUT,   ID_SYNC_GET,   ID_MODE_TEXT,  ID_MODE_BINARY,
                                      ID_DIR_CHANGE, ID_DIR_CREATE, ID_DIR_REFRESH};

void trace28(const wchar_t *text) { traceText(kRouteDiagnostic, text); }

INT_PTR aboutProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      // Centred on the owner.
      HWND owner = GetParent(dlg);
      RECT o{}, d{};
      if (owner && GetWindowRect(owner, &o) && GetWindowRect(dlg, &d)) {
        // Half the difference in size goes on each side: an owner 780 wide at x = 0 and a dialog
        // 330 wide give x = 225. No repaint is asked for, as the dialog has not been shown yet.
        int w = d.right - d.left, h = d.bottom - d.top;
        MoveWindow(dlg, o.left + (o.right - o.left - w) / 2, o.top + (o.bottom - o.top - h) / 2, w, h, FALSE);
      }
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dlg, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// Built in memory, so the box opens even when no language library is loaded. Positions are in
// dialog units: the button ends at 163 + 50 = 213, which leaves 7 to the right edge of 220.
std::vector<uint8_t> aboutTemplate() {
  plat::dlg::Template t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  t.cx = 220;
  t.cy = 65;
  t.title = "About Orvex";
  t.pointSize = 8;
  t.face = "MS Sans Serif";
  plat::dlg::Item ok;
  ok.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
  ok.x = 163;
  ok.y = 7;
  ok.cx = 50;
  ok.cy = 14;
  ok.id = IDOK;
  ok.cls.present = ok.cls.ordinal = true;
  // Dialog templates name the standard classes by ordinal: 0x0080 is a button, and 0x0082 below is
  // a static text.
  ok.cls.ord = 0x0080;
  ok.text.present = true;
  ok.text.text = "OK";
  plat::dlg::Item text;
  text.style = WS_CHILD | WS_VISIBLE | SS_CENTER;
  text.x = 7;
  text.y = 28;
  text.cx = 150;
  text.cy = 10;
  text.id = 0xFFFF;
  text.cls.present = text.cls.ordinal = true;
  text.cls.ord = 0x0082;
  text.text.present = true;
  text.text.text = "Orvex Version 1.0";
  t.items = {ok, text};
  return plat::dlg::writeTemplate(t);
}

}  // namespace

// Defined beside the program's pictures (the resource bundle packed from orvex.resdesc): naming
// it links them into every program that takes the frame from its archive.
extern "C" void zelResourceBundle_orvex();

// Days, hours, minutes and seconds, each with at least two digits: 93784 seconds give 01:02:03:04.
// A negative span, as after the system clock is set back, counts as zero.
std::wstring elapsedTimeText(long long e) {
  if (e < 0) e = 0;
  wchar_t buf[64];
  swprintf(buf, 64, L"%02lld:%02lld:%02lld:%02lld", e / 86400, (e % 86400) / 3600, (e % 3600) / 60, e % 60);
  return buf;
}

// The singular is for exactly 1; zero reads "0 Tasks", the same text SetupStatusBar starts with.
std::wstring taskCountText(int count) {
  wchar_t buf[32];
  swprintf(buf, 32, count == 1 ? L"%d Task" : L"%d Tasks", count);
  return buf;
}

// ---- construction and destruction ----

CMainFrame::CMainFrame() {
  // Registered before anything else is made, so code that looks up the main frame during
  // construction finds this one.
  setMainFrame(this);
  gHostKeyFrame = this;
  NqOrvex_RSA::SetAsker(&CMainFrame::AskHostKey);
  output_ = std::make_unique<NqDlgOutputWindow>();
  // Logging from the stored preferences.
  std::wstring dir;
  prefs_.Misc().GetLogFileName(dir);
  setLogFileEnabled(prefs_.Misc().IsLogFileEnabled());
  setDebugEnabled(prefs_.Misc().IsDebugEnabled());
  setMonitorEnabled(prefs_.Misc().IsMonitorEnabled());
  std::wstring log;
  if (!dir.empty()) {
    log = dir + L"/Orvex.log";
    traceMessage1(kRouteDebugger, L"Default log file is \"%s\".", newVariantString(log));
  } else {
    log = L"Orvex.log";
  }
  setLogFileName(log);
  languageIndex_ = 0;
  if (!InitLanguages()) {
    traceText(255, L"Failed to load language resources!");
    // Without the selected language, packages_ and processor_ stay null. The other methods test
    // both for this reason, and the window can still be created.
    return;
  }
  languageLoaded_ = true;
  packages_ = std::make_unique<NqPackageList>();
  packages_->Add(std::make_shared<NqFileXferObjPackage>(0, NqSessionEntry(L"", L""), ids_.GetNextId({})));
  if (!packages_->First()) trace28(L"Local file object not added!");
  // The processor gets the list once the local package is in it, and the first operation is queued
  // after that.
  processor_ = std::make_unique<NqOrvex_EventProcessor>();
  processor_->SetPackageList(packages_.get());
  ConnectLocalPackage();
}

void CMainFrame::ConnectLocalPackage() {
  std::shared_ptr<NqFileXferObjPackage> local = packages_->First();
  if (!local) return;
  // The ids in use are collected first, so the new one does not clash with a package's.
  std::list<int> used;
  processor_->GetPackageIds(used);
  int id = ids_.GetNextId(used);
  // Recorded before the call that starts the work, so the operation is already known when its
  // result arrives.
  local->GetCallback()->AddOperation(NqQueuedOperation(id, kOpConnect, true));
  local->GetFTObject()->Connect(id, L"", L"", L"", L"");
}

// Called on the processor's thread and blocked until the window thread has closed the dialog.
// Without a frame or a window nobody can be asked, and the key is refused.
int CMainFrame::AskHostKey(NqOrvex_RSA &question, HMODULE module) {
  CMainFrame *frame = gHostKeyFrame.load();
  HWND h = frame ? frame->hwnd_.load() : nullptr;
  if (!h) return IDCANCEL;
  // The dialog belongs to the window thread; the processor waits for the answer.
  auto result = SendMessage(h, kWmHostKey, reinterpret_cast<WPARAM>(&question), reinterpret_cast<LPARAM>(module));
  // A key that is not taken ends the attempt: the toggle works again for the next one.
  if (result != IDOK) PostMessage(h, WM_TOGGLE_CONNECTION_ENABLE, 1, 0);
  // Everything but an explicit yes is a refusal, including -1 for a dialog that could not be
  // shown.
  return result == IDOK ? IDOK : IDCANCEL;
}

// Static with an untyped pointer so that the processor can hold it as a plain callback. It returns
// false once the window is gone, and nothing is queued then.
bool CMainFrame::PostToFrame(UINT msg, WPARAM wParam, LPARAM lParam, void *frame) {
  HWND h = static_cast<CMainFrame *>(frame)->hwnd_.load();
  return h && PostMessage(h, msg, wParam, lParam);
}

// Works on a snapshot, because the processor removes packages from the list while this runs. For
// each one the running transfer is cancelled first, then the disconnect is recorded and started.
void CMainFrame::DisconnectPackages() {
  if (!packages_) return;
  for (const auto &p : packages_->Snapshot()) {
    p->GetFTObject()->SendCommand(-1, L"cancel");
    p->GetCallback()->AddOperation(NqQueuedOperation(p->GetId(), kOpDisconnect, false));
    p->GetFTObject()->Disconnect(p->GetId());
    p->HideProgressDialog();
  }
  // The event processor takes a remote package off the list once its disconnect is through;
  // one that hangs is given ten seconds.
  // The wait serves the messages sent to this thread: the processor's pane calls come that way.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // More than one entry means a remote package is still listed; the local one is expected to stay.
  // Each turn waits for work with a limit of 50, so the deadline is checked even when no message
  // comes.
  while (packages_->Snapshot().size() > 1 && std::chrono::steady_clock::now() < until) {
    plat::waitForWork(50);
    MSG m;
    PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
  }
  // Past the deadline the whole list is emptied, the local package included, so that closing the
  // window does not hang.
  if (packages_->Snapshot().size() > 1) packages_->Clear();
}

// Can be called more than once: OnDestroy stops the processor first and the destructor calls this
// again. The flag is raised before Shutdown.
void CMainFrame::StopEventProcessor() {
  if (!processor_) return;
  processor_->SetStopFlag(true);
  processor_->Shutdown();
}

CMainFrame::~CMainFrame() {
  try {
    // The thread uses packages_ and activeTasks_, so it has to end before either of them is torn
    // down.
    StopStatusThread();
    // Sends WM_DESTROY, so OnDestroy runs inside this call. After a normal close the handle is
    // already null and this step is passed over.
    if (HWND h = hwnd_.load(); h && IsWindow(h)) DestroyWindow(h);
    StopEventProcessor();
    // Released before the packages are cleared, because the processor was given a plain pointer to
    // the list.
    processor_.reset();
    if (packages_) packages_->Clear();  // each package disconnects and waits for its engine
    for (auto &d : progress_) d->Destroy();
    progress_.clear();
  } catch (...) {
    trace28(L"Exception occurred in CMainFrame destructor!");
  }
  if (getMainFrame() == this) clearMainFrame();
  CMainFrame *self = this;
  // The asker is withdrawn only if this frame is still the registered one; a frame built later
  // keeps its own registration.
  if (gHostKeyFrame.compare_exchange_strong(self, nullptr)) NqOrvex_RSA::SetAsker(nullptr);
  if (menu_) DestroyMenu(menu_);
}

bool CMainFrame::CreateFrame() {
  // Remembered so that the write functions can tell a call from the window thread, which may draw
  // at once, from one that has to be queued.
  windowThread_ = plat::currentThreadId();
  // The display serves the windows of the thread that turns it on: the first window thread.
  if (const char *display = getenv("DISPLAY"); display && *display && !plat::x11::enabled()) {
    std::string error;
    if (!plat::x11::enable(nullptr, &error))
      traceMessage1(kRouteDebugger, L"No display: %s", newVariantString(orvexWiden(error)));
  }
  // WM_CREATE arrives during this call, so hwnd_ is set and OnCreate has run by the time it
  // returns.
  HWND h = plat::createWindow(this, nullptr, "", kFrameStyle, 0, 0, 780, 560, nullptr);
  return h != nullptr;
}

void CMainFrame::HandleCommandLine(const std::wstring &commandLine) { ProcessCommandLine(commandLine); }

void CMainFrame::Show(int showCommand) {
  if (HWND h = hwnd_.load()) {
    ShowWindow(h, showCommand);
    SetActiveWindow(h);
  }
}

int CMainFrame::RunMessageLoop() {
  MSG msg{};
  bool idle = true;
  for (;;) {
    // One idle turn each time the queue has been emptied, then the wait in GetMessage. A paint or
    // the pointer passing over a window changes nothing the turn looks at, so neither asks for
    // another: the repaint that the turn's own icon may cause would otherwise start it again.
    if (idle && !PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      OnIdle();
      idle = false;
    }
    BOOL r = GetMessage(&msg, nullptr, 0, 0);
    // -1 is an error and not a message; msg holds nothing new to dispatch, so the loop asks again.
    if (r == -1) continue;
    if (!r) break;
    if (!PreTranslateMessage(&msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    if (msg.message != WM_PAINT && msg.message != WM_MOUSEMOVE) idle = true;
  }
  // The exit code given to PostQuitMessage, which OnDestroy sets to 0.
  return static_cast<int>(msg.wParam);
}

// The status bar sees each message first, then the two panes; a pane that returns true has used
// the message up, and it is not dispatched. The panes are null when their creation was cut short.
bool CMainFrame::PreTranslateMessage(MSG *msg) {
  RelayStatusBarMouse(msg);
  if (localPane_ && localPane_->PreTranslateMessage(msg)) return true;
  if (remotePane_ && remotePane_->PreTranslateMessage(msg)) return true;
  return false;
}

void CMainFrame::OnIdle() {
  ++idleTurns_;
  try {
    // The frame's update-UI items are the View menu's two checks, which the menu takes as it
    // opens (WM_INITMENUPOPUP); no toolbar button keeps a state there, so the toolbar has
    // nothing to take in this turn.
    if (statusBar_) {
      int kind = session_.GetServerPage().GetProtocolKind();
      // FTP over SSH, SCP and SFTP go through SSH; plain FTP and no session do not.
      bool secure = kind == 2 || kind == 3 || kind == 4;
      HICON icon = secure ? secureIcon_.Get() : insecureIcon_.Get();
      if (!SendMessage(statusBar_, SB_SETICON, kProtocolPane, reinterpret_cast<LPARAM>(icon)))
        traceText(kRouteDebugger, L"Could not set an icon for a status bar pane.");
    }
    OpenActiveTasks();
  } catch (...) {
    trace28(L"Exception occurred in CMainFrame::OnIdle.");
  }
}

// Returns the pane that holds client coordinate x, or -1 when there is none. In a client area 780
// wide the edges are 540, 590, 640, 695 and 780, so x = 600 lies in pane 2, the task count.
int CMainFrame::StatusPaneAt(int x) const {
  int parts[kPaneCount] = {};
  int count = statusBar_ ? static_cast<int>(SendMessage(statusBar_, SB_GETPARTS, kPaneCount,
                                                        reinterpret_cast<LPARAM>(parts)))
                         : 0;
  int left = 0;
  for (int i = 0; i < std::min(count, kPaneCount); ++i) {
    // An edge of -1 runs to the bar's right border.
    if (x >= left && (parts[i] < 0 || x < parts[i])) return i;
    if (parts[i] < 0) break;
    // A right edge is the next pane's left one, and the edge itself belongs to the pane on its
    // right.
    left = parts[i];
  }
  return -1;
}

void CMainFrame::RelayStatusBarMouse(const MSG *msg) {
  // (The pointer leaving the window from the bar hides the tip as any other message does.)
  if (!msg || ((msg->message < WM_MOUSEMOVE || msg->message > WM_MBUTTONDBLCLK) && msg->message != WM_MOUSELEAVE))
    return;
  if (!statusBar_ || msg->hwnd != statusBar_) {
    // The pointer moved on from the bar: the tip goes.
    if (statusTip_ && IsWindowVisible(statusTip_))
      SendMessage(statusTip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg));
    return;
  }
  // The casts to short keep the sign: a pointer left of the bar during a capture gives 0xFFFF,
  // which must read as -1 and not 65535.
  POINT pt{static_cast<short>(LOWORD(msg->lParam)), static_cast<short>(HIWORD(msg->lParam))};
  if (msg->message == WM_MOUSEMOVE && statusTip_) {
    TTHITTESTINFO hit{};
    hit.hwnd = statusBar_;
    hit.pt = pt;
    hit.ti.cbSize = sizeof hit.ti;
    // The tip window is asked first; only a hit on the bar's tool is narrowed down to a pane. With
    // no pane, the tool keeps its last text.
    int pane =
        SendMessage(statusTip_, TTM_HITTESTA, 0, reinterpret_cast<LPARAM>(&hit)) ? StatusPaneAt(pt.x) : -1;
    if (pane >= 0) {
      // One tool covers the whole bar; it takes the description of the pane under the mouse.
      TOOLINFO ti{};
      StatusTool(ti, kPaneTips[pane]);
      SendMessage(statusTip_, TTM_SETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&ti));
    }
  }
  // The list opens at the next idle turn, once the click's own messages are through.
  if (msg->message == WM_LBUTTONDBLCLK && StatusPaneAt(pt.x) == kTasksPane) activeTasksWanted_ = true;
  // The tip shows while the mouse moves over the bar and goes at a click.
  if (statusTip_) SendMessage(statusTip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg));
}

void CMainFrame::ShowTaskRows() {
  std::vector<TaskRow> rows;
  {
    // The lock covers just the swap, so the status thread does not wait while the list control is
    // refilled.
    std::lock_guard<std::mutex> l(rowsLock_);
    rows.swap(rows_);
  }
  activeTasks_.ClearRows();
  // No pane holds grid items yet, so no source item is found and its name stays empty.
  for (const TaskRow &r : rows) activeTasks_.AddOperationRow(r.id, r.type, L"", r.sourceId, r.local);
}

void CMainFrame::OpenActiveTasks() {
  // The exchange takes the request and clears it in one step, so several double-clicks before an
  // idle turn open one dialog.
  if (!activeTasksWanted_.exchange(false)) return;
  // Runs its own message loop and returns when the dialog is closed, so the OnIdle that called it
  // is held up until then. Task rows still arrive, as the window procedure is served by that loop.
  activeTasks_.DoModal(GetLanguageModule(), hwnd_.load());
}

// ---- window creation ----

LRESULT CMainFrame::OnCreate() {
  HWND h = hwnd_.load();
  try {
    if (!cmdBar_.Create(h, h)) trace28(L"Command bar not created.");
    // The menu comes before the graying below, which needs menu_ to find its items.
    if (languageIndex_ < kLanguageCount) SwitchLanguageMenu();
    for (int i = 0; i < kLanguageCount; ++i)
      if (!available_[i]) SetItemGrayed(kLanguages[i].command, kLanguages[i].name);
    if (languageLoaded_) {
      trace28(L"Language resources loaded.");
      std::wstring title = GetLanguageString(IDS_TITLE);
      if (!title.empty()) SetWindowText(h, orvexNarrow(title).c_str());
    }
    CreateToolbar();
    statusBar_ = CreateWindowEx(0, "msctls_statusbar32", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                100, kStatusHeight, h, nullptr);
    if (statusBar_)
      SetWindowLongPtr(statusBar_, GWLP_ID, ID_STATUSBAR);
    else
      trace28(L"Status bar window handle is NULL.");
    view_ =
        CreateWindowEx(0, nullptr, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 100, 100, h, nullptr);
    LayoutFrame();
    // Follows the first layout, because the pane edges are computed from the frame's client width.
    // The panes come next and take their size from view_.
    SetupStatusBar();
    CreatePaneWindows();
    OnViewStatusBar(prefs_.Layout().IsStatusBarShown());
    ShowToolbar(prefs_.Layout().IsToolBarShown());
    // The two calls above may have hidden a bar. The view then takes the freed height, and only
    // after that can the splitter be fitted to the view.
    LayoutFrame();
    LayoutPanes();
    if (prefs_.Startup().IsWindowResizeEnabled()) {
      RECT r{};
      // An empty or inverted rectangle is ignored, which keeps the default size instead of
      // restoring a window that cannot be seen.
      if (prefs_.Startup().LoadWindowRect(r) && r.right > r.left && r.bottom > r.top)
        MoveWindow(h, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
    toolbarChecked_ = statusBarChecked_ = true;
    // Nothing is connected yet. The buttons are addressed by command id, so this works only after
    // CreateToolbar has assigned the ids.
    for (UINT id : kConnectedButtons) SendMessage(toolBar_.GetHwnd(), TB_ENABLEBUTTON, id, FALSE);
    if (prefs_.Startup().IsWindowResizeEnabled()) {
      RECT s{};
      if (prefs_.Startup().LoadSplitterPositions(s)) {
        // The stored rectangle is used as two numbers: bottom is the horizontal splitter's
        // position and left the vertical one's. OnDestroy writes them the same way, and both
        // places have to agree.
        hSplit_.SetSplitterPos(s.bottom);
        vSplit_.SetSplitterPos(s.left);
      }
    }
    if (std::shared_ptr<NqFileXferObjPackage> local = packages_ ? packages_->First() : nullptr) {
      progress_.push_back(std::make_shared<NqDlgXferProgressWindow>(GetLanguageModule(), h));
      local->SetProgressDialog(progress_.back());
    }
    if (processor_) {
      // The processor learns where to post before its thread starts, so its first events already
      // have a target.
      processor_->SetMainWindow(&CMainFrame::PostToFrame, this);
      processor_->StartThread();
    }
    // Set before the thread exists; the other way round, the thread could read false and end at
    // once. The catch below takes it back when no thread could be made.
    statusRun_ = true;
    try {
      statusThread_ = std::thread([this] { StatusBarUpdate(); });
    } catch (...) {
      statusRun_ = false;
      trace28(L"CreateStatusUpdateThread failed!");
    }
  } catch (...) {
    trace28(L"Exception occurred in CMainFrame::OnCreate.");
  }
  return 0;
}

void CMainFrame::CreateToolbar() {
  HWND h = hwnd_.load();
  std::vector<OrvexToolBar::Button> buttons(std::begin(kButtons), std::end(kButtons));
  if (!toolBar_.Create(h, buttons)) {
    trace28(L"Toolbar not created.");
    return;
  }
  // The message returns 0 on failure, and each entry carries its own text for that. The remaining
  // buttons are still set.
  for (const ToolbarCommand &c : kToolbarCommands)
    if (!SendMessage(toolBar_.GetHwnd(), TB_SETCMDID, c.position, c.command)) trace28(c.failure);
}

void CMainFrame::SetupStatusBar() {
  if (!statusBar_) return;
  LayoutStatusPanes();
  struct Initial {
    const char *text;  // null: the pane starts empty
    const wchar_t *failure;
  };
  const Initial initial[kPaneCount] = {{nullptr, nullptr},
                                       {"Binary", L"Text not set in status bar pane 1."},
                                       {"0 Tasks", L"Text not set in status bar pane 2."},
                                       {"None", L"Text not set in status bar pane 3."},
                                       {"00:00:00:00", L"Text not set in status bar pane 4."}};
  // Each pane its text, then its tip.
  for (int pane = 0; pane < kPaneCount; ++pane) {
    const Initial &i = initial[pane];
    if (i.text &&
        !SendMessage(statusBar_, SB_SETTEXTA, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(i.text)))
      trace28(i.failure);
    SendMessage(statusBar_, SB_SETTIPTEXTA, static_cast<WPARAM>(pane),
                reinterpret_cast<LPARAM>(kPaneTips[pane]));
  }
  SetupStatusTip();
  LoadStatusIcons();
}

void CMainFrame::SetupStatusTip() {
  statusTip_ = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, TOOLTIPS_CLASS, "", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr);
  if (!statusTip_) {
    traceText(kRouteDebugger, L"Tooltip window not created.");
    return;
  }
  // The tip is created without a parent and tied to the bar afterwards. As an owned popup it is
  // not a child, so OnDestroy destroys it by itself.
  SetWindowOwner(statusTip_, statusBar_);
  TOOLINFO ti{};
  if (!StatusTool(ti, kPaneTips[0]))
    traceText(kRouteDebugger, L"Status bar pane dimensions not retrieved.");
  else if (!SendMessage(statusTip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)))
    traceText(kRouteDebugger, L"Could not associate tooltip with status bar pane.");
  SendMessage(statusTip_, TTM_ACTIVATE, TRUE, 0);
}

void CMainFrame::LoadStatusIcons() {
  zelResourceBundle_orvex();
  // The program's module is the one its pictures were linked into, which holds this code too.
  HMODULE program = plat::res::moduleOf(reinterpret_cast<const void *>(&zelResourceBundle_orvex));
  insecureIcon_.Reset(LoadIcon(program, "IDI_ICON_INSECURE"));
  secureIcon_.Reset(LoadIcon(program, "IDI_ICON_SECURE"));
  if (!SendMessage(statusBar_, SB_SETICON, kProtocolPane, reinterpret_cast<LPARAM>(insecureIcon_.Get())))
    traceText(kRouteDebugger, L"Could not set an icon for a status bar pane.");
}

CMainFrame::StatusIcon::~StatusIcon() { Reset(nullptr); }

// Frees the icon held so far and takes over the new one. Passing null just frees, which is how the
// destructor uses it. The icon already held must not be passed again, as it would be destroyed and
// then kept.
void CMainFrame::StatusIcon::Reset(HICON icon) {
  if (icon_ && !DestroyIcon(icon_))
    traceText(kRouteDebugger, L"Icon resource not deleted in CStatusBarCtrlImpl destructor.\r\n");
  icon_ = icon;
}

void CMainFrame::LayoutStatusPanes() {
  if (!statusBar_) return;
  RECT r{};
  if (!GetClientRect(hwnd_.load(), &r)) {
    traceText(kRouteDebugger, L"Status bar dimensions NOT obtained.");
    return;
  }
  int right = r.right;
  // The fixed panes keep their width at the right and pane 0 takes the rest. For a client width of
  // 780, panes 1 to 3 are 50, 50 and 55 wide, and pane 4 takes the last 85.
  int parts[5] = {right - kPaneEdges[0], right - kPaneEdges[1], right - kPaneEdges[2], right - kPaneEdges[3],
                  right};
  if (!SendMessage(statusBar_, SB_SETPARTS, 5, reinterpret_cast<LPARAM>(parts)))
    traceText(kRouteDebugger, L"Number of panes in the status bar not changed.");
  // The tip's one tool covers the whole bar, at every size of it.
  if (statusTip_) {
    TOOLINFO ti{};
    if (StatusTool(ti, kPaneTips[0])) SendMessage(statusTip_, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

// Fills ti from scratch as the bar's single tool, found by window and id, so each message that
// uses it means the same tool. False means the bar's rectangle could not be read, and the
// rectangle in ti is then not usable.
bool CMainFrame::StatusTool(TOOLINFO &ti, const char *text) const {
  ti = TOOLINFO{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_CENTERTIP;
  ti.hwnd = statusBar_;
  ti.uId = ID_STATUSBAR;
  ti.lpszText = const_cast<char *>(text);  // (the tooltip copies the text; it never writes it)
  return GetClientRect(statusBar_, &ti.rect) != FALSE;
}

// Nests two splitters: the horizontal one fills the view with the output window below, and its
// upper pane holds the vertical one with the local files left and the remote files right. A failed
// splitter ends the setup, since its panes would have no parent; a failed pane is traced and the
// rest goes on.
void CMainFrame::CreatePaneWindows() {
  if (!view_) {
    trace28(L"View window handle is NULL.");
    return;
  }
  RECT r{};
  if (!GetClientRect(view_, &r)) {
    trace28(L"Dimensions for main window not obtained.");
    return;
  }
  if (!hSplit_.Create(view_, r)) {
    trace28(L"Horizontal splitter not created.");
    return;
  }
  // Halves are the starting point; OnCreate puts stored positions over them later.
  if (!hSplit_.SetSplitterPos((r.bottom - r.top) / 2)) trace28(L"Horizontal splitter position not set.");
  if (output_->Create(hSplit_.GetHwnd())) {
    hSplit_.SetSplitterPane(1, output_->GetHwnd());
    ShowWindow(output_->GetHwnd(), SW_SHOWNORMAL);
  } else {
    trace28(L"Output window not created.");
  }
  RECT hr{};
  if (!GetClientRect(hSplit_.GetHwnd(), &hr)) {
    trace28(L"Dimensions for horizontal splitter not obtained.");
    return;
  }
  if (!vSplit_.Create(hSplit_.GetHwnd(), hr)) {
    trace28(L"Vertical splitter not created.");
    return;
  }
  if (!vSplit_.SetSplitterPos((hr.right - hr.left) / 2)) trace28(L"Vertical splitter position not set.");
  hSplit_.SetSplitterPane(0, vSplit_.GetHwnd());
  localPane_ = std::make_unique<NqDlgListViewLocal>();
  remotePane_ = std::make_unique<NqDlgListViewRemote>();
  if (HWND l = localPane_->Create(vSplit_.GetHwnd())) {
    vSplit_.SetSplitterPane(0, l);
    ShowWindow(l, SW_SHOWNORMAL);
  } else {
    trace28(L"Local file pane not created.");
  }
  if (HWND r = remotePane_->Create(vSplit_.GetHwnd())) {
    vSplit_.SetSplitterPane(1, r);
    ShowWindow(r, SW_SHOWNORMAL);
  } else {
    trace28(L"Remote file pane not created.");
  }
  vSplit_.UpdateLayout();
  // Each pane is given the other as a plain pointer, so both must live equally long. The frame
  // owns them together.
  localPane_->SetPartner(remotePane_.get());
  remotePane_->SetPartner(localPane_.get());
  if (packages_) localPane_->SetPackage(packages_->First());
  if (processor_) {
    processor_->SetLocalPane(localPane_.get());
    processor_->SetRemotePane(remotePane_.get());
    processor_->SetIcons(plat::shell::kIconFolder, [](const std::wstring &) { return int(plat::shell::kIconFile); });
  }
  bool prompt = session_.GetTransferPage().GetPromptDrag();
  localPane_->Grid().SetConfirmDrop(prompt);
  remotePane_->Grid().SetConfirmDrop(prompt);
  // A drop that asks first steps through the dragged files in the file selection dialog.
  // (Shared by every main window of the process: it holds no frame of its own.)
  CSuperGridCtrl::SetTransferDialog([](HWND grid, CSuperGridNode *target, const std::wstring &destination,
                                       const std::vector<std::wstring> &files) {
    NqDlgTransfer dialog(grid, reinterpret_cast<WPARAM>(target));
    dialog.SetDestination(destination);
    for (const std::wstring &f : files) dialog.AddFile(f);
    // True only for "copy all". Files let go one by one have been handled through messages to the
    // grid, and true would make it copy what is left.
    return dialog.DoModal(getLanguageModule(), grid) == IDOK;
  });
}

// ---- layout ----

void CMainFrame::LayoutFrame() {
  // Stacks from the top: command bar, toolbar if visible, then the view, with the status bar at
  // the lower edge. A hidden bar takes no height, so every change of visibility has to be followed
  // by this call.
  HWND h = hwnd_.load();
  RECT r{};
  if (!h || !GetClientRect(h, &r)) return;
  // A minimised window has no useful client size, and laying out with it would squeeze the
  // children to nothing.
  if (IsIconic(h)) return;
  int top = 0, bottom = r.bottom;
  if (HWND c = cmdBar_.GetHwnd()) {
    MoveWindow(c, 0, 0, r.right, OrvexCommandBar::kHeight, TRUE);
    top += OrvexCommandBar::kHeight;
  }
  if (HWND t = toolBar_.GetHwnd(); t && IsWindowVisible(t)) {
    MoveWindow(t, 0, top, r.right, OrvexToolBar::kHeight, TRUE);
    top += OrvexToolBar::kHeight;
  }
  if (statusBar_ && IsWindowVisible(statusBar_)) {
    MoveWindow(statusBar_, 0, r.bottom - kStatusHeight, r.right, kStatusHeight, TRUE);
    bottom -= kStatusHeight;
  }
  // Clamped at 0, because a very low window can leave less height than the bars need.
  if (view_) MoveWindow(view_, 0, top, r.right, std::max(0, bottom - top), TRUE);
}

void CMainFrame::LayoutPanes() {
  HWND s = hSplit_.GetHwnd();
  if (!s) return;
  RECT r{};
  if (!GetClientRect(view_, &r)) {
    trace28(L"Dimensions for main window not obtained.");
    return;
  }
  // The view lies between the toolbar and the status bar, so the splitter takes the view's
  // client area and the output window needs no margin of its own.
  if (!MoveWindow(s, 0, 0, r.right, r.bottom, TRUE)) trace28(L"Horizontal splitter not moved.");
  output_->SetBottomMargin(0);
  output_->Layout();
}

void CMainFrame::OnSize(WPARAM) {
  // The order matters: LayoutPanes reads the size that LayoutFrame has just given to the view.
  LayoutFrame();
  LayoutPanes();
  LayoutStatusPanes();
}

bool CMainFrame::OnViewStatusBar(bool show) {
  try {
    if (!statusBar_) return false;
    // The former visibility is the return value; false also stands for a missing bar.
    bool was = IsWindowVisible(statusBar_);
    ShowWindow(statusBar_, show ? SW_SHOW : SW_HIDE);
    LayoutFrame();
    InvalidateRect(hwnd_.load(), nullptr, TRUE);
    return was;
  } catch (...) {
    trace28(L"Exception occurred in CMainFrame::OnViewStatusBar.");
    return false;
  }
}

bool CMainFrame::ShowToolbar(bool show) {
  HWND t = toolBar_.GetHwnd();
  if (!t) return false;
  ShowWindow(t, show ? SW_SHOW : SW_HIDE);
  toolbarVisible_ = show;
  LayoutFrame();
  InvalidateRect(hwnd_.load(), nullptr, TRUE);
  return true;
}

// ---- destruction ----

void CMainFrame::StopStatusThread() {
  {
    // The flag changes under the mutex of the thread's wait. Without it, the change could fall
    // between the thread's test and its sleep, and the wake-up would be lost until the second runs
    // out.
    std::lock_guard<std::mutex> lock(statusWait_);
    statusRun_ = false;
  }
  statusWake_.notify_all();
  // Joining only a joinable thread lets OnDestroy and the destructor both call this, and covers a
  // thread that was never started.
  if (statusThread_.joinable()) statusThread_.join();
}

LRESULT CMainFrame::OnDestroy() {
  try {
    // Comes first, while the window and the processor still work: the processor has to carry out
    // the disconnects and sends calls to this thread meanwhile.
    DisconnectPackages();
    if (processor_) processor_->SetStopFlag(true);
    NqOrvex_StorageRegistry startup;
    startup.SetSection(kPrefKeyStartup);
    startup.SetString(L"PrefSaveConfName", session_.GetSessionFileName());
    if (prefs_.Startup().IsWindowResizeEnabled()) {
      RECT r{};
      // Sizes and positions are read while the windows still exist; after the destruction below
      // there is nothing left to ask.
      if (GetWindowRect(hwnd_.load(), &r)) prefs_.Startup().SaveWindowRect(r);
      RECT s{};
      s.left = vSplit_.GetSplitterPos();
      s.bottom = hSplit_.GetSplitterPos();
      prefs_.Startup().SaveSplitterPositions(s);
    }
    StopEventProcessor();
    // The status-bar thread ends before any window goes; its writes only queue texts.
    StopStatusThread();
    // Cleared so that a write that still arrives finds no bar and is dropped in applyStatusText.
    statusBar_ = nullptr;
    // The tip is a window of its own (owned, not a child): it goes with the bar.
    if (statusTip_) DestroyWindow(statusTip_);
    statusTip_ = nullptr;
    if (output_ && output_->GetHwnd()) DestroyWindow(output_->GetHwnd());
    if (hSplit_.GetHwnd()) DestroyWindow(hSplit_.GetHwnd());
    if (cmdBar_.GetHwnd()) DestroyWindow(cmdBar_.GetHwnd());
    // Ends RunMessageLoop once the queue has been worked off.
    PostQuitMessage(0);
  } catch (...) {
    trace28(L"Exception occurred in CMainFrame::OnDestroy.");
  }
  return 0;
}

// ---- languages ----

bool CMainFrame::InitLanguages() {
  for (bool &a : available_) a = false;
  ReadLanguageSetting();
  for (int i = 0; i < kLanguageCount; ++i) languages_[i].SetLanguage(kLanguages[i].name);
  // Entry 0, English, is the one loaded; the others keep available_ at false. The result is
  // therefore true when the stored choice is English or has fallen back to it.
  if (languages_[0].Load()) available_[0] = true;
  return languageIndex_ >= 0 && languageIndex_ < kLanguageCount && available_[languageIndex_];
}

void CMainFrame::ReadLanguageSetting() {
  if (languageKey_.Create(plat::HKEY_LOCAL_MACHINE, kLanguageKey) != 0) {
    traceText(kRouteDebugger, L"Unable to create the registry key path  without error");
    ResetLanguageSetting();
    return;
  }
  std::wstring value;
  DWORD bytes = 100;
  if (languageKey_.QueryString(value, L"Language", bytes) != 0) {
    ResetLanguageSetting();
    traceText(kRouteDebugger, L"Unable to query the registry value \"Language\" without error");
    return;
  }
  if (value.empty()) {
    traceText(kRouteDebugger, L"Registry value \"Language\" was empty. Using default language.");
    ResetLanguageSetting();
    return;
  }
  // Sets languageIndex_ when it finds the name. Names are compared exactly, so "english" is not
  // recognised and leads to the default below.
  if (SelectLanguage(value)) {
    languageName_ = value;
    return;
  }
  traceText(kRouteDebugger, L"An unsupported language was specified. Using default language.");
  languageIndex_ = 0;
  ResetLanguageSetting();
}

bool CMainFrame::SelectLanguage(const std::wstring &name) {
  for (int i = 0; i < kLanguageCount; ++i)
    if (name == kLanguages[i].name) {
      languageIndex_ = i;
      return true;
    }
  return false;
}

// Puts English back in memory and in the registry. The key is closed and opened afresh before the
// write, as callers may come with it open or not. Each failure is traced and ends the attempt, but
// languageName_ is English by then in every case.
void CMainFrame::ResetLanguageSetting() {
  languageName_ = L"English";
  LONG status = languageKey_.CloseKey();
  if (status != 0) {
    traceMessage1(kRouteDiagnostic, L"Could not close registry key with error %d.", newVariantInt(status));
    return;
  }
  status = languageKey_.Create(plat::HKEY_LOCAL_MACHINE, kLanguageKey);
  if (status != 0) {
    traceMessage1(
        kRouteDiagnostic,
        L"Could not create the key \"HKEY_LOCAL_MACHINE\\Software\\Norvane Software\" with error %d.",
        newVariantInt(status));
    return;
  }
  status = languageKey_.SetString(L"English", L"Language");
  if (status != 0) {
    traceMessage1(kRouteDiagnostic, L"Could not set the value \"Language\" with error %d.",
                  newVariantInt(status));
    return;
  }
  status = languageKey_.CloseKey();
  if (status != 0)
    traceMessage1(kRouteDiagnostic, L"Could not close registry key with error %d.", newVariantInt(status));
}

void CMainFrame::SaveLanguageSetting() {
  if (languageName_.empty()) {
    trace28(L"Language setting was not saved to the registry since it was empty or NULL.");
    return;
  }
  NqRegistryAccessRegistry key;
  // The steps are chained through status: the first one that fails stops the rest, and its code is
  // the one traced.
  LONG status = key.Create(plat::HKEY_LOCAL_MACHINE, kLanguageKey);
  if (status == 0) status = key.SetString(languageName_, L"Language");
  if (status == 0) status = key.CloseKey();
  if (status == 0) {
    traceMessage1(kRouteDiagnostic, L"Language setting for \"%s\" saved to the registry.",
                  newVariantString(languageName_));
  } else {
    traceMessage1(kRouteDiagnostic,
                  L"Could not save the current language setting to the registry with system error: %d.",
                  newVariantInt(status));
  }
}

// Shows the menu of the current language. The new menu is complete before the old one is touched,
// so on failure the window keeps the menu it had and false is returned.
bool CMainFrame::SwitchLanguageMenu() {
  HMENU menu = nullptr;
  if (languageIndex_ >= 0 && languageIndex_ < kLanguageCount && available_[languageIndex_])
    if (NqLanguageResource::MenuHolder *holder = languages_[languageIndex_].GetMenu())
      menu = buildMenuBar(holder->menu);
  if (!menu) {
    std::wstring text = L"The language resource for \"";
    text += languageIndex_ >= 0 && languageIndex_ < kLanguageCount ? kLanguages[languageIndex_].name : L"";
    text += L"\" is not currently available or has been removed.";
    traceText(255, text.c_str());
    return false;
  }
  // The frame owns the menu it shows; the one it replaces goes.
  if (menu_) DestroyMenu(menu_);
  menu_ = menu;
  cmdBar_.AttachMenu(menu_);
  UpdateLanguageMenu();
  return true;
}

// Has to follow each new menu, because the marks belong to the menu itself and a fresh one has
// none of them.
void CMainFrame::UpdateLanguageMenu() {
  SetItemChecked(ID_LANGUAGE_ENGLISH, L"English");
  for (int i = 1; i < kLanguageCount; ++i) SetItemGrayed(kLanguages[i].command, kLanguages[i].name);
}

void CMainFrame::SetItemChecked(UINT id, const wchar_t *name) {
  // Both calls return -1 for an unknown item. CheckMenuItem returns it as a DWORD, hence the cast
  // on one side and the plain comparison on the other.
  if (!menu_ || CheckMenuItem(menu_, id, MF_BYCOMMAND | MF_CHECKED) == static_cast<DWORD>(-1) ||
      !(EnableMenuItem(menu_, id, MF_BYCOMMAND | MF_ENABLED) != -1))
    traceMessage1(kRouteDiagnostic, L"Could not set the \"%s\" menu option to checked.",
                  newVariantString(name));
}

void CMainFrame::SetItemUnchecked(UINT id, const wchar_t *name) {
  if (!menu_ || CheckMenuItem(menu_, id, MF_BYCOMMAND | MF_UNCHECKED) == static_cast<DWORD>(-1) ||
      !(EnableMenuItem(menu_, id, MF_BYCOMMAND | MF_ENABLED) != -1))
    traceMessage1(kRouteDiagnostic, L"Could not set the \"%s\" menu option to unchecked.",
                  newVariantString(name));
}

void CMainFrame::SetItemGrayed(UINT id, const wchar_t *) {
  if (menu_) EnableMenuItem(menu_, id, MF_BYCOMMAND | MF_DISABLED | MF_GRAYED);
}

std::wstring CMainFrame::GetLanguageString(UINT id) {
  std::lock_guard<std::mutex> lock(languageLock_);
  if (languageIndex_ < 0 || languageIndex_ >= kLanguageCount || !available_[languageIndex_]) return {};
  const std::wstring *text = languages_[languageIndex_].GetStringResource(static_cast<int>(id));
  // A copy leaves the lock, so the caller does not depend on the table. An unavailable language or
  // an unknown id gives an empty string.
  return text ? *text : std::wstring();
}

HMODULE CMainFrame::GetLanguageModule() {
  std::lock_guard<std::mutex> lock(languageLock_);
  // Null for an index out of range, which orvexDialogTemplate refuses, so the dialog call returns
  // -1.
  if (languageIndex_ < 0 || languageIndex_ >= kLanguageCount) return nullptr;
  return languages_[languageIndex_].GetModule();
}

// ---- status bar and output window ----

void CMainFrame::applyStatusText(int pane, const std::wstring &text) {
  if (!statusBar_ || !IsWindow(statusBar_) || !IsWindowVisible(statusBar_)) return;
  std::string t = orvexNarrow(trimSpace(text));
  if (!SendMessage(statusBar_, SB_SETTEXTA, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(t.c_str())))
    traceMessage2(kRouteDiagnostic, L"Status bar text \"%s\" not written to pane %d.", newVariantString(text),
                  newVariantInt(pane));
}

void CMainFrame::applyOutputText(const std::wstring &text) {
  std::wstring line = outputLineText(text);
  HWND w = output_ ? output_->GetHwnd() : nullptr;
  if (!w || !IsWindow(w) || !IsWindowVisible(w)) {
    // Goes to the debugger route, since the output window that would show it is the one that is
    // missing.
    traceText(kRouteDebugger, L"Output window is NULL!.");
    return;
  }
  if (!output_->Append(line))
    traceMessage1(kRouteDiagnostic, L"Output window text \"%s\" not written.", newVariantString(text));
}

// Writes from other threads never wait for the window thread (they may hold a trace lock that
// the window thread wants): they queue the text and the window thread shows it.
void CMainFrame::WriteStatusBarText(int pane, const std::wstring &text) {
  try {
    // The window thread draws directly; a queued text would wait for the message loop, which may
    // be busy in the caller.
    if (plat::currentThreadId() == windowThread_) {
      applyStatusText(pane, text);
      return;
    }
    HWND h = hwnd_.load();
    if (!h) return;
    std::lock_guard<std::mutex> lock(writesLock_);
    writes_.emplace_back(pane, text);
    // One message covers everything queued until it is handled. If posting fails the flag stays
    // false, and the next write tries again with the texts still in the queue.
    if (!flushPosted_) flushPosted_ = PostMessage(h, WM_ORVEX_FLUSH_WRITES, 0, 0);
  } catch (...) {
    traceMessage2(kRouteDiagnostic,
                  L"Exception occurred attempting to write status bar text \"%s\" to pane %d.",
                  newVariantString(text), newVariantInt(pane));
  }
}

void CMainFrame::WriteOutputWindowText(const std::wstring &text) {
  try {
    if (plat::currentThreadId() == windowThread_) {
      applyOutputText(text);
      return;
    }
    HWND h = hwnd_.load();
    if (!h) return;
    std::lock_guard<std::mutex> lock(writesLock_);
    // Pane -1 marks a line for the output window. Sharing one queue keeps both kinds of text in
    // the order they were written.
    writes_.emplace_back(-1, text);
    if (!flushPosted_) flushPosted_ = PostMessage(h, WM_ORVEX_FLUSH_WRITES, 0, 0);
  } catch (...) {
    traceMessage1(kRouteDiagnostic, L"Exception occurred attempting to write output window text \"%s\".",
                  newVariantString(text));
  }
}

void CMainFrame::FlushWrites() {
  std::deque<std::pair<int, std::wstring>> take;
  {
    std::lock_guard<std::mutex> lock(writesLock_);
    take.swap(writes_);
    // Reset together with the swap, under one lock: a text added later finds the flag down and
    // posts a new message, so none is left behind. The texts are shown after the lock is released,
    // so writers do not wait for the drawing.
    flushPosted_ = false;
  }
  for (auto &w : take) {
    if (w.first < 0)
      applyOutputText(w.second);
    else
      applyStatusText(w.first, w.second);
  }
}

void CMainFrame::StatusBarUpdate() {
  setThreadName("Orvex: StatusBarUpdate");
  try {
    std::unique_lock<std::mutex> lock(statusWait_);
    while (statusRun_) {
      // The mutex guards just the flag and the wait. Released during the work, it does not hold up
      // StopStatusThread.
      lock.unlock();
      // Without a remote connection the clock shows zero; the task count covers the packages
      // the frame holds.
      int32_t started = connectionClock_;
      // Two packages mean the local and a remote one; the clock value shows that the connection
      // has actually been reported as up.
      bool remoteUp = packages_ && packages_->Snapshot().size() == 2 && started;
      long long elapsed = remoteUp ? static_cast<long long>(time(nullptr)) - started : 0;
      WriteStatusBarText(4, elapsedTimeText(elapsed));
      HWND tasks = activeTasks_.GetHwnd();
      // Rows are collected only while the task list is on screen; otherwise the count alone is
      // taken.
      bool refill = tasks && IsWindow(tasks) && IsWindowVisible(tasks);
      std::vector<TaskRow> rows;
      WriteStatusBarText(2, taskCountText(CountTasks(refill ? &rows : nullptr)));
      if (refill) {
        // The list belongs to the window thread: the rows go there by a posted message, so this
        // thread never waits for it.
        {
          std::lock_guard<std::mutex> l(rowsLock_);
          rows_ = std::move(rows);
        }
        if (HWND h = hwnd_.load()) PostMessage(h, kWmTaskRows, 0, 0);
      }
      lock.lock();
      // Sleeps for a second, or less when StopStatusThread signals. The predicate keeps a spurious
      // wake-up from refreshing early.
      statusWake_.wait_for(lock, std::chrono::seconds(1), [this] { return !statusRun_; });
    }
  } catch (...) {
    trace28(L"Exception occurred in CMainFrame::StatusBarUpdate.");
  }
  trace28(L"Exiting status bar update thread.");
}

// Pending operations: the local package's alone, or the remote one's and the local one's.
int CMainFrame::CountTasks(std::vector<TaskRow> *rows) {
  if (!packages_) return 0;
  std::vector<std::shared_ptr<NqFileXferObjPackage>> list = packages_->Snapshot();
  // An empty list or an unexpected number of packages counts as no tasks.
  if (list.size() != 1 && list.size() != 2) return 0;
  // The remote package first, then the local one.
  std::reverse(list.begin(), list.end());
  int count = 0;
  for (const auto &p : list) {
    NqOrvex_Callback *sink = p->GetCallback();
    if (!sink) continue;
    count += sink->GetOperationCount();
    if (!rows) continue;
    std::list<NqQueuedOperation> ops;
    sink->GetOperations(ops);
    // After the reversal the local package is the last entry, and with a single package it is the
    // only one. With 2 remote operations and 1 local, the count is 3 and the local row comes at
    // the end.
    bool local = p.get() == list.back().get();
    for (const NqQueuedOperation &op : ops)
      rows->push_back(TaskRow{op.GetId(), static_cast<unsigned>(op.GetType()),
                              static_cast<unsigned>(op.GetSourceId()), local});
  }
  return count;
}

// Can be called from any thread, as it just posts; OnConnectionState does the work on the window
// thread. A call after the window is gone has no effect.
void CMainFrame::showConnectionState(int, bool connected) {
  if (HWND h = hwnd_.load()) PostMessage(h, kWmConnectionState, connected ? 1 : 0, 0);
}

void CMainFrame::OnConnectionState(bool connected) {
  for (UINT id : kConnectedButtons) SendMessage(toolBar_.GetHwnd(), TB_ENABLEBUTTON, id, connected);
  toolBar_.SetLabel(ID_SESSION_TOGGLE, connected ? "Close" : "Open");
  // 0 stands for "not connected" and makes the status thread show a zero clock, so it has to be
  // written on every change of state.
  connectionClock_ = connected ? static_cast<int32_t>(time(nullptr)) : 0;
}

// ---- commands ----

void CMainFrame::Ready() { traceMessage(kRouteStatusBar, newVariantString(GetLanguageString(IDS_READY))); }

void CMainFrame::OnAppAbout() {
  try {
    Ready();
    // Held here for as long as the modal call runs, because that call reads the template from this
    // memory.
    std::vector<uint8_t> t = aboutTemplate();
    DialogBoxIndirectParam(nullptr, reinterpret_cast<const DLGTEMPLATE *>(t.data()), hwnd_.load(), aboutProc,
                           0);
  } catch (...) {
    trace28(L"Exception occurred in CMainFrame::OnAppAbout.");
  }
}

void CMainFrame::OnFileEmptyLog() {
  try {
    Ready();
    if (output_) output_->Clear();
  } catch (...) {
    trace28(L"Exception occurred in CMainFrame::OnFileEmptyLog.");
  }
}

void CMainFrame::OnFileExit() {
  try {
    // Saved before the close is posted, so the language is written while the frame is still whole.
    // Closing the window another way does not pass through here.
    SaveLanguageSetting();
    PostMessage(hwnd_.load(), WM_CLOSE, 0, 0);
  } catch (...) {
    trace28(L"Exception occurred in CMainFrame::OnFileExit.");
  }
}

void CMainFrame::OnViewShowStatusBar() {
  try {
    Ready();
    if (!statusBar_) return;
    bool show = !IsWindowVisible(statusBar_);
    OnViewStatusBar(show);
    statusBarChecked_ = show;
    LayoutFrame();
    // The view has changed height, and the splitter inside it does not follow by itself.
    LayoutPanes();
  } catch (...) {
    trace28(L"Exception occurred in CMainFrame::OnViewShowStatusBar.");
  }
}

void CMainFrame::OnViewShowToolbar() {
  try {
    Ready();
    HWND t = toolBar_.GetHwnd();
    if (!t) return;
    bool show = !IsWindowVisible(t);
    ShowToolbar(show);
    toolbarChecked_ = show;
    LayoutPanes();
  } catch (...) {
    trace28(L"Exception occurred in CMainFrame::OnViewShowToolbar.");
  }
}

void CMainFrame::OnLanguage(int index) {
  Ready();
  // Choosing the current language again would rebuild the same menu for nothing.
  if (languageIndex_ == index) return;
  languageIndex_ = index;
  SwitchLanguageMenu();
  // Just remembered here; it reaches the registry through SaveLanguageSetting when the user exits
  // by the menu.
  languageName_ = kLanguages[index].name;
}

void CMainFrame::OnOptionsPreferences() {
  try {
    Ready();
    prefsModule_ = GetLanguageModule();
    // Gets the address of a member and not of a local, so the preferences can still read the
    // handle after this method has returned.
    prefs_.SetResourceModule(&prefsModule_);
    prefs_.DoModal(hwnd_.load());
    // OK or Cancel: what is stored now applies.
    ShowToolbar(prefs_.Layout().IsToolBarShown());
    OnViewStatusBar(prefs_.Layout().IsStatusBarShown());
    LayoutFrame();
    LayoutPanes();
    setLogFileEnabled(prefs_.Misc().IsLogFileEnabled());
    setMonitorEnabled(prefs_.Misc().IsMonitorEnabled());
    setDebugEnabled(prefs_.Misc().IsDebugEnabled());
    ApplyConnectionPreferences();
  } catch (...) {
    trace28(L"Exception occurred in CMainFrame::OnOptionsPreferences.");
  }
}

// Exactly 1 enables the toggle; any other value disables it. AskHostKey posts 1 after a refused
// key.
void CMainFrame::OnToggleConnectionEnable(WPARAM enable) {
  SetToggleEnabled(enable == 1);
  // A remote package that is not connected any more is about to go: the local package stops
  // naming it as its partner.
  std::shared_ptr<NqFileXferObjPackage> remote = GetRemotePackage();
  std::shared_ptr<NqFileXferObjPackage> local = packages_ ? packages_->First() : nullptr;
  // Holds for a missing remote package as well as a disconnected one. Clearing the partner again
  // is harmless, so the message may arrive more than once.
  if (local && (!remote || !remote->IsConnected())) local->SetPartner(nullptr);
}

LRESULT CMainFrame::OnCommand(UINT id) {
  // Menu items and toolbar buttons share these ids, so one entry serves both. The language items
  // are looked up in kLanguages afterwards, and an unknown id is ignored with 0.
  switch (id) {
    case ID_FILE_EMPTYLOG:
      OnFileEmptyLog();
      return 0;
    case ID_APP_EXIT:
      OnFileExit();
      return 0;
    case ID_VIEW_SHOWTOOLBAR:
      OnViewShowToolbar();
      return 0;
    case ID_VIEW_SHOWSTATUSBAR:
      OnViewShowStatusBar();
      return 0;
    case ID_APP_ABOUT:
      OnAppAbout();
      return 0;
    case ID_MODE_TEXT:
      OnModeChange(true);
      return 0;
    case ID_MODE_BINARY:
      OnModeChange(false);
      return 0;
    case ID_SYNC_GET:
      traceText(kRouteDebugger, L"OnSynchronizeGet called.");
      OnSynchronize(true);
      return 0;
    case ID_SYNC_PUT:
      traceText(kRouteDebugger, L"OnSynchronizePut called.");
      OnSynchronize(false);
      return 0;
    case ID_FILE_PROPERTIES:
      OnFileProperties();
      return 0;
    case ID_SESSION_CONNECT:
      OnSessionConnect();
      return 0;
    case ID_SESSION_DISCONNECT:
      OnSessionDisconnect();
      return 0;
    case ID_SESSION_TOGGLE:
      OnSessionToggle();
      return 0;
    case ID_SESSION_NEW:
      OnSessionNew();
      return 0;
    case ID_SESSION_OPEN:
      OnSessionOpen();
      return 0;
    case ID_SESSION_SAVE:
      OnSessionSave();
      return 0;
    case ID_SESSION_SAVEAS:
      OnSessionSaveAs();
      return 0;
    case ID_EDIT_SETUP:
      OnEditSetup();
      return 0;
    case ID_FILE_DELETE:
      OnFileDelete();
      return 0;
    case ID_FILE_RENAME:
      OnFileRename();
      return 0;
    case ID_OPTIONS_PREFERENCES:
      OnOptionsPreferences();
      return 0;
    case ID_DIR_CREATE:
      OnEditDirCreate();
      return 0;
    case ID_DIR_CHANGE:
      OnEditDirChange();
      return 0;
    case ID_DIR_REFRESH:
      OnEditDirRefresh();
      return 0;
    case ID_DIR_SYNC:
      OnEditDirSync();
      return 0;
  }
  for (int i = 0; i < kLanguageCount; ++i)
    if (kLanguages[i].command == id) {
      OnLanguage(i);
      return 0;
    }
  return 0;
}

LRESULT CMainFrame::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      // Stored before OnCreate, which reads it as the parent of everything it creates.
      hwnd_ = hwnd;
      return OnCreate();
    case WM_DESTROY:
      return OnDestroy();
    case WM_NCDESTROY:
      // The last message the window gets. From here on, posts and queued writes from other threads
      // see null and give up.
      hwnd_ = nullptr;
      return 0;
    case WM_MOVE:
      LayoutPanes();
      return 0;
    case WM_SIZE:
      OnSize(wParam);
      return 0;
    case WM_SYSCOLORCHANGE:
      return 0;
    case WM_COMMAND:
      return OnCommand(LOWORD(wParam));
    case WM_INITMENUPOPUP: {
      // It is not checked which menu is opening: in one without these two items the calls find
      // nothing and change nothing.
      HMENU popup = reinterpret_cast<HMENU>(wParam);
      CheckMenuItem(popup, ID_VIEW_SHOWTOOLBAR, MF_BYCOMMAND | (toolbarChecked_ ? MF_CHECKED : MF_UNCHECKED));
      CheckMenuItem(popup, ID_VIEW_SHOWSTATUSBAR,
                    MF_BYCOMMAND | (statusBarChecked_ ? MF_CHECKED : MF_UNCHECKED));
      return 0;
    }
    case WM_MENUSELECT:
      // Item help: the status bar shows the prompt of the item the user is on in its simple
      // pane, and its panes again once the menu closes.
      try {
        UINT flags = HIWORD(wParam), id = LOWORD(wParam);
        if (!statusBar_ || !IsWindow(statusBar_)) return 0;
        // Flags of 0xFFFF together with no menu handle are how Windows reports that the menu was
        // closed.
        if (flags == 0xFFFF && !lParam) {
          SendMessage(statusBar_, SB_SIMPLE, FALSE, 0);
          return 0;
        }
        std::wstring help;
        if (!(flags & MF_POPUP)) {
          // Window-menu commands lie sixteen apart and are folded onto consecutive string ids:
          // 0xF060 becomes 0xEF00 + 0x60 / 16 = 0xEF06. The next two ranges share one text each.
          if (id >= 0xF000 && id <= 0xF1EF)
            id = 0xEF00 + (id - 0xF000) / 16;
          else if (id >= 0xE110 && id <= 0xE11F)
            id = 0xEFDA;
          else if (id > 0xFEFF)
            id = 0xEF1F;
          help = GetLanguageString(id);
          if (help.size() > 255) help.resize(255);
        }
        // Switched to the simple pane even when there is no text, as for a submenu heading, so the
        // help of the item before it does not stay.
        SendMessage(statusBar_, SB_SIMPLE, TRUE, 0);
        std::string text = orvexNarrow(help);
        SendMessage(statusBar_, SB_SETTEXTA, SB_SIMPLEID | SBT_NOBORDERS, reinterpret_cast<LPARAM>(text.c_str()));
      } catch (...) {
        trace28(L"Exception occurred in CMainFrame::OnMenuSelect.");
      }
      return 0;
    case WM_DESTROY_WINDOW:
      // A window can be destroyed only by the thread that created it, so other threads ask for it
      // with this message. It may have gone since, hence the check.
      if (HWND w = reinterpret_cast<HWND>(wParam); w && IsWindow(w)) DestroyWindow(w);
      return 0;
    case WM_TOGGLE_CONNECTION_ENABLE:
      OnToggleConnectionEnable(wParam);
      return 0;
    case WM_ORVEX_FLUSH_WRITES:
      FlushWrites();
      return 0;
    case kWmTaskRows:
      ShowTaskRows();
      return 0;
    case kWmHostKey: {
      // Owned by the active window, which may be a dialog already open above the frame; with the
      // frame as owner the question could end up behind it. The return value travels back to
      // AskHostKey through SendMessage.
      HWND owner = GetActiveWindow();
      return showHostKeyDialog(reinterpret_cast<HMODULE>(lParam), owner ? owner : hwnd,
                               *reinterpret_cast<NqOrvex_RSA *>(wParam));
    }
    case kWmConnectionState:
      OnConnectionState(wParam != 0);
      return 0;
    case WM_ERASEBKGND:
      // The children cover the client area, so erasing it first would only make it flicker. Before
      // the view exists the default erase applies.
      if (view_) return 1;
      break;
    case WM_SETFOCUS:
      if (view_) SetFocus(view_);
      return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}
