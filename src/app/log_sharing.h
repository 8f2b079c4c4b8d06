// Where logs would be sent and the user's stored answer, as far as the
// window needs them at start: whether to ask the log-sharing question.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::app {

// OSTREL_LOG_UPLOAD_URL without its trailing "/"; unset or not UTF-8 gives
// the built-in endpoint; empty gives none (sharing is off for this run).
std::optional<std::string> log_upload_endpoint();

// The "send" member of "log_upload.json": true, false, or none when it is
// null, missing, or the file cannot be read or parsed.
std::optional<bool> read_log_upload_send(const std::filesystem::path& file);

// The answer the window starts with: no when sharing is off, otherwise the
// stored answer (none: not asked yet, so the window asks).
std::optional<bool> log_sharing_at_start();

}  // namespace ostrel::app
