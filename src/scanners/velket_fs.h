// The scanner's file-system channel (request 0x19) and the reads built on it:
// whole files, the file system's status and the listing of a folder.
//
// Each operation is one or two control transfers on the claimed interface.
// OUT operations (below 0x80) carry a path or data and are confirmed by an
// 8-byte result block; IN operations fetch data. The protocol has no
// handles: a sequence (open, read, close) must run alone on its scanner.
// Every call runs under the deadline in force on the run time; when it
// passes the sequence stops where it stands, without a close.
#pragma once

#include "scanners/usb/usb.h"
#include "scanners/usb_runtime.h"
#include "scanners/velket_error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::scanners {

enum class FsOp : uint16_t {
  Open = 0x10,
  Write = 0x11,
  Close = 0x12,
  Remove = 0x13,
  Rename = 0x15,
  DirOpen = 0x16,
  DirClose = 0x17,
  StatPath = 0x18,
  Result = 0x80,
  Read = 0x81,
  Stat = 0x82,
  DirRead = 0x83,
  Info = 0x84,
};

inline constexpr int32_t fs_noent = -2;
inline constexpr int32_t fs_isdir = -21;
inline constexpr int32_t fs_protocol = -1001;
inline constexpr size_t fs_chunk_bytes = 4096;
inline constexpr size_t fs_max_path_bytes = 255;
inline constexpr std::chrono::milliseconds fs_read_timeout{2000};
inline constexpr std::chrono::milliseconds fs_write_timeout{30000};

// The path rule: 1 to 255 bytes of UTF-8 without a zero byte. Otherwise
// Other "bad path {quoted}: 1..255 bytes of UTF-8".
Result<void, VelketError> check_fs_path(std::string_view path);
// The bytes of a path as they go on the wire.
inline std::span<const uint8_t> fs_path_bytes(std::string_view path) {
  return {reinterpret_cast<const uint8_t*>(path.data()), path.size()};
}

// One OUT operation and its result block.
Result<void, VelketError> velket_fs_out(UsbRuntime& rt, const usb::Interface& iface, FsOp op, uint16_t arg,
                                        std::span<const uint8_t> data, const std::optional<std::string>& path,
                                        std::chrono::milliseconds timeout);
// One IN operation of at most `length` bytes (2 s time-out); the bytes received.
Result<std::vector<uint8_t>, VelketError> velket_fs_in(UsbRuntime& rt, const usb::Interface& iface, FsOp op,
                                                       uint16_t arg, uint16_t length,
                                                       const std::optional<std::string>& path);
struct FsResult {
  int32_t code = 0;
  uint16_t op = 0;
};
// Fetches the result block of the last operation.
Result<FsResult, VelketError> read_fs_result(UsbRuntime& rt, const usb::Interface& iface,
                                             std::chrono::milliseconds timeout);

// ---- reads, status and listing ----

// Largest files their readers accept: a size the scanner reports above the
// caller's limit fails before any memory is reserved.
inline constexpr uint64_t factory_record_max_bytes = 64 * 1024;
inline constexpr uint64_t calibration_record_max_bytes = 1024 * 1024;
inline constexpr uint64_t flat_field_max_bytes = 64 * 1024 * 1024;

// The whole file `path`, if the scanner reports at most `max_bytes`. Runs
// under the caller's deadline.
Result<std::vector<uint8_t>, VelketError> read_scanner_file_async(UsbRuntime& rt, const usb::Interface& iface,
                                                                  const std::string& path, uint64_t max_bytes);
// The same under a deadline of 120 s, on the run time and interface of an
// open session or of a scanner the scanner list has claimed.
Result<std::vector<uint8_t>, VelketError> read_scanner_file_blocking(UsbRuntime& rt, const usb::Interface& iface,
                                                                     const std::string& path, uint64_t max_bytes);

struct FsInfo {
  uint16_t version_major = 0;
  uint16_t version_minor = 0;
  uint32_t block_size = 0;
  uint32_t block_count = 0;
  uint32_t blocks_in_use = 0;
  int32_t mount_error = 0;
  bool mounted = false;
  bool defer_flag = false;
};
Result<FsInfo, VelketError> read_fs_info_async(UsbRuntime& rt, const usb::Interface& iface);
// Free bytes under a deadline of 30 s, or the message why not.
Result<uint64_t> velket_fs_stat(UsbRuntime& rt, const usb::Interface& iface);
// Free bytes of a status: block_size × (block_count − blocks_in_use), floored at 0.
uint64_t fs_free_bytes(const FsInfo& info);
// The scanner asks to be left alone for now (defer flag), under 30 s.
Result<bool, VelketError> probe_scanner_fs_stat(UsbRuntime& rt, const usb::Interface& iface);

struct ScannerDirEntry {
  std::string name;
  uint32_t size = 0;
  bool is_dir = false;
  friend bool operator==(const ScannerDirEntry&, const ScannerDirEntry&) = default;
};
// The entries of folder `path` without "." and "..", sorted by the bytes of
// their names, under `deadline`.
Result<std::vector<ScannerDirEntry>, VelketError> list_scanner_dir_async(UsbRuntime& rt,
                                                                         const usb::Interface& iface,
                                                                         const std::string& path,
                                                                         std::chrono::nanoseconds deadline);

}  // namespace ostrel::scanners
