// Negotiation and escaping of the telnet state machine, fed with scripted host bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zelcom/telnetproto.h"

using namespace zelcom;
using namespace zelcom::telnet;
using Bytes = std::vector<uint8_t>;

namespace {

struct RecordingHooks : TelnetHooks {
    Bytes sent;
    std::vector<std::string> traces;
    int binaryNotices = 0;
    int tlsStarts = 0;
    bool tlsResult = true;
    std::string failure;
    void SendRaw(const uint8_t *d, size_t n) override { sent.insert(sent.end(), d, d + n); }
    void NotifyBinaryMode() override { ++binaryNotices; }
    bool StartTls() override
    {
        ++tlsStarts;
        return tlsResult;
    }
    void TraceLine(unsigned, const std::string &l) override { traces.push_back(l); }
    void Fail(const std::string &why) override { failure = why; }
};

Bytes B(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}
Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Str(const std::string &s) { return Bytes(s.begin(), s.end()); }

struct Fixture {
    RecordingHooks hooks;
    TelnetProtocol proto{hooks};
    Bytes In(const Bytes &b)
    {
        Bytes out;
        proto.FilterInbound(b.data(), b.size(), out);
        return out;
    }
    Bytes Out(const Bytes &b)
    {
        Bytes out;
        proto.FilterOutbound(b.data(), b.size(), out);
        return out;
    }
    Bytes TakeSent()
    {
        Bytes s;
        s.swap(hooks.sent);
        return s;
    }
};

}  // namespace

TEST(TelnetNegotiation, AnswersTableOfHostRequests)
{
    struct Case {
        const char *what;
        bool mode3270;
        Bytes host;
        Bytes reply;
    };
    const std::vector<Case> cases = {
        {"DO TTYPE then SEND", false, Cat(B({IAC, DO, 24}), B({IAC, SB, 24, 1, IAC, SE})),
         Cat(Cat(B({IAC, WILL, 24}), Cat(B({IAC, SB, 24, 0}), Str("ansi"))), B({IAC, SE}))},
        {"second DO TTYPE gets no answer", false, Cat(B({IAC, DO, 24}), B({IAC, DO, 24})), B({IAC, WILL, 24})},
        {"unknown DO refused", false, B({IAC, DO, 42}), B({IAC, WONT, 42})},
        {"unknown WILL refused", false, B({IAC, WILL, 200}), B({IAC, DONT, 200})},
        {"WILL echo accepted", false, B({IAC, WILL, 1}), B({IAC, DO, 1})},
        {"TN3270E outside 3270 mode refused", false, B({IAC, DO, 40}), B({IAC, WONT, 40})},
        {"TN3270E in 3270 mode accepted", true, B({IAC, DO, 40}), B({IAC, WILL, 40})},
        {"START-TLS without TLS refused", false, B({IAC, DO, 46}), B({IAC, WONT, 46})},
        {"WONT of an option never agreed: silent", false, B({IAC, WONT, 3}), B({})},
        {"sub-negotiation of an option never agreed ignored", false, B({IAC, SB, 24, 1, IAC, SE}), B({})},
        {"NEW-ENVIRON outside 5250 mode refused", false, B({IAC, DO, 39}), B({IAC, WONT, 39})},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.proto.settings.mode3270 = c.mode3270;
        EXPECT_TRUE(f.In(c.host).empty()) << c.what;
        EXPECT_EQ(f.TakeSent(), c.reply) << c.what;
    }
}

TEST(TelnetNegotiation, TerminalTypeCarriesDeviceNameIn3270Mode)
{
    Fixture f;
    f.proto.settings.mode3270 = true;
    f.proto.settings.terminalType = "IBM-3278-2-E";
    f.proto.SetDeviceNameFromClient("lu1");
    f.In(B({IAC, DO, 24}));
    f.TakeSent();
    f.In(B({IAC, SB, 24, 1, IAC, SE}));
    EXPECT_EQ(f.TakeSent(), Cat(Cat(B({IAC, SB, 24, 0}), Str("IBM-3278-2-E@LU1")), B({IAC, SE})));
}

TEST(TelnetNegotiation, Tn3270eDeviceTypeAndFunctions)
{
    Fixture f;
    f.proto.settings.mode3270 = true;
    f.proto.settings.terminalType = "IBM-3278-2-E";
    f.proto.SetDeviceNameFromClient("lu1");
    f.In(B({IAC, DO, 40}));
    EXPECT_TRUE(f.proto.EorMode());
    EXPECT_TRUE(f.proto.Binary());
    f.TakeSent();
    // SEND DEVICE-TYPE -> DEVICE-TYPE REQUEST <type> CONNECT <name>
    f.In(B({IAC, SB, 40, 8, 2, IAC, SE}));
    EXPECT_EQ(f.TakeSent(), Cat(Cat(Cat(B({IAC, SB, 40, 2, 7}), Str("IBM-3278-2-E")), Cat(B({1}), Str("LU1"))),
                                B({IAC, SE})));
    // DEVICE-TYPE IS <type> CONNECT <assigned name> -> FUNCTIONS REQUEST (none)
    f.In(Cat(Cat(Cat(B({IAC, SB, 40, 2, 4}), Str("IBM-3278-2-E")), Cat(B({1}), Str("TCP00042"))), B({IAC, SE})));
    EXPECT_EQ(f.proto.settings.deviceName, "TCP00042");
    EXPECT_EQ(f.proto.AssignedDevice(), "TCP00042");
    EXPECT_EQ(f.TakeSent(), B({IAC, SB, 40, 3, 7, IAC, SE}));
    // FUNCTIONS REQUEST <list> -> FUNCTIONS IS <same list>
    f.In(B({IAC, SB, 40, 3, 7, 0, 2, IAC, SE}));
    EXPECT_EQ(f.TakeSent(), B({IAC, SB, 40, 3, 4, 0, 2, IAC, SE}));
}

TEST(TelnetNegotiation, Tn3270eAgreesOnlyToHandledFunctions)
{
    struct Case {
        const char *what;
        Bytes hostRequest;   // the host's FUNCTIONS REQUEST list
        Bytes reply;         // our answer: IS when all are handled, else REQUEST of the subset
        Bytes hostIs;        // the host's FUNCTIONS IS after a counter-request (empty: none)
        int agreed;
    };
    const std::vector<Case> cases = {
        {"all handled", B({0, 2}), B({IAC, SB, 40, 3, 4, 0, 2, IAC, SE}), B({}), 0x05},
        {"BIND, RESPONSES and SYSREQ out of five", B({0, 1, 2, 3, 4}), B({IAC, SB, 40, 3, 7, 0, 2, 4, IAC, SE}),
         B({0, 2, 4}), 0x15},
        {"nothing handled", B({1, 3}), B({IAC, SB, 40, 3, 7, IAC, SE}), B({}), 0},
        {"host IS with more than asked", B({1}), B({IAC, SB, 40, 3, 7, IAC, SE}), B({1, 2}), 0x04},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.proto.settings.mode3270 = true;
        f.proto.settings.terminalType = "IBM-3278-2";
        f.In(B({IAC, DO, 40}));
        EXPECT_FALSE(f.proto.Tn3270eActive()) << c.what;
        f.In(Cat(Cat(B({IAC, SB, 40, 2, 4}), Str("IBM-3278-2")), B({IAC, SE})));
        EXPECT_TRUE(f.proto.Tn3270eActive()) << c.what;
        EXPECT_EQ(f.proto.AssignedDevice(), "") << c.what;  // no CONNECT: nothing assigned
        f.TakeSent();
        f.In(Cat(Cat(B({IAC, SB, 40, 3, 7}), c.hostRequest), B({IAC, SE})));
        EXPECT_EQ(f.TakeSent(), c.reply) << c.what;
        if (!c.hostIs.empty()) f.In(Cat(Cat(B({IAC, SB, 40, 3, 4}), c.hostIs), B({IAC, SE})));
        EXPECT_EQ(f.proto.Tn3270eFunctions(), c.agreed) << c.what;
        // The host turning TN3270E off ends it.
        f.In(B({IAC, DONT, 40}));
        EXPECT_FALSE(f.proto.Tn3270eActive()) << c.what;
        EXPECT_EQ(f.proto.Tn3270eFunctions(), 0) << c.what;
    }
}

TEST(TelnetNegotiation, DefaultDeviceNameNeverReachesTheHost)
{
    // The settings' default "NONE" is no device: hosts take "@NONE" for a device group.
    Fixture f;
    f.proto.settings.mode3270 = true;
    f.proto.settings.terminalType = "IBM-3278-2";
    f.In(B({IAC, DO, 24}));
    f.TakeSent();
    f.In(B({IAC, SB, 24, 1, IAC, SE}));
    EXPECT_EQ(f.TakeSent(), Cat(Cat(B({IAC, SB, 24, 0}), Str("IBM-3278-2")), B({IAC, SE})));
    f.In(B({IAC, DO, 40}));
    f.TakeSent();
    f.In(B({IAC, SB, 40, 8, 2, IAC, SE}));
    EXPECT_EQ(f.TakeSent(), Cat(Cat(B({IAC, SB, 40, 2, 7}), Str("IBM-3278-2")), B({IAC, SE})));
    // An empty name set by the client is the plain type too.
    Fixture g;
    g.proto.settings.mode3270 = true;
    g.proto.settings.terminalType = "IBM-3278-3";
    g.proto.SetDeviceNameFromClient("");
    g.In(B({IAC, DO, 24}));
    g.TakeSent();
    g.In(B({IAC, SB, 24, 1, IAC, SE}));
    EXPECT_EQ(g.TakeSent(), Cat(Cat(B({IAC, SB, 24, 0}), Str("IBM-3278-3")), B({IAC, SE})));
}

TEST(TelnetNegotiation, NewEnvironSendsDeviceNameIn5250Mode)
{
    Fixture f;
    f.proto.settings.mode5250 = true;
    f.proto.SetDeviceNameFromClient("qpadev0001x");   // cut to ten characters, upper case
    f.In(B({IAC, DO, 39}));
    EXPECT_EQ(f.TakeSent(), B({IAC, WILL, 39}));
    f.In(B({IAC, SB, 39, 1, 0, IAC, SE}));
    EXPECT_EQ(f.TakeSent(), Cat(Cat(Cat(B({IAC, SB, 39, 0, 3}), Str("DEVNAME")), Cat(B({1}), Str("QPADEV0001"))),
                                B({IAC, SE})));
}

TEST(TelnetNegotiation, WindowSizeOnlyAfterHostAgreed)
{
    Fixture f;
    f.proto.ChangeWindowSize(132, 43);
    EXPECT_TRUE(f.TakeSent().empty());   // no DO NAWS yet: nothing may be sent
    f.In(B({IAC, DO, 31}));
    EXPECT_EQ(f.TakeSent(), Cat(B({IAC, WILL, 31}), B({IAC, SB, 31, 0, 132, 0, 43, IAC, SE})));
    f.proto.ChangeWindowSize(255, 24);   // 0xFF in the size is doubled
    EXPECT_EQ(f.TakeSent(), B({IAC, SB, 31, 0, 255, 255, 0, 24, IAC, SE}));
    f.In(B({IAC, DONT, 31}));
    f.TakeSent();
    f.proto.ChangeWindowSize(80, 24);
    EXPECT_TRUE(f.TakeSent().empty());
}

TEST(TelnetFilter, CommandsSplitAcrossReadsAreReassembled)
{
    // The same host stream, cut at every position, must give the same data and replies.
    const Bytes stream = Cat(Cat(Str("ab\r"), B({0, IAC, IAC, IAC, DO, 24, 'c', IAC, SB, 24, 1, IAC, SE})),
                             Str("\r\nd"));
    Fixture whole;
    const Bytes expectData = whole.In(stream);
    const Bytes expectSent = whole.TakeSent();
    EXPECT_EQ(expectData, Cat(Str("ab\r"), Cat(B({0xFF, 'c'}), Str("\r\nd"))));
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        Fixture f;
        Bytes data = f.In(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)));
        data = Cat(data, f.In(Bytes(stream.begin() + static_cast<long>(cut), stream.end())));
        EXPECT_EQ(data, expectData) << "cut at " << cut;
        EXPECT_EQ(f.TakeSent(), expectSent) << "cut at " << cut;
    }
}

TEST(TelnetFilter, TextRunsComeThroughWhereverTheReadsEnd)
{
    // Text passes in runs up to the next command or CR NUL: every byte around those stops
    // must come through once, in whole reads, cut at every position and byte by byte.
    struct Case {
        const char *what;
        Bytes stream, data;
    } cases[] = {
        {"lines", Str("one\r\ntwo\r\nthree\r\n"), Str("one\r\ntwo\r\nthree\r\n")},
        {"CR NUL between runs", Cat(Str("a\r"), Cat(B({0}), Str("b\r\r"))), Str("a\rb\r\r")},
        {"CR CR NUL", Cat(Str("x\r\r"), Cat(B({0}), Str("y"))), Str("x\r\ry")},
        {"CR before an escaped IAC", Cat(Str("p\r"), Cat(B({IAC, IAC}), Str("q"))), Cat(Str("p\r"), Cat(B({0xFF}), Str("q")))},
        {"command after CR LF", Cat(Str("m\r\n"), Cat(B({IAC, NOP}), Str("n\r"))), Str("m\r\nn\r")},
        {"CR at the very end", Str("end\r"), Str("end\r")},
    };
    for (const Case &c : cases) {
        Fixture whole;
        EXPECT_EQ(whole.In(c.stream), c.data) << c.what;
        for (size_t cut = 1; cut < c.stream.size(); ++cut) {
            Fixture f;
            Bytes data = f.In(Bytes(c.stream.begin(), c.stream.begin() + static_cast<long>(cut)));
            data = Cat(data, f.In(Bytes(c.stream.begin() + static_cast<long>(cut), c.stream.end())));
            EXPECT_EQ(data, c.data) << c.what << ", cut at " << cut;
        }
        Fixture bytes;
        Bytes data;
        for (uint8_t b : c.stream) data = Cat(data, bytes.In(Bytes{b}));
        EXPECT_EQ(data, c.data) << c.what << ", byte by byte";
    }
}

TEST(TelnetFilter, PlainDataOnlyWhereNoCommandIsBegunOrContained)
{
    // Bytes called plain are filtered on a thread that must never send, wait or report: none
    // of them may be, or continue, a command. Each case: what came before, then the bytes.
    struct Case {
        const char *what;
        Bytes before, next;
        bool plain;
    } cases[] = {
        {"text", Str("ab"), Str("cd"), true},
        {"after CR", Str("ab\r"), B({0, 'x'}), true},
        {"after a whole command", B({'a', IAC, DO, 24}), Str("x"), true},
        {"an IAC among them", Str("a"), B({'x', IAC, IAC}), false},
        {"an IAC at their end", Str("a"), B({'x', IAC}), false},
        {"after an IAC", B({'a', IAC}), B({DO, 24}), false},
        {"after IAC DO", B({IAC, DO}), B({24}), false},
        {"inside a subnegotiation", B({IAC, SB, 24}), B({1, 2}), false},
    };
    for (const Case &c : cases) {
        Fixture f;
        f.In(c.before);
        f.TakeSent();
        EXPECT_EQ(f.proto.PlainData(c.next.data(), c.next.size()), c.plain) << c.what;
        if (!c.plain) continue;
        // Plain bytes come through as data (a NUL after CR dropped), with nothing sent or traced.
        const size_t traces = f.hooks.traces.size();
        EXPECT_EQ(f.In(c.next), c.next[0] == 0 ? Bytes(c.next.begin() + 1, c.next.end()) : c.next) << c.what;
        EXPECT_TRUE(f.TakeSent().empty()) << c.what;
        EXPECT_EQ(f.hooks.traces.size(), traces) << c.what;
    }
}

TEST(TelnetFilter, ReadsOfTextAlonePassUnchangedAndLeaveTheStateAsFilteringDoes)
{
    // A reader may hand a read on in its own buffer only when filtering would give the same
    // bytes: each case is filtered both ways, after the same bytes, and a read after it must
    // come out the same too.
    struct Case {
        const char *what;
        Bytes before, read;
        bool passes;
    } cases[] = {
        {"lines", {}, Str("one\r\ntwo\r\n"), true},
        {"a NUL not after CR", {}, B({'a', 0, 'b'}), true},
        {"after a whole command", B({IAC, DO, 24}), Str("x\r\ny"), true},
        {"a CR at the end", {}, Str("ab\r"), false},
        {"CR NUL", {}, B({'a', '\r', 0, 'b'}), false},
        {"an IAC among them", {}, B({'a', IAC, IAC, 'b'}), false},
        {"after CR", Str("ab\r"), B({0, 'x'}), false},
        {"after an IAC", B({'a', IAC}), B({DO, 24, 'x'}), false},
        {"nothing", {}, {}, false},
    };
    const Bytes next = Cat(Str("z\r"), B({0, 'w', IAC, IAC}));
    for (const Case &c : cases) {
        Fixture filtered, passed;
        filtered.In(c.before);
        passed.In(c.before);
        Bytes out;
        const bool passes = passed.proto.FilterInboundOrPass(c.read.data(), c.read.size(), out);
        EXPECT_EQ(passes, c.passes) << c.what;
        if (passes) {
            EXPECT_TRUE(out.empty()) << c.what;
        }
        EXPECT_EQ(passes ? c.read : out, filtered.In(c.read)) << c.what;
        EXPECT_EQ(passed.In(next), filtered.In(next)) << c.what;
        EXPECT_EQ(passed.TakeSent(), filtered.TakeSent()) << c.what;
    }
}

TEST(TelnetFilter, CrNulHandledPerDirectionOfBinaryMode)
{
    Fixture text;
    EXPECT_EQ(text.In(B({'x', '\r', 0, 'y'})), B({'x', '\r', 'y'}));
    // The host sends binary: its CR NUL is data.
    Fixture bin;
    bin.In(B({IAC, WILL, 0}));
    EXPECT_EQ(bin.hooks.binaryNotices, 1);
    EXPECT_EQ(bin.In(B({'x', '\r', 0, 'y'})), B({'x', '\r', 0, 'y'}));
    EXPECT_EQ(bin.Out(Str("\r")), B({'\r', 0}));
    // Only we send binary (the host asked with DO): the host's text still has CR NUL.
    Fixture half;
    half.In(B({IAC, DO, 0}));
    EXPECT_EQ(half.In(B({'x', '\r', 0, 'y'})), B({'x', '\r', 'y'}));
    EXPECT_EQ(half.Out(Str("\r")), Str("\r"));
}

TEST(TelnetFilter, OutboundEscaping)
{
    Fixture f;
    EXPECT_EQ(f.Out(Str("a\r")), B({'a', '\r', 0}));
    EXPECT_EQ(f.Out(B({0xFF, 0x41})), B({0xFF, 0xFF, 0x41}));
    f.proto.SetBinaryFlag(true);
    EXPECT_EQ(f.Out(Str("a\r")), Str("a\r"));
    // EOR mode: the client's IAC EOR passes as a record mark, even split across blocks.
    f.proto.SetEorMode(true);
    EXPECT_EQ(f.Out(B({0x41, 0xFF, 0xEF})), B({0x41, 0xFF, 0xEF}));
    EXPECT_EQ(f.Out(B({0x41, 0xFF})), B({0x41}));
    EXPECT_EQ(f.Out(B({0xEF})), B({0xFF, 0xEF}));
    EXPECT_EQ(f.Out(B({0xFF})), B({}));
    EXPECT_EQ(f.Out(B({0x42})), B({0xFF, 0xFF, 0x42}));
}

// Long blocks of every kind of byte, with CR and IAC close together or far apart (long runs
// that pass as they are) and at block ends, come out as the escaping rules say byte by byte,
// in each mode, however the blocks are cut.
TEST(TelnetFilter, OutboundEscapingOfLongBlocksCutAnywhere)
{
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int run = 0; run < 6; ++run) {
        const int mode = run % 3;                  // text, binary, binary with records
        const unsigned spread = run < 3 ? 16 : 400;  // about one CR, IAC and EOR each in spread bytes
        Bytes data;
        for (int i = 0; i < 20000; ++i) {
            const unsigned r = next() % spread;
            data.push_back(r == 0 ? '\r' : r == 1 ? IAC : r == 2 ? EOR : static_cast<uint8_t>(next() & 0xFF));
        }
        // The rules one byte at a time: CR gets a NUL in text mode, IAC is doubled, except an
        // IAC EOR with records on, which passes as it is.
        Bytes expected;
        for (size_t i = 0; i < data.size(); ++i) {
            expected.push_back(data[i]);
            if (data[i] == '\r' && mode == 0) expected.push_back(0);
            if (data[i] == IAC && !(mode == 2 && i + 1 < data.size() && data[i + 1] == EOR)) expected.push_back(IAC);
        }
        Fixture f;
        f.proto.SetBinaryFlag(mode > 0);
        f.proto.SetEorMode(mode == 2);
        Bytes got;
        for (size_t at = 0; at < data.size();) {
            const size_t n = std::min<size_t>(data.size() - at, 1 + next() % 300);
            const Bytes block = f.Out(Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n)));
            got.insert(got.end(), block.begin(), block.end());
            at += n;
        }
        if (mode == 2 && !data.empty() && data.back() == IAC) got = Cat(got, f.Out(B({0x41})));
        if (mode == 2 && !data.empty() && data.back() == IAC) expected = Cat(expected, B({0x41}));
        EXPECT_EQ(got, expected) << "mode " << mode << ", one CR in about " << spread;
    }
}

TEST(TelnetFilter, EndOfRecordReachesClientOnlyInEorMode)
{
    Fixture off;
    EXPECT_EQ(off.In(B({0x41, IAC, EOR})), B({0x41}));
    Fixture on;
    on.proto.SetEorMode(true);
    EXPECT_EQ(on.In(B({0x41, IAC, EOR})), B({0x41, IAC, EOR}));
    on.In(B({IAC, WONT, 25}));
    EXPECT_FALSE(on.proto.EorMode());
}

TEST(TelnetFilter, LongSubnegotiationIsCutAndStreamResynchronises)
{
    Fixture f;
    f.In(B({IAC, DO, 24}));
    f.TakeSent();
    Bytes sb = B({IAC, SB, 24});
    for (int i = 0; i < 5000; ++i) sb.push_back('z');
    sb = Cat(sb, B({IAC, 'q', 'r', IAC, SE}));   // stray command inside: dropped until IAC SE
    EXPECT_TRUE(f.In(Cat(sb, Str("after"))) == Str("after"));
    EXPECT_FALSE(f.TakeSent().empty());   // still answered as a terminal-type request
}

TEST(TelnetFilter, PassThroughCopiesCommands)
{
    Fixture f;
    f.proto.settings.passThrough = true;
    EXPECT_EQ(f.In(B({'a', IAC, NOP, 'b'})), B({'a', IAC, NOP, 'b'}));
    // An escaped 0xFF and a record mark are copied once, as they came, not once more as data.
    EXPECT_EQ(f.In(B({'c', IAC, IAC, 'd'})), B({'c', IAC, IAC, 'd'}));
    f.proto.SetEorMode(true);
    EXPECT_EQ(f.In(B({'e', IAC, EOR, IAC, IAC})), B({'e', IAC, EOR, IAC, IAC}));
}

TEST(TelnetNegotiation, TraceLinesNameOptionAndBytes)
{
    Fixture f;
    f.In(B({IAC, DO, 24}));
    ASSERT_EQ(f.hooks.traces.size(), 2u);
    EXPECT_EQ(f.hooks.traces[0], "[RECV: do Terminal Type (24)]");
    EXPECT_EQ(f.hooks.traces[1], "[SENT: will Terminal Type FF FB 18]");
}

TEST(TelnetStartTls, HandshakeAfterFollowsReleasesHeldInput)
{
    Fixture f;
    f.proto.settings.tlsMode = 1;
    EXPECT_TRUE(f.Out(Str("typed early")).empty());   // nothing in clear before TLS
    f.In(B({IAC, DO, 46}));
    EXPECT_EQ(f.TakeSent(), Cat(B({IAC, WILL, 46}), B({IAC, SB, 46, 1, IAC, SE})));
    f.In(B({IAC, SB, 46, 1, IAC, SE}));
    EXPECT_EQ(f.hooks.tlsStarts, 1);
    EXPECT_TRUE(f.proto.TlsRunning());
    EXPECT_EQ(f.TakeSent(), Str("typed early"));
    EXPECT_EQ(f.In(Str("secret")), Str("secret"));
    EXPECT_TRUE(f.hooks.failure.empty());
}

TEST(TelnetStartTls, HostThatNeverOffersTlsFailsTheSession)
{
    struct Case {
        const char *what;
        Bytes host;
    };
    const std::vector<Case> cases = {
        {"data before any offer", Str("login: ")},
        {"host refuses START-TLS", B({IAC, DONT, 46})},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.proto.settings.tlsMode = 1;
        f.Out(Str("password"));
        EXPECT_TRUE(f.In(c.host).empty()) << c.what;
        EXPECT_FALSE(f.hooks.failure.empty()) << c.what;
        EXPECT_TRUE(f.proto.Failed()) << c.what;
        EXPECT_TRUE(f.Out(Str("more")).empty()) << c.what;
        EXPECT_TRUE(f.TakeSent().empty()) << c.what;   // the held password never went out
    }
    Fixture silent;   // a host that says nothing: typing after the wait ends the session
    silent.proto.settings.tlsMode = 1;
    silent.proto.settings.startTlsWaitMs = 0;
    silent.Out(Str("typed"));
    EXPECT_FALSE(silent.hooks.failure.empty());
    EXPECT_TRUE(silent.TakeSent().empty());
    Fixture hs;
    hs.proto.settings.tlsMode = 1;
    hs.hooks.tlsResult = false;
    hs.In(B({IAC, DO, 46, IAC, SB, 46, 1, IAC, SE}));
    EXPECT_FALSE(hs.hooks.failure.empty());
    EXPECT_TRUE(hs.In(Str("data")).empty());
}
