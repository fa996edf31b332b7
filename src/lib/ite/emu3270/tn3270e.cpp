// TN3270E records: header, dispatch by data type, BIND image sizes, responses and NVT text.
#include "ite/emu3270/tn3270e.h"

#include "ite/emu3270/internal.h"

namespace emu3270 {

namespace {

// Takes one host record apart and routes it by its data type. DeliverTn3270eRecord parses the
// header, hands the body to the data stream engine, ApplyBindImage or ShowNvtText, and collects in
// a Tn3270eOutcome whether an answer is due and of which kind. It sends no answer itself:
// BuildTn3270eResponse turns the outcome into the bytes of a RESPONSE record. The bound and sscpLu
// flags and the model size in Host3270 carry over from one record to the next.
const char *TypeName(uint8_t t) {
  switch (t) {
    case tn3270e::kData3270: return "3270-DATA";
    case tn3270e::kScsData: return "SCS-DATA";
    case tn3270e::kResponse: return "RESPONSE";
    case tn3270e::kBindImage: return "BIND-IMAGE";
    case tn3270e::kUnbind: return "UNBIND";
    case tn3270e::kNvtData: return "NVT-DATA";
    case tn3270e::kRequest: return "REQUEST";
    case tn3270e::kSscpLuData: return "SSCP-LU-DATA";
    case tn3270e::kPrintEoj: return "PRINT-EOJ";
    default: return "unknown";
  }
}

// Offsets in a BIND request unit of the screen sizes of an LU type 2 session.
constexpr size_t kBindRu = 0x31, kOffDefaultRows = 20, kOffDefaultCols = 21, kOffAltRows = 22, kOffAltCols = 23,
                 kOffSizeUsage = 24;

}  // namespace

bool ParseTn3270eHeader(const uint8_t *data, size_t len, Tn3270eHeader &out) {
  if (!data || len < tn3270e::kHeaderSize) return false;
  out.dataType = data[0];
  out.requestFlag = data[1];
  out.responseFlag = data[2];
  // High byte first: 0x01 0x2C is sequence 300.
  out.sequence = uint16_t((data[3] << 8) | data[4]);
  return true;
}

bool ApplyBindImage(Host3270 &h, const uint8_t *bind, size_t len) {
  // The highest offset read below is 24, so at least 25 bytes must be there before a size byte is
  // touched.
  if (!bind || len <= kOffSizeUsage || bind[0] != kBindRu) {
    TraceF(h, kTraceDataStream, "%s: BIND image of %d bytes carries no screen size\n", "ApplyBindImage", int(len));
    return false;
  }
  // 24 by 80 holds for a usage byte that has no case below.
  int rows = 24, cols = 80;
  switch (bind[kOffSizeUsage]) {
    case 0x7E:
      rows = bind[kOffDefaultRows];
      cols = bind[kOffDefaultCols];
      break;
    case 0x7F:
      rows = bind[kOffAltRows];
      cols = bind[kOffAltCols];
      break;
    case 0x03:
      SetModelScreenSize(h);
      rows = h.modelRows;
      cols = h.modelCols;
      break;
    default: break;
  }
  // Tested before the assignments to h below, so a refused size doesn't mark the session as bound.
  // Columns have a limit of their own because a low, wide screen could still pass the cell limit.
  if (rows < 24 || cols < 80 || rows * cols > kMaxCells || cols > 160) {
    TraceF(h, kTraceDataStream, "%s: BIND size %dx%d refused\n", "ApplyBindImage", rows, cols);
    return false;
  }
  h.modelRows = rows;
  h.modelCols = cols;
  h.bound = true;
  TraceF(h, kTraceDataStream, "%s: bound, alternate size %dx%d\n", "ApplyBindImage", rows, cols);
  return true;
}

void ShowNvtText(Host3270 &h, const uint8_t *text, size_t len) {
  int a = h.cursorAddress;
  for (size_t i = 0; i < len; ++i) {
    const uint8_t c = text[i];
    if (c == '\r') {
      // Back to the start of the row: with 80 columns, address 165 becomes 160.
      a -= a % h.cols;
    } else if (c == '\n') {
      // One row down in the same column, wrapping from the last row to the first without
      // scrolling: on 24 by 80, address 1850 becomes 10.
      a = (a / h.cols + 1) % h.rows * h.cols + a % h.cols;
    } else if (c >= 0x20 && c < 0x7F) {
      h.ps[a] = DisplayToCode(c);
      h.marks[a] = 0;
      h.attrs[a] = 0;
      Touch(h, a);
      a = (a + 1) % h.size;
    }
  }
  h.cursorAddress = a;
}

Tn3270eOutcome DeliverTn3270eRecord(Host3270 &h, const uint8_t *data, size_t len, int functions) {
  Tn3270eOutcome o;
  if (!ParseTn3270eHeader(data, len, o.header)) {
    TraceF(h, kTraceDataStream, "%s: record of %d bytes has no TN3270E header; dropped\n", "DeliverTn3270eRecord",
           int(len));
    return o;
  }
  o.valid = true;
  const uint8_t *body = data + tn3270e::kHeaderSize;
  const size_t n = len - tn3270e::kHeaderSize;
  const uint8_t type = o.header.dataType;
  TraceF(h, kTraceDataStream, "%s: %s, %d bytes, sequence %u\n", "DeliverTn3270eRecord", TypeName(type), int(n),
         unsigned(o.header.sequence));
  bool failed = false;
  switch (type) {
    case tn3270e::kData3270:
    case tn3270e::kSscpLuData:
      h.sscpLu = type == tn3270e::kSscpLuData;
      // For an empty body the engine doesn't run, so h.recordError would not describe this record;
      // it is left unread and the record counts as successful.
      if (n > 0) {
        DataFromNetwork(h, body, n, true);
        failed = h.recordError;
      }
      break;
    case tn3270e::kBindImage:
      if (functions & (1 << tn3270e::kFnBindImage)) failed = !ApplyBindImage(h, body, n);
      h.sscpLu = false;
      break;
    case tn3270e::kUnbind:
      h.bound = false;
      h.sscpLu = false;
      // A BIND may have replaced the model's rows and columns, so they are set again when the
      // session ends.
      SetModelScreenSize(h);
      break;
    case tn3270e::kNvtData: ShowNvtText(h, body, n); break;
    default:
      // RESPONSE, REQUEST, SCS-DATA and anything unknown: nothing for a display session.
      TraceF(h, kTraceDataStream, "%s: %s record dropped\n", "DeliverTn3270eRecord", TypeName(type));
      break;
  }
  // A response is due only for data the host sent as a request (3270 or SSCP-LU data).
  const bool responses = functions & (1 << tn3270e::kFnResponses);
  const bool answerable = type == tn3270e::kData3270 || type == tn3270e::kSscpLuData;
  if (responses && answerable) {
    if (o.header.responseFlag == tn3270e::kAlwaysResponse) o.respond = true;
    // An error-only request is answered just for a failed record, while kAlwaysResponse is
    // answered either way; with kNoResponse, respond stays false.
    if (o.header.responseFlag == tn3270e::kErrorResponse && failed) o.respond = true;
    o.positive = !failed;
    o.sense = tn3270e::kCommandReject;
  }
  return o;
}

std::vector<uint8_t> BuildTn3270eResponse(const Tn3270eOutcome &o) {
  // Five header bytes and one data byte. The sequence is echoed high byte first, 300 as 0x01 0x2C,
  // so that the host can match the answer to its record.
  std::vector<uint8_t> r = {tn3270e::kResponse, 0x00,
                            o.positive ? tn3270e::kPositiveResponse : tn3270e::kNegativeResponse,
                            uint8_t(o.header.sequence >> 8), uint8_t(o.header.sequence & 0xFF)};
  r.push_back(o.positive ? 0x00 : o.sense);
  return r;
}

}  // namespace emu3270
