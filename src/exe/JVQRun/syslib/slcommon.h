// Helpers shared by the system library's families: failure reports, result texts and access to
// the scripts' global arrays.
#pragma once

#include <cstdint>
#include <string>

#include "exe/JVQRun/engine/builtin.h"

namespace jvqsys {

// Traces "%s:%d error %d\n" (TRACE_FAIL) with the built-in's name, a position and the message,
// reports the message through OutError with the arguments, and returns the message number.
int SlFail(const char *name, int line, int message, ...);

// A result text that lives until the same slot is used again.
const char *Keep(std::string &slot, std::string text);
// A copy in malloc'd memory for the "m" result letter (the caller frees it).
char *HeapText(const std::string &text);
// A counted block {u32 length | 0x80000000, bytes, 0} for the "b" result letter.
char *CountedBlock(const std::string &bytes);

// The scripts' global vectors by name.
enum class ArrayKind { Missing, Numbers, Texts };
// Missing when the global is not a vector; a vector whose first cell holds a number is a vector of
// numbers, any other (texts, or nothing stored yet) one of texts.
ArrayKind GlobalArrayKind(const char *name, uint32_t *count = nullptr);
// False when the element is outside the vector (or the global is no vector).
bool StoreArrayText(const char *name, uint32_t index, const std::string &text);
bool StoreArrayNumber(const char *name, uint32_t index, int32_t value);
// The element as text: a text as it stands, a number in decimal, anything else empty.
std::string ArrayElementText(const char *name, uint32_t index);

// Family tables, gathered by RegisterSystemLibrary.
struct RowTable {
  const jvq::BuiltinRow *rows;
  int count;
};
RowTable FileRows();
RowTable FileListRows();
RowTable ProcessRows();
RowTable TelephonyRows();
RowTable UrlRows();
RowTable KeyMapRows();
RowTable SettingsRows();
RowTable StringRows();
RowTable ErrorModeRows();
RowTable FormRows();

void ResetFiles();
void ResetFileList();
void ResetKeyMap();

}  // namespace jvqsys

#define SL_ROW(fn, kinds) {#fn, reinterpret_cast<void *>(fn), kinds}
#define SL_TABLE(rows) RowTable{rows, static_cast<int>(sizeof(rows) / sizeof((rows)[0]))}
