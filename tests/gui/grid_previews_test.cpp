// The grid's side of the frame processor: the crop hash, which frames are
// complete, what a grid result does to the roll, and which grid pictures a
// long roll keeps.
#include "gui/frame_view/grid_previews.h"
#include "edit_roll.h"
#include "gui/frame_view/frame_pictures.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/frame_view/grid_picture_cache.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_grid_work.h"
#include "negative_cell_grid.h"
#include "roll_model/frame_levels.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

TEST(GridPreviews, TheCropHashIsSipHash13OverTheFourWords) {
  // The expected values are CPython's hash of the same 16 bytes with its key
  // at zero (PYTHONHASHSEED=0, Python 3.11: SipHash-1-3), modulo 2^64.
  struct Case {
    float centre;
    uint32_t x_start, x_end;
    float length;
    uint64_t expected;
  };
  const auto f = [](uint32_t bits) { return std::bit_cast<float>(bits); };
  const Case cases[] = {
      {0.0f, 0, 0, 0.0f, 8556445246977061536ull},                                      // bytes(16)
      {1024.0f, 512, 1536, 2048.0f, 16284987866841383344ull},                          // struct.pack('<fIIf', ...)
      {f(0x03020100), 0x07060504, 0x0b0a0908, f(0x0f0e0d0c), 9904005486622393783ull},  // bytes(range(16))
  };
  for (const Case& c : cases) {
    pipeline::FrameSpan span{c.centre, c.x_start, c.x_end, 1, false};
    EXPECT_EQ(render_inputs_hash(span, c.length), c.expected) << c.centre;
  }
}

TEST(GridPreviews, AFrameIsCompleteOnceItsWholeWindowIsScanned) {
  struct Case {
    float centre;
    uint32_t number;
    uint32_t scanned;
    bool complete;
  };
  const Case cases[] = {
      {1000.0f, 1, 1400, true},   // right edge at 1400
      {1000.0f, 1, 1399, false},  // one column short
      {1000.0f, 0, 5000, false},  // not numbered yet
      {100.0f, 2, 500, true},     // the left edge may lie before the roll
  };
  for (const Case& c : cases)
    EXPECT_EQ(grid_frame_complete({c.centre, 0, 0, c.number, false}, 800.0f, c.scanned), c.complete)
        << c.centre << " " << c.scanned;
}

TEST(GridPreviews, AFrameOnTheRollsFinalEndIsCompleteThoughItsWindowReachesPastIt) {
  struct Case {
    const char* name;
    pipeline::FrameSpan span;
    bool end_final;
    bool complete;
  };
  // A window of 800 columns about the centre; the roll ends at 1400.
  const Case cases[] = {
      {"cut by less than a window's rounding, the scan over", {1004.0f, 608, 1400, 2, false}, true, true},
      {"the same while the scan still adds columns", {1004.0f, 608, 1400, 2, false}, false, false},
      {"its span ending before the roll's end", {1004.0f, 608, 1392, 2, false}, true, true},
      {"its span reaching past the roll's end", {1004.0f, 608, 1408, 2, false}, true, false},
      {"no span of its own", {1004.0f, 0, 0, 2, false}, true, false},
      {"not numbered yet", {1004.0f, 608, 1400, 0, false}, true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(grid_frame_complete(c.span, 800.0f, 1400, c.end_final), c.complete) << c.name;
}

frame_processor::FrameRenderResult grid_result(uint32_t frame, float centre) {
  frame_processor::FrameRenderResult r;
  r.frame = frame;
  r.centre = centre;
  r.level = 4;
  r.image.width = 4;
  r.image.height = 2;
  r.image.pixels.assign(4 * 2 * 4, 0);
  for (size_t i = 0; i < r.image.pixels.size(); i += 4) {
    r.image.pixels[i] = 200;
    r.image.pixels[i + 1] = 100;
    r.image.pixels[i + 2] = 50;
    r.image.pixels[i + 3] = 255;
  }
  // Mid-grey in every channel.
  for (auto& h : r.histograms) h[2048] = 100;
  return r;
}

struct Results : ::testing::Test {
  EditRoll r{3};
  std::shared_ptr<TextureRegistry> textures = TextureRegistry::create();
  // As take_frame_pictures does with a batch of one.
  void apply(frame_processor::FrameRenderResult result, const ProcessingProfile* profile = nullptr) {
    apply_frame_render_result(r.roll, *textures, profile, result);
    save_grid_changes(r.roll);
  }
  bool has_texture(uint32_t frame) const {
    return textures->info(roll_texture_name(r.roll, "grid_frame_" + std::to_string(frame))).has_value();
  }
};

TEST_F(Results, AResultIsTakenWithinHalfAPixelOfTheFrame) {
  struct Case {
    float moved_by;
    bool taken;
  };
  for (const Case c : {Case{0.0f, true}, Case{0.4f, true}, Case{-0.4f, true}, Case{0.5f, false}, Case{-0.5f, false}}) {
    EditRoll fresh(3);
    std::shared_ptr<TextureRegistry> own = TextureRegistry::create();
    const float rendered_at = fresh.roll.frames[1].center_x;
    fresh.roll.frames[1].center_x += c.moved_by;
    fresh.roll.grid_renders_waiting.insert(2);
    grid_work(fresh.roll).overlay_cache[2] = OverlayEntry{};
    auto result = grid_result(2, rendered_at);
    apply_frame_render_result(fresh.roll, *own, nullptr, result);
    EXPECT_EQ(frame_work(fresh.roll).frame_pictures.contains({2, false}), c.taken) << c.moved_by;
    EXPECT_EQ(own->info(roll_texture_name(fresh.roll, "grid_frame_2")).has_value(), c.taken) << c.moved_by;
    EXPECT_EQ(grid_work(fresh.roll).overlay_cache.contains(2), !c.taken) << "a new thumbnail drops the overlays";
    EXPECT_FALSE(fresh.roll.grid_renders_waiting.contains(2)) << "answered either way";
  }
}

TEST_F(Results, TheThumbnailKeepsAnRgbCopy) {
  apply(grid_result(1, r.roll.frames[0].center_x));
  const FramePicture& p = frame_work(r.roll).frame_pictures.at({1, false});
  ASSERT_EQ(p.rgb.size(), 4u * 2 * 3);
  EXPECT_EQ(p.rgb[0], 200);
  EXPECT_EQ(p.rgb[1], 100);
  EXPECT_EQ(p.rgb[2], 50);
  EXPECT_EQ(p.rgb[3], 200) << "alpha is dropped";
  EXPECT_TRUE(has_texture(1));
  EXPECT_FALSE(has_texture(2));
}

// Every pixel in order, each with its own bytes, so that a copy that
// strays by a byte or a pixel shows.
TEST_F(Results, TheRgbCopyIsEveryPixelWithoutItsAlpha) {
  auto result = grid_result(1, r.roll.frames[0].center_x);
  result.image.width = 7;
  result.image.height = 3;
  result.image.pixels.resize(7 * 3 * 4);
  for (size_t i = 0; i < result.image.pixels.size(); ++i) result.image.pixels[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::vector<uint8_t> rgba = result.image.pixels;
  apply(std::move(result));
  const FramePicture& p = frame_work(r.roll).frame_pictures.at({1, false});
  ASSERT_EQ(p.rgb.size(), 7u * 3 * 3);
  for (size_t k = 0; k < 7 * 3; ++k)
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(p.rgb[k * 3 + c], rgba[k * 4 + c]) << "pixel " << k << ", channel " << c;
}

TEST_F(Results, AConfidentGuessTurnsTheFrameUnlessTurnedByHand) {
  struct Case {
    const char* what;
    uint8_t guessed;
    float confidence;
    bool by_hand;
    bool auto_rotate;
    uint8_t turns;
  };
  const Case cases[] = {
      {"a quarter turn at exactly one half", 1, 0.5f, false, true, 1},
      {"just under one half", 1, 0.4999f, false, true, 0},
      {"upright already", 0, 0.99f, false, true, 0},
      {"turned by hand", 3, 0.99f, true, true, 0},
      {"the roll does not turn by itself", 2, 0.99f, false, false, 0},
  };
  for (const Case& c : cases) {
    EditRoll fresh(3);
    std::shared_ptr<TextureRegistry> own = TextureRegistry::create();
    fresh.roll.auto_rotate = c.auto_rotate;
    if (c.by_hand) fresh.roll.turned_by_hand.insert(1);
    fresh.roll.frame_levels[1] = identity_levels();  // not waiting for levels: only the turn may save
    auto result = grid_result(1, fresh.roll.frames[0].center_x);
    defects::OrientationGuess guess;
    guess.class_index = c.guessed;
    guess.confidence = c.confidence;
    guess.probabilities[c.guessed] = c.confidence;
    result.orientation = guess;
    apply_frame_render_result(fresh.roll, *own, nullptr, result);
    save_grid_changes(fresh.roll);
    const auto turns = fresh.roll.quarter_turns.find(1);
    EXPECT_EQ(turns == fresh.roll.quarter_turns.end() ? 0 : turns->second, c.turns) << c.what;
    ASSERT_TRUE(fresh.roll.orientation_results.contains(1)) << c.what;
    EXPECT_EQ(fresh.roll.orientation_results.at(1).class_index, c.guessed) << c.what;
    EXPECT_EQ(fresh.roll.orientation_crop_hashes.at(1), render_inputs_hash(fresh.roll.frames[0], 0.0f)) << c.what;
    EXPECT_EQ(fresh.saved(), c.turns != 0) << c.what;
    if (c.turns != 0) {
      const SessionJson written = fresh.written();
      ASSERT_EQ(written.frames.size(), 3u) << c.what << ": the record holds every frame";
      EXPECT_EQ(written.frames[0].rotation, c.turns) << c.what;
    }
  }
}

TEST_F(Results, TheFilmsDefaultProfileGivesTheFirstLevels) {
  ProcessingProfile profile;
  profile.film_ids = {"film-1"};
  profile.master = {10.0f, 240.0f, 1.2f, 0.0f};
  profile.r = {5.0f, 250.0f, 0.9f, 0.25f};
  ProfileDb profiles{{ProcessingProfile{}, profile}};
  FilmSnapshot film;
  film.id = "film-1";
  r.roll.session.film = film;
  ASSERT_EQ(film_default_profile(r.roll, profiles), &profiles.profiles[1]);

  r.roll.levels_pending.insert(1);
  apply(grid_result(1, r.roll.frames[0].center_x), film_default_profile(r.roll, profiles));
  ASSERT_TRUE(r.roll.frame_levels.contains(1));
  const legacy::FrameLevels& got = r.roll.frame_levels.at(1);
  // In memory: black, gamma, white, crossover.
  EXPECT_EQ(got.channels[0], (legacy::ChannelLevels{10.0f, 1.2f, 240.0f, 0.0f}));
  EXPECT_EQ(got.channels[1], (legacy::ChannelLevels{5.0f, 0.9f, 250.0f, 0.25f}));
  EXPECT_FALSE(r.roll.levels_pending.contains(1));
  EXPECT_EQ(r.roll.roll_levels, got) << "the roll's first frame gives the roll its levels";
  EXPECT_TRUE(r.saved());

  // A second frame does not change the roll's levels; a film no profile
  // names takes the computed levels.
  r.roll.session.film->id = "film-2";
  EXPECT_EQ(film_default_profile(r.roll, profiles), nullptr);
  r.roll.levels_pending.insert(2);
  apply(grid_result(2, r.roll.frames[1].center_x), film_default_profile(r.roll, profiles));
  ASSERT_TRUE(r.roll.frame_levels.contains(2));
  EXPECT_EQ(r.roll.frame_levels.at(2), r.roll.auto_levels.at(2));
  EXPECT_NE(r.roll.frame_levels.at(2), got);
  EXPECT_EQ(r.roll.roll_levels, got);
}

// Frames opened with levels from their record (none of them set by hand):
// the one holding its film's default profile's levels keeps them, the
// other follows the roll's levels once its first analysis has come.
TEST_F(Results, RecordedLevelsFollowTheRollUnlessTheyAreTheDefaultProfiles) {
  ProcessingProfile profile;
  profile.film_ids = {"film-1"};
  profile.master = {10.0f, 240.0f, 1.2f, 0.0f};
  ProfileDb profiles{{profile}};
  FilmSnapshot film;
  film.id = "film-1";
  r.roll.session.film = film;
  legacy::FrameLevels profiles_own = identity_levels();
  profiles_own.channels[0] = {10.0f, 1.2f, 240.0f, 0.0f};
  legacy::FrameLevels written_then = identity_levels();
  written_then.channels[0].white = 236.0f;
  r.roll.frame_levels[1] = profiles_own;
  r.roll.frame_levels[2] = written_then;
  for (uint32_t n : {1u, 2u}) apply(grid_result(n, r.roll.frames[n - 1].center_x), &profiles.profiles[0]);
  legacy::FrameLevels calibration = identity_levels();
  calibration.channels[0].white = 244.0f;
  r.roll.roll_calibration = calibration;
  r.roll.roll_base = std::array<float, 3>{200, 150, 110};
  recompute_all_frame_levels(r.roll);
  EXPECT_EQ(r.roll.frame_levels.at(1), profiles_own) << "the profile's levels were lost";
  EXPECT_NE(r.roll.frame_levels.at(2), written_then) << "the frame keeps levels its roll no longer has";
  EXPECT_EQ(r.roll.frame_levels.at(2), effective_frame_levels(r.roll, 2));
}

// A frame's levels are solved beside its render against the roll's base
// as the solver takes it, until its solve is current for its centre and
// that base.
TEST(GridPreviews, AFrameIsSolvedBesideItsRenderUntilItsSolveIsCurrent) {
  struct Case {
    const char* what;
    std::optional<std::array<float, 3>> roll_base;
    std::optional<std::array<float, 4>> inputs;  // frame 1's, centred at 550
    std::optional<legacy::Triple> asked;
  };
  const std::array<float, 3> base{200, 150, 110};
  const Case cases[] = {
      {"no roll base", std::nullopt, std::nullopt, std::nullopt},
      {"never solved", base, std::nullopt, legacy::Triple{200, 150, 110}},
      {"solved at this centre and base", base, std::array<float, 4>{550, 200, 150, 110}, std::nullopt},
      {"solved at another centre", base, std::array<float, 4>{551, 200, 150, 110}, legacy::Triple{200, 150, 110}},
      {"solved on another base", base, std::array<float, 4>{550, 200, 151, 110}, legacy::Triple{200, 150, 110}},
      {"a base the solver holds to its range", std::array<float, 3>{1, 255, 110}, std::nullopt,
       legacy::Triple{2, 254.5f, 110}},
  };
  for (const Case& c : cases) {
    EditRoll fresh(1);
    fresh.roll.roll_base = c.roll_base;
    if (c.inputs) fresh.roll.autolevel_inputs[1] = *c.inputs;
    EXPECT_EQ(grid_levels_solve_base(fresh.roll, 1, 550.0f), c.asked) << c.what;
  }
}

// A grid result's solve stands for the one taking it would make: a
// solution marked apart from the true one shows it was the one kept.
TEST_F(Results, AGridResultBringsItsFramesSolve) {
  r.roll.roll_base = std::array<float, 3>{200, 150, 110};
  r.roll.levels_pending.insert(1);
  auto result = grid_result(1, r.roll.frames[0].center_x);
  result.cell_grid = ostrel::testing::negative_cell_grid();
  std::optional<legacy::FrameAutoLevels> solved =
      legacy::solve_frame_autolevels(*result.cell_grid, solver_base(*r.roll.roll_base));
  ASSERT_TRUE(solved.has_value()) << "the fixture grid must solve";
  solved->confidence = 0.321f;
  solved->black[0] += 3.0f;
  result.autolevels = legacy::SolvedFrameAutoLevels{solver_base(*r.roll.roll_base), solved};
  apply(std::move(result));
  ASSERT_TRUE(r.roll.autolevel_solutions.contains(1));
  EXPECT_EQ(r.roll.autolevel_solutions.at(1).confidence, 0.321f);
  EXPECT_EQ(r.roll.autolevel_solutions.at(1).black, solved->black);
  EXPECT_FALSE(r.roll.levels_pending.contains(1));
}

// A roll of the program's own frame limit whose grid fills in: each
// picture gives its frame its first levels, and the record (a file of
// megabytes at this length) is written once per grid_changes_per_save
// frames and once when the last picture is in, not once a frame.
TEST(GridSaves, ARollOfThousandsOfFramesIsWrittenOncePerBatch) {
  EditRoll r(roll_frames_max);
  std::shared_ptr<TextureRegistry> textures = TextureRegistry::create();
  for (const pipeline::FrameSpan& f : r.roll.frames) r.roll.grid_renders_waiting.insert(f.number);
  uint32_t writes = 0;
  std::vector<uint32_t> written_after;  // frames answered at each write
  for (size_t k = 0; k < r.roll.frames.size(); ++k) {
    r.roll.levels_pending.insert(r.roll.frames[k].number);
    auto result = grid_result(r.roll.frames[k].number, r.roll.frames[k].center_x);
    apply_frame_render_result(r.roll, *textures, nullptr, result);
    if (save_grid_changes(r.roll)) {
      ++writes;
      written_after.push_back(static_cast<uint32_t>(k + 1));
    }
  }
  EXPECT_EQ(writes, roll_frames_max / grid_changes_per_save);
  ASSERT_FALSE(written_after.empty());
  EXPECT_EQ(written_after.front(), grid_changes_per_save);
  EXPECT_EQ(written_after.back(), roll_frames_max) << "the last picture writes what is left";
  EXPECT_EQ(r.roll.grid_changes_unsaved, 0u);
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), roll_frames_max);
  EXPECT_TRUE(written.frames.back().calibrated) << "the last frame's levels are in the file";
}

// The grid pictures a long roll keeps: those in sight, and besides them a
// bounded number, the longest unseen dropped first with their overlays; a
// dropped picture is due again only once its frame is in sight.
frame_processor::FrameRenderResult cache_result(const RollSession& roll, size_t index) {
  frame_processor::FrameRenderResult r;
  r.frame = roll.frames[index].number;
  r.centre = roll.frames[index].center_x;
  r.level = 4;
  r.image.width = 3;
  r.image.height = 2;
  r.image.pixels.assign(3 * 2 * 4, 128);
  for (auto& h : r.histograms) h[2048] = 6;
  return r;
}

std::set<uint32_t> held(const RollSession& roll) {
  std::set<uint32_t> out;
  for (const auto& [key, picture] : frame_work(roll).frame_pictures)
    if (!key.second) out.insert(key.first);
  return out;
}

struct GridPictureCache : ::testing::Test {
  static constexpr uint32_t frames = static_cast<uint32_t>(grid_pictures_kept) + 40;
  EditRoll r{frames};
  std::shared_ptr<TextureRegistry> textures = TextureRegistry::create();
  // The picture of the frame at `index` comes, and the grid's next update
  // bounds what is kept.
  void arrive(size_t index) {
    auto result = cache_result(r.roll, index);
    apply_frame_render_result(r.roll, *textures, nullptr, result);
    bound_grid_pictures(r.roll);
  }
};

TEST_F(GridPictureCache, KeepsThoseInSightAndTheLastSeenOthers) {
  r.roll.grid_in_sight = {0, 10};
  for (size_t i = 0; i < frames; ++i) arrive(i);
  // The ten in sight and the last grid_pictures_kept to come.
  std::set<uint32_t> expected;
  for (uint32_t n = 1; n <= 10; ++n) expected.insert(n);
  for (uint32_t n = frames - static_cast<uint32_t>(grid_pictures_kept) + 1; n <= frames; ++n) expected.insert(n);
  EXPECT_EQ(held(r.roll), expected);
  // The dropped ones go with their textures and are noted as dropped.
  EXPECT_FALSE(textures->info(roll_texture_name(r.roll, "grid_frame_11")).has_value());
  EXPECT_TRUE(textures->info(roll_texture_name(r.roll, "grid_frame_1")).has_value());
  EXPECT_TRUE(r.roll.grid_pictures_dropped.contains(11));
  EXPECT_FALSE(r.roll.grid_pictures_dropped.contains(1));
  // Every frame keeps what its picture was made for.
  EXPECT_EQ(r.roll.frame_analysis.size(), frames);
}

TEST_F(GridPictureCache, TheLongestUnseenGoFirstAndTheirOverlaysWithThem) {
  // Frames 1..kept+10 come while the first ten are in sight, then the grid
  // is scrolled to the end: the first ten become the last seen of the
  // others, the ones that were never in sight go first.
  r.roll.grid_in_sight = {0, 10};
  for (size_t i = 0; i < grid_pictures_kept + 10; ++i) arrive(i);
  ASSERT_EQ(held(r.roll).size(), grid_pictures_kept + 10);
  grid_work(r.roll).overlay_cache[11] = OverlayEntry{};
  grid_work(r.roll).overlay_cache[1] = OverlayEntry{};
  r.roll.grid_in_sight = {frames - 10, frames};
  for (size_t i = frames - 10; i < frames; ++i) arrive(i);
  const std::set<uint32_t> now = held(r.roll);
  EXPECT_EQ(now.size(), grid_pictures_kept + 10);
  for (uint32_t n = 1; n <= 10; ++n) EXPECT_TRUE(now.contains(n)) << n << ": seen last, kept";
  EXPECT_FALSE(now.contains(11)) << "never in sight, made first: dropped first";
  EXPECT_FALSE(grid_work(r.roll).overlay_cache.contains(11)) << "its overlays go with it";
  EXPECT_TRUE(grid_work(r.roll).overlay_cache.contains(1));
}

TEST_F(GridPictureCache, ADroppedPictureIsDueOnlyInSightOrForItsFirstLevels) {
  r.roll.grid_in_sight = {0, 10};
  for (size_t i = 0; i < frames; ++i) arrive(i);
  const size_t dropped = 20;  // frame 21, out of sight
  ASSERT_TRUE(r.roll.grid_pictures_dropped.contains(r.roll.frames[dropped].number));
  EXPECT_FALSE(grid_picture_due(r.roll, dropped));
  EXPECT_TRUE(grid_picture_due(r.roll, 5)) << "never dropped";
  r.roll.levels_pending.insert(r.roll.frames[dropped].number);
  EXPECT_TRUE(grid_picture_due(r.roll, dropped)) << "its first levels wait for a picture";
  r.roll.levels_pending.clear();
  r.roll.opened_frame = r.roll.frames[dropped].number;
  EXPECT_TRUE(grid_picture_due(r.roll, dropped)) << "the opened frame";
  r.roll.opened_frame.reset();
  r.roll.grid_in_sight = {15, 25};
  EXPECT_TRUE(grid_picture_due(r.roll, dropped)) << "in sight again";
  // Once it came back it is kept like any other.
  arrive(dropped);
  EXPECT_FALSE(r.roll.grid_pictures_dropped.contains(r.roll.frames[dropped].number));
  EXPECT_TRUE(held(r.roll).contains(r.roll.frames[dropped].number));
}

TEST_F(GridPictureCache, ADroppedPictureTakesItsCellGridWhichANewFilmBaseBringsBack) {
  const std::array<float, 3> first_base{200, 150, 110};
  r.roll.roll_base = first_base;
  r.roll.grid_in_sight = {0, 10};
  for (size_t i = 0; i < frames; ++i) {
    auto result = cache_result(r.roll, i);
    result.cell_grid = ostrel::testing::negative_cell_grid();
    apply_frame_render_result(r.roll, *textures, nullptr, result);
    bound_grid_pictures(r.roll);
  }
  // Only the frames holding a picture hold a cell grid; every frame was
  // solved from its own when it came.
  const std::set<uint32_t> pictures = held(r.roll);
  for (const auto& [n, a] : r.roll.frame_analysis) {
    EXPECT_EQ(a.grid.has_value(), pictures.contains(n)) << n;
    EXPECT_EQ(a.grid_dropped, !pictures.contains(n)) << n;
    EXPECT_TRUE(r.roll.autolevel_solutions.contains(n)) << n;
  }
  const size_t dropped = 20;  // frame 21, out of sight
  const uint32_t n = r.roll.frames[dropped].number;
  ASSERT_FALSE(pictures.contains(n));
  const AutoLevelsSolution before = r.roll.autolevel_solutions.at(n);
  EXPECT_FALSE(grid_picture_due(r.roll, dropped)) << "solved on the present base: nothing to make again";

  // A new film base: the frame cannot be solved without its cells, so it
  // keeps its levels and asks for its picture again.
  const std::array<float, 3> second_base{230, 170, 120};
  r.roll.roll_base = second_base;
  for (const auto& f : r.roll.frames) refresh_frame_autolevels(r.roll, f.number);
  const auto same = [](const AutoLevelsSolution& a, const AutoLevelsSolution& b) {
    return a.black == b.black && a.crossover == b.crossover && a.confidence == b.confidence;
  };
  EXPECT_TRUE(same(r.roll.autolevel_solutions.at(n), before));
  EXPECT_TRUE(grid_picture_due(r.roll, dropped));

  auto again = cache_result(r.roll, dropped);
  again.cell_grid = ostrel::testing::negative_cell_grid();
  apply_frame_render_result(r.roll, *textures, nullptr, again);
  const auto solved = legacy::solve_frame_autolevels(ostrel::testing::negative_cell_grid(), solver_base(second_base));
  ASSERT_TRUE(solved.has_value());
  EXPECT_TRUE(same(r.roll.autolevel_solutions.at(n), *solved));
  EXPECT_FALSE(same(*solved, before)) << "the fixture's bases must solve apart";
  EXPECT_TRUE(r.roll.frame_analysis.at(n).grid.has_value());
  EXPECT_FALSE(r.roll.frame_analysis.at(n).grid_dropped);

  // A base that is no number never matches: it must not ask every frame
  // again on every update.
  r.roll.roll_base = std::array<float, 3>{std::nanf(""), 150, 110};
  for (const auto& f : r.roll.frames) refresh_frame_autolevels(r.roll, f.number);
  EXPECT_FALSE(grid_picture_due(r.roll, dropped + 5));
}

}  // namespace
}  // namespace ostrel::gui
