// The Export tab in the real window, in its three states: ready to export
// (Idle), an export under way (Running) and one just finished (Done). Each
// is saved as a screenshot and probed.
#include "gui/export/export_folder_entry.h"
#include "gui/export/export_panel_model.h"
#include "gui/widgets/ui.h"
#include "legacy/tables/loader.h"
#include "roll_tab_shot.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace ostrel::gui {
namespace {

void fill_roll(RollSession& roll) {
  roll.session.scan.datetime = "2026-05-04T21:49:00Z";
  roll.session.scan.name = "Holiday";
  roll.session.scan.scanner_uuid = "0000ABCD-00001234-00000042";
  FilmSnapshot film;
  film.manufacturer = "Kodak";
  film.series = "Portra";
  film.speed_design = "400";
  roll.session.film = film;
  roll.exif_make = "Leica";
  roll.exif_model = "M6";
  roll.exif_lens = "Summicron 35";
  roll.exif_artist = "A. Person";
  roll.exif_copyright = "(c) A. Person";
  roll.exif_date = "2026:05:04 21:49:07";
  roll.exif_picker_date = LocalDate{2026, 5, 4};
  roll.folder_template = std::string(default_folder_template);
  roll.file_template = std::string(default_file_template);
  roll.frame_names[2] = "Beach";
  roll.out_dir = "/home/ann/Pictures/Film exports";
  roll.selected = {1, 2, 3};
}

// Runs the window with the roll on the Export tab and returns its last
// frame; `state` sets the export's state.
RgbaImage export_tab_shot(const std::function<void(RollSession&)>& state) {
  testing::MainWindowRun run = testing::roll_tab_shot(12, MainTab::Export, [&](AppState& app, RollSession& roll) {
    fill_roll(roll);
    state(roll);
    app.export_settings = ExportSettings{};
  });
  EXPECT_TRUE(run.outcome.ok()) << (run.outcome.ok() ? "" : run.outcome.error().message);
  if (run.app) run.app->rolls.front().export_running->store(false);
  return run.last;
}

// Pixels close to the colour, counted over the whole shot.
int count_near(const RgbaImage& shot, int r, int g, int b) {
  int n = 0;
  for (size_t i = 0; i + 3 < shot.pixels.size(); i += 4) {
    const uint8_t* p = &shot.pixels[i];
    if (std::abs(p[0] - r) <= 12 && std::abs(p[1] - g) <= 12 && std::abs(p[2] - b) <= 12) ++n;
  }
  return n;
}

void save(const RgbaImage& shot, const char* name) {
  ASSERT_GT(shot.width, 0);
  EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/" + name, shot).ok());
}

TEST(ExportTab, Idle) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const RgbaImage shot = export_tab_shot([](RollSession&) {});
  save(shot, "gui.ExportTab.Idle.png");
  EXPECT_EQ(count_near(shot, 160, 40, 40), 0) << "no Cancel Export while idle";
}

TEST(ExportTab, Running) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const RgbaImage shot = export_tab_shot([](RollSession& roll) {
    roll.export_running->store(true);
    roll.export_status = ExportStatus{"Beach.tiff", 2, 3};
  });
  save(shot, "gui.ExportTab.Running.png");
  EXPECT_GT(count_near(shot, 160, 40, 40), 2000) << "the Cancel Export button's red fill";
}

TEST(ExportTab, Done) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const RgbaImage shot = export_tab_shot([](RollSession& roll) {
    roll.last_export_count = 3;
    roll.last_export_folder = "/home/ann/Pictures/Film exports/2026-05-04T2149_Kodak-Portra-400_Holiday";
  });
  save(shot, "gui.ExportTab.Done.png");
  EXPECT_EQ(count_near(shot, 160, 40, 40), 0);
}

// Without zenity or xdg-open on PATH: the typed folder with the reason the
// last one was refused, and "Open folder" saying where the files are.
TEST(ExportTab, NoChooser) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::filesystem::path bin = std::filesystem::path(OSTREL_TEST_OUT) / "export-shot-empty-bin";
  std::filesystem::create_directories(bin);
  ostrel::testing::ScopedEnv path("PATH", bin.string());
  const RgbaImage shot = export_tab_shot([](RollSession& roll) {
    roll.out_dir.reset();
    TypedExportFolder& typed = typed_export_folder(roll);
    typed.text = "Pictures/Film exports";
    typed.message = take_typed_export_folder(typed.text).error().message;
    roll.last_export_count = 3;
    roll.last_export_folder = "/home/ann/Pictures/Film exports/2026-05-04T2149_Kodak-Portra-400_Holiday";
    typed.open_folder_message = no_file_manager_text(*roll.last_export_folder);
  });
  save(shot, "gui.ExportTab.NoChooser.png");
  EXPECT_GT(count_near(shot, 220, 80, 80), 50) << "the refused folder's reason in red";
}

// Frames set to Legacy while the roll's analysis is still to come: the
// buttons wait and the tab says why, readable under them.
TEST(ExportTab, WaitingForTheLegacyAnalysis) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  ASSERT_NE(legacy::shared_legacy_tables(), nullptr) << "the Legacy tables are not found";
  ui::WidgetRecorder recorder;
  const RgbaImage shot = export_tab_shot([](RollSession& roll) {
    roll.invert = true;
    for (const uint32_t n : {1u, 2u, 3u}) roll.frame_methods[n] = ColourMethod::legacy;
    roll.analysis_stale = true;
    // A detection still running holds the analysis back, as at a scan's end.
    roll.frame_detection_running->store(true);
  });
  save(shot, "gui.ExportTab.WaitingForTheLegacyAnalysis.png");
  EXPECT_TRUE(recorder.find(export_waits_for_analysis_text)) << "the tab does not say what the export waits for";
  const auto button = recorder.find("Export 3 selected");
  ASSERT_TRUE(button);
  EXPECT_FALSE(button->enabled);
}

}  // namespace
}  // namespace ostrel::gui
