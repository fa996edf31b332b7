// The connection base: properties, pump sizes, the pump stack of file connections and the
// crash-report name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "session.h"
#include "support/wait.h"
#include "zelcom/fileconn.h"
#include "util/paths.h"
#include "zelcom/minidump.h"

using namespace zeltest;

namespace {

// Each test declares its TempFile before the Session that reads it, so the session is destroyed
// first and the file is removed only afterwards. The process id together with the counter keeps
// names apart between test processes running side by side and between files of one process.
struct TempFile {
  explicit TempFile(const std::vector<uint8_t> &bytes) {
    path = (std::filesystem::temp_directory_path() /
            ("zelcom-file-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
               .string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // whole file is on disk before a test hands its path to a connection.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::filesystem::remove(path); }
  std::string path;
  static inline int counter = 0;
};

// The generator is seeded by the caller, so a failing comparison comes back with the same bytes on
// the next run.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 g(seed);
  for (auto &b : v) b = static_cast<uint8_t>(g());
  return v;
}

TEST(ConnectionProperties, UnknownNumbersAndReadOnlyType) {
  Session s(OTTCP);
  plat::com::BStr text;
  // An unknown number reads as empty text with S_OK here, while the integer getter and both
  // setters refuse the same number with E_FAIL.
  ASSERT_EQ(s.conn->GetPropString(4242, text.put()), S_OK);
  EXPECT_EQ(text.utf8(), "");
  LONG v = 7;
  EXPECT_EQ(s.conn->GetPropInt(4242, &v), E_FAIL);
  EXPECT_EQ(s.conn->GetPropInt(PROP_CHAR_DELAY, nullptr), E_POINTER);
  EXPECT_EQ(s.conn->SetPropInt(4242, 1), E_FAIL);
  plat::com::BStr x("x");
  EXPECT_EQ(s.conn->SetPropString(4242, x.get()), E_FAIL);
  for (LONG id : {PROP_CHAR_DELAY, PROP_TAB_DELAY, PROP_LF_DELAY}) {
    EXPECT_EQ(s.setInt(id, id + 1), S_OK);
    EXPECT_EQ(s.conn->GetPropInt(id, &v), S_OK);
    EXPECT_EQ(v, id + 1);
  }
  // Pump sizes that cannot make a usable block are refused.
  EXPECT_EQ(s.setInt(PROP_PUMP_SIZE, 0), E_INVALIDARG);
  EXPECT_EQ(s.setInt(PROP_PUMP_SIZE, -5), E_INVALIDARG);
  EXPECT_EQ(s.setInt(PROP_PUMP_SIZE, 0x7FFFFFFF), E_INVALIDARG);
  EXPECT_EQ(s.conn->GetLastError(nullptr), E_POINTER);
  EXPECT_EQ(s.conn->GetPortableHandle(nullptr), E_POINTER);
  // The out pointer is valid and the session has not been attached, so E_POINTER here reports the
  // absent pump. The next test gets S_OK from the same call after attaching.
  IUnknown *p = nullptr;
  EXPECT_EQ(s.conn->GetDataPump(&p), E_POINTER);
}

TEST(ConnectionProperties, PumpSizeSetBeforeAttachSizesTheBlock) {
  TempFile f({1, 2, 3});
  Session s(OTFILE);
  s.setText(PROP_FILE_NAME, f.path);
  ASSERT_EQ(s.setInt(PROP_PUMP_SIZE, 1024), S_OK);
  ASSERT_EQ(s.attach(), S_OK);
  ComPtr<IDataPump> dp = s.pump.as<IDataPump>(IID_IDataPump);
  LONG size = 0;
  ASSERT_EQ(dp->GetSharedSize(&size), S_OK);
  EXPECT_EQ(size, 8200);
  ComPtr<IUnknown> current;
  EXPECT_EQ(s.conn->GetDataPump(current.put()), S_OK);
}

TEST(FileConnection, PlaysTheFileOnceInBlocksOfThePumpSize) {
  struct Case {
    size_t size;
    int n;
  };
  // The cases are a file of exactly two pump sizes, one far smaller than a single pump size, one
  // with a remainder (97 * 1024 = 99328, leaving 672 bytes), and an empty file.
  for (Case c : {Case{2048, 1024}, Case{10, 0x20000}, Case{100000, 1024}, Case{0, 1024}}) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> bytes = randomBytes(c.size, static_cast<unsigned>(c.size));
    TempFile f(bytes);
    Session s(OTFILE);
    s.setText(PROP_FILE_NAME, f.path);
    s.setInt(PROP_PUMP_SIZE, c.n);
    ASSERT_EQ(s.attach(), S_OK);
    std::vector<int> notices;
    std::vector<uint8_t> got = s.client->readData(bytes.size(), 30000, &notices);
    EXPECT_EQ(got, bytes);
    // The end of the file is silence: no disconnect notice, nothing more. Nothing can follow the
    // end of a file, so this is a short look.
    EXPECT_TRUE(s.client->readData(1, 200, &notices).empty());
    // One -2 is the only notice expected. A -1, which the failed start in the next test waits for,
    // must not appear when a file merely runs out.
    EXPECT_EQ(notices, std::vector<int>{-2});
    // Reaching the end of the file leaves the connection active; it takes Exit to make IsActive
    // fail.
    EXPECT_EQ(s.conn->IsActive(), S_OK);
    EXPECT_EQ(s.conn->Exit(), S_OK);
    EXPECT_EQ(s.conn->IsActive(), E_FAIL);
  }
}

TEST(FileConnection, AFileThatCannotBeOpenedFailsTheStart) {
  Session s(OTFILE);
  s.setText(PROP_FILE_NAME, "/nonexistent/zelcom/recording.bin");
  // Attach succeeds even though the file is missing. The failure arrives later as notice -1, and
  // the reason is then read through lastError.
  ASSERT_EQ(s.attach(), S_OK);
  EXPECT_EQ(s.client->waitNotice(30000), -1);
  EXPECT_EQ(s.lastError(), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(s.conn->IsActive(), E_FAIL);
}

TEST(FileConnection, StopEndsAReaderThatWaitsForAClientThatNeverReads) {
  // 200000 bytes are far more than the 8200-byte block that a pump size of 1024 gives, so the
  // reader cannot finish while the client takes nothing.
  std::vector<uint8_t> bytes = randomBytes(200000, 9);
  TempFile f(bytes);
  // Declared outside the inner block so that the time measured after it also covers the
  // destruction of the Session, not just the StopIOLoop call.
  std::chrono::steady_clock::time_point t0;
  {
    Session s(OTFILE);
    s.setText(PROP_FILE_NAME, f.path);
    s.setInt(PROP_PUMP_SIZE, 1024);
    ASSERT_EQ(s.attach(), S_OK);
    // The reader filled the pump and now waits for the client to take something.
    EXPECT_TRUE(zeltest::waitUntil([&] { return s.client->countA() != 0; }, 30000));
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.conn->StopIOLoop(), S_OK);
  }
  // Without the stop the reader would wait for ever: the bound is finite, and generous for a
  // loaded machine running the sanitizer build.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

// A connection whose connect throws, as a faulty transport would.
class ThrowingConnection final : public CTConnection {
 public:
  ThrowingConnection() : CTConnection(OTTCP) {}
  // The crash test below searches the dump for this text, so the two strings have to change
  // together.
  HRESULT Init() override { throw std::runtime_error("transport fault"); }
  HRESULT IsActive() override { return E_FAIL; }
};

TEST(CrashReport, AnExceptionOnAConnectionThreadIsReportedAndEndsTheSession) {
  // The test expects exactly one dump in this folder, so the process id in its name keeps the
  // dumps of a parallel run out of the count.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zelcom-dump-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Has to be set before Attach, because the connection fails on its own thread and the dump may
  // be written at any moment after that.
  setuserdir(dir.string().c_str());
  {
    auto conn = ComPtr<CTConnection>::adopt(new ThrowingConnection());
    ComPtr<IUnknown> pump;
    ASSERT_EQ(conn->Attach(pump.put()), S_OK);
    PumpClient client(pump.get());
    EXPECT_EQ(client.waitNotice(30000), -1);
    conn->Exit();
    conn->Detach(pump.get());
  }
  int dumps = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".dmp") continue;
    ++dumps;
    std::ifstream in(e.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("transport fault"), std::string::npos);
  }
  EXPECT_EQ(dumps, 1);
  setuserdir("");
  std::filesystem::remove_all(dir);
}

TEST(CrashReport, FileNameCarriesVersionTimeAndIds) {
  std::string name = zelcom::MiniDumpFileName("/u");
  // Time and ids change from run to run, so only their shape is checked: eight digits, six digits,
  // then two numbers of any length. regex_match has to cover the whole name, so extra text at
  // either end fails too.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(/u/v5\.0\.0-\d{8}-\d{6}-\d+-\d+\.dmp)"))) << name;
}

}  // namespace
