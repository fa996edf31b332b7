/*
 * Moves bytes between the program and an SSH session held by a separate connection server, with
 * COM calls for control and a shared memory block for data. The constructor gets the connection
 * manager and a connection object; connecting sets the properties, attaches a data pump, maps its
 * block and polls until the server's flags say the session is up or closed. Reads then take from
 * the front of the inbound area and sends append to the outbound one, under the block's mutex.
 * Polling for bytes is also what turns the server's flags into connected_ and disconnected_, so
 * the link state only moves on when somebody polls or reads.
 */
#include "nqzelcom.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "nqtypes.h"
#include "platform/com/bstr.h"
#include "platform/dynlib.h"
#include "zelcom/datapump.h"
#include "zelcom/ids.h"

using plat::com::ComPtr;

namespace {

constexpr LONG kTypeSsh = 6;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Overwrites the characters before clearing, because clear alone would leave the old text in the
// buffer.
void wipe(std::wstring &s) {
  std::fill(s.begin(), s.end(), L'\0');
  s.clear();
}

}  // namespace

NqZelcom::NqZelcom() {
  guarded(L"NqZelcom::NqZelcom", [&] {
    // S_FALSE (COM already initialised on this thread) counts as success too and needs its own
    // CoUninitialize, so the destructor calls that exactly when this flag is set.
    comInit_ = SUCCEEDED(CoInitialize(nullptr));
    ComPtr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(CLSID_TConnectionManager, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.putVoid());
    // A class that COM cannot create by itself is loaded straight from the library in the install
    // folder.
    if (FAILED(hr))
      hr = plat::com::createFromLibrary(plat::installDir() + "/zelcom.so", CLSID_TConnectionManager, IID_IUnknown,
                                        unknown.putVoid());
    if (FAILED(hr) || !unknown) return;
    manager_ = unknown.as<ITConnectionManager>(IID_ITConnectionManager);
    createConnection();
  });
}

NqZelcom::NqZelcom(const std::wstring &host, const std::wstring &user, const std::wstring &password) : NqZelcom() {
  host_ = host;
  user_ = user;
  password_ = password;
}

NqZelcom::~NqZelcom() {
  guarded(L"NqZelcom::~NqZelcom", [&] {
    closeSharedMemory();
    releaseConnection();
    manager_.reset();
  });
  wipe(password_);
  // Comes last, since the interface pointers must be released while COM is still initialised.
  if (comInit_) CoUninitialize();
}

void NqZelcom::setPassword(const std::wstring &s) {
  wipe(password_);
  password_ = s;
}

// Does nothing without a manager, with a connection already in place, or when ISSSH answers
// anything but S_OK. The constructor calls it once and _connect calls it again after a Disconnect
// has released the object. connection_ and ssh_ are two interfaces of the same object.
void NqZelcom::createConnection() {
  if (!manager_ || connection_ || manager_->ISSSH() != S_OK) return;
  ComPtr<IUnknown> obj;
  if (FAILED(manager_->CreateNewConnection(kTypeSsh, obj.put())) || !obj) return;
  connection_ = obj.as<ITConnection>(IID_ITConnection);
  ssh_ = obj.as<ITSSH>(IID_ITSSH);
}

void NqZelcom::releaseConnection() {
  // Detach needs both pointers, so it runs before either is reset.
  if (pump_ && connection_) connection_->Detach(pump_.get());
  pump_.reset();
  ssh_.reset();
  connection_.reset();
}

void NqZelcom::SetPropInt(LONG property, LONG value) {
  if (connection_) connection_->SetPropInt(property, value);
}

void NqZelcom::SetPropString(LONG property, const std::wstring &value) {
  if (!connection_) return;
  std::string text = narrow(value);
  plat::com::BStr b(text);
  connection_->SetPropString(property, b.get());
  // The password passes through here as well, so the UTF-8 copy is overwritten after use.
  std::fill(text.begin(), text.end(), '\0');
}

bool NqZelcom::Connect(const std::wstring &host, const std::wstring &user, const std::wstring &password,
                       const plat::ipc::Event *stop, int &error, const std::wstring &command, int port) {
  // _connect reads the host, user and password from the members, so they are stored first. A
  // failure before the wait for the session leaves error as the caller passed it; callers preset
  // it and test the return value too.
  host_ = host;
  user_ = user;
  setPassword(password);
  bool ok = false;
  guarded(L"NqZelcom::Connect", [&] { ok = _connect(stop, error, command, port); });
  return ok;
}

bool NqZelcom::_connect(const plat::ipc::Event *stop, int &error, const std::wstring &command, int port) {
  if (connected_) Disconnect();
  // Disconnect leaves disconnected_ set, which would end the wait below at once.
  connected_ = disconnected_ = false;
  if (!connection_) createConnection();
  if (!connection_) return false;
  SetPropString(1507, L"");
  SetPropString(700, host_);
  SetPropString(1501, user_);
  SetPropString(1502, password_);
  SetPropInt(705, port);
  SetPropInt(1700, proxyType_);
  SetPropString(1500, L"");
  SetPropInt(1506, sshVersion_);
  SetPropInt(1503, cipher_);
  SetPropInt(1504, 9);
  if (!command.empty()) SetPropString(1505, command);
  ComPtr<IUnknown> unknown;
  if (FAILED(connection_->Attach(unknown.put())) || !unknown) return false;
  pump_ = unknown.as<IDataPump>(IID_IDataPump);
  openSharedMemory();
  // The server reports the session up or failed through the header; the stop event or the
  // link's own limit ends a wait that nothing answers (a host-key question, a silent host).
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectLimit_);
  while (!connected_ && !disconnected_ && !stopped(stop) && std::chrono::steady_clock::now() < end) {
    sleepMs(1);
    // The count is ignored: the call is made because it picks up the connected flag. While bytes
    // are waiting it leaves the closed flag alone, which is why that flag is then tested directly.
    BytesAvailable();
    // A session that failed leaves its text for the caller to read, ahead of the closed flag.
    if (!connected_ && view_ && closedFlagSet()) disconnected_ = true;
  }
  error = 0;
  LONG code = 0;
  if (connection_->GetLastError(&code) == S_OK) error = static_cast<int>(code);
  // A reported error fails the connect even if the session came up. A wait that ran out or was
  // stopped can fail with error still 0, so the code alone does not tell success.
  if (error != 0 || !connected_) {
    connected_ = false;
    disconnected_ = true;
  }
  return connected_;
}

// Returns 0 once the block is mapped, 255 when it already is or there is no pump, 252 for a size
// under 32 or a missing mutex or client event, 253 when the mapping cannot be opened and 254 when
// it is smaller than announced. view_ is set only after all these checks, so a non-null view_
// means the pointers derived from it are set as well.
int NqZelcom::openSharedMemory() {
  if (view_ || !pump_) return 255;
  BSTR name = nullptr;
  LONG size = 0;
  pump_->GetPipeName(&name);
  pump_->GetSharedSize(&size);
  std::string base = plat::com::bstrToUtf8(name);
  SysFreeString(name);
  if (base.size() > 1024) base.resize(1024);
  if (size < 32) return 252;
  mutex_ = plat::ipc::Mutex::open(base + zelcom::kMutexSuffix);
  inEvent_ = plat::ipc::Event::open(base + zelcom::kClientWroteSuffix);
  outEvent_ = plat::ipc::Event::open(base + zelcom::kClientDrainedSuffix);
  serverRead_ = plat::ipc::Event::open(base + zelcom::kServerDrainedSuffix);
  serverWrite_ = plat::ipc::Event::open(base + zelcom::kServerWroteSuffix);
  if (!mutex_ || !inEvent_ || !outEvent_) return 252;
  plat::ipc::MutexLock g(mutex_);
  mapping_ = plat::ipc::FileMapping::open(base);
  if (!mapping_) return 253;
  if (mapping_.size() < static_cast<size_t>(size) || !mapping_.data()) {
    mapping_.close();
    return 254;
  }
  view_ = mapping_.data();
  sharedSize_ = static_cast<uint32_t>(size);
  inSize_ = zelcom::capacityA(sharedSize_);
  outSize_ = zelcom::capacityB(sharedSize_);
  inCount_ = reinterpret_cast<uint32_t *>(view_ + zelcom::kOffCountA);
  outCount_ = reinterpret_cast<uint32_t *>(view_ + zelcom::kOffCountB);
  flags_ = reinterpret_cast<uint32_t *>(view_ + zelcom::kOffFlags);
  inArea_ = view_ + zelcom::kOffAreaA;
  outArea_ = view_ + zelcom::offsetAreaB(sharedSize_);
  return 0;
}

void NqZelcom::closeSharedMemory() {
  // The pointers are cleared and the mapping closed under the mutex, and the mutex itself can only
  // be closed after that.
  if (mutex_) mutex_.lock();
  view_ = inArea_ = outArea_ = nullptr;
  inCount_ = outCount_ = flags_ = nullptr;
  mapping_.close();
  if (mutex_) mutex_.unlock();
  mutex_.close();
  inEvent_.close();
  outEvent_.close();
  serverRead_.close();
  serverWrite_.close();
  sharedSize_ = inSize_ = outSize_ = 0;
}

void NqZelcom::Disconnect() {
  guarded(L"NqZelcom::Disconnect", [&] {
    // Must come before the block is closed, because WaitForSend polls through it.
    if (ssh_ && connected_) WaitForSend();
    closeSharedMemory();
    releaseConnection();
    connected_ = false;
    disconnected_ = true;
  });
}

int NqZelcom::BytesAvailable() {
  if (!pump_ || !sharedSize_ || !view_) return -1;
  plat::ipc::MutexLock g(mutex_);
  // The closed flag counts only once the inbound area is empty, so the last output of a session
  // can still be read. Taking the flag clears it: -1 is returned once, and later calls give 0
  // unless the server raises it again. Callers therefore test IsConnected as well.
  if ((*flags_ & zelcom::kFlagDisconnected) && *inCount_ == 0) {
    connected_ = false;
    disconnected_ = true;
    *flags_ &= ~zelcom::kFlagDisconnected;
    return -1;
  }
  const uint32_t n = std::min(*inCount_, inSize_);
  if (*flags_ & zelcom::kFlagConnected) {
    connected_ = true;
    *flags_ &= ~zelcom::kFlagConnected;
  }
  return static_cast<int>(n);
}

int NqZelcom::Read(void *buffer, int capacity, int &count) {
  count = 0;
  if (!view_ || !mutex_ || !buffer || capacity <= 0) return 0;
  plat::ipc::MutexLock g(mutex_);
  // The binary notice is given even while bytes wait; the closed and connected notices only when
  // none do. With each of them count stays 0 and the bytes stay in the block.
  if (*flags_ & zelcom::kFlagBinary) {
    *flags_ &= ~zelcom::kFlagBinary;
    return -3;
  }
  // A count beyond the area is the server's fault; never copy past the block.
  const uint32_t waiting = std::min(*inCount_, inSize_);
  if (waiting == 0) {
    if (*flags_ & zelcom::kFlagDisconnected) {
      connected_ = false;
      disconnected_ = true;
      *flags_ &= ~zelcom::kFlagDisconnected;
      return -1;
    }
    if (*flags_ & zelcom::kFlagConnected) {
      connected_ = true;
      *flags_ &= ~zelcom::kFlagConnected;
      return -2;
    }
    return 0;
  }
  // With 100 bytes waiting and a capacity of 40, 40 are copied out, the other 60 move to the front
  // of the area and the count becomes 60. The ranges can overlap, hence memmove.
  const uint32_t k = std::min(waiting, static_cast<uint32_t>(capacity));
  std::memcpy(buffer, inArea_, k);
  std::memmove(inArea_, inArea_ + k, waiting - k);
  *inCount_ = waiting - k;
  outEvent_.set();
  count = static_cast<int>(k);
  return count;
}

// Looks without clearing, so BytesAvailable can still report the close after the text is read. The
// caller checks view_ first.
bool NqZelcom::closedFlagSet() {
  plat::ipc::MutexLock g(mutex_);
  return (*flags_ & zelcom::kFlagDisconnected) != 0;
}

int NqZelcom::Send(const void *bytes, int length) {
  int result = -1;
  guarded(L"NqZelcom::Send", [&] {
    if (!outArea_ || !mutex_ || !connection_) return;
    if (!bytes || length <= 0 || static_cast<uint32_t>(length) > outSize_) {
      result = -3;
      return;
    }
    const uint32_t len = static_cast<uint32_t>(length);
    // The closed flag may already have been taken by a read: the link's own state and the
    // connection's threads tell as well, so no wait outlives the session.
    if (disconnected_ || connection_->IsActive() != S_OK) return;
    // Locked by hand rather than with MutexLock, because the mutex has to be free while waiting
    // for the server to make room.
    mutex_.lock();
    for (;;) {
      if ((*flags_ & zelcom::kFlagDisconnected) || connection_->IsActive() != S_OK) {
        mutex_.unlock();
        return;
      }
      // With an area of 4096 bytes, 4000 of them waiting and 200 to send, 4200 does not fit; the
      // loop waits until at most 3896 are left.
      if (std::min(*outCount_, outSize_) + len <= outSize_) break;
      mutex_.unlock();
      serverRead_.wait(1000);
      mutex_.lock();
    }
    const uint32_t waiting = std::min(*outCount_, outSize_);
    std::memcpy(outArea_ + waiting, bytes, len);
    *outCount_ = waiting + len;
    mutex_.unlock();
    inEvent_.set();
    // One write in flight: back only once the server took it (or the link closed).
    for (;;) {
      {
        plat::ipc::MutexLock g(mutex_);
        // Tested ahead of the closed flag, so bytes the server took just before closing still
        // count as sent.
        if (*outCount_ == 0) break;
        if (*flags_ & zelcom::kFlagDisconnected) return;
      }
      if (connection_->IsActive() != S_OK) return;
      // The one-second limit brings the loop back to test the flag and IsActive even if the event
      // is never set.
      serverRead_.wait(1000);
    }
    result = length;
  });
  return result;
}

// Gives the waiting byte count, 0 when the time ran out or -1 for a closed link. With 0 seconds it
// polls just once.
int NqZelcom::WaitForData(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int n = BytesAvailable();
  while (n == 0 && std::chrono::steady_clock::now() < end) {
    if (serverWrite_) serverWrite_.wait(1);
    else sleepMs(1);
    n = BytesAvailable();
  }
  return n;
}

void NqZelcom::WaitForSend() {
  if (!ssh_) return;
  for (int pass = 0; connected_; ++pass) {
    VARIANT_BOOL finished = VARIANT_TRUE;
    if (FAILED(ssh_->get_IsFinished(&finished)) || finished) break;
    // Polled so that connected_ can fall and end the loop if the session closes meanwhile.
    BytesAvailable();
    if (pass % 20 == 19) sleepMs(1);
  }
}

bool NqZelcom::Execute(const plat::ipc::Event *stop, int &error, const std::wstring &command, std::wstring &output,
                       int port) {
  output.clear();
  guarded(L"NqZelcom::Execute", [&] {
    // The result is not needed: after a failed connect the loop below does not run. The method
    // returns the link's state at the end, so a command whose session closed after its output
    // gives false.
    _connect(stop, error, command, port);
    std::string pending;  // a multibyte character split between two reads waits for its rest
    char buf[1024];
    while (connected_ && !disconnected_ && !stopped(stop)) {
      if (BytesAvailable() > 0) {
        int n = 0;
        Read(buf, 1023, n);
        pending.append(buf, static_cast<size_t>(std::max(n, 0)));
        size_t cut = pending.size();
        // Counts the continuation bytes at the end to find the last lead byte. If E2 82 of a
        // three-byte character has arrived, back is 1 and need is 3, so the cut moves back 2 bytes
        // and both wait for the next read.
        size_t back = 0;
        while (back < 4 && back < cut && (static_cast<unsigned char>(pending[cut - 1 - back]) & 0xC0) == 0x80) ++back;
        if (back < cut && static_cast<unsigned char>(pending[cut - 1 - back]) >= 0xC0) {
          const unsigned char lead = static_cast<unsigned char>(pending[cut - 1 - back]);
          const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
          if (back + 1 < need) cut -= back + 1;
        }
        output += widen(std::string_view(pending).substr(0, cut));
        pending.erase(0, cut);
      } else {
        if (serverWrite_) serverWrite_.wait(1);
        else sleepMs(1);
      }
    }
    if (!pending.empty()) output += widen(pending);
  });
  return connected_;
}

bool NqZelcom::AddLocalForward(int localPort, int remotePort) {
  LONG result = 0;
  guarded(L"NqZelcom::AddLocalForward", [&] {
    if (!ssh_) return;
    plat::com::BStr host("127.0.0.1");
    ssh_->AddForward(localPort, remotePort, host.get(), 0, &result);
  });
  return result != 0;
}

bool NqZelcom::RemoveLocalForward(int localPort, int remotePort) {
  LONG result = 0;
  guarded(L"NqZelcom::RemoveLocalForward", [&] {
    if (!ssh_) return;
    // Lets the pending output finish before the forward is taken down.
    WaitForSend();
    plat::com::BStr host("127.0.0.1");
    ssh_->RemoveForward(localPort, remotePort, host.get(), 0, &result);
  });
  return result != 0;
}
