// The e-book container's information block, as IVesk::GetBondInfo hands it out while such a
// container is open. Texts are zero-terminated; a field the book does not carry is empty.
#pragma once

#include <cstdint>

struct BondInfo {
  static constexpr int kTextLength = 4096;  // the longest stored text (8,190 bytes) and its terminator
  uint32_t folder;    // "DIRE"
  uint32_t present;   // 1 once any of the texts title ... comment was found
  wchar_t title[kTextLength];
  wchar_t isbn[kTextLength];
  wchar_t writer[kTextLength];
  wchar_t publisher[kTextLength];
  wchar_t date[kTextLength];
  wchar_t genre[kTextLength];
  wchar_t rights[kTextLength];
  wchar_t link[kTextLength];
  wchar_t maker[kTextLength];
  wchar_t comment[kTextLength];
  wchar_t owner[kTextLength];
  uint32_t contentCrc;  // "UCRC"
};
