#include "VeskUnTar.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include "Utf8Compose.h"
#include "VeskDetect.h"
#include "winplat/itempath.h"

namespace {

// Header block layout (ustar; GNU and pax use the same block).
constexpr int kBlock = 512;
constexpr int kNameOffset = 0, kNameSize = 100;
constexpr int kSizeOffset = 124, kSizeSize = 12;
constexpr int kMtimeOffset = 136, kMtimeSize = 12;
constexpr int kTypeOffset = 156;
constexpr int kLinkOffset = 157, kLinkSize = 100;
constexpr int kMagicOffset = 257;
constexpr int kPrefixOffset = 345, kPrefixSize = 155;

// Records that describe the next member rather than being one.
constexpr char kGnuLongName = 'L';
constexpr char kGnuLongLink = 'K';
constexpr char kPaxHeader = 'x';
constexpr char kPaxGlobal = 'g';
constexpr char kFolder = '5';
constexpr char kHardLink = '1';
constexpr char kSymbolicLink = '2';

// Long names and pax records are small; anything larger is damage, not a name.
constexpr int64_t kMaxMetaRecord = 1 << 20;

// Octal digits after blanks, or the base-256 form (bit 7 of the first byte set): the
// big-endian value in the field's last 8 bytes.
int64_t ReadNumber(const BYTE* field, int size) {
  if (field[0] & 0x80) {
    uint64_t v = 0;
    for (int i = size - 8; i < size; i++) v = (v << 8) | field[i];
    return static_cast<int64_t>(v);
  }
  int i = 0;
  while (i < size && field[i] == ' ') i++;
  uint64_t v = 0;
  for (; i < size && field[i] >= '0' && field[i] <= '9'; i++) {
    v = v * 8 + static_cast<uint64_t>(field[i] - '0');
    if (v > (static_cast<uint64_t>(INT64_MAX) >> 3)) return -1;  // more digits than any field holds
  }
  return static_cast<int64_t>(v);
}

std::string FieldText(const BYTE* field, int size) {
  const void* nul = memchr(field, 0, static_cast<size_t>(size));
  size_t n = nul ? static_cast<size_t>(static_cast<const BYTE*>(nul) - field) : static_cast<size_t>(size);
  return std::string(reinterpret_cast<const char*>(field), n);
}

struct PaxValues {
  std::optional<std::string> path;
  std::optional<std::string> linkPath;
  std::optional<int64_t> size;
  std::optional<int64_t> mtime;
};

// Records "<length> <key>=<value>\n"; the length counts the whole record.
void ParsePax(const std::string& data, PaxValues* pax) {
  size_t at = 0;
  while (at < data.size()) {
    size_t space = data.find(' ', at);
    if (space == std::string::npos) return;
    uint64_t length = 0;
    for (size_t i = at; i < space; i++) {
      if (data[i] < '0' || data[i] > '9' || length > data.size()) return;
      length = length * 10 + static_cast<uint64_t>(data[i] - '0');
    }
    if (length <= space - at + 1 || length > data.size() - at) return;
    std::string record = data.substr(space + 1, at + length - space - 1);
    if (!record.empty() && record.back() == '\n') record.pop_back();
    size_t eq = record.find('=');
    if (eq != std::string::npos) {
      std::string key = record.substr(0, eq), value = record.substr(eq + 1);
      auto number = [&value]() -> std::optional<int64_t> {
        int64_t v = 0;
        size_t i = value[0] == '-' ? 1 : 0;
        if (i >= value.size() || value[i] < '0' || value[i] > '9') return std::nullopt;
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; i++) {
          if (v > (INT64_MAX - 9) / 10) return std::nullopt;
          v = v * 10 + (value[i] - '0');
        }
        return value[0] == '-' ? -v : v;
      };
      if (key == "path") pax->path = value;
      else if (key == "linkpath") pax->linkPath = value;
      else if (key == "size" && !value.empty()) pax->size = number();
      else if (key == "mtime" && !value.empty()) pax->mtime = number();
    }
    at += length;
  }
}

// The path an item name stands for under any folder ('/'-separated), or empty when refused.
std::wstring ContainedPath(const std::wstring& name, bool isFolder) {
  std::wstring path;
  if (winplat::ItemToDiskPath(L"", name, L"", isFolder, 0, &path) != winplat::ItemPathVerdict::kOk) path.clear();
  return path;
}

// Whether a symbolic link's target, read from the folder the link stands in, stays inside the
// archive's folder: not absolute, and no ".." climbs above the top.
bool LinkTargetStaysInside(const std::wstring& linkPath, const std::wstring& target) {
  if (target.empty() || target[0] == L'/' || target[0] == L'\\' || (target.size() >= 2 && target[1] == L':'))
    return false;
  size_t depth = 0;
  for (wchar_t c : linkPath) depth += c == L'/';
  size_t at = 0;
  while (at <= target.size()) {
    size_t end = target.find_first_of(L"/\\", at);
    if (end == std::wstring::npos) end = target.size();
    std::wstring_view part(target.data() + at, end - at);
    if (part == L"..") {
      if (depth == 0) return false;
      depth--;
    } else if (!part.empty() && part != L".") {
      depth++;
    }
    at = end + 1;
  }
  return true;
}

}  // namespace

void CVeskUnTar::IndexLinkable() {
  try {
    for (; indexed_ < linkable_.size(); indexed_++) {
      int index = linkable_[indexed_];
      // A later member of the same path takes the name over, as on extraction.
      if (const VeskItemInfo* named = items_.At(index)) files_[ContainedPath(named->wname, false)] = index;
    }
  } catch (const std::bad_alloc&) {
    // Without the entry a later hard link to this member is refused, never emptied.
  }
}

void CVeskUnTar::ResolveLink(VeskItemInfo* item, char type, const std::wstring& target) {
  VeskError refusal = VESK_E_NOT_SUPPORTED;
  if (type == kHardLink) {
    IndexLinkable();
    auto found = files_.find(ContainedPath(target, false));
    VeskItemInfo* named = found == files_.end() ? nullptr : items_.At(found->second);
    if (named) {
      // The same data as the member it names, read again from there.
      item->dataPos = named->dataPos;
      item->packedSize = named->packedSize;
      item->unpackedSize = named->unpackedSize;
      item->crc = named->crc;
      item->method = named->method;
      return;
    }
  } else if (!item->wname || !LinkTargetStaysInside(ContainedPath(item->wname, false), target)) {
    refusal = VESK_E_NAME_REFUSED;
  }
  item->extra = new (std::nothrow) CVeskTarLinkData(refusal);
}

VeskError CVeskUnTar::ItemRefusal(const VeskItemInfo* item) {
  auto* link = dynamic_cast<const CVeskTarLinkData*>(item->extra);
  return link ? link->refusal : CVeskExtractorImpl::ItemRefusal(item);
}

BOOL CVeskUnTar::ReadHeaders() {
  BOOL result = TRUE;
  BYTE block[kBlock];
  if (!input_->ReadExact(block, kBlock)) {
    endOfInput_ = input_->IsEof();
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  std::optional<std::string> longName, longLink;
  PaxValues pax;
  for (;;) {
    if (block[0] == 0) return result;
    bool checksumOk = TarHeaderChecksumOk(block, kBlock);
    if (!checksumOk) result = FALSE;  // the listing goes on; the archive counts as broken
    char type = static_cast<char>(block[kTypeOffset]);
    int64_t size = ReadNumber(block + kSizeOffset, kSizeSize);
    int64_t headerPos = input_->Tell() - kBlock;
    int64_t dataPos = input_->Tell();
    if (size < 0 || size > INT64_MAX - dataPos - kBlock) {
      error_ = VESK_E_TRUNCATED;
      return FALSE;
    }
    int64_t dataEnd = dataPos + (size + kBlock - 1) / kBlock * kBlock;

    bool meta = checksumOk && (type == kGnuLongName || type == kGnuLongLink || type == kPaxHeader ||
                               type == kPaxGlobal);
    if (meta) {
      // A record that names or describes the next member is never an item itself.
      if (type != kPaxGlobal) {
        if (size > kMaxMetaRecord || size > input_->GetSize() - dataPos) {
          error_ = VESK_E_HEADER;
          return FALSE;
        }
        std::string data(static_cast<size_t>(size), '\0');
        if (size > 0 && !input_->ReadExact(data.data(), size)) {
          error_ = VESK_E_HEADER;
          return FALSE;
        }
        std::string text = FieldText(reinterpret_cast<const BYTE*>(data.data()), static_cast<int>(size));
        if (type == kGnuLongName) longName = text;
        else if (type == kGnuLongLink) longLink = text;
        else ParsePax(data, &pax);
      }
    } else {
      VeskItemInfo* item = NewItem();
      if (!item) {
        error_ = VESK_E_HEADER;
        return FALSE;
      }
      if (pax.size) size = *pax.size;
      if (size < 0 || size > INT64_MAX - dataPos - kBlock) {
        FreeItem(item);
        error_ = VESK_E_TRUNCATED;
        return FALSE;
      }
      dataEnd = dataPos + (size + kBlock - 1) / kBlock * kBlock;
      int64_t mtime = pax.mtime ? *pax.mtime : ReadNumber(block + kMtimeOffset, kMtimeSize);
      // pax names are UTF-8 whatever the archive's code page (composed when the caller asks).
      int paxCodePage = codePage_ == static_cast<int>(kCodePageUtf8Composed) ? codePage_ : CP_UTF8;
      if (pax.path) {
        SetItemName(item, pax.path->c_str(), paxCodePage);
      } else {
        std::string name;
        if (longName) {
          name = *longName;
        } else {
          name = FieldText(block + kNameOffset, kNameSize);
          std::string prefix = FieldText(block + kPrefixOffset, kPrefixSize);
          // Only POSIX ustar has a prefix field; GNU keeps other data at that place.
          if (memcmp(block + kMagicOffset, "ustar\0", 6) == 0 && !prefix.empty()) name = prefix + "/" + name;
        }
        SetItemName(item, name.c_str(), codePage_);
      }
      item->packedSize = static_cast<uint64_t>(size);
      item->unpackedSize = size;
      item->timeValue = mtime;
      item->fileTime = TimeValueToFileTime(mtime);
      item->attributes = type == kFolder ? FILE_ATTRIBUTE_DIRECTORY : type == kSymbolicLink ? FILE_ATTRIBUTE_REPARSE_POINT : 0;
      item->headerPos = static_cast<uint64_t>(headerPos);
      item->dataPos = static_cast<uint64_t>(dataPos);
      item->method = VESK_METHOD_STORE;
      if ((type == kHardLink && size == 0) || type == kSymbolicLink) {
        std::string link = pax.linkPath ? *pax.linkPath : longLink ? *longLink : FieldText(block + kLinkOffset, kLinkSize);
        wchar_t* wide = MultiByteToWide(link.c_str(), pax.linkPath ? paxCodePage : codePage_);
        ResolveLink(item, type, wide ? wide : L"");
        free(wide);
      }
      if (type != kFolder && type != kSymbolicLink && !item->extra && item->wname) {
        try {
          linkable_.push_back(items_.Count());
        } catch (const std::bad_alloc&) {
          // Without the entry a later hard link to this member is refused, never emptied.
        }
      }
      longName.reset();
      longLink.reset();
      pax = PaxValues{};
      if (!items_.Append(item)) {
        error_ = VESK_E_HEADER;
        return FALSE;
      }
      if (!ReportOpening(item)) return FALSE;
    }
    if (input_->Seek(dataEnd, 0) != dataEnd) {
      error_ = VESK_E_TRUNCATED;
      return FALSE;
    }
    if (input_->IsEof()) return result;
    if (!input_->ReadExact(block, kBlock)) {
      endOfInput_ = input_->IsEof();
      error_ = VESK_E_HEADER;
      return FALSE;
    }
  }
}

BOOL CVeskUnTar::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  if (!SeekToItemData(item, input_)) return FALSE;
  return ExtractStoredItem(item, input_, output);
}
