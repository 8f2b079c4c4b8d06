// The one-shot run: one picture in, an 8-bit grey PNG map out. The built
// program with the tiny models and the stand-in OpenVINO, and the picture
// readers in this process.
#include "worker/picture_codec.h"

#include "worker_run.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <regex>

namespace ostrel::testing {
namespace {

using worker::FloatArray;

// Runs the program with a fresh scratch folder. more_env follows the folder setting after a space,
// so it can hold further NAME=value words such as FAKE_OV_FAIL_COMPILE=CPU.
WorkerRun one_shot(const std::vector<std::string>& words, const std::string& more_env = "") {
  const auto scratch = fresh_test_folder("tmp");
  return run_worker(test_models_program(), words,
                    "OSTREL_OPENVINO_DIR=" + shell_quoted(fake_openvino_dir()) + " " + more_env, scratch);
}

// Red of pixel (x, y) is (x * 3 + y * 5) mod 256.
cv::Mat picture(int columns, int rows) {
  // OpenCV stores blue, green, red, so the pattern goes into the third element. Blue stays at 17
  // and green follows the row, so a map made from the wrong channel would not match.
  cv::Mat bgr(rows, columns, CV_8UC3);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x)
      bgr.at<cv::Vec3b>(y, x) = {17, static_cast<uint8_t>(y % 256), static_cast<uint8_t>((x * 3 + y * 5) % 256)};
  return bgr;
}

// At half resolution the picture is 550 x 515, just large enough for patches of 512 both ways. PNG
// loses nothing on input or output, which is why the map can be compared pixel by pixel.
TEST(WorkerOneShot, APictureBecomesAGreyMapOfItsSize) {
  const auto folder = fresh_test_folder("pictures");
  const auto input = folder / "picture.png";
  const cv::Mat bgr = picture(1100, 1030);
  ASSERT_TRUE(cv::imwrite(input.string(), bgr));
  // The capital spelling checks that the extension is matched without regard to case.
  for (const std::string output : {"map.png", "map.PNG"}) {
    const WorkerRun r = one_shot({"-i", input.string(), "-o", (folder / output).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines.front(), r.line_starting("[linter-worker] ostrel "));
    EXPECT_TRUE(r.has_line("[linter-worker] loading dust model"));
    EXPECT_TRUE(r.has_line("[linter-worker] decoding " + input.string()));
    // Times differ from run to run, so only their form with one decimal is fixed. This line writes
    // the size with the sign ×, while the inference line below uses a plain x.
    const std::regex timing(R"(  \[load_image\] decode=\d+\.\dms  convert=\d+\.\dms \(1100×1030\))");
    EXPECT_TRUE(std::regex_match(r.line_starting("  [load_image]"), timing)) << r.err;
    EXPECT_TRUE(r.has_line("[linter-worker] image 1100x1030, running inference"));
    EXPECT_TRUE(r.has_line("[linter-worker] wrote " + (folder / output).string()));
    const std::string png = file_bytes(folder / output);
    // The PNG signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum
    // 4), so 33 bytes cover the offsets read below.
    ASSERT_GT(png.size(), 33u);
    // IHDR: width, height, bit depth 8, colour type 0 (grey), interlace 0.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // Sizes are big-endian: 0x044c is 1100 and 0x0406 is 1030. The explicit length of 8 is needed
    // because the literal holds zero bytes, at which a plain C string would end.
    EXPECT_EQ(png.substr(16, 8), std::string("\x00\x00\x04\x4c\x00\x00\x04\x06", 8));
    // The two bytes between colour type and interlace are the compression and filter methods, for
    // which PNG defines only 0.
    EXPECT_EQ(png.substr(24, 5), std::string("\x08\x00\x00\x00\x00", 5));
    // Without IMREAD_UNCHANGED OpenCV would turn the grey map into three channels, and the type
    // check below would fail.
    const cv::Mat map = cv::imread((folder / output).string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(map.type(), CV_8UC1);
    ASSERT_EQ(map.cols, 1100);
    ASSERT_EQ(map.rows, 1030);
    // At half resolution each pixel holds its 2 x 2 block's largest red.
    for (int y = 0; y < 1030; ++y)
      for (int x = 0; x < 1100; ++x) {
        // Integer division finds the even corner of the block: row 7 gives 7 / 2 * 2 = 6. Both
        // sides of the picture are even, so the corner plus one stays inside.
        const int y0 = y / 2 * 2, x0 = x / 2 * 2;
        uint8_t top = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) top = std::max(top, bgr.at<cv::Vec3b>(y0 + dy, x0 + dx)[2]);
        ASSERT_EQ(map.at<uint8_t>(y, x), top) << x << "," << y;
      }
  }
}

// JPEG changes pixel values, so only the size and type of the map are checked. Both must be the
// same whether the model works at half or at full resolution.
TEST(WorkerOneShot, AJpegOfThreeThousandByTwoThousandGivesAMapOfItsSize) {
  const auto folder = fresh_test_folder("pictures");
  const auto input = folder / "frame.jpg";
  ASSERT_TRUE(cv::imwrite(input.string(), picture(3000, 2000)));
  for (const bool full_res : {false, true}) {
    std::vector<std::string> words = {"-i", input.string(),  "-o", (folder / "map.png").string(),
                                      "-m", "scratches,dust"};
    if (full_res) words.push_back("--full-res");
    const WorkerRun r = one_shot(words);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has_line("[linter-worker] loading scratches model"));
    EXPECT_NE(r.line_starting("  [load_image]").find("(3000×2000)"), std::string::npos) << r.err;
    EXPECT_TRUE(r.has_line("[linter-worker] image 3000x2000, running inference"));
    const cv::Mat map = cv::imread((folder / "map.png").string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(map.cols, 3000);
    EXPECT_EQ(map.rows, 2000);
    EXPECT_EQ(map.type(), CV_8UC1);
  }
}

// The output name is judged only when the map is saved, so a wrong one costs a full run, ends with
// status 1 and leaves no file behind.
TEST(WorkerOneShot, AnOutputThatIsNoPngIsRefusedAfterInference) {
  const auto folder = fresh_test_folder("pictures");
  const auto input = folder / "picture.png";
  ASSERT_TRUE(cv::imwrite(input.string(), picture(1024, 1024)));
  for (const std::string output : {"map.jpg", "map"}) {
    const auto path = folder / output;
    const WorkerRun r = one_shot({"-i", input.string(), "-o", path.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.back(),
              "[linter-worker] saving heatmap to " + path.string() + ": the output name must end in .png or .apng");
    // The timing line of the forward pass proves that inference ran before the refusal.
    EXPECT_FALSE(r.line_starting("[forward_prepared] infer=").empty()) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// The stages run as model, input, patches, and the first that fails ends the run. The exit status
// is 3 for a model that cannot load and 1 for the picture failures.
TEST(WorkerOneShot, LoadingFailuresAreReportedInOrder) {
  const auto folder = fresh_test_folder("pictures");
  const auto missing = folder / "missing.png";
  // A missing input, with a model that loads.
  WorkerRun r = one_shot({"-i", missing.string(), "-o", (folder / "map.png").string()});
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test. The path and the
  // system's reason follow the prefix.
  EXPECT_EQ(r.lines.back().rfind("[linter-worker] loading image: Failed to open image: ", 0), 0u) << r.err;
  EXPECT_NE(r.lines.back().find("No such file or directory"), std::string::npos) << r.err;
  // A model that cannot load comes first, before the input is looked at.
  r = one_shot({"-i", missing.string(), "-o", (folder / "map.png").string()}, "FAKE_OV_FAIL_COMPILE=CPU");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.lines.back().rfind("[linter-worker] ✗ ", 0), 0u) << r.err;
  EXPECT_TRUE(r.line_starting("[linter-worker] decoding").empty());
  // A picture too small to tile.
  ASSERT_TRUE(cv::imwrite((folder / "small.png").string(), picture(1200, 1000)));
  r = one_shot({"-i", (folder / "small.png").string(), "-o", (folder / "map.png").string()});
  EXPECT_EQ(r.status, 1);
  // The picture has 1000 rows and 1200 columns. Halving makes it 500 by 600, the message names
  // rows first, and 500 rows are too few for a patch of 512.
  EXPECT_EQ(r.lines.back(),
            "[linter-worker] preparing patches: patch_size (512) cannot exceed tensor dimensions (500, 600)");
}

TEST(PictureReaders, BytesBecomePlanesScaledByOneOver255) {
  // Each pixel is blue, green, red, so the first has green 128 and red 255, and the second has
  // blue 255 and green 1.
  const uint8_t bgr[] = {0, 128, 255, 255, 1, 0};  // two pixels
  const FloatArray image = worker::planes_from_bgr8(bgr, 1, 2);
  ASSERT_EQ(image.shape, (std::vector<size_t>{3, 1, 2}));
  // Red plane: bytes 2 of each pixel, then green, then blue.
  EXPECT_EQ(image.data[0], 1.0f);
  EXPECT_EQ(image.data[1], 0.0f);
  // Each plane holds two values here, so green starts at index 2, with 128 / 255 = 0.50196081.
  EXPECT_EQ(image.data[2], 0.50196081f);
  EXPECT_EQ(image.data[3], 1.0f / 255.0f);
  EXPECT_EQ(image.data[4], 0.0f);
  EXPECT_EQ(image.data[5], 1.0f);
}

TEST(PictureReaders, TheSecondReaderKeepsSixteenBits) {
  // The values need all sixteen bits: blue runs from 1 to 3 and would vanish at eight bits, and
  // the rows of red and green differ by only 1.
  cv::Mat bgr16(2, 3, CV_16UC3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      bgr16.at<cv::Vec3w>(y, x) = {static_cast<uint16_t>(1 + x), static_cast<uint16_t>(30000 + y),
                                   static_cast<uint16_t>(65535 - x * 257 - y)};
  std::vector<uint8_t> png;
  ASSERT_TRUE(cv::imencode(".png", bgr16, png));
  const auto decoded =
      worker::decode_png_picture(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  ASSERT_EQ(decoded->rows, 2u);
  ASSERT_EQ(decoded->columns, 3u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const cv::Vec3w v = bgr16.at<cv::Vec3w>(y, x);
      // This reader returns colours side by side for each pixel, not in planes: row 1, column 2
      // starts at (1 * 3 + 2) * 3 = 15.
      const float* rgb = decoded->rgb.data() + (y * 3 + x) * 3;
      // The comparison is exact, so the expected value multiplies by the reciprocal; dividing by
      // 65535 can differ in the last bit.
      EXPECT_EQ(rgb[0], static_cast<float>(v[2]) * (1.0f / 65535.0f));
      EXPECT_EQ(rgb[1], static_cast<float>(v[1]) * (1.0f / 65535.0f));
      EXPECT_EQ(rgb[2], static_cast<float>(v[0]) * (1.0f / 65535.0f));
    }
  // Colour with alpha: the alpha is dropped.
  cv::Mat with_alpha(1, 1, CV_8UC4, cv::Scalar(200, 200, 200, 7));
  std::vector<uint8_t> ga;
  ASSERT_TRUE(cv::imencode(".png", with_alpha, ga));
  const auto four = worker::decode_png_picture(std::string_view(reinterpret_cast<const char*>(ga.data()), ga.size()));
  ASSERT_TRUE(four.ok());
  // Comparing whole vectors also checks the length: three floats for the one pixel, with no fourth
  // for alpha.
  EXPECT_EQ(four->rgb, (std::vector<float>(3, 200.0f * (1.0f / 255.0f))));
  // Forty bytes hold the signature and the whole IHDR chunk but break off 7 bytes into the next
  // chunk, so the header reads and the picture data is missing.
  const auto damaged = worker::decode_png_picture(std::string_view(reinterpret_cast<const char*>(png.data()), 40));
  EXPECT_FALSE(damaged.ok());
}

TEST(PictureReaders, APngThatOpenCvCannotReadGoesToTheSecondReaderByItsExtension) {
  const auto folder = fresh_test_folder("pictures");
  // OpenCV reads no picture from either file; the second reader takes the
  // one named ".PNG" (and finds no PNG in it), and no other.
  std::ofstream(folder / "broken.PNG", std::ios::binary) << "not a picture";
  std::ofstream(folder / "broken.webp", std::ios::binary) << "not a picture";
  const auto png = worker::load_image(folder / "broken.PNG");
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), "Failed to open image: not a PNG file");
  const auto webp = worker::load_image(folder / "broken.webp");
  ASSERT_FALSE(webp.ok());
  EXPECT_EQ(webp.error().rfind("Failed to open image: ", 0), 0u);
  // A message without the word PNG shows that the second reader was not asked about the .webp
  // file.
  EXPECT_EQ(webp.error().find("PNG"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::testing
