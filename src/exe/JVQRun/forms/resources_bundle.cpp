// Reading a library's resource bundle from its file as data: the bundle is the library's
// "zelres" section, found through the ELF section table. Nothing of the library is loaded or run.
#include <elf.h>

#include <cstring>
#include <fstream>

#include "exe/JVQRun/forms/resources.h"

namespace {

// 512 MiB; ReadLibraryBundle holds the whole file in memory, so larger ones are refused.
constexpr size_t kMaxLibraryFile = 512u << 20;
constexpr const char kSectionName[] = "zelres";

// Subtracting after the first test avoids an overflow in at + sizeof(T). Copying the bytes lets
// the structure lie at any alignment in the image.
template <class T>
bool readAt(const uint8_t *image, size_t size, size_t at, T *out) {
  if (at > size || sizeof(T) > size - at) return false;
  memcpy(out, image + at, sizeof(T));
  return true;
}

}  // namespace

// Goes from the file header to the section table, then to the name table, then through the
// sections. The first one named zelres decides: with a wrong type or range the search ends in
// false, and the outputs are left untouched.
bool FindBundleSection(const uint8_t *image, size_t size, size_t *offset, size_t *length) {
  Elf64_Ehdr eh;
  if (!image || !readAt(image, size, 0, &eh)) return false;
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
    return false;
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return false;
  if (eh.e_shoff > size || static_cast<uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr) > size - eh.e_shoff) return false;
  Elf64_Shdr names;
  if (!readAt(image, size, eh.e_shoff + eh.e_shstrndx * sizeof(Elf64_Shdr), &names)) return false;
  if (names.sh_offset > size || names.sh_size > size - names.sh_offset) return false;
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    if (!readAt(image, size, eh.e_shoff + i * sizeof(Elf64_Shdr), &sh)) return false;
    // The compared length is 7, closing zero included, so "zelres2" does not match. A name too
    // near the table's end for 7 bytes is passed over.
    if (sh.sh_name >= names.sh_size || sizeof kSectionName > names.sh_size - sh.sh_name) continue;
    if (memcmp(image + names.sh_offset + sh.sh_name, kSectionName, sizeof kSectionName) != 0) continue;
    if (sh.sh_type != SHT_PROGBITS || sh.sh_offset > size || sh.sh_size > size - sh.sh_offset) return false;
    *offset = static_cast<size_t>(sh.sh_offset);
    *length = static_cast<size_t>(sh.sh_size);
    return true;
  }
  return false;
}

// Opening at the end makes tellg give the file size. image is replaced only on success; an empty
// section succeeds with an empty image.
bool ReadLibraryBundle(const std::string &path, std::vector<uint8_t> &image) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::streamoff size = in.tellg();
  if (size <= 0 || static_cast<uint64_t>(size) > kMaxLibraryFile) return false;
  std::vector<uint8_t> file(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char *>(file.data()), size)) return false;
  size_t off = 0, len = 0;
  if (!FindBundleSection(file.data(), file.size(), &off, &len)) return false;
  image.assign(file.begin() + static_cast<std::ptrdiff_t>(off), file.begin() + static_cast<std::ptrdiff_t>(off + len));
  return true;
}
