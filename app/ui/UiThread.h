// Workers never touch a widget: they hand the work to the user-interface thread and wait for
// it there. The user-interface thread must keep its event loop running meanwhile (a modal
// progress dialog does), or the worker waits for ever.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

// Whether the caller runs on the thread that owns the application object (true when there is
// none: a program without windows has only its own thread to run on).
bool IsUiThread();

// Runs `work` on the user-interface thread and returns when it has run. On that thread itself
// the work runs at once.
void RunOnUiThread(const std::function<void()>& work);

// The same, with the work's answer.
template <typename F>
auto CallOnUiThread(F&& work) -> std::invoke_result_t<F> {
  using Result = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<Result>) {
    RunOnUiThread(std::function<void()>(std::forward<F>(work)));
  } else {
    Result result{};
    RunOnUiThread([&] { result = work(); });
    return result;
  }
}
