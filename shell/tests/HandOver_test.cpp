/*
 * Tests the shell hand-over between a writer and a reader of CShellHandOver, and the Dispatch
 * function that drives it. The block is a named mapping holding a kind, a byte length and a UTF-16
 * list of "source|target" strings, each ending in a null, with the list ending in one more null. A
 * named event lets the reader release a writer waiting in Wait. Dispatcher tests run Dispatch
 * against the fake Tazlo, whose dump file records the arguments and entries it received, so each
 * case checks that text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "HandOverDispatch.h"
#include "ShellHandOver.h"
#include "ShellTestSupport.h"

namespace {

using shelltest::Environment;
using shelltest::FakeInstallFolder;

std::wstring W(const std::string& text) { return winplat::Utf8ToWide(text); }

// A block written by hand, as a faulty or hostile writer could leave it.
struct RawBlock {
  HANDLE event = nullptr;
  HANDLE mapping = nullptr;
  // Lays the header out by hand (kind at byte 0, length at byte 4, list from byte 8) so the length
  // can claim more than the object holds. The copy is capped at objectBytes - 8, so objectBytes
  // must be at least 8. The event is auto-reset and starts unsignalled.
  RawBlock(uint32_t kind, uint32_t length, const std::string& list, uint32_t objectBytes) {
    event = CreateEventW(nullptr, FALSE, FALSE, kHandOverEventName);
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, objectBytes, kHandOverMappingName);
    auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, objectBytes));
    std::memcpy(view, &kind, 4);
    std::memcpy(view + 4, &length, 4);
    std::memcpy(view + 8, list.data(), std::min<size_t>(list.size(), objectBytes - 8));
    UnmapViewOfFile(view);
  }
  // Closing both handles lets the next loop case create the named objects again.
  ~RawBlock() {
    CloseHandle(mapping);
    CloseHandle(event);
  }
  // A zero timeout only tests whether the reader signalled. Because the event is auto-reset, the
  // wait also consumes the signal, so a second call returns false.
  bool Released() const { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
};

// Gives little-endian UTF-16 bytes, so ListBytes can be compared byte for byte.
std::string Utf16(const std::wstring& text) { return winplat::WideToUtf16Le(text); }

TEST(HandOverBlock, AppendLaysOutTheListAsDocumented) {
  CShellHandOver block;
  ASSERT_TRUE(block.Append(L"/a/src", L"/b/t.zip"));
  // One entry of n source and m target characters: L = 2 (n + m + 1) + 4.
  EXPECT_EQ(block.ListBytes().size(), 2u * (6 + 8 + 1) + 4);
  ASSERT_TRUE(block.Append(nullptr, L"only"));
  ASSERT_TRUE(block.Append(L"x", nullptr));
  // Refused and not appended, so the count below stays 3.
  EXPECT_FALSE(block.Append(nullptr, nullptr));
  const std::string expected = Utf16(L"/a/src|/b/t.zip") + std::string(2, '\0') + Utf16(L"|only") +
                               std::string(2, '\0') + Utf16(L"x|") + std::string(4, '\0');
  EXPECT_EQ(block.ListBytes(), expected);
  EXPECT_EQ(block.GetCount(), 3u);
  // A null source is stored as an empty name, so the getters return "" rather than null here.
  EXPECT_STREQ(block.GetName(1), L"");
  EXPECT_STREQ(block.GetValue(2), L"");
}

TEST(HandOverBlock, SetKindTakesOneToFifteen) {
  CShellHandOver block;
  // Out-of-range kinds are refused and leave the kind at its initial 0.
  for (int kind : {0, -1, 16}) EXPECT_FALSE(block.SetKind(kind)) << kind;
  EXPECT_EQ(block.GetKind(), 0);
  EXPECT_TRUE(block.SetKind(1));
  EXPECT_TRUE(block.SetKind(15));
  EXPECT_EQ(block.GetKind(), 15);
}

TEST(HandOverReader, EmptyListIsTakenAndTheWriterReleased) {
  CShellHandOver writer;
  writer.SetKind(7);
  HandOverPair* pair = writer.Create();
  ASSERT_NE(pair, nullptr);
  CShellHandOver reader;
  // Receive returns 1 even with no entries, and it signals the writer.
  EXPECT_EQ(reader.Receive(), 1);
  EXPECT_EQ(reader.GetKind(), 7);
  EXPECT_EQ(reader.GetCount(), 0u);
  // WAIT_OBJECT_0 with a zero timeout shows the reader had already signalled the event.
  EXPECT_EQ(CShellHandOver::Wait(pair, 0), WAIT_OBJECT_0);
  CShellHandOver::Close(pair);
}

TEST(HandOverReader, NothingToReceiveWithoutAWriter) {
  CShellHandOver reader;
  // With no named block present, Receive takes nothing.
  EXPECT_EQ(reader.Receive(), 0);
}

TEST(HandOverReader, BadBlocksAreRefusedButTheWriterIsReleased) {
  const std::string good = Utf16(L"a|b") + std::string(4, '\0');
  struct Case {
    const char* what;
    uint32_t kind;
    uint32_t length;
    std::string list;
    uint32_t objectBytes;
  } cases[] = {
      {"kind 16", 16, static_cast<uint32_t>(good.size()), good, static_cast<uint32_t>(good.size() + 8)},
      {"kind 0", 0, 0, "", 8},
      {"length past the object", 2, 4096, good, static_cast<uint32_t>(good.size() + 8)},
      {"length that wraps", 2, 0xFFFFFFFCu, good, static_cast<uint32_t>(good.size() + 8)},
      {"odd length", 2, 5, good, static_cast<uint32_t>(good.size() + 8)},
  };
  // The good list "a|b" is 10 bytes, so the object is 18. The length cases claim 4096, 0xFFFFFFFC
  // (which wraps to 4 once the 8-byte header is added in 32 bits) and 5 (not a whole UTF-16 unit).
  // Each bad block must yield count 0 and still signal the event, so a writer is never left
  // waiting.
  for (const Case& c : cases) {
    RawBlock raw(c.kind, c.length, c.list, c.objectBytes);
    CShellHandOver reader;
    EXPECT_EQ(reader.Receive(), 0) << c.what;
    EXPECT_EQ(reader.GetCount(), 0u) << c.what;
    EXPECT_TRUE(raw.Released()) << c.what;
  }
}

TEST(HandOverReader, EntriesWithoutBarAndWithoutTerminatorStayInsideTheList) {
  // No final empty string: the list ends at its length.
  const std::string list = Utf16(L"plain") + std::string(2, '\0') + Utf16(L"n|v");
  RawBlock raw(12, static_cast<uint32_t>(list.size()), list, static_cast<uint32_t>(list.size() + 8));
  CShellHandOver reader;
  ASSERT_EQ(reader.Receive(), 1);
  ASSERT_EQ(reader.GetCount(), 2u);
  // An entry without a bar gets a null name and null value, unlike an empty side from Append. An
  // index past the count also gives null.
  EXPECT_EQ(reader.GetName(0), nullptr);
  EXPECT_EQ(reader.GetValue(0), nullptr);
  EXPECT_STREQ(reader.GetName(1), L"n");
  EXPECT_STREQ(reader.GetValue(1), L"v");
  EXPECT_EQ(reader.GetValue(2), nullptr);
}

class Dispatcher : public ::testing::Test {
 protected:
  Environment env{FakeInstallFolder()};
  // Creates the folder under the environment root if needed and returns its path, so test files
  // have somewhere to go.
  std::string Folder(const std::string& name) {
    const std::string path = env.root() + "/" + name;
    std::filesystem::create_directories(path);
    return path;
  }
};

TEST_F(Dispatcher, EveryKindRoundTripsToTazlo) {
  const std::string folder = Folder("work");
  testsupport::WriteFileBytes(folder + "/a.txt", "a");
  const std::wstring source = W(folder + "/a.txt");
  const wchar_t* sources[] = {source.c_str()};
  // Without "**" the target is passed through unchanged. Every kind from 2 to 13 should reach
  // Tazlo as one entry under "/shell".
  for (int kind = 2; kind <= 13; ++kind) {
    std::filesystem::remove(env.DumpPath());
    const std::wstring target = W(folder + "/out" + std::to_string(kind));
    ASSERT_EQ(Dispatch(kind, target.c_str(), 1, sources), 0u) << kind;
    const std::string dump = env.ReadDump();
    EXPECT_EQ(dump, "argv /shell\ntaken 1\nkind " + std::to_string(kind) + "\ncount 1\n" + folder + "/a.txt|" +
                        folder + "/out" + std::to_string(kind) + "\n")
        << kind;
  }
}

TEST_F(Dispatcher, TemplatesResolvePerSource) {
  const std::string folder = Folder("src");
  const std::string other = Folder("dest");
  for (const char* name : {"a.txt", "a.doc", "x.tar.gz"}) testsupport::WriteFileBytes(folder + "/" + name, "x");
  std::filesystem::create_directories(folder + "/dir.d");
  testsupport::WriteFileBytes(other + "/a.zip", "taken");
  const std::wstring a = W(folder + "/a.txt"), b = W(folder + "/a.doc"), tgz = W(folder + "/x.tar.gz"),
                     dir = W(folder + "/dir.d");
  struct Case {
    int kind;
    std::string pattern;
    std::vector<const wchar_t*> sources;
    std::string entries;
  } cases[] = {
      // The second name is taken by the first target in the list.
      {6, folder + "/**.zip", {a.c_str(), b.c_str()},
       folder + "/a.txt|" + folder + "/a.zip\n" + folder + "/a.doc|" + folder + "/a (2).zip\n"},
      // Dragged to another folder: the names are tested there.
      {6, other + "/**.zip", {a.c_str()}, folder + "/a.txt|" + other + "/a (2).zip\n"},
      // A folder keeps its whole name; a file loses its archive extension (a compressed tar both).
      {12, other + "/**", {tgz.c_str(), dir.c_str()},
       folder + "/x.tar.gz|" + other + "/x\n" + folder + "/dir.d|" + other + "/dir.d\n"},
      // The root has no name: the drive word stands in (the key itself without a language table).
      {12, other + "/**", {L"/"}, "/|" + other + "/SHLL_MNU0_TXT02\n"},
  };
  // "**" becomes each source's name. In the first case a.txt takes a.zip, so a.doc, which would
  // also become a.zip, gets "a (2).zip". In the second case other/a.zip already exists, so a.txt
  // gets "a (2).zip" there.
  for (const Case& c : cases) {
    std::filesystem::remove(env.DumpPath());
    const std::wstring pattern = W(c.pattern);
    ASSERT_EQ(Dispatch(c.kind, pattern.c_str(), static_cast<uint32_t>(c.sources.size()), c.sources.data()), 0u)
        << c.pattern;
    EXPECT_EQ(env.ReadDump(), "argv /shell\ntaken 1\nkind " + std::to_string(c.kind) + "\ncount " +
                                  std::to_string(c.sources.size()) + "\n" + c.entries);
  }
}

TEST_F(Dispatcher, RefusalsWriteNothing) {
  const std::wstring source = W(env.root() + "/a.txt");
  const wchar_t* sources[] = {source.c_str()};
  const wchar_t* noSlash[] = {L"relative.txt"};
  struct Case {
    int kind;
    const wchar_t* target;
    uint32_t count;
    const wchar_t* const* sources;
    DWORD expected;
  } cases[] = {
      {16, L"/t", 1, sources, 87},    {2, nullptr, 1, sources, 87},  {2, L"/t", 0, sources, 87},
      {2, L"/t", 1, nullptr, 87},     {1, L"/t", 1, sources, 1287},  {14, L"/t", 1, sources, 1287},
      {0, L"/t", 1, sources, 1287},   {7, L"/t/**", 1, sources, 87}, {12, L"/t/**", 1, noSlash, 87},
  };
  // Kind 16 gives the same code as the bad arguments, while kinds 0, 1 and 14 give another. So a
  // kind outside 0–15 is treated as a bad argument, not as an unsupported kind.
  for (const Case& c : cases) {
    EXPECT_EQ(Dispatch(c.kind, c.target, c.count, c.sources), c.expected) << c.kind;
  }
  EXPECT_FALSE(std::filesystem::exists(env.DumpPath()));
}

TEST_F(Dispatcher, NoFreeNameUpTo998GivesAccessDenied) {
  const std::string folder = Folder("full");
  testsupport::WriteFileBytes(folder + "/a.txt", "a");
  testsupport::WriteFileBytes(folder + "/a.zip", "z");
  // a.zip plus "a (2).zip" through "a (998).zip" occupy every candidate name, so the search has
  // none left.
  for (int n = 2; n <= 998; ++n) testsupport::WriteFileBytes(folder + "/a (" + std::to_string(n) + ").zip", "z");
  const std::wstring source = W(folder + "/a.txt"), pattern = W(folder + "/**.zip");
  const wchar_t* sources[] = {source.c_str()};
  EXPECT_EQ(Dispatch(6, pattern.c_str(), 1, sources), 5u);
}

TEST_F(Dispatcher, ASecondWriterAnswers33) {
  CShellHandOver first;
  first.SetKind(2);
  first.Append(L"/x", L"/y.zip");
  HandOverPair* pair = first.Create();
  ASSERT_NE(pair, nullptr);
  const std::wstring source = W(env.root() + "/a.txt");
  const wchar_t* sources[] = {source.c_str()};
  // The first writer still holds the named objects, so the second one is refused before any
  // process starts.
  EXPECT_EQ(Dispatch(2, L"/t.zip", 1, sources), 33u);
  CShellHandOver::Close(pair);
  EXPECT_FALSE(std::filesystem::exists(env.DumpPath()));  // nobody was started
}

TEST_F(Dispatcher, NoTazloToStartGivesTheStartError) {
  std::filesystem::create_directories(env.root() + "/nothing");
  // The install folder now points at an empty folder, so there is no program to start.
  Environment elsewhere(env.root() + "/nothing/");
  const std::wstring source = W(env.root() + "/a.txt");
  const wchar_t* sources[] = {source.c_str()};
  EXPECT_EQ(Dispatch(2, L"/t.zip", 1, sources), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The names are free again for the next hand-over.
  CShellHandOver next;
  next.SetKind(2);
  // Create succeeds only if the failed Dispatch released the named objects.
  HandOverPair* pair = next.Create();
  EXPECT_NE(pair, nullptr);
  CShellHandOver::Close(pair);
}

TEST_F(Dispatcher, NoReaderAnswers258AfterTheWait) {
  // The fake then writes only its argv line and leaves the block, so Dispatch waits it out. EXPECT
  // is used rather than ASSERT so that unsetenv still runs.
  setenv("TAZLO_FAKE_MODE", "ignore", 1);
  const std::wstring source = W(env.root() + "/a.txt");
  const wchar_t* sources[] = {source.c_str()};
  EXPECT_EQ(Dispatch(2, L"/t.zip", 1, sources), 258u);
  unsetenv("TAZLO_FAKE_MODE");
  EXPECT_EQ(env.ReadDump(), "argv /shell\n");
}

TEST_F(Dispatcher, StartPassesAPathAsOneArgument) {
  // The quotes arrive intact, so the path was not split or unquoted on the way to the program.
  ASSERT_EQ(StartTazlo(L"/a b/c \"d\".zip", false), 0u);
  EXPECT_EQ(env.ReadDump(), "argv /a b/c \"d\".zip\n");
}

}  // namespace
