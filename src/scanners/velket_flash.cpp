/*
 * Carries out the device side of a scanner software update: it loads a programmer into FX3 RAM,
 * has it write the SPI flash and waits for the scanner to return. load_flash_programmer has to run
 * before program_spi_flash, which waits for the device that the downloaded image starts. Both
 * share the caller's port, filled in by the first successful claim and matched by later USB waits.
 * Requests go through send_out and send_in, which limit the time of each transfer and turn driver
 * errors into update errors.
 */
#include "scanners/velket_flash.h"

#include "scanners/carried_images.h"
#include "scanners/fx3_image.h"
#include "scanners/velket_control.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace ostrel::scanners {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

// Limits each control transfer by itself, not a whole erase, write or download.
constexpr milliseconds update_transfer_timeout{5000};
constexpr uint32_t ready_polls = 20;

// Sends one vendor request to the device. The length field has 16 bits, so callers must pass at
// most 65,535 bytes; larger data has to be split first, as download_fx3_image does.
Result<void> send_out(UsbRuntime& rt, const usb::Interface& iface, uint8_t request, uint16_t value, uint16_t index,
                      std::span<const uint8_t> data) {
  const usb::ControlSetup setup{0x40, request, value, index, static_cast<uint16_t>(data.size())};
  auto r = control_out_within(rt, iface, setup, data, update_transfer_timeout);
  if (!r.ok()) return fail(update_error(r.error()));
  return {};
}

// The value field is fixed at 0, which is what makes flash_erase_status_request a status query
// here; with value 1 the same request erases a sector. A short reply is not an error at this
// level, so callers check the length themselves.
Result<std::vector<uint8_t>> send_in(UsbRuntime& rt, const usb::Interface& iface, uint8_t request, uint16_t index,
                                     uint16_t length) {
  const usb::ControlSetup setup{0xC0, request, 0, index, length};
  auto r = control_in_within(rt, iface, setup, update_transfer_timeout);
  if (!r.ok()) return fail(update_error(r.error()));
  return std::move(r).value();
}

// Both product ids count, because a scanner in the middle of an update shows up first as the
// boot-loader and then as the flash programmer.
bool is_fx3_waiting(const usb::DeviceInfo& d) {
  return d.vendor_id == fx3_vendor_id &&
         (d.product_id == fx3_bootloader_product_id || d.product_id == flash_programmer_product_id);
}

// Divides in floating point and drops any fraction of a nanosecond: 300 ms with k = 100 gives 3
// ms. k must be above zero and not so small that the result leaves the range of int64_t.
nanoseconds divided(nanoseconds d, double k) {
  return nanoseconds(static_cast<int64_t>(static_cast<double>(d.count()) / k));
}

// Opens and claims the device the update waits for; none when it did not come.
Result<std::optional<usb::Interface>> claim_update_device(uint16_t product_id, UpdatePort& port,
                                                          const UpdateTimes& times) {
  auto device = OSTREL_TRY(wait_for_usb_device(product_id, port, times));
  if (!device) return std::optional<usb::Interface>();
  auto iface = claim_usb_interface(*device, 0);
  if (!iface.ok()) return fail(update_error(iface.error()));
  // The port is fixed only after the claim succeeded, so a device that could not be claimed does
  // not tie the update to its port. A port already set is left alone.
  if (!port) port = device->info().sysfs_path;
  return std::optional<usb::Interface>(std::move(iface).value());
}

}  // namespace

UpdateTimes UpdateTimes::scaled(double k) const {
  UpdateTimes t;
  // A duration left out of this list would keep its default instead of being scaled. The first
  // entry names std::pair so that the braced entries after it have a type to convert to.
  for (auto [to, from] : {std::pair{&t.device_wait, device_wait},
                          {&t.device_poll, device_poll},
                          {&t.generic_poll, generic_poll},
                          {&t.ready_poll, ready_poll},
                          {&t.scanner_wait, scanner_wait},
                          {&t.scanner_poll, scanner_poll},
                          {&t.zero_uuid_settle, zero_uuid_settle}}) {
    *to = divided(from, k);
  }
  return t;
}

UpdateSetup carried_update_setup() {
  // The three images have the same type, so the compiler would not notice a swap; their order must
  // follow the fields of UpdateSetup.
  return UpdateSetup{flash_programmer_image(), generic_software_image(), scanner_software_image(), UpdateTimes{}};
}

Error update_error(const VelketError& error) {
  // text() would put "transfer error: " in front; here the bare text is wanted, as callers add
  // their own context.
  if (const auto* t = error.get_if<VelketError::Transfer>()) return Error(usb::transfer_error_text(t->error));
  return Error(error.text());
}

Result<std::optional<size_t>> pick_update_device(const std::vector<usb::DeviceInfo>& devices, uint16_t vendor_id,
                                                 uint16_t product_id, const UpdatePort& port) {
  // The count ignores `port` and comes before the search, so one device in the boot-loader and
  // another in the flash programmer fail the call even when the port would single one out.
  if (std::count_if(devices.begin(), devices.end(), is_fx3_waiting) > 1) {
    return fail("several devices wait in the FX3 boot-loader; unplug all but the scanner");
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    const usb::DeviceInfo& d = devices[i];
    if (d.vendor_id == vendor_id && d.product_id == product_id && (!port || d.sysfs_path == *port)) {
      return std::optional<size_t>(i);
    }
  }
  return std::optional<size_t>();
}

// Lists the devices at least once, even with a wait of zero, and looks at the clock only after a
// failed try. The last sleep can therefore carry the wait past the deadline by up to one poll
// interval plus the time of a listing.
Result<std::optional<usb::DeviceHandle>> wait_for_usb_device(uint16_t product_id, const UpdatePort& port,
                                                             const UpdateTimes& times) {
  const auto deadline = Clock::now() + times.device_wait;
  while (true) {
    if (auto devices = usb::list_devices(); devices.ok()) {
      std::vector<usb::DeviceInfo> infos;
      // Keeps the order of `devices`, because the index picked from `infos` is used on `devices`
      // below.
      for (const usb::Device& d : *devices) infos.push_back(d.info());
      // More than one waiting device ends the wait at once, since OSTREL_TRY returns that failure
      // instead of polling on.
      const auto at = OSTREL_TRY(pick_update_device(infos, fx3_vendor_id, product_id, port));
      if (at) {
        if (auto handle = (*devices)[*at].open(); handle.ok()) return std::optional<usb::DeviceHandle>(*handle);
      }
    }
    if (Clock::now() >= deadline) return std::optional<usb::DeviceHandle>();
    std::this_thread::sleep_for(times.device_poll);
  }
}

Result<void> download_fx3_image(UsbRuntime& rt, const usb::Interface& iface, std::span<const uint8_t> image) {
  const Fx3Image parsed = OSTREL_TRY(parse_fx3_image(image));
  for (const Fx3Section& section : parsed.sections) {
    // With chunks of 2,048 bytes, a section of 5,000 goes out as 2,048, 2,048 and 904. An empty
    // section sends nothing, which matters because a load request without data is the one that
    // starts the image.
    for (size_t offset = 0; offset < section.data.size(); offset += fx3_max_chunk) {
      const auto chunk = section.data.subspan(offset, std::min(fx3_max_chunk, section.data.size() - offset));
      const uint32_t address = section.address + static_cast<uint32_t>(offset);  // wraps in 32 bits
      // The 32-bit address is split over two 16-bit fields: 0x40013000 travels as value 0x3000 and
      // index 0x4001.
      OSTREL_TRY(send_out(rt, iface, fx3_load_request, static_cast<uint16_t>(address & 0xFFFF),
                          static_cast<uint16_t>(address >> 16), chunk));
    }
  }
  // The entry address with no data makes the boot-loader jump there, so this must follow the last
  // section.
  return send_out(rt, iface, fx3_load_request, static_cast<uint16_t>(parsed.entry & 0xFFFF),
                  static_cast<uint16_t>(parsed.entry >> 16), {});
}

Result<void> load_flash_programmer(UsbRuntime& rt, const UpdateStatus& status, const UpdateSetup& setup,
                                   UpdatePort& port) {
  status("Waiting for FX3 boot-loader…", 0.05f);
  auto iface = OSTREL_TRY(claim_update_device(fx3_bootloader_product_id, port, setup.times));
  if (!iface) return fail("FX3 boot-loader did not appear. Is a Velket connected?");
  status("Loading flash programmer…", 0.10f);
  auto r = download_fx3_image(rt, *iface, setup.flash_programmer);
  if (!r.ok()) return fail(r.error().context("downloading flash programmer to FX3 RAM"));
  return {};
}

// Relies on the programmer already running in RAM. `port` normally holds the boot-loader's port by
// now, so a programmer on another port is not taken.
Result<void> program_spi_flash(UsbRuntime& rt, std::span<const uint8_t> image, const UpdateStatus& status,
                               const UpdateSetup& setup, UpdatePort& port) {
  status("Waiting for flash programmer…", 0.15f);
  auto iface = OSTREL_TRY(claim_update_device(flash_programmer_product_id, port, setup.times));
  if (!iface) return fail("flash programmer did not enumerate");
  auto r = write_flash_image(rt, *iface, image, status, setup.times);
  if (!r.ok()) return fail(r.error().context("programming SPI flash"));
  return {};
}

Result<void> write_flash_image(UsbRuntime& rt, const usb::Interface& iface, std::span<const uint8_t> image,
                               const UpdateStatus& status, const UpdateTimes& times) {
  // Both counts round up, so an image of one byte still takes a whole page and a whole sector.
  const size_t pages = (image.size() + flash_page_bytes - 1) / flash_page_bytes;
  const size_t sectors = (image.size() + flash_sector_bytes - 1) / flash_sector_bytes;
  // Page numbers travel in a 16-bit field. The limit of 65,536 pages makes 65,535 the highest
  // index, which just fits.
  if (pages > flash_max_pages) {
    return fail_fmt("the software image holds {} pages; the scanner's flash takes at most {}", pages, flash_max_pages);
  }
  // Pads the last page with zeros. The same buffer serves the writing and the comparison, so the
  // padding is checked too.
  std::vector<uint8_t> buffer(pages * flash_page_bytes, 0);
  std::copy(image.begin(), image.end(), buffer.begin());

  for (size_t s = 0; s < sectors; ++s) {
    // The sector about to be erased is already counted: the first of four reports 1/4 and the
    // fraction 0.175.
    const float done = static_cast<float>(s + 1) / static_cast<float>(sectors);
    status(fmt::format("Erasing sector {}/{}…", s + 1, sectors), 0.15f + (0.25f - 0.15f) * done);
    OSTREL_TRY(send_out(rt, iface, flash_erase_status_request, 1, static_cast<uint16_t>(s), {}));
    // Each erase has to finish before the next request; the first page must not reach a flash that
    // is still erasing.
    OSTREL_TRY(wait_flash_ready(rt, iface, times));
  }
  auto page_bytes = [&](size_t p) {
    return std::span<const uint8_t>(buffer).subspan(p * flash_page_bytes, flash_page_bytes);
  };
  for (size_t p = 0; p < pages; ++p) {
    OSTREL_TRY(send_out(rt, iface, flash_write_request, 0, static_cast<uint16_t>(p), page_bytes(p)));
    // Reports every 32 pages and at the last one. An image of 40 pages reports 80% and then 100%,
    // at the fractions 0.81 and 0.95.
    if ((p + 1) % 32 == 0 || p + 1 == pages) {
      const float f = static_cast<float>(p + 1) / static_cast<float>(pages);
      const auto percent = std::min<uint32_t>(static_cast<uint32_t>(100.0f * f), 100);
      status(fmt::format("Writing software… {}%", percent), 0.25f + 0.7f * f);
    }
  }
  // The last write may still be in progress, so reading back has to wait for it.
  OSTREL_TRY(wait_flash_ready(rt, iface, times));

  // The programmer's answers alone do not prove the flash holds the image: a
  // page written over unerased bits, or a failing part, shows only here.
  status("Checking the written software…", 0.95f);
  for (size_t p = 0; p < pages; ++p) {
    const auto back = OSTREL_TRY(send_in(rt, iface, flash_read_request, static_cast<uint16_t>(p), flash_page_bytes));
    const auto want = page_bytes(p);
    // Comparing with both ends given makes a reply of the wrong length count as a difference.
    if (!std::equal(back.begin(), back.end(), want.begin(), want.end())) {
      return fail_fmt("the flash does not hold what was written (page {} of {} differs)", p + 1, pages);
    }
  }

  status("Resetting scanner…", 0.96f);
  // The device restarts and leaves the bus; the request's outcome says nothing.
  (void)send_out(rt, iface, flash_reset_request, 0, 0, {});
  return {};
}

// With the default interval, 20 polls allow about 10 s of busy time plus the transfers. A failed
// transfer or sleep ends the wait at once instead of using up a poll.
Result<void> wait_flash_ready(UsbRuntime& rt, const usb::Interface& iface, const UpdateTimes& times) {
  for (uint32_t poll = 0; poll < ready_polls; ++poll) {
    const auto reply = OSTREL_TRY(send_in(rt, iface, flash_erase_status_request, 0, 1));
    // A first byte of 0 means ready; an empty reply counts as busy.
    if (!reply.empty() && reply[0] == 0) return {};
    auto slept = rt.sleep(times.ready_poll);
    if (!slept.ok()) return fail(update_error(slept.error()));
  }
  return fail("SPI flash stayed busy; timed out waiting for ready");
}

// Looks for a candidate before checking the deadline, so a scanner found in the last round is
// still accepted. Without `match_uuid`, `known` has to list the scanners present before the
// update, or one of them could be taken for the returning one.
Result<ScannerInfo> wait_for_scanner(bool match_uuid, const ScannerUuid& uuid, const std::vector<ScannerUuid>& known,
                                     const std::optional<std::string>& expected_serial, const UpdateStatus& status,
                                     const UpdateTimes& times) {
  const auto start = Clock::now();
  const auto deadline = start + times.scanner_wait;
  std::optional<Clock::time_point> zero_seen;
  while (true) {
    auto listed = discover_scanners();
    // A failed discovery counts as an empty list and only prolongs the wait, as the bus may be
    // unsettled during the restart.
    const std::vector<ScannerInfo> scanners = listed.ok() ? std::move(listed).value() : std::vector<ScannerInfo>{};
    const auto candidate = std::find_if(scanners.begin(), scanners.end(), [&](const ScannerInfo& s) {
      const bool wanted = match_uuid ? s.uuid == uuid : std::find(known.begin(), known.end(), s.uuid) == known.end();
      // A returning scanner that names another serial is some other scanner.
      const bool other_serial =
          expected_serial && s.factory && s.factory->serial && *s.factory->serial != *expected_serial;
      return wanted && !other_serial;
    });
    if (candidate != scanners.end()) {
      if (!candidate->uuid.is_zero()) return *candidate;
      const auto now = Clock::now();
      // The first sighting starts the settling time, and later rounds must not move it. With the
      // defaults, a zero identity is returned no sooner than 5 s after this.
      if (!zero_seen) zero_seen = now;
      if (now - *zero_seen >= times.zero_uuid_settle) return *candidate;
    }
    const auto now = Clock::now();
    if (now >= deadline) return fail("scanner did not re-appear after the update; power-cycle and check again");
    // The share of the wait used up moves the fraction from 0.96 towards 0.99: 15 s into a wait of
    // 30 s shows 0.975.
    const double t =
        std::chrono::duration<double>(now - start).count() / std::chrono::duration<double>(times.scanner_wait).count();
    status("Waiting for scanner to restart…", 0.96f + (0.99f - 0.96f) * static_cast<float>(std::min(1.0, t)));
    std::this_thread::sleep_for(times.scanner_poll);
  }
}

}  // namespace ostrel::scanners
