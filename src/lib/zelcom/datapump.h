// The data pump: the channel between one connection and one client. A named shared block holds
// two one-way byte queues and a flags word, guarded by a named mutex and four named auto-reset
// events:
//
//   offset 0   count A   bytes waiting in area A (server to client)
//   offset 4   count B   bytes waiting in area B (client to server)
//   offset 8   flags     0x1 disconnected, 0x2 connected, 0x4 binary mode
//   offset 12  reserved
//   offset 16  area A, (S - 16) / 2 bytes; then area B, the rest
//
// S = 8 N + 8 for pump size N, so each area holds 4 N - 4 bytes. Each queue's bytes always start
// at the start of its area. Every access to counts, areas and flags holds the mutex.
//
// Events: "inevent" the client appended to B; "outevent" the client took from A;
// "creadevent" the server took from B; "cwriteevent" the server appended to A or changed flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/ipc/ipc.h"
#include "zelcom/interfaces.h"

class CTConnection;

namespace zelcom {
// Layout of the pump block.
constexpr uint32_t kOffCountA = 0;
constexpr uint32_t kOffCountB = 4;
constexpr uint32_t kOffFlags = 8;
constexpr uint32_t kOffReserved = 12;
constexpr uint32_t kOffAreaA = 16;
constexpr uint32_t kFlagDisconnected = 0x1;
constexpr uint32_t kFlagConnected = 0x2;
constexpr uint32_t kFlagBinary = 0x4;
constexpr int kDefaultPumpSize = 0x20000;
// Pump sizes outside this range are refused: the areas must hold at least a few bytes, and
// the block (8 N + 8 bytes) must stay far below the 32-bit size limit.
constexpr int kMinPumpSize = 16;
constexpr int kMaxPumpSize = 0x1000000;

constexpr uint32_t sharedSize(uint32_t n) { return 8 * n + 8; }
constexpr uint32_t capacityA(uint32_t s) { return (s - 16) / 2; }
constexpr uint32_t capacityB(uint32_t s) { return s - 16 - capacityA(s); }
constexpr uint32_t offsetAreaB(uint32_t s) { return 16 + capacityA(s); }

// Suffixes of the named objects, appended to the pump's base name.
constexpr const char *kMutexSuffix = "mutex";
constexpr const char *kClientWroteSuffix = "inevent";
constexpr const char *kClientDrainedSuffix = "outevent";
constexpr const char *kServerDrainedSuffix = "creadevent";
constexpr const char *kServerWroteSuffix = "cwriteevent";
}  // namespace zelcom

class CDataPump final : public IDataPump {
 public:
  CDataPump();
  CDataPump(const CDataPump &) = delete;
  CDataPump &operator=(const CDataPump &) = delete;

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IDataPump
  HRESULT GetMemHandle(LONG *hMemory) override;
  HRESULT GetPipeName(BSTR *pPipeName) override;
  HRESULT RegisterThread(DWORD dwThreadID, DWORD nMsgType) override;
  HRESULT OpenIPC() override;
  HRESULT CloseIPC() override;
  HRESULT GetSharedSize(LONG *nSize) override;

  // Server side, used by the connection classes.
  void SetOwner(CTConnection *owner) { m_pOwner = owner; }
  CTConnection *Owner() const { return m_pOwner; }
  // Builds the base name "%x%x%s": process id, pump number, connection handle text.
  void SetNames(const std::string &handleText);
  void SetPumpSize(int n) { m_nPumpSize = n; }
  void SetProbeTimeout(int seconds) { m_nProbeTimeout = seconds; }
  int PumpSize() const { return m_nPumpSize; }
  const std::string &BaseName() const { return m_strBaseName; }

  // Appends host data to area A, waiting in 1,000 ms steps for room while the client drains.
  // Data larger than the area goes in area-sized chunks, each after the area emptied. Answers
  // the length written; -1 not open (or the block's count is damaged); -3 no data. When `stop`
  // fires while waiting for room, answers the bytes written so far.
  int WriteMemory(const BYTE *data, int length, const plat::ipc::Event *stop = nullptr);
  // Takes client data from area B. Waits for the wake event, "inevent" or the extra item (each
  // when given) up to `timeoutMs`. Answers 0 (*length bytes taken; 0 on time-out or wake),
  // 2 the extra item fired (*length unchanged), -1 not open, -2 the disconnect flag is set.
  int ReadMemory(BYTE *buffer, int *length, const plat::ipc::Event *wake, const plat::ipc::Waitable *extra,
                 DWORD timeoutMs);
  // ReadMemory in two steps, for a writer that takes the bytes under a lock of its own: waits
  // for "inevent" or the wake event up to `timeoutMs` (0 the client wrote, 1 woken or timed
  // out, -1 not open), then takes without waiting what area B holds (as ReadMemory answers).
  int WaitClientData(const plat::ipc::Event *wake, DWORD timeoutMs);
  int TakeClientData(BYTE *buffer, int *length);
  // The short form: a 1 ms poll.
  int ReadMemory(BYTE *buffer, int *length, const plat::ipc::Event *wake) {
    return ReadMemory(buffer, length, wake, nullptr, 1);
  }
  // A "connected" notice that the client has not taken yet goes with the disconnect: a client
  // that reads the disconnect first would otherwise take the stale "connected" after it.
  // The notices add up: a connected notice not yet taken stays in front of the data and the
  // disconnected notice, so a host that answers and closes at once still opened a session.
  void NotifyDisconnect() { SetFlag(zelcom::kFlagDisconnected); }
  void NotifyConnected() { SetFlag(zelcom::kFlagConnected); }
  void NotifyBinaryMode() { SetFlag(zelcom::kFlagBinary); }
  void SignalWrite();
  // Room left in area A. Only the connection's readers append, so under their lock the room
  // found here is still there for the write that follows (the client only takes bytes out).
  uint32_t RoomA();
  // Appends host data to area A only when all of it fits, never waiting (a reader on the
  // client's own thread, which the client would have to drain first). Answers the length
  // written, 0 no room, -1 not open, -3 no data.
  int WriteMemoryNow(const BYTE *data, int length);
  bool IsOpen() const { return m_pView != nullptr; }
  // The mapped block (tests look at its layout).
  uint8_t *View() const { return m_pView; }
  uint32_t CapacityA() const { return m_nCapacityA; }
  uint32_t CapacityB() const { return m_nCapacityB; }

 private:
  ~CDataPump();
  void SetFlag(uint32_t bit, uint32_t clear = 0);
  uint32_t &CountA() const { return *reinterpret_cast<uint32_t *>(m_pView + zelcom::kOffCountA); }
  uint32_t &CountB() const { return *reinterpret_cast<uint32_t *>(m_pView + zelcom::kOffCountB); }
  uint32_t &Flags() const { return *reinterpret_cast<uint32_t *>(m_pView + zelcom::kOffFlags); }
  // Waits for room in area A: false when `stop` fired (the mutex is then released).
  bool WaitForRoom(uint32_t needed, const plat::ipc::Event *stop);

  std::atomic<ULONG> m_nRef{1};
  CTConnection *m_pOwner = nullptr;
  std::string m_strBaseName;
  std::string m_strHandle;
  int m_nPumpSize = zelcom::kDefaultPumpSize;
  int m_nProbeTimeout = 10;
  DWORD m_dwThreadId = 0;
  DWORD m_nMsgType = 0;
  plat::ipc::FileMapping m_hMapping;
  uint8_t *m_pView = nullptr;
  plat::ipc::Mutex m_hMutex;
  plat::ipc::Event m_hInEvent, m_hOutEvent, m_hCReadEvent, m_hCWriteEvent;
  uint8_t *m_pAreaA = nullptr;
  uint8_t *m_pAreaB = nullptr;
  uint32_t m_nCapacityA = 0;
  uint32_t m_nCapacityB = 0;
};
