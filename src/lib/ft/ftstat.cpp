// Status output of the transfer engines: progress items, message and error lines to the children
// of the container's update window, and the trace lines of every status call.
#include <chrono>
#include <map>
#include <mutex>
#include <cstring>

#include "ft/ftctx.h"
#include "platform/ui/controls.h"
#include "platform/ui/toolkit.h"
#include "util/trace.h"
#include "util/zelformat.h"

namespace {

// Trace mask of the status lines written here.
constexpr int kStatusTrace = 0x1000000;

// Last shown values, one set per engine context: two transfers at once in one process (two
// sessions, two update windows) keep their own items.
struct StatusState {
  // In all these fields -1 means that nothing was shown yet. Real values are not negative, so the
  // first ST_CALC finds a difference and fills the item.
  long bytes = -1;
  int percent = -1;
  long seconds = -1;
  long rate = -1;
  long packets = -1;
  long retries = -1;
  // Time in milliseconds from nowMs at the last ST_SEND or ST_SENDNS; the elapsed time is counted
  // from it.
  int64_t start = 0;
};

// Guards the map, not the values of a context, which its own transfer uses without the lock.
std::mutex g_statusLock;
std::map<const FTCTX *, StatusState> g_status;

// Adds the entry on first use. A std::map does not move its entries when others are added, so the
// reference stays good after the lock is released, until FTdropstatus erases it.
StatusState &statusOf(const FTCTX *ctx) {
  std::lock_guard g(g_statusLock);
  return g_status[ctx];
}

// Uses the steady clock, so setting the system time during a transfer does not disturb the elapsed
// time.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Without a window, or without that child in it, nothing happens; a transfer can run with no
// display. SendMessage returns after the text was handled, so callers may pass a local buffer.
void showText(FTCTX *ctx, int child, const char *text) {
  if (!ctx->hwnd) return;
  if (HWND item = GetDlgItem(ctx->hwnd, child)) SendMessage(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

void sendItem(FTCTX *ctx, int child, UINT msg, WPARAM w, LPARAM l) {
  if (!ctx->hwnd) return;
  if (HWND item = GetDlgItem(ctx->hwnd, child)) SendMessage(item, msg, w, l);
}

// Selects the line just added, so that the combo box shows the newest one.
void addLine(FTCTX *ctx, int child, const char *text) {
  if (!ctx->hwnd) return;
  if (HWND item = GetDlgItem(ctx->hwnd, child)) {
    const LRESULT at = SendMessage(item, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendMessage(item, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
  }
}

// The message text formatted with the caller's arguments by the suite's formatter.
void formatMessage(FTCTX *ctx, int message, va_list args, char *out) {
  char format[FT_MSGSIZE];
  FTgetmsg(ctx, message, format);
  _zelvformat(out, FT_MSGSIZE, format, args, nullptr, nullptr);
}

// Gives formatMessage the va_list it needs when the arguments come from this file and not from the
// caller of FTstat.
void formatFixed(FTCTX *ctx, char *out, int message, ...) {
  va_list args;
  va_start(args, message);
  formatMessage(ctx, message, args, out);
  va_end(args);
}

// Updates only the items whose value differs from the one shown last, since the engines ask for
// this after every packet.
void calc(FTCTX *ctx) {
  StatusState &s = statusOf(ctx);
  char text[FT_MSGSIZE];
  const long seconds = static_cast<long>((nowMs() - s.start) / 1000);
  if (static_cast<long>(ctx->bytes) != s.bytes) {
    if (ctx->fsize)
      std::snprintf(text, sizeof text, "%ld/%ld", static_cast<long>(ctx->bytes), static_cast<long>(ctx->fsize));
    else
      std::snprintf(text, sizeof text, "%ld", static_cast<long>(ctx->bytes));
    TraceLog(kStatusTrace, "%s: ST_CALC:/BYTES [%s]\n", "FTxferstats", text);
    showText(ctx, FTW_BYTES, text);
    s.bytes = static_cast<long>(ctx->bytes);
  }
  // With an unknown size (0) there is no percentage, which also avoids a division by zero.
  if (ctx->fsize) {
    const uint32_t b = ctx->bytes, f = ctx->fsize;
    int percent;
    // Bytes can exceed the size, so the result is held at 100. Below 0x2000000 bytes it is rounded
    // down: 50 of 200 gives 25. From there on it is taken from what remains, which rounds up.
    if (b >= f)
      percent = 100;
    else if (b < 0x2000000u)
      percent = static_cast<int>(static_cast<uint64_t>(b) * 100 / f);
    else
      percent = static_cast<int>(100 - static_cast<uint64_t>(f - b) * 100 / f);
    if (percent != s.percent) {
      TraceLog(kStatusTrace, "%s: ST_CALC:/PERCENT %d%%\n", "FTxferstats", percent);
      sendItem(ctx, FTW_PROGRESS, FTW_SETPOS, static_cast<WPARAM>(percent), static_cast<LPARAM>(percent));
    }
    s.percent = percent;
  }
  if (seconds != s.seconds) {
    const char *t = FTtimestr(ctx, seconds);
    TraceLog(kStatusTrace, "%s: ST_CALC:/TIME [%s]\n", "FTxferstats", t);
    showText(ctx, FTW_TIME, t);
    s.seconds = seconds;
  }
  // No rate is shown in the first second.
  if (seconds) {
    // Ten times the bytes per second, with half a second added to the time: 1000 bytes in 2
    // seconds give 20000 / 5 = 4000. Taking off startpos leaves out the part that a resumed
    // transfer did not move.
    const long rate = static_cast<long>((static_cast<int64_t>(ctx->bytes) - ctx->startpos) * 20 / (2 * seconds + 1));
    if (rate != s.rate) {
      std::snprintf(text, sizeof text, "%ld/%u ", rate, static_cast<unsigned>(ctx->baud));
      showText(ctx, FTW_RATE, text);
      TraceLog(kStatusTrace, "%s: ST_CALC:/BAUD [%s]\n", "FTxferstats", text);
    }
    s.rate = rate;
  }
  if (static_cast<long>(ctx->npaks) != s.packets) {
    std::snprintf(text, sizeof text, "%u", ctx->npaks);
    TraceLog(kStatusTrace, "%s: ST_CALC:/NPAKS [%s]\n", "FTxferstats", text);
    showText(ctx, FTW_PACKETS, text);
    s.packets = static_cast<long>(ctx->npaks);
  }
  if (static_cast<long>(ctx->nretry) != s.retries) {
    std::snprintf(text, sizeof text, "%u/%u", static_cast<unsigned>(ctx->crcwork), ctx->nretry);
    showText(ctx, FTW_RETRIES, text);
    TraceLog(kStatusTrace, "%s: ST_CALC:/RETRY [%s]\n", "FTxferstats", text);
    s.retries = static_cast<long>(ctx->nretry);
  }
  // Shown once, then the flag is cleared; FTnewctx sets it.
  if (ctx->showproto) {
    showText(ctx, FTW_PROTOCOL, FTprotoname(ctx->protocol));
    ctx->showproto = 0;
  }
}

}  // namespace

// To be called before the context is deleted, as its address is the key.
void FTdropstatus(const FTCTX *ctx) {
  std::lock_guard g(g_statusLock);
  g_status.erase(ctx);
}

// For ST_MSG, ST_MSG2, ST_ERR and ST_END the first variable argument is a message number; the
// other types take none.
int FTxferstats(FTCTX *ctx, int type, va_list args) {
  StatusState &s = statusOf(ctx);
  char text[FT_MSGSIZE];
  switch (type) {
    case ST_START:
      TraceLog(kStatusTrace, "%s: ST_START: transfer\n", "FTxferstats");
      sendItem(ctx, FTW_PROGRESS, FTW_SETRANGE, 100, 100);
      sendItem(ctx, FTW_PROGRESS, FTW_SETPOS, 0, 0);
      break;
    case ST_SEND:
    case ST_SENDNS:
      // curfile must be set before ST_SEND, because the size is read from that path. ST_SENDNS
      // leaves the size at 0, so no percentage is worked out.
      ctx->fsize = type == ST_SEND ? static_cast<uint32_t>(FTfilesize(ctx, ctx->curfile)) : 0;
      ctx->synccount = ctx->syncbytes;
      ctx->nretry = ctx->npaks = ctx->bytes = 0;
      ctx->startpos = 0;
      // Forgets what the previous file showed, so that equal values are displayed again for the
      // new one.
      s.percent = -1;
      s.packets = s.retries = s.seconds = s.rate = -1;
      s.start = nowMs();
      TraceLog(kStatusTrace, "%s: ST_SEND:\n", "FTxferstats");
      showText(ctx, FTW_FILE, ctx->curfile);
      break;
    case ST_CALC:
      calc(ctx);
      break;
    case ST_MSG:
    case ST_MSG2: {
      // Taking the number first leaves `args` at the values that belong to the message's own
      // format.
      const int message = va_arg(args, int);
      formatMessage(ctx, message, args, text);
      TraceLog(kStatusTrace, "%s: ST_MSG:/1 [%s]\n", "FTxferstats", text);
      addLine(ctx, FTW_MESSAGES, text);
      break;
    }
    case ST_ERR: {
      const int message = va_arg(args, int);
      formatMessage(ctx, message, args, text);
      TraceLog(kStatusTrace, "%s: ST_ERR:/1 [%s]\n", "FTxferstats", text);
      char err[FT_MSGSIZE];
      FTgetmsg(ctx, 113, err);
      TraceLog(kStatusTrace, "%s: ST_ERR:/2 [%s]\n", "FTxferstats", err);
      addLine(ctx, FTW_ERRORS, text);
      break;
    }
    case ST_END: {
      const int message = va_arg(args, int);
      char what[FT_MSGSIZE];
      // The caller's message says how the file ended, and becomes the first value of the summary
      // line.
      FTgetmsg(ctx, message, what);
      // A transfer that ended before the first ST_CALC still has -1 here and is summed up with
      // zeros.
      const long rate = s.rate < 0 ? 0 : s.rate;
      const char *time = FTtimestr(ctx, s.seconds < 0 ? 0 : s.seconds);
      const long retries = s.retries < 0 ? 0 : s.retries;
      const long bytes = s.bytes < 0 ? 0 : s.bytes;
      // The summary with percentage and file size needs a known size and a percentage worked out
      // at least once; otherwise the shorter message is used.
      if (ctx->fsize && s.percent >= 0)
        formatFixed(ctx, text, 1390, what, time, rate, s.percent, 0, static_cast<int>(retries), bytes,
                    static_cast<long>(ctx->fsize));
      else
        formatFixed(ctx, text, 1389, what, time, rate, 0, static_cast<int>(retries), bytes);
      // The summary goes to the trace and not to the window.
      TraceLog(kStatusTrace, "%s: ST_END: [%s]\n", "FTxferstats", text);
      break;
    }
    case ST_OFF:
      TraceLog(kStatusTrace, "%s: ST_OFF:\n", "FTxferstats");
      break;
    default:
      break;
  }
  return 0;
}

// Wraps the variable arguments for FTxferstats, where the work is done.
int FTstat(FTCTX *ctx, int type, ...) {
  va_list args;
  va_start(args, type);
  const int r = FTxferstats(ctx, type, args);
  va_end(args);
  return r;
}
