// Calibration records and scanner folders for the calibration tests.
#pragma once

#include "pipeline/control/calibration_record.h"
#include "scanners/firmware_log.h"
#include "scanners/scanner_uuid.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel::testing {

inline const scanners::ScannerUuid test_scanner{0x0012AB34, 0xCD56EF78, 0x9A0B0C0D};
inline const std::string test_scanner_id = "0012AB34CD56EF789A0B0C0D";

// A record of layout 1 for `scanner` naming a flat field with that digest,
// measured at `pulses` (a JSON array of four).
inline std::string record_with_flat_field(const std::string& image, const std::string& sha256,
                                          const std::string& scanner = test_scanner_id,
                                          const std::string& pulses = "[100, 200, 300, 400]") {
  return fmt::format(R"({{"schema_version": 1, "scanner": "{}", "uniformity": {{"image": "{}", "sha256": "{}",
  "bytes": 4, "captured": "2026-03-01T10:00:00Z",
  "writer": {{"tool": "ostrel test", "user": "u", "host": "h", "os": "linux"}},
  "firmware": "7", "pulse_us": {}, "frames": 16, "ir_frames": 8}}}}
)",
                     scanner, image, sha256, pulses);
}

// Writes `text` as the whole file at `path`, making its folders first.
inline void put_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A fresh library folder under the test output, which the driver's folder
// source gives while the object lives.
class TestLibrary {
 public:
  explicit TestLibrary(const std::string& name) : root_(std::filesystem::path(OSTREL_TEST_OUT) / "calibration" / name) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    scanners::set_library_folder_source([root = root_]() -> Result<std::filesystem::path> { return root; });
  }
  ~TestLibrary() { scanners::set_library_folder_source(nullptr); }
  TestLibrary(const TestLibrary&) = delete;
  TestLibrary& operator=(const TestLibrary&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::filesystem::path scanner_folder() const { return root_ / test_scanner_id; }

 private:
  std::filesystem::path root_;
};

}  // namespace ostrel::testing
