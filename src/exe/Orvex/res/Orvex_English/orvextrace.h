// The file-transfer client's trace routines and the variants they take, in the build that the
// language libraries carry. Messages go to the outputs that the route bits select; the routines
// take ownership of the variants handed to them and free them.
#pragma once

#include <string>

// Route bits.
constexpr unsigned kOrvexRouteDebugger = 16;       // the debugger output, each message ending in CR LF
constexpr unsigned kOrvexRouteMessageBox = 0x100;  // a message box captioned "Norvane Software Orvex"

// A variant as the trace routines take it: an int, an unsigned int or a (possibly null) text.
struct OrvexVariant {
  enum class Kind { Int, UInt, String, NullString };
  Kind kind = Kind::NullString;
  int i = 0;
  unsigned u = 0;
  std::wstring text;
};

OrvexVariant *newVariantInt(int value);
OrvexVariant *newVariantUInt(unsigned value);
// A copy of the text; an empty or null text gives a null string.
OrvexVariant *newVariantString(const wchar_t *text);

void traceMessage(unsigned route, OrvexVariant *message);
void traceMessage1(unsigned route, const wchar_t *format, OrvexVariant *arg);
void traceMessage2(unsigned route, const wchar_t *format, OrvexVariant *arg1, OrvexVariant *arg2);

// The text of a format with its conversions filled from the arguments. Each conversion
// ("%d", "%u", "%s", "%ls", "%S", with flags, width and precision) takes the next argument and
// prints it by the argument's own kind (int as "%d", unsigned as "%u", text as text), so a
// format that names another type never reads an argument as what it is not; "%%" is a percent
// sign, and a conversion with no argument left stays as written.
std::wstring orvexFormat(const wchar_t *format, const OrvexVariant *const *args, int count);
// The text of one variant as the routines print it.
std::wstring orvexVariantText(const OrvexVariant &v);
// Where the debugger route writes (standard error, the debugger sink of this platform).
void orvexDebugOutput(const std::wstring &line);
