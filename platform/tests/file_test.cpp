/*
 * Exercises the Win32 file calls of winplat against real Unix files in per-test scratch folders.
 * It covers create dispositions and the last error each sets, reads and seeks past 4 GiB, wildcard
 * finds, attributes mapped onto mode bits, file times, folder chains, move, copy and replace,
 * temporary names, full paths, and paths too long for one system call. Most tests check both the
 * Win32 result and what plain POSIX calls then see on disk. ReadHandle and ReadPath turn a handle
 * or wide path into its bytes, so tables can compare content directly.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "winplat.h"
#include "winplat/unixmode.h"

namespace {

using winplat::Utf8ToWide;
using winplat::WideToUtf8;

// The shared scratch folder, with the wide names of the calls under test.
class TempDir : public testsupport::ScratchDir {
 public:
  using ScratchDir::ScratchDir;
  // ok() is false exactly when the base class left the path empty, and tests assert it before
  // touching the folder.
  bool ok() const { return !path().empty(); }
  // With no name, W() gives the folder itself; otherwise the name is joined with "/" and the whole
  // UTF-8 path is converted to the wide form the calls under test take.
  std::wstring W(const std::string& name = "") const {
    return Utf8ToWide(name.empty() ? path() : path() + "/" + name);
  }
};


// Scratch folders go where TMPDIR says, as every other temporary file of a run.
TEST(ScratchDir, HonoursTmpdir) {
  // Made before TMPDIR changes, this folder then becomes the TMPDIR that the inner folder must
  // honour.
  TempDir outer;
  const char* was = getenv("TMPDIR");
  // The old value is copied before setenv runs, so it can be put back afterwards; a null `was`
  // means the variable must be unset instead.
  const std::string saved = was ? was : "";
  setenv("TMPDIR", outer.path().c_str(), 1);
  std::string inner;
  {
    // The inner folder exists only inside this block, so its destructor has run before the check
    // below that the path is gone.
    testsupport::ScratchDir dir;
    inner = dir.path();
    EXPECT_TRUE(std::filesystem::is_directory(inner));
  }
  // The environment is restored before any expectation, so no later test sees the changed TMPDIR.
  if (was)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  // rfind with start position 0 returns 0 only when the inner path begins with the outer folder
  // followed by "/tazlo-test-".
  EXPECT_EQ(inner.rfind(outer.path() + "/tazlo-test-", 0), 0u) << inner;
  EXPECT_FALSE(std::filesystem::exists(inner));
}

// Reads until ReadFile fails or reports zero bytes, which is end of file. The 64-byte buffer means
// longer files take several rounds.
std::string ReadHandle(HANDLE h) {
  std::string out;
  char buffer[64];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof(buffer), &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

// OPEN_EXISTING means this never creates a file. A failed open yields "<missing>", which the
// tables compare like any other content.
std::string ReadPath(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out = ReadHandle(h);
  CloseHandle(h);
  return out;
}

TEST(File, CreateDispositions) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Each row gives a disposition and whether the file exists beforehand, then the expected open
  // result, last error and afterwards content. For example, CREATE_ALWAYS over an existing file
  // succeeds, empties "old" and still sets ERROR_ALREADY_EXISTS.
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD lastError;
    std::string content;  // afterwards
  } const cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    // Every row gets its own name, f0 to f9, so no row sees another row's file.
    std::string name = "f" + std::to_string(i++);
    if (c.exists) {
      ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/" + name, "old"));
    }
    // A sentinel value first, so a row expecting ERROR_SUCCESS proves the call cleared the last
    // error rather than leaving an old one.
    SetLastError(12345);
    HANDLE h = CreateFileW(dir.W(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.lastError);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Content is read back after closing through a fresh open, so creation and truncation are
    // checked on disk, not through the handle.
    EXPECT_EQ(ReadPath(dir.W(name)), c.content);
  }
  // A missing folder on the way is "path not found"; a folder is not a file.
  EXPECT_EQ(CreateFileW(dir.W("no/such").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // A missing folder on the way gives ERROR_PATH_NOT_FOUND, distinct from the ERROR_FILE_NOT_FOUND
  // of a missing last component.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(CreateFileW(dir.W().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // FILE_FLAG_BACKUP_SEMANTICS is what lets the same folder open, here for its attributes only.
  HANDLE folder = CreateFileW(dir.W().c_str(), FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  CloseHandle(folder);
}

// Ten digits are written, then SetEndOfFile cuts the file at the pointer, leaving the four bytes
// "0123".
TEST(File, ReadWriteSeekAndSize) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  HANDLE h = CreateFileW(dir.W("data").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  // SetFilePointer returns the low 32 bits of the new position. With a null high part, the
  // position must fit in them.
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  ASSERT_TRUE(SetEndOfFile(h));
  // high starts at 7, so reading 0 back proves GetFileSize wrote the high half.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 4u);
  EXPECT_EQ(high, 0u);
  // Two bytes back from the end of the four-byte file lands at position 2, leaving "23" to read.
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_END), 2u);
  char buffer[8] = {};
  ASSERT_TRUE(ReadFile(h, buffer, 8, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "23");
  ASSERT_TRUE(ReadFile(h, buffer, 8, &n, nullptr));  // end of file: success with nothing
  EXPECT_EQ(n, 0u);

  // Positions past 4 GiB travel in the high part.
  LONG moveHigh = 1;
  // With moveHigh at 1, the target is 2^32 + 16. The return is the low half, 16, and moveHigh
  // receives the new high half, 1.
  EXPECT_EQ(SetFilePointer(h, 16, &moveHigh, FILE_BEGIN), 16u);
  EXPECT_EQ(moveHigh, 1);
  // One byte written at 2^32 + 16 makes the file 2^32 + 17 bytes long, which GetFileSizeEx reports
  // as one 64-bit value.
  ASSERT_TRUE(WriteFile(h, "x", 1, &n, nullptr));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, (1ll << 32) + 17);
  // Without a high part a position past 4 GiB is refused and the old one kept.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  // The failure value plus ERROR_INVALID_PARAMETER mark the refusal. SetFilePointerEx below
  // confirms the position is still 2^32 + 17.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  LARGE_INTEGER zero, now;
  zero.QuadPart = 0;
  ASSERT_TRUE(SetFilePointerEx(h, zero, &now, FILE_CURRENT));
  EXPECT_EQ(now.QuadPart, (1ll << 32) + 17);
  LARGE_INTEGER back;
  // Moving back 2^32 + 100 from 2^32 + 17 would reach -83, which fails with ERROR_NEGATIVE_SEEK.
  back.QuadPart = -((1ll << 32) + 100);
  EXPECT_FALSE(SetFilePointerEx(h, back, nullptr, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  ASSERT_TRUE(FlushFileBuffers(h));
  ASSERT_TRUE(CloseHandle(h));
  // A null handle is rejected with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(ReadFile(nullptr, buffer, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(File, NameWithInvalidUtf8IsFoundOpenedAndRecreated) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string rawName = "caf\xE9-\xFF\xFE.txt";  // Latin-1 bytes, not UTF-8
  const std::string rawPath = dir.path() + "/" + rawName;
  ASSERT_TRUE(testsupport::WriteFileBytes(rawPath, "payload"));

  WIN32_FIND_DATAW data;
  // Only this file matches, so FindNextFileW must end the search with ERROR_NO_MORE_FILES.
  HANDLE find = FindFirstFileW(dir.W("*.txt").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  const std::wstring found = data.cFileName;
  // Each byte that does not form UTF-8 becomes the wide unit 0xDC00 plus that byte, as 0xE9
  // becomes 0xDCE9, while valid characters convert normally.
  EXPECT_EQ(found, L"caf\xDCE9-\xDCFF\xDCFE.txt");
  EXPECT_FALSE(FindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  ASSERT_TRUE(FindClose(find));

  // The found wide name is reused as is. The read, delete and create below therefore depend on
  // converting it back to the very bytes on disk.
  const std::wstring widePath = dir.W() + L"/" + found;
  EXPECT_EQ(ReadPath(widePath), "payload");
  ASSERT_TRUE(DeleteFileW(widePath.c_str()));
  struct stat st;
  // lstat on the raw byte name confirms the delete removed that same file.
  EXPECT_NE(lstat(rawPath.c_str(), &st), 0);

  HANDLE h = CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  ASSERT_TRUE(WriteFile(h, "again", 5, &n, nullptr));
  CloseHandle(h);
  ASSERT_EQ(lstat(rawPath.c_str(), &st), 0);  // the very same bytes on disk
  EXPECT_EQ(st.st_size, 5);
}

TEST(File, WildcardFind) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Six files, including one hidden by its leading dot and one with two extensions, plus a folder,
  // make up the searched contents.
  for (const char* name : {"a.txt", "b.TXT", "abc.log", "noext", ".hidden", "a.txt.bak"})
    ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/" + name, "x"));
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0755), 0);
  using Names = std::set<std::wstring>;
  // Each pattern comes with the exact set of names a full search returns, and an empty set means
  // FindFirstFileW must fail. As the rows show, a trailing ".*" also matches names without a dot,
  // so "*.*" lists the same as "*" and "*t*.*" takes "noext".
  struct Case {
    const char* pattern;
    Names names;
  } const cases[] = {
      {"*", {L".", L"..", L"a.txt", L"b.TXT", L"abc.log", L"noext", L".hidden", L"a.txt.bak", L"sub"}},
      {"*.*", {L".", L"..", L"a.txt", L"b.TXT", L"abc.log", L"noext", L".hidden", L"a.txt.bak", L"sub"}},
      {"*.txt", {L"a.txt", L"b.TXT"}},  // case does not matter, as on Windows
      {"?.txt", {L"a.txt", L"b.TXT"}},
      {"a*", {L"a.txt", L"abc.log", L"a.txt.bak"}},
      {"*t*.*", {L"a.txt", L"b.TXT", L"noext", L"a.txt.bak"}},
      {"a?c.*", {L"abc.log"}},
      {"noext", {L"noext"}},
      {"SUB", {}},  // a plain name is the entry itself, matched by the file system
      {"zz*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    WIN32_FIND_DATAW data;
    Names seen;
    HANDLE find = FindFirstFileW(dir.W(c.pattern).c_str(), &data);
    // A failed first call is the empty-result case, and its error must be ERROR_FILE_NOT_FOUND,
    // not a path error.
    if (find == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    } else {
      do {
        // Attributes are checked by name: the folder carries FILE_ATTRIBUTE_DIRECTORY, the dot
        // name FILE_ATTRIBUTE_HIDDEN, and the plain one-byte a.txt exactly FILE_ATTRIBUTE_ARCHIVE.
        seen.insert(data.cFileName);
        std::wstring name = data.cFileName;
        if (name == L"sub") {
          EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        } else if (name == L".hidden") {
          EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
        } else if (name == L"a.txt") {
          EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
          EXPECT_EQ(data.nFileSizeLow, 1u);
        }
      } while (FindNextFileW(find, &data));
      // The loop ends on a FindNextFileW failure, which must be the normal end of the listing.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
      FindClose(find);
    }
    EXPECT_EQ(seen, c.names);
  }
  WIN32_FIND_DATAW data;
  // A missing folder before the wildcard gives ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(FindFirstFileW(dir.W("missing/*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// The attributes of an open file go to the file behind the handle, not to whatever its name
// names by then.
TEST(File, AttributesOfAnOpenFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  HANDLE file = CreateFileW(dir.W("a.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The open file is renamed and another file takes its old name, so setting by name and setting
  // by handle would reach different files.
  ASSERT_EQ(rename((dir.path() + "/a.txt").c_str(), (dir.path() + "/moved.txt").c_str()), 0);
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/a.txt", "other"));
  struct stat st;
  // READONLY clears all three write bits (0222) of the renamed file, while the new a.txt keeps its
  // owner write bit.
  ASSERT_TRUE(winplat::SetOpenFileAttributes(file, FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(stat((dir.path() + "/moved.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(stat((dir.path() + "/a.txt").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  // An attribute set without READONLY gives the owner write bit back.
  ASSERT_TRUE(winplat::SetOpenFileAttributes(file, FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_EQ(stat((dir.path() + "/moved.txt").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  CloseHandle(file);
  // An invalid handle makes the call return false.
  EXPECT_FALSE(winplat::SetOpenFileAttributes(INVALID_HANDLE_VALUE, FILE_ATTRIBUTE_NORMAL));
}

TEST(File, ReadOnlyAttributeRoundTrip) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.path() + "/ro.txt";
  ASSERT_TRUE(testsupport::WriteFileBytes(path, "keep"));
  const std::wstring wide = dir.W("ro.txt");
  // A fresh writable file reports FILE_ATTRIBUTE_ARCHIVE, not FILE_ATTRIBUTE_NORMAL.
  EXPECT_EQ(GetFileAttributesW(wide.c_str()), FILE_ATTRIBUTE_ARCHIVE);

  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The read-only attribute shows on disk as a mode with no write bit for anyone.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(GetFileAttributesW(wide.c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  if (geteuid() != 0) {  // root writes anyway
    EXPECT_EQ(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  WIN32_FILE_ATTRIBUTE_DATA info;
  ASSERT_TRUE(GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &info));
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(info.nFileSizeLow, 4u);

  // FILE_ATTRIBUTE_NORMAL restores the owner write bit, and the read-back value is again the plain
  // ARCHIVE.
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  EXPECT_EQ(GetFileAttributesW(wide.c_str()), FILE_ATTRIBUTE_ARCHIVE);

  // As with opens, a missing last component and a missing folder on the way give different errors.
  EXPECT_EQ(GetFileAttributesW(dir.W("gone").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(dir.W("gone/deeper").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(File, FileTimesRoundTripPast2038) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  HANDLE h = CreateFileW(dir.W("t").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Fields run year, month, day of week, day, hour, minute, second, millisecond. The year lies
  // beyond the 2038 limit of a signed 32-bit time_t.
  SYSTEMTIME st = {2107, 12, 0, 31, 23, 59, 58, 0};
  FILETIME when, gotWrite, gotAccess;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &when));
  // The arguments are creation, last access, last write. The null creation pointer leaves the
  // creation time untouched.
  ASSERT_TRUE(SetFileTime(h, nullptr, &when, &when));
  ASSERT_TRUE(GetFileTime(h, nullptr, &gotAccess, &gotWrite));
  EXPECT_EQ(winplat::FileTimeToU64(gotWrite), winplat::FileTimeToU64(when));
  EXPECT_EQ(winplat::FileTimeToU64(gotAccess), winplat::FileTimeToU64(when));
  // Setting the other times leaves the creation time at the file's birth.
  FILETIME created, now;
  ASSERT_TRUE(GetFileTime(h, &created, nullptr, nullptr));
  GetSystemTimeAsFileTime(&now);
  EXPECT_LE(winplat::FileTimeToU64(created), winplat::FileTimeToU64(now));
  // Creation must lie within the hour before now; 3600 * 10^7 is one hour in FILETIME's
  // 100-nanosecond units.
  EXPECT_GT(winplat::FileTimeToU64(created) + 3600ull * 10000000, winplat::FileTimeToU64(now));
  // A zero time leaves the value alone.
  FILETIME zero = {0, 0};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &zero));
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &gotWrite));
  // The write time read back still equals `when`, not zero.
  EXPECT_EQ(winplat::FileTimeToU64(gotWrite), winplat::FileTimeToU64(when));
  CloseHandle(h);

  // A folder's times are set through a handle opened with backup semantics.
  HANDLE folder = CreateFileW(dir.W().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  // A write-access handle with backup semantics lets SetFileTime change the folder's write time,
  // which is then read back by path.
  ASSERT_TRUE(SetFileTime(folder, nullptr, nullptr, &when));
  CloseHandle(folder);
  WIN32_FILE_ATTRIBUTE_DATA info;
  ASSERT_TRUE(GetFileAttributesExW(dir.W().c_str(), GetFileExInfoStandard, &info));
  EXPECT_EQ(winplat::FileTimeToU64(info.ftLastWriteTime), winplat::FileTimeToU64(when));
}

// Where the file system keeps a birth time, it is the creation time a find and an attribute
// query give: a modification time set years back never stands in for it.
TEST(File, CreationTimeIsTheBirthTimeInAFindAndAQuery) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.path() + "/old.txt";
  testsupport::WriteFileBytes(path, "old\n");
  const struct timespec past[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  // Access and modification move back to the same past instant, while the birth time stays at
  // creation.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
  struct statx sx;
  // statx is asked for the birth time. If the returned mask lacks it, there is nothing to compare,
  // so the test skips.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    GTEST_SKIP() << "the file system of " << dir.path() << " keeps no birth time";
  // Both times go through TimespecToFileTime so they compare directly with the FILETIME fields
  // below.
  const uint64_t born = winplat::FileTimeToU64(winplat::TimespecToFileTime({sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec}));
  const uint64_t modified = winplat::FileTimeToU64(winplat::TimespecToFileTime(past[1]));
  // The two must differ, or the checks could not tell a birth time from a modification time.
  ASSERT_NE(born, modified);

  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(dir.W("old.txt").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  // The find data and the attribute query must both carry the birth time as creation and the
  // set-back time as last write.
  EXPECT_EQ(winplat::FileTimeToU64(found.ftCreationTime), born);
  EXPECT_EQ(winplat::FileTimeToU64(found.ftLastWriteTime), modified);
  WIN32_FILE_ATTRIBUTE_DATA info;
  ASSERT_TRUE(GetFileAttributesExW(dir.W("old.txt").c_str(), GetFileExInfoStandard, &info));
  EXPECT_EQ(winplat::FileTimeToU64(info.ftCreationTime), born);
  EXPECT_EQ(winplat::FileTimeToU64(info.ftLastWriteTime), modified);
}

TEST(File, FoldersAndChains) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // SHCreateDirectoryExW makes every missing level and returns its error code. A second call on
  // the same folder, even with a trailing slash, gives ERROR_ALREADY_EXISTS.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, dir.W("a/b/c").c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(GetFileAttributesW(dir.W("a/b/c").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, dir.W("a/b/c/").c_str(), nullptr), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/file", "x"));
  // CreateDirectoryChain on a plain file gives ERROR_DIRECTORY, and a path below that file gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(winplat::CreateDirectoryChain(dir.W("file")), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_EQ(winplat::CreateDirectoryChain(dir.W("file/below")), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // CreateDirectoryW makes one level only: an existing name fails with ERROR_ALREADY_EXISTS, and a
  // missing parent with ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(CreateDirectoryW(dir.W("a").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(dir.W("x/y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A non-empty folder is refused with ERROR_DIR_NOT_EMPTY, and DeleteFileW will not remove a
  // folder at all.
  EXPECT_FALSE(RemoveDirectoryW(dir.W("a/b").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(DeleteFileW(dir.W("a").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Removing the empty a/b/c leaves its parent in place.
  EXPECT_TRUE(RemoveDirectoryW(dir.W("a/b/c").c_str()));
  EXPECT_TRUE(PathFileExistsW(dir.W("a/b").c_str()));
  EXPECT_FALSE(PathFileExistsW(dir.W("a/b/c").c_str()));
}

TEST(File, MoveAndCopy) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/one", "first"));
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/two", "second"));
  // MoveFileW never replaces: the target keeps "second" and the error is ERROR_ALREADY_EXISTS.
  // MOVEFILE_REPLACE_EXISTING then lets "first" overwrite it.
  EXPECT_FALSE(MoveFileW(dir.W("one").c_str(), dir.W("two").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadPath(dir.W("two")), "second");
  ASSERT_TRUE(MoveFileExW(dir.W("one").c_str(), dir.W("two").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadPath(dir.W("two")), "first");
  EXPECT_FALSE(PathFileExistsW(dir.W("one").c_str()));

  // With fail-if-exists set, even copying a file onto itself is refused with ERROR_FILE_EXISTS.
  // FALSE below lets the copy overwrite "four".
  EXPECT_FALSE(CopyFileW(dir.W("two").c_str(), dir.W("two").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  ASSERT_TRUE(CopyFileW(dir.W("two").c_str(), dir.W("three").c_str(), TRUE));
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/four", "old"));
  ASSERT_TRUE(CopyFileW(dir.W("two").c_str(), dir.W("four").c_str(), FALSE));
  EXPECT_EQ(ReadPath(dir.W("three")), "first");
  EXPECT_EQ(ReadPath(dir.W("four")), "first");
  EXPECT_FALSE(CopyFileW(dir.W("none").c_str(), dir.W("five").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // No temporary is left behind.
  size_t entries = 0;
  // After the move, two, three and four should remain; a fourth entry would be a leftover from a
  // copy.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
  EXPECT_EQ(entries, 3u);
}

// Scratch folders on /dev/shm and on /tmp; skipped where the two share a file system.
class FileAcrossFileSystems : public ::testing::Test {
 protected:
  // st_dev compares the devices behind the two folders. On one device a rename would just work,
  // and the cross-device paths would go untested.
  void SetUp() override {
    if (!shm.ok() || !tmp.ok()) GTEST_SKIP() << "no /dev/shm";
    struct stat a, b;
    ASSERT_EQ(stat(shm.path().c_str(), &a), 0);
    ASSERT_EQ(stat(tmp.path().c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm and /tmp share a file system";
  }
  // Both members are made under the named folder before SetUp runs, so SetUp only checks what they
  // produced.
  TempDir shm{"/dev/shm"}, tmp{"/tmp"};
};

TEST_F(FileAcrossFileSystems, Move) {
  ASSERT_TRUE(testsupport::WriteFileBytes(shm.path() + "/moving", "content across"));
  // Access at 10^9 and write at 2.2 * 10^9 seconds after the epoch; the latter exceeds a signed
  // 32-bit range.
  struct timespec times[2] = {{1000000000, 0}, {2200000000, 0}};  // write time after 2038
  ASSERT_EQ(utimensat(AT_FDCWD, (shm.path() + "/moving").c_str(), times, 0), 0);
  // Without MOVEFILE_COPY_ALLOWED, a move between file systems fails with ERROR_NOT_SAME_DEVICE.
  // MoveFileW then succeeds, removing the source and keeping both content and write time.
  EXPECT_FALSE(MoveFileExW(shm.W("moving").c_str(), tmp.W("moved").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
  ASSERT_TRUE(MoveFileW(shm.W("moving").c_str(), tmp.W("moved").c_str()));
  EXPECT_FALSE(PathFileExistsW(shm.W("moving").c_str()));
  EXPECT_EQ(ReadPath(tmp.W("moved")), "content across");
  struct stat st;
  ASSERT_EQ(stat((tmp.path() + "/moved").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 2200000000);

  // An existing target stays unless replacing is asked for.
  ASSERT_TRUE(testsupport::WriteFileBytes(shm.path() + "/next", "newer"));
  EXPECT_FALSE(MoveFileW(shm.W("next").c_str(), tmp.W("moved").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(MoveFileExW(shm.W("next").c_str(), tmp.W("moved").c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(ReadPath(tmp.W("moved")), "newer");
  // Exactly one entry in tmp shows the replacing move left no temporary behind.
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(tmp.path())) entries += e.exists();
  EXPECT_EQ(entries, 1u);
}

// Returns the permission bits, including setuid, setgid and sticky, or 0 when stat fails.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Returns the inode number, or 0 when stat fails. Equal inodes before and after tell a rename from
// a copy.
ino_t InodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The new file takes the old one's name in one rename, with the old one's permissions.
TEST(File, ReplaceKeepsTheReplacedFilesMode) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Modes range from private to world-writable sticky, each paired with a flags value. The
  // replacement always starts at 0664, so a kept old mode is visible.
  struct Case {
    mode_t mode;
    DWORD flags;
  } const cases[] = {
      {0600, 0}, {0640, REPLACEFILE_WRITE_THROUGH}, {0755, REPLACEFILE_IGNORE_MERGE_ERRORS}, {0444, 0}, {01777, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string old = dir.path() + "/archive.zip", temp = dir.path() + "/~tmp";
    ASSERT_TRUE(testsupport::WriteFileBytes(old, "old"));
    ASSERT_EQ(chmod(old.c_str(), c.mode), 0);
    ASSERT_TRUE(testsupport::WriteFileBytes(temp, "new"));
    ASSERT_EQ(chmod(temp.c_str(), 0664), 0);
    const ino_t replacement = InodeOf(temp);
    ASSERT_TRUE(ReplaceFileW(dir.W("archive.zip").c_str(), dir.W("~tmp").c_str(), nullptr, c.flags, nullptr, nullptr))
        << GetLastError();
    EXPECT_EQ(ReadPath(dir.W("archive.zip")), "new");
    EXPECT_EQ(ModeOf(old), c.mode);
    EXPECT_EQ(InodeOf(old), replacement);  // renamed into place, not copied over
    EXPECT_FALSE(PathFileExistsW(dir.W("~tmp").c_str()));
    // Resetting to 0600 lets the next row write the old file again, even after the read-only 0444
    // row.
    chmod(old.c_str(), 0600);
  }
}

TEST(File, ReplaceKeepsOwnerWhenAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives a file to another owner";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/old", "old"));
  // The old file gets owner 4321, group 4322 and setgid mode 02750, and the replacement must take
  // on all three.
  ASSERT_EQ(chown((dir.path() + "/old").c_str(), 4321, 4322), 0);
  ASSERT_EQ(chmod((dir.path() + "/old").c_str(), 02750), 0);
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/new", "new"));
  ASSERT_TRUE(ReplaceFileW(dir.W("old").c_str(), dir.W("new").c_str(), nullptr, 0, nullptr, nullptr));
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/old").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 02750u);
}

TEST(File, ReplaceWithBackup) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/data", "old"));
  ASSERT_EQ(chmod((dir.path() + "/data").c_str(), 0600), 0);
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/data.new", "new"));
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/data.bak", "stale backup"));
  // The old content moves to the backup name, replacing the stale backup, while the new file takes
  // the old name and its 0600 mode.
  ASSERT_TRUE(ReplaceFileW(dir.W("data").c_str(), dir.W("data.new").c_str(), dir.W("data.bak").c_str(), 0, nullptr,
                           nullptr));
  EXPECT_EQ(ReadPath(dir.W("data")), "new");
  EXPECT_EQ(ReadPath(dir.W("data.bak")), "old");
  EXPECT_EQ(ModeOf(dir.path() + "/data"), 0600u);
  EXPECT_FALSE(PathFileExistsW(dir.W("data.new").c_str()));
}

TEST(File, ReplaceFailuresLeaveBothFiles) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(mkdir((dir.path() + "/folder").c_str(), 0700), 0);
  ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/old", "old"));
  int marker = 0;
  // Each failing call comes with its expected error. In every row, old and new must keep their
  // content. A non-null fifth argument, exclude, is refused with ERROR_INVALID_PARAMETER.
  struct Case {
    const char* replaced;
    const char* replacement;
    LPVOID exclude;
    DWORD error;
  } const cases[] = {
      {"missing", "new", nullptr, ERROR_FILE_NOT_FOUND},
      {"none/missing", "new", nullptr, ERROR_PATH_NOT_FOUND},
      {"old", "missing", nullptr, ERROR_FILE_NOT_FOUND},
      {"folder", "new", nullptr, ERROR_ACCESS_DENIED},
      {"old", "new", &marker, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.replaced) + " <- " + c.replacement);
    // new is written again before each row, so every row starts with both files present.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir.path() + "/new", "new"));
    // The last error is cleared first, so the expected code must come from this call.
    SetLastError(0);
    EXPECT_FALSE(ReplaceFileW(dir.W(c.replaced).c_str(), dir.W(c.replacement).c_str(), nullptr, 0, c.exclude, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(ReadPath(dir.W("old")), "old");
    EXPECT_EQ(ReadPath(dir.W("new")), "new");
  }
  // A null name for the replaced file is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(ReplaceFileW(nullptr, dir.W("new").c_str(), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FileAcrossFileSystems, ReplaceFails) {
  ASSERT_TRUE(testsupport::WriteFileBytes(tmp.path() + "/old", "old"));
  ASSERT_TRUE(testsupport::WriteFileBytes(shm.path() + "/new", "new"));
  // The replacement is on another file system and cannot be renamed into place.
  // ERROR_UNABLE_TO_MOVE_REPLACEMENT reports this, and both files stay as they were.
  EXPECT_FALSE(ReplaceFileW(tmp.W("old").c_str(), shm.W("new").c_str(), nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNABLE_TO_MOVE_REPLACEMENT));
  EXPECT_EQ(ReadPath(tmp.W("old")), "old");
  EXPECT_EQ(ReadPath(shm.W("new")), "new");

  // The backup name was taken by a link, so the old file also keeps its own.
  EXPECT_FALSE(ReplaceFileW(tmp.W("old").c_str(), shm.W("new").c_str(), tmp.W("old.bak").c_str(), 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNABLE_TO_MOVE_REPLACEMENT));
  EXPECT_EQ(ReadPath(tmp.W("old")), "old");
  EXPECT_EQ(ReadPath(tmp.W("old.bak")), "old");
}

TEST(File, TempNamesAndPaths) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  wchar_t first[MAX_PATH], second[MAX_PATH];
  // With unique 0, each call creates a new file. As the checks show, the name begins "tzl" from
  // the prefix and ends in ".tmp".
  UINT a = GetTempFileNameW(dir.W().c_str(), L"tzlong", 0, first);
  UINT b = GetTempFileNameW(dir.W().c_str(), L"tzlong", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(std::wstring(first), std::wstring(second));
  for (const wchar_t* name : {first, second}) {
    std::wstring s = name;
    EXPECT_EQ(s.rfind(dir.W() + L"/tzl", 0), 0u);
    EXPECT_EQ(s.substr(s.size() - 4), L".tmp");
    EXPECT_TRUE(PathFileExistsW(name));  // created, so nobody else gets it
  }
  wchar_t given[MAX_PATH];
  // A nonzero unique value is returned and appears as hex digits in the name, 0xABC giving
  // xABC.tmp; in that case no file is created.
  EXPECT_EQ(GetTempFileNameW(dir.W().c_str(), L"x", 0xABC, given), 0xABCu);
  EXPECT_EQ(std::wstring(given), dir.W() + L"/xABC.tmp");
  EXPECT_FALSE(PathFileExistsW(given));

  wchar_t temp[4];
  // A four-character buffer is too small, so the call returns the size needed, including the
  // terminator. The second call returns one less, the length written, ending in "/".
  DWORD need = GetTempPathW(4, temp);
  ASSERT_GT(need, 4u);
  std::wstring tempPath(need, L'\0');
  EXPECT_EQ(GetTempPathW(need, tempPath.data()), need - 1);
  EXPECT_EQ(tempPath[need - 2], L'/');

  // GetFullPathNameW folds "." and "..", collapses doubled slashes and stops ".." at the root. The
  // file part points at the last component, or is null when the result ends in "/".
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
    const wchar_t* filePart;
  } const cases[] = {
      {L"/a/b/../c/./d.txt", L"/a/c/d.txt", L"d.txt"},
      {L"/a//b/", L"/a/b/", nullptr},
      {L"/..", L"/", nullptr},
      {L"/x/y/../../..", L"/", nullptr},
  };
  for (const Case& c : cases) {
    wchar_t out[MAX_PATH];
    LPWSTR part = nullptr;
    // The return is the length without the terminator.
    EXPECT_EQ(GetFullPathNameW(c.in, MAX_PATH, out, &part), std::wcslen(c.out));
    EXPECT_STREQ(out, c.out);
    if (c.filePart) {
      EXPECT_STREQ(part, c.filePart);
    } else {
      EXPECT_EQ(part, nullptr);
    }
  }
  wchar_t cwd[4096], full[4096];
  ASSERT_GT(GetCurrentDirectoryW(4096, cwd), 0u);
  // A relative path resolves against the current directory, which is set to the scratch folder
  // here and restored afterwards.
  ASSERT_TRUE(SetCurrentDirectoryW(dir.W().c_str()));
  EXPECT_GT(GetFullPathNameW(L"sub/../name", 4096, full, nullptr), 0u);
  EXPECT_EQ(std::wstring(full), dir.W("name"));
  ASSERT_TRUE(SetCurrentDirectoryW(cwd));
}

}  // namespace

namespace {

// A tree of `levels` folders named `name`, one file "bottom.txt" at the bottom, made relative
// to open folders (the full path is past the limit); the deepest folder's path.
std::string MakeDeepTree(const std::string& root, int levels, const std::string& name) {
  // Each level is made and entered through the previous folder's descriptor, so no call sees the
  // whole path, and the level above is closed at each step. mkdirat results go unchecked; a failed
  // openat ends the loop and the function returns an empty string.
  int at = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = root;
  for (int i = 0; i < levels && at >= 0; ++i) {
    mkdirat(at, name.c_str(), 0755);
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = next;
    path += "/" + name;
  }
  if (at < 0) return "";
  // bottom.txt holds six bytes, which the test checks through each query.
  const int fd = openat(at, "bottom.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  close(at);
  if (fd < 0 || write(fd, "bottom", 6) != 6) return "";
  close(fd);
  return path;
}

}  // namespace

TEST(File, PathsPastTheLimitAreReachedThroughOpenFolders) {
  TempDir dir;
  // 1500 levels of "/" plus 10 characters add 16,500 bytes, beyond 4 * 4096.
  const std::string deepest = MakeDeepTree(dir.path(), 1500, "dddddddddd");
  ASSERT_FALSE(deepest.empty());
  ASSERT_GT(deepest.size(), 4 * 4096u);
  const std::wstring folder = Utf8ToWide(deepest), file = folder + L"/bottom.txt";

  // The attribute, size, content, mode and entry-count queries must each reach the deep file
  // despite the length.
  EXPECT_EQ(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 6u);
  EXPECT_EQ(ReadPath(file), "bottom");
  unsigned mode = 0;
  ASSERT_TRUE(winplat::GetUnixMode(file, &mode));
  EXPECT_TRUE(S_ISREG(mode));
  size_t count = 0;
  ASSERT_TRUE(winplat::CountFolderEntries(folder, &count));
  EXPECT_EQ(count, 1u);

  // A search lists the folder and looks at each entry, wildcard or plain name.
  for (const std::wstring& pattern : {folder + L"/*", file}) {
    WIN32_FIND_DATAW found{};
    std::set<std::wstring> names;
    HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
      names.insert(found.cFileName);
      if (std::wstring(found.cFileName) == L"bottom.txt") EXPECT_EQ(found.nFileSizeLow, 6u);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    names.erase(L".");
    names.erase(L"..");
    EXPECT_EQ(names, std::set<std::wstring>{L"bottom.txt"});
  }
  // A link on the way past the limit is not followed.
  testsupport::WriteFileBytes(dir / "elsewhere/bottom.txt", "elsewhere");
  // Descends 1499 levels to the parent of the deepest folder, moves that folder aside as "moved",
  // and puts a symbolic link to elsewhere under its name.
  int up = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 1499 && up >= 0; ++i) {
    const int next = openat(up, "dddddddddd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(up);
    up = next;
  }
  ASSERT_GE(up, 0);
  ASSERT_EQ(renameat(up, "dddddddddd", up, "moved"), 0);
  ASSERT_EQ(symlinkat((dir.path() + "/elsewhere").c_str(), up, "dddddddddd"), 0);
  close(up);
  EXPECT_EQ(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // The standard library's removal stops at the path limit; rm walks relative to open folders.
  testsupport::Run("rm -rf " + testsupport::Quote(dir.path() + "/dddddddddd"));
}

TEST(File, RegularOnlyRefusesPipesAndDevicesWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir.path() + "/pipe").c_str(), 0600), 0);
  testsupport::WriteFileBytes(dir / "plain", "plain");
  // A FIFO, a character device and a folder each fail with ERROR_BAD_FILE_TYPE under
  // FILE_FLAG_REGULAR_ONLY, even with backup semantics. Opening a FIFO for reading could otherwise
  // wait for a writer.
  for (const std::wstring& name : {dir.W("pipe"), std::wstring(L"/dev/null"), dir.W()}) {
    SCOPED_TRACE(WideToUtf8(name));
    SetLastError(0);
    EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_REGULAR_ONLY | FILE_FLAG_BACKUP_SEMANTICS, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FILE_TYPE));
  }
  // A regular file still opens and reads normally with the flag set.
  HANDLE plain = CreateFileW(dir.W("plain").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_REGULAR_ONLY, nullptr);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadHandle(plain), "plain");
  CloseHandle(plain);
}
