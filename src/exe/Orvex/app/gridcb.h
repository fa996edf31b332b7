// The grid callbacks: what a pane's grid asks for on its nodes (rename, delete, expand, transfer
// of dropped or pasted items, synchronise, local copy, end of a batch, progress, busy check)
// becomes a queued operation registered with a package's event sink, followed by the matching
// engine call with the same id. Nothing waits for the result; it comes back as engine events.
//
// The packages are held by weak references: a remote package that the event processor has
// removed after its disconnection is never reached again through a callback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nqids.h"
#include "nqpackage.h"
#include "supergridnode.h"

// Which way a file goes, for the destination path and the name clean-up.
enum class NqTransferWay { Download, Upload, LocalCopy };

// The destination of a file transfer into the target directory: the target itself over SCP,
// otherwise the target, a separator (unless it ends with one) and the source's file name. For a
// download the characters that file names may not hold are replaced by "_". False when nothing is
// to be done: no separator in the source path, an empty name, or a name that would step out of
// the target directory ("." or "..").
bool transferDestination(NqTransferWay way, int protocolKind, const std::wstring &targetDir,
                         const std::wstring &sourcePath, std::wstring &destination);

constexpr const wchar_t *kDropOnFileMessage = L"You may copy disk items to directories only. Please try again.";

class NqSG_CallbackBase {
 public:
  NqSG_CallbackBase() = default;
  virtual ~NqSG_CallbackBase() = default;
  NqSG_CallbackBase(const NqSG_CallbackBase &) = delete;
  NqSG_CallbackBase &operator=(const NqSG_CallbackBase &) = delete;

  virtual void OnExpand(CSuperGridNode *node) = 0;
  virtual void OnRename(CSuperGridNode *node, const std::wstring &newPath);
  virtual void OnDelete(CSuperGridNode *node);
  virtual void OnTransfer(CSuperGridNode *source, CSuperGridNode *target) = 0;
  virtual void OnSynchronize(CSuperGridNode *source, CSuperGridNode *target) = 0;
  virtual void OnCopy(CSuperGridNode *source, CSuperGridNode *target) = 0;
  virtual void OnTransactionMarker() = 0;
  virtual void OnStartProgress();
  virtual void OnSetProgress(uint32_t low, uint32_t high, int force);
  virtual bool IsOperationPending(uint32_t itemId);

  void SetPackage(const std::shared_ptr<NqFileXferObjPackage> &package) { package_ = package; }
  std::shared_ptr<NqFileXferObjPackage> GetPackage() const { return package_.lock(); }

 protected:
  virtual bool IsLocalSide() const = 0;
  // Registers the operation with the target package's event sink (the id avoids the own
  // package's id), then returns the id for the engine call.
  int Register(NqFileXferObjPackage &target, int type, bool local, const CSuperGridNode *source, bool withPath);
  // The transfer procedure shared by transfers, synchronisations and local copies.
  void Transfer(NqFileXferObjPackage &worker, CSuperGridNode *source, CSuperGridNode *target, NqTransferWay way,
                bool sync, int dirType, int fileType);

  NqUniqueId ids_;
  std::weak_ptr<NqFileXferObjPackage> package_;
};

class NqSG_CallbackLocal : public NqSG_CallbackBase {
 public:
  void OnExpand(CSuperGridNode *) override {}
  void OnTransfer(CSuperGridNode *source, CSuperGridNode *target) override;
  void OnSynchronize(CSuperGridNode *source, CSuperGridNode *target) override;
  void OnCopy(CSuperGridNode *source, CSuperGridNode *target) override;
  void OnTransactionMarker() override;

  void SetPartnerPackage(const std::shared_ptr<NqFileXferObjPackage> &package) { partner_ = package; }
  std::shared_ptr<NqFileXferObjPackage> GetPartnerPackage() const { return partner_.lock(); }

 protected:
  bool IsLocalSide() const override { return true; }

 private:
  std::weak_ptr<NqFileXferObjPackage> partner_;
};

class NqSG_CallbackRemote : public NqSG_CallbackBase {
 public:
  void OnExpand(CSuperGridNode *node) override;
  void OnTransfer(CSuperGridNode *source, CSuperGridNode *target) override;
  void OnSynchronize(CSuperGridNode *source, CSuperGridNode *target) override;
  // The remote pane offers no copy inside the host: nothing is asked for.
  void OnCopy(CSuperGridNode *, CSuperGridNode *) override {}
  void OnTransactionMarker() override;

 protected:
  bool IsLocalSide() const override { return false; }
};
