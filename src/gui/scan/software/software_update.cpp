/*
 * Runs the two software flows to their end on the calling thread and turns each outcome into one
 * FirmwareEvent, where an empty failure means success. Progress passes through an adapter into the
 * status slot while the flow runs.
 */
#include "gui/scan/software/software_update.h"

#include "base/log.h"

namespace ostrel::gui {
namespace {

// The flows report text before fraction and the slot's callback takes them the other way round.
// The returned function owns the callback.
scanners::UpdateStatus as_update_status(ProgressCallback post) {
  return [post = std::move(post)](std::string_view text, float fraction) { post(fraction, text); };
}

}  // namespace

// `setup` is held by reference, so the caller keeps it alive until this returns.
void scanner_update_thread(chan::Sender<scanners::FirmwareEvent> tx, std::shared_ptr<StatusSlot> slot,
                           RepaintHandle repaint, scanners::ScannerUuid uuid, const scanners::UpdateSetup& setup) {
  auto status = as_update_status(post_firmware_check_status(std::move(slot), std::move(repaint)));
  auto result = scanners::update_scanner_software(uuid, status, setup);
  (void)tx.send(scanners::FirmwareEvent{result.ok() ? std::nullopt : std::optional<Error>(result.error())});
}

void bootloader_recovery_thread(chan::Sender<scanners::FirmwareEvent> tx, std::shared_ptr<StatusSlot> slot,
                                RepaintHandle repaint, const scanners::UpdateSetup& setup) {
  auto status = as_update_status(post_firmware_write_status(std::move(slot), std::move(repaint)));
  auto result = scanners::recover_bootloader_device(status, setup);
  if (!result.ok()) {
    (void)tx.send(scanners::FirmwareEvent{result.error()});
    // The log line below reads the result's value, which exists only on success.
    return;
  }
  OSTREL_INFO("ostrel", "{} {} found in the boot-loader and given software {:x}", result->model->name,
              log::escape_outside_text(result->serial), result->software_version);
  (void)tx.send(scanners::FirmwareEvent{});
}

}  // namespace ostrel::gui
