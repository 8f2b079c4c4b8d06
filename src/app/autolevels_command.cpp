/*
 * Recomputes automatic levels for a scanned roll and prints them, to be set beside the levels
 * stored in its session. Control runs through one function: it measures the roll's film base,
 * gathers histograms and a cell grid for each frame span, solves the roll as a whole, then solves
 * the frames one by one against the roll's samples. Given an output folder, it reads the solved
 * frames again at another level and writes a side-by-side PNG for each. Errors travel up as
 * results, and the entry point turns them into a log line and exit code.
 */
#include "app/autolevels_command.h"

#include "app/png_file.h"
#include "app/scan_folder.h"
#include "base/log.h"
#include "legacy/display_levels.h"
#include "legacy/film_base_reading.h"
#include "legacy/frame_render.h"
#include "pipeline/scan_file/scan_readers.h"

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace ostrel::app {
namespace {

constexpr uint32_t entry_level = 4;  // histograms and cell grids
constexpr uint32_t image_level = 3;  // comparison images
constexpr uint32_t gutter = 8;
constexpr uint8_t gutter_grey = 128;
constexpr float default_base_level = 0.9019608f;  // 230 / 255

void say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed at once so that progress shows during a long run even when standard output is a pipe.
  std::fflush(stdout);
}

std::string levels_text(const legacy::FrameLevels& l) {
  const auto& m = l.channels[0];
  const auto& r = l.channels[1];
  const auto& g = l.channels[2];
  const auto& b = l.channels[3];
  return fmt::format(
      "black {:.1f}/{:.1f}/{:.1f} white {:.1f}/{:.1f}/{:.1f} crossover {:+.3f}/{:+.3f}/{:+.3f} master {:.0f}-{:.0f} "
      "g {:.2f}",
      r.black, g.black, b.black, r.white, g.white, b.white, r.crossover, g.crossover, b.crossover, m.black, m.white,
      m.gamma);
}

// Channel 0 is the master and 1 to 3 are red, green and blue, hence the c + 1 below. Black and
// white points are divided by 255, so a black of 51 becomes 0.2; gamma and crossover pass through
// unscaled.
legacy::PreviewParams panel_params(const legacy::FrameLevels& l, uint8_t process) {
  legacy::PreviewParams p;
  p.master_black = l.channels[0].black / 255.0f;
  p.master_white = l.channels[0].white / 255.0f;
  p.master_gamma = l.channels[0].gamma;
  for (int c = 0; c < 3; ++c) {
    p.black[c] = l.channels[c + 1].black / 255.0f;
    p.white[c] = l.channels[c + 1].white / 255.0f;
    p.gamma[c] = l.channels[c + 1].gamma;
    p.crossover[c] = l.channels[c + 1].crossover;
  }
  p.coupling = 0;
  p.contrast = 1;
  p.process = process;
  p.invert = true;
  return p;
}

// Filled by position: gamma sits between black and white, so keep this order.
legacy::ChannelLevels stored_channel(const LevelsSnap& s) { return {s.black, s.gamma, s.white, s.crossover}; }

legacy::FrameLevels stored_levels(const FrameSnap& f) {
  legacy::FrameLevels l;
  l.channels = {stored_channel(f.master), stored_channel(f.r), stored_channel(f.g), stored_channel(f.b)};
  return l;
}

struct FrameResult {
  legacy::FrameAutoLevels solved;
  legacy::FrameLevels levels;
};

// The panels side by side with grey gutters, as one PNG file.
Result<void> write_comparison(const std::filesystem::path& path, const pipeline::Rgb16Image& frame,
                              const std::vector<legacy::FrameLevels>& panels, uint8_t process) {
  // Needs at least one panel, since the width subtracts one gutter in unsigned arithmetic; the
  // caller passes two or three.
  const uint32_t w = frame.width, h = frame.height;
  const auto n = static_cast<uint32_t>(panels.size());
  // Gutters lie only between panels: three panels 100 wide give 108 * 3 - 8 = 316 columns,
  // starting at 0, 108 and 216. Pre-filling with grey means the gutters need no drawing.
  cv::Mat image(static_cast<int>(h), static_cast<int>((w + gutter) * n - gutter), CV_8UC3,
                cv::Scalar(gutter_grey, gutter_grey, gutter_grey));
  for (uint32_t k = 0; k < n; ++k) {
    const std::vector<uint8_t> rgb = legacy::legacy_render_rgb8(process, frame.pixels, panel_params(panels[k], process));
    // Copied row by row because a row of the joined image is longer than a panel's row.
    for (uint32_t y = 0; y < h; ++y)
      std::copy_n(rgb.data() + size_t{y} * w * 3, size_t{w} * 3, image.ptr<uint8_t>(static_cast<int>(y)) + size_t{k} * (w + gutter) * 3);
  }
  // The panels were copied in as RGB, while OpenCV's usual channel order is BGR.
  cv::cvtColor(image, image, cv::COLOR_RGB2BGR);
  return write_png_file(path, image);
}

Result<void> run(const std::vector<std::string>& args) {
  if (args.empty()) return fail("usage: ostrel __autolevels <scan dir> [out dir]");
  const LoadedScanFolder folder = OSTREL_TRY(load_scan_folder(args[0]));
  const SessionJson& session = folder.session;
  // A session without film details is treated as C-41.
  const auto process =
      static_cast<uint8_t>(session.film ? session.film->process : FilmProcess::c41);
  // With no stored base level and a pedestal of 0 this gives 230. It serves only the base check
  // and the printed line, not the solving.
  const float anchor =
      std::clamp((session.scan.base_level.value_or(default_base_level) - session.scan.pedestal) * 255.0f, 2.0f, 254.0f);
  const uint32_t frontier = session.scan.frontier_px;

  const auto measured = OSTREL_TRY(legacy::measure_roll_base(folder.scan, folder.spans, frontier));
  // The measurement can succeed and still hold nothing, which is a separate case from a read
  // error.
  if (!measured) return fail("no usable inter-frame gap");
  const legacy::RollBase& base = *measured;
  say(fmt::format("roll base R {:.1f} G {:.1f} B {:.1f} from {} gaps (clip {:.3f} {:.3f} {:.3f}); anchor {:.1f}\n",
                  base.base[0], base.base[1], base.base[2], base.gaps, base.clip[0], base.clip[1], base.clip[2],
                  anchor));
  const legacy::FilmBaseReading reading = legacy::check_film_base(base.base, base.clip, anchor);
  // A failed check is only reported; the run goes on with the measured base.
  say(fmt::format("base check: {}\n", legacy::film_base_ok(reading) ? "ok" : legacy::film_base_reading_text(reading)));

  // Entries, and later results, share their index with the spans.
  std::vector<legacy::FrameEntry> entries(folder.spans.size());
  for (size_t i = 0; i < folder.spans.size(); ++i) {
    const auto image = OSTREL_TRY(
        pipeline::read_frame_columns_rgb16(folder.scan, frontier, entry_level, folder.spans[i].center_x, folder.frame_width));
    entries[i].histograms = legacy::channel_histograms(image.pixels);
    entries[i].grid = legacy::autolevels_cell_grid(image.pixels, image.width, image.height);
  }

  std::vector<legacy::FrameAutoLevels> samples;
  // The loop never changes this itself; it ends when the step returns nothing.
  size_t next = 0;
  while (auto step = legacy::autolevels_frame_step(entries, base.base, process, next)) samples.push_back(step->solved);
  // Stays empty when the samples give no summary, and the comparison images then have no roll
  // panel.
  std::optional<legacy::FrameLevels> roll_levels;
  if (const auto summary = legacy::summarise_frame_autolevels(samples)) {
    std::vector<legacy::ChannelHistograms> histograms;
    for (const auto& e : entries) histograms.push_back(e.histograms);
    roll_levels = legacy::roll_auto_levels(base.base, *summary, histograms, process);
    say(fmt::format("roll: {} | {} frames, anchor {:.2f}\n", levels_text(*roll_levels), summary->count,
                    summary->anchor));
  }

  // The solver takes the clamped base, whereas the levels derived from its answer take the
  // measured one.
  const legacy::Triple clamped = legacy::clamp_roll_base(base.base);
  std::vector<std::optional<FrameResult>> results(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto solved = legacy::solve_frame_autolevels(entries[i].grid, clamped);
    if (!solved) {
      // Span numbers count from 1 and printed frames from 0, so span 1 is frame 0, as in the file
      // names.
      say(fmt::format("frame {}: too few usable cells\n", folder.spans[i].number - 1));
      // The result stays empty, so the index still matches and the image loop skips this frame.
      continue;
    }
    // Uses the samples of the whole roll, so the stepping loop above must have finished first.
    results[i] = FrameResult{*solved, legacy::frame_auto_levels(entries[i].histograms, *solved, base.base, samples, process)};
    say(fmt::format("frame {}: {} | shared {} conf {:.2f} anchor {:.2f} range {:.2f}\n", folder.spans[i].number - 1,
                    levels_text(results[i]->levels), solved->shared, solved->confidence, solved->anchor,
                    solved->range));
  }

  // Without an output folder the printed report is the whole job.
  if (args.size() < 2) return {};
  const std::filesystem::path out = args[1];
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) return fail_fmt("Could not create the folder {}: {}.", out.string(), ec.message());
  size_t written = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) continue;
    const auto image = OSTREL_TRY(pipeline::read_frame_columns_rgb16(folder.scan, frontier, image_level,
                                                                     folder.spans[i].center_x, folder.frame_width));
    // The spans leave out frames past the scan's end; each names its frame.
    const size_t frame = folder.spans[i].number - 1;
    // Left to right: stored levels, this frame's new levels, then the roll's levels if there are
    // any.
    std::vector<legacy::FrameLevels> panels{stored_levels(session.frames[frame]), results[i]->levels};
    if (roll_levels) panels.push_back(*roll_levels);
    OSTREL_TRY(write_comparison(out / fmt::format("frame_{:02}.png", frame), image, panels, process));
    ++written;
  }
  say(fmt::format("wrote {} frames to {}\n", written, out.string()));
  return {};
}

}  // namespace

int run_autolevels_command(const std::vector<std::string>& args) {
  auto outcome = run(args);
  if (outcome.ok()) return 0;
  OSTREL_ERROR("ostrel", "[autolevels] {:#}", outcome.error());
  return 1;
}

}  // namespace ostrel::app
