/*
 * Resolves the resource folders behind one handle and loads strings and images from them.
 * Initialize takes the library's folder from the module path, then picks the language's folder
 * under Resource or the "default" one, separately for Image and for Table, and fixes the table
 * path from that choice. String lookups use the CResTableMemReader kept in table_ once
 * LoadStringTable has attached one; without it, each lookup opens a CResTableFileReader of its
 * own. Image loads and GetResourceFolder try the chosen image folder first and the default image
 * folder second. Every name that comes from a caller must pass IsPlainName before it is joined to
 * a folder.
 */
#include "ZimbrelManager.h"

#include <cstring>
#include <new>

#include "Trace.h"

namespace zimbrel {

// Only the exact names "." and ".." are refused, so "a.b" passes, while "../x" and "a/b" fail
// because they contain a separator.
bool IsPlainName(const wchar_t* name) {
  if (!name || !*name) return false;
  if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) return false;
  return !wcschr(name, L'/') && !wcschr(name, L'\\');
}

}  // namespace zimbrel

using namespace zimbrel;

namespace {

// Image files larger than this are not images of a user interface.
constexpr uint64_t kMaxImageBytes = 16u << 20;

// A missing path gives INVALID_FILE_ATTRIBUTES, so it counts as no folder, just like a plain file
// does.
bool IsFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// libraryFolder_ has no trailing separator, so the joins add one: library "/opt/z", language
// "ko_kr" and kind "Image" give "/opt/z/Resource/ko_kr/Image/".
std::wstring LanguageFolder(const std::wstring& library, const std::wstring& language,
                            const wchar_t* kind) {
  return library + L"/Resource/" + language + L"/" + kind + L"/";
}

// The language's folder of this kind, or the default language's when it has none.
std::wstring ChooseFolder(const std::wstring& library, const wchar_t* language, const wchar_t* kind) {
  // A language that fails IsPlainName, such as "../x", never becomes part of a path. The default
  // folder is returned without checking that it exists.
  if (IsPlainName(language)) {
    std::wstring own = LanguageFolder(library, language, kind);
    if (IsFolder(own)) return own;
  }
  return LanguageFolder(library, kDefaultLanguage, kind);
}

// Bitmaps need the two bytes "BM". Icons and cursors must begin with the four bytes of kIco or
// kCur and hold at least six bytes.
bool HasImageSignature(const std::string& bytes, ZBImageKind kind) {
  static const unsigned char kIco[4] = {0, 0, 1, 0};
  static const unsigned char kCur[4] = {0, 0, 2, 0};
  switch (kind) {
    case ZB_IMAGE_BITMAP:
      return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
    case ZB_IMAGE_ICON:
      return bytes.size() >= 6 && std::memcmp(bytes.data(), kIco, 4) == 0;
    case ZB_IMAGE_CURSOR:
      return bytes.size() >= 6 && std::memcmp(bytes.data(), kCur, 4) == 0;
  }
  // Reached only for a kind value outside the three enum cases.
  return false;
}

// The file as an image of its kind, or null when it is missing or not such an image.
HZBIMAGE LoadImageFile(const std::wstring& path, ZBImageKind kind) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  std::string bytes;
  DWORD read = 0;
  // Empty files and files over 16 << 20 = 16,777,216 bytes are refused before any allocation,
  // which also keeps the DWORD cast of the size in range.
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
            static_cast<uint64_t>(size.QuadPart) <= kMaxImageBytes;
  if (ok) {
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    // The whole file is read in one ReadFile call, and a short read counts as a failure.
    ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
         read == bytes.size();
  }
  // The handle is closed before the checks, so no later return leaves it open.
  CloseHandle(file);
  if (!ok || !HasImageSignature(bytes, kind)) return nullptr;
  // The block is the header up to data plus the file's bytes; a 100-byte file takes
  // offsetof(ZBImage, data) + 100. It comes from malloc to match free in ZBFreeImage.
  auto* image = static_cast<ZBImage*>(malloc(offsetof(ZBImage, data) + bytes.size()));
  if (!image) return nullptr;
  image->kind = kind;
  image->size = static_cast<uint32_t>(bytes.size());
  std::memcpy(image->data, bytes.data(), bytes.size());
  return image;
}

}  // namespace

DWORD CZimbrelManager::Initialize(HMODULE module, const wchar_t* language) {
  wchar_t path[1024];
  DWORD length = GetModuleFileNameW(module, path, 1024);
  DWORD error = 0;
  // A length of 0 or of 1024 and more is a failure. When the last error is 0,
  // ERROR_INSUFFICIENT_BUFFER is used, so a failure is never reported as 0.
  if (length == 0 || length >= 1024) {
    error = GetLastError() ? GetLastError() : static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER);
  } else {
    std::wstring full(path, length);
    size_t slash = full.rfind(L'/');
    // The library folder plus its separator must fit in kFolderCapacity (2048) characters.
    if (slash == std::wstring::npos)
      error = ERROR_PATH_NOT_FOUND;
    else if (slash + 1 > kFolderCapacity)
      error = ERROR_MORE_DATA;
    else
      libraryFolder_ = full.substr(0, slash);
  }
  if (error != 0) {
    ZB_TRACE(L"[ERROR] GetModulePathW() failed..");
    return error;
  }
  // Table and Image fall back to "default" each on its own: a language may bring its texts
  // and keep the default images, or the reverse.
  imageFolder_ = ChooseFolder(libraryFolder_, language, L"Image");
  tableFolder_ = ChooseFolder(libraryFolder_, language, L"Table");
  tablePath_ = tableFolder_ + kTableFileName;
  // tableFolder_ is a prefix of tablePath_, so checking tablePath_ also bounds the table folder.
  if (imageFolder_.size() >= kFolderCapacity || tablePath_.size() >= kFolderCapacity) return ERROR_MORE_DATA;
  return 0;
}

int CZimbrelManager::LoadStringTable() {
  // Once a reader is attached, the table is not read again.
  if (table_) return 1;
  // The nothrow form gives null on allocation failure instead of throwing, and that null is caught
  // just below.
  table_.reset(new (std::nothrow) CResTableMemReader(tablePath_.c_str()));
  if (!table_) {
    ZB_TRACE(L"[ERROR] LoadStringTable() failed..memory alloc error");
    return 0;
  }
  DWORD error = table_->Load();
  if (error != 0) {
    // The reader stays attached: later lookups answer "not ready" and give the key back.
    ZB_TRACE(L"[ERROR] LoadStringTable() failed..error-code: %d", static_cast<int>(error));
    return 0;
  }
  return 1;
}

DWORD CZimbrelManager::LoadStringCch(const wchar_t* key, wchar_t* buffer, uint32_t characters) {
  // When a reader is attached, it answers every lookup; without one, each call opens and reads the
  // file anew.
  if (table_) return table_->LoadString(key, buffer, characters);
  CResTableFileReader reader(tablePath_.c_str());
  if (reader.InitializeFile() == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    ZB_TRACE(L"[ERROR] InitializeFile() failed...");
    // Failure must not be 0, the success code, so a missing last error becomes
    // ERROR_FILE_NOT_FOUND.
    return error ? error : static_cast<DWORD>(ERROR_FILE_NOT_FOUND);
  }
  return reader.LoadString(key, buffer, characters);
}

std::wstring CZimbrelManager::DefaultImageFolder() const {
  return LanguageFolder(libraryFolder_, kDefaultLanguage, L"Image");
}

HZBIMAGE CZimbrelManager::LoadImage(const wchar_t* name, ZBImageKind kind) {
  if (!name) {
    ZB_TRACE(kind == ZB_IMAGE_BITMAP ? L"[INFO] CZimbrelManager::LoadBitmap - Invalid Parameter"
             : kind == ZB_IMAGE_ICON ? L"[INFO] CZimbrelManager::LoadIcon - Invalid Parameter"
                                     : L"[INFO] CZimbrelManager::LoadCursor - Invalid Parameter");
    return nullptr;
  }
  // An empty, overlong or non-plain name gives null without a trace line.
  if (!*name || wcslen(name) >= kFolderCapacity || !IsPlainName(name)) return nullptr;
  static const wchar_t* const kExtensions[] = {L"bmp", L"ico", L"cur"};
  // The array is indexed by the kind's value (0, 1, 2 in the enum's order), so the icon "open"
  // becomes "open.ico".
  std::wstring file = std::wstring(name) + L"." + kExtensions[kind];
  HZBIMAGE image = LoadImageFile(imageFolder_ + file, kind);
  if (image) return image;
  // When the chosen folder lacks the file or holds no valid image, the default image folder is
  // tried under the same name.
  return LoadImageFile(DefaultImageFolder() + file, kind);
}

int CZimbrelManager::GetResourceFolder(const wchar_t* fileName, wchar_t* buffer, uint32_t characters) {
  if (!IsPlainName(fileName) || !buffer || characters == 0) return 0;
  std::wstring found;
  // The language's folder is tried first, then the default one; the first folder where the name
  // matches wins.
  for (const std::wstring& folder : {imageFolder_, DefaultImageFolder()}) {
    std::wstring pattern = folder + fileName;
    // A pattern too long for kFolderCapacity skips that folder instead of failing the call.
    if (pattern.size() >= kFolderCapacity) continue;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) continue;
    FindClose(find);
    found = folder;
    break;
  }
  if (found.empty()) return 0;
  // The copy is cut to characters - 1 and always terminated, and 1 is returned only when the whole
  // folder fitted. A 30-character folder with characters = 20 copies 19 and returns 0.
  size_t n = found.size() < characters - 1 ? found.size() : characters - 1;
  std::memcpy(buffer, found.data(), n * sizeof(wchar_t));
  buffer[n] = L'\0';
  return n == found.size() ? 1 : 0;
}
