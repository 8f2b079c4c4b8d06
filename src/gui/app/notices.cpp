/*
 * Draws two modal notices on one pattern: open the modal, wrap the text at a fixed width, then let
 * end_notice close what was opened and report the OK click. A notice that is not up gives back a
 * default outcome, with `ok` false.
 */
#include "gui/app/notices.h"

#include "gui/widgets/dialog_rows.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

// Every notice ends alike: its text's wrap closed, "OK" at the right edge
// of the notice's width, and the end of the popup.
NoticeOutcome end_notice(float width) {
  // The caller must have begun the modal and pushed exactly one wrap position, since both are
  // ended here. A return between begin_modal and this call would leave ImGui's stacks unbalanced.
  NoticeOutcome out;
  ImGui::Dummy(ImVec2(0, 10));
  ImGui::PopTextWrapPos();
  // Text plus the padding on both sides: a text 20 wide with padding 4 gives 28, so in a notice
  // 360 wide the cursor moves 332 to the right.
  const float ok_width = ImGui::CalcTextSize("OK").x + ImGui::GetStyle().FramePadding.x * 2.0f;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, width - ok_width));
  draw_ok_row(out.ok);
  if (out.ok) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return out;
}

}  // namespace

NoticeOutcome draw_scanner_disconnected(const std::string& detail) {
  if (!begin_modal(scanner_disconnected_title)) return {};
  constexpr float width = 360.0f;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  heading_text(scanner_disconnected_title);
  // As wide as the notice, so that a short detail text does not shrink the popup.
  ImGui::Dummy(ImVec2(width, 6));
  ui::text(detail);
  ImGui::Dummy(ImVec2(0, 4));
  weak_text(reconnect_text);
  return end_notice(width);
}

std::string dust_unavailable_reason_line(const std::optional<std::string>& reason) {
  return fmt::format("Reason: {}", reason ? *reason : "the linter's runtime could not be used on this computer");
}

NoticeOutcome draw_dust_unavailable(const std::optional<std::string>& reason) {
  if (!begin_modal(dust_unavailable_title)) return {};
  constexpr float width = 460.0f;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  heading_text(dust_unavailable_title);
  ImGui::Dummy(ImVec2(width, 6));
  ui::text(
      "Ostrel's dust and scratch detection (the linter) cannot run on this computer, so it has been turned off. "
      "Scanning and everything else works as normal; scans made now will have no dust heatmap.");
  ImGui::Dummy(ImVec2(0, 4));
  weak_text(dust_unavailable_reason_line(reason));
  ImGui::Dummy(ImVec2(0, 4));
  weak_text("The full diagnostic is in Ostrel's log output (lines starting with [dust] and [openvino]).");
  return end_notice(width);
}

}  // namespace ostrel::gui
