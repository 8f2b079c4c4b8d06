#include "gui/roll/roll_open.h"

#include "base/log.h"
#include "gui/frame_view/roll_view.h"
#include "gui/roll/roll_base_job.h"
#include "gui/roll/roll_frame_processor.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/roll_recovery.h"
#include "gui/roll/roll_title.h"
#include "gui/roll/written_length.h"
#include "gui/services/background_threads.h"
#include "library/roll_list.h"
#include "pipeline/roll/roll_reopen.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

// A closed roll's frame processor may be in the middle of a batch: its
// request channel is closed at once and the wait for the thread is left to
// a thread of its own, so that a close never stalls the window. The
// processor's thread owns what it reads (its copy of the scan file's
// handles, the shared width, its channels), so nothing it touches goes
// with the roll.
void release_frame_processor(std::unique_ptr<frame_processor::FrameProcessor> processor) {
  if (!processor) return;
  processor->close();
  auto owner = std::make_shared<std::unique_ptr<frame_processor::FrameProcessor>>(std::move(processor));
  if (auto spawned = spawn_background(ThreadSpec{"roll-close"}, [owner] { owner->reset(); }); !spawned.ok()) {
    OSTREL_WARN("ostrel", "the closed roll's frame processor is left to end by itself: {}", spawned.error());
    (*owner)->abandon();
  }
}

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
  uint32_t width = record.scan.frontier_px;
  if (!record.scan.trimmed) width = std::max(width, written_length(*scan.layout));
  // Nor can a record make the scan wider than its file has room for: the
  // view's length stays within the file's tiles.
  const uint64_t capacity = scan.layout->levels[0].column_capacity * pipeline::TILE_SIZE;
  if (width > capacity) {
    OSTREL_WARN("ostrel",
                "the record of {} says its scan reached {} px, more than its scan file holds; {} px are shown",
                log::escape_outside_text(folder.string()), width, capacity);
    width = static_cast<uint32_t>(capacity);
  }
  RollSession roll = new_roll_session(id, folder, std::move(scan), std::move(record), defaults, clock);
  roll.roll_length->store(width);
  apply_roll_record(roll, exif_defaults);
  adopt_stored_roll_base(roll);
  return roll;
}

void activate_roll_session(std::vector<RollSession>& rolls, std::optional<uint64_t>& current_roll, uint64_t id,
                           const RepaintHandle& repaint, ScreenMessages& messages) {
  messages.text.reset();
  if (current_roll == id) return;
  if (current_roll) {
    if (RollSession* previous = open_roll_by_id(rolls, *current_roll)) suspend_roll_session(*previous);
  }
  RollSession* roll = open_roll_by_id(rolls, id);
  if (roll == nullptr) return;
  current_roll = id;
  if (!roll->viewer && roll->scan) {
    if (auto opened = open_tile_viewer(*roll, repaint); !opened.ok())
      messages.status = fmt::format("The roll cannot be shown: {}", opened.error());
  }
}

void suspend_roll_session(RollSession& roll) {
  (void)commit_roll_record(roll);  // a failure stays on the roll for its frame view
  drop_tile_viewer(roll);
  // The open frame and heal mode stay for the roll's return.
  roll.focus_zoom = 1.0f;
  roll.focus_pan = {};
  roll.neutral_pick = false;
}

void close_roll_session(std::vector<RollSession>& rolls, std::optional<uint64_t>& current_roll,
                        std::map<fs::path, KeptRollWork>& kept_roll_work, uint64_t id) {
  const auto it = std::find_if(rolls.begin(), rolls.end(), [&](const RollSession& r) { return r.id == id; });
  if (it == rolls.end()) return;
  drop_tile_viewer(*it);
  (void)commit_roll_record(*it);  // nothing typed or batched is lost with the roll
  kept_roll_work.insert_or_assign(comparable_folder(it->folder), take_roll_work(*it));
  release_frame_processor(std::move(it->frame_processor));
  rolls.erase(it);
  if (current_roll == id) current_roll.reset();
}

}  // namespace ostrel::gui
