// Macro files for the Basic host: reading a file (bounded), the ".mac" conversion of macros
// written for a host-access product, and the plain form, in which the other product's
// automation object is renamed to this program's. The texts are bytes; the engine receives
// them as wide text (UTF-8, invalid sequences replaced).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

// The line after which a ".mac" file holds its Basic source.
constexpr std::string_view kMacSourceMarker = "[PCOMM SCRIPT SOURCE]";
// The other product's automation object and the name that replaces it in plain macro files.
constexpr std::string_view kForeignProgId = "EXTRA.System";
constexpr std::string_view kOwnProgId = "Norvane.Brelvon";
// A macro file larger than this is refused before it is read.
constexpr size_t kMaxMacroFileBytes = 16u << 20;

// A converted macro: the text from the first "." of the path to its end is exactly ".mac".
bool IsConvertedMacroPath(std::string_view path);

// The file's lines without their line ends ("\n", and a "\r" before it). A UTF-8 byte-order
// mark at the start of the file is taken off the first line.
std::vector<std::string_view> MacroFileLines(std::string_view bytes);

// The ".mac" conversion: the header up to the source marker is dropped, the statements before
// the first routine become the body of a generated Main, the product's connection call becomes
// the creation of this program's host-access object, and the routines follow as written.
std::string ConvertMacLines(const std::vector<std::string_view> &lines);
// Every line followed by "\r\n", the foreign automation object renamed (exact case only).
std::string PlainMacroText(const std::vector<std::string_view> &lines);
// The macro text of a file's bytes.
std::string BuildMacroText(std::string_view bytes, bool converted);

enum class MacroFileRead { Ok, NotOpened, TooLarge };
// Reads the whole file; a file that is not a regular file cannot be opened.
MacroFileRead ReadMacroFile(const std::string &path, std::string &bytes);

}  // namespace bv
