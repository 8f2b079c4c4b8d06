// The library windows and the About window's library pieces, drawn alone:
// what each shows for its case and which flags its controls raise.
#include "gui/library/library_windows.h"
#include "gui/library/about_library.h"
#include "gui/library/library_busy.h"
#include "headless_ui.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;
namespace fs = std::filesystem;

// A headless window whose frames draw only `draw`.
struct Drawn {
  // The draw callback handed to the UI captures this and reads body on every call, so a Drawn has
  // to stay where it was built: a copied or moved one would still call into the first object.
  explicit Drawn(std::function<void()> draw)
      : home("library_windows_" + ostrel::testing::current_test_name()),
        ui(StartupInputs{}, [this](AppState&) { body(); }),
        body(std::move(draw)) {}
  // Members are built in declaration order and destroyed in reverse, so the temporary home exists
  // before the UI starts and outlives it.
  ostrel::testing::TempHome home;
  HeadlessUi ui;
  std::function<void()> body;
  // Looks the label up among the widgets the UI has recorded, so the answer describes what was
  // drawn, not the current values of the test's variables. After changing those, let the UI settle
  // before asking again.
  bool has(std::string_view label) const { return ui.widgets().find(label).has_value(); }
};

// The About window's pieces are drawn inside a window, as the About window does.
void in_window(const std::function<void()>& draw) {
  // ImGui applies the next-window position and size to the following Begin only, so both calls
  // must come before it. End has to follow Begin whatever Begin returns.
  ImGui::SetNextWindowPos(ImVec2(100, 100));
  ImGui::SetNextWindowSize(ImVec2(500, 300));
  ImGui::Begin("About Ostrel");
  draw();
  ImGui::End();
}

TEST(LibraryWindows, TheMoveWindowShowsASpinnerUntilTheTotalIsKnownThenABarAndCancel) {
  MoveProgress progress;
  uint64_t copied = 0, total = 0;
  bool cancelling = false;
  // The callback holds references to the locals, so changing them between settles is all it takes
  // to move the same window on to its next state.
  Drawn d([&] { show_move_window("/media/ssd/Ostrel", copied, total, progress, cancelling); });
  d.ui.settle();
  EXPECT_TRUE(d.has("Moving the library"));
  EXPECT_TRUE(d.has("To /media/ssd/Ostrel"));
  EXPECT_TRUE(d.has("spinner"));
  EXPECT_TRUE(d.has("Working…"));
  // A total of 0 stands for "not known yet"; the spinner and the missing Cancel both follow from
  // it.
  EXPECT_FALSE(d.has("Cancel")) << "no Cancel before the total is known";

  // Sizes are shown in decimal units: 500'000 bytes of 2'000'000 reads as "500 KB of 2 MB".
  total = 2'000'000;
  copied = 500'000;
  library::set_progress_text(progress, "scans/20261201-101500-ab12/image.tiff");
  d.ui.settle();
  EXPECT_FALSE(d.has("spinner"));
  EXPECT_TRUE(d.has("500 KB of 2 MB   scans/20261201-101500-ab12/image.tiff"));
  ASSERT_TRUE(d.ui.click("Cancel"));
  EXPECT_TRUE(progress.cancel.load());

  // Clicking Cancel only raises progress.cancel. The window's cancelling state is a separate input
  // that the caller supplies, so the test sets it by hand to see the button give way to the
  // "Cancelling…" text.
  cancelling = true;
  d.ui.settle();
  EXPECT_TRUE(d.has("Cancelling…"));
  EXPECT_FALSE(d.has("Cancel"));
}

// Covers the edges of the fraction: 0 of 0 gives 0 instead of a division by zero, 1 of 4 gives
// 0.25, and a copied count above the total, such as 5 of 4, is held at 1.
TEST(LibraryWindows, TheBarIsNeverMoreThanFull) {
  EXPECT_FLOAT_EQ(move_fraction(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(move_fraction(1, 4), 0.25f);
  EXPECT_FLOAT_EQ(move_fraction(5, 4), 1.0f);
  EXPECT_FLOAT_EQ(move_fraction(UINT64_MAX, 1), 1.0f);
}

TEST(LibraryWindows, TheConfirmationOffersTheActionsOfItsCase) {
  // The four rows are the combinations of two facts: whether the chosen folder already holds a
  // library, and whether there is a current library. Moving is offered only when the folder holds
  // none and a current library exists.
  const struct {
    bool is_library;
    std::optional<fs::path> current;
    std::vector<std::string> buttons;
    std::vector<std::string> absent;
    std::string text;
  } cases[] = {
      {true,
       fs::path("/home/me/.ostrel"),
       {"Use this library", "Cancel"},
       {"Move the library", "Start a new library"},
       "The current library stays in /home/me/.ostrel, untouched; choose that folder again to go back to it."},
      {true,
       std::nullopt,
       {"Use this library", "Cancel"},
       {"Move the library", "Start a new library"},
       "This folder already holds a Ostrel library. Ostrel will use it as it is."},
      {false,
       fs::path("/home/me/.ostrel"),
       {"Move the library", "Start a new library", "Cancel"},
       {"Use this library"},
       "Everything in the current library (1.5 GB: scans, films, profiles, settings, scanner calibration and logs) "
       "is moved from /home/me/.ostrel to the new folder. Nothing is left behind."},
      {false,
       std::nullopt,
       {"Start a new library", "Cancel"},
       {"Move the library", "Use this library"},
       "The current library is not available, so it cannot be moved. A new library starts empty: no scans, no films "
       "or profiles, and no scanner calibration, so each scanner has to be zeroed again."},
  };
  for (const auto& c : cases) {
    ConfirmFlags flags;
    // The size argument of 1'500'000'000 bytes is what the move case's text shows as "1.5 GB"; the
    // texts expected for the other cases carry no size.
    Drawn d([&] {
      show_confirm_window("/media/ssd/Ostrel", c.is_library, false, library_error_colour, c.current, 1'500'000'000,
                          flags);
    });
    d.ui.settle();
    for (const auto& b : c.buttons) EXPECT_TRUE(d.has(b)) << b;
    for (const auto& b : c.absent) EXPECT_FALSE(d.has(b)) << b;
    EXPECT_TRUE(d.has(c.text)) << c.text;
    EXPECT_TRUE(d.has("/media/ssd/Ostrel"));
    EXPECT_FALSE(d.has(network_warning_text));
    // Without a current library, no line says where it stays.
    if (!c.current) EXPECT_FALSE(d.has("The current library stays in"));
  }
}

TEST(LibraryWindows, EachConfirmationButtonRaisesItsFlag) {
  const struct {
    const char* label;
    bool is_library;
    // A pointer to member lets one loop check a different flag in each row.
    bool ConfirmFlags::*flag;
  } cases[] = {
      {"Move the library", false, &ConfirmFlags::move},
      {"Start a new library", false, &ConfirmFlags::new_library},
      {"Use this library", true, &ConfirmFlags::use},
      {"Cancel", false, &ConfirmFlags::cancel},
  };
  for (const auto& c : cases) {
    // The callback clears flags on each frame, so a later frame would wipe out a click. seen keeps
    // the flags of the last frame that raised one, and is what the checks read.
    ConfirmFlags flags, seen;
    Drawn d([&] {
      flags = {};
      show_confirm_window("/t", c.is_library, false, library_error_colour, fs::path("/c"), 0, flags);
      if (flags.move || flags.new_library || flags.use || flags.cancel) seen = flags;
    });
    ASSERT_TRUE(d.ui.click(c.label)) << c.label;
    EXPECT_TRUE(seen.*c.flag) << c.label;
    // Adding the four flags up to 1 also catches a button that raises another flag besides its
    // own.
    EXPECT_EQ(int(seen.move) + int(seen.new_library) + int(seen.use) + int(seen.cancel), 1) << c.label;
  }
}

TEST(LibraryWindows, TheNetworkWarningStandsAboveTheExplanation) {
  ConfirmFlags flags;
  Drawn d([&] {
    show_confirm_window("/mnt/nas/Ostrel", false, true, library_error_colour, fs::path("/home/me/.ostrel"), 0, flags);
  });
  d.ui.settle();
  const auto warning = d.ui.widgets().find(network_warning_text);
  const auto move = d.ui.widgets().find("Move the library");
  ASSERT_TRUE(warning);
  ASSERT_TRUE(move);
  // Screen y grows downwards, so the warning's bottom edge lying at a smaller y than the button's
  // top edge means that it is wholly above the button.
  EXPECT_LT(warning->max.y, move->min.y);
}

TEST(LibraryWindows, TheNotFoundWindowOffersTheDefaultFolderOnlyWhenThereIsOne) {
  for (const bool with_default : {true, false}) {
    NotFoundFlags flags, seen;
    // The first arm is spelled out as an optional because a plain string literal and std::nullopt
    // have no common type for the conditional.
    const std::optional<fs::path> home = with_default ? std::optional<fs::path>("/home/me/.ostrel") : std::nullopt;
    Drawn d([&] {
      flags = {};
      show_library_not_found_window("/media/ssd/Ostrel", home, flags);
      if (flags.choose || flags.use_default) seen = flags;
    });
    d.ui.settle();
    EXPECT_TRUE(d.has("Library not found"));
    EXPECT_TRUE(d.has("/media/ssd/Ostrel"));
    EXPECT_TRUE(d.has("Looking for it…"));
    EXPECT_EQ(d.has("Use the default folder"), with_default);
    if (with_default) {
      EXPECT_EQ(d.ui.widgets().find("Use the default folder")->tooltip, "/home/me/.ostrel");
      ASSERT_TRUE(d.ui.click("Use the default folder"));
      EXPECT_TRUE(seen.use_default);
    }
    // With a default folder, the click above has left use_default set in seen. Clearing it makes
    // the last check speak for the second click alone.
    seen = {};
    ASSERT_TRUE(d.ui.click("Choose another folder…"));
    EXPECT_TRUE(seen.choose);
    EXPECT_FALSE(seen.use_default);
  }
}

TEST(AboutLibrary, TheHeaderNamesTheProgram) {
  Drawn d([] { in_window([] { draw_about_header(); }); });
  d.ui.settle();
  EXPECT_TRUE(d.has("Ostrel"));
  EXPECT_TRUE(d.has("Film scanning & processing for the Velket scanner."));
}

TEST(AboutLibrary, UseDefaultShowsOnlyForALibraryElsewhere) {
  const struct {
    std::optional<library::LibraryLocation> location;
    bool use_default;
  } cases[] = {
      {library::LibraryLocation{"/home/me/.ostrel", false}, false},
      {library::LibraryLocation{"/media/ssd/Ostrel", true}, true},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Unlike the flags structs above, request is not reset by the callback, so the value set by a
    // click is still there when the test reads it.
    LibraryRequest request = LibraryRequest::none;
    Drawn d([&] { in_window([&] { draw_library_location_row(std::nullopt, request, c.location, false); }); });
    d.ui.settle();
    ASSERT_TRUE(d.has("Change…"));
    EXPECT_EQ(d.ui.widgets().find("Change…")->tooltip, change_library_hover);
    EXPECT_EQ(d.has("Use default"), c.use_default);
    ASSERT_TRUE(d.ui.click("Change…"));
    EXPECT_EQ(request, LibraryRequest::change);
    if (c.use_default) {
      EXPECT_EQ(d.ui.widgets().find("Use default")->tooltip, use_default_hover);
      ASSERT_TRUE(d.ui.click("Use default"));
      // The earlier click left request at change, so this also shows that a later choice replaces
      // the one before.
      EXPECT_EQ(request, LibraryRequest::use_default);
    }
  }
}

TEST(AboutLibrary, WhileAScanRunsBothButtonsAreDisabledAndSayWhy) {
  LibraryRequest request = LibraryRequest::none;
  const std::optional<std::string> reason = std::string(busy_scan_text);
  Drawn d([&] {
    in_window([&] {
      // The location's second field is true so that "Use default" is drawn at all; with false,
      // only "Change…" would be there to test.
      draw_library_location_row(reason, request, library::LibraryLocation{"/media/ssd/Ostrel", true}, false);
    });
  });
  for (const char* label : {"Change…", "Use default"}) {
    ASSERT_TRUE(d.ui.hover(label));
    const auto w = d.ui.widgets().find(label);
    EXPECT_FALSE(w->enabled) << label;
    EXPECT_EQ(w->tooltip, "Finish the scan and close it first.") << label;
    // The click must find its target even though the button is disabled. That makes the unchanged
    // request meaningful: the button was clicked and ignored, not missed.
    ASSERT_TRUE(d.ui.click(label));
    EXPECT_EQ(request, LibraryRequest::none) << label;
  }
}

}  // namespace
}  // namespace ostrel::gui
