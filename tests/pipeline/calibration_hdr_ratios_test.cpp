// The scanner's measured HDR exposure ratios, or the nominal ones.
#include "pipeline/control/calibration_hdr_ratios.h"

#include "calibration_test_support.h"
#include "support/log_capture.h"

#include <gmock/gmock.h>

#include <fstream>

namespace ostrel::pipeline {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::LogCapture;
using ostrel::testing::test_scanner;
using ostrel::testing::TestLibrary;
using ::testing::ElementsAre;

constexpr const char* nominal_warning_start = "hdr: the scanner's measured ratios are unreadable (";

// One bad value or a syntax error discards the whole file, including its good ratios, and gives
// the nominal set with one warning. Optional fields that are merely absent are filled in one by
// one.
TEST(HdrRatios, MeasuredFileIsUsedWholeOrNotAtAll) {
  TestLibrary library("hdr");
  const fs::path path = library.scanner_folder() / "hdr_ratio.json";
  fs::create_directories(path.parent_path());
  const Ratios nominal = nominal_ratios();
  // The nominal negative ratio, used for all three colours when the file has no "negative". An
  // absent "bw8" becomes 2 * n, even in the array row, where the negatives are 14 and twice that
  // would be 28.
  const float n = 13.989751f;
  struct Case {
    std::string text;
    Ratios expected;
    std::string failure;  // in the warning; empty when the file is used
  };
  const std::vector<Case> cases{
      {R"({"colour": [50, 51, 52], "bw": 100})", Ratios{{50, 51, 52}, {n, n, n}, 100, 2 * n}, ""},
      {"[[50, 51, 52], [14, 14, 14], 100]\n \n", Ratios{{50, 51, 52}, {14, 14, 14}, 100, 2 * n}, ""},
      {R"({"bw8": 30, "bw": 100, "other": "x", "negative": [2, 3, 4], "colour": [5, 6, 7]})",
       Ratios{{5, 6, 7}, {2, 3, 4}, 100, 30}, ""},
      {R"({"colour": [50, 51, 52], "negative": [1.0, 14, 14], "bw": 100})", nominal, "ratios must be above 1"},
      {R"({"colour": [50, 51, 52], "bw": 1e300})", nominal, ""},
      {R"({"colour": [50, 51, 52]})", nominal, "missing field `bw`"},
      {R"({"colour": [50, 51, 52], "bw": 100} x)", nominal, "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the load.
    std::ofstream(path, std::ios::trunc) << c.text;
    LogCapture logs;
    EXPECT_EQ(load_hdr_ratios(test_scanner), c.expected);
    const auto warnings = logs.matching(nominal_warning_start);
    // Equality with the nominal set marks a row as refused, so a row for a usable file must differ
    // from it somewhere.
    if (c.expected == nominal) {
      ASSERT_EQ(warnings.size(), 1u);
      // An empty text is found in every string, so the 1e300 row checks only the start and end of
      // its warning.
      EXPECT_THAT(warnings[0], ::testing::HasSubstr(c.failure));
      EXPECT_THAT(warnings[0], ::testing::EndsWith("); using the nominal ones"));
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST(HdrRatios, InfoLineShowsNegativeSlideAndBlackAndWhite) {
  TestLibrary library("hdr-info");
  fs::create_directories(library.scanner_folder());
  std::ofstream(library.scanner_folder() / "hdr_ratio.json") << R"({"colour":[50,51,52],"bw":100})";
  LogCapture logs;
  load_hdr_ratios(test_scanner);
  // Black and white shows the fourth ratio, 2 * 13.989751 = 27.98, and not the 100 given as "bw".
  EXPECT_THAT(logs.summaries(),
              ElementsAre("INFO ostrel::pipeline::hdr hdr: measured ratios: colour negative R 13.99 G 13.99 B 13.99, "
                          "slide R 50.00 G 51.00 B 52.00, black and white 27.98"));
}

// A missing file is an ordinary state and logs nothing, unlike a file that is there but refused.
TEST(HdrRatios, NoFileGivesTheNominalRatiosSilently) {
  TestLibrary library("hdr-none");
  LogCapture logs;
  EXPECT_EQ(load_hdr_ratios(test_scanner), nominal_ratios());
  EXPECT_TRUE(logs.lines().empty());
}

TEST(HdrRatios, NoLibraryGivesTheNominalRatiosWithAWarning) {
  // No TestLibrary is made here, so the folder cannot be found. That counts as unreadable and
  // warns, whereas a known library without the file stays silent.
  LogCapture logs;
  EXPECT_EQ(load_hdr_ratios(test_scanner), nominal_ratios());
  EXPECT_THAT(logs.messages(), ElementsAre(::testing::StartsWith(nominal_warning_start)));
}

}  // namespace
}  // namespace ostrel::pipeline
