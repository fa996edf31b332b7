#include "te/tecontrol/engine/vtparser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What a table entry does with the byte before the state changes to the entry's next state.
//
// The quiet actions come first and are bit sets: they touch only the parameter text and call no
// sink, so the feed loop takes them all at one label, without a branch on which one it is (see
// feed()). Every other action has a label of its own. The "%" of a two-character designator
// moves to a state of its own rather than setting a flag, so that no quiet step carries one.
enum Action : uint8_t {
  aIgnore = 0,      // nothing: an entry that loops on its state takes the rest of its run along
  aCollect = 1,     // the byte joins the parameter text
  aTransition = 2,  // only the state changes
  aClear = 8,       // a sequence starts: the parameter text is cleared
  aFirstLoud = 16,
  aPrint = aFirstLoud,
  aExecute,
  aEscStart,
  aEscDrop,
  aCancel,
  aSubstitute,
  aEscDispatch,
  aCsiStart,
  aCsiDispatch,
  aDesignate,
  aHash,
  aSpace,
  aOscStart,
  aOscPut,
  aOscEnd,
  aOscEndEsc,
  aStringStart,
  aStringEnd,
  aDcsStart,
  aDcsHeader,
  aDcsPut,
  aDcsEnd,
  aDcsAbort,
  aC1,
  aVt52Final,
  aVt52Row,
  aVt52Col,
  aScoStart,
  aScoIndex,
  aScoDelim,
  aScoText,
  aScoCaret,
  aVt52Other,
  aActionCount
};
constexpr unsigned kQuietCollect = 1, kQuietClear = 8;
// The feed loop empties the parameter text by shifting its length right by the clearing bit.
static_assert(kQuietClear == 8 && VtParser::kParamCapacity <= 256, "a shift by the bit empties the text");

// An entry holds the action in its low byte and the next state in the five bits above (the
// state's row offset in the flat table, in place); feed() puts the distance of the action's
// code in the bits above those (see VtParser::table_).
constexpr uint32_t kRowBits = 0x1F00u, kEntryBits = 0x1FFFu;
constexpr unsigned kJumpShift = 13;
static_assert(kVtStateCount <= 32 && aActionCount <= 256, "state and action fit their bits");
constexpr uint16_t entry(Action a, VtState next) { return static_cast<uint16_t>(a | (next << 8)); }
constexpr Action actionOf(uint32_t e) { return static_cast<Action>(e & 0xFF); }
constexpr VtState nextOf(uint32_t e) { return static_cast<VtState>((e & kRowBits) >> 8); }

constexpr uint8_t kCan = 0x18, kSub = 0x1A, kEsc = 0x1B, kBel = 0x07, kSt = 0x9C;

bool isStringState(VtState s) {
  return s == kVtOsc || s == kVtString || s == kVtStringEsc || s == kVtDcsData || s == kVtDcsEsc;
}

// Builds the transition table for one set of model options.
class TableBuilder {
 public:
  explicit TableBuilder(const VtParserOptions &o) : o_(o) {}

  uint16_t at(VtState s, uint8_t b) const {
    switch (s) {
      case kVtGround:
        return ground(b);
      case kVtEscape:
        return o_.vt52 ? vt52Escape(b) : escape(b);
      case kVtCsi:
        return csi(b);
      case kVtDesignateG0:
      case kVtDesignateG1:
      case kVtDesignateG2:
      case kVtDesignateG3:
        // "%" starts the two-character form of the 8-bit models; elsewhere it is a final.
        if (b == '%' && o_.twoCharDesignators)
          return entry(aTransition, static_cast<VtState>(s - kVtDesignateG0 + kVtDesignateG0Percent));
        return simple(s, b, aDesignate);
      case kVtDesignateG0Percent:
      case kVtDesignateG1Percent:
      case kVtDesignateG2Percent:
      case kVtDesignateG3Percent:
        return simple(s, b, aDesignate);
      case kVtHash:
        return simple(s, b, aHash);
      case kVtSpace:
        return simple(s, b, aSpace);
      case kVtOsc:
        return osc(b);
      case kVtString:
      case kVtStringEsc:
        return string(s, b);
      case kVtDcsHeader:
        return dcsHeader(b);
      case kVtDcsData:
      case kVtDcsEsc:
        return dcsData(s, b);
      case kVtDcsPass:
      case kVtDcsPassEsc:
        return dcsPass(s, b);
      case kVtVt52Y1:
        if (b < 0x20) return c0(s, b);
        return entry(aVt52Row, kVtVt52Y2);
      case kVtVt52Y2:
        if (b < 0x20) return c0(s, b);
        return entry(aVt52Col, kVtGround);
      case kVtScoKey:
      case kVtScoDelim:
      case kVtScoText:
      case kVtScoCaret:
        return sco(s, b);
      default:
        return entry(aTransition, kVtGround);
    }
  }

 private:
  // C0 controls act in every sequence state; CAN, SUB and ESC end the sequence.
  uint16_t c0(VtState s, uint8_t b) const {
    if (b == kCan) return entry(aCancel, kVtGround);
    if (b == kSub) return entry(aSubstitute, kVtGround);
    if (b == kEsc) {
      if (s == kVtOsc) return o_.escCancels ? entry(aOscEnd, kVtGround) : entry(aOscEndEsc, kVtEscape);
      if (o_.escCancels && s != kVtGround) return entry(aEscDrop, kVtGround);
      return entry(aEscStart, kVtEscape);
    }
    if (s == kVtOsc && b == kBel) return entry(aOscEnd, kVtGround);
    if (s == kVtEscape && o_.lfEndsEscape && (b == 0x0A || b == 0x0C)) return entry(aTransition, kVtGround);
    return entry(aExecute, s);
  }

  bool c1Printable(uint8_t b) const { return !o_.c1Controls || (o_.c1LowPrintable && b < 0x90); }

  // 0x80..0x9F while 8-bit controls are on; `final` is what the state does with a final byte.
  uint16_t c1(VtState s, uint8_t b, uint16_t final) const {
    if (c1Printable(b)) return final;
    switch (b) {
      case 0x84:
      case 0x85:
      case 0x88:
      case 0x8D:
      case 0x8E:
      case 0x8F:
        return entry(aC1, s);
      case 0x90:
        return o_.c1Strings ? entry(aDcsStart, kVtDcsHeader) : entry(aIgnore, s);
      case 0x92:
      case 0x98:
      case 0x9E:
      case 0x9F:
        return o_.c1Strings ? entry(aStringStart, kVtString) : entry(aIgnore, s);
      case 0x9D:
        return o_.c1Strings ? entry(aOscStart, kVtOsc) : entry(aIgnore, s);
      case 0x9B:
        return entry(aCsiStart, kVtCsi);
      case 0x80:
        return s == kVtGround ? entry(aPrint, kVtGround) : entry(aIgnore, s);
      default:
        return entry(aIgnore, s);
    }
  }

  uint16_t ground(uint8_t b) const {
    if (o_.displayAll) return b == kEsc ? entry(aEscStart, kVtEscape) : entry(aPrint, kVtGround);
    if (b < 0x20) return c0(kVtGround, b);
    if (b == 0x7F) return entry(aIgnore, kVtGround);
    if (b >= 0x80 && b < 0xA0) return c1(kVtGround, b, entry(aPrint, kVtGround));
    return entry(aPrint, kVtGround);
  }

  // SP # ( ) * + switch to their states from ESC and from CSI alike.
  static bool intermediateState(uint8_t b, VtState &next) {
    switch (b) {
      case ' ':
        next = kVtSpace;
        return true;
      case '#':
        next = kVtHash;
        return true;
      case '(':
        next = kVtDesignateG0;
        return true;
      case ')':
        next = kVtDesignateG1;
        return true;
      case '*':
        next = kVtDesignateG2;
        return true;
      case '+':
        next = kVtDesignateG3;
        return true;
      default:
        return false;
    }
  }

  uint16_t escape(uint8_t b) const {
    if (b < 0x20) return c0(kVtEscape, b);
    const uint16_t dispatch = entry(aEscDispatch, kVtGround);
    if (b >= 0x80 && b < 0xA0) return c1(kVtEscape, b, dispatch);
    VtState next;
    if (b < 0x30) return intermediateState(b, next) ? entry(aTransition, next) : entry(aCollect, kVtEscape);
    switch (b) {
      case '[':
        return entry(aCsiStart, kVtCsi);
      case ']':
        return entry(aOscStart, kVtOsc);
      case 'R':
      case 'X':
      case '^':
      case '_':
        return entry(aStringStart, kVtString);
      case 'P':
        return o_.dcs ? entry(aDcsStart, kVtDcsHeader) : dispatch;
      case 'Q':
        return o_.scoKeys ? entry(aScoStart, kVtScoKey) : dispatch;
      default:
        return dispatch;
    }
  }

  uint16_t vt52Escape(uint8_t b) const {
    if (b < 0x20) return c0(kVtEscape, b);
    if (b == 'Y') return entry(aTransition, kVtVt52Y1);
    return entry(aVt52Final, kVtGround);
  }

  uint16_t csi(uint8_t b) const {
    if (b < 0x20) return c0(kVtCsi, b);
    const uint16_t dispatch = entry(aCsiDispatch, kVtGround);
    if (b >= 0x80 && b < 0xA0) return c1(kVtCsi, b, dispatch);
    VtState next;
    if (b < 0x30) return intermediateState(b, next) ? entry(aTransition, next) : entry(aCollect, kVtCsi);
    if (b < 0x40) return entry(aCollect, kVtCsi);
    return dispatch;
  }

  uint16_t simple(VtState s, uint8_t b, Action a) const {
    if (b < 0x20) return c0(s, b);
    const uint16_t dispatch = entry(a, kVtGround);
    if (b >= 0x80 && b < 0xA0) return c1(s, b, dispatch);
    return dispatch;
  }

  // Operating-system commands end on BEL, ST (ESC \ or 0x9C), CAN and SUB, so a command that
  // lost its terminator cannot swallow the output after it.
  uint16_t osc(uint8_t b) const {
    if (b < 0x20) return c0(kVtOsc, b);
    if (b == kSt) return entry(aOscEnd, kVtGround);
    if (b >= 0x80 && b < 0xA0 && !c1Printable(b)) return c1(kVtOsc, b, entry(aOscPut, kVtOsc));
    return entry(aOscPut, kVtOsc);
  }

  // ESC R, SOS, PM and APC strings are swallowed up to ST; CAN and SUB abandon them as well.
  uint16_t string(VtState s, uint8_t b) const {
    if (b == kCan) return entry(aCancel, kVtGround);
    if (b == kSub) return entry(aSubstitute, kVtGround);
    if (b == kSt) return entry(aStringEnd, kVtGround);
    if (s == kVtStringEsc) return b == '\\' ? entry(aStringEnd, kVtGround) : entry(aIgnore, kVtString);
    return b == kEsc ? entry(aIgnore, kVtStringEsc) : entry(aIgnore, kVtString);
  }

  uint16_t dcsHeader(uint8_t b) const {
    if (b < 0x20) return c0(kVtDcsHeader, b);
    const uint16_t dispatch = entry(aDcsHeader, kVtDcsData);
    if (b >= 0x80 && b < 0xA0) return c1(kVtDcsHeader, b, dispatch);
    if (b < 0x40) return entry(aCollect, kVtDcsHeader);
    return dispatch;
  }

  uint16_t dcsData(VtState s, uint8_t b) const {
    if (b == kCan) return entry(aCancel, kVtGround);
    if (b == kSub) return entry(aSubstitute, kVtGround);
    if (s == kVtDcsEsc) {
      if (b == '\\') return entry(aDcsEnd, kVtGround);
      if (b == '/') return entry(aDcsAbort, kVtGround);
      return entry(aIgnore, kVtDcsData);  // the ESC and this byte are dropped
    }
    if (b == kEsc) return entry(aIgnore, kVtDcsEsc);
    if (b == kSt && o_.c1Controls) return entry(aDcsEnd, kVtGround);
    return entry(aDcsPut, kVtDcsData);
  }

  // The same ends, with nothing for the sink on the way.
  uint16_t dcsPass(VtState s, uint8_t b) const {
    if (b == kCan) return entry(aCancel, kVtGround);
    if (b == kSub) return entry(aSubstitute, kVtGround);
    if (s == kVtDcsPassEsc) return entry(aTransition, b == '\\' || b == '/' ? kVtGround : kVtDcsPass);
    if (b == kEsc) return entry(aTransition, kVtDcsPassEsc);
    if (b == kSt && o_.c1Controls) return entry(aTransition, kVtGround);
    return entry(aIgnore, kVtDcsPass);
  }

  uint16_t sco(VtState s, uint8_t b) const {
    if (b == kCan) return entry(aCancel, kVtGround);
    if (b == kSub) return entry(aSubstitute, kVtGround);
    switch (s) {
      case kVtScoKey:
        return (b >= '0' && b <= '_') ? entry(aScoIndex, kVtScoDelim) : entry(aIgnore, kVtGround);
      case kVtScoDelim:
        return entry(aScoDelim, kVtScoText);
      case kVtScoText:
        return entry(aScoText, kVtScoText);
      default:
        return entry(aScoCaret, kVtScoText);
    }
  }

  const VtParserOptions &o_;
};

// The entry as the feed loop takes it: a start that needs nothing but fresh parameter text
// becomes aClear, and starts and ends that only change the state become aTransition. A start
// from inside a string stays loud, since the string must be abandoned first. No start needs to
// clear the command text: it is empty whenever the state is not kVtOsc (every way out of that
// state empties it). An escape or designator whose final the sink does not act on only ends;
// a device-control string of a kind it does not act on is passed over from its header on. With
// the commands dropped, a command's text is ignored and its end starts afresh, as the end of a
// delivered one does.
uint16_t quiet(uint16_t e, int s, uint8_t b, const VtParserOptions &o) {
  const VtState next = nextOf(e);
  if (actionOf(e) == aEscDispatch && !VtParserOptions::has(o.escapeFinals, b))
    return entry(aTransition, next);
  if (actionOf(e) == aSpace && !VtParserOptions::has(o.spaceFinals, b)) return entry(aTransition, next);
  if (actionOf(e) == aDesignate && !VtParserOptions::has(o.designateFinals, b))
    return entry(aTransition, next);
  if (actionOf(e) == aDcsHeader && !VtParserOptions::has(o.dcsFinals, b)) return entry(aClear, kVtDcsPass);
  if (actionOf(e) == aVt52Final && !VtParserOptions::has(o.vt52Finals, b)) return entry(aVt52Other, next);
  if (o.commandsDropped) {
    if (actionOf(e) == aOscPut) return entry(aIgnore, next);
    if (actionOf(e) == aOscEnd || actionOf(e) == aOscEndEsc) return entry(aClear, next);
  }
  if (actionOf(e) == aStringEnd) return entry(aTransition, next);
  // aIgnore stays only on entries that loop on their state, so that it may take the run along;
  // not in the ground state, where an ignored byte (DEL, a C1 control of no effect) stands
  // alone among text and controls, and measuring a run of one costs more than it saves.
  if (actionOf(e) == aIgnore && (next != s || s == kVtGround)) return entry(aTransition, next);
  // CAN outside a string only drops the sequence in progress.
  if (actionOf(e) == aCancel && !isStringState(static_cast<VtState>(s))) return entry(aClear, next);
  if (isStringState(static_cast<VtState>(s))) return e;
  switch (actionOf(e)) {
    case aEscStart:
    case aCsiStart:
    case aDcsStart:
    case aEscDrop:
      return entry(aClear, next);
    case aOscStart:
    case aStringStart:
    case aScoStart:
      return entry(aTransition, next);
    default:
      return e;
  }
}

}  // namespace

VtParser::VtParser(VtSink &sink) : sink_(sink) {
  clearParams();
  configure(VtParserOptions{});
}

void VtParser::configure(const VtParserOptions &options) {
  options_ = options;
  TableBuilder builder(options_);
  for (int s = 0; s < kVtStateCount; ++s)
    for (int b = 0; b < 256; ++b)
      table_[s][b] = quiet(builder.at(static_cast<VtState>(s), static_cast<uint8_t>(b)), s,
                           static_cast<uint8_t>(b), options_);
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k)
      text_.bits[k][b] = static_cast<uint8_t>((table_[kVtGround][b] == entry(aPrint, kVtGround)) << k);
  // The feed loop offers a printed run the rest of its block and stays in the ground state: a
  // table that printed elsewhere would go wrong there, so it stops here, on every test.
  for (int s = 0; s < kVtStateCount; ++s)
    for (int b = 0; b < 256; ++b)
      if (actionOf(table_[s][b]) == aPrint && (s != kVtGround || nextOf(table_[s][b]) != kVtGround)) {
        std::fputs("VtParser: a byte prints outside the ground state\n", stderr);
        std::abort();
      }
  halt_ |= kHaltJumps;
}

void VtParser::reset() {
  ++units_;
  if (isStringState(state_)) abandonString();
  state_ = kVtGround;
  clearParams();
}

void VtParser::collect(uint8_t byte) {
  // One byte stays free for the terminating NUL; longer texts are cut, the sequence still ends.
  if (paramLen_ + 1 < kParamCapacity) {
    param_[paramLen_++] = static_cast<char>(byte);
    param_[paramLen_] = 0;
  }
}

const uint8_t *VtParser::runEnd(const uint32_t *row, uint32_t e, const uint8_t *p, const uint8_t *end) {
  while (p != end && row[*p] == e) ++p;
  return p;
}

void VtParser::placeJumps(const void *const *labels) {
  // The labels as distances from the lowest, which fit the 19 bits above the state: the loop is
  // a few kilobytes long, a hundred with the sanitizers' checks. From the lowest, so that every
  // distance is positive and the loop takes it with a plain shift, without widening its sign.
  uintptr_t lowest = reinterpret_cast<uintptr_t>(labels[0]);
  for (int a = 1; a < aActionCount; ++a) lowest = std::min(lowest, reinterpret_cast<uintptr_t>(labels[a]));
  jumpBase_ = reinterpret_cast<char *>(lowest);
  for (auto &row : table_)
    for (uint32_t &entry : row) {
      const uintptr_t distance = reinterpret_cast<uintptr_t>(labels[actionOf(entry)]) - lowest;
      // A build whose loop outgrew the bits would jump anywhere: it stops here, on every test.
      if (distance >= (uintptr_t{1} << (32 - kJumpShift))) {
        std::fputs("VtParser: the feed loop is too long for its jump distances\n", stderr);
        std::abort();
      }
      entry = (entry & kEntryBits) | static_cast<uint32_t>(distance) << kJumpShift;
    }
  halt_ &= static_cast<uint8_t>(~kHaltJumps);
}

void VtParser::abandonString() {
  if (state_ == kVtDcsData || state_ == kVtDcsEsc) sink_.vtDcsEnd(false);
  oscLen_ = 0;
}

// The feed loop is a few hot blocks that jump to each other; its speed moves by several per cent
// with where they fall in the cache lines of code, so it starts on a line of its own whatever is
// linked before it.
__attribute__((aligned(64))) size_t VtParser::feed(const uint8_t *bytes, size_t count) {
  halt_ &= static_cast<uint8_t>(~kHaltPaused);
  ++units_;  // the sink may have been written to since the last feed
  if (*stopFlag_) return 0;
  // A hostile stream changes state at almost every byte, and whatever tests the kind of a byte
  // mispredicts at almost every byte. So there is one test per byte: an indirect jump to the
  // label of the entry's action, made again at the end of every action. The quiet actions
  // (state moves, parameter text) share one label, without a branch on which one it is, and
  // call no sink; a stream that only moves the state and collects parameters jumps to the same
  // label at every byte. An entry whose action loops on its state
  // (text, command and string data, ignored bytes) takes the run of bytes after it with the
  // same entry along, as the same entry byte by byte would.
  //
  // The state lives in a register as its row's offset in the flat table (the entry's high byte
  // in place), and the length of the parameter text with it. Both are written back before a
  // sink sees a unit and read again after it, since a sink may reset the parser.
  // In the order of Action: the ignored run, fifteen quiet bit sets, then the loud actions. The
  // starts of escapes, control sequences and device-control strings share one label; so do the
  // ends of commands, and the SCO text bytes. String ends and SCO starts are quiet by then (see
  // quiet()).
  static const void *const kOn[] = {
      &&onIgnore,      &&onQuiet,      &&onQuiet,       &&onQuiet,      &&onQuiet,       &&onQuiet,
      &&onQuiet,       &&onQuiet,      &&onQuiet,       &&onQuiet,      &&onQuiet,       &&onQuiet,
      &&onQuiet,       &&onQuiet,      &&onQuiet,       &&onQuiet,      &&onPrint,       &&onExecute,
      &&onEscStart,    &&onEscDrop,    &&onCancel,      &&onSubstitute, &&onEscDispatch, &&onEscStart,
      &&onCsiDispatch, &&onDesignate,  &&onHash,        &&onSpace,      &&onOscStart,    &&onOscPut,
      &&onOscEnd,      &&onOscEnd,     &&onStringStart, &&onTransition, &&onEscStart,    &&onDcsHeader,
      &&onDcsPut,      &&onDcsEnd,     &&onDcsAbort,    &&onC1,         &&onVt52Final,   &&onVt52Row,
      &&onVt52Col,     &&onTransition, &&onScoIndex,    &&onScoDelim,   &&onScoText,     &&onScoText,
      &&onVt52Other,
  };
  static_assert(sizeof kOn / sizeof kOn[0] == aActionCount, "a label for every action");
  if (halt_ & kHaltJumps) placeJumps(kOn);
  // The same for every placing of the same labels.
  char *const base = jumpBase_;
// The table as one array, read through the parser at each use rather than through a pointer of
// its own: the pointer would take one of the registers the loop's values need.
#define VT_FLAT (&table_[0][0])
  // The next byte and the end: a pointer, not an index into bytes, so that the loop's values
  // fit the registers without the length and the entry read ahead going to the stack.
  const uint8_t *p = bytes;
  const uint8_t *const end = bytes + count;
  size_t rowAt = static_cast<size_t>(state_) << 8;
  size_t len = paramLen_;
  uint32_t e = 0, ahead = 0;
  uint8_t b = 0;
  VtState from = kVtGround, st = kVtGround;

// Every step also reads the entry of the byte after, in the state this entry goes to: `ahead`.
// An action that only moves the state (onQuiet, onTransition) jumps by that entry, read one
// step early. Where a jump went astray, as at most steps of a hostile stream, the next one then
// has its target at hand once the processor is back on the right path, instead of waiting for
// the two loads of its byte and entry; that wait came on top of every wrong guess. The last
// byte of a block takes a step of its own (lastNext, lastAhead), with nothing to read ahead.
#define VT_NEXT()                                        \
  do {                                                   \
    if (p + 1 >= end) goto lastNext;                     \
    b = *p++;                                            \
    e = VT_FLAT[rowAt | b];                              \
    ahead = VT_FLAT[(e & kRowBits) | *p];                \
    goto *static_cast<void *>(base + (e >> kJumpShift)); \
  } while (0)
#define VT_NEXT_AHEAD()                                  \
  do {                                                   \
    if (p + 1 >= end) goto lastAhead;                    \
    b = *p++;                                            \
    e = ahead;                                           \
    ahead = VT_FLAT[(e & kRowBits) | *p];                \
    goto *static_cast<void *>(base + (e >> kJumpShift)); \
  } while (0)
// Into an action that may use the members: the state it leaves and enters, the text written back,
// one more unit counted (every such action counts, whether it reaches the sink or not).
#define VT_LOUD()                            \
  do {                                       \
    ++units_;                                \
    from = static_cast<VtState>(rowAt >> 8); \
    st = nextOf(e);                          \
    paramLen_ = len;                         \
    param_[len] = 0;                         \
  } while (0)
// Out of an action that called no sink: on in the state `st`.
#define VT_ON()                           \
  do {                                    \
    rowAt = static_cast<size_t>(st) << 8; \
    len = paramLen_;                      \
    VT_NEXT();                            \
  } while (0)
// Out of an action that called a sink: it may have reset the parser, configured it anew,
// paused it or raised the stop flag.
#define VT_AFTER_SINK()                         \
  do {                                          \
    rowAt = static_cast<size_t>(state_) << 8;   \
    len = paramLen_;                            \
    if ((halt_ | *stopFlag_) != 0) goto halted; \
    VT_NEXT();                                  \
  } while (0)

  VT_NEXT();

  // ---- quiet actions
onIgnore:
  // Ignored bytes: the rest of their run changes nothing (strings swallowed to their end are
  // long runs of them).
  p = runEnd(VT_FLAT + rowAt, e, p, end);
  VT_NEXT();
onQuiet : {
  // The entry's bits say what happens to the parameter text. The byte is stored at the end of
  // the text in any case and counted only when collected. A full text (one byte stays free for
  // the terminating NUL) takes the branch out, which a sequence of sane length never does.
  if (len + 1 == kParamCapacity) goto onQuietFull;
  const unsigned a = actionOf(e);
  param_[len] = static_cast<char>(b);
  // The text is shorter than 256 bytes, so the shift by the clearing bit (eight) empties it:
  // no branch, which a hostile stream would miss at every other sequence.
  len = (len + (a & kQuietCollect)) >> (a & kQuietClear);
  rowAt = e & kRowBits;
  VT_NEXT_AHEAD();
}
onQuietFull : {
  // Longer texts are cut, the sequence still ends; the rest of a run of parameter bytes changes
  // nothing.
  const unsigned a = actionOf(e);
  if (a == aCollect && (e & kRowBits) == rowAt) {
    p = runEnd(VT_FLAT + rowAt, e, p, end);
    VT_NEXT();
  }
  if (a & kQuietClear) len = 0;
  rowAt = e & kRowBits;
  VT_NEXT();
}
onTransition:
  rowAt = e & kRowBits;
  VT_NEXT_AHEAD();

  // ---- actions on the parser's own state
onOscPut : {
  VT_LOUD();
  // The text of a command is kept up to its capacity; the rest is dropped unread.
  const uint8_t *const run = st == from ? runEnd(table_[st], e, p, end) : p;
  const size_t keep = std::min(static_cast<size_t>(run - p) + 1, kOscCapacity - oscLen_);
  std::memcpy(osc_ + oscLen_, p - 1, keep);
  oscLen_ += keep;
  p = run;
  VT_ON();
}
onVt52Row:
  VT_LOUD();
  vt52Row_ = b;
  VT_ON();
onScoIndex:
  VT_LOUD();
  scoIndex_ = b - '0';
  VT_ON();
onScoDelim:
  VT_LOUD();
  scoDelim_ = b;
  clearParams();
  VT_ON();
onEscStart:
  VT_LOUD();
  if (!isStringState(from)) {
    clearParams();
    VT_ON();
  }
  // A string in progress is abandoned first (a DCS tells the sink).
  state_ = from;
  abandonString();
  state_ = st;
  clearParams();
  VT_AFTER_SINK();
onOscStart:
  VT_LOUD();
  oscLen_ = 0;
  if (!isStringState(from)) VT_ON();
  state_ = from;
  abandonString();
  state_ = st;
  oscLen_ = 0;
  VT_AFTER_SINK();
onStringStart:
  VT_LOUD();
  if (!isStringState(from)) VT_ON();
  state_ = from;
  abandonString();
  state_ = st;
  VT_AFTER_SINK();
onEscDrop:
  VT_LOUD();
  if (!isStringState(from)) {
    clearParams();
    VT_ON();
  }
  state_ = from;
  abandonString();
  state_ = kVtGround;
  clearParams();
  VT_AFTER_SINK();
onDesignate : {
  VT_LOUD();
  state_ = st;
  const bool percent = from >= kVtDesignateG0Percent;
  sink_.vtDesignate(from - (percent ? kVtDesignateG0Percent : kVtDesignateG0), b, percent);
  VT_AFTER_SINK();
}
onScoText:
  VT_LOUD();
  if (b != scoDelim_) {
    if (actionOf(e) == aScoText && b == '^')
      st = kVtScoCaret;
    else
      collect(actionOf(e) == aScoCaret ? static_cast<uint8_t>(b - 32) : b);
    VT_ON();
  }
  state_ = st;
  sink_.vtScoKey(scoIndex_, text());
  scoIndex_ = -1;
  state_ = kVtGround;
  clearParams();
  VT_AFTER_SINK();

  // ---- units for the sink
onPrint : {
  // Text only prints in the ground state, which it stays in (configure() checks that no other
  // entry prints), so the run offered is the rest of the block. What the sink says it took is
  // kept within it, so that a sink's slip neither stalls nor overruns.
  paramLen_ = len;
  param_[len] = 0;
  state_ = kVtGround;
  ++units_;
  const size_t offered = static_cast<size_t>(end - p) + 1;
  p += std::clamp(sink_.vtPrintRun(p - 1, offered, text_), size_t{1}, offered) - 1;
  VT_AFTER_SINK();
}
onDcsPut : {
  VT_LOUD();
  state_ = st;
  const uint8_t *const run = st == from ? runEnd(table_[st], e, p, end) : p;
  sink_.vtDcsPutRun(p - 1, static_cast<size_t>(run - p) + 1);
  p = run;
  VT_AFTER_SINK();
}
onExecute:
  VT_LOUD();
  state_ = st;
  sink_.vtExecute(b);
  VT_AFTER_SINK();
onCancel:
  VT_LOUD();
  state_ = from;
  abandonString();
  state_ = kVtGround;
  clearParams();
  VT_AFTER_SINK();
onSubstitute:
  VT_LOUD();
  state_ = from;
  abandonString();
  state_ = kVtGround;
  clearParams();
  sink_.vtSubstitute();
  VT_AFTER_SINK();
onEscDispatch:
  VT_LOUD();
  state_ = st;
  sink_.vtEscape(b, text());
  VT_AFTER_SINK();
onCsiDispatch:
  VT_LOUD();
  state_ = st;
  sink_.vtCsi(b, text());
  VT_AFTER_SINK();
onHash:
  VT_LOUD();
  state_ = st;
  sink_.vtHash(b);
  VT_AFTER_SINK();
onSpace:
  VT_LOUD();
  state_ = st;
  sink_.vtSpace(b);
  VT_AFTER_SINK();
onOscEnd:
  VT_LOUD();
  state_ = st;
  sink_.vtOsc(std::string_view(osc_, oscLen_));
  oscLen_ = 0;
  clearParams();
  VT_AFTER_SINK();
onDcsHeader:
  VT_LOUD();
  state_ = st;
  sink_.vtDcsStart(b, text());
  clearParams();
  VT_AFTER_SINK();
onDcsEnd:
  VT_LOUD();
  state_ = st;
  sink_.vtDcsEnd(true);
  VT_AFTER_SINK();
onDcsAbort:
  VT_LOUD();
  state_ = st;
  sink_.vtDcsEnd(false);
  VT_AFTER_SINK();
onC1:
  VT_LOUD();
  state_ = st;
  sink_.vtC1(b);
  VT_AFTER_SINK();
onVt52Final:
  VT_LOUD();
  state_ = st;
  sink_.vtVt52(b, 0, 0);
  VT_AFTER_SINK();
onVt52Col:
  VT_LOUD();
  state_ = st;
  sink_.vtVt52('Y', vt52Row_, b);
  VT_AFTER_SINK();
onVt52Other:
  VT_LOUD();
  state_ = st;
  sink_.vtVt52Other(b);
  VT_AFTER_SINK();

  // After a unit whose sink paused the parser, raised the stop flag or configured it anew.
halted:
  if ((halt_ & kHaltPaused) || *stopFlag_) goto done;
  placeJumps(kOn);
  VT_NEXT();

  // The last byte of the block: nothing to read ahead, and the next step ends the block.
lastNext:
  if (p == end) goto done;
  b = *p++;
  e = VT_FLAT[rowAt | b];
  goto *static_cast<void *>(base + (e >> kJumpShift));
lastAhead:
  if (p == end) goto done;
  b = *p++;
  e = ahead;
  goto *static_cast<void *>(base + (e >> kJumpShift));

#undef VT_FLAT
#undef VT_NEXT
#undef VT_NEXT_AHEAD
#undef VT_LOUD
#undef VT_ON
#undef VT_AFTER_SINK

done:
  state_ = static_cast<VtState>(rowAt >> 8);
  paramLen_ = len;
  param_[len] = 0;
  halt_ &= static_cast<uint8_t>(~kHaltPaused);
  return static_cast<size_t>(p - bytes);
}

void VtParser::feedByte(uint8_t byte) { feed(&byte, 1); }

// --- parameter access ---------------------------------------------------------------------------

namespace {

// The n-th ';'-separated field of text (n from 1); empty when there are fewer fields.
// A plain scan: parameter texts are a few bytes, shorter than a library search takes to start.
std::string_view field(std::string_view text, int n) {
  if (n < 1) return {};
  const char *p = text.data();
  const char *const end = p + text.size();
  for (int i = 1; i < n; ++i) {
    while (p != end && *p != ';') ++p;
    if (p == end) return {};
    ++p;
  }
  const char *const start = p;
  while (p != end && *p != ';') ++p;
  return std::string_view(start, static_cast<size_t>(p - start));
}

}  // namespace

// The leading decimal digits of the field, read in the same pass that finds it: the digits end
// at the field's ';' or before. Once past the clamp more digits only make the value larger, so
// the rest of a long number is not read.
int vtgetpn(std::string_view text, int n) {
  if (n < 1) return 0;
  const char *p = text.data();
  const char *const end = p + text.size();
  for (int i = 1; i < n; ++i) {
    while (p != end && *p != ';') ++p;
    if (p == end) return 0;
    ++p;
  }
  int v = 0;
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (digit > 9) break;
    v = v * 10 + static_cast<int>(digit);
    if (v > kVtParamMax) return kVtParamMax;
  }
  return v;
}
int vtgetp1(std::string_view text) { return vtgetpn(text, 1); }
int vtqgetp1(std::string_view text) { return text.empty() ? 0 : vtgetp1(text.substr(1)); }
int vtgetp1def(std::string_view text) {
  int v = vtgetp1(text);
  return v == 0 ? 1 : v;
}
int vtparamchar(std::string_view text, int n) {
  std::string_view f = field(text, n);
  return f.empty() ? 0 : static_cast<uint8_t>(f[0]);
}
std::string_view vtparamstr(std::string_view text, int n) { return field(text, n); }
int vtparamcount(std::string_view text) {
  int count = 1;
  for (char c : text)
    if (c == ';') ++count;
  return count;
}
