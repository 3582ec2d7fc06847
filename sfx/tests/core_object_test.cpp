// Interface objects: ids, QueryInterface, reference counts and the pointer holder.
#include <gtest/gtest.h>

#include <cstring>

#include "core/Interfaces.h"

namespace {

// Counts CTwoFaced destructor runs. Tests that check it reset it first.
int g_destroyed = 0;

// Exposes two interfaces through one reference count. Count reads that count directly.
class CTwoFaced : public ISequentialInStream, public IStreamGetSize, public CUnknownImp {
 public:
  SFX_UNKNOWN_IMP2(ISequentialInStream, IStreamGetSize)
  virtual ~CTwoFaced() { g_destroyed++; }
  HRESULT Read(void *, UInt32, UInt32 *processed) override {
    if (processed) *processed = 0;
    return S_OK;
  }
  HRESULT GetSize(UInt64 *size) override {
    *size = 42;
    return S_OK;
  }
  ULONG Count() const { return _refCount; }
};

// Compares one id's full 16 bytes and single Data4 bytes of others, and pins PROPVARIANT at 16
// bytes.
TEST(SfxObjectModel, InterfaceIdsCarryGroupAndNumber) {
  const Byte expected[16] = {0x69, 0x0F, 0x17, 0x23, 0xC1, 0x40, 0x8A, 0x27,
                             0x00, 0x00, 0x00, 0x06, 0x00, 0x60, 0x00, 0x00};
  EXPECT_EQ(0, memcmp(&IID_IArchiveReader, expected, 16));
  EXPECT_EQ(IID_IInStream.Data4[3], 0x03);
  EXPECT_EQ(IID_IInStream.Data4[5], 0x03);
  EXPECT_EQ(IID_IArchiveWriter.Data4[5], 0xA0);
  EXPECT_EQ(IID_IUnknown.Data4[0], 0xC0);
  EXPECT_EQ(sizeof(PROPVARIANT), 16u);
}

// The holder's reference makes the count 1, and each successful QueryInterface adds one. A failed
// query leaves both the out pointer and the count untouched.
TEST(SfxObjectModel, QueryInterfaceAnswersItsIdsInOrder) {
  CTwoFaced *obj = new CTwoFaced;
  ComPtr<ISequentialInStream> holder = obj;
  EXPECT_EQ(obj->Count(), 1u);

  IUnknown *unknown = nullptr;
  ASSERT_EQ(obj->QueryInterface(IID_IUnknown, (void **)&unknown), S_OK);
  EXPECT_EQ((void *)unknown, (void *)(ISequentialInStream *)obj);  // IUnknown yields the first interface
  unknown->Release();

  IStreamGetSize *getSize = nullptr;
  ASSERT_EQ(holder->QueryInterface(IID_IStreamGetSize, (void **)&getSize), S_OK);
  EXPECT_EQ(obj->Count(), 2u);
  UInt64 size = 0;
  getSize->GetSize(&size);
  EXPECT_EQ(size, 42u);
  getSize->Release();

  void *untouched = (void *)0x1234;
  EXPECT_EQ(obj->QueryInterface(IID_IArchiveReader, &untouched), E_NOINTERFACE);
  EXPECT_EQ(untouched, (void *)0x1234);
  EXPECT_EQ(obj->Count(), 1u);
}

// A fresh object starts at count 0. AddRef then Release through the second base must reach 0 and
// delete the whole object.
TEST(SfxObjectModel, LastReleaseThroughSecondInterfaceDestroysObject) {
  g_destroyed = 0;
  CTwoFaced *obj = new CTwoFaced;
  IStreamGetSize *getSize = obj;
  getSize->AddRef();
  EXPECT_EQ(getSize->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
}

// Assigning the holder its own pointer must not drop the only reference. Detach hands over other's
// reference without releasing it, so the manual Release returns 1 and the holder frees the object
// at scope end.
TEST(SfxObjectModel, HolderAssignedItsOwnPointerKeepsObjectAlive) {
  g_destroyed = 0;
  {
    ComPtr<ISequentialInStream> holder = new CTwoFaced;
    holder = (ISequentialInStream *)holder;
    EXPECT_EQ(g_destroyed, 0);
    ComPtr<ISequentialInStream> other;
    other = holder;
    ISequentialInStream *detached = other.Detach();
    EXPECT_EQ(detached->Release(), 1u);
  }
  EXPECT_EQ(g_destroyed, 1);
}

// Keeps the low 16 bits under the 0x8007 prefix, so 0x12345 gives 0x80072345; an error of 0 maps
// to E_FAIL.
TEST(SfxObjectModel, LastErrorBecomesHresult) {
  EXPECT_EQ(HRESULT_FROM_ERROR(2), (HRESULT)0x80070002);
  EXPECT_EQ(HRESULT_FROM_ERROR(0), E_FAIL);
  EXPECT_EQ(HRESULT_FROM_ERROR(0x12345), (HRESULT)0x80072345);
}

}  // namespace
