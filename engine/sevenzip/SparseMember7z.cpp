#include "SparseMember7z.h"

#include <cstring>
#include <cwchar>

#include "EngineStreams.h"

namespace sevenzip {

namespace {

constexpr UINT64 kBlock = 512;
// A 1.0 map longer than this is refused rather than held in memory.
constexpr size_t kMaxMapText = 64u << 20;

bool ParseNumber(std::wstring_view text, UINT64* out) {
  if (text.empty() || text.size() > 20) return false;
  UINT64 value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    const UINT64 digit = static_cast<UINT64>(c - L'0');
    if (value > (~UINT64{0} - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

// Each stretch after the one before it and inside the file.
bool MapFits(const std::vector<std::pair<UINT64, UINT64>>& map, UINT64 realSize) {
  UINT64 end = 0;
  for (const auto& [offset, length] : map) {
    if (offset < end || offset > realSize || length > realSize - offset) return false;
    end = offset + length;
  }
  return true;
}

}  // namespace

bool ReadPaxSparseMember(const wchar_t* comment, CPaxSparseMember* out) {
  if (!comment || !out) return false;
  *out = CPaxSparseMember{};
  std::wstring_view text(comment);
  bool sparse = false, sized = false, counted = false, major = false, minor = false;
  UINT64 count = 0, majorValue = 0, minorValue = 0, pendingOffset = 0;
  bool offsetPending = false;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(L'\n', at);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring_view line = text.substr(at, end - at);
    at = end + 1;
    constexpr std::wstring_view kPrefix = L"GNU.sparse.";
    if (line.substr(0, kPrefix.size()) != kPrefix) continue;
    sparse = true;
    const size_t equals = line.find(L'=');
    if (equals == std::wstring_view::npos) return false;
    const std::wstring_view key = line.substr(kPrefix.size(), equals - kPrefix.size());
    const std::wstring_view value = line.substr(equals + 1);
    UINT64 number = 0;
    if (key == L"name") {
      out->name = std::wstring(value);
    } else if (key == L"size" || key == L"realsize") {
      if (!ParseNumber(value, &out->realSize)) return false;
      sized = true;
    } else if (key == L"numblocks") {
      if (!ParseNumber(value, &count)) return false;
      counted = true;
    } else if (key == L"major") {
      if (!ParseNumber(value, &majorValue)) return false;
      major = true;
    } else if (key == L"minor") {
      if (!ParseNumber(value, &minorValue)) return false;
      minor = true;
    } else if (key == L"offset") {  // 0.0: one record per number, in pairs
      if (offsetPending || !ParseNumber(value, &pendingOffset)) return false;
      offsetPending = true;
    } else if (key == L"numbytes") {
      if (!offsetPending || !ParseNumber(value, &number)) return false;
      out->map.emplace_back(pendingOffset, number);
      offsetPending = false;
    } else if (key == L"map") {  // 0.1: every number in one record
      std::vector<UINT64> numbers;
      for (size_t from = 0; from <= value.size();) {
        size_t comma = value.find(L',', from);
        if (comma == std::wstring_view::npos) comma = value.size();
        if (!ParseNumber(value.substr(from, comma - from), &number)) return false;
        numbers.push_back(number);
        from = comma + 1;
      }
      if (numbers.size() % 2) return false;
      for (size_t i = 0; i < numbers.size(); i += 2) out->map.emplace_back(numbers[i], numbers[i + 1]);
    }
  }
  if (!sparse || !sized || offsetPending) return false;
  if (major || minor) {
    // Only 1.0 carries a version; its map is in the data.
    if (!major || !minor || majorValue != 1 || minorValue != 0 || !out->map.empty()) return false;
    out->mapInData = true;
    return true;
  }
  if (counted && count != out->map.size()) return false;
  return MapFits(out->map, out->realSize);
}

CSparseExpandStream::CSparseExpandStream(CEngineOutStream* out, CPaxSparseMember member, UINT64 storedSize)
    : out_(out), member_(std::move(member)), storedSize_(storedSize), mapRead_(!member_.mapInData) {
  if (out_) out_->AddRef();
}

CSparseExpandStream::~CSparseExpandStream() {
  if (out_) out_->Release();
}

HRESULT CSparseExpandStream::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_ISequentialOutStream) return E_NOINTERFACE;
  *object = static_cast<ISequentialOutStream*>(this);
  AddRef();
  return S_OK;
}

ULONG CSparseExpandStream::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

bool CSparseExpandStream::TakeMapText(const BYTE*& data, UINT32& size) {
  while (size && !mapRead_) {
    // A block at a time: the map ends at a block's end, the data starts at the next one.
    const size_t room = kBlock - mapText_.size() % kBlock;
    const size_t take = size < room ? size : room;
    if (mapText_.size() + take > kMaxMapText || mapText_.size() + take > storedSize_) return false;
    mapText_.append(reinterpret_cast<const char*>(data), take);
    data += take;
    size -= static_cast<UINT32>(take);
    if (mapText_.size() % kBlock) continue;
    std::vector<UINT64> numbers;
    size_t from = 0;
    UINT64 wanted = 1;
    while (numbers.size() < wanted) {
      const size_t end = mapText_.find('\n', from);
      if (end == std::string::npos) break;
      if (mapText_[from] == '#') {
        // A comment line (some writers head the map with one naming its form).
        from = end + 1;
        continue;
      }
      UINT64 number = 0;
      std::wstring digits(mapText_.begin() + static_cast<std::ptrdiff_t>(from),
                          mapText_.begin() + static_cast<std::ptrdiff_t>(end));
      if (!ParseNumber(digits, &number)) return false;
      numbers.push_back(number);
      if (numbers.size() == 1) {
        // Each pair takes four characters at least.
        if (number > kMaxMapText / 4) return false;
        wanted = 1 + 2 * number;
      }
      from = end + 1;
    }
    if (numbers.size() < wanted) continue;
    for (size_t i = 1; i < numbers.size(); i += 2) member_.map.emplace_back(numbers[i], numbers[i + 1]);
    if (!MapFits(member_.map, member_.realSize)) return false;
    mapRead_ = true;
  }
  return true;
}

HRESULT CSparseExpandStream::Write(const void* data, UINT32 size, UINT32* processed) {
  if (processed) *processed = 0;
  if (!data && size) return E_INVALIDARG;
  const UINT32 given = size;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  if (!failed_ && !TakeMapText(bytes, size)) failed_ = true;
  while (size && !failed_) {
    while (stretch_ < member_.map.size() && written_ == member_.map[stretch_].second) {
      stretch_++;
      written_ = 0;
    }
    if (stretch_ >= member_.map.size()) {
      // More data than the map places.
      failed_ = true;
      break;
    }
    const auto& [offset, length] = member_.map[stretch_];
    const UINT64 left = length - written_;
    UINT32 part = left < size ? static_cast<UINT32>(left) : size;
    if (!out_) {
      // A test: the data is only counted against the map.
      bytes += part;
      size -= part;
      written_ += part;
      continue;
    }
    HRESULT hr = out_->Seek(static_cast<INT64>(offset + written_), kSeek7zSet, nullptr);
    if (hr != S_OK) return hr;
    while (part) {
      UINT32 done = 0;
      hr = out_->Write(bytes, part, &done);
      if (hr != S_OK) return hr;
      if (done == 0) return E_FAIL;
      bytes += done;
      size -= done;
      part -= done;
      written_ += done;
    }
  }
  // What the map cannot place is taken all the same: the item fails at its end.
  if (processed) *processed = given;
  return S_OK;
}

bool CSparseExpandStream::Finish() {
  if (failed_ || !mapRead_) return false;
  while (stretch_ < member_.map.size() && written_ == member_.map[stretch_].second) {
    stretch_++;
    written_ = 0;
  }
  if (stretch_ != member_.map.size()) return false;
  return !out_ || out_->SetSize(member_.realSize) == S_OK;
}

}  // namespace sevenzip
