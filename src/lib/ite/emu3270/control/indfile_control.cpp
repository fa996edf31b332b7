// IND$FILE transfers of the 3270 control: the property sheet of DoFileTransfer (pages "File
// Transfer", "Send Options" and "Host Options"), the progress dialog with its Abort and time-out,
// and the hand-over of every host record to the transfer while one runs. Dialogs go through the
// control's form service: windows on the display when one is on, else the headless service (a
// container may set another).
#include <cstdlib>
#include <cstring>

#include "ite/emu3270/control/emu3270ctrl.h"
#include "ite/emu3270/indfile/forms.h"
#include "ite/emu3270/indfile/transfer.h"
#include "ite/emu3270/indfile/window_forms.h"
#include "platform/ui/x11.h"
#include "util/strings.h"
#include "util/trace.h"

namespace emu3270 {

using namespace indfile;

namespace {

// Drives IND$FILE transfers from one settings sheet shown in a loop, where each button ends a pass
// and decides what happens next. Fill copies the transfer's settings into the sheet's numbered
// fields, and the two Leave methods read them back before Start is called. The transfer reports
// through the TransferUi overrides, which turn its calls into form updates, timer changes and
// window visibility. Host records and time-outs come in through OnTransferRecord and
// OnTransferTimeout. All of this shares one IndFileState per control, built on first use.
constexpr UINT_PTR kTimeoutTimer = 0x1234;

// A string that cannot be loaded comes back empty, which Message takes as a reason to show no box.
std::string Str(int id) {
  char buf[512];
  return GetStringRes(id, buf, sizeof buf) ? std::string(buf) : std::string();
}

// An unsigned number, or `fallback` when the text holds none.
int Number(const std::string &t, int fallback) {
  // Digits alone count: "-5", "+5" and " 80" all give the fallback.
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return fallback;
  return std::atoi(t.c_str());
}

// A field missing from the form counts as off, as does any value other than exactly "1".
bool On(const Form &f, int id) {
  auto it = f.fields.find(id);
  return it != f.fields.end() && it->second == "1";
}

std::string Field(const Form &f, int id) {
  auto it = f.fields.find(id);
  return it == f.fields.end() ? std::string() : it->second;
}

}  // namespace

// `forms` may point at this object's own `headless` or `windowed` member, so the state must stay
// where it was built and not be copied. The engine must exist by then too, because the constructor
// dereferences it for the transfer.
struct CEmu3270Ctrl::IndFileState : TransferUi {
  CEmu3270Ctrl &ctl;
  HeadlessForms headless;
  WindowForms windowed;
  FormService *forms = Default();

  // Windows when the display is on, else the headless service.
  FormService *Default() { return plat::x11::enabled() ? static_cast<FormService *>(&windowed) : &headless; }
  IndFileTransfer transfer;
  Form progress;

  explicit IndFileState(CEmu3270Ctrl &c) : ctl(c), transfer(*c.m_engine, *this) {}

  int Message(int textId, int captionId, const std::string &arg, int kind) override {
    const std::string text = Str(textId), caption = Str(captionId);
    // With either text missing nothing is shown, and kNoBox tells the caller that no answer was
    // given.
    if (text.empty() || caption.empty()) return kNoBox;
    std::string shown = text;
    // The argument is put in by plain replacement of the first "%s", so a percent sign inside a
    // file name is not taken as a format.
    const size_t at = shown.find("%s");
    if (at != std::string::npos) shown.replace(at, 2, arg);
    return forms->MessageBox(shown, caption, kind);
  }
  std::string Text(int id) override { return Str(id); }
  bool CreateProgress(const std::string &title, const std::string &local, const std::string &remote) override {
    // Starting from an empty form keeps the status and count of an earlier transfer out of the new
    // dialog.
    progress = Form{};
    progress.id = 2144;
    progress.title = title;
    progress.fields = {{2300, local}, {2301, remote}, {2302, "In progress..."}, {2303, ""}};
    progress.onButton = [this](int button) {
      if (button == 2310) transfer.Abort();
    };
    return forms->Open(progress);
  }
  void Progress(int code, unsigned long value) override {
    char buf[64];
    // Code 1 marks a percentage, any other code a byte count: a value of 45 reads "45%" or "45
    // bytes".
    std::snprintf(buf, sizeof buf, code == 1 ? "%lu%%" : "%lu bytes", value);
    progress.fields[2303] = buf;
    forms->Update(progress);
  }
  void ProgressStatus(const std::string &text) override {
    progress.fields[2302] = text;
    forms->Update(progress);
  }
  void DestroyProgress() override { forms->Close(progress); }
  void SetTimeoutTimer(int seconds) override {
    if (!ctl.hwnd()) return;
    // Zero or a negative number stops the timer; 30 seconds become 30000 milliseconds.
    if (seconds > 0)
      SetTimer(ctl.hwnd(), kTimeoutTimer, static_cast<UINT>(seconds) * 1000u, nullptr);
    else
      KillTimer(ctl.hwnd(), kTimeoutTimer);
  }
  void ShowControl(bool shown) override {
    if (ctl.hwnd()) ShowWindow(ctl.hwnd(), shown ? SW_SHOW : SW_HIDE);
  }
  void LastMessage(const std::string &text) override {
    // This reaches the sheet alone; the next Fill writes the field again from
    // settings.lastMessage.
    sheet.fields[2342] = text;
    forms->Update(sheet);  // an open sheet shows it at once
  }

  Form sheet;

  // ---- the property sheet ----
  void Fill() {
    const TransferSettings &s = transfer.settings;
    Form &f = sheet;
    f.id = 2147;
    f.title = Str(2347);
    f.fields[2300] = s.localFile;
    f.fields[2301] = s.remoteFile;
    f.fields[2304] = (s.flags & kFlagAscii) ? "1" : "0";
    f.fields[2305] = (s.flags & kFlagCrlf) ? "1" : "0";
    f.fields[2308] = (s.flags & kFlagAppend) ? "1" : "0";
    f.fields[2342] = s.lastMessage;
    const bool fixed = s.flags & kFlagFixed, variable = s.flags & kFlagVariable;
    f.fields[2328] = fixed ? "1" : "0";
    f.fields[2329] = variable ? "1" : "0";
    f.fields[2330] = !fixed && !variable ? "1" : "0";
    // Without a fixed or variable format the length shows as 80 and its field is disabled,
    // whatever recordLength holds.
    f.fields[2307] = std::to_string(!fixed && !variable ? 80 : s.recordLength);
    f.enabled[2307] = fixed || variable;
    const bool tso = s.hostSystem == kHostTso;
    // The whole group follows the TSO choice first; the lines below then narrow three of its
    // fields, so they must come after this loop. TSO with a fixed format and tracks, for example,
    // opens both space fields but leaves the block size closed.
    for (int id : {2333, 2325, 2322, 2323, 2324, 2336, 2321, 2332, 2326, 2335, 2327}) f.enabled[id] = tso;
    // The block size goes with a format and blocks, the space fields with a unit.
    const bool units = s.flags & (kFlagTracks | kFlagCylinders | kFlagBlocks);
    f.enabled[2321] = tso && (fixed || variable) && (s.flags & kFlagBlocks);
    f.enabled[2326] = f.enabled[2327] = tso && units;
    f.fields[2321] = std::to_string(s.blockSize);
    f.fields[2326] = std::to_string(s.primarySpace);
    f.fields[2327] = std::to_string(s.secondarySpace);
    f.fields[2322] = (s.flags & kFlagTracks) ? "1" : "0";
    f.fields[2323] = (s.flags & kFlagCylinders) ? "1" : "0";
    f.fields[2324] = (s.flags & kFlagBlocks) ? "1" : "0";
    // This button stands for "no unit". LeaveOptionPages does not read it, since clearing the
    // three unit flags already says the same.
    f.fields[2325] = !(s.flags & (kFlagTracks | kFlagCylinders | kFlagBlocks)) ? "1" : "0";
    f.fields[2313] = s.hostSystem == kHostCms ? "1" : "0";
    f.fields[2314] = tso ? "1" : "0";
    f.fields[2315] = s.hostSystem == kHostCics ? "1" : "0";
    f.fields[2306] = (s.flags & kFlagVerify) ? "1" : "0";
    f.fields[2312] = s.command;
    f.fields[2309] = s.options;
    f.fields[2320] = std::to_string(s.timeout);
  }

  // The "File Transfer" page; false when the file checks fail.
  bool LeaveTransferPage(bool fileChecks) {
    TransferSettings &s = transfer.settings;
    const Form &f = sheet;
    const std::string local = Field(f, 2300), remote = Field(f, 2301);
    if (fileChecks) {
      // Both checks return before anything is stored, so a refused name leaves this page's
      // settings as they were.
      if (local.empty() || remote.empty()) {
        Message(2349, 2348, "", kBoxWarning);
        return false;
      }
      // Outside TSO the remote name needs at least two words: "PROFILE EXEC" passes, "PROFILE" is
      // refused.
      if (s.hostSystem != kHostTso && SplitWords(remote, 2).size() < 2) {
        Message(2343, 2348, "", kBoxWarning);
        return false;
      }
    }
    s.localFile = local.substr(0, 255);
    s.remoteFile = remote.substr(0, 127);
    // Just this page's three flags are cleared; the rest of the word belongs to LeaveOptionPages.
    s.flags &= static_cast<uint16_t>(~(kFlagAscii | kFlagCrlf | kFlagAppend));
    if (On(f, 2304)) s.flags |= kFlagAscii;
    if (On(f, 2305)) s.flags |= kFlagCrlf;
    if (On(f, 2308)) s.flags |= kFlagAppend;
    return true;
  }

  // Stores the option pages by clearing each group of flags and setting again those whose button
  // is on. Numbers that do not parse become 0, except the time-out, which becomes 30.
  void LeaveOptionPages() {
    TransferSettings &s = transfer.settings;
    const Form &f = sheet;
    s.flags &= static_cast<uint16_t>(~(kFlagFixed | kFlagVariable | kFlagTracks | kFlagCylinders | kFlagBlocks));
    if (On(f, 2328)) s.flags |= kFlagFixed;
    if (On(f, 2329)) s.flags |= kFlagVariable;
    s.recordLength = Number(Field(f, 2307), 0);
    if (On(f, 2322)) s.flags |= kFlagTracks;
    if (On(f, 2323)) s.flags |= kFlagCylinders;
    // The block size is taken over only with the blocks unit; under another unit the stored size
    // is kept.
    if (On(f, 2324)) {
      s.flags |= kFlagBlocks;
      s.blockSize = Number(Field(f, 2321), 0);
    }
    s.primarySpace = Number(Field(f, 2326), 0);
    s.secondarySpace = Number(Field(f, 2327), 0);
    // With none of the three on, the host system stays unchanged.
    if (On(f, 2313)) s.hostSystem = kHostCms;
    if (On(f, 2314)) s.hostSystem = kHostTso;
    if (On(f, 2315)) s.hostSystem = kHostCics;
    s.flags &= static_cast<uint16_t>(~kFlagVerify);
    if (On(f, 2306)) s.flags |= kFlagVerify;
    // An empty command keeps the previous one, whereas empty options are stored as empty.
    if (!Field(f, 2312).empty()) s.command = Field(f, 2312).substr(0, 128);
    s.options = Field(f, 2309).substr(0, 128);
    s.timeout = Number(Field(f, 2320), 30);
  }
};

// Creates the state on first use. The record and time-out handlers test m_indfile themselves
// instead, so that they do not create it.
CEmu3270Ctrl::IndFileState &CEmu3270Ctrl::IndFile() {
  if (!m_indfile) m_indfile = std::make_shared<IndFileState>(*this);
  return *m_indfile;
}

void CEmu3270Ctrl::SetFormService(FormService *service) {
  IndFileState &st = IndFile();
  // Null goes back to the default, which is chosen afresh from the display's present state. A
  // service passed in is held as a plain pointer and must outlive its use here.
  st.forms = service ? service : st.Default();
}

IndFileTransfer &CEmu3270Ctrl::Transfer() { return IndFile().transfer; }

bool CEmu3270Ctrl::DoFileTransfer() {
  IndFileState &st = IndFile();
  st.windowed.SetOwner(hwnd());
  for (;;) {
    // Filling on every pass makes the sheet show what is stored, including a file name picked in
    // the pass before.
    st.Fill();
    const int button = st.forms->Run(st.sheet);
    if (button == 2302) {
      const std::string path = st.forms->OpenFile(Str(2346), Str(2345) + "|*.*", Field(st.sheet, 2300));
      // An empty path means no file was chosen, and the old name stays.
      if (!path.empty()) st.transfer.settings.localFile = path;
      continue;
    }
    if (button == 2340 || button == 2341) {
      // The option pages go first because the name check in LeaveTransferPage depends on the host
      // system they store.
      st.LeaveOptionPages();
      if (st.LeaveTransferPage(true)) st.transfer.Start(button == 2340 ? 1 : 2);
      continue;
    }
    // Any other button closes the sheet, keeping its values without the file checks.
    st.LeaveOptionPages();
    st.LeaveTransferPage(false);
    return true;
  }
}

void CEmu3270Ctrl::OnTransferRecord() {
  if (m_indfile && m_engine->transferActive) m_indfile->transfer.OnHostRecord();
}

void CEmu3270Ctrl::OnTransferTimeout() {
  // A window timer repeats until killed. It is stopped before OnTimeout so that a timer set in
  // there survives.
  KillTimer(hwnd(), kTimeoutTimer);
  if (m_indfile) m_indfile->transfer.OnTimeout();
}

}  // namespace emu3270
