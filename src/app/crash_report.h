// The crash report: when a thread panics in the window mode and the user
// shares logs, the current run's logs (with the panic line) are sent on a
// thread "log-upload-panic". A main-thread panic, which ends the process,
// waits at most 5 seconds for that upload; other threads never wait.
#pragma once

#include "app/log_upload.h"
#include "base/chan.h"
#include "base/panic.h"

#include <functional>
#include <optional>

namespace ostrel::app {

struct PanicUploadDone {};

using UploadContextSource = std::function<std::optional<LogUploadContext>()>;

// The hook that calls `previous` first, then reports. Only the first panic
// off the main thread of this hook starts an upload.
PanicHook crash_report_hook(PanicHook previous, UploadContextSource context = stored_log_upload_context);

// Wraps the hook installed now in crash_report_hook and installs that.
void install_crash_report_hook();

// Body of the thread "log-upload-panic": the current run's logs, result
// dropped, then the done message.
void panic_log_upload_main(const LogUploadContext& context, chan::Sender<PanicUploadDone> done);

}  // namespace ostrel::app
