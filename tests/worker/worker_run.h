// Runs the built program's worker mode as the host would, with a clean
// environment of its own, and folders for one test.
#pragma once

#include "records/binary_records.h"
#include "support/program_run.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel::testing {

// The program with the tiny models, and the one built as shipped (none).
inline std::string test_models_program() { return OSTREL_TEST_MODELS_BINARY; }
inline std::string shipped_program() { return OSTREL_BINARY; }
inline std::string fake_openvino_dir() { return OSTREL_FAKE_OPENVINO_DIR; }

// An empty folder under the test output, named after the running test.
inline std::filesystem::path fresh_test_folder(const std::string& name) {
  const auto folder = std::filesystem::path(OSTREL_TEST_OUT) / "worker" / current_test_name() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

inline std::string shell_quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A file's bytes as they are on the disk (empty when it cannot be read).
inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 20 bytes a heat-map file begins with.
inline std::string heatmap_header_bytes(uint32_t map_width, uint32_t map_height, uint32_t scan_width,
                                        uint32_t scan_height) {
  const auto h = records::encode_heatmap_header({map_width, map_height, scan_width, scan_height});
  return {reinterpret_cast<const char*>(h.data()), h.size()};
}

struct WorkerRun {
  int status = -1;
  std::string err;
  std::vector<std::string> lines;
  [[nodiscard]] bool has_line(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The first line that begins with `prefix`, or empty.
  [[nodiscard]] std::string line_starting(const std::string& prefix) const {
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return l;
    return {};
  }
};

// `assignments` ("A=1 B=2") after every worker variable is cleared; the
// words are passed each as one argument.
inline WorkerRun run_worker(const std::string& program, const std::vector<std::string>& words,
                            const std::string& assignments, const std::filesystem::path& scratch) {
  std::string args;
  for (const auto& w : words) args += " " + shell_quoted(w);
  const std::string env = fmt::format(
      "env -u OSTREL_OPENVINO_DIR -u LINTER_OV_DEVICE -u LD_LIBRARY_PATH -u FAKE_OV_VERSION -u FAKE_OV_DEVICES "
      "-u FAKE_OV_FAIL_COMPILE -u FAKE_OV_OPTIMAL -u FAKE_OV_LOG TMPDIR={} {}",
      shell_quoted(scratch.string()), assignments);
  const ModeRun r = run_hidden_mode(program, "__lint-worker", args + " </dev/null", scratch.parent_path(), env);
  return {r.status, r.err, lines_of(r.err)};
}

}  // namespace ostrel::testing
