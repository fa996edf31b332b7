/*
 * Registers, removes or runs the print service, as the command line asks. A run goes through
 * runLoop, which makes a listener through COM, serves the class to other programs from a second
 * thread and then handles queued messages until told to quit. Service controls, signals, the
 * listener's restart requests and the module unlock handler all reach that loop through post, so
 * the service's own listener is driven from one thread. service_ decides whether states go to the
 * service manager and log lines to syslog, so main settles it before runLoop.
 */
#include "exe/lpd/module.h"

#include <pthread.h>
#include <signal.h>
#include <syslog.h>

#include <poll.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "exe/lpd/listenercom.h"
#include "platform/com/classreg.h"
#include "platform/com/com.h"
#include "platform/ctl/variant.h"
#include "platform/guid.h"
#include "platform/ipc/ipc.h"
#include "platform/localserver/localserver.h"
#include "platform/service/service.h"
#include "platform/thread.h"

namespace lpd {

namespace svc = plat::service;
using plat::com::ClassRegistry;

namespace {

bool equalsIgnoringCase(const std::string &a, const char *b) {
  // Equal lengths are checked first, which keeps the loop inside both strings. The casts matter
  // because tolower is undefined for negative char values.
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string appIdKey() { return std::string("AppID\\") + kAppId; }

constexpr const char *kTypeLib = "{1B9232CB-30AB-4AFD-90ED-AD6F0E1271C5}";
constexpr const char *kProgId = "ZelLPD.LPD.1";
constexpr const char *kIndependentProgId = "ZelLPD.LPD";
constexpr const char *kClassDescription = "LPD Class";

std::string classKey() { return "CLSID\\" + plat::formatGuid(CLSID_LPDListener); }

// The listener class: its program identifiers and its class key naming this program as the
// local server that makes its objects.
bool registerClass(const std::string &programPath) {
  std::string clsid = plat::formatGuid(CLSID_LPDListener);
  std::string k = classKey();
  // Each step runs only while ok is true, so the first failure skips the remaining ones. Keys
  // written before it stay in place.
  bool ok = true;
  for (const char *progId : {kProgId, kIndependentProgId}) {
    std::string p = progId;
    ok = ok && ClassRegistry::createKey(p + "\\CLSID") && ClassRegistry::setValue(p, "", kClassDescription) &&
         ClassRegistry::setValue(p + "\\CLSID", "", clsid);
  }
  ok = ok && ClassRegistry::createKey(std::string(kIndependentProgId) + "\\CurVer") &&
       ClassRegistry::setValue(std::string(kIndependentProgId) + "\\CurVer", "", kProgId);
  for (const char *sub : {"ProgID", "VersionIndependentProgID", "Programmable", "LocalServer32", "TypeLib"})
    ok = ok && ClassRegistry::createKey(k + "\\" + sub);
  return ok && ClassRegistry::setValue(k, "", kClassDescription) && ClassRegistry::setValue(k, "AppID", kAppId) &&
         ClassRegistry::setValue(k + "\\ProgID", "", kProgId) &&
         ClassRegistry::setValue(k + "\\VersionIndependentProgID", "", kIndependentProgId) &&
         ClassRegistry::setValue(k + "\\LocalServer32", "", programPath) &&
         ClassRegistry::setValue(k + "\\TypeLib", "", kTypeLib);
}

void unregisterClass() {
  ClassRegistry::deleteTree(classKey());
  ClassRegistry::deleteTree(kProgId);
  ClassRegistry::deleteTree(kIndependentProgId);
}

// Serves the listener class to the user's other programs on a thread of its own (the listener
// is made for calls from any thread), from start() until the object ends. Their objects go when
// their connections close, at the latest with this object.
class ClassServer {
 public:
  ClassServer() : stop_(plat::ipc::Event::create(true, false)) {}
  ~ClassServer() {
    // The thread uses server_ and stop_, so it has to end before the members are destroyed. After
    // a failed start there is no thread to join.
    stop_.set();
    if (thread_.joinable()) thread_.join();
  }
  bool start() {
    if (!server_.listen(CLSID_LPDListener, ListenerFactory(true))) return false;
    thread_ = std::thread([this] {
      for (;;) {
        // The list is rebuilt each round because dispatch can open or close connections. The stop
        // event stays at index 0, where it is tested before any dispatch. After an interrupted
        // poll the revents are still 0, so the loop simply goes round again.
        std::vector<pollfd> p{{stop_.fd(), POLLIN, 0}};
        for (int fd : server_.descriptors()) p.push_back({fd, POLLIN, 0});
        if (::poll(p.data(), p.size(), -1) < 0 && errno != EINTR) break;
        if (p[0].revents) break;
        server_.dispatch(0);
      }
    });
    return true;
  }

 private:
  plat::localserver::LocalServer server_;
  plat::ipc::Event stop_;
  std::thread thread_;
};

// A listener through the component model that takes its restart requests from this thread.
plat::com::ComPtr<IDispatch> makeListener(unsigned thread) {
  plat::com::ComPtr<IDispatch> l;
  // runLoop registers the uncounted factory before calling this, so the service's own listener
  // does not add to the module's lock count. A null result covers both a failed creation and a
  // failed thread id; in the second case the new object is released on return.
  if (FAILED(CoCreateInstance(CLSID_LPDListener, nullptr, CLSCTX_ALL, IID_ILPDListener, l.putVoid())) || !l)
    return nullptr;
  plat::ctl::Variant id = plat::ctl::Variant::fromLong(static_cast<LONG>(thread));
  if (FAILED(plat::ctl::invokeMember(l.get(), kListenerServiceThreadID, &id))) return nullptr;
  return l;
}

// The failures of registration are told on the standard error stream: the program has no
// window to show them in when it is started to register itself.
void failure(const char *text) { std::fprintf(stderr, "%s: %s\n", kServiceName, text); }

}  // namespace

// Tries the text after each '-' or '/' up to the end of the line, so an option counts only as the
// last thing on it. For "/a -RegServer" the first try is "a -RegServer", which fails, and the
// second is "RegServer", which matches. "-Service x" gives None, and main answers that with the
// usage text.
CServiceModule::Word CServiceModule::parseCommandLine(const std::string &line) {
  size_t i = line.find_first_of("-/");
  while (i != std::string::npos) {
    std::string rest = line.substr(i + 1);
    if (equalsIgnoringCase(rest, "UnregServer")) return Word::UnregServer;
    if (equalsIgnoringCase(rest, "RegServer")) return Word::RegServer;
    if (equalsIgnoringCase(rest, "Service")) return Word::Service;
    if (equalsIgnoringCase(rest, "automation")) return Word::Automation;
    i = line.find_first_of("-/", i + 1);
  }
  return Word::None;
}

const char *CServiceModule::usage() {
  return "usage: ZelLPD [-RegServer | -UnregServer | -Service]\n"
         "  -RegServer    register the listener class, without a service\n"
         "  -UnregServer  remove the registration and the service\n"
         "  -Service      register and install the service \"ZelLPD\"\n"
         "Without an option the program runs the print service until it is stopped.\n";
}

bool CServiceModule::registeredAsService() {
  // The presence of the value decides, whatever its content. registerServer writes it when
  // installing a service and drops it otherwise.
  return ClassRegistry::getValue(appIdKey(), "LocalService").has_value();
}

bool CServiceModule::install(const std::string &programPath) {
  // An existing service is left as it is, with its old program path; registerServer therefore
  // calls uninstall first.
  if (svc::exists(kServiceName)) return true;
  svc::Config c;
  c.displayName = kServiceName;
  c.program = programPath;
  c.autoStart = true;
  c.dependencies = {"RPCSS"};
  if (svc::install(kServiceName, c) != ERROR_SUCCESS) {
    failure("Couldn't create service");
    return false;
  }
  return true;
}

bool CServiceModule::uninstall() {
  // A service that does not exist counts as removed, so a first registration passes through here
  // without a message.
  if (!svc::exists(kServiceName)) return true;
  if (svc::remove(kServiceName) != ERROR_SUCCESS) {
    failure("Service could not be deleted");
    return false;
  }
  return true;
}

int CServiceModule::registerServer(bool asService, const std::string &programPath) {
  uninstall();
  bool ok = ClassRegistry::createKey(appIdKey()) && ClassRegistry::setValue(appIdKey(), "", kServiceName) &&
            ClassRegistry::createKey("AppID\\ZelLPD.EXE") &&
            ClassRegistry::setValue("AppID\\ZelLPD.EXE", "AppID", kAppId);
  if (!ok || !registerClass(programPath)) return 1;
  // Without a service the LocalService value goes; with one, it names the service.
  std::string key = appIdKey();
  // Read before the tree is deleted, so that the key's default value survives while the other
  // values under it go.
  auto keep = ClassRegistry::getValue(key, "");
  ClassRegistry::deleteTree(key);
  ClassRegistry::createKey(key);
  ClassRegistry::setValue(key, "", keep.value_or(kServiceName));
  if (asService) {
    ClassRegistry::setValue(key, "LocalService", kServiceName);
    ClassRegistry::setValue(key, "ServiceParameters", "-Service");
    if (!install(programPath)) return 1;
  }
  return 0;
}

// Undoes registerServer for both kinds of registration: the service goes first, then the two AppID
// keys and the class with its program identifiers.
int CServiceModule::unregisterServer() {
  uninstall();
  ClassRegistry::deleteTree(appIdKey());
  ClassRegistry::deleteTree("AppID\\ZelLPD.EXE");
  unregisterClass();
  return 0;
}

void CServiceModule::logEvent(const std::string &text) {
  // Longer texts are cut to 255 bytes. The text is later passed as an argument to "%s", so percent
  // signs in it are printed as they are.
  std::string t = text.substr(0, 255);
  if (service_) {
    openlog(kServiceName, LOG_PID, LOG_DAEMON);
    syslog(LOG_INFO, "%s", t.c_str());
    closelog();
  } else {
    std::printf("%s\n", t.c_str());
    std::fflush(stdout);
  }
}

void CServiceModule::report(int state) {
  // A plain run has no service manager to tell, so the state is dropped.
  if (service_) svc::setStatus(static_cast<svc::State>(state));
}

// May be called from any thread. The lock is released before the notify, so the woken thread can
// take it straight away.
void CServiceModule::post(unsigned msg) {
  {
    std::lock_guard g(lock_);
    queue_.push_back(msg);
  }
  wake_.notify_one();
}

unsigned CServiceModule::waitMessage() {
  std::unique_lock g(lock_);
  // The predicate is tested before sleeping, so a message posted earlier is not missed. Messages
  // leave in the order they came.
  wake_.wait(g, [&] { return !queue_.empty(); });
  unsigned m = queue_.front();
  queue_.pop_front();
  return m;
}

void CServiceModule::runLoop() {
  const unsigned self = plat::currentThreadId();
  // Has to precede makeListener: a restart request is passed on only if the listener's id matches
  // the one stored here.
  SetServiceThread(self, [this](unsigned m) { post(m); });
  // A plain run ends when the other programs let go of the last listener they made.
  SetModuleUnlockHandler([this] {
    if (!service_) post(kMsgQuit);
  });
  CoInitialize(nullptr);
  DWORD cookie = 0;
  // This block ends the class server before the class object is revoked and COM is shut down,
  // since its thread may still be releasing objects.
  CoRegisterClassObject(CLSID_LPDListener, ListenerFactory(false), CLSCTX_LOCAL_SERVER, 0, &cookie);
  {
    ClassServer served;
    // Another program serving the class (a second instance) leaves this one without it; a run
    // started only to serve it has nothing to do then.
    bool serving = served.start();
    if (!serving) logEvent("The listener class cannot be served here");
    plat::com::ComPtr<IDispatch> listener = (serving || !forClients_) ? makeListener(self) : nullptr;
    if (!listener) {
      logEvent("Unable to start ZelLPD Service");
    } else {
      // Stays false when no listener could be made, which main turns into exit code 1 for an
      // automation run.
      ran_ = true;
      plat::ctl::invokeMember(listener.get(), kListenerStartListening);
      logEvent("ZelLPD Service started");
      report(static_cast<int>(svc::State::Running));
      for (;;) {
        unsigned m = waitMessage();
        if (m == kMsgQuit) break;
        if (m == kMsgPause) {
          plat::ctl::invokeMember(listener.get(), kListenerPause);
          // The control handler has already reported the pending state; the final one follows only
          // after the listener was told.
          report(static_cast<int>(svc::State::Paused));
        } else if (m == kMsgResume) {
          plat::ctl::invokeMember(listener.get(), kListenerResume);
          report(static_cast<int>(svc::State::Running));
        } else if (m == kMsgRestart) {
          // Stopping joins the old listen thread and closes its socket before the replacement
          // tries the same port. The new object loads the queues and settings afresh when it
          // starts.
          plat::ctl::invokeMember(listener.get(), kListenerStopListening);
          listener = makeListener(self);
          if (!listener) break;  // without a listener the service ends
          plat::ctl::invokeMember(listener.get(), kListenerStartListening);
        }
      }
      if (listener) plat::ctl::invokeMember(listener.get(), kListenerStopListening);
      listener.reset();
      logEvent("Stopped ZelLPD Service");
    }
    // Cleared before the class server goes, because objects released during its teardown could
    // otherwise bring the count to zero and post another quit.
    SetModuleUnlockHandler({});
  }
  CoRevokeClassObject(cookie);
  SetServiceThread(self, {});
  CoUninitialize();
}

int CServiceModule::main(const std::string &commandLine, const std::string &programPath) {
  switch (parseCommandLine(commandLine)) {
    case Word::UnregServer:
      return unregisterServer();
    case Word::RegServer:
      return registerServer(false, programPath);
    case Word::Service:
      return registerServer(true, programPath);
    case Word::Automation:
      forClients_ = true;  // started to serve the listener class: a run like any other
      break;
    case Word::None:
      // Only an empty command line starts the program; anything else is a mistake of its user.
      if (commandLine.find_first_not_of(" \t") != std::string::npos) {
        std::fprintf(stderr, "%s", usage());
        return 2;
      }
      break;
  }
  // The dispatcher is tried only if the registration names a service; if either test fails the
  // program runs in the foreground. The handler just reports a pending state and queues a message,
  // leaving the work to runLoop.
  service_ = registeredAsService() && svc::connectDispatcher(kServiceName, [this](svc::Control c) {
               switch (c) {
                 case svc::Control::Stop:
                   svc::setStatus(svc::State::StopPending);
                   post(kMsgQuit);
                   break;
                 case svc::Control::Pause:
                   svc::setStatus(svc::State::PausePending);
                   post(kMsgPause);
                   break;
                 case svc::Control::Continue:
                   svc::setStatus(svc::State::ContinuePending);
                   post(kMsgResume);
                   break;
               }
             });
  std::thread signals;
  sigset_t set;
  if (!service_) {
    // A plain run ends on an interrupt or a termination request.
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // Threads inherit this mask, so it is set before the others are started. The signals then stay
    // pending until sigwait takes one, instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signals = std::thread([this, set] {
      int sig = 0;
      sigwait(&set, &sig);
      post(kMsgQuit);
    });
  }
  runLoop();
  // Only a run started for automation can fail this way; a service or plain run without a listener
  // still returns 0.
  const bool failed = forClients_ && !ran_;
  if (service_) {
    logEvent("Service stopped");
    svc::disconnect();
  } else {
    // Wakes the signal thread if the loop ended for another reason, such as the last client object
    // going. SIGHUP is in the blocked set, so sigwait receives it and the join can finish; the
    // quit message it posts stays unread.
    pthread_kill(signals.native_handle(), SIGHUP);
    signals.join();
  }
  return failed ? 1 : 0;
}

}  // namespace lpd
