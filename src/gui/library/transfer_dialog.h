// The library Import / Export dialog's state and what it sets going: the
// inventories of this library and of an import source (library jobs), the
// export or import thread with its shared progress, and the outcome shown
// when it ends. The drawing is transfer_dialog_view.h.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "gui/library/transfer_choices.h"
#include "gui/services/job.h"
#include "gui/services/repaint.h"
#include "gui/widgets/typed_folder.h"
#include "library/library_transfer.h"
#include "library/library_transfer_records.h"
#include "library/transfer_progress.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::gui {

struct LibraryWindowsState;
struct RunningScans;
struct ScannerTasksState;
struct ScreenMessages;

enum class TransferMode : uint8_t { Export, Import };

// Where an import reads from.
struct ImportSource {
  enum class Kind : uint8_t { Folder, Zip } kind = Kind::Folder;
  std::filesystem::path path;
};

// One inventory and the user's choice from it. `source` is the import's
// (absent on the export side, and before an import source is picked).
struct TransferListJob {
  GuiJob<std::shared_ptr<const LibraryInventory>> job;
  struct Loading {};
  struct Loaded {
    std::shared_ptr<const LibraryInventory> inventory;
  };
  struct Failed {
    std::string error;
  };
  std::variant<Loading, Loaded, Failed> state = Loading{};
  library::TransferChoice choice;
  std::optional<ImportSource> source;

  [[nodiscard]] const LibraryInventory* inventory() const {
    const auto* loaded = std::get_if<Loaded>(&state);
    return loaded ? loaded->inventory.get() : nullptr;
  }
};

// The export or import that runs; its thread sends one event.
struct RunningTransfer {
  chan::Receiver<library::LibraryArchiveEvent> events;
  std::optional<std::filesystem::path> destination;  // the archive (export only)
  std::shared_ptr<library::TransferProgress> progress;
  bool is_import = false;
  Thread thread;
};

struct TransferResult {
  std::string title;
  std::vector<std::string> lines;
  std::optional<std::filesystem::path> archive;  // after a successful export
  bool import_done = false;                      // an import that finished: OK closes the dialog
};

// What a path typed in place of a chooser is for, where the desktop has none.
enum class TypedTransferPath : uint8_t { archive, import_folder, import_zip };

struct LibraryTransferDialog {
  TransferListJob export_list;
  TransferListJob import_list;
  std::optional<RunningTransfer> transfer;
  std::filesystem::path library_folder;
  std::optional<TransferResult> result;
  float saved_screen_height = 0.0f;
  float body_height = 0.0f;
  TransferMode mode = TransferMode::Export;
  bool replace = false;
  bool close_requested = false;
  // A transfer ended in this frame: the library's contents are read again
  // once the dialog has been drawn.
  bool reload_after_draw = false;
  // Why the last export did not start (a name already taken).
  std::optional<std::string> notice;
  // Without a chooser: what the typed path is for, and the row's text.
  std::optional<TypedTransferPath> typed_for;
  TypedFolder typed;
  // Where the exported archive is, once "Show in folder" found no file manager.
  std::optional<std::string> show_note;
};

// What opening the dialog looks at and changes: the library's windows, the
// message line, and the scans and the film window that refuse it.
struct LibraryTransferParts {
  LibraryWindowsState& windows;
  ScreenMessages& messages;
  const RunningScans& running;
  const ScannerTasksState& scanner_tasks;
  RepaintHandle repaint;
};

// Opens the dialog, unless a scan runs, the film window or a library
// window is open (then nothing happens). A library that cannot be found
// puts its error into `messages.text`; a later opening that finds it takes
// that error away again.
void open_library_transfer_dialog(const LibraryTransferParts& parts);

// Starts (again) the job that reads the list's source: this library for
// the export side, `source` compared with this library for the import side.
void start_transfer_list_job(TransferListJob& list, const std::filesystem::path& library_folder,
                             const std::optional<ImportSource>& source, RepaintHandle repaint);

// Takes a list job's result when it has come.
void poll_transfer_list(TransferListJob& list);

// The export's archive path from the chosen one: ".zip" is added when it
// has no extension. An error when that added name is taken already.
Result<std::filesystem::path, std::string> export_archive_path(const std::filesystem::path& chosen);

// "ostrel-library-{%Y%m%d}.zip" for the given local date.
std::string suggested_archive_name(int year, unsigned month, unsigned day);

// Starts the export of the export list's choice into `destination`, or the
// import of the import list's choice. Nothing happens unless the list is
// loaded and nothing runs yet.
void start_library_export(LibraryTransferDialog& dialog, const std::filesystem::path& destination,
                          RepaintHandle repaint);
void start_library_import(LibraryTransferDialog& dialog, const std::optional<std::string>& open_roll,
                          RepaintHandle repaint);

// The title and lines that show how a transfer ended, with their log line.
TransferResult transfer_result(bool is_import, const library::LibraryArchiveEvent& outcome,
                               const std::optional<std::filesystem::path>& archive);

// The dialog's share of the frame before it is drawn: list jobs, and the
// transfer's end (result, list jobs started again after an import).
void take_library_transfer_result(LibraryTransferDialog& dialog, RepaintHandle repaint);

}  // namespace ostrel::gui
