// The walk through a printf-style format that the client's trace unit and the language
// libraries' trace routines share. Plain text is copied and "%%" becomes a percent sign; each
// conversion goes to the caller, who prints the next value for it by the value's own rules. A
// conversion cut short by the end of the format, or one the caller has no value for, stays as
// written. Header only, so that a language library carries its own build of it.
#pragma once

#include <cwchar>
#include <string>

// convert(spec, letter, out) appends the text of the next value for one conversion and returns
// true, or returns false when no value is left. spec holds "%", the flags, and the width and
// precision with four digits each at the most (the rest are dropped, so that a format cannot ask
// for a huge field); letter is the conversion letter, length letters skipped.
template <class Convert>
std::wstring walkTraceFormat(const wchar_t *format, Convert &&convert) {
  std::wstring out;
  if (!format) return out;
  for (const wchar_t *p = format; *p;) {
    if (*p != L'%') {
      out += *p++;
      continue;
    }
    if (p[1] == L'%') {
      out += L'%';
      p += 2;
      continue;
    }
    const wchar_t *start = p++;
    std::wstring spec = L"%";
    while (*p && std::wcschr(L"-+ #0", *p)) spec += *p++;
    auto digits = [&]() {
      std::wstring d;
      while (*p >= L'0' && *p <= L'9') {
        if (d.size() < 4) d += *p;
        ++p;
      }
      return d;
    };
    spec += digits();
    if (*p == L'.') {
      ++p;
      spec += L'.';
      spec += digits();
    }
    while (*p && std::wcschr(L"hlLqjzt", *p)) ++p;
    if (!*p) {
      out.append(start);
      break;
    }
    const wchar_t letter = *p++;
    if (!convert(spec, letter, out)) out.append(start, p);
  }
  return out;
}
