#include "gui/roll/roll_open.h"

#include "base/log.h"
#include "gui/roll/roll_base_job.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/roll_recovery.h"
#include "gui/roll/roll_title.h"
#include "gui/roll/written_length.h"
#include "library/roll_list.h"
#include "pipeline/roll/roll_reopen.h"

#include <algorithm>
#include <utility>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

SessionJson default_roll_record() {
  SessionJson record;
  record.version = 0;
  record.scratch = DefectSnapshot{true, false, 1};
  return record;
}

}  // namespace

RollSession* open_roll_by_id(std::vector<RollSession>& rolls, uint64_t id) {
  for (RollSession& r : rolls) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

fs::path comparable_folder(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.empty() && n.filename().empty()) n = n.parent_path();
  return n;
}

Result<pipeline::ScanFile> open_roll_scan_file(const fs::path& folder) {
  return pipeline::open_scan_file(folder / "image.tiff");
}

std::string roll_label(const fs::path& folder) { return roll_card_title(library::load_roll_list_entry(folder)); }

Result<RollSession> load_library_roll(const fs::path& folder, uint64_t id, const NewRollDefaults& defaults,
                                      const ExifDefaults& exif_defaults, const Clock& clock) {
  pipeline::ScanFile scan = OSTREL_TRY(open_roll_scan_file(folder));
  std::optional<SessionJson> stored = load_session_json(folder);
  SessionJson record = stored ? std::move(*stored) : default_roll_record();
  repair_roll_record(record, scan.layout->height(), folder);
  // The width a scan reached: what its record says, or what its tiles show
  // when a scan stopped before its record caught up.
  uint32_t width = recorded_roll_width(record.scan, *scan.layout);
  // Nor can a record make the scan wider than its file has room for: the
  // view's length stays within the file's tiles.
  const uint64_t capacity = scan.layout->levels[0].column_capacity * pipeline::TILE_SIZE;
  if (width > capacity) {
    OSTREL_WARN("ostrel",
                "the record of {} says its scan reached {} px, more than its scan file holds; {} px are shown",
                log::escape_outside_text(folder.string()), width, capacity);
    width = static_cast<uint32_t>(capacity);
  }
  const uint32_t film_end = roll_film_end(scan, width);
  RollSession roll = new_roll_session(id, folder, std::move(scan), std::move(record), defaults, clock);
  roll.roll_length->store(width);
  roll.film_end = film_end;
  apply_roll_record(roll, exif_defaults);
  adopt_stored_roll_base(roll);
  return roll;
}

}  // namespace ostrel::gui
