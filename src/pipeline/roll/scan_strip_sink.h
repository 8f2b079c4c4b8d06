// The strip sink of a scan: colour strips to the scan file writer, infrared
// strips to the infrared sink, and how many strips the writer has not yet
// stored, so that a writer that falls behind holds the pipeline back.
#pragma once

#include "pipeline/capture/strip_pipeline.h"
#include "pipeline/roll/infrared_sink.h"
#include "pipeline/scan_file/scan_writer.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace ostrel::pipeline {

struct StripCounts {
  std::atomic<uint64_t> sent{0};    // strips handed to the writer
  std::atomic<uint64_t> stored{0};  // strips whose every level-0 tile is on disk
};

// The writer's tile callback that counts stored strips for a roll of
// `tile_rows` tile rows, then calls `next` (when given).
TileWrittenCallback count_stored_strips(std::shared_ptr<StripCounts> counts, uint32_t tile_rows,
                                        TileWrittenCallback next = {});

// The sink over a started writer (whose tile callback counts into `counts`)
// and, when given, an infrared sink. Both stay alive as long as the sink.
StripSink scan_strip_sink(std::shared_ptr<ScanWriter> writer, std::shared_ptr<InfraredSink> infrared,
                          std::shared_ptr<StripCounts> counts);

}  // namespace ostrel::pipeline
