/*
 * Builds errors in three ways: a reason tagged with a kind, a context over an operating-system
 * error kept as its cause, and a failed step flattened into one message.
 */
#include "worker/worker_errors.h"

namespace ostrel::worker {

// Tagged errors hold this object's address, so it must outlive them.
const ErrorKind lint_unsupported{"lint unsupported"};

Error lint_unsupported_from_text(std::string reason) {
  Error error(std::move(reason));
  error.kind = &lint_unsupported;
  return error;
}

Error error_with_context(int errnum, const char* context) {
  return Error(std::string(context), error_from_os_error(errnum));
}

Error error_with_formatted_context(int errnum, std::string context) {
  return Error(std::move(context), error_from_os_error(errnum));
}

Error error_from_os_error(int errnum) { return Error(os_error_text(errnum)); }

bool is_lint_unsupported(const Error& error) { return error.has_kind(lint_unsupported); }

Error wrap_image_load_error(std::string text) { return Error("loading image: " + text); }

// Only the chain's text goes on, so test is_lint_unsupported before wrapping.
Error wrap_patch_error(const Error& error) { return Error("preparing patches: " + error.chain()); }

Error wrap_inference_error(const Error& error) { return Error("inference: " + error.chain()); }

}  // namespace ostrel::worker
