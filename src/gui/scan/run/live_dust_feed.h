// The live dust-detection feed: each frame that is fully written and whose
// place will no longer move is handed to the scan's detection as whole
// 512-column tiles, so that the defect overlays appear while the roll is
// still being scanned. Once the scan's file is finished and its final
// frame detection applied, a last pass feeds the rest up to the roll's end
// and closes the feed.
#pragma once

#include "defects/dust_feed.h"
#include "gui/scan/run/scan_slot.h"

#include <cstdint>
#include <vector>

namespace ostrel::gui {

struct RollSession;

// One pass over the roll's frames from `fed_to` on.
struct DustFeedPlan {
  std::vector<defects::DustJob> jobs;
  uint32_t fed_to = 0;      // the column fed up to after the pass
  bool whole_list = false;  // the pass went through every frame
};
DustFeedPlan plan_dust_feed(const RollSession& roll, uint32_t fed_to, bool final);

// Whether the pass may be the last: the scan has ended, its file is
// finished and no frame detection is due or running on its roll.
bool final_dust_pass(const ScanSlot& slot, const RollSession& roll);

// The per-frame step for a scan that still has its feed: plans a pass,
// sends its jobs (a closed channel is ignored) and ends the feed after a
// final pass that covered every frame. Without its roll open the feed ends
// once the scan is finalised.
void feed_live_dust(ScanSlot& slot, const RollSession* roll);

// Ends the feed: the detection works through what it has and finishes its
// heat maps.
void finish_live_dust_detection(ScanSlot& slot);

}  // namespace ostrel::gui
