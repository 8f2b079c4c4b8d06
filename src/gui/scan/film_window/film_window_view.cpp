/*
 * Draws the film window frame by frame and turns the user's input into scanner commands and
 * changes to the window's record. show_zero_wizard_viewport takes in a new preview picture, draws
 * the preview column and then the form. Order matters in the form: the arrows and the Zero button
 * come first, so the watchdog and the no-frames hint see this frame's jog and levelling state, and
 * a levelling result is taken before the LED rows are drawn. The levelling thread is reached
 * through atomics and locked slots.
 */
#include "gui/scan/film_window/film_window_view.h"

#include "base/log.h"
#include "gui/scan/film_window/led_rows.h"
#include "gui/widgets/dialog_rows.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_inputs.h"
#include "gui/widgets/ui_style.h"
#include "scanners/stream_state.h"
#include "scanners/velket_commands.h"
#include "scanners/velket_session.h"

#include <fmt/format.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

namespace ostrel::gui {
namespace {

const ImVec4 red(220 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1.0f);
constexpr const char* zero_hover = "Find the exposure of each LED for this film. Needs clear film base in the gate";

// The arrow held down this frame: the pointer pressed on it and still over it.
bool held_here() { return ImGui::IsItemActive() && ImGui::IsItemHovered(); }

void draw_arrows(FilmWindow& w, bool enabled) {
  // Two buttons and the one gap between them fill the form's width.
  const float half = (film_form_width - ImGui::GetStyle().ItemSpacing.x) / 2.0f;
  const float high = ImGui::GetFrameHeight();
  std::optional<float> pressed;
  ui::button("◀##back", ImVec2(half, high), enabled);
  // Disabled arrows count as not pressed, so when a Zero begins during a feed, jog_step sees a
  // release and sends speed 0.
  if (enabled && held_here()) pressed = -1.0f;
  ImGui::SameLine();
  ui::button("▶##forward", ImVec2(half, high), enabled);
  if (enabled && !pressed && held_here()) pressed = 1.0f;
  // Called on frames without a press too, since that is how a release is noticed and a feed
  // stopped.
  const JogCommands sent = jog_step(w.jog, pressed, ImGui::GetTime(), w.focused);
  // The next press sends again: a failed request is not retried.
  if (sent.move)
    (void)w.session->with([&](scanners::VelketSession& s) { return scanners::velket_move_film(s, *sent.move); });
  if (sent.feed)
    (void)w.session->with([&](scanners::VelketSession& s) { return scanners::velket_feed_film(s, *sent.feed); });
}

void draw_zero_button(FilmWindow& w, RepaintHandle repaint) {
  const ImVec2 size(film_form_width, 0);
  if (w.levelling_running->load()) {
    if (ui::button("Cancel Zero", size, !w.cancel_requested->load())) {
      // This only asks for the end. The button stays, greyed out, until the running flag falls, so
      // a second Zero cannot start over one that is still winding down.
      w.cancel_requested->store(true);
      w.status->store({"Cancelling…", std::nullopt});
    }
  } else if (ui::button("Zero", size, true, zero_hover)) {
    start_zero(w, repaint);
  }
}

// The stream clock's `now_ms` as far as the scanner has kept silent since
// the live view last started (scanners::silence_judged_now_ms).
uint64_t silence_judged_now_ms(const FilmWindow& w, const scanners::StreamState& stream, uint64_t now_ms) {
  // Without an open session there is no silence clock to ask, and the plain stream time is used.
  if (!w.session || !w.session->session) return now_ms;
  return scanners::silence_judged_now_ms(stream, w.watch.started_ms, now_ms,
                                         w.session->session->interface.silence_clock());
}

void watch_the_stream(FilmWindow& w, std::chrono::steady_clock::time_point now) {
  // A moving film or a held arrow suspends the watch; the attempt count stays as it was.
  if (!w.live || !w.live->stream || w.jog.feed_speed != 0.0f || w.jog.held) return;
  // The Zero drives the stream itself, request by request, and watches the
  // scanner's silence on its own: a live view started over it would take
  // the place of the request it waits on, and the scanner, sending the live
  // view, would never be silent long enough to end that wait.
  if (w.levelling_running->load()) return;
  // Once the pipeline has marked its stream dead, no restart is tried and no attempt is used up.
  if (w.live->stream_dead && w.live->stream_dead->load()) return;
  const scanners::StreamState& stream = *w.live->stream;
  const uint64_t now_ms = silence_judged_now_ms(w, stream, scanners::stream_clock_ms(stream, now));
  const auto attempt = watch_stream(w.watch, now_ms, stream.last_transfer_ms.load(), stream.request_expected_ms.load());
  if (!attempt) return;
  OSTREL_WARN("ostrel", "[wizard] no data from the scanner for {} s: starting the stream again (attempt {} of {})",
              stream_silence_grace_ms / 1000, *attempt, stream_restart_limit);
  // Restarts at the form's pulses, so the exposure the user sees is kept. Success also moves the
  // watchdog's start time, which gives the new stream the full allowance plus 3 s before it is
  // judged silent.
  if (auto restarted = restart_live_view(w, w.pulses); !restarted.ok())
    OSTREL_WARN("ostrel", "[wizard] stream restart failed: {}", restarted.error().message);
}

void no_frames_hint(FilmWindow& w) {
  const auto now = std::chrono::steady_clock::now();
  if (w.jog.feed_speed != 0.0f || w.levelling_running->load() || w.jog.held) {
    // Pushing the time forward here means the hint needs a whole no_frames_after with the film at
    // rest and no Zero running.
    w.last_preview_at = now;
  } else if (now - w.last_preview_at > no_frames_after) {
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::PushStyleColor(ImGuiCol_Text, red);
    ui::text_wrapped(fmt::format("No frames from the scanner for {} s. Check the USB connection, or power cycle Velket",
                                 std::chrono::duration_cast<std::chrono::seconds>(no_frames_after).count()));
    ImGui::PopStyleColor();
  }
}

void take_levelling_result(FilmWindow& w) {
  std::lock_guard lock(w.levelling_result->mutex);
  // The slot works as a mailbox in which all zeros means empty. It is emptied once read; otherwise
  // the same result would come back every frame and undo whatever the user then sets in the LED
  // rows.
  if (w.levelling_result->pulses == LedPulses{}) return;
  w.pulses = w.levelling_result->pulses;
  w.levelling_result->pulses = {};
}

void detail_field(const char* label, const char* id, std::string& text, const char* hint) {
  ui::text(label);
  ui::input_text(id, text, hint, film_form_width);
}

void focus_readout(const FilmWindow& w) {
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::Separator();
  strong_text("Focus assist (central 512 px)");
  ui::text(fmt::format("Sharpness: {:.0f}", w.sharpness));
  // A peak of 0 gives an empty bar instead of a division by zero. A sharpness of 120 against a
  // peak of 160 fills 0.75 of it.
  const float fraction =
      w.sharpness_peak > 0.0 ? static_cast<float>(std::clamp(w.sharpness / w.sharpness_peak, 0.0, 1.0)) : 0.0f;
  const std::string peak = fmt::format("peak {:.0f}", w.sharpness_peak);
  ImGui::ProgressBar(fraction, ImVec2(film_form_width, 0), peak.c_str());
}

void draw_preview_column(FilmWindow& w, TextureRegistry& textures, float width, float height) {
  ImGui::BeginChild("##preview", ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar);
  const auto info = w.preview_texture ? textures.info(w.preview_texture.name()) : std::nullopt;
  const auto gl = w.preview_texture ? textures.gl_name(w.preview_texture) : std::nullopt;
  if (!info || info->width <= 0 || info->height <= 0) {
    ImGui::PushFont(font(FontFace::regular, 14.0f));
    const char* waiting = "Waiting for first frame…";
    const ImVec2 size = ImGui::CalcTextSize(waiting, nullptr, false, width);
    ImGui::SetCursorPos(ImVec2(std::max(0.0f, (width - size.x) / 2), std::max(0.0f, (height - size.y) / 2)));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ui::text(waiting);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::EndChild();
    return;
  }
  // The smaller ratio fits the whole picture in and keeps its shape. In a 600 by 900 column a 1200
  // by 900 picture gets min(0.5, 1.0) = 0.5, is drawn 600 by 450, and starts 225 below the top.
  const float s = std::min(width / static_cast<float>(info->width), height / static_cast<float>(info->height));
  const ImVec2 shown(info->width * s, info->height * s);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 at(origin.x + (width - shown.x) / 2, origin.y + (height - shown.y) / 2);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (gl && *gl != 0) {
    draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(*gl)), at,
                   ImVec2(at.x + shown.x, at.y + shown.y));
  }
  if (w.preview.focus_assist->load()) {
    // The preview is shrunk from the frame: the measured square in its pixels.
    const float frame_scale = w.preview_frame_scale > 0.0f ? w.preview_frame_scale : 1.0f;
    // Goes from frame pixels to preview pixels to screen points. A square of 512 frame pixels at a
    // frame scale of 0.5 is 256 preview pixels, and 128 points when s is 0.5. The cap keeps the
    // square within the picture.
    const float fw = std::min<float>(info->width, focus_window_px * frame_scale) * s;
    const float fh = std::min<float>(info->height, focus_window_px * frame_scale) * s;
    const ImVec2 centre(at.x + shown.x / 2, at.y + shown.y / 2);
    draw->AddRect(ImVec2(centre.x - fw / 2, centre.y - fh / 2), ImVec2(centre.x + fw / 2, centre.y + fh / 2),
                  IM_COL32(255, 0, 0, 255), 0.0f, 0, 2.0f);
  }
  ImGui::EndChild();
}

}  // namespace

void draw_film_window_form(FilmWindow& w, RepaintHandle repaint, std::chrono::steady_clock::time_point now) {
  const bool levelling = w.levelling_running->load();
  draw_arrows(w, !levelling);
  draw_zero_button(w, repaint);
  if (const std::string status = w.status->read().text; !status.empty()) {
    ImGui::Dummy(ImVec2(0, 2));
    // A refused or failed Zero reads as one, not as progress.
    const bool error = status.starts_with("Error: ");
    if (error) ImGui::PushStyleColor(ImGuiCol_Text, red);
    ui::text_wrapped(status);
    if (error) ImGui::PopStyleColor();
  }
  // Comes after the arrows and the Zero button, so a hold or a Zero that began in this frame
  // already keeps the stream from being restarted.
  watch_the_stream(w, now);
  no_frames_hint(w);
  // Time alone has to bring up the hint and the watchdog: a silent scanner sends no frames that
  // would cause a repaint.
  repaint.after(std::chrono::seconds(1));
  take_levelling_result(w);
  ImGui::Dummy(ImVec2(0, 4));
  bool changed = false;
  // The flag is read again because the button above may have started a Zero since `levelling` was
  // taken; the rows must lock in that same frame.
  draw_led_rows(w.pulses, changed, !w.levelling_running->load());
  if (changed) {
    (void)pipeline::change_live_exposure(*w.session, w.pulses);  // the next change sends again
    std::lock_guard lock(w.zeroed->mutex);
    // An adjustment after a Zero becomes the zeroed value. Before one the slot is all zeros and
    // stays so, because moving a slider must not unlock Save.
    if (w.zeroed->pulses != LedPulses{}) w.zeroed->pulses = w.pulses;
  }
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::Separator();
  ui::text("Process");
  draw_process_choice(w.process, film_form_width);
  detail_field("Manufacturer", "##manufacturer", w.manufacturer, "e.g. Kodak");
  detail_field("Series", "##series", w.series, "e.g. Portra");
  detail_field("ISO (box)", "##speed_design", w.speed_design, "e.g. 400");
  detail_field("ISO (shot)", "##speed_shot", w.speed_shot, "optional");
  detail_field("Developer", "##developer", w.developer, "e.g. HC-110");
  detail_field("Notes", "##notes", w.notes, "optional");
  if (ui::button("Save", ImVec2(film_form_width, 0), film_save_enabled(w))) save_film_entry(w);
  if (w.saved) ui::text_wrapped(film_saved_text);
  if (w.preview.focus_assist->load()) focus_readout(w);
  // A hold needs steady frames even when the pointer is still: jog_step starts the feed on a frame
  // at least 0.25 s after the press, and treats a gap of more than 0.5 s as a broken hold.
  if (w.jog.feed_speed != 0.0f || w.jog.held) repaint();
}

// Replacing a name's texture drops the older one at once, so the new
// picture goes under the name the drawn one does not use. Until it is
// uploaded the mailbox keeps only the newest picture.
void take_preview_image(FilmWindow& w, TextureRegistry& textures, RepaintHandle repaint) {
  if (w.preview_next) {
    const auto next = textures.info(w.preview_next.name());
    // Returning here leaves newer pictures in the mailbox and the drawn texture untouched, so the
    // preview does not blank while the upload is pending.
    if (!next || !next->uploaded) return;
    w.preview_texture = std::move(w.preview_next);
    w.preview_next = TextureHandle{};
    w.preview_frame_scale = w.preview_next_scale;
    // A picture without a measure leaves the last reading standing. The peak only rises here, so
    // the bar compares against the best focus seen so far.
    if (w.preview_next_sharpness) {
      w.sharpness = *w.preview_next_sharpness;
      w.sharpness_peak = std::max(w.sharpness_peak, w.sharpness);
    }
  }
  auto image = w.preview.images->take();
  if (!image) return;
  // A preview 600 high made from a frame of 2400 rows gives 0.25; without a row count the scale
  // falls back to 1.
  w.preview_next_scale = image->frame_rows > 0 ? static_cast<float>(image->image.height) / image->frame_rows : 1.0f;
  w.preview_next_sharpness = image->sharpness;
  const char* name = w.preview_texture.name() == "wizard_preview" ? "wizard_preview_b" : "wizard_preview";
  w.preview_next = textures.queue_upload(name, std::move(image->image));
  w.last_preview_at = std::chrono::steady_clock::now();
  repaint();  // the upload is applied at the start of the next frame
}

void show_zero_wizard_viewport(FilmWindow& w, bool close_requested, TextureRegistry& textures, RepaintHandle repaint,
                               const Clock& clock) {
  // Closing only clears `open` and skips the drawing; the feed and the stream are stopped in
  // close_film_window.
  if (close_requested) {
    w.open = false;
    return;
  }
  take_preview_image(w, textures, repaint);
  const ImGuiIO& io = ImGui::GetIO();
  // The key is ignored while a text field has the keyboard; otherwise typing an f in a film's name
  // would switch focus assist.
  if (!io.WantTextInput && ImGui::IsKeyPressed(GLFW_KEY_F, true)) {
    w.preview.focus_assist->store(!w.preview.focus_assist->load());
  }
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const auto info = w.preview_texture ? textures.info(w.preview_texture.name()) : std::nullopt;
  // Stays empty until a texture with a real size exists, so the column width is then worked out
  // without a picture.
  std::optional<ImVec2> image_size;
  if (info && info->width > 0 && info->height > 0) image_size = ImVec2(info->width, info->height);
  const float width = zero_wizard_preview_width(available, ImGui::GetStyle().ItemSpacing.x, image_size);
  draw_preview_column(w, textures, width, available.y);
  ImGui::SameLine();
  ImGui::BeginChild("##form", ImVec2(film_form_width, available.y), false);
  draw_film_window_form(w, repaint, monotonic_now(clock));
  ImGui::EndChild();
}

}  // namespace ostrel::gui
