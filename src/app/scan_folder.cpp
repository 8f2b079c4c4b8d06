#include "app/scan_folder.h"

#include "base/file_io.h"
#include "base/log.h"
#include "legacy/tables/loader.h"
#include "pipeline/roll/frame_span.h"
#include "pipeline/roll/roll_reopen.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ostrel::app {
namespace {

// A session is a few megabytes at most; anything far larger is not one.
constexpr uint64_t max_session_bytes = 256ull << 20;

}  // namespace

float frame_window_width(uint32_t ratio_w, uint32_t ratio_h, uint32_t height) {
  return pipeline::nominal_frame_length(ratio_w, ratio_h, height);
}

Result<LoadedScanFolder> load_scan_folder(const std::filesystem::path& folder, bool require_legacy_tables) {
  const std::filesystem::path session_path = folder / session_file_name;
  const std::string text = OSTREL_TRY(read_regular_file(session_path, max_session_bytes)
                                          .context(fmt::format("Could not read {}", session_path.string())));
  LoadedScanFolder loaded{
      OSTREL_TRY(read_session_json(text).context(fmt::format("Could not use {}", session_path.string()))), {}, 0, {}};
  if (require_legacy_tables && legacy::shared_legacy_tables() == nullptr)
    return fail_fmt("no tables bundle at {}", legacy::legacy_tables_path().string());
  // A scan that was killed is put right first, so the roll opens with every
  // strip it holds.
  (void)OSTREL_TRY(pipeline::reopen_roll_after_kill(folder));
  loaded.scan = OSTREL_TRY(pipeline::open_scan_file(folder / "image.tiff"));
  const AspectSettings& aspect = loaded.session.aspect;
  loaded.frame_width = frame_window_width(aspect.ratio_w, aspect.ratio_h, loaded.scan.layout->height());
  if (loaded.session.frames.empty()) return fail("the session has no frames");
  // A frame that begins past the scan's end holds no picture: such frames
  // are left out, said in one line, before anything is analysed.
  const uint32_t scan_end = loaded.session.scan.frontier_px;
  size_t outside = 0;
  for (size_t i = 0; i < loaded.session.frames.size(); ++i) {
    const FrameSnap& f = loaded.session.frames[i];
    if (scan_end > 0 && f.x_start > scan_end) {
      ++outside;
      continue;
    }
    loaded.spans.push_back({f.center_x, f.x_start, f.x_end, static_cast<uint32_t>(i + 1), false});
  }
  if (outside > 0)
    OSTREL_WARN("ostrel", "{} of the {} frames of {} begin past the scan's end (column {}) and are skipped", outside,
                loaded.session.frames.size(), log::escape_outside_text(session_path.string()), scan_end);
  if (loaded.spans.empty()) return fail("no frame of the session lies inside the scan");
  return loaded;
}

}  // namespace ostrel::app
