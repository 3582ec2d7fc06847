// BSTR and PROPVARIANT must be interchangeable with the outside 7-Zip library's own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "winplat.h"

namespace {

uint32_t Prefix(BSTR text) {
  uint32_t bytes;
  memcpy(&bytes, reinterpret_cast<const char*>(text) - 4, 4);
  return bytes;
}

TEST(Bstr, LayoutIsLengthPrefixDataAndNul) {
  struct Case {
    const char* what;
    BSTR text;
    uint32_t bytes;
    const char* data;  // expected data bytes (bytes long)
  };
  const wchar_t abc[] = L"abc";
  Case cases[] = {
      {"empty", SysAllocString(L""), 0, ""},
      {"abc", SysAllocString(L"abc"), 12, reinterpret_cast<const char*>(abc)},
      {"first 2 of abc", SysAllocStringLen(L"abc", 2), 8, reinterpret_cast<const char*>(abc)},
      {"4 zeroed chars", SysAllocStringLen(nullptr, 4), 16, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"},
      {"5 bytes", SysAllocStringByteLen("hello", 5), 5, "hello"},
      {"odd zero bytes", SysAllocStringByteLen(nullptr, 3), 3, "\0\0"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.text, nullptr);
    EXPECT_EQ(Prefix(c.text), c.bytes);
    EXPECT_EQ(SysStringByteLen(c.text), c.bytes);
    EXPECT_EQ(SysStringLen(c.text), c.bytes / sizeof(wchar_t));
    EXPECT_EQ(memcmp(c.text, c.data, c.bytes), 0);
    // A whole NUL wchar_t follows the data, even after an odd byte count.
    const char* after = reinterpret_cast<const char*>(c.text) + c.bytes;
    EXPECT_EQ(std::string(after, sizeof(wchar_t)), std::string(sizeof(wchar_t), '\0'));
    SysFreeString(c.text);
  }
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocStringLen(L"x", 0xFFFFFFFFu), nullptr);  // would overflow the prefix
  SysFreeString(nullptr);
}

// The outside library's own BSTR and variant calls, reached without touching ours.
class OutsideLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = dlopen(TAZLO_BIN_DIR "/7z.so", RTLD_NOW | RTLD_LOCAL);
    // The library is Debian's; the link to it is ours and must lead there.
    if (!std::filesystem::exists("/usr/lib/p7zip/7z.so")) GTEST_SKIP() << "p7zip-full is not installed";
    ASSERT_NE(module_, nullptr) << "no 7z.so in " TAZLO_BIN_DIR ": " << dlerror();
    alloc_ = reinterpret_cast<BSTR (*)(const OLECHAR*)>(dlsym(module_, "SysAllocString"));
    free_ = reinterpret_cast<void (*)(BSTR)>(dlsym(module_, "SysFreeString"));
    length_ = reinterpret_cast<UINT (*)(BSTR)>(dlsym(module_, "SysStringLen"));
    clear_ = reinterpret_cast<HRESULT (*)(VARIANT*)>(dlsym(module_, "VariantClear"));
    ASSERT_TRUE(alloc_ && free_ && length_ && clear_);
    // Ours must not have been bound in their place.
    ASSERT_NE(reinterpret_cast<void*>(free_), reinterpret_cast<void*>(&SysFreeString));
  }
  void TearDown() override {
    if (module_) dlclose(module_);
  }
  void* module_ = nullptr;
  BSTR (*alloc_)(const OLECHAR*) = nullptr;
  void (*free_)(BSTR) = nullptr;
  UINT (*length_)(BSTR) = nullptr;
  HRESULT (*clear_)(VARIANT*) = nullptr;
};

TEST_F(OutsideLibrary, FreesOurBstrAndWeFreeTheirs) {
  BSTR ours = SysAllocString(L"made here");
  EXPECT_EQ(length_(ours), 9u);
  free_(ours);  // ASan reports any mismatch of block start or allocator

  BSTR theirs = alloc_(L"made in 7z.so");
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(SysStringLen(theirs), 13u);
  EXPECT_EQ(SysStringByteLen(theirs), 13u * sizeof(wchar_t));
  EXPECT_STREQ(theirs, L"made in 7z.so");
  SysFreeString(theirs);
}

TEST_F(OutsideLibrary, ClearsOurVariantAndWeClearTheirs) {
  PROPVARIANT value{};
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(L"value");
  EXPECT_EQ(clear_(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);

  value.vt = VT_BSTR;
  value.bstrVal = alloc_(L"their value");
  EXPECT_EQ(PropVariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
}

TEST(PropVariant, LayoutMatchesTheOutsideLibrary) {
  EXPECT_EQ(sizeof(PROPVARIANT), 16u);
  EXPECT_EQ(offsetof(PROPVARIANT, vt), 0u);
  EXPECT_EQ(offsetof(PROPVARIANT, wReserved1), 2u);
  EXPECT_EQ(offsetof(PROPVARIANT, wReserved3), 6u);
  EXPECT_EQ(offsetof(PROPVARIANT, uhVal), 8u);
  EXPECT_EQ(offsetof(PROPVARIANT, filetime), 8u);
  EXPECT_EQ(sizeof(VARIANT_BOOL), 2u);
  EXPECT_EQ(VARIANT_TRUE, -1);
}

struct Counted : IUnknown {
  std::atomic<ULONG> refs{1};
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(PropVariant, CopyAndClearOwnWhatTheyHold) {
  PROPVARIANT text{};
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"copy me");
  PROPVARIANT copy{};
  copy.vt = VT_UI4;
  ASSERT_EQ(PropVariantCopy(&copy, &text), S_OK);
  EXPECT_NE(copy.bstrVal, text.bstrVal);
  EXPECT_STREQ(copy.bstrVal, L"copy me");
  EXPECT_EQ(PropVariantClear(&text), S_OK);
  EXPECT_EQ(PropVariantClear(&copy), S_OK);

  Counted object;
  PROPVARIANT unknown{};
  unknown.vt = VT_UNKNOWN;
  unknown.punkVal = &object;
  PROPVARIANT second{};
  ASSERT_EQ(PropVariantCopy(&second, &unknown), S_OK);
  EXPECT_EQ(object.refs, 2u);
  PropVariantClear(&second);
  EXPECT_EQ(object.refs, 1u);

  PROPVARIANT strange{};
  strange.vt = VT_VECTOR | VT_UI1;
  EXPECT_EQ(PropVariantClear(&strange), DISP_E_BADVARTYPE);
  PROPVARIANT time{};
  time.vt = VT_FILETIME;
  time.wReserved1 = 7;  // the outside library keeps precision here
  EXPECT_EQ(VariantClear(&time), S_OK);
  EXPECT_EQ(time.wReserved1, 0);
}

DEFINE_GUID(kSampleId, 0x23170F69, 0x40C1, 0x278A, 0, 0, 0, 6, 0, 0x60, 0, 0);

TEST(Guid, CompareByValue) {
  static_assert(sizeof(GUID) == 16);
  static_assert(kSampleId == GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, 6, 0, 0x60, 0, 0}});
  GUID other = kSampleId;
  EXPECT_TRUE(IsEqualGUID(other, kSampleId));
  other.Data4[7] = 1;
  EXPECT_FALSE(IsEqualIID(other, kSampleId));
  EXPECT_FALSE(other == IID_IUnknown);
  Counted object;
  void* out = nullptr;
  EXPECT_EQ(object.QueryInterface(kSampleId, &out), E_NOINTERFACE);
  ASSERT_EQ(object.QueryInterface(IID_IUnknown, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
}

TEST(CoTaskMem, AllocatesAndFrees) {
  void* block = CoTaskMemAlloc(32);
  ASSERT_NE(block, nullptr);
  memset(block, 1, 32);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
}

}  // namespace
