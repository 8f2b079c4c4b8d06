/*
 * Builds the words of the update notice and banner, draws both, and applies what the user did to
 * ReleaseCheckState. The draw functions change no check state: they return an outcome, and the
 * run_ steps open the download page or clear and set the flags from it. Both steps read
 * newer_release, which must be filled before either shows anything. The notice is governed by
 * notice_open, while the banner follows banner_hidden through the sliding value banner_slide.
 */
#include "gui/update/update_notice.h"

#include "gui/services/maker_pages.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

constexpr std::string_view notice_id = "Update available";
constexpr float banner_full_height = 34.0f;
constexpr float notes_max_height = 300.0f;

}  // namespace

std::string install_command() {
  // With -f curl fails on an HTTP error instead of passing the error page to sh, and --proto
  // '=https' refuses other protocols.
  return fmt::format("curl -fsSL --proto '=https' --tlsv1.2 {} | sh", install_script_url);
}

std::string update_title(const Version& latest) { return fmt::format("Ostrel {} is available", latest); }

std::string update_versions_line(const UpdateInfo& info) {
  if (info.released) {
    return fmt::format("This copy is {}, and {} was released on {}.", info.current, info.latest, *info.released);
  }
  return fmt::format("This copy is {}.", info.current);
}

// One listed release with nothing earlier needs no version heading; one listed with earlier = 2
// does, since the notes then stand for three releases.
bool notes_show_versions(const UpdateInfo& info) { return info.releases.size() > 1 || info.earlier > 0; }

std::string whats_new_title(const UpdateInfo& info) {
  if (info.releases.size() == 1 && info.earlier == 0) return "What's new";
  return fmt::format("What's new since {}", info.current);
}

// Zero would read "And 0 earlier releases.", so draw_release_notes asks for the line only above
// zero.
std::string earlier_releases_line(uint64_t earlier) {
  if (earlier == 1) return "And one earlier release.";
  return fmt::format("And {} earlier releases.", earlier);
}

std::string banner_text(const Version& latest) { return fmt::format("⬆  Ostrel {} is available", latest); }

void draw_release_notes(const std::vector<ReleaseNotes>& releases, uint64_t earlier, bool show_versions) {
  bool first = true;
  for (const ReleaseNotes& release : releases) {
    if (show_versions) {
      if (!first) space(6);
      strong_text(fmt::format("{}", release.version));
    }
    first = false;
    // Manifest texts are drawn as they are, never taken as a format.
    for (const std::string& h : release.highlights) ui::text(fmt::format("•  {}", h));
  }
  if (earlier > 0) {
    space(6);
    weak_text(earlier_releases_line(earlier));
  }
}

UpdateNoticeOutcome draw_update_notice(const UpdateInfo& info) {
  UpdateNoticeOutcome out;
  if (!begin_modal(notice_id)) return out;
  // The wrap position is measured from the window's left edge, hence the cursor's x is added to
  // the width. It stays pushed across the child window and is popped before EndPopup.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + update_notice_width);
  heading_text(update_title(info.latest));
  space(6);
  ui::text(update_versions_line(info));
  if (!info.releases.empty()) {
    space(8);
    strong_text(whats_new_title(info));
    space(2);
    // The scroll area is as tall as the notes, up to its limit: their height
    // is measured in one frame and used from the next.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The storage and the key are both taken before BeginChild, because inside the child they
    // would belong to the child window.
    const ImGuiID key = ImGui::GetID("##notes_height");
    // With nothing stored yet the first frame uses the limit of 300. Notes measured at 120 make
    // the area 120 tall from the next frame; notes of 450 keep it at 300 and scroll.
    const float measured = storage->GetFloat(key, notes_max_height);
    ImGui::BeginChild("##release_notes", ImVec2(update_notice_width, std::min(measured, notes_max_height)));
    // The scroll bar's width is kept free whether or not it shows, so the text does not wrap anew,
    // and change its height, when the bar comes or goes.
    ImGui::PushTextWrapPos(update_notice_width - ImGui::GetStyle().ScrollbarSize);
    draw_release_notes(info.releases, info.earlier, notes_show_versions(info));
    ImGui::PopTextWrapPos();
    // Read before EndChild, while the cursor is still the child's, just below the last line. The
    // position includes the scroll offset, so scrolling does not alter the measured height.
    const float content = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
    ImGui::EndChild();
    storage->SetFloat(key, content);
  }
  space(8);
  weak_text(
      "Ostrel cannot update itself yet. Download the new version from the website and install it over this one. "
      "Your scans, films and calibration stay where they are.");
  space(6);
  weak_text("Or paste this into a terminal, which installs it for you:");
  const std::string command = install_command();
  small_text(command);
  space(10);
  out.download_requested = ui::button("Download");
  ImGui::SameLine();
  if (ui::button("Copy command")) ImGui::SetClipboardText(command.c_str());
  ImGui::SameLine();
  out.dismissed = ui::button("Not now");
  ImGui::PopTextWrapPos();
  // "Copy command" leaves the modal open. Closing the popup here is not enough by itself:
  // begin_modal opens it again if it is drawn in another frame, so run_update_notice_step also
  // clears notice_open.
  if (out.download_requested || out.dismissed) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return out;
}

UpdateBannerOutcome draw_update_banner(const Version& latest, float width) {
  UpdateBannerOutcome out;
  space(4);
  ImGui::Dummy(ImVec2(6, 0));
  ImGui::SameLine();
  strong_text(banner_text(latest));
  ImGui::SameLine();
  out.download_requested = ui::button("Download##banner");
  const ImGuiStyle& style = ImGui::GetStyle();
  const float close_width = ImGui::CalcTextSize("×").x + style.FramePadding.x * 2.0f;
  // Places the close button by its x from the window's left edge: the banner's width less the
  // button, a margin of 6 and the window padding.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), width - close_width - 6.0f - style.WindowPadding.x));
  out.hide_requested = ui::button("×", ImVec2(0, 0), true, "Hide until Ostrel is next started");
  space(4);
  return out;
}

void run_update_notice_step(ReleaseCheckState& check, const ShellHooks& shell) {
  if (!check.notice_open) return;
  // An open notice without a release has nothing to draw, so it closes itself rather than
  // dereference an empty optional.
  if (!check.newer_release) {
    check.notice_open = false;
    return;
  }
  const UpdateNoticeOutcome out = draw_update_notice(*check.newer_release);
  if (out.download_requested) shell.open_page(download_page_url);
  if (out.download_requested || out.dismissed) check.notice_open = false;
}

float update_banner_height(const ReleaseCheckState& check) { return banner_full_height * check.banner_slide; }

void run_update_banner_step(ReleaseCheckState& check, const ShellHooks& shell, const RepaintHandle& repaint) {
  const bool visible = check.newer_release && !check.banner_hidden;
  const float target = visible ? 1.0f : 0.0f;
  float& slide = check.banner_slide;
  if (slide != target) {
    // Six units a second open the banner in about a sixth of a second: a 16 ms frame moves it by
    // 0.096, so it takes 11 frames.
    const float step = ImGui::GetIO().DeltaTime * 6.0f;
    // The clamp lands exactly on the target, which lets the float comparisons with it end the
    // movement.
    slide = slide < target ? std::min(target, slide + step) : std::max(target, slide - step);
    // Asks for the next frame while the banner moves, so the slide does not depend on input to go
    // on.
    if (slide != target) repaint.after(std::chrono::milliseconds(16));
  }
  if (slide <= 0.0f) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->WorkPos);
  ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, update_banner_height(check)));
  // Begin takes padding and rounding from the style, so they are pushed before it and popped right
  // after, leaving the row's own widgets with the usual style.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##update_banner", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::PopStyleVar(2);
  UpdateBannerOutcome out;
  // The banner is empty while it moves; its row shows once it is open.
  if (slide >= 1.0f && check.newer_release) out = draw_update_banner(check.newer_release->latest, vp->WorkSize.x);
  ImGui::End();
  if (out.download_requested) shell.open_page(download_page_url);
  // Only the flag changes here; the following frames slide the banner shut.
  if (out.hide_requested) check.banner_hidden = true;
}

}  // namespace ostrel::gui
