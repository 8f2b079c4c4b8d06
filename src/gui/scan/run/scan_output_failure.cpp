/*
 * Asks a running scan's writer and infrared sink for a failure and, on finding one, ends the scan
 * and puts the cause on its card. The scan ends through the same `parts.end_scan` step as others,
 * not marked as disconnected.
 */
#include "gui/scan/run/scan_output_failure.h"

#include "base/log.h"
#include "base/text.h"

#include <fmt/format.h>

namespace ostrel::gui {

// The writer is asked first, so its failure is the one told when both have failed.
std::optional<Error> scan_output_failure(const ActiveScan& scan) {
  if (scan.start.writer) {
    if (std::optional<Error> failed = scan.start.writer->failure()) return failed;
  }
  if (scan.start.infrared_sink) {
    if (std::optional<Error> failed = scan.start.infrared_sink->failure()) return failed;
  }
  return std::nullopt;
}

std::string scan_output_failure_text(const Error& error) {
  if (is_out_of_space(error))
    return "The scan stopped: the disk that holds the library is full. The frames scanned up to here are kept; free "
           "some space, then open the roll.";
  // The cause stands in brackets inside a sentence, so its own ending is cut: "Input/output error.
  // " becomes "Input/output error".
  std::string cause = error.chain();
  while (!cause.empty() && (cause.back() == '.' || cause.back() == ' ')) cause.pop_back();
  return fmt::format(
      "The scan stopped: its files could not be written to the library's disk ({}). The frames scanned up to here "
      "are kept; open the roll again once the disk works.",
      cause);
}

void stop_scans_that_cannot_write(const ScanRunParts& parts) {
  for (size_t i = 0; i < parts.running.scans.size(); ++i) {
    ScanSlot& slot = parts.running.scans[i];
    if (!slot.active_scan) continue;
    // Held by value, as the text below is made after `end_scan` has taken the scan.
    const std::optional<Error> failed = scan_output_failure(*slot.active_scan);
    if (!failed) continue;
    OSTREL_ERROR("ostrel", "[scan] the scan of {} stops: its files could not be written: {:#}",
                 log::escape_outside_text(slot.roll_folder.string()), *failed);
    slot.active_scan->stop_deadline.reset();  // an end-of-film question has no more to ask
    parts.end_scan(i, false);
    // The cause comes first: a scanner that did not answer the stop is the
    // lesser news, and the log has it.
    slot.output_failed = true;
    slot.notice = scan_output_failure_text(*failed);
  }
}

}  // namespace ostrel::gui
