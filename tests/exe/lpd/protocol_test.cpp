// The request protocol over bytes in memory: command lines, every command's reply, and the
// receive-job subcommands that spool a job.
#include <gtest/gtest.h>

#include "exe/lpd/memstream.h"
#include "exe/lpd/protocol.h"
#include "lpd_fixture.h"

namespace {

using lpdtest::LpdFixture;
using lpdtest::readFile;
using lpdtest::writeFile;
namespace fs = std::filesystem;

// Drives the request handler with requests held as strings and compares its replies byte for byte.
// The first two tests take command lines and monitor lines alone; the others go through the
// fixture's request(), which ties the handler to a queue list, a monitor log, a subscription flag
// and a pretended amount of free disk space. Queues and waiting jobs are put in place first and
// then read by load(). Zero bytes in the replies are built with an explicit length, because a
// plain literal would end at the first of them.
TEST(CommandLines, NameAndOperandsAreCutAndTheLineIsConsumed) {
  struct Case {
    std::string input;
    int command;
    std::string queue, operands;
    size_t rest;  // bytes left after the line
  };
  const std::string n250(250, 'q');
  for (const Case &c : {
           Case{"\x03lp\nX", 3, "lp", "", 1},
           Case{"\x04lp root 7\nX", 4, "lp", "root 7", 1},
           Case{"\x04lp\troot\r\nX", 4, "lp", "root", 1},
           Case{std::string("\x02l\0p\n", 5), 2, "lp", "", 0},
           Case{"\x03" + n250 + " alice\n", 3, std::string(200, 'q'), "alice", 0},
           Case{"\x03" + n250 + "\nX", 3, std::string(200, 'q'), "", 1},
           Case{"\x05lp " + std::string(2000, 'o') + "\nX", 5, "lp", std::string(1024, 'o'), 1},
           Case{"\x03", 3, "", "", 0},
           Case{"", -1, "<none>", "", 0},
       }) {
    lpd::MemoryStream in(c.input);
    auto line = lpd::readCommandLine(in);
    EXPECT_EQ(line.command, c.command) << c.input.substr(0, 20);
    EXPECT_EQ(line.queue, c.queue) << c.input.substr(0, 20);
    EXPECT_EQ(line.operands, c.operands) << c.input.substr(0, 20);
    // For "\x03lp\nX" 4 of the 5 bytes are consumed, which leaves 1. Reading past the line feed
    // would swallow the start of the file subcommands that follow a receive-job line on the same
    // stream.
    EXPECT_EQ(c.input.size() - in.consumed(), c.rest) << c.input.substr(0, 20);
  }
}

TEST(MonitorLines, CodeQueueAndPeerWithinBounds) {
  EXPECT_EQ(lpd::monitorLine(1, "lp", "client:1021"), "\x01lp client:1021\n");
  std::string peer = lpd::peerText(std::string(80, 'h'), 65535);
  // The host is cut to 43 characters and the port is kept whole: 43 + 6 for ":65535" makes 49.
  EXPECT_EQ(peer.size(), 49u);
  EXPECT_EQ(peer.substr(43), ":65535");
}

class Protocol : public LpdFixture {
 protected:
  void load() { list_.loadPrintQueues(); }
  // Runs one request; returns the reply.
  std::string request(const std::string &bytes, bool local = true, lpd::RequestEnd *end = nullptr) {
    // The callbacks capture the fixture, so a test can change free_ between two requests and the
    // next one sees the new value. The monitor text adds up over all requests of a test.
    lpd::RequestContext ctx{list_, local, [this](const std::string &l) { monitor_ += l; },
                            [this] { subscribed_ = true; },
                            [this](const std::string &) { return free_; }};
    lpd::MemoryStream io(bytes);
    lpd::CommandLine line;
    auto e = lpd::handleRequest(io, ctx, "client:1021", line);
    if (end) *end = e;
    return io.output();
  }
  // Each file is a subcommand line with the byte count, the contents, and a closing NUL that the
  // count leaves out. For the control "Pa\n" that is "\x02", "3 cfA123client\n", the 3 bytes and
  // the NUL, 20 bytes in all.
  static std::string jobBytes(const std::string &control, const std::string &data, bool dataFirst = false) {
    std::string cf = "\x02" + std::to_string(control.size()) + " cfA123client\n" + control + std::string(1, '\0');
    std::string df = "\x03" + std::to_string(data.size()) + " dfA123client\n" + data + std::string(1, '\0');
    return dataFirst ? df + cf : cf + df;
  }
  lpd::QueueList list_;
  std::string monitor_;
  bool subscribed_ = false;
  // 2^40 bytes, so free space refuses nothing unless a test lowers it.
  long long free_ = 1ll << 40;
};

TEST_F(Protocol, ShortStateCountsTheJobs) {
  addQueue("lp", lpd::kEnable);
  writeFile(spoolFile("cfA000"), ">lp\nProot\n");
  writeFile(spoolFile("cfA001"), ">lp\nPbob\n");
  load();
  const std::string head = "                     Norvane LPD Service\nPrinter: 'lp' ";
  EXPECT_EQ(request("\x03lp\n"), std::string(1, '\0') + head + "2 jobs\n");
  EXPECT_EQ(request("\x03lp bob\n"), std::string(1, '\0') + head + "1 job\n");
  EXPECT_EQ(request("\x03lp nobody\n"), std::string(1, '\0') + head + "no printable jobs in queue\n");
  EXPECT_EQ(request("\x03nosuch\n"), std::string(1, '\0') + "Unknown printer 'nosuch'\n");
  // Each of the four requests is reported once and in order, the one for an unknown queue too.
  EXPECT_EQ(monitor_, "\x01lp client:1021\n\x01lp client:1021\n\x01lp client:1021\n\x01nosuch client:1021\n");
}

TEST_F(Protocol, LongStateAndExtendedStatusTables) {
  addQueue("lp", lpd::kEnable);
  // The P, C, N and D lines fill the Owner, Class, File and Time columns, and the job number 4
  // comes from the file name. No data file is written, hence the size 0 in the table.
  writeFile(spoolFile("cfA004"), ">lp\nProot\nCA\nNdoc.txt\nDnoon\n");
  load();
  const std::string table = "  Status: \nRank\tOwner\tClass\tJob\tFile\t\tSize\tTime\n1\troot\tA\t4\tdoc.txt\t0\tnoon\n\n";
  EXPECT_EQ(request("\x04lp\n"), std::string(1, '\0') + "\n                         Norvane LPD Server\nPrinter: lp\n" +
                                     "  Queue: 1 job in queue\n" + table);
  EXPECT_EQ(request("\x04lp bob\n"),
            std::string(1, '\0') + "\n                         Norvane LPD Server\nPrinter: lp\n" +
                "  Queue: no printable jobs in queue\n");
  // Command 9 prints the table head even when no job matches, where command 4 stops after the
  // queue line. The two also differ in their line ends and in the capital of "No", so their texts
  // can't be shared.
  EXPECT_EQ(request("\x09lp bob\n"),
            std::string(1, '\0') + "\r\n                     Norvane LPD Service\r\nPrinter: lp\n" +
                "  Queue: No printable jobs in queue\n  Status: \nRank\tOwner\tClass\tJob\tFile\t\tSize\tTime\n\n");
  EXPECT_EQ(request("\x04nosuch\n"), std::string(1, '\0') +
                                         "\n                         Norvane LPD Server\nError: Specified Printer "
                                         "'nosuch' does not exist\n");
}

TEST_F(Protocol, RemovalRepliesAndDeletesFiles) {
  addQueue("lp", lpd::kEnable);
  writeFile(spoolFile("cfA000"), ">lp\nProot\n");
  writeFile(spoolFile("dfA000"), "x");
  writeFile(spoolFile("cfA001"), ">lp\nPbob\n");
  load();
  // Two jobs are waiting, but the count is of those that match root: one. The number after
  // "dequeueing" is the job's number, not a count.
  EXPECT_EQ(request("\x05lp root\n"), std::string(1, '\0') + "\r\n                     Norvane LPD Service\r\n" +
                                          "Printer: lp\n  Queue: 1 job in queue\n  Actions Performed: \n" +
                                          "dequeueing 0\n");
  EXPECT_FALSE(fs::exists(spoolFile("cfA000")));
  EXPECT_FALSE(fs::exists(spoolFile("dfA000")));
  EXPECT_EQ(request("\x05nosuch root\n"), std::string("\0\x01", 2));
}

TEST_F(Protocol, UsersRemoveOnlyTheirOwnJobs) {
  addQueue("lp", lpd::kEnable);
  writeFile(spoolFile("cfA000"), ">lp\nProot\n");
  writeFile(spoolFile("cfA001"), ">lp\nPbob\n");
  writeFile(spoolFile("cfA002"), ">lp\nPcarol\n");
  load();
  // bob asks for his jobs and job 0: only his own goes, the count is of both.
  std::string reply = request("\x05lp bob 0\n", false);
  EXPECT_NE(reply.find("  Queue: 2 jobs in queue\n"), std::string::npos) << reply;
  // "Performed: \n" is 12 characters long, so the comparison covers the whole rest of the reply
  // and a second removed job would show.
  EXPECT_EQ(reply.substr(reply.find("Performed: \n") + 12), "dequeueing 1\n");
  // Root from another machine is a user like any other: his own job 0 goes, carol's 2 stays.
  reply = request("\x05lp root 2\n", false);
  EXPECT_EQ(reply.substr(reply.find("Performed: \n") + 12), "dequeueing 0\n");
  ASSERT_EQ(list_.findPrintQueue("lp")->jobs().size(), 1u);
  // Root on this machine removes any job.
  reply = request("\x05lp root 2\n", true);
  EXPECT_EQ(reply.substr(reply.find("Performed: \n") + 12), "dequeueing 2\n");
  EXPECT_TRUE(list_.findPrintQueue("lp")->jobs().empty());
}

TEST_F(Protocol, StartQueueLoadsKeysAddedSinceStart) {
  addQueue("lp", lpd::kEnable);
  load();
  const std::string head = "\r\n                     Norvane LPD Service\r\n";
  // The first byte acknowledges the command and the second is the result: 0 for a queue that runs,
  // 1 for an unknown one.
  EXPECT_EQ(request("\x01lp\n"), std::string(2, '\0') + head + "Queue 'lp' already running.\n");
  addQueue("later", lpd::kEnable);
  // There is no load() between adding the key and this request, so the command itself has to find
  // the new queue.
  EXPECT_EQ(request("\x01later\n"), std::string(2, '\0') + head + "Queue 'later' successfully started.\n");
  EXPECT_EQ(request("\x01nosuch\n"), std::string("\0\x01", 2) + head + "Unknown printer 'nosuch'\n");
  // A queue name longer than 200 characters is quoted as its first 200.
  EXPECT_NE(request("\x01" + std::string(250, 'z') + "\n").find("'" + std::string(200, 'z') + "'"), std::string::npos);
}

TEST_F(Protocol, AcknowledgementsOfOtherCommandsAndExtensions) {
  addQueue("lp", lpd::kEnable);
  load();
  for (std::string cmd : {std::string(1, '\0') + "lp\n", std::string("\xC8lp\n"), std::string("\x07lp\n")})
    EXPECT_EQ(request(cmd), std::string(1, '\0'));
  lpd::RequestEnd end;
  // The command code 0x0A is also the line feed character, so the first byte must be taken as a
  // code before a line end is looked for. A subscriber gets no acknowledgement byte, only an open
  // connection.
  EXPECT_EQ(request("\x0Amonitor\n", true, &end), "");
  EXPECT_TRUE(subscribed_);
  EXPECT_EQ(end, lpd::RequestEnd::KeepOpen);
  // The extensions are for this machine only.
  subscribed_ = false;
  EXPECT_EQ(request("\x0Amonitor\n", false, &end), "");
  EXPECT_FALSE(subscribed_);
  EXPECT_EQ(end, lpd::RequestEnd::Close);
  addQueue("lp", lpd::kEnable | lpd::kResume);
  // The reply is the same for a refused and an accepted reload; only the flags show the
  // difference. After the remote request they are still the loaded ones, although the registry
  // already holds kResume.
  EXPECT_EQ(request("\x0Bmonitor\n", false), std::string(1, '\0'));
  EXPECT_EQ(list_.findPrintQueue("lp")->settings().flags, lpd::kEnable);
  EXPECT_EQ(request("\x0Bmonitor\n", true), std::string(1, '\0'));
  EXPECT_EQ(list_.findPrintQueue("lp")->settings().flags, lpd::kEnable | lpd::kResume);
}

TEST_F(Protocol, JobIsSpooledUnderItsNumberWhateverTheClientCallsIt) {
  addQueue("lp", lpd::kEnable);
  load();
  const std::string control = "Hclient\n  Proot\n\nJreport\nNreport.txt\nldfA123client\n";
  std::string cf = "\x02" + std::to_string(control.size()) + " ../../../etc/cfA123client\n" + control + '\0';
  std::string df = "\x03" + std::to_string(5) + " /tmp/../../dfA123client\nhello" + '\0';
  std::string reply = request("\x02lp\n" + df + cf);  // data before control is fine
  // One byte for the command, then two for each file, one after its subcommand line and one after
  // its contents: 1 + 2 * 2 = 5.
  EXPECT_EQ(reply, std::string(5, '\0'));
  auto jobs = list_.findPrintQueue("lp")->jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].number, 0);
  EXPECT_EQ(jobs[0].P, "root");
  EXPECT_EQ(jobs[0].J, "report");
  EXPECT_EQ(jobs[0].size, 5u);
  // Leading blanks and blank lines are dropped from the spooled control file.
  EXPECT_EQ(readFile(spoolFile("cfA000")), ">lp\nHclient\nProot\nJreport\nNreport.txt\nldfA123client\n");
  EXPECT_EQ(readFile(spoolFile("dfA000")), "hello");
  // Just the control and data file of job 0: the paths in the client's names added no entry here.
  EXPECT_EQ(std::distance(fs::directory_iterator(spool_), fs::directory_iterator{}), 2);
}

TEST_F(Protocol, SeveralJobsOnOneConnection) {
  addQueue("lp", lpd::kEnable);
  load();
  std::string reply = request("\x02lp\n" + jobBytes("Pa\n", "one") + jobBytes("Pb\n", "two", true));
  // 1 for the command and 4 for each of the two jobs. The second job sends its data first, which
  // must not mix it up with the job before it.
  EXPECT_EQ(reply, std::string(9, '\0'));
  auto jobs = list_.findPrintQueue("lp")->jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].number, 1);
  EXPECT_EQ(readFile(spoolFile("dfA001")), "two");
}

TEST_F(Protocol, RefusedJobsLeaveNothingBehind) {
  addQueue("off", 0);
  addQueue("lp", lpd::kEnable);
  plat::HKEY k = nullptr;
  plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, std::string(lpd::kServiceKey) + "\\lp", 0, plat::KEY_ALL_ACCESS, &k);
  // The limit is 10 * 1024 = 10240 bytes. It has to be written before load(), which reads the
  // settings.
  setDword(k, "MinFree", 10);  // kilobytes
  plat::RegCloseKey(k);
  load();
  EXPECT_EQ(request("\x02off\n" + jobBytes("Pa\n", "x")), std::string("\0\x01", 2));
  EXPECT_EQ(request("\x02nosuch\n" + jobBytes("Pa\n", "x")), std::string("\0\x01", 2));
  // The data file would leave less than the minimum free: refused, the control file goes too.
  free_ = 10 * 1024 + 100;
  // With 10340 bytes free the 3 bytes of the control file fit. The 200 data bytes would leave
  // 10140, less than 10240, so the fourth answer is 2.
  EXPECT_EQ(request("\x02lp\n" + jobBytes("Pa\n", std::string(200, 'd'))), std::string("\0\0\0\x02", 4));
  // A connection that ends before the second file.
  free_ = 1ll << 40;
  // The first 20 bytes are exactly the control file with its NUL, so it is acknowledged in full
  // and the data file never starts.
  EXPECT_EQ(request("\x02lp\n" + jobBytes("Pa\n", "x").substr(0, 20)), std::string("\0\0\0", 3));
  // A data file cut short, and an abort.
  EXPECT_EQ(request("\x02lp\n\x03" "100 dfA1\nshort"), std::string("\0\0\x01", 3));
  EXPECT_EQ(request("\x02lp\n\x01\n"), std::string(3, '\0'));
  EXPECT_TRUE(list_.findPrintQueue("lp")->jobs().empty());
  // Looks at the folder and not only at the job list, since a control file left by any of the
  // broken requests would still lie there.
  EXPECT_EQ(std::distance(fs::directory_iterator(spool_), fs::directory_iterator{}), 0);
}

TEST_F(Protocol, SpoolFolderThatCannotBeWrittenRefusesTheFile) {
  addQueue("lp", lpd::kEnable, {}, (dir_ / "missing").string());
  load();
  // The queue accepts the job and the file's subcommand line; the 1 comes as the third answer, and
  // the data file behind it gets none.
  EXPECT_EQ(request("\x02lp\n" + jobBytes("Pa\n", "x")), std::string("\0\0\x01", 3));
  EXPECT_TRUE(list_.findPrintQueue("lp")->jobs().empty());
}

}  // namespace
