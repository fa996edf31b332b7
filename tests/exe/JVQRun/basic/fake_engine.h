#pragma once
// A stand-in for the outside Basic engine: a component registered under the engine's class in
// this process that records every member call, answers from a table, keeps its properties and
// fires events to its connected sinks. The host under test reaches it only through the
// component model, as it would the real engine.

#include <map>
#include <string>
#include <vector>

#include "exe/JVQRun/basic/basic_engine.h"
#include "platform/com/bstr.h"
#include "platform/ctl/control.h"

namespace basictest {

struct EngineCall {
  DISPID id;
  WORD flags;
  std::vector<std::string> args;  // texts and numbers as text; an interface as "<dispatch>"
  std::vector<IDispatch *> objects;  // the interfaces among the arguments (borrowed)
};

class FakeBasicEngine final : public IDispatch, public plat::ctl::IConnectionPoint {
 public:
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch)
      *ppv = static_cast<IDispatch *>(this);
    else if (riid == IID_IConnectionPoint)
      *ppv = static_cast<plat::ctl::IConnectionPoint *>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ref_.add(); }
  ULONG Release() override {
    ULONG n = ref_.release();
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetIDsOfNames(LPCOLESTR, DISPID *) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) override {
    EngineCall c{id, flags, {}, {}};
    for (UINT i = 0; params && i < params->cArgs; ++i) {
      const VARIANT &v = params->rgvarg[i];
      if (v.vt == VT_DISPATCH) {
        c.args.push_back("<dispatch>");
        c.objects.push_back(v.pdispVal);
      } else {
        plat::ctl::Variant t;
        VariantCopy(t.get(), &v);
        c.args.push_back(t.asText());
      }
    }
    calls.push_back(c);
    if (auto f = failures.find(id); f != failures.end()) return f->second;
    if (flags & DISPATCH_PROPERTYPUT) {
      if (params && params->cArgs == 1) VariantCopy(props[id].get(), &params->rgvarg[0]);
      return S_OK;
    }
    if (result) {
      if (flags & DISPATCH_PROPERTYGET)
        VariantCopy(result, props[id].get());
      else if (auto a = answers.find(id); a != answers.end())
        VariantCopy(result, a->second.get());
    }
    return S_OK;
  }
  HRESULT Advise(IDispatch *sink, DWORD *cookie) override { return sinks.advise(sink, cookie); }
  HRESULT Unadvise(DWORD cookie) override { return sinks.unadvise(cookie); }

  // Calls made with this id, in order.
  std::vector<EngineCall> callsOf(DISPID id) const {
    std::vector<EngineCall> r;
    for (const EngineCall &c : calls)
      if (c.id == id) r.push_back(c);
    return r;
  }

  std::vector<EngineCall> calls;
  std::map<DISPID, plat::ctl::Variant> answers;  // results of methods
  std::map<DISPID, HRESULT> failures;            // members that fail
  std::map<DISPID, plat::ctl::Variant> props;
  plat::ctl::EventSinks sinks;

 private:
  ~FakeBasicEngine() = default;
  plat::com::RefCount ref_;
};

// The class object: hands out one engine and keeps a reference for the test to look at.
class FakeEngineFactory final : public plat::com::StaticClassFactory {
 public:
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto *e = new FakeBasicEngine();
    HRESULT hr = e->QueryInterface(riid, ppv);
    if (SUCCEEDED(hr)) {
      if (last) last->Release();
      last = e;  // keeps the creation reference
    } else {
      e->Release();
    }
    return hr;
  }
  void forget() {
    if (last) last->Release();
    last = nullptr;
  }
  FakeBasicEngine *last = nullptr;
};

}  // namespace basictest
