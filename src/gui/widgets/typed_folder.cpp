/*
 * Draws the row for typing a path and turns what was typed into a full path or a refusal. The
 * folder and file rows share one drawing routine and differ only in their sentence and button
 * label. A row only reports that the text was submitted; checking it and filling in `message` is
 * left to the caller, and the row shows that message until the text is edited.
 */
#include "gui/widgets/typed_folder.h"

#include "base/launch.h"
#include "base/text.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_inputs.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {

Result<std::filesystem::path> typed_full_path(std::string_view typed, std::string_view when_empty) {
  const std::string text(trim_blanks(typed));
  if (text.empty()) return fail(std::string(when_empty));
  // A zero byte is valid UTF-8, so it needs its own test; system calls would end the path there.
  if (!is_valid_utf8(text) || text.find('\0') != std::string::npos)
    return fail("The folder's path holds characters that are not text; type it again.");
  // Works on the text alone: "/a/../b" becomes "/b" without reading the disk, so neither existence
  // nor symbolic links are looked at.
  std::filesystem::path folder = std::filesystem::path(text).lexically_normal();
  if (!folder.is_absolute()) return fail_fmt("{} is not a full path; type it from the top, starting with \"/\".", text);
  return folder;
}

namespace {

bool draw_typed_path_row(const char* field_id, TypedFolder& typed, const char* hint, const char* sentence,
                         const char* use_label) {
  ui::text_wrapped(sentence);
  const ImGuiStyle& style = ImGui::GetStyle();
  // The button's width is worked out before it is drawn, so that the field can leave room for it
  // on the same line.
  const float button_width = ImGui::CalcTextSize(use_label).x + style.FramePadding.x * 2;
  const float field_width = ImGui::GetContentRegionAvail().x - button_width - style.ItemSpacing.x;
  if (ui::input_text(field_id, typed.text, hint, field_width)) typed.message.clear();
  // Must come before the button, which becomes ImGui's last item. Leaving the field by a click
  // also deactivates it, hence the test for Enter.
  const bool entered =
      ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
  ImGui::SameLine();
  const bool pressed = ui::button(use_label);
  if (!typed.message.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(220, 80, 80, 255));
    ui::text_wrapped(typed.message);
    ImGui::PopStyleColor();
  }
  return pressed || entered;
}

}  // namespace

bool draw_typed_folder_row(const char* field_id, TypedFolder& typed, const char* hint) {
  return draw_typed_path_row(field_id, typed, hint, no_folder_chooser_text, use_typed_folder_label);
}

bool draw_typed_file_row(const char* field_id, TypedFolder& typed, const char* hint) {
  return draw_typed_path_row(field_id, typed, hint, no_file_chooser_text, use_typed_file_label);
}

std::string no_file_manager_text(const std::filesystem::path& folder) {
  return fmt::format("No file manager can be opened (xdg-open is not installed); the files are in {}.",
                     folder.native());
}

std::optional<std::string> show_folder_or_say_where(const std::filesystem::path& folder,
                                                    const std::function<void(const std::filesystem::path&)>& open) {
  if (!find_program_on_path("xdg-open")) return no_file_manager_text(folder);
  open(folder);
  return std::nullopt;
}

}  // namespace ostrel::gui
