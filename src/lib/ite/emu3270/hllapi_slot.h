// The slot operations of the HLLAPI responder that work on the presentation space alone: the
// send-key string reader, searches, field lookups and the copies in both directions. The slot
// is written by another process: every length is clamped to the 7,128-byte string area, every
// position checked against the presentation space, and every scan bounded by the area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ite/emu3270/datastream.h"

namespace emu3270::hllapi {

constexpr int kDataSize = 7128;
constexpr int kSlotSize = 7216;
constexpr int kOffLength = 7128, kOffPosition = 7132, kOffSearchFrom = 7136, kOffSearchBack = 7140, kOffEab = 7144,
              kOffAttrb = 7148, kOffXlate = 7152, kOffEscape = 7160;
// Return codes written at 7132.
constexpr int32_t kOk = 0, kParameterError = 2, kBusy = 4, kInhibited = 5, kTruncated = 6, kNotFound = 24,
                  kZeroLength = 28;

int32_t Read32(const uint8_t *p);
void Write32(uint8_t *p, uint32_t v);
// The request's length at 7128, clamped to 0..7128.
int LengthIn(const uint8_t *slot);

struct SendKey {
  int code;
  bool stops;
};
// Turns a send-key string into keys, dropping what follows a key that stops sending; false
// when the string is not valid (an "@" that starts no escape, or a byte that is not printable).
bool ParseSendKeys(const uint8_t *s, size_t n, uint8_t escape, std::vector<SendKey> *out);

// Operations 5 and 6 (search field, search presentation space).
void Search(Host3270 &h, int op, uint8_t *slot);
// Operation 7 (query field attribute).
void QueryFieldAttribute(Host3270 &h, uint8_t *slot);
// Operations 8 and 9 (field position, field length).
void FindField(Host3270 &h, int op, uint8_t *slot);
// Operations 10 and 11 (copy string to field, to presentation space); `inhibited` when the
// keyboard or the session's status refuses input.
void CopyString(Host3270 &h, int op, uint8_t *slot, int length, bool inhibited);
// Operations 15 and 16 (copy field, copy presentation space to string); statusWord is the
// answer of operation 0.
void CopyOut(Host3270 &h, int op, uint8_t *slot, int room, int statusWord);

}  // namespace emu3270::hllapi
