#include "SfxUi.h"

#include <chrono>

namespace {

UInt64 NowMs() {
  return (UInt64)std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

volatile sig_atomic_t g_sfxStopSignal = 0;

CSfxProgress::CSfxProgress(CSfxForm *form, const WChar *title) : _form(form), _title(title) { _startTick = NowMs(); }

void CSfxProgress::WaitWhilePaused() {
  CSfxLock lock(_cs);
  while (_paused && !_cancel) _cond.Wait(_cs);
}

UInt64 CSfxProgress::ElapsedMs() {
  CSfxLock lock(_cs);
  const UInt64 now = NowMs();
  UInt64 paused = _pausedTotal + (_paused ? now - _pauseStart : 0);
  const UInt64 span = now - _startTick;
  return span > paused ? span - paused : 0;
}

void CSfxProgress::GetTimes(UInt64 &elapsedMs, UInt64 &estimateMs) {
  elapsedMs = ElapsedMs();
  estimateMs = 0;
  const UInt64 rate = elapsedMs > 0 ? _completed / elapsedMs : 0;  // bytes per millisecond
  if (rate > 0) estimateMs = _total / (rate * 1000) * 1000;
}

HRESULT CSfxProgress::SetTotal(UInt64 total) {
  _total = total;
  return S_OK;
}

HRESULT CSfxProgress::SetCompleted(UInt64 completed) {
  WaitWhilePaused();
  if (_cancel) return SFX_E_USER_CANCEL;
  if (_total == 0) return S_OK;
  _completed = completed;
  UInt64 permille = completed >= _total ? 1000 : completed * 1000 / _total;
  // The bar only moves forward; the percent changes only as a whole.
  if ((int)permille < _lastShownPermille) permille = (UInt64)_lastShownPermille;
  _lastShownPermille = (int)permille;
  const int percent = (int)(permille / 10);
  if (percent == _lastPercent) return S_OK;
  _lastPercent = percent;
  UInt64 elapsed, estimate;
  GetTimes(elapsed, estimate);
  _form->ProgressUpdate(percent, _currentFile, elapsed, estimate);
  return S_OK;
}

void CSfxProgress::SetCurrentFile(const WChar *path) {
  _currentFile = path != nullptr ? path : u"";
  UInt64 elapsed, estimate;
  GetTimes(elapsed, estimate);
  _form->ProgressUpdate(-1, _currentFile, elapsed, estimate);
}

HRESULT CSfxProgress::AskOverwrite(const CSfxOverwriteQuestion &question, int &choice, bool &applyToAll) {
  // The question's time is not counted.
  Pause();
  applyToAll = false;
  choice = _form->AskOverwrite(_title, question, applyToAll);
  Continue();
  if (choice == kSfxOverwriteCancel || _cancel) {
    // The user's cancel in a question stops the whole extraction.
    if (!_form->CanAsk()) return E_ABORT;
    Cancel();
    return SFX_E_USER_CANCEL;
  }
  return S_OK;
}

HRESULT CSfxProgress::AskPassword(const WChar *fileName, UString &password) {
  Pause();
  const bool ok = _form->AskPassword(_title, fileName, password);
  Continue();
  if (!ok || _cancel) {
    if (!_form->CanAsk()) return E_ABORT;
    Cancel();
    return SFX_E_USER_CANCEL;
  }
  return S_OK;
}

void CSfxProgress::Pause() {
  CSfxLock lock(_cs);
  if (_paused) return;
  _paused = true;
  _pauseStart = NowMs();
}

void CSfxProgress::Continue() {
  {
    CSfxLock lock(_cs);
    if (!_paused) return;
    _paused = false;
    _pausedTotal += NowMs() - _pauseStart;
  }
  _cond.Broadcast();
}

void CSfxProgress::Cancel() {
  _cancel = true;
  // A paused worker wakes up and sees the flag.
  {
    CSfxLock lock(_cs);
    _paused = false;
  }
  _cond.Broadcast();
}

int SfxAskTargetFolder(CSfxForm *form, const WChar *title, UString &folder, bool &openAfter) {
  for (;;) {
    // A refused answer never becomes the next question's default: the one before it comes back.
    const UString offered = folder;
    const int result = form->AskFolder(title, folder, openAfter);
    if (result != 1) return result;
    if (!folder.IsEmpty() && folder[0] == u'/') return 1;
    WChar refusal[256];
    SfxLoadString(123, refusal, 256);
    // The refusal names what it refuses.
    UString text = folder;
    text += u": ";
    text += refusal;
    form->ShowMessage(title, text);
    folder = offered;
  }
}
