/*
 * Turns the text of a roll's session file into a SessionJson and back, following the record
 * description in the header. Loading hands a parsing callback to keep_aside_if_unreadable, and the
 * parsed record comes out through a captured variable. Saving goes through one unlogged write,
 * which the logging variant wraps, so both store the same text in the same way.
 */
#include "records/session.h"

#include "base/keep_aside.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "base/text.h"

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

constexpr std::string_view log_target = "ostrel";

}  // namespace

std::string RollFrameCap::message() {
  return fmt::format("{} lists more than {} frames, more than any roll of film holds", session_file_name, count);
}

Result<SessionJson> read_session_json(std::string_view text) { return records::read_json<SessionJson>(text); }

std::string session_json_text(const SessionJson& session) { return records::write_json(session); }

std::optional<SessionJson> load_session_json(const fs::path& roll_folder) {
  const fs::path path = roll_folder / session_file_name;
  std::optional<SessionJson> session;
  // The callback returns nothing to accept the text, or the reason to refuse it. Empty text is
  // accepted without setting session, so the caller gets none and no warning is logged.
  const auto unreadable =
      keep_aside_if_unreadable(path, session_file_max_bytes, [&](std::string_view text) -> std::optional<std::string> {
        if (text.empty()) return std::nullopt;  // there is no work in it to keep
        if (!is_valid_utf8(text)) return "it is not UTF-8 text";
        auto read = read_session_json(text);
        if (!read.ok()) return std::move(read.error().message);
        session = std::move(read).value();
        return std::nullopt;
      });
  if (!unreadable) return session;

  // The reason can quote text from the file, such as the name of an unknown variant, so it is
  // escaped like the path before it reaches the log.
  const std::string shown = log::escape_outside_text(path.string());
  const std::string reason = log::escape_outside_text(unreadable->reason);
  if (unreadable->moved.ok())
    OSTREL_WARN(log_target, "[session] {} does not read ({}); moved it aside to {} so that saving cannot replace it",
                shown, reason, log::escape_outside_text(unreadable->moved->string()));
  else
    OSTREL_WARN(log_target, "[session] {} does not read ({}) and could not be moved aside: {}", shown, reason,
                log::escape_outside_text(unreadable->moved.error().message));
  return std::nullopt;
}

Result<void> write_session_json_unlogged(const fs::path& roll_folder, const SessionJson& session) {
  return replace_file_contents(roll_folder / session_file_name, session_json_text(session));
}

Result<void> write_session_json(const fs::path& roll_folder, const SessionJson& session) {
  auto written = write_session_json_unlogged(roll_folder, session);
  if (!written.ok())
    OSTREL_ERROR(log_target, "[session] write failed: {}", log::escape_outside_text(written.error().message));
  return written;
}

}  // namespace ostrel
