/*
 * Provides filesystem checks, a file-tree reader, a size-and-CRC summary, a seeded text generator
 * and a tar builder. The builder writes 512-byte ustar headers with octal fields and recomputes
 * the header checksum after each edit. It records lastHeader_ as the offset of the newest header,
 * so AddHeaderOnly, CorruptLastChecksum and SetField act on whichever entry was added last and
 * must follow an Add.
 */
#include "VeskTestUtil.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include "VeskCrc.h"
#include "winplat.h"

namespace vesktest {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::wstring Wide(const std::string& utf8) { return winplat::Utf8ToWide(utf8); }

std::map<std::string, std::string> ReadTree(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  // A missing root gives an empty map instead of a filesystem error.
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      tree[fs::relative(entry.path(), root).generic_string()] = ReadFileBytes(entry.path().string());
  return tree;
}

std::map<std::string, std::pair<size_t, uint32_t>> Summary(const std::map<std::string, std::string>& tree) {
  std::map<std::string, std::pair<size_t, uint32_t>> out;
  for (const auto& [name, bytes] : tree) out[name] = {bytes.size(), Crc32Continue(0, bytes.data(), bytes.size())};
  return out;
}

std::string Mixed(size_t size, unsigned seed) {
  std::string s;
  unsigned x = seed;
  const char* words[] = {"tazlo ", "archive ", "member\n", "stream ", "block\t"};
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    // When the top four bits are below 3, about 3 steps in 16 append a 200-byte burst built from
    // each step's high byte; the other steps append one word.
    if ((x >> 28) < 3) {
      for (int i = 0; i < 200; i++) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>(x >> 24);
      }
    } else {
      s += words[(x >> 16) % 5];
    }
  }
  // The last word or burst is cut so the length is exactly size.
  s.resize(size);
  return s;
}

namespace {
void Octal(char* field, int size, uint64_t value) {
  // Zero-padded to size minus 1 digits with a NUL last: size 8 with 0644 gives "0000644".
  snprintf(field, static_cast<size_t>(size), "%0*llo", size - 1, static_cast<unsigned long long>(value));
}
void Checksum(char* block) {
  // The checksum counts its own field as eight spaces, then stores six octal digits, a NUL and a
  // space.
  memset(block + 148, ' ', 8);
  unsigned sum = 0;
  for (int i = 0; i < 512; i++) sum += static_cast<unsigned char>(block[i]);
  snprintf(block + 148, 8, "%06o", sum);
  block[155] = ' ';
}
}  // namespace

TarBuilder& TarBuilder::Add(const std::string& name, const std::string& data, char type, const std::string& link) {
  char block[512] = {};
  memcpy(block, name.data(), std::min<size_t>(name.size(), 100));
  Octal(block + 100, 8, type == '5' ? 0755 : 0644);
  Octal(block + 108, 8, 0);
  Octal(block + 116, 8, 0);
  Octal(block + 124, 12, data.size());
  Octal(block + 136, 12, 1700000000);
  block[156] = type;
  memcpy(block + 157, link.data(), std::min<size_t>(link.size(), 100));
  memcpy(block + 257, "ustar", 6);
  memcpy(block + 263, "00", 2);
  Checksum(block);
  lastHeader_ = bytes_.size();
  bytes_.append(block, 512);
  bytes_ += data;
  // Pads to the 512-byte boundary: 700 bytes of data get 324 zeros, and 512 get none.
  bytes_.append((512 - data.size() % 512) % 512, '\0');
  return *this;
}

TarBuilder& TarBuilder::AddHeaderOnly(const std::string& name, uint64_t size, bool base256) {
  Add(name, "");
  char* block = bytes_.data() + lastHeader_;
  if (base256) {
    memset(block + 124, 0, 12);
    // In base-256 form, 0x80 goes in the first byte and the size is stored big-endian in the
    // field's last eight bytes.
    block[124] = static_cast<char>(0x80);
    for (int i = 0; i < 8; i++) block[135 - i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  } else {
    Octal(block + 124, 12, size);
  }
  Checksum(block);
  return *this;
}

TarBuilder& TarBuilder::CorruptLastChecksum() {
  // Two checksum digits are overwritten without summing again.
  bytes_[lastHeader_ + 148] = '7';
  bytes_[lastHeader_ + 149] = '7';
  return *this;
}

TarBuilder& TarBuilder::SetField(size_t offset, const std::string& text) {
  char* block = bytes_.data() + lastHeader_;
  memcpy(block + offset, text.data(), text.size());
  Checksum(block);
  return *this;
}

std::string TarBuilder::Finish(bool endBlocks) const {
  std::string out = bytes_;
  // Two zero blocks end the archive; passing false leaves them off.
  if (endBlocks) out.append(1024, '\0');
  return out;
}

}  // namespace vesktest
