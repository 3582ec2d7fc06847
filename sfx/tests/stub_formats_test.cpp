// The format registry and the property-information tables of the archive handlers.
#include <gtest/gtest.h>

#include "ArchiveFormats.h"
#include "SfxFormats.h"

#include <string>

namespace {

// The records the stub itself enters, as its driver finds them; then the table's bound.
TEST(SfxFormats, StubRecordsThenFullTable) {
  RegisterSfxFormats();
  RegisterSfxFormats();  // a second call changes nothing
  ASSERT_EQ(GetNumberOfArcs(), 2);
  const struct {
    const WChar *Name;
    const WChar *Ext;
    Byte ClassId;
    std::string Signature;
  } expected[] = {
      {u"zip", u"zip jar xpi odt ods docx xlsx", 1, std::string("PK\x03\x04", 4)},
      {u"7z", u"7z", 7, std::string("7z\xBC\xAF\x27\x1C", 6)},
  };
  for (int i = 0; i < 2; i++) {
    const ArchiveFormatRecord *arc = GetArc(i);
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(std::u16string(arc->Name), std::u16string(expected[i].Name));
    EXPECT_EQ(std::u16string(arc->Ext), std::u16string(expected[i].Ext));
    EXPECT_EQ(arc->ClassId, expected[i].ClassId);
    EXPECT_EQ(std::string((const char *)arc->Signature, arc->SignatureSize), expected[i].Signature);
    EXPECT_EQ(arc->CreateWriter, nullptr);  // the stub only reads
    ASSERT_NE(arc->CreateReader, nullptr);
    IArchiveReader *reader = arc->CreateReader();
    ASSERT_NE(reader, nullptr);
    reader->AddRef();
    UInt32 items = 99;
    EXPECT_EQ(reader->GetNumberOfItems(&items), S_OK);
    EXPECT_EQ(items, 0u);
    reader->Release();
  }

  const ArchiveFormatRecord *sevenZip = GetArc(1);
  int count = 2;
  while (count < kNumArcsMax) count = RegisterArc(sevenZip);
  EXPECT_EQ(RegisterArc(GetArc(0)), kNumArcsMax);  // the forty-ninth changes nothing
  EXPECT_EQ(GetNumberOfArcs(), kNumArcsMax);
  EXPECT_EQ(GetArc(kNumArcsMax - 1), sevenZip);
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
