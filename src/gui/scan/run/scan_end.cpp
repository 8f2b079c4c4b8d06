#include "gui/scan/run/scan_end.h"

#include "base/log.h"
#include "gui/roll/roll_open.h"
#include "pipeline/control/control_operations.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

namespace ostrel::gui {

namespace fs = std::filesystem;

void end_scan_on_scanner(std::vector<ScanSlot>& scans, size_t index, bool disconnected, const RepaintHandle& repaint,
                         std::vector<library::RollListEntry>& library_rolls) {
  if (index >= scans.size()) return;
  ScanSlot& slot = scans[index];
  if (disconnected) slot.disconnected = true;
  // The frames are found once more for the stop; the dust feed then hands
  // the rest of the roll to detection and closes itself.
  slot.redetect_requested->store(true);
  if (slot.active_scan) {
    // The scanner is told to stop here, so that a scanner that does not
    // answer is named on the scan's card; a vanished one cannot answer.
    pipeline::PipelineHandle& capture = slot.active_scan->start.pipeline;
    if (capture.session) {
      if (capture.flags) capture.flags->ending.store(true);  // the pipeline starts the stream no more
      if (auto stopped = pipeline::stop_scanner_stream(*capture.session); !stopped.ok() && !disconnected)
        slot.notice = fmt::format("Could not stop the scanner: {}", stopped.error().text());
    }
    // Completing the files blocks: a thread of its own does it.
    auto running = std::make_shared<ActiveScan>(std::move(*slot.active_scan));
    slot.active_scan.reset();
    if (auto started = start_scan_finish(
            slot, [running] { end_scan_capture(running->start); }, repaint);
        !started.ok())
      OSTREL_ERROR("ostrel", "the scan was finished on the interface thread: {}", started.error());
  }
  if (slot.roll_folder.empty()) return;
  const fs::path folder = comparable_folder(slot.roll_folder);
  std::erase_if(library_rolls, [&](const library::RollListEntry& e) { return comparable_folder(e.folder) == folder; });
  library_rolls.insert(library_rolls.begin(), library::load_roll_list_entry(slot.roll_folder));
}

}  // namespace ostrel::gui
