/*
 * Drives the print service through an agent object whose members are called by name, and keeps the
 * rows and panels that a status window displays. start() comes first: it connects the agent and
 * loads the rows. Changes to queues go to the agent and are followed by a fresh read of the list,
 * while dataIsWaiting() only marks the rows already held. For editing, a queue's properties are
 * loaded into a ConfigForm, its result() yields a QueueChoice, and storeSettings() writes that
 * back. Nothing here redraws, so the caller must do so after each change.
 */
#include "exe/lpd/status/statusctl.h"

#include <algorithm>
#include <cctype>

#include "platform/utf.h"

namespace lpdstatus {

using plat::com::ComPtr;
using plat::ctl::Variant;

namespace {

// The sizes are compared first because this form of std::equal() assumes that the second range is
// at least as long as the first. The casts matter as well: tolower() is undefined for negative
// char values. "Laser1" and "LASER1" count as equal.
bool equalsIgnoringCase(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Looks the name up anew on each call and passes the arguments in the order given. IDispatch
// expects them last to first, which makes no difference while every caller passes at most one; a
// call with two would have to reverse them.
HRESULT invoke(IDispatch *d, const char *name, WORD flags, std::vector<Variant> &args, Variant *result) {
  if (!d) return E_POINTER;
  DISPID id = DISPID_UNKNOWN;
  std::u16string wide = plat::utf8ToUtf16(name);
  HRESULT hr = d->GetIDsOfNames(wide.c_str(), &id);
  if (hr != S_OK) return hr;
  std::vector<VARIANT> raw;
  // These are plain copies of the structures. The strings and objects inside still belong to args,
  // so raw must not be cleared.
  for (Variant &a : args) raw.push_back(*a.get());
  DISPID putId = DISPID_PROPERTYPUT;
  const bool put = flags == DISPATCH_PROPERTYPUT;
  // A property put has to name its value argument DISPID_PROPERTYPUT, as IDispatch requires; other
  // calls have no named arguments.
  DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size()), put ? &putId : nullptr, put ? 1u : 0u};
  return d->Invoke(id, flags, &p, result ? result->get() : nullptr);
}

const char *const kAdminCaption = "ZelLPD";

}  // namespace

// Asks for a method or a property under the name, so one helper serves both. The error code is
// dropped: after a failure the caller gets the Variant as it was first constructed.
Variant callMember(IDispatch *d, const char *name, std::vector<Variant> args) {
  Variant result;
  invoke(d, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, &result);
  return result;
}

void putMember(IDispatch *d, const char *name, Variant value) {
  std::vector<Variant> args;
  args.push_back(std::move(value));
  invoke(d, name, DISPATCH_PROPERTYPUT, args, nullptr);
}

// Works out all the enabling flags from directToPort, redirect and useTempDir, so it must run
// again whenever one of them changes. The form combines the layout flags with textOptions, so
// redirecting greys them even when they are true here.
void ConfigForm::applyRules() {
  // Bypassing the printer driver leaves the driver's layout options nothing to do.
  wrap = borders = fontList = layouts = !choice.directToPort;
  crlf = choice.directToPort;
  remoteBoxes = choice.redirect;
  // Forwarded jobs are not laid out here: the text-only options apply to queues that print.
  textOptions = !choice.redirect;
  path = !choice.useTempDir;
}

QueueChoice ConfigForm::result() const {
  QueueChoice c = choice;
  if (printer >= 0 && static_cast<size_t>(printer) < printers.size()) c.localPrinter = printers[static_cast<size_t>(printer)];
  if (font >= 0 && static_cast<size_t>(font) < fonts.size()) c.fontName = fonts[static_cast<size_t>(font)];
  // The layout index holds both settings: half of it picks the page count and its lowest bit the
  // orientation. Index 3 gives 3 / 2 = 1, two pages, and 3 % 2 = 1, landscape; index 5 gives four
  // pages, landscape.
  c.pages = layout / 2 == 0 ? 1 : layout / 2 == 1 ? 2 : 4;
  c.landscape = layout % 2 == 1;
  return c;
}

ConfigForm loadConfigForm(IDispatch *p, bool isNew, const std::vector<std::string> &printers,
                          const std::vector<std::string> &fonts) {
  ConfigForm f;
  QueueChoice &c = f.choice;
  c.banner = callMember(p, "Banner").asBool();
  c.redirect = callMember(p, "Redirect").asBool();
  c.useTempDir = callMember(p, "UseTempDir").asBool();
  c.directToPort = callMember(p, "DirectToPort").asBool();
  c.wrapText = callMember(p, "WrapText").asBool();
  c.borders = callMember(p, "Borders").asBool();
  c.crlf = callMember(p, "CRLFTranslation").asLong() != 0;
  c.forceBinary = callMember(p, "ForceBinary").asBool();
  c.name = callMember(p, "Name").asText();
  c.remoteHost = callMember(p, "RemoteHost").asText();
  c.remoteQueue = callMember(p, "RemoteQueue").asText();
  c.spoolDir = callMember(p, "SpoolDir").asText();
  // The agent carries this as a signed LONG, and the casts here and in storeSettings() undo each
  // other: 3000000000 travels as -1294967296 and comes back unchanged.
  c.minFree = static_cast<uint32_t>(callMember(p, "MinFree").asLong());
  c.allowJobs = callMember(p, "Enable").asBool() || isNew;
  c.resumePrinting = callMember(p, "Resume").asBool() || isNew;
  if (isNew) {
    // This writes to the queue object at once, before the user has confirmed anything. newQueue()
    // removes the queue again if the form is cancelled.
    putMember(p, "Landscape", Variant::fromBool(false));
    f.layout = 0;
  } else {
    int pages = callMember(p, "PagesPerPhysicalPage").asLong();
    bool landscape = callMember(p, "Landscape").asBool();
    // The reverse of ConfigForm::result(): two pages in landscape become 2 + 1 = 3. Any page count
    // other than 2 or 4 is shown as one page.
    f.layout = (pages == 4 ? 4 : pages == 2 ? 2 : 0) + (landscape ? 1 : 0);
  }
  f.printers = printers;
  // The first printer is preselected and replaced when the queue's own is found, ignoring case.
  // Without printers the font list stays empty too.
  if (!printers.empty()) {
    f.printer = 0;
    std::string local = callMember(p, "LocalPrinter").asText();
    for (size_t i = 0; i < printers.size(); ++i)
      if (equalsIgnoringCase(printers[i], local)) f.printer = static_cast<int>(i);
    f.fonts = fonts;
    std::string face = callMember(p, "FontName").asText();
    if (!fonts.empty()) f.font = 0;
    for (size_t i = 0; i < fonts.size(); ++i)
      if (equalsIgnoringCase(fonts[i], face)) f.font = static_cast<int>(i);
  }
  f.applyRules();
  return f;
}

bool StatusController::hasRegAccess() { return callMember(agent_, "HasRegAccess").asBool(); }
bool StatusController::connected() { return callMember(agent_, "IsConnected").asBool(); }

// Null when the agent has no queue of that name, which is what newQueueName() searches for.
ComPtr<IDispatch> StatusController::item(const std::string &alias) {
  Variant v = callMember(agent_, "Item", {Variant::fromText(alias)});
  return ComPtr<IDispatch>(v.asDispatch());
}

bool StatusController::start() {
  // Only a user with registry access gets a stopped or paused service set going; anyone else can
  // just connect to one that is already up.
  if (hasRegAccess()) {
    if (callMember(agent_, "IsServicePaused").asBool())
      callMember(agent_, "ContinueLPDService");
    else if (!callMember(agent_, "LPDServiceIsRunning").asBool())
      callMember(agent_, "StartLPDService");
  }
  // The service's own port (the agent's default), so that a service configured on another
  // port than 515 is reached too.
  callMember(agent_, "Connect");
  if (!connected()) {
    ui_.message("Unable to connect to server.  Exiting.", kProgramTitle);
    return false;
  }
  fillList();
  return true;
}

// Starts from an empty list, so a failed enumeration leaves no rows. The rows are built anew, and
// with them the last requester and time of each queue are forgotten.
void StatusController::fillList() {
  rows_.clear();
  Variant all = callMember(agent_, "_NewEnum");
  if (all.type() != VT_UNKNOWN || !all.get()->punkVal) return;
  ComPtr<IEnumVARIANT> e;
  if (all.get()->punkVal->QueryInterface(IID_IEnumVARIANT, e.putVoid()) != S_OK) return;
  VARIANT v;
  ULONG got = 0;
  while (e->Next(1, &v, &got) == S_OK && got == 1) {
    // The pointer is borrowed from v and is good only until VariantClear() releases the element at
    // the end of the pass.
    IDispatch *p = v.vt == VT_DISPATCH ? v.pdispVal : nullptr;
    if (p) {
      Row r;
      r.alias = callMember(p, "Name").asText();
      // A redirected queue is shown as queue@host, for example "raw@server", and a local one by
      // its printer's name.
      if (callMember(p, "Redirect").asBool())
        r.destination = callMember(p, "RemoteQueue").asText() + "@" + callMember(p, "RemoteHost").asText();
      else
        r.destination = callMember(p, "LocalPrinter").asText();
      rows_.push_back(std::move(r));
    }
    VariantClear(&v);
  }
}

// The time is taken once, so rows and panel agree. A printer missing from the list still shows in
// the panels, and a code other than 1 or 2 leaves the third panel as it was.
void StatusController::dataIsWaiting(int code, const std::string &printer, const std::string &remote) {
  const std::string now = ui_.timeText();
  for (Row &r : rows_)
    if (equalsIgnoringCase(r.alias, printer)) {
      r.requestFrom = remote;
      r.lastActivity = now;
    }
  panels_[0] = printer;
  panels_[1] = remote;
  if (code == 1) panels_[2] = "Connect @ " + now;
  if (code == 2) panels_[2] = "Disconnect @ " + now;
}

std::string StatusController::newQueueName() {
  // Takes the lowest free number: if NewPrinter1 and NewPrinter2 exist, the result is NewPrinter3.
  for (int n = 1;; ++n) {
    std::string name = "NewPrinter" + std::to_string(n);
    if (!item(name)) return name;
  }
}

void StatusController::newQueue() {
  if (!hasRegAccess()) {
    ui_.message("You must be an administrator to add new printers.", kAdminCaption);
    return;
  }
  std::string name = newQueueName();
  // The queue is created before the form opens because the form loads its values from a queue
  // object. Cancelling therefore has to remove it again.
  Variant added = callMember(agent_, "AddPrinter", {Variant::fromText(name)});
  ComPtr<IDispatch> p(added.asDispatch());
  if (!p) return;
  auto choice = ui_.configure(p.get(), "Add New Printer", true);
  if (!choice) {
    callMember(agent_, "Remove", {Variant::fromText(name)});
  } else {
    storeSettings(p, *choice);
  }
  fillList();
}

void StatusController::changeQueue(const std::string &alias) {
  if (!hasRegAccess()) {
    ui_.message("Only administrators can change printer definitions.", kAdminCaption);
    return;
  }
  ComPtr<IDispatch> p = item(alias);
  if (!p) return;
  std::string name = callMember(p.get(), "Name").asText();
  if (auto choice = ui_.configure(p.get(), "Setup " + name, false)) storeSettings(p, *choice);
  fillList();
}

void StatusController::removeQueue(const std::string &alias) {
  if (!hasRegAccess()) {
    ui_.message("Only administrators can remove printers.", kAdminCaption);
    return;
  }
  callMember(agent_, "Remove", {Variant::fromText(alias)});
  fillList();
}

void StatusController::storeSettings(ComPtr<IDispatch> &printer, const QueueChoice &c) {
  std::string old = callMember(printer.get(), "Name").asText();
  // A rename is an add followed by a remove, in that order so that a refused name loses nothing.
  // The settings then go to the new object, which also replaces the caller's pointer. A change of
  // case alone is not a rename, so the old spelling stays.
  if (!equalsIgnoringCase(old, c.name)) {
    Variant added = callMember(agent_, "AddPrinter", {Variant::fromText(c.name)});
    // A name that cannot be a queue's keeps the old queue as it is.
    if (!added.asDispatch()) return;
    callMember(agent_, "Remove", {Variant::fromText(old)});
    printer = ComPtr<IDispatch>(added.asDispatch());
  }
  IDispatch *p = printer.get();
  putMember(p, "Banner", Variant::fromBool(c.banner));
  putMember(p, "Resume", Variant::fromBool(c.resumePrinting));
  putMember(p, "Enable", Variant::fromBool(c.allowJobs));
  putMember(p, "Borders", Variant::fromBool(c.borders));
  putMember(p, "DirectToPort", Variant::fromBool(c.directToPort));
  putMember(p, "CRLFTranslation", Variant::fromLong(c.crlf ? 1 : 0));
  putMember(p, "ForceBinary", Variant::fromBool(c.forceBinary));
  putMember(p, "FontName", Variant::fromText(c.fontName));
  putMember(p, "Landscape", Variant::fromBool(c.landscape));
  putMember(p, "LocalPrinter", Variant::fromText(c.localPrinter));
  putMember(p, "MinFree", Variant::fromLong(static_cast<LONG>(c.minFree)));
  putMember(p, "PagesPerPhysicalPage", Variant::fromShort(static_cast<SHORT>(c.pages)));
  putMember(p, "Redirect", Variant::fromBool(c.redirect));
  putMember(p, "RemoteHost", Variant::fromText(c.remoteHost));
  putMember(p, "RemoteQueue", Variant::fromText(c.remoteQueue));
  putMember(p, "SpoolDir", Variant::fromText(c.spoolDir));
  putMember(p, "UseTempDir", Variant::fromBool(c.useTempDir));
  putMember(p, "WrapText", Variant::fromBool(c.wrapText));
  // Comes after all the properties, so that the agent is told once, with the full set in place.
  callMember(agent_, "RefreshSettings");
}

bool StatusController::serviceToolbarAllowed() {
  if (hasRegAccess()) return true;
  ui_.message("You must be an administrator to perform these functions.", kAdminCaption);
  return false;
}

// False means only that the service was started but could not be reached, and callers then close
// the window. The right to do this is not checked here; command() asks for it beforehand.
bool StatusController::startService() {
  if (callMember(agent_, "IsServicePaused").asBool()) {
    callMember(agent_, "ContinueLPDService");
    fillList();
    return true;
  }
  if (!callMember(agent_, "LPDServiceIsRunning").asBool()) {
    callMember(agent_, "StartLPDService");
    callMember(agent_, "Connect");
    if (!connected()) {
      ui_.message("Unable to connect to server.  Exiting.", kProgramTitle);
      return false;
    }
    fillList();
  }
  return true;
}

void StatusController::stopService() {
  if (!callMember(agent_, "LPDServiceIsRunning").asBool()) return;
  // With the rows gone, the caller's next refresh shows an empty list.
  rows_.clear();
  callMember(agent_, "StopLPDService");
}

void StatusController::pauseFromMenu() {
  if (callMember(agent_, "IsServicePaused").asBool())
    callMember(agent_, "ContinueLPDService");
  else if (callMember(agent_, "LPDServiceIsRunning").asBool())
    callMember(agent_, "PauseLPDService");
}

// Always asks for a pause, whereas pauseFromMenu() looks at the state first and continues a paused
// service.
void StatusController::pauseFromToolbar() { callMember(agent_, "PauseLPDService"); }

void StatusController::resumeService() {
  if (callMember(agent_, "IsServicePaused").asBool()) callMember(agent_, "ContinueLPDService");
}

// Open and Hide exclude each other by the window's visibility. For a stopped service, Start is the
// only service item enabled and also the default, even when the window is hidden.
TrayMenu StatusController::trayMenu(bool windowVisible) {
  TrayMenu m;
  const bool running = callMember(agent_, "LPDServiceIsRunning").asBool();
  const bool paused = callMember(agent_, "IsServicePaused").asBool();
  m.open = !windowVisible;
  m.hide = windowVisible;
  if (running || paused) {
    m.stop = true;
    m.pause = running;
    m.resume = paused;
    m.defaultItem = windowVisible ? MenuItem::Hide : MenuItem::Open;
  } else {
    m.start = true;
    m.defaultItem = MenuItem::Start;
  }
  return m;
}

}  // namespace lpdstatus
