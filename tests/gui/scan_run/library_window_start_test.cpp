// A scan whose start comes while the library window is up (an automatic
// film-base search that ends meanwhile) waits for the window to close and
// then scans into the library as it is then: a move carries the library
// away, and the scan must not write into the folder being moved.
#include "gui/app/state_parts.h"
#include "gui/library/folder_choice.h"
#include "gui/scan/run/scan_actions.h"
#include "library/location.h"
#include "scan_run_harness.h"
#include "scripted_tasks.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessUi;

class LibraryWindowStart : public testing::ScanRunFixture {};

size_t entries_in(const fs::path& p) {
  if (!fs::exists(p)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(p), fs::directory_iterator()));
}

pipeline::AutoBaseFound colour_negative_base() {
  pipeline::AutoBaseFound found;
  found.read_as = pipeline::BaseKind::colour_negative;
  found.exposure.pulses = testing::negative_pulses;
  found.density = {0.30f, 0.62f, 0.85f};
  found.from_edge_mm = 8.0f;
  return found;
}

const LibraryDialog::Message* message_of(const AppState& s) {
  return s.library_windows.dialog ? std::get_if<LibraryDialog::Message>(&s.library_windows.dialog->state) : nullptr;
}

TEST_F(LibraryWindowStart, ASearchThatEndsDuringAMoveStartsItsScanOnlyInTheMovedLibrary) {
  HeadlessUi ui;
  AppState& s = ui.state();
  testing::ScriptedTasks script;
  script.install(s);
  list_scanner(ui);
  // Start Scanning with an automatic film finds the film base first.
  s.scan_pane.film_choice = FilmChoice{FilmChoice::auto_code};
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_TRUE(frames_until(
      ui, [&] { return !script.searches.empty(); }, std::chrono::seconds(30)))
      << s.messages.status.value_or("");
  ASSERT_EQ(script.searches.size(), 1u);

  // Meanwhile the library window asks whether to move the library.
  const fs::path target = home_.path() / "External" / "Ostrel";
  fs::create_directories(target);
  check_library_folder_choice(s.library_windows.dialog, library_work(s), target, "");
  ASSERT_TRUE(s.library_windows.dialog);
  ASSERT_TRUE(std::holds_alternative<LibraryDialog::Confirm>(s.library_windows.dialog->state));

  // The search ends while the window is up: its scan does not start.
  ASSERT_TRUE(script.searches[0].run.events.send(pipeline::AutoBaseOutcome(colour_negative_base())));
  ASSERT_TRUE(frames_until(
      ui, [&] { return s.scanner_tasks.autobase_jobs.empty(); }, std::chrono::seconds(30)));
  for (int i = 0; i < 5; ++i) ui.frame();
  EXPECT_TRUE(s.running.scans.empty()) << "no scan while the library window is up";
  EXPECT_EQ(entries_in(scans()), 0u);
  EXPECT_EQ(s.messages.status.value_or(""), scan_waits_for_library_text) << "the start is kept, and says so";

  ASSERT_TRUE(ui.click("Move the library"));
  ASSERT_TRUE(frames_until(ui, [&] { return message_of(s) != nullptr; }, std::chrono::seconds(60)));
  ASSERT_FALSE(message_of(s)->error) << message_of(s)->text;
  EXPECT_TRUE(s.running.scans.empty()) << "nor while the move's outcome is shown";
  EXPECT_FALSE(fs::exists(scans())) << "the old library's scans were moved away";

  // The window closes: the kept start scans into the library's new place.
  ASSERT_TRUE(ui.click("OK"));
  ASSERT_FALSE(s.library_windows.dialog);
  ASSERT_EQ(s.running.scans.size(), 1u) << s.messages.status.value_or("");
  EXPECT_FALSE(s.messages.status) << *s.messages.status;
  EXPECT_EQ(s.running.scans[0].roll_folder.parent_path(), target / "scans");
  EXPECT_TRUE(fs::is_regular_file(s.running.scans[0].roll_folder / "session.json"));
  EXPECT_FALSE(fs::exists(scans())) << "nothing written where the library was";
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].frontier->load() > 0; }));
  s.queued_actions.push_back({RollActionKind::stop_scan, s.running.scans[0].key});
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }));
  EXPECT_EQ(entries_in(target / "scans"), 1u);
}

}  // namespace
}  // namespace ostrel::gui
