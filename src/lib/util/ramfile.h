// In-memory copies of whole files (RAM files). A file is read once into the cache; reads and
// rewrites work on that copy, and a changed copy reaches the disk when it is flushed or when the
// process ends. The cache is process-wide and unlocked: one thread at a time uses it.
#pragma once

#include <vector>

#include "platform/types.h"

// Cache limits: three cached files and four open handles.
constexpr int RAMFILE_SLOTS = 3;
constexpr int RAMFILE_HANDLES = 4;
constexpr int RAMFILE_PATH_MAX = 260;  // path buffer, so at most 259 characters
constexpr DWORD RAMFILE_DEFAULT_CAPACITY = 4096u * 1024u;

struct RAMFILE {
  DWORD length = 0;  // bytes held
  BOOL dirty = FALSE;
  // Set when the file on disk was longer than the capacity: the copy is incomplete and is
  // therefore never written back.
  bool truncated = false;
  DWORD capacity = RAMFILE_DEFAULT_CAPACITY;
  char path[RAMFILE_PATH_MAX] = {};
  std::vector<char> data;  // grows on demand up to the capacity
};

struct RAMHANDLE {
  DWORD position = 0;
  RAMFILE *file = nullptr;  // free when null
};

// Opens a file through the cache; mode is a C file mode beginning with 'r' or 'w'.
RAMHANDLE *RAMfopen(const char *path, const char *mode);
int RAMfclose(RAMHANDLE *handle);
char *RAMfgets(char *buffer, int size, RAMHANDLE *handle);
// Write at the handle's position; 0, or -1 when the capacity cut the text.
int RAMfputs(const char *text, RAMHANDLE *handle);
// The same for bytes that may hold zeros.
int RAMfwrite(const char *bytes, size_t length, RAMHANDLE *handle);
int RAMfprintf(RAMHANDLE *handle, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Copies up to count pieces (reads of at most 254 characters); returns the pieces copied, or -1
// when a write was cut by the capacity.
int RAMfcopylines(RAMHANDLE *from, RAMHANDLE *to, int count);
int RAMfrename(const char *oldPath, const char *newPath);
int RAMfdiscard(const char *path);
// path and capacityKB 0: write back and drop everything; path alone: RAMflushone. A capacity of
// 1-63 KB sets that capacity for files opened later; 64 or more, or -1, sets 4096 KB.
int RAMflush(const char *path, int capacityKB);
int RAMflushone(const char *path);
RAMFILE *RAMffind(const char *path);
RAMHANDLE *RAMfhandle(RAMFILE *file);
RAMFILE *RAMfnew(const char *path);
void RAMffree(RAMFILE *file);
// Whether the handle reached the end of its file.
bool RAMfeof(const RAMHANDLE *handle);
