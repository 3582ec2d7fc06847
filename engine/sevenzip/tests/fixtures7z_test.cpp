// Real samples from the shared fixtures: volume sets reached through the open callback, a
// self-extracting zip, and RAR, which the outside library lists but cannot decode.
#include "Support7z.h"

using namespace test7z;

namespace {

const std::string kFound = testsupport::FoundSamples();

struct Run {
  std::unique_ptr<sevenzip::CArchiveObject7z> object;
  EngineResult open = 0, extract = 0;
  RecordingErrors errors;
  ScratchDir out;
};

std::unique_ptr<Run> OpenAndExtract(Library& lib, const std::string& file) {
  auto run = std::make_unique<Run>();
  run->object = lib.NewObject();
  run->open = run->object->Open(W(kFound + file).c_str(), nullptr, &run->errors);
  if (run->open != 0) return run;
  run->object->LoadItemInfo(0);
  FixedOptions options;
  RecordingProgress progress;
  run->extract = run->object->ExtractArchiveItem(W(run->out.path()).c_str(), L"", nullptr, kEngineAllItems,
                                                 &options, &progress, &run->errors, 0);
  return run;
}

}  // namespace

TEST(Fixtures7z, VolumeSetsOpenTheirFurtherParts) {
  SKIP_WITHOUT_SAMPLES("");
  Library lib;
  struct {
    const char* first;
    const char* second;
    EngineResult itemError;  // what the peer `7z t` reports for its items too
  } sets[] = {{"cab/test_read_format_cab_multi.p1.cab", "cab/test_read_format_cab_multi.p2.cab", 0},
              {"zip-split/WinZip26.nocomp.multi.zip", "zip-split/WinZip26.nocomp.multi.z01", ENGINE_E_INVALID_DATA}};
  for (const auto& s : sets) {
    auto run = OpenAndExtract(lib, s.first);
    ASSERT_EQ(run->open, 0u) << s.first;
    EXPECT_EQ(run->extract, 0u) << s.first;
    // The split zip's headers carry an error that the peer reports the same way ("Headers Error").
    for (const auto& e : run->errors.entries) EXPECT_EQ(e.code, s.itemError) << s.first << " " << U(e.text);
    std::vector<std::wstring> volumes;
    run->object->GetVolumeNames(volumes);
    EXPECT_NE(std::find(volumes.begin(), volumes.end(), W(kFound + s.second)), volumes.end()) << s.first;
    if (s.itemError == 0) {
      size_t files = 0;
      for (auto& e : fs::recursive_directory_iterator(run->out.path())) files += e.is_regular_file();
      EXPECT_GT(files, 0u) << s.first;
    }
  }
}

TEST(Fixtures7z, SelfExtractingZipOpensBehindItsProgram) {
  SKIP_WITHOUT_SAMPLES("");
  Library lib;
  auto run = OpenAndExtract(lib, "zip-sfx/test_read_format_zip_sfx.exe");
  ASSERT_EQ(run->open, 0u);
  EXPECT_EQ(run->extract, 0u);
  std::wstring format;
  run->object->GetFormatName(format);
  EXPECT_TRUE(sevenzip::EqualNoCase(format, L"zip"));
  EXPECT_EQ(run->object->IsUpdatable(), 0u);
}

// The library of this system has no RAR codecs: the archive opens and lists, and every
// file item fails as an unsupported method. The manager has to send RAR to the extraction
// library instead; this back end reports it and goes on.
TEST(Fixtures7z, RarListsButItsItemsAreUnsupported) {
  SKIP_WITHOUT_SAMPLES("");
  Library lib;
  auto run = OpenAndExtract(lib, "rar/Rar.rar");
  ASSERT_EQ(run->open, 0u);
  std::wstring format;
  run->object->GetFormatName(format);
  EXPECT_TRUE(sevenzip::EqualNoCase(format, L"rar"));
  EXPECT_GT(run->object->GetItemCount(), 0u);
  ASSERT_FALSE(run->errors.entries.empty());
  for (const auto& e : run->errors.entries) EXPECT_EQ(e.code, ENGINE_E_NOT_SUPPORTED_FORMAT);
  for (auto& e : fs::recursive_directory_iterator(run->out.path())) EXPECT_FALSE(e.is_regular_file()) << e.path();
}
