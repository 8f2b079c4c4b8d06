// The library Import / Export dialog: its texts, and whole exports and
// imports with real archives, driven frame by frame without a window.
#include "base/file_io.h"
#include "base/replace_file.h"
#include "gui/app/library_transfer_step.h"
#include "gui/app/state_parts.h"
#include "gui/library/transfer_choices.h"
#include "gui/library/transfer_dialog.h"
#include "gui/library/transfer_dialog_view.h"
#include "gui/platform/native_dialog.h"
#include "gui/widgets/format.h"
#include "gui/widgets/typed_folder.h"
#include "headless_ui.h"
#include "library/location.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessUi;

// Checks library export and import at three levels: the text and choice functions called directly,
// the dialog's step drawn alone over real archives, and the whole window. The dialog tests share
// one rhythm: open the dialog, wait for the list that a thread reads, choose, press the button,
// wait for the result. Choosers are answered from a queue filled before the press. Archives and
// libraries are real files in a temporary home, so the tests compare what the dialog says with
// what is on disk.
void write_transfer_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(replace_file_contents(path, bytes).ok()) << path;
}

// Fixture library F: two rolls, a film list and a profile list.
void write_library_f(const fs::path& library) {
  write_transfer_file(library / "scans" / "20261201-101500-ab12" / "image.tiff", std::string(3000, 'a'));
  write_transfer_file(library / "scans" / "20261201-101500-ab12" / "session.json", R"({"scan": {"name": "Harbour"}})");
  // This roll has an image and no session.json, and it still counts as a roll: the tests below
  // find two in the list.
  write_transfer_file(library / "scans" / "20261203-091000-cd34" / "image.tiff", std::string(5000, 'b'));
  write_transfer_file(library / "film_db.json", R"({"entries": []})");
}

// Names come in the archive's own order, which lets a test check what stands first. An archive
// that cannot be opened gives an empty list, so callers assert that it is not empty before they
// look inside.
std::vector<std::string> zip_names(const fs::path& path) {
  std::vector<std::string> names;
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (za == nullptr) return names;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  // The name returned by libzip belongs to the archive and goes with zip_close, so each one is
  // copied into a string here.
  for (zip_int64_t i = 0; i < n; ++i) names.emplace_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
  zip_close(za);
  return names;
}

void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  // ZIP_EXCL makes zip_open fail on a file that already exists, so any earlier one is removed
  // first.
  fs::remove(path);
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, bytes] : entries) {
    // The final 0 tells libzip not to free the buffer, and it does not copy the bytes either. They
    // are read only in zip_close, so entries has to stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  ASSERT_EQ(zip_close(za), 0);
}

// A home whose library the dialog works on, with the dialog's step drawn
// each frame and the choosers answered from a queue.
class TransferDialogTest : public ::testing::Test {
 protected:
  TransferDialogTest()
      : home_("library_transfer_" + ostrel::testing::current_test_name()),
        library_(home_.path() / ".ostrel"),
        ui_(StartupInputs{}, [](AppState& s) { run_library_transfer_step(s); }) {
    library::reset_library_location_cache();
    // Answers are handed out in the order they were queued. With the queue empty the chooser
    // behaves as if it had been closed without a choice.
    native_dialog::set_test_answer([this](const native_dialog::DialogRequest&) {
      std::optional<fs::path> next;
      if (!answers_.empty()) {
        next = answers_.front();
        answers_.erase(answers_.begin());
      }
      return next;
    });
  }
  // The chooser's answer captures this fixture, so it must be taken out before the members it
  // reads are destroyed.
  ~TransferDialogTest() override {
    native_dialog::set_test_answer({});
    library::reset_library_location_cache();
  }

  AppState& state() { return ui_.state(); }
  // Valid only while the dialog is open. OK on a finished import and the Close button both empty
  // the optional behind it, so tests look at transfer itself after those.
  LibraryTransferDialog& dialog() { return *state().library_windows.transfer; }

  // Frames until `done` holds (the jobs and transfers run on threads).
  // Draws frames until `done`, as the window would while a job runs. The
  // bound is wide on purpose: on a loaded machine an import of a few files
  // can take far longer than the frames a quiet one needs.
  bool frames_until(const std::function<bool()>& done) { return ui_.frames_until(done, std::chrono::seconds(150)); }
  bool export_list_loaded() {
    return frames_until([&] { return dialog().export_list.inventory() != nullptr; });
  }
  // Settled means that a source is set and its job has ended, not that a list came out of it: an
  // archive that is refused settles too. Callers that need the inventory check for it separately.
  bool import_list_settled() {
    return frames_until([&] { return !dialog().import_list.job.running() && dialog().import_list.source; });
  }
  // Waits for both halves: the running transfer has been taken away and its result is there to be
  // shown.
  bool result_shown() {
    return frames_until([&] { return !dialog().transfer && dialog().result; });
  }
  // Looks at the last drawn frame only, so a change of state needs a frame before its text can be
  // found.
  bool shown(std::string_view text) const { return ui_.widgets().find(text).has_value(); }

  // Ticks everything the list offers, as "Scans" and each row would.
  static void choose_everything(TransferListJob& list) {
    // Needs a list that has been loaded, since the inventory is null until then.
    const LibraryInventory& inventory = *list.inventory();
    for (const auto& r : inventory.rolls) list.choice.rolls.insert(r.name);
    // choice_switches hands out pointers into the choice itself, so writing through them ticks the
    // categories that are not rolls.
    for (bool* s : choice_switches(list.choice)) *s = true;
  }

  // The order of the members matters. library_ is built from home_, and ui_ comes last so that it
  // is destroyed first, while the home and the queue of answers still exist.
  ostrel::testing::TempHome home_;
  fs::path library_;
  std::vector<fs::path> answers_;
  HeadlessUi ui_;
};

TEST(LibraryTransferTexts, CategoryCounts) {
  // The rows are taken by their place in the table: 2 is the profiles and 3 the settings. A new
  // category put in before them would shift both.
  const TransferCategoryRow& profiles = transfer_category_rows()[2];
  const TransferCategoryRow& settings = transfer_category_rows()[3];
  struct Case {
    const TransferCategoryRow* row;
    CategoryTally tally;
    bool is_import;
    std::vector<std::string> parts;
  };
  // In each tally the first number is the count, the second how many of them are new and the last
  // the bytes. Settings never show a count, and an export ignores what is new. The last two cases
  // differ in one byte: 999,999 shows no size, 1,000,000 does.
  const std::vector<Case> cases = {
      {&profiles, {3, 1, 1, 100}, true, {"1 of 3 profiles new"}},
      {&profiles, {3, 3, 1, 100}, true, {"3 profiles, all new"}},
      {&profiles, {1, 1, 1, 100}, true, {"1 profile, new"}},
      {&profiles, {3, 0, 1, 100}, true, {"3 profiles, already here"}},
      {&profiles, {3, 3, 1, 100}, false, {"3 profiles"}},
      {&settings, {2, 1, 2, 100}, true, {"new"}},
      {&settings, {2, 0, 2, 100}, true, {"already here"}},
      {&settings, {2, 2, 2, 100}, false, {}},
      {&profiles, {3, 3, 1, 999'999}, false, {"3 profiles"}},
      {&profiles, {3, 3, 1, 1'000'000}, false, {"3 profiles", format_byte_size(1'000'000)}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(category_count_parts(*c.row, c.tally, c.is_import), c.parts) << c.tally.count << "/" << c.tally.count_new;
}

TEST(LibraryTransferTexts, ScanListHeightAndLabels) {
  // The flag takes height away from the list, but not a fixed amount: at 700 the bound drops from
  // 230 to 80, at 1200 only from 238 to 208.
  EXPECT_EQ(scan_list_max_height(700.0f, false), 230.0f);
  EXPECT_EQ(scan_list_max_height(700.0f, true), 80.0f);
  EXPECT_EQ(scan_list_max_height(500.0f, true), 66.0f);
  EXPECT_EQ(scan_list_max_height(1200.0f, false), 238.0f);
  EXPECT_EQ(scan_list_max_height(1200.0f, true), 208.0f);

  const std::string title48(48, 't');
  // A title may have 48 characters. With 49 the last one gives way to the ellipsis, with exactly
  // 48 nothing is cut, and an empty title drops the dash as well.
  EXPECT_EQ(scan_row_label("20261201-101500-ab12", title48 + "u"), "2026-12-01  10:15 - " + title48 + "…");
  EXPECT_EQ(scan_row_label("20261201-101500-ab12", title48), "2026-12-01  10:15 - " + title48);
  EXPECT_EQ(scan_row_label("20261201-101500-ab12", ""), "2026-12-01  10:15");
  // Characters, not bytes: 49 two-byte letters keep 48 whole ones.
  std::string accents;
  for (int i = 0; i < 49; ++i) accents += "é";
  // substr counts bytes, so 96 of them are the 48 two-byte letters that are kept. The name "roll"
  // has no date in it and is shown as it is.
  EXPECT_EQ(scan_row_label("roll", accents), "roll - " + accents.substr(0, 96) + "…");
}

// Choosing every roll of an archive of 20,000: the choice is pruned in every
// frame, so each chosen name is looked up in the sorted inventory rather
// than searched for; what stays is exactly what may be ticked.
TEST(LibraryTransferChoices, PruningAChoiceOfTwentyThousandRolls) {
  LibraryInventory inventory;
  library::TransferChoice choice;
  for (int i = 0; i < 20'000; ++i) {
    library::TransferRoll roll;
    // The number is padded to eight digits so that counting order is also byte order. The lookup
    // relies on a sorted inventory; without the padding "202610" would sort before "20262".
    roll.name = fmt::format("2026{:08d}", i);
    // Marks rolls 7, 1007, 2007 and so on up to 19007. That is 20 of the 20,000, which gives the
    // 19,980 expected below.
    roll.already_here = i % 1000 == 7;
    choice.rolls.insert(roll.name);
    inventory.rolls.push_back(std::move(roll));
  }
  // Names no longer offered: before the first, between two and after the last.
  choice.rolls.insert("1999");
  choice.rolls.insert("202600000001x");
  choice.rolls.insert("2027");
  struct Case {
    bool is_import;
    bool replace;
    size_t kept;
  };
  // An export keeps rolls whether or not they are already here, and so does an import that
  // replaces. Only an import without Replace drops the 20 marked ones. The three unknown names go
  // in all cases.
  for (const Case c : {Case{false, false, 20'000}, Case{true, true, 20'000}, Case{true, false, 19'980}}) {
    // Pruning changes the choice in place, so each case starts from its own copy.
    library::TransferChoice pruned = choice;
    prune_transfer_choice(pruned, inventory, c.is_import, c.replace);
    EXPECT_EQ(pruned.rolls.size(), c.kept) << c.is_import << c.replace;
    EXPECT_EQ(pruned.rolls.contains("202600000007"), !c.is_import || c.replace);
    EXPECT_TRUE(pruned.rolls.contains("202600019999"));
    EXPECT_FALSE(pruned.rolls.contains("1999") || pruned.rolls.contains("202600000001x") ||
                 pruned.rolls.contains("2027"));
  }
}

// An inventory of `count` rolls in byte order of their names, as an
// archive's is read; every thousandth one already in the library.
LibraryInventory inventory_of(int count) {
  LibraryInventory inventory;
  for (int i = 0; i < count; ++i) {
    library::TransferRoll roll;
    roll.name = fmt::format("2026{:08d}", i);
    roll.already_here = i % 1000 == 7;
    roll.bytes = 1'000'000;
    inventory.rolls.push_back(std::move(roll));
  }
  return inventory;
}

// The pruning runs in every frame of the dialog: each of 20,000 chosen
// names is found in at most about log2(20,000) comparisons of names, where
// searching the list for each would take some 200 million.
TEST(LibraryTransferChoices, PruningTwentyThousandChosenNamesCostsAFewComparisonsEach) {
  const LibraryInventory inventory = inventory_of(20'000);
  library::TransferChoice choice;
  for (const library::TransferRoll& r : inventory.rolls) choice.rolls.insert(r.name);
  uint64_t comparisons = 0;
  // With import and replace both on, nothing is dropped, so each of the 20,000 names has to be
  // found. The last argument collects the number of comparisons; the dialog-independent test above
  // leaves it out.
  prune_transfer_choice(choice, inventory, true, true, &comparisons);
  EXPECT_EQ(choice.rolls.size(), 20'000u);
  // 2^15 > 20,000: fifteen halvings find any name.
  EXPECT_LE(comparisons, 20'000u * 15u);
  EXPECT_GT(comparisons, 0u) << "the names were compared through the counted comparison";
}

// Select all in the import form over 20,000 rolls: every selectable roll
// is chosen, and each frame lays out only the rows in sight of the list,
// not one checkbox per roll.
TEST(LibraryTransferChoices, SelectingTwentyThousandRollsLaysOutOnlyTheRowsInSight) {
  const LibraryInventory inventory = inventory_of(20'000);
  library::TransferChoice choice;
  // Draws the choice list alone, as an import without Replace. inventory and choice are captured
  // by reference, so the test reads the ticks straight from its own variable.
  HeadlessUi ui({}, [&](AppState&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // Position and size are set in every frame, so the number of rows in sight does not depend on
    // a size that ImGui worked out or remembered.
    ImGui::SetNextWindowSize(ImVec2(900, 1000));
    ImGui::Begin("import", nullptr, ImGuiWindowFlags_NoTitleBar);
    draw_library_transfer_choices(inventory, choice, true, false, 1000.0f);
    ImGui::End();
  });
  ASSERT_TRUE(ui.click("Select all"));
  ui.settle();
  EXPECT_EQ(choice.rolls.size(), 19'980u) << "the 20 already here stay unticked without Replace";
  // Every roll's name starts with 2026, and so does the label made from it. The prefix therefore
  // picks out the list's rows from the other widgets of the frame.
  const auto rows = std::count_if(ui.widgets().widgets().begin(), ui.widgets().widgets().end(),
                                  [](const ui::RecordedWidget& w) { return w.label.starts_with("2026"); });
  EXPECT_GT(rows, 0) << "the first rows are drawn";
  EXPECT_LT(rows, 200) << "rows out of sight are not laid out";
}

TEST(LibraryTransferTexts, ArchiveNames) {
  ostrel::testing::TempHome home("library_transfer_names");
  fs::create_directories(home.path());
  EXPECT_EQ(suggested_archive_name(2026, 12, 16), "ostrel-library-20261216.zip");
  // Only a name without an extension gets .zip added; backup.tar below keeps the one it has.
  EXPECT_EQ(export_archive_path(home.path() / "backup").value(), home.path() / "backup.zip");
  EXPECT_EQ(export_archive_path(home.path() / "backup.tar").value(), home.path() / "backup.tar");
  write_transfer_file(home.path() / "taken.zip", "earlier");
  // The file on disk is taken.zip, not the "taken" that is asked for. The check is made on the
  // finished name, after .zip has been added.
  const auto taken = export_archive_path(home.path() / "taken");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), (home.path() / "taken.zip").string() + " already exists. Choose another name.");
}

TEST(LibraryTransferTexts, ResultsAndTheirLogLines) {
  // transfer_result writes the log line itself, so the capture has to be in place before the first
  // call.
  ostrel::testing::LogCapture log;
  library::TransferSummary summary;
  summary.rolls.added = 2;
  summary.profiles.replaced = 1;
  summary.profiles.already_here = 3;
  summary.bytes = 2048;
  const TransferResult done = transfer_result(false, summary, fs::path("/tmp/x/backup.zip"));
  EXPECT_EQ(done.title, "Export complete");
  // Categories with nothing to report leave no line, and within a line the zero counts are left
  // out: the profiles show replaced and already here but no added. The size and the path come
  // last, and only for an export.
  EXPECT_EQ(done.lines, (std::vector<std::string>{"Scans: 2 added", "Processing profiles: 1 replaced, 3 already here",
                                                  format_byte_size(2048) + " written to /tmp/x/backup.zip"}));
  EXPECT_EQ(done.archive, fs::path("/tmp/x/backup.zip"));

  const TransferResult nothing = transfer_result(true, library::TransferSummary{}, std::nullopt);
  EXPECT_EQ(nothing.title, "Import complete");
  EXPECT_EQ(nothing.lines, std::vector<std::string>{"Nothing new: everything chosen was already here."});
  EXPECT_FALSE(nothing.archive);

  // The path is passed in here too, but the result drops it: only a successful export has an
  // archive to show in its folder.
  const TransferResult cancelled = transfer_result(false, fail(library::cancelled_error()), fs::path("/a.zip"));
  EXPECT_EQ(cancelled.title, "Export cancelled");
  EXPECT_EQ(cancelled.lines, std::vector<std::string>{"No file was written."});
  EXPECT_FALSE(cancelled.archive);

  // An error's cause is joined on with a colon, so the dialog's line and the log line read the
  // same.
  const TransferResult failed = transfer_result(true, fail(Error("cannot write x", Error("disk full"))), std::nullopt);
  EXPECT_EQ(failed.title, "Import failed");
  EXPECT_EQ(failed.lines, std::vector<std::string>{"cannot write x: disk full"});

  std::vector<std::string> lines;
  // Only this target's lines are kept, so that logging from elsewhere cannot upset the comparison.
  for (const auto& l : log.lines())
    if (l.target == "ostrel::library_modal") lines.push_back(fmt::format("{} {}", log::level_name(l.level), l.message));
  // The log joins the category lines with semicolons and leaves out the line with the size and
  // path. A cancelled transfer is logged as information and a failed one as a warning.
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "INFO [library] export finished: Scans: 2 added; Processing profiles: 1 replaced, 3 already here",
                "INFO [library] import finished: Nothing new: everything chosen was already here.",
                "INFO [library] export cancelled", "WARN [library] import failed: cannot write x: disk full"}));
}

TEST_F(TransferDialogTest, ExportsTheWholeLibraryToAZip) {
  write_library_f(library_);
  open_library_transfer_dialog(library_transfer_parts(state()));
  ASSERT_TRUE(state().library_windows.transfer);
  EXPECT_TRUE(state().library_windows.transfer_open);
  ASSERT_TRUE(export_list_loaded());
  ui_.settle();
  EXPECT_TRUE(shown("Nothing chosen"));
  // An export with nothing ticked cannot be started at all; the button is drawn but disabled.
  EXPECT_FALSE(ui_.widgets().find("Export…")->enabled);

  ASSERT_TRUE(ui_.click("Scans"));
  EXPECT_EQ(dialog().export_list.choice.rolls.size(), 2u);
  // The rolls are a set, so ticking them again after the click on Scans changes nothing. This adds
  // the remaining categories.
  choose_everything(dialog().export_list);
  // Queued before the press, because the chooser is asked while the press is handled. The name has
  // no extension, so the archive is expected at backup.zip.
  answers_.push_back(home_.path() / "out" / "backup");
  fs::create_directories(home_.path() / "out");
  ASSERT_TRUE(ui_.click("Export…"));
  ASSERT_TRUE(result_shown());
  ui_.settle();

  const fs::path zip = home_.path() / "out" / "backup.zip";
  ASSERT_TRUE(fs::is_regular_file(zip));
  const std::vector<std::string> names = zip_names(zip);
  ASSERT_FALSE(names.empty());
  // The manifest stands first in the archive, ahead of the library's own files.
  EXPECT_EQ(names.front(), "ostrel-library.json");
  EXPECT_NE(std::find(names.begin(), names.end(), "scans/20261203-091000-cd34/image.tiff"), names.end());
  // Refers into the dialog, so it must not be read once OK has cleared the result.
  const TransferResult& result = *dialog().result;
  EXPECT_EQ(result.title, "Export complete");
  EXPECT_EQ(result.lines.front(), "Scans: 2 added");
  EXPECT_EQ(result.lines.back(), fmt::format("{} written to {}", format_byte_size(fs::file_size(zip)), zip.string()));
  EXPECT_TRUE(shown("Export complete"));
  EXPECT_TRUE(shown("Show in folder"));
  const auto requests = native_dialog::test_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().title, "Export Ostrel library");
  // Fifteen characters are just the prefix "ostrel-library-". The rest is a date and would change
  // with the day of the run.
  EXPECT_EQ(requests.back().suggested.substr(0, 15), "ostrel-library-");

  ASSERT_TRUE(ui_.click("OK"));
  EXPECT_FALSE(dialog().result);
  ASSERT_TRUE(ui_.click("Close"));
  EXPECT_FALSE(state().library_windows.transfer);
  EXPECT_FALSE(state().library_windows.transfer_open);
}

// With neither a chooser nor a file manager on the desktop, every choice
// of the dialog is typed, as the Export tab's folder is: the archive to
// write, the library folder and the .zip to import; "Show in folder" says
// where the archive is.
TEST_F(TransferDialogTest, WithoutAChooserEveryPathIsTyped) {
  // Takes out the fixture's queue, so that from here on the dialog has to look for a real chooser.
  native_dialog::set_test_answer({});
  const fs::path no_programs = home_.path() / "no-programs";
  fs::create_directories(no_programs);
  // PATH names an empty folder, so no chooser or file manager can be found by name, whatever the
  // desktop has installed. The assertion below confirms it before the test relies on it.
  ostrel::testing::ScopedEnv path("PATH", no_programs.string());
  ostrel::testing::ScopedEnv home("HOME", home_.path().string());
  ASSERT_FALSE(native_dialog::folder_chooser_available());
  const fs::path other = home_.path() / "other";
  write_library_f(other / ".ostrel");
  write_library_f(library_);
  // ASSERT_TRUE returns from this lambda only; a failed entry is reported, but the test goes on to
  // the next press.
  const auto type_path = [&](const char* field, const std::string& text) { ASSERT_TRUE(ui_.type_over(field, text)); };

  open_library_transfer_dialog(library_transfer_parts(state()));
  ASSERT_TRUE(export_list_loaded());
  choose_everything(dialog().export_list);
  ASSERT_TRUE(ui_.click("Export…"));
  ui_.settle();
  EXPECT_TRUE(shown(no_file_chooser_text)) << "the press says why it asks for a path";
  const fs::path zip = home_.path() / "backup.zip";
  // The typed name goes through the same completion as a chosen one, so backup becomes backup.zip.
  type_path("typed_archive", (home_.path() / "backup").string());
  ASSERT_TRUE(ui_.click(use_typed_file_label));
  ASSERT_TRUE(result_shown());
  EXPECT_EQ(dialog().result->title, "Export complete");
  ASSERT_TRUE(fs::is_regular_file(zip));
  ASSERT_TRUE(ui_.click("Show in folder"));
  ui_.settle();
  EXPECT_TRUE(shown(no_file_manager_text(home_.path()))) << "no file manager: where the archive is";
  ASSERT_TRUE(ui_.click("OK"));
  ASSERT_TRUE(state().library_windows.transfer) << "an export's result goes back to the dialog";

  // The dialog is still in export mode, so this press on Import switches the mode; the next
  // assertion proves it.
  ASSERT_TRUE(ui_.click("Import"));
  ASSERT_EQ(dialog().mode, TransferMode::Import);
  ASSERT_TRUE(ui_.click("Choose folder…"));
  ui_.settle();
  EXPECT_TRUE(shown(no_folder_chooser_text));
  type_path("typed_import", (other / ".ostrel").string());
  ASSERT_TRUE(ui_.click(use_typed_folder_label));
  ASSERT_TRUE(import_list_settled());
  ASSERT_TRUE(dialog().import_list.source);
  EXPECT_EQ(dialog().import_list.source->kind, ImportSource::Kind::Folder);
  EXPECT_EQ(dialog().import_list.source->path, other / ".ostrel");

  ASSERT_TRUE(ui_.click("Choose .zip…"));
  ui_.settle();
  EXPECT_TRUE(shown(no_file_chooser_text));
  // The same field takes folders and archives. The button pressed before it decides which is
  // meant, as the kind of the source shows after each.
  type_path("typed_import", zip.string());
  ASSERT_TRUE(ui_.click(use_typed_file_label));
  ASSERT_TRUE(import_list_settled());
  ASSERT_TRUE(frames_until([&] { return dialog().import_list.inventory() != nullptr; }));
  EXPECT_EQ(dialog().import_list.source->kind, ImportSource::Kind::Zip);
  EXPECT_EQ(dialog().import_list.source->path, zip);
  // The archive was written from this very library, so its rolls are already here. Without Replace
  // the pruning would untick them again in the next frame.
  dialog().replace = true;
  choose_everything(dialog().import_list);
  ui_.settle();
  // Now that the dialog is in import mode with something chosen, the same label starts the import.
  ASSERT_TRUE(ui_.click("Import"));
  ASSERT_TRUE(result_shown());
  EXPECT_EQ(dialog().result->title, "Import complete");
  ASSERT_TRUE(ui_.click("OK"));
  ui_.settle();
  EXPECT_FALSE(state().library_windows.transfer) << "the dialog closes after a finished import";
}

TEST_F(TransferDialogTest, AnAddedZipNameThatIsTakenIsNotOverwritten) {
  write_library_f(library_);
  write_transfer_file(home_.path() / "backup.zip", "an earlier backup");
  open_library_transfer_dialog(library_transfer_parts(state()));
  ASSERT_TRUE(export_list_loaded());
  choose_everything(dialog().export_list);
  // The chooser's answer is the free name "backup", while the file that exists is backup.zip.
  answers_.push_back(home_.path() / "backup");
  ASSERT_TRUE(ui_.click("Export…"));
  ui_.settle();
  // The refusal comes before a transfer is set up, so no thread was ever started on the earlier
  // archive.
  EXPECT_FALSE(dialog().transfer);
  EXPECT_TRUE(shown((home_.path() / "backup.zip").string() + " already exists. Choose another name."));
  EXPECT_EQ(read_whole_file(home_.path() / "backup.zip").value_or(""), "an earlier backup");
}

TEST_F(TransferDialogTest, CancelledExportWritesNothing) {
  write_library_f(library_);
  // 64u << 20 is 67,108,864 bytes. The roll is made this large so that the export is still at work
  // when the test presses Escape and then cancels.
  write_transfer_file(library_ / "scans" / "20261203-091000-cd34" / "image.tiff", std::string(64u << 20, 'c'));
  open_library_transfer_dialog(library_transfer_parts(state()));
  ASSERT_TRUE(export_list_loaded());
  choose_everything(dialog().export_list);
  const fs::path zip = home_.path() / "big.zip";
  // Started directly with a path, so no chooser takes part in this test.
  start_library_export(dialog(), zip, {});
  ASSERT_TRUE(dialog().transfer);
  ui_.settle();
  EXPECT_TRUE(shown("Exporting…"));
  // Escape while it runs leaves the dialog open.
  ImGui::GetIO().KeysDown[GLFW_KEY_ESCAPE] = true;
  ui_.frame();
  ImGui::GetIO().KeysDown[GLFW_KEY_ESCAPE] = false;
  ui_.frame();
  ASSERT_TRUE(state().library_windows.transfer);
  // The progress is shared with the export's thread, which sees the flag and ends on its own.
  // Setting it does not take the transfer away at once.
  dialog().transfer->progress->cancel.store(true);
  ui_.settle();
  // The thread may already have finished within those frames, so the disabled button can be
  // checked only if the transfer is still there.
  if (dialog().transfer) {
    const auto cancelling = ui_.widgets().find("Cancelling…");
    ASSERT_TRUE(cancelling);
    EXPECT_FALSE(cancelling->enabled);
  }
  ASSERT_TRUE(result_shown());
  EXPECT_EQ(dialog().result->title, "Export cancelled");
  EXPECT_EQ(dialog().result->lines, std::vector<std::string>{"No file was written."});
  EXPECT_FALSE(fs::exists(zip));
  // The unfinished archive has a name of its own with .part added; cancelling must remove that
  // too, not just leave the final name unused.
  EXPECT_FALSE(fs::exists(home_.path() / "big.zip.part"));
  // Once it has ended, Escape closes the dialog.
  ImGui::GetIO().KeysDown[GLFW_KEY_ESCAPE] = true;
  ui_.frame();
  ImGui::GetIO().KeysDown[GLFW_KEY_ESCAPE] = false;
  ui_.frame();
  EXPECT_FALSE(state().library_windows.transfer);
}

TEST_F(TransferDialogTest, ImportsIntoAnEmptyLibraryThenFindsNothingNew) {
  // The archive comes from another library exported through the library layer.
  const fs::path other = home_.path() / "other";
  write_library_f(other / ".ostrel");
  fs::create_directories(library_);
  write_transfer_file(library_ / "film_db.json", R"({"entries": []})");
  open_library_transfer_dialog(library_transfer_parts(state()));
  ASSERT_TRUE(export_list_loaded());
  // The mode is set directly, so the press on Import further down starts the import and does not
  // switch the mode.
  dialog().mode = TransferMode::Import;
  answers_.push_back(other / ".ostrel");
  ui_.settle();
  EXPECT_TRUE(shown("Choose a library to import"));
  ASSERT_TRUE(ui_.click("Choose folder…"));
  ASSERT_TRUE(import_list_settled());
  ASSERT_NE(dialog().import_list.inventory(), nullptr);
  ui_.settle();
  EXPECT_TRUE(shown(".ostrel"));
  EXPECT_TRUE(shown((other / ".ostrel").string()));
  ASSERT_TRUE(ui_.click("Scans"));
  EXPECT_EQ(dialog().import_list.choice.rolls.size(), 2u);
  ASSERT_TRUE(ui_.click("Import"));
  ASSERT_TRUE(result_shown());
  EXPECT_EQ(dialog().result->title, "Import complete");
  // Only Scans was ticked, so the film list of the other library is neither imported nor
  // mentioned.
  EXPECT_EQ(dialog().result->lines, std::vector<std::string>{"Scans: 2 added"});
  EXPECT_EQ(read_whole_file(library_ / "scans" / "20261203-091000-cd34" / "image.tiff").value_or(""),
            std::string(5000, 'b'));
  // The lists are read again: both rolls are now here.
  ASSERT_TRUE(import_list_settled());
  ASSERT_TRUE(frames_until([&] { return dialog().import_list.inventory() != nullptr; }));
  for (const auto& r : dialog().import_list.inventory()->rolls) EXPECT_TRUE(r.already_here) << r.name;

  // A finished import closes the dialog with its OK.
  ASSERT_TRUE(ui_.click("OK"));
  ui_.settle();
  EXPECT_FALSE(state().library_windows.transfer) << "the dialog closes after a finished import";
  EXPECT_FALSE(state().library_windows.transfer_open);

  // Again with Replace off: already-here scans cannot be chosen, and the
  // categories carry nothing new.
  open_library_transfer_dialog(library_transfer_parts(state()));
  ASSERT_TRUE(export_list_loaded());
  dialog().mode = TransferMode::Import;
  answers_.push_back(other / ".ostrel");
  ASSERT_TRUE(ui_.click("Choose folder…"));
  ASSERT_TRUE(import_list_settled());
  ASSERT_TRUE(frames_until([&] { return dialog().import_list.inventory() != nullptr; }));
  ui_.settle();
  EXPECT_TRUE(dialog().import_list.choice.rolls.empty());
  // Both rolls were brought in by the first import, so without Replace none is left to tick and
  // the header that ticks them all is disabled.
  EXPECT_FALSE(ui_.widgets().find("Scans")->enabled);
  // The two film lists have the same contents. The category may still be ticked, and the import
  // then runs and ends with nothing to add.
  dialog().import_list.choice.films = true;
  ASSERT_TRUE(ui_.click("Import"));
  ASSERT_TRUE(result_shown());
  EXPECT_EQ(dialog().result->lines, std::vector<std::string>{"Nothing new: everything chosen was already here."});
}

// An import that ends cancelled or failed part-way has still brought what
// it had copied: the dialog says so, reads both lists again and has the
// library's contents read once it is drawn.
TEST_F(TransferDialogTest, AnImportThatEndsEarlyStillRefreshesTheLists) {
  write_library_f(library_);
  open_library_transfer_dialog(library_transfer_parts(state()));
  ASSERT_TRUE(export_list_loaded());
  struct Case {
    library::LibraryArchiveEvent event;
    std::string title, line;
  };
  std::vector<Case> cases;
  cases.push_back({fail(library::cancelled_error()), "Import cancelled",
                   "Everything imported before you cancelled has been kept."});
  cases.push_back({fail(Error("cannot write x", Error("disk full"))), "Import failed", "cannot write x: disk full"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The previous round ended by starting this list again, so each round waits until that job is
    // over. Otherwise the check that the job is running could pass on the old one.
    ASSERT_TRUE(export_list_loaded());
    auto [tx, rx] = chan::unbounded<library::LibraryArchiveEvent>();
    // A transfer without a thread: the test holds the sending end and decides when and how it
    // ends. The true marks it as an import, which the titles below depend on.
    dialog().transfer =
        RunningTransfer{std::move(rx), std::nullopt, std::make_shared<library::TransferProgress>(), true, Thread{}};
    // Passing a time one hour ahead clears any deadline still pending, so the one found after the
    // next call can only have been set by it.
    ui_.repaint().clear_deadline_if_passed(std::chrono::steady_clock::now() + std::chrono::hours(1));
    // Nothing has been sent yet, so this call leaves the transfer running and only asks for
    // another frame.
    take_library_transfer_result(dialog(), state().repaint);
    EXPECT_TRUE(ui_.repaint().deadline().has_value()) << "a running import repaints by itself";
    ASSERT_TRUE(tx.send(std::move(c.event)));
    take_library_transfer_result(dialog(), state().repaint);
    EXPECT_FALSE(dialog().transfer);
    ASSERT_TRUE(dialog().result);
    EXPECT_EQ(dialog().result->title, c.title);
    EXPECT_EQ(dialog().result->lines, std::vector<std::string>{c.line});
    EXPECT_TRUE(dialog().export_list.job.running()) << "the library's list is read again";
    // The contents are not read within the call. It leaves this flag, and the next frame reads
    // them after drawing and clears it.
    EXPECT_TRUE(dialog().reload_after_draw);
    ui_.frame();
    EXPECT_FALSE(dialog().reload_after_draw) << "the contents were reloaded after the draw";
  }
}

TEST_F(TransferDialogTest, ArchivesThatCannotBeImported) {
  fs::create_directories(library_);
  write_transfer_file(library_ / "film_db.json", R"({"entries": []})");
  const fs::path newer = home_.path() / "newer.zip";
  // Format 2 is refused as newer, while the archive below says 1 and is read. The manifest alone
  // decides this, before any other entry matters.
  write_zip(newer, {{"ostrel-library.json", R"({"format": 2})"}, {"film_db.json", "{}"}});
  // Entries that would land outside the library, or are absolute.
  const fs::path unsafe = home_.path() / "unsafe.zip";
  write_zip(unsafe, {{"ostrel-library.json", R"({"format": 1})"},
                     {"../escaped.json", "x"},
                     {"/abs.json", "x"},
                     {"scans/r/../../../up.txt", "x"},
                     {"scans/r/image.tiff", "ok"}});
  open_library_transfer_dialog(library_transfer_parts(state()));
  ASSERT_TRUE(export_list_loaded());
  dialog().mode = TransferMode::Import;
  answers_.push_back(newer);
  ASSERT_TRUE(ui_.click("Choose .zip…"));
  ASSERT_TRUE(import_list_settled());
  ui_.settle();
  EXPECT_TRUE(shown("That could not be imported"));
  EXPECT_TRUE(shown("This export was made by a newer Ostrel. Update Ostrel to import it."));
  EXPECT_EQ(native_dialog::test_requests().back().filters.front().first, "Zip archive");

  answers_.push_back(unsafe);
  ASSERT_TRUE(ui_.click("Choose .zip…"));
  ASSERT_TRUE(import_list_settled());
  ASSERT_NE(dialog().import_list.inventory(), nullptr);
  choose_everything(dialog().import_list);
  ASSERT_TRUE(ui_.click("Import"));
  ASSERT_TRUE(result_shown());
  // The archive as a whole is accepted: the roll with a proper path is imported, and the other
  // entries are left out without failing the import.
  EXPECT_EQ(dialog().result->title, "Import complete");
  EXPECT_FALSE(fs::exists(home_.path() / "escaped.json"));
  EXPECT_FALSE(fs::exists("/abs.json"));
  // The entry climbs three levels from scans/r, past scans and past the library, so it would land
  // in the home folder, right beside the library.
  EXPECT_FALSE(fs::exists(home_.path() / "up.txt"));
  // The climbing entry is not brought in under a shortened path either; it is not written at all.
  EXPECT_FALSE(fs::exists(library_ / "escaped.json"));
  EXPECT_EQ(read_whole_file(library_ / "scans" / "r" / "image.tiff").value_or(""), "ok");
}

TEST_F(TransferDialogTest, OpensOnlyWhenNothingHoldsTheWindow) {
  write_library_f(library_);
  ScanSlot slot;
  // A slot counts as scanning only while it has an active scan, so an empty slot would not hold
  // the dialog back.
  slot.active_scan.emplace();
  state().running.scans.push_back(std::move(slot));
  open_library_transfer_dialog(library_transfer_parts(state()));
  EXPECT_FALSE(state().library_windows.transfer);
  state().running.scans.clear();

  // An open library dialog holds the window just as a scan does, even if it is only a message
  // waiting for its OK.
  state().library_windows.dialog = LibraryDialog{LibraryDialog::Message{false, "x"}};
  open_library_transfer_dialog(library_transfer_parts(state()));
  EXPECT_FALSE(state().library_windows.transfer);
  state().library_windows.dialog.reset();
}

// A library kept on a drive that is away: the dialog does not open, the
// frame view says why in a whole sentence, and nothing of the library or
// its pointer is touched; once the drive is back the dialog opens on it.
TEST(LibraryTransferWindow, ALibraryThatCannotBeFoundIsNamedInASentence) {
  ostrel::testing::TempHome home("library_transfer_not_found");
  // This test has no fixture around it, so it resets the cached location itself, here and again at
  // its end.
  library::reset_library_location_cache();
  const fs::path drive = home.path() / "drive" / "Ostrel";
  ASSERT_TRUE(library::set_library_location(drive).ok());
  write_library_f(drive);
  // The pointer lies in the default folder, not on the drive, so it can still be read while the
  // drive is away. Its text is kept to show that a failed opening leaves it unchanged.
  const fs::path pointer_file = home.path() / ".ostrel" / library::pointer_file_name;
  const std::string pointer = read_whole_file(pointer_file).value_or("");
  ASSERT_FALSE(pointer.empty());
  HeadlessUi ui;
  AppState& s = ui.state();
  // Only the marker is removed and the rolls stay where they are, so the marker alone decides
  // whether the library counts as found.
  fs::remove(drive / library::marker_file_name);

  open_library_transfer_dialog(library_transfer_parts(s));
  EXPECT_FALSE(s.library_windows.transfer);
  EXPECT_FALSE(s.library_windows.transfer_open);
  ASSERT_TRUE(s.messages.text);
  EXPECT_EQ(*s.messages.text, library::unavailable_text(drive));
  ui.settle();
  EXPECT_TRUE(ui.widgets().find(library::unavailable_text(drive))) << "shown over the frame view";
  EXPECT_EQ(read_whole_file(pointer_file).value_or(""), pointer);
  EXPECT_EQ(read_whole_file(drive / "scans" / "20261203-091000-cd34" / "image.tiff").value_or(""),
            std::string(5000, 'b'));
  EXPECT_FALSE(fs::exists(drive / library::marker_file_name)) << "the missing marker is not written back";

  ASSERT_TRUE(library::write_library_marker(drive).ok());
  // No time is advanced and no frame is drawn between writing the marker and this call, so the
  // opening has to look at the drive for itself.
  open_library_transfer_dialog(library_transfer_parts(s));
  ASSERT_TRUE(s.library_windows.transfer);
  EXPECT_EQ(s.library_windows.transfer->library_folder, drive);
  // The sentence was put there by the failed opening, and the opening that succeeds takes it away
  // again.
  EXPECT_FALSE(s.messages.text) << "the drive is back: its absence is no longer news";
  ui.settle();
  EXPECT_FALSE(ui.widgets().find(library::unavailable_text(drive))) << "no longer shown over the frame view";
  library::reset_library_location_cache();
}

// A message put there after the failed opening is not the opening's to
// take away.
TEST(LibraryTransferWindow, ALaterMessageOutlivesTheOpening) {
  ostrel::testing::TempHome home("library_transfer_later_message");
  library::reset_library_location_cache();
  const fs::path drive = home.path() / "drive" / "Ostrel";
  ASSERT_TRUE(library::set_library_location(drive).ok());
  write_library_f(drive);
  HeadlessUi ui;
  AppState& s = ui.state();
  fs::remove(drive / library::marker_file_name);
  open_library_transfer_dialog(library_transfer_parts(s));
  ASSERT_TRUE(s.messages.text);
  // Another message has replaced the opening's own. The successful opening below must leave it
  // alone, so it cannot simply clear whatever text is there.
  s.messages.text = "Failed to save profiles: disk full";
  ASSERT_TRUE(library::write_library_marker(drive).ok());
  open_library_transfer_dialog(library_transfer_parts(s));
  ASSERT_TRUE(s.library_windows.transfer);
  EXPECT_EQ(s.messages.text, "Failed to save profiles: disk full");
  library::reset_library_location_cache();
}

TEST(LibraryTransferTexts, AFailedOpeningReadsAsASentence) {
  const fs::path drive = "/media/film/Ostrel";
  // With the folder set, the error's text is already a whole sentence and is passed on unchanged.
  // Without it, the text and its causes go in brackets into a sentence about the dialog. The path
  // is only text here and need not exist.
  const library::LibraryRootError away{Error(library::unavailable_text(drive)), drive};
  EXPECT_EQ(transfer_open_failure_text(away), library::unavailable_text(drive));
  const library::LibraryRootError no_home{Error("home directory unknown"), std::nullopt};
  EXPECT_EQ(transfer_open_failure_text(no_home),
            "Import / Export cannot open: the library folder cannot be found (home directory unknown).");
  const library::LibraryRootError with_cause{Error("cannot determine home directory", Error("ENOENT: no entry")),
                                             std::nullopt};
  EXPECT_EQ(transfer_open_failure_text(with_cause),
            "Import / Export cannot open: the library folder cannot be found (cannot determine home directory: "
            "ENOENT: no entry).");
}

// The whole window: with a scan running the button is disabled and Ctrl+I
// does nothing; without one, Ctrl+I opens the dialog.
TEST(LibraryTransferWindow, ButtonAndShortcutWaitForTheScan) {
  ostrel::testing::TempHome home("library_transfer_window");
  library::reset_library_location_cache();
  write_transfer_file(home.path() / ".ostrel" / "film_db.json", R"({"entries": []})");
  HeadlessUi ui;
  AppState& s = ui.state();
  // The button belongs to the history, so the panel is opened and its slide set to the end;
  // otherwise there might be no button to find.
  s.history.open = true;
  s.history.slide = 1.0f;
  ScanSlot slot;
  slot.active_scan.emplace();
  s.running.scans.push_back(std::move(slot));
  ui.settle();
  const auto button = ui.widgets().find(import_export_label);
  ASSERT_TRUE(button);
  EXPECT_FALSE(button->enabled);
  EXPECT_EQ(button->tooltip, "Back up the library to a .zip, or add one from another computer (Ctrl+I)");
  // Ctrl is held through the frame in which the key goes down. Both are then released for a frame,
  // so that the second call is a new press.
  const auto press_ctrl_i = [&] {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeysDown[GLFW_KEY_I] = true;
    ui.frame();
    io.KeysDown[GLFW_KEY_I] = false;
    io.KeyCtrl = false;
    ui.frame();
  };
  press_ctrl_i();
  EXPECT_FALSE(s.library_windows.transfer);
  // The slot stays in the list and only its scan ends, which is already enough to free the
  // shortcut.
  s.running.scans.front().active_scan.reset();
  press_ctrl_i();
  EXPECT_TRUE(s.library_windows.transfer);
  library::reset_library_location_cache();
}

}  // namespace
}  // namespace ostrel::gui
