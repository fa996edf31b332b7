/*
 * Cuts a path at its last separator, one function giving the tail and the other keeping the head,
 * and looks up the system's text for an error code. All three write through a reference and leave
 * it alone when they have nothing to give.
 */
#include "nqpath.h"

#include <cstring>

#include "nqtrace.h"
#include "nqtypes.h"

bool getLastComponent(const std::wstring &path, const std::wstring &separators, std::wstring &tail) {
  if (path.empty()) return false;
  size_t at = path.find_last_of(separators);
  if (at == std::wstring::npos) return false;
  tail = path.substr(at + 1);
  return true;
}

bool stripLastComponent(std::wstring &path, const std::wstring &separators) {
  if (path.empty()) return false;
  size_t at = path.find_last_of(separators);
  if (at == std::wstring::npos) return false;
  path.erase(at);
  return true;
}

void getSystemErrorText(uint32_t code, std::wstring &text) {
  // The C library knows the system's codes; a code it has no name for is "Unknown error N".
  char buf[256] = {};
  const char *msg = nullptr;
  // strerror_r takes an int, so a larger code skips the lookup and is traced as having no text.
  if (code <= static_cast<uint32_t>(INT32_MAX)) {
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    msg = strerror_r(static_cast<int>(code), buf, sizeof buf);
#else
    if (strerror_r(static_cast<int>(code), buf, sizeof buf) == 0) msg = buf;
#endif
  }
  if (!msg || std::strncmp(msg, "Unknown error", 13) == 0) {
    traceMessage2(kRouteDiagnostic, L"System error %u not expounded with error %u", newVariantUInt(code),
                  newVariantUInt(22));
    return;
  }
  text = widen(msg) + L"\r\n";
}
