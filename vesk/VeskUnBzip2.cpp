#include "VeskUnBzip2.h"

BOOL CVeskUnBzip2::ReadHeaders() {
  std::wstring name = SingleItemName(L"noname.bz2", {L".tbz", L".tbz2"});
  if (name.empty()) return FALSE;
  // No header check: the data is first examined when it is decoded.
  return ListStreamItem(name, VESK_METHOD_BZIP2);
}

BOOL CVeskUnBzip2::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  if (!SeekToItemData(item, input_)) return FALSE;
  // Every stream of the file in a row: pbzip2 and "cat a.bz2 b.bz2" write several.
  return ExtractBzip2Item(item, input_, output);
}
