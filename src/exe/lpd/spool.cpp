/*
 * Keeps each queue's job list in step with the control and data files in its spool folder and
 * drives the printing. A job gets its number by the creation of a control file, joins the list
 * through addJob, and is taken by the queue's print thread, which removes it when done or moves it
 * to the end for a retry. At start-up the control files are parsed back into jobs before the
 * thread runs. The queue lock guards list and settings, while one spool lock shared by the queues
 * guards numbers and file deletion; where both are held, the queue lock is taken first.
 */
#include "exe/lpd/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "exe/lpd/spoolfile.h"

namespace lpd {

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// Maps a control line's letter to the job member that receives it and the greatest length kept.
struct Field {
  char letter;
  size_t width;
  std::string SpoolJob::*member;
};
// Q is kept to 32 characters although its field is wider.
constexpr Field kFields[] = {
    {'A', 100, &SpoolJob::A}, {'C', 32, &SpoolJob::C}, {'D', 100, &SpoolJob::D}, {'H', 64, &SpoolJob::H},
    {'J', 100, &SpoolJob::J}, {'N', 132, &SpoolJob::N}, {'P', 32, &SpoolJob::P}, {'Q', 32, &SpoolJob::Q},
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The length test must come first, because std::equal reads as many characters from b as a has.
  // The casts matter since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void applyControlLine(SpoolJob &job, std::string_view line) {
  if (line.empty()) return;
  for (const Field &f : kFields) {
    if (line[0] != f.letter) continue;
    std::string_view rest = line.substr(1);
    // A later line with the same letter replaces the earlier value. Letters are matched exactly,
    // so "Pann" sets P to "ann" while "pann" changes nothing.
    job.*f.member = std::string(rest.substr(0, std::min(rest.size(), f.width)));
    return;
  }
}

std::vector<std::string> splitSelectors(std::string_view operands) {
  std::vector<std::string> items;
  if (operands.empty()) return items;
  size_t i = 0;
  for (;;) {
    size_t end = operands.find(' ', i);
    // Runs of blanks count as one separator: "ann  12" gives "ann" and "12".
    items.emplace_back(operands.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    if (end == std::string_view::npos) break;
    i = operands.find_first_not_of(' ', end);
    if (i == std::string_view::npos) {  // trailing blanks give one empty item
      items.emplace_back();
      break;
    }
  }
  return items;
}

bool jobSelected(const SpoolJob &job, const std::vector<std::string> &items) {
  if (items.empty()) return true;
  std::string number = std::to_string(job.number);
  for (const std::string &it : items)
    if (equalsIgnoringCase(it, job.P) || equalsIgnoringCase(it, job.H) || equalsIgnoringCase(it, job.A) ||
        it == number)
      return true;
  return false;
}

std::string spoolPath(const std::string &dir, const char *prefix, int number) {
  char name[16];
  // Numbers up to kMaxJobNumber fill exactly three digits, as 7 gives "cfA007", which is the name
  // form restoreSpooledJobs looks for.
  std::snprintf(name, sizeof name, "%s%03u", prefix, static_cast<unsigned>(number));
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::optional<SpoolJob> parseSpooledControl(std::string_view bytes, int number, const std::string &queueName) {
  SpoolJob job;
  job.number = number;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t end = bytes.find('\n', i);
    size_t stop = end == std::string_view::npos ? bytes.size() : end;
    // Only the first kControlLineMax bytes of a line are used; the next line still starts after
    // the line feed, so the cut-off rest is never read as a line of its own.
    std::string_view line = bytes.substr(i, std::min(stop - i, kControlLineMax));
    i = end == std::string_view::npos ? bytes.size() : end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                             line.back() == '\n' || line.back() == '\v' || line.back() == '\f'))
      line.remove_suffix(1);
    if (!line.empty() && line[0] == '>') {
      // Several queues may share one spool folder, and this line, written by newSpoolJob, tells
      // whose job the file is.
      if (!equalsIgnoringCase(line.substr(1), queueName)) return std::nullopt;
      continue;
    }
    applyControlLine(job, line);
  }
  return job;
}

std::optional<SpoolJob> restoreJob(const std::string &path, int number, const std::string &queueName) {
  std::string bytes;
  // A control file is small; one far larger than any client sends is not ours.
  if (!readSpoolFile(path, bytes, 1 << 20)) return std::nullopt;
  return parseSpooledControl(bytes, number, queueName);
}

PrintQueue::PrintQueue(std::string name, QueueList &owner) : name_(std::move(name)), owner_(owner) {}

PrintQueue::~PrintQueue() { stopPrinting(); }

QueueSettings PrintQueue::settings() const {
  std::lock_guard g(lock_);
  return settings_;
}

void PrintQueue::setSettings(const QueueSettings &s) {
  std::lock_guard g(lock_);
  settings_ = s;
}

int PrintQueue::countJobs(std::string_view operands) const {
  auto items = splitSelectors(operands);
  std::lock_guard g(lock_);
  return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [&](const SpoolJob &j) { return jobSelected(j, items); }));
}

void PrintQueue::getQueueStatus(std::string &out, size_t limit, std::string_view operands) const {
  auto items = splitSelectors(operands);
  std::lock_guard g(lock_);
  unsigned rank = 0;
  for (const SpoolJob &j : jobs_) {
    if (!jobSelected(j, items)) continue;
    // Ranks count the selected jobs, not list positions, and go on counting when a line does not
    // fit the limit.
    ++rank;
    std::string line = std::to_string(rank) + "\t" + j.P + "\t" + j.C + "\t" + std::to_string(j.number) + "\t" + j.N +
                       "\t" + std::to_string(j.size) + "\t" + j.D + "\n";
    if (out.size() + line.size() <= limit) out += line;
  }
}

void PrintQueue::deleteFiles(const std::string &dir, int number) {
  // Both files go under one hold of the spool lock. newSpoolJob looks only at the control file, so
  // without the lock it could give out the number while the old data file was still waiting to be
  // deleted.
  std::lock_guard s(owner_.spoolLock());
  ::unlink(controlPath(dir, number).c_str());
  ::unlink(dataPath(dir, number).c_str());
}

void PrintQueue::removeJobs(std::string &out, size_t limit, std::string_view operands,
                            const std::optional<std::string> &owner) {
  auto items = splitSelectors(operands);
  std::lock_guard g(lock_);
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (!jobSelected(*it, items) || (owner && !equalsIgnoringCase(*owner, it->P))) {
      ++it;
      continue;
    }
    deleteFiles(settings_.spoolDirectory, it->number);
    std::string line = "dequeueing " + std::to_string(it->number) + "\n";
    // The limit affects only the report; the job and its files are removed either way.
    if (out.size() + line.size() <= limit) out += line;
    it = jobs_.erase(it);
  }
}

int PrintQueue::newSpoolJob() {
  std::string dir;
  {
    // The folder is copied and the queue lock released before the spool lock is taken, which keeps
    // this thread from holding both.
    std::lock_guard g(lock_);
    dir = settings_.spoolDirectory;
  }
  std::lock_guard s(owner_.spoolLock());
  for (int n = 0; n <= kMaxJobNumber; ++n) {
    std::string path = controlPath(dir, n);
    struct stat st;
    // lstat also finds a symbolic link whose target is missing, so such a name counts as taken.
    // With 000 and 001 present, the result is 2.
    if (::lstat(path.c_str(), &st) == 0) continue;
    if (!createSpoolFile(path, ">" + name_ + "\n")) {
      if (errno == EEXIST) continue;  // another process took it between the test and the creation
      return -1;
    }
    return n;
  }
  return -1;
}

void PrintQueue::addJob(SpoolJob job) {
  std::lock_guard g(lock_);
  // Serials start at 1, so 0 marks a job that has none yet.
  if (job.serial == 0) job.serial = owner_.nextSerial();
  jobs_.push_back(std::move(job));
}

void PrintQueue::deleteJobFiles(const SpoolJob &job) {
  if (job.number < 0) return;
  deleteFiles(settings().spoolDirectory, job.number);
}

std::vector<SpoolJob> PrintQueue::jobs() const {
  std::lock_guard g(lock_);
  return {jobs_.begin(), jobs_.end()};
}

std::optional<SpoolJob> PrintQueue::nextJob() {
  std::lock_guard g(lock_);
  if (!(settings_.flags & kResume) || jobs_.empty()) return std::nullopt;
  SpoolJob &head = jobs_.front();
  if (head.retry != 0 && nowSeconds() < head.retry) {
    // A waiting head goes to the end so that it does not hold up the others; the next round of the
    // print loop looks at the new head.
    if (jobs_.size() > 1) jobs_.splice(jobs_.end(), jobs_, jobs_.begin());
    return std::nullopt;
  }
  // The caller gets a copy, so the list entry may be removed while the job is being handled.
  current_ = head;
  return current_;
}

void PrintQueue::finishJob(const SpoolJob &job, int result) {
  std::lock_guard g(lock_);
  current_.reset();
  // The job is found by its serial, not taken to be the head: a removal request may have taken
  // it (and a new job may carry its number) while it printed.
  auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const SpoolJob &j) { return j.serial == job.serial; });
  if (it == jobs_.end()) return;
  if (result == 0) {
    // The number is saved first because erasing the entry invalidates the iterator.
    int number = it->number;
    jobs_.erase(it);
    deleteFiles(settings_.spoolDirectory, number);
    return;
  }
  // Only this list entry carries the retry time, so nextJob passes the job over until 20 seconds
  // from now.
  it->retry = nowSeconds() + kRetrySeconds;
  jobs_.splice(jobs_.end(), jobs_, it);
}

void PrintQueue::restoreSpooledJobs() {
  std::string dir = settings().spoolDirectory;
  DIR *d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<int> numbers;
  while (dirent *e = ::readdir(d)) {
    std::string_view n(e->d_name);
    // Only the names this service gives: "cfA" and three digits.
    if (n.size() != 6 || n.substr(0, 3) != "cfA" || !std::isdigit(static_cast<unsigned char>(n[3])) ||
        !std::isdigit(static_cast<unsigned char>(n[4])) || !std::isdigit(static_cast<unsigned char>(n[5])))
      continue;
    numbers.push_back((n[3] - '0') * 100 + (n[4] - '0') * 10 + (n[5] - '0'));
  }
  ::closedir(d);
  // readdir promises no order, so the jobs are queued by ascending number; "cfA042" becomes 42.
  std::sort(numbers.begin(), numbers.end());
  for (int n : numbers)
    if (auto job = restoreJob(controlPath(dir, n), n, name_)) addJob(std::move(*job));
}

void PrintQueue::startPrinting() {
  // A second call while the thread exists does nothing; assigning to a joinable std::thread would
  // end the process.
  if (thread_.joinable()) return;
  stop_ = plat::ipc::Event::create(true, false);
  thread_ = std::thread([this] { printLoop(); });
}

void PrintQueue::stopPrinting() {
  if (!thread_.joinable()) return;
  // The event has to be set before the join, or the loop would never end. A job in progress is
  // waited for, which is why long waits inside a job watch stopEvent().
  stop_.set();
  thread_.join();
}

void PrintQueue::printLoop() {
  // The timed wait is both the stop test and the pause between looks at the list, so adding a job
  // needs no wake-up.
  while (!stop_.wait(10)) {
    auto job = nextJob();
    if (!job) continue;
    int result = handleJob(*this, *job);
    finishJob(*job, result);
  }
}

QueueList::~QueueList() {
  std::lock_guard g(listLock_);
  // The threads are joined while this object's locks and serial counter still exist, since
  // finishing a job uses the spool lock.
  for (auto &q : queues_) q->stopPrinting();
  queues_.clear();
}

PrintQueue *QueueList::findPrintQueue(std::string_view name) {
  std::lock_guard g(listLock_);
  // The returned pointer stays valid after the lock is released because queues are removed only by
  // the destructor.
  for (auto &q : queues_)
    if (q->name() == name) return q.get();
  return nullptr;
}

std::vector<PrintQueue *> QueueList::queues() {
  std::lock_guard g(listLock_);
  std::vector<PrintQueue *> v;
  for (auto &q : queues_) v.push_back(q.get());
  return v;
}

void QueueList::loadPrintQueues() {
  std::lock_guard load(loadLock_);
  for (const std::string &name : queueKeyNames()) {
    if (name.size() > kQueueNameMax || findPrintQueue(name)) continue;
    plat::HKEY key = openQueueKey(name);
    if (!key) continue;
    auto q = std::make_unique<PrintQueue>(name, *this);
    QueueSettings s;
    readQueueSettings(key, s);
    plat::RegCloseKey(key);
    q->setSettings(s);
    // Settings come first, as they name the folder to scan. Jobs are restored before the queue is
    // listed and its thread started, so nothing else can touch the list meanwhile.
    q->restoreSpooledJobs();
    // Kept because q is empty after the move into the list.
    PrintQueue *raw = q.get();
    {
      std::lock_guard g(listLock_);
      queues_.push_back(std::move(q));
    }
    raw->startPrinting();
  }
}

void QueueList::reloadPrintQueues() {
  {
    std::lock_guard load(loadLock_);
    for (const std::string &name : queueKeyNames()) {
    PrintQueue *q = findPrintQueue(name);
    if (!q) continue;
    plat::HKEY key = openQueueKey(name);
    if (!key) continue;
    // Held from reading the old settings to storing the new ones, so no other change slips in
    // between; settings() and setSettings() lock again, which the recursive mutex permits.
    std::lock_guard g(q->lock());
    QueueSettings s = q->settings();
    readQueueSettings(key, s);
    plat::RegCloseKey(key);
    q->setSettings(s);
    }
  }
  // Called after the block has released loadLock_, because loadPrintQueues takes that lock itself
  // and it is not recursive.
  loadPrintQueues();
}

}  // namespace lpd
