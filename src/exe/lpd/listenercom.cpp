/*
 * Wraps CLPDListener in a late-bound COM object and supplies the class factories that make it.
 * Invoke maps member ids to listener calls, one at a time per object. The state in Shared links
 * the objects to the running program: the service thread's id and poster, the unlock handler and
 * the count of counted objects and server locks. SetServiceThread must have been called with a
 * listener's thread id before that listener's restart requests can get through.
 */
#include "exe/lpd/listenercom.h"

#include <memory>
#include <mutex>

#include "exe/lpd/listener.h"
#include "platform/ctl/variant.h"
#include "platform/utf.h"

namespace lpd {

const CLSID CLSID_LPDListener = {0x5E79FF9C, 0x4566, 0x496E, {0x83, 0x66, 0x9B, 0xBD, 0x3C, 0x96, 0xCF, 0x9D}};
const IID IID_ILPDListener = {0x2F8BDA34, 0xF933, 0x4FF3, {0xB8, 0x96, 0x90, 0xF7, 0x93, 0xC9, 0xA7, 0xDF}};

namespace {

using plat::ctl::DispatchTable;
using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::PropForm;
using plat::ctl::Variant;

constexpr DispMember kMembers[] = {
    {kListenerResume, "Resume", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {kListenerPause, "Pause", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {kListenerStartListening, "StartListening", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {kListenerStopListening, "StopListening", MemberKind::Method, VT_EMPTY, PropForm::None, {}},
    {kListenerServiceThreadID, "ServiceThreadID", MemberKind::Property, VT_UI4, PropForm::GetSet, {}},
};
const DispatchTable kTable{kMembers};

struct Shared {
  std::mutex lock;
  unsigned serviceThread = 0;
  std::function<void(unsigned)> post;
  std::function<void()> unlocked;
  long locks = 0;
};
Shared &shared() {
  static auto *s = new Shared;  // outlives every object, whatever order the statics end in
  return *s;
}

void lockModule() {
  std::lock_guard g(shared().lock);
  ++shared().locks;
}

void unlockModule() {
  std::function<void()> handler;
  {
    std::lock_guard g(shared().lock);
    // The handler is copied under the lock and called after it is released, so it may call
    // functions here that take the same mutex. With two counted objects and one server lock the
    // count is 3, and the third release runs it.
    if (--shared().locks == 0) handler = shared().unlocked;
  }
  if (handler) handler();
}

class ListenerObject final : public plat::com::UnknownOf<IDispatch, IID_IDispatch, IID_ILPDListener> {
 public:
  explicit ListenerObject(bool counted) : counted_(counted) {
    if (counted_) lockModule();
  }
  HRESULT GetIDsOfNames(LPCOLESTR name, DISPID *id) override {
    if (!name || !id) return E_POINTER;
    const DispMember *m = kTable.byName(plat::utf16ToUtf8(name));
    if (!m) return DISP_E_UNKNOWNNAME;
    *id = m->id;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result) override {
    // The caller must pass an initialised variant, since VariantClear frees whatever it holds.
    if (result) VariantClear(result);
    std::lock_guard g(lock_);  // the object-wide lock: one call at a time
    switch (id) {
      case kListenerResume: listener_.Resume(); return S_OK;
      case kListenerPause: listener_.Pause(); return S_OK;
      // S_OK says that the call was made, not that a socket was opened.
      case kListenerStartListening: listener_.StartListening(); return S_OK;
      case kListenerStopListening: listener_.StopListening(); return S_OK;
      case kListenerServiceThreadID: {
        if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_MEMBERNOTFOUND;  // put only
        if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        Variant v;
        VariantCopy(v.get(), &params->rgvarg[0]);
        // The id travels as a signed number and is cast back with its bits kept: 4294967295
        // arrives as -1 and becomes 4294967295 again.
        unsigned thread = static_cast<unsigned>(v.asLong());
        // The id is compared when a message is sent, so clearing the service thread also silences
        // existing listeners. This runs on the listen thread and must not take lock_:
        // StopListening holds that while it joins the listen thread.
        listener_.ServiceThread([thread](unsigned msg) {
          std::function<void(unsigned)> post;
          {
            std::lock_guard g2(shared().lock);
            if (shared().serviceThread == thread) post = shared().post;
          }
          if (post) post(msg);
        });
        return S_OK;
      }
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  ~ListenerObject() {
    {
      std::lock_guard g(lock_);
      listener_.StopListening();
    }
    // Comes after the listener has stopped and lock_ is released, because the unlock handler may
    // run inside this call.
    if (counted_) unlockModule();
  }
  std::mutex lock_;
  CLPDListener listener_;
  bool counted_;
};

class Factory final : public plat::com::StaticClassFactory {
 public:
  explicit Factory(bool counted) : counted_(counted) {}
  HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto *o = new ListenerObject(counted_);
    HRESULT hr = o->QueryInterface(riid, ppv);
    // Drops the creator's reference: on success the caller's remains, and on failure the object is
    // destroyed here.
    o->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (!counted_) return S_OK;
    if (lock)
      lockModule();
    else
      unlockModule();
    return S_OK;
  }

 private:
  bool counted_;
};

}  // namespace

IClassFactory *ListenerFactory(bool counted) {
  static Factory own(false), served(true);
  return counted ? &served : &own;
}

void SetServiceThread(unsigned threadId, std::function<void(unsigned)> post) {
  std::lock_guard g(shared().lock);
  // With an empty poster the id becomes 0, and even a listener given id 0 then finds nothing to
  // call.
  shared().serviceThread = post ? threadId : 0;
  shared().post = std::move(post);
}

void SetModuleUnlockHandler(std::function<void()> handler) {
  std::lock_guard g(shared().lock);
  shared().unlocked = std::move(handler);
}

long ModuleLockCount() {
  std::lock_guard g(shared().lock);
  return shared().locks;
}

}  // namespace lpd
