// Code-page tables between host bytes, keyboard and font bytes, Unicode and the product character
// set WCS. A table is one section of a table file (codepage.dat): "<name>.cpi" input tables,
// "<name>.cpo" output tables, "<name>.uni" Unicode tables and "<name>.unf" glyph tables. Every load
// that cannot read its section gives the built-in default of its type, so an emulator always has
// complete tables.
#pragma once

#include "platform/types.h"

// A code of the product character set: 512-767 the PC character set in PC order (512 plus the PC
// code), 768-1119 further Latin-1 letters and signs, DEC graphics and terminal symbols.
typedef WORD WCSCode;

constexpr int WCS_FIRST = 512;
constexpr int WCS_LAST = 1119;
constexpr int WCS_COUNT = 608;

// Table types.
constexpr int CP_INPUT = 0;   // 256 x WCSCode: host byte -> WCS
constexpr int CP_OUTPUT = 1;  // 608 x BYTE: WCS - 512 -> host or font byte
constexpr int CP_INPUT_VT200_GRAPHICS = 2;
constexpr int CP_INPUT_VT200_MULTINATIONAL = 3;
constexpr int CP_INPUT_VT100_GRAPHICS = 4;
constexpr int CP_UNICODE = 8;  // 65536 x WCSCode: code point -> WCS (or another 16-bit code)
constexpr int CP_GLYPH = 16;   // 256 glyphs x 32 bytes: 16 x 16 one-bit glyphs

constexpr int CP_INPUT_SIZE = 256 * 2;
constexpr int CP_OUTPUT_SIZE = WCS_COUNT;
constexpr int CP_UNICODE_SIZE = 65536 * 2;
constexpr int CP_GLYPH_SIZE = 256 * 32;

// Result of ReadCodePageSection when the table file does not exist (message 1384 "File not
// found: %s").
constexpr int CP_FILE_NOT_FOUND = 1384;

// A loaded table is a block of the type's size: WCSCode[256], BYTE[608], WCSCode[65536] or
// BYTE[256][32]. The caller owns it and frees it with FreeCodePage.
typedef void CodePageTable;

// Loads the table of the type from the section (the type's suffix is added when the name has no
// extension); the built-in default when the file name is empty or the read fails. Null only for an
// unknown type or no memory.
CodePageTable *LoadCodePage(int type, const char *file, const char *section);
// 0 read, 3 the section read failed, 4 a read type other than 0, 1, 8, 16.
int ReadCodePage(int readType, const char *file, const char *section, CodePageTable *table);
// 0 read, CP_FILE_NOT_FOUND, or 1 when the section is empty or missing. The table is pre-filled
// (ClearCodePage) before the entries are applied.
int ReadCodePageSection(const char *file, const char *section, CodePageTable *table, int readType);

// Per-entry readers (key and value texts of one entry line).
void ReadWCS_InputEntry(const char *key, const char *value, void *table);
void ReadWCS_OutputEntry(const char *key, const char *value, void *table);
void ReadWCS_UNICODEScheme(const char *key, const char *value, void *table);
void ReadWCS_FontEntry(const char *key, const char *value, void *table);

// Decimal digits; an x or X switches to hexadecimal for the digits that follow; a hexadecimal
// letter in decimal mode makes the number 0; the number ends at any other character.
unsigned ParseTableNumber(const char *text);

// Pre-fill: input 0xFFFF, output 0xFF, Unicode and glyph tables 0. 0 for the Unicode table, -1
// otherwise.
int ClearCodePage(CodePageTable *table, int readType);
void CopyDefaultCodePage(int type, CodePageTable *table, int size);
// 0 freed; -1 for the process-wide tables (Unicode set, standard font tables), which stay.
int FreeCodePage(CodePageTable *table);

// 0 written, 3 no table, 4 a type other than 0 or 1; -1 when a write failed.
int SaveCodePage(int type, const char *file, const char *section, const CodePageTable *table);
int WriteCodePageSection(const char *file, const char *section, const CodePageTable *table, int type);

// The three output tables of the product's terminal fonts ("STD Wexo WCS1.cpo" ... "WCS3").
// n is 1-3; null otherwise.
BYTE *GetStdWCSTable(int n);
// Refreshes the three font tables from codepage.dat (user folder, then system folder); a section
// that cannot be read leaves its table as it was. The result of the last of the three reads.
int LoadStdWCSTables();
