// Reference-counted interface objects in the manner of COM, without any COM run time.
// Objects are made with new, handed out as interface pointers, destroyed by their last Release.
#pragma once

#include <atomic>
#include <new>

#include "SfxTypes.h"

// Interface ids are {23170F69-40C1-278A-0000-00GG00II0000}.
#define SFX_IID(group, number) \
  GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, (group), 0x00, (number), 0x00, 0x00}}

inline constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Interfaces have no destructor slot: the first three slots are these.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void **out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

#define SFX_INTERFACE(name, group, number) \
  inline constexpr GUID IID_##name = SFX_IID(group, number); \
  struct name : public IUnknown

// The holder of one interface pointer.
template <class T>
class ComPtr {
  T *_p;

 public:
  ComPtr() : _p(nullptr) {}
  ComPtr(T *p) : _p(p) { if (p) p->AddRef(); }
  ComPtr(const ComPtr &other) : _p(other._p) { if (_p) _p->AddRef(); }
  ~ComPtr() { if (_p) _p->Release(); }
  void Release() {
    if (_p) {
      T *p = _p;
      _p = nullptr;
      p->Release();
    }
  }
  operator T *() const { return _p; }
  T **operator&() { return &_p; }
  T *operator->() const { return _p; }
  // The new reference is taken before the old one is dropped, so assigning the held
  // pointer again keeps the object alive.
  T *Assign(T *p) {
    if (p) p->AddRef();
    if (_p) _p->Release();
    _p = p;
    return p;
  }
  T *operator=(T *p) { return Assign(p); }
  T *operator=(const ComPtr &other) { return Assign(other._p); }
  void Attach(T *p) { Release(); _p = p; }
  T *Detach() { T *p = _p; _p = nullptr; return p; }
  template <class Q>
  HRESULT QueryInterface(REFIID iid, Q **out) const { return _p->QueryInterface(iid, (void **)out); }
};

// Reference count shared by the implementations. Coder threads release stream binders from
// two threads at once, so the count is atomic.
class CUnknownImp {
 protected:
  std::atomic<ULONG> _refCount{0};
};

// Builds QueryInterface over a fixed list of interfaces, IUnknown first (yielding the first
// interface), then AddRef and Release with the deleting destructor at the last reference.
#define SFX_QI_BEGIN                                              \
 public:                                                          \
  HRESULT QueryInterface(REFIID iid, void **out) override {       \
    (void)iid; (void)out;
#define SFX_QI_UNKNOWN(i)                                         \
  if (iid == IID_IUnknown) { *out = (void *)(IUnknown *)(i *)this; AddRef(); return S_OK; }
#define SFX_QI_ENTRY(i)                                           \
  if (iid == IID_##i) { *out = (void *)(i *)this; AddRef(); return S_OK; }
#define SFX_QI_END                                                \
    return E_NOINTERFACE;                                         \
  }                                                               \
  ULONG AddRef() override { return ++_refCount; }                 \
  ULONG Release() override {                                      \
    const ULONG n = --_refCount;                                  \
    if (n != 0) return n;                                         \
    delete this;                                                  \
    return 0;                                                     \
  }

#define SFX_UNKNOWN_IMP1(i1) SFX_QI_BEGIN SFX_QI_UNKNOWN(i1) SFX_QI_ENTRY(i1) SFX_QI_END
#define SFX_UNKNOWN_IMP2(i1, i2) SFX_QI_BEGIN SFX_QI_UNKNOWN(i1) SFX_QI_ENTRY(i1) SFX_QI_ENTRY(i2) SFX_QI_END
#define SFX_UNKNOWN_IMP3(i1, i2, i3) \
  SFX_QI_BEGIN SFX_QI_UNKNOWN(i1) SFX_QI_ENTRY(i1) SFX_QI_ENTRY(i2) SFX_QI_ENTRY(i3) SFX_QI_END
#define SFX_UNKNOWN_IMP4(i1, i2, i3, i4)                                                          \
  SFX_QI_BEGIN SFX_QI_UNKNOWN(i1) SFX_QI_ENTRY(i1) SFX_QI_ENTRY(i2) SFX_QI_ENTRY(i3) SFX_QI_ENTRY(i4) \
  SFX_QI_END
#define SFX_UNKNOWN_IMP5(i1, i2, i3, i4, i5)                                                      \
  SFX_QI_BEGIN SFX_QI_UNKNOWN(i1) SFX_QI_ENTRY(i1) SFX_QI_ENTRY(i2) SFX_QI_ENTRY(i3) SFX_QI_ENTRY(i4) \
  SFX_QI_ENTRY(i5) SFX_QI_END
#define SFX_UNKNOWN_IMP6(i1, i2, i3, i4, i5, i6)                                                  \
  SFX_QI_BEGIN SFX_QI_UNKNOWN(i1) SFX_QI_ENTRY(i1) SFX_QI_ENTRY(i2) SFX_QI_ENTRY(i3) SFX_QI_ENTRY(i4) \
  SFX_QI_ENTRY(i5) SFX_QI_ENTRY(i6) SFX_QI_END

// Objects are created with new; a failed allocation gives null (the caller reports
// E_OUTOFMEMORY), never an abort.
template <class T, class... A>
T *SfxNew(A &&...args) {
  return new (std::nothrow) T(static_cast<A &&>(args)...);
}
