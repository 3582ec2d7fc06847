// A small bzip2 encoder for tests: standard streams (checked against libbzip2) and the ALZ
// form (no stream header, "DLZ" block markers, no CRCs), which no tool at hand writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <queue>
#include <vector>

namespace codecs_test {

// Standard writes the bzip2 stream header, CRCs and end marker. Alz writes only per-block markers
// and an end marker.
enum class TestBzip2Framing { Standard, Alz };

// Writes bits MSB-first into out_ through Put. Encode splits the input into blocks, and each block
// passes through run-length coding, rotation sort, move-to-front, zero-run coding and two Huffman
// tables. Not tuned for speed or size.
class Bzip2TestEncoder {
 public:
  // blockInput: raw bytes per block (small blocks keep the naive sort quick).
  static std::vector<uint8_t> Encode(const std::vector<uint8_t>& data, TestBzip2Framing framing,
                                     size_t blockInput = 40000, int level = 9) {
    Bzip2TestEncoder e;
    if (framing == TestBzip2Framing::Standard) {
      // The standard stream header: the three letters, then the level digit. The level here does
      // not change blockInput.
      e.Put('B', 8);
      e.Put('Z', 8);
      e.Put('h', 8);
      e.Put(uint32_t('0' + level), 8);
    }
    uint32_t combined = 0;
    // Only non-empty slices become blocks, so an empty input gives a stream with no blocks.
    for (size_t pos = 0; pos < data.size(); pos += blockInput) {
      std::vector<uint8_t> raw(data.begin() + long(pos),
                               data.begin() + long(std::min(data.size(), pos + blockInput)));
      uint32_t crc = Crc(raw);
      // The stream CRC rotates the running value left by one bit, then XORs in each block's CRC in
      // order.
      combined = ((combined << 1) | (combined >> 31)) ^ crc;
      e.Block(raw, framing, crc);
    }
    if (framing == TestBzip2Framing::Standard) {
      // The standard end-of-stream magic followed by the combined CRC. Done then pads the last
      // byte with zero bits.
      e.Put(0x177245, 24);
      e.Put(0x385090, 24);
      e.Put(combined, 32);
    } else {
      e.Put(0x444C5A02, 32);
    }
    return e.Done();
  }

  // The MSB-first CRC-32 (polynomial 0x04C11DB7, initial and final inversion) that bzip2 uses for
  // blocks.
  static uint32_t Crc(const std::vector<uint8_t>& raw) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : raw) {
      crc ^= uint32_t(b) << 24;
      for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return ~crc;
  }

 private:
  std::vector<uint8_t> out_;
  uint64_t acc_ = 0;
  int bits_ = 0;

  // Appends the low n bits of value, most significant first. acc_ never holds more than 8 bits
  // before a byte is flushed.
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = (acc_ << 1) | ((value >> i) & 1u);
      if (++bits_ == 8) {
        out_.push_back(uint8_t(acc_));
        acc_ = 0;
        bits_ = 0;
      }
    }
  }
  std::vector<uint8_t> Done() {
    while (bits_) Put(0, 1);
    return out_;
  }

  // Runs of 4 or more become four copies plus a count byte (run - 4). Runs are capped at 255, so
  // the count is at most 251. For example, 7 'a's become "aaaa" then 3.
  static std::vector<uint8_t> Rle1(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < raw.size();) {
      size_t run = 1;
      while (i + run < raw.size() && raw[i + run] == raw[i] && run < 255) ++run;
      if (run >= 4) {
        out.insert(out.end(), 4, raw[i]);
        out.push_back(uint8_t(run - 4));
      } else {
        out.insert(out.end(), run, raw[i]);
      }
      i += run;
    }
    return out;
  }

  // Sorted rotations by prefix doubling.
  static std::vector<uint32_t> SortRotations(const std::vector<uint8_t>& s) {
    size_t n = s.size();
    std::vector<uint32_t> sa(n), rank(n), next(n);
    std::iota(sa.begin(), sa.end(), 0);
    for (size_t i = 0; i < n; ++i) rank[i] = s[i];
    for (size_t k = 1;; k <<= 1) {
      auto key = [&](uint32_t i) { return std::pair(rank[i], rank[(i + k) % n]); };
      std::sort(sa.begin(), sa.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
      next[sa[0]] = 0;
      for (size_t i = 1; i < n; ++i) next[sa[i]] = next[sa[i - 1]] + (key(sa[i - 1]) < key(sa[i]) ? 1 : 0);
      rank = next;
      if (rank[sa[n - 1]] == n - 1 || k >= n) break;
    }
    return sa;
  }

  // Huffman code lengths from a min-heap merge. Every frequency gets +1 so unused symbols still
  // receive a code. A single symbol still gets length 1. Depths over limit make it return an empty
  // vector, which the caller treats as "use the flat table".
  static std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& freq, int limit) {
    size_t n = freq.size();
    std::vector<uint8_t> lengths(n, 0);
    using Node = std::pair<uint64_t, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> q;
    std::vector<int> parent(2 * n, -1);
    for (size_t i = 0; i < n; ++i) q.push({uint64_t(freq[i]) + 1, int(i)});
    int nextId = int(n);
    while (q.size() > 1) {
      Node a = q.top();
      q.pop();
      Node b = q.top();
      q.pop();
      parent[a.second] = parent[b.second] = nextId;
      q.push({a.first + b.first, nextId++});
    }
    for (size_t i = 0; i < n; ++i) {
      int d = 0;
      for (int p = int(i); parent[p] >= 0; p = parent[p]) ++d;
      lengths[i] = uint8_t(std::max(d, 1));
      if (d > limit) return {};
    }
    return lengths;
  }

  // sa[i] == 0 marks the row of the unrotated block, written as the origin pointer. last is the
  // final column: the byte before each sorted rotation.
  void Block(const std::vector<uint8_t>& raw, TestBzip2Framing framing, uint32_t crc) {
    std::vector<uint8_t> block = Rle1(raw);
    std::vector<uint32_t> sa = SortRotations(block);
    size_t n = block.size();
    uint32_t origPtr = 0;
    std::vector<uint8_t> last(n);
    for (size_t i = 0; i < n; ++i) {
      if (sa[i] == 0) origPtr = uint32_t(i);
      last[i] = block[(sa[i] + n - 1) % n];
    }
    bool used[256] = {};
    for (uint8_t b : block) used[b] = true;
    uint8_t unseqToSeq[256];
    int inUse = 0;
    for (int i = 0; i < 256; ++i)
      if (used[i]) unseqToSeq[i] = uint8_t(inUse++);
    // Symbol 0 and 1 encode zero runs, MTF positions j ≥ 1 become j + 1, and eob follows the
    // largest possible position. With inUse = 3, for example, symbols run 0..4 and eob = 4.
    const int eob = inUse + 1, alphaSize = inUse + 2;

    std::vector<uint16_t> symbols;
    std::vector<uint8_t> mtf(inUse);
    std::iota(mtf.begin(), mtf.end(), 0);
    uint32_t zeros = 0;
    // Writes a zero run in bijective base 2, where symbol 0 is worth 1 and symbol 1 is worth 2 at
    // each place. 3 zeros give 0, 0 (1 + 2). 2 zeros give 1 alone.
    auto flushZeros = [&] {
      while (zeros > 0) {
        if (zeros & 1) {
          symbols.push_back(0);
          zeros = (zeros - 1) / 2;
        } else {
          symbols.push_back(1);
          zeros = (zeros - 2) / 2;
        }
      }
    };
    for (uint8_t b : last) {
      uint8_t s = unseqToSeq[b];
      size_t j = size_t(std::find(mtf.begin(), mtf.end(), s) - mtf.begin());
      if (j == 0) {
        ++zeros;
        continue;
      }
      flushZeros();
      mtf.erase(mtf.begin() + long(j));
      mtf.insert(mtf.begin(), s);
      symbols.push_back(uint16_t(j + 1));
    }
    flushZeros();
    symbols.push_back(uint16_t(eob));

    // Table 0: a flat code; table 1: Huffman over the block (when within 17 bits).
    int flat = 1;
    while ((1 << flat) < alphaSize) ++flat;
    // flat is the least width with 2^flat ≥ alphaSize; for example, alphaSize 5 gives 3 bits.
    std::vector<uint32_t> freq(alphaSize, 0);
    for (uint16_t s : symbols) freq[s]++;
    std::vector<std::vector<uint8_t>> tables = {std::vector<uint8_t>(alphaSize, uint8_t(flat)),
                                                HuffmanLengths(freq, 17)};
    if (tables[1].empty()) tables[1] = tables[0];
    // Canonical codes: within each length, symbols in index order take consecutive codes, and the
    // code doubles when the length grows. Lengths run up to 20.
    std::vector<std::vector<uint32_t>> codes;
    for (auto& lengths : tables) {
      std::vector<uint32_t> c(alphaSize);
      uint32_t code = 0;
      for (int len = 1; len <= 20; ++len) {
        for (int s = 0; s < alphaSize; ++s)
          if (lengths[s] == len) c[s] = code++;
        code <<= 1;
      }
      codes.push_back(c);
    }
    // Each group of 50 symbols picks whichever table gives the fewer total bits.
    std::vector<uint8_t> selectors;
    for (size_t g = 0; g < symbols.size(); g += 50) {
      uint64_t cost[2] = {};
      for (size_t i = g; i < std::min(symbols.size(), g + 50); ++i)
        for (int t = 0; t < 2; ++t) cost[t] += tables[t][symbols[i]];
      selectors.push_back(cost[1] < cost[0] ? 1 : 0);
    }

    // The standard form has the block magic, the block CRC and a randomised flag. The ALZ form has
    // only its marker and no CRC.
    if (framing == TestBzip2Framing::Standard) {
      Put(0x314159, 24);
      Put(0x265359, 24);
      Put(crc, 32);
      Put(0, 1);  // not randomised
    } else {
      Put(0x444C5A01, 32);
    }
    Put(origPtr, 24);
    // Two-level bitmap of used bytes: one bit per range of 16 byte values, then 16 bits for each
    // range that is present, MSB-first.
    uint32_t used16 = 0;
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 16; ++j)
        if (used[i * 16 + j]) used16 |= 0x8000u >> i;
    Put(used16, 16);
    for (int i = 0; i < 16; ++i) {
      if (!(used16 & (0x8000u >> i))) continue;
      uint32_t bits = 0;
      for (int j = 0; j < 16; ++j)
        if (used[i * 16 + j]) bits |= 0x8000u >> j;
      Put(bits, 16);
    }
    // Two tables, then the selector count in 15 bits. Selectors are move-to-front coded as j
    // one-bits and a zero.
    Put(2, 3);
    Put(uint32_t(selectors.size()), 15);
    std::vector<uint8_t> order = {0, 1};
    for (uint8_t s : selectors) {
      size_t j = size_t(std::find(order.begin(), order.end(), s) - order.begin());
      for (size_t k = 0; k < j; ++k) Put(1, 1);
      Put(0, 1);
      order.erase(order.begin() + long(j));
      order.insert(order.begin(), s);
    }
    // Each table's lengths are delta coded. A 5-bit start, then for each symbol "10" to step up or
    // "11" to step down as often as needed, and a 0 bit to close the symbol.
    for (auto& lengths : tables) {
      int curr = lengths[0];
      Put(uint32_t(curr), 5);
      for (int s = 0; s < alphaSize; ++s) {
        while (curr < lengths[s]) {
          Put(2, 2);
          ++curr;
        }
        while (curr > lengths[s]) {
          Put(3, 2);
          --curr;
        }
        Put(0, 1);
      }
    }
    // Each symbol uses the table its group of 50 selected.
    for (size_t i = 0; i < symbols.size(); ++i) {
      int t = selectors[i / 50];
      Put(codes[t][symbols[i]], tables[t][symbols[i]]);
    }
  }
};

}  // namespace codecs_test
