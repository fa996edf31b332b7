// The texts of a form that come from scripts and from controls: list items separated by ";" and
// the fields of the vector exchange of custom controls (id 5000). Pure text work, bounded, so
// that any text a script or a control gives is read without running past it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scriptui {

// Items each ended by ";" (a last one without its ";" counts too); an empty piece adds nothing;
// an item is cut to 255 characters.
std::vector<std::string> SplitItems(std::string_view text);

// "name;count;number" as a script gives it for a vector control. False when a field is missing,
// the name is empty or longer than 63 characters, or a number is not decimal or out of range
// (count 0 to 4096).
struct VectorRequest {
  std::string name;
  int count = 0;
  int number = 0;
};
bool ParseVectorRequest(std::string_view text, VectorRequest &out);

// "name;count;number;address" as the control gives the text back: the request's fields and the
// address of the element text, in decimal. False as above, or when the address is not a number.
struct VectorAnswer {
  VectorRequest request;
  uint64_t address = 0;
};
bool ParseVectorAnswer(std::string_view text, VectorAnswer &out);

// Decimal value of a text as the form stores it: leading blanks and a sign, then digits; 0 when
// none (what a digits-only field stores as "0").
long DecimalValue(std::string_view text);

}  // namespace scriptui
