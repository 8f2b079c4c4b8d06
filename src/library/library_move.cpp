#include "library/library_move.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/text.h"
#include "library/file_errors.h"
#include "library/library_folders.h"
#include "library/location.h"
#include "library/move_record.h"
#include "library/tree_copy.h"
#include "library/walk_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace ostrel::library {

namespace fs = std::filesystem;

namespace {

constexpr const char* move_log = "ostrel::library_move";
constexpr int rename_attempts = 11;  // the first and ten retries

// The new folder as it was before the move, so a rollback leaves it so.
struct NewFolder {
  fs::path path;
  bool existed = false;
  bool had_marker = false;
};

bool move_marker_present(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Refuses a move into the library itself or over the folder that holds it:
// either would copy the library into itself or delete it with its old copy.
Result<void> refuse_nested(const fs::path& old_folder, const fs::path& new_folder) {
  if (new_folder.empty() || new_folder.native().front() != '/')
    return fail_fmt("the library folder must be an absolute path: {}", new_folder.string());
  const fs::path from = canonicalize_partial(old_folder);
  const fs::path to = canonicalize_partial(new_folder);
  if (is_within(to, from) && is_within(from, to))
    return fail_fmt("{} is the library folder already.", new_folder.string());
  if (is_within(to, from))
    return fail_fmt("{} is inside the library folder {}; choose a folder outside it.", new_folder.string(),
                    old_folder.string());
  if (is_within(from, to))
    return fail_fmt("The library folder {} is inside {}; choose a folder that does not hold it.", old_folder.string(),
                    new_folder.string());
  return {};
}

std::string probe_name() { return fmt::format(".ostrel-move-{}", ::getpid()); }

// Whether a file can be renamed from the old folder into the new one: then
// both lie on one file system and every entry can be moved by renaming it.
bool renames_work(const fs::path& old_folder, const fs::path& new_folder, const FileOps& ops) {
  const std::string probe = probe_name();
  if (write_whole_file(old_folder / probe, "") != 0) return false;
  const bool renamed = ops.rename(old_folder / probe, new_folder / probe) == 0;
  ::unlink((old_folder / probe).c_str());
  ::unlink((new_folder / probe).c_str());
  return renamed;
}

// Takes back what the move put into the new folder. Never reports.
void clear_new_folder(const NewFolder& target, const std::vector<std::string>& entries, bool entries_there) {
  if (entries_there) {
    for (const std::string& name : entries) remove_library_entry(target.path / name);
  }
  if (!target.had_marker) ::unlink((target.path / marker_file_name).c_str());
  if (!target.existed) ::rmdir(target.path.c_str());
}

// Makes the new folder the library: its marker (a folder other than the
// per-user one), then the pointer. Each step is reported to the move's
// watcher once it is on the disk.
Result<void> switch_library(const fs::path& user_dir, const NewFolder& target, const FileOps& ops) {
  if (!same_folder(target.path, user_dir)) OSTREL_TRY(write_library_marker(target.path));
  ops.after_step(MoveStep::marked);
  OSTREL_TRY(set_library_location(target.path));
  ops.after_step(MoveStep::switched);
  return {};
}

LibraryMoveEvent move_by_renaming(const fs::path& user_dir, const fs::path& old_folder, const NewFolder& target,
                                  const std::vector<std::string>& entries, const FileOps& ops) {
  std::vector<std::string> moved;
  for (const std::string& name : entries) {
    int err = 0;
    for (int attempt = 0; attempt < rename_attempts; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(ops.retry_delay);
      err = ops.rename(old_folder / name, target.path / name);
      if (err == 0) break;
    }
    if (err != 0) {
      move_library_entries(target.path, old_folder, moved);
      if (!target.existed) ::rmdir(target.path.c_str());
      return fail(path_error(fmt::format("cannot move {}", utf8_lossy(name)), err));
    }
    moved.push_back(name);
  }
  // Renames are changes to both folders' lists of names.
  sync_folder(target.path);
  sync_folder(old_folder);
  if (auto switched = switch_library(user_dir, target, ops); !switched.ok()) {
    move_library_entries(target.path, old_folder, entries);
    clear_new_folder(target, entries, false);
    return fail(std::move(switched).error());
  }
  remove_empty_library_folder(old_folder);
  return std::vector<fs::path>{};
}

LibraryMoveEvent move_by_copying(const fs::path& user_dir, const fs::path& old_folder, const NewFolder& target,
                                 const std::vector<std::string>& entries, TransferProgress& progress,
                                 const FileOps& ops) {
  // One walk over the whole library, so a link from one entry back into
  // another's folder, or to the library itself, is known as a loop.
  FolderWalk sizing(old_folder, false);
  FolderWalk copying(old_folder, true);
  struct stat top {};
  if (::stat(old_folder.c_str(), &top) == 0) {
    sizing.enter(old_folder, top);
    copying.enter(old_folder, top);
  }
  uint64_t total = 0;
  for (const std::string& name : entries) total += walked_size_bytes(old_folder / name, sizing);
  progress.total = total;

  const auto copy_and_switch = [&]() -> Result<void> {
    OSTREL_TRY(free_space_verdict(target.path, total, ops.free_space(target.path)));
    TreeCopier copier(progress, ops, copying);
    for (const std::string& name : entries)
      OSTREL_TRY(copier.copy(old_folder / name, target.path / name, utf8_lossy(name)));
    // Everything copied is on the disk before the library points at it.
    OSTREL_TRY(copier.flush());
    return switch_library(user_dir, target, ops);
  };
  if (auto done = copy_and_switch(); !done.ok()) {
    clear_new_folder(target, entries, true);
    return fail(std::move(done).error());
  }

  // The library now lives in the new folder; what cannot be deleted of the
  // old copy is only a copy, and is listed.
  std::vector<fs::path> leftovers;
  for (const std::string& name : entries) {
    const fs::path old_entry = old_folder / name;
    if (const int err = ops.remove_entry(old_entry)) {
      OSTREL_WARN(move_log, "[library] could not delete {}: {}", log::escape_outside_text(old_entry.native()),
                  os_error_text(err));
      leftovers.push_back(old_entry);
    }
  }
  if (leftovers.empty()) remove_empty_library_folder(old_folder);
  return leftovers;
}

}  // namespace

LibraryMoveEvent move_library(const fs::path& old_folder, const fs::path& new_folder, TransferProgress& progress,
                              const FileOps& ops) {
  OSTREL_TRY(refuse_nested(old_folder, new_folder));
  const fs::path user_dir = OSTREL_TRY(ostrel_user_dir());
  const std::vector<std::string> entries = list_entry_names(old_folder);
  struct stat st {};
  const NewFolder target{new_folder, ::stat(new_folder.c_str(), &st) == 0,
                         move_marker_present(new_folder / marker_file_name)};
  OSTREL_TRY(create_folder(new_folder));
  if (!list_entry_names(new_folder).empty()) return fail_fmt("{} is not empty.", new_folder.string());

  // The record is on the disk before either folder changes, and names the
  // way once it is known, so that a start after a kill at any point can
  // finish the move or undo it. A record that cannot be written stops the
  // move; a failed first write leaves an earlier record as it was.
  MoveRecord record{.from = old_folder,
                    .to = new_folder,
                    .to_existed = target.existed,
                    .to_had_marker = target.had_marker,
                    .probe = probe_name(),
                    .entries = entries};
  const auto write_record = [&](bool replacing_own) -> Result<void> {
    auto written = write_move_record(user_dir, record);
    if (written.ok()) return {};
    if (replacing_own) remove_move_record(user_dir);
    if (!target.existed) ::rmdir(new_folder.c_str());
    return fail(std::move(written).error());
  };
  OSTREL_TRY(write_record(false));
  ops.after_step(MoveStep::recorded);
  record.way = renames_work(old_folder, new_folder, ops) ? MoveWay::rename : MoveWay::copy;
  OSTREL_TRY(write_record(true));

  LibraryMoveEvent outcome = record.way == MoveWay::rename
                                 ? move_by_renaming(user_dir, old_folder, target, entries, ops)
                                 : move_by_copying(user_dir, old_folder, target, entries, progress, ops);
  ops.after_step(MoveStep::cleared);
  remove_move_record(user_dir);
  return outcome;
}

void library_move_thread(chan::Sender<LibraryMoveEvent> events, fs::path old_folder, fs::path new_folder,
                         std::shared_ptr<TransferProgress> progress, std::function<void()> repaint) {
  events.send(move_library(old_folder, new_folder, *progress));
  if (repaint) repaint();
}

Thread start_library_move(chan::Sender<LibraryMoveEvent> events, fs::path old_folder, fs::path new_folder,
                          std::shared_ptr<TransferProgress> progress, std::function<void()> repaint) {
  auto spawned = spawn_named(ThreadSpec{.name = "library-move"}, [events, old_folder, new_folder, progress, repaint] {
    library_move_thread(events, old_folder, new_folder, progress, repaint);
  });
  if (spawned.ok()) return std::move(spawned).value();
  events.send(fail_fmt("could not start a thread: {:#}", spawned.error()));
  if (repaint) repaint();
  return Thread();
}

}  // namespace ostrel::library
