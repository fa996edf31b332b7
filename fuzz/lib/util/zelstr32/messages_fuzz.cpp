// The formatter over every message template of the strings library, with arguments from the
// input (texts for "%s" and "%Fs", numbers for the rest, as the callers pass them): the result
// stays inside its buffer, whatever the texts and the buffer size. An input whose first byte is
// 0xFF formats every template once.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "util/zelformat.h"

namespace {

struct MessageText {
  int id;
  const char *text;
};
const MessageText kMessages[] = {
#include "util/zelstr32/messages.inc"
};
constexpr size_t kCount = sizeof kMessages / sizeof kMessages[0];

constexpr int kSlots = 12;

// The argument slots a template takes, in order: true for a text, false for a number. The walk
// follows the formatter's own grammar (flags, width or "*", precision or "*", conversion).
std::vector<bool> argumentKinds(const char *f) {
  std::vector<bool> kinds;
  while (*f) {
    if (*f++ != '%') continue;
    while (*f == '-' || *f == '0') ++f;
    if (*f == '*') {
      kinds.push_back(false);
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') ++f;
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        kinds.push_back(false);
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') ++f;
      }
    }
    const char conv = *f;
    if (!conv) break;
    ++f;
    switch (conv) {
      case 's': kinds.push_back(true); break;
      case 'F':
        if (*f) ++f;
        kinds.push_back(true);
        break;
      case 'c': case 'd': case 'u': case 'o': case 'x': kinds.push_back(false); break;
      case 'l':
        if (*f) ++f;
        kinds.push_back(false);
        break;
      case 'k':
        if (*f == 'v') kinds.push_back(false);
        if (*f) ++f;
        kinds.push_back(false);
        break;
      default: break;
    }
  }
  return kinds;
}

void formatOne(const char *templ, zelfuzz::Input &in, int cap) {
  const std::vector<bool> kinds = argumentKinds(templ);
  if (kinds.size() > kSlots) return;
  std::string texts[kSlots];
  uintptr_t slot[kSlots] = {};
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i]) {
      texts[i] = in.take(in.pick(40)).c_str();
      slot[i] = reinterpret_cast<uintptr_t>(texts[i].c_str());
    } else {
      slot[i] = static_cast<uintptr_t>(static_cast<int64_t>(static_cast<int32_t>(in.u16() | (in.u16() << 16))));
    }
  }
  std::vector<char> out(static_cast<size_t>(cap) + 16, '\x5A');
  // Every slot is a 64-bit argument: a number read as an int takes its low half, as the
  // callers' ints arrive in a 64-bit argument slot too.
  _zelsprintf(out.data(), cap, templ, slot[0], slot[1], slot[2], slot[3], slot[4], slot[5], slot[6], slot[7], slot[8],
              slot[9], slot[10], slot[11]);
  for (size_t i = static_cast<size_t>(cap); i < out.size(); ++i)
    FUZZ_CHECK(out[i] == '\x5A', "\"%s\" wrote past a buffer of %d", templ, cap);
  FUZZ_CHECK(std::memchr(out.data(), 0, static_cast<size_t>(cap)) != nullptr, "\"%s\" left its result unterminated",
             templ);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const uint8_t first = in.byte();
  const int cap = 1 + in.pick(600);
  if (first == 0xFF) {
    for (const MessageText &m : kMessages) {
      zelfuzz::Input args(in.data(), in.size());
      formatOne(m.text, args, cap);
    }
    return 0;
  }
  const size_t index = (first | (in.byte() << 8)) % kCount;
  formatOne(kMessages[index].text, in, cap);
  return 0;
}
