// The Scan pane's scanner lists: how each whole list the connection thread
// sends is taken in (key texts, display names, factory records, software
// versions, link flags, the selection kept on its scanner), the key text
// and the names shown, and the per-scanner failure notes.
#pragma once

#include "gui/scan/pane/scan_pane_state.h"
#include "gui/scan/tasks/scanner_tasks_state.h"
#include "scanners/scanner_uuid.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

// A key text back to the identity: exactly three parts split at '-', each
// an unsigned 32-bit hexadecimal number (either case, one optional leading
// '+', at least one digit, leading zeros allowed). None for anything else.
std::optional<scanners::ScannerUuid> parse_scanner_uuid(std::string_view text);

// The name a listed scanner is shown by: from its serial ("VQ135V1-00042"
// reads "Velket 135 V1 (00042)"; a serial of another form is used whole),
// or the entry's own name when it has no factory record or no serial.
std::string scan_display_name(const ScannerListEntry& entry);

// The display name of the listed scanner with this identity, or "{:08X}" of
// its first word when it is not listed.
std::string scanner_display_name(const ScanPaneState& pane, const scanners::ScannerUuid& uuid);

// Takes one list from the connection thread. Each one has the pane look
// whether its cached calibration's files changed. A list equal to the one
// held changes nothing else; otherwise the notes of scanners that left are dropped
// (a standing failure becomes the pane's message "{}: {}"), the selection
// stays on its scanner (else the first), and the lists are replaced. A
// scanner a software update in `tasks` holds keeps its place meanwhile.
void take_scanner_list_message(ScanPaneState& pane, const ScannerTasksState& tasks, std::optional<std::string>& status,
                               ScannerList list);

// A failed operation on a scanner: a listed scanner's note gets the label
// and message; for a scanner not listed the message goes to the pane as
// "{}: {}" with its name; without an identity the message alone.
void post_scanner_note(ScanPaneState& pane, std::optional<std::string>& status,
                       const std::optional<scanners::ScannerUuid>& uuid, std::string_view label, std::string message);

// Drops the scanner's failure message before a new task for it starts; its
// label and information note stay.
void forget_scanner_note(ScanPaneState& pane, const scanners::ScannerUuid& uuid);

// The selected scanner's identity: none when the selection is past the
// list or its key text does not parse.
std::optional<scanners::ScannerUuid> selected_scanner_uuid(const ScanPaneState& pane);

}  // namespace ostrel::gui
