/*
 * Supplies the input streams that archive readers pull from: a buffered file stream, a set of
 * split volumes shown as one continuous stream, and a stream over a memory block.
 * CreateInputStream opens a file and asks VolumeSetType whether its name and its first and last 22
 * bytes mark a split set. If they do, it hands the file to OpenSet, which finds the sibling
 * volumes by name and lays each volume's data (its size less any repeated header or trailer) end
 * to end in one offset space. Reads and writes on the set go through Walk, which splits a request
 * at volume ends. The stream filter is passed to every volume and runs on bytes after they are
 * read.
 */
#include "VeskInStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include "VeskDetect.h"

namespace {

// What volumes of a set carry besides data: the trailer of every ALZ volume but the last, and
// the archive header that every later ALZ or EGG volume repeats.
constexpr int32_t kAlzVolumeTrailer = 16;
constexpr int32_t kAlzVolumeHeader = 8;
constexpr int32_t kEggVolumeHeader = 33;

// Paths given to the narrow forms are UTF-8 here, as every path on disk.
std::wstring AnsiToWide(const char* text) {
  if (!text) return {};
  // The first call only asks for the length; with an input length of -1 that length includes the
  // terminator.
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  // Drops the terminator written into the buffer, so size() is the text length; a failed
  // conversion gives an empty string, which OpenA treats as failure.
  out.resize(wcslen(out.c_str()));
  return out;
}

bool ExtensionIs(const wchar_t* ext, const wchar_t* want) {
  // A null extension never matches; the compare ignores case, and ext includes its dot.
  return ext && wcscasecmp(ext, want) == 0;
}

bool EndsWithNoCase(const std::wstring& text, const wchar_t* tail) {
  size_t n = wcslen(tail);
  return text.size() >= n && wcscasecmp(text.c_str() + text.size() - n, tail) == 0;
}

}  // namespace

const wchar_t* PathExtension(const wchar_t* path) {
  if (!path) return nullptr;
  // Keeps the last dot and forgets it at any later separator, so a dot in a folder name is not
  // taken: x.part1.rar gives ".rar", C:\a.b\c gives null. The result points into path.
  const wchar_t* dot = nullptr;
  for (const wchar_t* p = path; *p; p++) {
    if (*p == L'.') dot = p;
    else if (*p == L'/' || *p == L'\\') dot = nullptr;
  }
  return dot;
}

// ---------------------------------------------------------------------------------------------
// File stream

CVeskInFileStreamWin::~CVeskInFileStreamWin() { Close(); }

HRESULT CVeskInFileStreamWin::QueryInterface(REFIID iid, void** out) {
  return QueryOneInterface<IVeskInStream>(this, IID_IVeskInStream, iid, out);
}

BOOL CVeskInFileStreamWin::OpenHandle(const wchar_t* path) {
  Close();
  // Share modes are tried in this order until one opens; a file another process holds open for
  // writing can only be opened with write sharing.
  static const DWORD kShares[] = {FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, 0};
  for (DWORD share : kShares) {
    // A pipe, socket or device is no archive: opening or reading one may wait for ever.
    file_ = CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                        (share ? FILE_FLAG_SEQUENTIAL_SCAN : 0) | FILE_FLAG_REGULAR_ONLY, nullptr);
    if (file_ != INVALID_HANDLE_VALUE) break;
    // A target the regular-only flag refuses is refused under every share mode, so the rest are
    // not tried.
    if (GetLastError() == ERROR_BAD_FILE_TYPE) return FALSE;
  }
  if (file_ == INVALID_HANDLE_VALUE) return FALSE;
  LARGE_INTEGER size{};
  // The size is read once here; Write raises size_ afterwards as the file grows.
  if (!GetFileSizeEx(file_, &size)) {
    Close();
    return FALSE;
  }
  size_ = size.QuadPart;
  path_ = path;
  return TRUE;
}

BOOL CVeskInFileStreamWin::Open(const wchar_t* path) { return path && OpenHandle(path); }

BOOL CVeskInFileStreamWin::OpenA(const char* path) {
  if (!path) return FALSE;
  std::wstring wide = AnsiToWide(path);
  return !wide.empty() && OpenHandle(wide.c_str());
}

BOOL CVeskInFileStreamWin::Close() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  bufferLength_ = bufferPos_ = 0;
  position_ = size_ = 0;
  path_.clear();
  writable_ = FALSE;
  return TRUE;
}

void CVeskInFileStreamWin::ReleaseBuffer() {
  // Unread buffered bytes would be lost: put the file pointer back at the logical position.
  if (bufferPos_ < bufferLength_) SetFilePosition(position_);
  // The memory is freed; the next Read allocates a new buffer.
  buffer_.reset();
  bufferLength_ = bufferPos_ = 0;
}

bool CVeskInFileStreamWin::SetFilePosition(int64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = position;
  return SetFilePointerEx(file_, to, nullptr, FILE_BEGIN) != 0;
}

bool CVeskInFileStreamWin::ReadRaw(BYTE* out, int64_t length, int64_t* got) {
  *got = 0;
  // Reads in pieces of at most 0x40000000 bytes so each count fits ReadFile's DWORD, and stops at
  // the first zero-byte read (end of file).
  while (length > 0) {
    DWORD want = static_cast<DWORD>(std::min<int64_t>(length, 0x40000000));
    DWORD read = 0;
    // A failure after some bytes have arrived counts as a short read, so the bytes already copied
    // are kept.
    if (!ReadFile(file_, out, want, &read, nullptr)) return *got > 0;
    if (read == 0) break;
    out += read;
    length -= read;
    *got += read;
  }
  return true;
}

BOOL CVeskInFileStreamWin::Read(void* buffer, int64_t length, int64_t* done) {
  if (done) *done = 0;
  if (length == 0) return TRUE;
  if (length < 0 || !buffer || file_ == INVALID_HANDLE_VALUE) return FALSE;
  if (!buffer_) {
    buffer_.reset(new (std::nothrow) BYTE[kBufferSize]);
    if (!buffer_) return FALSE;
    bufferLength_ = bufferPos_ = 0;
  }
  BYTE* out = static_cast<BYTE*>(buffer);
  int64_t unread = bufferLength_ - bufferPos_;
  int64_t got = 0;
  // The whole request is in the buffer: a plain copy with no system call.
  if (unread >= length) {
    memcpy(out, buffer_.get() + bufferPos_, static_cast<size_t>(length));
    bufferPos_ += length;
    got = length;
  } else {
    if (unread > 0) memcpy(out, buffer_.get() + bufferPos_, static_cast<size_t>(unread));
    got = unread;
    // The buffer is now used up; the rest comes either straight from the file or through a fresh
    // fill.
    bufferLength_ = bufferPos_ = 0;
    int64_t missing = length - got;
    int64_t read = 0;
    // A request at least readAhead_ long skips the buffer. A smaller one fills the buffer with
    // readAhead_ bytes and keeps the surplus: with readAhead_ 4096, 10 bytes buffered and 100
    // asked, 10 are copied, 4096 are read, 90 more are copied and bufferPos_ becomes 90.
    if (missing >= readAhead_) {
      if (!ReadRaw(out + got, missing, &read)) return FALSE;
      got += read;
    } else {
      if (!ReadRaw(buffer_.get(), readAhead_, &read)) return FALSE;
      bufferLength_ = read;
      int64_t take = std::min(missing, read);
      memcpy(out + got, buffer_.get(), static_cast<size_t>(take));
      bufferPos_ = take;
      got += take;
    }
  }
  position_ += got;
  // Nothing read at all, which is end of file, is reported as failure even though position_ has
  // not moved.
  if (got == 0) return FALSE;
  // Only the caller's copy is filtered, so the buffer keeps raw bytes and a seek back within it
  // filters them again from the raw copy.
  if (filter_) filter_->Filter(out, static_cast<size_t>(got));
  if (done) *done = got;
  return TRUE;
}

BOOL CVeskInFileStreamWin::ReadExact(void* buffer, int64_t length) {
  if (length < 0) return FALSE;
  if (length == 0) return TRUE;
  int64_t done = 0;
  return Read(buffer, length, &done) && done == length;
}

int64_t CVeskInFileStreamWin::Seek(int64_t offset, int origin) {
  if (file_ == INVALID_HANDLE_VALUE) return -1;
  int64_t target;
  // Origin 0 counts from the start, 1 from the current position, 2 backward from the end.
  switch (origin) {
    case 0: target = offset; break;
    case 1: {
      if (offset == 0) return position_;
      // A move inside the buffered bytes costs no system call.
      if ((offset > 0 && offset < bufferLength_ - bufferPos_) ||
          (offset < 0 && -offset <= bufferPos_)) {
        bufferPos_ += offset;
        position_ += offset;
        return position_;
      }
      // An offset that would overflow the position fails with -1.
      if (__builtin_add_overflow(position_, offset, &target)) return -1;
      break;
    }
    case 2:
      // Counts backward: Seek(22, 2) on a 100-byte file goes to 78.
      if (__builtin_sub_overflow(size_, offset, &target)) return -1;
      break;
    default: return -1;
  }
  if (target < 0) return -1;
  // A place among the buffered bytes (a reader going from an item's header to its data, or to
  // the next small item) costs no system call either.
  int64_t bufferStart = position_ - bufferPos_;
  // The target may also equal the end of the buffered bytes; the next Read then refills the
  // buffer.
  if (bufferLength_ > 0 && target >= bufferStart && target <= bufferStart + bufferLength_) {
    bufferPos_ = target - bufferStart;
    position_ = target;
    return position_;
  }
  // Outside the buffer: the buffer is dropped and the real file pointer is moved.
  bufferLength_ = bufferPos_ = 0;
  position_ = target;
  if (!SetFilePosition(position_)) return -1;
  // A target past the end is still stored in position_, but the call reports -1.
  return position_ > size_ ? -1 : position_;
}

BOOL CVeskInFileStreamWin::ReopenForWrite() {
  if (writable_) return TRUE;
  if (path_.empty()) return FALSE;
  std::wstring path = path_;
  // Opens a second handle that can write while the read handle is still open. If that is refused
  // (the read handle's share mode may shut out writers), the read handle is closed and the open is
  // tried again, and a second refusal closes the stream entirely.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      Close();
      return FALSE;
    }
  } else {
    CloseHandle(file_);
  }
  file_ = h;
  // Read-ahead moved the old handle's pointer; the new handle is placed at the logical position
  // with no buffered bytes.
  bufferLength_ = bufferPos_ = 0;
  SetFilePosition(position_);
  writable_ = TRUE;
  return TRUE;
}

BOOL CVeskInFileStreamWin::Write(const void* buffer, int64_t length, int64_t* done) {
  if (done) *done = 0;
  if (!writable_ || length < 0) return FALSE;
  // Read-ahead left the file pointer past position_; it is put back before writing.
  if (bufferPos_ < bufferLength_) SetFilePosition(position_);
  bufferLength_ = bufferPos_ = 0;
  const BYTE* in = static_cast<const BYTE*>(buffer);
  int64_t total = 0;
  while (total < length) {
    DWORD want = static_cast<DWORD>(std::min<int64_t>(length - total, 0x40000000));
    DWORD wrote = 0;
    // Stops on an error or a zero-byte write. A short write returns FALSE, but done and position_
    // still count what was written.
    if (!WriteFile(file_, in + total, want, &wrote, nullptr) || wrote == 0) break;
    total += wrote;
  }
  position_ += total;
  if (position_ > size_) size_ = position_;
  if (done) *done = total;
  return total == length;
}

// ---------------------------------------------------------------------------------------------
// Volume set

CVeskMultiInFileStream::~CVeskMultiInFileStream() { Close(); }

HRESULT CVeskMultiInFileStream::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // IUnknown is answered with the IVeskInStream face.
  if (iid == IID_IVeskInStream || iid == IID_IUnknown) {
    *out = static_cast<IVeskInStream*>(this);
  } else if (iid == IID_IVeskMultiInStream) {
    *out = static_cast<IVeskMultiInStream*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

BOOL CVeskMultiInFileStream::Close() {
  // Releases the reference each volume took in AddVolume.
  for (Volume& v : volumes_) v.stream->Release();
  volumes_.clear();
  current_ = -1;
  position_ = volumePos_ = totalSize_ = 0;
  atEnd_ = changed_ = FALSE;
  path_.clear();
  writable_ = FALSE;
  type_ = VESK_MV_NONE;
  return TRUE;
}

void CVeskMultiInFileStream::AddVolume(IVeskInStream* stream) {
  // The set holds its own reference to each volume and hands it the current filter.
  stream->AddRef();
  stream->SetStreamFilter(filter_);
  Volume v{stream, stream->GetSize(), 0, 0};
  bool first = volumes_.empty();
  // Each ALZ volume first gets the trailer skip, which AppendVolumes takes back from the last one.
  // Later ALZ and EGG volumes also skip the repeated archive header.
  if (type_ == VESK_MV_ALZ) {
    v.tailSkip = kAlzVolumeTrailer;
    if (!first) v.headSkip = kAlzVolumeHeader;
  } else if (type_ == VESK_MV_EGG && !first) {
    v.headSkip = kEggVolumeHeader;
  }
  // A volume too short for its own skips carries no data.
  if (v.DataLength() < 0) v.headSkip = v.tailSkip = 0, v.size = 0;
  volumes_.push_back(v);
  // totalSize_ is the sum of the volumes' data lengths, not of their file sizes.
  totalSize_ += v.DataLength();
}

BOOL CVeskMultiInFileStream::OpenSet(IVeskInStream* first, VeskMultiVolumeType type) {
  if (!first) return FALSE;
  first->AddRef();  // held while the set is rebuilt
  Close();
  type_ = type;
  std::wstring path = first->GetPath() ? first->GetPath() : L"";
  BOOL ok = TRUE;
  switch (type) {
    // Numbered, EGG and new RAR sets start with the given file and look for number 2 onward. A ZIP
    // set puts parts 01, 02, ... before the given file, which comes last. ALZ and old RAR search
    // from 0, ARJ from 1.
    case VESK_MV_NUMBERED:
    case VESK_MV_EGG:
    case VESK_MV_RAR_NEW:
      AddVolume(first);
      AppendVolumes(path.c_str(), 2);
      break;
    case VESK_MV_ZIP:
      AppendVolumes(path.c_str(), 1);
      AddVolume(first);
      break;
    case VESK_MV_ALZ:
    case VESK_MV_RAR_OLD:
      AddVolume(first);
      AppendVolumes(path.c_str(), 0);
      break;
    case VESK_MV_ARJ:
      AddVolume(first);
      AppendVolumes(path.c_str(), 1);
      break;
    default:
      ok = FALSE;
      break;
  }
  path_ = path;
  first->Release();
  // Puts the set at its first data byte, which also places the first volume's stream at that byte.
  if (ok) Seek(0, 0);
  return ok && !volumes_.empty();
}

BOOL CVeskMultiInFileStream::AppendVolumes(const wchar_t* name, int firstNumber) {
  if (!name) return FALSE;
  std::wstring base = name;
  size_t len = base.size();
  // A name of four characters or fewer cannot hold a base name plus a dot and a three-letter
  // extension.
  if (len <= 4) return FALSE;
  size_t e = len - 3;  // first character of a 3-letter extension
  wchar_t c = base[e];
  if (type_ == VESK_MV_RAR_OLD) {
    // A first extension letter of e (as in .exe) becomes r, so the parts are looked for as .r00,
    // .r01, ....
    if (c == L'e') c = L'r';
    else if (c == L'E') c = L'R';
  }
  size_t before = volumes_.size();
  // x.part1.rar, x.part01.rar, x.part001.rar: the number before the extension keeps its digit
  // count (part09 goes on as part10, part099 as part100).
  std::wstring numberPrefix;
  int numberWidth = 0;
  if (type_ == VESK_MV_RAR_NEW) {
    // Skips the four characters of ".rar": in x.part09.rar the digits "09" give width 2 and prefix
    // "x.part", so n = 2 gives x.part02.rar.
    size_t digitsEnd = len - 4;
    size_t digitsStart = digitsEnd;
    while (digitsStart > 0 && iswdigit(base[digitsStart - 1])) digitsStart--;
    numberPrefix = base.substr(0, digitsStart);
    numberWidth = static_cast<int>(digitsEnd - digitsStart);
  }
  wchar_t tail[32];
  // The search stops at the first name that is missing, a folder, or fails to open, so a gap in
  // the numbering ends the set.
  for (int n = firstNumber; n < 1000000; n++) {
    std::wstring candidate;
    switch (type_) {
      case VESK_MV_NUMBERED:
        swprintf(tail, 32, L"%03d", n);
        // x.001 goes on as x.002, x.003, ....
        candidate = base.substr(0, e) + tail;
        break;
      case VESK_MV_ZIP:
      case VESK_MV_RAR_OLD:
      case VESK_MV_ARJ:
        swprintf(tail, 32, L"%lc%02d", c, n);
        // x.zip with a first number of 1 gives x.z01, x.z02, ....
        candidate = base.substr(0, e) + tail;
        break;
      case VESK_MV_ALZ:
        // The letter climbs every hundred parts: from x.alz, n = 0 gives x.a00 and n = 100 gives
        // x.b00.
        swprintf(tail, 32, L"%lc%02d", static_cast<wchar_t>(c + n / 100), n % 100);
        candidate = base.substr(0, e) + tail;
        break;
      case VESK_MV_EGG:
        swprintf(tail, 32, L"%d.egg", n);
        // Removes the one character before .egg as well, so x.vol1.egg goes on as x.vol2.egg.
        candidate = base.substr(0, len - 5) + tail;
        break;
      case VESK_MV_RAR_NEW:
        if (numberWidth > 0) {
          swprintf(tail, 32, L"%0*d.rar", numberWidth, n);
          candidate = numberPrefix + tail;
        } else {
          swprintf(tail, 32, L"%d.rar", n);
          candidate = base.substr(0, len - 5) + tail;
        }
        break;
      default:
        return FALSE;
    }
    DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) break;
    auto* volume = new (std::nothrow) CVeskInFileStreamWin();
    if (!volume) break;
    // The local reference keeps the volume alive while it opens; AddVolume takes its own, and the
    // local one is then dropped.
    volume->AddRef();
    if (!volume->Open(candidate.c_str())) {
      volume->Release();
      break;
    }
    AddVolume(volume);
    volume->Release();
  }
  if (volumes_.empty()) return FALSE;
  if (type_ == VESK_MV_ALZ && volumes_.size() > before) {
    // The last ALZ volume's closing 16 bytes are data.
    totalSize_ += volumes_.back().tailSkip;
    volumes_.back().tailSkip = 0;
  }
  // A path already set by OpenSet is kept.
  if (path_.empty()) path_ = name;
  return TRUE;
}

BOOL CVeskMultiInFileStream::Open(const wchar_t* path) {
  // Close resets type_, so the type chosen beforehand is saved and restored; this kind of open
  // searches from number 0.
  VeskMultiVolumeType type = type_;
  Close();
  type_ = type;
  return AppendVolumes(path, 0);
}

BOOL CVeskMultiInFileStream::OpenA(const char* path) {
  std::wstring wide = AnsiToWide(path);
  return !wide.empty() && Open(wide.c_str());
}

void CVeskMultiInFileStream::SetStreamFilter(IVeskStreamFilter* filter) {
  filter_ = filter;
  for (Volume& v : volumes_) v.stream->SetStreamFilter(filter);
}

template <typename Op>
BOOL CVeskMultiInFileStream::Walk(int64_t length, int64_t* done, Op op) {
  if (done) *done = 0;
  if (length == 0) return TRUE;
  // Past the last volume current_ is -1, so any further request fails.
  if (length < 0 || current_ < 0 || current_ >= static_cast<int>(volumes_.size())) return FALSE;
  int64_t total = 0;
  while (true) {
    Volume& v = volumes_[current_];
    int64_t piece = std::min(length - total, v.DataLength() - volumePos_);
    if (piece <= 0) return FALSE;
    if (!op(v.stream, total, piece)) {
      atEnd_ = TRUE;
      return FALSE;
    }
    total += piece;
    position_ += piece;
    volumePos_ += piece;
    if (done) *done = total;
    if (volumePos_ >= v.DataLength()) {
      // The finished volume's read-ahead is given up, and its file pointer goes back to its
      // logical position.
      v.stream->ReleaseBuffer();
      current_++;
      volumePos_ = 0;
      // Running off the last volume succeeds only if every requested byte was already taken.
      if (current_ >= static_cast<int>(volumes_.size())) {
        current_ = -1;
        atEnd_ = TRUE;
        return total == length;
      }
      volumes_[current_].stream->Seek(volumes_[current_].headSkip, 0);
      // Recorded for VolumeChanged, which reports the switch once.
      changed_ = TRUE;
    }
    if (total == length) return TRUE;
  }
}

BOOL CVeskMultiInFileStream::Read(void* buffer, int64_t length, int64_t* done) {
  BYTE* out = static_cast<BYTE*>(buffer);
  return Walk(length, done, [out](IVeskInStream* s, int64_t at, int64_t n) {
    // Each piece must be read whole; a short volume fails the request and marks the end.
    return s->ReadExact(out + at, n) != 0;
  });
}

BOOL CVeskMultiInFileStream::ReadExact(void* buffer, int64_t length) {
  int64_t done = 0;
  return Read(buffer, length, &done) && done == length;
}

BOOL CVeskMultiInFileStream::Write(const void* buffer, int64_t length, int64_t* done) {
  if (!writable_) return FALSE;
  const BYTE* in = static_cast<const BYTE*>(buffer);
  return Walk(length, done, [in](IVeskInStream* s, int64_t at, int64_t n) {
    int64_t wrote = 0;
    return s->Write(in + at, n, &wrote) && wrote == n;
  });
}

BOOL CVeskMultiInFileStream::ReopenForWrite() {
  for (Volume& v : volumes_) {
    // A volume that cannot be reopened closes the whole set.
    if (!v.stream->ReopenForWrite()) {
      Close();
      return FALSE;
    }
  }
  writable_ = TRUE;
  return TRUE;
}

int64_t CVeskMultiInFileStream::Seek(int64_t offset, int origin) {
  int64_t target;
  if (origin == 0) target = offset;
  else if (origin == 1) {
    if (__builtin_add_overflow(position_, offset, &target)) return -1;
  } else {
    return 0;  // from the end is not supported
  }
  atEnd_ = FALSE;
  if (target < 0) return -1;
  int64_t start = 0;
  for (size_t i = 0; i < volumes_.size(); i++) {
    int64_t length = volumes_[i].DataLength();
    // The target falls in this volume: with data lengths 100 and 50 and a head skip of 8 on the
    // second, target 120 gives volume 1, volumePos_ 20 and an inner seek to 28.
    if (target < start + length) {
      current_ = static_cast<int>(i);
      volumePos_ = target - start;
      position_ = target;
      if (volumes_[i].stream->Seek(volumes_[i].headSkip + volumePos_, 0) < 0) return -1;
      return position_;
    }
    start += length;
  }
  atEnd_ = TRUE;
  current_ = -1;
  position_ = target;
  // Exactly the end of the data is a valid place; anything beyond it returns -1 but is still
  // stored in position_.
  return target == totalSize_ ? target : -1;
}

BOOL CVeskMultiInFileStream::VolumeChanged() {
  BOOL was = changed_;
  changed_ = FALSE;
  return was;
}

const wchar_t* CVeskMultiInFileStream::GetCurrentVolumePath() {
  if (current_ >= 0 && current_ < static_cast<int>(volumes_.size()))
    return volumes_[current_].stream->GetPath();
  // Once past the end, the last volume is reported.
  if (atEnd_ && !volumes_.empty()) return volumes_.back().stream->GetPath();
  return nullptr;
}

int64_t CVeskMultiInFileStream::GetVolumeStartOffset(int n) {
  // Sums raw file sizes, skips included, not data lengths; an index out of range or not above 0
  // gives 0.
  if (n <= 0 || n >= static_cast<int>(volumes_.size())) return 0;
  int64_t sum = 0;
  for (int i = 0; i < n; i++) sum += volumes_[i].size;
  return sum;
}

IVeskInStream* CVeskMultiInFileStream::GetVolume(int n) {
  if (n < 0 || n >= static_cast<int>(volumes_.size())) return nullptr;
  return volumes_[n].stream;
}

// ---------------------------------------------------------------------------------------------
// Memory stream

CVeskInMemStream::CVeskInMemStream(const void* data, uint32_t size, bool owned)
    : data_(static_cast<const BYTE*>(data)), size_(data ? size : 0), notOwned_(!owned) {}

CVeskInMemStream::~CVeskInMemStream() { Close(); }

HRESULT CVeskInMemStream::QueryInterface(REFIID iid, void** out) {
  return QueryOneInterface<IVeskInStream>(this, IID_IVeskInStream, iid, out);
}

BOOL CVeskInMemStream::Close() {
  // Owned data is freed with free, so an owned block must come from malloc.
  if (data_ && !notOwned_) free(const_cast<BYTE*>(data_));
  data_ = nullptr;
  size_ = position_ = 0;
  return TRUE;
}

BOOL CVeskInMemStream::ReadExact(void* buffer, int64_t length) {
  // All or nothing: a request past the end reads nothing and fails.
  if (length < 0 || length > static_cast<int64_t>(size_) - position_) return FALSE;
  if (length == 0) return TRUE;
  memcpy(buffer, data_ + position_, static_cast<size_t>(length));
  if (filter_) filter_->Filter(static_cast<BYTE*>(buffer), static_cast<size_t>(length));
  position_ += static_cast<uint32_t>(length);
  return TRUE;
}

BOOL CVeskInMemStream::Read(void* buffer, int64_t length, int64_t* done) {
  if (done) *done = 0;
  if (length < 0) return FALSE;
  // Reading at or past the end succeeds with 0 bytes.
  int64_t n = std::min<int64_t>(length, size_ - position_);
  if (n > 0) {
    memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    if (filter_) filter_->Filter(static_cast<BYTE*>(buffer), static_cast<size_t>(n));
    position_ += static_cast<uint32_t>(n);
  }
  if (done) *done = n;
  return TRUE;
}

int64_t CVeskInMemStream::Seek(int64_t offset, int origin) {
  // An empty block answers 0 to any seek.
  if (size_ == 0) return 0;
  int64_t target;
  if (origin == 0) target = offset;
  else if (origin == 1) target = static_cast<int64_t>(position_) + offset;
  else if (origin == 2) target = static_cast<int64_t>(size_) - offset;
  else return -1;
  // A position before the block is refused rather than taken.
  if (target < 0) return -1;
  // Beyond the end, the position is clamped to the end and the call reports -1.
  if (target > static_cast<int64_t>(size_)) {
    position_ = size_;
    return -1;
  }
  position_ = static_cast<uint32_t>(target);
  return position_;
}

// ---------------------------------------------------------------------------------------------
// Volume set recognition

VeskMultiVolumeType VolumeSetType(const wchar_t* path, IVeskInStream* stream) {
  const wchar_t* ext = PathExtension(path);
  if (!ext || !stream) return VESK_MV_NONE;
  BYTE h[22] = {}, t[22] = {};
  // A file shorter than 22 bytes fails one of these reads and is not taken for a set.
  if (stream->Seek(0, 0) != 0 || !stream->ReadExact(h, 22)) return VESK_MV_NONE;
  // Seek(22, 2) lands 22 bytes before the end, so t holds the last 22 bytes.
  if (stream->Seek(22, 2) < 0 || !stream->ReadExact(t, 22)) return VESK_MV_NONE;
  auto le32 = [](const BYTE* p) {
    return static_cast<uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  };
  // A .001 name alone marks a numbered set; the content is not checked.
  if (ExtensionIs(ext, L".001")) return VESK_MV_NUMBERED;
  if (ExtensionIs(ext, L".zip")) {
    // A .zip that begins with either of these signatures is not treated as part of a set.
    if (memcmp(h, "PK\3\4", 4) == 0 || memcmp(h, "PK00", 4) == 0) return VESK_MV_NONE;
    // A ZIP end record with no comment fills the last 22 bytes; otherwise FindEndOfCentralDir
    // searches for it.
    if (memcmp(t, "PK\5\6", 4) == 0 || FindEndOfCentralDir(stream)) return VESK_MV_ZIP;
    return VESK_MV_NONE;
  }
  if (ExtensionIs(ext, L".alz")) {
    // t + 18 is the last four bytes of the file.
    return memcmp(h, "ALZ\1", 4) == 0 && memcmp(t + 18, "CLZ\3", 4) == 0 ? VESK_MV_ALZ : VESK_MV_NONE;
  }
  if (ExtensionIs(ext, L".egg"))
    return memcmp(h, "EGGA", 4) == 0 && le32(h + 14) == kEggSplitMarker ? VESK_MV_EGG : VESK_MV_NONE;
  if (ExtensionIs(ext, L".rar")) {
    if (memcmp(h, "Rar!\x1A\x07\x00", 7) != 0) return VESK_MV_NONE;
    // The low bit of byte 11 picks between the numbered-part naming and the .r00 naming.
    return (h[11] & 1) ? VESK_MV_RAR_NEW : VESK_MV_RAR_OLD;
  }
  if (ExtensionIs(ext, L".arj"))
    return h[0] == 0x60 && h[1] == 0xEA && (h[8] & 0x04) ? VESK_MV_ARJ : VESK_MV_NONE;
  if (!ExtensionIs(ext, L".exe")) return VESK_MV_NONE;
  if (EndsWithNoCase(path, L".part1.exe")) return VESK_MV_RAR_NEW;
  // An overlay offset below 100, or at or past the end of the file, is rejected.
  int64_t image = FindOverlayOffset(stream);
  if (image < 100 || image >= stream->GetSize()) return VESK_MV_NONE;
  if (stream->Seek(image, 0) != image || !stream->ReadExact(h, 22)) return VESK_MV_NONE;
  if (memcmp(h, "Rar!\x1A\x07\x00", 7) == 0) return (h[11] & 1) ? VESK_MV_RAR_NEW : VESK_MV_RAR_OLD;
  if (memcmp(h, "EGGA", 4) == 0 && le32(h + 14) == kEggSplitMarker) return VESK_MV_EGG;
  return VESK_MV_NONE;
}

IVeskInStream* CreateInputStream(const wchar_t* path, const char* pathA) {
  if (!path) return nullptr;
  auto* file = new (std::nothrow) CVeskInFileStreamWin();
  if (!file) return nullptr;
  file->AddRef();
  // When the narrow path is given, it is the one opened; the wide path is still used to detect the
  // volume set.
  if (!(pathA ? file->OpenA(pathA) : file->Open(path))) {
    file->Release();
    return nullptr;
  }
  VeskMultiVolumeType type = VolumeSetType(path, file);
  // Detection moved the read position, so the stream goes back to the start before it is returned
  // or used.
  file->Seek(0, 0);
  if (type == VESK_MV_NONE) return file;
  auto* set = new (std::nothrow) CVeskMultiInFileStream();
  if (!set) {
    file->Release();
    return nullptr;
  }
  set->AddRef();
  BOOL ok = set->OpenSet(file, type);
  // The set took its own reference to the file in AddVolume, so the local one is dropped whether
  // or not the open worked.
  file->Release();
  if (!ok) {
    set->Release();
    return nullptr;
  }
  // The caller receives the set's one remaining reference.
  return set;
}
