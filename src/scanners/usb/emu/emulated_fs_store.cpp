/*
 * Mirrors the emulated scanner's files to a host folder and reads them back at power-on. Reading
 * is all or nothing: each entry passes through refusal(), which also tracks the storage used, and
 * the first one refused sends the whole folder aside. Writing and removing work on one file at a
 * time and only log a failure, so the copy in memory stays the one the scanner uses.
 * keepable_name() guards both, which keeps names from reaching outside the folder.
 */
#include "scanners/usb/emu/emulated_fs_store.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/replace_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <system_error>

namespace ostrel::usb::emu {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "ostrel::scanners::usb";
constexpr std::string_view factory_name = "factory.json";

std::string shown(const fs::path& path) { return log::escape_outside_text(path.string()); }

// These messages are set inside longer sentences that bring their own punctuation.
std::string without_full_stop(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Why the folder's file cannot be taken in, or none; `blocks` counts the
// storage the files so far take and grows by this one's.
std::optional<std::string> refusal(const fs::directory_entry& entry, uint64_t& blocks, std::vector<uint8_t>& bytes) {
  std::error_code ec;
  // The status of the entry itself, not of a link's target, so a link is refused even when it
  // points to a regular file.
  const fs::file_status status = entry.symlink_status(ec);
  if (ec) return fmt::format("{} cannot be examined: {}", shown(entry.path()), ec.message());
  if (status.type() != fs::file_type::regular) return fmt::format("{} is not a regular file", shown(entry.path()));
  const uint64_t size = entry.file_size(ec);
  if (ec) return fmt::format("{} cannot be examined: {}", shown(entry.path()), ec.message());
  // Cannot wrap below zero: the count starts at the file system's own blocks and grows only by
  // files that fit. With one block free, 4096 bytes pass and 4097 are refused.
  const uint64_t free_blocks = fs_blocks - blocks;
  if (size > free_blocks * fs_block_bytes || fs_blocks_of(size) > free_blocks)
    return fmt::format("{} is {} bytes, more than the scanner's 16 MiB storage has room for", shown(entry.path()),
                       size);
  auto text = read_regular_file(entry.path(), free_blocks * fs_block_bytes);
  if (!text.ok()) return without_full_stop(text.error().chain());
  // Counts what was actually read, since the file may have changed after its size was taken.
  blocks += fs_blocks_of(text->size());
  bytes.assign(text->begin(), text->end());
  return std::nullopt;
}

}  // namespace

bool keepable_name(const std::string& name) {
  // Refusing a leading dot also rules out "." and "..", and refusing "/" keeps the name a single
  // path component.
  return !name.empty() && name.size() <= 255 && name.front() != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::optional<FsFiles> read_kept_fs(const fs::path& folder) {
  std::error_code ec;
  // A link in the folder's place is not followed and counts as not a folder.
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (ec || status.type() == fs::file_type::not_found) return std::nullopt;
  FsFiles files;
  std::optional<std::string> why;
  if (status.type() != fs::file_type::directory) {
    why = fmt::format("{} is not a folder", shown(folder));
  } else {
    uint64_t blocks = fs_own_blocks;
    fs::directory_iterator it(folder, ec);
    if (ec) why = fmt::format("{} cannot be listed: {}", shown(folder), ec.message());
    // Stops at the first refused entry. A failing increment turns the iterator into the end, so
    // the loop ends normally and the error is picked up from `ec` below.
    for (; !why && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.front() == '.') continue;  // a durable write's temporary, never a file of the scanner
      std::vector<uint8_t> bytes;
      why = refusal(*it, blocks, bytes);
      if (!why) files.emplace_back(name, std::move(bytes));
    }
    if (!why && ec) why = fmt::format("{} cannot be listed: {}", shown(folder), ec.message());
  }
  if (why) {
    // The whole folder moves, including files that were fine, and none of them is returned: a
    // partial file system would look like one the scanner had written.
    auto aside = keep_aside_unreadable(folder);
    OSTREL_WARN(
        log_target,
        "The emulated scanner's kept file system cannot be used, because {}; {}, and the scanner starts "
        "with a fresh file system.",
        *why, aside.ok() ? fmt::format("it is moved to {}", shown(*aside)) : without_full_stop(aside.error().chain()));
    return std::nullopt;
  }
  if (files.empty()) return std::nullopt;
  // Directory order is unspecified, so sorting makes listings repeatable: "a", "factory.json", "b"
  // become "factory.json", "a", "b".
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    const bool fa = a.first == factory_name, fb = b.first == factory_name;
    return fa != fb ? fa : a.first < b.first;
  });
  OSTREL_INFO(log_target, "The emulated scanner's file system is read back from {} ({} files).", shown(folder),
              files.size());
  return files;
}

void keep_fs_file(const fs::path& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  if (!keepable_name(name)) {
    OSTREL_WARN(log_target, "The emulated scanner's file {} is kept for this run only: its name cannot be a file's.",
                log::escape_outside_text(name));
    return;
  }
  std::error_code ec;
  // Done at every write, because the folder may not exist yet or may have been moved aside; an
  // existing one is no error.
  fs::create_directories(folder, ec);
  if (ec) {
    OSTREL_WARN(log_target, "The emulated scanner could not make {}: {}.", shown(folder), ec.message());
    return;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = replace_file_contents(folder / name, text); !written.ok())
    OSTREL_WARN(log_target, "The emulated scanner could not keep its file {}: {}.", log::escape_outside_text(name),
                without_full_stop(written.error().chain()));
}

void unkeep_fs_file(const fs::path& folder, const std::string& name) {
  // Such a name was never written by keep_fs_file, so there is nothing to remove, and joining it
  // to the folder could point elsewhere.
  if (!keepable_name(name)) return;
  std::error_code ec;
  // A file that is already gone sets no error, so only real failures are logged.
  fs::remove(folder / name, ec);
  if (ec)
    OSTREL_WARN(log_target, "The emulated scanner could not remove its kept file {}: {}.",
                log::escape_outside_text(name), ec.message());
}

}  // namespace ostrel::usb::emu
