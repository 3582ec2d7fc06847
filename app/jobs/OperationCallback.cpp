#include "OperationCallback.h"

#include "JobProgress.h"
#include "JobQuestions.h"
#include "JobTaskbar.h"

bool OperationCallback::IsCancelled() const { return cancelled_.load() || (state_ && state_->IsCancelled()); }

EngineResult OperationCallback::QueryCancel(uint64_t, uint64_t) {
  if (IsCancelled()) return ENGINE_E_USER_CANCEL;
  if (firstQuery_.exchange(false) && taskbar_ && taskbarWindow_)
    taskbar_->SetState(taskbarWindow_, kTaskbarIndeterminate);
  return 0;
}

EngineResult OperationCallback::QueryPassword(const wchar_t* name, wchar_t* buffer, uint32_t size) {
  if (!buffer || size == 0) return kEngineArgError;
  buffer[0] = 0;
  if (!questions_) return 0;
  if (IsCancelled()) return ENGINE_E_USER_CANCEL;
  if (knownPassword && knownPassword(buffer, size)) return 0;
  buffer[0] = 0;
  ++passwordsAsked_;
  if (state_) state_->SuspendClock();
  const bool given =
      AskWholePassword(*questions_, owner_, QString::fromWCharArray(name ? name : L""), buffer, size);
  if (state_) state_->ResumeClock();
  if (given) return 0;
  SetCancelled();
  return ENGINE_E_USER_CANCEL;
}
