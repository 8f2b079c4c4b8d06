/*
 * Turns a roll's frames and the reach of its dust map into the sentences about frames left without
 * dust removal. The gaps come from an open roll or, failing that, from its stored record; both
 * routes end in `pipeline::dust_map_gaps`, and the text functions see only its result. Nothing is
 * cached here, so the text is worked out again at each draw.
 */
#include "gui/dust/dust_gap_text.h"

#include "gui/roll/roll_open.h"
#include "gui/roll/roll_session.h"

#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

namespace ostrel::gui {

pipeline::DustMapGaps roll_dust_gaps(const RollSession& roll) {
  // The test of `dust_map_reach` has to stay ahead of the next line, which dereferences it.
  if (!roll.session.scan.infrared || roll.scan_adds_columns || !roll.dust_map_reach) return {};
  return pipeline::dust_map_gaps(roll.frames, *roll.dust_map_reach, roll.roll_length->load());
}

pipeline::DustMapGaps record_dust_gaps(const SessionJson& record, const pipeline::DustMapReach& reach) {
  if (!record.scan.infrared) return {};
  std::vector<pipeline::FrameSpan> frames;
  frames.reserve(record.frames.size());
  // The number is taken before the push, so the first frame gets 0 + 1 = 1.
  for (const FrameSnap& f : record.frames)
    frames.push_back({f.center_x, f.x_start, f.x_end, static_cast<uint32_t>(frames.size() + 1), true});
  // A record that never got the scan's reach (its library went away) names
  // its frames on the whole roll.
  const uint64_t scanned = record.scan.frontier_px != 0 ? record.scan.frontier_px : UINT64_MAX;
  return pipeline::dust_map_gaps(frames, reach, scanned);
}

pipeline::DustMapGaps listed_dust_gaps(const std::vector<RollSession>& rolls, const RollSession* current,
                                       const library::RollListEntry& entry) {
  // Both sides go through `comparable_folder`, as they are compared with plain equality. An open
  // roll wins over the record; an entry with neither has no gaps to show.
  const std::filesystem::path folder = comparable_folder(entry.folder);
  if (current != nullptr && comparable_folder(current->folder) == folder) return roll_dust_gaps(*current);
  for (const RollSession& r : rolls)
    if (comparable_folder(r.folder) == folder) return roll_dust_gaps(r);
  if (!entry.session) return {};
  return record_dust_gaps(*entry.session, entry.dust_map_reach);
}

std::string uncovered_frames_list(const std::vector<pipeline::UncoveredFrame>& frames) {
  std::vector<std::string> items;
  for (size_t i = 0; i < frames.size();) {
    const pipeline::UncoveredFrame& f = frames[i];
    // The share is rounded to the nearest percent: 384 of 1000 columns gives (38400 + 500) / 1000
    // = 38, while 2 of 1000 gives 0 and is raised to 1. The product is taken in 64 bits so that it
    // cannot overflow, and a width of 0 divides by 1.
    if (!f.whole()) {
      // Never "0%" nor "100%" of a frame that is neither.
      const uint64_t share =
          std::clamp<uint64_t>((uint64_t{f.columns} * 100 + f.width / 2) / std::max(f.width, 1u), 1, 99);
      items.push_back(fmt::format("{}% of frame {}", share, f.number));
      ++i;
      continue;
    }
    // A run of whole frames numbered one after another.
    size_t end = i + 1;
    while (end < frames.size() && frames[end].whole() && frames[end].number == frames[end - 1].number + 1) ++end;
    // `end` is one past the run: whole frames 2, 3, 4 and 7 stop it at index 3, giving "frames
    // 2–4", and 7 starts the next item.
    const uint32_t first = f.number, last = frames[end - 1].number;
    if (end - i == 1) items.push_back(fmt::format("frame {}", first));
    else items.push_back(fmt::format("frames {}–{}", first, last));
    i = end;
  }
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    // Only the last item is joined with "and": three items read "a, b and c", two read "a and b".
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

std::vector<std::string> dust_gap_sentences(const pipeline::DustMapGaps& gaps) {
  std::vector<std::string> sentences;
  if (!gaps.unmapped.empty())
    sentences.push_back(
        fmt::format("No dust removal yet on {}: their infrared is kept, but the dust map is not made from it yet.",
                    uncovered_frames_list(gaps.unmapped)));
  if (!gaps.unkept.empty())
    sentences.push_back(
        fmt::format("No dust removal on {}, whose infrared could not be written.", uncovered_frames_list(gaps.unkept)));
  return sentences;
}

void draw_dust_gaps(const pipeline::DustMapGaps& gaps) {
  for (const std::string& sentence : dust_gap_sentences(gaps)) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(220 / 255.0f, 150 / 255.0f, 60 / 255.0f, 1.0f));
    ui::text_wrapped(sentence);
    ImGui::PopStyleColor();
  }
}

}  // namespace ostrel::gui
