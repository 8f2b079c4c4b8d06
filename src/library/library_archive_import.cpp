#include "library/library_archive_import.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/num.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "library/byte_size.h"
#include "library/file_errors.h"
#include "library/file_ops.h"
#include "library/library_archive_path.h"
#include "library/library_archive_reader.h"
#include "library/library_folders.h"
#include "library/part_group.h"
#include "library/record_merge.h"
#include "library/transfer_copy.h"
#include "library/tree_copy.h"
#include "library/walk_guard.h"
#include "records/json_writer.h"
#include "records/record.h"
#include "records/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::library {

namespace fs = std::filesystem;

namespace {

constexpr const char* log_target = "ostrel::library_transfer";

bool anything_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

TransferCounts& counts_of(TransferSummary& summary, TransferCategory category) {
  switch (category) {
    case TransferCategory::roll: return summary.rolls;
    case TransferCategory::films: return summary.films;
    case TransferCategory::profiles: return summary.profiles;
    case TransferCategory::scanners: return summary.scanners;
    case TransferCategory::settings: return summary.settings;
    case TransferCategory::logs: return summary.logs;
  }
  return summary.scanners;
}

// Puts right what an earlier import left in "scans" when it was stopped.
// A staging folder is never the only copy of a roll, since the roll it
// replaces is kept aside until the swap is done: it always goes. A roll
// kept aside returns when its place is empty, and goes when the new copy is
// in place. Failures are ignored: the next import tries again.
void clear_leftovers(const fs::path& scans) {
  int err = 0;
  const auto names = raw_folder_names(scans, err);
  for (const auto& name : names) {
    const std::string shown = utf8_lossy(name);
    if (shown.size() >= import_staging_prefix.size() && shown.starts_with(import_staging_prefix)) {
      if (remove_library_entry(scans / name) == 0)
        OSTREL_INFO(log_target, "[library] removed the unfinished import {}", log::escape_outside_text(shown));
    }
  }
  for (const auto& name : names) {
    if (name.size() <= replaced_roll_prefix.size() || !name.starts_with(replaced_roll_prefix)) continue;
    if (!put_back_set_aside_roll(scans, name) && anything_at(scans / name.substr(replaced_roll_prefix.size())))
      remove_library_entry(scans / name);
  }
  sync_folder(scans);
}

}  // namespace

bool put_back_set_aside_roll(const fs::path& scans, const std::string& name) {
  if (name.size() <= replaced_roll_prefix.size() || !name.starts_with(replaced_roll_prefix)) return false;
  const fs::path roll = scans / name.substr(replaced_roll_prefix.size());
  if (anything_at(roll) || ::rename((scans / name).c_str(), roll.c_str()) != 0) return false;
  OSTREL_WARN(log_target, "[library] put back {}, which an unfinished import had set aside",
              log::escape_outside_text(utf8_lossy(roll.filename().native())));
  return true;
}

namespace {

Result<void> refuse_own_library(const TransferInventory& inventory, const fs::path& library) {
  if (inventory.is_archive) return {};
  std::error_code ec_root;
  std::error_code ec_library;
  const fs::path root = fs::canonical(inventory.root, ec_root);
  const fs::path here = fs::canonical(library, ec_library);
  if (!ec_root && !ec_library && root == here) return fail("That folder is this computer's own Ostrel library.");
  return {};
}

struct CopyPlan {
  const TransferItem* item;
  fs::path destination;
  bool replaces;
};

struct MergePlan {
  const TransferItem* item;
  const char* key;  // "entries" or "profiles"
};

struct ImportPlan {
  std::vector<const TransferItem*> items;  // the last copy of each path
  std::vector<std::string> rolls;
  std::vector<MergePlan> merges;
  std::vector<CopyPlan> copies;
  uint64_t total = 0;
};

// The files of a roll folder that the program reads whole, each with the
// most its reader takes: a roll that brings a larger one could be neither
// opened nor listed with its record, and would only take room.
struct BoundedRollFile {
  std::string_view name;  // directly in the roll's folder
  uint64_t max_bytes;
  const char* what;  // as the refusal names it
};
constexpr BoundedRollFile bounded_roll_files[] = {
    {session_file_name, session_file_max_bytes, "record"},
};

// A chosen roll one of whose files its reader would refuse, judged by the
// size the source lists (an archive's directory, before anything is
// extracted; copy_item holds every file to that size): the whole roll is
// refused before anything is written, in a sentence that says how to go on.
Result<void> refuse_unreadable_roll(const TransferItem& item, const TransferInventory& inventory) {
  const std::string prefix = fmt::format("scans/{}/", item.kind.roll);
  if (!item.path.starts_with(prefix)) return {};
  const std::string_view name = std::string_view(item.path).substr(prefix.size());
  for (const BoundedRollFile& bounded : bounded_roll_files) {
    if (name != bounded.name || item.size <= bounded.max_bytes) continue;
    // Named as the dialog lists it: by its title where it has one, and by
    // its folder, which is what the photographer leaves out.
    std::string shown = fmt::format("\"{}\"", item.kind.roll);
    for (const TransferRoll& roll : inventory.rolls)
      if (roll.name == item.kind.roll && !roll.title.empty()) shown = fmt::format("\"{}\" ({})", roll.title, roll.name);
    return fail_fmt(
        "The roll {} was not imported: its {} ({}) is {}, more than the {} Ostrel reads, so the roll could not be "
        "opened. Leave this roll out to import the rest.",
        shown, bounded.what, bounded.name, format_byte_size(item.size), format_byte_size(bounded.max_bytes));
  }
  return {};
}

// Adds a listed size to a total that the free space is judged by; sizes an
// archive makes up may add past any count.
Result<void> add_size(uint64_t& total, uint64_t size) {
  const std::optional<uint64_t> sum = checked_add(total, size);
  if (!sum) return fail("The archive lists more bytes than any disk holds; it is damaged.");
  total = *sum;
  return {};
}

// An archive may name one path twice. The copies are written in the
// archive's order, each over the one before, so the last one is what the
// library keeps; the earlier ones are left out, so that each path is
// written, counted and judged for space once.
std::vector<const TransferItem*> last_copies(const std::vector<TransferItem>& items) {
  std::unordered_map<std::string_view, size_t> last;
  last.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) last[items[i].path] = i;
  std::vector<const TransferItem*> kept;
  kept.reserve(last.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (last[items[i].path] == i) kept.push_back(&items[i]);
  return kept;
}

Result<ImportPlan> plan_import(const TransferInventory& inventory, const TransferChoice& choice, bool replace,
                               const std::optional<std::string>& open_roll, const fs::path& library,
                               TransferSummary& summary) {
  ImportPlan plan;
  const fs::path scans = library / "scans";
  std::set<std::string> rolls_in;
  for (const auto& roll : inventory.rolls) {
    if (!choice.rolls.contains(roll.name)) continue;
    const fs::path destination = OSTREL_TRY(join_archive_path(scans, roll.name));
    const bool here = exists_following_links(destination);
    if (!here || (replace && roll.name != open_roll)) {
      plan.rolls.push_back(roll.name);
      rolls_in.insert(roll.name);
    } else {
      ++summary.rolls.already_here;
    }
  }
  plan.items = last_copies(inventory.items);
  for (const TransferItem* chosen : plan.items) {
    const TransferItem& item = *chosen;
    if (!is_transfer_item_chosen(item, choice)) continue;
    switch (item.kind.category) {
      case TransferCategory::roll:
        if (!rolls_in.contains(item.kind.roll)) continue;
        OSTREL_TRY(refuse_unreadable_roll(item, inventory));
        OSTREL_TRY(add_size(plan.total, item.size));
        continue;
      case TransferCategory::films:
        if (item.path == "film_db.json") plan.merges.push_back({&item, "entries"});
        continue;
      case TransferCategory::profiles: plan.merges.push_back({&item, "profiles"}); continue;
      default: break;
    }
    fs::path destination = OSTREL_TRY(join_archive_path(library, item.path));
    const bool here = exists_following_links(destination);
    if (here && !replace) {
      ++counts_of(summary, item.kind.category).already_here;
      continue;
    }
    OSTREL_TRY(add_size(plan.total, item.size));
    plan.copies.push_back({&item, std::move(destination), here});
  }
  return plan;
}

// Copies one item into a file being written. An item never brings more
// than the size it was listed with, which the free space was judged by: an
// archive that lies about its sizes (or a file that grew since) stops here.
Result<void> copy_item(const TransferReader& reader, const TransferItem& item, WrittenFile& out,
                       TransferProgress& progress) {
  auto copied = [&]() -> Result<uint64_t> {
    auto entry = OSTREL_TRY(open_transfer_entry(reader, item));
    return copy_with_progress(
        entry,
        [&](std::string_view chunk) -> Result<void> {
          if (out.size() + chunk.size() > item.size)
            return fail_fmt("it holds more than the {} bytes listed for it", item.size);
          return out.write(chunk);
        },
        progress);
  }();
  if (!copied) {
    if (is_cancelled(copied.error())) return fail(std::move(copied).error());
    return fail(Error(fmt::format("copying {}", item.path), std::move(copied).error()));
  }
  if (*copied != item.size) return fail_fmt("copying {}: copied {} of {} bytes", item.path, *copied, item.size);
  return {};
}

// One file written whole under its working name ".part", not yet synced; a
// failure removes it.
Result<void> write_part(const TransferReader& reader, const CopyPlan& copy, TransferProgress& progress) {
  set_progress_text(progress, copy.item->path);
  const fs::path part = part_path(copy.destination);
  auto written = [&]() -> Result<void> {
    auto out = OSTREL_TRY(WrittenFile::create(part, copy.destination));
    OSTREL_TRY(copy_item(reader, *copy.item, out, progress));
    return out.close();
  }();
  if (!written) ::unlink(part.c_str());
  return written;
}

// The files of the copy list, in groups of one folder (PartGroup): a group
// is renamed into place, and counted, only once it is on the disk. On a
// failure the files finished before it are still brought in.
Result<void> import_files(const TransferReader& reader, const std::vector<CopyPlan>& copies, const FileOps& ops,
                          TransferProgress& progress, TransferSummary& summary) {
  std::optional<PartGroup> group;
  std::vector<const CopyPlan*> grouped;
  auto commit = [&]() -> Result<void> {
    if (!group) return {};
    auto committed = group->commit();
    group.reset();
    if (committed) {
      for (const CopyPlan* copy : grouped) {
        auto& counts = counts_of(summary, copy->item->kind.category);
        ++(copy->replaces ? counts.replaced : counts.added);
        summary.bytes += copy->item->size;
      }
    }
    grouped.clear();
    return committed;
  };
  for (const auto& copy : copies) {
    const fs::path folder = copy.destination.parent_path();
    if (group && (group->folder() != folder || group->full())) OSTREL_TRY(commit());
    if (!group) {
      OSTREL_TRY(create_folder(folder));
      group.emplace(folder, ops);
    }
    if (auto written = write_part(reader, copy, progress); !written) {
      (void)commit();
      return written;
    }
    group->add(copy.destination, copy.item->size);
    grouped.push_back(&copy);
  }
  return commit();
}

Result<TransferCounts> merge_file(const TransferReader& reader, const MergePlan& merge, bool replace,
                                  const fs::path& library, TransferProgress& progress) {
  const TransferItem& item = *merge.item;
  set_progress_text(progress, item.path);
  const std::string bytes = OSTREL_TRY(read_transfer_entry(reader, item));
  const fs::path destination = OSTREL_TRY(join_archive_path(library, item.path));
  const std::string invalid = fmt::format("the imported {} is not valid", destination.filename().string());
  auto imported = records::parse_json(bytes);
  if (!imported) return fail(Error(invalid, std::move(imported).error()));
  if (!imported->is_object()) return fail(invalid);
  const auto list = imported->find(merge.key);
  if (list == imported->end() || !list->is_array()) return fail(invalid);

  // A library file that cannot be read or does not hold a JSON object is
  // never overwritten: its records would be lost.
  const auto present = OSTREL_TRY(read_regular_file_if_present(destination, transfer_entry_read_cap));
  records::Value document = records::Value::object();
  if (present) {
    const std::string damaged = fmt::format("{} is damaged; not importing into it", destination.string());
    auto parsed = records::parse_json(*present);
    if (!parsed) return fail(Error(damaged, std::move(parsed).error()));
    if (!parsed->is_object()) return fail(Error(damaged, Error("it holds no JSON object")));
    document = std::move(*parsed);
  }

  auto merged = merge_records(document, merge.key, *list, replace);
  if (merged.counts.added + merged.counts.replaced == 0) return merged.counts;
  if (std::string_view(merge.key) == "profiles")
    deduplicate_film_defaults(document[merge.key], merged.imported_ids, replace);
  records::JsonWriter writer;
  writer.value(document);
  OSTREL_TRY(create_folder(destination.parent_path()));
  OSTREL_TRY(replace_file_contents(destination, writer.text()));
  return merged.counts;
}

// Writes every file of the roll into the staging folder, then brings them
// and the folders' lists of names to the disk at once.
Result<void> stage_roll(const TransferReader& reader, const std::vector<const TransferItem*>& items, const std::string& name,
                        const fs::path& staging, const FileOps& ops, TransferProgress& progress,
                        TransferSummary& summary) {
  OSTREL_TRY(create_folder(staging));
  GroupSync sync(staging);
  const std::string prefix = fmt::format("scans/{}/", name);
  uint64_t bytes = 0;
  for (const TransferItem* roll_item : items) {
    const TransferItem& item = *roll_item;
    if (item.kind.category != TransferCategory::roll || item.kind.roll != name) continue;
    set_progress_text(progress, item.path);
    if (!item.path.starts_with(prefix)) return fail_fmt("unexpected path {}", item.path);
    const fs::path target = OSTREL_TRY(join_archive_path(staging, std::string_view(item.path).substr(prefix.size())));
    OSTREL_TRY(create_folder(target.parent_path()));
    auto out = OSTREL_TRY(WrittenFile::create(target, target));
    OSTREL_TRY(copy_item(reader, item, out, progress));
    OSTREL_TRY(out.close());
    bytes += item.size;
  }
  if (const int err = ops.sync_group(sync))
    return fail(path_error(fmt::format("cannot write {}", staging.string()), err));
  summary.bytes += bytes;
  return {};
}

// Renames the staged roll onto its place. What was there is kept aside
// until the new copy is in place, and put back when that fails.
Result<bool> swap_in_roll(const fs::path& scans, const std::string& name, const fs::path& staging,
                          const fs::path& destination, const FileOps& ops) {
  const fs::path aside = scans / (std::string(replaced_roll_prefix) + name);
  const bool replacing = anything_at(destination);
  if (replacing) {
    if (const int err = anything_at(aside) ? remove_library_entry(aside) : 0)
      return fail(path_error(fmt::format("cannot replace {}", destination.string()), err));
    if (::rename(destination.c_str(), aside.c_str()) != 0)
      return fail(path_error(fmt::format("cannot replace {}", destination.string()), errno));
  }
  if (const int err = ops.rename(staging, destination)) {
    if (replacing && ::rename(aside.c_str(), destination.c_str()) != 0)
      OSTREL_WARN(log_target, "[library] could not put back {}; it is kept as {}",
                  log::escape_outside_text(destination.native()), log::escape_outside_text(aside.native()));
    return fail(path_error(fmt::format("cannot move {}", staging.string()), err));
  }
  sync_folder(scans);
  if (replacing && remove_library_entry(aside) != 0)
    OSTREL_WARN(log_target, "[library] could not remove the replaced copy {}; the next import removes it",
                log::escape_outside_text(aside.native()));
  return replacing;
}

Result<void> import_roll(const TransferReader& reader, const std::vector<const TransferItem*>& items, const std::string& name,
                         const fs::path& library, const FileOps& ops, TransferProgress& progress,
                         TransferSummary& summary) {
  const fs::path scans = library / "scans";
  const fs::path destination = OSTREL_TRY(join_archive_path(scans, name));
  const fs::path staging = scans / (std::string(import_staging_prefix) + name);
  if (anything_at(staging)) remove_library_entry(staging);
  auto replaced = [&]() -> Result<bool> {
    OSTREL_TRY(stage_roll(reader, items, name, staging, ops, progress, summary));
    return swap_in_roll(scans, name, staging, destination, ops);
  }();
  if (!replaced) {
    remove_library_entry(staging);
    return fail(std::move(replaced).error());
  }
  if (*replaced) ++summary.rolls.replaced;
  else ++summary.rolls.added;
  return {};
}

}  // namespace

Result<TransferSummary> import_library_archive(const TransferInventory& inventory, const TransferChoice& choice,
                                               bool replace, const std::optional<std::string>& open_roll,
                                               const fs::path& library, TransferProgress& progress) {
  return import_library_archive(inventory, choice, replace, open_roll, library, progress, system_file_ops());
}

Result<TransferSummary> import_library_archive(const TransferInventory& inventory, const TransferChoice& choice,
                                               bool replace, const std::optional<std::string>& open_roll,
                                               const fs::path& library, TransferProgress& progress,
                                               const FileOps& ops) {
  OSTREL_TRY(create_folder(library));
  OSTREL_TRY(refuse_own_library(inventory, library));
  clear_leftovers(library / "scans");

  TransferSummary summary;
  const ImportPlan plan = OSTREL_TRY(plan_import(inventory, choice, replace, open_roll, library, summary));
  progress.total = plan.total;
  OSTREL_TRY(ensure_free_space(library, plan.total));
  const TransferReader reader =
      OSTREL_TRY(open_transfer_reader(inventory.is_archive, inventory.source, inventory.root));

  for (const auto& merge : plan.merges) {
    const TransferCounts counts = OSTREL_TRY(merge_file(reader, merge, replace, library, progress));
    (std::string_view(merge.key) == "entries" ? summary.films : summary.profiles) = counts;
  }
  OSTREL_TRY(import_files(reader, plan.copies, ops, progress, summary));
  for (const auto& name : plan.rolls) OSTREL_TRY(import_roll(reader, plan.items, name, library, ops, progress, summary));
  return summary;
}

void library_archive_aux_thread(chan::Sender<LibraryArchiveEvent> events, fs::path library,
                                std::optional<std::string> open_roll, TransferChoice choice,
                                std::shared_ptr<const TransferInventory> inventory, bool replace,
                                std::shared_ptr<TransferProgress> progress, std::function<void()> repaint) {
  events.send(import_library_archive(*inventory, choice, replace, open_roll, library, *progress));
  if (repaint) repaint();
}

Thread start_library_archive_import(chan::Sender<LibraryArchiveEvent> events, fs::path library,
                                    std::optional<std::string> open_roll, TransferChoice choice,
                                    std::shared_ptr<const TransferInventory> inventory, bool replace,
                                    std::shared_ptr<TransferProgress> progress, std::function<void()> repaint) {
  auto spawned = spawn_named(ThreadSpec{.name = "library-import"}, [=] {
    library_archive_aux_thread(events, library, open_roll, choice, inventory, replace, progress, repaint);
  });
  if (spawned.ok()) return std::move(spawned).value();
  events.send(fail_fmt("could not start a thread: {:#}", spawned.error()));
  if (repaint) repaint();
  return Thread();
}

}  // namespace ostrel::library
