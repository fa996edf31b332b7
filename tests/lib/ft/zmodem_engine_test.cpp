// The Kermit and ZMODEM receivers against scripted peers: names that try to leave the
// destination folder, a stale end of file, the peer's error packet, silence, and a line that
// fails in the middle of a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ft/kermit.h"
#include "ft/kermit_packet.h"
#include "ft/zmodem.h"
#include "ft/zmodem_frame.h"
#include "zmodem_peer.h"
#include "zmodem_script_link.h"

namespace {

// What a ZMODEM sender says, built with the frame layer itself.
class ZScript {
 public:
  ZScript() : f_(out_) {}
  ZScript &hex(int type, int32_t pos = 0) {
    f_.zsetpos(pos);
    f_.zputhexhdr(type, f_.txhdr);
    return *this;
  }
  ZScript &bin(int type, int32_t pos = 0) {
    f_.zsetpos(pos);
    f_.zputbinhdr(type, f_.txhdr);
    return *this;
  }
  ZScript &data(const std::string &d, int end) {
    f_.zputdata(reinterpret_cast<const unsigned char *>(d.data()), static_cast<int>(d.size()), end);
    return *this;
  }
  ZScript &file(const std::string &name, const std::string &info) {
    bin(zm::ZFILE);
    return data(name + std::string(1, '\0') + info, zm::ZCRCW);
  }
  std::vector<unsigned char> bytes() {
    f_.zflush();
    return out_.output;
  }

 private:
  ScriptLink out_;
  zm::Frame f_;
};

struct Receiver {
  Receiver() {
    ctx = FTnewctx();
    ctx->protocol = FT_ZMODEM;
    ctx->retries = 3;
    folder = dir / "in";
    ::mkdir(folder.c_str(), 0755);
    ctx->destdir = folder.c_str();
  }
  ~Receiver() { FTfreectx(ctx); }
  peer::TempDir dir;
  std::string folder;
  FTCTX *ctx;
  ScriptLink link;
};

bool contains(const std::vector<unsigned char> &hay, const std::vector<unsigned char> &needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace

TEST(ZmodemEngine, PeerNamesStayInTheDestinationFolder) {
  for (const char *name : {"../../evil.bin", "/tmp/evil.bin", "sub/dir/evil.bin", "C:\\evil.bin"}) {
    SCOPED_TRACE(name);
    Receiver r;
    ZScript s;
    s.hex(zm::ZRQINIT)
        .file(name, "5 0 0 0 0 0")
        .bin(zm::ZDATA, 0)
        .data("hello", zm::ZCRCE)
        .hex(zm::ZEOF, 5)
        .hex(zm::ZFIN);
    r.link.feed(s.bytes());
    EXPECT_EQ(zmodemRecvOver(r.ctx, r.link), 0);
    EXPECT_TRUE(ftpeer::sameContent(r.folder + "/evil.bin", "hello"));
    EXPECT_NE(access((r.dir.path() + "/evil.bin").c_str(), F_OK), 0);
  }
}

TEST(ZmodemEngine, StaleEndOfFileIsPassedOver) {
  Receiver r;
  ZScript s;
  // The first end claims a position short of the data; the file ends at the second.
  s.hex(zm::ZRQINIT)
      .file("f.txt", "11 0 0 0 0 0")
      .bin(zm::ZDATA, 0)
      .data("hello", zm::ZCRCG)
      .data(" world", zm::ZCRCE)
      .hex(zm::ZEOF, 3)
      .hex(zm::ZEOF, 11)
      .hex(zm::ZFIN);
  r.link.feed(s.bytes());
  EXPECT_EQ(zmodemRecvOver(r.ctx, r.link), 0);
  EXPECT_EQ(r.ctx->nfiles, 1);
  EXPECT_TRUE(ftpeer::sameContent(r.folder + "/f.txt", "hello world"));
}

TEST(ZmodemEngine, LineFailureMidFileCancelsTheSender) {
  Receiver r;
  ZScript s;
  s.hex(zm::ZRQINIT).file("cut.bin", "100 0 0 0 0 0").bin(zm::ZDATA, 0).data("first part", zm::ZCRCG);
  r.link.feed(s.bytes());
  r.link.failWhenEmpty = true;
  EXPECT_EQ(zmodemRecvOver(r.ctx, r.link), 2);
  std::vector<unsigned char> cancel(10, 0x18);
  cancel.insert(cancel.end(), 10, 8);
  EXPECT_TRUE(contains(r.link.output, cancel));
  // What arrived before the failure is kept, in a closed file.
  EXPECT_TRUE(ftpeer::sameContent(r.folder + "/cut.bin", "first part"));
  EXPECT_EQ(r.ctx->fp, nullptr);
}

TEST(ZmodemEngine, SilentPeerEndsTheReceiveWithFailure) {
  Receiver r;
  EXPECT_EQ(zmodemRecvOver(r.ctx, r.link), 1);
  // One ZRINIT per round of the retry budget.
  int rinits = 0;
  const std::string out(r.link.output.begin(), r.link.output.end());
  for (size_t at = 0; (at = out.find("**\x18"
                                     "B01",
                                     at)) != std::string::npos;
       ++at)
    ++rinits;
  EXPECT_EQ(rinits, r.ctx->retries + 1);
}

namespace {

std::vector<unsigned char> kpacket(int seq, int type, const std::string &data) {
  kermit::PeerParams peer;
  return kermit::buildPacket(peer, seq, type, reinterpret_cast<const unsigned char *>(data.data()),
                             data.size(), false);
}

}  // namespace

TEST(KermitEngine, ReceiverOutcomes) {
  const std::string init = "~* @-#Y1~";
  struct Row {
    const char *what;
    std::vector<std::vector<unsigned char>> packets;
    bool failWhenEmpty;
    int result;
    const char *file;  // expected in the destination folder, or null
    const char *content;
    char lastType;  // type of the last packet we sent
  } rows[] = {
      {"a file whose name climbs out",
       {kpacket(0, 'S', init), kpacket(1, 'F', "../../EVIL.TXT"), kpacket(2, 'D', "hello#M#J"),
        kpacket(3, 'Z', ""), kpacket(4, 'B', "")},
       false,
       0,
       "evil.txt",
       "hello\r\n",
       'Y'},
      {"the peer's error packet",
       {kpacket(0, 'S', init), kpacket(1, 'E', "disk full")},
       false,
       1,
       nullptr,
       nullptr,
       'Y'},
      {"silence", {}, false, 1, nullptr, nullptr, 'N'},
      {"line failure",
       {kpacket(0, 'S', init), kpacket(1, 'F', "PART.BIN"), kpacket(2, 'D', "abc")},
       true,
       2,
       "part.bin",
       "abc",
       'E'},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Receiver r;
    r.ctx->protocol = FT_KERMIT;
    r.ctx->rcvtimeout = 1;
    for (const auto &p : row.packets) r.link.feed(p);
    r.link.failWhenEmpty = row.failWhenEmpty;
    EXPECT_EQ(kermitRecvOver(r.ctx, r.link, "", 1), row.result);
    if (row.file) {
      EXPECT_TRUE(ftpeer::sameContent(r.folder + "/" + row.file, row.content));
    }
    EXPECT_NE(access((r.dir.path() + "/evil.txt").c_str(), F_OK), 0);
    // The last packet we sent, found by its SOH.
    const auto &out = r.link.output;
    auto soh = std::find(out.rbegin(), out.rend(), kermit::SOH);
    ASSERT_NE(soh, out.rend());
    const size_t at = static_cast<size_t>(out.rend() - soh) - 1;
    ASSERT_LT(at + 3, out.size());
    EXPECT_EQ(out[at + 3], row.lastType);
  }
}

TEST(ZmodemEngine, BlockSizeIsCorrectedAndKept) {
  struct Row {
    int32_t given, kept;
  } rows[] = {{10, 0}, {23, 0}, {24, 24}, {512, 512}, {1024, 1024}, {5000, 1024}};
  for (const Row &row : rows) {
    Receiver r;
    r.ctx->blocksize = row.given;
    // Nobody answers: the send fails at its start, after the setting was taken.
    EXPECT_EQ(zmodemSendOver(r.ctx, r.link, "", "", 0), 1);
    EXPECT_EQ(r.ctx->blocksize, row.kept) << row.given;
  }
}

TEST(ZmodemEngine, RepeatedRequestsForOnePositionHalveTheBlock) {
  Receiver r;
  const std::string data = ftpeer::randomBytes(5000, 31);
  ftpeer::writeFile(r.dir / "five.bin", data);
  FTinitlist(r.ctx, (r.dir / "five.bin").c_str(), 2);
  r.ctx->baud = 115200;
  r.ctx->compressok = 0;
  ZScript s;
  // A receiver that takes everything streamed, then asks for position 0 again and again.
  unsigned char flags[4] = {0, 0, 0, zm::CANFDX | zm::CANOVIO | zm::CANFC32};
  {
    ScriptLink tmp;
    zm::Frame f(tmp);
    f.zputhexhdr(zm::ZRINIT, flags);
    r.link.feed(tmp.output);
  }
  for (int i = 0; i < 7; ++i) s.hex(zm::ZRPOS, 0);
  r.link.feed(s.bytes());
  zmodemSendOver(r.ctx, r.link, "", "", 0);
  // Read back what the sender put on the line: the lengths of its data subpackets.
  ScriptLink back;
  back.feed(r.link.output);
  zm::Frame rx(back);
  std::vector<int> lengths;
  unsigned char hdr[4], buf[1024];
  for (int n = 0; n < 100; ++n) {
    int t = rx.zreadhdr(hdr);
    if (t == zm::ZTIMEOUT) break;
    if (t != zm::ZDATA) continue;
    for (;;) {
      int d = rx.zreaddata(buf, sizeof buf);
      if (d < zm::GOTOR) break;
      if (rx.rxcount > 0) lengths.push_back(rx.rxcount);
      if (d == zm::GOTCRCE || d == zm::GOTCRCW) break;
    }
  }
  ASSERT_GE(lengths.size(), 7u);
  EXPECT_EQ(lengths.front(), 1024);
  EXPECT_EQ(lengths.back(), 512);
  // The block sent again and again is the first one, read once from the file.
  for (size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 1024) << i;
}

TEST(KermitEngine, SenderPacketsForFileContents) {
  struct Row {
    const char *what;
    std::string content;
    uint32_t flags;
    std::string types;      // the packet types we send, in order
    std::string data;       // the data field of the one 'D' packet, when there is one
    bool nakFirst = false;  // the peer first answers the Send-Init with a NAK for the next one
  } rows[] = {
      {"empty file", "", 0, "SFZB", ""},
      {"a NAK does not answer the Send-Init", "", 0, "SSFZB", "", true},
      {"eighth bit without its prefix", "\x81", 0, "SFDZB", "#\xC1"},
      {"control characters and the prefix", "a\r\n#", 0, "SFDZB", "a#M#J##"},
      {"non-image mode drops Ctrl-Z", std::string("x\x1Ay", 3), FTF_C, "SFDZB", "xy"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Receiver r;
    r.ctx->protocol = FT_KERMIT;
    r.ctx->rcvtimeout = 1;
    r.ctx->flags = row.flags;
    ftpeer::writeFile(r.dir / "f.txt", row.content);
    FTinitlist(r.ctx, (r.dir / "f.txt").c_str(), 2);
    if (row.nakFirst) r.link.feed(kpacket(1, 'N', ""));
    r.link.feed(kpacket(0, 'Y', "~* @-#Y1~"));
    for (int seq = 1; seq < 6; ++seq) r.link.feed(kpacket(seq, 'Y', ""));
    EXPECT_EQ(kermitSendOver(r.ctx, r.link), 0);
    ScriptLink back;
    back.feed(r.link.output);
    std::string types, data;
    kermit::Packet p;
    kermit::ReadInfo info;
    while (kermit::readPacket(back, 1, '\r', false, p, info) == kermit::ReadResult::Ok) {
      types += static_cast<char>(p.type);
      if (p.type == 'D') data.assign(p.data, p.data + p.length);
      if (p.type == 'F') {
        EXPECT_EQ(std::string(p.data, p.data + p.length), "F.TXT");
      }
    }
    EXPECT_EQ(types, row.types);
    EXPECT_EQ(data, row.data);
  }
}

TEST(ZmodemEngine, GetOverWwexocrcReceivesWhatTheHostSendsBack) {
  // The host takes the "xfer" command, turns round and sends a file, then reports the
  // command's status.
  Receiver r;
  r.ctx->protocol = FT_WWEXOCRC;
  r.link.keepOnPurge = true;
  unsigned char rinit[4] = {0, 0, 0x11, zm::CANFDX | zm::CANOVIO};
  ZScript s;
  {
    ScriptLink tmp;
    zm::Frame f(tmp);
    f.zputhexhdr(zm::ZRINIT, rinit);
    r.link.feed(tmp.output);
  }
  s.hex(zm::ZACK)
      .hex(zm::ZRQINIT)
      .file("remote.txt", "9 0 0 0 0 0")
      .bin(zm::ZDATA, 0)
      .data("from host", zm::ZCRCE)
      .hex(zm::ZEOF, 9)
      .hex(zm::ZFIN);
  r.link.feed(s.bytes());
  r.link.feed("OO");
  ZScript end;
  end.hex(zm::ZCOMPL, 0).hex(zm::ZFIN);
  r.link.feed(end.bytes());
  char cmd[] = "xfer remote.txt .";
  EXPECT_EQ(zmodemSendOver(r.ctx, r.link, cmd, nullptr, 1), 0);
  EXPECT_TRUE(ftpeer::sameContent(r.folder + "/remote.txt", "from host"));
  // The command went out, with its NUL.
  const std::string out(r.link.output.begin(), r.link.output.end());
  EXPECT_NE(out.find(std::string("xfer remote.txt .\0", 18)), std::string::npos);
}
