/*
 * Starts a scanner update or a boot-loader recovery on a background thread, one at a time, and
 * brings its outcome back to the pane. The job stored in the tasks ties this together: while it is
 * set, further starts are refused and the search for boot-loader devices rests. Taking the result
 * polls the job's channel without waiting and clears the job once the thread has reported or gone.
 * The version checks compare the carried software with what the selected scanner reports, and give
 * no verdict when either is unknown.
 */
#include "gui/scan/software/software_update_flow.h"

#include "base/log.h"
#include "base/thread.h"
#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/scan/pane/scanner_lists.h"
#include "gui/scan/software/software_update.h"
#include "gui/scan/tasks/scanner_busy.h"
#include "gui/services/background_threads.h"
#include "scanners/bootloader_devices.h"
#include "scanners/carried_images.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

// Both the least gap between two searches and the delay of the frame requested for the next one.
constexpr std::chrono::seconds bootloader_search_interval{2};

// The position is one in `scanner_keys`; check it against any other list before using it there.
std::optional<size_t> list_index(const ScanPaneState& pane, const scanners::ScannerUuid& uuid) {
  const auto it = std::find(pane.scanner_keys.begin(), pane.scanner_keys.end(), scanners::uuid_key(uuid));
  if (it == pane.scanner_keys.end()) return std::nullopt;
  return static_cast<size_t>(it - pane.scanner_keys.begin());
}

// Starts `body` with a fresh channel and progress; the job is set only
// when its thread runs, else the failure to start is the pane's message.
void start_job(ScanPaneState& pane, ScannerTasksState& tasks, std::optional<std::string>& status,
               std::optional<scanners::ScannerUuid> target,
               std::function<void(chan::Sender<scanners::FirmwareEvent>, std::shared_ptr<StatusSlot>)> body) {
  SoftwareUpdateJob job;
  job.target = target;
  auto [tx, rx] = chan::unbounded<scanners::FirmwareEvent>();
  // `progress` is copied, since the job keeps its own handle for reading, while the sender moves
  // away entirely. No sender stays on this side, so a thread that ends without an event shows as a
  // disconnected channel.
  auto thread = spawn_background(ThreadSpec{target ? "scanner-update" : "bootloader-recovery"},
                                 [tx = std::move(tx), progress = job.progress, body = std::move(body)]() mutable {
                                   body(std::move(tx), std::move(progress));
                                 });
  if (!thread.ok()) {
    status = fmt::format("The scanner software update could not start: {}", thread.error());
    return;
  }
  job.events = std::move(rx);
  if (target) {
    // The index comes from the keys, so it is checked against the list too. The entry is copied
    // with its place and stays with the job until the job is reset.
    if (auto at = list_index(pane, *target); at && *at < pane.scanner_list.size()) {
      job.held_index = *at;
      job.held = pane.scanner_list[*at];
    }
  }
  tasks.firmware_update_job = std::move(job);
}

}  // namespace

// The version is worked out from the parameter, not from `setup_`, so the order in which the
// members are declared does not matter.
CarriedSoftware::CarriedSoftware(scanners::UpdateSetup setup)
    : setup_(setup), version_(scanners::carried_software_version(setup.scanner_software)) {}

std::optional<uint32_t> selected_software_version(const ScanPaneState& pane) {
  // A negative selection would become a huge index here and fail the range check, so it reads as
  // no version.
  const auto i = static_cast<size_t>(pane.selected_scanner);
  if (i >= pane.scanner_software_ids.size()) return std::nullopt;
  return pane.scanner_software_ids[i];
}

bool software_outdated(const ScanPaneState& pane, const ScannerTasksState& tasks) {
  const auto carried = tasks.software_screens.carried.version();
  const auto scanner = selected_software_version(pane);
  // Only strictly newer carried software counts: carried 12 against a scanner's 12 or 13 ends
  // here, against 11 it goes on.
  if (!carried || !scanner || *carried <= *scanner) return false;
  const auto i = static_cast<size_t>(pane.selected_scanner);
  return i >= pane.scanner_list.size() || !pane.scanner_list[i].unusable_reason();
}

std::optional<std::string_view> software_status_line(const ScanPaneState& pane, const ScannerTasksState& tasks) {
  if (software_outdated(pane, tasks) || !tasks.software_screens.carried.version() || !selected_software_version(pane)) {
    return std::nullopt;
  }
  return up_to_date_text;
}

void start_software_update(const ScanPaneParts& parts, const scanners::ScannerUuid& scanner) {
  if (auto busy = scanner_busy_reason(parts.running, parts.tasks, scanner)) {
    parts.status = fmt::format("{} is busy ({}).", scanner_display_name(parts.pane, scanner), busy_word(*busy));
    return;
  }
  if (parts.tasks.firmware_update_job) {
    parts.status = std::string(one_update_at_a_time_text);
    return;
  }
  // A refused start leaves the scanner's earlier note standing; from here on it goes, even if the
  // thread then fails to start.
  forget_scanner_note(parts.pane, scanner);
  // The setup is captured by value because the thread body takes it by reference and runs on after
  // this call has returned.
  start_job(parts.pane, parts.tasks, parts.status, scanner,
            [repaint = parts.repaint, setup = parts.tasks.software_screens.carried.setup(), scanner](
                chan::Sender<scanners::FirmwareEvent> tx, std::shared_ptr<StatusSlot> progress) {
              scanner_update_thread(std::move(tx), std::move(progress), repaint, scanner, setup);
            });
}

void start_bootloader_recovery(const ScanPaneParts& parts) {
  if (parts.tasks.firmware_update_job) {
    parts.status = std::string(one_update_at_a_time_text);
    return;
  }
  // Without a target the job holds no list entry, and a later failure is posted without naming a
  // scanner.
  start_job(parts.pane, parts.tasks, parts.status, std::nullopt,
            [repaint = parts.repaint, setup = parts.tasks.software_screens.carried.setup()](
                chan::Sender<scanners::FirmwareEvent> tx, std::shared_ptr<StatusSlot> progress) {
              bootloader_recovery_thread(std::move(tx), std::move(progress), repaint, setup);
            });
}

void take_software_update_result(ScanPaneState& pane, ScannerTasksState& tasks, std::optional<std::string>& status) {
  auto& job = tasks.firmware_update_job;
  if (!job) return;
  std::optional<std::string> failure;
  if (!job->events) {
    failure = std::string(update_stopped_text);
  } else {
    auto got = job->events->try_recv();
    if (auto* error = std::get_if<chan::RecvError>(&got)) {
      // Any other receive error means that nothing has arrived yet, so the job stays for the next
      // call. Disconnected means the thread ended without sending its event.
      if (*error != chan::RecvError::disconnected) return;  // the update goes on
      failure = std::string(update_stopped_text);
    } else if (auto& event = std::get<scanners::FirmwareEvent>(got); !event.succeeded()) {
      failure = fmt::format("{}", *event.failure);
    }
  }
  // Copied out first, because the reset below destroys the job that holds it.
  const std::optional<scanners::ScannerUuid> target = job->target;
  job.reset();  // the held scanner goes: the list follows the bus again
  if (failure) {
    post_scanner_note(pane, status, target, update_failed_label,
                      fmt::format("Scanner software update failed: {}", *failure));
  }
}

void search_for_bootloader_device(ScannerTasksState& tasks, const RunningScans& running, RepaintHandle repaint) {
  SoftwareUpdateScreens& s = tasks.software_screens;
  if (!s.bootloader_search_on || running_scan_count(running) > 0 || tasks.firmware_update_job) return;
  const auto now = s.now();
  if (s.bootloader_polled_at && now - *s.bootloader_polled_at < bootloader_search_interval) return;
  // Stamped before the bus is listed, so a listing that fails also waits the full interval before
  // the next try.
  s.bootloader_polled_at = now;
  // The next search needs a frame even when nothing else moves.
  repaint.after(bootloader_search_interval);
  std::optional<size_t> found;
  // A search function that has been set replaces the listing of the USB bus altogether.
  if (s.bootloader_devices) {
    found = s.bootloader_devices();
  } else if (auto listed = scanners::bootloader_devices_attached(); listed.ok()) {
    found = *listed;
  } else {
    OSTREL_DEBUG("ostrel", "the USB bus could not be listed for a boot-loader device: {}",
                 usb::usb_error_text(listed.error()));
  }
  // A failed listing counts like an empty bus: the earlier sighting is forgotten, and the next
  // device found opens the dialog again.
  if (!found || *found == 0) {
    s.bootloader_seen = false;
    return;
  }
  // Opens the dialog only on the change from none to some, so one that was cancelled does not
  // return every two seconds. Searches finding 0, 1, 1, 0, 1 devices open it at the second and the
  // fifth.
  if (!s.bootloader_seen) s.bootloader_dialog_open = true;
  s.bootloader_seen = true;
}

}  // namespace ostrel::gui
