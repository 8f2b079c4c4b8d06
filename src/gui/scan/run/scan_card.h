// What a scan's card says and how it looks, worked out from the scan's slot
// and its open roll: the state word with its accent colour, the border and
// fill, the details line, the dust and infrared lines and the warnings.
// Drawing and clicks are scan_card_view.h's.
#pragma once

#include "gui/scan/run/scan_slot.h"
#include "pipeline/roll/dust_map_reach.h"
#include "records/session.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

struct RollSession;

enum class ScanCardState : uint8_t {
  FinishingFlushing = 0,
  FinishingFinalDetection = 1,
  FinishingDustDetection = 2,
  Scanning = 3,
  Paused = 4,
  Done = 6,
  Stopped = 7,  // ended early by a failure: never "Done"
  Unsaved = 8,  // ended, but the roll's record could not be written: never "Done"
};

using CardColour = std::array<uint8_t, 3>;

inline constexpr std::string_view scanner_disconnected_stop_text =
    "The scanner was disconnected; the scan stopped there";

std::string_view scan_card_word(ScanCardState state);
CardColour scan_card_accent(ScanCardState state);

// Frame detection still works on the roll (false without a roll): it is due,
// its thread runs, or the frames it sent are not taken yet.
bool roll_detection_busy(const RollSession* roll);

// The roll's last save failed: what its card and header show is not on disk.
bool roll_unsaved(const RollSession* roll);

// The card's line while its roll's changes are not on disk.
std::string roll_unsaved_text(const RollSession& roll);

// The one state word of a scan, also for the other screens that name it.
ScanCardState scan_card_state(const ScanSlot& slot, const RollSession* roll);

struct CardLook {
  CardColour border{};
  CardColour fill{};
  bool new_card = false;  // finished and not yet viewed: light green, dark text
  float border_width = 1.0f;
};

// `on_screen`: the card's roll is the current roll.
CardLook scan_card_look(const ScanSlot& slot, ScanCardState state, bool on_screen);

struct CardLine {
  std::string text;
  CardColour colour{};
};

struct CardText {
  std::string details;
  std::optional<CardLine> dust;
  std::optional<CardLine> infrared;
  std::vector<std::string> warnings;
};

// `listed`: the roll's record as the library's roll list holds it, which
// names the film while the roll is not open (a finished scan's roll is
// closed when another one completes); `listed_reach`: how far its dust
// map reached when it was listed. The infrared line and the frames left
// without dust removal follow the roll's map as it stands.
CardText scan_card_text(const ScanSlot& slot, const RollSession* roll, std::chrono::steady_clock::time_point now,
                        const SessionJson* listed = nullptr, const pipeline::DustMapReach* listed_reach = nullptr);

// The open roll a card shows, of `rolls`: the current roll first, then the others.
const RollSession* card_roll(const std::vector<RollSession>& rolls, std::optional<uint64_t> current_roll,
                             const ScanSlot& slot);

}  // namespace ostrel::gui
