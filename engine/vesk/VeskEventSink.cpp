#include "VeskEventSink.h"

#include <cwchar>
#include <new>

#include "EngineRecords.h"
#include "PathUtil.h"
#include "VeskLibrary.h"

CVeskEventSink::~CVeskEventSink() { FreeCurrent(); }

void CVeskEventSink::FreeCurrent() {
  if (m_output) m_output->SetCurrentRecord(nullptr);
  m_current = nullptr;
}

void CVeskEventSink::OnOpening(VeskItemInfo*, float, int* cancel) {
  if (m_callback && cancel) *cancel = m_callback->QueryCancel(0, 0) != 0 ? 1 : 0;
}

void CVeskEventSink::OnStartFile(VeskItemInfo* item, int*, int*) {
  FreeCurrent();
  if (!item) return;
  if (m_progress) m_progress->SetCurrentFile(item->wname ? item->wname : L"");
  // What the output and its questions read of an item: no method or comment text.
  try {
    m_path.assign(item->wname ? item->wname : L"");
  } catch (const std::bad_alloc&) {
    return;
  }
  FillVeskItemRecord(*item, kEngineAllItems, m_path, &m_record);
  m_current = &m_record;
  if (m_output) m_output->SetCurrentRecord(m_current);
}

void CVeskEventSink::OnProgress(VeskProgressInfo* progress, int*, int* cancel) {
  if (!m_progress || !m_current || !progress) return;
  uint64_t written = progress->itemUnpackedDone > 0 ? static_cast<uint64_t>(progress->itemUnpackedDone) : 0;
  uint64_t value = m_completedBase + written;
  EngineResult answer = m_progress->SetCompleted(value, value);
  const bool stop = answer == ENGINE_E_USER_CANCEL || answer == kEngineAbort;
  if (cancel) *cancel = stop ? 1 : 0;
  // What a cancelled item wrote is half a file: it goes, as on the 7-Zip side.
  if (stop && m_output) m_output->DiscardCurrentItem();
}

void CVeskEventSink::OnCompleteFile(VeskProgressInfo* progress, VeskError error) {
  // The bytes of this item: in a solid run the job total covers every item, so adding it per
  // item would run the bar far past its end.
  if (error == 0 && progress && progress->itemUnpackedDone > 0)
    m_completedBase += static_cast<uint64_t>(progress->itemUnpackedDone);
  FreeCurrent();
}

void CVeskEventSink::OnError(VeskError error, VeskItemInfo* item, int*) {
  // Only between an item's start and its end: a refusal before the start concerns no file.
  if (m_output && item && m_current) m_output->DiscardCurrentItem();
  // An item refused before its start (a link, a name that leaves the target) is still named
  // first, so that its error never stands under another item's line.
  if (item && !m_current && m_progress) m_progress->SetCurrentFile(item->wname ? item->wname : L"");
  // The write errors are the output's own to report, and a cancel is no item's error.
  if (item && m_errors && error != VESK_E_WRITE && error != VESK_E_CANCELLED && error != 0) {
    m_errors->AddLibraryError(static_cast<EngineResult>(error), DisplayPathOf(item->wname ? item->wname : L"").c_str());
    m_itemErrors++;
  }
}

void CVeskEventSink::OnMultiVolumeChange(const wchar_t*) {}
