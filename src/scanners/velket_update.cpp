/*
 * Replaces a scanner's software over USB, either on a working scanner named by its identity or on
 * a device that sits in its boot-loader and must first be asked what it is. Both ways end alike:
 * restart into the boot-loader, load the flash programmer, write the flash, wait for the scanner
 * to return and compare its version. The device re-enumerates between these stages, so each must
 * let go of it before the next looks for it. The sysfs path noted early on, `port`, ties the later
 * stages to the same device.
 */
#include "scanners/velket_update.h"

#include "scanners/device_text.h"
#include "scanners/fx3_image.h"
#include "scanners/scanner_identity.h"
#include "scanners/update_identity.h"
#include "scanners/velket_control.h"
#include "scanners/velket_session.h"

#include <fmt/format.h>

#include <thread>

namespace ostrel::scanners {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view model_code = "VQ135V1";

// Falls back to velket_135() when the table has no entry with the carried id, so callers always
// get a model.
const VelketModel& carried_model() {
  for (const VelketModel& m : velket_models()) {
    if (m.id == carried_model_id) return m;
  }
  return velket_135();
}

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether this build can write a scanner at all: it needs all three images.
bool carries_software(const UpdateSetup& setup) {
  return !setup.flash_programmer.empty() && !setup.generic_software.empty() && !setup.scanner_software.empty();
}

Error no_software_for(const VelketModel& model) {
  return Error(fmt::format("this build has no software for a {} embedded", model.name));
}

// A failed discovery counts as an empty list. Neither caller stops for it: one loses its early
// look at the scanner's problem, the other its list of scanners already present.
std::vector<ScannerInfo> discover_or_none() {
  auto listed = discover_scanners();
  return listed.ok() ? std::move(listed).value() : std::vector<ScannerInfo>{};
}

// The generic software's device, opened and claimed, with the run time to
// talk to it.
struct GenericDevice {
  usb::Interface iface;
  UsbRuntime rt;
};

// Polls until the device can be opened and claimed. The time is checked at the end of a pass, so
// at least one pass is made even with a wait of zero. A failed listing, a failed pick or a run
// time that cannot be built ends the wait at once.
Result<GenericDevice> wait_for_generic_software(const UpdatePort& port, const UpdateTimes& times) {
  const auto deadline = Clock::now() + times.device_wait;
  while (true) {
    auto devices = usb::list_devices();
    if (!devices.ok()) return fail(Error(usb::usb_error_text(devices.error())));
    // Filled in the order of `devices`, because the index picked from it is used on that list.
    std::vector<usb::DeviceInfo> infos;
    for (const usb::Device& d : *devices) infos.push_back(d.info());
    const auto at = OSTREL_TRY(pick_update_device(infos, velket_vendor_id, generic_software_product_id, port));
    if (at) {
      // A device that cannot be opened or claimed yet is not an error; the next pass lists the
      // devices afresh and tries again.
      if (auto handle = (*devices)[*at].open(); handle.ok()) {
        if (auto iface = claim_usb_interface(*handle, 0); iface.ok()) {
          auto rt = build_usb_runtime();
          if (!rt.ok()) return fail(update_error(rt.error()));
          return GenericDevice{std::move(iface).value(), std::move(rt).value()};
        }
      }
    }
    if (Clock::now() >= deadline) return fail("no device running the generic Velket software appeared");
    std::this_thread::sleep_for(times.generic_poll);
  }
}

std::string hex(uint32_t v) { return fmt::format("{:x}", v); }

}  // namespace

// Shows two of the identity's three words, padded to eight digits: a `w0` of 0x1F reads 0000001F.
std::string update_device_label(const ScannerUuid& uuid) {
  if (uuid.is_zero()) return "The device";
  return fmt::format("The device (flash {:08X} {:08X})", uuid.w0, uuid.w1);
}

// Compares the field between the first two dashes, or from the first dash to the end if there is
// no second. In "AB-vq135v1-0007" the dashes are at 2 and 10, so the field is the 7 characters
// from 3 on, which match in spite of their case. A serial without a dash has no such field and is
// refused.
bool serial_has_model_code(std::string_view serial) {
  const auto trimmed = trim_unicode_space(serial);
  if (!trimmed) return false;
  const std::string_view s = *trimmed;
  const size_t first = s.find('-');
  if (first == std::string_view::npos) return false;
  const size_t second = s.find('-', first + 1);
  const std::string_view field =
      s.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  return ascii_iequal(field, model_code);
}

Result<void, VelketError> enter_bootloader_request(UsbRuntime& rt, const usb::Interface& iface) {
  return vendor_out_2s(rt, iface, enter_bootloader_request_code, reboot_guard, {});
}

// Without a carried version there is nothing to compare, and the scanner's return alone counts as
// success.
Result<void> verify_scanner_software(std::optional<uint32_t> carried_version, const ScannerInfo& scanner,
                                     const UpdateStatus& status) {
  status("Verifying software…", 0.99f);
  if (carried_version && *carried_version != scanner.software_version) {
    return fail_fmt("update applied but the scanner reports software {}, expected {}", hex(scanner.software_version),
                    hex(*carried_version));
  }
  return {};
}

Result<void> update_scanner_software(const ScannerUuid& uuid, const UpdateStatus& status, const UpdateSetup& setup) {
  auto found = find_scanner_by_uuid(uuid);
  if (!found.ok()) return fail(update_error(found.error()));
  const VelketModel& model = **found;
  if (model.id != carried_model_id || !carries_software(setup)) return fail(no_software_for(model));

  // Built before the scanner is restarted, so a failure here leaves it running as it was. The
  // session below has a run time of its own, which ends with it and cannot serve the later stages.
  auto built = build_usb_runtime();
  if (!built.ok()) return fail(update_error(built.error()));
  UsbRuntime rt = std::move(built).value();

  // Refuses a scanner with a known problem before it is touched. One that discovery does not list
  // goes on, and opening the session decides.
  for (const ScannerInfo& s : discover_or_none()) {
    if (s.uuid != uuid) continue;
    if (s.problem) return fail_fmt("this scanner's software cannot be updated from this Ostrel: {}", *s.problem);
    break;
  }

  status("Entering boot-loader…", 0.02f);
  UpdatePort port;
  {
    auto session = open_velket_session(uuid, false);
    if (!session.ok()) return fail(update_error(session.error()));
    VelketSession& s = **session;
    // Must be read while the scanner is still open: after the restart it shows up as a boot-loader
    // device, and this path is what links the two.
    port = s.interface.device().sysfs_path;
    // A scanner that restarts may not finish the reply; whether it did shows
    // in the boot-loader wait.
    (void)run_with_deadline(s.runtime, std::chrono::seconds(2),
                            [&] { return enter_bootloader_request(s.runtime, s.interface); });
  }  // the session ends here, so nothing holds the scanner while it re-enumerates

  OSTREL_TRY(load_flash_programmer(rt, status, setup, port));
  OSTREL_TRY(program_spi_flash(rt, setup.scanner_software, status, setup, port));
  const ScannerInfo back = OSTREL_TRY(wait_for_scanner(true, uuid, {}, std::nullopt, status, setup.times));
  OSTREL_TRY(verify_scanner_software(software_version_in(setup.scanner_software), back, status));
  status("Update complete.", 1.0f);
  return {};
}

// A device in the boot-loader cannot say which model it is, so the generic software is first
// loaded into its memory and asked for the factory record. The flash stays untouched until the
// serial number, the model code and the identity have all been accepted.
Result<RecoveredScanner> recover_bootloader_device(const UpdateStatus& status, const UpdateSetup& setup) {
  const VelketModel& model = carried_model();
  if (!carries_software(setup)) return fail(no_software_for(model));

  auto built = build_usb_runtime();
  if (!built.ok()) return fail(update_error(built.error()));
  UsbRuntime rt = std::move(built).value();

  // Collected before the device gets any software; later, the recovered scanner itself could be
  // among them.
  std::vector<ScannerUuid> known;
  for (const ScannerInfo& s : discover_or_none()) known.push_back(s.uuid);

  status("Asking the device what it is…", 0.01f);
  UpdatePort port;
  {
    // `port` is still unset here. It is filled from the device this wait returns, and the later
    // waits follow that one.
    auto device = OSTREL_TRY(wait_for_usb_device(fx3_bootloader_product_id, port, setup.times));
    if (!device) return fail("no device in the FX3 boot-loader was found");
    auto iface = claim_usb_interface(*device, 0);
    if (!iface.ok()) return fail(update_error(iface.error()));
    port = device->info().sysfs_path;
    auto loaded = download_fx3_image(rt, *iface, setup.generic_software);
    if (!loaded.ok()) return fail(loaded.error().context("loading the generic Velket software into the device"));
  }  // the boot-loader's device is released here

  auto found = wait_for_generic_software(port, setup.times);
  if (!found.ok()) {
    return fail(
        found.error().context("the device did not answer as a Velket. Nothing was written to it; unplug it "
                              "and plug it in again to return it to its boot-loader"));
  }
  // Held in an optional so that it can be released by reset() before the function ends.
  std::optional<GenericDevice> generic(std::move(found).value());

  status("Reading the factory record…", 0.03f);
  auto asked = identify_device_for_update(generic->rt, generic->iface);
  if (!asked.ok()) return fail(update_error(asked.error()).context("asking the device what it is"));
  const DeviceIdentity id = std::move(asked).value();

  const std::string label = update_device_label(id.uuid);
  // This test comes first because the ones below read through `id.factory`.
  if (!id.factory) {
    return fail_fmt(
        "{} runs the generic Velket software but cannot say which model it is: {}. Nothing was written "
        "to it",
        label, id.missing_reason.value_or("it holds no factory record"));
  }
  if (!id.factory->serial) return fail_fmt("{} holds a factory record with no serial number in it", label);
  const std::string serial = *id.factory->serial;
  // The USB ids now belong to the generic software, so the model has to be taken from the serial
  // number.
  if (!serial_has_model_code(serial)) {
    return fail_fmt(
        "{} is a model this Ostrel does not know. Update Ostrel and try again; nothing was written to the "
        "scanner",
        serial);
  }
  if (auto problem = check_scanner_identity(id.uuid, id.factory)) {
    return fail_fmt("{} cannot be given this Ostrel's software: {}", serial, *problem);
  }

  // The checks that can turn the device away all lie above; what follows restarts it and goes on
  // to write its flash.
  status(fmt::format("{} {}: writing its software…", model.name, serial), 0.05f);
  // Whether the device restarted shows in the boot-loader wait.
  (void)enter_bootloader_request(generic->rt, generic->iface);
  generic.reset();  // nothing holds the device while it re-enumerates

  OSTREL_TRY(load_flash_programmer(rt, status, setup, port));
  OSTREL_TRY(program_spi_flash(rt, setup.scanner_software, status, setup, port));
  // An identity of zero cannot single out the returning scanner, so the scanners seen beforehand
  // and the serial number are passed as well.
  const ScannerInfo back =
      OSTREL_TRY(wait_for_scanner(!id.uuid.is_zero(), id.uuid, known, serial, status, setup.times));
  OSTREL_TRY(verify_scanner_software(software_version_in(setup.scanner_software), back, status));
  status("Update complete.", 1.0f);
  // Model and version are those the returned scanner reports, not those of the image written.
  return RecoveredScanner{serial, back.model, back.software_version};
}

}  // namespace ostrel::scanners
