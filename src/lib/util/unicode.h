// The process-wide Unicode and double-byte tables: Unicode <-> WCS and Unicode <-> GB2312,
// Shift-JIS and Big5, loaded from the ".uni" sections of a code-page table file and loaded again
// only when the file's path or modification time changes. Look the tables up through the
// accessors each time: a reload replaces them.
#pragma once

#include <string>

#include "util/codepage.h"

// Entries of the WCS -> Unicode table (WCS codes 0-1279).
constexpr int WCS_UNICODE_COUNT = 1280;

// 0 loaded or already current; -1 when the file cannot be examined or the first two tables cannot
// be had (the previous set is released then).
int LoadUnicodeWCSTables(const char *path);
int LoadUnicodeWCSTablesStd(const std::string &path);
bool IsUnicodeWCSLoaded();
void FreeUnicodeWCSTables();

WCSCode *GetUnicodeToWCSTable();
WCSCode *GetWCSToUnicodeTable();
WORD *GetUnicodeToGB2312Table();
WORD *GetGB2312ToUnicodeTable();
WORD *GetUnicodeToSJISTable();
WORD *GetSJISToUnicodeTable();
WORD *GetUnicodeToBig5Table();
WORD *GetBig5ToUnicodeTable();

// Whether the pointer is one of the set's tables (FreeCodePage leaves those alone).
bool IsUnicodeWCSTable(const void *table);
