// The string-table file "TevlinRes.atb": one file per language, keys sorted for a binary
// search, texts in UTF-16LE or in one code page. Two readers: one holds the file image in
// memory, one reads the open file record by record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "winplat.h"

namespace restable {

// Header layout (all integers u32 little-endian, offsets from the start of the file).
inline constexpr char kMarker[] = "349D3F0F-2595-46EA-A06D-6C3DEF912727_RESV10";
inline constexpr uint32_t kMarkerSize = 44;  // the 43 characters and their NUL
inline constexpr uint32_t kEncodingOffset = 112;
inline constexpr uint32_t kCodePageOffset = 120;
inline constexpr uint32_t kCountOffset = 412;
inline constexpr uint32_t kIndexOffset = 416;
// Header fields 0 to 9, as the reader addresses them.
inline constexpr uint32_t kFieldOffsets[10] = {0, 44, 48, 112, 116, 120, 124, 140, 156, 412};
// Encoding value of a code-page table; anything else means UTF-16LE.
inline constexpr uint32_t kEncodingCodePage = 1;

inline constexpr DWORD kErrorNotReady = 21;
inline constexpr DWORD kErrorBadVersion = 114;

// The order of the index: case-insensitive, letters folded to lower case (so '_' sorts
// before letters, as the lookup expects).
int CompareKeys(std::wstring_view a, std::wstring_view b);

// Turns the two-character escapes \r, \n and \t into their characters; other backslashes stay.
void ExpandEscapes(std::wstring* text);

}  // namespace restable

class CResTableReader {
 public:
  explicit CResTableReader(const wchar_t* path);
  virtual ~CResTableReader() = default;
  CResTableReader(const CResTableReader&) = delete;
  CResTableReader& operator=(const CResTableReader&) = delete;

  // Record i's key or text as stored (bytes); false with the thread's last error set when it
  // cannot be read.
  virtual bool ReadID(int64_t index, std::string* out);
  // Absolute offset of record i, 0 on failure.
  virtual uint32_t ReadIndex(int64_t index);
  virtual bool ReadText(int64_t index, std::string* out);
  virtual uint32_t GetCount();
  virtual uint32_t GetEncoding();
  virtual uint32_t GetCodePage();
  virtual uint32_t GetIndexOffset() { return restable::kIndexOffset; }

  // Index of the key, or -1 (with the last error set when the table could not be read).
  int64_t FindIndex(const wchar_t* key);
  // 0 found; otherwise an error code, and unless it is 87 or 14 the key is in the buffer.
  DWORD LoadString(const wchar_t* key, wchar_t* buffer, uint32_t characters);
  DWORD ConvertAnsiToUnicode(const std::string& bytes, std::wstring* out);
  // A stored key or text as wide text, in the table's encoding.
  DWORD DecodeStored(const std::string& bytes, std::wstring* out);

  const std::wstring& Path() const { return path_; }

 protected:
  // The reading primitive of each reader: `size` bytes at `offset`, all or nothing.
  virtual bool IsReady() const = 0;
  virtual uint64_t FileSize() const = 0;
  virtual bool ReadAt(uint64_t offset, void* out, uint32_t size) = 0;

  bool ReadU32(uint64_t offset, uint32_t* out);
  // Key (0) or text (1) of a record; every length is checked against the file's size.
  bool ReadField(int64_t index, int field, std::string* out);

 private:
  std::wstring path_;
};

// Reads the open file with seeks; lives for one lookup.
class CResTableFileReader : public CResTableReader {
 public:
  explicit CResTableFileReader(const wchar_t* path) : CResTableReader(path) {}
  ~CResTableFileReader() override { Close(); }
  // Opens the file and checks its marker; invalid handle (last error set) on failure.
  HANDLE InitializeFile();
  void Close();

  uint32_t GetEncoding() override;
  uint32_t GetCodePage() override;

 protected:
  bool IsReady() const override { return file_ != INVALID_HANDLE_VALUE; }
  uint64_t FileSize() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, uint32_t size) override;

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  uint64_t size_ = 0;
  int64_t encoding_ = -1;
  int64_t codePage_ = -1;
};

// Holds the whole file; loaded once per resource-loader handle.
class CResTableMemReader : public CResTableReader {
 public:
  explicit CResTableMemReader(const wchar_t* path) : CResTableReader(path) {}
  // 0, 21 no path, 183 already loaded, 14 no memory, 114 not a table, or the file's error.
  DWORD Load();
  // The same checks on an image already in memory (tests and the fuzz target).
  DWORD LoadImage(std::string image);
  bool IsLoaded() const { return loaded_; }

 protected:
  bool IsReady() const override { return loaded_; }
  uint64_t FileSize() const override { return image_.size(); }
  bool ReadAt(uint64_t offset, void* out, uint32_t size) override;

 private:
  std::string image_;
  bool loaded_ = false;
};
