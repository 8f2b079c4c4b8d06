/*
 * Draws the end-of-film question anew on each call and returns the button pressed during that
 * call, or none. The seconds come in ready counted and the answer goes back to the caller, so the
 * countdown and the scanner are both handled outside.
 */
#include "gui/scan/run/auto_stop_prompt.h"

#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {

std::string auto_stop_title(const std::string& scan_name) { return fmt::format("No more film in {}?", scan_name); }

std::string auto_stop_countdown_text(uint64_t seconds) {
  return fmt::format("No frames have appeared for a while. Scanning stops in {} s.", seconds);
}

AutoStopAnswer draw_auto_stop_prompt(const std::string& scan_name, uint64_t serial, uint64_t seconds) {
  // ImGui identifies a window by what follows ###, so two scans of the same name with different
  // serials get separate windows.
  const std::string title = fmt::format("{}###autostop{}", auto_stop_title(scan_name), serial);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowFocus();
  if (!ImGui::Begin(
          title.c_str(), nullptr,
          ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    // ImGui requires End after every Begin, even one that returned false.
    ImGui::End();
    return AutoStopAnswer::none;
  }
  // Each answer acts on the scanner, none is a Cancel: Escape is used up
  // and the countdown goes on.
  ui::hold_keyboard();
  // An empty item sets a minimum width for the auto-sized window.
  ImGui::Dummy(ImVec2(340.0f, 0.0f));
  ui::text(auto_stop_countdown_text(seconds));
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  AutoStopAnswer answer = AutoStopAnswer::none;
  if (ui::button("Keep scanning")) answer = AutoStopAnswer::keep_scanning;
  ImGui::SameLine();
  if (ui::button("Pause", ImVec2(0, 0), true, "Hold the scanner where it is; resume from the Scan tab"))
    answer = AutoStopAnswer::pause;
  ImGui::SameLine();
  if (ui::button("Stop now")) answer = AutoStopAnswer::stop_now;
  ImGui::End();
  return answer;
}

}  // namespace ostrel::gui
