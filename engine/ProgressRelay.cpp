#include "ProgressRelay.h"

#include "PathUtil.h"

EngineResult ExtractProgressRelay::SetTotal(uint64_t total) {
  m_innerTotal = total;
  return 0;
}

EngineResult ExtractProgressRelay::SetCompleted(uint64_t completed, uint64_t completedAgain) {
  if (!m_caller) return 0;
  uint64_t share = m_archiveShare, total = m_innerTotal;
  // Without a total to scale by (none announced yet, or halving brought it to 0) the bar stays
  // where the finished archives left it, but the caller is still asked: its answer is how a
  // cancel or a pause reaches the run.
  if (total != 0) ScaleProgressPair(&share, &total);
  if (total == 0) return m_caller->SetCompleted(m_completedBase, completedAgain);
  // completed * share / total with no 128-bit type (the 32-bit build has none): share fits
  // 18 bits after scaling, so the remainder's product fits once total is below 2^46.
  uint64_t whole = completed / total, rest = completed % total;
  while (total >= (uint64_t{1} << 46)) {
    total >>= 1;
    rest >>= 1;
  }
  uint64_t scaled = 0;
  bool overflow = __builtin_mul_overflow(whole, share, &scaled) ||
                  __builtin_add_overflow(scaled, rest * share / total, &scaled);
  uint64_t base = m_completedBase;
  uint64_t value = overflow || scaled > UINT64_MAX - base ? UINT64_MAX : base + scaled;
  return m_caller->SetCompleted(value, completedAgain);
}

EngineResult ExtractProgressRelay::SetCurrentFile(const wchar_t* path) {
  return m_caller ? m_caller->SetCurrentFile(path) : 0;
}

EngineResult ExtractProgressRelay::SetArchiveName(const wchar_t* path) {
  return m_caller ? m_caller->SetArchiveName(path) : 0;
}

EngineResult ExtractProgressRelay::AskOverwrite(const wchar_t* existingPath, const EngineItemInfo* item,
                                                const wchar_t* proposedName, uint32_t* answer, uint32_t* applyToAll) {
  return m_caller ? m_caller->AskOverwrite(existingPath, item, proposedName, answer, applyToAll) : 0;
}

EngineResult ExtractProgressRelay::AskPassword(const wchar_t* itemName, wchar_t* buffer, uint32_t size) {
  return m_caller ? m_caller->AskPassword(itemName, buffer, size) : 0;
}

EngineResult ExtractProgressRelay::SetCancelled(int cancelled) {
  return m_caller ? m_caller->SetCancelled(cancelled) : 0;
}

EngineResult ExtractProgressRelay::ConfirmBlockedFile(const wchar_t* path, uint32_t* answer, uint32_t* applyToAll) {
  return m_caller ? m_caller->ConfirmBlockedFile(path, answer, applyToAll) : 0;
}

EngineResult ExtractProgressRelay::SetOverallTotal(uint64_t total) { return m_caller ? m_caller->SetTotal(total) : 0; }

EngineResult CompressProgressRelay::SetTotal(uint64_t) { return 0; }

EngineResult CompressProgressRelay::SetCompleted(uint64_t completed) {
  return m_caller ? m_caller->SetCompleted(completed + m_completedBase) : 0;
}

EngineResult CompressProgressRelay::SetCurrentFile(const wchar_t* path) {
  return m_caller ? m_caller->SetCurrentFile(path) : 0;
}

EngineResult CompressProgressRelay::SetArchiveName(const wchar_t* path) {
  return m_caller ? m_caller->SetArchiveName(path) : 0;
}

EngineResult CompressProgressRelay::Confirm(const wchar_t* text, uint32_t* answer) {
  return m_caller ? m_caller->Confirm(text, answer) : 0;
}

EngineResult CompressProgressRelay::SetOverallTotal(uint64_t total) { return m_caller ? m_caller->SetTotal(total) : 0; }
