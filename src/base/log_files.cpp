#include "base/log_files.h"

#include "base/text.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace ostrel {
namespace {

constexpr size_t stamp_length = 15;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_stamp(std::string_view s) {
  for (size_t i = 0; i < stamp_length; ++i) {
    if (i == 8 ? s[i] != '-' : !is_ascii_digit(s[i])) return false;
  }
  return true;
}

// True when byte `i` starts a character (is not a UTF-8 continuation byte).
bool is_char_boundary(std::string_view s, size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string format_run_stamp(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

const std::string& run_stamp() {
  static const std::string& stamp = *new std::string(format_run_stamp(std::time(nullptr)));
  return stamp;
}

std::string app_log_file_name(std::string_view stamp) { return fmt::format("{}-ostrel.log", stamp); }

std::optional<LogFileName> classify_log_file_name(std::string_view name) {
  if (name.size() < stamp_length || !is_char_boundary(name, stamp_length) || !is_stamp(name)) return std::nullopt;
  const std::string stamp(name.substr(0, stamp_length));
  if (name.size() == 26 && name.substr(stamp_length) == "-ostrel.log") return LogFileName{stamp, LogFileKind::app};
  if (name.size() <= 22) return std::nullopt;
  if (name.substr(stamp_length, 8) == "-velket-" && ends_with(name, ".log"))
    return LogFileName{stamp, LogFileKind::firmware};
  return std::nullopt;
}

std::vector<LogFileEntry> list_log_files(const std::filesystem::path& folder) {
  std::vector<LogFileEntry> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    if (auto log = classify_log_file_name(name)) entries.push_back({log->stamp, log->kind, it->path()});
  }
  return entries;
}

std::vector<std::filesystem::path> log_files_to_prune(const std::vector<LogFileEntry>& entries, size_t keep) {
  std::vector<std::string> runs;
  for (const auto& e : entries) {
    if (e.kind == LogFileKind::app) runs.push_back(e.stamp);
  }
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  std::vector<std::filesystem::path> doomed;
  if (runs.size() <= keep) return doomed;
  // Keeping no run at all removes every log.
  const std::optional<std::string> threshold =
      keep == 0 ? std::nullopt : std::optional<std::string>(runs[runs.size() - keep]);
  for (const auto& e : entries) {
    if (!threshold || e.stamp < *threshold) doomed.push_back(e.path);
  }
  return doomed;
}

void prune_log_folder(const std::filesystem::path& folder) {
  // unlink removes files only; a folder with a log's name stays.
  for (const auto& path : log_files_to_prune(list_log_files(folder))) ::unlink(path.c_str());
}

std::string header_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S%z", &tm);
  return buf;
}

}  // namespace ostrel
