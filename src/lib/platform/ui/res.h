// Compiled resource files (".res": a sequence of 4-byte aligned entries, each a header with the
// data size, the header size, type and name as ordinal or UTF-16 text, the memory flags and
// language, then the data) and the resource bundles that libraries and programs carry: the
// reader checks every entry against the bytes it has before it takes anything, and refuses
// the whole image when one does not fit.
//
// A bundle is a .res image registered for a module (the load address of the library or program
// that embeds it). FindResource, LoadResource, LoadString, LoadBitmap, LoadIcon and LoadCursor
// search the module's bundle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/drawhelp.h"
#include "platform/ui/toolkit.h"

// Resource types.
constexpr WORD RT_CURSOR = 1, RT_BITMAP = 2, RT_ICON = 3, RT_MENU = 4, RT_DIALOG = 5, RT_STRING = 6, RT_RCDATA = 10,
               RT_GROUP_CURSOR = 12, RT_GROUP_ICON = 14;
inline const char *MAKEINTRESOURCE(WORD id) { return reinterpret_cast<const char *>(static_cast<uintptr_t>(id)); }

namespace plat::res {

// A type or a name: an ordinal, or a text (compared without regard to ASCII case).
struct Id {
  bool ordinal = true;
  WORD ord = 0;
  std::u16string text;
  bool operator==(const Id &o) const;
  static Id of(const char *nameOrOrdinal);  // below 0x10000: an ordinal; "#123" too
};

struct Entry {
  Id type, name;
  WORD language = 0;
  WORD memoryFlags = 0;
  std::vector<uint8_t> data;
};

// Reads an image; false (with the reason) when any entry is malformed: the header size disagrees
// with the computed header, a text runs past the end, the data or the padding runs past the end,
// or the walk does not end exactly at the end of the image. The leading empty entry (type 0) is
// skipped.
bool parse(const uint8_t *data, size_t size, std::vector<Entry> &out, std::string *error = nullptr);

// Writes entries as an image (with the leading empty entry); what the packer and the tests use.
std::vector<uint8_t> write(const std::vector<Entry> &entries);

// Registers a bundle for a module (false when the image is malformed); a module has at most one
// bundle, a later one replaces it.
bool registerBundle(HMODULE module, const uint8_t *data, size_t size);
void unregisterBundle(HMODULE module);
// The module (load address) that holds an address of a library or program.
HMODULE moduleOf(const void *address);
const Entry *find(HMODULE module, const Id &name, const Id &type);
// When the address lies within the data of an entry of a registered bundle: the bytes from it to
// the end of that data (what a reader given only a pointer may read); else 0.
size_t bytesAfter(const void *address);

}  // namespace plat::res

typedef const plat::res::Entry *HRSRC;
// The calling program's module when null.
HMODULE GetModuleHandle(const char *name);
HRSRC FindResource(HMODULE module, const char *name, const char *type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);  // the entry's bytes stay with the bundle
const void *LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);
inline BOOL FreeResource(HGLOBAL) { return FALSE; }
// The string of a string table (16 strings a block); the count of bytes written, 0 when missing.
// A string that does not fit gives an empty text.
int LoadString(HMODULE module, UINT id, char *buffer, int size);
// A bitmap resource (a device-independent bitmap without the file header) as a new bitmap.
HBITMAP LoadBitmap(HMODULE module, const char *name);
// An icon or cursor resource (through its group) as a new icon; the platform's standard ids with
// a null module give the standard shapes.
HICON LoadIcon(HMODULE module, const char *name);
HCURSOR LoadResourceCursor(HMODULE module, const char *name);
