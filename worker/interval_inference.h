// Inferring one interval of the stream's buffered columns and merging what
// the models find into their heat maps. Two forms give the same bytes:
//   - the plain one goes step by step over whole images: the interval's
//     float image, prepare_patches, forward_prepared for each model, and a
//     merge of the full-size map;
//   - the other, which the stream uses, reduces the buffered bytes once
//     into planes of bytes kept between intervals, cuts each batch's
//     patches from them just before the back end reads them, and blends,
//     rounds and merges one band of rows at a time, so no full-size float
//     map or image is ever made and no fresh memory is touched per
//     interval.
#pragma once

#include "base/pixel_buffer_allocator.h"
#include "base/result.h"

#include <cstdint>
#include <vector>

namespace ostrel::worker {

struct LintStreamState;

// The memory the stream's intervals reuse; it grows to the largest
// interval seen and lives as long as the stream.
struct IntervalScratch {
  // The tiled image's three channel planes of bytes (reduced at half
  // resolution): plane c, row r, column k.
  std::vector<uint8_t, PixelBufferAllocator<uint8_t>> planes;
  // One batch of patches, (B, 3, P, P), as the back end reads them.
  std::vector<float, PixelBufferAllocator<float>> batch;
  // The back end's maps of every patch, (N, P, P).
  std::vector<float, PixelBufferAllocator<float>> outputs;
};

// Infers scan columns [from, to) from the image of buffered columns
// [image_first, image_first + image_width), which holds them, and merges
// each model's bytes for [from, to) into its heat map, keeping the larger.
// A failing step ends the interval with its error; models merged before it
// stay merged.
Result<void> infer_interval_plain(LintStreamState& state, uint64_t from, uint64_t to, uint64_t image_first,
                                  uint64_t image_width);
Result<void> infer_interval(LintStreamState& state, uint64_t from, uint64_t to, uint64_t image_first,
                            uint64_t image_width);

}  // namespace ostrel::worker
