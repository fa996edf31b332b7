// The "Edit Configuration" dialog of the file-transfer client and its three pages (Server,
// Transfer, View/Sort). The dialog object is also the in-memory current session: the pages keep
// the session's values between runs of the dialog, and the main frame reads them through the
// accessors when it connects. Everything runs on the window thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nqsession.h"
#include "nqstorage.h"
#include "platform/types.h"
#include "platform/ui/dialog.h"

// Posted by an NqEditImpl to its notify window after a key release: wParam 1 when the edit
// holds text, 0 when it is empty; lParam the notify id.
constexpr UINT WM_NQ_EDIT_TEXT = WM_USER + 6;

// The dialog's template, its pages' templates and the controls the code addresses.
namespace nqcfg {
constexpr int kDialogTemplate = 14000, kServerTemplate = 7000, kTransferTemplate = 11000, kViewSortTemplate = 10000;
constexpr int kDescription = 14001, kTabs = 18146, kSave = 14003, kHelp = 2757;
constexpr int kSecureScp = 2824, kFtp = 2822, kSecureSftp = 18141, kHost = 7004, kUser = 7001, kPassword = 7002,
              kAnonymous = 18001, kDestLocal = 2831, kDestRemote = 2832, kDestination = 7006, kSourceLocal = 2835,
              kSourceRemote = 2836, kSource = 7009;
constexpr int kText = 11001, kBinary = 11002, kFireHost = 11009, kFireUser = 18129, kFirePassword = 11010,
              kFireType = 1034, kPromptDrag = 11004, kPromptTimeout = 11007;
constexpr int kDetailSize = 10002, kDetailDate = 10003, kDetailAttr = 10004, kDetailUnix = 18010, kSortName = 10010,
              kSortExt = 10011, kSortSize = 10012, kSortDate = 10013, kReverse = 10014, kFilesDirs = 2797,
              kDirsFiles = 2798, kMixed = 2799, kSortCase = 2800, kDirStructure = 2820, kSetDefault = 2821;
// Start parameter of DoModal that begins a new session.
constexpr int kNewSession = 4;
// The longest text read from a field, in characters.
constexpr size_t kFieldMax = 299;

// The template of dialog `id` of the language library behind `module`, laid out for this client
// (the library's tables give the controls, the client places them); false when the library has
// no such dialog.
bool dialogTemplate(HMODULE module, int id, std::vector<uint8_t> &out);
}  // namespace nqcfg

// An edit control that reports after every key release whether it holds text.
class NqEditImpl {
 public:
  NqEditImpl() = default;
  ~NqEditImpl() { Unsubclass(); }
  NqEditImpl(const NqEditImpl &) = delete;
  NqEditImpl &operator=(const NqEditImpl &) = delete;

  bool SubclassWindow(HWND edit);
  void Unsubclass();
  HWND Window() const { return hwnd_; }
  void SetNotify(HWND window, uint8_t id) {
    notify_ = window;
    notifyId_ = id;
  }

 private:
  static LRESULT Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
  HWND hwnd_ = nullptr;
  WNDPROC old_ = nullptr;
  HWND notify_ = nullptr;
  uint8_t notifyId_ = 0;
};

class NqDlgConfig;

// What the three pages share: the child window made from their template, the store of their
// section, the new-session flag and the placing at the first showing.
class NqDlgConfigPage {
 public:
  NqDlgConfigPage(NqDlgConfig &owner, const wchar_t *section, int templateId, int top, const wchar_t *name);
  virtual ~NqDlgConfigPage();
  NqDlgConfigPage(const NqDlgConfigPage &) = delete;
  NqDlgConfigPage &operator=(const NqDlgConfigPage &) = delete;

  // Reads the page's section from the session file into the page (nothing while the page holds a
  // new session's defaults); with show, the controls show the values.
  void LoadSettings(bool show);
  // Values to controls and controls to values.
  virtual void SetControls() = 0;
  virtual void GetControls() = 0;
  // GetControls, then the page's checks (a failure goes to the status bar and a message box,
  // and RefusedField names the control that holds the refused value).
  virtual bool Validate() = 0;
  int RefusedField() const { return refused_; }
  // The defaults of a new session; loading then leaves them alone until they are saved.
  virtual void Reset() = 0;
  void ResetModified() { newSession_ = false; }
  bool IsNewSession() const { return newSession_; }
  void Show();
  void Hide();
  void Close();
  bool Create(HMODULE module, HWND parent);
  HWND Window() const { return hwnd_; }
  NqOrvex_StorageIni &Store() { return store_; }

 protected:
  friend class NqDlgConfig;
  virtual void Take(const NqSessionSettings &loaded) = 0;
  virtual void OnInitDialog() {}
  virtual bool OnCommand(int /*id*/, int /*code*/) { return false; }
  HWND Item(int id) const;
  void SetText(int id, const std::wstring &text) const;
  std::wstring GetText(int id) const;
  bool Checked(int id) const;
  void Check(int id, bool on) const;

  NqDlgConfig &owner_;
  NqSessionSettings &s_;
  HWND hwnd_ = nullptr;
  NqOrvex_StorageIni store_;
  bool newSession_ = false;
  bool positionOnShow_ = true;
  int refused_ = 0;

 private:
  static INT_PTR Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
  int template_, top_;
  const wchar_t *name_;
};

class NqDlgConfigServer : public NqDlgConfigPage {
 public:
  explicit NqDlgConfigServer(NqDlgConfig &owner);
  ~NqDlgConfigServer() override;

  int GetProtocolKind() const { return s_.protocol; }
  const std::wstring &GetHostName() const { return s_.hostName; }
  const std::wstring &GetUserName() const { return s_.userName; }
  // The clear password.
  const std::wstring &GetPassword() const { return s_.password; }
  const std::wstring &GetSource() const { return s_.source; }
  const std::wstring &GetDestination() const { return s_.destination; }
  bool IsAnonymous() const { return s_.anonymous; }
  bool IsSourceRemote() const { return s_.sourceRemote; }
  bool IsDestinationRemote() const { return s_.destinationRemote; }
  bool IsTemporary() const { return s_.temporary; }

  void SetControls() override;
  void GetControls() override;
  bool Validate() override;
  void Reset() override;

 protected:
  void Take(const NqSessionSettings &loaded) override;
  void OnInitDialog() override;
  bool OnCommand(int id, int code) override;

 private:
  void ShowAnonymous(bool on);
  NqEditImpl host_;
  std::wstring savedUser_, savedPassword_;
};

class NqDlgConfigTransfer : public NqDlgConfigPage {
 public:
  explicit NqDlgConfigTransfer(NqDlgConfig &owner);

  void GetFirewallType(std::wstring &out) const { out = s_.firewallType; }
  const std::wstring &GetFirewallHost() const { return s_.fireHostName; }
  const std::wstring &GetFirewallUser() const { return s_.fireUserName; }
  const std::wstring &GetFirewallPassword() const { return s_.firePassword; }
  bool GetPromptDrag() const { return s_.promptDrag; }
  bool GetPromptTimeout() const { return s_.promptTimeout; }
  bool IsBinaryMode() const { return s_.binaryMode; }

  void SetControls() override;
  void GetControls() override;
  bool Validate() override;
  void Reset() override;

 protected:
  void Take(const NqSessionSettings &loaded) override;
  void OnInitDialog() override;
};

class NqDlgConfigViewSort : public NqDlgConfigPage {
 public:
  explicit NqDlgConfigViewSort(NqDlgConfig &owner);

  // Readers of the page's session file at the moment of the call; the page's values stay.
  void LoadDirStructure(std::wstring &text);
  int LoadSorting();
  bool LoadReverse();
  int LoadSortingExt();
  bool LoadDetailFileSize();
  bool LoadDetailFileDate();
  bool LoadDetailFileAttr();
  bool LoadDetailFileUnix();
  bool LoadSortCase();

  bool GetDetailFileSize() const { return s_.detailSize; }
  bool GetDetailFileDate() const { return s_.detailDate; }
  int GetSorting() const { return s_.sorting; }
  bool GetReverse() const { return s_.reverse; }
  int GetSortingExt() const { return s_.sortingExt; }
  const std::wstring &GetDirStructure() const { return s_.dirStructure; }

  void SetControls() override;
  void GetControls() override;
  bool Validate() override;
  void Reset() override;

 protected:
  void Take(const NqSessionSettings &loaded) override;
  bool OnCommand(int id, int code) override;

 private:
  NqSessionSettings read();
};

class NqDlgConfig {
 public:
  NqDlgConfig();
  ~NqDlgConfig();
  NqDlgConfig(const NqDlgConfig &) = delete;
  NqDlgConfig &operator=(const NqDlgConfig &) = delete;

  void SetResourceModule(HMODULE module) { module_ = module; }
  // 1 after OK, 2 after Cancel or Close, -1 when the dialog cannot be made. Start page 0, 1 or
  // 2 shows the current session on the Server, Transfer or View/Sort page; nqcfg::kNewSession
  // starts a new session on the Server page.
  INT_PTR DoModal(HMODULE module, HWND parent, int start);
  void SetSessionFile(const std::wstring &path);
  const std::wstring &GetSessionFileName() const { return session_; }
  const std::wstring &GetSessionDescription() const { return values_.description; }
  void LoadSession();
  // Writes the whole session to the session file; false when a value could not be written.
  bool SaveSession() { return SaveDescription(); }
  void ResetModified();
  bool IsTemporarySession() const { return server_.IsTemporary(); }
  NqDlgConfigServer &GetServerPage() { return server_; }
  NqDlgConfigTransfer &GetTransferPage() { return transfer_; }
  NqDlgConfigViewSort &GetViewSortPage() { return viewSort_; }
  // The dialog window while it runs (null otherwise).
  HWND Window() const { return hwnd_; }
  int CurrentPage() const { return current_; }

 private:
  friend class NqDlgConfigPage;
  static INT_PTR Proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
  bool OnInitDialog(int start);
  void SelectPage(int page, bool reload);
  void CreatePages();
  bool Validate();
  // Shows the page (-1: the dialog itself) that holds a refused value and gives its control the
  // focus with the text selected, so that what the user types next replaces it.
  void FocusRefused(int page, int id);
  void SetControls();
  void LoadDescription();
  bool SaveDescription();
  void OnPresence(bool hasText, LPARAM id);
  void CloseAll(INT_PTR result, bool status);
  void OnSave();
  NqDlgConfigPage *page(int index);

  NqSessionSettings values_;
  NqEditImpl description_;
  NqDlgConfigServer server_;
  NqDlgConfigTransfer transfer_;
  NqDlgConfigViewSort viewSort_;
  HWND hwnd_ = nullptr;
  HMODULE module_ = nullptr;
  int current_ = -1;
  int start_ = 0;
  std::wstring session_;
  NqOrvex_StorageIni store_;
  bool descriptionPresent_ = false, hostPresent_ = false;
};
