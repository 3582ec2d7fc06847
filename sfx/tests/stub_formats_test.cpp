// The format registry and the property-information tables of the archive handlers.
#include <gtest/gtest.h>

#include "ArchiveFormats.h"

namespace {

IArchiveReader *NoReader() { return nullptr; }

const ArchiveFormatRecord kZip = {u"zip", u"zip jar xpi odt ods docx xlsx", nullptr, 1,
                                  {0x50, 0x4B, 0x03, 0x04}, 4, 0, NoReader, nullptr};
const ArchiveFormatRecord k7z = {u"7z", u"7z", nullptr, 7, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, 6, 0, NoReader,
                                 nullptr};

TEST(SfxFormats, RegistrationOrderAndFullTable) {
  EXPECT_EQ(RegisterArc(&kZip), 1);
  EXPECT_EQ(RegisterArc(&k7z), 2);
  EXPECT_EQ(GetArc(0), &kZip);
  EXPECT_EQ(GetArc(1), &k7z);
  int count = 2;
  while (count < kNumArcsMax) count = RegisterArc(&k7z);
  EXPECT_EQ(RegisterArc(&kZip), kNumArcsMax);  // the forty-ninth changes nothing
  EXPECT_EQ(GetNumberOfArcs(), kNumArcsMax);
  EXPECT_EQ(GetArc(kNumArcsMax - 1), &k7z);
  EXPECT_EQ(GetArc(kNumArcsMax), nullptr);
}

TEST(SfxFormats, PropertyInfoTable) {
  const CStatProp props[] = {{kpidPath, VT_BSTR}, {kpidSize, VT_UI8}, {kpidMTime, VT_FILETIME}};
  BSTR name = (BSTR)1;
  PROPID id = 0;
  VARTYPE vt = 0;
  ASSERT_EQ(GetPropInfoFromTable(props, 3, 2, &name, &id, &vt), S_OK);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(id, (PROPID)12);
  EXPECT_EQ(vt, VT_FILETIME);
  EXPECT_EQ(GetPropInfoFromTable(props, 3, 3, &name, &id, &vt), E_INVALIDARG);
  EXPECT_EQ(kpidHeadersSize, 45);
  EXPECT_EQ(kExtractAllItems, 0xFFFFFFFFu);
}

}  // namespace
