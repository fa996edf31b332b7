// The controls library's DDE client over the local service channel, against a service that a
// thread of the test offers: ten conversations at most, execute, request, poke, advise data, and
// the Program Manager commands with their texts quoted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/platform/runtime_dir_fixture.h"
#include "platform/dde/dde.h"
#include "support/wait.h"
#include "winio/winio.h"

namespace {

using namespace plat::dde;

// A service of its own thread that records what it is sent.
class Service {
 public:
  // The thread starts in the constructor's body, when all members, including those declared after
  // thread_, are built. If registration fails, ready_ stays false and the wait runs out after 30
  // seconds, so each test asserts ready() before going on.
  explicit Service(std::string name) : name_(std::move(name)) {
    thread_ = std::thread([this] { run(); });
    zeltest::waitUntil([this] { return ready_.load(); }, 30000);
  }
  // The flag ends the loop in run(), and the join keeps the members alive until the thread has
  // stopped using them.
  ~Service() {
    stop_ = true;
    thread_.join();
  }
  // Returns a copy made under the lock, because the service thread may append while the test
  // reads.
  std::vector<std::string> executes() {
    std::lock_guard<std::mutex> l(mu_);
    return executes_;
  }
  std::vector<std::string> pokes() {
    std::lock_guard<std::mutex> l(mu_);
    return pokes_;
  }
  // The item is written before the atomic flag is raised, so the service thread sees the complete
  // text once it sees the flag. Wait for one item to be delivered before posting the next, since
  // post_ itself has no lock.
  void advise(const std::string &item) { post_ = item, postNow_ = true; }
  bool ready() const { return ready_; }

 private:
  void run() {
    // The Instance is created, dispatched and destroyed on this one thread. Its callback holds the
    // mutex throughout, which guards the two vectors against the test's reads.
    Instance inst([this](const Transaction &t) {
      Result r;
      std::lock_guard<std::mutex> l(mu_);
      switch (t.type) {
        case XTYP_CONNECT: r.value = 1; break;
        case XTYP_EXECUTE: executes_.push_back(t.data), r.value = DDE_FACK; break;
        case XTYP_POKE: pokes_.push_back(t.item + "=" + t.data), r.value = DDE_FACK; break;
        case XTYP_REQUEST:
          // For another item hasData stays false, which the client reports as a null pointer.
          if (t.item == "Groups") r.hasData = true, r.data = "Main\r\nTools\r\n";
          break;
        case XTYP_ADVSTART: r.value = 1; break;
        case XTYP_ADVREQ: r.hasData = true, r.data = "tick " + t.item; break;
        default: break;
      }
      return r;
    });
    ready_ = inst.registerService(name_) == DMLERR_NO_ERROR;
    while (!stop_) {
      // exchange reads and clears the flag in one step, so one advise() leads to one post.
      if (postNow_.exchange(false)) inst.postAdvise("PROGMAN", post_);
      inst.dispatch(20);
    }
  }
  std::string name_, post_;
  std::thread thread_;
  std::atomic<bool> ready_{false}, stop_{false}, postNow_{false};
  std::mutex mu_;
  std::vector<std::string> executes_, pokes_;
};

class WinioDde : public RuntimeDirTest {};

TEST_F(WinioDde, TenConversationsAtMostAndAFailedConnectIsTraced) {
  EXPECT_EQ(DDEOpen("no-slash"), -1);
  EXPECT_EQ(DDEOpen("NOSUCHSERVICE/topic"), -1);
  EXPECT_EQ(DDELastError(), DMLERR_NO_CONV_ESTABLISHED);
  Service svc("PROGMAN");
  ASSERT_TRUE(svc.ready());
  std::vector<int> slots;
  // Slots are given out from the lowest free number, so ten opens return 0 to 9.
  for (int i = 0; i < 10; ++i) slots.push_back(DDEOpen("PROGMAN/PROGMAN"));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(slots[static_cast<size_t>(i)], i);
  EXPECT_EQ(DDEOpen("PROGMAN/PROGMAN"), -1);  // an eleventh while ten are open
  EXPECT_TRUE(DDEConversation(3));
  EXPECT_EQ(DDEClose(3), 0);
  EXPECT_EQ(DDEConversation(3), nullptr);
  EXPECT_EQ(DDEExecute(3, "x", 1), -1);  // a free slot fails
  EXPECT_EQ(DDEOpen("PROGMAN/PROGMAN"), 3);  // the first free slot again
  // The slots belong to the library and not to this fixture, so they are freed for the tests that
  // follow.
  for (int s = 0; s < 10; ++s) DDEClose(s);
  for (int s : {-1, 10}) EXPECT_EQ(DDEClose(s), -1);
}

TEST_F(WinioDde, TransactionsAndAdviseData) {
  Service svc("PROGMAN");
  ASSERT_TRUE(svc.ready());
  // The service registered itself as "PROGMAN"; the lower-case name must find it too.
  int s = DDEOpen("progman/PROGMAN");
  ASSERT_GE(s, 0);
  // The length 8 is the seven characters and the closing zero byte, which the service receives as
  // part of the data.
  EXPECT_EQ(DDEExecute(s, "[Run()]", 8), 8);
  EXPECT_EQ(DDEPoke(s, "item", "value", 5), 5);
  char *groups = DDERequest(s, "Groups");
  ASSERT_TRUE(groups);
  EXPECT_STREQ(groups, "Main\r\nTools\r\n");
  DDEFree(groups);
  EXPECT_EQ(DDERequest(s, "Unknown"), nullptr);
  ASSERT_EQ(svc.executes().size(), 1u);
  EXPECT_EQ(svc.executes()[0], std::string("[Run()]", 8));
  EXPECT_EQ(svc.pokes(), (std::vector<std::string>{"item=value"}));

  // The advise callback is a lambda without captures, so what it collects has to be static;
  // clearing it lets the test run repeatedly in one process.
  static std::vector<std::string> got;
  got.clear();
  ASSERT_EQ(DDEAdvise(s, "clock", [](const char *item, const char *text, int len, intptr_t user) {
    got.push_back(std::string(item) + ":" + std::string(text, static_cast<size_t>(len)) + ":" + std::to_string(user));
  }, 42), 0);
  // The service thread posts the item, is asked for its data, and answers "tick clock"; the client
  // then hands that to the callback together with the user value 42.
  svc.advise("clock");
  // Delivery needs this thread to pump, so the loop pumps in short turns, 500 at most, until
  // something arrives.
  for (int i = 0; i < 500 && got.empty(); ++i) DDEPump(20);
  EXPECT_EQ(got, (std::vector<std::string>{"clock:tick clock:42"}));
  EXPECT_EQ(DDEUnadvise(s, "clock"), 0);
  EXPECT_EQ(DDEClose(s), 0);
}

TEST_F(WinioDde, ProgramManagerCommandsArriveQuoted) {
  EXPECT_EQ(ProgmanExecute("[ShowGroup(x,1)]"), -1);  // no service: fails as a failed open does
  EXPECT_EQ(ProgmanGroups(), nullptr);
  Service svc("PROGMAN");
  ASSERT_TRUE(svc.ready());
  // Quotes inside a text are doubled while brackets stay as they are. The icon path is the command
  // without its arguments, and the working directory is that path without the file name.
  EXPECT_EQ(ProgmanAddItem("My \"Group\"]", "Item [x]", "C:\\bin\\tool.exe /q", nullptr, nullptr, 2), 0);
  ASSERT_EQ(svc.executes().size(), 1u);
  std::string sent = svc.executes()[0];
  EXPECT_EQ(sent.back(), '\0');  // the closing zero byte goes too
  sent.pop_back();
  EXPECT_EQ(sent,
            "[ShowGroup(\"My \"\"Group\"\"]\",2)]\n[ShowGroup(\"My \"\"Group\"\"]\",1)]\n"
            "[AddItem(\"C:\\bin\\tool.exe /q\",\"Item [x]\",\"C:\\bin\\tool.exe\",2,-1,-1,\"C:\\bin\")]");
  char *groups = ProgmanGroups();
  ASSERT_TRUE(groups);
  EXPECT_STREQ(groups, "Main\r\nTools\r\n");
  DDEFree(groups);
}

}  // namespace
