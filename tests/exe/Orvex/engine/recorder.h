/*
 * Turns each engine callback into test evidence: a line of text for an event, a text and code for
 * output, a full record for a found entry. Callbacks may come from a worker thread while the test
 * thread asks, so both sides go through one mutex, and the query methods return copies. A test
 * starts a command, waits with waitFor for the exact line that ends it, and then looks at the
 * other lines, entries and output. Every callback returns 0. The recorder must outlive the object
 * that reports to it.
 */
#pragma once
// An event sink for the engine tests: every event is written down as one line, in order, with
// the records of found entries kept aside; tests wait for a line with a generous bound.

#include <mutex>
#include <string>
#include <vector>

#include "nqtypes.h"
#include "support/wait.h"

// Kept beside the event line because that line holds only name and code, not size, dates or
// attributes. The kind is "dir", "file" or "link".
struct Found {
  std::wstring kind, name;
  NqFileInfo info;
  int code;
};

class Recorder : public NqFTCallback {
 public:
  // Reads as "fileStarted 4 source -> destination 300000 0": id, the two paths, size, code. Tests
  // compare whole lines, so a change to this format breaks their expected texts.
  int fileStarted(int id, const std::wstring &s, const std::wstring &d, int64_t size, int e) override {
    return add(L"fileStarted " + std::to_wstring(id) + L" " + s + L" -> " + d + L" " + std::to_wstring(size) + L" " +
               std::to_wstring(e));
  }
  int directoryFinished(int id, const std::wstring &p, int e) override {
    return add(L"directoryFinished " + std::to_wstring(id) + L" " + p + L" " + std::to_wstring(e));
  }
  int ibmListFilesFinished(int id, const std::vector<NqFileInfo> &l, int e) override {
    return add(L"ibmListFilesFinished " + std::to_wstring(id) + L" " + std::to_wstring(l.size()) + L" " +
               std::to_wstring(e));
  }
  int fileFinished(int id, const std::wstring &p, int e, int x) override {
    return add(L"fileFinished " + std::to_wstring(id) + L" " + p + L" " + std::to_wstring(e) + L" " +
               std::to_wstring(x));
  }
  // Progress reports are not added to the events, so they do not disturb tests that count or index
  // them; only the latest is kept.
  int fileStatus(int id, int64_t total, int64_t done, const std::wstring &p, int e) override {
    std::lock_guard<std::mutex> l(m_);
    lastStatus = std::to_wstring(id) + L" " + std::to_wstring(total) + L" " + std::to_wstring(done) + L" " + p +
                 L" " + std::to_wstring(e);
    return 0;
  }
  int directoryFound(int id, const std::wstring &n, const NqFileInfo &i, int e) override { return found(L"dir", id, n, i, e); }
  int fileFound(int id, const std::wstring &n, const NqFileInfo &i, int e) override { return found(L"file", id, n, i, e); }
  int linkFound(int id, const std::wstring &n, const NqFileInfo &i, int e) override { return found(L"link", id, n, i, e); }
  // Output has no command id and stays out of the events. Text and code are appended together, so
  // equal indexes belong together.
  int commandOutput(const std::wstring &t, int c) override {
    std::lock_guard<std::mutex> l(m_);
    outputs.push_back(t);
    outputCodes.push_back(c);
    return 0;
  }
  int commandFinished(int id, int c) override {
    return add(L"commandFinished " + std::to_wstring(id) + L" " + std::to_wstring(c));
  }
  int disconnected(int id, int c) override { return add(L"disconnected " + std::to_wstring(id) + L" " + std::to_wstring(c)); }
  int connected(int obj, int id, int c) override {
    return add(L"connected " + std::to_wstring(obj) + L" " + std::to_wstring(id) + L" " + std::to_wstring(c));
  }
  int currentDirectoryFound(int id, const std::wstring &p, int c) override {
    return add(L"currentDirectoryFound " + std::to_wstring(id) + L" " + p + L" " + std::to_wstring(c));
  }
  int transactionMarker(int id) override { return add(L"transactionMarker " + std::to_wstring(id)); }

  // Matches the complete line, including ids and codes; a part of a line is not found.
  bool has(const std::wstring &line) {
    std::lock_guard<std::mutex> l(m_);
    for (const auto &e : events)
      if (e == line) return true;
    return false;
  }
  // The lock is taken anew inside has for every look, so callbacks can add events between looks.
  // False means the time ran out.
  bool waitFor(const std::wstring &line, int ms = 60000) {
    return zeltest::waitUntil([&] { return has(line); }, ms);
  }
  std::vector<std::wstring> snapshot() {
    std::lock_guard<std::mutex> l(m_);
    return events;
  }
  std::vector<Found> foundEntries() {
    std::lock_guard<std::mutex> l(m_);
    return entries;
  }
  // Joins the pieces in order of arrival, so a search also finds text that was delivered in
  // several calls.
  std::wstring allOutput() {
    std::lock_guard<std::mutex> l(m_);
    std::wstring all;
    for (const auto &o : outputs) all += o;
    return all;
  }
  // Forgets what was recorded so far but leaves lastStatus as it is.
  void clear() {
    std::lock_guard<std::mutex> l(m_);
    events.clear();
    entries.clear();
    outputs.clear();
    outputCodes.clear();
  }

  // Code that reads these fields directly does not hold the lock; the methods above do.
  std::vector<std::wstring> events, outputs;
  std::vector<int> outputCodes;
  std::vector<Found> entries;
  std::wstring lastStatus;

 private:
  int add(const std::wstring &line) {
    std::lock_guard<std::mutex> l(m_);
    events.push_back(line);
    return 0;
  }
  int found(const wchar_t *kind, int id, const std::wstring &n, const NqFileInfo &i, int e) {
    std::lock_guard<std::mutex> l(m_);
    // Entry and line are added under one lock, so whoever sees the line also finds its entry.
    entries.push_back({kind, n, i, e});
    events.push_back(std::wstring(kind) + L"Found " + std::to_wstring(id) + L" " + n + L" " + std::to_wstring(e));
    return 0;
  }
  // Not recursive: a method that holds it must not call has, add or another method that locks.
  std::mutex m_;
};
