// A named pipe put where code expects a file, for tests of code that must
// refuse it rather than wait for a writer. Should the code under test open
// it and wait, a watcher opens the writing end every few seconds and closes
// it again, so the reader sees an empty file and goes on: the test then
// fails on waited_on() instead of hanging the suite.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace ostrel::testing {

class NamedPipe {
 public:
  explicit NamedPipe(std::filesystem::path path, std::chrono::seconds patience = std::chrono::seconds(3))
      : path_(std::move(path)) {
    std::filesystem::create_directories(path_.parent_path());
    if (::mkfifo(path_.c_str(), 0600) != 0) ADD_FAILURE() << "could not make a named pipe at " << path_;
    watcher_ = std::thread([this, patience] {
      std::unique_lock lock(mutex_);
      while (!stop_cv_.wait_for(lock, patience, [this] { return stopping_; })) {
        // Succeeds only while a reader holds the pipe open, waiting.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) waited_on_ = true;
        ::close(fd);
      }
    });
  }
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;
  ~NamedPipe() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
    watcher_.join();
  }

  // Whether some code opened the pipe and waited on it until the watcher
  // let it go.
  [[nodiscard]] bool waited_on() const { return waited_on_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::mutex mutex_;  // guards stopping_
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::atomic<bool> waited_on_{false};
  std::thread watcher_;
};

}  // namespace ostrel::testing
