// 8-bit texts of stored files: written as UTF-8 here; files made on the client's other platform
// hold texts in its Western code page, which are read as such instead of being lost.
#pragma once

#include <string>
#include <string_view>

// UTF-8 when the bytes are valid UTF-8, else Windows-1252.
std::wstring decodeStoredText(std::string_view bytes);
