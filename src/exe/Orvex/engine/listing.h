// Directory-listing lines of the server families, turned into file information records. Lines
// in the UNIX long-listing layout are parsed by NqFileInfo::ParseUnixLine; the normalisers
// rewrite the other layouts into such a line, or fill the record straight away. A line a routine
// does not recognise leaves the record as it was built.
#pragma once

#include <string>
#include <string_view>

#include "nqtypes.h"

// FTP server families (from the SYST reply).
enum FtpSystemType {
  kSysUnknown = 0, kSysWindows = 1, kSysUnix = 2, kSysVms = 3, kSysChamelion = 4, kSysMacOs = 5,
  kSysNetWare = 6, kSysVmCms = 7, kSysMvs = 8, kSys4690 = 9, kSysOs360 = 10, kSysOs400 = 11, kSysZos = 12
};

void normaliseWindowsListing(NqFileInfo &info, std::string_view line);
void normaliseChamelionListing(NqFileInfo &info, std::string_view line);
void normaliseMacOsListing(NqFileInfo &info, std::string_view line);
void normaliseNetWareListing(NqFileInfo &info, std::string_view line);
void normaliseVmCmsListing(NqFileInfo &info, std::string_view line);
void normaliseMvsListing(NqFileInfo &info, std::string_view line);
void normaliseOs400Listing(NqFileInfo &info, std::string_view line);
void normaliseVmsListing(NqFileInfo &info, std::string_view line);

// The month number of an English month abbreviation (first three letters, any case), or 0.
int monthNumber(std::string_view word);

// Parses one listing line of a server of the given family into a fresh record: kind 0 when the
// line starts with a digit, else 1 (2 for the IBM families), the template text handed over, then
// the family's routine.
NqFileInfo parseListingLine(int systemType, std::string_view line, std::string_view templateText);
