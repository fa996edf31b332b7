#include "platform/ctl/variant.h"

#include "platform/ctl/dispatch.h"

#include <charconv>
#include <cstring>

void VariantInit(VARIANT *v) {
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT *v) {
  if (!v) return E_POINTER;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  if (v->vt == VT_DISPATCH && v->pdispVal) v->pdispVal->Release();
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT *dest, const VARIANT *src) {
  if (!dest || !src) return E_POINTER;
  if (dest == src) return S_OK;
  VARIANT tmp = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!tmp.bstrVal) return E_OUTOFMEMORY;
  }
  if (src->vt == VT_DISPATCH && src->pdispVal) src->pdispVal->AddRef();
  VariantClear(dest);
  *dest = tmp;
  return S_OK;
}

namespace {
// The value a reference points at, borrowed (owning nothing); any other value as it is.
VARIANT deref(const VARIANT *src) {
  VARIANT v;
  VariantInit(&v);
  if (!(src->vt & VT_BYREF)) return *src;
  void *at = src->piVal;
  if (!at) return v;
  switch (src->vt & ~VT_BYREF) {
    case VT_I2: v.vt = VT_I2; v.iVal = *src->piVal; break;
    case VT_I4: v.vt = VT_I4; v.lVal = *src->plVal; break;
    case VT_BOOL: v.vt = VT_BOOL; v.boolVal = *src->pboolVal; break;
    case VT_BSTR: v.vt = VT_BSTR; v.bstrVal = *src->pbstrVal; break;
    case VT_DISPATCH: v.vt = VT_DISPATCH; v.pdispVal = *src->ppdispVal; break;
    default: v.vt = src->vt; break;  // not convertible
  }
  return v;
}

bool toNumber(const VARIANT *src, long long &out) {
  switch (src->vt) {
    case VT_EMPTY: out = 0; return true;
    case VT_I2: out = src->iVal; return true;
    case VT_I4: out = src->lVal; return true;
    case VT_BOOL: out = src->boolVal ? -1 : 0; return true;
    case VT_BSTR: {
      std::string t = plat::com::bstrToUtf8(src->bstrVal);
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
}  // namespace

HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, VARTYPE vt) {
  if (!dest || !src) return E_POINTER;
  VARIANT target = deref(src);
  src = &target;
  if (vt == VT_DISPATCH || src->vt == VT_DISPATCH) {
    if (vt != VT_DISPATCH || src->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    return VariantCopy(dest, src);
  }
  VARIANT r;
  VariantInit(&r);
  r.vt = vt;
  if (vt == VT_BSTR) {
    if (src->vt == VT_BSTR) return VariantCopy(dest, src);
    long long n;
    if (!toNumber(src, n)) return DISP_E_TYPEMISMATCH;
    r.bstrVal = plat::com::bstrFromUtf8(std::to_string(n));
  } else if (vt == VT_EMPTY) {
  } else {
    long long n;
    if (!toNumber(src, n)) return DISP_E_TYPEMISMATCH;
    if (vt == VT_I2) {
      if (n < -32768 || n > 32767) return DISP_E_TYPEMISMATCH;
      r.iVal = static_cast<SHORT>(n);
    } else if (vt == VT_I4) {
      if (n < INT32_MIN || n > INT32_MAX) return DISP_E_TYPEMISMATCH;
      r.lVal = static_cast<LONG>(n);
    } else if (vt == VT_BOOL) {
      r.boolVal = n ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
      return DISP_E_TYPEMISMATCH;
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

Variant Variant::fromDispatch(IDispatch *p) {
  Variant r;
  r.v_.vt = VT_DISPATCH;
  r.v_.pdispVal = p;
  if (p) p->AddRef();
  return r;
}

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
std::string Variant::asText() const {
  if (v_.vt == VT_BSTR) return com::bstrToUtf8(v_.bstrVal);
  VARIANT t;
  VariantInit(&t);
  if (FAILED(VariantChangeType(&t, &v_, VT_BSTR))) return {};
  std::string s = com::bstrToUtf8(t.bstrVal);
  VariantClear(&t);
  return s;
}
std::u16string Variant::asText16() const { return com::utf8ToUtf16(asText()); }

}  // namespace plat::ctl
