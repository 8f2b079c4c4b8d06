// The thread bodies of the scanner software update as the interface starts
// them: each runs one flow (velket_update.h), shows its progress in the
// status slot and sends one FirmwareEvent when it ends.
//
//   auto [tx, rx] = chan::unbounded<scanners::FirmwareEvent>();
//   spawn_named({"scanner-update"}, [=] { scanner_update_thread(tx, slot, repaint, uuid); });
#pragma once

#include "base/chan.h"
#include "gui/services/repaint.h"
#include "gui/services/status.h"
#include "scanners/scanner_uuid.h"
#include "scanners/velket_update.h"

#include <memory>

namespace ostrel::gui {

// Updates the connected scanner `uuid`; sends success or the run's error (a
// send to a screen that has gone is not an error).
void scanner_update_thread(chan::Sender<scanners::FirmwareEvent> tx, std::shared_ptr<StatusSlot> slot,
                           RepaintHandle repaint, scanners::ScannerUuid uuid,
                           const scanners::UpdateSetup& setup = scanners::carried_update_setup());

// Recovers the device found in the FX3 boot-loader; a success is also logged
// (INFO "{model} {serial} found in the boot-loader and given software {:x}").
void bootloader_recovery_thread(chan::Sender<scanners::FirmwareEvent> tx, std::shared_ptr<StatusSlot> slot,
                                RepaintHandle repaint,
                                const scanners::UpdateSetup& setup = scanners::carried_update_setup());

}  // namespace ostrel::gui
