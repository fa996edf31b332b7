// Named objects that the parts of one process share by name: file mappings, mutexes and auto-
// or manual-reset events. Names are local to the process (every user of these objects lives in
// the process that creates them). An object lives while any handle to it is open; creating a
// name that exists opens the existing object and reports it through alreadyExisted().
//
// Events are eventfd descriptors, so a thread can wait on several events and sockets at once
// with waitAny(), and idle waits cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace plat::ipc {

constexpr DWORD kInfinite = 0xFFFFFFFF;
constexpr DWORD kWaitObject0 = 0;
constexpr DWORD kWaitTimeout = 258;
constexpr DWORD kWaitFailed = 0xFFFFFFFF;

struct EventState;
struct MutexState;
struct MappingState;

class Event {
 public:
  Event() = default;
  // An unnamed event, or a named one (an existing name opens that event; its reset mode and
  // state stay as they are).
  static Event create(bool manualReset, bool initialState, std::string_view name = {});
  // The named event, or an empty handle (lastError ERROR_FILE_NOT_FOUND).
  static Event open(std::string_view name);

  explicit operator bool() const { return s_ != nullptr; }
  bool alreadyExisted() const { return existed_; }
  // Setting an event that is set already costs nothing (no system call).
  void set() const;
  void reset() const;
  // Takes the signal (resets the event); true when it was set.
  bool take() const;
  // Waits for the signalled state; an auto-reset event is reset by the waiter that wins.
  // true when signalled within ms (kInfinite: without limit).
  bool wait(DWORD ms) const;
  bool manualReset() const;
  // The descriptor that polls readable while the event is signalled.
  int fd() const;
  void close() { s_.reset(); }
  bool sameAs(const Event &o) const { return s_ == o.s_; }

 private:
  std::shared_ptr<EventState> s_;
  bool existed_ = false;
  friend struct EventAccess;
};

// A mutex that its owning thread may take more than once (released as often as taken).
class Mutex {
 public:
  Mutex() = default;
  static Mutex create(std::string_view name, bool initiallyOwned);
  static Mutex open(std::string_view name);
  explicit operator bool() const { return s_ != nullptr; }
  bool alreadyExisted() const { return existed_; }
  // true when taken within ms (kInfinite: without limit).
  bool lock(DWORD ms = kInfinite) const;
  // false when the calling thread does not own it.
  bool unlock() const;
  void close() { s_.reset(); }

 private:
  std::shared_ptr<MutexState> s_;
  bool existed_ = false;
};

// Holds a Mutex for a scope.
class MutexLock {
 public:
  explicit MutexLock(const Mutex &m) : m_(m) { m_.lock(); }
  ~MutexLock() { m_.unlock(); }
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

 private:
  const Mutex &m_;
};

// A zero-filled, page-aligned memory block shared by name.
class FileMapping {
 public:
  FileMapping() = default;
  // Fails (empty handle, lastError ERROR_NOT_ENOUGH_MEMORY or ERROR_INVALID_PARAMETER) when
  // the size is 0 or the memory cannot be had. An existing name opens that block whatever
  // its size.
  static FileMapping create(std::string_view name, size_t size);
  static FileMapping open(std::string_view name);
  explicit operator bool() const { return s_ != nullptr; }
  bool alreadyExisted() const { return existed_; }
  uint8_t *data() const;
  size_t size() const;
  // A small number that names the mapping in this process (never a pointer).
  uint32_t handleValue() const;
  void close() { s_.reset(); }

 private:
  std::shared_ptr<MappingState> s_;
  bool existed_ = false;
};

// One thing to wait for: an event, or a descriptor (a socket) becoming readable or writable.
struct Waitable {
  static Waitable of(const Event &e) { return {&e, -1, false}; }
  static Waitable readable(int fd) { return {nullptr, fd, false}; }
  static Waitable writable(int fd) { return {nullptr, fd, true}; }
  // Readable, or a socket with urgent (out-of-band) data waiting.
  static Waitable readableOrUrgent(int fd) { return {nullptr, fd, false, true}; }
  const Event *event;
  int fd;
  bool forWrite;
  bool urgent = false;
};

// Waits until one of the items is ready and answers kWaitObject0 + its index (the lowest
// ready index wins), kWaitTimeout, or kWaitFailed (a bad item). An auto-reset event that is
// reported has been reset by this wait. Empty event handles are skipped.
DWORD waitAny(std::span<const Waitable> items, DWORD ms);

// The names the process's table holds now: one for each named object with an open handle.
size_t namedObjectCount();

}  // namespace plat::ipc
