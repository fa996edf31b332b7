// hllgate32's session table and mapping as processes of one user share them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/folders.h"
#include "platform/ipc/shared.h"
#include "winhllapi/hllgate.h"

namespace {

// Resolves hllgate32's exports at run time and drives one session table from more than one
// process. Gate looks the functions up by name, and the fixture holds one as a member, so a test
// gets freshly resolved pointers, or null ones if the library did not load. SetUpTestSuite points
// XDG_RUNTIME_DIR at a temporary directory before the first call into the library, and teardown
// unlinks the named mappings before that directory goes. The tests share the table, so the parent
// process unregisters what it registered.
struct Gate {
  void *lib = nullptr;
  decltype(&WinHLLAPIStartup) startup = nullptr;
  decltype(&HLLAPI_RegisterSession) reg = nullptr;
  decltype(&HLLAPI_UnregisterSession) unreg = nullptr;
  decltype(&HLLAPI_GetAvailSessions) avail = nullptr;
  decltype(&HLLAPI_SlotStride) stride = nullptr;
  decltype(&HLLAPI_MapSlot) map = nullptr;
  decltype(&HLLAPI_UnmapSlot) unmap = nullptr;
  Gate() {
    lib = dlopen((std::string(ZEL_BIN_DIR) + "/hllgate32.so").c_str(), RTLD_NOW);
    if (!lib) return;
    startup = reinterpret_cast<decltype(startup)>(dlsym(lib, "WinHLLAPIStartup"));
    reg = reinterpret_cast<decltype(reg)>(dlsym(lib, "HLLAPI_RegisterSession"));
    unreg = reinterpret_cast<decltype(unreg)>(dlsym(lib, "HLLAPI_UnregisterSession"));
    avail = reinterpret_cast<decltype(avail)>(dlsym(lib, "HLLAPI_GetAvailSessions"));
    stride = reinterpret_cast<decltype(stride)>(dlsym(lib, "HLLAPI_SlotStride"));
    map = reinterpret_cast<decltype(map)>(dlsym(lib, "HLLAPI_MapSlot"));
    unmap = reinterpret_cast<decltype(unmap)>(dlsym(lib, "HLLAPI_UnmapSlot"));
  }
};

class HllGate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/hllgateXXXXXX";
    dir_ = mkdtemp(tmpl);
    plat::setEnv("XDG_RUNTIME_DIR", dir_);
  }
  static void TearDownTestSuite() {
    plat::ipc::SharedMemory::unlink(HLLAPI_MAPPING_NAME);
    plat::ipc::SharedMemory::unlink("Norvane HLLAPI Sessions");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static std::string dir_;
  Gate g;
};
std::string HllGate::dir_;

void *W(uintptr_t v) { return reinterpret_cast<void *>(v); }

TEST_F(HllGate, StartupTableAndFreeNames) {
  ASSERT_NE(g.lib, nullptr) << dlerror();
  WHLLAPIDATA d{};
  EXPECT_EQ(g.startup(0x0201, &d), 0);
  EXPECT_EQ(d.wVersion, 0x0001);
  EXPECT_STREQ(d.szDescription, "Brelvon Plus emulator");
  EXPECT_EQ(g.startup(0x0001, &d), 0);  // a second start-up sets nothing up again
  // With a granularity of 65536 the mapping is 1,703,936 bytes and slot C starts at 131072.
  EXPECT_EQ(g.stride(), 65536u);
  plat::ipc::SharedMemory m = plat::ipc::SharedMemory::open(HLLAPI_MAPPING_NAME);
  ASSERT_TRUE(m);
  EXPECT_EQ(m.size(), 1703936u);
  // Index 2 is slot C. The byte is written through the slot's own view and read back through a
  // view of the whole mapping.
  uint8_t *c = g.map(2);
  ASSERT_NE(c, nullptr);
  c[0] = 0x5A;
  uint8_t *whole = m.mapView(0, m.size());
  EXPECT_EQ(whole[131072], 0x5A);
  plat::ipc::SharedMemory::unmapView(whole, m.size());
  g.unmap(c);
  EXPECT_EQ(g.map(26), nullptr);
  EXPECT_EQ(g.map(-1), nullptr);
  // Sessions A and C: the 24 other letters are free.
  EXPECT_EQ(g.reg(W(0x101), 'A', "FIRST"), 1);
  EXPECT_EQ(g.reg(W(0x103), 'c', nullptr), 1);
  char buf[26];
  int count = 0;
  g.avail(buf, &count);
  EXPECT_EQ(count, 24);
  EXPECT_EQ(std::string(buf, 3), "BDE");
  EXPECT_EQ(buf[23], 'Z');
  EXPECT_EQ(g.unreg(W(0x999)), -1);
  // Success is the slot's index, 2 for C and 0 for A, so 0 is no failure here; an unknown handle
  // gives -1.
  EXPECT_EQ(g.unreg(W(0x103)), 2);
  EXPECT_EQ(g.unreg(W(0x101)), 0);
  g.avail(buf, &count);
  EXPECT_EQ(count, 26);
}

TEST_F(HllGate, ANameOfAProcessThatEndedIsFreeAgain) {
  ASSERT_NE(g.lib, nullptr);
  WHLLAPIDATA d{};
  g.startup(1, &d);
  pid_t child = fork();
  if (child == 0) {
    Gate c;
    c.startup(1, &d);
    // _exit skips the exit handlers inherited from the test process and hands the result over as
    // the status.
    _exit(c.reg(W(0x222), 'K', "GONE") == 1 ? 0 : 1);  // ends without unregistering
  }
  int status = 0;
  // The wait has to come before the next registration: K is free only once its owner has ended.
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(g.reg(W(0x333), 'K', "HERE"), 1);
  // Letters are compared without case, so k is the K that 0x333 still holds; its index is 10.
  EXPECT_EQ(g.reg(W(0x444), 'k', "TWICE"), 0);
  EXPECT_EQ(g.unreg(W(0x333)), 10);
}

}  // namespace
