// What opening takes from roll A's record besides its frames: the width the
// scan reached, and the roll's grade with the roll levels a fresh roll takes
// from its first calibrated frame. Read without starting the roll's threads.
#include "gui/roll/roll_open.h"
#include "open_roll/fixture_library.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

legacy::ChannelLevels step_channel(float black, float gamma, float white, float crossover = 0.0f) {
  return {black, gamma, white, crossover};
}

// Roll A in a fresh copy, its record changed by `edit` before it is opened.
template <typename Edit>
RollSession opened_roll_a(std::string_view copy, Edit edit) {
  const fs::path home = ostrel::testing::use_fixture_copy(copy);
  const fs::path a = ostrel::testing::fixture_scans(home) / ostrel::testing::roll_a_folder_name;
  SessionJson record = load_session_json(a).value_or(SessionJson{});
  EXPECT_EQ(record.frames.size(), 4u) << "roll A's record";
  edit(record);
  EXPECT_TRUE(write_session_json(a, record).ok());
  auto roll = load_library_roll(a, 1, NewRollDefaults{}, ExifDefaults{}, system_clock());
  EXPECT_TRUE(roll.ok()) << (roll.ok() ? "" : roll.error().message);
  return std::move(roll).value();
}

// Roll A's tiles reach 18 tile columns (9216 px): the width is the larger of
// that and the record's frontier, unless the scan was trimmed to its record;
// never more than the scan file's 8192 tile columns.
TEST(OpenRoll, ScannedWidthFromTheRecordAndTheWrittenTiles) {
  const struct {
    const char* name;
    uint32_t frontier;
    bool trimmed;
    uint32_t width;
  } cases[] = {
      {"no frontier recorded", 0, false, 9216},
      {"a frontier short of the tiles", 4000, false, 9216},
      {"a frontier past the tiles", 10000, false, 10000},
      {"trimmed", 4000, true, 4000},
      {"trimmed without a frontier", 0, true, 0},
      // A record cannot widen the scan past what its file can hold.
      {"a frontier past the file", 5'000'000, false, 4'194'304},
      {"trimmed past the file", 5'000'000, true, 4'194'304},
  };
  for (const auto& c : cases) {
    RollSession roll = opened_roll_a(std::string("OpenRoll.Width.") + c.name, [&](SessionJson& r) {
      r.scan.frontier_px = c.frontier;
      r.scan.trimmed = c.trimmed;
    });
    EXPECT_EQ(roll.roll_length->load(), c.width) << c.name;
  }
}

// Frame 1 is left uncalibrated, so the first calibrated frame with levels is
// frame 2 with its own levels.
TEST(OpenRoll, RollGradeFromTheRecord) {
  const legacy::FrameLevels frame_2{
      {step_channel(12, 1.1f, 240), step_channel(4, 0.9f, 250, 0.25f), step_channel(6, 1, 248, -0.5f), step_channel(8, 1.2f, 246, 0.75f)}};
  legacy::FrameLevels stored = identity_levels();
  stored.channels[0].black = 5;
  const Correction graded{0.1f, 0.0f, -0.2f, 0.05f, 1.3f};
  const struct {
    const char* name;
    bool invert;
    bool identity;
    bool invert_after;
    legacy::FrameLevels levels_after;
    Correction correction_after;
    ColourMethod method_after;
  } cases[] = {
      // Conversion off with identity levels: a roll never graded starts afresh.
      {"off, identity", false, true, true, frame_2, Correction{}, ColourMethod::levels},
      {"off, graded", false, false, false, stored, graded, ColourMethod::legacy},
      {"on, identity", true, true, true, frame_2, graded, ColourMethod::legacy},
      {"on, graded", true, false, true, stored, graded, ColourMethod::legacy},
  };
  for (const auto& c : cases) {
    RollSession roll = opened_roll_a(std::string("OpenRoll.Grade.") + c.name, [&](SessionJson& r) {
      r.frames[0].calibrated = false;
      r.frames[0].master = LevelsSnap{30, 200, 0.8f, 0};  // uncalibrated: never the roll's
      r.colour.invert = c.invert;
      r.colour.master = LevelsSnap{c.identity ? 0.0f : 5.0f, 255, 1, 0};
      r.colour.correction = graded;
      r.colour.method = ColourMethod::legacy;
    });
    EXPECT_EQ(roll.invert, c.invert_after) << c.name;
    EXPECT_EQ(roll.roll_levels, c.levels_after) << c.name;
    EXPECT_EQ(roll.roll_correction, c.correction_after) << c.name;
    EXPECT_EQ(roll.roll_method, c.method_after) << c.name;
    EXPECT_EQ(roll.levels_pending, (std::set<uint32_t>{1, 3})) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::gui
