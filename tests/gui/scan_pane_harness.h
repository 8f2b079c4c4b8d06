// The Scan pane drawn alone, frame by frame, in a bare ImGui context with
// the program's fonts: the scanner lists are handed in by the test (through
// the same intake the window uses) instead of the connection thread, so
// every frame sees exactly the list the test gave.
#pragma once

#include "gui/app/app_state.h"
#include "gui/app/state_parts.h"
#include "gui/scan/pane/scan_pane.h"
#include "gui/scan/pane/scanner_lists.h"
#include "gui/widgets/ui.h"
#include "headless_ui.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/calibration_record.h"
#include "pipeline/emulated_flat_field.h"
#include "scanners/firmware_log.h"
#include "scanners/model.h"
#include "scanners/usb/emu/emu_control.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <memory>
#include <set>
#include <string_view>
#include <thread>

namespace ostrel::gui::testing {

// The colours ImGui drew inside `w` in the last frame: of its glyphs (the
// vertices that sample the font) or of its plain fills, a button's face
// (those that sample the font's white pixel).
inline std::set<ImU32> colours_inside(const ui::RecordedWidget& w, bool fills) {
  std::set<ImU32> out;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data && i < data->CmdListsCount; ++i) {
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
      const bool inside = v.pos.x >= w.min.x && v.pos.x <= w.max.x && v.pos.y >= w.min.y && v.pos.y <= w.max.y;
      const bool fill = v.uv.x == white.x && v.uv.y == white.y;
      if (inside && fill == fills) out.insert(v.col);
    }
  }
  return out;
}
inline std::set<ImU32> glyph_colours_inside(const ui::RecordedWidget& w) { return colours_inside(w, false); }
inline std::set<ImU32> fill_colours_inside(const ui::RecordedWidget& w) { return colours_inside(w, true); }

// Start-up inputs whose connection thread finds no scanner.
inline StartupInputs no_scanners_found() {
  StartupInputs inputs;
  inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
  return inputs;
}

// The pane in its own window where the side panel stands.
inline void draw_pane_alone(AppState& state) {
  ImGui::SetNextWindowPos(ImVec2(1120, 0));
  ImGui::SetNextWindowSize(ImVec2(380, 1000));
  ImGui::Begin("##pane", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  draw_scan_pane(scan_pane_parts(state), 364.0f);
  ImGui::End();
}

class PaneHarness : public HeadlessUi {
 public:
  explicit PaneHarness(FrameBody body = draw_pane_alone) : HeadlessUi(no_scanners_found(), std::move(body)) {
    state().scan_pane.usbfs_limit_mb = [] { return std::optional<uint32_t>(); };
  }

  // Whether this frame drew a widget or text with exactly this label.
  bool shows(std::string_view label) const { return widgets().find(label).has_value(); }
};

// Frames of the whole window until the connection thread's list is in, at
// most 10 s (a limit that only keeps a broken build from hanging).
inline bool frames_until_listed(HeadlessUi& ui) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    ui.frame();
    if (!ui.state().scan_pane.scanner_list.empty()) {
      ui.settle();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A listed scanner as discovery reports it.
inline ScannerListEntry listed_scanner(scanners::ScannerUuid uuid, bool superspeed = true,
                                       std::optional<std::string> problem = std::nullopt) {
  scanners::ScannerInfo info;
  info.model = &scanners::velket_135();
  info.uuid = uuid;
  info.superspeed = superspeed;
  info.problem = std::move(problem);
  return ScannerListEntry{scanners::uuid_hex24(uuid), std::move(info)};
}

// The library folder the driver reads calibrations from, for one test.
class LibraryFolderSource {
 public:
  explicit LibraryFolderSource(std::filesystem::path library) {
    scanners::set_library_folder_source([library]() -> Result<std::filesystem::path> { return library; });
  }
  ~LibraryFolderSource() { scanners::set_library_folder_source(nullptr); }
  LibraryFolderSource(const LibraryFolderSource&) = delete;
  LibraryFolderSource& operator=(const LibraryFolderSource&) = delete;
};

// The emulated scanner from power-on at fast pace, a roll loaded with the
// gate on its clear leader (where a Zero is made).
inline void reset_emulator_on_clear_leader() {
  usb::emu::reset();
  usb::emu::set_pace(usb::emu::Pace::Fast);
  usb::emu::FilmSpec film;
  film.start_pos = 200;
  usb::emu::load_film(film);
}

inline constexpr const char* test_flat_field_name = "uniformity-20260301T100000Z.tiff";

// A whole calibration in the scanner's library folder: the emulated
// scanner's flat field image and a record naming it, with the rotation part
// (the emulated sensor's own tilt, as its calibration measures it, so that
// a frame's edges run straight down the scan) unless `with_rotation` is
// false; for the emulated scanner's identity, the same two files on the
// emulated scanner as well.
inline void write_cached_calibration(const std::filesystem::path& library, const scanners::ScannerUuid& uuid,
                                     bool with_rotation = true) {
  const std::filesystem::path folder = pipeline::scanner_folder_path_in(library, uuid);
  auto tiff = pipeline::encode_flat_field_tiff(ostrel::testing::emulated_flat_field_image());
  ASSERT_TRUE(tiff.ok());
  ASSERT_TRUE(pipeline::write_file_replacing(folder / test_flat_field_name, *tiff).ok());
  Calibration c;
  c.scanner = scanners::uuid_hex24(uuid);
  Uniformity u;
  u.image = test_flat_field_name;
  u.sha256 = pipeline::sha256_hex(std::string_view(*tiff));
  u.bytes = tiff->size();
  u.captured = "2026-03-01T10:00:00Z";
  u.writer = Writer{"ostrel test", "u", "h", "linux"};
  u.firmware = "0";
  const uint32_t p = ostrel::testing::emulated_flat_field_pulse;
  u.pulse_us = {p, p, p, p};
  u.frames = 16;
  u.ir_frames = 8;
  c.uniformity = u;
  if (with_rotation) c.rotation = Rotation{0.15, "2026-03-01T10:05:00Z", u.writer, {}, 40, {}, {}};
  auto text = pipeline::serialize_calibration(c);
  ASSERT_TRUE(text.ok());
  ASSERT_TRUE(pipeline::write_file_replacing(folder / pipeline::calibration_file_name, *text).ok());
  pipeline::forget_cached_calibration(uuid);
  // The emulated scanner holds what its copy says, as a calibrated scanner does.
  if (uuid.is_zero()) {
    usb::emu::fs_put(test_flat_field_name, std::vector<uint8_t>(tiff->begin(), tiff->end()));
    usb::emu::fs_put(std::string(pipeline::calibration_file_name), std::vector<uint8_t>(text->begin(), text->end()));
  }
}

}  // namespace ostrel::gui::testing
