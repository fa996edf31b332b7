// CUT-mode coding of IND$FILE: file bytes as EBCDIC display characters in four character sets
// (text 0x7E, control characters 0x5C, upper half 0x7D, transparent 0x5E), each selector in
// force until the next; 0x5C 0xA9 ends the file. Also the 64-character frame alphabet for frame
// numbers and lengths, the block check, and the Windows-1252 to EBCDIC table of text the
// terminal sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace emu3270::indfile {

constexpr uint8_t kSetControl = 0x5C, kSetTransparent = 0x5E, kSetUpper = 0x7D, kSetText = 0x7E;
constexpr uint8_t kEndMark = 0xA9;  // under the control set
// The coded length an upload frame fills before it is sent (one more when the last byte needed
// a selector).
constexpr size_t kFrameDataMax = 1280;

// Frame alphabet: value 0-63 to its EBCDIC character and back (a character not in the alphabet
// counts as 0).
uint8_t FrameChar(int value);
int FrameValue(uint8_t ebcdic);
// The check character of a frame: the exclusive OR of the seed and every coded byte, low 6 bits,
// as a frame-alphabet character.
uint8_t BlockCheck(int seed, const uint8_t *coded, size_t n);
// Windows-1252 to EBCDIC for text the terminal sends.
uint8_t AnsiToEbcdic(uint8_t c);

// Decoding of downloaded data into file bytes, through a 512-byte buffer.
class CutDecoder {
 public:
  // The sink takes each full buffer (and the rest at the end mark or Flush); false stops.
  using Sink = std::function<bool(const uint8_t *, size_t)>;
  explicit CutDecoder(Sink sink) : sink_(std::move(sink)) {}
  // Decodes bytes until the end mark (true) or their end (false).
  bool Data(const uint8_t *bytes, size_t n);
  // One byte; true at the end mark (the buffered bytes are written first).
  bool Byte(uint8_t b);
  bool Flush();
  // The file bytes decoded so far, buffered ones included.
  uint64_t Stored() const { return flushed_ + count_; }
  bool Failed() const { return failed_; }
  void Reset() {
    state_ = 0;
    count_ = 0;
  }

 private:
  Sink sink_;
  uint8_t state_ = 0;  // none, control, transparent, upper or text set in force
  uint8_t buf_[512] = {};
  size_t count_ = 0;
  uint64_t flushed_ = 0;
  bool failed_ = false;
};

// The decode of a code byte under a set (0 for entries the set does not list).
uint8_t DecodeUnder(uint8_t set, uint8_t code);

// The encoding of every file byte: its set, its code, and for the twelve marked bytes the code
// they take without a selector while the text set is in force (0 for the others).
struct EncodeTables {
  uint8_t set[256], code[256], textWhileText[256];
};
const EncodeTables &Encoding();

// Encoding of file bytes for upload frames.
class CutEncoder {
 public:
  // Appends the coding of one byte (a selector first when its set is not in force); returns the
  // number of bytes appended.
  size_t Byte(uint8_t b, uint8_t *out) {
    if (t_.textWhileText[b] && set_ == kSetText) {
      out[0] = t_.textWhileText[b];
      return 1;
    }
    size_t n = 0;
    if (t_.set[b] != set_) out[n++] = set_ = t_.set[b];
    out[n++] = t_.code[b];
    return n;
  }
  void Byte(uint8_t b, std::vector<uint8_t> &out) {
    uint8_t tmp[2];
    const size_t n = Byte(b, tmp);
    out.insert(out.end(), tmp, tmp + n);
  }
  // Forgets the set in force (every frame starts without one).
  void Reset() { set_ = 0; }

 private:
  const EncodeTables &t_ = Encoding();
  uint8_t set_ = 0;
};

// One upload frame as sent (from the frame's byte 2 on): 'A', the frame number's character, the
// block check, the two length characters, then the coded data. `next` gives file bytes (false
// at the end of the file). An empty rest of file gives the end mark and sets endOfFile.
struct UploadFrame {
  std::vector<uint8_t> bytes;
  size_t codedLength = 0;
  size_t fileBytes = 0;
  bool endOfFile = false;
};
template <class Next>
UploadFrame BuildDataFrame(int frameNumber, int seed, CutEncoder &enc, Next &&next) {
  UploadFrame f;
  f.bytes.resize(5 + kFrameDataMax + 2);
  uint8_t *coded = f.bytes.data() + 5;
  size_t n = 0;
  uint8_t b;
  while (n < kFrameDataMax && next(&b)) {
    ++f.fileBytes;
    n += enc.Byte(b, coded + n);
  }
  if (n == 0) {
    coded[0] = kSetControl;
    coded[1] = kEndMark;
    n = 2;
    f.endOfFile = true;
  }
  enc.Reset();
  f.codedLength = n;
  f.bytes.resize(5 + n);
  f.bytes[0] = 0xC1;
  f.bytes[1] = FrameChar(frameNumber);
  f.bytes[2] = BlockCheck(seed, f.bytes.data() + 5, n);
  f.bytes[3] = FrameChar(static_cast<int>(n / 64));
  f.bytes[4] = FrameChar(static_cast<int>(n % 64));
  return f;
}

}  // namespace emu3270::indfile
