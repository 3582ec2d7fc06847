// A secret (a password) held once: its wide form and its narrow form, wiped when it goes.
// Move-only, so that a password is never copied by accident; each form is allocated once,
// to its exact size, and never reallocated (a grown buffer would leave the old bytes behind).
#pragma once

#include <cstddef>
#include <string_view>

#include "winplat/types.h"

namespace winplat {

// Overwrites memory in a way the compiler may not drop. The one wipe routine of the system.
void WipeMemory(void* data, size_t bytes);

class CSecret {
 public:
  CSecret() = default;
  explicit CSecret(std::wstring_view wide) { Assign(wide); }
  CSecret(const CSecret&) = delete;
  CSecret& operator=(const CSecret&) = delete;
  CSecret(CSecret&& other) noexcept;
  CSecret& operator=(CSecret&& other) noexcept;
  ~CSecret() { Clear(); }

  // Takes a copy of the text; the caller wipes its own.
  void Assign(std::wstring_view wide);
  // Narrow text in a code page (UTF-8 by default), as typed on a console or read from a file.
  void AssignNarrow(std::string_view narrow, UINT codePage = 65001);
  // Takes the bytes and wipes the source in place (an argument vector, a console line).
  void TakeNarrow(char* narrow, size_t bytes, UINT codePage = 65001);
  void Clear();

  // A zeroed room of `room` characters (the last one stays NUL) for a caller that answers into a
  // buffer, as a password question does; Seal() then takes the text's length. The whole room
  // is wiped with the rest.
  wchar_t* Room(size_t room);
  void Seal();

  bool Empty() const { return wideLength_ == 0; }
  // Never null: an empty secret answers "".
  const wchar_t* Wide() const { return wide_ ? wide_ : L""; }
  size_t WideLength() const { return wideLength_; }
  // The UTF-8 form, made on first use and wiped with the rest.
  const char* Narrow() const;
  // Copies the wide form into a caller's buffer of room characters (cut to fit, always ended);
  // false when it did not fit whole.
  bool CopyTo(wchar_t* buffer, size_t room) const;

 private:
  wchar_t* wide_ = nullptr;
  size_t wideLength_ = 0;
  size_t wideRoom_ = 0;  // characters allocated, terminator included
  mutable char* narrow_ = nullptr;
  mutable size_t narrowBytes_ = 0;
};

}  // namespace winplat
