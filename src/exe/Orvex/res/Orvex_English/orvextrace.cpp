/*
 * Formats trace messages and writes them to standard error. Callers wrap each argument with a
 * newVariant function and pass the raw pointer to a traceMessage function, which takes ownership
 * and frees it. The text is then built from the variants, routed by the bits and converted to
 * multibyte at the very end.
 */
#include "orvextrace.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

#include "nqtraceformat.h"

namespace {

using VariantPtr = std::unique_ptr<OrvexVariant>;

std::string toMultibyte(const std::wstring &text) {
  std::string out;
  std::mbstate_t state{};
  char buf[MB_LEN_MAX];
  for (wchar_t c : text) {
    // The shift state carries over from one character to the next, as stateful encodings need; it
    // is reset only after a failure.
    size_t n = std::wcrtomb(buf, c, &state);
    if (n == static_cast<size_t>(-1)) {
      out += '?';  // not representable here: shown, never dropped silently
      state = std::mbstate_t{};
    } else {
      out.append(buf, n);
    }
  }
  return out;
}

// The bits are tested independently: with both set the message is written twice, with neither it
// is dropped.
void route(unsigned bits, const std::wstring &message) {
  if (bits & kOrvexRouteDebugger) orvexDebugOutput(message + L"\r\n");
  if (bits & kOrvexRouteMessageBox) {
    // No message boxes in this build: the text goes to the same output under the box's caption.
    orvexDebugOutput(L"Norvane Software Orvex: " + message + L"\r\n");
  }
}

}  // namespace

OrvexVariant *newVariantInt(int value) {
  auto v = std::make_unique<OrvexVariant>();
  v->kind = OrvexVariant::Kind::Int;
  v->i = value;
  return v.release();
}

OrvexVariant *newVariantUInt(unsigned value) {
  auto v = std::make_unique<OrvexVariant>();
  v->kind = OrvexVariant::Kind::UInt;
  v->u = value;
  return v.release();
}

OrvexVariant *newVariantString(const wchar_t *text) {
  auto v = std::make_unique<OrvexVariant>();
  // Null and empty text are treated alike: the variant keeps its default kind and no text is
  // stored.
  if (text && *text) {
    v->kind = OrvexVariant::Kind::String;
    v->text = text;
  }
  return v.release();
}

std::wstring orvexVariantText(const OrvexVariant &v) {
  switch (v.kind) {
    case OrvexVariant::Kind::Int:
      return std::to_wstring(v.i);
    case OrvexVariant::Kind::UInt:
      return std::to_wstring(v.u);
    case OrvexVariant::Kind::String:
      return v.text;
    case OrvexVariant::Kind::NullString:
      break;
  }
  return {};
}

std::wstring orvexFormat(const wchar_t *format, const OrvexVariant *const *args, int count) {
  int next = 0;
  // Flags, width and precision are read past: the argument prints as its own text.
  return walkTraceFormat(format, [&](const std::wstring &, wchar_t, std::wstring &out) {
    // Arguments are used up in order, and the variant's own kind decides how it prints, not the
    // conversion letter. Returning false covers both a missing and a null argument, and leaves
    // next where it was.
    if (next >= count || !args[next]) return false;
    out += orvexVariantText(*args[next]);
    ++next;
    return true;
  });
}

void orvexDebugOutput(const std::wstring &line) {
  std::string text = toMultibyte(line);
  std::fwrite(text.data(), 1, text.size(), stderr);
  // Flushing at once keeps the line from being lost in a buffer if the process ends abruptly.
  std::fflush(stderr);
}

void traceMessage(unsigned bits, OrvexVariant *message) {
  VariantPtr owned(message);
  // A null message writes nothing, whereas the formatting variants below still route their text
  // when an argument is null.
  if (owned) route(bits, orvexVariantText(*owned));
}

void traceMessage1(unsigned bits, const wchar_t *format, OrvexVariant *arg) {
  VariantPtr owned(arg);
  const OrvexVariant *args[] = {owned.get()};
  route(bits, orvexFormat(format, args, 1));
}

void traceMessage2(unsigned bits, const wchar_t *format, OrvexVariant *arg1, OrvexVariant *arg2) {
  // Both arguments are owned before any formatting starts, so they are freed even if building the
  // text throws.
  VariantPtr a(arg1), b(arg2);
  const OrvexVariant *args[] = {a.get(), b.get()};
  route(bits, orvexFormat(format, args, 2));
}
