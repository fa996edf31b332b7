// Tagged automation values over the component model's BSTR texts: empty and null, the integer
// kinds, single and double floats, truth values, texts, interface pointers, the "missing
// argument" error value and the by-reference forms that callers use to retry a refused argument.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/com.h"
#include "platform/types.h"

typedef uint16_t VARTYPE;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_I1 = 16;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI2 = 18;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_INT = 22;
constexpr VARTYPE VT_UINT = 23;
constexpr VARTYPE VT_VOID = 24;
// Member types only (a value never carries them): narrow and wide C texts.
constexpr VARTYPE VT_LPSTR = 30;
constexpr VARTYPE VT_LPWSTR = 31;
constexpr VARTYPE VT_BYREF = 0x4000;
constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

struct IDispatch;

struct VARIANT {
  VARTYPE vt;
  union {
    signed char cVal;
    BYTE bVal;
    SHORT iVal;
    USHORT uiVal;
    LONG lVal;
    ULONG ulVal;
    long long llVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    LONG scode;
    BSTR bstrVal;
    IUnknown *punkVal;
    IDispatch *pdispVal;
    // By reference: the caller owns what these point to.
    SHORT *piVal;
    LONG *plVal;
    BSTR *pbstrVal;
    VARIANT_BOOL *pboolVal;
    VARIANT *pvarVal;
    IDispatch **ppdispVal;
  };
};

void VariantInit(VARIANT *v);
// Frees what the value owns and makes it empty.
HRESULT VariantClear(VARIANT *v);
// Deep copy (texts are duplicated); dest is cleared first.
HRESULT VariantCopy(VARIANT *dest, const VARIANT *src);
// Converts src into dest of the given kind: numbers, floats and truth values into each other,
// numbers to and from decimal text; a by-reference source is read through its pointer.
// DISP_E_TYPEMISMATCH when the text is not a number or the kinds do not convert.
HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, VARTYPE vt);

namespace plat::ctl {

// Owns one VARIANT.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  ~Variant() { VariantClear(&v_); }
  Variant(const Variant &o) : Variant() { VariantCopy(&v_, &o.v_); }
  Variant(Variant &&o) noexcept : v_(o.v_) { VariantInit(&o.v_); }
  Variant &operator=(const Variant &o) {
    if (this != &o) VariantCopy(&v_, &o.v_);
    return *this;
  }
  Variant &operator=(Variant &&o) noexcept {
    if (this != &o) {
      VariantClear(&v_);
      v_ = o.v_;
      VariantInit(&o.v_);
    }
    return *this;
  }
  static Variant fromLong(LONG v);
  static Variant fromShort(SHORT v);
  static Variant fromBool(bool v);
  static Variant fromText(std::string_view utf8);
  static Variant fromText16(std::u16string_view text);
  static Variant fromDouble(double v);
  static Variant fromFloat(float v);
  // Takes a new reference on d (null gives an empty dispatch value).
  static Variant fromDispatch(IDispatch *d);
  // The "missing argument" value (VT_ERROR, DISP_E_PARAMNOTFOUND).
  static Variant missing();

  VARTYPE type() const { return v_.vt; }
  // Values read as the given kind; a value of another kind is converted, 0/false/empty on failure.
  LONG asLong() const;
  bool asBool() const;
  double asDouble() const;
  std::string asText() const;
  std::u16string asText16() const;
  // The interface of a dispatch value (or of a reference to one), borrowed; null otherwise.
  IDispatch *asDispatch() const;

  VARIANT *get() { return &v_; }
  const VARIANT *get() const { return &v_; }

 private:
  VARIANT v_;
};

}  // namespace plat::ctl
