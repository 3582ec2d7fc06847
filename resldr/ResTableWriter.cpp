/*
 * Turns a UTF-8 source of KEY<TAB>text lines into the bytes of a string table. ParseResTableSource
 * splits and checks the lines into entries. BuildResTable sorts the entries with the reader's
 * CompareKeys, rejects duplicates and encodes each key and text through Encode. It then lays out a
 * zeroed header, an index of record offsets and the records themselves. The build uses each
 * entry's source line number in its error messages, so entries normally come from the parse.
 */
#include "ResTableWriter.h"

#include <algorithm>
#include <cstring>

#include "ResTable.h"
#include "winplat.h"

using namespace restable;

namespace {

void PutU32(std::string* out, size_t at, uint32_t value) {
  // Little-endian, low byte first; the caller must already have sized the string so that bytes at
  // to at + 3 exist.
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void AppendU32(std::string* out, uint32_t value) {
  size_t at = out->size();
  out->resize(at + 4);
  PutU32(out, at, value);
}

// A code-page table fails when the code page lacks a character, and the writer reports that
// instead of storing a default character.
bool Encode(std::wstring_view text, uint32_t encoding, uint32_t codePage, std::string* out) {
  if (encoding != kEncodingCodePage) {
    *out = winplat::WideToUtf16Le(text);
    return true;
  }
  // An empty text is stored as zero bytes; without this step, the zero that WideCharToMultiByte
  // returns for empty input would count as a failure.
  if (text.empty()) {
    out->clear();
    return true;
  }
  BOOL usedDefault = FALSE;
  BOOL* check = codePage == 65001 ? nullptr : &usedDefault;  // UTF-8 holds every character
  int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, check);
  if (size <= 0 || usedDefault) return false;
  // The first call measures the size, and the second call fills exactly that many bytes.
  out->assign(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out->data(), size, nullptr,
                      nullptr);
  return true;
}

std::string Narrow(std::wstring_view text) { return winplat::WideToUtf8(text); }

}  // namespace

bool IsWellFormedKey(std::wstring_view key) {
  if (key.empty() || key[0] < L'A' || key[0] > L'Z') return false;
  return std::all_of(key.begin(), key.end(), [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
  });
}

bool ParseResTableSource(std::string_view utf8, std::vector<ResTableEntry>* entries, std::string* error) {
  // A leading UTF-8 byte-order mark is dropped so that it does not become part of the first key.
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  int number = 0;
  while (!utf8.empty()) {
    size_t end = utf8.find('\n');
    std::string_view line = utf8.substr(0, end);
    utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);
    // Blank lines and comment lines are counted too, so the number matches the line an editor
    // shows.
    ++number;
    // Strips the CR of a CRLF line ending.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // Only the first tab splits the line; any later tabs stay in the text.
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      *error = "line " + std::to_string(number) + ": no tab between key and text";
      return false;
    }
    ResTableEntry entry;
    entry.key = winplat::Utf8ToWide(line.substr(0, tab));
    entry.text = winplat::Utf8ToWide(line.substr(tab + 1));
    entry.line = number;
    if (!IsWellFormedKey(entry.key)) {
      *error = "line " + std::to_string(number) + ": malformed key \"" + std::string(line.substr(0, tab)) + "\"";
      return false;
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

bool BuildResTable(std::vector<ResTableEntry> entries, uint32_t encoding, uint32_t codePage,
                   std::string* image, std::string* error) {
  // The sort is stable, so equal keys keep their source order and the duplicate message names the
  // earlier line first; the sorted order is what the reader's binary search needs.
  std::stable_sort(entries.begin(), entries.end(), [](const ResTableEntry& a, const ResTableEntry& b) {
    return CompareKeys(a.key, b.key) < 0;
  });
  // After sorting, equal keys are neighbours, so one pass finds every duplicate.
  for (size_t i = 1; i < entries.size(); ++i) {
    if (CompareKeys(entries[i - 1].key, entries[i].key) == 0) {
      *error = "duplicate key " + Narrow(entries[i].key) + " (lines " + std::to_string(entries[i - 1].line) +
               " and " + std::to_string(entries[i].line) + ")";
      return false;
    }
  }
  // The header is 416 zero bytes, with the marker at 0, the encoding at 112, the code page at 120
  // and the count at 412; other header fields stay zero. An index of one u32 per record follows,
  // then each record as key length, key, text length and text. With two records, the index fills
  // bytes 416 to 423 and the first record starts at 424.
  std::string out(kIndexOffset, '\0');
  std::memcpy(out.data(), kMarker, kMarkerSize);
  PutU32(&out, kEncodingOffset, encoding);
  PutU32(&out, kCodePageOffset, codePage);
  PutU32(&out, kCountOffset, static_cast<uint32_t>(entries.size()));
  size_t indexAt = out.size();
  out.resize(indexAt + 4 * entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string key, text;
    if (!Encode(entries[i].key, encoding, codePage, &key) || !Encode(entries[i].text, encoding, codePage, &text)) {
      *error = "line " + std::to_string(entries[i].line) + ": code page " + std::to_string(codePage) +
               " cannot hold the text of " + Narrow(entries[i].key);
      return false;
    }
    // The reader takes one read of at most 2 GiB.
    if (out.size() + 8 + key.size() + text.size() > 0x7FFFFFFF) {
      *error = "table too large";
      return false;
    }
    // The record's offset goes into its index slot before its bytes are appended, so the offset
    // points at the key length.
    PutU32(&out, indexAt + 4 * i, static_cast<uint32_t>(out.size()));
    AppendU32(&out, static_cast<uint32_t>(key.size()));
    out += key;
    AppendU32(&out, static_cast<uint32_t>(text.size()));
    out += text;
  }
  *image = std::move(out);
  return true;
}
