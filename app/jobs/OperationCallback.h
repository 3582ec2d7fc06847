// The engine's callback for an open and for the archives a batch extraction opens: cancel and
// password questions. A quiet one answers every password question with the empty password and
// asks nothing.
#pragma once

#include <QString>
#include <atomic>
#include <functional>

#include "TazloEngine.h"

class JobProgress;
class JobQuestions;
class JobTaskbar;
class QWidget;

class OperationCallback : public IOperationCallback {
 public:
  // No questions: the quiet form.
  OperationCallback() = default;
  // Questions go to `questions` with `owner` as their parent. With `state`, a job's cancel ends
  // the operation too and its clock stands still while a question is open.
  OperationCallback(JobQuestions& questions, QWidget* owner, JobProgress* state = nullptr)
      : questions_(&questions), owner_(owner), state_(state) {}

  EngineResult SetTotal(uint64_t, uint64_t) override { return 0; }
  EngineResult QueryCancel(uint64_t, uint64_t) override;
  EngineResult QueryPassword(const wchar_t* name, wchar_t* buffer, uint32_t size) override;
  EngineResult OnOpen(const wchar_t*) override { return 0; }

  // Answers a password question without asking when it gives true (a password already known).
  std::function<bool(wchar_t* buffer, uint32_t size)> knownPassword;
  // The questions put to the user.
  int PasswordsAsked() const { return passwordsAsked_; }
  // The Cancel button; never cleared.
  void SetCancelled() { cancelled_ = true; }
  bool IsCancelled() const;
  bool PromptsAllowed() const { return questions_ != nullptr; }
  // The taskbar entry that turns indeterminate at the first cancel query.
  void UseTaskbar(JobTaskbar* taskbar, QWidget* window) {
    taskbar_ = taskbar;
    taskbarWindow_ = window;
  }

 private:
  JobQuestions* questions_ = nullptr;
  QWidget* owner_ = nullptr;
  JobProgress* state_ = nullptr;
  JobTaskbar* taskbar_ = nullptr;
  QWidget* taskbarWindow_ = nullptr;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> firstQuery_{true};
  std::atomic<int> passwordsAsked_{0};
};
