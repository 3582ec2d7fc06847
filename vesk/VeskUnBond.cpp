#include "VeskUnBond.h"

#include <algorithm>
#include <cstring>
#include <new>
#include "ByteOrder.h"
#include "VeskCrc.h"
#include "winplat/text.h"

namespace {

// A four-character code as stored: its characters in reading order, little-endian.
constexpr uint32_t Code(const char (&c)[5]) {
  return static_cast<uint32_t>(static_cast<BYTE>(c[0])) | (static_cast<uint32_t>(static_cast<BYTE>(c[1])) << 8) |
         (static_cast<uint32_t>(static_cast<BYTE>(c[2])) << 16) | (static_cast<uint32_t>(static_cast<BYTE>(c[3])) << 24);
}

constexpr int kPropertyHead = 8;  // code, length
// Texts above this many bytes are not taken.
constexpr size_t kMaxText = 8190;
constexpr int kCopyPiece = 4096;

// Whether length bytes are left from the stream's position: every length a chunk declares is
// checked so before anything is allocated for it, which bounds allocations by the file.
bool FitsInStream(IVeskInStream* stream, uint64_t length) {
  int64_t size = stream->GetSize(), at = stream->Tell();
  return size >= 0 && at >= 0 && at <= size && length <= static_cast<uint64_t>(size - at);
}

// UTF-16LE up to its first zero character.
std::wstring BondText(const std::vector<BYTE>& value) {
  std::wstring text = winplat::Utf16LeToWide(value.data(), value.size() / 2);
  size_t zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);
  return text;
}

}  // namespace

bool CBondChunk::Read(IVeskInStream* stream, int depth) {
  properties.clear();
  children.clear();
  data.clear();
  if (depth > kMaxDepth || !ReadHeader(stream)) return false;
  if (!FitsInStream(stream, static_cast<uint64_t>(propertyBytes) + childBytes + dataBytes)) return false;
  if (!ReadProperties(stream) || !ReadChildren(stream, depth) || !ReadData(stream)) return false;
  uint64_t p = 0, k = 0;
  for (const Property& property : properties) p += property.value.size() + kPropertyHead;
  for (const auto& child : children) k += child->TotalSize();
  propertyBytes = static_cast<uint32_t>(p);
  childBytes = static_cast<uint32_t>(k);
  return true;
}

bool CBondChunk::ReadHeader(IVeskInStream* stream) {
  BYTE header[kHeaderSize];
  if (!stream->ReadExact(header, kHeaderSize)) return false;
  code = LoadLe32(header);
  propertyBytes = LoadLe32(header + 4);
  childBytes = LoadLe32(header + 8);
  dataBytes = LoadLe32(header + 12);
  return true;
}

bool CBondChunk::ReadProperties(IVeskInStream* stream) {
  properties.clear();
  if (!FitsInStream(stream, propertyBytes)) return false;
  uint64_t used = 0;
  while (used < propertyBytes) {
    BYTE head[kPropertyHead];
    if (propertyBytes - used < kPropertyHead || !stream->ReadExact(head, kPropertyHead)) return false;
    Property property;
    property.code = LoadLe32(head);
    uint32_t length = LoadLe32(head + 4);
    used += kPropertyHead;
    // A value longer than the property bytes left is damage, not an allocation.
    if (property.code == 0 || length > propertyBytes - used) return false;
    try {
      property.value.resize(length);
      if (length && !stream->ReadExact(property.value.data(), length)) return false;
      properties.push_back(std::move(property));
    } catch (const std::bad_alloc&) {
      return false;
    }
    used += length;
  }
  return true;
}

bool CBondChunk::ReadChildren(IVeskInStream* stream, int depth) {
  children.clear();
  if (!FitsInStream(stream, childBytes)) return false;
  uint64_t used = 0;
  while (used < childBytes) {
    auto child = std::unique_ptr<CBondChunk>(new (std::nothrow) CBondChunk());
    if (!child || childBytes - used < kHeaderSize || !child->Read(stream, depth + 1)) return false;
    used += child->TotalSize();
    if (used > childBytes) return false;
    children.push_back(std::move(child));
  }
  return true;
}

bool CBondChunk::ReadData(IVeskInStream* stream) {
  data.clear();
  if (dataBytes == 0) return true;
  if (!FitsInStream(stream, dataBytes)) return false;
  try {
    data.resize(dataBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return stream->ReadExact(data.data(), dataBytes) != FALSE;
}

const CBondChunk::Property* CBondChunk::FindProperty(uint32_t wanted) const {
  for (const Property& property : properties)
    if (property.code == wanted) return &property;
  return nullptr;
}

bool CBondChunk::GetProperty(uint32_t wanted, void* out, uint32_t length) const {
  const Property* property = FindProperty(wanted);
  if (!property || property->value.size() != length) return false;
  memcpy(out, property->value.data(), length);
  return true;
}

CVeskUnBond::CVeskUnBond() : info_(new (std::nothrow) BondInfo{}) {}

void CVeskUnBond::CloseArchive() {
  file_.reset();
  head_.reset();
  if (info_) *info_ = BondInfo{};
}

void CVeskUnBond::FillInfo(const CBondChunk& head) {
  BondInfo& info = *info_;
  info = BondInfo{};
  head.GetProperty(Code("DIRE"), &info.folder, 4);
  head.GetProperty(Code("UCRC"), &info.contentCrc, 4);
  struct Text {
    uint32_t code;
    wchar_t* field;
    bool counts;  // the owner alone does not make the information present
  } texts[] = {{Code("TITL"), info.title, true},   {Code("ISBN"), info.isbn, true},
               {Code("WRTR"), info.writer, true},  {Code("PUBL"), info.publisher, true},
               {Code("DATE"), info.date, true},    {Code("GENR"), info.genre, true},
               {Code("COPY"), info.rights, true},  {Code("LINK"), info.link, true},
               {Code("MAKR"), info.maker, true},   {Code("COMT"), info.comment, true},
               {Code("OWNR"), info.owner, false}};
  for (const Text& t : texts) {
    const CBondChunk::Property* property = head.FindProperty(t.code);
    if (!property || property->value.size() > kMaxText) continue;
    std::wstring text = BondText(property->value);
    size_t n = std::min<size_t>(text.size(), BondInfo::kTextLength - 1);
    std::copy_n(text.begin(), n, t.field);
    t.field[n] = 0;
    if (t.counts) info.present = 1;
  }
}

bool CVeskUnBond::ParseBondChunks(std::unique_ptr<CBondChunk>* head) {
  if (info_) *info_ = BondInfo{};
  head->reset(new (std::nothrow) CBondChunk());
  if (!*head || !(*head)->Read(input_) || (*head)->code != Code("HEAD")) return false;
  if (info_) FillInfo(**head);
  return true;
}

BOOL CVeskUnBond::ReadHeaders() {
  if (!info_) return FALSE;
  file_.reset(new (std::nothrow) CBondChunk());
  if (!file_ || !file_->ReadHeader(input_)) {
    error_ = VESK_E_BOND_HEADER;
    return FALSE;
  }
  if (!file_->ReadProperties(input_)) {
    error_ = VESK_E_BOND_TREE;
    return FALSE;
  }
  uint32_t version = 0;
  if (file_->GetProperty(Code("VERS"), &version, 4) && version > kNewestVersion) {
    error_ = VESK_E_BOND_UNSUPPORTED;
    return FALSE;
  }
  if (file_->childBytes == 0) {
    error_ = VESK_E_BOND_TREE;
    return FALSE;
  }
  if (!ParseBondChunks(&head_)) return FALSE;
  const CBondChunk* list = nullptr;
  for (const auto& child : head_->children) {
    if (child->code == Code("LIST")) {
      list = child.get();
      break;
    }
  }
  if (!list) {
    error_ = VESK_E_BOND_TREE;
    return FALSE;
  }
  for (const auto& entry : list->children) {
    uint32_t position = 0;
    const CBondChunk::Property* name = entry->FindProperty(Code("NAME"));
    if (entry->code != Code("FINF") || !name || !entry->GetProperty(Code("POS4"), &position, 4)) {
      // The documents listed so far stay readable.
      error_ = VESK_E_BOND_TREE;
      break;
    }
    uint32_t packing = 0, password = 0;
    if ((entry->GetProperty(Code("COMP"), &packing, 4) && packing != 0) ||
        (entry->GetProperty(Code("PSWD"), &password, 4) && password != 0)) {
      error_ = VESK_E_BOND_UNSUPPORTED;
      items_.Clear();  // the open fails whole, not as a shorter listing
      return FALSE;
    }
    VeskItemInfo* item = NewItem();
    if (!item) return FALSE;
    // A name the setter refuses ("..\" and the like) leaves the item listed without one.
    SetItemNameW(item, BondText(name->value).c_str(), codePage_);
    uint32_t size = 0, crc = 0;
    entry->GetProperty(Code("SIZE"), &size, 4);
    entry->GetProperty(Code("CRC3"), &crc, 4);
    item->unpackedSize = size;
    item->crc = crc;
    FILETIME time;
    if (entry->GetProperty(Code("MTIM"), &time, sizeof(time))) {
      item->fileTime = time;
      item->timeValue = FileTimeToTimeValue(&time);
    }
    item->headerPos = item->dataPos = position;
    if (!items_.Append(item) || !ReportOpening(item)) return FALSE;
  }
  uint32_t declaredSize = 0;
  if (file_->GetProperty(Code("FSIZ"), &declaredSize, 4) && declaredSize != input_->GetSize()) {
    error_ = VESK_E_BOND_TREE;
    items_.Clear();
    return FALSE;
  }
  return TRUE;
}

BOOL CVeskUnBond::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  // The stored size is an unsigned 32-bit field: 2 GiB and more is a size, not a negative one.
  uint32_t n = static_cast<uint32_t>(item->unpackedSize);
  if (n == 0) return FALSE;
  // The document's chunk: its header, properties and children stand before the content.
  CBondChunk chunk;
  int64_t at = static_cast<int64_t>(item->dataPos);
  if (input_->Seek(at, 0) != at || !chunk.ReadHeader(input_) || !chunk.ReadProperties(input_) ||
      !chunk.ReadChildren(input_, 0)) {
    ReportError(VESK_E_READ, item);
    return FALSE;
  }
  // A document larger than its chunk's data is damaged: what the chunk holds is still copied.
  const bool tooLarge = n > chunk.dataBytes;
  BYTE buffer[kCopyPiece];
  uint32_t crc = 0;
  for (uint32_t left = std::min(n, chunk.dataBytes); left > 0 && !Stopped();) {
    int piece = static_cast<int>(std::min<uint32_t>(left, kCopyPiece));
    if (!input_->ReadExact(buffer, piece)) {
      ReportError(VESK_E_READ, item);
      return FALSE;
    }
    crc = Crc32Continue(crc, buffer, static_cast<size_t>(piece));
    if (!WriteChunk(item, output, buffer, static_cast<size_t>(piece))) return FALSE;
    ReportProgress(piece, piece);
    left -= static_cast<uint32_t>(piece);
  }
  // A skip or cancel is not a damaged document; a document stored without a CRC has none to check.
  if (Stopped()) return FALSE;
  if (tooLarge) {
    ReportError(VESK_E_DATA, item);
    return FALSE;
  }
  if (item->crc != 0 && crc != item->crc) {
    ReportError(VESK_E_CRC, item);
    return FALSE;
  }
  return TRUE;
}
