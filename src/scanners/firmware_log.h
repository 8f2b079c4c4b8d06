// The scanner's own text log: read from its log endpoint 0x82 into a file per
// scanner and run in the library's "logs" folder,
// "{run stamp}-velket-{24 hex digits}.log", and the alert lines among it
// copied into the program's log at WARN.
//
// The driver does not know where the library is: the layer that does sets
// the folder source once at start (set_library_folder_source).
#pragma once

#include "base/file_io.h"
#include "base/result.h"
#include "scanners/scanner_uuid.h"
#include "scanners/stream_state.h"
#include "scanners/usb/usb.h"
#include "scanners/usb_runtime.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::scanners {

inline constexpr uint8_t log_endpoint = 0x82;
// A line longer than this without its line feed is written out as it stands.
inline constexpr size_t firmware_log_carry_limit = 64 * 1024;
// A run's log file of one scanner stops growing at this size, with one line
// saying so.
inline constexpr uint64_t firmware_log_file_limit = 64ull * 1024 * 1024;

// Gives the library folder, or the error why there is none.
using LibraryFolderSource = std::function<Result<std::filesystem::path>()>;
void set_library_folder_source(LibraryFolderSource source);
// The library folder as the source gives it now, or why there is none (also
// when no source was set). Other layers below the library find it here too.
Result<std::filesystem::path> library_folder();

// "{stamp}-velket-{24 hex}.log".
std::string firmware_log_file_name(std::string_view run_stamp, const ScannerUuid& uuid);

// An open firmware log file, appended to.
struct FirmwareLogFile {
  UniqueFd fd;
  std::filesystem::path path;
  ScannerUuid uuid;
  uint64_t size = 0;  // as far as this process knows
};

// Opens (creating "logs" and the file as needed) the run's file of this
// scanner; the first opening in the run that succeeds writes its header.
Result<std::shared_ptr<FirmwareLogFile>> open_firmware_log_file(const ScannerUuid& uuid);
// The same in a given "logs" folder.
Result<std::shared_ptr<FirmwareLogFile>> open_firmware_log_file_in(const std::filesystem::path& logs_folder,
                                                                    const ScannerUuid& uuid);

// Removes the colour sequences (ESC "[" digits and ";" "m") complete within `chunk`.
std::string strip_colour_sequences(std::string_view chunk);
// A line holds one of the alert texts (valid UTF-8 only).
bool is_firmware_alert(std::string_view line);
// What the alert line says: after its first "]", white space runs made one blank.
std::string firmware_alert_message(std::string_view line);

// The line handler of both readers: strips colours, appends to `carry`, and
// writes each complete line to the file (alerts also to the program's log).
void take_firmware_log_bytes(FirmwareLogFile& file, std::string& carry, std::span<const uint8_t> chunk,
                             const std::string& tag);

// The configuration in force has an endpoint 0x82.
bool has_firmware_log_endpoint(std::span<const uint8_t> descriptors, uint8_t active_configuration);

// The time the drain's 150 ms are measured on; the program keeps the
// steady clock.
using DrainClock = std::function<std::chrono::steady_clock::time_point()>;

// Reads what the scanner has queued on its log endpoint, until it stays idle
// or for at most 150 ms; every failure is silent.
void drain_firmware_log(UsbRuntime& rt, const usb::DeviceHandle& device, const usb::Interface& iface,
                        const ScannerUuid& uuid,
                        const DrainClock& now = [] { return std::chrono::steady_clock::now(); });

// The body of the thread "velket-log": reads the log endpoint until `stop` is
// raised or the scanner goes away.
void firmware_log_thread(std::string tag, usb::Interface iface, SharedFlag stop,
                         std::shared_ptr<FirmwareLogFile> file, SharedFlag stream_dead);

}  // namespace ostrel::scanners
