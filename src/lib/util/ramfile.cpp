#include "util/ramfile.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/filereplace.h"
#include "util/trace.h"
#include "util/zelformat.h"

namespace {

std::unique_ptr<RAMFILE> g_slots[RAMFILE_SLOTS];
RAMHANDLE g_handles[RAMFILE_HANDLES];
DWORD g_capacity = RAMFILE_DEFAULT_CAPACITY;

// Paths are compared as the file system does here: exactly. Two names that differ only in case
// are two files on this system, so they must never share one cached copy.
bool samePath(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

bool pathFits(const char *path) { return path && path[0] && std::strlen(path) < RAMFILE_PATH_MAX; }

int slotOf(const RAMFILE *file) {
  for (int i = 0; i < RAMFILE_SLOTS; ++i)
    if (g_slots[i].get() == file) return i;
  return -1;
}

// Writes the copy to its path through the platform's atomic replace, so a failed write (full
// disk, I/O error) leaves the old file whole and a reader never sees half a file.
int writeBack(RAMFILE *file) {
  if (file->truncated) {
    TraceLog(TRACE_FAIL, "%s: File %s was cut when read, not written back\n", "RAMflushone", file->path);
    return -1;
  }
  if (plat::ReplaceFileAtomic(file->path, file->data.data(), file->length) != 0) {
    TraceLog(TRACE_FAIL, "%s: Can't write %s\n", "RAMflushone", file->path);
    return -1;
  }
  file->dirty = FALSE;
  return 0;
}

}  // namespace

RAMFILE *RAMffind(const char *path) {
  if (!path) return nullptr;
  for (auto &slot : g_slots)
    if (slot && samePath(slot->path, path)) return slot.get();
  return nullptr;
}

RAMHANDLE *RAMfhandle(RAMFILE *file) {
  if (!file) return nullptr;
  for (auto &h : g_handles) {
    if (!h.file) {
      h.file = file;
      h.position = 0;
      return &h;
    }
  }
  return nullptr;
}

namespace {
// A cached copy that is clean and has no open handle can be read again from disk at any time.
bool evictable(const RAMFILE *file) {
  if (file->dirty) return false;
  for (const auto &h : g_handles)
    if (h.file == file) return false;
  return true;
}

// A read with every slot taken lets a clean idle copy give way: otherwise a fourth file could
// never be read and its readers would silently see their defaults. Writes still need a free
// slot, as callers expect.
void makeRoomForRead() {
  for (auto &slot : g_slots)
    if (!slot) return;
  for (auto &slot : g_slots) {
    if (evictable(slot.get())) {
      slot.reset();
      return;
    }
  }
}

}  // namespace

RAMFILE *RAMfnew(const char *path) {
  if (!pathFits(path)) return nullptr;
  for (auto &slot : g_slots) {
    if (!slot) {
      slot = std::make_unique<RAMFILE>();
      std::memcpy(slot->path, path, std::strlen(path) + 1);
      slot->capacity = g_capacity;
      return slot.get();
    }
  }
  return nullptr;
}

void RAMffree(RAMFILE *file) {
  int i = slotOf(file);
  if (i < 0) return;
  // Handles still on the file would dangle; they become free.
  for (auto &h : g_handles)
    if (h.file == file) h = RAMHANDLE{};
  g_slots[i].reset();
}

RAMHANDLE *RAMfopen(const char *path, const char *mode) {
  if (!pathFits(path) || !mode) return nullptr;
  if (RAMFILE *cached = RAMffind(path)) return RAMfhandle(cached);
  bool reading = mode[0] == 'r';
  if (!reading && mode[0] != 'w') return nullptr;
  FILE *fp = nullptr;
  if (reading) {
    fp = std::fopen(path, "rb");
    if (!fp) return nullptr;
    makeRoomForRead();
  }
  RAMFILE *file = RAMfnew(path);
  if (!file) {
    if (fp) std::fclose(fp);
    return nullptr;
  }
  RAMHANDLE *h = RAMfhandle(file);
  if (!h) {
    if (fp) std::fclose(fp);
    RAMffree(file);
    return nullptr;
  }
  if (!reading) {
    file->dirty = TRUE;
    return h;
  }
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, fp)) > 0) {
    size_t room = file->capacity - file->length;
    size_t take = n < room ? n : room;
    file->data.insert(file->data.end(), chunk, chunk + take);
    file->length += static_cast<DWORD>(take);
    if (take < n || (file->length == file->capacity && std::fgetc(fp) != EOF)) {
      file->truncated = true;
      TraceLog(TRACE_FAIL, "%s: File %s truncated\n", "RAMfopen", path);
      break;
    }
  }
  std::fclose(fp);
  return h;
}

int RAMfclose(RAMHANDLE *handle) {
  if (handle) *handle = RAMHANDLE{};
  return 0;
}

bool RAMfeof(const RAMHANDLE *handle) {
  return !handle || !handle->file || handle->position >= handle->file->length;
}

char *RAMfgets(char *buffer, int size, RAMHANDLE *handle) {
  if (!buffer || size <= 0 || !handle || !handle->file) return nullptr;
  RAMFILE *f = handle->file;
  if (handle->position >= f->length) return nullptr;
  int n = 0;
  while (n < size - 1 && handle->position < f->length) {
    char c = f->data[handle->position++];
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return buffer;
}

int RAMfwrite(const char *text, size_t len, RAMHANDLE *handle) {
  if (!handle || !handle->file) return -1;
  RAMFILE *f = handle->file;
  int result = 0;
  size_t room = f->capacity > handle->position ? f->capacity - handle->position : 0;
  if (len > room) {
    len = room;
    result = -1;
  }
  size_t end = handle->position + len;
  if (end > f->data.size()) f->data.resize(end);
  if (len) std::memcpy(f->data.data() + handle->position, text, len);
  handle->position = static_cast<DWORD>(end);
  if (end > f->length) f->length = static_cast<DWORD>(end);
  f->dirty = TRUE;
  return result;
}

int RAMfputs(const char *text, RAMHANDLE *handle) {
  return text ? RAMfwrite(text, std::strlen(text), handle) : 0;
}

int RAMfprintf(RAMHANDLE *handle, const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  _zelvsprintf(buf, sizeof buf, format, args);
  va_end(args);
  return RAMfputs(buf, handle);
}

int RAMfcopylines(RAMHANDLE *from, RAMHANDLE *to, int count) {
  char piece[255];
  int copied = 0;
  DWORD start = from ? from->position : 0;
  while (copied < count && RAMfgets(piece, sizeof piece, from)) {
    // The piece's length is what the read consumed: a zero byte inside it is copied too.
    if (RAMfwrite(piece, from->position - start, to) < 0) return -1;
    start = from->position;
    ++copied;
  }
  return copied;
}

int RAMfrename(const char *oldPath, const char *newPath) {
  RAMFILE *f = RAMffind(oldPath);
  if (!f || !pathFits(newPath)) return -1;
  // A copy already cached under the new name is replaced by the renamed one.
  RAMFILE *existing = RAMffind(newPath);
  if (existing && existing != f) RAMffree(existing);
  std::memcpy(f->path, newPath, std::strlen(newPath) + 1);
  return 0;
}

int RAMfdiscard(const char *path) {
  RAMFILE *f = RAMffind(path);
  if (!f) return -1;
  RAMffree(f);
  return 0;
}

int RAMflushone(const char *path) {
  RAMFILE *f = RAMffind(path);
  if (!f) return -1;
  if (f->dirty && writeBack(f) != 0) return -1;  // stays cached and dirty
  RAMffree(f);
  return 0;
}

int RAMflush(const char *path, int capacityKB) {
  if (path && capacityKB == 0) return RAMflushone(path);
  int result = 0;
  for (auto &slot : g_slots) {
    if (!slot) continue;
    if (slot->dirty && writeBack(slot.get()) != 0) {
      result = -1;
      continue;
    }
    RAMffree(slot.get());
  }
  if (capacityKB == -1 || capacityKB >= 64)
    g_capacity = RAMFILE_DEFAULT_CAPACITY;
  else if (capacityKB > 0)
    g_capacity = static_cast<DWORD>(capacityKB) * 1024u;
  return result;
}
