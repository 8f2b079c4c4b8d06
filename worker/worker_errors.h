// The worker's error values: ordinary errors with their causes, and the one
// kind that tells the host detection cannot run on this computer.
#pragma once

#include "base/error.h"

#include <string>

namespace ostrel::worker {

// A computer that cannot run detection (OpenVINO missing or unusable, a
// model that does not compile on the CPU, a build without models). The
// worker ends with status 3 on it.
extern const ErrorKind lint_unsupported;

// The reason alone, of the kind above, with no cause.
Error lint_unsupported_from_text(std::string reason);

// `context` over the operating-system error `errnum` as its single cause.
Error error_with_context(int errnum, const char* context);
Error error_with_formatted_context(int errnum, std::string context);

// The operating-system error's own text, with no context.
Error error_from_os_error(int errnum);

bool is_lint_unsupported(const Error& error);

// The one-shot run's errors, each one message with no cause: "loading
// image: {}", "preparing patches: {}" and "inference: {}" over the text of
// the step that failed (an error's whole chain).
Error wrap_image_load_error(std::string text);
Error wrap_patch_error(const Error& error);
Error wrap_inference_error(const Error& error);

}  // namespace ostrel::worker
