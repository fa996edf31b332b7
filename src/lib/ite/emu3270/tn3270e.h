// TN3270E records (RFC 2355): the five-byte header in front of every record once the option is
// agreed, the dispatch by data type, the screen size a BIND image gives and the responses a
// host asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ite/emu3270/datastream.h"

namespace emu3270 {

namespace tn3270e {
constexpr uint8_t kData3270 = 0x00, kScsData = 0x01, kResponse = 0x02, kBindImage = 0x03, kUnbind = 0x04,
                  kNvtData = 0x05, kRequest = 0x06, kSscpLuData = 0x07, kPrintEoj = 0x08;
constexpr uint8_t kNoResponse = 0x00, kErrorResponse = 0x01, kAlwaysResponse = 0x02;
constexpr uint8_t kPositiveResponse = 0x00, kNegativeResponse = 0x01;
// Sense bytes of a negative response.
constexpr uint8_t kCommandReject = 0x00, kOperationCheck = 0x02;
constexpr size_t kHeaderSize = 5;
// Function codes of the FUNCTIONS negotiation, as bits of an agreed-functions mask.
constexpr int kFnBindImage = 0, kFnDataStreamCtl = 1, kFnResponses = 2, kFnScsCtlCodes = 3, kFnSysreq = 4;
}  // namespace tn3270e

struct Tn3270eHeader {
  uint8_t dataType = 0;
  uint8_t requestFlag = 0;
  uint8_t responseFlag = 0;
  uint16_t sequence = 0;
};

// False when fewer than five bytes are there.
bool ParseTn3270eHeader(const uint8_t *data, size_t len, Tn3270eHeader &out);

struct Tn3270eOutcome {
  bool valid = false;       // a header was there
  Tn3270eHeader header;
  bool respond = false;     // a RESPONSE record is due (RESPONSES agreed and asked for)
  bool positive = true;
  uint8_t sense = 0;
};

// Runs one complete host record of a TN3270E session (header included): 3270-DATA and
// SSCP-LU-DATA go to the engine, BIND-IMAGE sets the screen size the bind names, UNBIND
// ends the bound session, NVT-DATA is shown as text at the cursor; RESPONSE, REQUEST,
// SCS-DATA and unknown types are traced and dropped. `functions` is the agreed-functions mask.
Tn3270eOutcome DeliverTn3270eRecord(Host3270 &h, const uint8_t *data, size_t len, int functions);
// The RESPONSE record (header and data) that answers an outcome.
std::vector<uint8_t> BuildTn3270eResponse(const Tn3270eOutcome &o);
// Applies a BIND image's presentation-space sizes; false when the image is too short or names
// a size the engine cannot hold (the session keeps its size).
bool ApplyBindImage(Host3270 &h, const uint8_t *bind, size_t len);
// Shows NVT (ASCII) text on the screen at the cursor, as an unformatted line-mode screen.
void ShowNvtText(Host3270 &h, const uint8_t *text, size_t len);

}  // namespace emu3270
