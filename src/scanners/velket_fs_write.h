// Changes to the scanner's file system: whole-file writes in chunks of 4096
// bytes, renaming and removal. Each call is one sequence of OUT operations
// on the open session, run to its end on the calling thread under a
// deadline; a passed deadline abandons the sequence without a close.
#pragma once

#include "scanners/velket_error.h"
#include "scanners/velket_session.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace ostrel::scanners {

// Called after every chunk with "Saving to the scanner… {}%".
using FsWriteProgress = std::function<void(const std::string&)>;

// Chunk numbers travel as 16 bits: at most 65,536 chunks of 4096 bytes.
inline constexpr uint32_t fs_max_write_chunks = 65536;

// 30 s plus 1 s for every whole 20,000 bytes.
std::chrono::seconds fs_write_deadline(uint64_t bytes);

// The asynchronous bodies: they run under the caller's deadline.
Result<void, VelketError> velket_fs_write_file_progress_async(UsbRuntime& rt, const usb::Interface& iface,
                                                              const std::string& path,
                                                              std::span<const uint8_t> data,
                                                              const FsWriteProgress& progress);
Result<void, VelketError> velket_fs_write_file_async(UsbRuntime& rt, const usb::Interface& iface,
                                                     const std::string& path, std::span<const uint8_t> data);
Result<void, VelketError> velket_fs_rename_async(UsbRuntime& rt, const usb::Interface& iface,
                                                 const std::string& from, const std::string& to);
Result<void, VelketError> velket_fs_remove_async(UsbRuntime& rt, const usb::Interface& iface,
                                                 const std::string& path);

// The blocking forms on an open session.
Result<void, VelketError> velket_fs_write_file_progress(VelketSession& scanner, const std::string& path,
                                                        std::span<const uint8_t> data,
                                                        const FsWriteProgress& progress);
Result<void, VelketError> velket_fs_write_file(VelketSession& scanner, const std::string& path,
                                               std::span<const uint8_t> data);
// Replaces `to` by `from` in one step.
Result<void, VelketError> velket_fs_rename(VelketSession& scanner, const std::string& from, const std::string& to);
Result<void, VelketError> velket_fs_remove(VelketSession& scanner, const std::string& path);

}  // namespace ostrel::scanners
