// Tagged automation values over the component model's BSTR texts. Only the kinds that the
// controls' interfaces use exist: empty, 16- and 32-bit integers, truth values, texts and
// dispatch interfaces, and references to them (VT_BYREF: the value lives with the caller, which
// reads back what the callee wrote; a reference owns nothing).
#pragma once

#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/com.h"
#include "platform/types.h"

typedef uint16_t VARTYPE;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_BYREF = 0x4000;

struct IDispatch;


struct VARIANT {
  VARTYPE vt;
  union {
    SHORT iVal;
    LONG lVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IDispatch *pdispVal;  // counted: the value holds a reference
    SHORT *piVal;
    LONG *plVal;
    VARIANT_BOOL *pboolVal;
    BSTR *pbstrVal;
    IDispatch **ppdispVal;
  };
};

void VariantInit(VARIANT *v);
// Frees what the value owns and makes it empty.
HRESULT VariantClear(VARIANT *v);
// Deep copy (texts are duplicated); dest is cleared first.
HRESULT VariantCopy(VARIANT *dest, const VARIANT *src);
// Converts src into dest of the given kind: numbers and truth values into each other, numbers
// to and from decimal text. DISP_E_TYPEMISMATCH when the text is not a number.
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
  // Takes a new reference on the interface (null gives an empty dispatch value).
  static Variant fromDispatch(IDispatch *p);

  VARTYPE type() const { return v_.vt; }
  // Values read as the given kind; a value of another kind is converted, 0/false/empty on failure.
  LONG asLong() const;
  bool asBool() const;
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
