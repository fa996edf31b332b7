// The DDE service of the run engine and the scripts' DDE client channels.
#include "exe/JVQRun/engine/dde_builtins.h"

#include <cstdio>
#include <cstring>
#include <list>
#include <memory>

#include "exe/JVQRun/engine/builtin.h"
#include "exe/JVQRun/engine/debugger.h"
#include "exe/JVQRun/engine/embed.h"
#include "exe/JVQRun/engine/engine_builtins.h"
#include "exe/JVQRun/engine/interp.h"
#include "platform/dde/dde.h"
#include "platform/dde/frame.h"
#include "util/strhelp.h"
#include "util/strings.h"
#include "util/trace.h"

namespace jvq {

namespace dde = plat::dde;

namespace {

// Lets scripts use DDE in both directions over one shared dde::Instance held in g. Incoming
// transactions enter serverCallback, which filters them and hands them by topic to an item
// handler; the handlers read or set script variables, call script functions or run debugger
// commands, and classMap shapes the answer. Outgoing work starts in the sl_dde_ built-ins, which
// find a channel by number and run a transaction on its conversation. DdeServerInit must create
// the instance before a channel can be opened, and waiting for a partner can run scripts that
// change the channel list.
constexpr int kMaxWords = 16;
constexpr size_t kExecuteBytes = 256;  // an execute line is cut to 255 characters
constexpr size_t kItemChars = 63;
constexpr size_t kDebuggerItemChars = 127;
constexpr size_t kHandlerChars = 31;
constexpr int DMLERR_DLL_NOT_INITIALIZED = 0x4003;

struct AdviseLink {
  std::string item;
  std::string handler;
};
// Pairs the number a script chose with a conversation. Numbers are not checked for uniqueness, so
// code that continues after a wait identifies the channel by conv instead.
struct Channel {
  int number = 0;
  dde::Conv conv = 0;
  std::list<AdviseLink> links;
};

// Defaults here are also the state after DdeServerTerm, which assigns a fresh Server. The
// registered flag is true only while the current name is registered, and the advise posts depend
// on it.
struct Server {
  std::unique_ptr<dde::Instance> instance;
  std::string name = "WWEXO";
  bool registered = false;
  int enabled = 1;
  int timeoutMs = 5000;
  DdeOptions options;
  std::list<Channel> channels;  // oldest first
};
Server g;

// The values index kTopics, and topicRow returns them directly, so both must keep the same order.
// A new topic also needs the loops that stop at 4 extended.
enum Topic { T_SYSTEM = 0, T_SCRIPT = 1, T_TERMINAL = 2, T_DEBUGGER = 3, T_NONE = -1 };
const char *const kTopics[] = {"System", "Script", "Terminal", "Debugger"};
// The position of a name here is the case number in systemItem.
const char *const kSysItems[] = {"Topics", "SysItems", "Formats", "Help"};

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (_zeltolower(static_cast<unsigned char>(a[i])) != _zeltolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A trailing '*' makes an entry a prefix, compared without regard to case: "Get*" admits
// "getTotal", and "*" alone admits every name. Other entries must match the whole name. An empty
// list admits nothing.
bool listed(const std::vector<std::string> &names, std::string_view name) {
  for (const std::string &n : names) {
    if (!n.empty() && n.back() == '*') {
      std::string_view prefix(n.data(), n.size() - 1);
      if (name.size() >= prefix.size() && equalNoCase(name.substr(0, prefix.size()), prefix)) return true;
    } else if (equalNoCase(n, name)) {
      return true;
    }
  }
  return false;
}

bool topicOffered(int row) {
  if (row == T_TERMINAL) return g.options.terminalTopic;
  if (row == T_DEBUGGER) return g.options.debuggerTopic;
  return row == T_SYSTEM || row == T_SCRIPT;
}

int topicRow(std::string_view topic) {
  for (int i = 0; i < 4; ++i)
    if (equalNoCase(topic, kTopics[i])) return i;
  return T_NONE;
}

dde::Result textReply(const std::string &text) {
  dde::Result r;
  r.hasData = true;
  r.data = text;
  r.data.push_back('\0');  // every text reply carries its terminator
  return r;
}

dde::Result flag(uint32_t v) {
  dde::Result r;
  r.value = v;
  return r;
}

// ---- execute lines ----------------------------------------------------------------------------

int32_t interp(const std::string &line, bool remote) {
  // Returns 0 on success and 1 on failure, the reverse of JVQExecute. Only remote lines are held
  // to the exported function list; a script calling sl_interp may name any function.
  std::vector<std::string> words = SplitExecuteLine(line);
  if (words.empty()) {
    SlError("sl_interp", 1, 1212);
    return 1;
  }
  if (remote && !listed(g.options.exportedFunctions, words[0])) {
    TraceLog(TRACE_FAIL, "DDE execute of %s refused: not an exported function\n", words[0].c_str());
    return 1;
  }
  // The pointers lead into words, which must stay unchanged until JVQExecute returns.
  std::vector<const char *> argv;
  for (const std::string &w : words) argv.push_back(w.c_str());
  int32_t result = 0;
  return JVQExecute(static_cast<int>(argv.size()), argv.data(), &result, nullptr) ? 0 : 1;
}

int32_t sl_interp(const char *line) { return interp(line ? line : "", false); }

// ---- storing received text --------------------------------------------------------------------

bool digitsOnly(const std::string &t) {
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// An existing number or string variable keeps its type, whatever the text looks like. Otherwise
// the text decides: "120" is stored as a number, while "-5" and "1.5" are stored as text because
// of the sign and the point. Empty text passes digitsOnly and takes the number branch.
void storeText(const char *name, const std::string &text) {
  switch (sl_vartype(name)) {
    case VT_NUMBER: sl_setvar_int(name, _zelatoi(text.c_str(), "ddesetvar", 1)); break;
    case VT_STRING: sl_setvar_str(name, text.c_str(), static_cast<int32_t>(text.size())); break;
    default:
      if (digitsOnly(text)) sl_setvar_int(name, _zelatoi(text.c_str(), "ddesetvar", 2));
      else sl_setvar_str(name, text.c_str(), static_cast<int32_t>(text.size()));
      break;
  }
}

// The data of a transaction up to its first NUL, as text.
std::string dataText(const dde::Transaction &t) {
  std::string s = t.data;
  size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

// ---- client links -----------------------------------------------------------------------------

Channel *findChannel(int number) {
  for (Channel &c : g.channels)
    if (c.number == number) return &c;
  return nullptr;
}

// Advise data may arrive without its value, as a mere notice of change; the value is then
// requested on the same conversation. The notice is acknowledged in every case, even if that
// request fails or no link matches the item.
uint32_t deliverAdvise(const dde::Transaction &t) {
  std::string data;
  if (t.hasData) {
    data = dataText(t);
  } else {
    dde::Result r;
    if (!g.instance || !g.instance->transact(t.conv, dde::XTYP_REQUEST, t.item, t.format, {}, g.timeoutMs, &r))
      return dde::DDE_FACK;
    data = r.data.substr(0, r.data.find('\0'));
  }
  for (Channel &c : g.channels) {
    if (c.conv != t.conv) continue;
    for (const AdviseLink &l : c.links) {
      if (!equalNoCase(l.item, t.item)) continue;
      std::string handler = l.handler;  // the call may change the links
      CallScriptFunction(handler.c_str(), {ScriptArg(1), ScriptArg(t.item.substr(0, kItemChars)), ScriptArg(data)});
      return dde::DDE_FACK;
    }
    break;
  }
  return dde::DDE_FACK;
}

// ---- topic handlers ---------------------------------------------------------------------------

dde::Result scriptItem(const dde::Transaction &t) {
  std::string name = t.item.substr(0, kItemChars);
  bool exported = listed(g.options.exportedVariables, name);
  switch (t.type) {
    case dde::XTYP_ADVSTART:
      if (!exported) return flag(0);
      sl_setadvise(name.c_str(), 1);
      return flag(1);
    case dde::XTYP_REQUEST: case dde::XTYP_ADVREQ: {
      // Without an export the result has hasData unset, so the partner gets no data. A variable
      // that is neither number nor string ends the same way.
      if (!exported) return {};
      int type = sl_vartype(name.c_str());
      if (type == VT_NUMBER) return textReply(std::to_string(static_cast<long>(sl_getvar_int(name.c_str()))));
      if (type == VT_STRING) return textReply(GetVarStr(name.c_str()));
      return {};
    }
    case dde::XTYP_POKE:
      if (!exported) return flag(0);
      storeText(name.c_str(), dataText(t));
      return flag(1);
    case dde::XTYP_ADVSTOP:
      sl_setadvise(name.c_str(), 0);
      return flag(0);
    default: return {};
  }
}

dde::Result terminalItem(const dde::Transaction &t) {
  std::string item = t.item.substr(0, kItemChars);
  switch (t.type) {
    case dde::XTYP_REQUEST: case dde::XTYP_ADVREQ: {
      // Items look like "X10Y2W80H1". The -1 defaults make an item without a readable X and Y fail
      // the check below, while a missing W or H counts as 1.
      int x = -1, y = -1, w = 1, h = 1;
      std::sscanf(item.c_str(), "X%dY%dW%dH%d", &x, &y, &w, &h);
      if (x < 0 || y < 0 || w < 1 || h < 1) return {};
      // The reply size comes from another program: bounded, and computed without overflow.
      uint64_t n = h == 1 ? static_cast<uint64_t>(w) : (static_cast<uint64_t>(w) + 2) * static_cast<uint64_t>(h);
      if (n >= plat::dde::kMaxData) return {};
      ScriptResult r = CallScriptFunction("Terminal_Request", {ScriptArg(0), ScriptArg(x), ScriptArg(y), ScriptArg(w), ScriptArg(h)});
      std::string text = r.ran && r.tag == T_STRING ? r.text : std::string("Error");
      dde::Result out;
      out.hasData = true;
      // The reply has a fixed size of n + 1 bytes, filled with zeros first. Shorter script text is
      // thereby padded, longer text is cut at n, and the last byte stays a terminator.
      out.data.assign(static_cast<size_t>(n) + 1, '\0');
      std::memcpy(out.data.data(), text.data(), std::min<size_t>(text.size(), static_cast<size_t>(n)));
      return out;
    }
    case dde::XTYP_POKE:
      CallScriptFunction("Terminal_Poke", {ScriptArg(3), ScriptArg(dataText(t))});
      return flag(1);
    case dde::XTYP_ADVSTART: return flag(1);
    default: return {};
  }
}

dde::Result debuggerItem(const dde::Transaction &t) {
  std::string item = t.item.substr(0, kDebuggerItemChars);
  // Only items starting with '#' are debugger commands. Other items, and all pokes, are treated as
  // script variables, so the export list applies to them.
  if (item.empty() || item[0] != '#' || t.type == dde::XTYP_POKE) return scriptItem(t);
  bool dbadvise = equalNoCase(item, "#dbadvise");
  switch (t.type) {
    case dde::XTYP_ADVSTART: return flag(dbadvise ? 1 : 0);
    case dde::XTYP_ADVSTOP: return flag(0);
    case dde::XTYP_REQUEST: case dde::XTYP_ADVREQ: {
      std::string command = item.substr(1);
      // Quitting the program and loading modules are not for other programs.
      if (!command.empty() && (command[0] == 'q' || command[0] == 'l' || command[0] == 'L')) {
        TraceLog(TRACE_FAIL, "DDE debugger command %s refused\n", command.c_str());
        return {};
      }
      std::string reply;
      if (!DebuggerCommandText(command.c_str(), &reply)) return {};
      return textReply(reply);
    }
    default: return {};
  }
}

// Apart from accepting an advise start, this answers only requests. The topic list is built from
// topicOffered, so with both optional topics off it reads "System", a tab and "Script".
dde::Result systemItem(int itemRow, const dde::Transaction &t) {
  if (t.type == dde::XTYP_ADVSTART) return flag(1);
  if (t.type != dde::XTYP_REQUEST && t.type != dde::XTYP_ADVREQ) return {};
  std::string text;
  switch (itemRow) {
    case 0:
      for (int i = 0; i < 4; ++i)
        if (topicOffered(i)) text += std::string(text.empty() ? "" : "\t") + kTopics[i];
      break;
    case 1: text = "Topics\tSysItems\tFormats\tHelp"; break;
    case 2: text = "TEXT\tLink"; break;
    default: {
      char buf[1024];
      GetStringRes(1900, buf, sizeof buf);
      text = buf;
      break;
    }
  }
  return textReply(text);
}

// The enabled switch is tested only here, so turning it off refuses new connections and leaves
// open conversations working. A partner that sends no context is accepted.
bool contextAccepted(const dde::Transaction &t) {
  if (!g.enabled) return false;
  if (!t.hasContext) return true;
  return t.context.flags == 0 && t.context.codePage == 1004 && t.context.security == 0;
}

// Transactions of the flags class, such as a poke, must be answered with DDE_FACK rather than a
// plain 1, so a handler's flag(1) is translated here. Other classes keep the value as it is.
uint32_t classMap(uint32_t type, const dde::Result &r) {
  switch (type & 0xFC00) {
    case dde::XCLASS_FLAGS: return r.value ? dde::DDE_FACK : 0;
    default: return r.value;
  }
}

dde::Result serverCallback(const dde::Transaction &t) {
  if (t.type == dde::XTYP_CONNECT_CONFIRM || t.type == dde::XTYP_DISCONNECT) return {};
  if (t.format != 0 && t.format != dde::CF_TEXT && t.format != kLinkFormat) return {};
  // Everything below may run script code on behalf of another program: its errors are traced,
  // never shown.
  TraceOnlyReports quiet;
  int row = topicRow(t.topic);
  // Handled before the topicOffered test, because a client link may use the Terminal or Debugger
  // topic of a partner while this program does not offer it.
  if (t.type == dde::XTYP_ADVDATA) {
    // Advise data for one of this program's client links: only on the service's own topics.
    if (row == T_NONE || row == T_SYSTEM) return {};
    return flag(deliverAdvise(t));
  }
  if (t.type == dde::XTYP_EXECUTE) {
    std::string line = t.data.substr(0, kExecuteBytes - 1);
    line = line.substr(0, line.find('\0'));
    return flag(interp(line, true) == 0 ? dde::DDE_FACK : 0);
  }
  if (t.type == dde::XTYP_WILDCONNECT) {
    dde::Result r;
    if (!contextAccepted(t)) return r;
    // An empty topic asks for all topics, so each offered one is listed; a named topic yields at
    // most that one.
    for (int i = 0; i < 4; ++i)
      if (topicOffered(i) && (t.topic.empty() || equalNoCase(t.topic, kTopics[i]))) r.topics.push_back(kTopics[i]);
    return r;
  }
  if (row == T_NONE || !topicOffered(row)) return {};
  if (t.type == dde::XTYP_CONNECT) return flag(contextAccepted(t) ? 1 : 0);
  dde::Result r;
  switch (row) {
    case T_SYSTEM: {
      int item = -1;
      for (int i = 0; i < 4; ++i)
        if (equalNoCase(t.item, kSysItems[i])) item = i;
      if (item < 0) return {};
      r = systemItem(item, t);
      break;
    }
    case T_SCRIPT: r = scriptItem(t); break;
    case T_TERMINAL: r = terminalItem(t); break;
    default: r = debuggerItem(t); break;
  }
  r.value = classMap(t.type, r);
  return r;
}

void adviseHook(const char *name) {
  if (g.instance && g.registered) g.instance->postAdvise("Script", name);
}

// ---- the client built-ins -----------------------------------------------------------------

int32_t unknownChannel(const char *fn, int number) { return SlError(fn, 1, 420, number); }

// The built-ins return only 1 on failure; the DDE error code goes to the alternate return value.
// Each client call clears that value first, so an old code is not mistaken for a new one.
int32_t failed() {
  SetAltRetval(g.instance ? g.instance->lastError() : DMLERR_DLL_NOT_INITIALIZED);
  return 1;
}

// Reusing a number adds a second channel rather than replacing the first. Lookups then find the
// older one until it is closed, after which the newer one answers to that number.
int32_t sl_dde_init(int32_t channel, const char *service, const char *topic) {
  SetAltRetval(0);
  if (!g.instance) return failed();
  dde::Conv c = g.instance->connect(service, topic, nullptr, g.timeoutMs);
  if (!c) return failed();
  g.channels.push_back({channel, c, {}});
  return 0;
}

bool endLink(Channel &ch, const std::string &item) {
  dde::Result r;
  return g.instance->transact(ch.conv, dde::XTYP_ADVSTOP, item, dde::CF_TEXT, {}, g.timeoutMs, &r);
}

// The links are stopped while the conversation still exists, and the last error is read after
// disconnecting. The channel is erased last because the steps before it use its fields.
void closeChannel(std::list<Channel>::iterator it) {
  for (const AdviseLink &l : it->links) endLink(*it, l.item);
  g.instance->disconnect(it->conv);
  SetAltRetval(g.instance->lastError());
  g.channels.erase(it);
}

// Closes the first channel with this number. An unknown number is not an error here, unlike in the
// other channel calls, and the result is 0.
int32_t sl_dde_close(int32_t channel) {
  SetAltRetval(0);
  for (auto it = g.channels.begin(); it != g.channels.end(); ++it)
    if (it->number == channel) {
      closeChannel(it);
      break;
    }
  return 0;
}

void sl_dde_closeall() {
  SetAltRetval(0);
  while (!g.channels.empty()) closeChannel(g.channels.begin());
}

// The link is recorded only once the partner has accepted it. The handler name is cut to 31
// characters.
int32_t sl_dde_advise(int32_t channel, const char *item, const char *handler) {
  SetAltRetval(0);
  Channel *ch = findChannel(channel);
  if (!ch) return unknownChannel("sl_dde_advise", channel);
  dde::Result r;
  dde::Conv conv = ch->conv;
  if (!g.instance->transact(conv, dde::XTYP_ADVSTART, item, dde::CF_TEXT, {}, g.timeoutMs, &r)) return failed();
  // The wait may have run scripts that closed channels: look the channel up again.
  for (Channel &c : g.channels)
    if (c.conv == conv) {
      c.links.push_back({item, std::string(handler).substr(0, kHandlerChars)});
      break;
    }
  return 0;
}

int32_t sl_dde_unadvise(int32_t channel, const char *item) {
  SetAltRetval(0);
  Channel *ch = findChannel(channel);
  if (!ch) return unknownChannel("sl_dde_unadvise", channel);
  dde::Conv conv = ch->conv;
  // The local link is removed even if the partner refuses to stop, so its handler is no longer
  // called; the result still reports the failure.
  bool ok = endLink(*ch, item);
  for (Channel &c : g.channels) {
    if (c.conv != conv) continue;
    for (auto l = c.links.begin(); l != c.links.end(); ++l)
      if (equalNoCase(l->item, item)) {
        c.links.erase(l);
        break;
      }
    break;
  }
  return ok ? 0 : failed();
}

int32_t sl_dde_execute(int32_t channel, const char *command) {
  SetAltRetval(0);
  Channel *ch = findChannel(channel);
  if (!ch) return unknownChannel("sl_dde_execute", channel);
  std::string data(command);
  data.push_back('\0');
  dde::Result r;
  return g.instance->transact(ch->conv, dde::XTYP_EXECUTE, {}, dde::CF_TEXT, data, g.timeoutMs, &r) ? 0 : failed();
}

int32_t sl_dde_poke(int32_t channel, const char *item, const char *text) {
  SetAltRetval(0);
  Channel *ch = findChannel(channel);
  if (!ch) return unknownChannel("sl_dde_poke", channel);
  std::string data(text);
  data.push_back('\0');
  dde::Result r;
  return g.instance->transact(ch->conv, dde::XTYP_POKE, item, dde::CF_TEXT, data, g.timeoutMs, &r) ? 0 : failed();
}

// The reply is stored up to its first NUL by the rules of storeText. If the request fails, the
// variable keeps its value.
int32_t sl_dde_request(int32_t channel, const char *item, const char *variable) {
  SetAltRetval(0);
  Channel *ch = findChannel(channel);
  if (!ch) return unknownChannel("sl_dde_request", channel);
  std::string name(variable);
  dde::Result r;
  if (!g.instance->transact(ch->conv, dde::XTYP_REQUEST, item, dde::CF_TEXT, {}, g.timeoutMs, &r)) return failed();
  storeText(name.c_str(), r.data.substr(0, r.data.find('\0')));
  return 0;
}

int32_t sl_dde_enable(int32_t on) {
  g.enabled = on;
  return 0;
}

// The old name is unregistered before g.name changes, since that call needs it. Without an
// instance the new name is just kept for DdeServerInit to register. The result is 0 even when
// registering fails.
int32_t sl_dde_name(const char *name) {
  std::string n = std::string(name).substr(0, plat::dde::kMaxServiceName);
  if (g.instance && g.registered) {
    g.instance->unregisterService(g.name);
    g.registered = false;
  }
  g.name = n;
  if (g.instance && g.options.serve) g.registered = g.instance->registerService(g.name) == dde::DMLERR_NO_ERROR;
  return 0;
}

int32_t sl_dde_timeout(int32_t ms) {
  g.timeoutMs = ms;
  return 0;
}

// Returns 1 whether or not anything was posted.
int32_t sl_dde_postadvise(const char *item) {
  if (g.instance && g.registered) g.instance->postAdvise("Script", item);
  return 1;
}

int32_t sl_dbg_postadvise() {
  if (g.instance && g.registered) g.instance->postAdvise("Debugger", "#dbadvise");
  return 1;
}

#define ROW(name, kinds) {#name, reinterpret_cast<void *>(name), kinds}
// The address of the first row is how RegisterDdeBuiltins recognises that this table is already
// registered, so sl_dde_init must stay first.
const BuiltinRow kDdeRows[] = {
    ROW(sl_dde_init, "iiSS"),   ROW(sl_dde_close, "ii"),       ROW(sl_dde_advise, "iiSS"),
    ROW(sl_dde_execute, "iiS"), ROW(sl_dde_poke, "iiSS"),      ROW(sl_dde_request, "iiSS"),
    ROW(sl_dde_unadvise, "iiS"), ROW(sl_dde_closeall, "x"),    ROW(sl_dde_enable, "ii"),
    ROW(sl_dde_name, "iS"),     ROW(sl_dde_timeout, "ii"),     ROW(sl_dde_postadvise, "iS"),
    ROW(sl_interp, "iS"),       ROW(sl_dbg_postadvise, "i"),
};
#undef ROW

}  // namespace

// Splits at blanks, tabs and commas, to at most 16 words; the rest is dropped. "Add 3,4 !note"
// gives Add, 3 and 4, since '!' at the start of a word ends the line, whereas "a!b" stays one
// word. Two commas in a row give an empty word, so "f 1,,2" has four. An unclosed quote runs to
// the end of the line.
std::vector<std::string> SplitExecuteLine(const std::string &line) {
  std::vector<std::string> words;
  size_t i = 0, n = line.size();
  while (static_cast<int>(words.size()) < kMaxWords) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n || line[i] == '!') break;
    std::string w;
    if (line[i] == '"' || line[i] == '\'') {
      char q = line[i++];
      size_t end = line.find(q, i);
      if (end == std::string::npos) end = n;
      w = line.substr(i, end - i);
      i = end;
    } else {
      size_t end = line.find_first_of(", \t", i);
      if (end == std::string::npos) end = n;
      w = line.substr(i, end - i);
      i = end;
    }
    words.push_back(w);
    if (i < n) ++i;  // the quote, comma, blank or tab that ended the word
  }
  return words;
}

// May be called again: an existing instance and registration are kept. The instance is created
// even when serve is off, because client channels need it, and the result is then 1. With serve
// on, 0 means the name could not be registered.
int DdeServerInit(const DdeOptions &options) {
  g.options = options;
  SetAdviseHook(adviseHook);
  if (!g.instance) g.instance = std::make_unique<dde::Instance>(serverCallback);
  if (options.serve && !g.registered) g.registered = g.instance->registerService(g.name) == dde::DMLERR_NO_ERROR;
  return !options.serve || g.registered ? 1 : 0;
}

void DdeServerTerm() {
  if (g.instance) {
    // Must come before the instance is reset, since closing a channel sends its advise stops and
    // disconnect through the instance.
    sl_dde_closeall();
    g.instance->unregisterService();
  }
  g.instance.reset();
  g.channels.clear();
  g = Server{};  // a later start begins from the defaults ("WWEXO", enabled, 5 s)
  SetAdviseHook(nullptr);
}

std::vector<int> DdeDescriptors() { return g.instance ? g.instance->descriptors() : std::vector<int>{}; }
int DdePump(int timeoutMs) { return g.instance ? g.instance->dispatch(timeoutMs) : 0; }

void RegisterDdeBuiltins() {
  if (BuiltinLookupRow("sl_dde_init") == &kDdeRows[0]) return;
  RegisterBuiltins(kDdeRows, static_cast<int>(sizeof kDdeRows / sizeof kDdeRows[0]));
}

}  // namespace jvq
