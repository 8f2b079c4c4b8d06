/*
 * Draws a calendar popup as a seven-column table and turns a clicked cell into a date. The month
 * being browsed is a single integer that the toolkit's storage carries from frame to frame, apart
 * from the caller's date, which changes only when a day is clicked. Each frame splits that integer
 * into year and month, and the weekday and length helpers lay out the grid from them.
 */
#include "gui/export/date_picker.h"

#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <chrono>

namespace ostrel::gui {

namespace {

constexpr std::array<const char*, 12> month_names = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};
constexpr std::array<const char*, 7> weekday_names = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

// The month the calendar shows, kept by the toolkit per picker as
// year × 12 + month − 1 while the popup is open.
int shown_month_key(const LocalDate& date) {
  // May 2026 gives 2026 × 12 + 4 = 24316, which divides back into 2026 with remainder 4. A month
  // outside 1..12 opens January 2000 instead.
  const bool valid = date.month >= 1 && date.month <= 12;
  return valid ? date.year * 12 + date.month - 1 : 2000 * 12;
}

}  // namespace

std::string picker_date_label(const LocalDate& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, unsigned{date.month}, unsigned{date.day});
}

uint32_t days_in_month(int year, uint32_t month) {
  if (month < 1 || month > 12) return 0;
  using namespace std::chrono;
  return unsigned{year_month_day_last(std::chrono::year(year), month_day_last(std::chrono::month(month))).day()};
}

uint32_t first_weekday_of_month(int year, uint32_t month) {
  using namespace std::chrono;
  const weekday w{sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(1)))};
  // c_encoding counts from Sunday 0, so adding 6 modulo 7 makes Monday 0: Friday 1 May 2026 gives
  // (5 + 6) % 7 = 4 blank cells before it.
  return (w.c_encoding() + 6) % 7;
}

bool date_picker_button(const char* id, LocalDate& date) {
  ImGui::PushID(id);
  const std::string popup = "calendar";
  // The key and the storage are fetched before the popup begins, because inside it both the ID
  // stack and the storage are those of the popup's own window.
  const ImGuiID month_key = ImGui::GetID("shown_month");
  ImGuiStorage* storage = ImGui::GetStateStorage();
  if (ui::button(fmt::format("{}##{}", picker_date_label(date), id).c_str())) {
    storage->SetInt(month_key, shown_month_key(date));
    ImGui::OpenPopup(popup.c_str());
  }
  bool picked = false;
  if (ImGui::BeginPopup(popup.c_str())) {
    if (ui::hold_keyboard()) ImGui::CloseCurrentPopup();
    int key = storage->GetInt(month_key, shown_month_key(date));
    // Split before the arrows move the key, so the heading and the grid agree in this frame and
    // the new month shows in the next one.
    const int year = key / 12;
    const auto month = static_cast<uint32_t>(key % 12 + 1);
    if (ui::button("<")) --key;
    ImGui::SameLine();
    ImGui::Text("%s %d", month_names[month - 1], year);
    ImGui::SameLine();
    if (ui::button(">")) ++key;
    storage->SetInt(month_key, key);
    if (ImGui::BeginTable("days", 7, ImGuiTableFlags_SizingFixedSame)) {
      for (const char* name : weekday_names) {
        ImGui::TableNextColumn();
        ImGui::TextDisabled("%s", name);
      }
      for (uint32_t k = 0; k < first_weekday_of_month(year, month); ++k) ImGui::TableNextColumn();
      const uint32_t days = days_in_month(year, month);
      for (uint32_t d = 1; d <= days; ++d) {
        ImGui::TableNextColumn();
        const bool current = date.year == year && date.month == month && date.day == d;
        ImGui::PushID(static_cast<int>(d));
        if (ui::selectable(std::to_string(d).c_str(), current)) {
          date = LocalDate{static_cast<int16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(d)};
          picked = true;
          ImGui::CloseCurrentPopup();
        }
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    ImGui::EndPopup();
  }
  ImGui::PopID();
  return picked;
}

}  // namespace ostrel::gui
