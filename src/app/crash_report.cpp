/*
 * Sends the current run's logs when a thread panics, provided the stored upload state agrees to
 * sending. The hook first runs the one it wraps, then hands the upload to a detached thread that
 * signals its end over a channel. Only a main-thread panic waits for that signal.
 */
#include "app/crash_report.h"

#include "base/log_files.h"
#include "base/thread.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace ostrel::app {

void panic_log_upload_main(const LogUploadContext& context, chan::Sender<PanicUploadDone> done) {
  try {
    // The process is failing, and the log may be the very thing being sent:
    // neither outcome is logged.
    (void)upload_logs(context, UploadMode::crash, run_stamp());
  } catch (...) {
  }
  // Reached after a failed upload too, as the catch swallows exceptions, so a waiting main thread
  // is released early.
  done.send(PanicUploadDone{});
}

void wait_for_panic_upload(chan::Receiver<PanicUploadDone>& done, std::chrono::steady_clock::time_point deadline) {
  (void)done.recv_until(deadline);
}

PanicHook crash_report_hook(PanicHook previous, UploadContextSource context_source, PanicUploadClock clock) {
  // Shared, so that copies of the hook use one flag.
  auto off_main_panicked = std::make_shared<std::atomic<bool>>(false);
  return [previous = std::move(previous), context_source = std::move(context_source), clock = std::move(clock),
          off_main_panicked](const PanicInfo& info) {
    if (previous) previous(info);
    // exchange returns the old value: the first panic off the main thread passes, later ones stop
    // here. A main-thread panic neither reads nor sets the flag.
    if (!info.main_thread && off_main_panicked->exchange(true)) return;
    std::optional<LogUploadContext> context = context_source ? context_source() : std::nullopt;
    if (!context) return;
    if (read_log_upload_state(context->state_path).send != true) return;
    auto [done_tx, done_rx] = chan::unbounded<PanicUploadDone>();
    auto thread = spawn_named(ThreadSpec{"log-upload-panic"},
                              [context = std::move(*context), done_tx = std::move(done_tx)]() mutable {
                                panic_log_upload_main(context, std::move(done_tx));
                              });
    if (!thread.ok()) return;
    thread->detach();
    if (!info.main_thread) return;
    // Done, or the thread gone without a word, or the deadline: then return.
    clock.wait(done_rx, clock.now() + panic_upload_wait);
  };
}

void install_crash_report_hook() { set_panic_hook(crash_report_hook(take_panic_hook())); }

}  // namespace ostrel::app
