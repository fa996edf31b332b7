// Buffer codes of the 3270 presentation space: the engine stores every character in its own
// one-byte code and translates at the edges (host EBCDIC code page 037 in, EBCDIC back out for
// reads, Latin-1 for the window and for trace text).
#pragma once

#include <cstdint>

namespace emu3270 {

using BufferCode = uint8_t;

constexpr BufferCode kCodeNull = 0x00;
constexpr BufferCode kCodeSpace = 0x10;
constexpr BufferCode kCodeDup = 0xC0;
constexpr BufferCode kCodeFieldMark = 0xC1;
constexpr BufferCode kCodeShiftOut = 0xC2;
constexpr BufferCode kCodeShiftIn = 0xC3;
constexpr uint8_t kClassBlank = 0x08;

BufferCode EbcdicToCode(uint8_t ebcdic);
uint8_t DispToEbcdic(BufferCode code);
// Latin-1 byte the window shows for a code.
uint8_t CodeToDisplay(BufferCode code);
// Latin-1 byte that trace text shows for an EBCDIC byte.
uint8_t EbcdicToTrace(uint8_t ebcdic);
uint8_t CodeClass(BufferCode code);
// The buffer code a Latin-1 byte is typed as (the lowest code that shows it; space 0x10); 0
// when no code shows it.
BufferCode DisplayToCode(uint8_t latin1);

}  // namespace emu3270
