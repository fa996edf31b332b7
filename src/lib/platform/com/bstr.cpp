/*
 * Allocates, measures and frees wide texts that carry their byte length in front. Allocation goes
 * through allocBytes, which returns a pointer just past the prefix; measuring and freeing step
 * back over it to reach the length or the start of the block. Since the length is stored, a text
 * may contain NULs.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
// The byte length sits in the 4 bytes before the characters; the block is 8-byte aligned.
constexpr size_t kPrefix = sizeof(uint32_t);

BSTR allocBytes(const void *bytes, size_t byteLen) {
  // The length must fit the 32-bit prefix, with a margin for the prefix and the terminator.
  if (byteLen > std::numeric_limits<uint32_t>::max() - 16) return nullptr;
  auto *block = static_cast<char *>(std::malloc(kPrefix + byteLen + sizeof(WCHAR) + 1));
  if (!block) return nullptr;
  uint32_t len32 = static_cast<uint32_t>(byteLen);
  std::memcpy(block, &len32, kPrefix);
  if (bytes) std::memcpy(block + kPrefix, bytes, byteLen);
  else std::memset(block + kPrefix, 0, byteLen);
  // Three zero bytes end even an odd length with a whole zero character: after 3 bytes they fill
  // offsets 3 to 5, and the character at offset 4 is zero.
  std::memset(block + kPrefix + byteLen, 0, sizeof(WCHAR) + 1);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

char *blockOf(BSTR s) { return reinterpret_cast<char *>(s) - kPrefix; }
}  // namespace

BSTR SysAllocString(const WCHAR *text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n]) ++n;
  return allocBytes(text, n * sizeof(WCHAR));
}

BSTR SysAllocStringLen(const WCHAR *text, UINT length) {
  return allocBytes(text, static_cast<size_t>(length) * sizeof(WCHAR));
}

BSTR SysAllocStringByteLen(const char *bytes, UINT length) { return allocBytes(bytes, length); }

void SysFreeString(BSTR text) {
  if (text) std::free(blockOf(text));
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  uint32_t len;
  std::memcpy(&len, blockOf(text), kPrefix);
  return len;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(WCHAR); }

BOOL SysReAllocString(BSTR *text, const WCHAR *with) {
  if (!text) return FALSE;
  // The copy is made before the old text is freed, so `with` may point into *text, and a failed
  // allocation leaves the old text in place.
  BSTR n = SysAllocString(with);
  if (with && !n) return FALSE;
  SysFreeString(*text);
  *text = n;
  return TRUE;
}

namespace plat::com {

BSTR bstrFromUtf8(std::string_view text) {
  std::u16string w = utf8ToUtf16(text);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::u16string_view bstrView(BSTR text) {
  if (!text) return {};
  return std::u16string_view(text, SysStringLen(text));
}

std::string bstrToUtf8(BSTR text) { return utf16ToUtf8(bstrView(text)); }

BStr::BStr(std::u16string_view text) : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}

BStr &BStr::operator=(BStr &&o) noexcept {
  if (this != &o) {
    SysFreeString(s_);
    s_ = o.s_;
    o.s_ = nullptr;
  }
  return *this;
}

}  // namespace plat::com
