// A stand-in for the detection worker in the driver's tests, started with
// the worker's command lines. It checks the stream with the same decoders
// the worker uses, records what it received in "fake_lint_received.json"
// in its out-dir (with the descriptors it holds, its nice value and its
// arguments) and misbehaves on request:
//
//   FAKE_LINT_EXIT=n              exit with n once the stream has ended (stream and patch modes)
//   FAKE_LINT_ABORT_AFTER=n       abort after n messages
//   FAKE_LINT_STALL_AFTER=n       stop reading after n messages and sleep
//   FAKE_LINT_CLOSE_INPUT_AFTER=n close standard input after n messages, record, exit
//   FAKE_LINT_NOISE=1             write a line of invalid UTF-8 and a 1 MiB line on standard error first
//   FAKE_LINT_TRUNCATED_MAP=1     leave "heatmap_dust.raw" shorter than its header says
//   FAKE_LINT_DUMP=1              keep every frame's pixels in "frames.raw"
//   FAKE_LINT_HOLD_UNTIL=path     after the stream, wait until the file exists before ending
//   FAKE_LINT_CHECK_TEXT=t        --check: write t on standard error
//   FAKE_LINT_CHECK_EXIT=n        --check: exit with n (default 0)
//   FAKE_LINT_CHECK_HOLD_UNTIL=path  --check: wait until the file exists before ending
//   FAKE_LINT_CHECK_HANG=1        --check: never end
//   FAKE_LINT_CHECK_ABORT=1       --check: end by SIGABRT
//
// Messages are counted after the header: column frames and frame messages.
#include "records/binary_records.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using namespace ostrel::records;

std::optional<long> knob(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::strtol(v, nullptr, 10);
}

// Waits (ten minutes at most) until the file the variable names exists.
void hold_until_file_named_by(const char* variable) {
  const char* hold = std::getenv(variable);
  if (hold == nullptr) return;
  for (int i = 0; i < 60'000 && !std::filesystem::exists(hold); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool read_exact(int fd, void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

json open_descriptors() {
  json fds = json::array();
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void sleep_long() {
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int check_mode() {
  if (const char* text = std::getenv("FAKE_LINT_CHECK_TEXT")) {
    const std::string t(text);
    (void)!::write(2, t.data(), t.size());
  }
  if (knob("FAKE_LINT_CHECK_HANG")) sleep_long();
  if (knob("FAKE_LINT_CHECK_ABORT")) std::abort();
  hold_until_file_named_by("FAKE_LINT_CHECK_HOLD_UNTIL");
  return static_cast<int>(knob("FAKE_LINT_CHECK_EXIT").value_or(0));
}

int stream_mode(const std::vector<std::string>& args) {
  std::filesystem::path out_dir;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--out-dir") out_dir = args[i + 1];
  if (out_dir.empty()) return 1;

  json record;
  record["argv"] = args;
  record["fds"] = open_descriptors();
  record["nice"] = getpriority(PRIO_PROCESS, 0);
  struct sigaction pipe_action {};
  sigaction(SIGPIPE, nullptr, &pipe_action);
  record["sigpipe_default"] = pipe_action.sa_handler == SIG_DFL;
  record["pid"] = getpid();
  record["frames"] = json::array();
  record["messages"] = json::array();
  record["end_of_stream"] = false;
  // Written aside and renamed, so that a test reading it meanwhile sees a
  // whole record.
  const auto save = [&] {
    write_text(out_dir / "fake_lint_received.json.tmp", record.dump(1));
    std::filesystem::rename(out_dir / "fake_lint_received.json.tmp", out_dir / "fake_lint_received.json");
  };
  save();

  if (knob("FAKE_LINT_NOISE")) {
    const std::string bad = "[linter-worker] bad \xff\xfe bytes\n";
    (void)!::write(2, bad.data(), bad.size());
    const std::string big = std::string(1 << 20, 'x') + "\n";
    for (size_t at = 0; at < big.size();) {
      const ssize_t n = ::write(2, big.data() + at, big.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    const std::string after = "[linter-worker] still here\n";
    (void)!::write(2, after.data(), after.size());
  }

  std::ofstream dump;
  if (knob("FAKE_LINT_DUMP")) dump.open(out_dir / "frames.raw", std::ios::binary);
  const long abort_after = knob("FAKE_LINT_ABORT_AFTER").value_or(-1);
  const long stall_after = knob("FAKE_LINT_STALL_AFTER").value_or(-1);
  const long close_after = knob("FAKE_LINT_CLOSE_INPUT_AFTER").value_or(-1);
  long messages = 0;
  auto failed = [&](const std::string& why) {
    record["error"] = why;
    save();
    return 1;
  };

  std::array<unsigned char, LINT_STREAM_HEADER_BYTES> head{};
  if (!read_exact(0, head.data(), head.size())) return failed("no header");
  auto header = decode_lint_stream_header(head);
  if (!header) return failed(header.error().message);
  record["height"] = header->height;
  save();
  std::vector<unsigned char> payload;
  for (;;) {
    if (messages == abort_after) std::abort();
    if (messages == stall_after) sleep_long();
    if (messages == close_after) {
      ::close(0);
      record["closed_input"] = true;
      save();
      return static_cast<int>(knob("FAKE_LINT_EXIT").value_or(0));
    }
    unsigned char tag_byte = 0;
    if (!read_exact(0, &tag_byte, 1)) break;  // end of input finalises as the end-of-stream mark does
    auto tag = decode_lint_tag(tag_byte);
    if (!tag) return failed(tag.error().message);
    if (*tag == LintTag::end_of_stream) {
      record["end_of_stream"] = true;
      break;
    }
    if (*tag == LintTag::column_frame) {
      std::array<unsigned char, 8> fh{};
      if (!read_exact(0, fh.data(), fh.size())) return failed("cut column frame head");
      auto frame = decode_lint_column_frame_head(fh);
      if (!frame) return failed(frame.error().message);
      payload.resize(size_t{header->height} * frame->width * 3);
      if (!read_exact(0, payload.data(), payload.size())) return failed("cut column frame payload");
      uint64_t sum = 1469598103934665603ull;  // FNV-1a of the payload
      for (unsigned char b : payload) sum = (sum ^ b) * 1099511628211ull;
      record["frames"].push_back({{"x", frame->x}, {"width", frame->width}, {"fnv", sum}});
      if (dump) dump.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    } else {
      std::array<unsigned char, 8> mh{};
      if (!read_exact(0, mh.data(), mh.size())) return failed("cut frame message");
      const auto [watermark, count] = decode_lint_frame_message_head(mh);
      std::vector<unsigned char> pairs(size_t{count} * 8);
      if (!read_exact(0, pairs.data(), pairs.size())) return failed("cut frame message intervals");
      json intervals = json::array();
      for (const auto& [s, e] : decode_lint_intervals(pairs)) intervals.push_back({s, e});
      record["messages"].push_back({{"watermark", watermark}, {"intervals", intervals}});
    }
    ++messages;
    save();
  }
  save();
  if (knob("FAKE_LINT_TRUNCATED_MAP")) {
    // A header that promises 64 × 64 cells, followed by only a few of them.
    auto h = encode_heatmap_header({64, 64, 128, 128});
    std::string bytes(reinterpret_cast<const char*>(h.data()), h.size());
    bytes += std::string(100, '\x7f');
    write_text(out_dir / "heatmap_dust.raw", bytes);
  }
  const std::string done = "[linter-worker] end-of-stream received — finalising\n";
  (void)!::write(2, done.data(), done.size());
  hold_until_file_named_by("FAKE_LINT_HOLD_UNTIL");
  return static_cast<int>(knob("FAKE_LINT_EXIT").value_or(0));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "__lint-worker") return 2;
  if (args.size() >= 2 && args[1] == "--check") return check_mode();
  return stream_mode(args);
}
