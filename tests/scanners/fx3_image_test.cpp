// FX3 boot images, the version marker, the carried images and the pure rules
// of the software update.
#include "scanners/fx3_image.h"

#include "scanners/carried_images.h"
#include "scanners/velket_flash.h"
#include "scanners/velket_update.h"
#include "support/fx3_test_images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::scanners {
namespace {

using testing::build_fx3_image;
using testing::Fx3TestSection;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Fx3Image, RefusesBrokenImagesWithTheirTexts) {
  const auto sound = build_fx3_image({{0x40000000, {1, 0, 0, 0, 2, 0, 0, 0}}}, 0x40000000);
  auto cut = [](std::vector<uint8_t> v, size_t n) {
    v.resize(n);
    return v;
  };
  struct Case {
    std::string name;
    std::vector<uint8_t> image;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "not a valid FX3 image (missing CY signature)"},
      {"three bytes", {'C', 'Y', 0x1C}, "not a valid FX3 image (missing CY signature)"},
      {"other signature",
       {'C', 'X', 0x1C, 0xB0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "not a valid FX3 image (missing CY signature)"},
      {"four bytes", {'C', 'Y', 0x1C, 0xB0}, "FX3 image truncated (no terminator)"},
      {"eleven bytes", cut(sound, 11), "FX3 image truncated (no terminator)"},
      // The first section's 8 data bytes end at 20; a cut inside names its address.
      {"section cut", cut(build_fx3_image({{0x4000ABCD, {1, 2, 3, 4, 5, 6, 7, 8}}}, 0), 19),
       "FX3 image truncated at section 0x4000ABCD"},
      {"terminator cut", cut(sound, 23), "FX3 image truncated (no terminator)"},
      {"checksum wrong", build_fx3_image({{0x40000000, {1, 0, 0, 0, 2, 0, 0, 0}}}, 0, 0xDEADBEEF),
       "FX3 image checksum mismatch: got 0x00000003, expected 0xDEADBEEF"},
  };
  for (const Case& c : cases) {
    auto r = parse_fx3_image(c.image);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.text) << c.name;
  }
  // A header claiming 2^32 - 1 words cannot wrap past the end of the image.
  std::vector<uint8_t> huge{'C', 'Y', 0, 0};
  testing::put_u32(huge, 0xFFFFFFFF);
  testing::put_u32(huge, 0x40000000);
  huge.resize(40, 0);
  auto r = parse_fx3_image(huge);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "FX3 image truncated at section 0x40000000");
}

TEST(Fx3Image, ReadsSectionsEntryAndChecksumThatWraps) {
  // Two words that sum past 2^32: the checksum wraps.
  const std::vector<uint8_t> a{0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0};
  const std::vector<uint8_t> b{0x10, 0x20, 0x30, 0x40};
  auto image = build_fx3_image({{0x40000000, a}, {0x40001000, b}}, 0x40000040);
  image[2] = 0x00;  // control byte and image type are never tested
  image[3] = 0x77;
  image.push_back(0xAA);  // bytes after the checksum are ignored
  auto r = parse_fx3_image(image);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->sections.size(), 2u);
  EXPECT_EQ(r->sections[0].address, 0x40000000u);
  EXPECT_EQ(std::vector<uint8_t>(r->sections[0].data.begin(), r->sections[0].data.end()), a);
  EXPECT_EQ(r->sections[1].address, 0x40001000u);
  EXPECT_EQ(r->sections[1].data.size(), 4u);
  EXPECT_EQ(r->entry, 0x40000040u);
  EXPECT_EQ(r->length, image.size() - 1);

  // Without a checksum after the terminator nothing is compared.
  auto bare = parse_fx3_image(build_fx3_image({{0x40000000, a}}, 7, std::nullopt, false));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->entry, 7u);
}

TEST(Fx3Image, VersionFollowsTheFirstMarker) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view image;
    std::optional<uint32_t> version;
  };
  const std::vector<Case> cases = {
      {""sv, std::nullopt},
      {"no marker here at all"sv, std::nullopt},
      {"xxIMGVER01\x01\x02\x03\x04yy"sv, 0x04030201},
      {"IMGVER01\x05\x00\x00\x00"sv, 5},                          // ends right after the version
      {"IMGVER01\xff\x00\x00"sv, std::nullopt},                   // three bytes follow
      {"IMGVER01\x05\x00\x00\x00IMGVER01\x06\x00\x00\x00"sv, 5},  // the first counts
      {"IMGVER01IMGVER01\x06\x00\x00\x00"sv, 0x56474D49},         // "IMGV" read as the version
      {"abcIMGVER01\x06\x00"sv, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(software_version_in(bytes_of(c.image)), c.version) << c.image;
}

TEST(CarriedImages, ThisBuildCarriesNoScannerSoftware) {
  EXPECT_TRUE(scanner_software_image().empty());
  EXPECT_TRUE(flash_programmer_image().empty());
  EXPECT_TRUE(generic_software_image().empty());
  EXPECT_EQ(carried_software_version(), std::nullopt);
  const UpdateSetup setup = carried_update_setup();
  EXPECT_TRUE(setup.scanner_software.empty());
  EXPECT_EQ(setup.times.scanner_wait, std::chrono::seconds(30));
}

TEST(UpdateRules, ModelCodeRule) {
  struct Case {
    std::string serial;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"EMU-VQ135V1-00001", true},  {"abc-vq135v1", true},
      {"  X-Vq135V1-1-2 \t", true}, {"\xE2\x80\x83X-VQ135V1-7\xE2\x80\x83", true},  // Unicode white space around it
      {"VQ135V1", false},           {"VQ135V1-X-1", false},
      {"X-VQ135V12-1", false},      {"X-VQ135V-1", false},
      {"X- VQ135V1-1", false},      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(serial_has_model_code(c.serial), c.passes) << c.serial;
}

TEST(UpdateRules, DeviceLabelNamesTheFirstTwoWords) {
  EXPECT_EQ(update_device_label({}), "The device");
  EXPECT_EQ(update_device_label({0x0123ABCD, 0x4567EF01, 0x7A309BAE}), "The device (flash 0123ABCD 4567EF01)");
  EXPECT_EQ(update_device_label({0, 0, 1}), "The device (flash 00000000 00000000)");
}

TEST(UpdateRules, VerificationComparesInHexadecimal) {
  std::vector<std::pair<std::string, float>> posts;
  const UpdateStatus status = [&](std::string_view t, float f) { posts.emplace_back(std::string(t), f); };
  ScannerInfo scanner;
  scanner.software_version = 255;
  auto r = verify_scanner_software(256, scanner, status);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "update applied but the scanner reports software ff, expected 100");
  EXPECT_TRUE(verify_scanner_software(255, scanner, status).ok());
  EXPECT_TRUE(verify_scanner_software(std::nullopt, scanner, status).ok());
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].first, "Verifying software…");
  EXPECT_FLOAT_EQ(posts[0].second, 0.99f);
}

TEST(UpdateRules, NeverPicksADeviceBesideAnotherInTheBootLoader) {
  auto dev = [](uint16_t vendor, uint16_t product, std::string port) {
    return usb::DeviceInfo{vendor, product, 1, 2, usb::Speed::high, std::move(port)};
  };
  const auto bootloader = dev(0x04B4, 0x00F3, "/sys/bus/usb/devices/3-1");
  const auto programmer = dev(0x04B4, 0x4720, "/sys/bus/usb/devices/3-2");
  const auto mouse = dev(0x046D, 0xC077, "/sys/bus/usb/devices/3-3");

  auto one = pick_update_device({mouse, bootloader}, 0x04B4, 0x00F3, std::nullopt);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, 1u);
  // Followed by its port: the same ids elsewhere are not the scanner.
  auto elsewhere = pick_update_device({bootloader}, 0x04B4, 0x00F3, std::string("/sys/bus/usb/devices/3-4"));
  ASSERT_TRUE(elsewhere.ok());
  EXPECT_EQ(*elsewhere, std::nullopt);
  auto none = pick_update_device({mouse}, 0x04B4, 0x00F3, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, std::nullopt);

  for (const auto& pair : {std::vector{bootloader, programmer}, std::vector{bootloader, bootloader}}) {
    auto several = pick_update_device(pair, 0x04B4, 0x00F3, std::string("/sys/bus/usb/devices/3-1"));
    ASSERT_FALSE(several.ok());
    EXPECT_EQ(several.error().message, "several devices wait in the FX3 boot-loader; unplug all but the scanner");
  }
}

}  // namespace
}  // namespace ostrel::scanners
