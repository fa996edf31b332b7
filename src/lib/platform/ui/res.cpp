/*
 * Reads and writes the binary resource image format, keeps parsed images per module and builds the
 * Win32 resource calls on top. registerBundle parses an image into g_bundles under a module
 * handle, find looks an entry up by type and name, and the loaders turn its bytes into strings,
 * bitmaps, icons and cursors. A null module given to those loaders means the running program.
 * Entries are handed out as plain pointers into the bundle, so a bundle must stay registered while
 * they are in use.
 */
#include "platform/ui/res.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ui/window_ext.h"
#include "platform/utf.h"

namespace plat::res {
namespace {

uint16_t rd16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void wr16(std::vector<uint8_t> &v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void wr32(std::vector<uint8_t> &v, uint32_t x) {
  wr16(v, static_cast<uint16_t>(x));
  wr16(v, static_cast<uint16_t>(x >> 16));
}

size_t align4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Reads an ordinal or a text that must end within `limit` bytes of p; the size used, 0 when it
// does not fit.
size_t readId(const uint8_t *p, size_t limit, Id &out) {
  // The marker 0xFFFF is followed by a 16-bit ordinal; otherwise this is zero-ended UTF-16. For
  // the text AB with its zero, 6 bytes, a limit of 6 gives 0 and a limit of 7 gives 6.
  if (limit >= 4 && rd16(p) == 0xFFFF) {
    out.ordinal = true;
    out.ord = rd16(p + 2);
    return 4;
  }
  out.ordinal = false;
  out.text.clear();
  for (size_t at = 0; at + 2 <= limit; at += 2) {
    char16_t c = rd16(p + at);
    if (c == 0) return at + 2 < limit ? at + 2 : 0;  // the text and its zero must stay below the limit
    out.text += c;
  }
  return 0;
}

bool fail(std::string *error, const char *why, size_t at) {
  if (error) *error = std::string(why) + " at offset " + std::to_string(at);
  return false;
}

void writeId(std::vector<uint8_t> &v, const Id &id) {
  if (id.ordinal) {
    wr16(v, 0xFFFF);
    wr16(v, id.ord);
  } else {
    for (char16_t c : id.text) wr16(v, c);
    wr16(v, 0);
  }
}

struct Bundle {
  std::vector<Entry> entries;
};
std::mutex g_mu;
// Guarded by g_mu, but the lock covers the lookup alone: pointers that find returns point into a
// Bundle held by this map, and end when it is replaced or unregistered.
std::map<HMODULE, std::shared_ptr<Bundle>> g_bundles;

char16_t lower(char16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

// An ordinal and a text are unequal even if the text spells the number. Letters compare without
// case for A to Z alone; other characters must match exactly.
bool Id::operator==(const Id &o) const {
  if (ordinal != o.ordinal) return false;
  if (ordinal) return ord == o.ord;
  if (text.size() != o.text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (lower(text[i]) != lower(o.text[i])) return false;
  return true;
}

Id Id::of(const char *n) {
  Id id;
  if (IS_INTRESOURCE(n)) {
    id.ord = static_cast<WORD>(reinterpret_cast<uintptr_t>(n));
    return id;
  }
  // Text such as #123 means ordinal 123. A number above 65535, as in #70000, does not fit a WORD
  // and is kept as text.
  if (n[0] == '#' && n[1] >= '0' && n[1] <= '9') {
    unsigned long v = strtoul(n + 1, nullptr, 10);
    if (v <= 0xFFFF) {
      id.ord = static_cast<WORD>(v);
      return id;
    }
  }
  id.ordinal = false;
  std::string s(n, strnlen(n, 159));
  id.text = plat::utf8ToUtf16(s);
  return id;
}

bool parse(const uint8_t *data, size_t size, std::vector<Entry> &out, std::string *error) {
  out.clear();
  if (!data || size == 0) return fail(error, "empty image", 0);
  size_t at = 0;
  // Entries gather here and move to out at the end, so a failure leaves out empty, not half
  // filled.
  std::vector<Entry> got;
  while (at < size) {
    size_t rest = size - at;
    const uint8_t *e = data + at;
    if (rest < 9) return fail(error, "entry shorter than its sizes", at);
    uint32_t dataSize = rd32(e), headerSize = rd32(e + 4);
    Entry en;
    size_t p = 8;
    size_t used = readId(e + p, rest - 8, en.type);
    if (!used) return fail(error, "type runs past the end", at);
    p += used;
    if (p > rest) return fail(error, "type runs past the end", at);
    used = readId(e + p, rest - p, en.name);
    if (!used) return fail(error, "name runs past the end", at);
    p += used;
    p = align4(p);
    if (p > rest || rest - p < 16) return fail(error, "fixed fields run past the end", at);
    // The stored size must equal what was walked: two ordinals give 8 + 4 + 4 = 16, plus 16 bytes
    // of fixed fields, 32.
    if (headerSize != p + 16) return fail(error, "header size disagrees with the header", at);
    en.memoryFlags = rd16(e + p + 4);
    en.language = rd16(e + p + 6);
    p += 16;
    // p is a multiple of 4 here, so the padded data must fit as well. The second test matters
    // where size_t has 32 bits and align4 of a size near the top wraps to 0.
    if (align4(dataSize) > rest - p || dataSize > rest - p) return fail(error, "data runs past the end", at);
    en.data.assign(e + p, e + p + dataSize);
    at += align4(p + dataSize);
    if (!(en.type.ordinal && en.type.ord == 0)) got.push_back(std::move(en));
  }
  if (at != size) return fail(error, "entries do not end at the end of the image", at);
  out = std::move(got);
  return true;
}

std::vector<uint8_t> write(const std::vector<Entry> &entries) {
  std::vector<uint8_t> v;
  std::vector<Entry> all;
  all.push_back(Entry{});  // the leading empty entry
  all.insert(all.end(), entries.begin(), entries.end());
  for (const Entry &en : all) {
    // Built apart, since the header's length is written before it. The padding counts the 8 size
    // bytes too: ids of 4 and 6 bytes make 18, two zeros bring it to 20, and the size field says
    // 36, as parse expects.
    std::vector<uint8_t> hdr;
    writeId(hdr, en.type);
    writeId(hdr, en.name);
    while ((hdr.size() + 8) % 4) hdr.push_back(0);
    size_t start = v.size();
    wr32(v, static_cast<uint32_t>(en.data.size()));
    wr32(v, static_cast<uint32_t>(8 + hdr.size() + 16));
    v.insert(v.end(), hdr.begin(), hdr.end());
    wr32(v, 0);                                   // data version
    wr16(v, en.memoryFlags ? en.memoryFlags : 0x30);  // memory flags
    wr16(v, en.language);
    wr32(v, 0);  // version
    wr32(v, 0);  // characteristics
    v.insert(v.end(), en.data.begin(), en.data.end());
    while ((v.size() - start) % 4) v.push_back(0);
  }
  return v;
}

bool registerBundle(HMODULE module, const uint8_t *data, size_t size) {
  auto b = std::make_shared<Bundle>();
  if (!parse(data, size, b->entries)) return false;
  std::lock_guard<std::mutex> lock(g_mu);
  g_bundles[module] = b;
  return true;
}

void unregisterBundle(HMODULE module) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_bundles.erase(module);
}

HMODULE moduleOf(const void *address) {
  Dl_info info{};
  if (!dladdr(address, &info)) return nullptr;
  return info.dli_fbase;
}

const Entry *find(HMODULE module, const Id &name, const Id &type) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_bundles.find(module);
  if (it == g_bundles.end()) return nullptr;
  for (const Entry &e : it->second->entries)
    if (e.type == type && e.name == name) return &e;
  return nullptr;
}

// Tells how far a reader may go from an address inside an entry's data: 10 bytes into 64 gives 54.
// An address outside the registered bundles gives 0.
size_t bytesAfter(const void *address) {
  auto p = static_cast<const uint8_t *>(address);
  std::lock_guard<std::mutex> lock(g_mu);
  for (const auto &[module, b] : g_bundles)
    for (const Entry &e : b->entries)
      if (!e.data.empty() && p >= e.data.data() && p < e.data.data() + e.data.size())
        return static_cast<size_t>(e.data.data() + e.data.size() - p);
  return 0;
}

}  // namespace plat::res

using namespace plat::res;

namespace {

HMODULE moduleOrProgram(HMODULE m) { return m ? m : GetModuleHandle(nullptr); }

// A device-independent bitmap of the layer's depths; height may be doubled for icons (the AND
// mask follows the colour rows).
HBITMAP dibToBitmap(const uint8_t *p, size_t size, int heightDivisor, size_t *usedOut) {
  if (size < sizeof(BITMAPINFOHEADER)) return nullptr;
  BITMAPINFOHEADER h;
  memcpy(&h, p, sizeof h);
  if (h.biSize < sizeof h || h.biSize > size || h.biWidth <= 0 || h.biWidth > 4096 || h.biHeight == 0 ||
      std::abs(h.biHeight) > 8192 || h.biPlanes != 1 || (h.biBitCount != 24 && h.biBitCount != 32) ||
      h.biCompression != BI_RGB)
    return nullptr;
  int height = std::abs(h.biHeight) / heightDivisor;
  if (height <= 0) return nullptr;
  // Rows are padded to 4 bytes, so 5 pixels at 24 bits take 16 and not 15. For an icon the height
  // was halved first: a stored 64 means 32 colour rows here, and need then ends where the mask
  // begins.
  size_t stride = (static_cast<size_t>(h.biWidth) * h.biBitCount / 8 + 3) & ~static_cast<size_t>(3);
  size_t need = h.biSize + stride * static_cast<size_t>(height);
  if (need > size) return nullptr;
  // SetDIBits gets the header and the bits apart, so a longer original header is cut to the copied
  // part. The sign of the height is kept, as it tells bottom-up rows from top-down.
  BITMAPINFOHEADER use = h;
  use.biHeight = h.biHeight > 0 ? height : -height;
  use.biSize = sizeof use;
  use.biSizeImage = 0;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP b = CreateBitmap(h.biWidth, height, 1, 32, nullptr);
  SetDIBits(dc, b, 0, static_cast<UINT>(height), p + h.biSize, reinterpret_cast<const BITMAPINFO *>(&use),
            DIB_RGB_COLORS);
  DeleteDC(dc);
  if (usedOut) *usedOut = need;
  return b;
}

// The AND mask rows of an icon image (1 bit a pixel, bottom-up) as a monochrome bitmap.
HBITMAP maskBitmap(const uint8_t *p, size_t size, int width, int height) {
  // Image rows are padded to 4 bytes, while CreateBitmap wants 2: a width of 48 takes 8 bytes in
  // and 6 out. The rows are also flipped, because CreateBitmap starts at the top.
  size_t stride = ((static_cast<size_t>(width) + 31) / 32) * 4;
  if (stride * static_cast<size_t>(height) > size) return nullptr;
  std::vector<uint8_t> rows(((static_cast<size_t>(width) + 15) / 16) * 2 * static_cast<size_t>(height));
  size_t outStride = ((static_cast<size_t>(width) + 15) / 16) * 2;
  for (int y = 0; y < height; ++y)
    memcpy(&rows[static_cast<size_t>(y) * outStride], p + static_cast<size_t>(height - 1 - y) * stride,
           std::min(stride, outStride));
  return CreateBitmap(width, height, 1, 1, rows.data());
}

HICON iconFrom(HMODULE module, const char *name, WORD groupType, WORD itemType, bool cursor) {
  const Entry *group = find(moduleOrProgram(module), Id::of(name), Id::of(MAKEINTRESOURCE(groupType)));
  // A group: reserved, type, count, then 14-byte records whose last word is the image's id.
  if (!group || group->data.size() < 6 + 14) return nullptr;
  // The first record alone is used, whatever other sizes the group offers; its image id is at
  // bytes 18 and 19, hence the minimum of 20.
  WORD id = static_cast<WORD>(group->data[6 + 12] | (group->data[6 + 13] << 8));
  const Entry *img = find(moduleOrProgram(module), Id::of(MAKEINTRESOURCE(id)), Id::of(MAKEINTRESOURCE(itemType)));
  if (!img) return nullptr;
  const uint8_t *p = img->data.data();
  size_t size = img->data.size();
  DWORD hx = 0, hy = 0;
  if (cursor) {
    if (size < 4) return nullptr;
    hx = static_cast<DWORD>(p[0] | (p[1] << 8));
    hy = static_cast<DWORD>(p[2] | (p[3] << 8));
    p += 4;
    size -= 4;
  }
  size_t used = 0;
  HBITMAP colour = dibToBitmap(p, size, 2, &used);
  if (!colour) return nullptr;
  BITMAP bm{};
  GetObjectA(colour, sizeof bm, &bm);
  HBITMAP mask = maskBitmap(p + used, size - used, bm.bmWidth, bm.bmHeight);
  if (!mask) {
    DeleteObject(colour);
    return nullptr;
  }
  ICONINFO ii{cursor ? FALSE : TRUE, hx, hy, mask, colour};
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

HCURSOR loadCursorHook(void *instance, const char *name) {
  return reinterpret_cast<HCURSOR>(LoadResourceCursor(static_cast<HMODULE>(instance), name));
}

struct InstallCursorLoader {
  InstallCursorLoader() { plat::detail::setCursorLoader(loadCursorHook); }
} g_installCursorLoader;

}  // namespace

HMODULE GetModuleHandle(const char *name) {
  if (name) return nullptr;
  static int anchor;
  void *self = dlopen(nullptr, RTLD_NOW);
  // The program's own load address: that of its main executable.
  Dl_info info{};
  // dlsym finds main only where the program exports it; otherwise the module that holds this code
  // stands in.
  void *sym = self ? dlsym(self, "main") : nullptr;
  if (self) dlclose(self);
  if (sym && dladdr(sym, &info)) return info.dli_fbase;
  return moduleOf(&anchor);
}

HRSRC FindResource(HMODULE module, const char *name, const char *type) {
  if (!name || !type) return nullptr;
  return find(moduleOrProgram(module), Id::of(name), Id::of(type));
}

// Nothing is loaded or copied: the handle is the entry itself, and LockResource gives its bytes,
// valid as long as the bundle is registered.
HGLOBAL LoadResource(HMODULE, HRSRC resource) { return const_cast<Entry *>(resource); }

const void *LockResource(HGLOBAL loaded) {
  auto *e = static_cast<const Entry *>(loaded);
  return e ? e->data.data() : nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) { return resource ? static_cast<DWORD>(resource->data.size()) : 0; }

int LoadString(HMODULE module, UINT id, char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  // Strings lie in blocks of 16, numbered from 1: id 35 is in block 35 / 16 + 1 = 3, after 35 % 16
  // = 3 others. Each starts with its length in UTF-16 units; a length of 0 counts as no string.
  const Entry *block = find(moduleOrProgram(module), Id::of(MAKEINTRESOURCE(static_cast<WORD>(id / 16 + 1))),
                            Id::of(MAKEINTRESOURCE(RT_STRING)));
  if (!block) return 0;
  const uint8_t *p = block->data.data();
  size_t n = block->data.size(), at = 0;
  for (UINT skip = id % 16; skip > 0; --skip) {
    if (at + 2 > n) return 0;
    size_t len = static_cast<size_t>(p[at] | (p[at + 1] << 8));
    at += 2 + 2 * len;
  }
  if (at + 2 > n) return 0;
  size_t len = static_cast<size_t>(p[at] | (p[at + 1] << 8));
  at += 2;
  if (at + 2 * len > n || len == 0) return 0;
  std::u16string w;
  for (size_t i = 0; i < len; ++i) w += static_cast<char16_t>(p[at + 2 * i] | (p[at + 2 * i + 1] << 8));
  std::string s = plat::utf16ToUtf8(w);
  // A text that does not fit is not cut: the result is 0 and the buffer stays empty.
  if (s.size() + 1 > static_cast<size_t>(size)) return 0;
  memcpy(buffer, s.c_str(), s.size() + 1);
  return static_cast<int>(s.size());
}

HBITMAP LoadBitmap(HMODULE module, const char *name) {
  if (!name) return nullptr;
  const Entry *e = find(moduleOrProgram(module), Id::of(name), Id::of(MAKEINTRESOURCE(RT_BITMAP)));
  return e ? dibToBitmap(e->data.data(), e->data.size(), 1, nullptr) : nullptr;
}

HICON LoadIcon(HMODULE module, const char *name) {
  if (!name) return nullptr;
  return iconFrom(module, name, RT_GROUP_ICON, RT_ICON, false);
}

HCURSOR LoadResourceCursor(HMODULE module, const char *name) {
  if (!name) return nullptr;
  return reinterpret_cast<HCURSOR>(iconFrom(module, name, RT_GROUP_CURSOR, RT_CURSOR, true));
}
