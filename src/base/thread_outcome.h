// What a worker thread ended with, kept for its owner: the result its body
// returned, and whether the body is over, which is marked on every way out
// (a panic's too), so that an owner can ask while the thread may still run
// whether it has already failed without ever waiting on it.
//
//   auto outcome = std::make_shared<ThreadOutcome<int>>();
//   spawn_named(spec, [outcome] {
//     ThreadOutcome<int>::EndMark end{*outcome};
//     outcome->store(work());
//   });
//   if (std::optional<Error> failed = outcome->failure("the worker stopped")) ...
#pragma once

#include "base/error.h"
#include "base/result.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ostrel {

template <class T>
class ThreadOutcome {
 public:
  // Marks the body over when it goes out of scope.
  struct EndMark {
    ThreadOutcome& outcome;
    explicit EndMark(ThreadOutcome& o) : outcome(o) {}
    EndMark(const EndMark&) = delete;
    EndMark& operator=(const EndMark&) = delete;
    ~EndMark() {
      std::lock_guard lock(outcome.mutex_);
      outcome.ended_ = true;
    }
  };

  void store(Result<T> result) {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
  }

  // The error the body ended with, once it is over: its own, or
  // `vanished` when it ended without a result. Nothing while it runs or
  // after it ended well.
  [[nodiscard]] std::optional<Error> failure(const std::string& vanished) const {
    std::lock_guard lock(mutex_);
    if (!ended_) return std::nullopt;
    if (!result_) return Error(vanished);
    if (!result_->ok()) return result_->error();
    return std::nullopt;
  }

  // The result, taken out (none when the body ended without one); for the
  // owner once it has joined the thread.
  std::optional<Result<T>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(result_, std::nullopt);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Result<T>> result_;
  bool ended_ = false;
};

}  // namespace ostrel
