// Length-prefixed wide texts (BSTR): a 32-bit byte length stored just before the characters,
// which are followed by a NUL. A null BSTR is the empty text.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"
#include "platform/utf.h"

typedef WCHAR *BSTR;
typedef const WCHAR *LPCOLESTR;

BSTR SysAllocString(const WCHAR *text);
BSTR SysAllocStringLen(const WCHAR *text, UINT length);
BSTR SysAllocStringByteLen(const char *bytes, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
// Replaces *text with a copy of `with`; FALSE when out of memory.
BOOL SysReAllocString(BSTR *text, const WCHAR *with);

namespace plat::com {
// UTF-8 <-> UTF-16 (the platform core's conversion).
using plat::utf16ToUtf8;
using plat::utf8ToUtf16;

BSTR bstrFromUtf8(std::string_view text);
std::string bstrToUtf8(BSTR text);
std::u16string_view bstrView(BSTR text);

// Owns one BSTR.
class BStr {
 public:
  BStr() = default;
  explicit BStr(std::string_view utf8) : s_(bstrFromUtf8(utf8)) {}
  explicit BStr(std::u16string_view text);
  ~BStr() { SysFreeString(s_); }
  BStr(const BStr &) = delete;
  BStr &operator=(const BStr &) = delete;
  BStr(BStr &&o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  BStr &operator=(BStr &&o) noexcept;
  static BStr adopt(BSTR s) {
    BStr r;
    r.s_ = s;
    return r;
  }
  BSTR get() const { return s_; }
  BSTR *put() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  BSTR detach() {
    BSTR s = s_;
    s_ = nullptr;
    return s;
  }
  std::string utf8() const { return bstrToUtf8(s_); }
  UINT length() const { return SysStringLen(s_); }

 private:
  BSTR s_ = nullptr;
};
}  // namespace plat::com
