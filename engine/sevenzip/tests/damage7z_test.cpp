// Archives that the outside library opens although their headers are damaged: the damage
// is put on the caller's error list at open and again at test and extract, and the items
// that can still be read come out. Sound archives made by the peers stay free of it.
#include "Support7z.h"
#include "ZipLocalNames.h"

#include <cstdlib>

using namespace test7z;

namespace {

constexpr size_t kTarBlock = 512;

// Sets the 12-byte size field of the named tar member and writes its header sum again.
bool PatchTarSize(std::string& tar, const std::string& member, const std::string& field) {
  size_t at = 0;
  while (at + kTarBlock <= tar.size() && tar[at] != 0) {
    const std::string name = tar.substr(at, 100).c_str();
    const uint64_t size = std::strtoull(tar.substr(at + 124, 12).c_str(), nullptr, 8);
    if (name == member) {
      tar.replace(at + 124, 12, field);
      tar.replace(at + 148, 8, 8, ' ');
      unsigned sum = 0;
      for (size_t i = 0; i < kTarBlock; i++) sum += static_cast<unsigned char>(tar[at + i]);
      char text[9];
      snprintf(text, sizeof(text), "%06o", sum);
      tar.replace(at + 148, 7, std::string(text, 6) + '\0');
      return true;
    }
    at += kTarBlock + (size + kTarBlock - 1) / kTarBlock * kTarBlock;
  }
  return false;
}

template <typename T>
std::string Little(T value) {
  std::string out;
  for (size_t i = 0; i < sizeof(T); i++) out += static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
  return out;
}

// The zip's end record, and ZIP64 records in front of it that claim 2^32 entries.
std::string WithZip64Count(const std::string& zip) {
  const size_t end = zip.rfind("PK\x05\x06");
  uint32_t size = 0, offset = 0;
  std::memcpy(&size, zip.data() + end + 12, 4);
  std::memcpy(&offset, zip.data() + end + 16, 4);
  const uint64_t count = uint64_t{1} << 32;
  std::string record = "PK\x06\x06" + Little<uint64_t>(44) + Little<uint16_t>(45) + Little<uint16_t>(45) +
                       Little<uint32_t>(0) + Little<uint32_t>(0) + Little(count) + Little(count) +
                       Little<uint64_t>(size) + Little<uint64_t>(offset);
  std::string locator = "PK\x06\x07" + Little<uint32_t>(0) + Little<uint64_t>(end) + Little<uint32_t>(1);
  std::string tail = std::string("PK\x05\x06", 4) + Little<uint16_t>(0) + Little<uint16_t>(0) +
                     Little<uint16_t>(0xFFFF) + Little<uint16_t>(0xFFFF) + Little<uint32_t>(0xFFFFFFFF) +
                     Little<uint32_t>(0xFFFFFFFF) + Little<uint16_t>(0);
  return zip.substr(0, end) + record + locator + tail;
}

// Three members in a fixed order: a.txt before the damage, b.bin (64 KiB) and c.txt after it.
void MakeMembers(const std::string& folder) {
  WriteFileBytes(folder + "/a.txt", "first member\n");
  std::string bin;
  for (int i = 0; i < 65536; i++) bin += static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
  WriteFileBytes(folder + "/b.bin", bin);
  WriteFileBytes(folder + "/c.txt", "last member\n");
}

struct DamageCase {
  const char* name;
  const char* made;                   // what make writes, one level above the members
  const char* make;                   // run in the members' folder
  void (*damage)(std::string& data);  // applied to the bytes of made
  const char* archive;                // what is opened: made, or what finish makes of it
  const char* finish;                 // run one level above the members, may be null
  std::vector<const char*> readable;  // members that still extract whole
  const char* peerSays;               // what `7z t` reports for made
  EngineResult said = ENGINE_E_INVALID_DATA;  // what the open, a test and an extraction say
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

void NegativeSizeOfB(std::string& d) { EXPECT_TRUE(PatchTarSize(d, "b.bin", std::string(12, '\xff'))); }

const DamageCase kDamaged[] = {
    {"TarNegativeSize", "t.tar", "tar cf ../t.tar a.txt b.bin c.txt", NegativeSizeOfB, "t.tar", nullptr, {"a.txt"},
     "Headers Error"},
    {"TarCutInData", "t.tar", "tar cf ../t.tar a.txt b.bin c.txt", [](std::string& d) { d.resize(20 * kTarBlock); },
     "t.tar", nullptr, {"a.txt"}, "Unexpected end of archive", kEngineCutShort},
    {"TarGzNegativeSizeInside", "t.tar", "tar cf ../t.tar a.txt b.bin c.txt", NegativeSizeOfB, "t.tgz",
     "gzip -c t.tar > t.tgz", {"a.txt"}, "Headers Error"},
    {"ZipCentralDirectoryCut", "t.zip", "zip -q ../t.zip a.txt b.bin c.txt",
     [](std::string& d) { d.resize(d.size() - 10); }, "t.zip", nullptr, {"a.txt", "b.bin", "c.txt"},
     "Unexpected end of archive", kEngineCutShort},
    {"ZipCountsPastTheDirectory", "t.zip", "zip -q ../t.zip a.txt b.bin c.txt",
     [](std::string& d) { d.replace(d.rfind("PK\x05\x06") + 8, 4, "\xff\xff\xff\xff"); }, "t.zip", nullptr,
     {"a.txt", "b.bin", "c.txt"}, "Headers Error"},
    {"Zip64CountOfTwoTo32", "t.zip", "zip -q ../t.zip a.txt b.bin c.txt",
     [](std::string& d) { d = WithZip64Count(d); }, "t.zip", nullptr, {"a.txt", "b.bin", "c.txt"}, "Headers Error"},
    {"ZipWithoutItsFirstEntry", "t.zip", "zip -q ../t.zip a.txt b.bin c.txt",
     [](std::string& d) { d.erase(0, d.find("PK\x03\x04", 4)); }, "t.zip", nullptr, {},
     "Unavailable start of archive"},
};

class DamagedHeaders : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedHeaders, AreReportedAtOpenTestAndExtract) {
  const DamageCase& c = GetParam();
  for (const char* tool : {"tar", "zip", "gzip"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
  Library lib;
  ASSERT_EQ(lib.bindResult, 0u);
  ScratchDir dir;
  MakeMembers(dir / "src");
  ASSERT_EQ(RunIn(dir / "src", c.make), 0) << c.make;
  std::string data = ReadFileBytes(dir / c.made);
  c.damage(data);
  WriteFileBytes(dir / c.made, data);
  if (c.finish) {
    ASSERT_EQ(RunIn(dir.path(), c.finish), 0) << c.finish;
  }
  const std::string archive = dir / c.archive;
  // The peer sees the same damage.
  if (HaveTool("7z")) {
    EXPECT_NE(RunOutput(dir.path(), "7z t " + Quote(c.made)).find(c.peerSays), std::string::npos);
  }

  const std::wstring name = W(c.archive);
  // A tar inside a compressor's file is read by the first job that needs it, not by the open.
  const bool readAtOpen = c.finish == nullptr;
  if (!readAtOpen) {
    // Extracting all of it reads it in one pass, and says so too.
    auto streamed = lib.NewObject();
    RecordingErrors openErrors, errors;
    ASSERT_EQ(streamed->Open(W(archive).c_str(), nullptr, &openErrors), 0u);
    EXPECT_TRUE(openErrors.entries.empty());
    FixedOptions options;
    RecordingProgress progress;
    streamed->ExtractArchiveItem(W(dir / "streamed").c_str(), L"", nullptr, kEngineAllItems, &options, &progress,
                                 &errors, 0);
    EXPECT_TRUE(errors.Has(ENGINE_E_INVALID_DATA));
    for (const std::string member : c.readable)
      EXPECT_EQ(ReadFileBytes(dir / ("streamed/" + member)), ReadFileBytes(dir / ("src/" + member))) << member;
  }
  RecordingErrors openErrors;
  auto object = lib.NewObject();
  ASSERT_EQ(object->Open(W(archive).c_str(), nullptr, &openErrors), 0u);
  if (readAtOpen) {
    ASSERT_EQ(openErrors.entries.size(), 1u);
    EXPECT_EQ(openErrors.entries[0].code, c.said);
    EXPECT_EQ(openErrors.entries[0].text, name);
  }
  object->LoadItemInfo(0);

  RecordingErrors testErrors;
  RecordingProgress testProgress;
  object->TestArchiveItem(nullptr, kEngineAllItems, &testProgress, &testErrors);
  ASSERT_FALSE(testErrors.entries.empty());
  EXPECT_EQ(testErrors.entries[0].code, c.said);
  EXPECT_EQ(testErrors.entries[0].text, name);

  RecordingErrors errors;
  FixedOptions options;
  RecordingProgress progress;
  object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems, &options, &progress, &errors, 0);
  ASSERT_FALSE(errors.entries.empty());
  EXPECT_EQ(errors.entries[0].code, c.said);
  EXPECT_EQ(errors.entries[0].text, name);
  // A cut is said of the archive and of the entry it fell in, never as a failed check.
  if (c.said == kEngineCutShort) {
    for (const auto& e : errors.entries) EXPECT_EQ(e.code, kEngineCutShort) << U(e.text);
    // So it is where the items are picked from the list, as the window picks them.
    std::vector<uint32_t> picked;
    for (uint32_t i = 0; i < object->GetItemCount(); i++) picked.push_back(i);
    RecordingErrors pickedErrors;
    object->ExtractArchiveItem(W(dir / "picked").c_str(), L"", picked.data(), static_cast<uint32_t>(picked.size()),
                               &options, &progress, &pickedErrors, 0);
    ASSERT_FALSE(pickedErrors.entries.empty());
    for (const auto& e : pickedErrors.entries) EXPECT_EQ(e.code, kEngineCutShort) << U(e.text);
  }
  for (const std::string member : c.readable) {
    EXPECT_EQ(ReadFileBytes(dir / ("out/" + member)), ReadFileBytes(dir / ("src/" + member))) << member;
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, DamagedHeaders, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

struct SoundCase {
  const char* name;
  const char* archive;
  const char* tool;
  const char* make;  // run in the sample tree, archive one level up
};

const SoundCase kSound[] = {
    {"ZipDeflate", "t.zip", "zip", "zip -qr ../t.zip ."},
    {"ZipStored", "t.zip", "zip", "zip -qr0 ../t.zip ."},
    {"ZipFromAPipe", "t.zip", "zip", "cat docs/big.txt | zip -q ../t.zip -"},
    {"ZipBy7zz", "t.zip", "7zz", "7zz a -tzip ../t.zip . >/dev/null"},
    {"ZipWithDataAfterTheEnd", "t.zip", "zip", "zip -qr ../t.zip . && head -c 3000 docs/deep/bin.dat >> ../t.zip"},
    {"SevenZipSolid", "t.7z", "7zz", "7zz a -t7z -ms=on ../t.7z . >/dev/null"},
    {"SevenZipVolumes", "t.7z.001", "7zz", "7zz a -t7z -v40k ../t.7z . >/dev/null"},
    {"SevenZipEmpty", "t.7z", "7zz", "7zz a -t7z ../t.7z '-x!a.txt' a.txt >/dev/null"},
    {"TarGnu", "t.tar", "tar", "tar cf ../t.tar ."},
    {"TarPosix", "t.tar", "tar", "tar --format=posix -cf ../t.tar ."},
    {"TarV7", "t.tar", "tar", "tar --format=v7 -cf ../t.tar a.txt docs"},
    {"TarWithDataAfterTheEnd", "t.tar", "tar", "tar cf ../t.tar . && head -c 3000 docs/deep/bin.dat >> ../t.tar"},
    {"TarGz", "t.tgz", "tar", "tar czf ../t.tgz ."},
    {"TarBz2", "t.tbz", "tar", "tar cjf ../t.tbz ."},
    {"CabStored", "t.cab", "gcab", "gcab -c ../t.cab a.txt docs/big.txt docs/deep/bin.dat"},
    {"CabMsZip", "t.cab", "gcab", "gcab -cz ../t.cab a.txt docs/big.txt docs/deep/bin.dat"},
    {"IsoRockRidgeJoliet", "t.iso", "genisoimage", "genisoimage -quiet -R -J -o ../t.iso ."},
    {"IsoPlain", "t.iso", "genisoimage", "genisoimage -quiet -o ../t.iso ."},
    {"IsoUdf", "t.iso", "genisoimage", "genisoimage -quiet -udf -o ../t.iso ."},
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class SoundHeaders : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundHeaders, OpenAndTestWithoutErrors) {
  const SoundCase& c = GetParam();
  if (!HaveTool(c.tool)) GTEST_SKIP() << c.tool << " not installed";
  Library lib;
  ASSERT_EQ(lib.bindResult, 0u);
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  ASSERT_EQ(RunIn(dir / "src", c.make), 0) << c.make;
  RecordingErrors errors;
  auto object = lib.NewObject();
  ASSERT_EQ(object->Open(W(dir / c.archive).c_str(), nullptr, &errors), 0u);
  ASSERT_EQ(object->LoadItemInfo(0), 0u);
  RecordingProgress progress;
  EXPECT_EQ(object->TestArchiveItem(nullptr, kEngineAllItems, &progress, &errors), 0u);
  for (const auto& e : errors.entries) ADD_FAILURE() << std::hex << e.code << " " << U(e.text);
}

INSTANTIATE_TEST_SUITE_P(Peers, SoundHeaders, ::testing::ValuesIn(kSound),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
