// Resource sources of the forms runtime: the program's own resources, libraries' resource
// bundles and compiled resource files (".res"), searched newest first; the resource streams
// that the custom-controls library reads pictures and data through; menus and strings.
//
// Resources are data. A library added as a source is never loaded as code: its bundle is read
// from the file's bundle section and checked like any resource file. Every ".res" image goes
// through the one bounds-checked reader of the platform layer (plat::res::parse).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/menu.h"
#include "platform/ui/res.h"

// Source flags.
constexpr uint32_t RES_LIBRARY = 1, RES_FILE = 2, RES_MODULE = 4, RES_COPIES = 8;

struct ResSource {
  uint32_t flags = 0;
  int32_t refs = 1;
  HMODULE module = nullptr;                // RES_MODULE: the module's registered bundle
  std::vector<plat::res::Entry> entries;   // RES_FILE and libraries read as data
  std::string path;                        // full path, compared without regard to case
};

// A loaded resource: a copy of the bytes.
struct ResBlock {
  std::vector<uint8_t> bytes;
};

// The program's own module (the one whose bundle holds the run engine's resources).
HMODULE ObjProgramInstance();

// A library by name (its bundle read as data) or a module already in the process.
ResSource *ResAddModule(const char *libraryName, HMODULE module);
// A ".res" file, or a library when the extension is "dll"; null when it cannot be read or checked.
ResSource *ResAddResFile(const char *path);
void ResCloseResFile(ResSource *source);
void ResCloseAll();
// The sources, newest first (tests).
std::vector<ResSource *> ResSources();

// Reads a resource image into a source's entries; 1 when it gave at least one entry.
int LoadResImage(ResSource *source, const uint8_t *data, size_t size);
int LoadResFile(ResSource *source, const char *path);

// A resource by name and type (ordinals below 0x10000, texts, "#123"); with *source set only
// there, else every source newest first; the holding source is stored through source.
const plat::res::Entry *ResFindResource(ResSource **source, const char *name, const char *type, WORD language);
ResBlock *ResLoadResource(ResSource *source, const plat::res::Entry *entry, uint32_t *size);
const void *ResLockResource(ResSource *source, ResBlock *block);
void ResUnlockResource(ResSource *source, ResBlock *block);
void ResFreeResource(ResSource *source, ResBlock *block);

// "#200" (an id), "#main" (a name) or an ordinal below 0x10000.
HMENU ResLoadMenu(ResSource *source, const char *name);
// The string id's text in the buffer (at most size - 1 bytes); the count written, 0 when missing
// or when it does not fit.
int ResLoadString(ResSource *source, UINT id, char *buffer, int size, WORD language);

// Resource streams (the host table's slots): a file, or a memory copy of a resource.
void *ResStreamOpen(const char *name, const char *type, const char *unused);
int ResStreamClose(void *stream);
int ResStreamRead(void *stream, void *buffer, int count);
// Origin 0 start, 1 current, 2 end (size + offset, as a file seeks); -1 on error.
long ResStreamSeek(void *stream, long offset, int origin);

// The bundle of a library file read as data (no loading): false when the file has none or it does
// not pass the reader's checks.
bool ReadLibraryBundle(const std::string &path, std::vector<uint8_t> &image);

// The bundle section ("zelres") of a 64-bit little-endian ELF image: its offset and size within
// the image; false when the image is not such a file or has no such section.
bool FindBundleSection(const uint8_t *image, size_t size, size_t *offset, size_t *length);
