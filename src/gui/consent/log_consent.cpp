/*
 * Asks whether logs may be shared, and shows a failure to store the answer, in one modal dialog
 * drawn anew each frame. The step decides from the sharing state and the shell's hooks whether to
 * ask or to tell; the drawing functions report clicks in a ConsentOutcome, and the step then acts
 * on them. Storing writes its result back to the state, which decides what the next frame shows.
 * The two cards need two frames to reach equal height: the first measures, the next one draws with
 * the stored value.
 */
#include "gui/consent/log_consent.h"

#include "base/log.h"
#include "gui/services/maker_pages.h"
#include "gui/widgets/dialog_rows.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

constexpr std::string_view consent_id = "Log sharing";
constexpr float group_title_points = 15.0f;

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

// One card: its content in the front channel, then its rounded fill behind
// it, sized by what the content took. Gives the content's height.
float draw_card(float card_width, float card_height, const ConsentGroup& group) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  // The fill has to lie behind the text, yet its height is known only once the text is laid out.
  // So the text goes to channel 1 first, the fill to channel 0 after it, and the merge puts
  // channel 0 underneath.
  splitter.Split(draw, 2);
  splitter.SetCurrentChannel(draw, 1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(top.x + consent_card_margin, top.y + consent_card_margin));
  ImGui::BeginGroup();
  draw_consent_card_body(card_width, card_height, group);
  ImGui::EndGroup();
  const float content_height = ImGui::GetItemRectSize().y;
  const ImVec2 bottom(top.x + card_width, top.y + content_height + 2.0f * consent_card_margin);
  splitter.SetCurrentChannel(draw, 0);
  draw->AddRectFilled(top, bottom, ImGui::GetColorU32(ImGuiCol_FrameBg), 8.0f);
  splitter.Merge(draw);
  // One item as large as the whole card, from its top left corner, so that the caller's SameLine
  // sets the next card beside the fill and not beside the inset text.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(card_width, bottom.y - top.y));
  ui::record_item(fmt::format("card: {}", group.title).c_str(), true);
  return content_height;
}

}  // namespace

const ConsentGroup& log_holds_group() {
  static const ConsentGroup group{
      "What a log holds",
      {{{"What happened", "What Ostrel and the scanner did, how long it took, and any errors."},
        {"Your computer", "Its operating system, memory and graphics driver."},
        {"Your scanner", "Its serial number, so one scanner's logs can be read together."}}}};
  return group;
}

const ConsentGroup& stays_private_group() {
  static const ConsentGroup group{"What stays private",
                                  {{{"Your pictures", "No picture, and nothing taken from one, is ever in a log."},
                                    {"Your user name", "It is removed from every log before it leaves this computer."},
                                    {"Your network address", "We do not store it."}}}};
  return group;
}

std::string log_sharing_store_failure(std::string_view error) {
  return fmt::format("Could not save your log-sharing choice: {}", error);
}

bool primary_button(bool enabled, const char* label) {
  ImGui::PushStyleColor(ImGuiCol_Button, rgb(0, 92, 128));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgb(0, 110, 152));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgb(0, 78, 110));
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(192, 222, 255));
  const bool clicked = ui::button(label, ImVec2(0, 0), enabled);
  ImGui::PopStyleColor(4);
  return clicked;
}

void draw_consent_group(const ConsentGroup& group) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 3.0f));
  strong_text(group.title, group_title_points);
  space(2);
  for (const auto& [heading, text] : group.items) {
    space(5);
    strong_text(heading);
    ui::text(text);
  }
  ImGui::PopStyleVar();
}

void draw_consent_card_body(float card_width, float card_height, const ConsentGroup& group) {
  const float content_width = card_width - 2.0f * consent_card_margin;
  const float left = ImGui::GetCursorPosX();
  const float top = ImGui::GetCursorPosY();
  const float top_screen = ImGui::GetCursorScreenPos().y;
  ImGui::PushTextWrapPos(left + content_width);
  ImGui::Dummy(ImVec2(content_width, 0.0f));  // the content's width, however short its lines
  // Even an empty item moves the cursor down by the item spacing; going back keeps the title at
  // the card's top.
  ImGui::SetCursorPosY(top);
  draw_consent_group(group);
  ImGui::PopTextWrapPos();
  // Raised to the common height once it is known: a filler from the last
  // line's foot down to it.
  const float used = ImGui::GetItemRectMax().y - top_screen;
  // With 150 as the common height and 120 used, the filler is 30 tall. The cursor is set right at
  // the last line's foot, since the item spacing above the filler would make the card too tall.
  // While the height is unknown, 0 is passed and nothing is added.
  if (card_height > used) {
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top_screen + used));
    ImGui::Dummy(ImVec2(content_width, card_height - used));
  }
}

bool draw_log_contents_columns(float gap, float card_width) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("consent_card_height");
  // 0 until measured, so both cards first take their natural heights, say 120 and 150. The larger,
  // 150, is stored and true returned; from the next frame on both get 150 and the height is not
  // measured again.
  const float known = storage->GetFloat(key, 0.0f);
  const float first = draw_card(card_width, known, log_holds_group());
  ImGui::SameLine(0.0f, gap);
  const float second = draw_card(card_width, known, stays_private_group());
  if (known > 0.0f) return false;
  storage->SetFloat(key, std::max(first, second));
  return true;
}

void draw_privacy_policy_link(bool& privacy_page_requested) {
  const ImVec4 clear(0, 0, 0, 0);
  ImGui::PushStyleColor(ImGuiCol_Button, clear);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, clear);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, clear);
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(90, 170, 255));
  // No side padding and no fill: the button reads as a link and its text starts flush with the
  // dialog's left edge.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, ImGui::GetStyle().FramePadding.y));
  if (ui::button("Privacy policy")) privacy_page_requested = true;
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
}

void draw_consent_buttons(ConsentOutcome& out) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float left = ImGui::GetCursorPosX();
  const float share = ImGui::CalcTextSize("Share logs").x + style.FramePadding.x * 2.0f;
  const float dont = ImGui::CalcTextSize("Don't share").x + style.FramePadding.x * 2.0f;
  draw_privacy_policy_link(out.privacy_requested);
  // Right-aligned: with "Share logs" 100 wide, "Don't share" 110 and a spacing of 10, the first
  // button starts 340 in and the second ends at 560, the full width.
  ImGui::SameLine(left + consent_width - share - style.ItemSpacing.x - dont);
  if (ui::button("Don't share")) out.answer = false;
  ImGui::SameLine();
  if (primary_button(true, "Share logs")) out.answer = true;
}

ConsentOutcome draw_log_consent(const std::optional<std::string>& message) {
  ConsentOutcome out;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24.0f, 24.0f));
  const bool open = begin_modal(consent_id);
  // Popped before the early return, since the style stack must be balanced whether or not the
  // modal is open.
  ImGui::PopStyleVar();
  if (!open) return out;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, 8.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 6.0f));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + consent_width);
  // Holds the dialog at its full width, which the cards fill exactly: 274 + 12 + 274 = 560.
  ImGui::Dummy(ImVec2(consent_width, 0.0f));
  heading_text(consent_title);
  space(2);
  ui::text(
      "Ostrel keeps a log of what it and your scanner do. Each time it starts, it shares the logs of your earlier "
      "sessions with us at Dervo Engineering. That is how we find crashes, and problems that only happen on some "
      "computers, without you having to report them.");
  space(6);
  out.repaint_requested = draw_log_contents_columns(consent_card_gap, consent_card_width);
  space(6);
  ui::text(
      "We use the logs only to fix Ostrel and the Velket. They are never sold or used for advertising, and each one "
      "is deleted after 12 months.");
  ui::text(fmt::format("You can turn sharing off at any time in About Ostrel ({}+/).", "Ctrl"));
  if (message) red_text(*message);
  space(8);
  ImGui::Separator();
  space(4);
  if (message) {
    const float ok = ImGui::CalcTextSize("OK").x + ImGui::GetStyle().FramePadding.x * 2.0f;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + consent_width - ok);
    draw_ok_row(out.message_seen);
  } else {
    draw_consent_buttons(out);
  }
  ImGui::PopTextWrapPos();
  ImGui::PopStyleVar(2);
  // A click on the privacy link leaves the dialog open. After a failure to store the answer,
  // store_error brings the dialog back in a later frame, with the message in place of the buttons.
  if (out.answer || out.message_seen) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return out;
}

void store_log_sharing_answer(LogSharingState& sharing, const ShellHooks& shell, bool share) {
  // Set before storing, so the question does not come back in this run even if storing fails or no
  // hook is set.
  sharing.answer = share;
  if (!shell.store_log_sharing) return;
  Result<void> stored = shell.store_log_sharing(share);
  if (stored.ok()) {
    sharing.store_error.reset();
  } else {
    sharing.store_error = log_sharing_store_failure(fmt::format("{:#}", stored.error()));
  }
}

void run_log_consent_step(LogSharingState& sharing, const ShellHooks& shell, const RepaintHandle& repaint,
                          bool update_notice_open, bool about_open) {
  // The hook is tested before it is called; without it the question is not asked.
  const bool asking =
      !sharing.answer && !update_notice_open && shell.log_sharing_available && shell.log_sharing_available();
  // A storing failure of the answer given here stays in the dialog's
  // message line until seen.
  const bool telling = sharing.store_error.has_value() && !about_open;
  if (!asking && !telling) return;
  const ConsentOutcome out = draw_log_consent(telling ? sharing.store_error : std::nullopt);
  if (out.repaint_requested) repaint();
  if (out.privacy_requested) shell.open_page(privacy_page_url);
  if (out.message_seen) sharing.store_error.reset();
  if (out.answer) store_log_sharing_answer(sharing, shell, *out.answer);
}

}  // namespace ostrel::gui
