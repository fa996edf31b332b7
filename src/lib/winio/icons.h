// Icons of files and of the library, the icon specification text of the icon controls, and the
// icon text file, in which icons are kept as sections of hexadecimal text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winio/winio.h"

extern "C" {
// Writes the icon (file and index, as the icon controls name them) into the text file as the
// section `name`, replacing a section of that name in place or adding one at the end. 0 when
// written, 1 when the icon, the file or the writing failed (the file is then as it was).
int IconToTextFile(const char *file, const char *textFile, const char *name, int index);
// The icon of the section `name` of the text file, or null.
HICON IconFromTextFile(const char *textFile, const char *name);
}

namespace winio {

// "source;index;caption": a file (empty: the library's own icons) or "#" and a resource number.
struct IconSpec {
  std::string source;
  int index = 0;
  std::string caption;
  bool resource = false;
  int resourceId = 0;
};
// `caller` names the reading routine in the trace of a malformed number.
IconSpec iconSpecParse(const char *text, const char *caller);
int iconCount(const char *file);
HICON iconOf(const IconSpec &spec);

// An icon's bits as the text file keeps them: the monochrome mask (1 = clear), then the colour
// bitmap, both with rows of whole 32-bit words from the bottom row up.
constexpr uint32_t kMaxIconSide = 256;
struct IconBits {
  uint32_t width = 0, height = 0;
  uint16_t planes = 1, bitsPerPixel = 32;
  std::vector<uint8_t> mask, colour;
};
uint32_t iconRowBytes(uint32_t width, int bitsPerPixel);
bool iconBitsOf(HICON icon, IconBits &out);
HICON iconFromBits(const IconBits &bits);

// Whether a name can stand in a section's header line: not empty, no CR, LF, NUL or "]".
bool iconSectionNameFits(const std::string &name);
// The section text of an icon: "[name]", the header line and the data lines, each ending CR LF
// (empty for a name that does not fit a header line).
std::string iconSection(const std::string &name, const IconBits &icon);
// The file text with the section put in: in the place of a section of the same name (compared
// without regard to case), else at the end; lines before the first section are dropped.
std::string iconFileWith(const std::string &file, const std::string &name, const std::string &section);
// Reads the section of that name; false when it is missing (or the name fits no header line) or
// what its header declares is not an icon (sizes that disagree, a side over kMaxIconSide, data that ends early).
bool iconFromFileText(const std::string &file, const std::string &name, IconBits &out);

}  // namespace winio
