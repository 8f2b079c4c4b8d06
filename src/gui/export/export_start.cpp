#include "gui/export/export_start.h"

#include "base/log.h"
#include "base/replace_file.h"
#include "base/version.h"
#include "gui/export/name_tokens.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/preview_params.h"
#include "gui/roll/roll_record.h"
#include "gui/services/background_threads.h"
#include "library/exporter.h"
#include "library/last_exports.h"
#include "records/json_value.h"

#include <fmt/format.h>

#include <fcntl.h>

#include <array>
#include <memory>

#include <system_error>
#include <variant>

namespace ostrel::gui {

namespace fs = std::filesystem;

std::string scan_exif_date(std::string_view datetime) {
  if (datetime.size() < 19) return {};
  std::string date(datetime.substr(0, 10));
  for (char& c : date)
    if (c == '-') c = ':';
  return fmt::format("{} {}", date, datetime.substr(11, 8));
}

Result<std::string> export_metadata_text(const RollSession& roll, const std::optional<std::string>& folder_name,
                                         uint64_t count) {
  using records::Value;
  const RollFilmLabel film = roll_film_label(roll);
  const ScanMeta& scan = roll.session.scan;
  // Objects keep their keys in byte order, whatever order they are set in.
  Value meta = Value::object();
  meta["exif"] = {{"artist", roll.exif_artist}, {"copyright", roll.exif_copyright},
                  {"date", roll.exif_date},     {"description", roll.exif_description},
                  {"lens", roll.exif_lens},     {"make", roll.exif_make},
                  {"model", roll.exif_model}};
  meta["export"] = {{"file_template", roll.file_template},
                    {"folder", folder_name.value_or(std::string())},
                    {"folder_template", roll.folder_template},
                    {"format", std::string(library::export_extension(roll.format))},
                    {"frames_exported", count},
                    {"resolution", std::string(library::export_resolution_name(roll.resolution))},
                    {"twin_check", scan.twin_check}};
  meta["ostrel_version"] = std::string(build_description);
  meta["scan"] = {{"datetime", scan.datetime},
                  {"film", film.film_label},
                  {"frame_count", scan.frame_count},
                  {"iso", film.iso_speed ? Value(*film.iso_speed) : Value(nullptr)},
                  {"name", scan.name},
                  {"scanner", scanner_label(roll)}};
  try {
    return meta.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("the record cannot be written as JSON: {}", e.what()));
  }
}

namespace {

void warn_sidecar(std::string_view why) {
  OSTREL_WARN("ostrel", "[export] metadata sidecar: {}", log::escape_outside_text(why));
}

// The sidecar beside the images; "{}" when its text cannot be made. A
// failure is logged and does not stop the export.
void write_export_metadata(const RollSession& roll, const fs::path& folder,
                           const std::optional<std::string>& folder_name, uint64_t count) {
  auto text = export_metadata_text(roll, folder_name, count);
  if (!text.ok()) warn_sidecar(fmt::format("{:#}", text.error()));
  const std::string bytes = text.ok() ? text.value() : std::string("{}");
  if (auto written = replace_file_contents(folder / std::string(export_metadata_file_name), bytes); !written.ok())
    warn_sidecar(fmt::format("{:#}", written.error()));
}

}  // namespace

namespace {

// A window wider or taller than the job can carry is left unhealed rather
// than cut: a cut mask would heal the wrong pixels.
std::optional<library::FrameDefectMasks> as_export_masks(std::optional<FrameDefectMasks> masks) {
  if (!masks) return std::nullopt;
  if (masks->width > UINT32_MAX || masks->height > UINT32_MAX) return std::nullopt;
  return library::FrameDefectMasks{static_cast<uint32_t>(masks->width), static_cast<uint32_t>(masks->height),
                                   std::move(masks->mask)};
}

// The roll's open heat maps, each on a descriptor of its own, so that the
// export thread reads them while the roll goes on (or closes) without it.
using SharedHeatMaps = std::array<std::shared_ptr<const defects::HeatmapReader>, 3>;

SharedHeatMaps share_heat_maps(const RollSession& roll) {
  SharedHeatMaps out;
  for (size_t kind = 0; kind < out.size(); ++kind) {
    const std::optional<defects::HeatmapReader>& reader = roll.heat_maps[kind];
    if (!reader || !reader->file.valid()) continue;
    UniqueFd file(::fcntl(reader->file.get(), F_DUPFD_CLOEXEC, 0));
    if (!file.valid()) continue;  // that kind then heals nothing, as without its map
    out[kind] = std::make_shared<const defects::HeatmapReader>(defects::HeatmapReader{
        reader->refusal, reader->map_width, reader->map_height, reader->scan_width, std::move(file)});
  }
  return out;
}

// One frame's mask as the export thread makes it: the kinds and thresholds
// are chosen here, the cells read and turned into the mask there.
struct DeferredFrameMask {
  std::pair<uint64_t, uint64_t> columns;
  std::vector<std::pair<std::shared_ptr<const defects::HeatmapReader>, defects::HeatmapMaskParams>> kinds;
};

std::optional<DeferredFrameMask> deferred_frame_mask(const RollSession& roll, uint32_t frame,
                                                     const SharedHeatMaps& maps) {
  auto kinds = frame_mask_kinds(roll, frame);
  if (!kinds) return std::nullopt;
  DeferredFrameMask out{kinds->first, {}};
  for (const auto& [kind, params] : kinds->second)
    if (maps[kind]) out.kinds.emplace_back(maps[kind], params);
  if (out.kinds.empty()) return std::nullopt;
  return out;
}

std::optional<library::FrameDefectMasks> make_deferred_mask(const DeferredFrameMask& deferred) {
  std::vector<KindMaskSource> sources;
  for (const auto& [reader, params] : deferred.kinds) sources.push_back({reader.get(), params});
  return as_export_masks(union_defect_masks(deferred.columns, sources));
}

}  // namespace

std::optional<library::FrameDefectMasks> export_defect_masks(const RollSession& roll, uint32_t frame) {
  return as_export_masks(frame_defect_masks(roll, frame));
}

Result<void> start_export(RollSession& roll, const std::vector<size_t>& positions, const RepaintHandle& repaint,
                          bool contact_sheet) {
  const uint64_t count = positions.size();
  library::ExportJob job;
  const SharedHeatMaps maps = contact_sheet ? SharedHeatMaps{} : share_heat_maps(roll);
  std::vector<std::optional<DeferredFrameMask>> deferred_masks;
  for (const size_t p : positions) {
    if (p >= roll.frames.size()) continue;
    job.frames.push_back(roll.frames[p]);
    job.frame_widths.push_back(frame_picture_width(roll, roll.frames[p]));
  }
  for (const size_t p : positions) {
    if (p >= roll.frames.size()) continue;
    const uint32_t n = roll.frames[p].number;
    job.params.push_back(frame_preview_params(roll, n));
    job.orientations.push_back(frame_orientation_code(roll, n));
    job.numbers.push_back(p + 1);
    if (contact_sheet) {
      deferred_masks.emplace_back();
      job.heal_spots.emplace_back();
      continue;
    }
    // Made on the export thread, frame by frame, as the frame is written.
    deferred_masks.push_back(deferred_frame_mask(roll, n, maps));
    job.heal_spots.push_back(spots_on_for_frame(roll, n));
  }
  job.names = expand_frame_name_tokens(roll, positions);
  job.defect_mask_maker = [deferred = std::move(deferred_masks)](size_t k) -> std::optional<library::FrameDefectMasks> {
    if (k >= deferred.size() || !deferred[k]) return std::nullopt;
    return make_deferred_mask(*deferred[k]);
  };

  const std::optional<std::string> folder_name = export_folder_name(roll, count);
  const fs::path out_dir(roll.out_dir.value_or(std::string()));
  const fs::path out_folder = folder_name ? out_dir / *folder_name : out_dir;
  std::error_code ec;
  fs::create_directories(out_folder, ec);
  if (!ec && !fs::is_directory(out_folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    roll.export_error = fmt::format("Could not create export folder: {}", ec.message());
    return {};
  }
  roll.last_export_folder = out_folder;
  // Noted before the first file is written there, so that the start's sweep
  // finds the metadata's temporary of an export killed at once.
  Result<void> noted = library::remember_frame_export_folder(out_folder);
  if (!contact_sheet) write_export_metadata(roll, out_folder, folder_name, count);

  auto [progress_tx, progress_rx] = chan::unbounded<library::ExportEvent>();
  auto [outcome_tx, outcome_rx] = chan::unbounded<library::ExportOutcome>();
  roll.export_progress = std::move(progress_rx);
  roll.export_job = std::move(outcome_rx);
  roll.export_status.reset();
  roll.last_export_count.reset();
  roll.last_contact_sheet.reset();
  roll.export_error.reset();
  roll.export_frames = job.frames.size();
  roll.export_sheet_file.reset();
  if (contact_sheet) roll.export_sheet_file = out_folder / library::contact_sheet_file_name(roll.format);
  roll.export_cancel->store(false);
  roll.export_running->store(true);

  job.progress = std::move(progress_tx);
  job.exif_make = roll.exif_make;
  job.exif_model = roll.exif_model;
  job.exif_lens = roll.exif_lens;
  job.exif_date = roll.exif_date;
  job.exif_artist = roll.exif_artist;
  job.exif_copyright = roll.exif_copyright;
  job.exif_description = roll.exif_description;
  job.scanner_label = scanner_label(roll);
  job.capture_date = scan_exif_date(roll.session.scan.datetime);
  RollFilmLabel film = roll_film_label(roll);
  job.film_caption = std::move(film.film_label);
  job.iso = film.iso_speed;
  job.roll_name = roll.session.scan.name;
  job.folder = out_folder;
  if (roll.scan) job.scan_file = *roll.scan;
  job.roll_width = roll.roll_length->load();
  job.repaint = [repaint] { repaint(); };
  job.cancel = roll.export_cancel;
  job.frame_width = roll.frame_length_px;
  job.format = roll.format;
  job.resolution = roll.resolution;
  job.outcome = std::move(outcome_tx);
  job.running = roll.export_running;
  job.contact_sheet = contact_sheet;
  // A thread that cannot start has sent its outcome already: the next
  // frame update shows it.
  if (auto thread = library::start_export_thread(std::move(job)); thread.ok())
    (void)adopt_background(std::move(thread).value(), "export");
  return noted;
}

bool take_export_messages(RollSession& roll) {
  bool changed = false;
  if (roll.export_progress) {
    if (auto latest = roll.export_progress->drain_latest()) {
      roll.export_status = ExportStatus{std::move(latest->name), latest->done, latest->total};
      changed = true;
    }
  }
  if (!roll.export_job) return changed;
  auto message = roll.export_job->try_recv();
  if (const auto* error = std::get_if<chan::RecvError>(&message)) {
    if (*error != chan::RecvError::disconnected) return changed;
    // The export ended without a word: its thread is gone.
    roll.export_error = "The export stopped without finishing.";
  } else if (auto& outcome = std::get<library::ExportOutcome>(message); outcome.count) {
    roll.last_export_count = *outcome.count;
    roll.export_error.reset();
    // The sheet's thread counts the frames it took in, and writes the sheet
    // only once it took in all of them.
    if (roll.export_sheet_file) {
      const bool written = *outcome.count == roll.export_frames;
      roll.last_contact_sheet = ContactSheetDone{*roll.export_sheet_file, written};
      if (!written) roll.last_export_count.reset();
    }
    (void)save_session_export_fields(roll);  // a failure is logged by the record writer
  } else {
    roll.export_error = outcome.error;
  }
  roll.export_job.reset();
  roll.export_progress.reset();
  roll.export_status.reset();
  return true;
}

}  // namespace ostrel::gui
