/*
 * Implements the private profile calls over a UTF-8 text file kept as one wide string per line.
 * Each call loads the whole file into an IniFile, finds the first section header that matches
 * case-insensitively, and scans only the lines before the next header for the key. A writer holds
 * a process-wide mutex and then a flock on the file's folder, reloads the file, edits its lines in
 * place, and saves. Save writes a temporary file beside the target and renames it over the target,
 * restoring the byte order mark and line-ending style that Load recorded.
 */
#include "winplat/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "winplat/error.h"
#include "winplat/text.h"

namespace {

// Load strips this prefix and sets bom, so that Save writes it back.
const char kBom[] = "\xEF\xBB\xBF";

struct IniFile {
  bool bom = false;
  // Set when any line ends in '\r', so a file that mixes endings is saved with CRLF on every line.
  bool crlf = false;  // kept as the file had it
  std::vector<std::wstring> lines;
};

std::wstring Trim(const std::wstring& s) {
  // A line of blanks only gives an empty string; "  a b \r" gives "a b".
  const wchar_t* blanks = L" \t\r\n";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::wstring::npos) return std::wstring();
  size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

bool Equal(const std::wstring& a, LPCWSTR b) { return winplat::CompareNoCase(a, b) == 0; }

// Section name of a "[name]" line, or false.
bool SectionName(const std::wstring& line, std::wstring* name) {
  std::wstring t = Trim(line);
  if (t.size() < 2 || t[0] != L'[') return false;
  // Text after the first ']' is ignored and the name is trimmed, so "[ a ] ; note" names "a"; "[a"
  // with no ']' is no header.
  size_t close = t.find(L']');
  if (close == std::wstring::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

// Key and value of a "key=value" line, or false (comments, blank lines, sections).
bool KeyValue(const std::wstring& line, std::wstring* key, std::wstring* value) {
  std::wstring t = Trim(line);
  if (t.empty() || t[0] == L';' || t[0] == L'[') return false;
  // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c".
  size_t eq = t.find(L'=');
  if (eq == std::wstring::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  // One matching pair of quotes is stripped: "\"x y\"" gives x y. A lone quote character is kept
  // because the size must be at least 2.
  if (value->size() >= 2 && (value->front() == L'"' || value->front() == L'\'') &&
      value->back() == value->front())
    *value = value->substr(1, value->size() - 2);
  return true;
}

// Reads the file; a missing file reads as empty and gives false.
bool Load(const std::string& path, IniFile* ini) {
  FILE* f = std::fopen(path.c_str(), "rb");
  // Any failure to open, not only a missing file, leaves ini empty.
  if (!f) return false;
  std::string bytes;
  char chunk[8192];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.append(chunk, n);
  std::fclose(f);
  if (bytes.compare(0, 3, kBom) == 0) {
    ini->bom = true;
    bytes.erase(0, 3);
  }
  size_t pos = 0;
  // Splitting stops when pos reaches the end, so "a\nb\n" gives two lines rather than a trailing
  // empty one. Save appends an ending to every line, so the final newline survives a round trip.
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      ini->crlf = true;
    }
    ini->lines.push_back(winplat::Utf8ToWide(line));
    pos = end + 1;
  }
  return true;
}

// Index of the section's header line, or -1.
long FindSection(const IniFile& ini, LPCWSTR section) {
  std::wstring name;
  for (size_t i = 0; i < ini.lines.size(); ++i)
    if (SectionName(ini.lines[i], &name) && Equal(name, section)) return static_cast<long>(i);
  return -1;
}

// One past the section's last line.
size_t SectionEnd(const IniFile& ini, size_t header) {
  std::wstring name;
  size_t i = header + 1;
  while (i < ini.lines.size() && !SectionName(ini.lines[i], &name)) ++i;
  return i;
}

// Copies a list of names, each NUL-terminated, plus a final NUL; truncation keeps both
// terminators and answers size - 2.
DWORD CopyList(const std::vector<std::wstring>& names, LPWSTR buffer, DWORD size) {
  // With room for a single character, only the final NUL is written.
  if (size == 0) return 0;
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  std::wstring all;
  for (const auto& n : names) {
    all += n;
    all += L'\0';
  }
  // Example: names "ab" and "c" make "ab\0c\0" (5 characters). With size 5 this copies "ab\0",
  // then adds two NULs and answers 3; with size 6 it fits and answers 5. The cut can fall inside a
  // name.
  if (all.size() + 1 > size) {
    std::wmemcpy(buffer, all.data(), size - 2);
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
  }
  std::wmemcpy(buffer, all.data(), all.size());
  buffer[all.size()] = 0;
  return static_cast<DWORD>(all.size());
}

DWORD CopyValue(const std::wstring& value, LPWSTR buffer, DWORD size) {
  if (size == 0) return 0;
  // The copy is truncated to size - 1 characters: "hello" with size 3 gives "he" and answers 2.
  size_t n = std::min<size_t>(value.size(), size - 1);
  std::wmemcpy(buffer, value.data(), n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

bool LookUp(const IniFile& ini, LPCWSTR section, LPCWSTR key, std::wstring* value) {
  long header = FindSection(ini, section);
  if (header < 0) return false;
  size_t end = SectionEnd(ini, static_cast<size_t>(header));
  std::wstring k, v;
  // The first matching key within the section wins.
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i)
    if (KeyValue(ini.lines[i], &k, &v) && Equal(k, key)) {
      *value = v;
      return true;
    }
  return false;
}

// Writers within the process take turns; the rename makes each new file appear whole.
std::mutex& WriteLock() {
  static std::mutex lock;
  return lock;
}

// Writers in other processes take turns on a lock of the file's folder (no lock file is left).
class FolderLock {
 public:
  explicit FolderLock(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // "a.ini" gives ".", "/a.ini" gives "/", and "/etc/a.ini" gives "/etc".
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      // The lock is retried only when a signal interrupts it. If the folder cannot be opened, the
      // write goes ahead under the process mutex alone.
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

bool Save(const std::string& path, const IniFile& ini) {
  std::string bytes = ini.bom ? kBom : "";
  for (const auto& line : ini.lines) {
    bytes += winplat::WideToUtf8(line);
    bytes += ini.crlf ? "\r\n" : "\n";
  }
  struct stat st;
  // A file that already exists has its temporary copy created 0600, and its old mode is copied
  // over before the rename. A new file gets 0666, reduced by the umask.
  const bool existed = stat(path.c_str(), &st) == 0;
  unsigned random = 0;
  // O_EXCL refuses a name that is already taken. When getrandom fails, the process id serves as
  // the suffix.
  if (getrandom(&random, sizeof(random), 0) != sizeof(random)) random = static_cast<unsigned>(getpid());
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), ".~ini%08x", random);
  std::string temp = path + suffix;
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                existed ? 0600 : 0666);
  if (fd < 0) {
    // A missing folder is reported as ENOTDIR rather than ENOENT.
    winplat::SetLastErrorFromErrno(errno == ENOENT ? ENOTDIR : errno);
    return false;
  }
  bool ok = true;
  // Partial writes continue from where they stopped, and EINTR retries the write.
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) ok = false;
    else done += static_cast<size_t>(w);
  }
  // errno is saved before fchmod and close can overwrite it.
  int err = errno;
  if (ok && existed) fchmod(fd, st.st_mode & 07777);
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // rename replaces the target in one step, because the temporary file lies in the same folder.
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    winplat::SetLastErrorFromErrno(err);
  }
  return ok;
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue,
                               LPWSTR buffer, DWORD size, LPCWSTR fileName) {
  if (!buffer || !fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  IniFile ini;
  bool found = Load(winplat::WideToUtf8(fileName), &ini);
  // Without a section, every header name is listed, duplicates included; a file that cannot be
  // read lists nothing.
  if (!section) {
    std::vector<std::wstring> names;
    std::wstring name;
    for (const auto& line : ini.lines)
      if (SectionName(line, &name)) names.push_back(name);
    return CopyList(names, buffer, size);
  }
  if (!key) {
    std::vector<std::wstring> keys;
    long header = FindSection(ini, section);
    if (header >= 0) {
      size_t end = SectionEnd(ini, static_cast<size_t>(header));
      std::wstring k, v;
      for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i)
        if (KeyValue(ini.lines[i], &k, &v)) keys.push_back(k);
    }
    return CopyList(keys, buffer, size);
  }
  std::wstring value;
  if (!LookUp(ini, section, key, &value)) {
    // The default loses its trailing blanks, as Windows does.
    value = defaultValue ? defaultValue : L"";
    while (!value.empty() && (value.back() == L' ' || value.back() == L'\t')) value.pop_back();
    // The last error is set only when the default is used.
    SetLastError(found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  }
  return CopyValue(value, buffer, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  // Null arguments give the default, but a key with an empty value parses to 0.
  if (!section || !key || !fileName) return static_cast<UINT>(defaultValue);
  IniFile ini;
  Load(winplat::WideToUtf8(fileName), &ini);
  std::wstring value;
  if (!LookUp(ini, section, key, &value)) return static_cast<UINT>(defaultValue);
  const wchar_t* p = value.c_str();
  bool negative = false;
  // A sign comes first, then an optional 0x, and parsing stops at the first non-digit: "12ab"
  // gives 12, "0x1F" gives 31, "-5" gives 4294967291.
  if (*p == L'-' || *p == L'+') negative = *p++ == L'-';
  unsigned base = 10;
  if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X')) {
    base = 16;
    p += 2;
  }
  uint32_t result = 0;  // wraps modulo 2^32 like the 32-bit value it stands for
  for (;; ++p) {
    unsigned digit;
    if (*p >= L'0' && *p <= L'9') digit = static_cast<unsigned>(*p - L'0');
    else if (base == 16 && *p >= L'a' && *p <= L'f') digit = static_cast<unsigned>(*p - L'a' + 10);
    else if (base == 16 && *p >= L'A' && *p <= L'F') digit = static_cast<unsigned>(*p - L'A' + 10);
    else break;
    result = result * base + digit;
  }
  return negative ? 0u - result : result;
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null section with a null key and value succeeds without touching the file.
  if (!section) return key || value ? (SetLastError(ERROR_INVALID_PARAMETER), FALSE) : TRUE;
  // The lock order is mutex first, then folder lock. The file is reloaded under both, so a change
  // saved by another writer in between is kept.
  std::lock_guard<std::mutex> guard(WriteLock());
  const std::string path = winplat::WideToUtf8(fileName);
  FolderLock folderLock(path);
  IniFile ini;
  Load(path, &ini);
  long header = FindSection(ini, section);
  if (!key) {
    if (header < 0) return TRUE;
    size_t end = SectionEnd(ini, static_cast<size_t>(header));
    // The removal runs from the header up to the next header, taking the section's blank and
    // comment lines with it.
    ini.lines.erase(ini.lines.begin() + header, ini.lines.begin() + static_cast<long>(end));
    return Save(path, ini) ? TRUE : FALSE;
  }
  if (header < 0) {
    if (!value) return TRUE;
    // A blank line is added before the new header when the last line has text.
    if (!ini.lines.empty() && !Trim(ini.lines.back()).empty()) ini.lines.push_back(L"");
    ini.lines.push_back(L"[" + std::wstring(section) + L"]");
    ini.lines.push_back(std::wstring(key) + L"=" + value);
    return Save(path, ini) ? TRUE : FALSE;
  }
  size_t end = SectionEnd(ini, static_cast<size_t>(header));
  std::wstring k, v;
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    if (!KeyValue(ini.lines[i], &k, &v) || !Equal(k, key)) continue;
    // The line keeps the stored key spelling and takes the new value unquoted. A null value erases
    // only this line.
    if (value) ini.lines[i] = k + L"=" + value;
    else ini.lines.erase(ini.lines.begin() + static_cast<long>(i));
    return Save(path, ini) ? TRUE : FALSE;
  }
  if (!value) return TRUE;
  // New keys go after the section's last non-blank line.
  size_t at = end;
  while (at > static_cast<size_t>(header) + 1 && Trim(ini.lines[at - 1]).empty()) --at;
  ini.lines.insert(ini.lines.begin() + static_cast<long>(at), std::wstring(key) + L"=" + value);
  return Save(path, ini) ? TRUE : FALSE;
}
