// Print queues and their spooled jobs. A queue is made from one registry sub-key; its jobs are a
// control file and a data file in the queue's spool folder, named by the job's number only
// ("cfA%03u", "dfA%03u"), so no text from the network ever becomes part of a path. One print
// thread per queue takes the jobs in arrival order and prints or forwards them.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exe/lpd/settings.h"
#include "platform/ipc/ipc.h"

namespace lpd {

inline constexpr int kMaxJobNumber = 999;
inline constexpr size_t kControlLineMax = 1024;
inline constexpr int kRetrySeconds = 20;

struct SpoolJob {
  int number = -1;
  // Control-file fields, each cut to its width.
  std::string A, C, D, H, J, N, P, Q;
  int64_t received = 0;  // seconds
  int64_t retry = 0;     // not printed before this time (0: no wait)
  uint32_t size = 0;     // byte count of the data file as announced
  // Tells one job from another in the list (numbers are reused once a job's files are gone).
  uint64_t serial = 0;
};

// Fills the field that the line's first letter selects (A C D H J N P Q), with the rest of the
// line cut to the field's width; other lines change nothing. The line has no line end.
void applyControlLine(SpoolJob &job, std::string_view line);
// Splits the operands of a status or removal request into items at runs of blanks and tells
// whether the job is selected: by user, host, A field or number. No items select every job.
std::vector<std::string> splitSelectors(std::string_view operands);
bool jobSelected(const SpoolJob &job, const std::vector<std::string> &items);

// Paths of a job's files in a spool folder.
std::string spoolPath(const std::string &dir, const char *prefix, int number);
inline std::string controlPath(const std::string &dir, int n) { return spoolPath(dir, "cfA", n); }
inline std::string dataPath(const std::string &dir, int n) { return spoolPath(dir, "dfA", n); }

// Reads a spooled control file back into a job for the queue `queueName`: nothing when the file
// belongs to another queue (its ">" line names another) or cannot be read.
std::optional<SpoolJob> restoreJob(const std::string &path, int number, const std::string &queueName);
// The same over the file's bytes (the parser the restore uses).
std::optional<SpoolJob> parseSpooledControl(std::string_view bytes, int number, const std::string &queueName);

class QueueList;

class PrintQueue {
 public:
  PrintQueue(std::string name, QueueList &owner);
  ~PrintQueue();  // stops and joins the print thread
  PrintQueue(const PrintQueue &) = delete;
  PrintQueue &operator=(const PrintQueue &) = delete;

  const std::string &name() const { return name_; }
  // Under the queue lock.
  QueueSettings settings() const;
  void setSettings(const QueueSettings &s);

  int countJobs(std::string_view operands) const;
  // Appends one table line per selected job while the text stays within `limit`.
  void getQueueStatus(std::string &out, size_t limit, std::string_view operands) const;
  // Removes the selected jobs and their files; appends "dequeueing %u\n" per job within `limit`.
  // With an owner, only jobs whose user is that owner (ignoring case) are removed.
  void removeJobs(std::string &out, size_t limit, std::string_view operands,
                  const std::optional<std::string> &owner = std::nullopt);
  // The lowest free number of the spool folder, with its control file made (">name\n"); -1 when
  // every number is taken or the file cannot be made.
  int newSpoolJob();
  void addJob(SpoolJob job);
  // Deletes the files of a job that is not in the list.
  void deleteJobFiles(const SpoolJob &job);
  // Jobs in the list, head first (a copy).
  std::vector<SpoolJob> jobs() const;

  // Print thread.
  void startPrinting();
  void stopPrinting();
  // The head job when one may print now, copied as the current job; nothing otherwise.
  std::optional<SpoolJob> nextJob();
  // After a job was handled: 0 removes it with its files, anything else moves it behind the
  // others for a retry in 20 s. A job that was removed meanwhile (a removal request) is left alone.
  void finishJob(const SpoolJob &job, int result);
  // Restores the jobs whose control files lie in the spool folder.
  void restoreSpooledJobs();

  // Set when the print thread is to stop; long waits of a job watch it.
  const plat::ipc::Event &stopEvent() const { return stop_; }
  // Held for the whole printing of a job.
  std::recursive_mutex &lock() const { return lock_; }

 private:
  void printLoop();
  void deleteFiles(const std::string &dir, int number);

  std::string name_;
  QueueList &owner_;
  mutable std::recursive_mutex lock_;
  QueueSettings settings_;
  std::list<SpoolJob> jobs_;
  std::optional<SpoolJob> current_;
  plat::ipc::Event stop_;
  std::thread thread_;
};

// Prints or forwards one job of the queue: 0 done, anything else try again later. Called on the
// queue's print thread.
int handleJob(PrintQueue &q, const SpoolJob &job);

class QueueList {
 public:
  QueueList() = default;
  ~QueueList();  // stops every print thread first
  // Adds a queue for every sub-key not listed yet (settings read, spooled jobs restored, print
  // thread started).
  void loadPrintQueues();
  // Re-reads the settings of every listed queue and adds new ones.
  void reloadPrintQueues();
  PrintQueue *findPrintQueue(std::string_view name);
  std::vector<PrintQueue *> queues();
  // Guards the choice of job numbers and the deletion of spool files, for every queue.
  std::mutex &spoolLock() { return spoolLock_; }
  uint64_t nextSerial() { return ++serial_; }

 private:
  std::mutex listLock_;
  std::mutex loadLock_;  // one loading or reloading at a time
  std::mutex spoolLock_;
  std::list<std::unique_ptr<PrintQueue>> queues_;
  std::atomic<uint64_t> serial_{0};
};

int64_t nowSeconds();

}  // namespace lpd
