/*
 * Implements a reference-counted page object that answers for IUnknown alone, and the class
 * factory that creates it on request.
 */
#include "te/tecontrol/control/tepropage.h"

HRESULT CTecontrolPropPage::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown) {
    *ppv = static_cast<IUnknown *>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CTecontrolPropPage::Release() {
  ULONG n = ref_.release();
  if (n == 0) delete this;
  return n;
}

HRESULT CTecontrolPropPageFactory::CreateInstance(IUnknown *outer, REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto *page = new CTecontrolPropPage;
  HRESULT hr = page->QueryInterface(riid, ppv);
  // QueryInterface took a reference of its own, so this drops the creator's; when riid was
  // refused, it deletes the page.
  page->Release();
  return hr;
}

CTecontrolPropPageFactory &CTecontrolPropPageFactory::instance() {
  static CTecontrolPropPageFactory factory;
  return factory;
}
