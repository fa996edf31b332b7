// The controls' members by name through their dispatch interface, as every mode of the program
// drives them. A member the control does not have goes to the mode's own failure report when one
// is given; without one it reads as DISPID_UNKNOWN, which the control answers with an error.
#pragma once

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"

namespace zelterm {

class Dispatch {
 public:
  using MissingMember = std::function<void(const std::string &name)>;

  explicit Dispatch(IDispatch *d, MissingMember missing = {}) : d_(d), missing_(std::move(missing)) {}

  DISPID id(const char *name) {
    std::u16string n(name, name + std::strlen(name));
    DISPID id = DISPID_UNKNOWN;
    if (d_->GetIDsOfNames(n.c_str(), &id) != S_OK && missing_) missing_(name);
    return id;
  }
  HRESULT put(const char *name, plat::ctl::Variant v) {
    DISPPARAMS p{v.get(), 1};
    return d_->Invoke(id(name), DISPATCH_PROPERTYPUT, &p, nullptr);
  }
  plat::ctl::Variant get(const char *name) {
    plat::ctl::Variant r;
    DISPPARAMS none{nullptr, 0};
    d_->Invoke(id(name), DISPATCH_PROPERTYGET, &none, r.get());
    return r;
  }
  plat::ctl::Variant call(const char *name, std::span<plat::ctl::Variant> args = {}) {
    plat::ctl::Variant r;
    std::vector<VARIANT> raw;
    for (auto &a : args) raw.push_back(*a.get());
    DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
    d_->Invoke(id(name), DISPATCH_METHOD, &p, r.get());
    return r;
  }
  // For an argument list written in place: call("M", {Variant::fromLong(1), ...}).
  plat::ctl::Variant call(const char *name, std::vector<plat::ctl::Variant> args) {
    return call(name, std::span<plat::ctl::Variant>(args));
  }

 private:
  IDispatch *d_;
  MissingMember missing_;
};

}  // namespace zelterm
