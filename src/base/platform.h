// Small questions to the Linux host and requests to the desktop, callable
// from any thread: free space, the usbfs pool, thread priority, the system
// description, the host's memory, the home folder, opening web pages and
// folders. Messages they log carry the target "ostrel::platform".
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Bytes an unprivileged user may still write on the file system holding
// `path` (f_bavail x f_frsize). Errors: "non-UTF-8 path", "path contains a NUL
// byte", "statvfs failed: {os error}".
Result<uint64_t> free_disk_space(const std::filesystem::path& path);

// The usbfs buffer pool in MB from the kernel's module parameter, or none.
std::optional<uint32_t> usbfs_memory_mb();
// The rule for its text: white space trimmed, an optional "+", decimal digits
// that fit in 32 bits; anything else gives none.
std::optional<uint32_t> parse_usbfs_memory_mb(std::string_view text);

// Nice value -10 for the calling thread. The first failure in the process is
// logged as a warning; later ones are silent.
void raise_usb_reader_priority();

// Asks the desktop to open a web page with "xdg-open", started without a
// shell and not waited for. Only http and https addresses are opened; any
// other text is refused with a warning.
void open_url(std::string_view url);
bool is_openable_url(std::string_view url);

// The same for a folder, which must be an absolute path.
void open_folder_in_file_manager(const std::filesystem::path& folder);

// "{sysname} {release} {machine}" from uname, or "linux x86_64" when it fails.
std::string os_description();

// "low memory ({} available)": whole MB below 1 GiB, GB with one decimal from
// 1 GiB up (both powers of two).
std::string format_low_memory_note(uint64_t available);

// Who wrote a calibration file.
struct Writer {
  std::string tool;  // "ostrel 2.1.0-0-gc2a1368"
  std::string user;  // USER, USERNAME or LOGNAME: the first set, UTF-8 and not empty
  std::string host;  // uname's node name
  std::string os;    // os_description()
  friend bool operator==(const Writer&, const Writer&) = default;
};
Writer make_writer_record();

// The user's home folder: HOME when it is an absolute path, otherwise the
// real user's entry in the password database. Errors: "cannot determine home
// directory: {name}: {description}" when the lookup fails, "home directory
// unknown" when neither gives an absolute folder.
Result<std::filesystem::path> home_folder();

// The per-user folder "~/.ostrel": the default library, and the home of
// "location.json" and "log_upload.json". Neither created nor tested.
Result<std::filesystem::path> ostrel_user_dir();

enum class MemoryPressure { normal, warn, critical };
std::string_view memory_pressure_name(MemoryPressure pressure);

struct HostMemory {
  uint64_t total = 0;      // bytes
  uint64_t available = 0;  // bytes
  std::optional<MemoryPressure> pressure;  // never set by read_host_memory
  friend bool operator==(const HostMemory&, const HostMemory&) = default;
};

// "/proc/meminfo": MemTotal and MemAvailable, or none when either is missing.
std::optional<HostMemory> read_host_memory();
std::optional<HostMemory> host_memory_from(std::string_view meminfo);

// The value of the first line that begins with `key`, in bytes; no later line
// is tried when that one does not parse.
std::optional<uint64_t> find_meminfo_value(std::string_view text, std::string_view key);

// "  2048 kB" -> 2,097,152 bytes; none without "kB" or for a bad number.
std::optional<uint64_t> parse_kb_value(std::string_view text);

}  // namespace ostrel
