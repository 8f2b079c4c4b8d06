// The one busy rule: which work holds a scanner, in which order, and the
// words that name it.
#include "gui/scan/tasks/scanner_busy.h"

#include "gui/scan/pane/start_scanning.h"
#include "scan_pane_harness.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel::gui {
namespace {

// A table of states is put through scanner_busy_reason, always asking about the first identity,
// and then the words and the status line built from them are checked. Rows with two kinds of work
// fix which one wins; rows that use the second identity show that work elsewhere does not count.
// The expected words are spelled out here, so a change to the order or the wording must be made in
// both tests.
const scanners::ScannerUuid a{1, 2, 3};
const scanners::ScannerUuid b{1, 2, 4};  // differs only in the last word

// The two flags give the three stages of a slot: capturing with an active scan, ended but not
// finalised when both are false, and released when finalised. The slot is appended, so the order
// of calls is the order in which the rule meets them.
void scan_on(AppState& s, const scanners::ScannerUuid& uuid, bool capturing, bool finalised) {
  ScanSlot& slot = s.running.scans.emplace_back();
  slot.scanner = uuid;
  if (capturing) slot.active_scan.emplace();
  slot.finalised = finalised;
}

TEST(ScannerBusy, OneRuleInOneOrder) {
  using Setup = std::function<void(AppState&)>;
  const struct {
    const char* what;
    Setup setup;
    std::optional<std::string_view> word_for_a;
  } cases[] = {
      {"nothing runs", [](AppState&) {}, std::nullopt},
      {"a scan captures", [](AppState& s) { scan_on(s, a, true, false); }, "scanning"},
      {"a scan has ended and is being finished", [](AppState& s) { scan_on(s, a, false, false); },
       "finishing the last scan"},
      {"a finalised scan frees the scanner", [](AppState& s) { scan_on(s, a, false, true); }, std::nullopt},
      {"a finalised scan is passed over for the next one",
       [](AppState& s) {
         // The finalised slot goes in first. A search that stopped at the scanner's first slot
         // would call it free and miss the running scan behind it.
         scan_on(s, a, false, true);
         scan_on(s, a, true, false);
       },
       "scanning"},
      {"the film window", [](AppState& s) { s.scanner_tasks.film_window = FilmWindow{a}; }, "in the film window"},
      {"the film window on another scanner", [](AppState& s) { s.scanner_tasks.film_window = FilmWindow{b}; },
       std::nullopt},
      {"a calibration", [](AppState& s) { s.scanner_tasks.calibration_jobs.emplace_back().scanner = a; },
       "calibrating"},
      {"an eject", [](AppState& s) { s.scanner_tasks.eject_jobs.emplace_back().scanner = a; }, "ejecting"},
      {"a film-base search", [](AppState& s) { s.scanner_tasks.autobase_jobs.emplace_back().scanner = a; },
       "finding the film base"},
      {"a software update", [](AppState& s) { s.scanner_tasks.firmware_update_job.emplace().target = a; },
       "updating its software"},
      {"a boot-loader recovery has no target", [](AppState& s) { s.scanner_tasks.firmware_update_job.emplace(); },
       std::nullopt},
      {"a scan wins over a pending calibration",
       [](AppState& s) {
         // In the rows with two kinds of work the loser is added first, so the result must come
         // from the rule's own order and not from which job was queued earlier.
         s.scanner_tasks.calibration_jobs.emplace_back().scanner = a;
         scan_on(s, a, true, false);
       },
       "scanning"},
      {"the film window wins over an eject",
       [](AppState& s) {
         s.scanner_tasks.eject_jobs.emplace_back().scanner = a;
         s.scanner_tasks.film_window = FilmWindow{a};
       },
       "in the film window"},
      {"a calibration wins over a film-base search",
       [](AppState& s) {
         s.scanner_tasks.autobase_jobs.emplace_back().scanner = a;
         s.scanner_tasks.calibration_jobs.emplace_back().scanner = a;
       },
       "calibrating"},
      {"an eject wins over an update",
       [](AppState& s) {
         s.scanner_tasks.firmware_update_job.emplace().target = a;
         s.scanner_tasks.eject_jobs.emplace_back().scanner = a;
       },
       "ejecting"},
      {"work on another scanner",
       [](AppState& s) {
         scan_on(s, b, true, false);
         s.scanner_tasks.calibration_jobs.emplace_back().scanner = b;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A new state for each row keeps the jobs of earlier rows out; it is given an empty discovery
    // result, so no real scanner matters.
    AppState s(CreationContext{}, testing::no_scanners_found());
    c.setup(s);
    const auto busy = scanner_busy_reason(s.running, s.scanner_tasks, a);
    // Presence is compared first, and the words only when both sides have one, so a mismatch is
    // reported without reading an empty optional.
    EXPECT_EQ(busy.has_value(), c.word_for_a.has_value()) << c.what;
    if (busy && c.word_for_a) EXPECT_EQ(busy_word(*busy), *c.word_for_a) << c.what;
  }
}

TEST(ScannerBusy, TheWordsInTheirOrderAndTheLineUnderTheButton) {
  const std::vector<std::string_view> words = {
      "scanning", "finishing the last scan", "in the film window",   "calibrating",
      "ejecting", "finding the film base",   "updating its software"};
  // The index is cast straight to the enum, which ties this list to the order of its values. A
  // value inserted in the middle shifts every later word and must be inserted here too.
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(busy_word(static_cast<ScannerBusy>(i)), words[i]);
    SelectedScannerFacts facts;
    facts.busy = static_cast<ScannerBusy>(i);
    facts.running_scans = 2;  // a busy scanner's word wins over the limit
    EXPECT_EQ(start_status_line(facts), fmt::format("The scanner is {}", words[i]));
  }
  SelectedScannerFacts facts;
  EXPECT_EQ(start_status_line(facts), std::nullopt);
  // One scan elsewhere leaves room for another, so there is no line; the second reaches the limit
  // and is named although this scanner is idle.
  facts.running_scans = 1;
  EXPECT_EQ(start_status_line(facts), std::nullopt);
  facts.running_scans = 2;
  EXPECT_EQ(start_status_line(facts), "No more than 2 scans at a time");
}

}  // namespace
}  // namespace ostrel::gui
