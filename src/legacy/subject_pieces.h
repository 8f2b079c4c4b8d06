// The second half of the subject detection: the skin candidates that
// survived the histogram test grow into colour-coherent pieces; each piece
// is repaired (round holes filled, elongated cracks kept open) and, unless
// it is already compact, eroded step by step until compact squares come
// loose; the squares that cover their piece well and have no deep bays
// become the subject rectangles.
#pragma once

#include "legacy/subject_step.h"

#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::legacy {

struct KSubject;

// Continues find_subject_rectangles after its histogram stages: `candidates`
// holds one flag a thumbnail cell. Records `tolerance`, `pieces`,
// `rectangles` and `kept_rectangles` in `info`.
SubjectOutcome find_subject_pieces(const SubjectThumbnail& thumb, std::span<const uint8_t> candidates,
                                   SubjectInfo& info, const KSubject& k);

// Merges split rectangles of one label, in sweeps until one absorbs
// nothing: each rectangle, in list order, takes in every later one of its
// label whose centre lies in its box, or in whose box its own centre lies,
// growing to the union as it goes. The survivors keep their order.
void merge_split_rectangles(std::vector<ThumbRect>& rects);

}  // namespace ostrel::legacy
