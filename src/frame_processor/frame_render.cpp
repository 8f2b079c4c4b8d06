/*
 * Renders a request in two halves that meet in a ReadFrame. The read half clamps the level, takes
 * one of four paths (16-bit samples, plain RGBA, levels inputs alone, converted render) and notes
 * which turn and guess are still owed; the finish half settles those. Only the finish half touches
 * the DetectorSlot, which has no lock, so reads can run side by side while finishes sharing a slot
 * must follow one another.
 */
#include "frame_processor/frame_render.h"
#include "frame_processor/frame_render_steps.h"

#include "frame_processor/converted_render.h"
#include "frame_processor/plain_preview.h"

#include "base/display_gamma.h"
#include "base/log.h"
#include "defects/mask_geometry.h"
#include "legacy/frame_render.h"
#include "pipeline/scan_file/scan_readers.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>

namespace ostrel::frame_processor {

DetectorSlot::DetectorSlot(DetectorFactory factory) : factory_(std::move(factory)) {}

defects::OrientationDetector* DetectorSlot::get() {
  // The pointer leads into the slot's own optional, so it is good only while the slot lives and
  // stays where it is.
  if (detector_) return &*detector_;
  if (failed_) return nullptr;
  auto made = factory_ ? factory_() : defects::new_orientation_detector();
  if (!made.ok()) {
    failed_ = true;
    // Shared by every slot in the process; the atomic exchange lets exactly one of them log, even
    // when several fail at the same moment.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      OSTREL_WARN(kLogTarget, "[frame_processor] orientation detector init failed: {}", made.error());
    }
    return nullptr;
  }
  detector_.emplace(std::move(made).value());
  return &*detector_;
}

std::vector<Histogram> frame_histograms(std::span<const uint16_t> rgb) {
  auto zero = [] {
    std::vector<Histogram> h(3);
    for (Histogram& one : h) one.fill(0);
    return h;
  };
  // Counts add up in any order: each worker counts runs of pixels into its
  // own histograms, which are summed at the end.
  tbb::enumerable_thread_specific<std::vector<Histogram>> partial(zero);
  const size_t pixels = rgb.size() / 3;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, pixels, 1 << 18), [&](const tbb::blocked_range<size_t>& range) {
    std::vector<Histogram>& h = partial.local();
    for (size_t p = range.begin(); p != range.end(); ++p) {
      // The largest sample, 65535, gives 65535 >> 4 = 4095, the last of the 4096 bins, so no value
      // can index past the end.
      ++h[0][rgb[p * 3] >> 4];
      ++h[1][rgb[p * 3 + 1] >> 4];
      ++h[2][rgb[p * 3 + 2] >> 4];
    }
  });
  std::vector<Histogram> total = zero();
  // The parallel loop has returned by now, so no worker is still counting into these.
  for (const std::vector<Histogram>& h : partial) {
    for (size_t c = 0; c < 3; ++c) {
      for (size_t b = 0; b < histogram_bins; ++b) total[c][b] += h[c][b];
    }
  }
  return total;
}

std::vector<uint8_t> plain_rgba(std::span<const uint16_t> rgb, bool gamma) {
  const size_t count = rgb.size() / 3;
  std::vector<uint8_t> out(count * 4);
  const DisplayGammaTable* table = gamma ? &display_gamma_table() : nullptr;
  // Each range writes only its own pixels of `out`, which already has its full size, so the
  // workers need no lock.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1 << 15), [&](const tbb::blocked_range<size_t>& range) {
    if (table != nullptr) {
      for (size_t p = range.begin(); p != range.end(); ++p) {
        out[p * 4 + 0] = (*table)[rgb[p * 3 + 0]];
        out[p * 4 + 1] = (*table)[rgb[p * 3 + 1]];
        out[p * 4 + 2] = (*table)[rgb[p * 3 + 2]];
        out[p * 4 + 3] = 255;
      }
    } else {
      for (size_t p = range.begin(); p != range.end(); ++p) {
        out[p * 4 + 0] = static_cast<uint8_t>(rgb[p * 3 + 0] >> 8);
        out[p * 4 + 1] = static_cast<uint8_t>(rgb[p * 3 + 1] >> 8);
        out[p * 4 + 2] = static_cast<uint8_t>(rgb[p * 3 + 2] >> 8);
        out[p * 4 + 3] = 255;
      }
    }
  });
  return out;
}

bool renders_monochrome(const legacy::PreviewParams& params) { return legacy::renders_in_grey(params); }

Result<uint32_t> clamp_render_level(uint64_t requested, uint32_t loaded_levels) {
  // Without this check `loaded_levels - 1` would wrap to the largest uint32_t and let nearly any
  // level through.
  if (loaded_levels == 0) return fail("the scan file has no levels yet");
  // The minimum is taken in 64 bits before narrowing: with 3 levels loaded a request for 2^32
  // gives 2, whereas narrowing first would give 0.
  return static_cast<uint32_t>(std::min<uint64_t>(requested, loaded_levels - 1));
}

namespace {

void solve_if_asked(const FrameRenderRequest& request, FrameRenderResult& result) {
  // Plain reads leave the cell grid empty, so they never carry solved levels even when a base was
  // given.
  if (!request.solve_base || !result.cell_grid) return;
  result.autolevels =
      legacy::SolvedFrameAutoLevels{*request.solve_base, legacy::solve_frame_autolevels(*result.cell_grid, *request.solve_base)};
}

}  // namespace

Result<ReadFrame> read_frame_for_request(const FrameRenderRequest& request, const pipeline::ScanFile& scan,
                                         uint32_t roll_width) {
  const uint32_t level = OSTREL_TRY(clamp_render_level(request.level, scan.loaded_levels));
  ReadFrame out;
  FrameRenderResult& result = out.result;
  result.level = level;
  result.frame = request.frame;
  result.centre = request.centre;
  result.plain = request.plain;
  result.gamma = request.gamma;
  // `plain` wins when both flags are set, and the result then says that it holds a picture.
  result.levels_inputs_only = request.levels_inputs_only && !request.plain;

  // Only the low four bits describe a turn: 0x15 becomes 5, one quarter turn and a left-right
  // mirror.
  out.still_to_turn = request.orientation & 0x0f;
  // Asking for gamma as well as 16-bit samples falls through to the 8-bit preview; a converted
  // request ignores `samples16`.
  if (request.plain && request.samples16 && !request.gamma) {
    pipeline::Rgb16Image read =
        OSTREL_TRY(pipeline::read_frame_columns_rgb16(scan, roll_width, level, request.centre, request.width));
    out.samples.assign(read.pixels.begin(), read.pixels.end());
    out.sixteen_bit = true;
    out.width = read.width;
    out.height = read.height;
    for (Histogram& h : result.histograms) h.fill(0);
  } else if (request.plain) {
    RgbaFrame plain =
        OSTREL_TRY(read_plain_preview(scan, roll_width, level, request.centre, request.width, request.gamma));
    out.rgba = std::move(plain.pixels);
    out.width = plain.width;
    out.height = plain.height;
    for (Histogram& h : result.histograms) h.fill(0);
  } else if (result.levels_inputs_only) {
    ConvertedFrame measured =
        OSTREL_TRY(read_levels_inputs(scan, roll_width, level, request.centre, request.width));
    result.cell_grid = std::move(measured.cell_grid);
    result.histograms = std::move(measured.histograms);
    // There is no picture here, so the finish step must not try to turn an empty buffer. `detect`
    // also stays false, whatever the request says.
    out.still_to_turn = 0;
  } else {
    // The detector judges the frame as scanned; otherwise the render is
    // turned as it is written.
    const uint8_t turn_now = request.detect ? 0 : out.still_to_turn;
    ConvertedFrame converted = OSTREL_TRY(
        read_converted_render(scan, roll_width, level, request.centre, request.width, request.params, turn_now));
    // Clearing this keeps the finish step from turning the picture twice. For orientation 1
    // without a guess, the render turns by 1 and nothing is owed; with a guess, it turns by 0 and
    // the 1 is still owed.
    if (turn_now != 0) out.still_to_turn = 0;
    result.cell_grid = std::move(converted.cell_grid);
    result.histograms = std::move(converted.histograms);
    out.rgba = std::move(converted.image.pixels);
    out.width = converted.image.width;
    out.height = converted.image.height;
    out.detect = request.detect;
  }
  // On the pool with the read, while the one detector works on other frames.
  solve_if_asked(request, result);
  return out;
}

FrameRenderResult finish_frame_render(ReadFrame frame, DetectorSlot& detector) {
  FrameRenderResult result = std::move(frame.result);
  // The guess must come before the turn below, because it is made on the pixels as scanned. It is
  // only reported, never applied, and a missing detector or a failed inference leaves
  // `orientation` empty while the picture still comes back.
  if (frame.detect) {
    if (defects::OrientationDetector* d = detector.get()) {
      auto guess =
          defects::detect_frame_orientation(*d, frame.rgba.data(), frame.rgba.size(), frame.width, frame.height);
      if (guess.ok()) {
        result.orientation = guess.value();
      } else {
        OSTREL_WARN(kLogTarget, "[frame_processor] orientation inference failed: {}", guess.error());
      }
    }
  }
  if (frame.sixteen_bit) {
    if (frame.still_to_turn == 0) {
      result.samples = std::move(frame.samples);
      // The image carries no pixels but keeps its size, which is what tells the receiver how the
      // samples are laid out.
      result.image = {{}, frame.width, frame.height};
    } else {
      defects::OrientedSamples turned =
          defects::orient_rgb16_image(frame.samples, frame.width, frame.height, frame.still_to_turn);
      result.samples = std::move(turned.data);
      // The size comes from the turned buffer because a quarter turn swaps the sides: 300x200
      // becomes 200x300.
      result.image = {{}, static_cast<uint32_t>(turned.width), static_cast<uint32_t>(turned.height)};
    }
  } else if (frame.still_to_turn == 0) {
    result.image = {std::move(frame.rgba), frame.width, frame.height};
  } else {
    defects::OrientedBuffer turned =
        defects::orient_rgba8_image(frame.rgba, frame.width, frame.height, frame.still_to_turn);
    result.image = {std::move(turned.data), static_cast<uint32_t>(turned.width), static_cast<uint32_t>(turned.height)};
  }
  return result;
}

Result<FrameRenderResult> render_frame_request(const FrameRenderRequest& request, const pipeline::ScanFile& scan,
                                               uint32_t roll_width, DetectorSlot& detector) {
  // A failed read returns here before the detector is touched, so it never causes the model to be
  // made.
  return finish_frame_render(OSTREL_TRY(read_frame_for_request(request, scan, roll_width)), detector);
}

}  // namespace ostrel::frame_processor
