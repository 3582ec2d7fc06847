/*
 * Cuts one decoded solid stream into archive items. Write and WriteSolidData take the decoded
 * bytes. StartNextItem steps to the next item in archive order each time the current item's
 * unpacked size is used up. Only an item whose index is the next one in the requested list gets an
 * output from the factory; every other item is still counted and CRC-checked but written nowhere.
 * BeginSolidRun must come before decoding and EndSolidRun after it, and reaching the end of the
 * list sets the cancel flag together with stoppedByRun_, so the decoder stops early and
 * EndSolidRun can tell that stop from a real cancel.
 */
#include "VeskExtractorSolid.h"

#include <algorithm>
#include "VeskCrc.h"

void CVeskExtractorSolid::PrepareSolid() {
  skip_ = 0;
  stoppedByRun_ = false;
}

void CVeskExtractorSolid::BeginSolidRun(const int* indices, int count, const wchar_t* folder) {
  ReleaseOutput();
  indices_ = indices;
  // A null list makes the run empty, so no item is opened and RunComplete holds at once.
  count_ = indices ? count : 0;
  position_ = 0;
  currentIndex_ = -1;
  currentItem_ = nullptr;
  bytesLeft_ = 0;
  crc_ = 0;
  total_ = 0;
  folder_ = folder ? folder : L"";
  itemOpened_ = false;
  stoppedByRun_ = false;
}

void CVeskExtractorSolid::ReleaseOutput() {
  if (output_) output_->Release();
  output_ = nullptr;
}

void CVeskExtractorSolid::EndFailedItem() {
  // EndFailedOutput must see output_ before ReleaseOutput clears it.
  EndFailedOutput(output_);
  ReleaseOutput();
}

void CVeskExtractorSolid::DropOutput() {
  if (output_) {
    output_->Discard();
    output_->Close();
  }
  ReleaseOutput();
}

BOOL CVeskExtractorSolid::Write(const BYTE* data, size_t size) {
  while (size > 0) {
    if (skip_ || cancel_) return TRUE;
    if (!WriteSolidData(&data, &size)) return FALSE;
  }
  return TRUE;
}

bool CVeskExtractorSolid::StartNextItem() {
  // Starting from -1, the first call reaches item 0.
  VeskItemInfo* item = items_.At(currentIndex_ + 1);
  if (!item) {
    // Decoded data goes on past the last item of the list.
    ReportError(VESK_E_HEADER, currentItem_);
    return false;
  }
  currentIndex_++;
  currentItem_ = item;
  // A negative unpacked size counts as 0, so the item starts and ends with no bytes.
  bytesLeft_ = std::max<int64_t>(item->unpackedSize, 0);
  // Each item's CRC covers its own bytes.
  crc_ = 0;
  // Indices ascend, so comparing the next wanted index with the item just reached is enough.
  if (position_ < count_ && currentIndex_ == indices_[position_]) {
    // A failure on the last requested item ends the run; on an earlier item the run goes on and
    // that item simply gets no output.
    bool last = position_ == count_ - 1;
    BOOL isFolder = (item->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::wstring path;
    VeskError pathError = BuildOutputPath(folder_, item->wname, nullptr, isFolder, &path);
    if (pathError == VESK_E_PATH_TOO_LONG) {
      ReportError(pathError, item);
      return false;
    }
    if (pathError != VESK_OK) {
      // A name that would leave the folder: the item is passed over.
      ReportError(pathError, item);
      if (last) return false;
    } else if (!(isFolder && path.empty())) {
      int systemError = 0;
      output_ = factory_ ? factory_(path.c_str(), factoryData_, isFolder, &systemError) : nullptr;
      if (!output_) {
        ReportError(systemError == ERROR_FILENAME_EXCED_RANGE ? VESK_E_PATH_TOO_LONG : VESK_E_CREATE, item);
        if (last) return false;
      } else if (isFolder) {
        ReleaseOutput();
      } else if (bytesLeft_ > 0) {
        output_->SetSize(bytesLeft_);
      }
    }
    // This is set even when the output failed, so position_ still moves past this item once its
    // bytes are done.
    itemOpened_ = true;
  }
  if (!BeginItem(item)) {
    DropOutput();
    return false;
  }
  return true;
}

BOOL CVeskExtractorSolid::WriteSolidData(const BYTE** data, size_t* size) {
  if (bytesLeft_ == 0 && !StartNextItem()) return FALSE;
  // Takes what is left of the item or of the input, whichever is smaller: 100 input bytes with 30
  // left take 30, and Write's loop starts the next item with the other 70.
  size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(*size), bytesLeft_));
  if (output_ && n > 0 && !WriteChunk(currentItem_, output_, *data, n)) {
    EndFailedItem();
    return FALSE;
  }
  // The CRC runs over every byte, with or without an output.
  crc_ = Crc32Continue(crc_, *data, n);
  bytesLeft_ -= static_cast<int64_t>(n);
  total_ += static_cast<int64_t>(n);
  *size -= n;
  *data += n;
  ReportProgress(0, static_cast<int64_t>(n));
  // A skip drops the current output. If that item is the last requested one, the run stops as if
  // finished; otherwise the item's remaining bytes are counted but written nowhere.
  if (skip_) {
    DropOutput();
    skip_ = 0;
    if (position_ == count_ - 1 && itemOpened_) {
      cancel_ = 1;
      stoppedByRun_ = true;
      return TRUE;
    }
  }
  if (cancel_) {
    // The caller cancelled: whatever reached this item's output is not the item.
    DropOutput();
    return FALSE;
  }
  if (bytesLeft_ > 0) return TRUE;

  // A stored CRC of 0 means there is nothing to check.
  if (currentItem_->crc != 0 && currentItem_->crc != crc_) {
    ReportError(VESK_E_CRC, currentItem_);
    EndFailedItem();
    return FALSE;
  }
  if (output_) {
    if (currentItem_->timeValue != 0) output_->SetFileTime(0, &currentItem_->fileTime);
    // Only the read-only and hidden attributes are carried over.
    DWORD kept = currentItem_->attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    if (kept) output_->SetAttributes(kept);
    if (!output_->Close()) {
      ReportError(output_->GetLastSystemError() == ERROR_DISK_FULL ? VESK_E_DISK_FULL : VESK_E_WRITE, currentItem_);
      ReleaseOutput();
      return FALSE;
    }
  }
  EndItem();
  if (itemOpened_) position_++;
  itemOpened_ = false;
  ReleaseOutput();
  if (position_ >= count_) {
    cancel_ = 1;
    stoppedByRun_ = true;
  }
  return TRUE;
}

BOOL CVeskExtractorSolid::EndSolidRun(BOOL decoded) {
  // Items of size 0 behind the last decoded byte (empty files, folders) take no bytes.
  bool ok = true;
  // Each pass feeds no bytes; with bytesLeft_ at 0 this starts and finishes the next zero-size
  // item.
  while (decoded && ok && !cancel_ && position_ < count_ && bytesLeft_ == 0) {
    VeskItemInfo* next = items_.At(currentIndex_ + 1);
    if (!next || next->unpackedSize > 0) break;
    const BYTE* none = nullptr;
    size_t zero = 0;
    ok = WriteSolidData(&none, &zero) != 0;
  }
  // Clears a stop the run made itself, so it is not taken for a caller's cancel.
  if (stoppedByRun_) cancel_ = 0;
  // Worked out before EndFailedItem, while bytesLeft_ still describes the current item.
  bool incomplete = position_ < count_ || bytesLeft_ > 0;
  EndFailedItem();
  if (!ok) return FALSE;
  // The error names the current item, or else the requested item at position_ (the first one once
  // position_ is past the end).
  if (incomplete && !cancel_ && error_ == VESK_OK) {
    // The data ended before the requested items did.
    ReportError(VESK_E_TRUNCATED, currentItem_ ? currentItem_ : items_.At(indices_ ? indices_[position_ < count_ ? position_ : 0] : 0));
    return FALSE;
  }
  return decoded && !incomplete;
}
