// The ZMODEM engine against lrzsz over a pty pair: batches both ways, with and without escaping
// of every control character; files compared whole.
#include "zmodem_peer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ft/zmodem.h"

using ftpeer::Rig;

namespace {

// The tests run our engine in the test's own thread while rz or sz works as a child process on the
// other pty end. Input files are written first, the peer is started next, and only then is the
// blocking engine call made. Afterwards the peer's exit is awaited, and the files are compared
// last. The table drives one send test and one receive test, with a new Rig for each case, so
// folders, context and file count start afresh.
struct ZmodemPeerCase {
  const char *name;
  bool escctl;         // our EscControl
  const char *szOpts;  // options of the peer sender
};

const ZmodemPeerCase kCases[] = {
    {"plain", false, "-b -q"},
    {"escape-controls", true, "-b -e -q"},
};

}  // namespace

TEST(ZmodemPeer, BatchSentToRzArrivesWhole) {
  if (!ftpeer::haveLrzsz()) GTEST_SKIP() << "peer program not installed";
  for (const ZmodemPeerCase &c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.ready);
    // The small text carries bytes with a meaning on the line: CAN (ZMODEM's own escape byte),
    // XON, XOFF, and the asterisk that opens a header. They must arrive as data whether or not all
    // control characters are escaped.
    const std::string big = ftpeer::randomBytes(40000, 1), small = "short text\r\n\x18\x11\x13*\x7f\xff";
    ftpeer::writeFile(rig.ours + "/big.bin", big);
    ftpeer::writeFile(rig.ours + "/small.txt", small);
    ftpeer::writeFile(rig.ours + "/empty.dat", "");
    ASSERT_TRUE(rig.startLrzsz("rz -b -q"));
    rig.ctx->protocol = FT_ZMODEM;
    rig.ctx->escctl = c.escctl;
    rig.sendList(rig.ours + "/big.bin " + rig.ours + "/small.txt " + rig.ours + "/empty.dat");
    char first[] = "", second[] = "";
    EXPECT_EQ(ZmodemSendFiles(rig.ctx, first, second, 0x2000), 0);
    EXPECT_EQ(rig.ctx->nfiles, 3);
    // rz may still be writing when our side returns, so its exit comes before the comparisons.
    EXPECT_EQ(rig.peerProc.wait(60000), 0) << rig.peerLog();
    EXPECT_TRUE(ftpeer::sameContent(rig.theirs + "/big.bin", big));
    EXPECT_TRUE(ftpeer::sameContent(rig.theirs + "/small.txt", small));
    // With no bytes to compare, the file's existence is what shows that it was transferred.
    EXPECT_EQ(access((rig.theirs + "/empty.dat").c_str(), F_OK), 0);
  }
}

TEST(ZmodemPeer, BatchFromSzArrivesWhole) {
  if (!ftpeer::haveLrzsz()) GTEST_SKIP() << "peer program not installed";
  for (const ZmodemPeerCase &c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.ready);
    // 1025 bytes is one more than a 1024-byte subpacket holds, so the second file leaves a short
    // tail.
    const std::string one = ftpeer::randomBytes(30000, 2), two = ftpeer::randomBytes(1025, 3);
    ftpeer::writeFile(rig.theirs + "/one.bin", one);
    ftpeer::writeFile(rig.theirs + "/Two.Bin", two);
    rig.ctx->protocol = FT_ZMODEM;
    rig.ctx->escctl = c.escctl;
    rig.receiveInto(rig.ours);
    // The names are relative because the peer runs in folder b. The mixed case of Two.Bin must
    // survive, as it is looked up below by the same spelling.
    ASSERT_TRUE(rig.startLrzsz(std::string("sz ") + c.szOpts + " one.bin Two.Bin"));
    char first[] = "", second[] = "";
    EXPECT_EQ(ZmodemRecv(rig.ctx, first, second, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(rig.ctx->nfiles, 2);
    EXPECT_EQ(rig.peerProc.wait(60000), 0) << rig.peerLog();
    EXPECT_TRUE(ftpeer::sameContent(rig.ours + "/one.bin", one));
    EXPECT_TRUE(ftpeer::sameContent(rig.ours + "/Two.Bin", two));
  }
}

TEST(ZmodemPeer, MissingFileIsReportedAndTheRestIsSent) {
  if (!ftpeer::haveLrzsz()) GTEST_SKIP() << "peer program not installed";
  Rig rig;
  ASSERT_TRUE(rig.ready);
  const std::string data = ftpeer::randomBytes(5000, 4);
  ftpeer::writeFile(rig.ours + "/here.bin", data);
  ASSERT_TRUE(rig.startLrzsz("rz -b -q"));
  rig.ctx->protocol = FT_ZMODEM;
  rig.sendList(rig.ours + "/absent.bin " + rig.ours + "/here.bin");
  char first[] = "", second[] = "";
  EXPECT_EQ(ZmodemSendFiles(rig.ctx, first, second, 0), 0);
  // Two names were listed but only the file that could be opened counts, and the send as a whole
  // still answers 0.
  EXPECT_EQ(rig.ctx->nfiles, 1);
  EXPECT_EQ(rig.peerProc.wait(60000), 0) << rig.peerLog();
  EXPECT_TRUE(ftpeer::sameContent(rig.theirs + "/here.bin", data));
}

TEST(ZmodemPeer, NewFilesTakeTheSendersPermissionBitsOnly) {
  // sz gives each file's mode in the file information. A new file takes its permission bits
  // under our umask, never set-id bits or more than the umask lets through, and stays readable
  // and writable for its owner; a file that was already here keeps its own mode.
  if (!ftpeer::haveLrzsz()) GTEST_SKIP() << "peer program not installed";
  struct UmaskScope {
    // The mask belongs to the whole process. The destructor puts it back even when an ASSERT
    // leaves the test early.
    mode_t old = ::umask(022);
    ~UmaskScope() { ::umask(old); }
  } umaskScope;
  struct File {
    const char *name;
    mode_t sent;
    mode_t expected;
    bool existing;  // a file of that name is here already, with mode 0640
  };
  // With umask 022, 04777 becomes 04755 and loses its set-id bit, giving 0755; 0400 gains owner
  // write, giving 0600.
  const File files[] = {
      {"script.sh", 0750, 0750, false},
      {"setuid.bin", 04777, 0755, false},
      {"readonly.txt", 0400, 0600, false},
      {"kept.txt", 0755, 0640, true},
  };
  Rig rig;
  ASSERT_TRUE(rig.ready);
  std::string names;
  for (const File &f : files) {
    const std::string theirs = rig.theirs + "/" + f.name, ours = rig.ours + "/" + f.name;
    ftpeer::writeFile(theirs, std::string("content of ") + f.name);
    // The mode is set after the content, since 0400 would stop an ordinary user from opening the
    // file to write. chmod ignores the umask, so the mode sent is exact.
    ASSERT_EQ(::chmod(theirs.c_str(), f.sent), 0);
    if (f.existing) {
      ftpeer::writeFile(ours, "old");
      ASSERT_EQ(::chmod(ours.c_str(), 0640), 0);
    }
    names += std::string(" ") + f.name;
  }
  rig.ctx->protocol = FT_ZMODEM;
  rig.receiveInto(rig.ours);
  ASSERT_TRUE(rig.startLrzsz("sz -b -q" + names));
  char first[] = "", second[] = "";
  EXPECT_EQ(ZmodemRecv(rig.ctx, first, second, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(rig.peerProc.wait(60000), 0) << rig.peerLog();
  for (const File &f : files) {
    SCOPED_TRACE(f.name);
    struct stat st {};
    ASSERT_EQ(::stat((rig.ours + "/" + f.name).c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so a set-id bit let
    // through would fail here.
    EXPECT_EQ(st.st_mode & 07777, f.expected) << std::oct << (st.st_mode & 07777);
    EXPECT_TRUE(ftpeer::sameContent(rig.ours + "/" + f.name, std::string("content of ") + f.name));
  }
}
