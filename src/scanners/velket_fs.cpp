/*
 * Reads files, directories and status from the scanner's file system through vendor control
 * requests that share one request number and carry the operation in the value field. velket_fs_out
 * sends an operation and then fetches its result, while velket_fs_in asks for a result only when
 * its transfer failed. File and directory reads build on these two as open, repeated reads and
 * close, and they close after an ordinary failure too. After a timeout nothing more is sent. The
 * outer functions put one deadline over a whole sequence, on top of the timeout of each transfer.
 */
#include "scanners/velket_fs.h"

#include "base/text.h"
#include "scanners/velket_control.h"
#include "scanners/le_bytes.h"

#include <algorithm>

namespace ostrel::scanners {
namespace {

constexpr uint8_t fs_vendor_out_type = 0x40;
constexpr uint8_t fs_vendor_in_type = 0xC0;
constexpr uint8_t fs_request = 0x19;
constexpr uint16_t result_bytes = 8;
constexpr uint16_t stat_bytes = 8;
constexpr uint16_t info_bytes = 36;
constexpr uint16_t dir_entry_bytes = 264;
constexpr std::chrono::seconds fs_read_deadline{120};
constexpr std::chrono::seconds status_deadline{30};

uint16_t op_code(FsOp op) { return static_cast<uint16_t>(op); }

VelketError fs_error(FsOp op, int32_t code, const std::optional<std::string>& path) {
  return VelketError::Fs{op_code(op), code, path};
}

// Timeouts are told apart because no follow-up request comes after one, neither for a result code
// nor for a close.
bool is_timeout(const VelketError& e) { return e.get_if<VelketError::Timeout>() != nullptr; }

}  // namespace

Result<void, VelketError> check_fs_path(std::string_view path) {
  // NUL needs its own test, as it is valid UTF-8 and a check of the encoding alone would let it
  // through.
  const bool ok = !path.empty() && path.size() <= fs_max_path_bytes &&
                  path.find('\0') == std::string_view::npos && is_valid_utf8(path);
  if (ok) return {};
  // Invalid UTF-8 is shown with replacement characters, like any outside text.
  return fail(VelketError::Other{
      fmt::format("bad path {}: 1..{} bytes of UTF-8", quoted_for_message(utf8_lossy(path)), fs_max_path_bytes)});
}

Result<FsResult, VelketError> read_fs_result(UsbRuntime& rt, const usb::Interface& iface,
                                             std::chrono::milliseconds timeout) {
  const usb::ControlSetup setup{fs_vendor_in_type, fs_request, op_code(FsOp::Result), 0, result_bytes};
  const auto reply = OSTREL_TRY(control_in_within(rt, iface, setup, timeout));
  if (reply.size() < result_bytes) {
    return fail(VelketError::Other{fmt::format("file system result: {} bytes, expected 8", reply.size())});
  }
  // The code is signed, so 0xFFFFFFFE becomes -2. The operation's low byte comes first: 0x34, 0x12
  // is 0x1234.
  return FsResult{static_cast<int32_t>(le_u32(reply, 0)), static_cast<uint16_t>(reply[4] | reply[5] << 8)};
}

// Tries to fetch the result even after a refused transfer, because the scanner's own code explains
// more than the transfer error does. `data` must fit the 16-bit length field.
Result<void, VelketError> velket_fs_out(UsbRuntime& rt, const usb::Interface& iface, FsOp op, uint16_t arg,
                                        std::span<const uint8_t> data, const std::optional<std::string>& path,
                                        std::chrono::milliseconds timeout) {
  const usb::ControlSetup setup{fs_vendor_out_type, fs_request, op_code(op), arg, static_cast<uint16_t>(data.size())};
  auto sent = control_out_within(rt, iface, setup, data, timeout);
  if (!sent.ok() && is_timeout(sent.error())) return fail(sent.error());
  auto result = read_fs_result(rt, iface, timeout);
  if (!result.ok() && is_timeout(result.error())) return fail(result.error());
  if (sent.ok()) {
    if (!result.ok()) return fail(result.error());
    // Only negative codes are failures; zero and positive ones pass.
    if (result->code < 0) return fail(fs_error(op, result->code, path));
    // The result names the operation it belongs to. Another one means that this answer is not for
    // the request just sent, so it cannot count as success.
    if (result->op != op_code(op)) return fail(fs_error(op, fs_protocol, path));
    return {};
  }
  // The data stage was refused: the scanner's code says why, if it has one.
  if (result.ok() && result->code < 0) return fail(fs_error(op, result->code, path));
  return fail(sent.error());
}

// Data that arrives is returned without asking for a result, and its length is left to the caller
// to check.
Result<std::vector<uint8_t>, VelketError> velket_fs_in(UsbRuntime& rt, const usb::Interface& iface, FsOp op,
                                                       uint16_t arg, uint16_t length,
                                                       const std::optional<std::string>& path) {
  const usb::ControlSetup setup{fs_vendor_in_type, fs_request, op_code(op), arg, length};
  auto reply = control_in_within(rt, iface, setup, fs_read_timeout);
  if (reply.ok() || is_timeout(reply.error())) return reply;
  auto result = read_fs_result(rt, iface, fs_read_timeout);
  if (!result.ok() && is_timeout(result.error())) return fail(result.error());
  if (result.ok() && result->code < 0) return fail(fs_error(op, result->code, path));
  // A refused Read without an error code is taken as the end of the file. The empty reply stops
  // the loop in read_scanner_file_async, which then compares the byte count with the size.
  if (result.ok() && op == FsOp::Read) return std::vector<uint8_t>{};
  return fail(reply.error());
}

Result<std::vector<uint8_t>, VelketError> read_scanner_file_async(UsbRuntime& rt, const usb::Interface& iface,
                                                                  const std::string& path, uint64_t max_bytes) {
  OSTREL_TRY(check_fs_path(path));
  const std::optional<std::string> p = path;
  // A control transfer carries data in one direction only, so the path goes out with StatPath and
  // the answer is fetched by a separate Stat. The two must stay together and in this order.
  OSTREL_TRY(velket_fs_out(rt, iface, FsOp::StatPath, 0, fs_path_bytes(path), p, fs_read_timeout));
  const auto stat = OSTREL_TRY(velket_fs_in(rt, iface, FsOp::Stat, 0, stat_bytes, p));
  if (stat.size() < stat_bytes) {
    return fail(VelketError::Other{fmt::format("file system stat: {} bytes, expected 8", stat.size())});
  }
  // Type 2 is a directory. It is reported as a failed Open although no Open is sent, so there is
  // nothing to close.
  if (stat[0] == 2) return fail(fs_error(FsOp::Open, fs_isdir, p));
  const uint32_t size = le_u32(stat, 4);
  // The size comes from the device: it is checked against what the caller
  // can use before any memory is reserved for it.
  if (size > max_bytes) {
    return fail(VelketError::Other{fmt::format("{} on the scanner is {} bytes, more than the {} bytes allowed",
                                               path, size, max_bytes)});
  }
  OSTREL_TRY(check_fs_path(path));
  OSTREL_TRY(velket_fs_out(rt, iface, FsOp::Open, 1, fs_path_bytes(path), p, fs_read_timeout));

  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  std::optional<VelketError> failure;
  uint16_t chunk = 0;
  while (bytes.size() < size) {
    // The last request asks only for what is left: with 100 bytes missing and a larger chunk size,
    // `want` is 100.
    const auto want = static_cast<uint16_t>(std::min<size_t>(fs_chunk_bytes, size - bytes.size()));
    auto got = velket_fs_in(rt, iface, FsOp::Read, chunk, want, p);
    if (!got.ok()) {
      failure = got.error();
      if (is_timeout(*failure)) return fail(std::move(*failure));  // abandoned where it stands
      break;
    }
    // Without this stop, a file that ends before its announced size would be asked for forever.
    // The size check after the close turns the early end into an error.
    if (got->empty()) break;
    // A reply longer than asked is cut: the file never grows past its size.
    bytes.insert(bytes.end(), got->begin(), got->begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(got->size(), want)));
    ++chunk;
  }
  // Also reached after a failed read, so that the file does not stay open on the scanner.
  auto closed = velket_fs_out(rt, iface, FsOp::Close, 0, {}, p, fs_read_timeout);
  // The read failure goes first, because it is the cause; a failed close after it would only hide
  // it.
  if (failure) return fail(std::move(*failure));
  if (!closed.ok()) return fail(closed.error());
  if (bytes.size() != size) {
    return fail(VelketError::Other{fmt::format("{}: read {} of {} bytes", path, bytes.size(), size)});
  }
  return bytes;
}

// The deadline covers the stat, the open, every chunk and the close together, so a slow file fails
// even when each single transfer stays within its own timeout.
Result<std::vector<uint8_t>, VelketError> read_scanner_file_blocking(UsbRuntime& rt, const usb::Interface& iface,
                                                                     const std::string& path, uint64_t max_bytes) {
  return run_with_deadline(rt, fs_read_deadline, [&] { return read_scanner_file_async(rt, iface, path, max_bytes); });
}

Result<FsInfo, VelketError> read_fs_info_async(UsbRuntime& rt, const usb::Interface& iface) {
  const auto reply = OSTREL_TRY(velket_fs_in(rt, iface, FsOp::Info, 0, info_bytes, std::nullopt));
  if (reply.size() < info_bytes) {
    return fail(VelketError::Other{fmt::format("file system info: {} bytes, expected 36", reply.size())});
  }
  FsInfo info;
  // The upper half is the major version and the lower half the minor one: 0x00020001 is 2.1.
  const uint32_t version = le_u32(reply, 0);
  info.version_major = static_cast<uint16_t>(version >> 16);
  info.version_minor = static_cast<uint16_t>(version & 0xFFFF);
  info.block_size = le_u32(reply, 4);
  info.block_count = le_u32(reply, 8);
  info.blocks_in_use = le_u32(reply, 12);
  info.mount_error = static_cast<int32_t>(le_u32(reply, 24));
  info.mounted = reply[28] != 0;
  info.defer_flag = reply[29] != 0;
  return info;
}

// More blocks in use than exist gives 0 instead of wrapping round to a huge number. The product is
// formed in 64 bits, since 2,000,000 free blocks of 4,096 bytes are 8,192,000,000 bytes, too many
// for 32.
uint64_t fs_free_bytes(const FsInfo& info) {
  const uint32_t free_blocks = info.block_count > info.blocks_in_use ? info.block_count - info.blocks_in_use : 0;
  return uint64_t{info.block_size} * free_blocks;
}

Result<uint64_t> velket_fs_stat(UsbRuntime& rt, const usb::Interface& iface) {
  auto info = run_with_deadline(rt, status_deadline, [&] { return read_fs_info_async(rt, iface); });
  if (!info.ok()) return fail(info.error().text());
  // The counts are not used without a mounted file system, so the caller gets an error and not a
  // misleading number of free bytes.
  if (!info->mounted) {
    return fail(fmt::format("the scanner's file system is not mounted (error {})", info->mount_error));
  }
  return fs_free_bytes(*info);
}

// Hands back the flag whether or not the file system is mounted, and keeps the driver's error
// type, unlike velket_fs_stat, which reduces it to text.
Result<bool, VelketError> probe_scanner_fs_stat(UsbRuntime& rt, const usb::Interface& iface) {
  const auto info = OSTREL_TRY(run_with_deadline(rt, status_deadline, [&] { return read_fs_info_async(rt, iface); }));
  return info.defer_flag;
}

Result<std::vector<ScannerDirEntry>, VelketError> list_scanner_dir_async(UsbRuntime& rt,
                                                                         const usb::Interface& iface,
                                                                         const std::string& path,
                                                                         std::chrono::nanoseconds deadline) {
  // The return type is spelled out because the lambda returns both failures and the list, from
  // which no single type could be deduced.
  return run_with_deadline(rt, deadline, [&]() -> Result<std::vector<ScannerDirEntry>, VelketError> {
    OSTREL_TRY(check_fs_path(path));
    const std::optional<std::string> p = path;
    OSTREL_TRY(velket_fs_out(rt, iface, FsOp::DirOpen, 0, fs_path_bytes(path), p, fs_read_timeout));
    std::vector<ScannerDirEntry> entries;
    std::optional<VelketError> failure;
    for (;;) {
      auto reply = velket_fs_in(rt, iface, FsOp::DirRead, 0, dir_entry_bytes, p);
      if (!reply.ok()) {
        failure = reply.error();
        if (is_timeout(*failure)) return fail(std::move(*failure));
        break;
      }
      // An entry starts with 8 fixed bytes and the name follows them; a shorter reply could not be
      // read at the offsets used below.
      if (reply->size() < 8) {
        failure = VelketError::Other{
            fmt::format("file system directory entry: {} bytes, expected 8 or more", reply->size())};
        break;
      }
      const uint8_t type = (*reply)[0];
      // Type 0 marks the end of the listing and is the loop's only exit without a failure.
      if (type == 0) break;
      // The length byte is cut to what really arrived: a reply of 12 bytes that claims a name of
      // 20 yields 4, so nothing is read past the buffer.
      const size_t name_len = std::min<size_t>((*reply)[1], reply->size() - 8);
      std::string name = utf8_lossy(std::string_view(reinterpret_cast<const char*>(reply->data() + 8), name_len));
      if (name == "." || name == "..") continue;
      entries.push_back({std::move(name), le_u32(*reply, 4), type == 2});
    }
    auto closed = velket_fs_out(rt, iface, FsOp::DirClose, 0, {}, p, fs_read_timeout);
    if (failure) return fail(std::move(*failure));
    if (!closed.ok()) return fail(closed.error());
    // Sorts by byte value, so capitals come before small letters. Replacement characters can make
    // two different names equal, and such entries keep the scanner's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ScannerDirEntry& a, const ScannerDirEntry& b) { return a.name < b.name; });
    return entries;
  });
}

}  // namespace ostrel::scanners
