// The registry: a tree of keys holding typed values, one tree per user and one per machine, with
// calls shaped like the system registry's (open, create, query, set, enumerate, delete).
// The user's tree lives in a file under the user's configuration folder (mode 0600); the
// machine's in the folder that ZEL_MACHINE_REGISTRY_DIR names (default /etc/norvane). Every
// change rewrites the file through a temporary file and a rename, under a lock file, so readers
// never see half a file and two processes never lose each other's changes. Key and value names
// compare without regard to ASCII case and keep the case they were created with.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace plat {

struct RegKeyObject;
typedef RegKeyObject *HKEY;

// The two roots. They are never closed.
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;

// Results: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE and
// ERROR_INVALID_PARAMETER (platform/types.h), and these.
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_BADDB = 1009;  // the store's file is damaged: nothing is read from or written to it
constexpr DWORD ERROR_KEY_DELETED = 1018;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Access.
constexpr DWORD KEY_QUERY_VALUE = 0x1;
constexpr DWORD KEY_SET_VALUE = 0x2;
constexpr DWORD KEY_CREATE_SUB_KEY = 0x4;
constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x8;
constexpr DWORD KEY_NOTIFY = 0x10;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

// Bounds of what the store takes.
constexpr size_t REG_MAX_NAME = 255;           // a key name component or a value name
constexpr size_t REG_MAX_VALUE = 1024 * 1024;  // bytes of one value
constexpr size_t REG_MAX_FILE = 16 * 1024 * 1024;

// Sub-key paths use "\" between names; an empty path is the key itself.
LONG RegOpenKeyEx(HKEY key, std::string_view subKey, DWORD options, DWORD access, HKEY *result);
LONG RegCreateKeyEx(HKEY key, std::string_view subKey, DWORD access, HKEY *result,
                    DWORD *disposition = nullptr);
LONG RegCloseKey(HKEY key);
// Deletes a key that has no sub-keys, with its values.
LONG RegDeleteKey(HKEY key, std::string_view subKey);
LONG RegDeleteValue(HKEY key, std::string_view name);
// As the system call: with data null only the size is given; a buffer too small gives
// ERROR_MORE_DATA and the size needed.
LONG RegQueryValueEx(HKEY key, std::string_view name, DWORD *type, BYTE *data, DWORD *size);
LONG RegSetValueEx(HKEY key, std::string_view name, DWORD type, const BYTE *data, DWORD size);
// The index-th sub-key or value (in creation order); ERROR_NO_MORE_ITEMS past the last.
LONG RegEnumKeyEx(HKEY key, DWORD index, std::string *name);
LONG RegEnumValue(HKEY key, DWORD index, std::string *name, DWORD *type = nullptr);

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The file that holds a root's tree.
std::string registryFileOf(HKEY root);
}  // namespace plat
