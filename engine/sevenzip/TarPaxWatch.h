// Watches a tar's bytes as they pass, in order, for a pax record (a member's or a global one)
// that is not framed as one: GNU tar's "Malformed extended header". The outside library warns of
// records whose values it cannot use, sound ones among them, and says nothing of global records,
// so the tar's own headers decide. Only headers and records are looked at; the data between is
// counted past (a reader that can seek may jump over it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "TarHeaderBlock.h"
#include "TarPaxFraming.h"

namespace sevenzip {

class CTarPaxWatch {
 public:
  void Feed(const unsigned char* data, size_t size) {
    while (size > 0 && !ended_) {
      if (skip_ > 0) {
        const size_t n = skip_ < size ? static_cast<size_t>(skip_) : size;
        skip_ -= n, data += n, size -= n;
      } else if (recordLeft_ > 0) {
        const size_t n = recordLeft_ < size ? static_cast<size_t>(recordLeft_) : size;
        record_.append(reinterpret_cast<const char*>(data), n);
        recordLeft_ -= n, data += n, size -= n;
        if (recordLeft_ == 0) EndRecord();
      } else if (have_ == 0 && size >= kBlock) {
        // A whole header in what came: looked at where it lies.
        Header(data);
        data += kBlock, size -= kBlock;
      } else {
        const size_t n = kBlock - have_ < size ? kBlock - have_ : size;
        std::memcpy(block_ + have_, data, n);
        have_ += n, data += n, size -= n;
        if (have_ == kBlock) {
          have_ = 0;
          Header(block_);
        }
      }
    }
  }
  // Bytes of data the watch passes over next without looking.
  uint64_t ToSkip() const { return ended_ ? 0 : skip_; }
  void Skipped(uint64_t n) { skip_ -= n < skip_ ? n : skip_; }
  bool Malformed() const { return malformed_; }
  // The type flag of the last member header seen (not a pax record's or a long name's), '0' for
  // an old tar's '\0'; -1 before the first or once the watch has ended.
  int MemberType() const { return ended_ ? -1 : memberType_; }
  // Whether a pax record of its own ('x', not a global one) came before that member's header.
  bool MemberHasRecord() const { return !ended_ && memberRecord_; }
  bool Ended() const { return ended_; }

 private:
  static constexpr size_t kBlock = 512;
  static constexpr uint64_t kMaxRecord = 1 << 20;

  void Header(const unsigned char* block) {
    // The end blocks, or a header that fails its check: the reader ends its list there too.
    const tarheader::Judged judged = tarheader::Judge(block);
    if (judged.verdict != tarheader::Verdict::kHeader) {
      ended_ = true;
      return;
    }
    type_ = judged.type;
    uint64_t length = judged.dataSize;
    if (type_ == 'x') recordSeen_ = true;
    if ((type_ == 'x' || type_ == 'g') && length <= kMaxRecord) {
      record_.clear();
      recordLeft_ = length;
      pad_ = (kBlock - length % kBlock) % kBlock;
      if (length == 0) EndRecord();
      return;
    }
    if (type_ != 'L' && type_ != 'K' && type_ != 'x' && type_ != 'g') {
      if (nextSize_ && !judged.folder) length = *nextSize_;
      nextSize_.reset();
      memberType_ = type_;
      memberRecord_ = std::exchange(recordSeen_, false);
    }
    skip_ = (length + kBlock - 1) / kBlock * kBlock;
  }

  void EndRecord() {
    // A member's size record tells where its data ends.
    const bool framed = tarpax::ForEachRecord(record_, [this](std::string_view key, std::string_view value) {
      if (type_ == 'x' && key == "size" && !value.empty()) nextSize_ = tarpax::SizeValue(value);
    });
    malformed_ = malformed_ || !framed;
    skip_ = pad_;
  }

  unsigned char block_[kBlock] = {};
  size_t have_ = 0;
  uint64_t skip_ = 0, recordLeft_ = 0, pad_ = 0;
  std::string record_;
  char type_ = 0;
  int memberType_ = -1;
  std::optional<uint64_t> nextSize_;
  bool ended_ = false, malformed_ = false;
  bool recordSeen_ = false, memberRecord_ = false;
};

}  // namespace sevenzip
