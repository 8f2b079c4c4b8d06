// "log_upload.json": the user's answer to log sharing, this computer's upload
// identity and the log files already sent with the sizes they had.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::records {

struct LogUploadState {
  std::optional<bool> send;               // none: the user has not been asked
  std::string machine;                    // 32 lower-case hex digits once made
  std::map<std::string, uint64_t> sent;   // file name -> bytes of its last upload
  friend bool operator==(const LogUploadState&, const LogUploadState&) = default;
};

// Object or array form; unknown members skipped; "send" null, true or false;
// "sent" an object of unsigned 64-bit integers (a repeated name keeps its last value).
Result<LogUploadState> read_log_upload_state_json(std::string_view text);

// Two-space pretty form, "send" written as null while unanswered, "sent" in
// byte order of its names, no line break after the final brace.
std::string log_upload_state_json(const LogUploadState& state);

}  // namespace ostrel::records
