// A roll whose scan was killed, as the window finds it at its next start:
// the listing puts its scan file right and says so on the card, opening it
// finds its frames, and a roll that a scan of this run writes is left alone.
#include "gui/frame_view/roll_view.h"
#include "gui/history/history_busy.h"
#include "gui/roll/frame_redetection.h"
#include "gui/roll/roll_recovery.h"
#include "gui/scan/run/scan_card.h"
#include "gui/scan/run/scan_library_loss.h"
#include "gui/scan/run/scan_output_failure.h"
#include "headless_ui.h"
#include "history/history_clicks.h"
#include "history/history_library.h"
#include "history/killed_roll.h"
#include "library/location.h"
#include "pipeline/roll/roll_reopen.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_trim.h"
#include "pipeline/scan_file/scan_writer.h"
#include "records/session.h"
#include "roll_window.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <tuple>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using gui::testing::HeadlessUi;
using gui::testing::show_history;

constexpr uint32_t height = gui::testing::killed_height;
constexpr uint32_t frame_px = gui::testing::killed_frame_px;
constexpr uint32_t pitch_px = gui::testing::killed_pitch_px;
constexpr uint32_t first_frame = gui::testing::killed_first_frame;
constexpr uint32_t whole_strips = gui::testing::killed_whole_strips;
using gui::testing::killed_library_roll;
using gui::testing::killed_roll;
using gui::testing::scan_file_final;
const auto film_strip = gui::testing::killed_film_strip;

TEST(HistoryRecovery, AKilledScanIsRecoveredWhenListedAndItsFramesFoundWhenOpened) {
  ostrel::testing::TempHome home("history_recovery_listed");
  const fs::path folder = killed_library_roll(home);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(scan_file_final(folder));

  HeadlessUi ui(gui::testing::scannerless_inputs());
  ASSERT_EQ(ui.state().library_rolls.size(), 1u);
  EXPECT_TRUE(scan_file_final(folder)) << "the listing left the scan unfinished";
  EXPECT_EQ(load_session_json(folder)->scan.frontier_px, whole_strips * 512) << "the record does not follow the file";
  show_history(ui);
  EXPECT_TRUE(ui.widgets().find("Recovered after its scan was cut short: 16 strips, 8,192 columns kept"));
  EXPECT_TRUE(ui.widgets().find("host:darkroom  •  0 frames"));
  const auto& previews = ui.state().roll_previews.by_folder;
  ASSERT_EQ(previews.count(folder), 1u);
  EXPECT_EQ(previews.at(folder).state, RollPreview::State::loaded) << "the card has no preview";

  ASSERT_TRUE(ui.click("2026-12-10  09:00"));
  ui.frame();
  ASSERT_EQ(ui.state().rolls.size(), 1u);
  const RollSession& roll = ui.state().rolls.front();
  EXPECT_EQ(roll.roll_length->load(), whole_strips * 512);
  // The frames are found on a thread; the window is run until they come.
  for (int i = 0; i < 4000 && ui.state().rolls.front().frames.size() < 3; ++i) {
    ui.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto& frames = ui.state().rolls.front().frames;
  ASSERT_EQ(frames.size(), 3u) << "the recovered roll's frames were not found";
  for (size_t k = 0; k < frames.size(); ++k)
    EXPECT_NEAR(frames[k].center_x, float(first_frame + k * pitch_px + frame_px / 2), 64.0f) << k;
  const auto stored = load_session_json(folder);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->frames.size(), 3u) << "the frames found were not saved";
  show_history(ui);
  EXPECT_TRUE(ui.widgets().find("host:darkroom  •  3 frames"));
  library::reset_library_location_cache();
}

// A scan its disk or its library's folder stopped left a note asking the
// photographer to open the roll once the disk works: once the roll was
// recovered, opened and could be written, the note is no longer true and
// goes from its header, its card and its record. A disconnected scanner's
// note stays: it still says why the roll is short.
TEST(HistoryRecovery, AStoppedScansNoteOfItsDiskGoesOnceTheRollOpensAndWorks) {
  const struct {
    const char* name;
    std::string note;
    bool stays;
  } cases[] = {
      {"a failing disk", scan_output_failure_text(Error(os_error_text(EIO))), false},
      {"a full disk", scan_output_failure_text(Error(os_error_text(ENOSPC))), false},
      {"the library's folder lost", library_lost_text("/media/film/library"), false},
      {"a disconnected scanner", std::string(scanner_disconnected_stop_text), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ostrel::testing::TempHome home("history_recovery_stop_note");
    const fs::path folder = killed_library_roll(home);
    if (HasFatalFailure()) return;
    std::optional<SessionJson> record = load_session_json(folder);
    ASSERT_TRUE(record);
    record->scan.stopped = c.note;
    ASSERT_TRUE(write_session_json(folder, *record).ok());

    HeadlessUi ui(gui::testing::scannerless_inputs());
    ASSERT_TRUE(scan_file_final(folder)) << "the listing recovers the roll";
    show_history(ui);
    ASSERT_TRUE(ui.widgets().find(c.note)) << "the card says why the scan stopped";
    ASSERT_TRUE(ui.click("2026-12-10  09:00"));
    ui.settle();
    ASSERT_EQ(ui.state().rolls.size(), 1u) << "the recovered roll opens";
    EXPECT_EQ(ui.widgets().find(c.note).has_value(), c.stays) << "the header's note";
    EXPECT_EQ(ui.widgets().find("Stopped").has_value(), c.stays);
    const std::optional<SessionJson> stored = load_session_json(folder);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->scan.stopped.has_value(), c.stays) << "the record's note";
    show_history(ui);
    EXPECT_EQ(ui.widgets().find(c.note).has_value(), c.stays) << "the card's note";
    library::reset_library_location_cache();
  }
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A roll whose "image.tiff" links to an unfinished scan outside the library:
// the listing shows it and says why it is not opened, a click on it opens
// nothing, and the file outside keeps every byte.
TEST(HistoryRecovery, ARollWhoseScanIsALinkIsListedButNeverRecoveredOrOpened) {
  ostrel::testing::TempHome home("history_recovery_linked");
  library::reset_library_location_cache();
  ASSERT_TRUE(library::library_root().ok());
  const fs::path outside = home.path() / "elsewhere";
  killed_roll(outside);
  const std::string before = bytes_of(outside / "image.tiff");
  const fs::path folder = home.path() / ".ostrel" / "scans" / "20261212-110000-11111111";
  fs::create_directories(folder);
  fs::copy_file(outside / "session.json", folder / "session.json");
  fs::create_symlink(outside / "image.tiff", folder / "image.tiff");

  ostrel::testing::LogCapture log;
  HeadlessUi ui(gui::testing::scannerless_inputs());
  ASSERT_EQ(ui.state().library_rolls.size(), 1u);
  show_history(ui);
  const std::string why = "Not opened: its image.tiff is a link to " + fs::canonical(outside / "image.tiff").string() +
                          ", outside the library, and a roll opens only a scan file of its own. To open this roll, "
                          "put a copy of that file in its folder in place of the link.";
  EXPECT_TRUE(ui.widgets().find(why)) << "the card does not say what the link names and how to open the roll";
  EXPECT_FALSE(ui.widgets().find("Trim…")) << "the linked roll offers a trim";
  ASSERT_TRUE(ui.click("2026-12-12  11:00"));
  ui.frame();
  EXPECT_TRUE(ui.state().rolls.empty()) << "the linked roll was opened";
  EXPECT_EQ(ui.state().messages.text, std::optional<std::string>(why)) << "the click's refusal in other words";
  EXPECT_TRUE(bytes_of(outside / "image.tiff") == before) << "the file outside the library was changed";
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "image.tiff")));
  EXPECT_FALSE(log.matching("is not opened: its image.tiff is a link to " + (outside / "image.tiff").string()).empty());
  EXPECT_TRUE(log.matching("could not be put right").empty());
  EXPECT_TRUE(log.matching("cannot be used").empty());
  library::reset_library_location_cache();
}

// A roll whose "image.tiff" is a second name of an unfinished scan kept
// elsewhere (a backup made with hard links): the listing and a click on the
// roll put nothing right in place, the card says why, and the file under
// its other name keeps its bytes, size and modification time.
TEST(HistoryRecovery, ARollWhoseScanHasAnotherNameIsNeverRecoveredInPlace) {
  ostrel::testing::TempHome home("history_recovery_hard_linked");
  library::reset_library_location_cache();
  ASSERT_TRUE(library::library_root().ok());
  const fs::path outside = home.path() / "snapshot";
  killed_roll(outside);
  const fs::path kept = outside / "image.tiff";
  const std::string before = bytes_of(kept);
  const fs::file_time_type modified = fs::last_write_time(kept);
  const fs::path folder = home.path() / ".ostrel" / "scans" / "20261212-120000-33333333";
  fs::create_directories(folder);
  fs::copy_file(outside / "session.json", folder / "session.json");
  fs::create_hard_link(kept, folder / "image.tiff");

  HeadlessUi ui(gui::testing::scannerless_inputs());
  ASSERT_EQ(ui.state().library_rolls.size(), 1u);
  show_history(ui);
  const std::string why =
      "Not opened: its scan needs putting right, but its image.tiff has another name outside this roll (a backup "
      "made with hard links, say), which putting it right would change too, so it is left as it is. To open this "
      "roll, remove that other name, or copy the roll's folder within the library's scans folder and open the copy, "
      "whose files are its own.";
  EXPECT_TRUE(ui.widgets().find(why)) << "the card does not say why the roll is not put right, nor how to open it";
  ASSERT_TRUE(ui.click("2026-12-12  12:00"));
  ui.frame();
  EXPECT_TRUE(ui.state().rolls.empty()) << "the roll was opened with none of its pictures";
  EXPECT_EQ(ui.state().messages.text, std::optional<std::string>(why));
  EXPECT_TRUE(bytes_of(kept) == before) << "the file under its other name was changed";
  EXPECT_EQ(fs::file_size(kept), before.size());
  EXPECT_TRUE(fs::last_write_time(kept) == modified) << "the file under its other name was touched";
  EXPECT_EQ(fs::hard_link_count(kept), 2u);

  // As the card says: a copy of the roll's folder has a scan of its own,
  // which is put right and opens.
  const fs::path copy = folder.parent_path() / "20261212-121500-33333333";
  fs::copy(folder, copy, fs::copy_options::recursive);
  HeadlessUi again(gui::testing::scannerless_inputs());
  show_history(again);
  ASSERT_TRUE(again.click("2026-12-12  12:15"));
  again.frame();
  ASSERT_EQ(again.state().rolls.size(), 1u) << again.state().messages.text.value_or("");
  EXPECT_EQ(again.state().rolls.front().folder, copy);
  EXPECT_TRUE(bytes_of(kept) == before) << "the file under its other name was changed";
  library::reset_library_location_cache();
}

// A damaged scan file that no scan cut short: what is wrong with it is
// logged once, in the listing, not again when the roll is clicked, and not
// as a scan cut short.
TEST(HistoryRecovery, ADamagedScanFileIsLoggedOnceForWhatIsWrongWithIt) {
  ostrel::testing::TempHome home("history_recovery_damaged");
  library::reset_library_location_cache();
  ASSERT_TRUE(library::library_root().ok());
  const fs::path folder = home.path() / ".ostrel" / "scans" / "20261213-120000-22222222";
  fs::create_directories(folder);
  std::ofstream(folder / "image.tiff", std::ios::binary) << std::string(4096, 'x');

  ostrel::testing::LogCapture log;
  HeadlessUi ui(gui::testing::scannerless_inputs());
  ASSERT_EQ(ui.state().library_rolls.size(), 1u);
  show_history(ui);
  ASSERT_TRUE(ui.click("2026-12-13  12:00"));
  ui.frame();
  EXPECT_TRUE(ui.state().rolls.empty());
  const auto said = log.matching("the scan file of the roll in " + folder.string() + " cannot be used: ");
  EXPECT_EQ(said.size(), 1u) << "the fault was not said once";
  EXPECT_TRUE(log.matching("cut short").empty()) << "a scan never cut short was called cut short";
  library::reset_library_location_cache();
}

// A damaged scan file with a record of frames: its card says it cannot be
// opened, not that it cannot be opened yet, and offers no trim of a file
// that holds nothing to keep.
TEST(HistoryRecovery, ADamagedScanFilesCardNeverPromisesItLater) {
  ostrel::testing::TempHome home("history_recovery_damaged_card");
  library::reset_library_location_cache();
  ASSERT_TRUE(library::library_root().ok());
  const fs::path folder = home.path() / ".ostrel" / "scans" / "20261213-120000-22222222";
  fs::create_directories(folder);
  std::ofstream(folder / "image.tiff", std::ios::binary) << std::string(4096, 'x');
  SessionJson record;
  record.scan.frame_count = 2;
  record.frames = {ostrel::testing::frame_at(800, 1400), ostrel::testing::frame_at(2000, 2600)};
  ASSERT_TRUE(write_session_json(folder, record).ok());

  HeadlessUi ui(gui::testing::scannerless_inputs());
  ASSERT_EQ(ui.state().library_rolls.size(), 1u);
  show_history(ui);
  EXPECT_TRUE(ui.widgets().find("Cannot be opened"));
  EXPECT_FALSE(ui.widgets().find("Cannot be opened yet"));
  EXPECT_FALSE(ui.widgets().find("Trim…")) << "a damaged scan offers a trim";
  library::reset_library_location_cache();
}

// The window says at its start, where its notices appear, which roll it
// put right and how much of it was kept, until the roll's card has shown
// it: a start after that says nothing.
TEST(HistoryRecovery, TheStartSaysOnceWhichRollItRecovered) {
  ostrel::testing::TempHome home("history_recovery_notice");
  killed_library_roll(home);
  if (HasFatalFailure()) return;
  const std::string said = "Recovered 2026-12-10  09:00: its scan was cut short; 16 strips were kept.";
  {
    HeadlessUi ui(gui::testing::scannerless_inputs());
    ui.settle();
    EXPECT_TRUE(ui.widgets().find(said)) << "the start says nothing of the recovered roll";
    show_history(ui);
  }
  HeadlessUi again(gui::testing::scannerless_inputs());
  again.settle();
  EXPECT_FALSE(again.widgets().find(said));
  EXPECT_FALSE(again.state().messages.notice);
}

// An empty roll folder named `name` in the default library of `home`.
fs::path new_library_roll(const ostrel::testing::TempHome& home, const char* name) {
  library::reset_library_location_cache();
  EXPECT_TRUE(library::library_root().ok());
  const fs::path folder = home.path() / ".ostrel" / "scans" / name;
  fs::create_directories(folder);
  return folder;
}

// A finished scan of two frames in the default library of `home`, whose
// smaller level is damaged (its width does not follow from the full-size
// level's); its card is titled "2026-12-14  10:00".
fs::path damaged_level_roll(const ostrel::testing::TempHome& home) {
  const fs::path folder = new_library_roll(home, "20261214-100000-33333333");
  ostrel::testing::write_history_scan(folder / "image.tiff", 16, {{800, 1400}, {6000, 6600}});
  SessionJson record;
  record.scan.frame_count = 2;
  record.scan.frontier_px = 16 * 512;
  record.frames = {ostrel::testing::frame_at(800, 1400), ostrel::testing::frame_at(6000, 6600)};
  EXPECT_TRUE(write_session_json(folder, record).ok());
  // Level 1 says it holds a quarter of what level 0 makes it.
  std::fstream file(folder / "image.tiff", std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(pipeline::image_width_pos(1)));
  const uint64_t damaged = 1024;
  for (int i = 0; i < 8; ++i) file.put(static_cast<char>((damaged >> (8 * i)) & 0xFF));
  EXPECT_TRUE(file.good());
  return folder;
}

constexpr const char* repaired_notice =
    "Repaired 2026-12-14  10:00: one of the smaller levels of its scan file was damaged and has been made again "
    "from the full-size scan, so nothing was lost. If this happens again, check the disk that holds the library.";
constexpr const char* repaired_card =
    "Repaired: one of the smaller levels of its scan file was damaged and has been made again from the full-size "
    "scan; nothing was lost";

// A finished scan whose smaller level is damaged: the start makes it again
// and says so as damage repaired, nowhere that a scan was cut short or
// unfinished.
TEST(HistoryRecovery, AFinishedScanWithADamagedLevelIsToldRepairedNotCutShort) {
  ostrel::testing::TempHome home("history_recovery_damaged_level");
  const fs::path folder = damaged_level_roll(home);
  if (HasFailure()) return;

  ostrel::testing::LogCapture log;
  HeadlessUi ui(gui::testing::scannerless_inputs());
  ui.settle();
  EXPECT_TRUE(ui.widgets().find(repaired_notice)) << "the start names the damage it repaired";
  show_history(ui);
  EXPECT_TRUE(ui.widgets().find(repaired_card));
  for (const auto& w : ui.widgets().widgets())
    EXPECT_EQ(w.label.find("cut short"), std::string::npos) << "a finished scan is called cut short: " << w.label;
  EXPECT_TRUE(log.matching("cut short").empty()) << "the log calls a finished scan cut short";
  EXPECT_TRUE(log.matching("unfinished").empty()) << "the log calls a finished scan unfinished";
  EXPECT_FALSE(log.matching("damaged").empty()) << "the log names the damage";
  EXPECT_TRUE(scan_file_final(folder));
  library::reset_library_location_cache();
}

// What the start and the card say of a recovered roll is what it kept: a
// kill before the first strip was whole kept no picture, the roll is not
// announced as recovered, and its card waits for no picture.
TEST(HistoryRecovery, TheStartAndTheCardSayWhatTheRecoveryKept) {
  const struct {
    uint32_t whole_strips;
    const char* said;
    const char* card;
  } cases[] = {
      {16, "Recovered 2026-12-10  09:00: its scan was cut short; 16 strips were kept.",
       "Recovered after its scan was cut short: 16 strips, 8,192 columns kept"},
      {0,
       "2026-12-10  09:00: its scan was cut short before its first strip was written, so it holds no picture; scan "
       "the film again, and delete this roll in the Scan History.",
       "Its scan was cut short before its first strip was written: it holds no picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.whole_strips);
    ostrel::testing::TempHome home(fmt::format("history_recovery_kept_{}", c.whole_strips));
    killed_library_roll(home, c.whole_strips);
    if (HasFatalFailure()) return;
    HeadlessUi ui(gui::testing::scannerless_inputs());
    ui.settle();
    EXPECT_TRUE(ui.widgets().find(c.said)) << (ui.state().messages.notice ? ui.state().messages.notice->text : "");
    show_history(ui);
    EXPECT_TRUE(ui.widgets().find(c.card));
    EXPECT_FALSE(ui.widgets().find("Loading…")) << "the card waits for a picture";
    for (const ui::RecordedWidget& w : ui.widgets().widgets())
      EXPECT_EQ(w.label.find(" 0 strips"), std::string::npos) << w.label;
    library::reset_library_location_cache();
  }
}

// A start killed once it had recovered the roll, before any card showed
// it: the next start still says what the recovery did, on its card, until
// the card has shown it once; a finished scan whose levels it made again
// is told repaired, not cut short.
TEST(HistoryRecovery, AStartKilledAfterTheRecoveryStillHasTheCardSayIt) {
  const struct {
    const char* name;
    std::function<fs::path(const ostrel::testing::TempHome&)> roll;
    const char* said;
    const char* card;
    bool cut_short;
  } cases[] = {
      {"a scan cut short", [](const ostrel::testing::TempHome& home) { return killed_library_roll(home); },
       "Recovered 2026-12-10  09:00: its scan was cut short; 16 strips were kept.",
       "Recovered after its scan was cut short: 16 strips, 8,192 columns kept", true},
      {"a finished scan with a damaged level", damaged_level_roll, repaired_notice, repaired_card, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ostrel::testing::TempHome home(fmt::format("history_recovery_killed_start_{}", &c - cases));
    const fs::path folder = c.roll(home);
    if (HasFailure()) return;
    std::optional<SessionJson> record = load_session_json(folder);
    ASSERT_TRUE(recover_killed_roll({}, folder, record ? &*record : nullptr));  // the start that was killed
    ASSERT_TRUE(scan_file_final(folder));

    {
      HeadlessUi ui(gui::testing::scannerless_inputs());
      ui.settle();
      EXPECT_TRUE(ui.widgets().find(c.said)) << (ui.state().messages.notice ? ui.state().messages.notice->text : "");
      show_history(ui);
      EXPECT_TRUE(ui.widgets().find(c.card)) << "the recovery was forgotten";
      for (const ui::RecordedWidget& w : ui.widgets().widgets())
        if (!c.cut_short)
          EXPECT_EQ(w.label.find("cut short"), std::string::npos) << "a finished scan is called cut short: " << w.label;
    }
    HeadlessUi again(gui::testing::scannerless_inputs());
    again.settle();
    EXPECT_FALSE(again.widgets().find(c.said)) << "once shown, the start says it no more";
    show_history(again);
    EXPECT_FALSE(again.widgets().find(c.card)) << "once shown, the card says it no more";
    library::reset_library_location_cache();
  }
}

// A scan stopped at the end of its film, killed while it finished: its
// record holds the cut, its file every strip. The reopening makes the cut
// the finishing would have made, to the tile that holds the record's end.
TEST(HistoryRecovery, AKillWhileAStopFinishedStillCutsTheRoll) {
  ostrel::testing::TempHome home("history_recovery_kill_while_finishing");
  const fs::path folder = killed_library_roll(home);
  if (HasFatalFailure()) return;
  constexpr uint32_t cut = 10 * 512 + 100;
  SessionJson record = *load_session_json(folder);
  record.scan.frontier_px = cut;
  record.scan.trimmed = true;
  ASSERT_TRUE(write_session_json(folder, record).ok());

  HeadlessUi ui(gui::testing::scannerless_inputs());
  ASSERT_TRUE(scan_file_final(folder));
  auto file = pipeline::open_scan_file(folder / "image.tiff");
  ASSERT_TRUE(file.ok()) << file.error().message;
  const uint32_t width = written_length(*file->layout);
  EXPECT_GE(width, cut) << "the cut took columns the stop kept";
  EXPECT_LE(width, 11u * 512) << "the columns past the stop's cut are still on disk";
  EXPECT_EQ(load_session_json(folder)->scan.frontier_px, cut);
}

// The disk still full at the next start: the recovery cannot write, so the
// roll's card says why it cannot be opened; once there is room, the start
// after puts it right as any cut-short scan and says so.
TEST(HistoryRecovery, ARollTheFullDiskKeepsCutShortSaysWhyUntilThereIsRoom) {
  ostrel::testing::TempHome home("history_recovery_full_disk");
  const fs::path folder = killed_library_roll(home);
  if (HasFatalFailure()) return;
  {
    // No file may grow past the scan file's present size: a full disk for
    // the recovery, which appends the reduced levels.
    ostrel::testing::FileSizeLimit full(static_cast<rlim_t>(fs::file_size(folder / "image.tiff")));
    HeadlessUi ui(gui::testing::scannerless_inputs());
    full.end();
    show_history(ui);
    EXPECT_TRUE(
        ui.widgets().find("This roll cannot be opened yet: its scan was cut short, and the disk that holds the library "
                          "has no room to put "
                          "it right. Free some space, then start Ostrel again."));
    EXPECT_TRUE(ui.widgets().find("Cannot be opened yet")) << "the picture's place does not say it can be later";
    EXPECT_FALSE(scan_file_final(folder));
  }
  HeadlessUi roomy(gui::testing::scannerless_inputs());
  EXPECT_TRUE(scan_file_final(folder));
  show_history(roomy);
  EXPECT_TRUE(roomy.widgets().find("Recovered after its scan was cut short: 16 strips, 8,192 columns kept"));
  EXPECT_FALSE(roomy.state().library_rolls.front().unrecovered);
}

// Where a scan stopped at the end of its film ends, and the frames it has
// once they are found: its record's width, whether it says it was cut,
// its file's width and the frames' places.
struct RollEnd {
  uint32_t frontier_px = 0;
  bool trimmed = false;
  uint32_t file_width = 0;
  std::vector<std::tuple<uint32_t, float, uint32_t, uint32_t>> frames;  // number, centre, start, end
};

// The roll in `folder` as the window opens it, its frames found the way the
// end of a scan finds them when `detect` (a recovered roll finds its own).
RollEnd roll_end_of(const fs::path& folder, bool detect) {
  RollEnd end;
  HeadlessUi ui(gui::testing::scannerless_inputs());
  const std::optional<SessionJson> record = load_session_json(folder);
  EXPECT_TRUE(record);
  if (!record) return end;
  end.frontier_px = record->scan.frontier_px;
  end.trimmed = record->scan.trimmed;
  EXPECT_FALSE(record->scan.end_of_film_cut_px) << folder << ": a cut is still left to make";
  auto file = pipeline::open_scan_file(folder / "image.tiff");
  EXPECT_TRUE(file.ok() && file->loaded_levels > 0) << folder << ": the scan file is not final";
  if (file.ok()) end.file_width = written_length(*file->layout);
  show_history(ui);
  EXPECT_TRUE(ui.click("2026-12-10  09:00"));
  ui.frame();
  EXPECT_EQ(ui.state().rolls.size(), 1u);
  if (ui.state().rolls.empty()) return end;
  if (detect) {
    RollSession& roll = ui.state().rolls.front();
    roll.redetect_keep_fixed = true;
    start_frame_redetection(roll, RepaintHandle(), true);
  }
  EXPECT_TRUE(ui.frames_until([&] {
    const RollSession& roll = ui.state().rolls.front();
    return !roll.frames.empty() && !roll.detection_job && !roll.frame_detection_running->load();
  }));
  for (const pipeline::FrameSpan& f : ui.state().rolls.front().frames)
    end.frames.emplace_back(f.number, f.center_x, f.x_start, f.x_end);
  return end;
}

// A scan stopped by its end-of-film countdown ends alike whether it ran on
// to its end, was killed while it finished, or was killed while the
// question was still up (the countdown would have run out): the same
// record, the same cut of its file to the tile and the same frames.
TEST(HistoryRecovery, AKillAtTheEndOfFilmQuestionOrItsFinishingEndsTheRollAsTheStopWould) {
  constexpr uint32_t cut = 12 * 512;  // a stop's cut lies on a tile's edge
  enum class Ending { uninterrupted, killed_finishing, killed_at_question };
  const auto make = [&](const ostrel::testing::TempHome& home, Ending ending) {
    const fs::path folder = killed_library_roll(home);
    SessionJson record = *load_session_json(folder);
    if (ending == Ending::uninterrupted) {
      const fs::path path = folder / "image.tiff";
      fs::remove(path);
      auto state = pipeline::open_scan_writer_state(path, pipeline::create_scan_file(path, height).value(), {}).value();
      for (uint32_t i = 0; i < whole_strips; ++i) EXPECT_TRUE(pipeline::write_strip_tiles(state, film_strip(i)).ok());
      EXPECT_TRUE(pipeline::finish_scan_file(state).ok());
      EXPECT_TRUE(pipeline::end_scan_file_at(path, cut).ok());
    }
    if (ending == Ending::killed_at_question) {
      record.scan.end_of_film_cut_px = cut;
    } else {
      record.scan.frontier_px = cut;
      record.scan.trimmed = true;
    }
    EXPECT_TRUE(write_session_json(folder, record).ok());
    return folder;
  };
  std::optional<RollEnd> reference;
  for (const auto& [ending, name] : {std::pair{Ending::uninterrupted, "uninterrupted"},
                                     std::pair{Ending::killed_finishing, "killed while it finished"},
                                     std::pair{Ending::killed_at_question, "killed at the question"}}) {
    ostrel::testing::TempHome home(std::string("history_recovery_end_") + std::to_string(static_cast<int>(ending)));
    const fs::path folder = make(home, ending);
    if (HasFatalFailure()) return;
    const RollEnd end = roll_end_of(folder, ending == Ending::uninterrupted);
    EXPECT_EQ(end.frontier_px, cut) << name;
    EXPECT_TRUE(end.trimmed) << name;
    EXPECT_GE(end.file_width, cut) << name << ": the cut took columns the stop kept";
    EXPECT_LT(end.file_width, cut + pipeline::TILE_SIZE) << name << ": columns past the stop are still on disk";
    ASSERT_GE(end.frames.size(), 2u) << name;
    // The frames lie within the kept roll, each clear of the one before it,
    // the last one cut short by the stop included.
    uint32_t previous_end = 0;
    for (const auto& [number, centre, start, stop] : end.frames) {
      EXPECT_GE(start, previous_end) << name << ": frame " << number << " reaches into the one before it";
      previous_end = stop;
    }
    EXPECT_LE(previous_end, cut) << name << ": the last frame reaches past the roll's end";
    if (!reference) {
      reference = end;
      continue;
    }
    EXPECT_EQ(end.file_width, reference->file_width) << name;
    EXPECT_EQ(end.frames, reference->frames) << name << ": the frames differ from the scan's own end";
    library::reset_library_location_cache();
  }
  library::reset_library_location_cache();
}

// A folder that a scan of this run still writes is never recovered under
// it; once that scan is complete, the same folder is.
TEST(HistoryRecovery, ARollThisRunScansIsLeftAlone) {
  ostrel::testing::TempHome home("history_recovery_scanning");
  library::reset_library_location_cache();
  ASSERT_TRUE(library::library_root().ok());
  HeadlessUi ui(gui::testing::scannerless_inputs());
  const fs::path folder = home.path() / ".ostrel" / "scans" / "20261211-100000-5ca22ed0";
  killed_roll(folder);
  ScanSlot slot;
  slot.roll_folder = folder / "";  // as typed, with a trailing separator
  ui.state().running.scans.push_back(std::move(slot));
  SessionJson record = load_session_json(folder).value();
  EXPECT_FALSE(recover_killed_roll(scanning_folders(ui.state().running.scans), folder, &record));
  EXPECT_FALSE(scan_file_final(folder));
  EXPECT_EQ(load_session_json(folder)->scan.frontier_px, (whole_strips + 3) * 512);

  ui.state().running.scans.back().finished_at = std::chrono::steady_clock::now();
  const auto reach = recover_killed_roll(scanning_folders(ui.state().running.scans), folder, &record);
  ASSERT_TRUE(reach);
  EXPECT_EQ(*reach, (library::RecoveredReach{whole_strips, whole_strips * 512, true, true}));
  EXPECT_TRUE(scan_file_final(folder));
  ui.state().running.scans.clear();
  library::reset_library_location_cache();
}

// A trim killed after its rename, before the record said "compacted": the
// record follows the trimmed file, so the card neither offers the trim again
// nor counts the roll as untrimmed.
TEST(HistoryRecovery, ARecordFollowsTheTrimmedFileItsTrimLeft) {
  ostrel::testing::HistoryLibrary lib("history_recovery_trimmed");
  pipeline::TrimProgress progress{0};
  ASSERT_TRUE(pipeline::trim_scan_file(lib.full / "image.tiff", {{800, 1400}, {6000, 6600}}, progress, [] {}).ok());
  ASSERT_FALSE(load_session_json(lib.full)->scan.compacted);
  HeadlessUi ui(gui::testing::scannerless_inputs());
  EXPECT_TRUE(load_session_json(lib.full)->scan.compacted) << "the record still says the scan is whole";
  EXPECT_FALSE(load_session_json(lib.bare)) << "a roll without a record got one";
  show_history(ui);
  EXPECT_TRUE(ui.widgets().find("0A1B2C3D  •  2 frames  •  trimmed"));
  EXPECT_FALSE(ui.widgets().find("Trim…")) << "the trimmed roll still offers a trim";
}

// A scan that stopped where its film ran out was cut back to its last
// frame's columns; that is no trim: after the next start the card still
// offers "Trim…" and the roll may be detected again.
TEST(HistoryRecovery, AScanCutBackAtItsEndIsNotTakenForATrimmedOne) {
  ostrel::testing::HistoryLibrary lib("history_recovery_end_cut");
  auto cut = pipeline::end_scan_file_at(lib.full / "image.tiff", 4096);
  ASSERT_TRUE(cut.ok()) << cut.error().message;
  ASSERT_TRUE(cut->has_value()) << "the cut dropped no tile";
  HeadlessUi ui(gui::testing::scannerless_inputs());
  EXPECT_FALSE(load_session_json(lib.full)->scan.compacted) << "the cut scan's record now says it was trimmed";
  show_history(ui);
  EXPECT_TRUE(ui.widgets().find("0A1B2C3D  •  2 frames"));
  EXPECT_TRUE(ui.widgets().find("Trim…")) << "the cut scan no longer offers a trim";
}

}  // namespace
}  // namespace ostrel::gui
