// One request of a roll's frame processor turned into its result: the
// frame's columns read from the scan file at the level asked for (never
// above the last loaded one), a plain preview or a converted render with
// its levels inputs and, when asked, the upright-turn guess, then turned and
// mirrored as the frame is shown.
#pragma once

#include "base/result.h"
#include "defects/orientation.h"
#include "frame_processor/frame_request.h"
#include "pipeline/scan_file/scan_file.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::frame_processor {

using DetectorFactory = std::function<Result<defects::OrientationDetector>()>;

// The orientation detector of one frame processor, made on first need and
// kept. When it cannot be made the failure is logged (once in the process:
// a build without the model would otherwise warn for every frame) and it is
// not tried again by this processor.
class DetectorSlot {
 public:
  // An empty factory means the built-in model.
  explicit DetectorSlot(DetectorFactory factory = {});
  // The detector, or null when it could not be made.
  defects::OrientationDetector* get();

 private:
  DetectorFactory factory_;
  std::optional<defects::OrientationDetector> detector_;
  bool failed_ = false;
};

// The R, G and B histograms of interleaved 16-bit pixels, bin = value >> 4.
std::vector<Histogram> frame_histograms(std::span<const uint16_t> rgb);

// The plain preview of interleaved 16-bit pixels as RGBA: each channel
// through the display gamma table, or its high byte; alpha 255. Requests
// take `read_plain_preview`, which reads and converts tile by tile; this is
// its readable form, which it must equal.
std::vector<uint8_t> plain_rgba(std::span<const uint16_t> rgb, bool gamma);

// Whether a converted render is drawn in grey: inverted black-and-white
// film ("bw" or "bw-reversal").
bool renders_monochrome(const legacy::PreviewParams& params);

// The level read for a request: the one asked for, at most the last loaded.
// Error: "the scan file has no levels yet".
Result<uint32_t> clamp_render_level(uint64_t requested, uint32_t loaded_levels);

// Renders one request. `roll_width`: the roll's width in level-0 columns as
// read at the start of the batch. Errors: the read's, the level's, a frame
// too large to hold.
Result<FrameRenderResult> render_frame_request(const FrameRenderRequest& request, const pipeline::ScanFile& scan,
                                               uint32_t roll_width, DetectorSlot& detector);

}  // namespace ostrel::frame_processor
