/*
 * Keeps a secret as a NUL-terminated heap wide string, and builds a UTF-8 copy only when Narrow
 * asks for it. That copy is kept until the wide text changes. Each path that replaces or drops the
 * text (Clear, Assign, Room, Seal, the moves) wipes the old bytes before freeing them. Temporary
 * strings used during conversion are wiped as well. A caller can hand in text directly, or take a
 * zeroed buffer from Room, fill it, and then call Seal to fix the length.
 */
#include "winplat/secret.h"

#include <string.h>
#include <wchar.h>

#include <new>
#include <string>

#include "winplat/text.h"

namespace winplat {

// explicit_bzero keeps the zeroing from being dropped as a dead store just before the memory is
// freed. A null pointer or a zero size does nothing.
void WipeMemory(void* data, size_t bytes) {
  if (data && bytes) explicit_bzero(data, bytes);
}

namespace {

// A wide or narrow string about to be dropped: its characters go first.
template <typename S>
void WipeString(S& text) {
  WipeMemory(text.data(), text.size() * sizeof(typename S::value_type));
  text.clear();
}

}  // namespace

CSecret::CSecret(CSecret&& other) noexcept
    : wide_(other.wide_), wideLength_(other.wideLength_), wideRoom_(other.wideRoom_), narrow_(other.narrow_),
      narrowBytes_(other.narrowBytes_) {
  // The source is left empty, so its own Clear or destructor has nothing to wipe or free a second
  // time.
  other.wide_ = nullptr;
  other.wideLength_ = 0;
  other.wideRoom_ = 0;
  other.narrow_ = nullptr;
  other.narrowBytes_ = 0;
}

CSecret& CSecret::operator=(CSecret&& other) noexcept {
  if (this != &other) {
    // This object's buffers are wiped and freed before it takes over the other's pointers.
    Clear();
    wide_ = other.wide_;
    wideLength_ = other.wideLength_;
    wideRoom_ = other.wideRoom_;
    narrow_ = other.narrow_;
    narrowBytes_ = other.narrowBytes_;
    other.wide_ = nullptr;
    other.wideLength_ = 0;
    other.wideRoom_ = 0;
    other.narrow_ = nullptr;
    other.narrowBytes_ = 0;
  }
  return *this;
}

void CSecret::Assign(std::wstring_view wide) {
  Clear();
  if (wide.empty()) return;
  // wideRoom_ counts the terminator: "abc" gets a 4-character buffer with wideLength_ 3.
  wide_ = new wchar_t[wide.size() + 1];
  wide.copy(wide_, wide.size());
  wide_[wide.size()] = L'\0';
  wideLength_ = wide.size();
  wideRoom_ = wide.size() + 1;
}

wchar_t* CSecret::Room(size_t room) {
  Clear();
  // A zero request still allocates one character, so Seal always has a slot for the terminator.
  if (room == 0) room = 1;
  wide_ = new wchar_t[room]();
  wideRoom_ = room;
  return wide_;
}

void CSecret::Seal() {
  if (!wide_) return;
  // A terminator is forced into the last slot in case the caller filled the whole buffer, and the
  // length is then measured to the first NUL. The cached UTF-8 copy no longer matches, so it is
  // wiped and dropped.
  wide_[wideRoom_ - 1] = L'\0';
  wideLength_ = wcslen(wide_);
  if (narrow_) {
    WipeMemory(narrow_, narrowBytes_ + 1);
    delete[] narrow_;
    narrow_ = nullptr;
    narrowBytes_ = 0;
  }
}

void CSecret::AssignNarrow(std::string_view narrow, UINT codePage) {
  std::wstring wide;
  wide.reserve(narrow.size() + 1);
  // 65001 is the UTF-8 code page. A failed conversion from any other code page leaves the secret
  // empty.
  if (codePage == 65001)
    wide = Utf8ToWide(narrow);
  else if (!CodePageToWide(codePage, narrow, &wide))
    wide.clear();
  Assign(wide);
  WipeString(wide);
}

void CSecret::TakeNarrow(char* narrow, size_t bytes, UINT codePage) {
  if (!narrow) {
    Clear();
    return;
  }
  AssignNarrow(std::string_view(narrow, bytes), codePage);
  // After conversion the caller's buffer is wiped but not freed.
  WipeMemory(narrow, bytes);
}

void CSecret::Clear() {
  if (wide_) {
    WipeMemory(wide_, wideRoom_ * sizeof(wchar_t));
    delete[] wide_;
  }
  if (narrow_) {
    WipeMemory(narrow_, narrowBytes_ + 1);
    delete[] narrow_;
  }
  wide_ = nullptr;
  wideLength_ = 0;
  wideRoom_ = 0;
  narrow_ = nullptr;
  narrowBytes_ = 0;
}

const char* CSecret::Narrow() const {
  if (!wide_) return "";
  if (!narrow_) {
    // The conversion runs once. Later calls return the same pointer until the wide text changes.
    std::string utf8 = WideToUtf8(std::wstring_view(wide_, wideLength_));
    narrow_ = new char[utf8.size() + 1];
    utf8.copy(narrow_, utf8.size());
    narrow_[utf8.size()] = '\0';
    narrowBytes_ = utf8.size();
    WipeString(utf8);
  }
  return narrow_;
}

bool CSecret::CopyTo(wchar_t* buffer, size_t room) const {
  if (!buffer || room == 0) return false;
  // Example: room 4 with wideLength_ 6 copies 3 characters plus a NUL and returns false to report
  // the truncation.
  const size_t n = wideLength_ < room ? wideLength_ : room - 1;
  if (n) wmemcpy(buffer, wide_, n);
  buffer[n] = L'\0';
  return n == wideLength_;
}

}  // namespace winplat
