// What the window says of the frames a roll's infrared dust map leaves
// without dust removal: one sentence for those whose infrared the scan
// kept but the map does not cover yet, one for those whose infrared could
// not be written. The Scan History card, the scan's card, the Dust panel
// and the Export tab show the same sentences, worked out from the map as
// it stands (pipeline/roll/dust_map_reach.h), so they go once the map
// covers the frames.
#pragma once

#include "library/roll_list.h"
#include "pipeline/roll/dust_map_reach.h"

#include <cstdint>

#include <string>
#include <vector>

namespace ostrel::gui {

struct RollSession;

// The frames the open roll's infrared dust map leaves without dust
// removal, from the map as last looked at (follow_dust_map): none for a
// roll scanned without infrared, while a scan still writes the map, or
// while nothing is known of it (its library away).
pipeline::DustMapGaps roll_dust_gaps(const RollSession& roll);

// The same for a roll that is not open, from its record's frames
// (numbered in order from 1) and the map as last read.
pipeline::DustMapGaps record_dust_gaps(const SessionJson& record, const pipeline::DustMapReach& reach);

// The gaps the Scan History card of `entry` shows: the open roll's own
// when the roll is open (`current`, the roll on screen, or one of `rolls`),
// else its record's over the map as listed.
pipeline::DustMapGaps listed_dust_gaps(const std::vector<RollSession>& rolls, const RollSession* current,
                                       const library::RollListEntry& entry);

// The frames, in order, as "frame 2", "frames 2–5", a
// frame left out in part as "38% of frame 1", joined with ", " and "and".
std::string uncovered_frames_list(const std::vector<pipeline::UncoveredFrame>& frames);

// "No dust removal yet on {frames}: their infrared is kept, but the dust
// map is not made from it yet." and "No dust removal on {frames}, whose
// infrared could not be written."; none for a map that covers every frame.
std::vector<std::string> dust_gap_sentences(const pipeline::DustMapGaps& gaps);

// Draws those sentences, wrapped, in the amber of the window's warnings.
void draw_dust_gaps(const pipeline::DustMapGaps& gaps);

}  // namespace ostrel::gui
