#include "library/last_exports.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "library/file_errors.h"
#include "library/settings_files.h"

#include <mutex>
#include <optional>
#include <string>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

constexpr const char* exports_log = "ostrel::library";

// The path as the record keeps it: absolute and UTF-8, or none.
std::optional<std::string> recorded_path(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec || absolute.empty() || !is_valid_utf8(absolute.native())) return std::nullopt;
  return absolute.lexically_normal().native();
}

// One read-modify-write at a time: a frame export and an archive may start
// together.
std::mutex& record_lock() {
  static std::mutex& m = *new std::mutex;
  return m;
}

Result<void> remember(std::string LastExports::*field, const fs::path& path) {
  const std::optional<std::string> text = recorded_path(path);
  if (!text) return {};
  auto user_dir = ostrel_user_dir();
  if (!user_dir.ok()) return {};
  const std::lock_guard<std::mutex> hold(record_lock());
  LastExports record = load_last_exports(user_dir.value());
  if (record.*field == *text) return {};
  record.*field = *text;
  Result<void> written = create_folder(user_dir.value());
  // The record only ever names two places: one that does not read is
  // written over, as nothing else is kept in it.
  if (written.ok())
    written = replace_file_contents(user_dir.value() / last_exports_file_name, records::write_json(record));
  if (!written.ok()) OSTREL_WARN(exports_log, "[library] could not note where an export goes: {:#}", written.error());
  return written;
}

}  // namespace

LastExports load_last_exports(const fs::path& user_dir) {
  auto text = read_regular_file_if_present(user_dir / last_exports_file_name, settings_file_max_bytes);
  if (!text.ok() || !text->has_value()) return {};
  auto record = records::read_json<LastExports>(**text);
  if (!record.ok()) return {};
  return std::move(record).value();
}

Result<void> remember_frame_export_folder(const fs::path& folder) {
  return remember(&LastExports::frames_folder, folder);
}

Result<void> remember_library_archive(const fs::path& destination) {
  return remember(&LastExports::archive, destination);
}

}  // namespace ostrel::library
