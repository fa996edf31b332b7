// Splitting paths at their last separator and the system's texts of error codes.
#pragma once

#include <cstdint>
#include <string>

// The text after the last character of path that is in separators (empty when the path ends in
// one). False, tail untouched, when the path is empty or holds no separator.
bool getLastComponent(const std::wstring &path, const std::wstring &separators, std::wstring &tail);
// The path before its last separator. False, path untouched, when it is empty or has none.
bool stripLastComponent(std::wstring &path, const std::wstring &separators);
// The system's text of an error code; when the system has none, the failure is traced and text
// keeps what it held.
void getSystemErrorText(uint32_t code, std::wstring &text);
