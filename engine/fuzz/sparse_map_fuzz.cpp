// libFuzzer target: GNU's pax sparse records as the engine reads them for a tar inside a
// compressed file (the outside library leaves them in an item's comment), and the member's
// stored data checked against the map as a test checks it. The input is the comment, a NUL,
// then the stored data; the data goes in pieces whose sizes the input's first byte chooses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include "SparseMember7z.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x100000) return 0;
  const size_t piece = 1 + data[0] % 97;
  const uint8_t* end = static_cast<const uint8_t*>(memchr(data + 1, 0, size - 1));
  const size_t textSize = end ? static_cast<size_t>(end - data - 1) : size - 1;
  // Records are ASCII: each byte one character.
  std::wstring comment(data + 1, data + 1 + textSize);
  sevenzip::CPaxSparseMember member;
  if (!sevenzip::ReadPaxSparseMember(comment.c_str(), &member)) return 0;
  const uint8_t* stored = end ? end + 1 : data + size;
  const size_t storedSize = static_cast<size_t>(data + size - stored);
  auto* check = new sevenzip::CSparseExpandStream(nullptr, member, storedSize);
  check->AddRef();
  for (size_t at = 0; at < storedSize; at += piece) {
    const UINT32 n = static_cast<UINT32>(storedSize - at < piece ? storedSize - at : piece);
    UINT32 done = 0;
    if (check->Write(stored + at, n, &done) != S_OK || done != n) __builtin_trap();
  }
  check->Finish();
  check->Release();
  return 0;
}
