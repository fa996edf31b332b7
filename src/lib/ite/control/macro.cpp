/*
 * Writes a user's keys, clicks and screen hashes to a macro file as one-letter lines, and plays
 * such a file, or macro text given directly, back into the control. Both directions work on one
 * record per control, whose single stream belongs to either the recording or the playback; the
 * recording flag tells which. Recording begins with the header lines, and the add functions then
 * append until the stop. Playback reads lines in a loop until one has to wait for the screen; a
 * matching hash or text, or a resume, enters the loop again. The rest reads, rewrites and lists
 * the descriptive lines of saved macros.
 */
#include "ite/control/macro.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "ite/control/digest.h"
#include "ite/control/itecontrol.h"
#include "platform/filereplace.h"
#include "util/escape.h"
#include "util/trace.h"

namespace ite {

namespace {
// Module-wide, as every control of a process shares them.
std::string g_directory;
// Goes into the hashed text of a new file name, so two recordings begun within the same second
// still get different names.
int g_counter = 1;
// Guards the map alone. The record handed out by app_macro_state is used after the lock is
// released.
std::mutex g_statesLock;
// The records are held by pointer, so a record's address stays valid while others are added or
// removed.
std::map<AppContext *, std::unique_ptr<MacroState>> g_states;

constexpr int kFail = TRACE_MACRO | TRACE_FAIL;

// The C library's decimal conversion of a field (unparsable text reads as 0).
int number(const std::string &s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

// The fields of a line after its kind letter, split at runs of blanks.
std::vector<std::string> fieldsOf(const std::string &rest) {
  std::vector<std::string> out;
  // Stream extraction skips leading blanks too: " 5  12" gives "5" and "12", and a line with
  // nothing after its letter gives an empty list.
  std::istringstream in(rest);
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

// The text after the kind letter and the blanks behind it.
std::string restOf(const std::string &line) {
  size_t i = 1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // The bound keeps substr from throwing on an empty line, where i is 1 but the size is 0. A bare
  // "T" gives an empty text.
  return line.substr(std::min(i, line.size()));
}

std::string stripEnd(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

void writeLine(MacroState *m, const std::string &line) {
  if (!m->stream) return;
  std::fputs(line.c_str(), m->stream);
  std::fputc('\n', m->stream);
  // Flushed after each line, so the file already holds what was recorded if the process ends
  // before the stop.
  std::fflush(m->stream);
}

void sendText(AppContext *app, const std::string &text) {
  // Taken as unsigned char so that a byte such as 0xE9 is queued as 233 and not as a negative key
  // code.
  for (unsigned char c : text) ctlQueueKey(app, c);
}

void startPlaying(MacroState *m) {
  m->awaitedHash.clear();
  m->playing = true;
  // A wait left over from an earlier macro would keep the loop of app_macro_continue from reading
  // its first line.
  m->waiting = false;
  m->awaitedText.reset();
}

// Received data waiting for its "w" line: the shortest tail (from 5 bytes on) that occurs in
// the buffer only at its own place is what a dialog would wait for.
void flushReceived(MacroState *m) {
  if (m->received.empty()) return;
  const std::string &b = m->received;
  std::string tail;
  if (b.size() > 9) {
    size_t len = 5;
    for (; len <= b.size(); ++len) {
      const std::string t = b.substr(b.size() - len);
      // find answers the first occurrence, so equality means the tail stands nowhere earlier. In
      // "abcdeXabcde" the last 5 bytes are also at 0, but "Xabcde" is first found at 5, which is
      // 11 - 6, and is chosen. The whole buffer is found at 0, so the search ends there at the
      // latest.
      if (b.find(t) == b.size() - len) break;
    }
    tail = len <= b.size() ? b.substr(b.size() - len) : b.substr(b.size() - 5);
  } else {
    tail = b;
  }
  // Emptied before the length test: a tail of 252 bytes or more gets no line, and the next flush
  // starts with new data only.
  m->received.clear();
  if (tail.size() >= 252) return;
  writeLine(m, "w " + EscapeString(tail.c_str(), 2));
}

void flushSent(MacroState *m) {
  if (m->sent.empty()) return;
  // Copied first because the buffer is cleared before the text is written.
  const std::string t = m->sent;
  m->sent.clear();
  if (t.size() >= 252) return;
  writeLine(m, "t " + EscapeString(t.c_str(), 2));
}

// One line of a macro file for its information, however long: the line is read to its end, so
// the rest of a long line is never taken for a line of its own (a title's tail that begins with
// "K" is no key). Of a line, at most kInfoLineKeep bytes are kept; the rest is skipped.
constexpr size_t kInfoLineKeep = 64 * 1024;
bool readInfoLine(std::istream &in, std::string &line) {
  line.clear();
  std::streambuf *buf = in.rdbuf();
  // Tells a last line without a newline, which still counts, from the end of the file, where no
  // byte was read.
  bool any = false;
  for (int ch; (ch = buf->sbumpc()) != std::char_traits<char>::eof();) {
    any = true;
    if (ch == '\n') return true;
    // Bytes past the bound are still consumed by the loop, just not stored.
    if (line.size() < kInfoLineKeep) line.push_back(static_cast<char>(ch));
  }
  return any;
}

void closeStream(MacroState *m) {
  if (m->stream) std::fclose(m->stream);
  // Reset so that a second close does nothing and the tests of m->stream see that no file is open.
  m->stream = nullptr;
}
}  // namespace

MacroState *app_macro_state(AppContext *app) {
  if (!app) return nullptr;
  std::lock_guard<std::mutex> g(g_statesLock);
  // The lookup creates an empty slot that is filled on first use, so for a non-null app the answer
  // is not null. The map keeps ownership; the pointer is good until app_macro_free.
  auto &slot = g_states[app];
  if (!slot) slot = std::make_unique<MacroState>();
  return slot.get();
}

void app_macro_free(AppContext *app) {
  std::unique_ptr<MacroState> m;
  {
    std::lock_guard<std::mutex> g(g_statesLock);
    auto it = g_states.find(app);
    if (it == g_states.end()) return;
    // The record is taken out of the map under the lock, while its file is closed after the lock
    // is released. No stop notification is sent on this path.
    m = std::move(it->second);
    g_states.erase(it);
  }
  closeStream(m.get());
}

void app_macro_set_directory(const std::string &directory) { g_directory = directory; }
const std::string &app_macro_directory() { return g_directory; }

std::string app_macro_new_file_name() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char when[64];
  std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%d %s\n", g_counter++, when);
  return MD5HexString(text);
}

std::string app_macro_resolve_path(const std::string &name) {
  if (name.empty()) return {};
  auto opens = [](const std::string &p) {
    // Macro text passed to app_macro_playback also comes through here as a name, so an overlong
    // one is turned down before the file system is asked.
    if (p.size() >= 4096) return false;
    FILE *f = std::fopen(p.c_str(), "r");
    if (!f) return false;
    std::fclose(f);
    return true;
  };
  if (opens(name)) return name;
  if (!g_directory.empty() && opens(g_directory + "/" + name)) return g_directory + "/" + name;
  return {};
}

// ---- recording ------------------------------------------------------------------------------------

std::string app_macro_begin_recording(AppContext *app, const char *name, const char *host, const char *emulation) {
  TraceLog(TRACE_MACRO, "%s: name %s host %s emulation %s\n", "app_macro_begin_recording", name ? name : "(none)",
           host ? host : "(none)", emulation ? emulation : "(none)");
  MacroState *m = app_macro_state(app);
  // A recording needs the macro directory to be set first; an empty path is the answer for
  // failure.
  if (!m || g_directory.empty()) return {};
  // A stream still open is closed before the new recording takes its place.
  if (m->recording) app_macro_stop_recording(app);
  // A stream still open at this point belongs to a playback, since a recording has just been
  // stopped.
  if (m->stream) app_macro_end_playback(app);
  const std::string title = name && *name ? name : "New Macro";
  const std::string path = g_directory + "/" + app_macro_new_file_name() + ".bvmacro";
  // The file may come to hold what the user typed: only its owner reads it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE *f = fd >= 0 ? ::fdopen(fd, "w+") : nullptr;
  if (!f) {
    // When fdopen fails it does not take over the descriptor, so it has to be closed here.
    if (fd >= 0) ::close(fd);
    TraceLog(kFail, "%s: cannot create %s\n", "app_macro_begin_recording", path.c_str());
    return {};
  }
  m->path = path;
  TraceLog(TRACE_MACRO, "%s: recording to %s\n", "app_macro_begin_recording", path.c_str());
  ctlMacroRecordStarted(app, 0, path.c_str());
  m->stream = f;
  writeLine(m, "T " + title);
  if (host) writeLine(m, std::string("H ") + host);
  if (emulation) writeLine(m, std::string("E ") + emulation);
  // Only the first character counts: "1" gives 1, and a null or empty text gives 0. The value 1
  // makes the password and username lines write the received text first.
  m->emulation = emulation && *emulation ? *emulation - '0' : 0;
  m->hashFirst = app->kind == 1;
  // Set after the header lines, as the add functions write nothing while it is false and so cannot
  // get ahead of the title.
  m->recording = true;
  m->secretMarked = false;
  m->received.clear();
  m->sent.clear();
  return path;
}

void app_macro_add_key(AppContext *app, int key, bool secret) {
  MacroState *m = app_macro_state(app);
  if (!m || !m->recording || !m->stream) return;
  if (app->kind != 1 && app->kind != 2) return;
  // Text typed into a non-display field is a credential: it never reaches the file. One marker
  // stands for the run of it; keys that are not text (Tab, Enter, PF keys) stay recorded.
  const bool text = key >= 0x20 && key < 0x100;
  if (secret && text) {
    // Three characters typed into a hidden field give one "p": the first writes it and sets the
    // flag, the other two find it set.
    if (!m->secretMarked) writeLine(m, "p");
    m->secretMarked = true;
    return;
  }
  // A key that is written ends the run, so text in a second hidden field reached by Tab gets a
  // marker of its own.
  m->secretMarked = false;
  char line[32];
  // isprint is defined only for unsigned char values and EOF, hence the range test before it. Key
  // 65 is written as "k 65 (A)" and Enter as "k 13 (?)"; the player reads only the number.
  const char shown = key >= 0 && key < 256 && std::isprint(key) ? static_cast<char>(key) : '?';
  std::snprintf(line, sizeof line, "k %d (%c)", key, shown);
  writeLine(m, line);
}

void app_macro_add_cursor(AppContext *app, int column, int row) {
  MacroState *m = app_macro_state(app);
  if (!m || !m->recording || !m->stream) return;
  // A cursor move ends a run of hidden text as well, as the typing that follows may be in another
  // field.
  m->secretMarked = false;
  writeLine(m, "c " + std::to_string(column) + " " + std::to_string(row));
}

void app_macro_add_screenhash(AppContext *app, const std::string &hash) {
  MacroState *m = app_macro_state(app);
  if (!m || !m->recording || !m->stream) return;
  m->secretMarked = false;
  writeLine(m, "h " + hash);
}

void app_macro_stop_recording(AppContext *app) {
  TraceLog(TRACE_MACRO, "%s\n", "app_macro_stop_recording");
  MacroState *m = app_macro_state(app);
  if (!m) return;
  // Pending sent text must be written while the stream is still open. Received text not yet turned
  // into a line is dropped below.
  if (m->recording) flushSent(m);
  // Without a recording the stream may be a playback's, which has to stay open.
  if (m->recording && m->stream) {
    std::fputc('\n', m->stream);
    closeStream(m);
  }
  // Called even when no recording was running.
  ctlRecordingStopped(app, "");
  m->recording = false;
  m->received.clear();
  m->received.shrink_to_fit();
  m->sent.clear();
  m->sent.shrink_to_fit();
}

void app_macro_add_password(AppContext *app) {
  MacroState *m = app_macro_state(app);
  if (!m || !m->recording || !m->stream) return;
  // The prompt has to come before the answer in the file: the "w" line made here precedes the "p",
  // so playback waits first and then sends.
  if (m->emulation == 1) flushReceived(m);
  writeLine(m, "p");
}

void app_macro_add_username(AppContext *app) {
  MacroState *m = app_macro_state(app);
  if (!m || !m->recording || !m->stream) return;
  if (m->emulation == 1) flushReceived(m);
  writeLine(m, "u");
}

void app_macro_add_secure(AppContext *app, const std::string &text) {
  MacroState *m = app_macro_state(app);
  if (!m || !m->recording || !m->stream) return;
  // No key hook in these controls: the line names no key.
  writeLine(m, "s ");
  // Switched off while the text is queued, so an add call made on the way returns early and the
  // secure text stays out of the file.
  m->recording = false;
  sendText(app, text);
  m->recording = true;
}

void app_macro_add_pause(AppContext *app, int seconds) {
  MacroState *m = app_macro_state(app);
  if (!m || !m->recording || !m->stream) return;
  char line[16];
  // Kept to two digits: 150 seconds are written as "n 99" and -3 as "n 00".
  std::snprintf(line, sizeof line, "n %02d", std::max(0, std::min(seconds, 99)));
  writeLine(m, line);
}

void app_macro_add_eor(AppContext *app) {
  MacroState *m = app_macro_state(app);
  if (m && m->recording && m->stream) writeLine(m, "e");
}

void app_macro_add_data(AppContext *app, const uint8_t *bytes, size_t length) {
  MacroState *m = app_macro_state(app);
  if (!m || !m->recording || !m->stream || !bytes || !length) return;
  const std::string in(reinterpret_cast<const char *>(bytes), length);
  // Data equal to the end of what was sent is taken for the host's echo: after sending "abc", an
  // incoming "bc" is ignored and the sent text goes on growing.
  if (m->sent.size() >= length && m->sent.compare(m->sent.size() - length, length, in) == 0) return;  // an echo
  // Real host data closes the sent run, so its "t" line is written before the text the host
  // answers with.
  flushSent(m);
  m->received += in;
}

void app_macro_add_send_data(AppContext *app, const uint8_t *bytes, size_t length) {
  MacroState *m = app_macro_state(app);
  if (!m || !m->recording || !m->stream || !bytes || !length) return;
  // The mirror of app_macro_add_data: what the host said becomes a "w" line before the reply is
  // collected.
  flushReceived(m);
  m->sent.append(reinterpret_cast<const char *>(bytes), length);
}

// ---- playback -------------------------------------------------------------------------------------

void app_macro_playback(AppContext *app, const char *nameOrText) {
  if (!app || !nameOrText) {
    TraceLog(kFail, "%s: Invalid args passed, app = %p string = %p\n", "app_macro_playback", static_cast<void *>(app),
             static_cast<const void *>(nameOrText));
    return;
  }
  MacroState *m = app_macro_state(app);
  // The argument is tried as a file first. Only when nothing opens is it taken as the macro's own
  // text, and an empty one just ends the current playback.
  const std::string path = app_macro_resolve_path(nameOrText);
  if (!path.empty()) {
    // Opened before the running macro is ended, so a failure here leaves that one undisturbed.
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return;
    // A macro still playing (or a recording's stream) is closed before this one replaces it.
    if (m->stream || m->haveText) app_macro_end_playback(app);
    // app_macro_end_playback leaves a recording's stream alone, so this call is the one that
    // closes it.
    if (m->recording) app_macro_stop_recording(app);
    // Set only now because ending a file playback clears the path.
    m->path = path;
    ctlMacroPlayStarted(app, path.c_str());
    startPlaying(m);
    m->stream = f;
    app_macro_continue(app);
    return;
  }
  if (!*nameOrText) {
    app_macro_end_playback(app);
    return;
  }
  if (m->stream || m->haveText) app_macro_end_playback(app);
  m->text = nameOrText;
  m->haveText = true;
  m->cursor = 0;
  ctlMacroPlayStarted(app, "");
  startPlaying(m);
  app_macro_continue(app);
}

bool app_macro_fgets(AppContext *app, char *buffer, int size) {
  MacroState *m = app_macro_state(app);
  if (!m || !buffer || size <= 1) return false;
  // A recording's stream is not read. With a file, fgets returns a line longer than the buffer in
  // pieces.
  if (m->stream && !m->recording) return std::fgets(buffer, size, m->stream) != nullptr;
  if (m->haveText) {
    const std::string &t = m->text;
    if (m->cursor >= t.size()) return false;
    size_t end = t.find_first_of("\r\n", m->cursor);
    if (end == std::string::npos) {
      end = t.size();
    } else {
      const char first = t[end];
      ++end;
      // A pair of different end bytes counts as one line end, two equal ones as two. In "k 9\r\nk
      // 13" the end moves from 3 to 5 and the next line starts at the "k"; in "\n\n" the second
      // newline is an empty line of its own.
      if (end < t.size() && (t[end] == '\r' || t[end] == '\n') && t[end] != first) ++end;
    }
    const size_t len = end - m->cursor;
    // One byte is kept for the terminating zero, so a buffer of 1024 takes 1023 bytes, line end
    // included.
    if (len + 1 > static_cast<size_t>(size)) {
      TraceLog(kFail, "%s: Line size (%d) too small to hold line of size (%d)\n", "app_macro_fgets", size,
               static_cast<int>(len));
      // Moving to the end makes later reads report the end of the macro, where an unmoved cursor
      // would meet the same line again.
      m->cursor = t.size();
      return false;
    }
    std::memcpy(buffer, t.data() + m->cursor, len);
    buffer[len] = 0;
    m->cursor = end;
    return true;
  }
  TraceLog(kFail, "%s: Called with no valid macro running\n", "app_macro_fgets");
  return false;
}

void app_macro_continue(AppContext *app) {
  MacroState *m = app_macro_state(app);
  if (!m) return;
  if (!m->stream && !m->haveText) {
    m->playing = m->waiting = false;
    return;
  }
  // The literal is split because a hex escape takes in every hex digit after it, and "30" would
  // become part of it. The program is built afresh on each call.
  m->program = std::string("\x14" "30", 3);
  m->collecting = false;
  auto collect = [&](const std::string &bytes) {
    m->program += bytes;
    m->collecting = true;
  };
  char buffer[MACRO_LINE_MAX];
  // Waiting is tested before each read, so the line after a wait stays unread until playback is
  // continued.
  while (!m->waiting && app_macro_fgets(app, buffer, sizeof buffer)) {
    const std::string line = stripEnd(buffer);
    if (line.empty()) continue;
    const char kind = line[0];
    const std::string rest = restOf(line);
    const std::vector<std::string> f = fieldsOf(line.substr(1));
    switch (kind) {
      case 'E':
        // An emulation other than 0 starts collecting at once, so "p" and "u" lines become program
        // bytes and are not sent as keys.
        if (!f.empty() && number(f[0]) != 0) m->collecting = true;
        break;
      case 'a': {
        m->waiting = true;
        m->awaitedText.reset();
        MacroTextWait w;
        std::istringstream in(rest);
        in >> w.row >> w.column;
        std::string tail;
        std::getline(in, tail);
        // Only the one separating blank goes: "a 5 10  OK" waits for " OK" at row 5, column 10.
        if (!tail.empty() && tail[0] == ' ') tail.erase(0, 1);
        w.text = tail;
        m->awaitedHash.clear();
        if (ctlMatchString(app, w.row, w.column, w.text.c_str())) {
          // The text is already on the screen, so the loop goes on without waiting for an update.
          m->waiting = false;
        } else {
          m->awaitedText = std::move(w);
        }
        break;
      }
      case 'c':
        // Column first, then row, the order app_macro_add_cursor writes them in.
        if (f.size() >= 2) ctlClickAtCell(app, -1, number(f[0]), number(f[1]));
        break;
      case 'h':
        if (f.empty()) break;
        // A hash of these controls is 32 digits; anything past the bound cannot ever match and
        // would only keep the macro waiting forever.
        if (f[0].size() > MACRO_HASH_MAX) {
          TraceLog(kFail, "%s: hash line refused (%d characters)\n", "app_macro_continue",
                   static_cast<int>(f[0].size()));
          break;
        }
        m->waiting = true;
        // Only one kind of wait is pending at a time; an "h" line drops an awaited text and an "a"
        // line drops an awaited hash.
        m->awaitedText.reset();
        m->awaitedHash = f[0];
        TraceLog(TRACE_MACRO, "%s: waiting for hash %s\n", "app_macro_continue", m->awaitedHash.c_str());
        break;
      case 'k':
        if (!f.empty()) {
          const int key = number(f[0]);
          TraceLog(TRACE_MACRO, "%s: sending key %04x\n", "app_macro_continue", static_cast<unsigned>(key));
          ctlQueueKey(app, key);
        }
        break;
      case 'n':
        // One byte per second of pause: "n 03" adds three. The lower bound matters because a
        // negative count cast to size_t would be enormous.
        if (!f.empty()) collect(std::string(static_cast<size_t>(std::max(0, std::min(number(f[0]), 99))), '\x17'));
        break;
      case 'p':
      case 'u':
        if (m->collecting) {
          m->program += kind == 'p' ? '\x10' : '\x15';
        } else {
          TraceLog(TRACE_MACRO, kind == 'p' ? "%s: sending password\n" : "%s: sending username\n", "app_macro_continue");
          sendText(app, kind == 'p' ? app_macro_get_password(app) : app_macro_get_username(app));
        }
        break;
      case 's': sendText(app, app_macro_get_secure(app, rest)); break;
      case 't': collect(rest); break;
      case 'w': collect("\x13" + rest + "\x13"); break;
      default: break;
    }
    // The player may have been ended by what a line did (a key that stopped it).
    if (!m->stream && !m->haveText) return;
  }
  if (m->collecting) {
    // Collected lines run together after the loop. An answer other than 1 ends the playback, and
    // the hook at the end of this file answers 0.
    const int r = app_macro_run_dialog(app, m->program);
    if (r != 1) {
      if (r == -1) TraceLog(kFail, "%s: The macro encountered an unexpected error\n", "app_macro_continue");
      app_macro_end_playback(app);
    }
  } else if (!m->waiting) {
    // Nothing collected and nothing awaited means the last line was read. A waiting macro skips
    // this and stays loaded.
    TraceLog(TRACE_MACRO, "%s: macro playback done\n", "app_macro_continue");
    app_macro_end_playback(app);
  }
  m->program.clear();
}

void app_macro_playback_continue_with_hash(AppContext *app, const char *hash) {
  MacroState *m = app_macro_state(app);
  if (!m) return;
  if (!m->stream && !m->haveText) {
    m->playing = m->waiting = false;
    return;
  }
  if (!hash) return;
  if (!m->awaitedHash.empty()) {
    TraceLog(TRACE_MACRO, "%s: Received screenhash of %s (looking for %s)\n", "app_macro_playback_continue_with_hash",
             hash, m->awaitedHash.c_str());
    // Another hash is ignored and the macro goes on waiting.
    if (m->awaitedHash == hash) {
      // The wait is cleared before continuing, as app_macro_continue may set the next one, which
      // clearing afterwards would wipe out.
      m->waiting = false;
      m->awaitedHash.clear();
      app_macro_continue(app);
    }
  } else if (m->awaitedText &&
             ctlMatchString(app, m->awaitedText->row, m->awaitedText->column, m->awaitedText->text.c_str())) {
    m->waiting = false;
    m->awaitedHash.clear();
    m->awaitedText.reset();
    app_macro_continue(app);
  }
}

void app_macro_end_playback(AppContext *app) {
  MacroState *m = app_macro_state(app);
  if (!m) return;
  // The stream of a running recording is left open here; app_macro_stop_recording closes it.
  if (m->stream && !m->recording) {
    closeStream(m);
    // Copied because the member is cleared before the control is told which macro stopped.
    const std::string path = m->path;
    m->path.clear();
    ctlPlaybackStopped(app, path.c_str());
  }
  if (m->haveText) {
    m->haveText = false;
    m->text.clear();
    m->cursor = 0;
    ctlPlaybackStopped(app, "");
  }
  m->playing = m->waiting = false;
  m->awaitedHash.clear();
  m->awaitedText.reset();
}

void app_macro_playback_pause(AppContext *app) {
  MacroState *m = app_macro_state(app);
  // Takes effect at the loop's next test, so a line being carried out is finished first.
  if (m && m->playing) m->waiting = true;
}

void app_macro_playback_resume(AppContext *app) {
  MacroState *m = app_macro_state(app);
  if (!m) return;
  // Playback reads on with the next line, without testing a hash or text it was waiting for.
  m->waiting = false;
  app_macro_continue(app);
}

// ---- information ------------------------------------------------------------------------------------

std::optional<std::map<std::string, std::string>> app_macro_load_info(AppContext *, const std::string &name) {
  const std::string path = app_macro_resolve_path(name);
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> d;
  std::string line;
  while (readInfoLine(in, line)) {
    line = stripEnd(line);
    if (line.empty()) continue;
    const char *key = nullptr;
    switch (line[0]) {
      case 'T': key = "title"; break;
      case 'H': key = "host"; break;
      case 'E': key = "emulation"; break;
      case 'L': key = "keylabel"; break;
      case 'K': key = "key"; break;
      default: break;
    }
    if (key) {
      std::string value = restOf(line);
      // Cuts at a carriage return inside the line. With none, find answers npos, the bound turns
      // it into the size, and nothing is erased.
      value.erase(std::min(value.find('\r'), value.size()));
      // A later line of the same kind replaces an earlier one. A kind the file lacks has no entry,
      // so look keys up with find.
      d[key] = value;
    }
  }
  d["filename"] = path;
  return d;
}

// The name is used as a path as it stands, without the search in the macro directory. 0 means
// removed.
int app_macro_delete(AppContext *, const std::string &name) { return std::remove(name.c_str()); }

int app_macro_set_info(AppContext *, const char *title, const char *keyLabel, const char *key,
                       const std::string &name) {
  const std::string path = app_macro_resolve_path(name);
  if (path.empty()) return -1;
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::string out;
  // A null argument writes no line, and the loop below drops the old line of that kind all the
  // same, so pass the values that are to be kept.
  if (title) out += std::string("T ") + title + "\n";
  if (keyLabel) out += std::string("L ") + keyLabel + "\n";
  if (key) out += std::string("K ") + key + "\n";
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && (line[0] == 'T' || line[0] == 'L' || line[0] == 'K')) continue;
    // getline removes the newline, so it is put back; a last line that had none gains one. Kept
    // lines stay in order below the new ones.
    out += line + "\n";
  }
  in.close();
  // The new text goes to a synced temporary file renamed over the old one: a failure at any
  // step leaves the old macro as it was.
  return plat::ReplaceFileAtomic(path, out.data(), out.size());
}

std::string app_macro_list(AppContext *app, const std::string &directory) {
  // Listing also makes this the directory for later recordings and name lookups, even when it
  // cannot be opened.
  app_macro_set_directory(directory);
  std::string out;
  DIR *d = ::opendir(directory.c_str());
  if (!d) return out;
  while (dirent *e = ::readdir(d)) {
    const std::string n = e->d_name;
    // The suffix is 8 characters long, and a file named just ".bvmacro" is passed over.
    if (n.size() <= 8 || n.compare(n.size() - 8, 8, ".bvmacro") != 0) continue;
    struct stat st{};
    // stat follows links, so a link to a regular file is listed while a directory with the suffix
    // is not.
    if (::stat((directory + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto info = app_macro_load_info(app, directory + "/" + n);
    std::string title;
    if (info) {
      auto it = info->find("title");
      if (it != info->end()) title = it->second;
    }
    // A file without a title keeps its empty field, so entries stay in pairs:
    // "a.bvmacro|Login|b.bvmacro|".
    if (!out.empty()) out += "|";
    out += n + "|" + title;
  }
  ::closedir(d);
  return out;
}

// With an empty answer from these three hooks, sendText queues no key for a "p", "u" or "s" line.
std::string app_macro_get_password(AppContext *) { return {}; }
std::string app_macro_get_username(AppContext *) { return {}; }
std::string app_macro_get_secure(AppContext *, const std::string &) { return {}; }
// Not 1, so app_macro_continue ends a playback that collected dialog lines.
int app_macro_run_dialog(AppContext *, const std::string &) { return 0; }

}  // namespace ite
