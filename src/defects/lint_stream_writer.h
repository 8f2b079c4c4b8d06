// The host's side of the detection worker's input stream and command lines:
// every message goes onto the pipe whole or the write fails, and the worker
// is started with one of three argument lists.
#pragma once

#include "base/child_process.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::defects {

inline constexpr const char* lint_worker_mode = "__lint-worker";
inline constexpr const char* lint_models = "dust,scratches";

// "__lint-worker --stream --out-dir {folder} --model dust,scratches", then
// "--patch {width}" in patch mode; the executable first.
std::vector<std::string> lint_stream_argv(const std::filesystem::path& executable, const std::filesystem::path& folder,
                                          std::optional<uint64_t> patch_width);
// "__lint-worker --check", the executable first.
std::vector<std::string> lint_check_argv(const std::filesystem::path& executable);

// The writes of the stream, each made of whole-buffer writes (`keep_waiting`
// is handed to each; see write_whole).
Result<void> write_lint_stream_header(int fd, uint32_t height, const KeepWaiting& keep_waiting = {});
Result<void> write_lint_column_frame(int fd, uint32_t x, uint32_t width, std::span<const unsigned char> pixels,
                                     const KeepWaiting& keep_waiting = {});
// One interval [start, end) and the watermark; stops at the first failing write.
Result<void> write_lint_frame_message(int fd, uint32_t watermark, uint32_t start, uint32_t end,
                                      const KeepWaiting& keep_waiting = {});
// The byte 0; the caller closes the pipe afterwards.
Result<void> write_lint_end_of_stream(int fd, const KeepWaiting& keep_waiting = {});

}  // namespace ostrel::defects
