/*
 * Builds the worker's command lines and puts the messages of its input stream on a pipe. The bytes
 * come from the record encoders, and the code here decides how they are cut into writes; the first
 * write to fail ends its message and its error is returned. A stream is the header, then column
 * frames and frame messages, then the end byte. Nothing here checks that order, so the caller has
 * to keep it.
 */
#include "defects/lint_stream_writer.h"

#include "records/binary_records.h"

#include <initializer_list>

namespace ostrel::defects {

namespace {

// Whole-buffer writes of consecutive pieces of an encoded message.
Result<void> write_pieces(int fd, std::span<const unsigned char> bytes, std::initializer_list<size_t> sizes,
                          const KeepWaiting& keep_waiting) {
  // The sizes must add up to exactly the length of `bytes`: subspan past the end is undefined, and
  // a smaller total would leave the tail unsent without an error.
  size_t at = 0;
  for (size_t n : sizes) {
    OSTREL_TRY(write_whole(fd, bytes.subspan(at, n), keep_waiting));
    at += n;
  }
  return {};
}

}  // namespace

std::vector<std::string> lint_stream_argv(const std::filesystem::path& executable, const std::filesystem::path& folder,
                                          std::optional<uint64_t> patch_width) {
  std::vector<std::string> argv{executable.string(), lint_worker_mode, "--stream", "--out-dir",
                                folder.string(),     "--model",        lint_models};
  if (patch_width) {
    argv.emplace_back("--patch");
    argv.push_back(std::to_string(*patch_width));
  }
  return argv;
}

std::vector<std::string> lint_check_argv(const std::filesystem::path& executable) {
  return {executable.string(), lint_worker_mode, "--check"};
}

Result<void> write_lint_stream_header(int fd, uint32_t height, const KeepWaiting& keep_waiting) {
  // The record encoder gives the twelve bytes; they go out as the magic, the
  // height and the format, each written whole.
  const auto header = records::encode_lint_stream_header(height);
  return write_pieces(fd, header, {4, 4, 4}, keep_waiting);
}

Result<void> write_lint_column_frame(int fd, uint32_t x, uint32_t width, std::span<const unsigned char> pixels,
                                     const KeepWaiting& keep_waiting) {
  const auto head = records::encode_lint_column_frame_head({x, width});
  // The pixels follow the nine bytes of the head as one write and are not sent when the head
  // fails.
  OSTREL_TRY(write_pieces(fd, head, {1, 4, 4}, keep_waiting));
  return write_whole(fd, pixels, keep_waiting);
}

Result<void> write_lint_frame_message(int fd, uint32_t watermark, uint32_t start, uint32_t end,
                                      const KeepWaiting& keep_waiting) {
  const auto message = records::encode_lint_frame_message({watermark, {{start, end}}});
  return write_pieces(fd, message, {1, 4, 4, 4, 4}, keep_waiting);
}

Result<void> write_lint_end_of_stream(int fd, const KeepWaiting& keep_waiting) {
  // A named local, because the span needs the address of a byte that lives until the write
  // returns.
  const unsigned char end = records::LINT_END_OF_STREAM;
  return write_whole(fd, std::span<const unsigned char>(&end, 1), keep_waiting);
}

}  // namespace ostrel::defects
