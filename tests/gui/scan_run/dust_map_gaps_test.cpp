// What the window says of frames without dust removal, in the headless
// window with the emulated scanner: a scan whose infrared file fails (a
// failing drive, a full disk) leaves frames its dust map does not reach,
// and the scan's card, the Scan History card, the Dust panel and the
// Export tab name them and say why, as long as the map does not reach
// them; once the map is made again over them (the library back, room
// made), no dust text names the fault any more, without a restart.
#include "filling_disk.h"
#include "gui/dust/dust_gap_text.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/run/scan_card.h"
#include "pipeline/roll/infrared_sink.h"
#include "records/binary_records.h"
#include "scan_run_harness.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/emu/film_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessUi;

class DustMapGaps : public testing::ScanRunFixture {
 protected:
  // The scanner as the fixture makes it, and a library without the rolls
  // of the cases before, for each case of a test.
  void fresh_scanner() {
    std::error_code error;
    fs::remove_all(scans(), error);
    usb::emu::reset();
    usb::emu::set_pace(usb::emu::Pace::Fast);
    testing::write_cached_calibration(library_, testing::emulated_uuid);
    usb::emu::load_film(film_spec_);
  }
  // An infrared scan started with its roll current.
  void start_infrared_scan(HeadlessUi& ui) {
    list_scanner(ui);
    if (HasFatalFailure()) return;
    ui.state().queued_actions.push_back({RollActionKind::start_scan, testing::emulated_request(true)});
    ui.frame();
    ASSERT_EQ(ui.state().running.scans.size(), 1u) << ui.state().messages.status.value_or("");
  }
  // The scan's end waited for, and its frames found.
  void wait_for_the_end(HeadlessUi& ui, uint64_t roll_id) {
    AppState& s = ui.state();
    ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }))
        << what_the_scan_waits_for(s);
    ASSERT_TRUE(frames_until(ui, [&] {
      const RollSession* roll = open_roll_by_id(s.rolls, roll_id);
      return roll != nullptr && !roll_detection_busy(roll) && !roll->frames.empty();
    })) << "the roll's frames are not found";
    ui.settle();
  }

  usb::emu::FilmSpec film_spec_;
};

// The columns of infrared "ir.raw" holds, as its head says.
uint32_t infrared_kept(const fs::path& folder) {
  const auto head = records::read_infrared_window(folder / "ir.raw", 0, 0, records::LARGEST_SCAN, "test");
  return head ? head->header.width : 0;
}

// How many drawn widgets read `text`.
size_t drawn(HeadlessUi& ui, const std::string& text) {
  size_t n = 0;
  for (const auto& w : ui.widgets().widgets()) n += w.label == text ? 1 : 0;
  return n;
}

// The widgets that still speak of a dust map that is not there.
std::vector<std::string> dust_fault_words(HeadlessUi& ui) {
  std::vector<std::string> found;
  for (const auto& w : ui.widgets().widgets())
    for (const char* words : {"No dust removal", "could not be written", "not written yet", "not made yet"})
      if (w.label.find(words) != std::string::npos) found.push_back(w.label);
  return found;
}

// Draws the window on `tab`, with the History shown or not.
void show(HeadlessUi& ui, MainTab tab, bool history) {
  ui.state().main_tab = tab;
  ui.state().history.open = history;
  ui.frames_until([&] { return ui.state().history.slide == (history ? 1.0f : 0.0f); }, std::chrono::seconds(10));
  ui.settle();
}

// The disk under the library takes the scan's writes until the roll holds
// `at` columns; then ir.raw (and, for a full disk, the scan file too)
// refuses them all with `error`.
struct FailingInfrared {
  std::shared_ptr<std::atomic<const std::atomic<uint32_t>*>> frontier =
      std::make_shared<std::atomic<const std::atomic<uint32_t>*>>(nullptr);
  std::shared_ptr<std::atomic<uint32_t>> at = std::make_shared<std::atomic<uint32_t>>(UINT32_MAX);
  std::shared_ptr<std::atomic<int>> error = std::make_shared<std::atomic<int>>(0);

  void install(AppState& s, bool scan_file_too) {
    const auto refused = [frontier = frontier, at = at, error = error]() -> int {
      const std::atomic<uint32_t>* written = frontier->load();
      return written != nullptr && written->load() >= at->load() ? error->load() : 0;
    };
    s.running.scan_start_env.infrared_write_fault = refused;
    if (scan_file_too) s.running.scan_start_env.write_fault = [refused](pipeline::ScanWrite) { return refused(); };
  }
  void make_room() { at->store(UINT32_MAX); }
};

TEST_F(DustMapGaps, AFailedInfraredFileNamesTheFramesWithoutDustRemovalOnEveryScreen) {
  const struct {
    const char* name;
    int error;
    bool scan_file_too;  // a full disk refuses the scan file as well
  } cases[] = {
      {"a failing drive under ir.raw", EIO, false},
      {"a full disk", ENOSPC, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_scanner();
    auto ui = std::make_unique<HeadlessUi>();
    AppState* s = &ui->state();
    FailingInfrared disk;
    disk.error->store(c.error);
    disk.install(*s, c.scan_file_too);
    start_infrared_scan(*ui);
    if (HasFatalFailure()) return;
    const uint64_t roll_id = s->running.scans[0].roll_id;
    const fs::path folder = s->running.scans[0].roll_folder;
    RollSession* roll = open_roll_by_id(s->rolls, roll_id);
    ASSERT_NE(roll, nullptr);
    disk.frontier->store(roll->roll_length.get());
    // Half-way through the first frame.
    disk.at->store(static_cast<uint32_t>(usb::emu::frame_start_column(film_spec_, 0) +
                                         static_cast<int64_t>(usb::emu::film_frame_columns / 2)));
    wait_for_the_end(*ui, roll_id);
    if (HasFatalFailure()) return;
    roll = open_roll_by_id(s->rolls, roll_id);
    ASSERT_TRUE(s->running.scans[0].notice) << "the scan did not stop";
    ASSERT_FALSE(fs::exists(folder / "heatmap_ir.raw")) << "the failed scan left a dust map";

    // What the files hold: the infrared as far as ir.raw reached; the frames
    // past it, on to where the scan file went on, have none.
    const uint32_t kept = infrared_kept(folder);
    const uint32_t scanned = roll->roll_length->load();
    std::vector<uint32_t> without_infrared, not_mapped;
    for (const pipeline::FrameSpan& f : roll->frames) {
      if (f.number == 0) continue;
      if (std::min(f.x_end, scanned) > kept) without_infrared.push_back(f.number);
      if (f.x_start < std::min(kept, scanned)) not_mapped.push_back(f.number);
    }
    const pipeline::DustMapGaps gaps = roll_dust_gaps(*roll);
    std::vector<uint32_t> named_unkept, named_unmapped;
    for (const pipeline::UncoveredFrame& f : gaps.unkept) named_unkept.push_back(f.number);
    for (const pipeline::UncoveredFrame& f : gaps.unmapped) named_unmapped.push_back(f.number);
    EXPECT_EQ(named_unkept, without_infrared) << "ir.raw holds " << kept << " columns";
    EXPECT_EQ(named_unmapped, not_mapped);
    if (c.scan_file_too) EXPECT_TRUE(without_infrared.empty()) << "a full disk kept the infrared of every strip";
    else EXPECT_FALSE(without_infrared.empty()) << "the scan file did not go on past the failed infrared";

    // Every sentence on the scan's card and the Dust panel, then the card
    // and the Export tab, and on the Scan History card.
    const std::vector<std::string> sentences = dust_gap_sentences(gaps);
    ASSERT_FALSE(sentences.empty());
    roll->selected = {roll->frames.front().number};
    show(*ui, MainTab::Processing, false);
    for (const std::string& sentence : sentences)
      EXPECT_EQ(drawn(*ui, sentence), 2u) << "card and Dust panel: " << sentence;
    EXPECT_EQ(drawn(*ui, "not written yet"), 0u) << "the scan has ended";
    show(*ui, MainTab::Export, false);
    for (const std::string& sentence : sentences)
      EXPECT_EQ(drawn(*ui, sentence), 2u) << "card and Export tab: " << sentence;
    show(*ui, MainTab::Export, true);
    for (const std::string& sentence : sentences)
      EXPECT_EQ(drawn(*ui, sentence), 3u) << "and the History card: " << sentence;

    // The next start, room made: the roll's recovery makes the map again
    // from the infrared kept, and what it cannot reach is still said.
    disk.make_room();
    roll = testing::open_at_next_start(ui, folder);
    ASSERT_NE(roll, nullptr);
    s = &ui->state();
    ASSERT_TRUE(fs::exists(folder / "heatmap_ir.raw")) << "the map is not made again";
    // Once the reopened roll has found its frames again on the recovered
    // scan: the frames past the infrared kept, within what the scan holds.
    roll = &s->rolls.back();
    const auto past_the_infrared = [&] {
      std::vector<uint32_t> numbers;
      for (const pipeline::FrameSpan& f : roll->frames)
        if (f.number != 0 && std::min(f.x_end, roll->roll_length->load()) > kept) numbers.push_back(f.number);
      return numbers;
    };
    const auto named = [&] {
      std::vector<uint32_t> numbers;
      for (const pipeline::UncoveredFrame& f : roll_dust_gaps(*roll).unkept) numbers.push_back(f.number);
      return numbers;
    };
    ASSERT_TRUE(frames_until(*ui,
                             [&] {
                               return !roll->detection_job && !roll->frame_detection_running->load() &&
                                      !roll->redetect_keep_fixed && !roll->redetect_replace && !roll->frames.empty() &&
                                      roll->dust_map_reach && roll_dust_gaps(*roll).unmapped.empty() &&
                                      named() == past_the_infrared();
                             }))
        << "the map made again does not cover the infrared kept, or the frames named are not those past it: "
        << ::testing::PrintToString(named()) << " for " << ::testing::PrintToString(past_the_infrared());
    // The listing's recovery brings the map it made to the roll's card.
    ASSERT_TRUE(frames_until(*ui, [&] { return !s->listed_recovery; })) << "the listing's recovery does not end";
    const auto entry = std::find_if(s->library_rolls.begin(), s->library_rolls.end(),
                                    [&](const library::RollListEntry& e) { return e.folder == folder; });
    ASSERT_NE(entry, s->library_rolls.end());
    ASSERT_TRUE(entry->session);
    EXPECT_TRUE(record_dust_gaps(*entry->session, entry->dust_map_reach).unmapped.empty())
        << "the listed roll still holds the map as it was before its recovery";
    show(*ui, MainTab::Export, true);
    const std::vector<std::string> after = dust_gap_sentences(roll_dust_gaps(*roll));
    for (const std::string& sentence : after)
      EXPECT_EQ(drawn(*ui, sentence), 2u) << "Export tab and History card after the restart: " << sentence;
    if (after.empty()) EXPECT_EQ(dust_fault_words(*ui), std::vector<std::string>{});
  }
}

// The map the scan's end could not write, made again while the roll is
// open: by the library's recovery once the library is back, or from the
// infrared kept once there is room. Every dust text that named the fault
// goes, and the card says the map is complete.
TEST_F(DustMapGaps, TheDustNotesGoOnceTheMapIsMadeAgainWithoutARestart) {
  enum class Fault : uint8_t { library_away, full_disk };
  const struct {
    const char* name;
    Fault fault;
  } cases[] = {
      {"the library renamed away and back", Fault::library_away},
      {"a full disk, then room made", Fault::full_disk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_scanner();
    HeadlessUi ui;
    AppState& s = ui.state();
    FailingInfrared disk;
    disk.error->store(ENOSPC);
    if (c.fault == Fault::full_disk) disk.install(s, true);
    start_infrared_scan(ui);
    if (HasFatalFailure()) return;
    const uint64_t roll_id = s.running.scans[0].roll_id;
    const fs::path folder = s.running.scans[0].roll_folder;
    RollSession* roll = open_roll_by_id(s.rolls, roll_id);
    ASSERT_NE(roll, nullptr);
    const fs::path moved = home_.path() / "ostrel-renamed";
    const uint32_t fault_at = static_cast<uint32_t>(usb::emu::frame_start_column(film_spec_, 1));
    if (c.fault == Fault::full_disk) {
      disk.frontier->store(roll->roll_length.get());
      disk.at->store(fault_at);
    } else {
      ASSERT_TRUE(frames_until(ui, [&] { return open_roll_by_id(s.rolls, roll_id)->roll_length->load() >= fault_at; }));
      fs::rename(library_, moved);
    }
    ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }))
        << what_the_scan_waits_for(s);
    roll = open_roll_by_id(s.rolls, roll_id);
    ASSERT_NE(roll, nullptr);
    roll->selected = {1};

    if (c.fault == Fault::library_away) {
      // Found away, then back in its place: the library's recovery of the
      // roll makes the map.
      ASSERT_TRUE(frames_until(
          ui, [&] { return s.library_windows.marker_missing; }, std::chrono::seconds(30)))
          << "the library is not found away";
      fs::rename(moved, library_);
      ASSERT_TRUE(frames_until(ui, [&] { return fs::exists(folder / "heatmap_ir.raw"); }))
          << "the recovery did not make the map again";
    } else {
      ASSERT_TRUE(frames_until(ui, [&] {
        const RollSession* r = open_roll_by_id(s.rolls, roll_id);
        return r != nullptr && !roll_detection_busy(r) && !r->frames.empty();
      }));
      show(ui, MainTab::Processing, true);
      EXPECT_FALSE(dust_fault_words(ui).empty()) << "nothing says the frames have no dust removal";
      // Room made: the open roll picks up by itself and its recovery makes
      // the map from the infrared the scan kept.
      disk.make_room();
    }
    show(ui, MainTab::Processing, true);
    ASSERT_TRUE(frames_until(
        ui, [&] { return dust_fault_words(ui).empty(); }, std::chrono::seconds(60)))
        << "once the map is made, the window still says: " << ::testing::PrintToString(dust_fault_words(ui));
    EXPECT_TRUE(ui.widgets().find("Infrared dust map: complete")) << "the card does not say the map is complete";
    show(ui, MainTab::Export, true);
    EXPECT_EQ(dust_fault_words(ui), std::vector<std::string>{});
    // The roll that picked up is opened again from its folder, under an id
    // of its own.
    roll = nullptr;
    for (RollSession& r : s.rolls)
      if (comparable_folder(r.folder) == comparable_folder(folder)) roll = &r;
    ASSERT_NE(roll, nullptr);
    EXPECT_TRUE(roll->heat_maps[infrared_index].has_value()) << "the map made again is not opened";
  }
}

}  // namespace
}  // namespace ostrel::gui
