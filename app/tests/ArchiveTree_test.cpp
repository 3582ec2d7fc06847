// The archive's item tree and the tree of files to add: synthesised folders, ".." links,
// lookups, walks in order, unique names, ratio and the number and date texts.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <deque>

#include "ArchiveItemTree.h"
#include "ArchiveTree.h"
#include "ItemTexts.h"

namespace {

// Engine-like records that outlive the tree built over them.
class Records {
 public:
  // Each record takes its position as its index and points at the path kept in paths_. Both are
  // deques, whose push_back leaves earlier elements in place, so pointers already handed out stay
  // valid as more records are added.
  EngineItemInfo* Add(const std::wstring& path, uint32_t attributes = 0, uint64_t size = 0, uint64_t packed = 0) {
    paths_.push_back(path);
    EngineItemInfo record{};
    record.index = static_cast<uint32_t>(records_.size());
    record.path = paths_.back().data();
    record.attributes = attributes;
    record.size = size;
    record.packedSize = packed;
    records_.push_back(record);
    return &records_.back();
  }
  // Addresses in the order the records were added, which is the form Build takes.
  std::vector<EngineItemInfo*> Pointers() {
    std::vector<EngineItemInfo*> pointers;
    for (EngineItemInfo& record : records_) pointers.push_back(&record);
    return pointers;
  }

 private:
  std::deque<std::wstring> paths_;
  std::deque<EngineItemInfo> records_;
};

// Names in the order ListChildren gives them, with ".." included.
std::vector<std::wstring> ChildNames(const ArchiveItemNode* node) {
  PtrArray<ArchiveItemNode> children;
  node->ListChildren(children);
  std::vector<std::wstring> names;
  for (ArchiveItemNode* child : children) names.push_back(child->GetFileName());
  return names;
}

// A file added before its folder makes the tree synthesise a and a\b with records of their own.
// The later record for a then takes a's place, and OwnsRecord turns false. The empty path finds
// the root.
TEST(ArchiveItemTree, SynthesisedFoldersAndALaterFolderRecord) {
  Records records;
  records.Add(L"a\\b\\c.txt");
  EngineItemInfo* folderA = records.Add(L"a", 0x10);
  auto pointers = records.Pointers();
  ArchiveItemTree tree;
  ASSERT_EQ(tree.Build(pointers.data(), static_cast<uint32_t>(pointers.size())), 0);
  ArchiveItemNode* a = tree.FindNode(L"a");
  ArchiveItemNode* ab = tree.FindNode(L"a\\b");
  ASSERT_TRUE(a && ab);
  EXPECT_TRUE(ab->OwnsRecord());  // made up
  EXPECT_EQ(a->GetRecord(), folderA);       // replaced by the archive's own record
  EXPECT_FALSE(a->OwnsRecord());
  ArchiveItemNode* file = tree.FindNode(L"a\\b\\c.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetParent(), ab);
  EXPECT_EQ(file->GetFolderPath(), L"a\\b");
  EXPECT_EQ(tree.FindNode(L""), tree.Root());
  EXPECT_EQ(tree.FindNode(L"a\\x"), nullptr);
  // AddPath refuses null arguments with 87, while Build with a null list still returns 0.
  EXPECT_EQ(tree.AddPath(nullptr, nullptr), 87);
  EXPECT_EQ(tree.Build(nullptr, 3), 0);
  EXPECT_EQ(tree.FindNode(L"a"), a);  // nothing done
}

// Run once with each separator. "A" and "a" become one folder, its children list as "..", sub,
// x.txt, y.txt, and lookups ignore case and take either separator, even mixed.
TEST(ArchiveItemTree, CaseAndSeparatorsMatch) {
  for (const wchar_t* separator : {L"\\", L"/"}) {
    Records records;
    records.Add(std::wstring(L"A") + separator + L"x.txt");
    records.Add(std::wstring(L"a") + separator + L"y.txt");
    records.Add(std::wstring(L"a") + separator + L"sub" + separator + L"z.txt");
    auto pointers = records.Pointers();
    ArchiveItemTree tree;
    tree.Build(pointers.data(), static_cast<uint32_t>(pointers.size()));
    EXPECT_EQ(tree.Root()->Folders().GetCount(), 1);
    ArchiveItemNode* a = tree.FindNode(L"a");
    ASSERT_TRUE(a);
    EXPECT_EQ(ChildNames(a), (std::vector<std::wstring>{L"..", L"sub", L"x.txt", L"y.txt"}));
    EXPECT_EQ(tree.FindNode(L"A\\SUB/z.TXT"), tree.FindNode(L"a/sub\\z.txt"));
  }
}

// A ".." node has no link of its own, and its parent is the folder it leads back to: the root for
// d, and d for d\e.
TEST(ArchiveItemTree, ParentLinks) {
  Records records;
  records.Add(L"top.txt");
  records.Add(L"d\\e\\f.txt");
  auto pointers = records.Pointers();
  ArchiveItemTree tree;
  tree.Build(pointers.data(), static_cast<uint32_t>(pointers.size()));
  // The root lists no ".."; a first-level folder lists it first, leading to the root.
  EXPECT_EQ(ChildNames(tree.Root()), (std::vector<std::wstring>{L"d", L"top.txt"}));
  ArchiveItemNode* d = tree.FindNode(L"d");
  PtrArray<ArchiveItemNode> children;
  d->ListChildren(children);
  ASSERT_EQ(children.GetCount(), 2);
  EXPECT_EQ(children[0]->GetKind(), kParentLinkNode);
  EXPECT_EQ(children[0]->GetParent(), tree.Root());
  EXPECT_EQ(children[0]->GetParentLink(), nullptr);
  EXPECT_EQ(tree.FindNode(L"d\\e")->GetParentLink()->GetParent(), d);
  // Indexes past the end read as nullptr.
  EXPECT_EQ(children[5], nullptr);
}

// Walk callback: it records the path and returns 1 so the walk goes on.
int Record(ArchiveItemNode* node, void* user) {
  static_cast<std::vector<std::wstring>*>(user)->push_back(node->GetPath());
  return 1;
}

// Returns 0 at a\b, which stops the walk just after that folder is reported.
int StopAtFolderB(ArchiveItemNode* node, void* user) {
  Record(node, user);
  return node->GetPath() != L"a\\b";
}

// Folder b and its files come before a's own 2.txt, each folder follows its contents, and the root
// comes last with an empty path. ".." links are never reported. A stop, a null root or a null
// callback gives 0.
TEST(ArchiveItemTree, WalkReportsAFolderAfterItsContents) {
  Records records;
  records.Add(L"a\\b\\1.txt");
  records.Add(L"a\\2.txt");
  records.Add(L"a\\b\\3.txt");
  records.Add(L"c\\4.txt");
  records.Add(L"5.txt");
  auto pointers = records.Pointers();
  ArchiveItemTree tree;
  tree.Build(pointers.data(), static_cast<uint32_t>(pointers.size()));
  std::vector<std::wstring> seen;
  EXPECT_EQ(WalkItemTree(tree.Root(), Record, &seen), 1);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"a\\b\\1.txt", L"a\\b\\3.txt", L"a\\b", L"a\\2.txt", L"a", L"c\\4.txt",
                                             L"c", L"5.txt", L""}));
  seen.clear();
  EXPECT_EQ(WalkItemTree(tree.Root(), StopAtFolderB, &seen), 0);
  EXPECT_EQ(seen.back(), L"a\\b");
  EXPECT_EQ(WalkItemTree(nullptr, Record, &seen), 0);
  EXPECT_EQ(WalkItemTree(tree.Root(), nullptr, nullptr), 0);
}

TEST(ArchiveItemTree, UniquePaths) {
  Records records;
  records.Add(L"dir\\report.txt");
  records.Add(L"dir\\report (2).txt");
  records.Add(L"dir\\README");
  records.Add(L"top.tar.gz");
  auto pointers = records.Pointers();
  ArchiveItemTree tree;
  tree.Build(pointers.data(), static_cast<uint32_t>(pointers.size()));
  const struct {
    const wchar_t* path;
    const wchar_t* unique;
  } cases[] = {
      {L"dir\\report.txt", L"dir\\report (3).txt"},
      {L"dir\\README", L"dir\\README (2)"},
      {L"top.tar.gz", L"top.tar (2).gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree.FindNode(c.path)->MakeUniquePath(), c.unique) << winplat::WideToUtf8(c.path);
}

// Sizes are grouped by thousands with commas, and the CRC is eight upper-case hex digits.
TEST(ArchiveItemTree, ReadOuts) {
  Records records;
  EngineItemInfo* record = records.Add(L"d\\f.bin", 0x01 | 0x20, 1234567, 617283);
  record->crc = 0xAB;
  record->lastWrite = winplat::TimeTToFileTime(1709647629);  // 2024-03-05 14:07:09 UTC
  static wchar_t method[] = L"Deflate";
  record->method = method;
  auto pointers = records.Pointers();
  ArchiveItemTree tree;
  tree.Build(pointers.data(), static_cast<uint32_t>(pointers.size()));
  ArchiveItemNode* node = tree.FindNode(L"d\\f.bin");
  EXPECT_EQ(node->GetIndex(), 0);
  EXPECT_EQ(node->GetSizeText(), L"1,234,567");
  EXPECT_EQ(node->GetPackedSizeText(), L"617,283");
  EXPECT_EQ(node->GetCrcText(), L"000000AB");
  EXPECT_EQ(node->GetRatioText(), L"50%");  // halved together: 154320 / 77160
  EXPECT_EQ(node->GetAttributeLetters(), L"RA");
  EXPECT_EQ(tree.FindNode(L"d")->GetAttributeLetters(), L"D");
  EXPECT_EQ(node->GetAttributeText(), L"RA");
  // With a Unix mode stored beside the letters, its permissions follow them.
  {
    Records moded;
    // The mode is shifted into the upper 16 bits of the attributes. 0755 reads as rwxr-xr-x after
    // the letter and a space, and with no letters, as for plain, only the permissions show.
    moded.Add(L"run.sh", 0x20 | 0x8000 | (0100755u << 16));
    moded.Add(L"plain", 0x8000 | (0100640u << 16));
    auto list = moded.Pointers();
    ArchiveItemTree modes;
    modes.Build(list.data(), static_cast<uint32_t>(list.size()));
    EXPECT_EQ(modes.FindNode(L"run.sh")->GetAttributeText(), L"A rwxr-xr-x");
    EXPECT_EQ(modes.FindNode(L"plain")->GetAttributeText(), L"rw-r-----");
  }
  // A size the archive does not store (a plain .bz2) shows no size and counts as none.
  {
    Records plain;
    plain.Add(L"big.txt", 0x20, kEngineSizeNotStored, 3073368);
    auto list = plain.Pointers();
    ArchiveItemTree unsized;
    unsized.Build(list.data(), static_cast<uint32_t>(list.size()));
    EXPECT_EQ(unsized.FindNode(L"big.txt")->GetSizeText(), L"");
    EXPECT_EQ(unsized.FindNode(L"big.txt")->GetSize(), 0u);
    EXPECT_EQ(unsized.FindNode(L"big.txt")->GetPackedSizeText(), L"3,073,368");
  }
  EXPECT_EQ(node->GetMethod(), L"Deflate");
  EXPECT_EQ(node->GetComment(), L"");
  EXPECT_FALSE(node->HasChildren());
  EXPECT_TRUE(tree.FindNode(L"d")->HasChildren());
}

// The ratio is the share saved, in whole percent: 1000 packed to 250 gives 75. A packed size at or
// above the size gives 0, as does a zero size, and sizes beyond 32 bits still give 75.
TEST(ItemTexts, RatioSizeAndDate) {
  const struct {
    uint64_t size, packed;
    int32_t ratio;
  } ratios[] = {
      {0, 5, 0}, {1000, 250, 75}, {1000, 1000, 0}, {1000, 1500, 0}, {1000, 1001, 0}, {0x100000000ull, 0x40000000ull, 75},
  };
  for (const auto& c : ratios) EXPECT_EQ(ComputeRatio(c.size, c.packed), c.ratio) << c.size << "/" << c.packed;

  const struct {
    uint64_t value;
    const wchar_t* text;
  } sizes[] = {{0, L"0"}, {999, L"999"}, {1000, L"1,000"}, {1234567, L"1,234,567"},
               {18446744073709551615ull, L"18,446,744,073,709,551,615"}};
  // Plain byte counts, grouped by thousands up to the largest 64-bit value.
  for (const auto& c : sizes) EXPECT_EQ(FormatSizeText(c.value), c.text);

  // The one size text of every window: bytes, then three significant digits in units of 1024.
  const struct {
    uint64_t value;
    const wchar_t* text;
  } bytes[] = {{0, L"0 B"},           {18, L"18 B"},        {1023, L"1023 B"},     {1024, L"1.00 KB"},
               {23859, L"23.3 KB"},   {126996, L"124 KB"},  {1048575, L"1.00 MB"}, {61341696, L"58.5 MB"},
               {60000000, L"57.2 MB"}, {5368709120ull, L"5.00 GB"}, {18446744073709551615ull, L"16.0 EB"}};
  // 23859 / 1024 = 23.30 gives 23.3 KB, and 126996 / 1024 = 124.02 gives 124 KB. 1048575 is
  // 1023.999 KB, which rounds to 1.00 MB rather than 1024 KB. The largest 64-bit value is 16.0 EB.
  for (const auto& c : bytes) EXPECT_EQ(FormatByteSize(c.value), c.text) << c.value;

  // No locale of the user's own (C, or one not installed): year first, never two digits; an
  // installed locale gives its own order with the whole year.
  SYSTEMTIME time{2024, 3, 2, 5, 14, 7, 9, 0};
  const struct {
    const char* locale;
    const wchar_t* text;
  } dates[] = {{"C", L"2024-03-05 14:07"},
               {"C.UTF-8", L"2024-03-05 14:07"},
               {"POSIX", L"2024-03-05 14:07"},
               {"xx_NOWHERE.UTF-8", L"2024-03-05 14:07"},
               {"de_DE.UTF-8", L"05.03.2024 14:07"},
               {"en_US.UTF-8", L"03/05/2024 02:07 PM"},
               {"en_GB.UTF-8", L"05/03/2024 14:07"}};
  for (const auto& c : dates) {
    setenv("LC_ALL", c.locale, 1);
    // newlocale only checks whether this machine has the locale, and the result is freed at once.
    locale_t installed = newlocale(LC_TIME_MASK, c.locale, static_cast<locale_t>(0));
    if (installed) freelocale(installed);
    // A named locale this machine lacks reads as none; its own form is checked where it is.
    const bool known = installed || std::string(c.locale).find('_') == std::string::npos ||
                       std::string(c.locale) == "xx_NOWHERE.UTF-8";
    // C, C.UTF-8 and POSIX have no '_' and so always count; xx_NOWHERE counts because its expected
    // text is already the fallback.
    if (known) EXPECT_EQ(FormatFileTime(time), c.text) << c.locale;
    else EXPECT_EQ(FormatFileTime(time), L"2024-03-05 14:07") << c.locale;
  }
  // LC_ALL is cleared so that later tests see the environment without it.
  unsetenv("LC_ALL");

  // An item whose archive stores no time for it (a plain .xz or .bz2) shows none, never 1601.
  EXPECT_EQ(FormatLocalFileTime(FILETIME{0, 0}), L"");
  EXPECT_NE(FormatLocalFileTime(winplat::TimeTToFileTime(1700000000)), L"");
}

// InsertItem makes the folders on the way from the archive name. A file's name is its disk path,
// while a folder keeps its path inside the archive in archiveName.
TEST(ArchiveTree, InsertFilesAndFoldersByNameInside) {
  ArchiveTree tree;
  ArchiveEntry file;
  file.SetDiskPath(L"/src/docs/a.txt");
  file.SetArchiveName(L"docs\\sub\\a.txt");
  file.size = 5;
  EXPECT_EQ(tree.InsertItem(file), 1);
  ArchiveFolderNode* sub = tree.FindFolderByPath(L"docs\\sub");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->IsFolder());
  EXPECT_EQ(sub->GetFileName(), L"sub");
  EXPECT_EQ(std::wstring(tree.FindFolderByPath(L"docs")->archiveName), L"docs");
  ASSERT_EQ(sub->Files().GetCount(), 1);
  EXPECT_EQ(sub->Files()[0]->GetName(), L"/src/docs/a.txt");
  EXPECT_EQ(sub->Files()[0]->GetSizeText(), L"5");

  // A folder's own entry gives its values to the folder made on the way.
  ArchiveEntry folder;
  folder.SetDiskPath(L"/src/docs");
  folder.SetArchiveName(L"docs");
  folder.attributes = 0x10;
  tree.InsertItem(folder);
  // Folder lookups ignore case, and the folder's own entry does not add a second folder.
  EXPECT_EQ(tree.FindFolderByPath(L"DOCS")->GetName(), L"/src/docs");
  EXPECT_EQ(tree.Root()->Folders().GetCount(), 1);

  // Files are not checked for duplicates; unique names skip what is there.
  tree.InsertItem(file);
  EXPECT_EQ(sub->Files().GetCount(), 2);
  // The first of the two same-named files gets (2), skipping the name both of them hold.
  EXPECT_EQ(sub->Files()[0]->MakeUniqueName(), L"docs\\sub\\a (2).txt");

  std::vector<std::wstring> seen;
  // Files come before their folder, and the root comes last with an empty archive name.
  WalkFolderTree(
      tree.Root(),
      [](ArchiveFolderNode* node, void* user) {
        static_cast<std::vector<std::wstring>*>(user)->push_back(node->archiveName);
        return 1;
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"docs\\sub\\a.txt", L"docs\\sub\\a.txt", L"docs\\sub", L"docs", L""}));
}

// Removing a folder takes it and its contents out of its parent. FindFolderByPath finds files as
// well as folders, so it is also used to remove z.txt.
TEST(ArchiveTree, RemoveItemsAndInsertAgain) {
  ArchiveTree tree;
  for (const wchar_t* name : {L"x\\1.txt", L"x\\y\\2.txt", L"z.txt"}) {
    ArchiveEntry entry;
    entry.SetArchiveName(name);
    tree.InsertItem(entry);
  }
  ArchiveFolderNode* x = tree.FindFolderByPath(L"x");
  ASSERT_TRUE(x);
  tree.RemoveItem(tree.FindFolderByPath(L"x\\y"));
  EXPECT_EQ(tree.FindFolderByPath(L"x\\y"), nullptr);
  EXPECT_EQ(x->Folders().GetCount(), 0);
  // The folder that was looked up last is gone; inserting below it again makes it anew.
  ArchiveEntry again;
  again.SetArchiveName(L"x\\y\\3.txt");
  tree.InsertItem(again);
  ASSERT_TRUE(tree.FindFolderByPath(L"x\\y\\3.txt"));
  tree.RemoveItem(tree.FindFolderByPath(L"z.txt"));
  EXPECT_EQ(tree.Root()->Files().GetCount(), 0);
  tree.RemoveItem(x);
  EXPECT_FALSE(tree.Root()->HasChildren());
}

// SetArchiveName and the copy constructor copy the text, so later changes to the source string or
// to the original entry do not show. A fresh entry and a null name both read as empty.
TEST(ArchiveTree, EntryTextsAreCopies) {
  ArchiveEntry entry;
  EXPECT_EQ(std::wstring(entry.diskPath), L"");
  std::wstring name = L"n.txt";
  entry.SetArchiveName(name.c_str());
  name[0] = L'X';
  EXPECT_EQ(std::wstring(entry.archiveName), L"n.txt");
  ArchiveEntry copy = entry;
  entry.SetArchiveName(nullptr);
  EXPECT_EQ(std::wstring(copy.archiveName), L"n.txt");
  EXPECT_EQ(std::wstring(entry.archiveName), L"");
}

// Capacity starts at 1 and doubles only when full, giving 1, 2, 4, 4, 8 over five adds. Indexes
// out of range on either side give nullptr, and RemoveAll frees the storage so capacity goes back
// to 0.
TEST(PtrArray, GrowsByDoublingAndGuardsItsIndex) {
  PtrArray<int> array;
  int values[5] = {};
  const int capacities[5] = {1, 2, 4, 4, 8};
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(array.Add(&values[i]));
    EXPECT_EQ(array.GetCapacity(), capacities[i]);
  }
  EXPECT_EQ(array[4], &values[4]);
  EXPECT_EQ(array[5], nullptr);
  EXPECT_EQ(array[-1], nullptr);
  array.RemoveAll();
  EXPECT_EQ(array.GetCount(), 0);
  EXPECT_EQ(array.GetCapacity(), 0);
}

}  // namespace
