// The log-sharing state in "log_upload.json" of the per-user folder, its
// process-wide lock, and the address logs are sent to.
#pragma once

#include "base/result.h"
#include "records/log_upload_state.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::app {

using records::LogUploadState;

// The state in the file; a missing, unreadable or malformed file gives the
// default state (not asked, no identity, nothing sent), without a message.
LogUploadState read_log_upload_state(const std::filesystem::path& path);

// Replaces the file durably. A failure changes nothing on disk; callers go
// on with the values they hold.
Result<void> save_log_upload_state(const std::filesystem::path& path, const LogUploadState& state);

// Held from the read to the end of the save of every read-modify-write cycle
// of the state file; never during a transfer.
std::mutex& log_upload_state_lock();

// "log_upload.json" in the per-user folder, or none without a home folder.
std::optional<std::filesystem::path> log_upload_state_path();

// 32 lower-case hex digits.
bool is_machine_id(std::string_view text);
// A random version-4 UUID as 32 lower-case hex digits, or none when the
// system's random source fails.
std::optional<std::string> new_machine_id();

// The built-in address: the maker's log-collection server over HTTPS, as the
// build names it; empty when the build names none.
std::string_view builtin_log_upload_endpoint();

// Whether an address may receive logs: https, or http to this computer
// (127.0.0.1, ::1, localhost); no user name or password in it.
bool is_accepted_upload_endpoint(std::string_view url);

// The address logs are sent to, from OSTREL_LOG_UPLOAD_URL at each call:
// unset or not UTF-8 gives the built-in one (none when the build has none);
// empty turns sending off (none);
// otherwise the value without its trailing "/". A value that is not accepted
// also turns sending off, with one warning per process.
std::optional<std::string> log_upload_endpoint();

}  // namespace ostrel::app
