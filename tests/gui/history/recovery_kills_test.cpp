// A start killed while it recovers a killed roll, at any step of that
// recovery: the start after it leaves the roll as an uninterrupted
// recovery does, with the same frames once it is opened.
#include "gui/roll/roll_recovery.h"
#include "headless_ui.h"
#include "history/history_clicks.h"
#include "history/killed_roll.h"
#include "records/binary_records.h"
#include "roll_window.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using gui::testing::HeadlessUi;
using gui::testing::killed_height;
using gui::testing::killed_library_roll;

// "ir.raw" as the infrared sink leaves it after the whole strips: the
// recovery builds the dust map again from it, one of its steps.
void write_ir_raw(const fs::path& folder) {
  const uint32_t columns = 512 * gui::testing::killed_whole_strips;
  std::string bytes(records::INFRARED_HEADER_BYTES + 2 * size_t{columns} * killed_height, '\0');
  const auto head = records::encode_infrared_header({columns, killed_height});
  std::memcpy(bytes.data(), head.data(), head.size());
  for (size_t i = records::INFRARED_HEADER_BYTES; i + 1 < bytes.size(); i += 2) {
    const uint16_t film_base = 30000;
    std::memcpy(bytes.data() + i, &film_base, 2);
  }
  std::ofstream(folder / "ir.raw", std::ios::binary) << bytes;
}

// How the scan was killed: mid-scan, or while its end-of-film question was
// up (the recovery then also cuts the roll where the stop would have).
enum class Kill { mid_scan, at_end_of_film };

// The killed roll, its record naming the frames the scan's last batch saved:
// the first one only, though the file holds more whole frames.
fs::path make_roll(const ostrel::testing::TempHome& home, Kill kill) {
  const fs::path folder = killed_library_roll(home);
  write_ir_raw(folder);
  SessionJson record = *load_session_json(folder);
  FrameSnap first;
  first.x_start = gui::testing::killed_first_frame;
  first.x_end = first.x_start + gui::testing::killed_frame_px;
  first.center_x = static_cast<float>(first.x_start + first.x_end) / 2.0f;
  record.frames = {first};
  record.scan.frame_count = 1;
  if (kill == Kill::at_end_of_film) record.scan.end_of_film_cut_px = 12 * 512;
  EXPECT_TRUE(write_session_json(folder, record).ok());
  return folder;
}

using Frames = std::vector<std::tuple<float, uint32_t, uint32_t>>;  // centre, start, end

// A start of the window: it recovers what is left to recover; the roll is
// opened and its frames taken once every detection it started has ended.
Frames frames_at_next_start(const fs::path& folder) {
  HeadlessUi ui(gui::testing::scannerless_inputs());
  gui::testing::show_history(ui);
  EXPECT_TRUE(ui.click("2026-12-10  09:00"));
  ui.frame();
  if (ui.state().rolls.size() != 1) {
    ADD_FAILURE() << "the roll did not open";
    return {};
  }
  EXPECT_TRUE(ui.frames_until([&] {
    const RollSession& roll = ui.state().rolls.front();
    return !roll.detection_job && !roll.frame_detection_running->load() && !roll.redetect_keep_fixed;
  }));
  Frames frames;
  for (const pipeline::FrameSpan& f : ui.state().rolls.front().frames)
    frames.emplace_back(f.center_x, f.x_start, f.x_end);
  EXPECT_EQ(load_session_json(folder)->frames.size(), frames.size()) << "the frames found were not saved";
  library::reset_library_location_cache();
  return frames;
}

std::string step_name(pipeline::RecoveryStep step, uint32_t done, uint32_t total) {
  switch (step) {
    case pipeline::RecoveryStep::strips: return "strip " + std::to_string(done) + " of " + std::to_string(total);
    case pipeline::RecoveryStep::infrared_map: return "the dust map";
    case pipeline::RecoveryStep::record: return "the record";
    case pipeline::RecoveryStep::end_cut: return "the end cut";
  }
  return "?";
}

// A start whose recovery is killed at its `at`-th step, in a child process;
// the step's name, or none when the recovery ended before it.
std::optional<std::string> start_killed_at(const fs::path& folder, int at) {
  const fs::path said = folder.parent_path() / "killed-at";
  const pid_t child = ::fork();
  if (child == 0) {
    std::optional<SessionJson> record = load_session_json(folder);
    int step = 0;
    const pipeline::RecoveryWatch watch = [&](pipeline::RecoveryStep s, uint32_t done, uint32_t total) {
      // Of the strips, the first two, one halfway and the last: the others
      // are alike.
      const bool strip = s == pipeline::RecoveryStep::strips;
      if (strip && done > 1 && done != total / 2 && done != total) return;
      if (step++ != at) return;
      std::ofstream(said) << step_name(s, done, total);
      ::raise(SIGKILL);
    };
    (void)recover_killed_roll({}, folder, record ? &*record : nullptr, nullptr, nullptr, watch);
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return std::nullopt;
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  std::ifstream in(said);
  std::string name;
  std::getline(in, name);
  fs::remove(said);
  return name;
}

TEST(RecoveryKills, AStartKilledAtAnyStepOfARecoveryLeavesTheFramesAnUninterruptedOneFinds) {
  for (const auto& [kill, kind] :
       {std::pair{Kill::mid_scan, "mid-scan"}, std::pair{Kill::at_end_of_film, "at the end-of-film question"}}) {
    Frames reference;
    {
      ostrel::testing::TempHome home("recovery_kills_reference");
      const fs::path folder = make_roll(home, kill);
      if (HasFatalFailure()) return;
      reference = frames_at_next_start(folder);
    }
    ASSERT_GE(reference.size(), 2u) << kind << ": the uninterrupted recovery found no more than the record held";
    int steps = 0;
    for (int at = 0; at < 100; ++at) {
      ostrel::testing::TempHome home("recovery_kills_" + std::to_string(at));
      const fs::path folder = make_roll(home, kill);
      if (HasFatalFailure()) return;
      // The recovery that ends is a start that never opened the roll.
      const std::optional<std::string> step = start_killed_at(folder, at);
      const std::string where = step ? "killed at " + *step : "ended without opening the roll";
      EXPECT_EQ(frames_at_next_start(folder), reference) << kind << ", the recovery " << where;
      if (!step) break;
      ++steps;
    }
    // The strips, the dust map, the record and the end cut at least.
    EXPECT_GE(steps, 4 + 3) << kind;
  }
}

}  // namespace
}  // namespace ostrel::gui
