// The export thread: for each frame it reads the frame from the scan file,
// renders it, heals it, turns it, encodes it with its EXIF block and writes
// it into the export folder, several frames side by side as the export's
// memory budget allows (exporter_budget.h); it sends an ExportEvent after
// each frame, in the export's order, and one ExportOutcome at the end.
// With `contact_sheet` set it writes one contact sheet instead. A cancel
// starts no more frames and lets those started finish; files already
// written stay.
#pragma once

#include "base/result.h"
#include "base/thread.h"
#include "library/export_job.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ostrel::library {

// The density a frame exported at this resolution is printed at to show the
// film at its own size: the scanner's 160 pixels per millimetre (4064 per
// inch) halved per step down, rounded: 4064, 2032, 1016.
uint16_t export_dots_per_inch(ExportResolution resolution);

// The outcome of an export of a roll that has no scan file open.
inline constexpr std::string_view no_scan_file_text = "This roll has no scan file to export from.";

// The outcome of an export that an error ended: its text with every cause.
ExportOutcome export_failure(const Error& error);

// Sends one progress event (dropped when the receiver is gone) and asks the
// interface for a repaint.
void report_export_progress(const ExportJob& job, std::string name, uint64_t done, uint64_t total);

// The finished image encoded in the job's format with its EXIF block and
// colour profile stamped (a failure there is logged and the bytes go
// without), `dots_per_inch` as its density. Errors: the encoder's.
Result<std::string> stamped_export_bytes(const cv::Mat& image, const ExportJob& job, uint16_t dots_per_inch);

// Encodes the finished image in the job's format, stamps its EXIF block and
// colour profile (a failure there is logged and the file written without),
// `dots_per_inch` as its density, and writes it under `path` through the
// durable writer.
Result<void> write_stamped_export(const cv::Mat& image, const ExportJob& job, const std::filesystem::path& path,
                                  uint16_t dots_per_inch);

// The same for a picture that describes no one photograph (the contact
// sheet): its colour profile and density, no EXIF block.
Result<void> write_sheet_export(const cv::Mat& image, ExportFormat format, const std::filesystem::path& path,
                                uint16_t dots_per_inch);

// Runs the whole export on the calling thread and consumes the job. At the
// end the progress channel is closed, the outcome sent, `running` cleared
// (release) and the outcome channel closed.
void run_export_job(ExportJob job);

// The thread body: nice 10 for the calling thread, then run_export_job.
void export_job_thread(ExportJob job);

// Starts export_job_thread with the job on a thread with no name, handed
// back so that the caller can count it or wait for it (dropped, it runs on
// detached). When no thread can be started the outcome says so and
// `running` is cleared; the error is returned as well.
Result<Thread> start_export_thread(ExportJob job);

}  // namespace ostrel::library
