/*
 * Carries a roll's state between its record and the open roll's per-frame maps. On opening,
 * repair_roll_record has to run first, since apply_roll_record copies levels and centres without
 * checking them; it numbers the frames and files each edit under its frame's number. On writing,
 * roll_record_of walks the frames in list order and gathers the edits back from those maps. Frame
 * numbers are not written, so the order of the list alone ties a stored frame to its place.
 */
#include "roll_model/record_mapping.h"

#include "base/log.h"
#include "base/text.h"
#include "roll_model/frame_levels.h"
#include "roll_model/map_lookup.h"

#include <algorithm>
#include <cmath>

namespace ostrel::gui {
namespace {

// One bad field is enough to fail the whole channel.
bool finite_levels(const LevelsSnap& l) {
  return std::isfinite(l.black) && std::isfinite(l.white) && std::isfinite(l.gamma) && std::isfinite(l.crossover);
}

// A radius of zero is refused, and a height of 0 counts as 1, so the upper bound is never zero.
bool usable_spot(const Spot& s, uint32_t height) {
  const bool finite =
      std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.r) && std::isfinite(s.dx) && std::isfinite(s.dy);
  return finite && s.r > 0.0f && s.r <= static_cast<float>(std::max<uint32_t>(height, 1));
}

// Black, white and crossover must match exactly; gamma may be off by less than a millionth.
bool identity_channel(const LevelsSnap& l) {
  return l.black == 0.0f && l.white == 255.0f && l.crossover == 0.0f && std::fabs(l.gamma - 1.0f) < 1e-6f;
}

// The channel order is master, red, green, blue; the writers below read indices 0 to 3 in that
// same order.
legacy::FrameLevels frame_levels_of(const LevelsSnap& m, const LevelsSnap& r, const LevelsSnap& g,
                                    const LevelsSnap& b) {
  return legacy::FrameLevels{
      {channel_levels_from(m), channel_levels_from(r), channel_levels_from(g), channel_levels_from(b)}};
}

// The option holds its switches as bytes, the record as booleans; the preset passes through
// unchanged, even one out of range.
DefectOption defect_option_of(const DefectSnapshot& d) {
  return DefectOption{static_cast<uint8_t>(d.remove ? 1 : 0), static_cast<uint8_t>(d.mask ? 1 : 0), d.preset};
}

DefectSnapshot defect_snapshot_of(const DefectOption& o) {
  return DefectSnapshot{o.remove != 0, o.show_mask != 0, o.preset};
}

// JSON has no form for NaN or infinity, so a channel with such a field is written whole as a
// default LevelsSnap.
LevelsSnap written_levels(const legacy::ChannelLevels& l) {
  const LevelsSnap s = levels_snap_from(l);
  return finite_levels(s) ? s : LevelsSnap{};
}

}  // namespace

void copy_roll_colour(const RollModel& roll, SessionJson& record) {
  record.colour.invert = roll.invert;
  record.colour.master = written_levels(roll.roll_levels.channels[0]);
  record.colour.r = written_levels(roll.roll_levels.channels[1]);
  record.colour.g = written_levels(roll.roll_levels.channels[2]);
  record.colour.b = written_levels(roll.roll_levels.channels[3]);
  record.colour.correction = roll.roll_correction;
  record.colour.method = roll.roll_method;
}


void repair_roll_record(SessionJson& record, uint32_t height, const std::filesystem::path& folder) {
  const std::string where = log::escape_outside_text(folder.string());
  // A defect preset past "Off" is kept as it is: the screens show it and
  // act on it as "Moderate" (acting_preset), and saving writes it back.
  const size_t spots_before = record.heal_spots.size();
  // The size taken beforehand is what gives the number dropped for the warning.
  std::erase_if(record.heal_spots, [&](const Spot& s) { return !usable_spot(s, height); });
  if (const size_t dropped = spots_before - record.heal_spots.size(); dropped > 0)
    OSTREL_WARN("ostrel", "{} heal spot{} with a position or radius that cannot be in {} dropped", dropped,
                dropped == 1 ? "" : "s", where);

  const size_t frames_before = record.frames.size();
  // Dropping frames with a non-finite centre here also protects the sort below: a NaN compares
  // false with everything and would break the ordering std::stable_sort requires. A span with
  // equal start and end is kept.
  std::erase_if(record.frames, [](const FrameSnap& f) { return f.x_start > f.x_end || !std::isfinite(f.center_x); });
  if (const size_t dropped = frames_before - record.frames.size(); dropped > 0)
    OSTREL_WARN("ostrel", "{} frame{} whose start passes its end dropped from {}", dropped, dropped == 1 ? "" : "s",
                where);

  const auto by_centre = [](const FrameSnap& a, const FrameSnap& b) { return a.center_x < b.center_x; };
  if (!std::is_sorted(record.frames.begin(), record.frames.end(), by_centre)) {
    OSTREL_WARN("ostrel", "the frames of {} were stored out of order; sorted along the roll", where);
    // Stable, so frames with equal centres keep their stored order. Whole FrameSnap entries move,
    // so each frame's edits travel with it.
    std::stable_sort(record.frames.begin(), record.frames.end(), by_centre);
  }

  int levels = 0;
  // Works on one channel at a time and counts channels, not frames: a frame with bad red and blue
  // levels adds 2 and keeps its master and green.
  const auto repair_levels = [&](LevelsSnap& l) {
    if (finite_levels(l)) return;
    l = LevelsSnap{};
    ++levels;
  };
  for (LevelsSnap* l : {&record.colour.master, &record.colour.r, &record.colour.g, &record.colour.b}) repair_levels(*l);
  for (FrameSnap& f : record.frames)
    for (LevelsSnap* l : {&f.master, &f.r, &f.g, &f.b}) repair_levels(*l);
  if (levels > 0)
    OSTREL_WARN("ostrel", "{} level{} of {} that {} not a number read as the identity", levels, levels == 1 ? "" : "s",
                where, levels == 1 ? "is" : "are");
}

void apply_roll_record(RollModel& roll, const ExifDefaults& exif_defaults) {
  const SessionJson& record = roll.session;
  const ColourSnapshot& colour = record.colour;
  // Correction and method are not looked at: a record with conversion off and identity levels has
  // both replaced by the neutral correction and the levels method.
  const bool fresh = !colour.invert && identity_channel(colour.master) && identity_channel(colour.r) &&
                     identity_channel(colour.g) && identity_channel(colour.b);
  if (fresh) {
    roll.invert = true;
    roll.roll_levels = identity_levels();
    roll.roll_correction = Correction{};
    roll.roll_method = ColourMethod::levels;
  } else {
    roll.invert = colour.invert;
    roll.roll_levels = frame_levels_of(colour.master, colour.r, colour.g, colour.b);
    roll.roll_correction = colour.correction;
    roll.roll_method = colour.method;
  }

  roll.frames.clear();
  // Number 0 marks a frame as not yet numbered; the next loop gives it the roll's next free
  // number. The final true marks the window as fixed.
  for (const FrameSnap& f : record.frames) roll.frames.push_back({f.center_x, f.x_start, f.x_end, 0, true});
  for (pipeline::FrameSpan& f : roll.frames) {
    if (f.number == 0) f.number = roll.next_frame_number++;
  }

  // Both lists have the same length and order here, so index i names the same frame in each.
  // Skipping a frame while filling roll.frames would shift every later frame's edits onto its
  // neighbour.
  for (size_t i = 0; i < record.frames.size(); ++i) {
    const FrameSnap& f = record.frames[i];
    const uint32_t n = roll.frames[i].number;
    roll.frame_levels[n] = frame_levels_of(f.master, f.r, f.g, f.b);
    // Neutral values get no entry in these maps, and a missing entry is written back as the
    // default.
    if (!neutral_correction(f.correction)) roll.frame_corrections[n] = f.correction;
    if (f.method) roll.frame_methods[n] = *f.method;
    // Whole turns fall away: a stored 6 is kept as 2, and 4 leaves no entry.
    if (f.rotation % 4 != 0) roll.quarter_turns[n] = static_cast<uint8_t>(f.rotation % 4);
    if (f.flip_h || f.flip_v) roll.mirrors[n] = {f.flip_h, f.flip_v};
    if (!f.name.empty()) roll.frame_names[n] = f.name;
    roll.defect_options[n] = {defect_option_of(f.dust), defect_option_of(f.scratch), defect_option_of(f.infrared)};
    // Only the parity counts: 1 and 3 both switch the conversion off, 2 leaves it on.
    if (f.steps_off % 2 == 1) roll.conversion_off.insert(n);
    if (!f.elements.empty()) roll.frame_ops[n] = f.elements;
    if (f.colour_edited) roll.colour_edited.insert(n);
    // The stored levels were already taken above, but the frame waits for computed ones;
    // roll_record_of writes it as uncalibrated again while it is pending.
    if (!f.calibrated) roll.levels_pending.insert(n);
    // A crop hash of 0 stands for no orientation result, so the class and confidence are then
    // ignored.
    if (f.orientation_crop_hash != 0) {
      OrientationDetection d;
      // The remainder keeps the index within four classes, since it is used on the scores in the
      // next lines.
      d.class_index = static_cast<uint8_t>(f.orientation_class % 4);
      d.confidence = f.orientation_confidence;
      // The record holds just the winning class's confidence, so that is the one score filled in.
      d.scores[d.class_index] = f.orientation_confidence;
      roll.orientation_results[n] = d;
      roll.orientation_crop_hashes[n] = f.orientation_crop_hash;
    }
    if (f.orientation_manual) roll.turned_by_hand.insert(n);
  }

  // Also reached by a record that started afresh, as its conversion was just switched on with
  // identity levels. Frames still pending are passed over, because their levels are not yet
  // computed; the first other frame decides.
  if (roll.invert && roll.roll_levels == identity_levels()) {
    for (const pipeline::FrameSpan& f : roll.frames) {
      if (roll.levels_pending.count(f.number) != 0) continue;
      if (const auto* levels = found(roll.frame_levels, f.number)) {
        roll.roll_levels = *levels;
        break;
      }
    }
  }

  const ExportSnapshot& e = record.export_fields;
  // The roll's own text wins over the default. Date and description have no default and are taken
  // as stored.
  roll.exif_make = e.exif_make.empty() ? exif_defaults.make : e.exif_make;
  roll.exif_model = e.exif_model.empty() ? exif_defaults.model : e.exif_model;
  roll.exif_lens = e.exif_lens.empty() ? exif_defaults.lens : e.exif_lens;
  roll.exif_date = e.exif_date;
  roll.exif_artist = e.exif_artist.empty() ? exif_defaults.artist : e.exif_artist;
  roll.exif_copyright = e.exif_copyright.empty() ? exif_defaults.copyright : e.exif_copyright;
  roll.exif_description = e.exif_description;
  // True as soon as one shown text differs from the record's, and the flag then covers all five.
  // With an empty record field and an empty default nothing differs, so it stays false.
  roll.exif_from_defaults = roll.exif_make != e.exif_make || roll.exif_model != e.exif_model ||
                            roll.exif_lens != e.exif_lens || roll.exif_artist != e.exif_artist ||
                            roll.exif_copyright != e.exif_copyright;
  // A relative folder would land wherever the program was started from.
  if (!e.out_dir.empty() && std::filesystem::path(e.out_dir).is_absolute()) roll.out_dir = e.out_dir;
  // An unknown or empty format reads as TIFF, and an unknown resolution below as full.
  roll.format = e.format == "png"    ? library::ExportFormat::png
                : e.format == "jpeg" ? library::ExportFormat::jpeg
                                     : library::ExportFormat::tiff;
  roll.resolution = e.resolution == "quarter" ? library::ExportResolution::quarter
                    : e.resolution == "half"  ? library::ExportResolution::half
                                              : library::ExportResolution::full;
  roll.frames_changed = true;
}

ExportSnapshot export_snapshot_of(const RollModel& roll) {
  ExportSnapshot e;
  // Texts the roll only shows from the library's defaults are not the
  // roll's yet: the record keeps what it said of itself.
  const ExportSnapshot& own = roll.session.export_fields;
  // Chosen for all five texts together: while the flag is set, a make that came from the record
  // and a lens that came from the defaults are both written as the record had them.
  const bool shown_only = roll.exif_from_defaults;
  e.exif_make = shown_only ? own.exif_make : roll.exif_make;
  e.exif_model = shown_only ? own.exif_model : roll.exif_model;
  e.exif_lens = shown_only ? own.exif_lens : roll.exif_lens;
  e.exif_date = roll.exif_date;
  e.exif_artist = shown_only ? own.exif_artist : roll.exif_artist;
  e.exif_copyright = shown_only ? own.exif_copyright : roll.exif_copyright;
  e.exif_description = roll.exif_description;
  // A folder name that is not UTF-8 cannot stand in the record's text.
  if (roll.out_dir && is_valid_utf8(*roll.out_dir)) e.out_dir = *roll.out_dir;
  // These names must match the ones apply_roll_record compares with, or the choice would come back
  // as TIFF.
  e.format = roll.format == library::ExportFormat::png    ? "png"
             : roll.format == library::ExportFormat::jpeg ? "jpeg"
                                                          : "tiff";
  e.resolution = std::string(library::export_resolution_name(roll.resolution));
  return e;
}

SessionJson roll_record_of(const RollModel& roll) {
  // Starting from the roll's own record keeps what is not overwritten below, such as the heal
  // spots.
  SessionJson record = roll.session;
  copy_roll_colour(roll, record);
  record.aspect = AspectSettings{roll.aspect_w, roll.aspect_h};
  record.aspect_auto = roll.aspect_auto;
  record.orientation.auto_rotate = roll.auto_rotate;

  record.frames.clear();
  for (const pipeline::FrameSpan& span : roll.frames) {
    const uint32_t n = span.number;
    FrameSnap f;
    f.center_x = span.center_x;
    f.x_start = span.x_start;
    f.x_end = span.x_end;
    if (const auto* name = found(roll.frame_names, n)) f.name = *name;
    // Levels alone are not enough: a frame that is still pending has its levels written too, but
    // must be read back as waiting.
    f.calibrated = roll.frame_levels.count(n) != 0 && roll.levels_pending.count(n) == 0;
    if (const auto* turns = found(roll.quarter_turns, n)) f.rotation = *turns;
    if (const auto* m = found(roll.mirrors, n)) std::tie(f.flip_h, f.flip_v) = *m;
    // A frame without an entry is written with identity levels and, by the line above, as
    // uncalibrated.
    const legacy::FrameLevels levels = roll.frame_levels.count(n) ? roll.frame_levels.at(n) : identity_levels();
    f.master = written_levels(levels.channels[0]);
    f.r = written_levels(levels.channels[1]);
    f.g = written_levels(levels.channels[2]);
    f.b = written_levels(levels.channels[3]);
    if (const auto* c = found(roll.frame_corrections, n)) f.correction = *c;
    if (const auto* method = found(roll.frame_methods, n)) f.method = *method;
    const DefectOptions options = roll.defect_options.count(n) ? roll.defect_options.at(n) : default_defect_options;
    f.dust = defect_snapshot_of(options[0]);
    f.scratch = defect_snapshot_of(options[1]);
    f.infrared = defect_snapshot_of(options[2]);
    if (const auto* d = found(roll.orientation_results, n)) {
      f.orientation_class = d->class_index;
      f.orientation_confidence = d->confidence;
    }
    // Stored apart from the result: without a hash the field keeps its default, and reading uses
    // the result only when the hash is not 0.
    if (const auto* hash = found(roll.orientation_crop_hashes, n)) f.orientation_crop_hash = *hash;
    f.orientation_manual = roll.turned_by_hand.count(n) != 0;
    // Written as 1 or 0, so a record that held 3 comes back as 1 with the same meaning.
    f.steps_off = roll.conversion_off.count(n) != 0 ? 1 : 0;
    f.colour_edited = roll.colour_edited.count(n) != 0;
    if (const auto* ops = found(roll.frame_ops, n)) f.elements = *ops;
    record.frames.push_back(std::move(f));
  }
  // Taken after the loop so that the count matches the frames just written, not those of the
  // earlier record.
  record.scan.frame_count = record.frames.size();

  record.export_fields = export_snapshot_of(roll);
  return record;
}

}  // namespace ostrel::gui
