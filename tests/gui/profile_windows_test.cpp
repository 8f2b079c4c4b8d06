// The processing-profile windows: film defaults, deleting, the editor's
// Save, and what reaches "processing_profiles.json" in a library of the
// test's own.
#include "gui/processing/profile_windows.h"

#include "base/file_io.h"
#include "base/replace_file.h"
#include "edit_roll.h"
#include "gui/processing/profile_picker.h"
#include "gui/scan/film_window/film_window.h"
#include "library/location.h"
#include "library/settings_files.h"
#include "records/record.h"
#include "roll_window.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <regex>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using gui::testing::HeadlessUi;

// The creation time is fixed, so a profile built twice from the same arguments compares equal and
// writes the same text, which the checks on the saved file depend on.
ProcessingProfile profile(const std::string& id, const std::string& name, std::vector<std::string> films = {}) {
  ProcessingProfile p;
  p.id = id;
  p.created_at = "2026-05-03T10:00:00+00:00";
  p.name = name;
  p.film_ids = std::move(films);
  return p;
}

// The design speed is 400 whatever the series, so in this file the Ektar film is labelled "Kodak
// Ektar 400 @ 100".
FilmEntry film(const std::string& id, const std::string& series, const std::string& shot) {
  FilmEntry f;
  f.id = id;
  f.manufacturer = "Kodak";
  f.series = series;
  f.speed_design = "400";
  f.speed_shot = shot;
  return f;
}

// Keeps the order of the profiles and of the films within each, so comparing the result also
// checks where a film was put.
std::vector<std::vector<std::string>> film_ids_of(const std::vector<ProcessingProfile>& profiles) {
  std::vector<std::vector<std::string>> ids;
  for (const auto& p : profiles) ids.push_back(p.film_ids);
  return ids;
}

TEST(ProfileState, AFilmIsTheDefaultOfAtMostOneProfile) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> before;
    size_t profile;
    std::vector<std::vector<std::string>> after;
  };
  // Toggling takes the film from whichever profiles hold it, then adds it at the end of the chosen
  // one unless that one already had it. In the third case F leaves profiles 0 and 2 and goes
  // behind H in profile 1.
  const std::vector<Case> cases = {
      {"F moves from A to B", {{"F"}, {}}, 1, {{}, {"F"}}},
      {"clicking F again for B takes it away", {{}, {"F"}}, 1, {{}, {}}},
      {"other films stay", {{"F", "G"}, {"H"}, {"F"}}, 1, {{"G"}, {"H", "F"}, {}}},
      {"a new default goes to the end", {{"G"}}, 0, {{"G", "F"}}},
  };
  for (const Case& c : cases) {
    std::vector<ProcessingProfile> profiles;
    for (size_t i = 0; i < c.before.size(); ++i) profiles.push_back(profile(std::to_string(i), "p", c.before[i]));
    toggle_film_default(profiles, c.profile, "F");
    EXPECT_EQ(film_ids_of(profiles), c.after) << c.name;
  }
}

TEST(ProfileState, TheSelectionDropsIdsThatNameNoProfile) {
  const std::vector<ProcessingProfile> profiles = {profile("a", "A"), profile("b", "B"), profile("c", "C")};
  std::set<std::string> selection = {"b", "gone"};
  // The lookup also tidies the set it is given: "gone" is removed, which leaves "b" alone, and its
  // place in the list is 1. Counting before the removal would see two ids and find no single
  // profile.
  EXPECT_EQ(single_selected_profile(profiles, selection), std::optional<size_t>(1));
  EXPECT_EQ(selection, (std::set<std::string>{"b"}));
  selection = {"a", "c"};
  // Both ids exist this time, so there is no single profile to return and the set stays as it is.
  EXPECT_EQ(single_selected_profile(profiles, selection), std::nullopt);

  std::vector<ProcessingProfile> kept = profiles;
  delete_selected_profiles(kept, selection);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, "b");
  // The deleted ids must leave the selection as well, or it would go on naming profiles that no
  // longer exist.
  EXPECT_TRUE(selection.empty());
}

TEST(ProfileState, SaveMakesANewProfileOrKeepsTheEditedOnesIdTimeAndPlace) {
  ProfileEditor fresh = new_profile_editor({}, Correction{0.5f, 0, 0, 2, 1.1f});
  fresh.name = "  Portra warm \t";
  fresh.film_ids = {"film-1"};
  // Index 1 is the red channel, so this value has to come out as r.gamma in the finished profile.
  fresh.levels[1].gamma = 1.2f;
  // The makers of the id and of the time are passed in as functions, which lets the edit case
  // further down supply texts that would show up if they were used.
  const ProcessingProfile made = profile_from_editor(fresh, new_film_id, rfc3339_now);
  EXPECT_EQ(made.name, "Portra warm");
  // The form of a random (version 4) UUID in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(
      std::regex_match(made.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << made.id;
  EXPECT_TRUE(std::regex_match(made.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")))
      << made.created_at;
  EXPECT_FLOAT_EQ(made.r.gamma, 1.2f);
  EXPECT_EQ(made.correction, (Correction{0.5f, 0, 0, 2, 1.1f}));
  EXPECT_EQ(made.film_ids, std::vector<std::string>{"film-1"});

  std::vector<ProcessingProfile> profiles = {profile("a", "A"), profile("b", "B")};
  // A finished profile waits in pending until take_pending_profile moves it into the list. This
  // editor has no index, so the profile is added at the end.
  fresh.pending = made;
  ASSERT_TRUE(take_pending_profile(profiles, fresh));
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[2].name, "Portra warm");

  ProfileEditor edit = edit_profile_editor(profiles, 0);
  edit.name = "Renamed";
  // An edited profile keeps the id and time it had; "new id" or "now" in the result would mean
  // that one of the makers had been used.
  const ProcessingProfile edited = profile_from_editor(
      edit, [] { return std::string("new id"); }, [] { return std::string("now"); });
  EXPECT_EQ(edited.id, "a");
  EXPECT_EQ(edited.created_at, "2026-05-03T10:00:00+00:00");
  edit.pending = edited;
  ASSERT_TRUE(take_pending_profile(profiles, edit));
  // The index 0 leads to a replacement in place, so the list stays at three entries. The index is
  // cleared once the profile has been taken.
  EXPECT_EQ(profiles[0].name, "Renamed");
  EXPECT_EQ(profiles.size(), 3u);
  EXPECT_FALSE(edit.index);

  ProfileEditor stale = edit_profile_editor(profiles, 2);
  stale.index = 7;  // the list shrank meanwhile
  stale.pending = profile_from_editor(stale, new_film_id, rfc3339_now);
  // Place 7 does not exist in a list of three, so the profile is added as a fourth entry and the
  // user's edit is not lost.
  ASSERT_TRUE(take_pending_profile(profiles, stale));
  EXPECT_EQ(profiles.size(), 4u);
}

// Each channel keeps its own levels from the editor to the profile it
// saves, and from the profile to every channel of a frame it is given to:
// master, red, green and blue all differ in every field.
TEST(ProfileState, EachChannelsLevelsGoFromTheEditorToTheProfileAndToTheFrame) {
  const std::array<ProfileLevels, 4> levels = {
      ProfileLevels{2.0f, 250.0f, 1.05f, 0.0f},    // master: its crossover is always 0
      ProfileLevels{11.0f, 241.0f, 1.10f, 0.03f},  // red
      ProfileLevels{22.0f, 232.0f, 1.20f, 0.05f},  // green
      ProfileLevels{33.0f, 223.0f, 1.30f, 0.07f},  // blue
  };
  const Correction correction{0.1f, -0.2f, 0.3f, 0.05f, 1.15f};
  ProfileEditor editor = new_profile_editor(levels, correction);
  editor.name = "Four channels";
  const ProcessingProfile made = profile_from_editor(editor, new_film_id, rfc3339_now);
  // Holds references into made and levels and copies nothing, so both must outlive this table.
  const struct {
    const char* channel;
    const ProfileLevels& got;
    const ProfileLevels& want;
  } saved[] = {{"master", made.master, levels[0]},
               {"red", made.r, levels[1]},
               {"green", made.g, levels[2]},
               {"blue", made.b, levels[3]}};
  for (const auto& c : saved) {
    SCOPED_TRACE(c.channel);
    // Compared exactly and not within a tolerance, since the values are only handed on and no
    // arithmetic should touch them.
    EXPECT_EQ(c.got.black, c.want.black);
    EXPECT_EQ(c.got.white, c.want.white);
    EXPECT_EQ(c.got.gamma, c.want.gamma);
    EXPECT_EQ(c.got.crossover, c.want.crossover);
  }
  EXPECT_EQ(made.correction, correction);

  testing::EditRoll edit(2);
  edit.roll.selected = {2};
  ASSERT_TRUE(apply_profile_to_frames(edit.roll, made).ok());
  ASSERT_EQ(edit.roll.frame_levels.count(2), 1u);
  const legacy::FrameLevels& on_frame = edit.roll.frame_levels.at(2);
  const SessionJson written = edit.written();
  ASSERT_EQ(written.frames.size(), 2u);
  // Frame 2 is entry 1 of the record, which counts from 0.
  const FrameSnap& record = written.frames[1];
  // Listed in the same order as the channels on the frame, so one index c reaches the same channel
  // in the levels, on the frame and in the record.
  const LevelsSnap* recorded[] = {&record.master, &record.r, &record.g, &record.b};
  const char* names[] = {"master", "red", "green", "blue"};
  for (size_t c = 0; c < 4; ++c) {
    SCOPED_TRACE(names[c]);
    EXPECT_EQ(on_frame.channels[c].black, levels[c].black);
    EXPECT_EQ(on_frame.channels[c].white, levels[c].white);
    EXPECT_EQ(on_frame.channels[c].gamma, levels[c].gamma);
    EXPECT_EQ(on_frame.channels[c].crossover, levels[c].crossover);
    // The fields are given in the record's order, with gamma third. A mix-up with the in-memory
    // order, where gamma is second, would swap white and gamma here.
    EXPECT_EQ(*recorded[c], (LevelsSnap{levels[c].black, levels[c].white, levels[c].gamma, levels[c].crossover}))
        << "the frame's record as written";
  }
  EXPECT_EQ(record.correction, correction);
  EXPECT_EQ(edit.roll.frame_levels.count(1), 0u) << "the frame not selected keeps its own levels";
}

TEST(ProfileTexts, FilmTypesAndTheDeleteButton) {
  EXPECT_EQ(film_type_label(film("f", "Portra", "800")), "Kodak Portra 400 @ 800");
  // None and one share the same text; the count appears from two on.
  EXPECT_EQ(profiles_delete_label(0), "Delete profile");
  EXPECT_EQ(profiles_delete_label(1), "Delete profile");
  EXPECT_EQ(profiles_delete_label(2), "Delete 2 profiles");
}

// The window's update over a library of the test's own, holding three
// profiles and two film types.
class ProfileWindows : public ::testing::Test {
 protected:
  // The library is filled before the interface is created, so that its state starts out with these
  // profiles. The location cache is reset first, or the saves could go to an earlier test's home.
  ProfileWindows() : home_("profile_windows_" + ostrel::testing::current_test_name()) {
    library::reset_library_location_cache();
    EXPECT_TRUE(
        library::save_processing_profiles({profile("a", "Warm", {"f1"}), profile("b", "Cool"), profile("c", "Neutral")})
            .ok());
    EXPECT_TRUE(library::save_film_db({film("f1", "Portra", "400"), film("f2", "Ektar", "100")}).ok());
    ui_ = std::make_unique<HeadlessUi>(gui::testing::scannerless_inputs());
  }
  ~ProfileWindows() override {
    // A failed ASSERT leaves a test early, possibly with Ctrl still held, so the key is let go
    // here too.
    ImGui::GetIO().KeyCtrl = false;
    // The interface goes first, while the home and its library location are still the ones it was
    // built with.
    ui_.reset();
    library::reset_library_location_cache();
  }
  AppState& state() { return ui_->state(); }
  std::vector<ProcessingProfile>& profiles() { return state().processing_profiles.profiles; }
  fs::path file() const { return home_.path() / ".ostrel" / "processing_profiles.json"; }
  // An unreadable or missing file gives an empty text, so the comparison fails with a readable
  // difference and nothing is thrown.
  std::string written() const { return read_whole_file(file()).value_or(""); }

  ostrel::testing::TempHome home_;
  std::unique_ptr<HeadlessUi> ui_;
};

TEST_F(ProfileWindows, TwoSelectedProfilesAreDeletedAfterTheQuestion) {
  ASSERT_EQ(profiles().size(), 3u);
  state().processing.profiles_open = true;
  ASSERT_TRUE(ui_->click("Warm"));
  // With Ctrl held, a click adds to the selection; a plain click would have replaced "Warm" with
  // "Neutral".
  ImGui::GetIO().KeyCtrl = true;
  ASSERT_TRUE(ui_->click("Neutral"));
  ImGui::GetIO().KeyCtrl = false;
  EXPECT_EQ(state().profile_screens.selection, (std::set<std::string>{"a", "c"}));
  ui_->settle();
  const auto portra = ui_->widgets().find("Kodak Portra 400 @ 400");
  ASSERT_TRUE(portra);
  EXPECT_FALSE(portra->enabled) << "no film defaults with two profiles selected";
  EXPECT_TRUE(ui_->widgets().find(select_one_profile_text));
  EXPECT_FALSE(ui_->widgets().find("profile_name")->enabled);

  ASSERT_TRUE(ui_->click("Delete 2 profiles"));
  // The button only raises the question. The profiles stay until "Delete" is clicked in it, which
  // is why the list is counted again below.
  EXPECT_TRUE(state().processing.confirm_delete_open);
  ui_->settle();
  EXPECT_TRUE(ui_->widgets().find("Delete 2 profiles?"));
  EXPECT_EQ(profiles().size(), 3u) << "nothing goes before the answer";
  ASSERT_TRUE(ui_->click("Delete"));
  EXPECT_FALSE(state().processing.confirm_delete_open);
  ASSERT_EQ(profiles().size(), 1u);
  EXPECT_EQ(profiles()[0].name, "Cool");
  EXPECT_TRUE(state().profile_screens.selection.empty());
  // The file must match the one remaining profile exactly, so a deletion made only in memory would
  // fail here.
  EXPECT_EQ(written(), records::write_json(ProfileDb{{profile("b", "Cool")}}));
}

TEST_F(ProfileWindows, OneSelectedProfileTakesAFilmFromAnotherAndSaves) {
  state().processing.profiles_open = true;
  ASSERT_TRUE(ui_->click("Cool"));
  ui_->settle();
  EXPECT_TRUE(ui_->widgets().find("Delete profile"));
  EXPECT_TRUE(ui_->widgets().find("profile_name")->enabled);
  // Film f1 is the default of "Warm", so choosing it for "Cool" has to take it away there: the
  // lists go from f1, none, none to none, f1, none.
  ASSERT_TRUE(ui_->click("Kodak Portra 400 @ 400"));
  EXPECT_EQ(film_ids_of(profiles()), (std::vector<std::vector<std::string>>{{}, {"f1"}, {}}));
  // No Save was clicked in between: changing a film default writes the file at once.
  EXPECT_EQ(written(), records::write_json(state().processing_profiles));
  const auto back = library::load_processing_profiles();
  ASSERT_EQ(back.profiles.size(), 3u);
  EXPECT_EQ(back.profiles[1].film_ids, std::vector<std::string>{"f1"});

  ASSERT_TRUE(ui_->click("Delete profile"));
  ui_->settle();
  EXPECT_TRUE(ui_->widgets().find("Delete this profile?"));
  ASSERT_TRUE(ui_->click("Cancel"));
  EXPECT_FALSE(state().processing.confirm_delete_open);
  // Cancel closes the question and leaves the list as long as it was.
  EXPECT_EQ(profiles().size(), 3u);
}

TEST_F(ProfileWindows, TheEditorSavesATrimmedNameOnlyWhenThereIsOne) {
  state().profile_screens.editor = new_profile_editor({}, Correction{0, 0.3f, 0, 0, 1});
  state().profile_screens.editor->name = "   ";
  ui_->settle();
  ASSERT_TRUE(ui_->widgets().find("Save"));
  // Three spaces trim down to nothing, so the name counts as missing and Save stays disabled.
  EXPECT_FALSE(ui_->widgets().find("Save")->enabled);
  EXPECT_TRUE(ui_->widgets().find("Kodak Ektar 400 @ 100"));
  ASSERT_TRUE(ui_->click("Kodak Ektar 400 @ 100"));
  // The editor holds its films as a set, whereas the saved profile lists them in a vector, as
  // checked further down.
  EXPECT_EQ(state().profile_screens.editor->film_ids, (std::set<std::string>{"f2"}));
  state().profile_screens.editor->name = "  Ektar bright ";
  ASSERT_TRUE(ui_->click("Save"));
  // Saving ends the editor, so it must not be read after the click; the result is looked up at the
  // end of the list.
  EXPECT_FALSE(state().profile_screens.editor);
  ASSERT_EQ(profiles().size(), 4u);
  const ProcessingProfile& made = profiles().back();
  EXPECT_EQ(made.name, "Ektar bright");
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(made.id.size(), 36u);
  EXPECT_EQ(made.film_ids, std::vector<std::string>{"f2"});
  EXPECT_EQ(film_ids_of(profiles())[0], std::vector<std::string>{"f1"}) << "the editor takes no film from others";
  EXPECT_EQ(library::load_processing_profiles(), state().processing_profiles);
}

TEST_F(ProfileWindows, AFailedSaveIsSaidAndTheListKept) {
  // A file where the library's folder should be: nothing can be written.
  fs::remove_all(home_.path() / ".ostrel");
  ASSERT_TRUE(replace_file_contents(home_.path() / ".ostrel", "not a folder").ok());
  // The folder was swapped for a file behind the library's back, so a remembered location has to
  // be dropped for the next save to meet the new situation.
  library::reset_library_location_cache();
  state().processing.profiles_open = true;
  ASSERT_TRUE(ui_->click("Cool"));
  ASSERT_TRUE(ui_->click("Kodak Ektar 400 @ 100"));
  EXPECT_EQ(profiles()[1].film_ids, std::vector<std::string>{"f2"}) << "the change stays in memory";
  // ASSERT, because the next line reads the text and there may be none.
  ASSERT_TRUE(state().messages.text);
  // Searching backwards from position 0 can only match at the very start, so this tests the prefix
  // and leaves the system's own reason after it open.
  EXPECT_EQ(state().messages.text->rfind("Failed to save profiles: ", 0), 0u) << *state().messages.text;
}

}  // namespace
}  // namespace ostrel::gui
