// What the status and configuration program does, apart from its windows: it drives one agent
// object (late-bound, as any client of the agent's classes) to start the service when needed,
// list the queues, show who last used each queue, add, change and remove queues, and start,
// stop, pause and resume the service. The windows call these operations and show the rows and
// panels they keep; the program's answers to the user go through the Ui interface.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"

namespace lpdstatus {

// Late-bound calls by member name.
plat::ctl::Variant callMember(IDispatch *d, const char *name, std::vector<plat::ctl::Variant> args = {});
void putMember(IDispatch *d, const char *name, plat::ctl::Variant value);

struct Row {
  std::string alias, destination, requestFrom, lastActivity;
};

// The settings of the configuration form, as the user left them.
struct QueueChoice {
  std::string name, localPrinter, remoteHost, remoteQueue, spoolDir, fontName;
  uint32_t minFree = 0;
  bool allowJobs = true, resumePrinting = true, redirect = false, banner = false, useTempDir = true;
  bool directToPort = false, forceBinary = false, wrapText = false, borders = false, crlf = false;
  int pages = 1;  // 1, 2 or 4
  bool landscape = false;
};

// The configuration form's state: what it shows, which of its controls are enabled, and the
// choice it gives back.
struct ConfigForm {
  QueueChoice choice;
  std::vector<std::string> printers, fonts;
  int printer = -1, font = -1;
  // 0 1 page portrait, 1 1 page landscape, 2 2 pages portrait, 3 2 pages landscape, 4 4 pages
  // portrait, 5 4 pages landscape.
  int layout = 0;
  // Enabled states.
  bool remoteBoxes = false, textOptions = true, path = false, wrap = true, borders = true, fontList = true,
       layouts = true, crlf = false;
  // The click rules of the check boxes.
  void applyRules();
  // The choice as the form stands (printer, font and layout taken from their lists).
  QueueChoice result() const;
};

// Loads the form for the printer object; for a new queue its Landscape is written false and the
// one-page upright layout chosen. The fonts are offered only when there is a printer.
ConfigForm loadConfigForm(IDispatch *printer, bool isNew, const std::vector<std::string> &printers,
                          const std::vector<std::string> &fonts);

class Ui {
 public:
  virtual ~Ui() = default;
  virtual void message(const std::string &text, const std::string &caption) = 0;
  // The present time in the user's time format.
  virtual std::string timeText() = 0;
  // Shows the configuration form for the printer object; nothing when cancelled.
  virtual std::optional<QueueChoice> configure(IDispatch *printer, const std::string &title, bool isNew) = 0;
};

enum class MenuItem { Open, Hide, Start, Stop, Pause, Resume };

struct TrayMenu {
  bool open = false, hide = false, start = false, stop = false, pause = false, resume = false;
  MenuItem defaultItem = MenuItem::Start;
};

class StatusController {
 public:
  StatusController(IDispatch *agent, Ui &ui) : agent_(agent), ui_(ui) {}

  // Starts or resumes the service when the user may, connects the monitor and fills the list;
  // false after "Unable to connect to server.  Exiting." (the program then ends).
  bool start();
  void fillList();
  void dataIsWaiting(int code, const std::string &printer, const std::string &remote);

  // Commands.
  void newQueue();
  void changeQueue(const std::string &alias);
  void removeQueue(const std::string &alias);
  // Menu "Start ZelLPD" and the tool bar's Start: false when the program is to end.
  bool startService();
  void stopService();
  void pauseFromMenu();
  void pauseFromToolbar();
  void resumeService();
  // Whether the service tool bar may act (administrators only).
  bool serviceToolbarAllowed();

  TrayMenu trayMenu(bool windowVisible);

  const std::vector<Row> &rows() const { return rows_; }
  const std::string &panel(int i) const { return panels_[i]; }

  // The first "NewPrinter<n>" no queue has (ignoring case).
  std::string newQueueName();
  // Writes the form's settings into the printer (replacing its key when renamed), then asks the
  // service to reload.
  void storeSettings(plat::com::ComPtr<IDispatch> &printer, const QueueChoice &c);

 private:
  bool hasRegAccess();
  bool connected();
  plat::com::ComPtr<IDispatch> item(const std::string &alias);

  IDispatch *agent_;
  Ui &ui_;
  std::vector<Row> rows_;
  std::string panels_[3];
};

inline constexpr const char *kProgramTitle = "Norvane LPD Server";

}  // namespace lpdstatus
