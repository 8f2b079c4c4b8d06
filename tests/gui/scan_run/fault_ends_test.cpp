// What the window says of a fault lasts as long as the fault: the library
// renamed away during a scan and back, the library's disk full during a
// scan and room made again, a roll's scan file with another name (a hard
// link) or a symbolic link in its place, put right by the photographer.
// While the cause holds the window says so; once it is gone and the roll is
// saved, no card, header, panel or history text names it any more, the
// history card counts the roll's own frames, and the roll that is open is
// whole (its scan file finished, its frames found, its dust map made)
// without a restart.
#include "gui/app/state_parts.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/roll_recovery.h"
#include "gui/roll/roll_title.h"
#include "gui/roll/written_length.h"
#include "history/history_clicks.h"
#include "history/killed_roll.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/session.h"
#include "scan_run_harness.h"
#include "stopped_like_the_fault.h"
#include "support/file_size_limit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::emulated_request;
using testing::HeadlessUi;

// Words that say a fault holds now, or tell the photographer what to do
// about one: none may show once its cause is gone.
constexpr std::string_view fault_words[] = {
    "the disk that holds the library is full",
    "free some space",
    "Free some space",
    "Library not found",
    "is not available",
    "no longer in the library",
    "Not saved",
    "Could not save",
    "  •  unsaved",
    "Cannot be opened",
    "cannot be opened",
    "Not opened",
    "its files could not be written",
    "then open the roll",
    "open the roll again",
    "start Ostrel again",
};
// The dust map's own words of a map not made.
constexpr std::string_view dust_fault_words[] = {
    "not written yet",
    "not saved yet",
    "the infrared frames could not be written",
};

enum class Fault : uint8_t { library_away, full_disk, hard_link, symbolic_link };

struct Row {
  const char* name;
  Fault fault;
  bool click;  // the roll's history card is clicked once the cause is gone, else the window is left to itself
};

class FaultEnds : public testing::ScanRunFixture {};

// The scan history opened, with or without waiting for the cards'
// pictures (a full disk may keep them).
void open_history(HeadlessUi& ui, bool previews) {
  if (previews) {
    testing::show_history(ui);
    return;
  }
  ui.state().history.open = true;
  ui.state().history.slide = 1.0f;
  ui.settle();
}

// Every text the window shows on the Scan pane, on the open roll's
// Processing pane and in the scan history, that names a fault; `dust`
// picks the dust map's words instead of the others.
std::vector<std::string> fault_texts(HeadlessUi& ui, bool dust, bool previews = true) {
  AppState& s = ui.state();
  const MainTab tab = s.main_tab;
  std::vector<std::string> found;
  const auto look = [&](const char* where) {
    for (const ui::RecordedWidget& w : ui.widgets().widgets()) {
      const auto check = [&](std::string_view word) {
        if (w.label.find(word) != std::string::npos) found.push_back(fmt::format("{}: {}", where, w.label));
      };
      if (dust) std::for_each(std::begin(dust_fault_words), std::end(dust_fault_words), check);
      else std::for_each(std::begin(fault_words), std::end(fault_words), check);
    }
  };
  s.main_tab = MainTab::Scan;
  ui.settle();
  look("Scan pane");
  s.main_tab = MainTab::Processing;
  ui.settle();
  look("Processing pane");
  open_history(ui, previews);
  look("history");
  s.history.open = false;
  s.main_tab = tab;
  ui.settle();
  return found;
}

// The frame count of the roll's history card, as it reads.
std::optional<uint64_t> history_frame_count(HeadlessUi& ui, const fs::path& folder) {
  const AppState& s = ui.state();
  const auto entry = std::find_if(s.library_rolls.begin(), s.library_rolls.end(), [&](const auto& e) {
    return comparable_folder(e.folder) == comparable_folder(folder);
  });
  if (entry == s.library_rolls.end()) return std::nullopt;
  testing::show_history(ui);
  std::optional<uint64_t> count;
  for (const ui::RecordedWidget& w : ui.widgets().widgets()) {
    const size_t dot = w.label.find("  •  ");
    const size_t word = w.label.find(" frame");
    if (dot == std::string::npos || word == std::string::npos || word < dot) continue;
    count = std::stoull(w.label.substr(dot + 5, word - dot - 5));
  }
  ui.state().history.open = false;
  ui.settle();
  return count;
}

const RollSession* open_roll_in(const AppState& s, const fs::path& folder) {
  for (const RollSession& r : s.rolls)
    if (comparable_folder(r.folder) == comparable_folder(folder)) return &r;
  return nullptr;
}

// The open roll is whole: its scan file finished and as wide as the roll,
// its frames found over the whole roll and saved, nothing left running.
bool whole(const AppState& s, const fs::path& folder) {
  const RollSession* roll = open_roll_in(s, folder);
  if (roll == nullptr || roll->save_failure || testing::frames_unsettled(*roll)) return false;
  if (!testing::scan_file_final(folder) || frames_due_noted(folder)) return false;
  const std::optional<SessionJson> record = load_session_json(folder);
  return record && record->frames.size() == roll->frames.size() && !roll->frames.empty();
}

TEST_F(FaultEnds, OnceTheCauseIsGoneNoTextNamesItAndTheOpenRollIsWhole) {
  const Row rows[] = {
      {"the library renamed away during a scan and back", Fault::library_away, false},
      {"the library's disk full during a scan, then room made", Fault::full_disk, false},
      {"the library's disk full during a scan, room made, the open roll's card clicked", Fault::full_disk, true},
      {"a cut-short roll's hard link removed, the roll clicked", Fault::hard_link, true},
      {"a roll's symbolic link replaced by its file, the roll clicked", Fault::symbolic_link, true},
  };
  // Each row on its own: a row that fails leaves the next ones to run.
  const auto run = [&](const Row& row) {
    SCOPED_TRACE(row.name);
    fresh_scanner();
    fs::remove_all(scans());
    fs::create_directories(scans());
    const bool scanned = row.fault == Fault::library_away || row.fault == Fault::full_disk;
    // A roll cut short, put in the library before the window starts, with
    // its scan file kept elsewhere.
    const fs::path kept = home_.path() / "elsewhere";
    fs::remove_all(kept);
    fs::path folder = scans() / "20261210-090000-0badc0de";
    if (!scanned) {
      testing::killed_roll(kept);
      ASSERT_TRUE(fs::exists(kept / "session.json")) << "the cut-short roll was not made";
      fs::create_directories(folder);
      fs::copy_file(kept / "session.json", folder / "session.json");
      if (row.fault == Fault::hard_link) fs::create_hard_link(kept / "image.tiff", folder / "image.tiff");
      else fs::create_symlink(kept / "image.tiff", folder / "image.tiff");
    }
    library::reset_library_location_cache();

    HeadlessUi ui;
    AppState& s = ui.state();
    // The window's clock, moved on by the test to the next try of what
    // waits for the cause to go.
    auto ahead = std::make_shared<std::atomic<int64_t>>(0);
    s.clock.monotonic = [ahead] { return std::chrono::steady_clock::now() + std::chrono::seconds(ahead->load()); };
    const auto next_try = [&] {
      ahead->fetch_add(save_retry_interval.count());
      ui.settle();
    };
    std::optional<ostrel::testing::FileSizeLimit> full;
    fs::path away;

    if (scanned) {
      list_scanner(ui);
      ASSERT_FALSE(s.scan_pane.scanner_list.empty()) << "no scanner to scan with";
      s.queued_actions.push_back({RollActionKind::start_scan, emulated_request(true)});
      ui.frame();
      ASSERT_EQ(s.running.scans.size(), 1u) << s.messages.status.value_or("");
      const uint64_t roll_id = s.running.scans[0].roll_id;
      folder = s.running.scans[0].roll_folder;
      // Past the first frames, so that the roll has some to keep.
      ASSERT_TRUE(frames_until(ui, [&] {
        const RollSession* roll = open_roll_by_id(s.rolls, roll_id);
        return roll != nullptr && roll->roll_length->load() >= 30 * pipeline::TILE_SIZE;
      })) << "the scan writes its strips";
      if (row.fault == Fault::library_away) {
        away = home_.path() / "ostrel-renamed";
        fs::rename(library_, away);
      } else {
        // No file may grow any more: every write of the scan, its record's
        // and its recovery's is refused as on a full disk.
        full.emplace(1);
      }
      ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }))
          << what_the_scan_waits_for(s);
      if (row.fault == Fault::library_away)
        ASSERT_TRUE(frames_until(
            ui, [&] { return ui.widgets().find("Looking for it…").has_value(); }, std::chrono::seconds(30)))
            << "the Library not found window comes";
      // The cause holds: the window says so, and tries again do not change it.
      for (int i = 0; i < 3; ++i) next_try();
      EXPECT_FALSE(fault_texts(ui, false, false).empty()) << "nothing says the fault while it holds";
      EXPECT_FALSE(testing::scan_file_final(away.empty() ? folder : away / "scans" / folder.filename()))
          << "the scan file was finished while its disk refused it";
      // The cause goes.
      if (row.fault == Fault::library_away) {
        fs::rename(away, library_);
        ASSERT_TRUE(frames_until(
            ui, [&] { return !ui.widgets().find("Looking for it…").has_value(); }, std::chrono::seconds(30)))
            << "the Library not found window stays";
      } else {
        full->end();
      }
    } else {
      testing::show_history(ui);
      ASSERT_EQ(s.library_rolls.size(), 1u);
      EXPECT_FALSE(fault_texts(ui, false).empty()) << "the card does not say why the roll is not opened";
      ASSERT_TRUE(ui.click("2026-12-10  09:00"));
      ui.settle();
      EXPECT_TRUE(s.rolls.empty()) << "the roll opened while its scan file was not its own";
      // The cause goes: the other name is removed, or the file itself
      // takes the link's place.
      if (row.fault == Fault::hard_link) {
        fs::remove(kept / "image.tiff");
      } else {
        fs::remove(folder / "image.tiff");
        fs::copy_file(kept / "image.tiff", folder / "image.tiff");
      }
    }

    if (row.click) {
      open_history(ui, false);
      const auto entry = std::find_if(s.library_rolls.begin(), s.library_rolls.end(), [&](const auto& e) {
        return comparable_folder(e.folder) == comparable_folder(folder);
      });
      ASSERT_NE(entry, s.library_rolls.end());
      ASSERT_TRUE(ui.click(roll_card_title(*entry))) << "the roll's card";
    } else {
      next_try();
    }
    ASSERT_TRUE(frames_until(
        ui,
        [&] {
          if (!whole(s, folder)) next_try();
          return whole(s, folder);
        },
        std::chrono::seconds(120)))
        << "the open roll is not whole without a restart";
    ui.settle();

    const RollSession* roll = open_roll_in(s, folder);
    ASSERT_NE(roll, nullptr);
    const std::optional<SessionJson> record = load_session_json(folder);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->scan.stopped) << "the record still names the fault: " << *record->scan.stopped;
    const uint64_t frames = roll->frames.size();
    EXPECT_EQ(record->scan.frame_count, frames) << "the record counts other frames than the roll";
    EXPECT_EQ(history_frame_count(ui, folder), std::optional<uint64_t>(frames))
        << "the history card counts other frames than the roll";
    auto file = pipeline::open_scan_file(folder / "image.tiff");
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_EQ(roll->roll_length->load(), written_length(*file->layout)) << "the roll does not reach its file's end";
    if (scanned) EXPECT_TRUE(fs::exists(folder / "heatmap_ir.raw")) << "the dust map was not made again";
    for (const std::string& text : fault_texts(ui, false)) ADD_FAILURE() << "still said: " << text;
    for (const std::string& text : fault_texts(ui, true)) ADD_FAILURE() << "the dust map still said: " << text;
  };
  for (const Row& row : rows) run(row);
}

}  // namespace
}  // namespace ostrel::gui
