// Interlocked reference counting shared by the library's stream objects.
#pragma once

#include <atomic>
#include "winplat.h"

class CVeskRefCount {
 public:
  ULONG AddRefImpl() { return ++count_; }
  // True when the last reference went.
  bool ReleaseImpl(ULONG* remaining) {
    *remaining = --count_;
    return *remaining == 0;
  }

 private:
  std::atomic<ULONG> count_{0};
};

#define VESK_REFCOUNT_METHODS(Class)                       \
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddRefImpl(); } \
  ULONG STDMETHODCALLTYPE Release() override {             \
    ULONG left;                                            \
    if (refs_.ReleaseImpl(&left)) delete this;             \
    return left;                                           \
  }                                                        \
  CVeskRefCount refs_

// QueryInterface for a stream that has one interface besides IUnknown.
template <class Interface>
HRESULT QueryOneInterface(Interface* self, REFIID own, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == own || iid == IID_IUnknown) {
    *out = self;
    self->AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
