#include "gui/scan/film_window/led_rows.h"

#include "gui/widgets/ui.h"
#include "gui/widgets/ui_inputs.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace ostrel::gui {
namespace {

constexpr const char* led_hover = "This LED's exposure: how long it is lit for each frame";
constexpr const char* infrared_hover =
    "The infrared LED's exposure for the dust frame of a colour scan: as little as shows the dust. The Zero finds it. "
    "0 scans without a dust frame. Not shown in the preview";

// A point of drag moves the exposure by a 4000th of its log scale (about
// 0.2 % of the value), as finely as the Finetune block's fields step: the
// 28 points that once took red from 3.5 to 9 ms now move it by about 6 %.
// Shift drags ten times as far, Alt a hundred times less.
constexpr float led_drag_speed = 1.0f / 4000.0f;

struct ColourRow {
  const char* label;
  ImVec4 colour;
};
const std::array<ColourRow, 3> colour_rows{{
    {"R", ImVec4(220 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1.0f)},
    {"G", ImVec4(80 / 255.0f, 210 / 255.0f, 80 / 255.0f, 1.0f)},
    {"B", ImVec4(80 / 255.0f, 80 / 255.0f, 220 / 255.0f, 1.0f)},
}};

void row_label(const char* label, const ImVec4& colour) {
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ui::text(label);
  ImGui::PopStyleColor();
  ImGui::SameLine(28.0f);
  ImGui::SetNextItemWidth(-1.0f);
}

}  // namespace

uint32_t colour_pulse_from_ms(double ms) {
  const double us = std::round(ms * 1000.0);
  return static_cast<uint32_t>(std::clamp(us, 0.0, static_cast<double>(std::numeric_limits<uint32_t>::max())));
}

uint32_t infrared_pulse_from_slider(int32_t value) {
  if (value <= 0) return 0;
  return value <= 2 ? 2u : static_cast<uint32_t>(value);
}

void draw_led_rows(LedPulses& pulses, bool& changed, bool enabled) {
  // Tab passes the exposures by: typed into by mistake, a number there
  // changes the live exposure at once. They take typing when clicked.
  ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop, true);
  for (size_t i = 0; i < colour_rows.size(); ++i) {
    row_label(colour_rows[i].label, colour_rows[i].colour);
    double ms = pulses[i] / 1000.0;
    const std::string id = fmt::format("##led_{}", colour_rows[i].label);
    if (ui::drag_log(id.c_str(), ms, 0.01, 62.5, "%.2f ms", led_drag_speed, enabled, led_hover)) {
      pulses[i] = colour_pulse_from_ms(ms);
      changed = true;
    }
  }
  row_label("IR", ImVec4(170 / 255.0f, 170 / 255.0f, 170 / 255.0f, 1.0f));
  auto ir = static_cast<int32_t>(std::min<uint32_t>(pulses[3], 62'500));
  if (ui::drag_log("##led_IR", ir, 0, 62'500, "%d µs", led_drag_speed, enabled, infrared_hover)) {
    pulses[3] = infrared_pulse_from_slider(ir);
    changed = true;
  }
  ImGui::PopItemFlag();
}

std::string_view film_process_name(FilmProcess process) {
  switch (process) {
    case FilmProcess::c41: return "C-41 (colour negative)";
    case FilmProcess::bw: return "B&W (negative)";
    case FilmProcess::e6: return "E-6 (colour reversal)";
    case FilmProcess::bw_reversal: return "B&W (reversal)";
  }
  return "";
}

void draw_process_choice(FilmProcess& process, float width) {
  if (!ui::begin_combo("##process", std::string(film_process_name(process)), width)) return;
  for (const FilmProcess p : {FilmProcess::c41, FilmProcess::bw, FilmProcess::e6}) {
    if (ui::selectable(std::string(film_process_name(p)).c_str(), p == process)) process = p;
  }
  ImGui::EndCombo();
}

}  // namespace ostrel::gui
