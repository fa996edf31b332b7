// The data pump and its client over a damaged shared block: between the operations of both
// sides the input overwrites the counts and the flags word (as a faulty or hostile holder of the
// block could), and neither side may read or write outside its areas or wait without end.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "platform/ipc/ipc.h"
#include "te/tecontrol/control/connclient.h"
#include "zelcom/datapump.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zelfuzz::scratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  static const int kSizes[] = {16, 17, 64, 100};
  auto *server = new CDataPump();
  server->SetPumpSize(kSizes[in.pick(4)]);
  server->SetNames("fuzz");
  if (server->OpenIPC() != S_OK) {
    server->Release();
    return 0;
  }
  {
    auto client = std::make_unique<CDataPumpClient>(server);
    FUZZ_CHECK(client->OpenIPC() == 0, "client open");
    // A stop that is already set: a side that waits for room gives up at once.
    plat::ipc::Event stop = plat::ipc::Event::create(true, true);
    std::vector<BYTE> buf(512);
    int steps = 0;
    while (in.size() && steps++ < 64) {
      const uint8_t op = in.byte();
      switch (op % 8) {
        case 0: {  // damage a count or the flags
          uint32_t v = in.u16() | (static_cast<uint32_t>(in.u16()) << 16);
          std::memcpy(server->View() + 4 * (op / 8 % 3), &v, sizeof v);
          break;
        }
        case 1: {
          const std::string bytes = in.take(in.pick(200));
          server->WriteMemory(reinterpret_cast<const BYTE *>(bytes.data()), static_cast<int>(bytes.size()), &stop);
          break;
        }
        case 2: {
          int len = static_cast<int>(buf.size());
          server->ReadMemory(buf.data(), &len, nullptr);
          FUZZ_CHECK(len >= 0 && len <= static_cast<int>(buf.size()), "server read %d", len);
          break;
        }
        case 3: {
          int got = -7;
          const int cap = 1 + in.pick(static_cast<unsigned>(buf.size()));
          const int r = client->ReadMemory(buf.data(), cap, &got);
          FUZZ_CHECK(r <= cap, "client read %d into %d", r, cap);
          break;
        }
        case 4: {
          const std::string bytes = in.take(in.pick(200));
          // A client with no room waits (in steps) for the server to drain area B, as it must:
          // here the server runs on this thread, so it drains first, and a write that would
          // still find no room is not made.
          uint32_t countB = 0;
          std::memcpy(&countB, server->View() + zelcom::kOffCountB, sizeof countB);
          if (countB <= server->CapacityB() && countB + bytes.size() > server->CapacityB()) {
            int len = static_cast<int>(buf.size());
            server->ReadMemory(buf.data(), &len, nullptr);
            std::memcpy(&countB, server->View() + zelcom::kOffCountB, sizeof countB);
            if (countB <= server->CapacityB() && countB + bytes.size() > server->CapacityB()) break;
          }
          int written = 0;
          client->WriteMemory(reinterpret_cast<const BYTE *>(bytes.data()), static_cast<int>(bytes.size()), &written);
          break;
        }
        case 5:
          client->ReadChar(0);
          client->Available();
          break;
        case 6:
          if (op & 8) server->NotifyDisconnect();
          else if (op & 16) server->NotifyConnected();
          else server->NotifyBinaryMode();
          break;
        default:
          if (op & 8) client->FlushInput();
          else client->ClearSharedInput();
          break;
      }
    }
    client->CloseIPC();
  }
  server->CloseIPC();
  server->Release();
  return 0;
}
