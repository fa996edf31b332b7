// Queues and spooled jobs: settings read from the registry, control-file fields, the job
// selectors of status and removal requests, job numbers, and the restore at start.
#include <gtest/gtest.h>
#include <unistd.h>

#include "exe/lpd/spool.h"
#include "lpd_fixture.h"

namespace {

using lpdtest::LpdFixture;
using lpdtest::readFile;
using lpdtest::writeFile;

// Exercises the spool code at two levels: parsing and matching functions called directly on
// strings and plain structs, and QueueList with its PrintQueue objects working on real registry
// keys and spool files. The queue tests write keys and control files first and then call
// loadPrintQueues, which builds the queues and takes over the waiting jobs, so whatever should be
// found must exist before that call. Results are checked in the returned objects and in the files
// left in the spool folder. The last tests cover the policy that decides which peer address and
// port is served.
TEST(ControlFields, LettersFillTheirFieldsCutToWidth) {
  lpd::SpoolJob j;
  lpd::applyControlLine(j, "Proot");
  lpd::applyControlLine(j, "Hclient.example");
  lpd::applyControlLine(j, "J" + std::string(150, 'j'));
  lpd::applyControlLine(j, "Q" + std::string(60, 'q'));
  lpd::applyControlLine(j, "P" + std::string(40, 'p'));  // later lines replace earlier ones
  lpd::applyControlLine(j, "ldfA001host");               // other letters only stay in the file
  // An empty line has no leading letter to choose a field by; it must be accepted and change
  // nothing.
  lpd::applyControlLine(j, "");
  EXPECT_EQ(j.P, std::string(32, 'p'));
  EXPECT_EQ(j.H, "client.example");
  EXPECT_EQ(j.J, std::string(100, 'j'));
  EXPECT_EQ(j.Q, std::string(32, 'q'));
  EXPECT_TRUE(j.N.empty());
}

TEST(JobSelectors, UserHostAFieldOrNumberIgnoringCase) {
  lpd::SpoolJob a, b, c, d;
  a.number = 7, a.P = "alice", a.H = "h1";
  b.number = 8, b.P = "ROOT", b.H = "h2";
  c.number = 9, c.P = "carol", c.H = "h3", c.A = "root";
  d.number = 10, d.P = "", d.H = "h4";
  struct Case {
    const char *operands;
    bool a, b, c, d;
  };
  // Selectors are alternatives, so one match is enough. "root 7" takes a by its number, b by its
  // user and c by its A field, while d matches neither. Numbers compare as text: "007" does not
  // pick job 7. An empty operand string picks every job, and a double blank between items adds no
  // empty item, or d with its empty user would be picked.
  for (Case k : {Case{"", true, true, true, true}, Case{"root 7", true, true, true, false},
                 Case{"root  7", true, true, true, false}, Case{"H3", false, false, true, false},
                 Case{"007", false, false, false, false}, Case{"10", false, false, false, true},
                 // a leading blank is an empty item: it picks the jobs with an empty field (every
                 // job here has an empty A, or user)
                 Case{" nobody", true, true, false, true}}) {
    auto items = lpd::splitSelectors(k.operands);
    EXPECT_EQ(lpd::jobSelected(a, items), k.a) << k.operands;
    EXPECT_EQ(lpd::jobSelected(b, items), k.b) << k.operands;
    EXPECT_EQ(lpd::jobSelected(c, items), k.c) << k.operands;
    EXPECT_EQ(lpd::jobSelected(d, items), k.d) << k.operands;
  }
}

TEST(SpooledControl, OwnQueueRestoredOtherQueueLeft) {
  // The first line names the owning queue and is compared ignoring case, so ">lp" fits "LP". The
  // blanks and the carriage return after "root" are stripped.
  auto job = lpd::parseSpooledControl(">lp\nProot  \r\nHhost\nJjob name\n", 4, "LP");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->number, 4);
  EXPECT_EQ(job->P, "root");
  EXPECT_EQ(job->J, "job name");
  EXPECT_FALSE(lpd::parseSpooledControl(">other\nProot\n", 4, "lp"));
  // A line longer than a control line is read on its first 1024 characters.
  auto longLine = lpd::parseSpooledControl(">lp\nN" + std::string(3000, 'n') + "\nPu\n", 1, "lp");
  ASSERT_TRUE(longLine);
  // Of the characters read, the N field keeps 132. P being "u" shows that the rest of the long
  // line is skipped and parsing resumes at the next real line.
  EXPECT_EQ(longLine->N, std::string(132, 'n'));
  EXPECT_EQ(longLine->P, "u");
}

class Queues : public LpdFixture {};

TEST_F(Queues, SettingsFlagsAndPagesCodeFromTheRegistry) {
  // One registry number carries both the flags and the pages code: 3 shifted left by 11 comes back
  // as pagesCode 3 and is absent from flags. The high 16 bits are set to check that unknown bits
  // are dropped.
  addQueue("lp", lpd::kEnable | lpd::kBanner | (3u << 11) | 0xFFFF0000u, "zraw");
  plat::HKEY k = nullptr;
  plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, std::string(lpd::kServiceKey) + "\\lp", 0, plat::KEY_ALL_ACCESS, &k);
  setString(k, "FontName", std::string(200, 'f'));  // too long for its buffer: ignored
  setString(k, "RemoteHost", "10.0.0.1");
  setDword(k, "MinFree", 100000);
  // Only the low byte is kept, so 0x1234 is read as 0x34.
  setDword(k, "LoggingLevel", 0x1234);
  plat::RegCloseKey(k);
  lpd::QueueSettings s;
  // The preset tells an ignored value from a cleared one: the 200-character name must leave this
  // text untouched.
  s.fontName = "kept";
  k = lpd::openQueueKey("LP");  // sub-keys are found regardless of case
  ASSERT_NE(k, nullptr);
  lpd::readQueueSettings(k, s);
  plat::RegCloseKey(k);
  EXPECT_EQ(s.flags, lpd::kEnable | lpd::kBanner);
  EXPECT_EQ(s.pagesCode, 3);
  EXPECT_EQ(s.fontName, "kept");
  EXPECT_EQ(s.localPrinter, "zraw");
  EXPECT_EQ(s.remoteHost, "10.0.0.1");
  EXPECT_EQ(s.minFree, 100000u);
  EXPECT_EQ(s.loggingLevel, 0x34);
  EXPECT_EQ(s.spoolDirectory, spool_);
}

TEST_F(Queues, HandMadeKeyGivesAQueueThatNeitherAcceptsNorPrints) {
  plat::HKEY k = nullptr;
  // The key gets no values at all, so every setting checked below is a default. The key alone is
  // enough for the queue to be listed.
  plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, std::string(lpd::kServiceKey) + "\\bare", plat::KEY_ALL_ACCESS, &k);
  plat::RegCloseKey(k);
  lpd::QueueList list;
  list.loadPrintQueues();
  lpd::PrintQueue *q = list.findPrintQueue("bare");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(list.findPrintQueue("BARE"), nullptr);  // names on the wire compare exactly
  EXPECT_EQ(q->settings().flags, 0u);
  EXPECT_EQ(q->settings().pagesCode, 0);
  EXPECT_EQ(q->settings().spoolDirectory, plat::tempDir());
}

TEST_F(Queues, JobNumbersStartAtZeroAndAreReused) {
  addQueue("lp", lpd::kEnable);
  lpd::QueueList list;
  list.loadPrintQueues();
  lpd::PrintQueue *q = list.findPrintQueue("lp");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->newSpoolJob(), 0);
  EXPECT_EQ(q->newSpoolJob(), 1);
  // The control file exists as soon as the number is given out, and already holds the queue line
  // that a later restore checks. That file is what reserves the number: once it is unlinked, 0 is
  // free again although 1 is still in use.
  EXPECT_EQ(readFile(spoolFile("cfA000")), ">lp\n");
  ::unlink(spoolFile("cfA000").c_str());
  EXPECT_EQ(q->newSpoolJob(), 0);
}

TEST_F(Queues, EveryNumberTakenGivesNoJobInsteadOfLooping) {
  addQueue("lp", lpd::kEnable);
  // The loop includes kMaxJobNumber itself, so no number is left. The files name queue "x": they
  // are not jobs of lp, yet they still occupy their numbers.
  for (int n = 0; n <= lpd::kMaxJobNumber; ++n) writeFile(lpd::controlPath(spool_, n), ">x\n");
  lpd::QueueList list;
  list.loadPrintQueues();
  EXPECT_EQ(list.findPrintQueue("lp")->newSpoolJob(), -1);
}

TEST_F(Queues, LinkPlantedUnderAJobNameIsNeverFollowed) {
  addQueue("lp", lpd::kEnable);
  std::string target = (dir_ / "victim").string();
  writeFile(target, "precious");
  ASSERT_EQ(::symlink(target.c_str(), spoolFile("cfA000").c_str()), 0);
  lpd::QueueList list;
  list.loadPrintQueues();
  lpd::PrintQueue *q = list.findPrintQueue("lp");
  // The link is not taken for a control file of ours, and the number it holds is skipped.
  EXPECT_TRUE(q->jobs().empty());
  EXPECT_EQ(q->newSpoolJob(), 1);
  // Had the control file been opened through the link, the target would now hold the queue line.
  EXPECT_EQ(readFile(target), "precious");
}

TEST_F(Queues, RestoreTakesOwnControlFilesOnly) {
  addQueue("lp", lpd::kEnable);
  // Job 3 is written before job 1 so that the check below proves the jobs are ordered by number,
  // not by creation.
  writeFile(spoolFile("cfA003"), ">lp\nPalice\nJfirst\n");
  writeFile(spoolFile("cfA001"), ">LP\nPbob\n");
  writeFile(spoolFile("cfA002"), ">other\nPcarol\n");
  writeFile(spoolFile("cfA591vm"), "Hvm\nPmallory\n");  // another daemon's name form
  // Two digits instead of three: the name does not fit the control-file pattern, although the
  // content names the right queue.
  writeFile(spoolFile("cfA12"), ">lp\nPshort\n");
  lpd::QueueList list;
  list.loadPrintQueues();
  auto jobs = list.findPrintQueue("lp")->jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].number, 1);
  EXPECT_EQ(jobs[0].P, "bob");
  EXPECT_EQ(jobs[1].number, 3);
  EXPECT_EQ(jobs[1].J, "first");
  // There is no dfA003 beside the control file; the job is still restored, with size 0.
  EXPECT_EQ(jobs[1].size, 0u);
}

TEST_F(Queues, StatusAndRemovalActOnTheSelectedJobs) {
  addQueue("lp", lpd::kEnable);
  writeFile(spoolFile("cfA000"), ">lp\nProot\nNa.txt\nCA\nDtoday\n");
  writeFile(spoolFile("dfA000"), "data");
  writeFile(spoolFile("cfA001"), ">lp\nPbob\nNb.txt\n");
  writeFile(spoolFile("cfA007"), ">lp\nPcarol\nNc.txt\n");
  lpd::QueueList list;
  list.loadPrintQueues();
  lpd::PrintQueue *q = list.findPrintQueue("lp");
  EXPECT_EQ(q->countJobs("root 7"), 2);
  std::string table;
  q->getQueueStatus(table, 10240, "root 7");
  // The first column counts the listed jobs, not the places in the queue: carol is third in the
  // queue but second here. User, C, job number, N, a size and D follow, and missing fields stay
  // empty between their tabs.
  EXPECT_EQ(table, "1\troot\tA\t0\ta.txt\t0\ttoday\n2\tcarol\t\t7\tc.txt\t0\t\n");
  std::string cut;
  // The first line takes 25 characters and bob's would add 18, which passes the limit of 30, so
  // the table ends after a whole line.
  q->getQueueStatus(cut, 30, "");  // a line that does not fit is left out
  EXPECT_EQ(cut, "1\troot\tA\t0\ta.txt\t0\ttoday\n");
  std::string removed;
  q->removeJobs(removed, 1000, "root");
  EXPECT_EQ(removed, "dequeueing 0\n");
  EXPECT_FALSE(lpdtest::fs::exists(spoolFile("cfA000")));
  EXPECT_FALSE(lpdtest::fs::exists(spoolFile("dfA000")));
  EXPECT_EQ(q->countJobs(""), 2);
}

TEST_F(Queues, FinishedJobIsFoundByIdentityNotByPlace) {
  addQueue("lp", lpd::kEnable | lpd::kResume);
  writeFile(spoolFile("cfA000"), ">lp\nPa\n");
  writeFile(spoolFile("cfA001"), ">lp\nPb\n");
  lpd::QueueList list;
  list.loadPrintQueues();
  lpd::PrintQueue *q = list.findPrintQueue("lp");
  q->stopPrinting();  // this test plays the print thread
  auto first = q->nextJob();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->number, 0);
  // While job 0 prints, a removal request takes it: finishing it must not remove job 1.
  std::string out;
  q->removeJobs(out, 1000, "0");
  // The job is no longer in the list. Had finishJob simply dropped the front entry, job 1 and its
  // control file would be lost here.
  q->finishJob(*first, 0);
  ASSERT_EQ(q->jobs().size(), 1u);
  EXPECT_EQ(q->jobs()[0].number, 1);
  EXPECT_TRUE(lpdtest::fs::exists(spoolFile("cfA001")));
  // A failed job goes behind the others and waits for its retry time.
  auto second = q->nextJob();
  ASSERT_TRUE(second);
  // A result of 0 ends a job, while -1 keeps it with a retry time in the future. As it is the only
  // job left, nextJob then has nothing to give.
  q->finishJob(*second, -1);
  EXPECT_GT(q->jobs()[0].retry, lpd::nowSeconds());
  EXPECT_FALSE(q->nextJob());
}

TEST_F(Queues, ReloadUpdatesSettingsAndAddsNewKeys) {
  addQueue("lp", lpd::kEnable);
  lpd::QueueList list;
  list.loadPrintQueues();
  addQueue("lp", lpd::kEnable | lpd::kResume);
  addQueue("second", lpd::kEnable);
  list.reloadPrintQueues();
  EXPECT_EQ(list.findPrintQueue("lp")->settings().flags, lpd::kEnable | lpd::kResume);
  EXPECT_NE(list.findPrintQueue("second"), nullptr);
  plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, std::string(lpd::kServiceKey) + "\\second");
  list.reloadPrintQueues();
  EXPECT_NE(list.findPrintQueue("second"), nullptr);  // kept until the service restarts
}

TEST(AllowedHosts, ListsRangesAndRefusesMalformedItems) {
  lpd::PeerPolicy p;
  ASSERT_TRUE(lpd::parseAllowedHosts("10.1.2.3, 192.168.0.0/16 127.0.0.1", p));
  EXPECT_TRUE(p.allows(0x0A010203, 5000));
  EXPECT_TRUE(p.allows(0xC0A80505, 5000));
  EXPECT_FALSE(p.allows(0x0A010204, 5000));
  EXPECT_TRUE(p.allows(0x7F000001, 5000));
  // The port rule comes on top of the address list: a listed address is now refused from port 5000
  // and served from 721.
  p.reservedPortOnly = true;
  EXPECT_FALSE(p.allows(0x7F000001, 5000));
  EXPECT_TRUE(p.allows(0x7F000001, 721));
  for (const char *bad : {"10.1.2", "10.1.2.3/33", "host.example", "1.2.3.4/", "1.2.3.4/x"}) {
    lpd::PeerPolicy q;
    EXPECT_FALSE(lpd::parseAllowedHosts(bad, q)) << bad;
    // One bad item fails the whole parse and leaves the list empty, so a caller never gets half a
    // list.
    EXPECT_TRUE(q.allowed.empty()) << bad;
  }
  lpd::PeerPolicy every;
  ASSERT_TRUE(lpd::parseAllowedHosts("*", every));
  EXPECT_TRUE(every.allows(0x08080808, 40000));
}

class Policy : public LpdFixture {};

TEST_F(Policy, WithoutAllowedHostsOnlyThisMachineIsServed) {
  lpd::PeerPolicy p = lpd::readPeerPolicy();
  EXPECT_EQ(p.port, 515);
  EXPECT_TRUE(p.allows(0x7F000001, 40000));
  EXPECT_FALSE(p.allows(0x0A000001, 721));
  setServiceText("AllowedHosts", "10.0.0.0/8 nonsense");
  setServiceValue("Port", 41515);
  p = lpd::readPeerPolicy();
  EXPECT_EQ(p.port, 41515);
  EXPECT_FALSE(p.allows(0x0A000001, 721));  // a malformed list lets nobody in
  EXPECT_FALSE(p.allows(0x7F000001, 721));
}

}  // namespace
