// A roll folder as the command-line modes load it: its "session.json", its
// scan file "image.tiff", the width of a frame window and one span per
// session frame.
#pragma once

#include "base/result.h"
#include "legacy/roll_base.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/session.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ostrel::app {

struct LoadedScanFolder {
  SessionJson session;
  pipeline::ScanFile scan;
  float frame_width = 0;  // full-resolution columns
  std::vector<legacy::FrameSpan> spans;
};

// The frame window's width for an aspect ratio on a roll `height` rows
// high: ratio_w × height / ratio_h (3 : 2 when either is 0), rounded, held
// to 2048 .. max(2048, height × 64 / 15).
float frame_window_width(uint32_t ratio_w, uint32_t ratio_h, uint32_t height);

// Fails with the reader's or the scan file's sentence (a session that does
// not read as "Could not use {path}: {reader's text}"), or "the session has
// no frames". With the Legacy tables required, fails with "no tables bundle
// at {}" when the process has none (checked before the scan file opens).
// The spans leave out, with one log line, the frames that begin past the
// record's `frontier_px` (each span's number is its frame's place in
// the record, from 1); "no frame of the session lies inside the scan" when
// that leaves none.
Result<LoadedScanFolder> load_scan_folder(const std::filesystem::path& folder, bool require_legacy_tables = false);

}  // namespace ostrel::app
