/*
 * Implements copying, clearing and conversion of tagged values, where the tag alone decides what a
 * value owns: a text, an interface reference or nothing. Conversion first reads a by-reference
 * source through its pointer, then goes by way of a 64-bit integer or a double to the requested
 * number kind, with range checks for the narrower integers. The Variant class wraps these
 * functions, and its readers convert into a temporary, falling back to zero or an empty text when
 * conversion fails.
 */
#include "platform/ctl/variant.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/ctl/dispatch.h"

void VariantInit(VARIANT *v) {
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT *v) {
  if (!v) return E_POINTER;
  // A by-reference value points at storage its caller owns: nothing is freed through it.
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) v->punkVal->Release();
  // Resetting the tag keeps a second clear from freeing the text or releasing the interface again.
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT *dest, const VARIANT *src) {
  if (!dest || !src) return E_POINTER;
  if (dest == src) return S_OK;
  // The new text or reference is secured before dest is cleared, so a failed allocation leaves
  // dest untouched, and dest may hold the last reference to the interface being copied. Copying by
  // stored length keeps zero characters inside a text. By-reference values copy only the pointer.
  VARIANT tmp = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!tmp.bstrVal) return E_OUTOFMEMORY;
  }
  if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) src->punkVal->AddRef();
  VariantClear(dest);
  *dest = tmp;
  return S_OK;
}

namespace {

// The value a by-reference variant points at, as a plain variant (borrowed: texts and
// interfaces are not copied). False for a null pointer or a kind without a plain form.
bool deref(const VARIANT *src, VARIANT &out) {
  if (!(src->vt & VT_BYREF)) {
    out = *src;
    return true;
  }
  VariantInit(&out);
  VARTYPE base = static_cast<VARTYPE>(src->vt & ~VT_BYREF);
  if (!src->plVal) return false;
  switch (base) {
    case VT_I2: out.vt = VT_I2; out.iVal = *src->piVal; return true;
    case VT_I4: out.vt = VT_I4; out.lVal = *src->plVal; return true;
    case VT_DISPATCH: out.vt = VT_DISPATCH; out.pdispVal = *src->ppdispVal; return true;
    case VT_BSTR: out.vt = VT_BSTR; out.bstrVal = *src->pbstrVal; return true;
    case VT_BOOL: out.vt = VT_BOOL; out.boolVal = *src->pboolVal; return true;
    // One level only: a referenced variant that is itself by reference is refused, so the
    // recursion cannot go deeper or circle back.
    case VT_VARIANT: return !(src->pvarVal->vt & VT_BYREF) && deref(src->pvarVal, out);
    default: return false;
  }
}

bool toNumber(const VARIANT *src, long long &out) {
  switch (src->vt) {
    case VT_EMPTY: out = 0; return true;
    case VT_I1: out = src->cVal; return true;
    case VT_UI1: out = src->bVal; return true;
    case VT_I2: out = src->iVal; return true;
    case VT_UI2: out = src->uiVal; return true;
    case VT_I4: case VT_INT: out = src->lVal; return true;
    case VT_UI4: case VT_UINT: out = src->ulVal; return true;
    case VT_I8: out = src->llVal; return true;
    // True counts as -1, so it converts to a VT_I2 of -1 and is refused by the unsigned kinds.
    case VT_BOOL: out = src->boolVal ? -1 : 0; return true;
    case VT_R4: case VT_R8: {
      double d = src->vt == VT_R4 ? src->fltVal : src->dblVal;
      // The bounds lie just inside the 64-bit range (about 9.22e18), beyond which the cast would
      // be undefined. Under the default rounding mode halves go to the even neighbour: 2.5 gives 2
      // and 3.5 gives 4.
      if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return false;
      out = static_cast<long long>(std::nearbyint(d));
      return true;
    }
    case VT_BSTR: {
      std::string t = plat::com::bstrToUtf8(src->bstrVal);
      // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over here.
      // The whole remainder must be an integer: " +42 " gives 42, while "42x" and "4.5" are
      // refused.
      size_t b = t.find_first_not_of(" \t");
      size_t e = t.find_last_not_of(" \t");
      if (b == std::string::npos) return false;
      const char *first = t.data() + b, *last = t.data() + e + 1;
      if (*first == '+') ++first;
      auto r = std::from_chars(first, last, out);
      return r.ec == std::errc() && r.ptr == last;
    }
    default: return false;
  }
}

// Floats and texts are read directly rather than through toNumber, which would round 2.5 and
// refuse the text "2.5"; the remaining kinds do go through it.
bool toDouble(const VARIANT *src, double &out) {
  if (src->vt == VT_R4) {
    out = src->fltVal;
    return true;
  }
  if (src->vt == VT_R8) {
    out = src->dblVal;
    return true;
  }
  if (src->vt == VT_BSTR) {
    std::string t = plat::com::bstrToUtf8(src->bstrVal);
    size_t b = t.find_first_not_of(" \t");
    size_t e = t.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    const char *first = t.data() + b, *last = t.data() + e + 1;
    if (*first == '+') ++first;
    auto r = std::from_chars(first, last, out);
    return r.ec == std::errc() && r.ptr == last;
  }
  long long n;
  if (!toNumber(src, n)) return false;
  out = static_cast<double>(n);
  return true;
}

}  // namespace

// The result is built aside and dest is replaced last, so a refused conversion leaves dest as it
// was, and dest may be the same variant as src. The local plain only borrows its text or interface
// and must not be cleared.
HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, VARTYPE vt) {
  if (!dest || !src) return E_POINTER;
  VARIANT plain;
  if (!deref(src, plain)) return DISP_E_TYPEMISMATCH;
  src = &plain;
  VARIANT r;
  VariantInit(&r);
  r.vt = vt;
  if (vt == VT_BSTR) {
    if (src->vt == VT_BSTR) return VariantCopy(dest, src);
    if (src->vt == VT_R4 || src->vt == VT_R8) {
      char buf[32];
      double d = src->vt == VT_R4 ? src->fltVal : src->dblVal;
      // to_chars writes the shortest digits that read back to the same double, with a decimal
      // point whatever the locale; that takes at most 24 characters, so buf is large enough.
      auto e = std::to_chars(buf, buf + sizeof buf, d);
      r.bstrVal = plat::com::bstrFromUtf8(std::string_view(buf, static_cast<size_t>(e.ptr - buf)));
    } else {
      long long n;
      if (!toNumber(src, n)) return DISP_E_TYPEMISMATCH;
      r.bstrVal = plat::com::bstrFromUtf8(std::to_string(n));
    }
  } else if (vt == VT_EMPTY) {
  } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (src->vt != VT_DISPATCH && src->vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    return VariantCopy(dest, src);
  } else if (vt == VT_R4 || vt == VT_R8) {
    double d;
    if (!toDouble(src, d)) return DISP_E_TYPEMISMATCH;
    if (vt == VT_R4)
      r.fltVal = static_cast<float>(d);
    else
      r.dblVal = d;
  } else {
    // Integers are range-checked, never cut off: 300 to VT_UI1 is a mismatch rather than 44.
    // VT_BOOL takes a nonzero number as true.
    long long n;
    if (!toNumber(src, n)) return DISP_E_TYPEMISMATCH;
    switch (vt) {
      case VT_I2:
        if (n < -32768 || n > 32767) return DISP_E_TYPEMISMATCH;
        r.iVal = static_cast<SHORT>(n);
        break;
      case VT_UI2:
        if (n < 0 || n > 65535) return DISP_E_TYPEMISMATCH;
        r.uiVal = static_cast<USHORT>(n);
        break;
      case VT_I1:
        if (n < -128 || n > 127) return DISP_E_TYPEMISMATCH;
        r.cVal = static_cast<signed char>(n);
        break;
      case VT_UI1:
        if (n < 0 || n > 255) return DISP_E_TYPEMISMATCH;
        r.bVal = static_cast<BYTE>(n);
        break;
      case VT_I4:
      case VT_INT:
        if (n < INT32_MIN || n > INT32_MAX) return DISP_E_TYPEMISMATCH;
        r.lVal = static_cast<LONG>(n);
        break;
      case VT_UI4:
      case VT_UINT:
        if (n < 0 || n > UINT32_MAX) return DISP_E_TYPEMISMATCH;
        r.ulVal = static_cast<ULONG>(n);
        break;
      case VT_BOOL: r.boolVal = n ? VARIANT_TRUE : VARIANT_FALSE; break;
      default: return DISP_E_TYPEMISMATCH;
    }
  }
  VariantClear(dest);
  *dest = r;
  return S_OK;
}

namespace plat::ctl {

Variant Variant::fromLong(LONG v) {
  Variant r;
  r.v_.vt = VT_I4;
  r.v_.lVal = v;
  return r;
}
Variant Variant::fromShort(SHORT v) {
  Variant r;
  r.v_.vt = VT_I2;
  r.v_.iVal = v;
  return r;
}
Variant Variant::fromBool(bool v) {
  Variant r;
  r.v_.vt = VT_BOOL;
  r.v_.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}
Variant Variant::fromText(std::string_view utf8) {
  Variant r;
  r.v_.vt = VT_BSTR;
  r.v_.bstrVal = com::bstrFromUtf8(utf8);
  return r;
}
Variant Variant::fromText16(std::u16string_view text) {
  Variant r;
  r.v_.vt = VT_BSTR;
  r.v_.bstrVal = SysAllocStringLen(reinterpret_cast<const WCHAR *>(text.data()), static_cast<UINT>(text.size()));
  return r;
}
Variant Variant::fromDouble(double v) {
  Variant r;
  r.v_.vt = VT_R8;
  r.v_.dblVal = v;
  return r;
}
Variant Variant::fromFloat(float v) {
  Variant r;
  r.v_.vt = VT_R4;
  r.v_.fltVal = v;
  return r;
}
Variant Variant::fromDispatch(IDispatch *d) {
  Variant r;
  r.v_.vt = VT_DISPATCH;
  r.v_.pdispVal = d;
  if (d) d->AddRef();
  return r;
}
Variant Variant::missing() {
  Variant r;
  r.v_.vt = VT_ERROR;
  r.v_.scode = static_cast<LONG>(DISP_E_PARAMNOTFOUND);
  return r;
}

// A VT_UNKNOWN value gives null: it is not asked for a dispatch interface.
IDispatch *Variant::asDispatch() const {
  if (v_.vt == VT_DISPATCH) return v_.pdispVal;
  if (v_.vt == (VT_DISPATCH | VT_BYREF) && v_.ppdispVal) return *v_.ppdispVal;
  return nullptr;
}

LONG Variant::asLong() const {
  VARIANT t;
  VariantInit(&t);
  if (FAILED(VariantChangeType(&t, &v_, VT_I4))) return 0;
  return t.lVal;
}
bool Variant::asBool() const { return asLong() != 0; }
double Variant::asDouble() const {
  VARIANT t;
  VariantInit(&t);
  if (FAILED(VariantChangeType(&t, &v_, VT_R8))) return 0;
  return t.dblVal;
}
std::string Variant::asText() const {
  if (v_.vt == VT_BSTR) return com::bstrToUtf8(v_.bstrVal);
  VARIANT t;
  VariantInit(&t);
  if (FAILED(VariantChangeType(&t, &v_, VT_BSTR))) return {};
  std::string s = com::bstrToUtf8(t.bstrVal);
  // Unlike in the number readers, t owns a text here and has to be cleared.
  VariantClear(&t);
  return s;
}
std::u16string Variant::asText16() const { return com::utf8ToUtf16(asText()); }

}  // namespace plat::ctl
