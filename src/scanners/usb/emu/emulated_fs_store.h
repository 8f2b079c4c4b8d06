// Inside the USB layer only: the folder that keeps the emulated scanner's
// file system between runs, one host file per file of the scanner, under
// the same name. What is read back is outside input: only regular files,
// never through a link, and never more than the scanner's own 16 MiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::usb::emu {

using FsFiles = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// The scanner's storage: 4096 blocks of 4096 bytes, two of them the file
// system's own.
inline constexpr uint64_t fs_block_bytes = 4096;
inline constexpr uint64_t fs_blocks = 4096;
inline constexpr uint64_t fs_own_blocks = 2;

// The blocks a file of `bytes` takes.
inline constexpr uint64_t fs_blocks_of(uint64_t bytes) {
  return bytes / fs_block_bytes + (bytes % fs_block_bytes != 0 ? 1 : 0);
}

// The files kept in `folder`, or none when the scanner starts fresh: no
// folder (or an empty one), or a folder that cannot be used whole. Such a
// folder is moved aside ("{folder}.unreadable-{stamp}") so that the next
// write starts it anew without destroying it, and a whole-sentence WARN
// line says why. Files are listed in name order, "factory.json" first.
std::optional<FsFiles> read_kept_fs(const std::filesystem::path& folder);

// Writes one file into the folder through the durable writer, or removes
// it; a failure is logged and the scanner goes on with its memory.
void keep_fs_file(const std::filesystem::path& folder, const std::string& name, const std::vector<uint8_t>& bytes);
void unkeep_fs_file(const std::filesystem::path& folder, const std::string& name);

// A name the folder can hold as a file of its own: one plain name, not
// hidden (the durable writer's temporaries are).
bool keepable_name(const std::string& name);

}  // namespace ostrel::usb::emu
