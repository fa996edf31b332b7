// The client's main window: the command bar with the language library's menu, the toolbar, the
// status bar of five panes, and below the toolbar the view, which holds the horizontal splitter
// (above: the vertical splitter with the local and the remote file pane; below: the output
// window). It owns the language libraries, the stored preferences and the status-bar thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filepane.h"
#include "langdialog.h"
#include "langlib.h"
#include "nqdlgconfig.h"
#include "nqeventproc.h"
#include "nqids.h"
#include "nqlanguage.h"
#include "nqpackage.h"
#include "nqstorage.h"
#include "nqtrace.h"
#include "prefs.h"
#include "progress.h"
#include "widgets.h"

class CMainFrame : public plat::WindowHandler, public NqMainFrameBridge {
 public:
  static constexpr int kLanguageCount = 5;

  CMainFrame();
  ~CMainFrame() override;
  CMainFrame(const CMainFrame &) = delete;
  CMainFrame &operator=(const CMainFrame &) = delete;

  bool IsLanguageLoaded() const { return languageLoaded_; }
  // Creates the frame window (OnCreate builds its children); false when it could not be made.
  bool CreateFrame();
  HWND GetHwnd() const { return hwnd_; }
  void HandleCommandLine(const std::wstring &commandLine);
  void Show(int showCommand);
  // Runs the thread's message loop until WM_QUIT; its wParam. OnIdle runs each time the queue
  // has been emptied.
  int RunMessageLoop();
  // Message filter of the loop: true when the message was taken.
  bool PreTranslateMessage(MSG *msg);
  // The idle turn: the protocol pane's padlock from the current session, and the Active Tasks
  // list when a double click on the tasks pane asked for it.
  void OnIdle();
  int GetIdleTurns() const { return idleTurns_; }

  // Language switching.
  bool InitLanguages();
  void ReadLanguageSetting();
  bool SelectLanguage(const std::wstring &name);
  void ResetLanguageSetting();
  void SaveLanguageSetting();
  bool SwitchLanguageMenu();
  void UpdateLanguageMenu();
  void SetItemChecked(UINT id, const wchar_t *name);
  void SetItemUnchecked(UINT id, const wchar_t *name);
  void SetItemGrayed(UINT id, const wchar_t *name);
  int GetLanguageIndex() const { return languageIndex_; }
  const std::wstring &GetLanguageName() const { return languageName_; }
  HMENU GetMenu() const { return menu_; }
  std::wstring GetLanguageString(UINT id);
  HMODULE GetLanguageModule();

  // Status bar and output window.
  void WriteStatusBarText(int pane, const std::wstring &text);
  void WriteOutputWindowText(const std::wstring &text);
  HWND GetStatusBar() const { return statusBar_; }
  // The status bar's tooltip window, with one tool (id ID_STATUSBAR) over the whole bar.
  HWND GetStatusTip() const { return statusTip_; }
  HICON GetSecureIcon() const { return secureIcon_.Get(); }
  HICON GetInsecureIcon() const { return insecureIcon_.Get(); }
  orvex::NqDlgOutputWindow *GetOutputWindow() const { return output_.get(); }
  NqPackageList *GetPackageList() const { return packages_.get(); }
  NqOrvex_EventProcessor *GetEventProcessor() const { return processor_.get(); }
  bool IsStatusUpdateRunning() const { return statusRun_; }
  int32_t GetConnectionClock() const { return connectionClock_; }

  // Layout.
  void LayoutPanes();
  bool OnViewStatusBar(bool show);
  bool ShowToolbar(bool show);
  orvex::OrvexToolBar &GetToolBar() { return toolBar_; }
  orvex::OrvexCommandBar &GetCommandBar() { return cmdBar_; }
  orvex::OrvexSplitter &GetHorizontalSplitter() { return hSplit_; }
  orvex::OrvexSplitter &GetVerticalSplitter() { return vSplit_; }
  HWND GetView() const { return view_; }
  const std::vector<std::shared_ptr<NqDlgXferProgressWindow>> &GetProgressDialogs() const {
    return progress_;
  }
  NqDlgQueuedOperations &GetActiveTasks() { return activeTasks_; }
  bool IsToolbarChecked() const { return toolbarChecked_; }
  bool IsStatusBarChecked() const { return statusBarChecked_; }

  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  // Session commands: the one current session is the configuration dialog object.
  void OnSessionConnect();
  void OnSessionDisconnect();
  void OnSessionToggle();
  void OnSessionNew();
  void OnSessionOpen();
  void OnSessionSave();
  void OnSessionSaveAs();
  void OnEditSetup();
  // The session named on the command line (no connection is started).
  void ProcessCommandLine(const std::wstring &text);
  // True when a new remote package was added for the current session.
  bool AddSessionPackage(const std::wstring &path);
  void AddNewSessionPackage();
  // Whether a package of the same session (file path and description) is listed.
  bool FindSessionPackage(const NqFileXferObjPackage &package);
  void UpdateWindowTitle();
  void UpdateModePane();
  void UpdateProtocolPane();
  // The title, the mode and the protocol panes after the session changed.
  void ShowSessionState();
  NqDlgConfig &GetSession() { return session_; }
  // The remote package (the second in the list), null when there is none.
  std::shared_ptr<NqFileXferObjPackage> GetRemotePackage() const;
  bool IsToggleEnabled() const;
  NqDlgListViewLocal *GetLocalPane() const { return localPane_.get(); }
  NqDlgListViewRemote *GetRemotePane() const { return remotePane_.get(); }
  // The synchronise buttons: the other pane's selection into the selected directory.
  void OnSynchronize(bool get);
  // The pane that holds the keyboard focus (the remote pane first), null for neither.
  NqDlgListViewPane *GetFocusedPane() const;
  void OnFileDelete();
  void OnFileRename();
  void OnFileProperties();
  void OnEditDirCreate();
  void OnEditDirChange();
  void OnEditDirRefresh();
  void OnEditDirSync();

  // NqMainFrameBridge: the trace routes and the language lookups of other threads.
  void writeStatusBar(const std::wstring &text) override { WriteStatusBarText(0, text); }
  void writeOutputWindow(const std::wstring &text) override { WriteOutputWindowText(text); }
  std::wstring languageString(int id) override { return GetLanguageString(static_cast<UINT>(id)); }
  HMODULE languageModule() override { return GetLanguageModule(); }
  void showConnectionState(int selector, bool connected) override;

 private:
  // A command run so that an exception it throws ends only the command, with a trace line that
  // names it.
  template <class F>
  static void guardedCommand(const wchar_t *where, F &&f) {
    try {
      f();
    } catch (...) {
      traceText(kRouteDiagnostic, (std::wstring(L"Exception occurred in CMainFrame::") + where + L".").c_str());
    }
  }
  // A message box with the text, when a remote session is connected (true then).
  bool RefusedWhileConnected(const wchar_t *text);
  // The session file read as the current session, nothing changed since.
  void LoadSessionFile(const std::wstring &path);
  // Whether a drop on either pane asks first, as the session's transfer page says.
  void ApplyDropPrompt();
  // An icon loaded for the status bar, which only shows it: the frame frees it after its windows.
  class StatusIcon {
   public:
    StatusIcon() = default;
    ~StatusIcon();
    StatusIcon(const StatusIcon &) = delete;
    StatusIcon &operator=(const StatusIcon &) = delete;
    void Reset(HICON icon);
    HICON Get() const { return icon_; }

   private:
    HICON icon_ = nullptr;
  };
  struct TaskRow {
    int id;
    unsigned type;
    unsigned sourceId;
    bool local;
  };
  LRESULT OnCreate();
  LRESULT OnDestroy();
  void OnSize(WPARAM kind);
  void LayoutFrame();
  void SetupStatusBar();
  void SetupStatusTip();
  void LoadStatusIcons();
  void LayoutStatusPanes();
  // The status bar's one tool in ti: id ID_STATUSBAR, centred tip, the bar's client rectangle
  // and text; false when the rectangle cannot be read.
  bool StatusTool(TOOLINFO &ti, const char *text) const;
  // The status pane under a client x of the status bar, -1 when none.
  int StatusPaneAt(int x) const;
  // Step one of the message filter: the tip follows the pane under the mouse, and a double click
  // on the tasks pane asks for the Active Tasks list.
  void RelayStatusBarMouse(const MSG *msg);
  void CreatePaneWindows();
  void CreateToolbar();
  LRESULT OnCommand(UINT id);
  void OnAppAbout();
  void OnFileEmptyLog();
  void OnFileExit();
  void OnViewShowToolbar();
  void OnViewShowStatusBar();
  void OnLanguage(int index);
  void OnModeChange(bool text);
  void OnToggleConnectionEnable(WPARAM enable);
  void SetToggleEnabled(bool on);
  void OnOptionsPreferences();
  // The name-collision modes and the idle time-out of the stored preferences, to every remote
  // connection.
  void ApplyConnectionPreferences();
  void ApplySortOrder();
  void GivePackageToPanes(const std::shared_ptr<NqFileXferObjPackage> &package);
  // A new remote package joins the list: its progress window, the local package as its partner,
  // the panes.
  void InstallSessionPackage(const std::shared_ptr<NqFileXferObjPackage> &created);
  void OnConnectionState(bool connected);
  void Ready();
  void FlushWrites();
  void StatusBarUpdate();
  void StopStatusThread();
  void applyStatusText(int pane, const std::wstring &text);
  void applyOutputText(const std::wstring &text);
  void ConnectLocalPackage();
  void DisconnectPackages();
  void StopEventProcessor();
  int CountTasks(std::vector<TaskRow> *rows);
  void OpenActiveTasks();
  static bool PostToFrame(UINT msg, WPARAM wParam, LPARAM lParam, void *frame);
  // The event processor's host-key question, asked on the window thread.
  static int AskHostKey(NqOrvex_RSA &question, HMODULE module);

  std::atomic<HWND> hwnd_{nullptr};
  HWND view_ = nullptr;
  HWND statusBar_ = nullptr;
  HWND statusTip_ = nullptr;
  StatusIcon insecureIcon_, secureIcon_;
  int idleTurns_ = 0;
  orvex::OrvexCommandBar cmdBar_;
  orvex::OrvexToolBar toolBar_;
  bool toolbarVisible_ = true;
  bool toolbarChecked_ = true, statusBarChecked_ = true;
  bool languageLoaded_ = false;
  NqRegistryAccessRegistry languageKey_;
  std::wstring languageName_;
  NqLanguageResource languages_[kLanguageCount];
  bool available_[kLanguageCount] = {};
  int languageIndex_ = 0;
  std::mutex languageLock_;  // the libraries hand out one reused string each
  HMENU menu_ = nullptr;
  NqDlgPrefMain prefs_;
  HMODULE prefsModule_ = nullptr;  // the module the Preferences dialog is loaded from
  orvex::OrvexSplitter vSplit_{true};
  orvex::OrvexSplitter hSplit_{false};
  std::unique_ptr<orvex::NqDlgOutputWindow> output_;
  NqDlgQueuedOperations activeTasks_;
  std::atomic<bool> activeTasksWanted_{false};
  // Rows the status-bar thread gathered for the Active Tasks list; the window thread shows them.
  std::mutex rowsLock_;
  std::vector<TaskRow> rows_;
  void ShowTaskRows();
  // One progress window per package, made on the window thread.
  std::vector<std::shared_ptr<NqDlgXferProgressWindow>> progress_;
  NqUniqueId ids_;
  std::unique_ptr<NqPackageList> packages_;
  std::unique_ptr<NqOrvex_EventProcessor> processor_;
  NqDlgConfig session_;
  std::unique_ptr<NqDlgListViewLocal> localPane_;
  std::unique_ptr<NqDlgListViewRemote> remotePane_;
  std::atomic<int32_t> connectionClock_{0};
  std::atomic<bool> statusRun_{false};
  std::thread statusThread_;
  std::mutex statusWait_;
  std::condition_variable statusWake_;
  DWORD windowThread_ = 0;
  std::mutex writesLock_;
  // Writes of other threads: pane (-1 for the output window) and text.
  std::deque<std::pair<int, std::wstring>> writes_;
  bool flushPosted_ = false;
};

// The elapsed-time text of the connection clock: days, hours, minutes and seconds.
std::wstring elapsedTimeText(long long seconds);
// The queued-operations pane: "%d Task" for exactly one, "%d Tasks" otherwise.
std::wstring taskCountText(int count);
// The session file named on a command line: up to its first dot and the three characters after
// it, without surrounding quotes; empty when the text holds no dot.
std::wstring commandLineSessionPath(const std::wstring &text);
