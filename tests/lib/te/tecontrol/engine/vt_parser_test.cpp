// Recogniser of the VT host stream, alone: each case feeds bytes and compares the log of units
// that reached the sink.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/hostile_payloads.h"
#include "te/tecontrol/engine/vtparser.h"

namespace {

std::string hex(uint8_t b) {
  static const char d[] = "0123456789abcdef";
  return std::string{d[b >> 4], d[b & 15]};
}

// Writes every unit as a short token; consecutive printable runs merge, so a split write and a
// whole write give the same log.
class LogSink : public VtSink {
 public:
  std::string log;
  std::string pending;
  void flush() {
    if (!pending.empty()) log += "P(" + pending + ")";
    pending.clear();
  }
  std::string take() {
    flush();
    std::string r = log;
    log.clear();
    return r;
  }
  void add(const std::string &s) {
    flush();
    log += s;
  }
  void vtPrint(const uint8_t *b, size_t n) override {
    for (size_t i = 0; i < n; ++i)
      pending += b[i] >= 0x20 && b[i] < 0x7f ? std::string(1, char(b[i])) : "\\" + hex(b[i]);
  }
  void vtExecute(uint8_t c) override { add("X" + hex(c)); }
  void vtSubstitute() override { add("SUB"); }
  void vtC1(uint8_t c) override { add("C1" + hex(c)); }
  void vtEscape(uint8_t f, std::string_view t) override {
    add("E(" + std::string(t) + std::string(1, char(f)) + ")");
  }
  void vtCsi(uint8_t f, std::string_view t) override {
    add("CSI(" + std::string(t) + (f >= 0x20 && f < 0x7f ? std::string(1, char(f)) : "\\" + hex(f)) + ")");
  }
  void vtDesignate(int g, uint8_t f, bool pct) override {
    add("G" + std::to_string(g) + "(" + (pct ? "%" : "") + std::string(1, char(f)) + ")");
  }
  void vtHash(uint8_t f) override { add("#" + std::string(1, char(f))); }
  void vtSpace(uint8_t f) override { add("SP" + std::string(1, char(f))); }
  void vtOsc(std::string_view t) override {
    add("OSC(" + std::string(t.substr(0, 40)) + ")" + (t.size() > 40 ? std::to_string(t.size()) : ""));
  }
  void vtDcsStart(uint8_t f, std::string_view h) override {
    add("DCS(" + std::string(h) + std::string(1, char(f)) + ")");
  }
  void vtDcsPut(uint8_t b) override {
    flush();
    log += std::string(1, char(b));
  }
  void vtDcsEnd(bool ok) override { add(ok ? "ST" : "ABORT"); }
  void vtVt52(uint8_t f, uint8_t r, uint8_t c) override {
    add("V52(" + std::string(1, char(f)) + (f == 'Y' ? std::to_string(r) + "," + std::to_string(c) : "") +
        ")");
  }
  void vtVt52Other(uint8_t f) override {
    add("V52?(" + (f >= 0x20 && f < 0x7f ? std::string(1, char(f)) : "\\" + hex(f)) + ")");
  }
  void vtScoKey(int i, std::string_view t) override {
    add("KEY" + std::to_string(i) + "(" + std::string(t) + ")");
  }
};

struct Case {
  const char *name;
  std::string bytes;
  const char *expect;
  VtParserOptions options = {};
};

VtParserOptions eightBit() {
  VtParserOptions o;
  o.c1Controls = true;
  o.dcs = true;
  o.twoCharDesignators = true;
  return o;
}
VtParserOptions sco() {
  VtParserOptions o;
  o.c1Controls = true;
  o.c1LowPrintable = true;
  o.c1Strings = false;
  o.escCancels = true;
  o.scoKeys = true;
  return o;
}
VtParserOptions ansi() {
  VtParserOptions o;
  o.lfEndsEscape = true;
  return o;
}
VtParserOptions vt52() {
  VtParserOptions o;
  o.vt52 = true;
  return o;
}
VtParserOptions vt52Only(std::string_view finals) {
  VtParserOptions o = vt52();
  VtParserOptions::only(o.vt52Finals, finals);
  return o;
}

const std::vector<Case> &cases() {
  static const std::vector<Case> c = {
      {"plain text", "ab c~", "P(ab c~)"},
      {"DEL in ground is dropped",
       "a\x7f"
       "b",
       "P(ab)"},
      {"C0 in ground", "a\r\nb\x07", "P(a)X0dX0aP(b)X07"},
      {"CUP", "\x1b[10;20H", "CSI(10;20H)"},
      {"CR inside parameters runs and the sequence goes on", "\x1b[10\r;20H", "X0dCSI(10;20H)"},
      {"private marker and intermediates kept", "\x1b[?25h\x1b[1$p\x1b[62;1\"p",
       "CSI(?25h)CSI(1$p)CSI(62;1\"p)"},
      {"space in CSI switches to the ESC SP state", "\x1b[2 q", "SPq"},
      {"CAN cancels CSI",
       "\x1b[12\x18"
       "A",
       "P(A)"},
      {"SUB cancels and substitutes",
       "\x1b[12\x1a"
       "A",
       "SUBP(A)"},
      {"ESC restarts inside CSI", "\x1b[12\x1b[3A", "CSI(3A)"},
      {"ESC inside CSI on SCO ANSI is dropped", "\x1b[12\x1b[3A", "P([3A)", sco()},
      {"escape finals and digits",
       "\x1b"
       "7\x1b"
       "8\x1b=\x1b>\x1b"
       "D\x1b"
       "c",
       "E(7)E(8)E(=)E(>)E(D)E(c)"},
      {"escape intermediates collected", "\x1b!F", "E(!F)"},
      {"designators", "\x1b(0\x1b)B\x1b*<\x1b+A", "G0(0)G1(B)G2(<)G3(A)"},
      {"two-character designator", "\x1b(%5\x1b)%6", "G0(%5)G1(%6)", eightBit()},
      {"percent without the two-character form is a final", "\x1b(%5", "G0(%)P(5)"},
      {"line size and S7C1T", "\x1b#8\x1b#3\x1b F", "#8#3SPF"},
      {"OSC ended by BEL",
       "\x1b]0;title\x07"
       "x",
       "OSC(0;title)P(x)"},
      {"OSC ended by ESC backslash", "\x1b]2;t\x1b\\x", "OSC(2;t)E(\\)P(x)"},
      {"OSC ended by 8-bit ST", "\x1b]2;t\x9cx", "OSC(2;t)P(x)"},
      {"OSC abandoned by CAN", "\x1b]2;t\x18x", "P(x)"},
      {"OSC abandoned by SUB", "\x1b]2;t\x1ax", "SUBP(x)"},
      {"8-bit OSC",
       "\x9d"
       "1;x\x07y",
       "OSC(1;x)P(y)", eightBit()},
      {"ESC R string swallowed to ST", "\x1bRabc\x1b\\d", "P(d)"},
      {"ESC R string swallowed to an 8-bit ST", "\x1bRa\xe9" "b\x9c" "d", "P(d)"},
      {"OSC keeps 0x80-0x9F as text without C1 controls", "\x1b]0;a\x85\xe9" "b\x07", "OSC(0;a\x85\xe9" "b)"},
      {"a C1 control inside an 8-bit OSC acts and the text goes on", "\x1b]0;a\x85" "b\x07", "C185OSC(0;ab)",
       eightBit()},
      {"OSC text past its capacity is dropped", "\x1b]" + std::string(VtParser::kOscCapacity + 100, 'o') + "\x07x",
       "OSC(oooooooooooooooooooooooooooooooooooooooo)4096P(x)"},
      {"parameters past their capacity are dropped", "\x1b[" + std::string(100, '1') + ";2mX",
       "CSI(1111111111111111111111111111111111111111111111111111111111111111111111111111111m)P(X)"},
      {"APC, PM and SOS swallowed", "\x1b_a\x1b\\\x1b^b\x9c\x1bXc\x1b\\d", "P(d)"},
      {"string abandoned by CAN", "\x1bRab\x18z", "P(z)"},
      {"8-bit CSI honoured with C1 controls",
       "\x9b"
       "5A",
       "CSI(5A)", eightBit()},
      {"8-bit CSI printable without C1 controls",
       "\x9b"
       "5A",
       "P(\\9b5A)"},
      {"8-bit IND NEL RI SS2", "\x84\x85\x8d\x8e", "C184C185C18dC18e", eightBit()},
      {"SCO ANSI keeps 0x80-0x8F printable but honours CSI",
       "\x84\x9b"
       "2J",
       "P(\\84)CSI(2J)", sco()},
      {"DCS with 7-bit ST", "\x1bP0;1|17/41\x1b\\", "DCS(0;1|)17/41ST", eightBit()},
      {"DCS with 8-bit ST", "\x90$qm\x9c", "DCS($q)mST", eightBit()},
      {"DCS ESC slash abandons", "\x1bP$qm\x1b/x", "DCS($q)mABORTP(x)", eightBit()},
      {"DCS ESC and another byte are dropped",
       "\x1bP$qa\x1b"
       "bc\x1b\\",
       "DCS($q)acST", eightBit()},
      {"DCS abandoned by CAN", "\x1bP$qm\x18x", "DCS($q)mABORTP(x)", eightBit()},
      {"ESC P without device-control strings is an escape", "\x1bPx", "E(P)P(x)"},
      {"C0 inside a DCS header runs", "\x1bP1\r$q\x1b\\", "X0dDCS(1$q)ST", eightBit()},
      {"ANSI: LF right after ESC ends it", "\x1b\nA", "P(A)", ansi()},
      {"VT52 escapes",
       "\x1b"
       "A\x1bY  \x1bYA(\x1b<",
       "V52(A)V52(Y32,32)V52(Y65,40)V52(<)", vt52()},
      {"VT52 bytes after ESC are finals",
       "\x1b[\x1b"
       "7",
       "V52([)V52(7)", vt52()},
      {"VT52 finals the sink does not act on go to vtVt52Other, the others and Y as they were",
       "\x1b"
       "A\x1b[\x1bYAB\x1b"
       "7\x1b\x9b\x1b"
       "B",
       "V52(A)V52?([)V52(Y65,66)V52?(7)V52?(\\9b)V52(B)", vt52Only("ABY")},
      {"SCO key definition", "\x1bQ0'xyz'a", "KEY0(xyz)P(a)", sco()},
      {"SCO key definition caret", "\x1bQ1/^a^b/", "KEY1(AB)", sco()},
      {"SCO key definition with a bad index",
       "\x1bQ\x7f"
       "a",
       "P(a)", sco()},
      // What a sequence leaves behind when it is cut short must not reach the next one.
      {"a designator's percent is forgotten when CAN cancels it", "\x1b(%\x18\x1b(B", "G0(B)", eightBit()},
      {"a designator's percent is forgotten when ESC restarts", "\x1b)%\x1b)B\x1b(%5", "G1(B)G0(%5)", eightBit()},
      {"a designator's percent is forgotten when SUB cancels it", "\x1b(%\x1a\x1b(B", "SUBG0(B)", eightBit()},
      {"a designator's percent outlives a control inside it", "\x1b(%\r5", "X0dG0(%5)", eightBit()},
      {"a designator's percent outlives an 8-bit control inside it", "\x1b*%\x84" "5", "C184G2(%5)",
       eightBit()},
      {"a second percent is the final of the two-character form", "\x1b+%%\x1b)%6", "G3(%%)G1(%6)",
       eightBit()},
      {"a designator's percent is forgotten when a string cuts it short",
       "\x1b(%\x98x\x9c\x1b(B\x1b+%\x9dt\x07\x1b+B", "G0(B)OSC(t)G3(B)", eightBit()},
      {"a designator begun inside a control sequence has no percent of an abandoned one",
       "\x1b(%\x18\x1b[(5\x1b[)%6", "G0(5)G1(%6)", eightBit()},
      {"parameters of a cancelled sequence do not reach the next", "\x1b[12;\x18\x1b[m\x1b[?1\x1a\x1b[>c",
       "CSI(m)SUBCSI(>c)"},
      {"escape intermediates do not reach a control sequence", "\x1b!\x1b[5n\x1b$\x9b" "6n", "CSI(5n)CSI(6n)",
       eightBit()},
      {"parameters of a cut sequence do not reach a DCS header", "\x1b[12\x1bP$q\x1b\\", "DCS($q)ST", eightBit()},
      {"full parameter text stays full across a control", "\x1b[" + std::string(100, '1') + "\r22;3m",
       "X0dCSI(1111111111111111111111111111111111111111111111111111111111111111111111111111111m)"},
      {"command text of an abandoned command does not reach the next", "\x1b]2;t\x18\x1b]0;u\x07\x1b]1;v\x9b" "5A\x9d" "3;w\x9c",
       "OSC(0;u)CSI(5A)OSC(3;w)", eightBit()},
      {"8-bit bytes above 0x9F are finals in CSI",
       "\x1b[1\xe9"
       "a",
       "CSI(1\\e9)P(a)"},
  };
  return c;
}

std::string run(const Case &c, const std::vector<size_t> &cuts) {
  LogSink sink;
  VtParser p(sink);
  p.configure(c.options);
  const auto *b = reinterpret_cast<const uint8_t *>(c.bytes.data());
  size_t at = 0;
  for (size_t cut : cuts) {
    p.feed(b + at, cut - at);
    at = cut;
  }
  p.feed(b + at, c.bytes.size() - at);
  return sink.take();
}

TEST(VtParser, RecognisesSequencesAsTable) {
  for (const Case &c : cases()) EXPECT_EQ(run(c, {}), c.expect) << c.name;
}

TEST(VtParser, SequenceCutAtEveryByteGivesTheSameUnits) {
  for (const Case &c : cases()) {
    for (size_t cut = 1; cut < c.bytes.size(); ++cut)
      EXPECT_EQ(run(c, {cut}), c.expect) << c.name << " cut at " << cut;
    std::vector<size_t> each;
    for (size_t i = 1; i < c.bytes.size(); ++i) each.push_back(i);
    EXPECT_EQ(run(c, each), c.expect) << c.name << " byte by byte";
  }
}

// The recogniser takes runs of text, parameters and string data with one table step; fed one
// byte at a time it never can. Hostile streams under every model's options must give the same
// units either way.
TEST(VtParser, HostileStreamsInOneBlockGiveTheUnitsOfSingleBytes) {
  VtParserOptions displayAll;
  displayAll.displayAll = true;
  VtParserOptions eightBitLowPrintable = eightBit();
  eightBitLowPrintable.c1LowPrintable = true;
  VtParserOptions eightBitNoStrings = eightBit();
  eightBitNoStrings.c1Strings = false;
  eightBitNoStrings.escCancels = true;
  const std::pair<const char *, VtParserOptions> optionSets[] = {
      {"7-bit", {}},         {"8-bit", eightBit()},       {"SCO ANSI", sco()},
      {"ANSI", ansi()},      {"VT52", vt52()},            {"display all", displayAll},
      {"8-bit low printable", eightBitLowPrintable}, {"8-bit without strings", eightBitNoStrings},
  };
  constexpr size_t kSize = 16 * 1024;
  const std::pair<const char *, std::string> streams[] = {
      {"random bytes", hostile::randomBytes(kSize)},
      {"escape fragments", hostile::escapeFragments(kSize)},
      {"large arguments", hostile::largeArguments(kSize)},
      {"unterminated DCS", hostile::unterminatedDcs(kSize)},
      {"many parameters", hostile::csiManyParameters(kSize)},
  };
  for (const auto &[optionName, options] : optionSets)
    for (const auto &[streamName, bytes] : streams) {
      LogSink whole, single;
      VtParser a(whole), b(single);
      a.configure(options);
      b.configure(options);
      EXPECT_EQ(a.feed(bytes), bytes.size());
      for (char c : bytes) b.feedByte(static_cast<uint8_t>(c));
      EXPECT_EQ(a.state(), b.state()) << streamName << " with " << optionName;
      EXPECT_EQ(whole.take(), single.take()) << streamName << " with " << optionName;
    }
}

// The feed loop reads each next entry a step early and takes the last byte of a block apart, so
// blocks of every small size end at every kind of byte: escapes, parameters and strings cut
// anywhere, under the options a family sets (the finals it acts on, the commands it drops),
// must give the units, the state and the parameter text of single bytes.
TEST(VtParser, HostileStreamsInBlocksOfEverySmallSizeGiveTheUnitsOfSingleBytes) {
  const auto filtered = [](VtParserOptions o) {
    o.commandsDropped = true;
    VtParserOptions::only(o.escapeFinals, "78=>DEHMNOZcno~}|");
    VtParserOptions::only(o.spaceFinals, "FG");
    VtParserOptions::only(o.designateFinals, "%0AB<>");
    VtParserOptions::only(o.dcsFinals, "pqt|");
    VtParserOptions::only(o.vt52Finals, "ABCDFGHIJKVWYZ]^_=><");
    return o;
  };
  const std::pair<const char *, VtParserOptions> optionSets[] = {
      {"7-bit", {}},
      {"8-bit", eightBit()},
      {"SCO ANSI", sco()},
      {"VT52", vt52()},
      {"7-bit filtered", filtered({})},
      {"8-bit filtered", filtered(eightBit())},
      {"SCO ANSI filtered", filtered(sco())},
      {"ANSI filtered", filtered(ansi())},
      {"VT52 filtered", filtered(vt52())},
  };
  constexpr size_t kSize = 4 * 1024;
  const std::pair<const char *, std::string> streams[] = {
      {"escape fragments", hostile::escapeFragments(kSize)},
      {"random bytes", hostile::randomBytes(kSize)},
      {"large arguments", hostile::largeArguments(kSize)},
  };
  for (const auto &[optionName, options] : optionSets)
    for (const auto &[streamName, bytes] : streams) {
      LogSink single;
      VtParser reference(single);
      reference.configure(options);
      for (char c : bytes) reference.feedByte(static_cast<uint8_t>(c));
      const std::string expect = single.take();
      for (size_t block = 2; block <= 9; ++block) {
        SCOPED_TRACE(std::string(streamName) + " with " + optionName + " in blocks of " +
                     std::to_string(block));
        LogSink sink;
        VtParser p(sink);
        p.configure(options);
        for (size_t at = 0; at < bytes.size(); at += block) {
          const std::string_view part = std::string_view(bytes).substr(at, block);
          ASSERT_EQ(p.feed(part), part.size());
        }
        EXPECT_EQ(p.state(), reference.state());
        EXPECT_EQ(p.text(), reference.text());
        EXPECT_EQ(sink.take(), expect);
      }
    }
}

// A sink may reset or pause the recogniser from inside a unit: the bytes after the unit are read
// in the state the sink left, and a pause returns right after it.
class ResettingSink : public LogSink {
 public:
  VtParser *parser = nullptr;
  void vtExecute(uint8_t c) override {
    LogSink::vtExecute(c);
    if (c == 0x0D) parser->reset();
    if (c == 0x0A) parser->pause();
  }
};

TEST(VtParser, ASinkResettingOrPausingInsideAUnitIsHonoured) {
  ResettingSink sink;
  VtParser p(sink);
  sink.parser = &p;
  const std::string bytes = "\x1b[12\r5A\x1b[3\nB";
  // CR resets inside the sequence: "5A" is text. LF pauses inside the next one.
  const size_t taken = p.feed(bytes);
  EXPECT_EQ(taken, bytes.size() - 1);
  EXPECT_EQ(p.state(), kVtCsi);
  EXPECT_EQ(p.feed(bytes.substr(taken)), 1u);
  EXPECT_EQ(sink.take(), "X0dP(5A)X0aCSI(3B)");
}

// A sink handed a run of text by its start says how much of it it took. Taking less leaves the
// rest as the next run; a sink that says it took none still moves on, and one that says it took
// more than it was offered ends the block there.
class RunTakingSink : public LogSink {
 public:
  size_t most = 0;
  std::vector<size_t> offered;
  size_t vtPrintRun(const uint8_t *bytes, size_t count, const VtTextBytes &text) override {
    offered.push_back(count);
    size_t n = 1;
    while (n < count && n < most && text.prints(bytes[n])) ++n;
    vtPrint(bytes, n);
    return most == 0 ? 0 : most == SIZE_MAX ? SIZE_MAX : n;
  }
};

TEST(VtParser, ASinkTakingPartOfARunGetsTheRestAsTheNextRun) {
  const std::string bytes = "abcde\x1b[1mfg\rh\x9b\xe9";
  const struct {
    size_t most;
    const char *log;
    size_t taken;
  } cases[] = {
      {2, "P(abcde)CSI(1m)P(fg)X0dP(h\\9b\\e9)", 15},
      {1, "P(abcde)CSI(1m)P(fg)X0dP(h\\9b\\e9)", 15},
      {0, "P(abcde)CSI(1m)P(fg)X0dP(h\\9b\\e9)", 15},
      {SIZE_MAX, "P(abcde)", 15},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.most);
    RunTakingSink sink;
    sink.most = c.most;
    VtParser p(sink);
    EXPECT_EQ(p.feed(bytes), c.taken);
    EXPECT_EQ(sink.take(), c.log);
    for (size_t n : sink.offered) EXPECT_LE(n, bytes.size());
  }
}

// The loop reads a step ahead of a short run; a run at the very end of a block, taken in parts
// of every size, must neither read past the block (the bytes are a heap block of their exact
// size, which the sanitizer watches) nor lose a character.
TEST(VtParser, ARunAtTheEndOfABlockTakenInPartsReadsNothingPastIt) {
  for (size_t length = 1; length <= 18; ++length)
    for (size_t most = 1; most <= 10; ++most) {
      SCOPED_TRACE("a run of " + std::to_string(length) + " taken " + std::to_string(most) + " at a time");
      std::string text = "\x1b[m" + std::string(length, 'a');
      text[text.size() - 1] = 'z';
      const std::vector<uint8_t> bytes(text.begin(), text.end());
      RunTakingSink sink;
      sink.most = most;
      VtParser p(sink);
      EXPECT_EQ(p.feed(bytes.data(), bytes.size()), bytes.size());
      EXPECT_EQ(sink.take(), "CSI(m)P(" + text.substr(3) + ")");
    }
}

// A sink may also configure the recogniser anew from inside a unit (a model that enters or leaves
// VT52 mode): the bytes after the unit, in the same block, are recognised under the new options.
class ConfiguringSink : public LogSink {
 public:
  VtParser *parser = nullptr;
  void vtExecute(uint8_t c) override {
    LogSink::vtExecute(c);
    VtParserOptions o = parser->options();
    o.vt52 = c == 0x07;
    if (c == 0x07 || c == 0x0E) parser->configure(o);
  }
};

// A sink that configures its parser gives the same units whether the bytes come in one block or
// one by one.
template <class Sink>
void expectUnitsInOneBlockAndByteByByte(const std::string &bytes, const std::string &expect) {
  for (bool block : {true, false}) {
    Sink sink;
    VtParser p(sink);
    sink.parser = &p;
    if (block)
      EXPECT_EQ(p.feed(bytes), bytes.size());
    else
      for (char c : bytes) p.feedByte(static_cast<uint8_t>(c));
    EXPECT_EQ(sink.take(), expect) << (block ? "in one block" : "byte by byte");
  }
}

TEST(VtParser, ASinkConfiguringInsideAUnitChangesTheRestOfTheBlock) {
  const std::string bytes = "\x1b[2A\x07\x1b" "A\x1bY!#\x0e\x1b[3Bx\x07\x1b[\x0e\x1b[4C";
  const std::string expect = "CSI(2A)X07V52(A)V52(Y33,35)X0eCSI(3B)P(x)X07V52([)X0eCSI(4C)";
  expectUnitsInOneBlockAndByteByByte<ConfiguringSink>(bytes, expect);
}

// The same from inside a run of text: a run that starts with 'D' turns the display-all mode on
// (every byte but ESC is then text), one that starts with 'N' turns it off, so the control that
// ended a run of "D" is read again as text. Every run starts after a sequence (and an 'N' run
// is text either way), and the block is long, so that the loop reads the entry after a short
// run before the call.
class TextConfiguringSink : public LogSink {
 public:
  VtParser *parser = nullptr;
  size_t vtPrintRun(const uint8_t *bytes, size_t count, const VtTextBytes &text) override {
    const size_t n = LogSink::vtPrintRun(bytes, count, text);
    if (bytes[0] == 'D' || bytes[0] == 'N') {
      VtParserOptions o = parser->options();
      o.displayAll = bytes[0] == 'D';
      parser->configure(o);
    }
    return n;
  }
};

TEST(VtParser, ASinkConfiguringInsideARunOfTextChangesTheBytesAfterIt) {
  std::string bytes;
  for (const char *piece : {"D\r", "x\x07", "N", "D\x07", "N", "y\r", "D\x9b", "N", "ab\r"})
    bytes += std::string("\x1b[m") + piece + "0123456789";
  const std::string expect =
      "CSI(m)P(D\\0d0123456789)CSI(m)P(x\\070123456789)CSI(m)P(N0123456789)CSI(m)P(D\\070123456789)"
      "CSI(m)P(N0123456789)CSI(m)P(y)X0dP(0123456789)CSI(m)P(D\\9b0123456789)CSI(m)P(N0123456789)"
      "CSI(m)P(ab)X0dP(0123456789)";
  expectUnitsInOneBlockAndByteByByte<TextConfiguringSink>(bytes, expect);
}

// A sink may carry what a run of text left over to the next run when the unit count says that
// nothing came between but bytes the parser kept to itself. Each run is marked "=" where the
// count is one past the last run's: after a cancelled or restarted sequence, parameters cut
// short, an ignored byte, a command dropped by the options; never across a unit handed over,
// the end of a feed or a reset.
class UnitCountingSink : public LogSink {
 public:
  VtParser *parser = nullptr;
  uint64_t last = ~uint64_t{0};
  size_t vtPrintRun(const uint8_t *bytes, size_t count, const VtTextBytes &text) override {
    flush();
    if (parser->units() == last + 1) pending += "=";
    last = parser->units();
    return LogSink::vtPrintRun(bytes, count, text);
  }
};

TEST(VtParser, TheUnitCountTellsARunThatNothingReachedTheSinkSinceTheLast) {
  const struct {
    const char *name;
    std::vector<std::string> feeds;  // one feed() each
    bool commandsDropped;
    const char *log;
  } cases[] = {
      {"cancel", {"ab\x18" "cd"}, false, "P(ab)P(=cd)"},
      {"parameters cut short", {"ab\x1b[12;3\x18" "cd"}, false, "P(ab)P(=cd)"},
      {"restarted", {"ab\x1b\x1b[?1\x18" "cd"}, false, "P(ab)P(=cd)"},
      {"ignored byte", {"ab\x7f" "cd\x7f" "e"}, false, "P(ab)P(=cd)P(=e)"},
      {"control sequence", {"ab\x1b[mcd"}, false, "P(ab)CSI(m)P(cd)"},
      {"control", {"ab\rcd"}, false, "P(ab)X0dP(cd)"},
      {"substitute", {"ab\x1a" "cd"}, false, "P(ab)SUBP(cd)"},
      {"command", {"ab\x1b]0;t\x07" "cd"}, false, "P(ab)OSC(0;t)P(cd)"},
      {"command dropped", {"ab\x1b]0;t\x07" "cd"}, true, "P(ab)P(=cd)"},
      {"two feeds", {"ab", "\x18" "cd"}, false, "P(ab)P(cd)"},
      {"reset", {"ab", "", "cd"}, false, "P(ab)P(cd)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    UnitCountingSink sink;
    VtParser p(sink);
    sink.parser = &p;
    VtParserOptions o;
    o.commandsDropped = c.commandsDropped;
    p.configure(o);
    for (const std::string &bytes : c.feeds)
      if (bytes.empty())
        p.reset();
      else
        p.feed(bytes);
    EXPECT_EQ(sink.take(), c.log);
  }
}

TEST(VtParser, ParameterTextIsBoundedAndTheSequenceStillEnds) {
  LogSink sink;
  VtParser p(sink);
  std::string s = "\x1b[" + std::string(200, '1') + "mX";
  p.feed(s);
  EXPECT_EQ(sink.take(), "CSI(" + std::string(VtParser::kParamCapacity - 1, '1') + "m)P(X)");
}

TEST(VtParser, OscIsBoundedAndEndsOnItsTerminator) {
  LogSink sink;
  VtParser p(sink);
  std::string s = "\x1b]0;" + std::string(10000, 'a') + "\x07" + "after";
  p.feed(s);
  EXPECT_EQ(sink.take(),
            "OSC(0;" + std::string(38, 'a') + ")" + std::to_string(VtParser::kOscCapacity) + "P(after)");
}

TEST(VtParser, ResetAbandonsAStringInProgress) {
  LogSink sink;
  VtParser p(sink);
  p.configure(eightBit());
  p.feed("\x1bP$qm");
  p.reset();
  p.feed("x");
  EXPECT_EQ(sink.take(), "DCS($q)mABORTP(x)");
  EXPECT_EQ(p.state(), kVtGround);
}

// A sink that passes over every device-control string (and has the commands dropped) must get
// every other unit as a sink that is given the strings' data, ends and the commands and drops
// them itself: passing over only spares the calls.
class DroppingSink : public LogSink {
 public:
  void vtOsc(std::string_view) override {}
  void vtDcsPut(uint8_t) override {}
  void vtDcsEnd(bool) override {}
};
class PassingSink : public LogSink {
 public:
  VtParser *parser = nullptr;
  void vtDcsStart(uint8_t f, std::string_view h) override {
    LogSink::vtDcsStart(f, h);
    parser->passOverString();
  }
};

TEST(VtParser, PassedOverStringsAndDroppedCommandsLeaveTheOtherUnitsAsTheyWere) {
  VtParserOptions sevenBitDcs;
  sevenBitDcs.dcs = true;
  VtParserOptions scoDcs = sco();
  scoDcs.dcs = true;
  const std::pair<const char *, VtParserOptions> optionSets[] = {
      {"8-bit", eightBit()}, {"7-bit with DCS", sevenBitDcs}, {"SCO ANSI with DCS", scoDcs}};
  constexpr size_t kSize = 16 * 1024;
  const std::pair<const char *, std::string> streams[] = {
      {"ends", "\x1bP1$rab\x1b\\x\x1bPq\x1b/y\x90zz\x9cw\x1bP0\x18v\x1bP0\x1au\x1bPa\x1b\x1b\\t"
               "\x1bPa\x1bqb\x1b\\s\x1b]0;t\x07r\x1b]1;t\x1b\\q\x9d" "2;t\x9cp\x1b]3;t\x18o"},
      {"random bytes", hostile::randomBytes(kSize)},
      {"escape fragments", hostile::escapeFragments(kSize)},
      {"unterminated DCS", hostile::unterminatedDcs(kSize) + "\x1b\\after"},
      {"unterminated OSC", hostile::unterminatedOsc(kSize) + "\x07" "after"},
  };
  for (auto [optionName, options] : optionSets)
    for (const auto &[streamName, bytes] : streams) {
      DroppingSink reference;
      VtParser r(reference);
      r.configure(options);
      r.feed(bytes);
      options.commandsDropped = true;
      PassingSink whole, single;
      VtParser a(whole), b(single);
      whole.parser = &a;
      single.parser = &b;
      a.configure(options);
      b.configure(options);
      EXPECT_EQ(a.feed(bytes), bytes.size());
      for (char c : bytes) b.feedByte(static_cast<uint8_t>(c));
      const std::string expect = reference.take();
      EXPECT_EQ(whole.take(), expect) << streamName << " with " << optionName;
      EXPECT_EQ(single.take(), expect) << streamName << " with " << optionName << ", byte by byte";
      EXPECT_EQ(a.inString(), r.inString()) << streamName << " with " << optionName;
      EXPECT_EQ(b.inString(), r.inString()) << streamName << " with " << optionName;
    }
}

TEST(VtParser, ResetLeavesAPassedOverStringUntold) {
  PassingSink sink;
  VtParser p(sink);
  sink.parser = &p;
  p.configure(eightBit());
  p.feed("\x1bP1$rdata");
  EXPECT_TRUE(p.inString());
  p.reset();
  p.feed("x");
  EXPECT_EQ(sink.take(), "DCS(1$r)P(x)");
  EXPECT_EQ(p.state(), kVtGround);
}

// The run measure of the bytes that print: for sets of printing bytes of every density, and
// stops at every place of a block of eight and past it, from every start and to every end, the
// end a byte-wise loop over the same set finds.
TEST(VtTextBytes, RunEndIsWhereTheFirstByteThatDoesNotPrintStands) {
  std::mt19937 rng(11);
  for (unsigned density : {0u, 1u, 128u, 250u, 256u}) {
    VtTextBytes text{};
    for (int b = 0; b < 256; ++b) {
      const bool prints = b == 'a' || (b != 0x1b && rng() % 256 < density);
      for (int k = 0; k < 8; ++k) text.bits[k][b] = static_cast<uint8_t>(prints << k);
    }
    for (size_t stop = 0; stop <= 20; ++stop) {
      std::string bytes(24, 'a');
      for (char &c : bytes) c = static_cast<char>(rng() % 3 ? 'a' : rng() & 0xFF);
      bytes[stop < bytes.size() ? stop : 0] = '\x1b';
      const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
      for (size_t count = 0; count <= bytes.size(); ++count)
        for (size_t from = 0; from <= count; ++from) {
          size_t expect = from;
          while (expect < count && text.prints(data[expect])) ++expect;
          ASSERT_EQ(text.runEnd(data, from, count), expect)
              << "density " << density << ", stop " << stop << ", from " << from << ", count " << count;
        }
    }
  }
}

TEST(VtParams, ReadsFieldsAsTheFamilyDoes) {
  EXPECT_EQ(vtgetpn("10;20", 1), 10);
  EXPECT_EQ(vtgetpn("10;20", 2), 20);
  EXPECT_EQ(vtgetpn("10;20", 3), 0);
  EXPECT_EQ(vtgetpn(";5", 1), 0);
  EXPECT_EQ(vtgetpn("x;5", 1), 0);
  EXPECT_EQ(vtgetpn("62;1\"", 2), 1);
  EXPECT_EQ(vtgetp1def(""), 1);
  EXPECT_EQ(vtgetp1def("0"), 1);
  EXPECT_EQ(vtqgetp1("?25"), 25);
  EXPECT_EQ(vtgetp1("99999999999999999999"), kVtParamMax);
  // The clamp is exact at its edge, leading zeros count for nothing, and a long first number
  // does not disturb the next field.
  EXPECT_EQ(vtgetp1("65535"), 65535);
  EXPECT_EQ(vtgetp1("65536"), kVtParamMax);
  EXPECT_EQ(vtgetp1("000000000065535"), 65535);
  EXPECT_EQ(vtgetpn("99999999999;7", 2), 7);
  EXPECT_EQ(vtgetpn("12a;3", 1), 12);
  EXPECT_EQ(vtgetpn("12a;3", 2), 3);
  EXPECT_EQ(vtgetpn("1;;3", 2), 0);
  EXPECT_EQ(vtgetpn(";", 2), 0);
  EXPECT_EQ(vtgetpn("5", 0), 0);
  EXPECT_EQ(vtparamchar("1;@;B", 2), '@');
  EXPECT_EQ(vtparamchar("1;;B", 2), 0);
  EXPECT_EQ(vtparamstr("1;%5B;x", 2), "%5B");
  EXPECT_EQ(vtparamcount("1;2;3"), 3);
  EXPECT_EQ(vtparamcount(""), 1);
}

}  // namespace
