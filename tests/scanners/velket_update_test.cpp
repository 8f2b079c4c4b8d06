// The software update against the emulated scanner's boot-loader flow, with
// synthetic FX3 images and every wait divided by the same factor as the
// device's own durations, so a whole update takes about a second.
#include "scanners/velket_update.h"

#include "emulated_fixture.h"
#include "scanners/fx3_image.h"
#include "scanners/update_identity.h"
#include "scanners/velket_control.h"
#include "support/fx3_test_images.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace ostrel::scanners {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace emu = usb::emu;

// Goes both to the emulator's pace and to the times in setup(). If only one of them were scaled,
// the waits would no longer match the device: at 10, a restart of 1 s takes 100 ms.
constexpr double speedup = 10;
const ScannerUuid scanner_uuid{0x0123ABCD, 0x4567EF01, 0x7A309BAE};
const std::string emulator_serial = "EMU-VQ135V1-00001";

struct Post {
  std::string text;
  float fraction;
};

class Update : public testing::EmulatedScannerTest {
 protected:
  void SetUp() override {
    EmulatedScannerTest::SetUp();
    // The device starts at version 0xA while software_ carries 0xB, so the version found
    // afterwards tells whether the new software is running.
    power_on({scanner_uuid.w0, scanner_uuid.w1, scanner_uuid.w2}, 0xA);
  }

  // The device at power-on with this identity and version, the images
  // registered, the pace scaled.
  void power_on(std::array<uint32_t, 3> identity, uint32_t version) {
    // Comes first, so that the pace and the images below apply to the fresh device. Calling
    // power_on() again in a test therefore starts over from a known state.
    emu::reset({.identity = identity, .software_version = version});
    emu::set_pace(emu::Pace::Scaled(speedup));
    emu::register_image(programmer_, emu::ImageRole::flash_programmer);
    emu::register_image(generic_, emu::ImageRole::generic_software);
  }

  // A device whose flash holds nothing it can start: it powers up in the
  // FX3 boot-loader.
  static void power_up_blank() {
    // Changing the flash does not restart the device; it is the unplug and replug that makes it
    // start from the new contents. A failed ASSERT here ends only this helper, not the test that
    // called it.
    emu::set_flash({});
    emu::unplug();
    emu::replug();
    ASSERT_EQ(emu::boot_state(), emu::BootState::fx3_bootloader);
  }

  // Built from the members at each call, so a test that wants another image must assign software_
  // before it calls this.
  [[nodiscard]] UpdateSetup setup() const {
    return UpdateSetup{programmer_, generic_, software_, UpdateTimes{}.scaled(speedup)};
  }

  // The texts posted, a run of one text counted once.
  [[nodiscard]] std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Post& p : posts_) {
      // Only neighbours are merged: a text that returns after a different one is listed again,
      // which keeps the order of the steps visible.
      if (out.empty() || out.back() != p.text) out.push_back(p.text);
    }
    return out;
  }

  static std::vector<emu::ControlRecord> sent(uint8_t request) {
    std::vector<emu::ControlRecord> out;
    for (auto& r : emu::requests()) {
      // Matches the request number in both directions. Request 0xC4, for one, erases as an OUT and
      // reports the status as an IN, and both are counted here.
      if (r.setup.request == request) out.push_back(r);
    }
    return out;
  }

  // The claimed interface of the device as it enumerates now.
  static usb::Interface claim_now() {
    auto iface = claim_usb_interface(open_emulated(), 0);
    // Throws because the ASSERT macros need a function that returns void; the exception fails the
    // test just the same.
    if (!iface.ok()) throw std::runtime_error(iface.error().text());
    return *iface;
  }

  testing::TempHome home_{"scanners-update"};
  std::vector<uint8_t> programmer_ = testing::test_flash_programmer();
  std::vector<uint8_t> generic_ = testing::test_generic_software();
  // Large enough for the update to erase two sectors, so the sector count and the order of erases
  // and writes can be checked.
  std::vector<uint8_t> software_ = testing::test_scanner_software(70'000, 0xB, 3);
  std::vector<Post> posts_;
  UpdateStatus status_ = [this](std::string_view text, float fraction) {
    // The text arrives as a view that need not outlive the call, so a copy is kept.
    posts_.push_back({std::string(text), fraction});
  };
};

void expect_flash_holds(const std::vector<uint8_t>& image) {
  // Rounds up to whole 256-byte pages: 300 bytes give 555 / 256 = 2 pages, or 512 bytes. One page
  // more is read, to see that nothing was written past the end.
  const size_t padded = (image.size() + 255) / 256 * 256;
  const auto flash = emu::flash_bytes(padded + 256);
  ASSERT_TRUE(flash.has_value());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash->begin())) << "the flash differs from the image";
  // The rest of the last page was written as zeros; the page after is erased.
  EXPECT_TRUE(std::all_of(flash->begin() + static_cast<ptrdiff_t>(image.size()),
                          flash->begin() + static_cast<ptrdiff_t>(padded), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(
      std::all_of(flash->begin() + static_cast<ptrdiff_t>(padded), flash->end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(Update, BringsAConnectedScannerFromOneVersionToAnother) {
  // The flash holds the old software, so a page written before its erase
  // would keep old zeros and fail the comparison below.
  emu::set_flash(testing::test_scanner_software(140'000, 0xA, 11));
  // Runs the whole path: the scanner is sent to its boot-loader, the flash programmer is loaded,
  // the flash is erased, written and checked, and the scanner restarts and is looked up again.
  auto r = update_scanner_software(scanner_uuid, status_, setup());
  ASSERT_TRUE(r.ok()) << fmt::format("{:#}", r.error());

  expect_flash_holds(software_);
  EXPECT_EQ(emu::boot_state(), emu::BootState::scanner);
  auto back = discover_scanners();
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 1u);
  // The identity must survive the new software, since it is how the scanner is recognised after
  // the restart.
  EXPECT_EQ((*back)[0].uuid, scanner_uuid);
  EXPECT_EQ((*back)[0].software_version, 0xBu);

  // Statuses in order, each posted before its step, the fraction never going back.
  const size_t pages = (software_.size() + 255) / 256;
  std::vector<std::string> expected = {"Entering boot-loader…",     "Waiting for FX3 boot-loader…",
                                       "Loading flash programmer…", "Waiting for flash programmer…",
                                       "Erasing sector 1/2…",       "Erasing sector 2/2…"};
  // A percentage is posted after every 32 pages and cut to a whole number. With 274 pages, the
  // first is 32 / 274, shown as 11%, and the last from this loop is 256 / 274, shown as 93%.
  for (size_t p = 32; p <= pages; p += 32) {
    expected.push_back(fmt::format("Writing software… {}%",
                                   static_cast<int>(100.0f * static_cast<float>(p) / static_cast<float>(pages))));
  }
  // A remainder gets a closing 100% of its own. When the pages divide evenly by 32, the loop has
  // already added it, and a second one would be merged by texts() anyway.
  if (pages % 32 != 0) expected.push_back("Writing software… 100%");
  expected.insert(expected.end(), {"Checking the written software…", "Resetting scanner…"});
  auto got = texts();
  // Whether this text appears depends on how soon the scanner is back, so it is taken out to keep
  // the comparison independent of timing.
  got.erase(std::remove(got.begin(), got.end(), "Waiting for scanner to restart…"), got.end());
  expected.insert(expected.end(), {"Verifying software…", "Update complete."});
  EXPECT_EQ(got, expected);
  for (size_t i = 1; i < posts_.size(); ++i) EXPECT_LE(posts_[i - 1].fraction, posts_[i].fraction) << posts_[i].text;
  EXPECT_FLOAT_EQ(posts_.back().fraction, 1.0f);

  // The scanner was asked with the guard; every erase came before the first page.
  const auto enter = sent(0x01);
  ASSERT_EQ(enter.size(), 1u);
  EXPECT_EQ(enter[0].setup.index, 0xB7);
  const auto all = emu::requests();
  // Searches from the end for the last erase. The request type has to be checked too, because the
  // status polls use the same number 0xC4 as IN requests and continue after the erases.
  const auto last_erase = std::find_if(all.rbegin(), all.rend(), [](const emu::ControlRecord& c) {
    return c.setup.request == 0xC4 && c.setup.request_type == 0x40;
  });
  const auto first_write =
      std::find_if(all.begin(), all.end(), [](const emu::ControlRecord& c) { return c.setup.request == 0xC2; });
  ASSERT_NE(first_write, all.end());
  // base() of a reverse iterator points one past the element found, hence the + 1 on the other
  // side. An erase at position 7 and a first write at 9 compare as 8 < 10.
  EXPECT_LT(std::distance(all.begin(), last_erase.base()), std::distance(all.begin(), first_write) + 1);
  // One request for each page, so no page was skipped or sent twice.
  EXPECT_EQ(sent(0xC2).size(), pages);
}

TEST_F(Update, RecoversADeviceFoundInTheBootLoader) {
  power_up_blank();
  // Recovery makes two passes. The generic software runs first, to read the factory record; then
  // the device goes back to the boot-loader, and the flash is written as in an update.
  auto r = recover_bootloader_device(status_, setup());
  ASSERT_TRUE(r.ok()) << fmt::format("{:#}", r.error());
  EXPECT_EQ(r->serial, emulator_serial);
  EXPECT_EQ(r->model, &velket_135());
  EXPECT_EQ(r->software_version, 0xBu);
  expect_flash_holds(software_);
  EXPECT_EQ(emu::boot_state(), emu::BootState::scanner);

  const auto t = texts();
  // Guards the fixed indices below, which would otherwise read past the end of a shorter list.
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(t[0], "Asking the device what it is…");
  EXPECT_EQ(t[1], "Reading the factory record…");
  EXPECT_EQ(t[2], "Velket 135 EMU-VQ135V1-00001: writing its software…");
  EXPECT_EQ(t[3], "Waiting for FX3 boot-loader…");
  EXPECT_EQ(t.back(), "Update complete.");
  // The generic software was sent back to the boot-loader with the guard.
  const auto enter = sent(0x01);
  ASSERT_EQ(enter.size(), 1u);
  EXPECT_EQ(enter[0].setup.index, 0xB7);
}

TEST_F(Update, ADeviceWithoutIdentityIsTakenOnlyOnceItHasSettled) {
  // An all-zero identity cannot tell one scanner from another, so the wait must not take the first
  // such device it sees.
  power_on({0, 0, 0}, 0xA);
  power_up_blank();
  // Kept in a variable so that the limit checked below comes from the same scaled times the
  // recovery used.
  const UpdateSetup s = setup();
  const auto start = std::chrono::steady_clock::now();
  auto r = recover_bootloader_device(status_, s);
  ASSERT_TRUE(r.ok()) << fmt::format("{:#}", r.error());
  // The clock covers the whole recovery; a run shorter than the settle time would prove that the
  // zero identity was accepted too early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, s.times.zero_uuid_settle);
  EXPECT_EQ(r->software_version, 0xBu);
  EXPECT_NE(std::find(texts().begin(), texts().end(), "Waiting for scanner to restart…"), texts().end());
}

TEST_F(Update, RecoveryWritesNothingToADeviceThatCannotSayWhatItIs) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;
  };
  // The label holds only the first two words of the identity; the third does not appear in the
  // message.
  const std::string label = "The device (flash 0123ABCD 4567EF01)";
  auto factory = [](std::string json) {
    // The text is captured by value, because the parameter is gone by the time arrange() runs.
    return [json] { emu::fs_put("factory.json", std::vector<uint8_t>(json.begin(), json.end())); };
  };
  // Each case spoils one thing that recovery depends on: the record, the file system, the JSON
  // form, the serial, the model the serial names, or the main board's version. The messages are
  // compared as beginnings, so the last one may end at its colon, before the reason.
  const std::vector<Case> cases = {
      {"no record", [] { emu::fs_remove("factory.json"); },
       label + " runs the generic Velket software but cannot say which model it is: its file system holds no "
               "factory record. Nothing was written to it"},
      {"no file system", [] { emu::fs_set({.mounted = false, .mount_error = -84}); },
       label + " runs the generic Velket software but cannot say which model it is: its flash holds no file "
               "system. Nothing was written to it"},
      {"not an object", factory("[1, 2]"),
       label + " runs the generic Velket software but cannot say which model it is: factory record is not a JSON "
               "object. Nothing was written to it"},
      {"no serial", factory(R"({"schema_version":1,"pcbs":{"main":{"version":"6.0"}}})"),
       label + " holds a factory record with no serial number in it"},
      {"other model", factory(R"({"schema_version":1,"serial":"EMU-VQ240V1-7","pcbs":{"main":{"version":"6.0"}}})"),
       "EMU-VQ240V1-7 is a model this Ostrel does not know. Update Ostrel and try again; nothing was written to the "
       "scanner"},
      {"old main board", factory(R"({"schema_version":1,"serial":"EMU-VQ135V1-7","pcbs":{"main":{"version":"5.2"}}})"),
       "EMU-VQ135V1-7 cannot be given this Ostrel's software: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from a full reset, so a record or mount error from the case before is gone.
    // The arrangement follows it and has to survive the replug in power_up_blank().
    power_on({scanner_uuid.w0, scanner_uuid.w1, scanner_uuid.w2}, 0xA);
    c.arrange();
    power_up_blank();
    auto r = recover_bootloader_device(status_, setup());
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message, ::testing::StartsWith(c.message));
    // The message stands on its own, with no underlying error chained to it.
    EXPECT_EQ(r.error().cause, nullptr);
    // Neither an erase nor a status poll went out, so the flash was not touched.
    EXPECT_TRUE(sent(0xC4).empty());
    EXPECT_TRUE(sent(0x01).empty());
    // The device is left where it was asked, in the generic software, and is not sent back to the
    // boot-loader.
    EXPECT_EQ(emu::boot_state(), emu::BootState::generic_software);
    const auto flash = emu::flash_bytes(64);
    ASSERT_TRUE(flash.has_value());
    // Erased flash reads as 0xFF; any byte that had been programmed with a cleared bit would show
    // here.
    EXPECT_TRUE(std::all_of(flash->begin(), flash->end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST_F(Update, RefusesBeforeAskingTheScannerToRestart) {
  // Without images (this build) nothing is asked of any device.
  auto none = update_scanner_software(scanner_uuid, status_, carried_update_setup());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "this build has no software for a Velket 135 embedded");
  auto no_recovery = recover_bootloader_device(status_, carried_update_setup());
  ASSERT_FALSE(no_recovery.ok());
  EXPECT_EQ(no_recovery.error().message, "this build has no software for a Velket 135 embedded");

  // A scanner on software too old for this program.
  const ScannerUuid old{scanner_uuid.w0, scanner_uuid.w1, 0};
  power_on({old.w0, old.w1, old.w2}, 0xA);
  auto r = update_scanner_software(old, status_, setup());
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message, HasSubstr("this scanner's software cannot be updated from this Ostrel: "));
  EXPECT_TRUE(sent(0x01).empty());
  // The refusal comes even before the first status, so a caller sees no step begin.
  EXPECT_TRUE(posts_.empty());
}

TEST_F(Update, ASoftwareImageWithoutVersionIsNotCompared) {
  // Replaced before setup() is called, so the update gets this image. Without a version in it
  // there is nothing to compare the restarted scanner with, and its return alone has to be enough.
  software_ = testing::test_scanner_software(9'000, std::nullopt, 5);
  auto r = update_scanner_software(scanner_uuid, status_, setup());
  ASSERT_TRUE(r.ok()) << fmt::format("{:#}", r.error());
  EXPECT_EQ(texts().back(), "Update complete.");
  auto back = discover_scanners();
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].software_version, 0u);  // what the emulated scanner reports without a marker
}

TEST_F(Update, AFlashThatDoesNotHoldThePageFailsBeforeTheReset) {
  // Hits the first page written, which is why the error below counts it as page 1.
  emu::corrupt_next_page_write();
  auto r = update_scanner_software(scanner_uuid, status_, setup());
  ASSERT_FALSE(r.ok());
  // The outer message names the step that failed; the reason is in the cause, which only chain()
  // includes.
  EXPECT_EQ(r.error().message, "programming SPI flash");
  EXPECT_THAT(r.error().chain(), HasSubstr("the flash does not hold what was written (page 1 of "));
  // The failed check keeps the reset from being sent, so the scanner does not start from a flash
  // with wrong contents and stays in the programmer.
  EXPECT_TRUE(sent(0xE0).empty());
  EXPECT_EQ(emu::boot_state(), emu::BootState::flash_programmer);
}

// Brings the device into the flash programmer and returns it claimed.
usb::Interface programmer_interface(UsbRuntime& rt, const UpdateSetup& setup, const UpdateStatus& status) {
  // The same object goes to both calls, so that the wait looks for the programmer on the port the
  // load dealt with.
  UpdatePort port;
  auto loaded = load_flash_programmer(rt, status, setup, port);
  if (!loaded.ok()) throw std::runtime_error(loaded.error().chain());
  auto device = wait_for_usb_device(0x4720, port, setup.times);
  // The wait can succeed and still hold no device, so both levels have to be checked before the
  // double dereference.
  if (!device.ok() || !*device) throw std::runtime_error("the flash programmer did not come");
  auto iface = claim_usb_interface(**device, 0);
  if (!iface.ok()) throw std::runtime_error(iface.error().text());
  return *iface;
}

TEST_F(Update, TheEmulatedFlashKeepsZerosOfAPageWrittenBeforeItsErase) {
  // These bytes are not an image the device can start, so after the replug it comes up in the
  // boot-loader, from where the programmer can be loaded.
  emu::set_flash(std::vector<uint8_t>(256, 0x0F));
  emu::unplug();
  emu::replug();
  auto rt = build_usb_runtime();
  ASSERT_TRUE(rt.ok());
  const usb::Interface iface = programmer_interface(*rt, setup(), status_);
  const std::vector<uint8_t> page(256, 0xF0);
  // The fields are request type, request, value, index and length; index 0 is the first page. An
  // ASSERT in this lambda leaves only the lambda.
  auto write = [&] { ASSERT_TRUE(control_out_within(*rt, iface, {0x40, 0xC2, 0, 0, 256}, page, 5000ms).ok()); };
  auto read = [&] {
    auto back = control_in_within(*rt, iface, {0xC0, 0xC3, 0, 0, 256}, 5000ms);
    // A failed read becomes an empty vector, which cannot equal a page, so the comparison reports
    // it.
    return back.ok() ? *back : std::vector<uint8_t>{};
  };
  write();
  EXPECT_EQ(read(), std::vector<uint8_t>(256, 0x00));  // 0x0F AND 0xF0
  // The same request number as the status poll, but as an OUT without data it starts an erase. The
  // erase goes on after the request has returned, so the wait below must finish before the next
  // write.
  ASSERT_TRUE(control_out_within(*rt, iface, {0x40, 0xC4, 1, 0, 0}, {}, 5000ms).ok());
  ASSERT_TRUE(wait_flash_ready(*rt, iface, setup().times).ok());
  write();
  // After the erase all bits are one, and 0xFF AND 0xF0 leaves the page as it was sent.
  EXPECT_EQ(read(), page);
}

TEST_F(Update, TheWaitTakesOnlyTheScannerThatWasUpdated) {
  UpdateTimes times = setup().times;
  // The three cases that are not taken each last until this time is up, so it is kept short.
  times.scanner_wait = 300ms;
  const std::string gone = "scanner did not re-appear after the update; power-cycle and check again";
  struct Case {
    std::string name;
    bool match_uuid;
    ScannerUuid uuid;
    std::vector<ScannerUuid> known;
    std::optional<std::string> serial;
    bool taken;
  };
  // With match_uuid the identity must be equal; without it, any scanner not in the known list
  // counts as the new one. A serial, when given, must match as well: the last case has the right
  // identity and is still refused.
  const std::vector<Case> cases = {
      {"by identity", true, scanner_uuid, {}, emulator_serial, true},
      {"another identity", true, {1, 2, 3}, {}, std::nullopt, false},
      {"new since the start", false, {}, {{1, 2, 3}}, emulator_serial, true},
      {"there before the update", false, {}, {scanner_uuid}, std::nullopt, false},
      {"another serial", true, scanner_uuid, {}, "EMU-VQ135V1-00002", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = wait_for_scanner(c.match_uuid, c.uuid, c.known, c.serial, status_, times);
    if (c.taken) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->uuid, scanner_uuid);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, gone);
    }
  }
}

TEST_F(Update, AFlashThatStaysBusyIsGivenUpAfterTwentyPolls) {
  power_up_blank();
  auto rt = build_usb_runtime();
  ASSERT_TRUE(rt.ok());
  const usb::Interface iface = programmer_interface(*rt, setup(), status_);
  // Leaves only the polls of this wait in the record, so that they can be counted.
  emu::clear_requests();
  emu::set_reply_length(0xC4, 0);  // an empty status reply counts as busy
  const UpdateTimes times = setup().times;
  const auto start = std::chrono::steady_clock::now();
  auto r = wait_flash_ready(*rt, iface, times);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "SPI flash stayed busy; timed out waiting for ready");
  EXPECT_EQ(sent(0xC4).size(), 20u);
  // Twenty polls must take at least twenty poll intervals, which shows that they were spaced out
  // and not sent in one burst.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20 * times.ready_poll);
}

TEST_F(Update, AnImageBeyondTheSixteenBitPageIndexIsRefusedBeforeTheFirstErase) {
  power_up_blank();
  auto rt = build_usb_runtime();
  ASSERT_TRUE(rt.ok());
  const usb::Interface iface = programmer_interface(*rt, setup(), status_);
  emu::clear_requests();
  // One byte over 65536 full pages starts page 65537. Its index would be 65536, one more than 16
  // bits can hold, and would wrap to 0 and land on the first page.
  const std::vector<uint8_t> huge(65536 * 256 + 1, 0x5A);
  auto r = write_flash_image(*rt, iface, huge, status_, setup().times);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the software image holds 65537 pages; the scanner's flash takes at most 65536");
  // The size is checked before anything is sent, so the old software in the flash stays whole.
  EXPECT_TRUE(emu::requests().empty());
}

TEST_F(Update, DownloadSendsSectionsInChunksAndStartsTheImage) {
  power_up_blank();
  auto rt = build_usb_runtime();
  ASSERT_TRUE(rt.ok());
  const usb::Interface iface = claim_now();
  emu::clear_requests();

  const auto broken = testing::build_fx3_image({{0x40003000, testing::test_payload(64, 1)}}, 0, 1);
  auto refused = download_fx3_image(*rt, iface, broken);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message, HasSubstr("FX3 image checksum mismatch"));
  // The checksum is verified over the image before the first section goes out, so a damaged image
  // never reaches the device in part.
  EXPECT_TRUE(emu::requests().empty());

  // 5,000 bytes at 0x40003000 and 512 at 0x40008000, entry 0x40003000.
  ASSERT_TRUE(download_fx3_image(*rt, iface, programmer_).ok());
  std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> got;
  // The target address is split over two fields: 0x40003000 travels as value 0x3000 and index
  // 0x4000.
  for (const auto& c : sent(0xA0)) got.emplace_back(c.setup.value, c.setup.index, c.setup.length);
  // Chunks hold at most 2048 bytes, so 5,000 become 2048 + 2048 + 904, with the address moving on
  // by 0x800 each time. The closing request has length 0 and carries the entry address, which
  // starts the image.
  const std::vector<std::tuple<uint16_t, uint16_t, uint16_t>> expected = {{0x3000, 0x4000, 2048},
                                                                          {0x3800, 0x4000, 2048},
                                                                          {0x4000, 0x4000, 904},
                                                                          {0x8000, 0x4000, 512},
                                                                          {0x3000, 0x4000, 0}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(emu::boot_state(), emu::BootState::off_bus);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the restart takes 1 s / speed-up
  EXPECT_EQ(emu::boot_state(), emu::BootState::flash_programmer);

  // An image the device does not know leaves it off the bus until it is
  // plugged in again, when it starts from its (blank) flash.
  power_up_blank();
  // The device has enumerated again since the first claim, so the older interface no longer serves
  // and a new one is needed.
  const usb::Interface again = claim_now();
  ASSERT_TRUE(
      download_fx3_image(*rt, again, testing::build_fx3_image({{0x40003000, testing::test_payload(64, 2)}}, 0x40003000))
          .ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(emu::boot_state(), emu::BootState::off_bus);
  emu::unplug();
  emu::replug();
  EXPECT_EQ(emu::boot_state(), emu::BootState::fx3_bootloader);
}

TEST_F(Update, IdentifiesADeviceWithoutCacheOrLog) {
  emu::reset({.identity = {scanner_uuid.w0, scanner_uuid.w1, scanner_uuid.w2}, .software_version = 0x1234567});
  auto rt = build_usb_runtime();
  ASSERT_TRUE(rt.ok());
  const usb::Interface iface = claim_now();
  auto id = identify_device_for_update(*rt, iface);
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(id->uuid, scanner_uuid);
  EXPECT_EQ(id->software_version, 0x1234567u);
  ASSERT_TRUE(id->factory.has_value());
  EXPECT_EQ(id->factory->serial, emulator_serial);
  // The reason is filled in only when the record is missing, so record and reason never appear
  // together here.
  EXPECT_EQ(id->missing_reason, std::nullopt);

  // A short identity reply ends the call before anything else is asked.
  emu::clear_requests();
  // The identity is three 32-bit words, or 12 bytes; 8 would leave the third word unknown, so the
  // reply is refused as a whole.
  emu::set_reply_length(0x06, 8);
  auto short_reply = identify_device_for_update(*rt, iface);
  ASSERT_FALSE(short_reply.ok());
  EXPECT_EQ(short_reply.error().text(), "expected 12 bytes from device");
  EXPECT_TRUE(sent(0x07).empty());
  EXPECT_TRUE(sent(0x19).empty());

  // A timeout gets its own wording, without the number it carries; the file-system error below
  // keeps the text that VelketError gives it.
  EXPECT_EQ(factory_record_missing_reason(VelketError::Timeout{5}), "reading its factory record timed out");
  EXPECT_EQ(factory_record_missing_reason(VelketError::Fs{0x11, -5, "factory.json"}),
            VelketError(VelketError::Fs{0x11, -5, "factory.json"}).text());
}

}  // namespace
}  // namespace ostrel::scanners
