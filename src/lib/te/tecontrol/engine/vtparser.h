#pragma once
// Recogniser of the VT family's host byte stream.
//
// The parser only recognises sequences: every byte moves a table-driven state machine, and each
// completed unit (printable run, control, escape, control sequence, string) is handed to a VtSink.
// What a sequence does to the screen is the sink's business, so the recogniser can be tested alone.
//
// Model differences that change recognition (8-bit controls, SCO cancelling, VT52 mode, ...) are
// options; configure() rebuilds the transition table from them, so a model is a row of data.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Parser states. The numbers of the family's documented states are kept where one exists, so a
// trace of `state()` reads the same as the family's own state names.
enum VtState : uint8_t {
  kVtGround = 0,
  kVtEscape = 1,
  kVtCsi = 2,
  kVtDesignateG0 = 3,  // ESC (   G1..G3 follow
  kVtDesignateG1 = 4,
  kVtDesignateG2 = 5,
  kVtDesignateG3 = 6,
  kVtHash = 7,        // ESC #
  kVtSpace = 8,       // ESC SP
  kVtOsc = 9,         // ESC ]
  kVtDcsPass = 10,    // data of a device-control string the sink passed over
  kVtString = 11,     // ESC R, SOS, PM, APC: swallowed up to ST
  kVtStringEsc = 12,  // ESC seen inside such a string
  kVtDcsHeader = 13,  // ESC P: parameters of the header
  kVtDcsData = 14,
  kVtDcsEsc = 15,
  kVtVt52Y1 = 16,  // VT52 ESC Y: row byte next
  kVtVt52Y2 = 17,  // column byte next
  kVtVt52Esc = 18,
  kVtDcsPassEsc = 19,  // ESC seen inside such a string
  kVtScoKey = 20,      // SCO ESC Q: key index next
  kVtScoDelim = 21,
  kVtScoText = 22,
  kVtScoCaret = 23,
  kVtDesignateG0Percent = 24,  // ESC ( %: the two-character form's final next; G1..G3 follow
  kVtDesignateG1Percent = 25,
  kVtDesignateG2Percent = 26,
  kVtDesignateG3Percent = 27,
  kVtStateCount = 28
};

struct VtParserOptions {
  bool c1Controls = false;          // 0x80..0x9F are controls (else printable)
  bool c1LowPrintable = false;      // 0x80..0x8F stay printable even with c1Controls (SCO ANSI)
  bool c1Strings = true;            // 8-bit DCS and string introducers are honoured (not SCO ANSI)
  bool escCancels = false;          // ESC inside a sequence cancels it and is dropped (SCO ANSI)
  bool lfEndsEscape = false;        // LF and FF right after ESC end the escape (ANSI)
  bool dcs = false;                 // ESC P starts a device-control string
  bool vt52 = false;                // VT52 mode: every byte after ESC is a VT52 final
  bool scoKeys = false;             // ESC Q starts an SCO function-key definition
  bool twoCharDesignators = false;  // "%" prefix of designators (8-bit models)
  bool displayAll = false;          // SCO display modes: every byte but ESC is a character
  bool commandsDropped = false;     // operating-system commands are recognised, not delivered
  // Finals of ESC F, ESC SP F and designators the sink acts on, a bit per byte; an escape with
  // another final ends without a unit.
  uint64_t escapeFinals[4] = {~0ull, ~0ull, ~0ull, ~0ull};
  uint64_t spaceFinals[4] = {~0ull, ~0ull, ~0ull, ~0ull};
  uint64_t designateFinals[4] = {~0ull, ~0ull, ~0ull, ~0ull};
  // Finals of the device-control strings the sink acts on; another is passed over unseen, as if
  // the sink had called passOverString() from a vtDcsStart.
  uint64_t dcsFinals[4] = {~0ull, ~0ull, ~0ull, ~0ull};
  // Finals of VT52 mode the sink acts on; another goes to vtVt52Other.
  uint64_t vt52Finals[4] = {~0ull, ~0ull, ~0ull, ~0ull};

  bool operator==(const VtParserOptions &) const = default;

  static bool has(const uint64_t (&set)[4], uint8_t final) { return (set[final >> 6] >> (final & 63)) & 1; }
  // Makes `set` hold exactly the bytes of `finals`.
  static void only(uint64_t (&set)[4], std::string_view finals) {
    set[0] = set[1] = set[2] = set[3] = 0;
    for (char c : finals) set[static_cast<uint8_t>(c) >> 6] |= 1ull << (static_cast<uint8_t>(c) & 63);
  }
};

// The bytes that print in the ground state, as bits: bit k of bits[k][byte] is set where the
// byte prints, so that a sink tells which of eight bytes print with one 'or' each.
struct VtTextBytes {
  uint8_t bits[8][256];
  bool prints(uint8_t byte) const { return bits[0][byte] != 0; }
  // The end of the run of text that goes on from bytes[from], within count: eight bytes a step
  // while all eight print, which is what a long line is, the end among the eight that stop it
  // counted from their bits (a loop over them would miss its exit at every run); byte by byte
  // only over the last few bytes of the block.
  size_t runEnd(const uint8_t *bytes, size_t from, size_t count) const {
    for (; from + 8 <= count; from += 8) {
      uint8_t all = 0;
      for (size_t k = 0; k < 8; ++k) all |= bits[k][bytes[from + k]];
      if (all != 0xFF) return from + static_cast<size_t>(std::countr_one(all));
    }
    while (from < count && prints(bytes[from])) ++from;
    return from;
  }
};

// Receiver of recognised units. The default bodies ignore the unit, so a sink implements only
// what it needs.
class VtSink {
 public:
  virtual ~VtSink() = default;
  // A run of printable bytes of the ground state (never empty).
  virtual void vtPrint(const uint8_t *bytes, size_t count) = 0;
  // The same for the run that starts at bytes[0] and goes on while its bytes print, over at
  // most count bytes; returns its length. A sink may measure the run in the pass that stores it,
  // so that its end is found once.
  virtual size_t vtPrintRun(const uint8_t *bytes, size_t count, const VtTextBytes &text) {
    const size_t n = text.runEnd(bytes, 1, count);
    vtPrint(bytes, n);
    return n;
  }
  // A C0 control that the parser did not consume itself (CAN, SUB and ESC are consumed).
  virtual void vtExecute(uint8_t control) { (void)control; }
  // SUB: the sequence in progress, if any, was abandoned; the substitution glyph is due.
  virtual void vtSubstitute() {}
  // An 8-bit control acted on at once: IND, NEL, HTS, RI, SS2, SS3.
  virtual void vtC1(uint8_t control) { (void)control; }
  // ESC final. `text` holds the intermediates collected (bounded), usually empty.
  virtual void vtEscape(uint8_t final, std::string_view text) { (void) final, (void)text; }
  // Control sequence: `text` is everything between the introducer and the final byte
  // (private marker, parameters, intermediates), bounded.
  virtual void vtCsi(uint8_t final, std::string_view text) { (void) final, (void)text; }
  // ESC ( ) * + : designate into G0..G3; `percent` when the two-character form "%F" was used.
  virtual void vtDesignate(int g, uint8_t final, bool percent) { (void)g, (void) final, (void)percent; }
  virtual void vtHash(uint8_t final) { (void) final; }   // ESC # F
  virtual void vtSpace(uint8_t final) { (void) final; }  // ESC SP F
  // Operating-system command text, delivered when it ends (bounded; the rest is dropped).
  virtual void vtOsc(std::string_view text) { (void)text; }
  // Device-control string: the header, each data byte, then the end. `complete` is false when
  // the string was abandoned (CAN, SUB, ESC /) and must not be acted on.
  virtual void vtDcsStart(uint8_t final, std::string_view header) { (void) final, (void)header; }
  virtual void vtDcsPut(uint8_t byte) { (void)byte; }
  // A run of data bytes, in order; the same as vtDcsPut for each of them.
  virtual void vtDcsPutRun(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) vtDcsPut(bytes[i]);
  }
  virtual void vtDcsEnd(bool complete) { (void)complete; }
  // VT52 mode: ESC F (row and column are only meaningful for Y, as raw bytes).
  virtual void vtVt52(uint8_t final, uint8_t row, uint8_t col) { (void) final, (void)row, (void)col; }
  // VT52 mode: ESC F with a final outside the options' vt52Finals; the same as vtVt52 unless the
  // sink has a shorter way for every such final.
  virtual void vtVt52Other(uint8_t final) { vtVt52(final, 0, 0); }
  // SCO function-key definition ESC Q key delim text delim.
  virtual void vtScoKey(int index, std::string_view text) { (void)index, (void)text; }
};

class VtParser {
 public:
  // Parameter text of a sequence: 80 bytes with the terminating NUL.
  static constexpr size_t kParamCapacity = 80;
  // Operating-system command text kept; the rest of a longer command is dropped.
  static constexpr size_t kOscCapacity = 4096;

  explicit VtParser(VtSink &sink);
  VtParser(const VtParser &) = delete;
  VtParser &operator=(const VtParser &) = delete;

  void configure(const VtParserOptions &options);
  const VtParserOptions &options() const { return options_; }

  // Feeds host bytes. Runs of printable ground-state bytes reach the sink as one call. Returns
  // the bytes taken: all of them, unless the sink called pause() to look at the rest itself.
  size_t feed(const uint8_t *bytes, size_t count);
  // Called from a sink callback: feed() returns after the unit being dispatched.
  void pause() { halt_ |= kHaltPaused; }
  // While *flag is non-zero, feed() returns after the unit being dispatched (null: never).
  void stopWhen(const uint8_t *flag) { stopFlag_ = flag ? flag : &kNeverStop; }
  size_t feed(std::string_view bytes) {
    return feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  }
  void feedByte(uint8_t byte);
  // Called from vtDcsStart: the string's data and its end are passed over, the sink hears
  // nothing more of it (a string of no kind the sink knows).
  void passOverString() {
    if (state_ == kVtDcsData) state_ = kVtDcsPass;
  }

  // Back to the ground state; a string in progress is abandoned.
  void reset();
  VtState state() const { return state_; }
  // Inside the text of a string (command, device control, swallowed): bytes are taken as they
  // come there, none is a character.
  bool inString() const {
    return state_ == kVtOsc || state_ == kVtString || state_ == kVtStringEsc || state_ == kVtDcsData ||
           state_ == kVtDcsEsc || state_ == kVtDcsPass || state_ == kVtDcsPassEsc;
  }
  std::string_view text() const { return std::string_view(param_, paramLen_); }
  // A count of the units handed to the sink, of the starts of feed() and of resets. A sink that
  // finds it one past the count it read in its last unit knows that nothing came between but
  // bytes the parser kept to itself (parameters, states, dropped sequences), so that what that
  // unit left (where the cursor stands, what the next cell holds) still holds.
  uint64_t units() const { return units_; }

 private:
  void clearParams() {
    paramLen_ = 0;
    param_[0] = 0;
  }
  void collect(uint8_t byte);
  // The end of the run from p (before end) whose entries in `row` are all `e`.
  static const uint8_t *runEnd(const uint32_t *row, uint32_t e, const uint8_t *p, const uint8_t *end);
  void abandonString();
  // Puts the distance of each entry's label from the lowest into the entry (see table_).
  void placeJumps(const void *const *labels);

  VtSink &sink_;
  VtParserOptions options_;
  VtState state_ = kVtGround;
  // Entries: the action and the next state in the low half; once feed() has placed them, the
  // distance of the action's code from the feed loop's lowest label (jumpBase_) in the high
  // half, so the loop jumps without reading a table of labels first.
  uint32_t table_[kVtStateCount][256];
  char *jumpBase_ = nullptr;
  // The bytes that print in the ground state, the run of a vtPrintRun.
  VtTextBytes text_;
  // Reasons for feed() to look up from its loop after a unit, as bits, so that one test of one
  // byte (with the stop flag's) tells there is none: a pause asked, the jumps not placed.
  static constexpr uint8_t kHaltPaused = 1, kHaltJumps = 2;
  uint8_t halt_ = kHaltJumps;
  uint64_t units_ = 0;
  char param_[kParamCapacity];
  size_t paramLen_ = 0;
  char osc_[kOscCapacity];
  size_t oscLen_ = 0;
  // The stop flag, never null: without one it points at a byte that stays zero.
  static constexpr uint8_t kNeverStop = 0;
  const uint8_t *stopFlag_ = &kNeverStop;
  uint8_t vt52Row_ = 0;
  int scoIndex_ = -1;
  uint8_t scoDelim_ = 0;
};

// Parameter access on a sequence's text (parameters separated by ';'). An absent, empty or
// non-numeric parameter is 0. Values are clamped to 0..kVtParamMax, so a host number can be used
// in arithmetic on rows and columns without overflow.
constexpr int kVtParamMax = 65535;
int vtgetpn(std::string_view text, int n);      // n-th parameter, n from 1
int vtgetp1(std::string_view text);             // first parameter
int vtqgetp1(std::string_view text);            // first parameter after a private marker
int vtgetp1def(std::string_view text);          // first parameter, 0 taken as 1
int vtparamchar(std::string_view text, int n);  // first character of the n-th parameter, 0 if none
std::string_view vtparamstr(std::string_view text, int n);
int vtparamcount(std::string_view text);
