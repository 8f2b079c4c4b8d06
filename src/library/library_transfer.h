// The library transfer job: before anything is copied, what a source
// holds, sorted into rolls and the five categories, with counts, sizes and
// how much of it is new to a library given for comparison. It only reads.
//
// A source is a library folder (or a folder holding one in ".ostrel"), or a
// library archive whose library lies at its top or one or two folders down.
// The window's job harness runs library_job on a thread of its own and
// hands its one result to the Import / Export dialog.
#pragma once

#include "base/result.h"
#include "library/library_transfer_records.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::library {

struct TransferSource {
  enum class Kind : uint8_t { folder, archive };
  Kind kind = Kind::folder;
  std::string path;
  static TransferSource folder(std::string p) { return {Kind::folder, std::move(p)}; }
  static TransferSource archive(std::string p) { return {Kind::archive, std::move(p)}; }
};

struct TransferRoll {
  std::string name;   // the roll folder's name
  std::string title;  // "scan"."name" of its "session.json", trimmed; empty when it cannot be had
  uint64_t bytes = 0;
  bool already_here = false;  // the library's "scans" holds an entry of that name
  friend bool operator==(const TransferRoll&, const TransferRoll&) = default;
};

struct TransferTally {
  uint64_t count = 0;      // what the dialog shows: ids, scanners or files
  uint64_t count_new = 0;  // how many of `count` are new to the library
  uint64_t files = 0;
  uint64_t bytes = 0;
  friend bool operator==(const TransferTally&, const TransferTally&) = default;
};

struct TransferInventory {
  bool is_archive = false;
  std::string source;  // as passed to the job
  std::string root;    // the folder actually read; empty for an archive
  std::vector<TransferItem> items;  // archive order, or the folder walk's
  std::vector<TransferRoll> rolls;  // rolls with a scan file, by the bytes of their names
  TransferTally films;
  TransferTally scanners;
  TransferTally profiles;
  TransferTally settings;
  TransferTally logs;
};

// What the harness may give the job: a line for the dialog as each step
// begins, and a flag that stops the job early with the error "cancelled".
struct TransferJobControl {
  std::function<void(std::string_view)> progress;
  const std::atomic<bool>* cancel = nullptr;
};

// The inventory of `source`, judged against `library` when one is given.
// Errors: "No Ostrel library was found in {}."; "This export was made by a
// newer Ostrel. Update Ostrel to import it."; "the export's manifest is
// unreadable: ..."; the archive reader's errors.
Result<TransferInventory> inspect_transfer_source(const TransferSource& source,
                                                  const std::optional<std::string>& library,
                                                  const TransferJobControl& control = {});

// The job's body as the harness runs it: the inventory, or the error as
// text, its message followed by ": " and each cause.
Result<TransferInventory, std::string> library_job(const TransferSource& source,
                                                   const std::optional<std::string>& library,
                                                   const TransferJobControl& control = {});

}  // namespace ostrel::library
