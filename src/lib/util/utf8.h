// UTF-8 encoder, incremental decoder, and the display width of characters in terminal cells
// (the public-domain wcwidth rules with Unicode 5.0 data).
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

constexpr int UTF8_STATUS_OK = 10;
constexpr int UTF8_STATUS_FF = 1;   // a byte 0xFF was seen
constexpr int UTF8_STATUS_CUT = 2;  // a sequence was cut by a byte below 0x80

struct Utf8Decoder {
  int32_t codePoint = 0;
  uint16_t remaining = 0;
  int32_t status = UTF8_STATUS_OK;
  int phase = 0;  // 0 lead byte expected, 1 continuation expected
  int32_t bytesSeen = 0;
};

int CodepointToUtf8(int32_t codePoint, char *buffer);  // buffer of 5 bytes
std::string CodepointToUtf8String(int32_t codePoint);
int Utf8Length(int32_t codePoint);

// Resets the given state, or one allocated when none is given (the caller frees it with delete).
Utf8Decoder *Utf8DecoderReset(Utf8Decoder *state);
// The completed code point, or 0 while a sequence is incomplete.
int32_t Utf8DecodeByte(Utf8Decoder *state, unsigned char byte);
// Decodes one character from bytes; returns the bytes used. Uses a per-thread decoder state.
int Utf8DecodeChar(const char *bytes, int length, int32_t *codePoint);
std::u16string MultiByteToWString(const char *text);
std::u16string MultiByteToWString(const std::string &text);
int Utf8StrCharCount(const char *text);
int Utf8StdCharCount(const std::string &text);
int Utf8StrCellWidth(const char *text);
int Utf8StdCellWidth(const std::string &text);
int Utf8CellWidth(const char *text, bool width);

// A range table of (first, last) code points, sorted.
struct CodeRange {
  int32_t first, last;
};
int IsCombiningChar(int32_t codePoint, const CodeRange *table, int lastIndex);
const CodeRange *CombiningRanges(int *count);
const CodeRange *AmbiguousRanges(int *count);
// 0 for NUL and combining characters, -1 for controls, 2 for wide East Asian characters, else 1.
int CharCellWidth(int32_t codePoint);
// As CharCellWidth, with East Asian ambiguous characters 2 cells wide.
int CharCellWidthCJK(int32_t codePoint);
int WStringCellWidth(const WCHAR *text, int count);
int WStringCellWidthCJK(const WCHAR *text, int count);
