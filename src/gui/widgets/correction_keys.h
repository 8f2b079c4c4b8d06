// The keys that change a frame's correction on the Processing tab and the
// words every screen uses for them: the About window and the welcome view
// list them, the Finetune block puts them on its key caps and hover texts,
// and the inspector names a recorded correction by its axis.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::gui {

// One axis of the correction: the key that raises its value and the one
// that lowers it, each with the word for its side.
struct CorrectionAxisKeys {
  const char* axis;       // as the inspector names a recorded edit: "Density"
  const char* raise_key;  // "D"
  const char* lower_key;  // "L"
  const char* raise_side;  // "denser"
  const char* lower_side;  // "lighter"
  const char* description;  // the listed line: "Denser / lighter print"
};

// Left to right as Finetune shows them: density, cyan, magenta, yellow,
// grade.
inline constexpr std::array<CorrectionAxisKeys, 5> correction_axis_keys{{
    {"Density", "D", "L", "denser", "lighter", "Denser / lighter print"},
    {"Cyan", "C", "R", "cyan", "red", "More cyan / more red"},
    {"Magenta", "M", "G", "magenta", "green", "More magenta / more green"},
    {"Yellow", "Y", "B", "yellow", "blue", "More yellow / more blue"},
    {"Grade", "H", "S", "hard", "soft", "Harder / softer grade"},
}};
inline constexpr const CorrectionAxisKeys& density_keys = correction_axis_keys[0];
inline constexpr const CorrectionAxisKeys& cyan_keys = correction_axis_keys[1];
inline constexpr const CorrectionAxisKeys& magenta_keys = correction_axis_keys[2];
inline constexpr const CorrectionAxisKeys& yellow_keys = correction_axis_keys[3];
inline constexpr const CorrectionAxisKeys& grade_keys = correction_axis_keys[4];

inline constexpr std::string_view correction_keys_title = "Correction keys";
inline constexpr std::string_view correction_keys_note = "Processing tab only. Hold Shift to invert any of these.";

// The listed table: each axis's keys ("D / L") with what they do, then the
// neutral pick ("N") and the clear ("0").
using CorrectionKeyRows = std::array<std::pair<std::string, std::string_view>, correction_axis_keys.size() + 2>;
const CorrectionKeyRows& correction_key_rows();

// An axis's hover text: "Density: lighter ← → denser   (keys D and L)".
std::string correction_axis_hover(const CorrectionAxisKeys& keys);

}  // namespace ostrel::gui
