// The helpers the FTP and SFTP workers share to walk and compare trees.
#include <gtest/gtest.h>

#include "transfercheck.h"

namespace {

TEST(TransferCheck, SafeRelativeKeepsEveryComponentBelowTheTarget) {
  // An empty want means the entry is refused: it lies outside the listed folder, is that folder
  // itself, or has an empty, "." or ".." component. "/public/x" shows that "/pub" must match as a
  // whole component.
  struct Case {
    std::wstring entry, listed;
    bool replace;
    std::string want;
  } cases[] = {
      {L"/pub/a.txt", L"/pub", true, "a.txt"},
      {L"/pub/sub/b.txt", L"/pub/", true, "sub/b.txt"},
      {L"/pub/a:b?c", L"/pub", true, "a_b_c"},
      {L"/pub/a:b?c", L"/pub", false, "a:b?c"},
      {L"/pub/../up", L"/pub", true, ""},
      {L"/pub/sub/../../up", L"/pub", true, ""},
      {L"/pub/./x", L"/pub", true, ""},
      {L"/pub//x", L"/pub", true, ""},
      {L"/pub/x/", L"/pub", true, ""},
      {L"/pub", L"/pub", true, ""},
      {L"/public/x", L"/pub", true, ""},
      {L"C:\\dir/x", L"C:\\dir", true, "x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(narrow(c.entry));
    EXPECT_EQ(nqxfer::safeRelative(c.entry, c.listed, c.replace), c.want);
  }
}

TEST(TransferCheck, StampsCompareDateThenTime) {
  NqFileInfo info(NqFileInfo::kUnix);
  info.modDate = "03152024";
  info.modTime = "101500";
  long long d = 0, t = 0;
  nqxfer::remoteStamp(info, d, t);
  // The text is month, day, year, and is reordered to year, month, day so that plain number
  // comparison follows the calendar.
  EXPECT_EQ(d, 20240315);
  EXPECT_EQ(t, 101500);
  info.modDate = "2024";
  nqxfer::remoteStamp(info, d, t);
  // A date that is too short gives 0 and not a partly read number.
  EXPECT_EQ(d, 0);
  EXPECT_TRUE(nqxfer::notEarlier(20240315, 101500, 20240315, 101500));
  // A later date wins whatever the times are; the time decides only on equal dates.
  EXPECT_TRUE(nqxfer::notEarlier(20240316, 0, 20240315, 235959));
  EXPECT_FALSE(nqxfer::notEarlier(20240315, 101459, 20240315, 101500));
  std::vector<NqFileInfo> list(2, NqFileInfo(NqFileInfo::kUnix));
  list[0].name = L"/a";
  list[1].name = L"/b";
  // The result points into the list itself, so it is valid only while the list is not changed.
  EXPECT_EQ(nqxfer::findEntry(list, L"/b"), &list[1]);
  EXPECT_EQ(nqxfer::findEntry(list, L"/c"), nullptr);
}

}  // namespace
