/*
 * Writes a script that replays what the user sends, one te.xmit statement per finished line,
 * preceded by a te.wait on the last host bytes seen before typing began. KeyMacroRec opens the
 * file, HostBatch and RecordKeyMacro feed it, and KeyMacroEnd closes it; invoke exposes start, end
 * and pause to dispatch callers. The flag m_typedKeys links the two feeds: once typing starts, the
 * remembered host text is frozen until the line is written. An open m_file is what marks a
 * recording as running.
 */
#include "te/tecontrol/control/temacro.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/com/bstr.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/print.h"
#include "util/trace.h"

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

namespace {
constexpr size_t kPathSize = 260;
}

TeKeyMacro::~TeKeyMacro() { closeFile(); }

// Safe to repeat, since the pointer is cleared. No event is fired here, so destroying the object
// ends a recording silently; KeyMacroEnd adds the event.
void TeKeyMacro::closeFile() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
}

std::string TeKeyMacro::ScriptLiteral(const std::string &text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 8);
  // The unsigned type matters: a signed byte of 0x80 or more would be negative and give a wrong
  // index into kHex. Byte 0x1B becomes \x1B, always with two digits.
  for (unsigned char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (ch < 0x20 || ch >= 0x7F) {
          out += "\\x";
          out += kHex[ch >> 4];
          out += kHex[ch & 15];
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out;
}

void TeKeyMacro::HostBatch(const BYTE *data, int count) {
  // Output arriving in the middle of a line, such as the echo of typed keys, must not replace the
  // text that was on show before the typing.
  if (m_typedKeys || !data || count <= 0) return;
  size_t n = static_cast<size_t>(count);
  const char *bytes = reinterpret_cast<const char *>(data);
  // Keeps at most 9 bytes: a batch of 12 leaves its bytes 3 to 11. Each batch replaces the
  // previous tail, so short batches are not joined.
  m_host = n < 10 ? std::string(bytes, n) : std::string(bytes + n - 9, 9);
}

void TeKeyMacro::RecordKeyMacro(const char *bytes, int length) {
  // Nothing sent is nothing typed.
  if (!m_file || m_pause || !bytes || length < 1) return;
  m_typedKeys = true;
  size_t n = static_cast<size_t>(length);
  // The typed text holds at most kTextSize - 1 bytes; a piece that does not fit is not recorded.
  if (m_typed.size() + n < kTextSize) m_typed.append(bytes, n);
  // A line is written only when a piece ends in a carriage return; one in the middle of a piece
  // stays in the text and is escaped.
  if (bytes[n - 1] != '\r') return;
  if (!m_host.empty()) std::fprintf(m_file, "te.wait(\"%s\",2);\n", ScriptLiteral(m_host).c_str());
  // The statement supplies its own line end, so the return is dropped. It can be absent here when
  // the last piece did not fit.
  if (!m_typed.empty() && m_typed.back() == '\r') m_typed.pop_back();
  std::fprintf(m_file, "te.xmit(\"%s\\n\");\n", ScriptLiteral(m_typed).c_str());
  std::fflush(m_file);
  m_typed.clear();
  m_host.clear();
  m_typedKeys = false;
}

std::string TeKeyMacro::KeyMacroRec(const std::string &name) {
  if (name.empty() || name.size() >= kPathSize) return {};
  // A symbolic link in the file's place would make the file somewhere else.
  struct stat before {};
  if (name.find('#') == std::string::npos && lstat(name.c_str(), &before) == 0 && S_ISLNK(before.st_mode)) {
    TraceLog(TRACE_FAIL, "%s: %s is a symbolic link\n", "CTecontrolCtrl::KeyMacroRec", name.c_str());
    return {};
  }
  std::string templ = name;
  std::string path = MakeUniqueFile(templ, 2);
  if (path.empty() || path.size() >= kPathSize) return {};
  // Made anew for the owner alone; a symbolic link in the file's place is refused.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    TraceLog(TRACE_FAIL, "%s: cannot create %s\n", "CTecontrolCtrl::KeyMacroRec", path.c_str());
    return {};
  }
  struct stat st {};
  // O_NOFOLLOW does not exclude devices or pipes, hence the regular-file test. The mode given to
  // open applies only to a newly created file, so fchmod narrows an existing one.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, 0600) != 0) {
    close(fd);
    return {};
  }
  FILE *f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    return {};
  }
  // Reached only once the new file is open, so a failed start leaves a running recording
  // untouched.
  closeFile();
  m_file = f;
  // Set as if typing were under way, so host output is ignored until the first line is sent and
  // that line gets no te.wait.
  m_typedKeys = true;
  m_host.clear();
  m_typed.clear();
  // The path sits in a line comment: a line end in it would start a statement.
  std::string shown = path;
  for (char &ch : shown)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  std::fprintf(m_file, "// %s - This is a Key Macro Script File \n\n\n", shown.c_str());
  std::fflush(m_file);
  c_.FireEKeyMacro(TRUE);
  return path;
}

// Typed text without a closing carriage return is discarded. The pause setting survives into the
// next recording.
void TeKeyMacro::KeyMacroEnd() {
  if (!m_file) return;
  closeFile();
  m_typed.clear();
  m_typedKeys = false;
  c_.FireEKeyMacro(FALSE);
}

// A start without an argument passes an empty name, which KeyMacroRec turns down with an empty
// path; the call itself still returns S_OK.
HRESULT TeKeyMacro::invoke(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  if (m.kind == MemberKind::Method) {
    switch (m.id) {
      case 242:
        result = Variant::fromText(KeyMacroRec(args.empty() ? std::string() : args[0].asText()));
        return S_OK;
      case 243: KeyMacroEnd(); return S_OK;
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }
  if (m.kind == MemberKind::Property && m.id == 95) {  // KeyMacroPse
    if (flags & DISPATCH_PROPERTYPUT)
      m_pause = !args.empty() && args[0].asBool();
    else
      result = Variant::fromBool(m_pause);
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}
