// Opening rolls of the fixture library, moving between them and closing
// them, with the real scan files, records, viewer threads and frame
// processors.
#include "base/file_io.h"
#include "gui/app/library_roll_open.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_switch.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/scan/run/roll_scanning.h"
#include "open_roll/library_window.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::fixture_scans;
using ostrel::testing::no_scanners;
using ostrel::testing::roll_a_folder_name;
using ostrel::testing::roll_b_folder_name;
using ostrel::testing::use_fixture_copy;

// The open-roll tests run without ImGui: they only touch state.
using Library = testing::LibraryWindow;

// Each live thread of this process, the calling one included, has one entry in /proc/self/task. A
// folder that cannot be opened gives 0, which wait_for_threads takes as few enough and returns on
// at once.
size_t thread_count() {
  size_t n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (const dirent* e = ::readdir(dir)) {
    // Thread entries are named by number, so the leading dot leaves out just "." and "..".
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n;
}

// Threads end on their own time: waited for by their count, without a
// deadline that a loaded machine could miss (the test's own limit guards).
void wait_for_threads(size_t at_most) {
  while (thread_count() > at_most) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The arguments run black, gamma, white, while the record stores white before gamma: channel(12,
// 1.1f, 240) is black 12, gamma 1.1, white 240. Swapping the last two would still compile.
legacy::ChannelLevels channel(float black, float gamma, float white, float crossover = 0.0f) {
  return {black, gamma, white, crossover};
}

TEST(OpenRoll, RollARestoresItsFramesAndEdits) {
  Library lib("OpenRoll.RollA");
  open_library_roll(lib.state(), lib.folder(roll_a_folder_name));
  // The streamed text is evaluated only when the assertion fails, which is just when the optional
  // holds a message to dereference.
  ASSERT_FALSE(lib.state().messages.text) << *lib.state().messages.text;
  RollSession& roll = lib.current();
  EXPECT_EQ(lib.state().main_tab, MainTab::Processing);

  ASSERT_EQ(roll.frames.size(), 4u);
  for (size_t i = 0; i < roll.frames.size(); ++i) {
    EXPECT_EQ(roll.frames[i].number, i + 1);
    EXPECT_TRUE(roll.frames[i].fixed);
  }
  EXPECT_EQ(roll.frame_length_px, 2048.0f);
  // The stored order is black, white, gamma, crossover: taken by name.
  const legacy::FrameLevels second{
      {channel(12, 1.1f, 240), channel(4, 0.9f, 250, 0.25f), channel(6, 1, 248, -0.5f), channel(8, 1.2f, 246, 0.75f)}};
  // The per-frame maps and sets are keyed by frame number, counted from 1, not by the index into
  // roll.frames: key 2 is roll.frames[1].
  EXPECT_EQ(roll.frame_levels.at(2), second);
  EXPECT_EQ(roll.frame_levels.at(1), identity_levels());
  EXPECT_EQ(roll.frame_names, (std::map<uint32_t, std::string>{{2, "Beach"}}));
  // Only turned frames have an entry, so the three others are absent rather than stored as 0.
  EXPECT_EQ(roll.quarter_turns, (std::map<uint32_t, uint8_t>{{2, 1}}));
  EXPECT_EQ(roll.colour_edited, (std::set<uint32_t>{2}));
  // Frame 3 is the uncalibrated one in roll A's record, so its levels are still to come.
  EXPECT_EQ(roll.levels_pending, (std::set<uint32_t>{3}));
  EXPECT_TRUE(roll.frame_corrections.empty()) << "neutral corrections are not kept";
  EXPECT_EQ(roll.roll_method, ColourMethod::legacy);
  // Roll levels come from the first calibrated frame with levels: frame 1.
  EXPECT_EQ(roll.roll_levels, identity_levels());
  // The last frame is half written: the width is what the tiles reach.
  EXPECT_EQ(roll.roll_length->load(), roll.session.scan.frontier_px);
  // The tiles reach 18 columns of 512 px: 18 * 512 = 9216.
  EXPECT_EQ(roll.roll_length->load(), 9216u);
  EXPECT_EQ(roll.exif_make, "Fixture Camera Works") << "an empty field takes the library's default";
  EXPECT_EQ(roll.exif_model, "Model One");
  ASSERT_TRUE(frame_work(roll).viewer) << "the current roll has its viewer";
  EXPECT_TRUE(roll.frame_processor) << "its frame processor runs";
  EXPECT_EQ(roll.session.heal_spots.size(), 1u);
}

// The record is changed on disk before the roll is opened, so each check below goes through the
// writer, the reader and the opening. Indexes into record.frames are one less than the frame
// numbers that key the roll's maps.
TEST(OpenRoll, ReadsOddStepsOffAndCorrections) {
  Library lib("OpenRoll.StepsOff");
  const fs::path a = lib.folder(roll_a_folder_name);
  SessionJson record = *load_session_json(a);
  ASSERT_EQ(record.frames.size(), 4u) << "the fixture's record holds roll A's four frames";
  // Of the two values only the odd one puts its frame in conversion_off: 3 on frame 1 does, 2 on
  // frame 2 does not. Taking any non-zero value as off would give {1, 2}.
  record.frames[0].steps_off = 3;
  record.frames[1].steps_off = 2;
  // The 1.25 keeps this correction from being neutral; a neutral one would leave no entry in
  // frame_corrections.
  record.frames[3].correction = Correction{0, 0, 0, 0, 1.25f};
  record.frames[3].method = ColourMethod::levels;
  // The names are matched with their case, so "PNG" and "Half" are unknown words and fall back to
  // TIFF and full resolution.
  record.export_fields.format = "PNG";
  record.export_fields.resolution = "Half";
  record.export_fields.out_dir = "relative/folder";
  ASSERT_TRUE(write_session_json(a, record).ok());
  open_library_roll(lib.state(), a);
  RollSession& roll = lib.current();
  EXPECT_EQ(roll.conversion_off, (std::set<uint32_t>{1}));
  EXPECT_EQ(roll.frame_corrections, (std::map<uint32_t, Correction>{{4, Correction{0, 0, 0, 0, 1.25f}}}));
  EXPECT_EQ(roll.frame_methods, (std::map<uint32_t, ColourMethod>{{4, ColourMethod::levels}}));
  EXPECT_EQ(roll.format, library::ExportFormat::tiff) << "only \"png\" is PNG";
  EXPECT_EQ(roll.resolution, library::ExportResolution::full) << "only \"half\" is half";
  EXPECT_FALSE(roll.out_dir) << "a relative export folder is not used";
}

TEST(OpenRoll, OpeningAgainOnlyActivates) {
  Library lib("OpenRoll.Again");
  open_library_roll(lib.state(), lib.folder(roll_a_folder_name));
  const uint64_t a = *lib.state().current_roll;
  // Moved off Processing first, so that the check below shows the second open bringing the tab
  // back.
  lib.state().main_tab = MainTab::Scan;
  // The trailing slash makes this a different path by plain comparison, yet it has to be
  // recognised as the folder already open. Otherwise a second session would be made on the same
  // files.
  open_library_roll(lib.state(), lib.folder(roll_a_folder_name).string() + "/");
  EXPECT_EQ(lib.state().rolls.size(), 1u);
  EXPECT_EQ(*lib.state().current_roll, a);
  EXPECT_EQ(lib.state().main_tab, MainTab::Processing);
  // The second open took no id: the counter still stands one past the first roll's.
  EXPECT_EQ(lib.state().next_roll_id, a + 1);
}

TEST(OpenRoll, MissingRecordGivesTheDefaults) {
  Library lib("OpenRoll.Defaults");
  open_library_roll(lib.state(), lib.folder(roll_b_folder_name));
  RollSession& roll = lib.current();
  EXPECT_TRUE(roll.invert);
  EXPECT_EQ(roll.roll_levels, identity_levels());
  EXPECT_EQ(roll.aspect_w, 3u);
  EXPECT_EQ(roll.aspect_h, 2u);
  EXPECT_TRUE(roll.auto_rotate);
  EXPECT_TRUE(roll.frames.empty());
  EXPECT_EQ(roll.session.dust, (DefectSnapshot{true, false, 1}));
  EXPECT_EQ(roll.session.scratch, (DefectSnapshot{true, false, 1}));
  EXPECT_EQ(roll.session.version, 0u);
  EXPECT_EQ(roll.grid_columns, 1u);
  // Frames are numbered from 1, so the first frame made on an empty roll gets 1.
  EXPECT_EQ(roll.next_frame_number, 1u);
  EXPECT_EQ(roll.heal_size, 24.0f);
  EXPECT_EQ(roll.focus_zoom, 1.0f);
}

TEST(OpenRoll, UnparsableRecordIsKeptAsideAndTheRollOpens) {
  Library lib("OpenRoll.Malformed");
  const fs::path a = lib.folder(roll_a_folder_name);
  // write_whole_file gives 0 on success. Only the record is damaged; the scan file stays whole, so
  // the roll can still be opened.
  ASSERT_EQ(write_whole_file(a / "session.json", "{\"frames\": [ this is not a record"), 0);
  open_library_roll(lib.state(), a);
  RollSession& roll = lib.current();
  EXPECT_TRUE(roll.frames.empty());
  EXPECT_TRUE(roll.invert);
  // The save is what puts the damaged text at risk, since it writes a new session.json in the same
  // folder. Without it the test would pass even if the old text were later overwritten.
  ASSERT_TRUE(save_roll_session(roll).ok());
  size_t kept = 0;
  for (const auto& e : fs::directory_iterator(a)) {
    // The rest of the name after this prefix is not fixed, so the folder is searched rather than
    // one path read. The content is compared too, because a kept file that was cut short or empty
    // would be of no use.
    if (e.path().filename().string().starts_with("session.json.unreadable-")) {
      ++kept;
      EXPECT_EQ(read_whole_file(e.path()).value_or(""), "{\"frames\": [ this is not a record");
    }
  }
  EXPECT_EQ(kept, 1u) << "the damaged record is still there after the save";
}

TEST(OpenRoll, GarbageScanFileIsRefusedWithItsReason) {
  Library lib("OpenRoll.Garbage");
  const fs::path a = lib.folder(roll_a_folder_name);
  // 4096 bytes of 'x' have no TIFF header. The record beside them is left as it was, so the
  // refusal can only come from the scan file.
  ASSERT_EQ(write_whole_file(a / "image.tiff", std::string(4096, 'x')), 0);
  open_library_roll(lib.state(), a);
  ASSERT_TRUE(lib.state().messages.text);
  EXPECT_EQ(*lib.state().messages.text,
            "Cannot open scan: " + (a / "image.tiff").string() + " is not an Ostrel scan file.");
  // A refused roll must leave no half-opened entry in the list.
  EXPECT_TRUE(lib.state().rolls.empty());
}

// Roll slots ahead of the busy one in slot order, so that a refusal that
// came after closing would show.
TEST(OpenRoll, BusyRollRefusesAndClosesNothing) {
  // Each case marks the third roll busy in one way: `exporting` picks which, and `first` is the
  // wording the notice uses for it.
  const struct {
    const char* name;
    bool exporting;
    const char* first;
  } cases[] = {{"export", true, "an export"}, {"detection", false, "dust detection"}};
  for (const auto& c : cases) {
    Library lib(std::string("OpenRoll.Busy.") + c.name);
    // Two idle rolls first: copies of roll B under other names.
    const fs::path b1 = lib.folder("20230101-090000-bbbbbbbb");
    const fs::path b2 = lib.folder("20230102-090000-cccccccc");
    fs::copy(lib.folder(roll_b_folder_name), b1, fs::copy_options::recursive);
    fs::copy(lib.folder(roll_b_folder_name), b2, fs::copy_options::recursive);
    // Opening a roll closes the others, so the slots are filled directly
    // with rolls opened one by one and put back.
    std::vector<RollSession> slots;
    // Each session is moved out and the list emptied before the next open, which would otherwise
    // close it. current_roll is reset as well, since its id no longer names a roll in the list.
    for (const fs::path& f : {b1, b2, lib.folder(roll_a_folder_name)}) {
      open_library_roll(lib.state(), f);
      ASSERT_EQ(lib.state().rolls.size(), 1u);
      slots.push_back(std::move(lib.state().rolls.front()));
      lib.state().rolls.clear();
      lib.state().current_roll.reset();
    }
    // The flag or the engaged optional alone makes the roll count as busy; no export or detection
    // is really started, so nothing has to be waited for at the end.
    if (c.exporting) slots[2].export_running->store(true);
    else slots[2].manual_detection.emplace();
    for (RollSession& r : slots) lib.state().rolls.push_back(std::move(r));

    // This is roll B's own folder, not one of its two copies in the slots, so it is a real open
    // and not the activation of a roll already there.
    open_library_roll(lib.state(), lib.folder(roll_b_folder_name));
    ASSERT_TRUE(lib.state().messages.notice) << c.name;
    // The refusal goes to messages.notice, not to messages.text, where an unreadable scan file is
    // reported. It names the busy roll by its date, time and name rather than by its folder.
    EXPECT_EQ(lib.state().messages.notice->text,
              fmt::format("Wait for {} on \"2024-03-17  14:25 - Holiday\" to finish, or cancel it, before opening "
                          "another roll.",
                          c.first));
    EXPECT_EQ(lib.state().rolls.size(), 3u) << "no roll was closed: " << c.name;
  }
}

TEST(OpenRoll, SwitchingKeepsEachViewAndDroppingTheViewerEndsItsLoaders) {
  Library lib("OpenRoll.Switch");
  open_library_roll(lib.state(), lib.folder(roll_a_folder_name));
  // The reference serves up to the suspension; after it the roll is looked up by its id.
  RollSession& a = lib.current();
  const uint64_t a_id = a.id;
  ASSERT_TRUE(frame_work(a).viewer);
  // These values are set by hand so that the checks after reactivation can tell a restored view
  // from one fitted afresh. A fit still pending would replace the pan and zoom.
  frame_work(a).viewer->fit_pending = false;
  frame_work(a).viewer->pan = {300.0f, 12.0f};
  frame_work(a).viewer->zoom = 0.5f;

  // The frame processor's thread stays; only the four loaders go.
  const size_t with_viewer = thread_count();
  // Suspending drops the viewer, and with it the four loader threads, but the session has to
  // remember fit_pending, pan and zoom for the next viewer.
  suspend_roll_session(a);
  EXPECT_FALSE(frame_work(a).viewer);
  wait_for_threads(with_viewer - 4);
  // The bound is one-sided: some other thread ending in the meantime does not make the test fail.
  EXPECT_LE(thread_count(), with_viewer - 4);

  activate_roll_session(lib.state().rolls, lib.state().current_roll, 999, lib.state().repaint,
                        lib.state().messages);  // no such roll: nothing but the message goes
  // With no roll current, the next call has to activate a_id in full and make its viewer again,
  // not find it current already.
  lib.state().current_roll.reset();
  activate_roll_session(lib.state().rolls, lib.state().current_roll, a_id, lib.state().repaint, lib.state().messages);
  ASSERT_TRUE(frame_work(*lib.find(a_id)).viewer);
  EXPECT_FALSE(frame_work(*lib.find(a_id)).viewer->fit_pending);
  EXPECT_EQ(frame_work(*lib.find(a_id)).viewer->pan, (std::array<float, 2>{300.0f, 12.0f}));
  EXPECT_EQ(frame_work(*lib.find(a_id)).viewer->zoom, 0.5f);
}

TEST(OpenRoll, ClosingTheCurrentRollLeavesNoneCurrent) {
  Library lib("OpenRoll.Close");
  open_library_roll(lib.state(), lib.folder(roll_a_folder_name));
  const uint64_t id = *lib.state().current_roll;
  // The scans are passed in because a roll with an active scan is not closed, as the next test
  // shows. Closing the current roll must also clear current_roll, or it would name a roll that is
  // gone.
  close_unscanned_roll(lib.state().rolls, lib.state().current_roll, lib.state().kept_roll_work, lib.state().running.scans,
                     id);
  EXPECT_TRUE(lib.state().rolls.empty());
  EXPECT_FALSE(lib.state().current_roll);
}

TEST(OpenRoll, ClosingARollBeingScannedIsIgnored) {
  Library lib("OpenRoll.Scanning");
  open_library_roll(lib.state(), lib.folder(roll_a_folder_name));
  const uint64_t id = *lib.state().current_roll;
  // A slot with the roll's id and an engaged active_scan is enough to mark the roll as being
  // scanned; no scanner takes part.
  ScanSlot slot;
  slot.roll_id = id;
  slot.active_scan.emplace();
  lib.state().running.scans.push_back(std::move(slot));
  close_unscanned_roll(lib.state().rolls, lib.state().current_roll, lib.state().kept_roll_work, lib.state().running.scans,
                     id);
  EXPECT_EQ(lib.state().rolls.size(), 1u);
  // Opening another roll keeps the scanned one open.
  open_library_roll(lib.state(), lib.folder(roll_b_folder_name));
  // Opening normally closes the other rolls and would leave one. Here roll A stays because of its
  // scan, and roll B joins it.
  EXPECT_EQ(lib.state().rolls.size(), 2u);
  // The made-up scan is taken away before the window is torn down.
  lib.state().running.scans.clear();
}

TEST(OpenRoll, CommandLineRollOpensOnTheFirstFrame) {
  const fs::path home = use_fixture_copy("OpenRoll.CommandLine");
  StartupInputs inputs = no_scanners();
  inputs.startup_roll = (fixture_scans(home) / roll_a_folder_name).string();
  gui::testing::HeadlessUi ui(std::move(inputs));
  // A single frame is run, so the startup roll has to be open by the end of it, without input or a
  // further update.
  ui.frame();
  ASSERT_EQ(ui.state().rolls.size(), 1u);
  EXPECT_EQ(ui.state().current_roll, ui.state().rolls.front().id);
  EXPECT_EQ(ui.state().rolls.front().frames.size(), 4u);
}

TEST(OpenRoll, BadValuesAreRepairedWithWarnings) {
  Library lib("OpenRoll.BadValues");
  const fs::path a = lib.folder(roll_a_folder_name);
  SessionJson record = *load_session_json(a);
  // Each change breaks one rule of the record: a preset out of range, two radii, the order of the
  // frames, and a frame's extent. Writing and reading leave them as they are; opening repairs or
  // tolerates them.
  record.dust.preset = 7;
  // The position is a good one in both spots, so the radius alone rules them out: once far too
  // large, once negative.
  record.heal_spots.push_back(Spot{100.0f, 100.0f, 1e9f});
  record.heal_spots.push_back(Spot{100.0f, 100.0f, -3.0f});
  ASSERT_EQ(record.frames.size(), 4u) << "the fixture's record holds roll A's four frames";
  std::swap(record.frames[0], record.frames[2]);  // frame 3's entry first
  // One pixel past its end is the smallest breach, so a check that allowed for some slack would
  // fail here.
  record.frames[3].x_start = record.frames[3].x_end + 1;
  ASSERT_TRUE(write_session_json(a, record).ok());
  // The capture starts after the record is written, so only lines logged while opening are
  // counted.
  ostrel::testing::LogCapture log;
  open_library_roll(lib.state(), a);
  RollSession& roll = lib.current();
  // One WARN line per kind of repair, each naming the roll.
  const std::string folder = a.string();
  const std::string warned[] = {
      "2 heal spots with a position or radius that cannot be in " + folder + " dropped",
      "1 frame whose start passes its end dropped from " + folder,
      "the frames of " + folder + " were stored out of order; sorted along the roll",
  };
  for (const std::string& line : warned) {
    const auto lines = log.lines();
    // Exactly one: a warning repeated for each spot or frame fails as much as a missing one. The
    // level has to match as well as the text.
    const auto n = std::count_if(lines.begin(), lines.end(),
                                 [&](const auto& l) { return l.message == line && l.level == log::Level::warn; });
    EXPECT_EQ(n, 1) << line;
  }
  EXPECT_EQ(roll.session.dust.preset, 7) << "a preset past Off is kept, to be written back as it was";
  EXPECT_TRUE(log.matching("read as Moderate").empty());
  EXPECT_EQ(roll.session.heal_spots.size(), 1u) << "the two bad spots are dropped";
  ASSERT_EQ(roll.frames.size(), 3u) << "the frame whose start passes its end is dropped";
  // Sorting by centre puts the swapped entries 3, 2, 1 back as 1, 2, 3; the fourth frame has been
  // dropped.
  EXPECT_TRUE(std::is_sorted(roll.frames.begin(), roll.frames.end(),
                             [](const auto& x, const auto& y) { return x.center_x < y.center_x; }));
  // Each frame keeps its own edits: the uncalibrated one is now the third.
  EXPECT_EQ(roll.levels_pending, (std::set<uint32_t>{3}));
  EXPECT_EQ(roll.frame_names, (std::map<uint32_t, std::string>{{2, "Beach"}}));
}

// JSON cannot carry these, so the repair is checked on the record itself,
// and the writer must not turn a non-finite level into null.
TEST(RollRecord, NonFiniteValuesAreRepairedAndNeverWritten) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SessionJson record;
  // One good spot, one with a bad position and one with a bad radius, so both fields are shown to
  // be checked and the good spot to survive.
  record.heal_spots = {Spot{10, 10, 5}, Spot{nan, 10, 5}, Spot{10, 10, std::numeric_limits<float>::infinity()}};
  FrameSnap f;
  f.x_start = 0;
  f.x_end = 100;
  f.center_x = 50;
  // One bad level sits in a frame and one in the roll's own colour below; together they make the 2
  // of the warning.
  f.r.gamma = nan;
  record.frames = {f};
  record.colour.master.black = nan;
  ostrel::testing::LogCapture log;
  repair_roll_record(record, 480, "/roll");
  // The whole list is compared, so an extra warning, or the same two in another order, fails.
  EXPECT_EQ(log.summaries(), (std::vector<std::string>{
                                 "WARN ostrel 2 heal spots with a position or radius that cannot be in /roll dropped",
                                 "WARN ostrel 2 levels of /roll that are not a number read as the identity"}));
  EXPECT_EQ(record.heal_spots, (std::vector<Spot>{Spot{10, 10, 5}}));
  ASSERT_EQ(record.frames.size(), 1u) << "a frame with a level that is no number is kept";
  // LevelsSnap{} is the identity. A bad level costs the channel its levels but not the roll its
  // frame, unlike a bad spot, which is dropped.
  EXPECT_EQ(record.frames[0].r, LevelsSnap{});
  EXPECT_EQ(record.colour.master, LevelsSnap{});

  // The second half goes the other way: a roll in memory holding such values becomes a record,
  // then text, then a record again.
  RollSession roll;
  roll.frames = {{50, 0, 100, 1, true}};
  // Key 1 is the frame's number. Channel 2 comes back as `g` and channel 0 as `master`, which is
  // where the checks at the end look.
  roll.frame_levels[1].channels[2].white = nan;
  roll.roll_levels.channels[0].gamma = std::numeric_limits<float>::infinity();
  const std::string text = session_json_text(roll_record_of(roll));
  for (const char* key : {"black", "white", "gamma", "crossover"})
    EXPECT_EQ(text.find(fmt::format("\"{}\": null", key)), std::string::npos) << key << " in " << text;
  // Reading the text back also shows that it is valid JSON, which the search for null alone would
  // not.
  const auto back = read_session_json(text);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->frames.size(), 1u);
  EXPECT_EQ(back->frames[0].g, LevelsSnap{});
  EXPECT_EQ(back->colour.master, LevelsSnap{});
}

}  // namespace
}  // namespace ostrel::gui
