/*
 * Writes dates in the colon-separated EXIF form and draws the row that edits one. Typed text is
 * not parsed or corrected: a pick replaces the day by character position alone. "Now" sets the
 * text and the picker's day together, while a pick first moves the picker's day and then rebuilds
 * the text from it.
 */
#include "gui/export/exif_date.h"

#include "gui/export/date_picker.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_inputs.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {

namespace {

std::string exif_day_text(const LocalDate& day) {
  return fmt::format("{:04}:{:02}:{:02}", day.year, unsigned{day.month}, unsigned{day.day});
}

}  // namespace

std::string exif_date_text(const LocalDateTime& at) {
  return fmt::format("{} {:02}:{:02}:{:02}", exif_day_text(at.date), unsigned{at.hour}, unsigned{at.minute},
                     unsigned{at.second});
}

std::string exif_date_after_pick(std::string_view current, const LocalDate& day) {
  // The day and its space fill indexes 0 to 10. "2026:05:04 12:30:00" keeps "12:30:00", while
  // "2026:05:04 12:30" leaves five characters and falls back to midnight. The size test also keeps
  // substr from throwing on a short text.
  const std::string_view time = current.size() > 11 ? current.substr(11) : std::string_view();
  return fmt::format("{} {}", exif_day_text(day), time.size() >= 8 ? time : std::string_view("00:00:00"));
}

bool draw_exif_date_row(std::string& exif_date, LocalDate& picker_date, const Clock& clock, float width) {
  bool changed = false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float now_width = ImGui::CalcTextSize("Now").x + style.FramePadding.x * 2;
  const float picker_width = ImGui::CalcTextSize("0000-00-00").x + style.FramePadding.x * 2;
  const float field_width = std::max(60.0f, width - now_width - picker_width - style.ItemSpacing.x * 2);
  if (ui::input_text("##exif_date", exif_date, "YYYY:MM:DD HH:MM:SS", field_width)) changed = true;
  ImGui::SameLine();
  if (ui::button("Now")) {
    const LocalDateTime now = local_time_now(clock);
    exif_date = exif_date_text(now);
    picker_date = now.date;
    changed = true;
  }
  ImGui::SameLine();
  if (date_picker_button("exif_dp", picker_date)) {
    exif_date = exif_date_after_pick(exif_date, picker_date);
    changed = true;
  }
  return changed;
}

}  // namespace ostrel::gui
