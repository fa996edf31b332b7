// The event processor: one thread that turns the engine events queued on operations into changes
// of the two file panes, starts what a fresh connection needs (current directory, first listing,
// the IBM listing), asks about unknown host keys, re-enables the frame's connect toggle and
// removes a remote package after its disconnect.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nqids.h"
#include "nqpackage.h"
#include "nqpanes.h"
#include "platform/registry/registry.h"
#include "platform/types.h"

// The private message that re-enables the frame's connect toggle (WM_USER + 4).
constexpr UINT WM_TOGGLE_CONNECTION_ENABLE = 0x0400 + 4;

// The frame's packages: the local one first, then the remote ones. The frame adds on the window
// thread, the processor walks and removes on its own; the list is guarded and hands out shared
// references, so a package removed by one thread stays alive for another that still uses it.
class NqPackageList {
 public:
  void Add(std::shared_ptr<NqFileXferObjPackage> p);
  void Remove(const NqFileXferObjPackage *p);
  std::vector<std::shared_ptr<NqFileXferObjPackage>> Snapshot() const;
  std::shared_ptr<NqFileXferObjPackage> First() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::list<std::shared_ptr<NqFileXferObjPackage>> packages_;
};

// The host-key question: dialog 222 of the language library with the fingerprint.
class NqOrvex_RSA {
 public:
  virtual ~NqOrvex_RSA() = default;
  // 0: no matching host key was found; 1: the host key has changed.
  void SetForm(int form) { form_ = form; }
  int GetForm() const { return form_; }
  void SetFingerprint(const std::wstring &text) { fingerprint_ = text; }
  const std::wstring &GetFingerprint() const { return fingerprint_; }
  // The static text the dialog shows for its form.
  std::wstring QuestionText() const;
  // Shows the dialog modally from the module's template; IDOK (1) for Yes, IDCANCEL (2) for No.
  // Without a way to ask the user the answer is No: a key is never taken unconfirmed.
  virtual int DoModal(HMODULE module);

  using Asker = int (*)(NqOrvex_RSA &dialog, HMODULE module);
  // The windows install the real dialog; tests a stand-in.
  static void SetAsker(Asker asker);

 private:
  int form_ = 0;
  std::wstring fingerprint_;
};

// Reads a value of the host-key store into buffer: its size, 0 when missing, -1 when larger than
// the buffer (nothing read), -2 when the key cannot be opened.
int readRegistryBinary(const std::string &subKey, const std::string &name, plat::HKEY root, unsigned char *buffer,
                       int bufferSize);
// Writes a value, keeping the type of an existing one (binary, or text, for a new value).
void writeRegistryValue(const std::string &subKey, const std::string &name, const unsigned char *data, int size,
                        plat::HKEY root, bool binary);
constexpr const char *kHostKeysKey = "Software\\Norvane Software\\Hostkeys";

class NqOrvex_EventProcessor {
 public:
  using Poster = bool (*)(UINT msg, WPARAM wParam, LPARAM lParam, void *context);
  // Icon indexes of the system image list: the directory icon and a file name's icon.
  using IconLookup = int (*)(const std::wstring &extension);

  NqOrvex_EventProcessor();
  ~NqOrvex_EventProcessor();

  void SetPackageList(NqPackageList *list) { packages_ = list; }
  void SetLocalPane(NqDlgListViewBase *pane) { local_ = pane; }
  void SetRemotePane(NqDlgListViewBase *pane) { remote_ = pane; }
  // Where posted messages go (the frame posts them to its window).
  void SetMainWindow(Poster poster, void *context) {
    poster_ = poster;
    posterContext_ = context;
  }
  void SetIcons(int folderIcon, IconLookup fileIcon) {
    folderIcon_ = folderIcon;
    fileIcon_ = fileIcon;
  }
  NqOrvex_RSA &GetHostKeyDialog() { return rsa_; }

  void StartThread();
  bool IsThreadActive() const { return active_; }
  void SetStopFlag(bool on) { stop_ = on; }
  void Shutdown();
  void GetPackageIds(std::list<int> &ids);
  // One pass over all packages.
  void ProcessEvent();

 private:
  void EventProcessor();
  void dispatch(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void OnGetCurrentDirectory(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void OnDirGet(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void OnDirCreate(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void OnDelete(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void OnDirExpand(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void OnDirPut(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void OnRename(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void OnFileGet(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void OnFilePut(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void OnConnect(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void OnDisconnect(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void OnMakeDirectory(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void OnListIBMFiles(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void hostKeyQuestion(NqFileXferObjPackage &p, int kind, HMODULE module);
  // Starts the reconnect the host-key question asked for during the package's turn.
  void startReconnect(NqFileXferObjPackage &p);
  void connectResult(NqFileXferObjPackage &p, NqQueuedOperation &op);
  void FindLocalParentForDirectory(const NqOperationEvent &e);
  void FindLocalParentForFile(const NqOperationEvent &e);
  void AddRemoteDirectoryNode(const NqOperationEvent &e);
  void AddRemoteFileNode(const NqOperationEvent &e);
  NqPaneNode *remoteParentFor(const NqOperationEvent &e, std::wstring &newName);
  void fillColumns(NqDlgListViewBase *pane, NqPaneNode *node);
  void postToggle();
  NqFileXferObjPackage *first();

  NqPackageList *packages_ = nullptr;
  NqUniqueId ids_;
  NqDlgListViewBase *local_ = nullptr, *remote_ = nullptr;
  NqOrvex_RSA rsa_;
  int folderIcon_ = 0;
  IconLookup fileIcon_ = nullptr;
  NqPaneNode *remembered_ = nullptr;
  Poster poster_ = nullptr;
  void *posterContext_ = nullptr;
  std::thread thread_;
  std::atomic<bool> active_{false}, stop_{false};
  // A reconnect after a confirmed host key, started at the end of its package's turn.
  struct Reconnect {
    NqFileXferObjPackage *package;
    std::wstring file, host, user, password;
  };
  std::optional<Reconnect> reconnect_;
};
