// Video and sound players and the elapsed-time display: the modal movie window (zelMOVIE), the
// embedded video control (zelAVI), the sound player (zelWav, with its hidden notification window
// zelWAVE) and zelTimer. The players speak media command strings to one media interface; every
// video uses the device "mov" and every sound "wav", so one of each plays at a time.
//
// The interface built in here plays wave files through an external player (aplay), started by
// argument vector; there is no movie player, so opening a movie fails.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/ui/filedlg.h"
#include "winio/classprocs.h"
#include "winio/kernels.h"
#include "winio/media.h"

extern char **environ;

namespace winio {

// ---- kernels ----

std::string timerText(int total) {
  char buf[32];
  if (total < 0) total = 0;
  // 3725 gives 1, 62 % 60 = 2 and 5, shown as "1:02:05"; 75 gives "1:15" and 9 gives ":09".
  // Negative totals show as ":00".
  if (total >= 3600) snprintf(buf, sizeof buf, "%d:%02d:%02d", total / 3600, total / 60 % 60, total % 60);
  else if (total >= 60) snprintf(buf, sizeof buf, "%d:%02d", total / 60, total % 60);
  else snprintf(buf, sizeof buf, ":%02d", total);
  return buf;
}

// Splits at spaces, except inside double quotes that open a word: open "a b.wav" alias wav gives
// four words, the second being a b.wav without its quotes. A quote that is not closed takes the
// rest of the command.
std::vector<std::string> mediaWords(const std::string &command) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < command.size()) {
    if (command[i] == ' ') {
      ++i;
      continue;
    }
    std::string w;
    if (command[i] == '"') {
      size_t end = command.find('"', i + 1);
      w = command.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? command.size() : end + 1;
    } else {
      size_t end = command.find(' ', i);
      w = command.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? command.size() : end;
    }
    words.push_back(w);
  }
  return words;
}

std::string mediaQuote(const std::string &file) {
  // A name cannot end the quotes early: a quote in it is dropped.
  std::string q = "\"";
  for (char c : file)
    if (c != '"') q += c;
  return q + "\"";
}

// ---- the built-in media interface ----

namespace {

bool onPath(const char *program) {
  const char *path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && access((d + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Keeps one file and at most one current player process. Each play waits for its process on a
// thread of its own, and generation_ tells that thread whether its play is still the current one.
// mu_ guards the fields, which both the callers and those threads use.
class SystemMedia : public MediaInterface {
 public:
  int send(const std::string &command, std::string &reply, HWND notify) override {
    reply.clear();
    std::vector<std::string> w = mediaWords(command);
    if (w.empty()) return kMediaErrUnrecognized;
    const std::string &verb = w[0];
    std::lock_guard<std::mutex> lock(mu_);
    if (verb == "open") {
      if (w.size() < 2) return kMediaErrUnrecognized;
      bool wave = std::find(w.begin(), w.end(), "waveaudio") != w.end();
      if (!wave) return kMediaErrNoDevice;  // no movie player here
      struct stat st{};
      // Checked before stopLocked, so a file that cannot be opened leaves the sound now playing
      // undisturbed.
      if (stat(w[1].c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(w[1].c_str(), R_OK) != 0) return kMediaErrFile;
      if (!onPath("aplay")) return kMediaErrNoDevice;
      stopLocked();
      file_ = w[1];
      open_ = true;
      return 0;
    }
    // No movie can be opened here, so commands to "mov" report a device that is not open; any
    // other alias is not recognised.
    if (w.size() < 2 || w[1] != "wav") return w.size() >= 2 && w[1] == "mov" ? kMediaErrNotOpen : kMediaErrUnrecognized;
    // Succeeds when nothing is open, so PlayWave can close without asking first.
    if (verb == "close") {
      stopLocked();
      open_ = false;
      return 0;
    }
    if (verb == "play") {
      if (!open_) return kMediaErrNotOpen;
      // Playing again starts from the beginning and ends the player still running, whose thread
      // then reports kNotifyAborted if it was asked to notify.
      stopLocked();
      bool wantNotify = std::find(w.begin(), w.end(), "notify") != w.end();
      std::vector<std::string> args{"aplay", "-q", file_};
      std::vector<char *> argv;
      for (auto &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawnp(&pid, "aplay", nullptr, nullptr, argv.data(), environ) != 0) return kMediaErrNoDevice;
      pid_ = pid;
      // Every stop and every play takes a new number. If this play gets 3, a following close makes
      // it 4, and the waiting thread finds 3 != 4 and knows its play was ended.
      int generation = ++generation_;
      HWND target = wantNotify ? notify : nullptr;
      std::thread([this, pid, generation, target] {
        int status = 0;
        // Waits without the lock, or every other command would hang until the sound ended. It also
        // collects the finished process, which would otherwise remain as a zombie.
        waitpid(pid, &status, 0);
        bool current;
        {
          std::lock_guard<std::mutex> l(mu_);
          current = generation == generation_;
          // Cleared only for the current play; otherwise pid_ may already name the process of a
          // later one.
          if (current) pid_ = 0;
        }
        if (!target) return;
        // A play that a close or a later play ended is told as aborted.
        WPARAM code = !current ? kNotifyAborted
                               : (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? kNotifySuccessful : kNotifyFailure;
        // Posted because this runs on the waiting thread; the window handles it in its own message
        // loop.
        PostMessage(target, kMediaNotify, code, 0);
      }).detach();
      return 0;
    }
    return kMediaErrUnrecognized;
  }

 private:
  // The caller must hold mu_. The number rises even when no process runs, and the ended process is
  // collected by its own thread.
  void stopLocked() {
    ++generation_;
    if (pid_ > 0) kill(pid_, SIGTERM);
    pid_ = 0;
  }
  std::mutex mu_;
  std::string file_;
  bool open_ = false;
  pid_t pid_ = 0;
  int generation_ = 0;
};

std::atomic<MediaInterface *> g_media{nullptr};

MediaInterface &media() {
  static SystemMedia system;
  MediaInterface *m = g_media.load();
  return m ? *m : system;
}

int mci(const std::string &command, HWND notify = nullptr) {
  std::string reply;
  return media().send(command, reply, notify);
}

int mci(const std::string &command, std::string &reply, HWND notify = nullptr) { return media().send(command, reply, notify); }

// ---- movie commands (one device, "mov", for the process) ----

bool g_movieOpen = false, g_moviePlaying = false;

}  // namespace

void setMediaInterface(MediaInterface *m) { g_media = m; }

int movieOpen(HWND h, const char *file) {
  // There is just one alias "mov", so the movie open before has to be closed, even if it belongs
  // to another window.
  if (g_movieOpen) movieClose(h);
  char cmd[600];
  snprintf(cmd, sizeof cmd, "open %s alias mov style child parent %lld", mediaQuote(file ? file : "").c_str(),
           static_cast<long long>(reinterpret_cast<intptr_t>(h)));
  g_movieOpen = mci(cmd, h) == 0;
  if (g_movieOpen) mci("window mov stretch state show");
  return g_movieOpen ? 1 : 0;
}

// The flags are cleared whatever the interface answers. Callers pass null for h while their window
// is being destroyed, as there is nothing left to repaint.
void movieClose(HWND h) {
  mci("close mov");
  g_movieOpen = g_moviePlaying = false;
  if (h) InvalidateRect(h, nullptr, TRUE);
}

// Mode 0 pauses, 2 plays backwards and any other value forwards. A play asks for a notice, which
// comes to h as kMediaNotify when it ends.
void moviePlay(HWND h, int mode) {
  g_moviePlaying = mode != 0;
  if (mode == 0) mci("pause mov");
  else mci(mode == 2 ? "play mov reverse notify" : "play mov notify", h);
}

void movieRewind(HWND, bool toEnd) {
  if (g_moviePlaying) {
    mci("pause mov");
    g_moviePlaying = false;
  }
  mci(toEnd ? "seek mov to end" : "seek mov to start");
}

void movieStep(HWND, int direction) {
  if (g_moviePlaying) {
    mci("pause mov");
    g_moviePlaying = false;
  }
  mci(direction == 1 ? "step mov by 1" : "step mov reverse by 1");
}

void movieFit(HWND, int width, int height) {
  if (!g_movieOpen) return;
  char cmd[80];
  snprintf(cmd, sizeof cmd, "put mov window client at 0 0 %d %d", width, height);
  mci(cmd);
}

void movieRealize(HWND) { mci("realize mov"); }

// The reply lists left, top, width and height, so "0 0 320 240" gives 320 and 240. On failure w
// and h keep their old contents.
bool movieSource(int *w, int *h) {
  std::string reply;
  if (!g_movieOpen || mci("where mov source", reply) != 0) return false;
  int a = 0, b = 0, c = 0, d = 0;
  if (sscanf(reply.c_str(), "%d %d %d %d", &a, &b, &c, &d) != 4) return false;
  *w = c;
  *h = d;
  return true;
}

void movieSizeToSource(HWND h) {
  int w, ht;
  if (!movieSource(&w, &ht)) return;
  DWORD style = styleOf(h);
  // A popup gets both additions: a 320 by 240 movie makes a client area of 338 by 258, while
  // WS_BORDER alone makes 322 by 242.
  if (style & WS_POPUP) w += 16, ht += 16;
  if (style & (WS_POPUP | WS_BORDER)) w += 2, ht += 2;
  SetClientSize(h, w, ht);
}

bool movieIsOpen() { return g_movieOpen; }
bool movieIsPlaying() { return g_moviePlaying; }

namespace {

// ---- zelAVI ----

struct AviData {
  // 0 is no usable movie, 1 a named file not yet opened, 2 open and at the start, 3 playing, 4
  // paused.
  int state;
  char file[260];
  ScriptTexts texts;
};


// Style bit 1 fits the window to the movie, otherwise the movie is fitted to the window; bit 2
// starts it at once. A failed open sets state 0, so later paints do not try again.
void aviOpen(HWND h, AviData &d) {
  if (!movieOpen(h, d.file)) {
    d.state = 0;
    return;
  }
  if (styleOf(h) & 1) {
    movieSizeToSource(h);
  } else {
    RECT c;
    GetClientRect(h, &c);
    movieFit(h, c.right, c.bottom);
  }
  movieRewind(h, false);
  // Must be set before the message is sent: in state 1, WM_USER + 0 would call aviOpen again.
  d.state = 2;
  if (styleOf(h) & 2) SendMessage(h, WM_USER + 0, 0, 0);
}

void setStyleBit(HWND h, DWORD bit, bool on) {
  DWORD s = styleOf(h);
  SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>(on ? (s | bit) : (s & ~bit)));
}

// Only remembers the name; the first paint or play request opens the file.
void aviName(HWND h, AviData &d, const char *text) {
  if (text && *text) {
    if (movieIsOpen()) movieClose(h);
    snprintf(d.file, sizeof d.file, "%s", text);
    d.state = 1;
  } else {
    d.state = 0;
  }
}

}  // namespace

LRESULT AviProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<AviData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_NCCREATE: {
      LONG_PTR ex = GetWindowLongPtr(h, GWL_EXSTYLE);
      if (ex & WS_EX_CLIENTEDGE) {
        SetWindowLongPtr(h, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_CLIENTEDGE));
        SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>(styleOf(h) | WS_BORDER));
      }
      return TRUE;
    }
    case WM_CREATE: {
      d = static_cast<AviData *>(AllocWinData(h, sizeof(AviData), nullptr));
      if (!d) return -1;
      auto *cs = reinterpret_cast<const CREATESTRUCT *>(lParam);
      aviName(h, *d, cs ? cs->lpszName : nullptr);
      return 0;
    }
    case WM_SETTEXT:
      if (d) {
        aviName(h, *d, reinterpret_cast<const char *>(lParam));
        InvalidateRect(h, nullptr, TRUE);
      }
      return TRUE;
    case WM_DESTROY:
      // State 2 or higher means this control has opened a movie, so one still waiting does not
      // close a movie shown elsewhere.
      if (d && d->state >= 2 && movieIsOpen()) movieClose(nullptr);
      FreeWinData(h, nullptr);
      return 0;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC) {});
      if (d && d->state == 1) aviOpen(h, *d);
      return 0;
    case WM_ERASEBKGND: {
      if (d && d->state == 1 && (styleOf(h) & 2)) return 1;
      auto dc = reinterpret_cast<HDC>(wParam);
      RECT c;
      GetClientRect(h, &c);
      FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
      HBRUSH hatch = CreateHatchBrush(HS_BDIAGONAL, RGB(0, 0, 0));
      HGDIOBJ old = SelectObject(dc, hatch);
      SetBkMode(dc, TRANSPARENT);
      PatBlt(dc, 0, 0, c.right, c.bottom, PATCOPY);
      SelectObject(dc, old);
      DeleteObject(hatch);
      return 1;
    }
    case WM_ACTIVATE:
      if (movieIsOpen()) movieRealize(h);
      break;
    case WM_PARENTNOTIFY:
      // The picture is opened as a child window, so a click on it arrives here as a notice to the
      // parent and is treated like a click on the control.
      if (LOWORD(wParam) != WM_LBUTTONDOWN) break;
      [[fallthrough]];
    case WM_LBUTTONDOWN:
      if (!d) break;
      NotifyParent(h, 3);
      // The parent may destroy this control in answer, and d would be gone with it.
      if (!IsWindow(h)) return 0;
      if (d->state == 1 || d->state == 2) SendMessage(h, WM_USER + 0, 0, 0);
      else if (d->state == 3) SendMessage(h, WM_USER + 1, 0, 0);
      else if (d->state == 4) SendMessage(h, WM_USER + 2, 0, 0);
      return 0;
    case WM_LBUTTONUP: NotifyParent(h, 4); return 0;
    case kMediaNotify:
      // Only a movie that ran to its end changes the state; with style bit 4 it plays again,
      // otherwise it goes back to its start.
      if (d && wParam == kNotifySuccessful) {
        d->state = 2;
        g_moviePlaying = false;
        if (styleOf(h) & 4) SendMessage(h, WM_USER + 0, 0, 0);
        else movieRewind(h, false);
      }
      return 0;
    case WM_USER + 0:
      if (!d || d->state < 1) return 0;
      if (d->state == 1) {
        aviOpen(h, *d);
        if (d->state < 2) return 0;
      }
      movieRewind(h, false);
      moviePlay(h, 1);
      d->state = 3;
      return 1;
    case WM_USER + 1:
      if (!d || d->state != 3) return 0;
      moviePlay(h, 0);
      d->state = 4;
      return 1;
    case WM_USER + 2:
      if (!d || d->state != 4) return 0;
      moviePlay(h, 1);
      d->state = 3;
      return 1;
    case WM_USER + 3:
      if (!d || (d->state != 3 && d->state != 4)) return 0;
      if (movieIsPlaying()) moviePlay(h, 0);
      movieRewind(h, false);
      d->state = 2;
      return 1;
    case WM_USER + 4: return (styleOf(h) & 2) ? 1 : 0;
    case WM_USER + 5:
      setStyleBit(h, 2, wParam != 0);
      if (wParam && d && d->state == 2 && movieIsOpen()) SendMessage(h, WM_USER + 0, 0, 0);
      return 1;
    case WM_USER + 6: return (styleOf(h) & 1) ? 1 : 0;
    case WM_USER + 7: setStyleBit(h, 1, wParam != 0); return 1;
    case WM_USER + 8: return (styleOf(h) & 4) ? 1 : 0;
    case WM_USER + 9: setStyleBit(h, 4, wParam != 0); return 1;
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// ---- sound ----

LRESULT waveProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kMediaNotify) {
    if (wParam == kNotifySuperseded) return 0;
    // Only a sound that ended by itself is closed here. After an aborted notice "wav" may already
    // belong to the next sound, and a close would stop it.
    if (wParam == kNotifySuccessful) mci("close wav");
    DestroyWindow(h);
    return 0;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

void registerOnce(const char *name, WNDPROC proc, COLORREF background) {
  WNDCLASS wc{};
  if (GetClassInfo(nullptr, name, &wc)) return;
  wc.lpfnWndProc = proc;
  wc.background = background;
  wc.lpszClassName = name;
  RegisterClass(&wc);
}

struct WavData {
  char file[260];
  ScriptTexts texts;
};

}  // namespace

LRESULT WavProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<WavData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE: {
      d = static_cast<WavData *>(AllocWinData(h, sizeof(WavData), nullptr));
      if (!d) return -1;
      auto *cs = reinterpret_cast<const CREATESTRUCT *>(lParam);
      snprintf(d->file, sizeof d->file, "%s", cs && cs->lpszName ? cs->lpszName : "");
      if ((styleOf(h) & 1) && *d->file) PlayWave(d->file);
      return 0;
    }
    case WM_SETTEXT:
      if (d) snprintf(d->file, sizeof d->file, "%s", lParam ? reinterpret_cast<const char *>(lParam) : "");
      return TRUE;
    case WM_DESTROY: FreeWinData(h, nullptr); return 0;
    case WM_PAINT: paintWith(h, wParam, [](HDC) {}); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_USER + 0: {
      if (!d) return 0;
      auto *name = reinterpret_cast<const char *>(lParam);
      if (name && *name) snprintf(d->file, sizeof d->file, "%s", name);
      if (*d->file) PlayWave(d->file);
      return 1;
    }
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// ---- zelTimer ----

constexpr UINT kSecondsTimer = 46;

struct TimerData {
  // The time shown is base + elapsed. elapsed counts from start on the loop clock: with base 60,
  // start 1000 and the clock at 1015 the display is 75 seconds, "1:15".
  int base, elapsed, start, running;
  int reserved[2];
  ScriptTexts texts;
  // font comes from WM_SETFONT and stays the sender's; only defaultFont is deleted here.
  HFONT font, defaultFont;
};

int nowSeconds() { return static_cast<int>(plat::loopNowMs() / 1000); }

void drawTimer(HWND h, HDC dc, const TimerData &d) {
  RECT c;
  GetClientRect(h, &c);
  FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ old = nullptr;
  if (HFONT f = d.font ? d.font : d.defaultFont) old = SelectObject(dc, f);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  std::string t = timerText(d.base + d.elapsed);
  DrawText(dc, t.c_str(), -1, &c, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (old) SelectObject(dc, old);
}

void redraw(HWND h) {
  InvalidateRect(h, nullptr, FALSE);
  UpdateWindow(h);
}

}  // namespace

LRESULT TimerProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<TimerData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE: {
      d = static_cast<TimerData *>(AllocWinData(h, sizeof(TimerData), nullptr));
      if (!d) return -1;
      HDC dc = GetDC(h);
      d->defaultFont = CreateDefaultFont(dc);
      if (dc) ReleaseDC(h, dc);
      SendMessage(h, WM_USER + 1, 0, 0);
      SendMessage(h, WM_USER + 3, 0, 0);
      return 0;
    }
    case WM_DESTROY:
      KillTimer(h, kSecondsTimer);
      if (d && d->defaultFont) DeleteObject(d->defaultFont);
      FreeWinData(h, nullptr);
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (d) drawTimer(h, dc, *d);
      });
      return 0;
    case WM_TIMER:
      if (wParam == kSecondsTimer && d && d->running) {
        // Taken from the clock instead of counting ticks, so late or merged WM_TIMER messages lose
        // no time.
        d->elapsed = nowSeconds() - d->start;
        redraw(h);
        return 0;
      }
      break;
    case WM_SETFONT:
      if (d) d->font = reinterpret_cast<HFONT>(wParam);
      if (lParam) redraw(h);
      return 0;
    case WM_GETFONT: return d ? reinterpret_cast<LRESULT>(d->font) : 0;
    case WM_LBUTTONDOWN: NotifyParent(h, 3); return 0;
    case WM_LBUTTONUP: NotifyParent(h, 4); return 0;
    case WM_USER + 0:
    case WM_USER + 1:
      if (!d) return 0;
      // Neither message starts or stops the counting; a running timer goes on from the new value.
      d->base = msg == WM_USER + 0 ? static_cast<int>(wParam) : 0;
      d->elapsed = 0;
      d->start = nowSeconds();
      redraw(h);
      return 1;
    case WM_USER + 2:
      if (d && d->running) {
        // The time shown stops where it stands.
        d->elapsed = nowSeconds() - d->start;
        KillTimer(h, kSecondsTimer);
        d->running = 0;
        redraw(h);
      }
      return 1;
    case WM_USER + 3:
      if (d && !d->running) {
        // Moves the time counted so far into base, so the pause itself is not counted: base 60 and
        // elapsed 15 become base 75 and elapsed 0.
        d->base += d->elapsed;
        d->elapsed = 0;
        d->start = nowSeconds();
        SetTimer(h, kSecondsTimer, 1000, nullptr);
        d->running = 1;
      }
      return 1;
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {
LRESULT movieWindowProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kMediaNotify:
      if (wParam == kNotifySuccessful) g_moviePlaying = false;
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_DESTROY:
      if (movieIsOpen()) movieClose(nullptr);
      return 0;
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}
}  // namespace

}  // namespace winio

// Returns without waiting for the sound. The hidden popup receives the notice of the end and
// waveProc destroys it; the result is 1 once the file has been opened, even if playing then fails.
extern "C" int PlayWave(const char *file) {
  using namespace winio;
  registerOnce("zelWAVE", waveProc, 0);
  // Ends any earlier sound; its own popup goes away on the aborted notice.
  mci("close wav");
  HWND popup = CreateWindowEx(0, "zelWAVE", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
  if (!popup) return 0;
  if (mci("open " + mediaQuote(file ? file : "") + " type waveaudio alias wav", popup) != 0) {
    DestroyWindow(popup);
    return 0;
  }
  if (mci("play wav notify", popup) != 0) {
    // Nothing plays, so no notice will come to destroy the popup.
    DestroyWindow(popup);
    return 1;
  }
  return 1;
}

// Shows the movie and returns only after WaitForPress has returned; 0 means that the window or the
// file could not be opened.
extern "C" int PlayMovie(const char *file, int x, int y, int width, int height, DWORD style, HWND parent) {
  using namespace winio;
  registerOnce("zelMOVIE", movieWindowProc, RGB(0, 0, 0));
  POINT at{x, y};
  if ((style & WS_CHILD) && parent) ClientToScreen(parent, &at);
  int w = width, ht = height;
  if (style & WS_POPUP) w += 16, ht += 16;
  if (style & (WS_POPUP | WS_BORDER)) w += 1, ht += 1;
  // Rounds up so that x + 1 is a multiple of 8 and y + 1 a multiple of 4: x = 10 gives 18 / 8 * 8
  // - 1 = 15, and y = 10 gives 14 / 4 * 4 - 1 = 11.
  at.x = (at.x + 1 + 7) / 8 * 8 - 1;
  at.y = (at.y + 1 + 3) / 4 * 4 - 1;
  // Created hidden, and shown only when the movie is open and sized.
  HWND win = CreateWindowEx(0, "zelMOVIE", "", style & ~WS_VISIBLE, at.x, at.y, std::max(w, 1), std::max(ht, 1),
                            (style & WS_CHILD) ? parent : nullptr, nullptr);
  if (!win) return 0;
  bool popup = (style & WS_POPUP) && parent;
  if (popup) EnableWindow(parent, FALSE);
  if (!movieOpen(win, file)) {
    if (popup) EnableWindow(parent, TRUE);
    DestroyWindow(win);
    return 0;
  }
  if (width && height) movieFit(win, width, height);
  else movieSizeToSource(win);
  ShowWindow(win, SW_SHOW);
  moviePlay(win, 1);
  WaitForPress(win);
  // Enabled again before the popup is destroyed, so that the activation can return to the parent.
  if (popup) EnableWindow(parent, TRUE);
  movieClose(win);
  DestroyWindow(win);
  return 1;
}
