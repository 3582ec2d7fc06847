/*
 * Tests the context-menu entry points by turning each built menu into text lines and comparing
 * them with expected lists. RunQuery calls TazloCtm_OnQueryCtxMenu on a fresh popup menu, copies
 * out the returned command records and frees them through TazloCtm_FreeMemory. Describe then walks
 * the menu, nesting into submenus, and tags each command item with its record's kind and target.
 * The fixture builds zip files in a folder under the test environment. The invoke and drop tests
 * replay records and compare what the environment's dump file recorded, and the last test draws
 * the preview item onto a recording device context.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "ArchivePreview.h"
#include "ContextMenu.h"
#include "FileAssoc.h"
#include "ShellTestSupport.h"
#include "winplat/draw.h"

namespace {

using shelltest::Environment;

// Command IDs are handed out from this value upward, so Describe subtracts it to find an item's
// record.
constexpr uint32_t kFirstId = 100;
// Passed to every query as its only bitmap, and Describe expects it back on each item that is not
// owner-drawn.
HBITMAP const kProductBitmap = reinterpret_cast<HBITMAP>(0x51);

std::wstring W(const std::string& text) { return winplat::Utf8ToWide(text); }
std::string U(const std::wstring& text) { return winplat::WideToUtf8(text); }

// One query's result: the menu as lines, top to bottom, and the records.
struct Query {
  // Nonzero when the query built a menu; records are only read in that case.
  uint32_t result = 0;
  std::vector<std::string> lines;
  std::vector<MenuCommandRecord> records;
};

// Writes one line per item of menu into lines, depth-first, indenting each submenu level by two
// more spaces. Separators become "----", owner-drawn items "[preview]", and submenu headers end in
// " >". Any other item gets its record's kind and target appended.
void Describe(HMENU menu, const std::vector<MenuCommandRecord>& records, const std::string& indent,
              std::vector<std::string>* lines) {
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_BITMAP;
    GetMenuItemInfoW(menu, i, TRUE, &info);
    if (info.fType & MFT_SEPARATOR) {
      lines->push_back(indent + "----");
      continue;
    }
    std::string line = indent + U(winplat::GetMenuItemText(menu, i));
    if (info.fType & MFT_OWNERDRAW) line = indent + "[preview]";
    if (info.hSubMenu) {
      lines->push_back(line + " >");
      Describe(info.hSubMenu, records, indent + "  ", lines);
      continue;
    }
    // Owner-drawn items must carry no bitmap; every other leaf item must carry the product bitmap.
    EXPECT_EQ(info.hbmpItem, (info.fType & MFT_OWNERDRAW) ? nullptr : kProductBitmap) << line;
    // The subtraction is unsigned, so an ID below kFirstId wraps to a huge index and falls to "(no
    // record)". For example, ID 102 maps to records[2].
    const uint32_t index = info.wID - kFirstId;
    if (index < records.size()) {
      line += " #" + std::to_string(records[index].kind) + " " + U(RecordTarget(records[index]));
    } else {
      line += " (no record)";
    }
    lines->push_back(line);
  }
}

// paths is taken by value so the c_str pointers below stay valid for the whole query.
Query RunQuery(std::vector<std::wstring> paths, const std::wstring& folder = L"", uint32_t flags = 0) {
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& path : paths) pointers.push_back(path.c_str());
  HMENU menu = CreatePopupMenu();
  HBITMAP bitmaps[] = {kProductBitmap};
  // A fixed time keeps names that carry the time identical on every run, as
  // FolderAndTakenNamesGetCompressItems expects.
  SYSTEMTIME time = {2026, 3, 0, 7, 9, 5, 4, 0};
  Query query;
  uint32_t count = 0, bytes = 0;
  MenuCommandRecord* records = nullptr;
  // Command IDs may run from kFirstId to kFirstId + 50; count, records and bytes are filled on
  // success.
  query.result = TazloCtm_OnQueryCtxMenu(&count, &records, &bytes, static_cast<uint32_t>(pointers.size()),
                                         pointers.data(), folder.c_str(), 1, bitmaps, menu, 0, kFirstId,
                                         kFirstId + 50, flags, &time);
  if (query.result) {
    // The reported byte size must match the record count exactly.
    EXPECT_EQ(bytes, count * sizeof(MenuCommandRecord));
    query.records.assign(records, records + count);
    // The records are copied first, because the buffer belongs to the library and goes back
    // through its own release call.
    TazloCtm_FreeMemory(records);
  }
  // Runs even when the query failed, so a refused query yields whatever items the menu holds.
  Describe(menu, query.records, "", &query.lines);
  DestroyMenu(menu);
  return query;
}

class ContextMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test in this fixture needs zip to build its archives, so all of them are skipped
    // without it.
    if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    folder_ = env_.root() + "/files";
    std::filesystem::create_directories(folder_ + "/inner");
    testsupport::WriteFileBytes(folder_ + "/a.txt", "alpha");
    testsupport::WriteFileBytes(folder_ + "/b.txt", "beta");
    // archive.zip holds a.txt, b.txt and the empty inner folder; second.zip holds only a.txt.
    ASSERT_EQ(testsupport::RunIn(folder_, "zip -q archive.zip a.txt b.txt inner"), 0);
    ASSERT_EQ(testsupport::RunIn(folder_, "zip -q second.zip a.txt"), 0);
    // A document that is a zip inside.
    ASSERT_EQ(testsupport::RunIn(folder_, "zip -q report.docx a.txt"), 0);
  }
  std::wstring Path(const std::string& name) const { return W(folder_ + "/" + name); }
  std::string F(const std::string& name) const { return folder_ + "/" + name; }

  Environment env_{shelltest::FakeInstallFolder()};
  std::string folder_;
};

TEST_F(ContextMenu, SingleArchiveLinkedOffersExtractAndPreview) {
  ASSERT_EQ(InstallAssociations(), 0u);
  ASSERT_EQ(SetFileExtLinkOpt(1, 0), 0u);  // .zip linked: no Open item
  // The menu never reads the archive: the preview item reads it when drawn, once.
  EXPECT_EQ(RunQuery({Path("archive.zip")}).result, 1u);
  // Nothing has read the archive yet, so there is no preview text.
  EXPECT_EQ(LastPreviewText(), L"");
  PreviewState state = PreviewState::kUnknown;
  // Names are joined by '|' with a trailing '|', and the inner folder does not appear.
  EXPECT_EQ(ReadPreview(Path("archive.zip"), &state), L"a.txt|b.txt|");
  EXPECT_EQ(state, PreviewState::kReady);
  const Query q = RunQuery({Path("archive.zip")});
  ASSERT_EQ(q.result, 1u);
  const std::vector<std::string> expected = {
      "SHLL_MNU1_MNU07 #10 " + F(""),
      "SHLL_MNU1_MNU12 #13 " + F(""),
      "SHLL_MNU1_MNU09 #12 " + F(""),
      "SHLL_MNU1_MNU10 #12 " + F("archive"),
      "----",
      "[preview] #15 " + F("archive.zip"),
      "----",
  };
  EXPECT_EQ(q.lines, expected);
  EXPECT_EQ(LastPreviewText(), L"a.txt|b.txt|");
}

// The user gives zip files to another program in the file manager: Open comes back.
TEST_F(ContextMenu, OpenFollowsTheDesktopsDefault) {
  if (!testsupport::HaveTool("xdg-mime")) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
  ASSERT_EQ(InstallAssociations(), 0u);
  ASSERT_EQ(SetFileExtLinkOpt(1, 0), 0u);
  // With the association installed and linked, the first item is not Open.
  EXPECT_NE(RunQuery({Path("second.zip")}).lines.at(0), "SHLL_MNU1_MNU11 #1 ");
  testsupport::WriteFileBytes(env_.root() + "/data/applications/other.desktop",
                              "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\n"
                              "MimeType=application/zip;\n");
  // Making another application the desktop default for zip files must bring Open back as the first
  // item.
  ASSERT_EQ(testsupport::Run("xdg-mime default other.desktop application/zip"), 0);
  EXPECT_EQ(RunQuery({Path("second.zip")}).lines.at(0), "SHLL_MNU1_MNU11 #1 ");
}

// An archive the engine cannot open gets what can work with it once its preview was read:
// the compress items, no extract item, no preview.
TEST_F(ContextMenu, UnreadableArchiveKeepsOnlyTheCompressItems) {
  // Named .zip but holding only 'x' bytes, so the engine cannot open it.
  testsupport::WriteFileBytes(folder_ + "/broken.zip", std::string(4096, 'x'));
  std::vector<std::string> names = {"broken.zip"};
  // The rar case runs only when that sample is available.
  if (testsupport::SamplesFor("new.rar", "rar/Rar5.rar")) {
    std::filesystem::copy_file(testsupport::FoundSamples() + "rar/Rar5.rar", folder_ + "/new.rar");
    names.push_back("new.rar");
  }
  for (const std::string& name : names) {
    // The zip's own name is taken: the compress items target the next free one.
    const std::string zip = name.substr(0, name.find('.')) + (name == "broken.zip" ? " (2).zip" : ".zip");
    // Before the preview has been read, the menu does not yet collapse to the compress items.
    EXPECT_NE(RunQuery({Path(name)}).lines.at(0), "SHLL_MNU1_MNU01 #7 " + F(zip)) << name;
    PreviewState state = PreviewState::kUnknown;
    EXPECT_EQ(ReadPreview(Path(name), &state), L"") << name;
    EXPECT_EQ(state, PreviewState::kUnreadable) << name;
    const std::vector<std::string> expected = {"SHLL_MNU1_MNU01 #7 " + F(zip), "SHLL_MNU1_MNU03 #2 " + F(zip)};
    EXPECT_EQ(RunQuery({Path(name)}).lines, expected) << name;
  }
  // Mended, the file is read again.
  ASSERT_EQ(testsupport::RunIn(folder_, "rm broken.zip && zip -q broken.zip a.txt"), 0);
  // Once the file is a real zip, the earlier unreadable state no longer holds.
  EXPECT_EQ(ReadPreview(Path("broken.zip")), L"a.txt|");
}

// A compressed tar is named without both extensions and never unpacked for a preview.
TEST_F(ContextMenu, CompressedTarIsNamedWithoutItsTarAndHasNoPreview) {
  ASSERT_EQ(testsupport::RunIn(folder_, "tar czf sample.tar.gz a.txt b.txt"), 0);
  const Query q = RunQuery({Path("sample.tar.gz")});
  // Not linked, so Open comes first; the extract folder drops both extensions, giving "sample".
  const std::vector<std::string> expected = {
      "SHLL_MNU1_MNU11 #1 ",     "SHLL_MNU1_MNU07 #10 " + F(""), "SHLL_MNU1_MNU12 #13 " + F(""),
      "SHLL_MNU1_MNU09 #12 " + F(""), "SHLL_MNU1_MNU10 #12 " + F("sample"),
  };
  EXPECT_EQ(q.lines, expected);
  // Starting from kReady shows that ReadPreview itself sets the state back to kUnknown.
  PreviewState state = PreviewState::kReady;
  EXPECT_EQ(ReadPreview(Path("sample.tar.gz"), &state), L"");
  EXPECT_EQ(state, PreviewState::kUnknown);
}

TEST_F(ContextMenu, SingleArchiveNotLinkedOffersOpen) {
  // No association was installed here, so Open must lead the menu.
  const Query q = RunQuery({Path("second.zip")});
  ASSERT_EQ(q.result, 1u);
  ASSERT_FALSE(q.lines.empty());
  EXPECT_EQ(q.lines[0], "SHLL_MNU1_MNU11 #1 ");
}

// A file whose name says nothing is not read by the menu: it gets a plain file's items and the
// drawn item, whose reading (off the file manager's thread) looks at what it is. Asked again,
// the menu is what the file is: a document that is a zip inside gets the extract items with
// Open, an archive under any name its preview, anything else stays a file to compress.
TEST_F(ContextMenu, AFileWhoseNameSaysNothingIsLookedAtOffTheMenu) {
  // A zip whose extension says nothing about its content.
  ASSERT_EQ(testsupport::RunIn(folder_, "cp archive.zip packed.bin"), 0);
  auto compress = [&](const std::string& name) {
    return std::vector<std::string>{"SHLL_MNU1_MNU01 #7 " + F(name + ".zip"), "SHLL_MNU1_MNU03 #2 " + F(name + ".zip")};
  };
  auto extract = [&](const std::string& name) {
    return std::vector<std::string>{"SHLL_MNU1_MNU11 #1 ", "SHLL_MNU1_MNU07 #10 " + F(""), "SHLL_MNU1_MNU12 #13 " + F(""),
                                    "SHLL_MNU1_MNU09 #12 " + F(""), "SHLL_MNU1_MNU10 #12 " + F(name)};
  };
  auto plus = [](std::vector<std::string> lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  // The owner-drawn preview item between two separators.
  auto drawn = [&](const std::string& file) { return std::vector<std::string>{"----", "[preview] #15 " + F(file), "----"}; };
  struct Case {
    std::string file;
    PreviewState looked;
    std::wstring names;
    std::vector<std::string> after;
  };
  // report.docx reads as ready with no names and gains the extract items after its compress items.
  // packed.bin gets extract items and keeps its preview. a.txt, found unreadable, keeps only the
  // compress items.
  const Case cases[] = {
      {"report.docx", PreviewState::kReady, L"", plus(compress("report"), extract("report"))},
      {"packed.bin", PreviewState::kReady, L"a.txt|b.txt|", plus(extract("packed"), drawn("packed.bin"))},
      {"a.txt", PreviewState::kUnreadable, L"", compress("a")},
  };
  for (const Case& c : cases) {
    // rfind takes the last extension off: "report.docx" gives "report".
    const std::string stem = c.file.substr(0, c.file.rfind('.'));
    const Query first = RunQuery({Path(c.file)});
    ASSERT_EQ(first.result, 1u) << c.file;
    // Before anything is looked at, every case gets the compress items plus the preview item.
    EXPECT_EQ(first.lines, plus(compress(stem), drawn(c.file))) << c.file;
    PreviewState state = PreviewState::kUnknown;
    EXPECT_EQ(ReadPreview(Path(c.file), &state), c.names) << c.file;
    EXPECT_EQ(state, c.looked) << c.file;
    EXPECT_EQ(RunQuery({Path(c.file)}).lines, c.after) << c.file;
  }
  // Several files are classed by their names and what was looked at, never read for the menu.
  ASSERT_EQ(testsupport::RunIn(folder_, "cp archive.zip unseen.bin"), 0);
  // packed.bin was found to be an archive above, so the pair is treated as archives.
  EXPECT_EQ(RunQuery({Path("packed.bin"), Path("second.zip")}).lines[0], "SHLL_MNU1_MNU07 #10 " + F(""));
  // unseen.bin was never looked at, so compress items come first. The multi-file name keeps the
  // whole first name, giving "unseen.bin.zip", unlike "a.zip" for a single a.txt.
  EXPECT_EQ(RunQuery({Path("unseen.bin"), Path("second.zip")}).lines[0], "SHLL_MNU1_MNU01 #7 " + F("unseen.bin.zip"));
}

TEST_F(ContextMenu, FolderAndTakenNamesGetCompressItems) {
  // Taking inner.zip forces the zip targets to "inner (2).zip", while inner.7z stays free.
  testsupport::WriteFileBytes(F("inner.zip"), "taken");
  // Sets further mask bits, which this test expects to yield the six items below.
  env_.SetMenuValue(L"ExplorerMenuMask", 823 | (1u << 10) | (1u << 11) | (1u << 16) | (1u << 17) | (1u << 18));
  const Query q = RunQuery({Path("inner")});
  ASSERT_EQ(q.result, 1u);
  // No elevated item: there is no elevation here.
  const std::vector<std::string> expected = {
      "SHLL_MNU1_MNU01 #7 " + F("inner (2).zip"),
      "SHLL_MNU1_MNU03 #2 " + F("inner (2).zip"),
      "SHLL_MNU1_MNU13 #5 " + F("inner.7z"),
      "SHLL_MNU1_MNU04 #2 " + F("inner_0307_090504.zip"),
      "SHLL_MNU1_MNU05 #4 " + F("inner (2).zip"),
      "SHLL_MNU1_MNU06 #3 " + F("inner.exe"),
  };
  EXPECT_EQ(q.lines, expected);
}

TEST_F(ContextMenu, SeveralArchivesAndMixedSelections) {
  // Two archives: no Open item, and the last item targets "**", which the invoke test resolves to
  // each archive's own stem.
  const Query archives = RunQuery({Path("archive.zip"), Path("second.zip")});
  ASSERT_EQ(archives.result, 1u);
  const std::vector<std::string> extract = {
      "SHLL_MNU1_MNU07 #10 " + F(""),
      "SHLL_MNU1_MNU12 #13 " + F(""),
      "SHLL_MNU1_MNU09 #12 " + F(""),
      "SHLL_MNU1_MNU10 #12 " + F("archive.zip"),
      "SHLL_MNU2_MNU02 #12 " + F("**"),
  };
  EXPECT_EQ(archives.lines, extract);

  // One non-archive in the selection turns the menu into compress items named after the first
  // file.
  const Query mixed = RunQuery({Path("a.txt"), Path("archive.zip")});
  ASSERT_EQ(mixed.result, 1u);
  const std::vector<std::string> compress = {
      "SHLL_MNU1_MNU01 #7 " + F("a.txt.zip"),
      "SHLL_MNU1_MNU03 #2 " + F("a.txt.zip"),
      "SHLL_MNU2_MNU01 #6 " + F("**.zip"),
  };
  EXPECT_EQ(mixed.lines, compress);
}

TEST_F(ContextMenu, DraggedToAFolderUsesItsKeysAndFolder) {
  const std::string dest = env_.root() + "/dest";
  std::filesystem::create_directories(dest);
  // A non-empty folder argument puts targets in that folder and switches to the MNU3 keys.
  const Query q = RunQuery({Path("a.txt")}, W(dest));
  ASSERT_EQ(q.result, 1u);
  const std::vector<std::string> expected = {
      "SHLL_MNU3_MNU01 #7 " + dest + "/a.zip",
      "SHLL_MNU3_MNU03 #2 " + dest + "/a.zip",
      // What a.txt is was not looked at yet.
      "----",
      "[preview] #15 " + F("a.txt"),
      "----",
  };
  EXPECT_EQ(q.lines, expected);
}

TEST_F(ContextMenu, CascadedPutsTheItemsInOneSubmenu) {
  env_.SetMenuValue(L"Cascade", 1);
  ASSERT_EQ(InstallAssociations(), 0u);
  ASSERT_EQ(SetFileExtLinkOpt(1, 0), 0u);
  const Query q = RunQuery({Path("archive.zip")});
  ASSERT_EQ(q.result, 1u);
  // The same items as the flat case, moved under one header, with no trailing separator inside.
  const std::vector<std::string> expected = {
      "SHLL_MNU0_MNU02 >",
      "  SHLL_MNU1_MNU07 #10 " + F(""),
      "  SHLL_MNU1_MNU12 #13 " + F(""),
      "  SHLL_MNU1_MNU09 #12 " + F(""),
      "  SHLL_MNU1_MNU10 #12 " + F("archive"),
      "  ----",
      "  [preview] #15 " + F("archive.zip"),
  };
  EXPECT_EQ(q.lines, expected);
}

TEST_F(ContextMenu, FolderBackgroundOffersANewFolder) {
  // The default new-folder name is taken, so the item targets the " (2)" variant.
  std::filesystem::create_directories(F("SHLL_MNU0_TXT01"));
  // No paths, only the folder and a flag, as for a right-click on a folder's background.
  const Query q = RunQuery({}, W(folder_), 0x10000);
  ASSERT_EQ(q.result, 1u);
  const std::vector<std::string> expected = {"SHLL_MNU0_MNU01 #14 " + F("SHLL_MNU0_TXT01 (2)")};
  EXPECT_EQ(q.lines, expected);
  // Without the shell's flag, or with NewFolder off, nothing.
  EXPECT_EQ(RunQuery({}, W(folder_), 0).result, 0u);
  env_.SetMenuValue(L"NewFolder", 0);
  EXPECT_EQ(RunQuery({}, W(folder_), 0x10000).result, 0u);
}

TEST_F(ContextMenu, SwitchedOffShortcutsAndBadArgumentsGiveNothing) {
  testsupport::WriteFileBytes(F("x.lnk"), "l");
  // A shortcut alone gets no menu unless kMenuFlagVerbsOnly is passed.
  EXPECT_EQ(RunQuery({Path("x.lnk")}).result, 0u);
  EXPECT_EQ(RunQuery({Path("x.lnk")}, L"", kMenuFlagVerbsOnly).result, 1u);
  uint32_t count = 0, bytes = 0;
  MenuCommandRecord* records = nullptr;
  HBITMAP bitmaps[] = {kProductBitmap};
  SYSTEMTIME time = {};
  HMENU menu = CreatePopupMenu();
  // A count of one with a null path array is refused, and the menu is left untouched.
  EXPECT_EQ(TazloCtm_OnQueryCtxMenu(&count, &records, &bytes, 1, nullptr, L"", 1, bitmaps, menu, 0, 1, 9, 0, &time), 0u);
  EXPECT_EQ(GetMenuItemCount(menu), 0);
  DestroyMenu(menu);
  // Turning ExplorerMenu off refuses even an ordinary file.
  env_.SetMenuValue(L"ExplorerMenu", 0);
  EXPECT_EQ(RunQuery({Path("a.txt")}).result, 0u);
}

TEST_F(ContextMenu, EachItemInvokesItsHandOver) {
  const std::wstring a = Path("archive.zip"), b = Path("second.zip");
  const wchar_t* paths[] = {a.c_str(), b.c_str()};
  std::vector<MenuCommandRecord> records = RunQuery({a, b}).records;
  // Two archives yield the five extract records seen in SeveralArchivesAndMixedSelections.
  ASSERT_EQ(records.size(), 5u);
  const std::string entries[] = {F("archive.zip"), F("second.zip")};
  for (uint32_t i = 0; i < records.size(); ++i) {
    // The dump is removed first so each check reads only this invocation's output.
    std::filesystem::remove(env_.DumpPath());
    ASSERT_EQ(TazloCtm_OnInvokeCmd(5, records.data(), 5 * sizeof(MenuCommandRecord), 2, paths, i, nullptr, nullptr),
              1u)
        << i;
    std::string target = U(RecordTarget(records[i]));
    // The dump lists the arguments and the record's kind, then one "entry|target" line per
    // selected path.
    std::string expected = "argv /shell\ntaken 1\nkind " + std::to_string(records[i].kind) + "\ncount 2\n";
    for (const std::string& entry : entries) {
      std::string resolved = target;
      // Worked example: "**" becomes each entry's stem, so archive.zip resolves to F("archive")
      // and second.zip to F("second").
      if (target == F("**")) resolved = F(std::filesystem::path(entry).stem().string());
      expected += entry + "|" + resolved + "\n";
    }
    EXPECT_EQ(env_.ReadDump(), expected) << i;
  }
  // Refusals: index past the records, a size that is no multiple of the record.
  EXPECT_EQ(TazloCtm_OnInvokeCmd(5, records.data(), 5 * sizeof(MenuCommandRecord), 2, paths, 5, nullptr, nullptr), 0u);
  EXPECT_EQ(TazloCtm_OnInvokeCmd(5, records.data(), 100, 2, paths, 0, nullptr, nullptr), 0u);
}

TEST_F(ContextMenu, OpenStartsTazloWithThePathAndNewFolderIsMade) {
  const std::wstring a = Path("second.zip");
  const wchar_t* paths[] = {a.c_str()};
  MenuCommandRecord records[2] = {};
  records[0].kind = 1;
  // Kind 1 is Open and kind 14 makes a folder, matching the kinds the menus above produce.
  records[1].kind = 14;
  const std::string newFolder = folder_ + "/made/deeper";
  const std::string bytes = winplat::WideToUtf16Le(W(newFolder));
  for (size_t i = 0; i < bytes.size() / 2; ++i) {
    // Builds each UTF-16 unit from a little-endian byte pair; the bytes 0x2F, 0x00 give 0x002F,
    // the '/'.
    records[1].target[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
  ASSERT_EQ(TazloCtm_OnInvokeCmd(2, records, sizeof records, 1, paths, 0, nullptr, nullptr), 1u);
  EXPECT_EQ(env_.ReadDump(), "argv " + F("second.zip") + "\n");
  // The folder command needs no paths and creates both missing levels of the nested path.
  ASSERT_EQ(TazloCtm_OnInvokeCmd(2, records, sizeof records, 0, nullptr, 1, nullptr, nullptr), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(newFolder));
}

TEST_F(ContextMenu, DropAddsToTheArchive) {
  const std::wstring a = Path("a.txt");
  const wchar_t* paths[] = {a.c_str()};
  const std::wstring target = Path("archive.zip");
  EXPECT_EQ(TazloCtm_OnDrop(target.c_str(), 1, paths), 1u);
  // A drop hands over as kind 9, with the dropped file paired with the archive it lands on.
  EXPECT_EQ(env_.ReadDump(), "argv /shell\ntaken 1\nkind 9\ncount 1\n" + F("a.txt") + "|" + F("archive.zip") + "\n");
}

TEST(ContextMenuText, NamesAreCompactedToFit) {
  EXPECT_EQ(CompactName(L"short", 32), L"short");
  // A 40-character name with a limit of 32 keeps 28 characters plus "...", 31 in all.
  EXPECT_EQ(CompactName(std::wstring(40, L'x'), 32), std::wstring(28, L'x') + L"...");
  EXPECT_EQ(CompactName(std::wstring(40, L'x'), 32).size(), 31u);
}

}  // namespace

namespace {

TEST(PreviewItem, MeasuresSevenRowsAndDrawsTitleAndNames) {
  // Item 7 asks for its size; the preview item answers with seven rows of 20 pixels.
  MEASUREITEMSTRUCT measure = {ODT_MENU, 0, 7, 100, 12, 0};
  intptr_t result = 0;
  EXPECT_EQ(TazloCtm_OnHandleMenuMsg(WM_MEASUREITEM, &measure, nullptr, &result, nullptr), 1u);
  EXPECT_EQ(measure.itemHeight, 20u * 7);

  HBITMAP bitmap = reinterpret_cast<HBITMAP>(0x51);
  // Drawn once plain and once selected; only the fill and text colours differ.
  for (UINT state : {0u, static_cast<UINT>(ODS_SELECTED)}) {
    HDC dc = winplat::CreateRecordingDC();
    // The 140-pixel-high rectangle fits the title row plus one 20-pixel row for each of the three
    // names.
    DRAWITEMSTRUCT draw = {ODT_MENU, 0, 7, 0, state, nullptr, dc, {10, 100, 210, 240}, 0};
    EXPECT_EQ(TazloCtm_OnHandleMenuMsg(WM_DRAWITEM, &draw, bitmap, &result,
                                       L"a.txt|dir\\b.txt|unit\uF05Cx2d.slice|"),
              1u);
    const bool selected = state != 0;
    const std::string text = selected ? "#ffffff" : "#000000";
    // The bitmap sits 2 pixels inside the top-left corner, the title starts at x 30, and each name
    // has its icon at x 26 and its text at x 44, one row further down.
    const std::vector<std::string> expected = {
        std::string("fill 10,100,210,240 ") + (selected ? "#d77800" : "#f0f0f0"),
        "bitmap 0x51 12,102 15x15 mask #dc00ff",
        "text 30,100,210,120 " + text + " 0x824 'SHLL_MNU1_MNU14'",
        "icon 26,122 16 'a.txt'",
        "text 44,120,210,140 " + text + " 0x824 'a.txt'",
        // Shown with the separator that paths have here.
        "icon 26,142 16 'dir/b.txt'",
        "text 44,140,210,160 " + text + " 0x824 'dir/b.txt'",
        // A backslash that is part of a name shows as itself.
        "icon 26,162 16 'unit\\x2d.slice'",
        "text 44,160,210,180 " + text + " 0x824 'unit\\x2d.slice'",
    };
    // The recording DC lists every drawing call in order, so extra or reordered calls also fail.
    EXPECT_EQ(winplat::RecordedOperations(dc), expected);
    winplat::DeleteRecordingDC(dc);
  }
}

}  // namespace
