/*
 * Turns a file write, a rename or a removal into OUT operations, each confirmed by its result
 * block before the next one is sent. The functions ending in `_async` check the paths and send the
 * operations under whatever deadline is in force; the forms taking a session only add a deadline
 * and use the session's own run time and interface. Nothing is sent for a path that fails its
 * check.
 */
#include "scanners/velket_fs_write.h"

#include "scanners/velket_fs.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace ostrel::scanners {
namespace {

constexpr std::chrono::seconds change_deadline{30};
constexpr uint16_t open_for_writing = 14;

}  // namespace

// The division drops the remainder: 19,999 bytes still get 30 s, 1,000,000 bytes get 30 + 50 = 80
// s.
std::chrono::seconds fs_write_deadline(uint64_t bytes) { return change_deadline + std::chrono::seconds(bytes / 20000); }

// Opens the file, sends the chunks in order and closes it, keeping the first failure to report at
// the end. Empty `data` sends just the open and the close, and `progress` is not called.
Result<void, VelketError> velket_fs_write_file_progress_async(UsbRuntime& rt, const usb::Interface& iface,
                                                              const std::string& path,
                                                              std::span<const uint8_t> data,
                                                              const FsWriteProgress& progress) {
  OSTREL_TRY(check_fs_path(path));
  const std::optional<std::string> p = path;
  OSTREL_TRY(velket_fs_out(rt, iface, FsOp::Open, open_for_writing, fs_path_bytes(path), p, fs_write_timeout));
  const uint64_t total = data.size();
  uint64_t done = 0;
  uint32_t chunk = 0;
  std::optional<VelketError> failure;
  while (done < total) {
    // Chunk 65536 would become number 0 in the 16-bit cast below. A file of exactly 65536 × 4096 =
    // 268,435,456 bytes still passes, since the loop ends before this test is reached again.
    if (chunk >= fs_max_write_chunks) {
      failure = VelketError::Other{fmt::format("{}: too large to write", path)};
      break;
    }
    // The last chunk may be short: 10,000 bytes go as 4096, 4096 and 1808.
    const size_t n = std::min<uint64_t>(fs_chunk_bytes, total - done);
    auto written = velket_fs_out(rt, iface, FsOp::Write, static_cast<uint16_t>(chunk), data.subspan(done, n), p,
                                 fs_write_timeout);
    if (!written.ok()) {
      failure = written.error();
      break;
    }
    done += n;
    ++chunk;
    // The percentage is rounded down, so those 10,000 bytes report 40, 81 and 100.
    if (progress) progress(fmt::format("Saving to the scanner… {}%", done * 100 / std::max<uint64_t>(total, 1)));
  }
  // A passed deadline ends the sequence where it stands: no close then.
  if (failure && failure->get_if<VelketError::Timeout>() != nullptr) return fail(std::move(*failure));
  // A file that was opened is closed even after a refused chunk. The chunk's error then wins over
  // the close's; without one, the close decides the result.
  auto closed = velket_fs_out(rt, iface, FsOp::Close, 0, {}, p, fs_write_timeout);
  if (failure) return fail(std::move(*failure));
  return closed;
}

Result<void, VelketError> velket_fs_write_file_async(UsbRuntime& rt, const usb::Interface& iface,
                                                     const std::string& path, std::span<const uint8_t> data) {
  return velket_fs_write_file_progress_async(rt, iface, path, data, {});
}

Result<void, VelketError> velket_fs_rename_async(UsbRuntime& rt, const usb::Interface& iface,
                                                 const std::string& from, const std::string& to) {
  OSTREL_TRY(check_fs_path(from));
  OSTREL_TRY(check_fs_path(to));
  // Both names travel in one block, parted by a zero byte. That is unambiguous because
  // check_fs_path has refused names containing one: "a.bin" to "b.bin" makes 11 bytes.
  std::vector<uint8_t> data(from.begin(), from.end());
  data.push_back(0);
  data.insert(data.end(), to.begin(), to.end());
  return velket_fs_out(rt, iface, FsOp::Rename, 0, data, to, fs_write_timeout);
}

Result<void, VelketError> velket_fs_remove_async(UsbRuntime& rt, const usb::Interface& iface,
                                                 const std::string& path) {
  OSTREL_TRY(check_fs_path(path));
  return velket_fs_out(rt, iface, FsOp::Remove, 0, fs_path_bytes(path), path, fs_write_timeout);
}

Result<void, VelketError> velket_fs_write_file_progress(VelketSession& scanner, const std::string& path,
                                                        std::span<const uint8_t> data,
                                                        const FsWriteProgress& progress) {
  // This deadline spans the whole sequence from open to close, while fs_write_timeout applies to
  // each operation in it.
  return run_with_deadline(scanner.runtime, fs_write_deadline(data.size()), [&] {
    return velket_fs_write_file_progress_async(scanner.runtime, scanner.interface, path, data, progress);
  });
}

Result<void, VelketError> velket_fs_write_file(VelketSession& scanner, const std::string& path,
                                               std::span<const uint8_t> data) {
  return velket_fs_write_file_progress(scanner, path, data, {});
}

Result<void, VelketError> velket_fs_rename(VelketSession& scanner, const std::string& from, const std::string& to) {
  return run_with_deadline(scanner.runtime, change_deadline,
                           [&] { return velket_fs_rename_async(scanner.runtime, scanner.interface, from, to); });
}

Result<void, VelketError> velket_fs_remove(VelketSession& scanner, const std::string& path) {
  return run_with_deadline(scanner.runtime, change_deadline,
                           [&] { return velket_fs_remove_async(scanner.runtime, scanner.interface, path); });
}

}  // namespace ostrel::scanners
