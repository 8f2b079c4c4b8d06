// How many frames an export makes at once, from what a frame really holds
// and from the memory the export may take.
//
// A frame goes band by band (exporter_frame.h: stream_export_frame) and
// holds a few bands, its file going to the disk as it is encoded; a frame
// healed or turned by a quarter is held whole, as the whole-frame form
// holds every frame in its two stages: the heavy one (make_export_frame)
// holds the pixels read and the image rendered from them, the light one
// (finish_export_frame), which turns, encodes and stamps, the picture the
// file keeps and its copies.
#pragma once

#include "library/export_job.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ostrel::library {

// The most a frame holds in each stage, in bytes.
struct ExportFrameBytes {
  uint64_t making = 0;     // read, render, heal
  uint64_t finishing = 0;  // turn, encode, stamp, until written to the disk
  friend bool operator==(const ExportFrameBytes&, const ExportFrameBytes&) = default;
};

// The rows of a frame `width` × `height` held whole that are rendered in
// one band into its read pixels: an eighth of the frame, or the whole of a
// small one.
uint32_t export_band_rows(uint32_t width, uint32_t height);

// For a frame of `width` × `height` pixels exported as `format` (three
// channels counted: a grey frame holds less):
//  making: the 16-bit pixels read, which the render overwrites band by band
//   (6 bytes a pixel), beside the larger of one band's rendered image (6
//   bytes a pixel of the band), the healing's masks (a byte a pixel) and a
//   JPEG file's 8-bit picture (3 bytes a pixel).
//  finishing: at most two copies of the picture the file keeps (3 bytes a
//   pixel for JPEG, 6 for TIFF and PNG) at once: the picture and its turned
//   copy, or the picture and its encoded file. The stamping holds the file
//   four times over (the encoder's buffer, the EXIF writer's copy, the
//   stamped file and its string); a file is counted at its picture's size
//   for TIFF and PNG, whose encoders seldom shrink film grain much, and at
//   half of it for JPEG at quality 95, whose chroma is halved both ways.
ExportFrameBytes export_frame_bytes(uint32_t width, uint32_t height, ExportFormat format);

// The memory an export may take: a quarter of the physical memory, at most
// 1 GiB, and at most half of what the host has available at the start
// (`available`, when known), so that a host short of memory makes one
// frame at a time rather than have the export killed.
uint64_t export_budget_bytes(uint64_t physical, std::optional<uint64_t> available);

// The frames of an export in flight: at most `at_once` handed out and not
// yet written to the disk (those hold their bands, pixels or file's bytes),
// of which at most `making` hold a whole frame; and besides them at
// most `flushing` whose bytes are written, let go, and wait for the disk's
// flush and their name, which hold no more than a file descriptor.
struct ExportPlan {
  size_t at_once = 1;
  size_t making = 1;
  size_t flushing = 0;
  friend bool operator==(const ExportPlan&, const ExportPlan&) = default;
};

// The rows of a frame `width` wide that are read, rendered, turned and
// encoded at a time when it goes band by band: the job's `band_rows`, else
// half a million pixels' worth (a few megabytes of 16-bit samples), rounded
// up to a whole number of `multiple` (a TIFF file's strips).
uint32_t export_stream_band_rows(const ExportJob& job, uint32_t width, uint32_t multiple);

// The most a frame `width` wide holds on its way band by band, bands of
// `band_rows`: the band's 16-bit pixels read and rendered (6 bytes a pixel
// each), its picture at the file's depth turned or mirrored (3 or 6 bytes a
// pixel) and, for JPEG, its 8-bit copy (3); for TIFF the band's samples in
// the file's order and their compressed strips (6 each); and a megabyte for
// the encoder's own state. The file's bytes go to the disk as they come.
uint64_t export_streamed_frame_bytes(uint32_t width, uint32_t band_rows, ExportFormat format);

// The plan of frames made band by band: each frame in flight counted at
// `streamed` bytes, of which `making` may besides hold a whole frame
// (`whole` bytes: a healed or quarter-turned frame); one frame in flight per
// core at most, one holding a whole frame at least and two at most (a whole
// frame's render and heal already work on every core), and at least one
// frame (which may exceed the budget alone).
ExportPlan plan_streamed_export(uint64_t streamed, uint64_t whole, uint64_t budget, size_t cores);

// The job's plan: `frames_at_once` in flight and holding a whole frame when
// set (none flushing), else plan_streamed_export for its frame size and
// format (a whole frame counted at export_frame_bytes' `making`), on this
// host's memory (read once) and cores, with a frame flushing for each core:
// the flushes wait on the disk, not on the cores.
ExportPlan export_plan(const ExportJob& job);

// The job's frames in flight: export_plan(job).at_once.
size_t export_frames_at_once(const ExportJob& job);

}  // namespace ostrel::library
