// Printing a spooled job: the data type of a data file, raw jobs passed to the printer unchanged
// (or as text lines with CR LF ends), and text jobs laid out by this service on the printer's
// pages with the queue's font, 1, 2 or 4 logical pages per sheet, borders and a banner page.
#pragma once

#include <cstdint>
#include <string>

#include "exe/lpd/spool.h"

namespace lpd {

enum DataType { kBinary = 0, kPostScript = 1, kText = 2, kDirect = 3 };

// 0 binary, 1 PostScript, 2 text; ForceBinary in `flags` gives 0.
int detectDataType(const std::string &path, uint32_t flags);
// The bytes of one raw block after the CR LF translation of raw jobs.
std::string translateLineEnds(const char *data, size_t len);
// 0 done (also when the data file is missing), -1 try again.
int printRawJob(PrintQueue &q, const std::string &path, const SpoolJob &job, int type);
// 0 done, -1 try again, -5 no memory for the line buffer.
int printTextJob(PrintQueue &q, const std::string &path, const SpoolJob &job);

// The rows of a text in block letters: 12 rows of at most 8 glyphs, 7 columns and 2 blanks apart.
std::vector<std::string> blockLetters(const std::string &text);

}  // namespace lpd
