// Test-only encoders for the zip methods that no Debian tool writes: Shrink (LZW without
// clearing) and Implode (greedy matches, trees of the caller's choice). They write the forms
// that the decoders read and nothing more.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zip_test_encoders {

class BitWriter {
  std::string _out;
  unsigned _value = 0;
  unsigned _numBits = 0;

 public:
  // Least significant bit first.
  void Write(unsigned value, unsigned n) {
    for (unsigned i = 0; i < n; i++) {
      _value |= ((value >> i) & 1) << _numBits;
      if (++_numBits == 8) {
        _out += (char)_value;
        _value = 0;
        _numBits = 0;
      }
    }
  }
  // A Huffman code, its most significant bit first in the stream.
  void WriteCode(unsigned code, unsigned len) {
    for (unsigned i = len; i-- > 0;) Write((code >> i) & 1, 1);
  }
  std::string Finish() {
    if (_numBits != 0) _out += (char)_value;
    _numBits = 0;
    _value = 0;
    return _out;
  }
};

// LZW with codes assigned in the decoder's order and widened by the control code 256, 1.
inline std::string Shrink(const std::string &data) {
  BitWriter w;
  if (data.empty()) return w.Finish();
  std::map<std::pair<unsigned, unsigned char>, unsigned> dict;
  unsigned width = 9;
  unsigned next = 257;
  auto emit = [&](unsigned code) {
    while (code >= (1u << width)) {
      w.Write(256, width);
      w.Write(1, width);
      width++;
    }
    w.Write(code, width);
  };
  unsigned cur = (unsigned char)data[0];
  for (size_t i = 1; i < data.size(); i++) {
    const unsigned char c = (unsigned char)data[i];
    auto it = dict.find({cur, c});
    if (it != dict.end()) {
      cur = it->second;
      continue;
    }
    emit(cur);
    if (next < 8192) dict[{cur, c}] = next++;
    cur = c;
  }
  emit(cur);
  return w.Finish();
}

// A tree given by code lengths (all symbols present), in the canonical order of the decoder:
// longest codes lowest, within a length the highest symbol lowest.
struct Tree {
  std::vector<unsigned> Lengths;
  std::vector<unsigned> Codes;

  explicit Tree(std::vector<unsigned> lengths) : Lengths(std::move(lengths)), Codes(Lengths.size()) {
    unsigned value = 0;  // 16-bit left-aligned
    for (unsigned len = 16; len >= 1; len--)
      for (size_t s = Lengths.size(); s-- > 0;)
        if (Lengths[s] == len) {
          Codes[s] = value >> (16 - len);
          value += 1u << (16 - len);
        }
  }
  // The run-length form: entries of (length - 1, count - 1) nibbles, at most 16 per entry.
  void WriteForm(BitWriter &w) const {
    std::vector<std::pair<unsigned, unsigned>> entries;
    for (size_t s = 0; s < Lengths.size(); s++) {
      if (!entries.empty() && entries.back().first == Lengths[s] && entries.back().second < 16)
        entries.back().second++;
      else
        entries.push_back({Lengths[s], 1});
    }
    w.Write((unsigned)entries.size() - 1, 8);
    for (auto &e : entries) {
      w.Write(e.first - 1, 4);
      w.Write(e.second - 1, 4);
    }
  }
  void Put(BitWriter &w, unsigned sym) const { w.WriteCode(Codes[sym], Lengths[sym]); }
};

// Complete sets of lengths: n symbols of one length, or 64 symbols of lengths 5, 6 and 7
// (1/32 + 61/64 + 2/128 of the code space) so that groups of several lengths are exercised.
inline std::vector<unsigned> Uniform(unsigned n, unsigned len) { return std::vector<unsigned>(n, len); }
inline std::vector<unsigned> Mixed64() {
  std::vector<unsigned> l(64, 6);
  l[0] = 5;
  l[40] = 7;
  l[63] = 7;
  return l;
}

// Flags: 2 big window (8 KiB, 7 low distance bits), 4 literal tree (minimum match 3).
inline std::string Implode(const std::string &data, unsigned flags) {
  const bool big = flags & 2, literalTree = flags & 4;
  const unsigned lowBits = big ? 7 : 6;
  const unsigned window = big ? 8192 : 4096;
  const unsigned minMatch = literalTree ? 3 : 2;
  const unsigned maxMatch = minMatch + 63 + 255;
  Tree literals(Uniform(256, 8)), lengths(Mixed64()), distances(Uniform(64, 6));
  BitWriter w;
  if (literalTree) literals.WriteForm(w);
  lengths.WriteForm(w);
  distances.WriteForm(w);
  std::map<std::string, size_t> last;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t bestLen = 0, bestDist = 0;
    if (pos + minMatch <= data.size()) {
      auto it = last.find(data.substr(pos, minMatch));
      if (it != last.end() && pos - it->second <= window) {
        const size_t from = it->second;
        size_t len = 0;
        while (pos + len < data.size() && len < maxMatch && data[from + len] == data[pos + len]) len++;
        if (len >= minMatch) {
          bestLen = len;
          bestDist = pos - from - 1;
        }
      }
    }
    if (bestLen == 0) {
      w.Write(1, 1);
      if (literalTree) literals.Put(w, (unsigned char)data[pos]);
      else w.Write((unsigned char)data[pos], 8);
      if (pos + minMatch <= data.size()) last[data.substr(pos, minMatch)] = pos;
      pos++;
      continue;
    }
    w.Write(0, 1);
    w.Write((unsigned)bestDist & ((1u << lowBits) - 1), lowBits);
    distances.Put(w, (unsigned)bestDist >> lowBits);
    const unsigned sym = (unsigned)bestLen - minMatch;
    if (sym >= 63) {
      lengths.Put(w, 63);
      w.Write(sym - 63, 8);
    } else {
      lengths.Put(w, sym);
    }
    for (size_t i = 0; i < bestLen; i++)
      if (pos + i + minMatch <= data.size()) last[data.substr(pos + i, minMatch)] = pos + i;
    pos += bestLen;
  }
  return w.Finish();
}

}  // namespace zip_test_encoders
