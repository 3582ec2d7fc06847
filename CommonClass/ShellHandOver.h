// The shell hand-over block: a command kind and a list of "source|target" entries that the
// context-menu library writes into a named mapping for the archiver, which takes it in shell
// mode and sets a named event to release the writer. One class holds both sides.
//
// Block layout, little-endian, at offset 0 of the mapping:
//   u32 kind (1 to 15), u32 L (bytes of the list), L bytes of list: UTF-16LE entries, each
//   ended by one NUL, and one more NUL after the last entry.
// The event and the mapping are the platform's named objects: per user (mode 0600, the uid in
// the name), gone with their last holder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winplat.h"

extern const wchar_t kHandOverEventName[];
extern const wchar_t kHandOverMappingName[];

// Byte offsets of the block's header.
inline constexpr uint32_t kHandOverKindOffset = 0;
inline constexpr uint32_t kHandOverLengthOffset = 4;
inline constexpr uint32_t kHandOverHeaderBytes = 8;
inline constexpr int kHandOverFirstKind = 1;
inline constexpr int kHandOverLastKind = 15;

// The writer's objects from Create to Close.
struct HandOverPair {
  HANDLE event = nullptr;
  HANDLE mapping = nullptr;
};

class CShellHandOver {
 public:
  CShellHandOver() = default;
  virtual ~CShellHandOver() = default;
  CShellHandOver(const CShellHandOver&) = delete;
  CShellHandOver& operator=(const CShellHandOver&) = delete;

  // Writer side.
  int SetKind(int kind);
  // Null source or target counts as empty; 0 when both are null or memory runs out.
  int Append(const wchar_t* source, const wchar_t* target);
  // Creates the event exclusively (an existing one means another hand-over is in progress)
  // and the mapping holding the block. Null on any failure.
  HandOverPair* Create();
  static DWORD Wait(HandOverPair* pair, DWORD milliseconds);
  static void Close(HandOverPair* pair);

  // Reader side. 1 when a block was taken; the writer is released whenever the event exists.
  int Receive();
  int ReadMapping(HANDLE mapping);
  int GetKind() const { return kind_; }
  uint32_t GetCount() const { return static_cast<uint32_t>(entries_.size()); }
  // The part after the first '|' / before it; null beyond the list or without a '|'.
  // GetName's pointer stays valid until the next GetName.
  const wchar_t* GetValue(uint32_t index) const;
  const wchar_t* GetName(uint32_t index);
  void FreeData();

  // The list's bytes as they go into the mapping.
  const std::string& ListBytes() const { return list_; }

 private:
  void SplitEntries();

  int kind_ = 0;
  std::string list_;                  // UTF-16LE bytes, L of them
  std::vector<std::wstring> entries_;  // the list decoded, one string per entry
  std::wstring name_;
};
