// The block of the clipboard format "ZelBrowseControl": fixed records of 1556 bytes
// (little-endian) that carry a dragged tree item with its ancestors and its whole subtree.
//
//   offset 0     1536  item text, UTF-16, zero-terminated (at most 767 characters)
//   offset 1536     4  image: index in the system small-icon list; -1 in the end record
//   offset 1540     4  up link (the preceding ancestor, or the first record of the sibling group)
//   offset 1544     4  next sibling record, -1 for the last
//   offset 1548     4  first child record, -1 for none
//   offset 1552     4  item data reference: the token of the source's item data in this process
//                      (0 for none); a token that names no live item data is ignored
//
// The block is outside data to the control that receives it: decoding checks the size, every
// text and every link before anything is inserted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace browse {

constexpr size_t kDragRecordSize = 1556;
constexpr size_t kDragTextBytes = 1536;
constexpr size_t kDragTextMax = 767;  // characters, the zero after them fills the field
constexpr size_t kDragMaxRecords = 100;
// A drag whose records would reach this index is refused.
constexpr size_t kDragRefuseIndex = 98;

struct ShellBrowseDragRecord {
  std::u16string text;
  int32_t image = -1;
  int32_t up = -1;
  int32_t next = -1;
  int32_t child = -1;
  uint32_t itemRef = 0;
};

// The text cut to what a record holds (never splitting a surrogate pair).
std::u16string dragRecordText(std::u16string_view text);

// The bytes of the records; the part of each text field after its zero is zero.
std::vector<uint8_t> encodeDragRecords(const std::vector<ShellBrowseDragRecord> &records);

// Reads a block: a whole number of records, 1 to 100 of them, the last with image -1, every
// text terminated within its field, and every sibling and child link of the records reached
// from record 0 either -1 or pointing forward to a record before the end record, and no record
// reached by two links (so a walk over the links ends and meets each record once). False with
// the reason otherwise.
bool decodeDragRecords(const uint8_t *data, size_t size, std::vector<ShellBrowseDragRecord> &out,
                       std::string *error = nullptr);

}  // namespace browse
