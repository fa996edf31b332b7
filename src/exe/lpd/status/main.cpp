// ZelLPDStatus: the status window of the print service. It lists the print queues and who used
// each last, and starts, stops, pauses and resumes the service, all through one agent object.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "exe/lpd/agentcom.h"
#include "exe/lpd/status/statusctl.h"
#include "platform/com/com.h"
#include "platform/ctl/control.h"
#include "platform/ctl/dispatch.h"
#include "platform/dynlib.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/controls.h"
#include "platform/ui/toolkit.h"
#include "platform/ui/window.h"
#include "platform/ui/x11.h"

namespace {

using lpdstatus::StatusController;
using plat::com::ComPtr;

enum : int {
  kIdList = 100,
  kIdRemove = 101,
  kIdHide = 102,
  kIdStart = 103,
  kIdStop = 104,
  kIdPause = 105,
  kIdResume = 106,
  kIdStatus = 107,
};

class WindowUi : public lpdstatus::Ui {
 public:
  HWND owner = nullptr;
  void message(const std::string &text, const std::string &caption) override {
    MessageBoxA(owner, text.c_str(), caption.c_str(), 0);
  }
  std::string timeText() override {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%X", &tm);
    return buf;
  }
  // The configuration form is not part of this window.
  std::optional<lpdstatus::QueueChoice> configure(IDispatch *, const std::string &, bool) override {
    return std::nullopt;
  }
};

class MainWindow : public plat::WindowHandler {
 public:
  MainWindow(IDispatch *agent) : controller_(agent, ui_) {}
  StatusController &controller() { return controller_; }

  bool create() {
    hwnd_ = plat::createWindow(this, nullptr, lpdstatus::kProgramTitle, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 40, 40,
                               760, 360, nullptr);
    if (!hwnd_) return false;
    ui_.owner = hwnd_;
    CreateWindow("STATIC", "Available Print Queues", WS_CHILD | WS_VISIBLE, 8, 8, 300, 20, hwnd_, nullptr);
    list_ = CreateWindow("LISTBOX", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 8, 32, 744, 220,
                         hwnd_, reinterpret_cast<void *>(static_cast<intptr_t>(kIdList)));
    int x = 8;
    for (auto [id, text] : {std::pair{kIdStart, "Start lpd Service"}, {kIdStop, "Stop lpd Service"},
                            {kIdPause, "Pause lpd Service"}, {kIdResume, "Resume ZelLPD"},
                            {kIdRemove, "&Remove Printer"}, {kIdHide, "&Hide"}}) {
      HWND b = CreateWindow("BUTTON", text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, x, 260, 120, 28, hwnd_, nullptr);
      SetWindowLongPtr(b, GWLP_ID, id);
      x += 124;
    }
    status_ = CreateWindow("msctls_statusbar32", "", WS_CHILD | WS_VISIBLE, 0, 300, 760, 24, hwnd_, nullptr);
    int parts[3] = {160, 360, -1};
    SendMessage(status_, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
    ShowWindow(hwnd_, SW_SHOW);
    return true;
  }

  void refresh() {
    SendMessage(list_, LB_RESETCONTENT, 0, 0);
    for (const lpdstatus::Row &r : controller_.rows()) {
      std::string line = r.alias + "    " + r.destination + "    " + r.requestFrom + "    " + r.lastActivity;
      SendMessage(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    for (int i = 0; i < 3; ++i)
      SendMessage(status_, SB_SETTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(controller_.panel(i).c_str()));
  }

  LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_COMMAND) {
      command(LOWORD(wParam));
      return 0;
    }
    if (msg == WM_CLOSE) {
      DestroyWindow(hwnd);
      return 0;
    }
    if (msg == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }

 private:
  std::string selectedAlias() {
    LRESULT i = SendMessage(list_, LB_GETCURSEL, 0, 0);
    if (i < 0 || static_cast<size_t>(i) >= controller_.rows().size()) return {};
    return controller_.rows()[static_cast<size_t>(i)].alias;
  }
  void command(int id) {
    switch (id) {
      case kIdStart:
        if (controller_.serviceToolbarAllowed() && !controller_.startService()) DestroyWindow(hwnd_);
        break;
      case kIdStop:
        if (controller_.serviceToolbarAllowed()) controller_.stopService();
        break;
      case kIdPause:
        if (controller_.serviceToolbarAllowed()) controller_.pauseFromToolbar();
        break;
      case kIdResume:
        controller_.resumeService();
        break;
      case kIdRemove:
        if (std::string a = selectedAlias(); !a.empty()) controller_.removeQueue(a);
        break;
      case kIdHide:
        ShowWindow(hwnd_, SW_MINIMIZE);
        break;
      default:
        return;
    }
    if (IsWindow(hwnd_)) refresh();
  }

  WindowUi ui_;
  StatusController controller_;
  HWND hwnd_ = nullptr, list_ = nullptr, status_ = nullptr;
};

// The agent's class: registered, or else from the library beside this program.
ComPtr<IDispatch> createAgent() {
  ComPtr<IDispatch> agent;
  if (CoCreateInstance(lpd::CLSID_LPDAgent, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, agent.putVoid()) == S_OK)
    return agent;
  plat::com::createFromLibrary(plat::programDir() + "/ZelLPDAgent.so", lpd::CLSID_LPDAgent, IID_IDispatch,
                               agent.putVoid());
  return agent;
}

const plat::ctl::DispMember kEvents[] = {
    {1, "DataIsWaiting", plat::ctl::MemberKind::Event, VT_EMPTY, plat::ctl::PropForm::None, {}}};
const plat::ctl::DispatchTable kEventTable{kEvents};

}  // namespace

int main() {
  std::string error;
  if (!plat::x11::enable(nullptr, &error)) {
    std::fprintf(stderr, "ZelLPDStatus: %s\n", error.c_str());
    return 1;
  }
  CoInitialize(nullptr);
  ComPtr<IDispatch> agent = createAgent();
  if (!agent) {
    std::fprintf(stderr, "ZelLPDStatus: the agent's class is not available\n");
    return 1;
  }
  MainWindow window(agent.get());
  if (!window.create()) return 1;
  auto *sink = new plat::ctl::EventSink(
      kEventTable,
      [](void *ctx, const plat::ctl::DispMember &, std::span<const VARIANT> args) {
        auto *w = static_cast<MainWindow *>(ctx);
        plat::ctl::Variant code, printer, remote;
        VariantCopy(code.get(), &args[0]);
        VariantCopy(printer.get(), &args[1]);
        VariantCopy(remote.get(), &args[2]);
        w->controller().dataIsWaiting(code.asLong(), printer.asText(), remote.asText());
        w->refresh();
      },
      &window);
  auto cp = agent.as<plat::ctl::IConnectionPoint>(IID_IConnectionPoint);
  DWORD cookie = 0;
  if (cp) cp->Advise(sink, &cookie);
  if (!window.controller().start()) return 1;
  window.refresh();
  MSG m;
  while (GetMessage(&m, nullptr, 0, 0)) {
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  if (cp) cp->Unadvise(cookie);
  sink->Release();
  CoUninitialize();
  return 0;
}
