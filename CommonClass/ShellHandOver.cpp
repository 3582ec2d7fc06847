#include "ShellHandOver.h"

#include <cstring>
#include <new>

const wchar_t kHandOverEventName[] = L"01136FF5-B911-4db9-A3C9-0D173AABE3D3";
const wchar_t kHandOverMappingName[] = L"44F20FCF-9BB3-483B-8E01-19580A6C91AB";

namespace {

bool ValidKind(int kind) { return kind >= kHandOverFirstKind && kind <= kHandOverLastKind; }

uint32_t ReadU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

void WriteU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

int CShellHandOver::SetKind(int kind) {
  if (!ValidKind(kind)) return 0;
  kind_ = kind;
  return 1;
}

int CShellHandOver::Append(const wchar_t* source, const wchar_t* target) {
  if (!source && !target) return 0;
  try {
    std::wstring entry = source ? source : L"";
    entry += L'|';
    entry += target ? target : L"";
    std::string bytes = list_.empty() ? std::string() : list_.substr(0, list_.size() - 2);
    bytes += winplat::WideToUtf16Le(entry);
    bytes.append(4, '\0');  // the entry's NUL and the list's final NUL
    list_ = std::move(bytes);
    entries_.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

HandOverPair* CShellHandOver::Create() {
  if (!ValidKind(kind_)) return nullptr;
  if (list_.size() > 0xFFFFFFFFu - kHandOverHeaderBytes) return nullptr;
  const DWORD blockBytes = static_cast<DWORD>(list_.size()) + kHandOverHeaderBytes;

  // Created exclusively in one step: finding the event means another hand-over is running.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kHandOverEventName);
  if (!event) return nullptr;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(event);
    return nullptr;
  }
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, blockBytes,
                                      kHandOverMappingName);
  // A mapping left by someone else has its own size and contents: not ours to fill.
  if (mapping && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mapping);
    mapping = nullptr;
  }
  uint8_t* view = mapping ? static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, blockBytes)) : nullptr;
  HandOverPair* pair = view ? new (std::nothrow) HandOverPair{event, mapping} : nullptr;
  if (!pair) {
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
    CloseHandle(event);
    return nullptr;
  }
  WriteU32(view + kHandOverKindOffset, static_cast<uint32_t>(kind_));
  WriteU32(view + kHandOverLengthOffset, static_cast<uint32_t>(list_.size()));
  if (!list_.empty()) std::memcpy(view + kHandOverHeaderBytes, list_.data(), list_.size());
  UnmapViewOfFile(view);
  return pair;
}

DWORD CShellHandOver::Wait(HandOverPair* pair, DWORD milliseconds) {
  if (!pair || !pair->event) return WAIT_FAILED;
  return WaitForSingleObject(pair->event, milliseconds);
}

void CShellHandOver::Close(HandOverPair* pair) {
  if (!pair) return;
  if (pair->mapping) CloseHandle(pair->mapping);
  if (pair->event) CloseHandle(pair->event);
  delete pair;
}

int CShellHandOver::Receive() {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kHandOverEventName);
  if (!event) return 0;
  int taken = 0;
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, kHandOverMappingName);
  if (mapping) {
    taken = ReadMapping(mapping);
    CloseHandle(mapping);
  }
  // Released whether or not the block could be read, so the writer stops waiting.
  SetEvent(event);
  CloseHandle(event);
  return taken;
}

int CShellHandOver::ReadMapping(HANDLE mapping) {
  const uint8_t* head = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kHandOverHeaderBytes));
  if (!head) return 0;
  const uint32_t kind = ReadU32(head + kHandOverKindOffset);
  const uint32_t length = ReadU32(head + kHandOverLengthOffset);
  UnmapViewOfFile(head);
  if (kind < kHandOverFirstKind || kind > kHandOverLastKind) return 0;
  if (length == 0) {
    FreeData();
    kind_ = static_cast<int>(kind);
    return 1;
  }
  // UTF-16 text comes in whole units; an odd length is not a list.
  if (length % 2 != 0) return 0;
  // The length came from another process: the view is sized in 64 bits (no wrap) and the
  // platform refuses a view larger than the object, so a lying length is refused before
  // anything is allocated for it.
  const uint64_t blockBytes = static_cast<uint64_t>(length) + kHandOverHeaderBytes;
  const uint8_t* block = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, blockBytes));
  if (!block) {
    FreeData();
    return 0;
  }
  std::string copy;
  try {
    copy.assign(reinterpret_cast<const char*>(block) + kHandOverHeaderBytes, length);
  } catch (const std::bad_alloc&) {
    UnmapViewOfFile(block);
    return 0;
  }
  UnmapViewOfFile(block);
  FreeData();
  kind_ = static_cast<int>(kind);
  try {
    list_ = std::move(copy);
    SplitEntries();
  } catch (const std::bad_alloc&) {
    FreeData();
    return 0;
  }
  return 1;
}

void CShellHandOver::SplitEntries() {
  entries_.clear();
  // Never beyond the copied length: a list without its final empty string ends there.
  const std::wstring text = winplat::Utf16LeToWide(list_.data(), list_.size() / 2);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\0', start);
    if (end == std::wstring::npos) end = text.size();
    if (end == start) break;  // the empty string that ends the list
    entries_.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

const wchar_t* CShellHandOver::GetValue(uint32_t index) const {
  if (index >= entries_.size()) return nullptr;
  const std::wstring& entry = entries_[index];
  const size_t bar = entry.find(L'|');
  if (bar == std::wstring::npos) return nullptr;
  return entry.c_str() + bar + 1;
}

const wchar_t* CShellHandOver::GetName(uint32_t index) {
  if (index >= entries_.size()) return nullptr;
  const std::wstring& entry = entries_[index];
  const size_t bar = entry.find(L'|');
  if (bar == std::wstring::npos) return nullptr;
  try {
    name_.assign(entry, 0, bar);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return name_.c_str();
}

void CShellHandOver::FreeData() {
  list_.clear();
  entries_.clear();
}
