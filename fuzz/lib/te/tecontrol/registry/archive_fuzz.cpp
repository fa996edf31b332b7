// Archived registry values: any bytes as a stored value read back as a list, a word array, a
// block, a point and an object (checked reads: a short or malformed value is refused, never
// read past its end), and a list written and read back unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "te/tecontrol/registry/registry.h"

namespace {

// An object of counted texts and numbers, in the form the control's archived settings take.
struct Sample : RegSerializable {
  std::vector<std::string> texts;
  std::vector<int32_t> numbers;
  void Serialize(RegArchive &ar) override {
    if (ar.IsStoring()) {
      ar.writeCount(texts.size());
      for (const std::string &t : texts) ar.writeString(t);
      ar.writeCount(numbers.size());
      for (int32_t n : numbers) ar.writeInt(n);
      return;
    }
    texts.clear();
    numbers.clear();
    size_t n = ar.readCount(1);
    for (size_t i = 0; i < n; ++i) texts.push_back(ar.readString());
    n = ar.readCount(4);
    for (size_t i = 0; i < n; ++i) numbers.push_back(ar.readInt());
    ar.readWord();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zelfuzz::scratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The archive alone.
  try {
    RegArchive ar(std::string_view(reinterpret_cast<const char *>(data), size));
    Sample s;
    s.Serialize(ar);
  } catch (const ArchiveError &) {
  }

  // Through the registry wrapper.
  CRegistry reg;
  if (!reg.CreateKey("Software\\FuzzArchive")) return 0;
  if (!reg.Write("blob", data, static_cast<DWORD>(size))) return 0;
  std::vector<std::string> list;
  reg.Read("blob", list);
  std::vector<WORD> words;
  reg.ReadWords("blob", words);
  BYTE block[16];
  reg.ReadBlock("blob", block);
  RegPoint point;
  reg.Read("blob", point);
  Sample object;
  reg.Read("blob", object);
  std::string text;
  reg.Read("blob", text);
  FUZZ_CHECK(text.size() <= CRegistry::kMaxText, "text of %zu bytes", text.size());

  // A list of texts cut from the input reads back as it was written.
  std::vector<std::string> out;
  for (size_t i = 0; i < size && out.size() < 20; i += 7)
    out.emplace_back(reinterpret_cast<const char *>(data) + i, size - i < 7 ? size - i : 7);
  if (reg.Write("list", out)) {
    std::vector<std::string> back;
    FUZZ_CHECK(reg.Read("list", back), "written list is not read back");
    FUZZ_CHECK(back == out, "list of %zu texts reads back as %zu", out.size(), back.size());
  }
  return 0;
}
