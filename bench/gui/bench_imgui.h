// What the window's benchmarks share: a bare ImGui context of 1500 × 1000
// (60 frames a second, no layout file, fonts built), as the headless tests
// use, and a window state whose scanner list stays empty.
#pragma once

#include "gui/app/app_state.h"

#include <imgui.h>

#include <memory>
#include <vector>

namespace ostrel::gui {

class BenchImGui {
 public:
  BenchImGui() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1500, 1000);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~BenchImGui() { ImGui::DestroyContext(context_); }
  BenchImGui(const BenchImGui&) = delete;
  BenchImGui& operator=(const BenchImGui&) = delete;

 private:
  ImGuiContext* context_;
};

// Startup inputs whose scanner lister finds nothing, so no benchmark waits
// on, or measures, a USB search.
inline StartupInputs bench_startup_inputs() {
  StartupInputs inputs;
  inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
  return inputs;
}

// The window's state without a real window. Declare it after the
// `BenchImGui` it draws into, so it goes first.
inline std::unique_ptr<AppState> bench_app_state(bool has_imgui = true) {
  return std::make_unique<AppState>(CreationContext{std::nullopt, has_imgui, 1.0f, RepaintHandle()},
                                    bench_startup_inputs());
}

}  // namespace ostrel::gui
