/*
 * Judges leftovers by name and time alone, without opening or removing anything. A temporary's
 * name is split into its target and its writer's process id, and the target is returned only when
 * that process is found to be gone.
 */
#include "library/leftover_names.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>
#include <string>

namespace ostrel::library {
namespace {

constexpr std::string_view temporary_mark = ".tmp-";

bool digits(std::string_view text) {
  // Ten digits at most keep std::stoll in process_runs from overflowing.
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a process with this id runs (or cannot be asked about).
bool process_runs(std::string_view id_text) {
  const long long id = std::stoll(std::string(id_text));
  // Id 0 would make kill() address the caller's own process group.
  if (id <= 0 || id > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 only tests for existence; a refusal such as EPERM still counts as running.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

}  // namespace

std::optional<std::string_view> dead_writer_temporary(std::string_view name) {
  // The last mark counts, so a target may contain ".tmp-" itself. ".a.tiff.tmp-812-3" has its mark
  // at 7, giving target "a.tiff" and owner "812-3".
  const size_t mark = name.rfind(temporary_mark);
  if (name.empty() || name.front() != '.' || mark == std::string_view::npos || mark < 2) return std::nullopt;
  const std::string_view target = name.substr(1, mark - 1);
  const std::string_view owner = name.substr(mark + temporary_mark.size());
  const size_t dash = owner.find('-');
  if (dash == std::string_view::npos || !digits(owner.substr(0, dash)) || !digits(owner.substr(dash + 1)))
    return std::nullopt;
  if (owner.substr(0, dash) == std::to_string(::getpid()) || process_runs(owner.substr(0, dash))) return std::nullopt;
  // A view into the caller's `name`, valid no longer than that text.
  return target;
}

bool is_export_image_name(std::string_view name) {
  constexpr std::string_view extensions[] = {".tiff", ".jpg", ".png"};
  // The size test rejects a bare ".png"; case matters.
  return std::any_of(std::begin(extensions), std::end(extensions),
                     [&](std::string_view ext) { return name.size() > ext.size() && name.ends_with(ext); });
}

std::chrono::system_clock::time_point changed_at(const struct stat& st) {
  using Clock = std::chrono::system_clock;
  const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since_epoch));
}

}  // namespace ostrel::library
