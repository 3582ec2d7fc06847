// Writes a string-table file from a text source: one "KEY<TAB>text" line per key (UTF-8,
// '#' comment lines and blank lines allowed). The build runs it to make the default table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ResTableEntry {
  std::wstring key;
  std::wstring text;  // escapes (\r, \n, \t) stay as written; the reader expands them
  int line = 0;
};

// Keys are upper-case letters, digits and '_', beginning with a letter.
bool IsWellFormedKey(std::wstring_view key);

// false with a message naming the line for a malformed line or key.
bool ParseResTableSource(std::string_view utf8, std::vector<ResTableEntry>* entries, std::string* error);

// The file image, sorted with the reader's own comparison. encoding 1 stores keys and texts in
// `codePage`; any other value stores UTF-16LE. false with a message for a duplicate key or a
// text the code page cannot hold.
bool BuildResTable(std::vector<ResTableEntry> entries, uint32_t encoding, uint32_t codePage,
                   std::string* image, std::string* error);
