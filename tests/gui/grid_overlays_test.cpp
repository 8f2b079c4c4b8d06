// The grid's defect overlays over a small roll whose heat maps and
// thumbnails are made here.
#include "gui/frame_view/grid_overlays.h"
#include "base/hash.h"
#include "defect_roll.h"
#include "gui/frame_view/grid_heal.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/services/background_threads.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::DefectRoll;
using testing::Map;
using testing::roll_scan_width;
using testing::scan_height;
using testing::scan_width;

// The frames of the roll every test here works on.
constexpr uint32_t roll_frames = 10;

// The first map column under frame n.
uint32_t first_cell(uint32_t n) { return 75 + (n - 1) * 500; }

// A 2 by 2 defect under each listed frame, 10 cells in, on maps of the
// whole roll.
Map defects_under(std::initializer_list<uint32_t> frames) {
  Map m(roll_scan_width(roll_frames));
  for (const uint32_t n : frames)
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t r = 0; r < 2; ++r) m.set(first_cell(n) + 10 + c, 4 + r, 255);
  return m;
}

// A grey thumbnail of w by h for the frame, as a grid result leaves it.
void give_thumbnail(RollSession& roll, uint32_t frame, int w = 200, int h = 10) {
  FramePicture p;
  p.width = w;
  p.height = h;
  p.rgb.assign(static_cast<size_t>(w * h * 3), 128);
  frame_work(roll).frame_pictures[{frame, false}] = std::move(p);
  roll.frame_analysis[frame] = FrameAnalysis{roll.frames[frame - 1].center_x, {}, {}};
}

void ask_for_repair(RollSession& roll, uint32_t frame, bool show_mask) {
  DefectOptions o = default_defect_options;
  o[0].show_mask = show_mask ? 1 : 0;
  roll.defect_options[frame] = o;
}

struct Overlays : ::testing::Test {
  DefectRoll r{roll_frames};
  std::shared_ptr<TextureRegistry> textures = TextureRegistry::create();
  std::shared_ptr<RepaintState> repaints = std::make_shared<RepaintState>();
  RepaintHandle repaint{repaints};

  size_t update() { return build_grid_overlays(r.roll, *textures, repaint); }
  // Waits for the repairs under way and installs their patches; a hang
  // shows in the checks of the patches that follow.
  void settle() {
    ostrel::testing::holds_within([&] { return !take_heal_patches(r.roll, *textures); }, ostrel::testing::hang_limit,
                                  std::chrono::milliseconds(1));
  }
  // Repairs still running when a test ends would outlive the process's
  // statics: every test waits for them.
  ~Overlays() override {
    EXPECT_TRUE(wait_for_background_threads(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  }
  std::optional<TextureRegistry::Info> texture(const std::string& name) const {
    return textures->info(roll_texture_name(r.roll, name));
  }
};

TEST_F(Overlays, MasksAreSharpAndTheHealPatchIsSmooth) {
  r.use(0, defects_under({2}));
  r.use(2, defects_under({2}));
  give_thumbnail(r.roll, 2);
  ask_for_repair(r.roll, 2, true);
  EXPECT_EQ(update(), 1u);
  settle();
  const auto infrared = texture("infrared_mask_2");
  const auto dust = texture("dust_mask_2");
  const auto patch = texture("dust_frame_2");
  ASSERT_TRUE(infrared && dust && patch);
  EXPECT_EQ(infrared->filter, TextureRegistry::Filter::nearest);
  EXPECT_EQ(dust->filter, TextureRegistry::Filter::nearest);
  EXPECT_EQ(patch->filter, TextureRegistry::Filter::linear);
  // Masks and patch at the thumbnail's size.
  EXPECT_EQ(dust->width, 200);
  EXPECT_EQ(dust->height, 10);
  EXPECT_EQ(patch->width, 200);
  EXPECT_EQ(patch->height, 10);
  EXPECT_FALSE(texture("scratches_mask_2")) << "scratches are off by default";
  // Drawn: the patch, then the dust mask the frame shows; the infrared mask
  // is built but not shown.
  const auto shown = shown_overlays(r.roll, 2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]->name(), roll_texture_name(r.roll, "dust_frame_2"));
  EXPECT_EQ(shown[1]->name(), roll_texture_name(r.roll, "dust_mask_2"));
}

TEST_F(Overlays, AQuarterTurnedFrameGetsTurnedMasks) {
  r.use(0, defects_under({3}));
  give_thumbnail(r.roll, 3, 10, 200);  // the thumbnail comes back turned
  r.roll.quarter_turns[3] = 1;
  ask_for_repair(r.roll, 3, true);
  update();
  settle();
  const auto dust = texture("dust_mask_3");
  const auto patch = texture("dust_frame_3");
  ASSERT_TRUE(dust && patch);
  EXPECT_EQ(dust->width, 10);
  EXPECT_EQ(dust->height, 200);
  EXPECT_EQ(patch->width, 10);
  EXPECT_EQ(patch->height, 200);
}

TEST_F(Overlays, TenFramesTakeFiveUpdatesAndTheFirstFourAskForMore) {
  r.use(2, defects_under({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  for (uint32_t n = 1; n <= 10; ++n) {
    give_thumbnail(r.roll, n);
    // Masks alone: a repair would ask for repaints of its own when it ends.
    DefectOptions o = default_defect_options;
    for (DefectOption& kind : o) kind.remove = 0;
    o[2].show_mask = 1;
    r.roll.defect_options[n] = o;
  }
  std::vector<uint64_t> repaints_after;
  for (int i = 0; i < 6; ++i) {
    const size_t built = update();
    EXPECT_EQ(built, i < 5 ? 2u : 0u) << "update " << i + 1;
    repaints_after.push_back(repaints->requests());
  }
  EXPECT_EQ(repaints_after, (std::vector<uint64_t>{1, 2, 3, 4, 4, 4}));
  EXPECT_EQ(grid_work(r.roll).overlay_cache.size(), 10u);
}

TEST_F(Overlays, TheDefaultsAloneBuildNothing) {
  r.use(2, defects_under({1}));
  give_thumbnail(r.roll, 1);
  EXPECT_EQ(update(), 0u);
  EXPECT_TRUE(grid_work(r.roll).overlay_cache.empty());
  // Without any reader and without spots an entry is taken away.
  ask_for_repair(r.roll, 1, false);
  EXPECT_EQ(update(), 1u);
  ASSERT_TRUE(grid_work(r.roll).overlay_cache.contains(1));
  r.roll.heat_maps = {};
  EXPECT_EQ(update(), 1u);
  EXPECT_FALSE(grid_work(r.roll).overlay_cache.contains(1));
  EXPECT_EQ(update(), 0u);
}

TEST_F(Overlays, ReopenedMapsRebuildTheOverlays) {
  r.use(2, defects_under({1}));
  give_thumbnail(r.roll, 1);
  ask_for_repair(r.roll, 1, false);
  EXPECT_EQ(update(), 1u);
  ASSERT_FALSE(grid_work(r.roll).overlay_cache.at(1).masks[0]) << "no dust map yet";
  // Detection ends and leaves its dust map: the same key, new maps.
  r.use(0, defects_under({1}));
  EXPECT_TRUE(grid_work(r.roll).overlay_cache.empty());
  EXPECT_EQ(update(), 1u);
  EXPECT_TRUE(grid_work(r.roll).overlay_cache.at(1).masks[0]);
}

TEST_F(Overlays, WithoutTheWorkerOnlyTheInfraredMapIsOpened) {
  for (size_t kind = 0; kind < 3; ++kind) defects_under({1}).write(r.folder / std::string(heat_map_file_names[kind]));
  r.roll.heat_maps_open = false;
  open_heat_maps(r.roll, false);
  EXPECT_FALSE(r.roll.heat_maps[0].has_value());
  EXPECT_FALSE(r.roll.heat_maps[1].has_value());
  ASSERT_TRUE(r.roll.heat_maps[2].has_value());
  ASSERT_TRUE(r.roll.heat_maps[2]->refusal.has_value());
  EXPECT_EQ(r.roll.heat_maps[2]->refusal->level, 64);
  EXPECT_EQ(r.roll.heat_maps[2]->refusal->fraction, 0.1);
  r.roll.heat_maps_open = false;
  open_heat_maps(r.roll, true);
  EXPECT_TRUE(r.roll.heat_maps[0] && r.roll.heat_maps[1] && r.roll.heat_maps[2]);
  EXPECT_FALSE(r.roll.heat_maps[0]->refusal.has_value()) << "only the infrared map is refused on dense frames";
}

TEST_F(Overlays, AMapOfAnotherFormatIsReportedOncePerOpening) {
  const std::filesystem::path ir = r.folder / "heatmap_ir.raw";
  const auto head = records::encode_infrared_header({2000, 20});
  ASSERT_EQ(write_whole_file(ir, std::string(head.begin(), head.end()) + std::string(40000, '\0')), 0);
  give_thumbnail(r.roll, 1);
  ask_for_repair(r.roll, 1, true);
  ostrel::testing::LogCapture log;
  const std::string line = "[dust] " + ir.string() + " has a bad header";
  r.roll.heat_maps_open = false;
  for (int i = 0; i < 3; ++i) {
    open_heat_maps(r.roll, false);
    update();
  }
  EXPECT_EQ(log.matching(line).size(), 1u);
  EXPECT_FALSE(r.roll.heat_maps[2].has_value());
  r.roll.heat_maps_open = false;
  open_heat_maps(r.roll, false);
  EXPECT_EQ(log.matching(line).size(), 2u) << "reported again at the next opening";
  EXPECT_EQ(log.matching("[dust] opening ").size(), 0u) << "dust and scratches are not opened without the worker";
}

// Maps as long as their headers promise (sparse files of gigabytes) that
// describe more than the roll's scan: refused when opened, so no overlay,
// mask or heal job ever sizes a read by them. Each is named once; a map that
// is simply missing is no failure and says nothing.
TEST_F(Overlays, AMapLargerThanTheRollIsRefusedWhenOpened) {
  struct Case {
    const char* what;
    records::HeatmapHeader header;
    std::string why;
  };
  const Case cases[] = {
      {"one column of 4,294,967,295 cells", {1, UINT32_MAX, scan_width, UINT32_MAX},
       fmt::format("The heat map says it covers a scan of 4000 by 4294967295 pixels, more than the roll's {} by 40.",
                   roll_scan_width(roll_frames))},
      {"65,536 by 65,536 cells", {65536, 65536, 65536, 65536},
       fmt::format("The heat map says it covers a scan of 65536 by 65536 pixels, more than the roll's {} by 40.",
                   roll_scan_width(roll_frames))},
      {"more cells than the scan it covers", {scan_width, 41, scan_width, scan_height},
       "The heat map says it has 4000 by 41 cells, more than the 4000 by 40 pixels of the scan it covers."},
  };
  const std::filesystem::path ir = r.folder / "heatmap_ir.raw";
  give_thumbnail(r.roll, 1);
  ask_for_repair(r.roll, 1, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      const auto head = records::encode_heatmap_header(c.header);
      ASSERT_EQ(write_whole_file(ir, std::string(head.begin(), head.end())), 0);
      const auto promised = records::heatmap_file_bytes(c.header);
      ASSERT_TRUE(promised);
      ASSERT_EQ(::truncate(ir.c_str(), static_cast<off_t>(*promised)), 0) << "a sparse file as long as promised";
    }
    ostrel::testing::LogCapture log;
    r.roll.heat_maps_open = false;
    open_heat_maps(r.roll, false);
    EXPECT_FALSE(r.roll.heat_maps[2].has_value());
    EXPECT_EQ(log.matching("[dust] " + ir.string() + " is not used: " + c.why).size(), 1u)
        << fmt::format("{}", fmt::join(log.messages(), "\n"));
    EXPECT_EQ(update(), 0u) << "nothing is laid over the frame";
    EXPECT_TRUE(grid_work(r.roll).overlay_cache.empty());
  }
  std::filesystem::remove(ir);
  ostrel::testing::LogCapture log;
  r.roll.heat_maps_open = false;
  open_heat_maps(r.roll, true);
  EXPECT_TRUE(log.matching("[dust]").empty()) << fmt::format("{}", fmt::join(log.messages(), "\n"));
  EXPECT_FALSE(r.roll.heat_maps[2].has_value());
}

TEST_F(Overlays, SwitchingASpotOffRebuildsTheOverlayAndTheMaskSwitchDoesNot) {
  r.use(2, defects_under({1}));
  give_thumbnail(r.roll, 1);
  r.roll.session.heal_spots = {Spot{550.0f, 10.0f, 4.0f, 0.0f, 0.0f, 1, false}};
  update();
  settle();
  ASSERT_TRUE(grid_work(r.roll).overlay_cache.contains(1));
  const OverlayEntry& first = grid_work(r.roll).overlay_cache.at(1);
  EXPECT_TRUE(first.has_spots);
  EXPECT_EQ(first.key.spots_hash, 7190838730175310159ull);  // FNV-1a of the spot's five words, worked out apart
  const uint64_t patch_generation = first.heal_patch.generation();
  ASSERT_NE(patch_generation, 0u);

  ask_for_repair(r.roll, 1, true);  // the mask switch only: the key stays
  const OverlayKey before = grid_work(r.roll).overlay_cache.at(1).key;
  EXPECT_EQ(update(), 0u);
  EXPECT_EQ(grid_work(r.roll).overlay_cache.at(1).key, before);
  EXPECT_EQ(grid_work(r.roll).overlay_cache.at(1).heal_patch.generation(), patch_generation);

  r.roll.session.heal_spots[0].off = true;
  EXPECT_EQ(update(), 1u);
  const OverlayEntry& rebuilt = grid_work(r.roll).overlay_cache.at(1);
  EXPECT_FALSE(rebuilt.has_spots);
  EXPECT_EQ(rebuilt.key.spots_hash, fnv1a64_offset_basis);
}

}  // namespace
}  // namespace ostrel::gui
