#include "records/session.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "base/text.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace ostrel {
namespace {

constexpr std::string_view log_target = "ostrel";

// Why a session file that is there gives no record, or none when it reads.
std::string unusable_reason(const fs::path& path, std::optional<SessionJson>& out) {
  const std::optional<std::string> text = read_whole_file(path);
  if (!text) return "it could not be read";
  if (!is_valid_utf8(*text)) return "it is not UTF-8 text";
  auto session = read_session_json(*text);
  if (!session.ok()) return std::move(session.error().message);
  out = std::move(session).value();
  return {};
}

}  // namespace

Result<SessionJson> read_session_json(std::string_view text) { return records::read_json<SessionJson>(text); }

std::string session_json_text(const SessionJson& session) { return records::write_json(session); }

std::optional<SessionJson> load_session_json(const fs::path& roll_folder) {
  const fs::path path = roll_folder / session_file_name;
  struct stat st{};
  // Missing, not a file, or empty: there is no work in it to keep.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;

  std::optional<SessionJson> session;
  const std::string reason = unusable_reason(path, session);
  if (session) return session;

  const std::string shown = log::escape_outside_text(path.string());
  const auto kept = keep_aside_unreadable(path);
  if (kept.ok())
    OSTREL_WARN(log_target, "[session] {} does not read ({}); moved it aside to {} so that saving cannot replace it",
                shown, log::escape_outside_text(reason), log::escape_outside_text(kept->string()));
  else
    OSTREL_WARN(log_target, "[session] {} does not read ({}) and could not be moved aside: {}", shown,
                log::escape_outside_text(reason), log::escape_outside_text(kept.error().message));
  return std::nullopt;
}

Result<void> write_session_json(const fs::path& roll_folder, const SessionJson& session) {
  auto written = replace_file_contents(roll_folder / session_file_name, session_json_text(session));
  if (!written.ok())
    OSTREL_ERROR(log_target, "[session] write failed: {}", log::escape_outside_text(written.error().message));
  return written;
}

}  // namespace ostrel
