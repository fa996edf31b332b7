// The 8-bit text of windows and controls, read as the characters it holds. Text from resources
// (string tables, dialog templates, menus) reaches the 8-bit interfaces as UTF-8; text from
// scripts and hosts is Latin-1. One rule reads both: a well-formed UTF-8 sequence (shortest
// form, no surrogates, at most U+10FFFF) is the character it encodes, and every other byte is the
// Latin-1 character of its value. Plain ASCII and Latin-1 text thus reads as before, and a cut or
// broken sequence shows its bytes instead of vanishing.
//
// Cell-oriented text (the terminal's cells, the host screens' per-byte advances) does not go
// through this: there one byte is one cell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// The character that begins at text[at] and the count of bytes it takes (1 to 4); 0 when `at`
// is at or past the end. Reads no byte past text.size().
size_t windowTextChar(std::string_view text, size_t at, char32_t *character = nullptr);

// Where the character before `at` begins (0 when `at` is 0); `at` past the end counts from the end.
size_t windowTextCharBefore(std::string_view text, size_t at);

// The number of characters in the text.
size_t windowTextLength(std::string_view text);

// The whole text as UTF-16 (characters above U+FFFF as surrogate pairs).
std::u16string windowTextToUtf16(std::string_view text);

// Where the character that holds byte `at` begins: `at` itself on a character's first byte, the
// first byte of the character when `at` falls inside one, text.size() at or past the end.
size_t windowTextCharStart(std::string_view text, size_t at);

// The character as case-insensitive comparisons see it: its simple lower-case form in Latin,
// Greek, Cyrillic and Armenian and the full-width Latin letters, final sigma as sigma, other
// characters as they are.
char32_t windowTextFoldCase(char32_t c);

// Compares two texts character by character without regard to case (as windowTextFoldCase
// folds them); <0, 0 or >0. Texts that are the same characters compare equal whether they hold
// them in UTF-8 or Latin-1.
int windowTextCompareNoCase(std::string_view a, std::string_view b);

// Whether `text` begins with the characters of `prefix`, without regard to case.
bool windowTextStartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace plat
