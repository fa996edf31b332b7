#include "browse/dragrecords.h"

#include <cstring>

namespace browse {
namespace {

void put32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool fail(std::string *error, const std::string &why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::u16string dragRecordText(std::u16string_view text) {
  if (text.size() <= kDragTextMax) return std::u16string(text);
  size_t n = kDragTextMax;
  // A high surrogate at the cut would lose its partner.
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return std::u16string(text.substr(0, n));
}

std::vector<uint8_t> encodeDragRecords(const std::vector<ShellBrowseDragRecord> &records) {
  std::vector<uint8_t> out(records.size() * kDragRecordSize, 0);
  for (size_t i = 0; i < records.size(); ++i) {
    uint8_t *r = out.data() + i * kDragRecordSize;
    std::u16string text = dragRecordText(records[i].text);
    for (size_t c = 0; c < text.size(); ++c) {
      r[2 * c] = static_cast<uint8_t>(text[c]);
      r[2 * c + 1] = static_cast<uint8_t>(text[c] >> 8);
    }
    put32(r + 1536, static_cast<uint32_t>(records[i].image));
    put32(r + 1540, static_cast<uint32_t>(records[i].up));
    put32(r + 1544, static_cast<uint32_t>(records[i].next));
    put32(r + 1548, static_cast<uint32_t>(records[i].child));
    put32(r + 1552, records[i].itemRef);
  }
  return out;
}

bool decodeDragRecords(const uint8_t *data, size_t size, std::vector<ShellBrowseDragRecord> &out,
                       std::string *error) {
  out.clear();
  if (!data || size == 0) return fail(error, "empty block");
  if (size % kDragRecordSize != 0) return fail(error, "block is not a whole number of records");
  const size_t n = size / kDragRecordSize;
  if (n > kDragMaxRecords) return fail(error, "block holds more than 100 records");
  std::vector<ShellBrowseDragRecord> records(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t *r = data + i * kDragRecordSize;
    ShellBrowseDragRecord &rec = records[i];
    rec.image = static_cast<int32_t>(get32(r + 1536));
    rec.up = static_cast<int32_t>(get32(r + 1540));
    rec.next = static_cast<int32_t>(get32(r + 1544));
    rec.child = static_cast<int32_t>(get32(r + 1548));
    rec.itemRef = get32(r + 1552);
    if (i + 1 == n) break;  // the end record's other fields are not defined
    size_t len = 0;
    while (len < kDragTextBytes / 2 && (r[2 * len] | r[2 * len + 1]) != 0) ++len;
    if (len == kDragTextBytes / 2) return fail(error, "record " + std::to_string(i) + ": text not terminated");
    rec.text.resize(len);
    for (size_t c = 0; c < len; ++c) rec.text[c] = static_cast<char16_t>(r[2 * c] | r[2 * c + 1] << 8);
  }
  if (records.back().image != -1) return fail(error, "no end record");
  // The links of the records reached from record 0 point forward and stay before the end
  // record, so the walk over them ends; the trailing records are reached by no link.
  const int32_t end = static_cast<int32_t>(n - 1);
  std::vector<bool> reached(n, false);
  if (end > 0) reached[0] = true;
  for (int32_t i = 0; i < end; ++i) {
    if (!reached[static_cast<size_t>(i)]) continue;
    for (int32_t link : {records[static_cast<size_t>(i)].next, records[static_cast<size_t>(i)].child}) {
      if (link == -1) continue;
      if (link <= i || link >= end) return fail(error, "record " + std::to_string(i) + ": link out of order");
      // Two links to one record would let a walk visit it (and all below it) once per path:
      // the records form a tree.
      if (reached[static_cast<size_t>(link)])
        return fail(error, "record " + std::to_string(link) + ": reached by two links");
      reached[static_cast<size_t>(link)] = true;
    }
  }
  out = std::move(records);
  return true;
}

}  // namespace browse
