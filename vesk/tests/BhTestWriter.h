// Test-only writer of BH archives: entries stored, Deflate or "Fuse" packed (LZ77 over an
// 8 KiB window with per-block Huffman codes), optionally with traditional ZIP encryption.
#pragma once

#include <algorithm>
#include <cstdint>
#include <queue>
#include <string>
#include <vector>
#include "AlzTestWriter.h"

namespace vesktest {

// One entry as Entry lays it out; a field ending in Override replaces the value derived from data,
// and -1 or an empty string keeps the derived one.
struct BhEntry {
  std::string name;
  std::string data;
  int method = 0;               // the stored method byte: 0 stored, 1 Fuse, 2/8 Deflate, others
  uint16_t attributes = 0x20;
  uint32_t dosTime = 0x5A8C6B2D;  // 2025-04-12 13:25:26
  std::string password;         // non-empty: encrypted
  std::string packedOverride;   // used as the packed data when not empty
  int64_t unpackedOverride = -1;
  int64_t crcOverride = -1;
};

// Builds BH archives as a plain run of entries, with no archive header or trailer between them;
// fields, Deflate, CRC and encryption come from AlzTestWriter's helpers.
class BhTestWriter {
 public:
  using W = AlzTestWriter;

  // Entries follow one another in vector order, and an empty list gives an empty string.
  static std::string Build(const std::vector<BhEntry>& entries) {
    std::string out;
    for (const BhEntry& e : entries) out += Entry(e);
    return out;
  }

  static std::string Entry(const BhEntry& e) {
    // The override wins over the method byte. Method 1 packs with Fuse, and 2 or 8 with raw
    // Deflate. Any other byte stores the data unchanged under that byte.
    std::string packed = !e.packedOverride.empty() ? e.packedOverride
                         : e.method == 1           ? Fuse(e.data)
                         : e.method == 2 || e.method == 8 ? W::RawDeflate(e.data)
                                                   : e.data;
    // The CRC is taken over the unpacked data, and the encryption header's last byte below follows
    // an overridden CRC as well.
    uint32_t crc = e.crcOverride >= 0 ? static_cast<uint32_t>(e.crcOverride) : W::Crc(e.data);
    if (!e.password.empty()) {
      W::ZipCryptoKeys keys(e.password);
      // The 12-byte header is encrypted in the same key stream ahead of the data, so its last
      // byte, the CRC's top byte, can check the password. The sealed string replaces packed, so
      // the stored packed size is 12 bytes larger.
      std::string head(12, '\x5C');
      head[11] = static_cast<char>(crc >> 24);
      std::string sealed;
      for (char c : head + packed) sealed += static_cast<char>(keys.Encrypt(static_cast<uint8_t>(c)));
      packed = sealed;
    }
    std::string out;
    W::Put32(out, 0x07054842);
    // The header's length is 37 fixed bytes, counting the signature and this field, plus the name;
    // for "a.txt" that is 42.
    W::Put32(out, static_cast<uint32_t>(37 + e.name.size()));
    out += '\0';
    // 1 when a password is set; the method byte follows as given, whatever was packed.
    out += static_cast<char>(e.password.empty() ? 0 : 1);
    out += static_cast<char>(e.method);
    W::Put32(out, e.dosTime);
    W::Put32(out, static_cast<uint32_t>(packed.size()));
    W::Put32(out, static_cast<uint32_t>(e.unpackedOverride >= 0 ? e.unpackedOverride : static_cast<int64_t>(e.data.size())));
    W::Put32(out, crc);
    W::Put16(out, e.attributes);
    W::Put32(out, 0);
    W::Put16(out, static_cast<uint16_t>(e.name.size()));
    W::Put16(out, 0);
    return out + e.name + packed;
  }

  // Fuse data: blocks of at most blockSymbols symbols, then a zero block count (unless
  // endMark is false). Without matches every symbol is a literal, which with skewed data
  // gives codes longer than the decoder's lookup tables.
  static std::string Fuse(const std::string& data, bool matches = true, size_t blockSymbols = 20000,
                          bool endMark = true) {
    std::vector<Token> tokens = matches ? Match(data) : Literals(data);
    Bits bits;
    // Each block takes the next blockSymbols tokens, and the last block may take fewer. Empty data
    // gives no block, so the output is only the end mark, two zero bytes.
    for (size_t at = 0; at < tokens.size(); at += blockSymbols)
      Block(bits, std::vector<Token>(tokens.begin() + at, tokens.begin() + std::min(tokens.size(), at + blockSymbols)));
    // A block count of zero in 16 bits ends the data.
    if (endMark) bits.Put(0, 16);
    return bits.Finish();
  }

 private:
  // kNC covers literals 0..255 and match symbols 256..509 (lengths 3 to 256). kNT covers the
  // code-length symbols 0..18. kNP covers position codes 0..13, enough for the largest position
  // 8190 under the 8192-byte window.
  static constexpr int kNC = 510, kNT = 19, kNP = 14, kWindow = 8192;
  static constexpr size_t kMinMatch = 3, kMaxMatch = 256;

  struct Token {
    int symbol;        // literal 0..255, or 253 + match length
    int position = 0;  // distance - 1 of a match
  };

  // Bits go out most significant first, filling each byte from its top bit down; Finish pads the
  // last byte with zero bits.
  class Bits {
   public:
    void Put(uint32_t value, int n) {
      for (int i = n - 1; i >= 0; i--) {
        acc_ = static_cast<uint8_t>((acc_ << 1) | ((value >> i) & 1));
        if (++count_ == 8) {
          out_ += static_cast<char>(acc_);
          acc_ = 0;
          count_ = 0;
        }
      }
    }
    std::string Finish() {
      if (count_) Put(0, 8 - count_);
      return out_;
    }

   private:
    std::string out_;
    uint8_t acc_ = 0;
    int count_ = 0;
  };

  static std::vector<Token> Literals(const std::string& data) {
    std::vector<Token> tokens;
    for (unsigned char c : data) tokens.push_back({c});
    return tokens;
  }

  // Greedy matching through chains of earlier positions with the same three bytes.
  static std::vector<Token> Match(const std::string& data) {
    std::vector<Token> tokens;
    // head holds the newest position of each 16-bit hash, and prev the next older position with
    // the same hash; -1 ends a chain.
    std::vector<int> head(1 << 16, -1), prev(data.size(), -1);
    auto hash = [&](size_t i) {
      return ((static_cast<uint8_t>(data[i]) << 8) ^ (static_cast<uint8_t>(data[i + 1]) << 4) ^
              static_cast<uint8_t>(data[i + 2])) & 0xFFFF;
    };
    // Only positions with three bytes left are hashed, so hash never reads past the end.
    auto insert = [&](size_t i) {
      if (i + 2 < data.size()) {
        prev[i] = head[hash(i)];
        head[hash(i)] = static_cast<int>(i);
      }
    };
    size_t i = 0;
    while (i < data.size()) {
      size_t best = 0, bestDistance = 0;
      if (i + 2 < data.size()) {
        int tries = 64;
        // Chains run from the newest position back, so once a candidate lies 8192 or more bytes
        // back, every later one does too. At most 64 candidates are tried, and since bytes are
        // compared, a hash collision only yields a short count.
        for (int c = head[hash(i)]; c >= 0 && tries-- > 0; c = prev[static_cast<size_t>(c)]) {
          size_t distance = i - static_cast<size_t>(c);
          if (distance >= kWindow) break;
          // The compare may run on into bytes the match itself copies. For "aaaa", position 1
          // matches 3 bytes at distance 1.
          size_t n = 0;
          while (n < kMaxMatch && i + n < data.size() && data[static_cast<size_t>(c) + n] == data[i + n]) n++;
          if (n > best) {
            best = n;
            bestDistance = distance;
          }
        }
      }
      // A find shorter than three bytes emits a literal. Every position a match covers is
      // inserted, so later matches can start inside it.
      if (best >= kMinMatch) {
        // For example, length 3 at distance 1 gives symbol 256 and position 0.
        tokens.push_back({static_cast<int>(253 + best), static_cast<int>(bestDistance - 1)});
        for (size_t k = 0; k < best; k++) insert(i + k);
        i += best;
      } else {
        tokens.push_back({static_cast<uint8_t>(data[i])});
        insert(i);
        i++;
      }
    }
    return tokens;
  }

  // Returns the bit length of p: 0 gives 0, 1 gives 1 and 5 gives 3, so positions 2^(j-1) to 2^j-1
  // share code j.
  static int PositionCode(int p) {
    int j = 0;
    while (p >> j) j++;
    return j;
  }

  // Lengths of a Huffman code of at most 16 bits: the frequencies are halved until it fits.
  static std::vector<int> Lengths(std::vector<uint64_t> freq) {
    for (;;) {
      std::vector<int> lengths(freq.size(), 0);
      using Node = std::pair<uint64_t, int>;
      std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
      std::vector<int> parent;
      // Leaves take node indices 0 upward in symbol order, and leafOf lists the same symbols in
      // the same order, so leaf k belongs to symbol leafOf[k].
      for (size_t s = 0; s < freq.size(); s++) {
        if (freq[s]) {
          queue.push({freq[s], static_cast<int>(parent.size())});
          parent.push_back(-1);
        }
      }
      std::vector<int> leafOf;
      for (size_t s = 0; s < freq.size(); s++)
        if (freq[s]) leafOf.push_back(static_cast<int>(s));
      if (queue.size() < 2) return lengths;  // 0 or 1 symbol: the single-value form
      // Pairs compare by frequency, then by node index, so ties pick the same nodes on every run.
      while (queue.size() > 1) {
        Node a = queue.top();
        queue.pop();
        Node b = queue.top();
        queue.pop();
        int node = static_cast<int>(parent.size());
        parent.push_back(-1);
        parent[static_cast<size_t>(a.second)] = parent[static_cast<size_t>(b.second)] = node;
        queue.push({a.first + b.first, node});
      }
      int longest = 0;
      for (size_t k = 0; k < leafOf.size(); k++) {
        int depth = 0;
        for (int n = static_cast<int>(k); parent[static_cast<size_t>(n)] >= 0; n = parent[static_cast<size_t>(n)]) depth++;
        lengths[static_cast<size_t>(leafOf[k])] = depth;
        longest = std::max(longest, depth);
      }
      // If the tree is too deep, halving with rounding up keeps every used symbol nonzero, and the
      // flatter frequencies give a shallower tree on the next pass.
      if (longest <= 16) return lengths;
      for (auto& f : freq)
        if (f) f = (f + 1) / 2;
    }
  }

  // Canonical codes: shorter first, equal lengths in symbol order.
  static std::vector<uint32_t> Codes(const std::vector<int>& lengths) {
    // For example, lengths {1,2,2} give codes 0, 10 and 11; the shift after each length keeps
    // shorter codes from being prefixes of longer ones.
    std::vector<uint32_t> codes(lengths.size(), 0);
    uint32_t next = 0;
    for (int len = 1; len <= 16; len++) {
      for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s] == len) codes[s] = next++;
      next <<= 1;
    }
    return codes;
  }

  // Returns the lone used symbol, 0 when none is used, or -1 when two or more are.
  static int Single(const std::vector<uint64_t>& freq) {
    int used = 0, symbol = 0;
    for (size_t s = 0; s < freq.size(); s++)
      if (freq[s]) used++, symbol = static_cast<int>(s);
    return used <= 1 ? symbol : -1;
  }

  // Writes the count of lengths left after trailing zeros drop, in countBits, then each length in
  // 3 bits. A length of 7 or more is written as 7, then one 1 per step above 7, then a 0, so 9
  // becomes 111 1 1 0.
  static void PutPtLengths(Bits& bits, const std::vector<int>& lengths, int countBits, int zeroRunAfter) {
    int n = static_cast<int>(lengths.size());
    while (n > 0 && lengths[static_cast<size_t>(n - 1)] == 0) n--;
    bits.Put(static_cast<uint32_t>(n), countBits);
    int i = 0;
    while (i < n) {
      int len = lengths[static_cast<size_t>(i++)];
      if (len < 7) {
        bits.Put(static_cast<uint32_t>(len), 3);
      } else {
        bits.Put(7, 3);
        for (int k = 7; k < len; k++) bits.Put(1, 1);
        bits.Put(0, 1);
      }
      // Only after the third length, a 2-bit count of up to three zero lengths that are then
      // skipped; -1 never matches, so the position code has none.
      if (i == zeroRunAfter) {
        int zeros = 0;
        while (zeros < 3 && i + zeros < n && lengths[static_cast<size_t>(i + zeros)] == 0) zeros++;
        bits.Put(static_cast<uint32_t>(zeros), 2);
        i += zeros;
      }
    }
  }

  static void Block(Bits& bits, const std::vector<Token>& tokens) {
    std::vector<uint64_t> cFreq(kNC, 0), pFreq(kNP, 0);
    for (const Token& t : tokens) {
      cFreq[static_cast<size_t>(t.symbol)]++;
      if (t.symbol >= 256) pFreq[static_cast<size_t>(PositionCode(t.position))]++;
    }
    // Each block opens with its token count in 16 bits.
    bits.Put(static_cast<uint32_t>(tokens.size()), 16);
    std::vector<int> cLen = Lengths(cFreq), pLen = Lengths(pFreq);
    int cSingle = Single(cFreq), pSingle = Single(pFreq);
    // With a single literal/length symbol, no codes are written for the tokens below.
    if (cSingle >= 0) {
      // One symbol only: no code-length code, the symbol itself.
      bits.Put(0, 5);
      bits.Put(0, 5);
      bits.Put(0, 9);
      bits.Put(static_cast<uint32_t>(cSingle), 9);
    } else {
      // The literal/length lengths as code-length symbols: runs of zeros and lengths + 2.
      int n = kNC;
      while (n > 0 && cLen[static_cast<size_t>(n - 1)] == 0) n--;
      // Each run is a code-length symbol with its extra bits: 0 is one zero, 1 is 3 to 18 zeros
      // (count - 3 in 4 bits), 2 is 20 to 531 zeros (count - 20 in 9 bits), and length + 2
      // otherwise. So 25 zeros give symbol 2 with 5, and 19 zeros give symbol 1 with 15 followed
      // by a symbol 0.
      std::vector<std::pair<int, std::pair<uint32_t, int>>> runs;  // symbol, extra bits
      for (int i = 0; i < n;) {
        if (cLen[static_cast<size_t>(i)] != 0) {
          runs.push_back({cLen[static_cast<size_t>(i)] + 2, {0, 0}});
          i++;
          continue;
        }
        int zeros = 0;
        while (i + zeros < n && cLen[static_cast<size_t>(i + zeros)] == 0) zeros++;
        if (zeros >= 20) {
          int take = std::min(zeros, 531);
          runs.push_back({2, {static_cast<uint32_t>(take - 20), 9}});
          i += take;
        } else if (zeros >= 3) {
          int take = std::min(zeros, 18);
          runs.push_back({1, {static_cast<uint32_t>(take - 3), 4}});
          i += take;
        } else {
          runs.push_back({0, {0, 0}});
          i++;
        }
      }
      std::vector<uint64_t> tFreq(kNT, 0);
      for (const auto& r : runs) tFreq[static_cast<size_t>(r.first)]++;
      int tSingle = Single(tFreq);
      std::vector<int> tLen = Lengths(tFreq);
      std::vector<uint32_t> tCode = Codes(tLen);
      // With one code-length symbol only, its value goes in 5 bits after a zero count, and the
      // runs below carry only their extra bits.
      if (tSingle >= 0) {
        bits.Put(0, 5);
        bits.Put(static_cast<uint32_t>(tSingle), 5);
      } else {
        PutPtLengths(bits, tLen, 5, 3);
      }
      // The count of literal/length lengths with trailing zeros dropped is at most 510, which fits
      // in 9 bits.
      bits.Put(static_cast<uint32_t>(n), 9);
      for (const auto& r : runs) {
        if (tSingle < 0) bits.Put(tCode[static_cast<size_t>(r.first)], tLen[static_cast<size_t>(r.first)]);
        if (r.second.second) bits.Put(r.second.first, r.second.second);
      }
    }
    // As for the literal symbols: a zero count and the one position code in 4 bits. This form also
    // covers a block without matches, as code 0.
    if (pSingle >= 0) {
      bits.Put(0, 4);
      bits.Put(static_cast<uint32_t>(pSingle), 4);
    } else {
      PutPtLengths(bits, pLen, 4, -1);
    }
    std::vector<uint32_t> cCode = Codes(cLen), pCode = Codes(pLen);
    for (const Token& t : tokens) {
      if (cSingle < 0) bits.Put(cCode[static_cast<size_t>(t.symbol)], cLen[static_cast<size_t>(t.symbol)]);
      if (t.symbol < 256) continue;
      // Position codes 0 and 1 stand for themselves; a larger j adds the low j-1 bits, so position
      // 5 gives code 3, then 1 in 2 bits.
      int j = PositionCode(t.position);
      if (pSingle < 0) bits.Put(pCode[static_cast<size_t>(j)], pLen[static_cast<size_t>(j)]);
      if (j > 1) bits.Put(static_cast<uint32_t>(t.position - (1 << (j - 1))), j - 1);
    }
  }
};

}  // namespace vesktest
