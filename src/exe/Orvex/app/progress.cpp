/*
 * Turns the byte counts of a running transfer into bar positions and texts and shows them in a
 * dialog that belongs to one thread. Each reporting call takes lock_, lets the model work out
 * which values changed, merges them into pending_ and posts one message; apply then empties
 * pending_ on the window thread and sets the controls. BeginTotal and BeginFile set the start
 * times that Update divides by, so they come before it. Cancelling only raises a flag for the
 * transferring side to read.
 */
#include "progress.h"

#include <chrono>
#include <climits>
#include <cwchar>
#include <vector>

#include "langdialog.h"
#include "langlib.h"
#include "nqtrace.h"
#include "platform/thread.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/toolkit.h"

namespace {

// Carries no data in its parameters: the values wait in pending_, so one message can stand for
// many updates.
constexpr UINT kWmApply = WM_APP + 7;
constexpr int kFileBarId = 18148, kTotalBarId = 18149, kSourceId = 2806, kDestinationId = 2807;

// Indexed by Text, so the order must follow that enum. The conversions here are also the pattern
// SetFormat holds a replacement to, and they must fit the arguments format and formatTime pass.
const wchar_t *const kBuiltIn[NqXferProgressModel::kTextCount] = {
    L"File transferred %ld%s bytes of %ld%s bytes.",
    L"Transfer rate: %ld%s bytes per second.",
    L"File time needed: %s%ld seconds.",
    L"File time remaining: %s%ld seconds.",
    L"Total transferred %ld%s bytes of %ld%s bytes.",
    L"Total time needed: %s%ld seconds.",
    L"Total time remaining: %s%ld seconds."};

// The conversions of a format in order ("ld", "s"), "?" for anything else.
std::vector<std::wstring> conversions(const std::wstring &f) {
  // "100%% of %ld%s" gives {"ld", "s"}: a doubled percent sign takes no argument and is skipped.
  // "%5d" gives "?", which no built-in format contains, so such a text never matches one.
  std::vector<std::wstring> out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != L'%') continue;
    if (i + 1 < f.size() && f[i + 1] == L'%') {
      ++i;
      continue;
    }
    // compare stops at the end of the text, so a lone % in last place falls through to "?" without
    // reading past it.
    if (f.compare(i, 3, L"%ld") == 0) {
      out.push_back(L"ld");
      i += 2;
    } else if (f.compare(i, 2, L"%s") == 0) {
      out.push_back(L"s");
      i += 1;
    } else {
      out.push_back(L"?");
    }
  }
  return out;
}

// The wide printf reads %s as a narrow text: the program's formats name wide ones.
std::wstring wideFormat(const std::wstring &f) {
  std::wstring out;
  for (size_t i = 0; i < f.size(); ++i) {
    // The pair is copied as a whole; otherwise the second % of "%%s" would be taken for the start
    // of a %s.
    if (f[i] == L'%' && i + 1 < f.size() && f[i + 1] == L'%') {
      out += L"%%";
      ++i;
    } else if (f[i] == L'%' && i + 1 < f.size() && f[i + 1] == L's') {
      out += L"%ls";
      ++i;
    } else {
      out += f[i];
    }
  }
  return out;
}

// Converting a double that does not fit a long is undefined, so huge values, such as a time at a
// tiny rate, stop at LONG_MAX.
long toLong(double v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= static_cast<double>(LONG_MAX)) return LONG_MAX;
  return static_cast<long>(v);
}

}  // namespace

NqXferProgressModel::NqXferProgressModel() {
  for (int i = 0; i < kTextCount; ++i) formats_[i] = wideFormat(kBuiltIn[i]);
}

// An empty or refused format leaves the one already in place. The check runs on the text as given,
// before wideFormat, because conversions knows %s but would report %ls as "?".
void NqXferProgressModel::SetFormat(int text, const std::wstring &format) {
  if (text < 0 || text >= kTextCount || format.empty()) return;
  if (conversions(format) != conversions(kBuiltIn[text])) {
    traceMessage1(kRouteDebugger, L"Progress text format \"%s\" not taken.", newVariantString(format));
    return;
  }
  formats_[text] = wideFormat(format);
}

// Serves the rate, with one number and unit, and the two transferred texts, with two of each; the
// times go through formatTime. A result that does not fit the buffer makes swprintf return a
// negative number and gives an empty text.
std::wstring NqXferProgressModel::format(int text, long a, const std::wstring &ua, long b,
                                         const std::wstring &ub) const {
  wchar_t buf[1024];
  int n = text == kRate ? swprintf(buf, 1024, formats_[text].c_str(), a, ua.c_str())
                        : swprintf(buf, 1024, formats_[text].c_str(), a, ua.c_str(), b, ub.c_str());
  return n < 0 ? std::wstring() : std::wstring(buf);
}

// The time formats begin their arguments with a %s, which is filled with nothing: 10 gives "File
// time needed: 10 seconds."
std::wstring NqXferProgressModel::formatTime(int text, long seconds) const {
  wchar_t buf[1024];
  int n = swprintf(buf, 1024, formats_[text].c_str(), L"", seconds);
  return n < 0 ? std::wstring() : std::wstring(buf);
}

void NqXferProgressModel::resetFile() {
  lastFileBar_ = 0;
  lastFileLeft_ = lastFileNeeded_ = lastRate_ = 0;
  lastFileDone_ = 0;
}

// Both bars are reported as 0 outright, since Update reports a bar only when it differs from the
// last position. A size of 0 is accepted: Entry adds to the total and Update falls back to the
// file size.
NqXferProgressModel::Changes NqXferProgressModel::BeginTotal(int64_t size, double now) {
  Changes c;
  c.fileBar = 0;
  c.totalBar = 0;
  batchStart_ = now;
  batchTotal_ = size;
  lastTotalBar_ = 0;
  lastTotalLeft_ = lastTotalNeeded_ = 0;
  lastTotalDone_ = 0;
  return c;
}

// Restarts the file's clock and reports only the two names; figures follow with the next Update.
NqXferProgressModel::Changes NqXferProgressModel::BeginFile(const std::wstring &source,
                                                            const std::wstring &destination, int64_t size,
                                                            double now) {
  Changes c;
  fileStart_ = now;
  fileSize_ = size;
  c.source = source;
  c.destination = destination;
  resetFile();
  return c;
}

NqXferProgressModel::Changes NqXferProgressModel::Entry(const std::wstring &path, const std::wstring &word,
                                                        int64_t size, double now) {
  // A path starting with "/" counts as remote. "get" with "/a/b" names a source and adds its size
  // to the batch; "get" with a local path names the destination, blanks the source text and adds
  // nothing. "put" works the other way round.
  std::wstring source = path, destination;
  bool counted = true;
  bool remote = !path.empty() && path[0] == L'/';
  if ((word == L"get" && !remote) || (word == L"put" && remote)) {
    destination = path;
    source.clear();
    counted = false;
  } else if (word == L"getFile" || word == L"putFile") {
    // These two words never add to the batch total, whichever side the path is on.
    counted = false;
    if ((word == L"getFile" && !remote) || (word == L"putFile" && remote)) {
      destination = path;
      source.clear();
    }
  }
  if (counted) {
    batchTotal_ += size;
    fileSize_ = size;
  }
  resetFile();
  // Zero counts get past Update's early return, and the total text is rewritten whenever T is 0,
  // so a total just raised above becomes visible.
  Changes c = Update(0, 0, now);
  c.source = source;
  c.destination = destination;
  return c;
}

NqXferProgressModel::Changes NqXferProgressModel::Update(int64_t T, int64_t F, double now) {
  Changes c;
  // T counts the batch and F the current file. Missing sizes are filled from each other and kept:
  // after BeginTotal(0) and BeginFile with 4000, Update(1000, 1000) makes the batch 4000 and both
  // positions 250. Raising the total to T keeps the total bar from passing 1000.
  if (batchTotal_ == 0) batchTotal_ = fileSize_;
  if (T > batchTotal_) batchTotal_ = T;
  if (fileSize_ == 0) fileSize_ = batchTotal_;
  if (fileSize_ == 0) fileSize_ = 1;
  int filePos = static_cast<int>(F * 1000 / fileSize_);
  bool moved = false;
  if (filePos != lastFileBar_) {
    c.fileBar = lastFileBar_ = filePos;
    moved = true;
  }
  // Still 0 only if both sizes were unknown and nothing was moved; the division below needs a
  // nonzero total.
  if (batchTotal_ == 0) batchTotal_ = 1;
  int totalPos = static_cast<int>(T * 1000 / batchTotal_);
  if (totalPos != lastTotalBar_) {
    c.totalBar = lastTotalBar_ = totalPos;
    moved = true;
  }
  // Texts are renewed only when a bar moves, which spares formatting on small steps. Position 0 is
  // excepted because a big batch stays there for long: with 10,000,000 bytes the bar first moves
  // at 10,000.
  if (!moved && totalPos != 0) return c;
  // Transferred texts, in bytes up to 1024, else in Kb.
  long fa = F <= 1024 ? static_cast<long>(F) : static_cast<long>(F / 1024);
  // Compared in the unit shown, so the text changes once per whole Kb above 1024 bytes. 1500 of
  // 4096 bytes reads "File transferred 1Kb bytes of 4Kb bytes."
  if (fa != lastFileDone_) {
    lastFileDone_ = fa;
    c.texts[kFileDone] =
        F <= 1024 ? format(kFileDone, fa, L"", static_cast<long>(static_cast<uint32_t>(fileSize_)), L"")
                  : format(kFileDone, fa, L"Kb", static_cast<long>(fileSize_ / 1024), L"Kb");
  }
  long ta = T <= 1024 ? static_cast<long>(T) : static_cast<long>(T / 1024);
  if (ta != lastTotalDone_ || (T <= 1024 && T == 0)) {
    lastTotalDone_ = ta;
    c.texts[kTotalDone] =
        T <= 1024 ? format(kTotalDone, ta, L"", static_cast<long>(static_cast<uint32_t>(batchTotal_)), L"")
                  : format(kTotalDone, ta, L"Kb", static_cast<long>(batchTotal_ / 1024), L"Kb");
  }
  double elapsed = now - fileStart_;
  // The first update may carry the same clock reading as BeginFile; a millisecond stands in so
  // that the division stays finite.
  if (elapsed == 0) elapsed = 0.001;
  double R = static_cast<double>(F) / elapsed;
  long r = toLong(R);
  long shown = r > 1024 ? r / 1024 : r;
  if (shown != lastRate_) {
    lastRate_ = shown;
    c.texts[kRate] = format(kRate, shown, r > 1024 ? L"k" : L"", 0, L"");
  }
  // Without bytes moved yet there is no rate to divide by: the times stay as they were.
  if (R > 0) {
    // With 2500 of 10000 bytes after 5 seconds the rate is 500, the time needed 20 and the time
    // left 15 + 1 = 16. The added second makes up for the truncation, so a finished file reads 1,
    // not 0.
    long needed = toLong(static_cast<double>(fileSize_) / R);
    long left = toLong(static_cast<double>(fileSize_ - F) / R) + 1;
    if (needed != lastFileNeeded_) c.texts[kFileNeeded] = formatTime(kFileNeeded, lastFileNeeded_ = needed);
    if (left != lastFileLeft_) c.texts[kFileLeft] = formatTime(kFileLeft, lastFileLeft_ = left);
  }
  // Measured from BeginTotal, so pauses between files lower this rate and lengthen the batch
  // times.
  double batchElapsed = now - batchStart_;
  if (batchElapsed == 0) batchElapsed = 0.001;
  double Rb = static_cast<double>(T) / batchElapsed;
  if (Rb > 0) {
    long needed = toLong(static_cast<double>(batchTotal_) / Rb);
    long left = toLong(static_cast<double>(batchTotal_ - T) / Rb) + 1;
    if (needed != lastTotalNeeded_)
      c.texts[kTotalNeeded] = formatTime(kTotalNeeded, lastTotalNeeded_ = needed);
    if (left != lastTotalLeft_) c.texts[kTotalLeft] = formatTime(kTotalLeft, lastTotalLeft_ = left);
  }
  return c;
}

// ---- the window ----

double NqDlgXferProgressWindow::now() {
  using namespace std::chrono;
  // A steady clock, so that setting the system time during a transfer cannot make an elapsed time
  // jump or turn negative. Only differences between readings mean anything.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

NqDlgXferProgressWindow::NqDlgXferProgressWindow(HMODULE module, HWND owner)
    : thread_(plat::currentThreadId()) {
  std::vector<uint8_t> t;
  if (!orvexDialogTemplate(module, kDialogId, t)) {
    traceText(kRouteDiagnostic, L"Transfer progress dialog not created.");
    return;
  }
  // WM_INITDIALOG arrives during this call and stores the object pointer, before hwnd_ is set. If
  // creation fails, hwnd_ stays null and later reports are merged but not posted.
  HWND h = CreateDialogIndirectParam(nullptr, reinterpret_cast<const DLGTEMPLATE *>(t.data()), owner,
                                     &NqDlgXferProgressWindow::DialogProc, reinterpret_cast<LPARAM>(this));
  hwnd_ = h;
  if (!h) {
    traceText(kRouteDiagnostic, L"Transfer progress dialog not created.");
    return;
  }
  for (int bar : {kFileBarId, kTotalBarId}) {
    // The upper end matches the per-mille positions of the model, which are therefore sent
    // unscaled.
    SendDlgItemMessage(h, bar, PBM_SETRANGE32, 1, 1000);
    SendDlgItemMessage(h, bar, PBM_SETSTEP, 1, 0);
    SendDlgItemMessage(h, bar, PBM_SETPOS, 0, 0);
  }
  for (int i = 0; i < NqXferProgressModel::kTextCount; ++i) {
    // The returned array belongs to this code and is freed after SetFormat has made its own copy.
    // Without a string the built-in format stays.
    if (wchar_t *text = loadLanguageString(static_cast<int>(NqXferProgressModel::kFormatIds[i]))) {
      model_.SetFormat(i, text);
      delete[] text;
    }
  }
}

// Windows lets only the creating thread destroy a window. If the object is to be released on
// another thread, Destroy must have run on the window thread first, because the dialog keeps a
// pointer to the object.
NqDlgXferProgressWindow::~NqDlgXferProgressWindow() {
  if (plat::currentThreadId() == thread_) Destroy();
}

void NqDlgXferProgressWindow::Destroy() {
  // Cleared before the window goes, so other threads stop posting to it and a second call finds
  // nothing to do.
  HWND h = hwnd_.exchange(nullptr);
  if (h && IsWindow(h)) DestroyWindow(h);
}

bool NqDlgXferProgressWindow::HasWindow() {
  HWND h = hwnd_.load();
  return h && IsWindow(h);
}

bool NqDlgXferProgressWindow::IsVisible() {
  HWND h = hwnd_.load();
  return h && IsWindowVisible(h);
}

// The caller must hold lock_; the mutex is not recursive, so it is not taken here.
void NqDlgXferProgressWindow::hand(const NqXferProgressModel::Changes &c) {
  // Later values replace earlier ones that were not shown yet.
  if (c.fileBar) pending_.fileBar = c.fileBar;
  if (c.totalBar) pending_.totalBar = c.totalBar;
  if (c.source) pending_.source = c.source;
  if (c.destination) pending_.destination = c.destination;
  for (int i = 0; i < NqXferProgressModel::kTextCount; ++i)
    if (c.texts[i]) pending_.texts[i] = c.texts[i];
  HWND h = hwnd_.load();
  // At most one message is under way. If posting fails, posted_ stays false and the next call
  // tries again with everything gathered so far.
  if (h && !posted_) posted_ = PostMessage(h, kWmApply, 0, 0);
}

void NqDlgXferProgressWindow::apply() {
  NqXferProgressModel::Changes c;
  std::optional<bool> show;
  {
    // posted_ is cleared under the same lock that empties pending_, so a value handed in
    // afterwards posts a new message instead of waiting unseen. The controls are set after the
    // lock is released, which keeps reporting threads from waiting on them.
    std::lock_guard<std::mutex> l(lock_);
    c = std::move(pending_);
    pending_ = {};
    show = show_;
    show_.reset();
    posted_ = false;
  }
  HWND h = hwnd_.load();
  if (!h) return;
  if (c.fileBar) SendDlgItemMessage(h, kFileBarId, PBM_SETPOS, static_cast<WPARAM>(*c.fileBar), 0);
  if (c.totalBar) SendDlgItemMessage(h, kTotalBarId, PBM_SETPOS, static_cast<WPARAM>(*c.totalBar), 0);
  if (c.source) SetDlgItemText(h, kSourceId, orvexNarrow(*c.source).c_str());
  if (c.destination) SetDlgItemText(h, kDestinationId, orvexNarrow(*c.destination).c_str());
  for (int i = 0; i < NqXferProgressModel::kTextCount; ++i)
    if (c.texts[i]) SetDlgItemText(h, NqXferProgressModel::kTextIds[i], orvexNarrow(*c.texts[i]).c_str());
  // Comes last so that the window appears with current values. If Show and Hide both came before
  // this ran, only the later one counts.
  if (show) {
    ShowWindow(h, *show ? SW_SHOWNORMAL : SW_HIDE);
    if (*show) BringWindowToTop(h);
  }
}

void NqDlgXferProgressWindow::Show() {
  std::lock_guard<std::mutex> l(lock_);
  show_ = true;
  // An empty change set merges nothing and serves only to get the message posted.
  hand({});
}

void NqDlgXferProgressWindow::Hide() {
  std::lock_guard<std::mutex> l(lock_);
  show_ = false;
  hand({});
}

void NqDlgXferProgressWindow::BeginTotal(int64_t size) {
  std::lock_guard<std::mutex> l(lock_);
  // A cancel lasts for the rest of its batch: BeginFile leaves the flag alone, and only a new
  // batch clears it.
  cancelled_ = false;
  hand(model_.BeginTotal(size, now()));
}

void NqDlgXferProgressWindow::BeginFile(const std::wstring &source, const std::wstring &destination,
                                        int64_t size) {
  std::lock_guard<std::mutex> l(lock_);
  hand(model_.BeginFile(source, destination, size, now()));
}

void NqDlgXferProgressWindow::UpdateProgress(int64_t runningTotal, int64_t done) {
  std::lock_guard<std::mutex> l(lock_);
  // The clock is read while the lock is held, so readings reach the model in rising order even
  // with several callers.
  hand(model_.Update(runningTotal, done, now()));
}

void NqDlgXferProgressWindow::showProgressEntry(const std::wstring &path, const std::wstring &direction,
                                                int64_t size) {
  std::lock_guard<std::mutex> l(lock_);
  hand(model_.Entry(path, direction, size, now()));
}

void NqDlgXferProgressWindow::SetComplete() {
  std::lock_guard<std::mutex> l(lock_);
  NqXferProgressModel::Changes c;
  // Bypasses the model and fills only the total bar; the texts keep their last values.
  c.totalBar = 1000;
  hand(c);
}

INT_PTR NqDlgXferProgressWindow::DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the pointer; a dialog gets some messages before that,
  // hence the checks below.
  auto *self = reinterpret_cast<NqDlgXferProgressWindow *>(GetWindowLongPtr(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtr(dlg, DWLP_USER, lParam);
      return TRUE;
    case WM_COMMAND:
      // "Cancel Transfer" asks the progress thread to stop; the window stays until it is hidden.
      if (LOWORD(wParam) == IDCANCEL && self) {
        self->cancelled_ = true;
        return TRUE;
      }
      return FALSE;
    // Closing counts as a cancel request, and returning TRUE keeps the default handling from
    // acting on it.
    case WM_CLOSE:
      if (self) self->cancelled_ = true;
      return TRUE;
    case kWmApply:
      if (self) self->apply();
      return TRUE;
  }
  return FALSE;
}
