/*
 * Runs the library transfer behind the dialog: it opens the dialog, has inventories read by jobs,
 * starts the export or import thread and turns that thread's event into a titled result. The frame
 * calls take_library_transfer_result before drawing; it moves finished jobs into their lists'
 * state and, once the event has come, swaps dialog.transfer for dialog.result. A transfer starts
 * only from a Loaded list and while dialog.transfer is empty. Inventories are shared and const, so
 * a list can be read again while something else still holds the earlier one.
 */
#include "gui/library/transfer_dialog.h"

#include "base/log.h"
#include "gui/library/library_windows_state.h"
#include "gui/library/transfer_dialog_view.h"
#include "gui/library/transfer_summary.h"
#include "gui/scan/run/running_scans.h"
#include "gui/scan/tasks/scanner_tasks_state.h"
#include "gui/services/screen_messages.h"
#include "gui/widgets/format.h"
#include "library/library_archive_export.h"
#include "library/library_archive_import.h"
#include "library/location.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <system_error>

namespace ostrel::gui {
namespace {

constexpr const char* log_target = "ostrel::library_modal";

bool any_scan_capturing(const RunningScans& running) {
  return std::any_of(running.scans.begin(), running.scans.end(), [](const ScanSlot& s) { return capture_running(s); });
}

// The numbers in each row go added, replaced, already here, and the brace initialisation depends
// on that order. The rows' order is the order handed on to transfer_summary_lines.
std::vector<TransferCategory> summary_categories(const library::TransferSummary& s) {
  return {{"Scans", s.rolls.added, s.rolls.replaced, s.rolls.already_here},
          {"Film types", s.films.added, s.films.replaced, s.films.already_here},
          {"Processing profiles", s.profiles.added, s.profiles.replaced, s.profiles.already_here},
          {"Calibration files", s.scanners.added, s.scanners.replaced, s.scanners.already_here},
          {"Settings files", s.settings.added, s.settings.replaced, s.settings.already_here},
          {"Log files", s.logs.added, s.logs.replaced, s.logs.already_here}};
}

}  // namespace

// Setting Loading drops this list's hold on its old inventory, so inventory() is null until
// poll_transfer_list stores a new one. The choice is kept across a new reading. `source` may be
// the list's own `source` member, as it is after an import; the assignment then changes nothing.
void start_transfer_list_job(TransferListJob& list, const std::filesystem::path& library_folder,
                             const std::optional<ImportSource>& source, RepaintHandle repaint) {
  list.state = TransferListJob::Loading{};
  list.source = source;
  library::TransferSource what = library::TransferSource::folder(library_folder.string());
  // Stays empty for the export side, where the library itself is the source and there is nothing
  // to compare it with.
  std::optional<std::string> compare;
  if (source) {
    what = source->kind == ImportSource::Kind::Zip ? library::TransferSource::archive(source->path.string())
                                                   : library::TransferSource::folder(source->path.string());
    compare = library_folder.string();
  }
  // The job captures its own copies of the source and the compare path, so it does not depend on
  // the list or the dialog while it runs.
  auto started = start_job<std::shared_ptr<const LibraryInventory>>(
      list.job, std::move(repaint), [what, compare]() -> Result<std::shared_ptr<const LibraryInventory>> {
        auto inventory = library::inspect_transfer_source(what, compare);
        if (!inventory.ok()) return fail(std::move(inventory).error());
        return std::make_shared<const LibraryInventory>(std::move(inventory).value());
      });
  // A job that could not start has no result to poll for, so its failure goes into the state here;
  // otherwise the list would stay at Loading.
  if (!started.ok()) list.state = TransferListJob::Failed{started.error().chain()};
}

void poll_transfer_list(TransferListJob& list) {
  if (!poll_job(list.job)) return;
  if (const auto* inventory = list.job.value()) list.state = TransferListJob::Loaded{*inventory};
  else list.state = TransferListJob::Failed{*list.job.error_text()};
  // Cleared last, after the inventory or the error text has been copied into the state, so that
  // the same outcome is not taken again in the next frame.
  list.job.outcome.reset();
}

void open_library_transfer_dialog(const LibraryTransferParts& parts) {
  if (parts.windows.transfer || any_scan_capturing(parts.running) || parts.scanner_tasks.film_window ||
      parts.windows.dialog)
    return;
  auto root = library::library_root();
  if (!root.ok()) {
    // The same text is kept in two places, so that a later opening can tell whether the message
    // line still shows this failure or something newer.
    parts.messages.text = transfer_open_failure_text(root.error());
    parts.windows.transfer_open_failure = parts.messages.text;
    return;
  }
  // The reason an earlier opening failed is no longer true; a message put
  // there since by something else stays.
  if (parts.windows.transfer_open_failure && parts.messages.text == parts.windows.transfer_open_failure)
    parts.messages.text.reset();
  parts.windows.transfer_open_failure.reset();
  LibraryTransferDialog dialog;
  dialog.library_folder = root.value();
  // The job starts on the local dialog and is moved with it into the windows' state, so the dialog
  // already has its export list loading when it is first drawn.
  start_transfer_list_job(dialog.export_list, dialog.library_folder, std::nullopt, parts.repaint);
  parts.windows.transfer = std::move(dialog);
  parts.windows.transfer_open = true;
}

// A name with any extension is used as it stands: "backup.old" stays "backup.old", while "backup"
// becomes "backup.zip" and is then looked up on disk.
Result<std::filesystem::path, std::string> export_archive_path(const std::filesystem::path& chosen) {
  if (chosen.has_extension()) return chosen;
  std::filesystem::path with_zip = chosen;
  with_zip.replace_extension("zip");
  // The user confirmed overwriting the name they typed, not this one.
  std::error_code ec;
  // Anything at that name, a link or an unreadable entry included, is kept.
  if (std::filesystem::symlink_status(with_zip, ec).type() != std::filesystem::file_type::not_found)
    return Failure<std::string>{fmt::format("{} already exists. Choose another name.", with_zip.string())};
  return with_zip;
}

std::string suggested_archive_name(int year, unsigned month, unsigned day) {
  // Zero padding keeps the names sorting by date: 2024, 3, 7 gives "ostrel-library-20240307.zip".
  return fmt::format("ostrel-library-{:04}{:02}{:02}.zip", year, month, day);
}

void start_library_export(LibraryTransferDialog& dialog, const std::filesystem::path& destination,
                          RepaintHandle repaint) {
  const LibraryInventory* inventory = dialog.export_list.inventory();
  // A non-null inventory proves that the state holds Loaded, which the std::get below relies on. A
  // press while a transfer runs does nothing.
  if (inventory == nullptr || dialog.transfer) return;
  auto [tx, rx] = chan::unbounded<library::LibraryArchiveEvent>();
  // One progress object has two holders: the thread counts in it, and the dialog reads the counts
  // and sets its cancel flag.
  auto progress = std::make_shared<library::TransferProgress>();
  auto shared = std::get<TransferListJob::Loaded>(dialog.export_list.state).inventory;
  Thread thread = library::start_library_archive_export(std::move(tx), destination, dialog.export_list.choice,
                                                        std::move(shared), progress, std::move(repaint));
  dialog.transfer = RunningTransfer{std::move(rx), destination, progress, false, std::move(thread)};
}

void start_library_import(LibraryTransferDialog& dialog, const std::optional<std::string>& open_roll,
                          RepaintHandle repaint) {
  const LibraryInventory* inventory = dialog.import_list.inventory();
  if (inventory == nullptr || dialog.transfer) return;
  auto [tx, rx] = chan::unbounded<library::LibraryArchiveEvent>();
  auto progress = std::make_shared<library::TransferProgress>();
  auto shared = std::get<TransferListJob::Loaded>(dialog.import_list.state).inventory;
  // The thread gets `replace` and the choice as they are at the press. The shared inventory stays
  // alive through its own pointer, even when the import list is read again.
  Thread thread =
      library::start_library_archive_import(std::move(tx), dialog.library_folder, open_roll, dialog.import_list.choice,
                                            std::move(shared), dialog.replace, progress, std::move(repaint));
  dialog.transfer = RunningTransfer{std::move(rx), std::nullopt, progress, true, std::move(thread)};
}

TransferResult transfer_result(bool is_import, const library::LibraryArchiveEvent& outcome,
                               const std::optional<std::filesystem::path>& archive) {
  const char* kind = is_import ? "import" : "export";
  TransferResult result;
  if (outcome.ok()) {
    const library::TransferSummary& summary = outcome.value();
    result.title = is_import ? "Import complete" : "Export complete";
    result.import_done = is_import;
    result.lines = transfer_summary_lines(summary_categories(summary));
    if (result.lines.empty()) result.lines.emplace_back("Nothing new: everything chosen was already here.");
    // Logged before the archive line is added, so the log carries the counts without the path of
    // the user's file.
    OSTREL_INFO(log_target, "[library] {} finished: {}", kind, fmt::join(result.lines, "; "));
    if (!is_import && archive) {
      result.lines.push_back(fmt::format("{} written to {}", format_byte_size(summary.bytes), archive->string()));
      result.archive = archive;
    }
    return result;
  }
  // A cancelled transfer arrives as an error too, so it is told apart before the failure branch,
  // which would log a warning and show the error text.
  if (library::is_cancelled(outcome.error())) {
    OSTREL_INFO(log_target, "[library] {} cancelled", kind);
    result.title = is_import ? "Import cancelled" : "Export cancelled";
    result.lines.emplace_back(is_import ? "Everything imported before you cancelled has been kept."
                                        : "No file was written.");
    return result;
  }
  const std::string text = outcome.error().chain();
  OSTREL_WARN(log_target, "[library] {} failed: {}", kind, text);
  result.title = is_import ? "Import failed" : "Export failed";
  result.lines.push_back(text);
  return result;
}

void take_library_transfer_result(LibraryTransferDialog& dialog, RepaintHandle repaint) {
  poll_transfer_list(dialog.export_list);
  poll_transfer_list(dialog.import_list);
  if (!dialog.transfer) return;
  auto got = dialog.transfer->events.try_recv();
  auto* event = std::get_if<library::LibraryArchiveEvent>(&got);
  if (event == nullptr) {
    repaint.after(std::chrono::milliseconds(100));  // its progress moves without input
    return;
  }
  // Moved out before the reset, because the thread, the destination and the import flag are still
  // needed after dialog.transfer is empty. From here the dialog draws the result instead of the
  // progress.
  RunningTransfer ended = std::move(*dialog.transfer);
  dialog.transfer.reset();
  ended.thread.join();  // it has sent its one message: only its return is left
  dialog.result = transfer_result(ended.is_import, *event, ended.destination);
  if (!ended.is_import) return;
  // What the import brought is now here: both lists are read again.
  start_transfer_list_job(dialog.export_list, dialog.library_folder, std::nullopt, repaint);
  // The import list is read again only if it is loaded and has a source; it is then compared with
  // the library as the import left it.
  if (dialog.import_list.inventory() != nullptr && dialog.import_list.source)
    start_transfer_list_job(dialog.import_list, dialog.library_folder, dialog.import_list.source, repaint);
  dialog.reload_after_draw = true;
}

}  // namespace ostrel::gui
