// The registry store's file: any bytes as the user's store, every key and value walked and read,
// and a value written and read back (a damaged file refuses the write and stays as it is).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "platform/registry/registry.h"

using namespace plat;

namespace {

// Values and subkeys visited for the current input, shared by all levels of the recursion so that
// the cap of 2000 bounds the whole walk rather than each key.
int g_visited = 0;

// Reads a key's values, then descends into its subkeys. Depths 0 to 8 are walked; a ninth nested
// level returns at once.
void walk(HKEY key, int depth) {
  if (depth > 8) return;
  for (DWORD i = 0; i < 64 && g_visited < 2000; ++i, ++g_visited) {
    std::string name;
    DWORD type = 0;
    if (RegEnumValue(key, i, &name, &type) != ERROR_SUCCESS) break;
    DWORD size = 0;
    if (RegQueryValueEx(key, name, &type, nullptr, &size) != ERROR_SUCCESS) continue;
    FUZZ_CHECK(size <= REG_MAX_VALUE, "value of %u bytes", size);
    // One byte more than the value needs, so an empty value still gets a non-null buffer and the
    // second query is a read, not another size query. The spare byte is not offered: got starts at
    // size.
    std::vector<BYTE> buf(size + 1);
    DWORD got = size;
    RegQueryValueEx(key, name, &type, buf.data(), &got);
    FUZZ_CHECK(got <= size, "read %u of %u bytes", got, size);
  }
  for (DWORD i = 0; i < 64 && g_visited < 2000; ++i, ++g_visited) {
    std::string name;
    if (RegEnumKeyEx(key, i, &name) != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    if (RegOpenKeyEx(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    walk(sub, depth + 1);
    RegCloseKey(sub);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zelfuzz::scratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string file = registryFileOf(HKEY_CURRENT_USER);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  {
    // The inner scope closes the stream, so the bytes are flushed before the walk opens the store.
    // Truncation drops what the previous input left, including its written value.
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  g_visited = 0;
  walk(HKEY_CURRENT_USER, 0);

  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Fuzz", KEY_ALL_ACCESS, &key, &disposition) == ERROR_SUCCESS) {
    const BYTE value[] = {1, 2, 3, 0, 0xFF};
    if (RegSetValueEx(key, "v", REG_BINARY, value, sizeof value) == ERROR_SUCCESS) {
      // Larger than the 5-byte value, so got must come back as 5 and not as the capacity of 8.
      BYTE back[8] = {};
      DWORD type = 0, got = sizeof back;
      FUZZ_CHECK(RegQueryValueEx(key, "v", &type, back, &got) == ERROR_SUCCESS, "written value is gone");
      FUZZ_CHECK(type == REG_BINARY && got == sizeof value && std::equal(value, value + sizeof value, back),
                 "written value reads back differently");
    }
    RegCloseKey(key);
  }
  return 0;
}
