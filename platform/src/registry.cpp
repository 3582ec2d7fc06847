/*
 * Emulates the Win32 registry API on SQLite hive files, each holding a keys table (a tree linked
 * by parent id) and a vals table, both matched by an upper-cased "fold" of the name. Every public
 * Reg* call passes through Run. Run resolves the handle with Locate, checks access, takes the
 * hive's mutex and opens a transaction. It then hands a key id to a body that does the reads or
 * writes. A predefined root maps to a hive file through HiveFile. An opened HKEY is a RegKey
 * pointer that is only accepted while it is listed in g_keys. Connections are cached per file in
 * g_hives as weak pointers and are reopened in a child after fork().
 */
#include "winplat/registry.h"

#include <locale.h>
#include <pwd.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "winplat/error.h"
#include "winplat/module.h"
#include "winplat/text.h"

namespace fs = std::filesystem;

namespace {

// Id of the row kSchema inserts with parent 0 and an empty name; walks from a predefined key start
// here.
constexpr int64_t kRootKey = 1;
// Also bounds ExecRetrying: 10000 / 10 gives 1000 attempts, 10 ms apart.
constexpr int kBusyTimeoutMs = 10000;
// Checked per path part, in wchar_t units, only by RegCreateKeyExW.
constexpr size_t kMaxKeyNameLength = 255;

// Thrown inside a transaction; the caller rolls back and reports the matching Win32 code.
struct SqlFailure {
  // Raw SQLite result code, possibly extended; Win32FromSqlite masks it.
  int code;
};

// Matches on the primary code in the low byte, so every extended variant (SQLITE_IOERR_WRITE masks
// to SQLITE_IOERR) lands on its family; unlisted families become ERROR_CANTWRITE.
LONG Win32FromSqlite(int code) {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    default:
      return ERROR_CANTWRITE;
  }
}

// Current time in 100-nanosecond ticks plus a fixed offset; stored in keys.written and split by
// ToFileTime.
int64_t FileTimeNow() {
  using namespace std::chrono;
  int64_t unix100ns =
      duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  return unix100ns + 116444736000000000LL;
}

// Example: 0x100000005 gives low 5 and high 1.
FILETIME ToFileTime(int64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
  return ft;
}

// Case-insensitive names compare by their upper-case form, as Windows does.
std::string Fold(std::wstring_view name) {
  // Freed again when a library holding this code is unloaded.
  struct Locale {
    // Null when the locale cannot be loaded; Fold then upper-cases only a to z.
    locale_t handle = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    ~Locale() {
      if (handle) freelocale(handle);
    }
  };
  // A copy, because it is upper-cased in place.
  std::wstring upper(name);
  // Most names are ASCII: the Unicode tables (a locale to load) only for the others.
  if (std::all_of(upper.begin(), upper.end(), [](wchar_t c) { return c >= 0 && c < 0x80; })) {
    // Each char is below 0x80, so the result is already the UTF-8 form the slow path produces,
    // e.g. "Software" folds to "SOFTWARE" on either path.
    std::string folded(upper.size(), '\0');
    for (size_t i = 0; i < upper.size(); i++)
      folded[i] = static_cast<char>(upper[i] >= L'a' && upper[i] <= L'z' ? upper[i] - L'a' + L'A' : upper[i]);
    return folded;
  }
  // Created on the first non-ASCII name only; the language runs a local static's initialiser once,
  // even with concurrent callers.
  static const Locale locale;
  locale_t unicode = locale.handle;
  for (wchar_t& c : upper) {
    // Without the locale, non-ASCII letters keep their case, so names differing only there count
    // as different keys.
    if (unicode)
      c = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), unicode));
    else if (c >= L'a' && c <= L'z')
      c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return winplat::WideToUtf8(upper);
}

// Owns one prepared statement; every failing SQLite call throws SqlFailure, which Run turns into a
// rollback and a Win32 code.
class Statement {
 public:
  // Only the first statement in sql is compiled; any text after it is ignored, since the tail
  // pointer is not asked for.
  Statement(sqlite3* db, const char* sql) {
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) throw SqlFailure{rc};
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Indexes are 1-based; each binder returns *this so calls chain.
  Statement& Bind(int index, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as Bind(2, Fold(part)) may
    // die right after the call.
    Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindBlob(int index, const void* data, size_t size) {
    // A zero-length blob still has to be a blob, not NULL.
    static const char empty = 0;
    Check(sqlite3_bind_blob64(stmt_, index, size ? data : &empty, size, SQLITE_TRANSIENT));
    return *this;
  }
  // Ready to run again with new values: a statement prepared once serves a loop.
  Statement& Reset() {
    // The return code of sqlite3_reset is not checked here.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return *this;
  }
  // True while a row is available.
  bool Step() {
    // Any other code, including BUSY after the busy timeout, throws.
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqlFailure{rc};
  }
  // Column indexes are 0-based, unlike Bind.
  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    // The length is read after the text, as SQLite requires; a NULL column gives an empty string.
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }
  std::vector<BYTE> Blob(int column) {
    const BYTE* data = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    // SQLite returns a null pointer for a zero-length blob, which gives an empty vector.
    return data ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw SqlFailure{rc};
  }
  sqlite3_stmt* stmt_ = nullptr;
};

// One connection to one hive file, shared by this process's threads.
struct Database : std::enable_shared_from_this<Database> {
  std::mutex mutex;
  sqlite3* db = nullptr;
  pid_t pid = getpid();
  // Set only by the immutable fallback in Connect; Run refuses writes on it with
  // ERROR_ACCESS_DENIED.
  bool readOnly = false;
  // Key under which the connection sits in g_hives.
  std::string file;

  ~Database() {
    // A connection inherited through fork() belongs to the parent; leave it alone.
    if (db && pid == getpid()) sqlite3_close_v2(db);
  }
  // Used for BEGIN, COMMIT and ROLLBACK under the mutex; failures reach Run's catch.
  void Exec(const char* sql) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SqlFailure{rc};
  }
};

// Setup statements may meet another process that is creating the same file; retry while busy.
int ExecRetrying(sqlite3* db, const char* sql) {
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < kBusyTimeoutMs / 10; attempt++) {
    rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    // Compares primary codes so extended BUSY and LOCKED variants also retry; when attempts run
    // out the last code is returned, still BUSY.
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return rc;
}

// The fold columns carry uniqueness, so "Run" and "RUN" under one parent collide while name keeps
// the first spelling. vals.id without AUTOINCREMENT still grows with each insert and gives
// RegEnumValueW its order. INSERT OR IGNORE lets a second process rerun the script harmlessly.
constexpr const char* kSchema =
    // Key ids are never reused, so a handle to a deleted key cannot land on a newer one.
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL, fold TEXT NOT NULL, written INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL,"
    " name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " UNIQUE(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, 0, '', '');"
    "COMMIT;";

// Preparing fails while a table is missing; the root key's row must be there too.
bool HasSchema(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  // The count subquery only makes preparation touch vals as well, so either missing table fails; a
  // missing root row gives no row.
  bool present = sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM vals) FROM keys WHERE id = 1",
                                    -1, &st, nullptr) == SQLITE_OK &&
                 sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return present;
}

// Escapes characters SQLite's URI parser would read as query, fragment or escape: "/a?b" becomes
// "file:/a%3Fb?immutable=1". immutable=1 tells SQLite the file will not change, so no locks or
// side files are needed.
std::string ImmutableUri(const std::string& file) {
  std::string uri = "file:";
  for (char c : file) {
    if (c == '?' || c == '#' || c == '%') {
      char escaped[4];
      // Four bytes: '%', two hex digits and the NUL.
      snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

// Whether the file is a database already in write-ahead-log mode: the mode is stored in its
// header (bytes 18 and 19 are 2), and asking for it again costs a statement and a schema read
// at every start of every program.
bool StoredInWalMode(const std::string& file) {
  unsigned char header[20];
  // An unopenable or short file counts as not WAL; the 16 compared bytes include the magic
  // string's NUL.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  close(fd);
  return read && memcmp(header, "SQLite format 3", 16) == 0 && header[18] == 2 && header[19] == 2;
}

// Tries read-write first, switching to WAL and creating the schema when needed. On failure it
// falls back to an immutable read-only open if the file is readable but not writable. error is set
// only when null is returned.
std::shared_ptr<Database> Connect(const std::string& file, LONG& error) {
  auto hive = std::make_shared<Database>();
  hive->file = file;
  // Read before opening, because the open with SQLITE_OPEN_CREATE may create the file.
  const bool wal = StoredInWalMode(file);
  int rc =
      sqlite3_open_v2(file.c_str(), &hive->db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(hive->db, kBusyTimeoutMs);
    if (!wal) rc = ExecRetrying(hive->db, "PRAGMA journal_mode=WAL");
    // The synchronous setting belongs to the connection, so each new connection sets it again.
    if (rc == SQLITE_OK) rc = ExecRetrying(hive->db, "PRAGMA synchronous=NORMAL");
    // Only a new file needs the tables; an existing hive is not locked for writing just to
    // be read.
    if (rc == SQLITE_OK && !HasSchema(hive->db)) rc = ExecRetrying(hive->db, kSchema);
    if (rc == SQLITE_OK) return hive;
    // Ends the schema script's BEGIN IMMEDIATE if it failed part way.
    sqlite3_exec(hive->db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // SQLite may allocate a handle even when the open fails, and it must still be closed.
  sqlite3_close_v2(hive->db);
  hive->db = nullptr;
  // An installed hive in a folder we cannot write is still readable.
  if (access(file.c_str(), R_OK) == 0 && access(file.c_str(), W_OK) != 0) {
    rc = sqlite3_open_v2(ImmutableUri(file).c_str(), &hive->db,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      hive->readOnly = true;
      return hive;
    }
    sqlite3_close_v2(hive->db);
    hive->db = nullptr;
  }
  error = Win32FromSqlite(rc);
  // A file that cannot be opened in an unwritable parent folder is reported as
  // ERROR_ACCESS_DENIED, not ERROR_CANTOPEN.
  if ((rc & 0xFF) == SQLITE_CANTOPEN && access(fs::path(file).parent_path().c_str(), W_OK) != 0)
    error = ERROR_ACCESS_DENIED;
  return nullptr;
}

// Hives open in this process. Weak entries: a connection lives as long as a key handle or a
// running call uses it, so tests that remove their folder leave nothing stale behind.
std::mutex g_hivesMutex;
// Expired entries are never erased; they are overwritten the next time that file is opened.
std::map<std::string, std::weak_ptr<Database>> g_hives;

// Null with ERROR_FILE_NOT_FOUND when the file is absent and create is false: an empty hive.
std::shared_ptr<Database> OpenHive(const std::string& file, bool create, LONG& error) {
  // Held across Connect, so two threads opening the same file share one connection.
  std::lock_guard lock(g_hivesMutex);
  auto found = g_hives.find(file);
  if (found != g_hives.end()) {
    std::shared_ptr<Database> hive = found->second.lock();
    // A forked child sees the parent's pid and connects anew; the parent's Database destructor
    // then leaves its handle alone.
    if (hive && hive->pid == getpid()) return hive;
  }
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    if (!create) {
      error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    std::error_code ec;
    // Errors are ignored here; Connect reports the failure that follows.
    fs::create_directories(fs::path(file).parent_path(), ec);
  }
  std::shared_ptr<Database> hive = Connect(file, error);
  if (hive) g_hives[file] = hive;
  return hive;
}

// Classes has no file of its own: HiveFile gives it machine.hive, and kClassesPath places it
// inside.
enum class Hive { None, Machine, User, Classes };

Hive PredefinedHive(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return Hive::Machine;
  if (key == HKEY_CURRENT_USER) return Hive::User;
  if (key == HKEY_CLASSES_ROOT) return Hive::Classes;
  return Hive::None;
}

std::string UserConfigFolder() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME is used; next come HOME/.config, the passwd entry and then
  // /tmp.
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  if (home && *home) return std::string(home) + "/.config";
  passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? std::string(pw->pw_dir) + "/.config" : std::string("/tmp");
}

// With the override variable set to "/x", the user hive is "/x/user.hive"; Machine and Classes
// share machine.hive. The installation folder is joined to the name with no separator added.
std::string HiveFile(Hive hive) {
  const char* override = getenv("TAZLO_REGISTRY_DIR");
  std::string name = hive == Hive::User ? "user.hive" : "machine.hive";
  if (override && *override) {
    std::string folder = override;
    if (folder.back() != '/') folder += '/';
    return folder + name;
  }
  if (hive == Hive::User) return UserConfigFolder() + "/tazlo/" + name;
  return winplat::WideToUtf8(winplat::InstallationFolder()) + name;
}

// Empty parts are dropped, so "A\\B\" gives A and B, and a null or empty path gives none, meaning
// the key itself.
std::vector<std::wstring> SplitPath(LPCWSTR path) {
  std::vector<std::wstring> parts;
  if (!path) return parts;
  std::wstring part;
  for (const wchar_t* p = path;; p++) {
    if (*p == L'\\' || *p == L'\0') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
      if (*p == L'\0') break;
    } else {
      part += *p;
    }
  }
  return parts;
}

// An open key: its hive file and the key's row. Predefined keys never become one of these.
struct RegKey {
  std::string file;
  int64_t id;
  REGSAM access;
  std::shared_ptr<Database> hive;
};

std::mutex g_keysMutex;
// Live handles; Locate and RegCloseKey reject any pointer not listed with ERROR_INVALID_HANDLE
// instead of dereferencing it.
std::unordered_set<RegKey*> g_keys;

const std::vector<std::wstring> kClassesPath = {L"Software", L"Classes"};

// Lets Run detect a handle whose row was deleted through another handle or process.
bool KeyExists(Database& hive, int64_t id) {
  Statement st(hive.db, "SELECT 1 FROM keys WHERE id = ?");
  return st.Bind(1, id).Step();
}

// An UPDATE yields no row, so Step returns false; only an error throws.
void Touch(Database& hive, int64_t id) {
  Statement(hive.db, "UPDATE keys SET written = ? WHERE id = ?")
      .Bind(1, FileTimeNow())
      .Bind(2, id)
      .Step();
}

// Follows names down from a key. 0 when a part is missing and create is false.
int64_t Walk(Database& hive, int64_t from, const std::vector<std::wstring>& parts, bool create,
             bool* created) {
  // With create, each missing part is inserted and its parent touched. Walking A\B\C from the root
  // where only A exists finds A, adds B (touching A), adds C (touching B) and returns C's id with
  // created set.
  int64_t id = from;
  if (parts.empty()) return id;
  // Prepared once for every part of the path: preparing costs more than the look-up.
  Statement find(hive.db, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
  for (const std::wstring& part : parts) {
    if (find.Reset().Bind(1, id).Bind(2, Fold(part)).Step()) {
      id = find.Int(0);
      continue;
    }
    if (!create) return 0;
    Statement add(hive.db, "INSERT INTO keys(parent, name, fold, written) VALUES(?, ?, ?, ?)");
    add.Bind(1, id).Bind(2, winplat::WideToUtf8(part)).Bind(3, Fold(part)).Bind(4, FileTimeNow());
    add.Step();
    Touch(hive, id);
    // Read after Touch, which is an UPDATE and leaves the last inserted rowid unchanged.
    id = sqlite3_last_insert_rowid(hive.db);
    if (created) *created = true;
  }
  return id;
}

// Where a call lands: the hive connection and how to find the key inside the transaction.
struct Target {
  std::shared_ptr<Database> hive;  // null: an absent hive, read as empty
  int64_t base = kRootKey;
  const std::vector<std::wstring>* prefix = nullptr;  // HKEY_CLASSES_ROOT's place in HKLM
  REGSAM access = KEY_ALL_ACCESS;
  bool predefined = false;
};

// A predefined key opens its hive, creating the file only for writes; a read of an absent file
// succeeds with a null hive. An opened handle reconnects when its hive is gone or inherited, and a
// vanished file means ERROR_KEY_DELETED.
LONG Locate(HKEY key, bool write, Target& target) {
  Hive predefined = PredefinedHive(key);
  if (predefined != Hive::None) {
    target.predefined = true;
    if (predefined == Hive::Classes) target.prefix = &kClassesPath;
    LONG error = ERROR_SUCCESS;
    target.hive = OpenHive(HiveFile(predefined), write, error);
    if (!target.hive && (write || error != ERROR_FILE_NOT_FOUND)) return error;
    return ERROR_SUCCESS;
  }
  // Held while reading and replacing the RegKey's fields, so RegCloseKey cannot free it meanwhile.
  std::lock_guard lock(g_keysMutex);
  auto* open = reinterpret_cast<RegKey*>(key);
  if (!key || !g_keys.count(open)) return ERROR_INVALID_HANDLE;
  if (!open->hive || open->hive->pid != getpid()) {
    LONG error = ERROR_SUCCESS;
    open->hive = OpenHive(open->file, false, error);
    if (!open->hive) return error == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : error;
  }
  target.hive = open->hive;
  target.base = open->id;
  target.access = open->access;
  return ERROR_SUCCESS;
}

// Runs body(hive, keyId) in one transaction. keyId is 0 when a read finds no such key yet
// (an absent hive or HKEY_CLASSES_ROOT without Software\Classes): the body sees an empty key.
template <typename Body>
LONG Run(HKEY key, bool write, Body body, REGSAM needed = 0) {
  // A write never reaches the body with a null hive, since Locate fails first; only reads see
  // null. Predefined keys keep KEY_ALL_ACCESS, so needed only limits opened handles: one opened
  // with KEY_READ fails RegSetValueExW here before any database work.
  Target target;
  LONG error = Locate(key, write, target);
  if (error != ERROR_SUCCESS) return error;
  if ((target.access & needed) != needed) return ERROR_ACCESS_DENIED;
  if (!target.hive) return body(static_cast<Database*>(nullptr), int64_t{0});
  Database& hive = *target.hive;
  if (write && hive.readOnly) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(hive.mutex);
  try {
    // IMMEDIATE takes the write lock at the start, so a writer waits at BEGIN instead of failing
    // when upgrading mid-transaction.
    hive.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    int64_t id = target.base;
    // A predefined base is the root row, which the schema guarantees, so only opened handles are
    // checked.
    if (!target.predefined && !KeyExists(hive, id)) {
      error = ERROR_KEY_DELETED;
    } else {
      // Writes create Software\Classes when missing; reads get 0 when it is absent.
      if (target.prefix) id = Walk(hive, id, *target.prefix, write, nullptr);
      error = body(&hive, id);
    }
    // Reads and failed writes roll back; a COMMIT that throws is caught and rolled back below.
    hive.Exec(error == ERROR_SUCCESS && write ? "COMMIT" : "ROLLBACK");
    return error;
  } catch (const SqlFailure& failure) {
    sqlite3_exec(hive.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return Win32FromSqlite(failure.code);
  }
}

// Called only after the transaction ends, so a failed call leaves no handle; the RegKey is freed
// only by RegCloseKey.
HKEY NewHandle(const std::string& file, int64_t id, REGSAM access, std::shared_ptr<Database> hive) {
  auto* key = new RegKey{file, id, access, std::move(hive)};
  std::lock_guard lock(g_keysMutex);
  g_keys.insert(key);
  return reinterpret_cast<HKEY>(key);
}

// Empty for an unknown handle; Run then reports ERROR_INVALID_HANDLE anyway.
std::string FileOf(HKEY key) {
  Hive predefined = PredefinedHive(key);
  if (predefined != Hive::None) return HiveFile(predefined);
  std::lock_guard lock(g_keysMutex);
  auto* open = reinterpret_cast<RegKey*>(key);
  return g_keys.count(open) ? open->file : std::string();
}

// Copies a stored value out with RegQueryValueExW's rules.
LONG CopyData(const std::vector<BYTE>& stored, LPBYTE data, LPDWORD size) {
  // With 6 stored bytes, *size 4 and a buffer, *size becomes 6 and ERROR_MORE_DATA is returned
  // with nothing copied; without a buffer only the size is reported.
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (!size) return ERROR_SUCCESS;
  DWORD room = *size;
  *size = static_cast<DWORD>(stored.size());
  if (!data) return ERROR_SUCCESS;
  if (room < stored.size()) return ERROR_MORE_DATA;
  if (!stored.empty()) memcpy(data, stored.data(), stored.size());
  return ERROR_SUCCESS;
}

// Copies a name into a character buffer whose length counts the NUL on the way in and not
// on the way out.
LONG CopyName(const std::wstring& name, LPWSTR buffer, LPDWORD length) {
  if (!buffer || !length) return ERROR_INVALID_PARAMETER;
  // For "Run" (3 chars), *length 3 fails since the NUL would not fit, and *length stays 3; *length
  // 4 copies four wchar_t and sets it to 3.
  if (*length <= name.size()) return ERROR_MORE_DATA;
  wmemcpy(buffer, name.data(), name.size());
  buffer[name.size()] = L'\0';
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Keys here never have a class: an empty string and a length of 0.
void ClearClass(LPWSTR keyClass, LPDWORD classLength) {
  if (classLength) {
    if (keyClass && *classLength > 0) keyClass[0] = L'\0';
    *classLength = 0;
  }
}

// The recursive query gathers the key and all its descendants. Values go first because that query
// needs the key rows still present. The keys query excludes id when withKey is false, so only the
// contents go. Passing -1 excludes nothing, as ids are positive.
LONG DeleteKeyRows(Database& hive, int64_t id, bool withKey) {
  const char* values =
      "WITH RECURSIVE tree(id) AS (SELECT ? UNION ALL SELECT k.id FROM keys k JOIN tree t "
      "ON k.parent = t.id) DELETE FROM vals WHERE key IN tree";
  const char* keys =
      "WITH RECURSIVE tree(id) AS (SELECT ? UNION ALL SELECT k.id FROM keys k JOIN tree t "
      "ON k.parent = t.id) DELETE FROM keys WHERE id IN tree AND id <> ?";
  Statement(hive.db, values).Bind(1, id).Step();
  Statement(hive.db, keys).Bind(1, id).Bind(2, withKey ? int64_t{-1} : id).Step();
  return ERROR_SUCCESS;
}

int64_t ParentOf(Database& hive, int64_t id) {
  Statement st(hive.db, "SELECT parent FROM keys WHERE id = ?");
  return st.Bind(1, id).Step() ? st.Int(0) : 0;
}

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// "%HOME%\x" with HOME=/h becomes "/h\x". An empty or unknown name keeps its '%' and scanning
// resumes after it, so "%%" stays "%%".
std::wstring ExpandVariables(std::wstring_view text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); i++) {
    size_t end = text[i] == L'%' ? text.find(L'%', i + 1) : std::wstring_view::npos;
    if (end == std::wstring_view::npos) {
      out += text[i];
      continue;
    }
    std::string name = winplat::WideToUtf8(text.substr(i + 1, end - i - 1));
    const char* value = name.empty() ? nullptr : getenv(name.c_str());
    if (value) {
      out += winplat::Utf8ToWide(value);
      i = end;
    } else {
      out += text[i];  // unknown names stay as written, as on Windows
    }
  }
  return out;
}

}  // namespace

namespace winplat {

// Empty for a key that is not predefined; HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE give the same
// file.
std::wstring RegistryHivePath(HKEY predefinedKey) {
  Hive hive = PredefinedHive(predefinedKey);
  return hive == Hive::None ? std::wstring() : Utf8ToWide(HiveFile(hive));
}

}  // namespace winplat

// Class, options and security arguments are ignored, and the requested access is stored without
// checking it against the parent. The connection is taken inside the transaction with
// shared_from_this, which works because Connect builds Database with make_shared. disposition
// reports created when any part of the path was inserted.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::wstring> parts = SplitPath(subKey);
  for (const std::wstring& part : parts)
    if (part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
  std::string file = FileOf(key);
  std::shared_ptr<Database> used;
  int64_t id = 0;
  bool created = false;
  LONG error = Run(key, true, [&](Database* hive, int64_t base) -> LONG {
    id = Walk(*hive, base, parts, true, &created);
    used = hive->shared_from_this();
    return ERROR_SUCCESS;
  });
  if (error != ERROR_SUCCESS) return error;
  *result = NewHandle(file, id, access, used);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::wstring> parts = SplitPath(subKey);
  // An empty path on an opened handle still makes a new handle to the same key.
  if (parts.empty() && PredefinedHive(key) != Hive::None) {
    *result = key;  // as on Windows: the predefined key itself
    return ERROR_SUCCESS;
  }
  std::string file = FileOf(key);
  std::shared_ptr<Database> used;
  int64_t id = 0;
  LONG error = Run(key, false, [&](Database* hive, int64_t base) -> LONG {
    // Covers an absent hive and an HKEY_CLASSES_ROOT without Software\Classes.
    if (!hive || base == 0) return ERROR_FILE_NOT_FOUND;
    id = Walk(*hive, base, parts, false, nullptr);
    if (id == 0) return ERROR_FILE_NOT_FOUND;
    used = hive->shared_from_this();
    return ERROR_SUCCESS;
  });
  if (error != ERROR_SUCCESS) return error;
  *result = NewHandle(file, id, access, used);
  return ERROR_SUCCESS;
}

// Erased under the lock but deleted outside it; dropping the last shared_ptr to a hive closes its
// connection.
LONG RegCloseKey(HKEY key) {
  if (PredefinedHive(key) != Hive::None) return ERROR_SUCCESS;
  RegKey* open = reinterpret_cast<RegKey*>(key);
  {
    std::lock_guard lock(g_keysMutex);
    if (!key || g_keys.erase(open) == 0) return ERROR_INVALID_HANDLE;
  }
  delete open;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  // A null or empty name is the default value, folded to "".
  std::string fold = Fold(valueName ? valueName : L"");
  return Run(key, false, [&](Database* hive, int64_t id) -> LONG {
    if (!hive || id == 0) return ERROR_FILE_NOT_FOUND;
    Statement st(hive->db, "SELECT type, data FROM vals WHERE key = ? AND fold = ?");
    if (!st.Bind(1, id).Bind(2, fold).Step()) return ERROR_FILE_NOT_FOUND;
    if (type) *type = static_cast<DWORD>(st.Int(0));
    return CopyData(st.Blob(1), data, size);
  });
}

// An existing value with the same fold keeps its stored spelling and row id, and only its type and
// data change, so enumeration order stays put. Neither type nor size is checked against the data.
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size != 0) return ERROR_INVALID_PARAMETER;
  std::wstring name = valueName ? valueName : L"";
  return Run(
      key, true,
      [&](Database* hive, int64_t id) -> LONG {
        Statement st(
            hive->db,
            "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
            "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
        st.Bind(1, id).Bind(2, winplat::WideToUtf8(name)).Bind(3, Fold(name)).Bind(4, type);
        st.BindBlob(5, data, size).Step();
        Touch(*hive, id);
        return ERROR_SUCCESS;
      },
      KEY_SET_VALUE);
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  std::string fold = Fold(valueName ? valueName : L"");
  return Run(
      key, true,
      [&](Database* hive, int64_t id) -> LONG {
        Statement(hive->db, "DELETE FROM vals WHERE key = ? AND fold = ?")
            .Bind(1, id)
            .Bind(2, fold)
            .Step();
        // Counts rows changed by the DELETE just run; with 0 the body fails and Run rolls back the
        // transaction.
        if (sqlite3_changes(hive->db) == 0) return ERROR_FILE_NOT_FOUND;
        Touch(*hive, id);
        return ERROR_SUCCESS;
      },
      KEY_SET_VALUE);
}

// An empty path targets the handle's own key; the root row and keys with subkeys are refused with
// ERROR_ACCESS_DENIED. Later use of a handle to the deleted key gets ERROR_KEY_DELETED from Run.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  std::vector<std::wstring> parts = SplitPath(subKey);
  return Run(key, true, [&](Database* hive, int64_t base) -> LONG {
    int64_t id = Walk(*hive, base, parts, false, nullptr);
    if (id == 0) return ERROR_FILE_NOT_FOUND;
    if (id == kRootKey) return ERROR_ACCESS_DENIED;
    if (Statement(hive->db, "SELECT 1 FROM keys WHERE parent = ?").Bind(1, id).Step())
      return ERROR_ACCESS_DENIED;
    int64_t parent = ParentOf(*hive, id);
    // The key has no subkeys here, so this removes only its values and its own row.
    DeleteKeyRows(*hive, id, true);
    Touch(*hive, parent);
    return ERROR_SUCCESS;
  });
}

// A null or empty path empties the key but keeps it, touching the key itself; with a path the key
// goes too and its parent is touched.
LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  std::vector<std::wstring> parts = SplitPath(subKey);
  bool withKey = !parts.empty();
  return Run(key, true, [&](Database* hive, int64_t base) -> LONG {
    int64_t id = Walk(*hive, base, parts, false, nullptr);
    if (id == 0) return ERROR_FILE_NOT_FOUND;
    if (withKey && id == kRootKey) return ERROR_ACCESS_DENIED;
    int64_t parent = ParentOf(*hive, id);
    DeleteKeyRows(*hive, id, withKey);
    Touch(*hive, withKey ? parent : id);
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD, LPWSTR keyClass,
                   LPDWORD classLength, PFILETIME lastWriteTime) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  return Run(key, false, [&](Database* hive, int64_t id) -> LONG {
    if (!hive || id == 0) return ERROR_NO_MORE_ITEMS;
    Statement st(hive->db,
                 "SELECT name, written FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
    if (!st.Bind(1, id).Bind(2, index).Step()) return ERROR_NO_MORE_ITEMS;
    LONG error = CopyName(winplat::Utf8ToWide(st.Text(0)), name, nameLength);
    if (error != ERROR_SUCCESS) return error;
    ClearClass(keyClass, classLength);
    if (lastWriteTime) *lastWriteTime = ToFileTime(st.Int(1));
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD,
                   LPDWORD type, LPBYTE data, LPDWORD size) {
  if (!valueName || !valueNameLength || (data && !size)) return ERROR_INVALID_PARAMETER;
  return Run(key, false, [&](Database* hive, int64_t id) -> LONG {
    if (!hive || id == 0) return ERROR_NO_MORE_ITEMS;
    Statement st(hive->db,
                 "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
    if (!st.Bind(1, id).Bind(2, index).Step()) return ERROR_NO_MORE_ITEMS;
    LONG error = CopyName(winplat::Utf8ToWide(st.Text(0)), valueName, valueNameLength);
    if (error != ERROR_SUCCESS) return error;
    if (type) *type = static_cast<DWORD>(st.Int(1));
    return CopyData(st.Blob(2), data, size);
  });
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD, LPDWORD subKeys,
                      LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                      LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                      LPDWORD securityDescriptor, PFILETIME lastWriteTime) {
  // Lengths count wchar_t after UTF-8 conversion, without the NUL; maxValueLength is the largest
  // stored data in bytes. An absent key reports zeros and success.
  return Run(key, false, [&](Database* hive, int64_t id) -> LONG {
    DWORD keyCount = 0, keyLength = 0, valueCount = 0, nameLength = 0, dataLength = 0;
    int64_t written = 0;
    if (hive && id != 0) {
      Statement keys(hive->db, "SELECT name FROM keys WHERE parent = ?");
      for (keys.Bind(1, id); keys.Step(); keyCount++)
        keyLength =
            std::max(keyLength, static_cast<DWORD>(winplat::Utf8ToWide(keys.Text(0)).size()));
      Statement vals(hive->db, "SELECT name, length(data) FROM vals WHERE key = ?");
      for (vals.Bind(1, id); vals.Step(); valueCount++) {
        nameLength =
            std::max(nameLength, static_cast<DWORD>(winplat::Utf8ToWide(vals.Text(0)).size()));
        dataLength = std::max(dataLength, static_cast<DWORD>(vals.Int(1)));
      }
      Statement self(hive->db, "SELECT written FROM keys WHERE id = ?");
      if (self.Bind(1, id).Step()) written = self.Int(0);
    }
    ClearClass(keyClass, classLength);
    if (subKeys) *subKeys = keyCount;
    if (maxSubKeyLength) *maxSubKeyLength = keyLength;
    if (maxClassLength) *maxClassLength = 0;
    if (values) *values = valueCount;
    if (maxValueNameLength) *maxValueNameLength = nameLength;
    if (maxValueLength) *maxValueLength = dataLength;
    if (securityDescriptor) *securityDescriptor = 0;
    if (lastWriteTime) *lastWriteTime = ToFileTime(written);
    return ERROR_SUCCESS;
  });
}

LONG RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type,
                  PVOID data, LPDWORD size) {
  if ((data && !size) || (flags & RRF_RT_ANY) == 0) return ERROR_INVALID_PARAMETER;
  // A subkey is opened with KEY_QUERY_VALUE and closed again before returning.
  HKEY opened = key;
  if (subKey && *subKey) {
    LONG error = RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE, &opened);
    if (error != ERROR_SUCCESS) return error;
  }
  DWORD stored = 0, storedSize = 0;
  LONG error = RegQueryValueExW(opened, valueName, nullptr, &stored, nullptr, &storedSize);
  std::vector<BYTE> bytes(storedSize);
  // Another process may change the value between the two reads; ask again while it grows.
  while (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
    bytes.resize(storedSize);
    error = RegQueryValueExW(opened, valueName, nullptr, &stored, bytes.data(), &storedSize);
    if (error == ERROR_SUCCESS) {
      bytes.resize(storedSize);
      break;
    }
  }
  if (opened != key) RegCloseKey(opened);
  if (error != ERROR_SUCCESS) return error;

  // For types up to REG_MULTI_SZ, the RRF_RT_REG_* flag is 1 << type: REG_DWORD (4) gives 0x10,
  // RRF_RT_REG_DWORD. Types above it other than REG_QWORD allow nothing, so they end as
  // ERROR_UNSUPPORTED_TYPE.
  DWORD allowed = stored <= REG_MULTI_SZ ? (1u << stored)
                  : stored == REG_QWORD  ? RRF_RT_REG_QWORD
                                         : 0;
  if (stored == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
    // Integer division drops a trailing odd byte, and wcsnlen cuts the text at its first NUL
    // before expansion.
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!bytes.empty()) memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    text.resize(wcsnlen(text.c_str(), text.size()));
    text = ExpandVariables(text);
    bytes.assign(reinterpret_cast<const BYTE*>(text.c_str()),
                 reinterpret_cast<const BYTE*>(text.c_str()) + text.size() * sizeof(wchar_t));
    // The expanded text is returned as REG_SZ when the caller asked for either REG_SZ or
    // REG_EXPAND_SZ.
    stored = REG_SZ;
    allowed = RRF_RT_REG_SZ;
    if (!(flags & RRF_RT_REG_EXPAND_SZ) && !(flags & RRF_RT_REG_SZ)) allowed = 0;
  }
  if (!(flags & allowed)) return ERROR_UNSUPPORTED_TYPE;
  if ((stored == REG_DWORD && bytes.size() != 4) || (stored == REG_QWORD && bytes.size() != 8))
    return ERROR_DATATYPE_MISMATCH;
  if (IsStringType(stored)) {
    // Callers get a terminated string even when the stored one is not.
    bytes.resize(bytes.size() / sizeof(wchar_t) * sizeof(wchar_t));
    size_t chars = bytes.size() / sizeof(wchar_t);
    size_t need = stored == REG_MULTI_SZ ? 2 : 1;
    auto charAt = [&](size_t i) {
      wchar_t c;
      memcpy(&c, bytes.data() + i * sizeof(wchar_t), sizeof c);
      return c;
    };
    size_t zeros = 0;
    while (zeros < need && zeros < chars && charAt(chars - 1 - zeros) == L'\0') zeros++;
    if (stored == REG_MULTI_SZ && chars == 1 && zeros == 1) zeros = 2;  // an empty list
    bytes.resize(bytes.size() + (need - zeros) * sizeof(wchar_t), 0);
  }
  if (type) *type = stored;
  // On ERROR_MORE_DATA the size reported is the adjusted one, including any added terminators.
  return CopyData(bytes, static_cast<LPBYTE>(data), size);
}
