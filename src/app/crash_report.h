// The crash report: when a thread panics in the window mode and the user
// shares logs, the current run's logs (with the panic line) are sent on a
// thread "log-upload-panic". A main-thread panic, which ends the process,
// waits at most 5 seconds for that upload; other threads never wait.
#pragma once

#include "app/log_upload.h"
#include "base/chan.h"
#include "base/panic.h"

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel::app {

struct PanicUploadDone {};

using UploadContextSource = std::function<std::optional<LogUploadContext>()>;

// How long a main-thread panic waits for its upload.
inline constexpr std::chrono::seconds panic_upload_wait{5};

// The main thread's wait for its upload: until the done message, the
// upload thread gone without a word, or `deadline`, whichever comes first.
void wait_for_panic_upload(chan::Receiver<PanicUploadDone>& done, std::chrono::steady_clock::time_point deadline);

// Where the hook reads the time and how it waits for the upload; the
// program keeps the steady clock and wait_for_panic_upload.
struct PanicUploadClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(chan::Receiver<PanicUploadDone>&, std::chrono::steady_clock::time_point)> wait =
      wait_for_panic_upload;
};

// The hook that calls `previous` first, then reports. Only the first panic
// off the main thread of this hook starts an upload.
PanicHook crash_report_hook(PanicHook previous, UploadContextSource context = stored_log_upload_context,
                            PanicUploadClock clock = {});

// Wraps the hook installed now in crash_report_hook and installs that.
void install_crash_report_hook();

// Body of the thread "log-upload-panic": the current run's logs, result
// dropped, then the done message.
void panic_log_upload_main(const LogUploadContext& context, chan::Sender<PanicUploadDone> done);

}  // namespace ostrel::app
