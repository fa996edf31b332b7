// The status program's logic over the agent's real component classes and a real listener: the
// list of queues, who used a queue last, adding (and cancelling), renaming and removing queues,
// the administrator checks and the notification-area menu.
#include <gtest/gtest.h>
#include <signal.h>

#include "exe/lpd/agentcom.h"
#include "exe/lpd/listener.h"
#include "exe/lpd/status/statusctl.h"
#include "lpd_client.h"
#include "lpd_fixture.h"
#include "platform/com/com.h"
#include "platform/dynlib.h"
#include "platform/service/service.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/window.h"
#include "support/wait.h"

namespace {

using lpdstatus::QueueChoice;
using lpdstatus::StatusController;
using plat::com::ComPtr;

class FakeUi : public lpdstatus::Ui {
 public:
  // Caption and text are joined with a bar so that one comparison checks both, along with the
  // order of the messages.
  void message(const std::string &text, const std::string &caption) override { messages.push_back(caption + "|" + text); }
  // A fixed time makes the activity column and the panel texts predictable.
  std::string timeText() override { return "12:00:00"; }
  std::optional<QueueChoice> configure(IDispatch *, const std::string &title, bool isNew) override {
    titles.push_back(title + (isNew ? " (new)" : ""));
    return answer;
  }
  std::vector<std::string> messages, titles;
  // What the next configure call returns. Empty means the user cancelled; a value stays in force
  // for later calls until a test replaces it.
  std::optional<QueueChoice> answer;
};

class Status : public lpdtest::LpdFixture {
 protected:
  void SetUp() override {
    LpdFixture::SetUp();
    std::string error;
    // Static, so the library is loaded once and stays loaded across the tests of this process
    // while each test creates and releases its own agent object.
    static plat::Library lib = plat::loadLibraryFrom(ZEL_BIN_DIR, "ZelLPDAgent", &error);
    ASSERT_TRUE(lib) << error;
    // CoCreateInstance finds the class through its registration, so this has to come first.
    ASSERT_EQ(lib.function<DllRegisterServerFn>("DllRegisterServer")(), S_OK);
    ASSERT_EQ(CoCreateInstance(lpd::CLSID_LPDAgent, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, agent_.putVoid()),
              S_OK);
    // Answers the agent's message boxes so that no test waits for a person, and keeps the first
    // line of each text. Without a line break, find returns npos and substr keeps the whole text.
    // The lambda holds this fixture's address, which is why TearDown removes it.
    plat::setMessageBoxAnswerer([this](const plat::MessageBoxRequest &r) {
      agentBoxes_.push_back(r.text.substr(0, r.text.find('\n')));
      return 1;
    });
    port_ = lpdtest::freeTestPort();
    setServiceValue("Port", static_cast<DWORD>(port_));
    setServiceText("ListenAddress", "127.0.0.1");
  }
  void TearDown() override {
    // The agent and the listener go first, while the answerer and the base fixture's folders and
    // settings are still in place.
    agent_.reset();
    listener_.reset();
    plat::setMessageBoxAnswerer(nullptr);
    LpdFixture::TearDown();
  }
  // Starts the in-process service. A failing ASSERT in here leaves only this helper; the calling
  // test runs on with the failure recorded.
  void listen() {
    listener_ = std::make_unique<lpd::CLPDListener>();
    listener_->StartListening();
    ASSERT_TRUE(listener_->listening());
  }
  ComPtr<IDispatch> agent_;
  std::unique_ptr<lpd::CLPDListener> listener_;
  FakeUi ui_;
  std::vector<std::string> agentBoxes_;
  int port_ = -1;
};

TEST_F(Status, ListShowsPrintersAndDestinationsAndWhoUsedThem) {
  addQueue("lp", lpd::kEnable, "office");
  addQueue("fwd", lpd::kEnable | lpd::kRedirect);
  plat::HKEY k = lpd::openQueueKey("fwd");
  plat::RegCloseKey(k);
  plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, std::string(lpd::kServiceKey) + "\\fwd", 0, plat::KEY_ALL_ACCESS, &k);
  setString(k, "RemoteHost", "10.0.0.9");
  setString(k, "RemoteQueue", "far");
  plat::RegCloseKey(k);
  listen();
  StatusController c(agent_.get(), ui_);
  ASSERT_TRUE(c.start());
  ASSERT_EQ(c.rows().size(), 2u);
  // lp was added first and is listed first, although fwd sorts before it. A redirected queue shows
  // its remote queue and host joined by "@" where a local one shows its printer.
  EXPECT_EQ(c.rows()[0].alias, "lp");
  EXPECT_EQ(c.rows()[0].destination, "office");
  EXPECT_EQ(c.rows()[1].destination, "far@10.0.0.9");

  // A client's connection to lp updates its row and the panels.
  c.dataIsWaiting(1, "LP", "client:1021");
  EXPECT_EQ(c.rows()[0].requestFrom, "client:1021");
  EXPECT_EQ(c.rows()[0].lastActivity, "12:00:00");
  EXPECT_EQ(c.panel(0), "LP");
  EXPECT_EQ(c.panel(2), "Connect @ 12:00:00");
  c.dataIsWaiting(2, "lp", "client:1021");
  EXPECT_EQ(c.panel(2), "Disconnect @ 12:00:00");
  c.dataIsWaiting(7, "lp", "client:1021");
  EXPECT_EQ(c.panel(2), "Disconnect @ 12:00:00");
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(Status, WithoutAServiceTheProgramEnds) {
  StatusController c(agent_.get(), ui_);
  EXPECT_FALSE(c.start());
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"Norvane LPD Server|Unable to connect to server.  Exiting."});
}

TEST_F(Status, NewQueueCancelledLeavesNoKeyAndStoredOneIsReloaded) {
  addQueue("NewPrinter1", lpd::kEnable);
  listen();
  StatusController c(agent_.get(), ui_);
  ASSERT_TRUE(c.start());
  // No answer is set yet, so the dialog counts as cancelled and only the key that was there before
  // may remain.
  c.newQueue();  // cancelled
  EXPECT_EQ(ui_.titles, std::vector<std::string>{"Add New Printer (new)"});
  EXPECT_EQ(lpd::queueKeyNames(), std::vector<std::string>{"NewPrinter1"});

  QueueChoice q;
  q.name = "NewPrinter2";
  q.localPrinter = "office";
  q.pages = 4;
  q.allowJobs = q.resumePrinting = true;
  ui_.answer = q;
  c.newQueue();
  // The row is there as soon as newQueue returns, whereas the listener picks the queue up in its
  // own time and has to be polled.
  ASSERT_EQ(c.rows().size(), 2u);
  EXPECT_EQ(c.rows()[1].alias, "NewPrinter2");
  // The running service took the new queue on the reload request.
  ASSERT_TRUE(zeltest::waitUntil([&] { return listener_->queues().findPrintQueue("NewPrinter2") != nullptr; }, 30000));
  auto s = listener_->queues().findPrintQueue("NewPrinter2")->settings();
  EXPECT_EQ(s.flags, lpd::kEnable | lpd::kResume | lpd::kUseTempDir);
  // Four pages are stored as code 3. The temporary-folder flag checked above is set although the
  // test never chose it.
  EXPECT_EQ(s.pagesCode, 3);
  EXPECT_EQ(s.localPrinter, "office");
}

TEST_F(Status, RenameReplacesTheKeyAndRemoveTakesIt) {
  addQueue("old", lpd::kEnable);
  listen();
  StatusController c(agent_.get(), ui_);
  ASSERT_TRUE(c.start());
  QueueChoice q;
  q.name = "renamed";
  ui_.answer = q;
  // The queue is found ignoring case, and the title shows the stored spelling "old" rather than
  // the one passed in.
  c.changeQueue("OLD");
  EXPECT_EQ(ui_.titles, std::vector<std::string>{"Setup old"});
  EXPECT_EQ(lpd::queueKeyNames(), std::vector<std::string>{"renamed"});
  ASSERT_EQ(c.rows().size(), 1u);
  EXPECT_EQ(c.rows()[0].alias, "renamed");
  // A name that cannot be a queue's leaves the queue as it was.
  q.name = "bad\\name";
  ui_.answer = q;
  c.changeQueue("renamed");
  EXPECT_EQ(lpd::queueKeyNames(), std::vector<std::string>{"renamed"});
  c.removeQueue("renamed");
  EXPECT_TRUE(c.rows().empty());
  EXPECT_TRUE(lpd::queueKeyNames().empty());
}

TEST_F(Status, WithoutRegistryAccessEveryChangeIsRefused) {
  listen();
  StatusController c(agent_.get(), ui_);
  ASSERT_TRUE(c.start());
  // The machine registry's folder cannot be made: nothing can be written.
  lpdtest::writeFile((dir_ / "blocker").string(), "x");
  // The path leads through a regular file, so creating the folder fails for any user, root
  // included, which permission bits would not ensure. It is set only after start() so that the
  // controller is already connected.
  plat::setEnv("ZEL_MACHINE_REGISTRY_DIR", (dir_ / "blocker" / "machine").string());
  c.newQueue();
  // No queue "lp" exists here. The refusal still speaks of administrators, so the access check
  // comes before the lookup.
  c.changeQueue("lp");
  c.removeQueue("lp");
  EXPECT_FALSE(c.serviceToolbarAllowed());
  EXPECT_EQ(ui_.messages, (std::vector<std::string>{"ZelLPD|You must be an administrator to add new printers.",
                                                    "ZelLPD|Only administrators can change printer definitions.",
                                                    "ZelLPD|Only administrators can remove printers.",
                                                    "ZelLPD|You must be an administrator to perform these functions."}));
}

TEST_F(Status, TrayMenuFollowsTheServiceState) {
  StatusController c(agent_.get(), ui_);
  // No service at all: only Start, and it is the default.
  auto m = c.trayMenu(false);
  EXPECT_TRUE(m.start);
  EXPECT_FALSE(m.stop || m.pause || m.resume);
  EXPECT_TRUE(m.open);
  EXPECT_FALSE(m.hide);
  EXPECT_EQ(m.defaultItem, lpdstatus::MenuItem::Start);
}

}  // namespace

namespace {

TEST_F(Status, ConfigFormLoadsTheQueueAndFollowsTheClickRules) {
  addQueue("lp", lpd::kEnable | lpd::kDirectToPort | lpd::kLandscape | (2u << 11), "second");
  StatusController c(agent_.get(), ui_);
  plat::ctl::Variant p = lpdstatus::callMember(agent_.get(), "Item", {plat::ctl::Variant::fromText("lp")});
  ASSERT_NE(p.asDispatch(), nullptr);
  auto f = lpdstatus::loadConfigForm(p.asDispatch(), false, {"first", "Second"}, {"Sans", "Times New Roman"});
  EXPECT_EQ(f.choice.name, "lp");
  EXPECT_TRUE(f.choice.allowJobs);
  EXPECT_FALSE(f.choice.resumePrinting);
  EXPECT_EQ(f.printer, 1);  // the queue's printer, found ignoring case
  EXPECT_EQ(f.font, 1);     // its (default) font
  EXPECT_EQ(f.layout, 3);   // two pages, landscape
  // Bypassing the driver: the layout options are off, the line-end translation on.
  EXPECT_FALSE(f.wrap || f.borders || f.fontList || f.layouts);
  EXPECT_TRUE(f.crlf);
  EXPECT_FALSE(f.remoteBoxes);
  EXPECT_TRUE(f.textOptions);
  // Fields of the choice are changed directly, so applyRules has to run before the enabled states
  // match them again.
  f.choice.directToPort = false;
  f.choice.redirect = true;
  f.choice.useTempDir = false;
  f.applyRules();
  EXPECT_TRUE(f.wrap && f.layouts && f.remoteBoxes && f.path);
  EXPECT_FALSE(f.crlf || f.textOptions);
  // The layout index stands for pages and direction together: 0 is one page upright, 3 is two
  // pages landscape, 4 is four pages upright. result() turns the indexes back into values, so the
  // printer comes out in the list's spelling "Second".
  f.layout = 4;
  auto r = f.result();
  EXPECT_EQ(r.pages, 4);
  EXPECT_FALSE(r.landscape);
  EXPECT_EQ(r.localPrinter, "Second");
  EXPECT_EQ(r.fontName, "Times New Roman");

  // A new queue: allowed and resumed, upright single page, Landscape written false; without a
  // printer no font is offered.
  plat::ctl::Variant n = lpdstatus::callMember(agent_.get(), "AddPrinter", {plat::ctl::Variant::fromText("NewPrinter1")});
  // Set to true first so that the false read back from the agent's object below proves that
  // loading a new queue writes it.
  lpdstatus::putMember(n.asDispatch(), "Landscape", plat::ctl::Variant::fromBool(true));
  auto nf = lpdstatus::loadConfigForm(n.asDispatch(), true, {}, {"Sans"});
  EXPECT_TRUE(nf.choice.allowJobs && nf.choice.resumePrinting);
  EXPECT_EQ(nf.layout, 0);
  EXPECT_FALSE(lpdstatus::callMember(n.asDispatch(), "Landscape").asBool());
  EXPECT_TRUE(nf.fonts.empty());
  // -1 means nothing is selected, as both lists are empty here.
  EXPECT_EQ(nf.font, -1);
  EXPECT_EQ(nf.printer, -1);
}

}  // namespace

namespace {

TEST_F(Status, TrayMenuOfARunningAndAPausedService) {
  lpdtest::fs::create_directories(dir_ / "user");
  lpdtest::fs::create_directories(dir_ / "run");
  ::chmod((dir_ / "run").c_str(), 0700);
  // The service this test starts is stopped (by its pid) and the environment restored however
  // the test ends.
  struct Restore {
    // Saved when the object is created, so restore has to be declared before the variables are
    // changed.
    std::string config = plat::getEnv("XDG_CONFIG_HOME").value_or("");
    ~Restore() {
      plat::service::Status st;
      // The query has to come before the environment is put back, since the service was started
      // under the changed folders. The pid check matters because kill with 0 or a negative pid
      // signals a whole process group.
      if (plat::service::query(lpd::kServiceName, &st) == ERROR_SUCCESS && st.pid > 0) {
        ::kill(st.pid, SIGTERM);
        // Signal 0 sends nothing and only tests whether the process still exists.
        zeltest::waitUntil([&] { return ::kill(st.pid, 0) != 0; }, 30000);
      }
      plat::setEnv("XDG_CONFIG_HOME", config);
      plat::unsetEnv("XDG_RUNTIME_DIR");
    }
  } restore;
  plat::setEnv("XDG_CONFIG_HOME", (dir_ / "user").string());
  plat::setEnv("XDG_RUNTIME_DIR", (dir_ / "run").string());
  addQueue("lp", lpd::kEnable);
  std::string program = std::string(ZEL_BIN_DIR) + "/ZelLPD";
  // Only installs the service; the controller's start() below is what gets it running.
  ASSERT_EQ(std::system((program + " -Service >/dev/null 2>&1").c_str()), 0);
  StatusController c(agent_.get(), ui_);
  ASSERT_TRUE(c.start());  // starts the service
  auto m = c.trayMenu(true);
  EXPECT_FALSE(m.start);
  EXPECT_TRUE(m.stop && m.pause);
  EXPECT_FALSE(m.resume);
  EXPECT_TRUE(m.hide);
  EXPECT_FALSE(m.open);
  EXPECT_EQ(m.defaultItem, lpdstatus::MenuItem::Hide);
  c.pauseFromMenu();
  // Pausing, resuming and stopping take effect in another process after the call returns, so each
  // new state is awaited through the menu.
  ASSERT_TRUE(zeltest::waitUntil([&] { return c.trayMenu(false).resume; }, 30000));
  m = c.trayMenu(false);
  EXPECT_TRUE(m.stop && m.resume && m.open);
  EXPECT_FALSE(m.pause || m.start);
  EXPECT_EQ(m.defaultItem, lpdstatus::MenuItem::Open);
  c.resumeService();
  ASSERT_TRUE(zeltest::waitUntil([&] { return c.trayMenu(false).pause; }, 30000));
  c.stopService();
  // The rows are cleared by the call itself, before the service has necessarily stopped.
  EXPECT_TRUE(c.rows().empty());
  ASSERT_TRUE(zeltest::waitUntil([&] { return c.trayMenu(false).start; }, 30000));
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(agentBoxes_.empty()) << agentBoxes_.front();
}

}  // namespace
