// tevlinres SOURCE OUTPUT [--codepage N]: writes the string-table file OUTPUT from the UTF-8
// text SOURCE ("KEY<TAB>text" lines). UTF-16LE texts unless a code page is given. The output
// is written beside its place and renamed over it, so a failed run leaves no half table.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ResTableWriter.h"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--codepage")) {
    fprintf(stderr, "usage: tevlinres SOURCE OUTPUT [--codepage N]\n");
    return 2;
  }
  uint32_t encoding = 0, codePage = 0;
  if (argc == 5) {
    encoding = 1;
    codePage = static_cast<uint32_t>(strtoul(argv[4], nullptr, 10));
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "tevlinres: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<ResTableEntry> entries;
  std::string image, error;
  if (!ParseResTableSource(source, &entries, &error) || !BuildResTable(entries, encoding, codePage, &image, &error)) {
    fprintf(stderr, "tevlinres: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::filesystem::path output(argv[2]);
  std::error_code ec;
  if (output.has_parent_path()) std::filesystem::create_directories(output.parent_path(), ec);
  std::filesystem::path temporary = output;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) {
      fprintf(stderr, "tevlinres: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::filesystem::rename(temporary, output, ec);
  if (ec) {
    fprintf(stderr, "tevlinres: cannot write %s: %s\n", argv[2], ec.message().c_str());
    std::filesystem::remove(temporary, ec);
    return 1;
  }
  return 0;
}
