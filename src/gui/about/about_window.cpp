#include "gui/about/about_window.h"

#include "base/version.h"
#include "gui/consent/log_consent.h"
#include "gui/library/library_busy.h"
#include "gui/widgets/correction_keys.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

constexpr const char* sharing_label = "Share logs with Dervo Engineering";
constexpr float about_wrap_width = 460.0f;
constexpr const char* sharing_tooltip =
    "What Ostrel and the scanner did and any errors, this computer's system and graphics driver, and the scanner's "
    "serial number. Never your pictures, and your user name is removed first.";

// Two columns at a fixed gap; the left one as wide as its widest entry.
struct Grid {
  float first_width = 0.0f;
  float gap = 0.0f;
  float row_gap = 0.0f;
};

float text_width(std::string_view s, ImFont* face) {
  ImGui::PushFont(face);
  const float w = ImGui::CalcTextSize(s.data(), s.data() + s.size()).x;
  ImGui::PopFont();
  return w;
}

// A line centred in the window's content width.
void centred(std::string_view s, ImFont* face) {
  const float room = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (room - text_width(s, face)) * 0.5f));
  ImGui::PushFont(face);
  ui::text(s);
  ImGui::PopFont();
}

// Rows of (left, right) texts; `left_face` draws the left column.
template <class Rows, class DrawLeft>
void draw_grid(const Rows& rows, const Grid& grid, DrawLeft draw_left) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, grid.row_gap));
  const float x = ImGui::GetCursorPosX();
  for (const auto& [left, right] : rows) {
    draw_left(left);
    ImGui::SameLine(x + grid.first_width + grid.gap);
    ui::text(right);
  }
  ImGui::PopStyleVar();
}

}  // namespace

std::string scanner_software_text(uint32_t version) { return fmt::format("{:07x}", version); }

std::optional<std::string> library_change_blocker(const LibraryWork& work) {
  // A scan's card that is still open holds the library as well: its roll
  // lives there until the card is dismissed. A scan a failure stopped holds
  // it only until it has ended: it has nothing more to finish, and its
  // card goes with the library it was made in.
  const auto holds = [](const ScanSlot& s) { return !(stopped_by_failure(s) && s.finished_at); };
  if (std::any_of(work.running.scans.begin(), work.running.scans.end(), holds)) return std::string(busy_scan_text);
  return library_busy_reason(work);
}

AboutWindowOutcome draw_about_window(const AboutInputs& in) {
  AboutWindowOutcome out;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  bool open = true;
  const bool shown = ImGui::Begin(fmt::format("{}##about", about_title).c_str(), &open,
                                  ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  // Escape closes it; the roll keys act behind it.
  out.closed = !open || ui::hold_keyboard(ui::KeyHold::escape_only);
  if (!shown) {
    ImGui::End();
    return out;
  }
  ImGui::Dummy(ImVec2(about_min_width, 0.0f));  // the least width; longer lines widen it
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + about_wrap_width);

  space(4);
  centred("Ostrel", font(FontFace::bold, heading_points));
  centred(about_tagline, ImGui::GetFont());
  space(4);
  ImGui::Separator();

  std::vector<std::pair<std::string, std::string>> rows{{"Version", program_version}, {"Build", build_revision}};
  if (in.scanner_software) rows.emplace_back("Velket", scanner_software_text(*in.scanner_software));
  const Grid facts{std::max({text_width("Version", nullptr), text_width("Build", nullptr),
                             text_width("Velket", nullptr), text_width("Update", nullptr)}),
                   12.0f, 4.0f};
  draw_grid(rows, facts, [](const std::string& s) { ui::text(s); });
  if (in.download) {
    const float x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ui::text("Update");
    ImGui::SameLine(x + facts.first_width + facts.gap);
    out.download_requested = ui::button(fmt::format("Download {}", *in.download).c_str());
  }
  space(6);
  draw_library_section(in.library_refusal, out.library_request, in.library_location, in.library_marker_missing,
                       in.typed_library_folder, in.show_library_note);
  if (out.library_request == LibraryRequest::show) {
    out.library_request = LibraryRequest::none;
    out.library_action = LibraryAction::Show;
  }

  // Logs, only where sharing is possible at all.
  if (in.log_sharing_available) {
    space(8);
    strong_text("Logs");
    // Ticked only for a yes: an unanswered question is not consent.
    bool ticked = in.log_sharing == true;
    if (ImGui::Checkbox(sharing_label, &ticked)) out.log_sharing_choice = ticked;
    ui::record_item(sharing_label, true, sharing_tooltip, ticked);  // as drawn
    if (in.log_sharing_error) red_text(*in.log_sharing_error);
    ui::text("How we find crashes without you having to report them.");
    ImGui::SameLine();
    draw_privacy_policy_link(out.privacy_requested);
  }

  space(8);
  strong_text("Keyboard shortcuts");
  ImFont* bold = font(FontFace::bold, body_points);
  Grid keys{0.0f, 16.0f, 6.0f};
  for (const auto& [k, what] : in.shortcuts) keys.first_width = std::max(keys.first_width, text_width(k, bold));
  draw_grid(in.shortcuts, keys, [](const std::string& s) { strong_text(s); });

  space(8);
  strong_text(correction_keys_title);
  ui::text(correction_keys_note);
  space(2);
  ImFont* mono = font(FontFace::mono, mono_points);
  Grid corrections{0.0f, 16.0f, 6.0f};
  for (const auto& [k, what] : correction_key_rows())
    corrections.first_width = std::max(corrections.first_width, text_width(k, mono));
  draw_grid(correction_key_rows(), corrections, [](std::string_view s) { mono_text(s, true); });
  ImGui::PopTextWrapPos();
  ImGui::End();
  return out;
}

void take_about_library_location(AboutWindowState& about) {
  const int frame = ImGui::GetFrameCount();
  // The library moves only through the windows that hold the screen while
  // this one waits, so a frame without the window is when to look again.
  if (about.drawn_frame != frame - 1 || !about.library_location) {
    about.library_location.reset();
    if (auto location = library::resolve_library_location(); location.ok()) about.library_location = *location;
  }
  about.drawn_frame = frame;
}

}  // namespace ostrel::gui
