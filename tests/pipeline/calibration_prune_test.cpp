// Pruning the scanner's flat-field images down to the one a record names.
#include "pipeline/control/calibration_prune.h"

#include "scanners/session_fixture.h"
#include "support/log_capture.h"

#include <gmock/gmock.h>

namespace ostrel::pipeline {
namespace {

using ::testing::UnorderedElementsAreArray;
namespace emu = usb::emu;

const std::string older = "uniformity-20260101T000000Z.tiff";
const std::string newer = "uniformity-20260201T000000Z.tiff";
constexpr std::string_view calibration_log = "ostrel::pipeline::calibration";

class FlatFieldPruning : public ostrel::testing::SessionTest {
 protected:
  // The base fixture comes first, so the files are put into the emulator after its own setup is
  // done.
  void SetUp() override {
    SessionTest::SetUp();
    seed();
  }
  static void seed() {
    // Apart from the record and the two dated images, the names probe the strict rule: a space, a
    // capital U, an extra ending, and the length limit. "uniformity-" is 11 bytes and ".tiff" 5,
    // so 48 digits make 64 bytes, which is still pruned, and 49 make 65, which is passed over.
    for (const std::string& name : {std::string("calibration.json"), older, newer,
                                    std::string("uniformity-bad name.tiff"), std::string("Uniformity-1.tiff"),
                                    std::string("uniformity-1.tiff.bak"), "uniformity-" + std::string(49, '7') + ".tiff",
                                    "uniformity-" + std::string(48, '7') + ".tiff"}) {
      emu::fs_put(name, {1, 2, 3});
    }
  }
  // Names that the strict rule passes over, whatever is kept.
  static std::vector<std::string> passed_over() {
    // factory.json is not seeded above; it is already in the emulator's file system.
    return {"factory.json",          "calibration.json",      "uniformity-bad name.tiff", "Uniformity-1.tiff",
            "uniformity-1.tiff.bak", "uniformity-" + std::string(49, '7') + ".tiff"};
  }
};

TEST_F(FlatFieldPruning, RemovesEveryImageButTheOneKept) {
  const std::string longest = "uniformity-" + std::string(48, '7') + ".tiff";  // 64 bytes
  const struct {
    std::optional<std::string> keep;
    std::vector<std::string> removed;  // in listing order
  } cases[] = {
      {newer, {older, longest}},
      {std::nullopt, {older, newer, longest}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep.value_or("(none)"));
    // The previous case removed images, so each case puts the full set back first.
    seed();
    ostrel::testing::LogCapture log;
    prune_scanner_flat_fields(*session, c.keep);
    std::vector<std::string> remaining = passed_over();
    if (c.keep) remaining.push_back(*c.keep);
    // Compares the complete listing, so both a file wrongly removed and one wrongly left behind
    // fail the test.
    EXPECT_THAT(emu::fs_list(), UnorderedElementsAreArray(remaining));
    std::vector<std::string> lines;
    for (const auto& name : c.removed) {
      lines.push_back(fmt::format("INFO ostrel::pipeline::calibration calibration: {} removed from the scanner", name));
    }
    // The order counts here: one line for each removal, in the order the scanner lists the files.
    EXPECT_EQ(log.summaries_of(calibration_log), lines);
  }
}

TEST_F(FlatFieldPruning, AFailedRemovalIsLoggedAndThePruningGoesOn) {
  // Makes only the next operation 0x13, a removal, fail with -5. The older image is listed first,
  // so it takes the failure and the newer one is removed normally.
  emu::fs_fail_next(0x13, -5);
  ostrel::testing::LogCapture log;
  prune_scanner_flat_fields(*session, std::nullopt);
  EXPECT_TRUE(emu::fs_get(older)) << "the refused removal leaves its file";
  EXPECT_FALSE(emu::fs_get(newer));
  const auto lines = log.summaries_of(calibration_log);
  // Stops the test before lines[0] would be read from an empty vector.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "WARN ostrel::pipeline::calibration calibration: " + older +
                          " left in the scanner: file system op 0x13 " + older + ": IO (-5)");
}

TEST_F(FlatFieldPruning, AFailedListingRemovesNothingSilently) {
  // With the file system unmounted the listing itself fails, so the pruning has no names to act
  // on.
  emu::fs_set({.mounted = false});
  ostrel::testing::LogCapture log;
  prune_scanner_flat_fields(*session, std::nullopt);
  // Back to the default state before the files are looked up, so the checks see what is stored.
  emu::fs_set({});
  EXPECT_TRUE(emu::fs_get(older));
  EXPECT_TRUE(emu::fs_get(newer));
  EXPECT_TRUE(log.summaries_of(calibration_log).empty());
}

}  // namespace
}  // namespace ostrel::pipeline
