// A roll's whole record, "session.json" in its folder: the scan, the film,
// the roll-wide colour conversion, the frames with their edits, the deleted
// frames, the heals, the export choices, the roll's dust and scratch
// repair, orientation and aspect settings and the Legacy decisions.
//
//   auto session = load_session_json(roll);   // none: no usable record
//   ...
//   if (auto saved = write_session_json(roll, *session); !saved) ...
//
// Saving writes a file beside "session.json" and moves it over the old one,
// so a crash or a full disk leaves the last good record in place. Loading a
// file that is there but cannot be read first moves it aside, so that the
// next save cannot destroy the only copy of the user's work.
#pragma once

#include "base/result.h"
#include "records/export_settings.h"
#include "records/film_snapshot.h"
#include "records/frame_records.h"
#include "records/grade.h"
#include "records/legacy_decisions.h"
#include "records/record.h"
#include "records/roll_settings.h"
#include "records/scan_meta.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr std::string_view session_file_name = "session.json";

// The most frames a roll's record may list. No roll of 35 mm film holds
// more than a few hundred frames; a record that lists more is not a roll's
// and is refused while it is read, before the frames past the limit are
// built, so that a hostile file costs memory by this limit and not by its
// size (an empty frame takes 3 bytes of text and some 300 in memory).
inline constexpr size_t roll_frames_max = 10'000;

// The kind of the "frames" list: at most roll_frames_max elements.
struct RollFrameCap {
  static constexpr size_t count = roll_frames_max;
  static std::string message();
};

// Default-constructed it is the record that "{}" reads as.
struct SessionJson {
  uint32_t version = 1;  // a new session stores 1; nothing compares it
  ScanMeta scan;
  std::optional<FilmSnapshot> film;  // the film the roll was scanned as
  ColourSnapshot colour;
  std::vector<FrameSnap> frames;
  std::vector<float> deleted_frames;  // centres of deleted frames, in the unit of center_x
  std::vector<Spot> heal_spots;
  uint64_t edit_seq = 0;  // raised by one for each new edit or heal, which takes its value
  ExportSnapshot export_fields;  // key "export"
  DefectSnapshot dust;
  DefectSnapshot scratch;
  OrientationSettings orientation;
  AspectSettings aspect;
  bool aspect_auto = false;
  std::optional<RollDecisions> legacy;
  bool operator==(const SessionJson&) const = default;
};

inline const auto& describe(records::RecordTag<SessionJson>) {
  using namespace records;
  static const auto desc = record<SessionJson>(
      "SessionJson",
      defaulted("version", &SessionJson::version, uint32_t{1}),
      defaulted("scan", &SessionJson::scan, ScanMeta{}),
      optional("film", &SessionJson::film),
      defaulted("colour", &SessionJson::colour, ColourSnapshot{}),
      defaulted("frames", &SessionJson::frames).as<CappedList<FrameSnap, RollFrameCap>>(),
      defaulted("deleted_frames", &SessionJson::deleted_frames),
      defaulted("heal_spots", &SessionJson::heal_spots).omit_if_empty(),
      defaulted("edit_seq", &SessionJson::edit_seq, uint64_t{0}).omit_if_default(),
      defaulted("export", &SessionJson::export_fields, ExportSnapshot{}),
      defaulted("dust", &SessionJson::dust, DefectSnapshot{}),
      defaulted("scratch", &SessionJson::scratch, DefectSnapshot{}),
      defaulted("orientation", &SessionJson::orientation, OrientationSettings{}),
      defaulted("aspect", &SessionJson::aspect, AspectSettings{}),
      defaulted("aspect_auto", &SessionJson::aspect_auto, false),
      // A Legacy record that does not read is dropped (the roll is then
      // analysed again); only malformed JSON fails the file.
      optional("legacy", &SessionJson::legacy).lenient());
  return desc;
}

// The whole text of one session file to its record, or the error as
// "{message} at line {L} column {C}". Touches no file and logs nothing.
Result<SessionJson> read_session_json(std::string_view text);

// The file form of the record: two spaces a level, no final line break.
std::string session_json_text(const SessionJson& session);

// The largest "session.json" that is read: far above any real roll's record.
inline constexpr std::uint64_t session_file_max_bytes = std::uint64_t{256} << 20;

// "session.json" of the roll folder, or none when it is missing or does not
// read. A file that is there but cannot be used (not a regular file, larger
// than session_file_max_bytes, not a record) is first moved aside
// ("session.json.unreadable-{stamp}") with a warning naming both paths; an
// empty file holds nothing to keep and is left alone.
std::optional<SessionJson> load_session_json(const std::filesystem::path& roll_folder);

// Saves the record as the roll folder's "session.json", replacing the old
// file only once the new one is wholly on the disk. A failure is logged
// ("[session] write failed: ...") and returned; the old file then stays.
Result<void> write_session_json(const std::filesystem::path& roll_folder, const SessionJson& session);

// The same write, leaving the failure to the caller: a writer that tries a
// refused save again and again logs when saving stops and starts working,
// not at every try.
Result<void> write_session_json_unlogged(const std::filesystem::path& roll_folder, const SessionJson& session);

}  // namespace ostrel
