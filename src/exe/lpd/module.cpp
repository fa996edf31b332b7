#include "exe/lpd/module.h"

#include <pthread.h>
#include <signal.h>
#include <syslog.h>

#include <cctype>
#include <cstdio>
#include <thread>

#include "platform/com/classreg.h"
#include "platform/service/service.h"

namespace lpd {

namespace svc = plat::service;
using plat::com::ClassRegistry;

namespace {

bool equalsIgnoringCase(const std::string &a, const char *b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string appIdKey() { return std::string("AppID\\") + kAppId; }

// The failures of registration are told on the standard error stream: the program has no
// window to show them in when it is started to register itself.
void failure(const char *text) { std::fprintf(stderr, "%s: %s\n", kServiceName, text); }

}  // namespace

CServiceModule::Word CServiceModule::parseCommandLine(const std::string &line) {
  size_t i = line.find_first_of("-/");
  while (i != std::string::npos) {
    std::string rest = line.substr(i + 1);
    if (equalsIgnoringCase(rest, "UnregServer")) return Word::UnregServer;
    if (equalsIgnoringCase(rest, "RegServer")) return Word::RegServer;
    if (equalsIgnoringCase(rest, "Service")) return Word::Service;
    i = line.find_first_of("-/", i + 1);
  }
  return Word::None;
}

bool CServiceModule::registeredAsService() {
  return ClassRegistry::getValue(appIdKey(), "LocalService").has_value();
}

bool CServiceModule::install(const std::string &programPath) {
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
  if (!ok) return 1;
  // Without a service the LocalService value goes; with one, it names the service.
  std::string key = appIdKey();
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

int CServiceModule::unregisterServer() {
  uninstall();
  ClassRegistry::deleteTree(appIdKey());
  ClassRegistry::deleteTree("AppID\\ZelLPD.EXE");
  return 0;
}

void CServiceModule::logEvent(const std::string &text) {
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
  if (service_) svc::setStatus(static_cast<svc::State>(state));
}

void CServiceModule::post(unsigned msg) {
  {
    std::lock_guard g(lock_);
    queue_.push_back(msg);
  }
  wake_.notify_one();
}

unsigned CServiceModule::waitMessage() {
  std::unique_lock g(lock_);
  wake_.wait(g, [&] { return !queue_.empty(); });
  unsigned m = queue_.front();
  queue_.pop_front();
  return m;
}

void CServiceModule::runLoop() {
  auto listener = std::make_unique<CLPDListener>();
  auto poster = [this](unsigned m) { post(m); };
  listener->ServiceThread(poster);
  listener->StartListening();
  logEvent("ZelLPD Service started");
  report(static_cast<int>(svc::State::Running));
  for (;;) {
    unsigned m = waitMessage();
    if (m == kMsgQuit) break;
    if (m == kMsgPause) {
      listener->Pause();
      report(static_cast<int>(svc::State::Paused));
    } else if (m == kMsgResume) {
      listener->Resume();
      report(static_cast<int>(svc::State::Running));
    } else if (m == kMsgRestart) {
      listener->StopListening();
      listener.reset();
      listener = std::make_unique<CLPDListener>();
      listener->ServiceThread(poster);
      listener->StartListening();
    }
  }
  listener->StopListening();
  listener.reset();
  logEvent("Stopped ZelLPD Service");
}

int CServiceModule::main(const std::string &commandLine, const std::string &programPath) {
  switch (parseCommandLine(commandLine)) {
    case Word::UnregServer:
      return unregisterServer();
    case Word::RegServer:
      return registerServer(false, programPath);
    case Word::Service:
      return registerServer(true, programPath);
    case Word::None:
      break;
  }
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
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signals = std::thread([this, set] {
      int sig = 0;
      sigwait(&set, &sig);
      post(kMsgQuit);
    });
  }
  runLoop();
  if (service_) {
    logEvent("Service stopped");
    svc::disconnect();
  } else {
    pthread_kill(signals.native_handle(), SIGHUP);
    signals.join();
  }
  return 0;
}

}  // namespace lpd
