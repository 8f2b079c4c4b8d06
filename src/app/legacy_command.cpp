/*
 * Converts one scanned roll in two stages: an analysis of the whole roll that yields decisions,
 * then, if an output folder is given, a rendering of the frames those decisions cover. The report
 * is printed and the decisions are saved as JSON before the first frame is rendered. Both frame
 * writers work from the same job list and the same one-frame function, and differ only in whether
 * the frames run on the pool or in turn.
 */
#include "app/legacy_command.h"

#include "app/png_file.h"
#include "app/scan_folder.h"
#include "base/in_order_pool.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "legacy/analysis_anchors.h"
#include "legacy/frame_decisions_lookup.h"
#include "legacy/frame_render.h"
#include "legacy/prescan.h"
#include "legacy/render_params.h"
#include "legacy/roll_analysis.h"
#include "legacy/tables/loader.h"
#include "pipeline/scan_file/scan_readers.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace ostrel::app {
namespace {

constexpr uint32_t render_level = 3;

void say_legacy(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed after each text, so that progress shows as it comes even through a pipe.
  std::fflush(stdout);
}

std::string triple(const ChannelInts& v) { return fmt::format("[{}, {}, {}]", v[0], v[1], v[2]); }

// One frame read, rendered and written; its pixels end here, before the
// next frame is read.
Result<void> write_legacy_frame(const LoadedScanFolder& folder, const RollDecisions& decisions,
                                const legacy::LegacyTables& tables, const FrameSnap& frame, const FrameDecisions& d,
                                const std::filesystem::path& path) {
  legacy::PreviewParams params;
  params.legacy = legacy::legacy_render_params(decisions, &d, frame.correction, &tables);
  // Each frame is read around its own centre at the folder's one frame width, so frames differ in
  // place, not in the width asked for.
  const pipeline::Rgb16Image image = OSTREL_TRY(pipeline::read_frame_columns_rgb16(
      folder.scan, folder.session.scan.frontier_px, render_level, frame.center_x, folder.frame_width));
  const cv::Mat rendered =
      OSTREL_TRY(legacy::render_frame_image(image.pixels, image.width, image.height, params, false));
  return write_png_file(path, rendered);
}

std::string subject_line(const SubjectDiag& s) {
  std::string pairs;
  // Without face data the brackets stay empty. Two records with scores 5 and 2 and weights 3 and 1
  // give "(5, 3), (2, 1)".
  if (s.face)
    for (const FaceRecord& r : s.face->records)
      pairs += fmt::format("{}({}, {})", pairs.empty() ? "" : ", ", r.score, r.weight);
  return fmt::format("          subjects {} (mask {} px, scores {}, (score, weight) [{}])\n", s.count, s.mask_pixels,
                     s.score_source, pairs);
}

Result<void> run_legacy(const std::vector<std::string>& args) {
  if (args.empty()) return fail("usage: ostrel __legacy <scan dir> [out dir]");
  const LoadedScanFolder folder = OSTREL_TRY(load_scan_folder(args[0], true));
  const legacy::LegacyTables& tables = *legacy::shared_legacy_tables();
  const ScanMeta& meta = folder.session.scan;

  // The stored roll base is on the 0..255 scale; the analysis works on 16 bits.
  std::optional<std::array<double, 3>> roll_base;
  // Stays empty when the scan has no stored base, and the analysis is then called without one.
  if (meta.roll_base)
    roll_base = legacy::roll_base_to_16bit((*meta.roll_base)[0], (*meta.roll_base)[1], (*meta.roll_base)[2]);
  const double anchor = legacy::legacy_zero_anchor(meta.pedestal);
  const legacy::Int3 gains{tables.velket_gains[0], tables.velket_gains[1], tables.velket_gains[2]};

  // The prescan is read from the scan file a frame's columns at a time,
  // once for each pass of the analysis, so that no picture of the whole
  // roll is held: only the decisions go on to the rendering.
  RollDecisions decisions;
  {
    // Started before the prescan is opened, so the printed seconds cover opening and analysis
    // together.
    const auto started = std::chrono::steady_clock::now();
    legacy::PrescanStream prescan =
        OSTREL_TRY(legacy::PrescanStream::open(folder.scan, meta.frontier_px, folder.spans));
    const legacy::LegacyPrescan& shape = prescan.shape();
    const std::string size = fmt::format("prescan {} x {} px, {} frames, {} gaps", shape.width, shape.height,
                                         shape.frames.size(), shape.gaps.size());
    // A failure here leaves nothing printed: the tables, size and report lines follow only a
    // finished analysis.
    decisions = OSTREL_TRY(legacy::analyse_legacy_roll(prescan, roll_base, anchor, gains, tables));
    say_legacy(
        fmt::format("tables: {}{}\n", tables.provider, legacy::has_subject_step(tables) ? "" : ", no subject step"));
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    say_legacy(fmt::format("{}; analysed in {:.2f} s\n", size, seconds.count()));
  }
  say_legacy(legacy_decisions_report(decisions));

  if (args.size() < 2) return {};
  const std::filesystem::path out = args[1];
  std::error_code ec;
  // A folder that already exists is no error, so a second run can write into the same one.
  std::filesystem::create_directories(out, ec);
  if (ec) return fail_fmt("Could not create the folder {}: {}.", out.string(), ec.message());
  // Written before the frames, so the decisions stay on disk even if a frame fails later.
  OSTREL_TRY(replace_file_contents(out / "decisions.json", roll_decisions_to_pretty_json(decisions)));
  return write_legacy_frames(folder, decisions, tables, out, [](const std::filesystem::path& path) {
    say_legacy(fmt::format("wrote {}\n", path.string()));
  });
}

}  // namespace

std::string legacy_decisions_report(const RollDecisions& d) {
  std::string text =
      fmt::format("base {} ({}), gains {}, slope clamp {}..{}, HD {} shift {}\n", triple(d.base), d.base_path,
                  triple(d.gains), d.slope_min, d.slope_max, d.hd_enabled ? "on" : "off", d.hd_shift);
  for (const FrameDecisions& f : d.frames) {
    // The index is padded to two places with a space, unlike the file names, which are padded with
    // a zero.
    text += fmt::format("frame {:2}: excl {} slope {} offset {} V {} a0 {} g {} latd {} corr {}\n", f.index,
                        f.exclusion, triple(f.slope), triple(f.offset), triple(f.v), f.a0, f.g, f.latd, f.corr);
    if (f.diag.subject.count > 0) text += subject_line(f.diag.subject);
  }
  return text;
}

namespace {

// The session's frames that have decisions, in the session's order, each
// with its decisions and the file it is written to.
struct FrameJob {
  // Borrowed from folder.session.frames: the folder must outlive the job list, and its frames must
  // not move meanwhile.
  const FrameSnap* frame = nullptr;
  const FrameDecisions* decisions = nullptr;
  std::filesystem::path path;
};
std::vector<FrameJob> frame_jobs(const LoadedScanFolder& folder, const RollDecisions& decisions,
                                 const std::filesystem::path& out) {
  std::vector<FrameJob> jobs;
  for (const FrameSnap& frame : folder.session.frames) {
    // Matched by the frame's start column, not by its place in the list, so a frame without
    // decisions does not shift those after it.
    const FrameDecisions* d = legacy::decisions_for_frame(decisions, frame.x_start);
    if (d == nullptr) continue;  // the analysis did not reach this frame
    // Numbered by the decisions' index, not by the job's place: index 7 gives "frame_07.png" even
    // when it is the third job.
    jobs.push_back({&frame, d, out / fmt::format("frame_{:02}.png", d->index)});
  }
  return jobs;
}

}  // namespace

Result<void> write_legacy_frames_in_turn(const LoadedScanFolder& folder, const RollDecisions& decisions,
                                         const legacy::LegacyTables& tables, const std::filesystem::path& out,
                                         const std::function<void(const std::filesystem::path&)>& wrote) {
  for (const FrameJob& job : frame_jobs(folder, decisions, out)) {
    // Returns at the first failure; files already written stay, and the failed path is not passed
    // to `wrote`.
    OSTREL_TRY(write_legacy_frame(folder, decisions, tables, *job.frame, *job.decisions, job.path));
    if (wrote) wrote(job.path);
  }
  return {};
}

Result<void> write_legacy_frames(const LoadedScanFolder& folder, const RollDecisions& decisions,
                                 const legacy::LegacyTables& tables, const std::filesystem::path& out,
                                 const std::function<void(const std::filesystem::path&)>& wrote) {
  const std::vector<FrameJob> jobs = frame_jobs(folder, decisions, out);
  // Needs no lock, because the callback that sets it runs on one thread at a time.
  std::optional<Error> first_failure;
  run_in_order_on_pool<Result<void>>(
      jobs.size(),
      [&](size_t i) {
        // Runs on several threads at once, so it reaches the folder, decisions and tables through
        // const references only.
        const FrameJob& job = jobs[i];
        return write_legacy_frame(folder, decisions, tables, *job.frame, *job.decisions, job.path);
      },
      [&](size_t i, Result<void> written) {
        // Results arrive in job order, whichever frame finishes first: if job 2 fails early, jobs
        // 0 and 1 are still handled before its error is kept.
        if (!written.ok()) {
          first_failure = std::move(written).error();
          return false;
        }
        if (wrote) wrote(jobs[i].path);
        return true;
      });
  // Returned only after the pool run has ended, since both callbacks refer to this function's
  // locals.
  if (first_failure) return fail(std::move(*first_failure));
  return {};
}

// Errors of usage, loading, analysis and writing all end here, logged once and turned into status
// 1.
int run_legacy_command(const std::vector<std::string>& args) {
  auto outcome = run_legacy(args);
  if (outcome.ok()) return 0;
  OSTREL_ERROR("ostrel", "[legacy] {:#}", outcome.error());
  return 1;
}

}  // namespace ostrel::app
