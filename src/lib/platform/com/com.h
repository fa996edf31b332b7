// The component model: reference-counted interfaces found by identifier, class factories and
// creation by class identifier. Objects keep their own count and delete themselves; callers
// hold them through ComPtr.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "platform/guid.h"
#include "platform/types.h"

// Result codes of the component model that platform/types.h does not carry.
constexpr HRESULT REGDB_E_KEYMISSING = static_cast<HRESULT>(0x80040152);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);

// Contexts of CoCreateInstance. A local server is another program of the user, reached through
// the creator that the local-server library installs (platform/localserver).
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;

// Automation truth values: all bits set for true.
typedef SHORT VARIANT_BOOL;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void **ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;

// The entry point every server library exports, under this name.
typedef HRESULT (*DllGetClassObjectFn)(REFCLSID clsid, REFIID riid, void **ppv);
typedef HRESULT (*DllCanUnloadNowFn)();
typedef HRESULT (*DllRegisterServerFn)();

// Creates an object of the class: first from the class objects registered in this process
// (CoRegisterClassObject), then from the server library that the class registry names under
// CLSID\{...}\InprocServer32. REGDB_E_CLASSNOTREG when neither knows the class.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid, void **ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void *reserved, REFIID riid, void **ppv);
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *factory, DWORD context, DWORD flags, DWORD *cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoInitialize(void *reserved);
void CoUninitialize();

namespace plat::com {

// Creation in another program, tried by CoCreateInstance for CLSCTX_LOCAL_SERVER when no class
// object of this process answers.
using LocalServerCreator = HRESULT (*)(REFCLSID clsid, REFIID riid, void **ppv);
void SetLocalServerCreator(LocalServerCreator creator);

// Loads the server library at `path` (an absolute path), asks its DllGetClassObject for the
// class factory and creates the object with it. The library stays loaded for the life of the
// process. On failure `error` (when given) says which step failed:
// REGDB_E_KEYMISSING for a library that cannot be loaded or lacks the entry point, else the
// failing result of the factory.
HRESULT createFromLibrary(const std::string &path, REFCLSID clsid, REFIID riid, void **ppv,
                          std::string *error = nullptr);

// A counted reference to an interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference on p.
  explicit ComPtr(T *p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr &o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { reset(); }
  ComPtr &operator=(const ComPtr &o) {
    ComPtr(o).swap(*this);
    return *this;
  }
  ComPtr &operator=(ComPtr &&o) noexcept {
    ComPtr(std::move(o)).swap(*this);
    return *this;
  }
  // Adopts a reference the caller already owns.
  static ComPtr adopt(T *p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  void reset() {
    if (T *p = std::exchange(p_, nullptr)) p->Release();
  }
  T *detach() { return std::exchange(p_, nullptr); }
  void swap(ComPtr &o) noexcept { std::swap(p_, o.p_); }
  T *get() const { return p_; }
  T *operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Out-parameter slot: releases what is held and hands out the address.
  T **put() {
    reset();
    return &p_;
  }
  void **putVoid() { return reinterpret_cast<void **>(put()); }
  template <typename U>
  ComPtr<U> as(REFIID iid) const {
    ComPtr<U> r;
    if (p_) p_->QueryInterface(iid, r.putVoid());
    return r;
  }
  friend bool operator==(const ComPtr &a, const ComPtr &b) { return a.p_ == b.p_; }

 private:
  T *p_ = nullptr;
};

// A thread-safe reference count for objects that implement IUnknown. TryAddRef refuses an
// object whose count already reached zero (one that is being destroyed), so that a list
// holding plain pointers can hand out references safely.
class RefCount {
 public:
  ULONG add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG release() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  bool tryAdd() {
    ULONG c = count_.load(std::memory_order_relaxed);
    while (c != 0)
      if (count_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return true;
    return false;
  }
  ULONG value() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<ULONG> count_{1};
};

// The IUnknown of a heap object with one interface I (which derives from IUnknown), known by
// IID_IUnknown and the identities kIids: a thread-safe count that deletes the object at zero.
template <typename I, const IID &...kIids>
class UnknownOf : public I {
 public:
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || ((riid == kIids) || ...)) {
      *ppv = static_cast<I *>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ref_.add(); }
  ULONG Release() override {
    const ULONG n = ref_.release();
    if (n == 0) delete this;
    return n;
  }

 protected:
  virtual ~UnknownOf() = default;

 private:
  RefCount ref_;
};

// Base of a class object that lives as long as its library (a static): its reference count
// never frees it and never keeps the library loaded. Subclasses give CreateInstance.
class StaticClassFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory *>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT LockServer(BOOL) override { return S_OK; }

 protected:
  ~StaticClassFactory() = default;
};

}  // namespace plat::com
