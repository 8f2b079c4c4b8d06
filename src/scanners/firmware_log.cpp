/*
 * Copies the scanner's log stream from a USB bulk endpoint into a log file and repeats lines that
 * match a known alert as program warnings. Each good transfer goes through
 * take_firmware_log_bytes, which strips colour codes, joins split lines in a carry string that the
 * caller keeps between transfers, and passes on whole lines. drain_firmware_log does this briefly
 * on the caller's thread; firmware_log_thread does it until it is stopped or the device is gone.
 * Both end in cancel_and_drain, so that data already received is still taken. A mutex-guarded
 * registry holds the folder source and the scanners whose header is written.
 */
#include "scanners/firmware_log.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/log_files.h"
#include "base/panic.h"
#include "base/text.h"
#include "scanners/device_text.h"
#include "scanners/stream_reader.h"
#include "scanners/velket_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

namespace ostrel::scanners {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr size_t log_transfers = 4;
constexpr size_t log_transfer_bytes = 1024;
constexpr milliseconds drain_time{150};
constexpr milliseconds drain_idle{10};
constexpr milliseconds thread_wait{50};

constexpr std::array<std::string_view, 17> alerts{
    " bad: ",
    ": no readout",
    "readout never ended",
    "starting the sensor and the MIPI receiver over",
    "sensor: reset register",
    "sensor: no answer on I2C",
    "MIPI receiver started over",
    "starting over failed",
    "sensor stuck out of standby",
    "sensor not back in standby",
    "host has not taken",
    "sensor trigger failed",
    "capture re-arm failed",
    "MIPIerr",
    "pulses blocked by sensing",
    "LEDs blocked",
    "LEDs allowed again",
};

struct LogRegistry {
  std::mutex mutex;  // guards both below and is held while a file is first opened
  LibraryFolderSource library_folder;
  std::set<std::array<uint32_t, 3>> started;  // scanners whose file has its header in this run
};

LogRegistry& registry() {
  static LogRegistry& r = *new LogRegistry;
  return r;
}

Error os_failure(const std::string& what, const std::filesystem::path& path, int err) {
  return Error(fmt::format("cannot {} {}: {}", what, log::escape_outside_text(path.string()), os_error_text(err)));
}

// Writes one entry, or the note that the file is full; false when writing failed.
bool write_entry(FirmwareLogFile& file, std::string_view line) {
  std::string entry = log::log_timestamp();
  entry += ' ';
  entry += line;
  if (file.size >= firmware_log_file_limit) return true;  // cut already: nothing more this run
  // The entry that would cross the limit is dropped and the note takes its place, so the file may
  // end slightly past the limit. With 10 bytes left, a 50-byte entry is lost, the note is written,
  // and from then on the check above discards everything while still reporting success.
  if (file.size + entry.size() > firmware_log_file_limit) {
    entry = fmt::format("{} # firmware log cut at {} MiB; the scanner's further lines of this run are not kept\n",
                        log::log_timestamp(), firmware_log_file_limit >> 20);
    if (write_all(file.fd.get(), entry) != 0) return false;
    file.size = firmware_log_file_limit;  // whatever the note's length, the file is done
    return true;
  }
  if (write_all(file.fd.get(), entry) != 0) return false;
  file.size += entry.size();
  return true;
}

// One line (line feed included) of the log stream.
bool take_line(FirmwareLogFile& file, std::string_view line, const std::string& tag) {
  // The alert is raised before the file is touched, so it reaches the program's log even when the
  // file is full or the write fails.
  if (is_firmware_alert(line)) {
    OSTREL_WARN(velket_log_target, "[{}] scanner: {}", tag, log::escape_outside_text(firmware_alert_message(line)));
  }
  return write_entry(file, line);
}

}  // namespace

void set_library_folder_source(LibraryFolderSource source) {
  std::lock_guard lock(registry().mutex);
  registry().library_folder = std::move(source);
}

std::string firmware_log_file_name(std::string_view stamp, const ScannerUuid& uuid) {
  return fmt::format("{}-velket-{}.log", stamp, uuid_hex24(uuid));
}

Result<std::filesystem::path> library_folder() {
  LibraryFolderSource source;
  {
    // The source is copied under the lock but called after its release. The mutex is not
    // recursive, so a source that came back to the registry would otherwise deadlock, and a slow
    // one would hold up other threads.
    std::lock_guard lock(registry().mutex);
    source = registry().library_folder;
  }
  if (!source) return fail("the library folder is not known here");
  return source();
}

Result<std::shared_ptr<FirmwareLogFile>> open_firmware_log_file(const ScannerUuid& uuid) {
  auto folder = library_folder();
  if (!folder.ok()) return fail(folder.error());
  return open_firmware_log_file_in(*folder / "logs", uuid);
}

Result<std::shared_ptr<FirmwareLogFile>> open_firmware_log_file_in(const std::filesystem::path& logs_folder,
                                                                   const ScannerUuid& uuid) {
  std::error_code ec;
  std::filesystem::create_directories(logs_folder, ec);
  if (ec) return fail(os_failure("create", logs_folder, ec.value()));

  auto file = std::make_shared<FirmwareLogFile>();
  file->path = logs_folder / firmware_log_file_name(run_stamp(), uuid);
  file->uuid = uuid;
  LogRegistry& r = registry();
  // Held until the header is written, so two threads opening the log of one scanner cannot both
  // find it missing from the started set and write the header twice.
  std::lock_guard lock(r.mutex);
  // Never through a link, never blocking on a pipe: a file of that name must
  // be a regular file of ours (O_NONBLOCK changes nothing for one).
  auto opened = open_regular_for_writing(file->path, O_WRONLY | O_APPEND | O_CREAT);
  // Error 0 carries no operating system error to describe, so it gets a message of its own.
  if (!opened.ok() && opened.error() == 0)
    return fail(fmt::format("{} is not a regular file.", log::escape_outside_text(file->path.string())));
  if (!opened.ok() && opened.error() == FILE_HAS_ANOTHER_NAME) return fail(another_name_error(file->path, "folder"));
  if (!opened.ok()) return fail(os_failure("open", file->path, opened.error()));
  file->fd = std::move(opened.value().fd);
  // Counting starts from what the file already holds, so the size limit covers the whole file and
  // not just what this opening adds.
  file->size = opened.value().size;

  // The scanner counts as started only once its header is in the file.
  const std::array<uint32_t, 3> key{uuid.w0, uuid.w1, uuid.w2};
  if (!r.started.contains(key)) {
    const std::string header =
        fmt::format("# ostrel 2.1.0 firmware log for scanner {}, started {}\n", uuid_hex24(uuid), header_timestamp());
    if (const int err = write_all(file->fd.get(), header); err != 0) return fail(os_failure("write", file->path, err));
    file->size += header.size();
    r.started.insert(key);
  }
  return file;
}

std::string strip_colour_sequences(std::string_view chunk) {
  std::string out;
  out.reserve(chunk.size());
  size_t i = 0;
  while (i < chunk.size()) {
    if (chunk[i] == '\x1b' && i + 1 < chunk.size() && chunk[i + 1] == '[') {
      size_t j = i + 2;
      while (j < chunk.size() && ((chunk[j] >= '0' && chunk[j] <= '9') || chunk[j] == ';')) ++j;
      // Only a sequence ending in 'm' is dropped: ESC[1;31mbad ESC[0m leaves just the text
      // between. For any other ending i has not moved, so the sequence is copied out unchanged
      // from its ESC on.
      if (j < chunk.size() && chunk[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    out += chunk[i];
    ++i;
  }
  return out;
}

bool is_firmware_alert(std::string_view line) {
  // A line that is not valid UTF-8 is never an alert, but take_line still writes it to the file.
  if (!is_valid_utf8(line)) return false;
  for (std::string_view a : alerts) {
    if (line.find(a) != std::string_view::npos) return true;
  }
  return false;
}

// Drops everything up to the first ']' and squeezes each run of white space to one space: "[12]
// sensor:  no answer" becomes "sensor: no answer". The space is written only when another
// character follows, so none is left at either end.
std::string firmware_alert_message(std::string_view line) {
  if (const size_t bracket = line.find(']'); bracket != std::string_view::npos) line.remove_prefix(bracket + 1);
  std::string out;
  bool gap = false;
  while (!line.empty()) {
    const size_t ws = unicode_space_at(line);
    if (ws > 0) {
      gap = !out.empty();
      line.remove_prefix(ws);
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    // Copying single bytes keeps multi-byte characters whole, since a continuation byte on its own
    // is not a valid character and so is never taken for white space.
    out += line[0];
    line.remove_prefix(1);
  }
  return out;
}

void take_firmware_log_bytes(FirmwareLogFile& file, std::string& carry, std::span<const uint8_t> chunk,
                             const std::string& tag) {
  // With "ab" in the carry and "c", a line feed and "de" arriving, the line "abc" is written and
  // "de" waits for the next chunk.
  carry += strip_colour_sequences(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
  size_t start = 0;
  bool ok = true;
  for (size_t lf = carry.find('\n'); ok && lf != std::string::npos; lf = carry.find('\n', start)) {
    ok = take_line(file, std::string_view(carry).substr(start, lf + 1 - start), tag);
    start = lf + 1;
  }
  if (!ok) {
    // After a failed write the rest of this chunk is given up too, so unwritten text does not pile
    // up; the next chunk starts afresh.
    carry.clear();
    return;
  }
  carry.erase(0, start);
  // A scanner that never ends its line cannot make the carry grow without
  // bound: past the limit, what it holds is written out as a line.
  if (carry.size() > firmware_log_carry_limit) {
    carry += '\n';
    (void)take_line(file, carry, tag);
    carry.clear();
  }
}

bool has_firmware_log_endpoint(std::span<const uint8_t> d, uint8_t active_configuration) {
  bool in_active = false;
  // Each USB descriptor starts with its length and its type. A length below 2 ends the walk, as a
  // zero would keep it on the same spot for ever, and one that runs past the data ends it as well.
  for (size_t i = 0; i + 2 <= d.size() && d[i] >= 2;) {
    const uint8_t len = d[i];
    const uint8_t type = d[i + 1];
    if (i + len > d.size()) break;
    // Type 2 is a configuration, with its number in byte 5; the endpoints (type 5, address in byte
    // 2) that follow belong to it until the next configuration. An endpoint listed only under an
    // inactive configuration therefore does not count.
    if (type == 2 && len >= 6) in_active = d[i + 5] == active_configuration;
    if (in_active && type == 5 && len >= 7 && d[i + 2] == log_endpoint) return true;
    i += len;
  }
  return false;
}

namespace {

// Hands the bytes of a transfer that completed without error to the handler.
void take_completion(const usb::Completion& c, FirmwareLogFile& file, std::string& carry, const std::string& tag) {
  if (c.error) return;
  const auto bytes = c.buffer.bytes();
  // The length is clamped because asking first() for more bytes than the span holds is undefined
  // behaviour.
  take_firmware_log_bytes(file, carry, bytes.first(std::min(c.length, bytes.size())), tag);
}

void cancel_and_drain(usb::BulkInEndpoint& ep, FirmwareLogFile& file, std::string& carry, const std::string& tag) {
  // Cancelled transfers still come back as completions. They are collected until none is queued,
  // and those that finished without error before the cancel still deliver their bytes.
  ep.cancel_all();
  while (ep.queued() > 0) {
    if (auto c = ep.next_completion(milliseconds(100))) take_completion(*c, file, carry, tag);
  }
}

void submit_log_transfers(const usb::Interface& iface, usb::BulkInEndpoint& ep) {
  // With several transfers queued, the scanner can go on sending while one completion is being
  // handled.
  for (size_t i = 0; i < log_transfers; ++i) ep.submit(iface.allocate_buffer(log_transfer_bytes));
}

}  // namespace

void drain_firmware_log(UsbRuntime& rt, const usb::DeviceHandle& device, const usb::Interface& iface,
                        const ScannerUuid& uuid, const DrainClock& now) {
  (void)rt;  // the endpoint's waits are bounded here, not by a deadline
  const auto active = device.active_configuration();
  if (!active.ok() || !active->has_value()) return;
  const auto descriptors = device.descriptors();
  // Checked before the file is opened, so a scanner without a log endpoint does not get a log
  // file.
  if (!descriptors.ok() || !has_firmware_log_endpoint(*descriptors, **active)) return;
  auto file = open_firmware_log_file(uuid);
  if (!file.ok()) return;
  const std::string tag = session_tag(uuid);
  auto opened = iface.open_bulk_in(log_endpoint);
  if (!opened.ok()) return;
  usb::BulkInEndpoint ep = std::move(opened).value();
  submit_log_transfers(iface, ep);
  std::string carry;
  const auto deadline = now() + drain_time;
  for (;;) {
    // The loop ends after 10 ms without data, at the first error, or, when data keeps coming, at
    // the first transfer handled once 150 ms have passed. The clock passed in decides only the
    // last of these.
    auto c = ep.next_completion(drain_idle);
    if (!c) break;
    if (c->error) break;
    take_completion(*c, **file, carry, tag);
    ep.submit(std::move(c->buffer));
    if (now() >= deadline) break;
  }
  cancel_and_drain(ep, **file, carry, tag);
}

void firmware_log_thread(std::string tag, usb::Interface iface, SharedFlag stop, std::shared_ptr<FirmwareLogFile> file,
                         SharedFlag stream_dead) {
  run_stream_thread_body(tag, "the firmware log reader", stream_dead, [&] {
    // The thread builds a run time of its own; without one it cannot work at all, so failure here
    // panics, whereas a missing endpoint below only logs a warning and ends the thread.
    auto rt = build_usb_runtime();
    if (!rt.ok()) panic("building the run time of the USB log reader failed: {}", rt.error());
    auto opened = iface.open_bulk_in(log_endpoint);
    if (!opened.ok()) {
      OSTREL_WARN(velket_log_target, "[{}] firmware log endpoint unavailable: {}", tag,
                  usb::usb_error_text(opened.error()));
      return;
    }
    usb::BulkInEndpoint ep = std::move(opened).value();
    submit_log_transfers(iface, ep);
    std::string carry;
    // The flag is looked at between waits of at most 50 ms, so a stop request is noticed soon even
    // when the scanner is silent.
    while (!stop->load()) {
      auto c = ep.next_completion(thread_wait);
      if (!c) continue;
      if (!c->error) {
        take_completion(*c, *file, carry, tag);
        ep.submit(std::move(c->buffer));
        continue;
      }
      if (c->error->kind == usb::TransferErrorKind::disconnected) break;
      // Errors other than a disconnect are retried. The pause keeps an endpoint that fails at once
      // each time from turning this loop into a busy one.
      std::this_thread::sleep_for(thread_wait);
      ep.submit(std::move(c->buffer));
    }
    cancel_and_drain(ep, *file, carry, tag);
  });
}

}  // namespace ostrel::scanners
