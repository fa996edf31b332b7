// Stored preference values of any text: a number read back must be what a plain decimal reading
// of the text gives, a flag follows its rule, and the output window's line shaping leaves every
// LF after a CR and the text ending in CR LF.
#include <cstdint>
#include <cwctype>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "prefs.h"
#include "widgets.h"

namespace {

class MemoryStore : public NqOrvex_Storage {
 public:
  std::wstring value;
  bool GetString(const std::wstring &, std::wstring &v) override {
    v = value;
    return true;
  }
  bool SetString(const std::wstring &, const std::wstring &) override { return true; }
  bool GetInt(const std::wstring &, int32_t &) override { return false; }
  bool SetInt(const std::wstring &, int32_t) override { return false; }
  bool GetUInt(const std::wstring &, uint32_t &) override { return false; }
  bool SetUInt(const std::wstring &, uint32_t) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemoryStore store;
  for (size_t i = 0; i < size; ++i)
    store.value.push_back(static_cast<wchar_t>(data[i] < 0x80 ? data[i] : data[i] + 0x100));
  int32_t n = 0;
  if (prefNumber(store, L"N", n)) {
    // Reference: blanks, a sign, the digits.
    size_t i = 0;
    const std::wstring &v = store.value;
    while (i < v.size() && std::iswspace(static_cast<wint_t>(v[i]))) ++i;
    bool neg = i < v.size() && v[i] == L'-';
    if (i < v.size() && (v[i] == L'-' || v[i] == L'+')) ++i;
    long long r = 0;
    for (; i < v.size() && v[i] >= L'0' && v[i] <= L'9'; ++i) {
      r = r * 10 + (v[i] - L'0');
      FUZZ_CHECK(r <= 2147483648LL, "a number beyond 32 bits was taken");
    }
    FUZZ_CHECK((neg ? -r : r) == n, "read %d", n);
  }
  FUZZ_CHECK(prefFlagStrict(store, L"F") == (store.value == L"1"), "strict flag");
  FUZZ_CHECK(prefFlagLayout(store, L"F") == (store.value.empty() || store.value == L"1"), "layout flag");
  std::wstring line = orvex::outputLineText(store.value);
  FUZZ_CHECK(line.size() >= 2 && line.compare(line.size() - 2, 2, L"\r\n") == 0, "no CR LF at the end");
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] == L'\n') FUZZ_CHECK(i > 0 && line[i - 1] == L'\r', "bare LF at %zu", i);
  return 0;
}
