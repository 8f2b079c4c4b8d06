// Loading a scanner's flat field from the library's copy of its calibration.
#include "pipeline/control/flat_field.h"

#include "calibration_test_support.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/calibration_record.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel::pipeline {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::put_file;
using ostrel::testing::record_with_flat_field;
using ostrel::testing::test_scanner;

TEST(FlatFieldForScanner, NoneWithoutACopyGainsWithOneAnErrorForABrokenImage) {
  ostrel::testing::TestLibrary library(ostrel::testing::current_test_name());
  const fs::path folder = library.scanner_folder();
  forget_cached_calibration(test_scanner);

  // No calibration in the library: the scan runs without a flat field.
  auto none = load_flat_field(test_scanner);
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_FALSE(none->has_value());

  FlatFieldImage f;
  f.red = cv::Mat(3, 4, CV_32FC1, cv::Scalar(1.0f));
  f.green = f.red.clone();
  f.blue = f.red.clone();
  const std::string image = encode_flat_field_tiff(f).value();
  const std::string name = "uniformity-20260301T100000Z.tiff";
  put_file(folder / name, image);
  put_file(folder / "calibration.json", record_with_flat_field(name, sha256_hex(image)));
  forget_cached_calibration(test_scanner);

  auto loaded = load_flat_field(test_scanner);
  ASSERT_TRUE(loaded.ok()) << fmt::format("{:#}", loaded.error());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->colour_gain.size(), cv::Size(32, 24));

  // An image the library holds but that does not decode is an error, never
  // a scan without its flat field.
  put_file(folder / name, "not a flat field");
  auto broken = load_flat_field(test_scanner);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message, "the flat field " + (folder / name).string());
}

}  // namespace
}  // namespace ostrel::pipeline
