#include "VeskUnBzip2.h"

#include <algorithm>

BOOL CVeskUnBzip2::ReadHeaders() {
  std::wstring name = SingleItemName(L"noname.bz2", {L".tbz", L".tbz2"});
  if (name.empty()) return FALSE;
  VeskItemInfo* item = NewItem();
  if (!item) return FALSE;
  // No header check: the data is first examined when it is decoded.
  item->method = VESK_METHOD_BZIP2;
  item->dataPos = 0;
  item->packedSize = static_cast<uint64_t>(std::max<int64_t>(input_->GetSize(), 0));
  item->unpackedSize = -1;
  return ListSingleItem(item, name);
}

BOOL CVeskUnBzip2::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  if (!SeekToItemData(item, input_)) return FALSE;
  // Every stream of the file in a row: pbzip2 and "cat a.bz2 b.bz2" write several.
  return ExtractBzip2Item(item, input_, output);
}
