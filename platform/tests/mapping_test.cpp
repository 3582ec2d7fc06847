/*
 * Exercises shared memory mappings made through the Windows-style calls of winplat, both within
 * one process and across processes. Cross-process tests start this same program in a child role
 * chosen from the table given to RunChildRole. They hand the child object names in UTF-8 on its
 * argument list and read its exit code through FinishChild. Each test builds its object names with
 * UniqueName, so separate tests and runs do not meet one another's objects. The checks cover
 * handing data over, a name that lives only while something holds it, bounds on views, size and
 * access rules, and refused inputs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sync_child.h"
#include "winplat.h"

namespace {

// Size of the handover object: the parent's pattern fills bytes 0 to 4999, and the child's
// seven-byte answer, its NUL included, lands at 5000 to 5006, well inside it.
constexpr DWORD kSize = 10000;

// Child: opens mapping args[0], checks the parent's pattern, writes its answer at offset 5000.
int ChildReadMapping(const std::vector<std::string>& args) {
  // Each failing step returns its own code from 10 up, so a nonzero result from FinishChild in the
  // parent tells which step broke.
  if (args.size() != 1) return 10;
  HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, winplat::Utf8ToWide(args[0]).c_str());
  if (!mapping) return 11;
  // Length 0 maps from offset 0 to the end of the object, so the child needs no size from the
  // parent.
  auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  if (!view) return 12;
  for (DWORD i = 0; i < 5000; ++i) {
    // The byte is i*7 cut to 8 bits, the same expression the parent wrote with; for i = 40 that is
    // 280, stored as 24.
    if (view[i] != static_cast<unsigned char>(i * 7)) return 13;
  }
  // Seven bytes copy the NUL as well, which the parent's EXPECT_STREQ needs to stop at the end of
  // the word.
  memcpy(view + 5000, "answer", 7);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return 0;
}

// Child: creates mapping args[0] with a text in it, sets event args[1], hangs until killed.
int ChildHoldMapping(const std::vector<std::string>& args) {
  if (args.size() != 2) return 10;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64,
                                      winplat::Utf8ToWide(args[0]).c_str());
  // ERROR_SUCCESS after a non-null handle means this call made the object; ERROR_ALREADY_EXISTS
  // would mean it opened an older one, and the test depends on the child being the creator.
  if (!mapping || GetLastError() != ERROR_SUCCESS) return 11;
  char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 64));
  if (!view) return 12;
  strcpy(view, "left by the child");
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, winplat::Utf8ToWide(args[1]).c_str());
  // The event tells the parent that the object exists and already holds the text; the parent looks
  // for the object only after this.
  if (!ready || !SetEvent(ready)) return 13;
  // The parent is expected to kill the child during this wait; 14 comes back only if it never
  // does, and it differs from the code 9 the test expects.
  Sleep(60000);
  return 14;
}

// Computed during dynamic initialization of this file, before any test runs; the names in the
// table are the role names passed to StartChild below.
const int kChildRole = synctest::RunChildRole({{"read-mapping", ChildReadMapping}, {"hold-mapping", ChildHoldMapping}});

TEST(MappingTest, WrittenByOneProcessReadByAnother) {
  const std::wstring name = synctest::UniqueName("handover");
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, name.c_str());
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kSize));
  ASSERT_NE(view, nullptr);
  // Only the first half is filled, leaving the second half for the child's answer.
  for (DWORD i = 0; i < 5000; ++i) view[i] = static_cast<unsigned char>(i * 7);
  EXPECT_EQ(synctest::FinishChild(synctest::StartChild("read-mapping", {winplat::WideToUtf8(name)})), 0u);
  // The child wrote through its own view, so seeing the text in this view proves that both views
  // share the same memory.
  EXPECT_STREQ(reinterpret_cast<char*>(view + 5000), "answer");
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(CloseHandle(mapping));
}

TEST(MappingTest, ExistsWhileAnotherProcessHoldsItAndStartsCleanAfterItsCreatorWasKilled) {
  const std::wstring name = synctest::UniqueName("crash");
  const std::wstring ready = synctest::UniqueName("crash-ready");
  // Auto-reset and initially unset, so the wait below returns only once the child has set it.
  HANDLE readyEvent = CreateEventW(nullptr, FALSE, FALSE, ready.c_str());
  HANDLE child = synctest::StartChild("hold-mapping", {winplat::WideToUtf8(name), winplat::WideToUtf8(ready)});
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(WaitForSingleObject(readyEvent, 20000), WAIT_OBJECT_0);

  // Second creator while the first holds it: the existing object, with ERROR_ALREADY_EXISTS.
  HANDLE second = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  char* view = static_cast<char*>(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view, "left by the child");
  UnmapViewOfFile(view);
  // This handle is closed before the kill so that the child is the only holder left; otherwise the
  // object would survive and the name checks below would fail.
  CloseHandle(second);

  EXPECT_TRUE(TerminateProcess(child, 9));
  EXPECT_EQ(synctest::FinishChild(child), 9u);
  // Killing the child drops its handle and view without any close call, and with no holder left
  // the name must be gone.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  HANDLE fresh = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  view = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 64));
  ASSERT_NE(view, nullptr);
  // All 64 bytes being zero shows that the new object keeps nothing of the text the killed creator
  // left.
  EXPECT_EQ(std::string(view, 64), std::string(64, '\0'));
  UnmapViewOfFile(view);
  CloseHandle(fresh);
  CloseHandle(readyEvent);
}

// One row of the view table: the access asked for, the offset and length passed to MapViewOfFile,
// whether a view is expected, and the error code expected when it is not.
struct ViewCase {
  const char* what;
  DWORD access;
  DWORD offset;
  SIZE_T bytes;
  bool mapped;
  DWORD error;
};

TEST(MappingTest, ViewsStayInsideTheObject) {
  const long page = sysconf(_SC_PAGESIZE);
  // One page plus 100 bytes, so the object ends partway through its second page; with 4096-byte
  // pages the size is 4196.
  const DWORD size = static_cast<DWORD>(page) + 100;
  // With 4096-byte pages, the second-page cases start at 4096 with 100 bytes left, so 101 bytes
  // there reach 4197 and fail like size + 1. An offset of 8192 lies past the end. Offset 100 is
  // not a multiple of the page size and gets its own error.
  const ViewCase cases[] = {
      {"whole object", FILE_MAP_WRITE, 0, size, true, 0},
      {"to the end", FILE_MAP_READ, 0, 0, true, 0},
      {"second page to the end", FILE_MAP_READ, static_cast<DWORD>(page), 0, true, 0},
      {"one byte too many", FILE_MAP_READ, 0, size + 1, false, ERROR_ACCESS_DENIED},
      {"far too many", FILE_MAP_READ, 0, static_cast<SIZE_T>(-1) >> 1, false, ERROR_ACCESS_DENIED},
      {"from the second page, past the end", FILE_MAP_READ, static_cast<DWORD>(page), 101, false,
       ERROR_ACCESS_DENIED},
      {"offset past the end", FILE_MAP_READ, static_cast<DWORD>(2 * page), 0, false, ERROR_ACCESS_DENIED},
      {"offset not on a page", FILE_MAP_READ, 100, 10, false, ERROR_MAPPED_ALIGNMENT},
  };
  // Runs every case against an anonymous object and then a named one, so both kinds are held to
  // the same bounds.
  for (bool named : {false, true}) {
    const std::wstring name = synctest::UniqueName("views");
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, named ? name.c_str() : nullptr);
    ASSERT_NE(mapping, nullptr);
    for (const ViewCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (named ? " (named)" : ""));
      // Cleared so that an error left from an earlier call cannot match the expected code.
      SetLastError(0);
      void* view = MapViewOfFile(mapping, c.access, 0, c.offset, c.bytes);
      EXPECT_EQ(view != nullptr, c.mapped);
      if (view) {
        EXPECT_TRUE(UnmapViewOfFile(view));
      } else {
        EXPECT_EQ(GetLastError(), c.error);
      }
    }
    CloseHandle(mapping);
  }
}

TEST(MappingTest, ASecondCreatorGetsTheFirstSize) {
  const std::wstring name = synctest::UniqueName("size");
  // The first creator fixes the size at 8 bytes; the second call asks for 1 MiB but gets the
  // existing object, so a 1 MiB view is refused while an 8-byte one maps.
  HANDLE small = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, name.c_str());
  ASSERT_NE(small, nullptr);
  HANDLE big = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1 << 20, name.c_str());
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(MapViewOfFile(big, FILE_MAP_READ, 0, 0, 1 << 20), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  void* view = MapViewOfFile(big, FILE_MAP_READ, 0, 0, 8);
  EXPECT_NE(view, nullptr);
  UnmapViewOfFile(view);
  CloseHandle(big);
  CloseHandle(small);
}

TEST(MappingTest, LivesWhileAViewDoesAndBelongsToTheUserAlone) {
  const std::wstring name = synctest::UniqueName("life");
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name.c_str());
  ASSERT_NE(mapping, nullptr);
  // The test run's namespace (letters, digits, '-' and '_' only) follows the user id.
  const char* space = getenv("TAZLO_OBJECT_NAMESPACE");
  // The backing file sits under /dev/shm. Its name joins the effective user id, then a '~' and the
  // namespace variable when that is set and non-empty, then '.fm.' and the object name in UTF-8.
  const std::string file = "/dev/shm/tazlo." + std::to_string(geteuid()) + (space && *space ? std::string("~") + space : "") +
                           ".fm." + winplat::WideToUtf8(name);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Only the owner's read and write bits are set, so other users cannot open the object's memory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 16));
  ASSERT_NE(view, nullptr);
  // The handle is closed while the view stays; the write and the reopening below succeed only if
  // the view alone keeps the object and its name alive.
  CloseHandle(mapping);
  strcpy(view, "still here");
  HANDLE reader = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_NE(reader, nullptr);
  // Opened for reading only: no writable view.
  EXPECT_EQ(MapViewOfFile(reader, FILE_MAP_WRITE, 0, 0, 16), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  const char* readView = static_cast<const char*>(MapViewOfFile(reader, FILE_MAP_READ, 0, 0, 16));
  ASSERT_NE(readView, nullptr);
  EXPECT_STREQ(readView, "still here");
  UnmapViewOfFile(readView);
  CloseHandle(reader);
  EXPECT_TRUE(UnmapViewOfFile(view));
  // With the reader closed and the last view gone, both the name and the backing file are removed.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_NE(stat(file.c_str(), &st), 0);
  EXPECT_FALSE(UnmapViewOfFile(view));  // not a view any more
}

TEST(MappingTest, RefusesWhatItCannotBe) {
  SetLastError(0);
  // A size of 0 with no file behind the object leaves nothing to size it from, so the call is
  // refused.
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, synctest::UniqueName("absent").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
