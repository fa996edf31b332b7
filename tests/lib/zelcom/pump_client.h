// The client end of a data pump for the tests and benchmarks: opens the pump's named objects
// by the name the pump reports and moves bytes by the block protocol (flags first, then data).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/ipc/ipc.h"
#include "zelcom/datapump.h"

namespace zeltest {

class PumpClient {
 public:
  // Opens the objects of the pump behind `pump` (an IUnknown of IDataPump).
  explicit PumpClient(IUnknown *pump) {
    IDataPump *dp = nullptr;
    if (!pump || FAILED(pump->QueryInterface(IID_IDataPump, reinterpret_cast<void **>(&dp)))) return;
    BSTR name = nullptr;
    LONG size = 0;
    dp->GetPipeName(&name);
    dp->GetSharedSize(&size);
    dp->Release();
    base_ = plat::com::bstrToUtf8(name);
    SysFreeString(name);
    size_ = static_cast<uint32_t>(size);
    map_ = plat::ipc::FileMapping::open(base_);
    mutex_ = plat::ipc::Mutex::open(base_ + zelcom::kMutexSuffix);
    in_ = plat::ipc::Event::open(base_ + zelcom::kClientWroteSuffix);
    out_ = plat::ipc::Event::open(base_ + zelcom::kClientDrainedSuffix);
    cread_ = plat::ipc::Event::open(base_ + zelcom::kServerDrainedSuffix);
    cwrite_ = plat::ipc::Event::open(base_ + zelcom::kServerWroteSuffix);
    if (map_) view_ = map_.data();
    capA_ = zelcom::capacityA(size_);
    capB_ = zelcom::capacityB(size_);
  }
  bool ok() const { return view_ && mutex_ && in_ && out_ && cread_ && cwrite_; }
  const std::string &name() const { return base_; }
  uint32_t sharedSize() const { return size_; }
  uint8_t *view() const { return view_; }

  uint32_t &countA() const { return *reinterpret_cast<uint32_t *>(view_ + zelcom::kOffCountA); }
  uint32_t &countB() const { return *reinterpret_cast<uint32_t *>(view_ + zelcom::kOffCountB); }
  uint32_t &flags() const { return *reinterpret_cast<uint32_t *>(view_ + zelcom::kOffFlags); }
  uint8_t *areaA() const { return view_ + zelcom::kOffAreaA; }
  uint8_t *areaB() const { return view_ + zelcom::offsetAreaB(size_); }

  // As the controls' client reads: the binary notice first, then -2 connected, then data while
  // no other notice waits, then -1 disconnected.
  int read(uint8_t *buf, int cap) {
    plat::ipc::MutexLock g(mutex_);
    uint32_t &f = flags();
    if (f & zelcom::kFlagBinary) {
      f &= ~zelcom::kFlagBinary;
      return -3;
    }
    // The connected notice comes before the data behind it, the disconnected one after the last
    // byte.
    if (f & zelcom::kFlagConnected) {
      f &= ~zelcom::kFlagConnected;
      return -2;
    }
    uint32_t n = countA();
    if (n > capA_) return -4;
    if (n != 0 && (f & ~zelcom::kFlagDisconnected) == 0) {
      uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(cap));
      std::memcpy(buf, areaA(), k);
      std::memmove(areaA(), areaA() + k, n - k);
      countA() = n - k;
      out_.set();
      return static_cast<int>(k);
    }
    if (f & zelcom::kFlagDisconnected) {
      f &= ~zelcom::kFlagDisconnected;
      return -1;
    }
    return 0;
  }

  // Waits up to ms for the server's signal.
  bool waitData(DWORD ms) { return cwrite_.wait(ms); }

  // Reads until `want` data bytes came (notices are collected in `notices`) or ms passed.
  std::vector<uint8_t> readData(size_t want, DWORD ms, std::vector<int> *notices = nullptr) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(1 << 16);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < want && std::chrono::steady_clock::now() < end) {
      int r = read(buf.data(), static_cast<int>(buf.size()));
      if (r > 0) {
        out.insert(out.end(), buf.begin(), buf.begin() + r);
      } else if (r < 0) {
        if (notices) notices->push_back(r);
      } else {
        waitData(50);
      }
    }
    return out;
  }

  // Waits up to ms for a notice; returns it, or 0.
  int waitNotice(DWORD ms, std::vector<uint8_t> *data = nullptr) {
    uint8_t buf[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int r = read(buf, sizeof buf);
      if (r < 0) return r;
      if (r > 0) {
        if (data) data->insert(data->end(), buf, buf + r);
        continue;
      }
      waitData(50);
    }
    return 0;
  }

  // Appends all bytes to area B, waiting for room; -1 when the disconnect flag is set.
  // Unsignalled, the server is not told of the last piece (signalWritten does it).
  int write(const uint8_t *data, size_t len, bool signal = true) {
    size_t done = 0;
    while (done < len) {
      mutex_.lock();
      if (flags() & zelcom::kFlagDisconnected) {
        flags() &= ~zelcom::kFlagDisconnected;
        mutex_.unlock();
        return -1;
      }
      uint32_t n = countB();
      uint32_t room = capB_ - n;
      uint32_t k = static_cast<uint32_t>(std::min<size_t>(room, len - done));
      std::memcpy(areaB() + n, data + done, k);
      countB() = n + k;
      done += k;
      mutex_.unlock();
      if (k && (signal || done < len)) in_.set();
      if (done < len) cread_.wait(1000);
    }
    return static_cast<int>(len);
  }
  void signalWritten() { in_.set(); }

 private:
  std::string base_;
  uint32_t size_ = 0;
  plat::ipc::FileMapping map_;
  plat::ipc::Mutex mutex_;
  plat::ipc::Event in_, out_, cread_, cwrite_;
  uint8_t *view_ = nullptr;
  uint32_t capA_ = 0, capB_ = 0;
};

}  // namespace zeltest
