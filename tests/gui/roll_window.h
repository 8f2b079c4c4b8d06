// An open roll in the window's update, frame by frame: a small EditRoll made
// current on the Processing tab, with no scanner listed.
#pragma once

#include "injected_memory.h"
#include "edit_roll.h"
#include "headless_ui.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <initializer_list>
#include <string_view>

namespace ostrel::gui::testing {

inline StartupInputs scannerless_inputs() {
  StartupInputs inputs;
  inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
  // And plenty of memory, whatever the host has free: a low reading gives
  // the heal buffers back.
  inputs.memory_monitor = gui::testing::plenty_of_memory();
  return inputs;
}

class RollWindow : public ::testing::Test {
 protected:
  // `prepare` fills the roll before it is handed to the application.
  template <typename Prepare>
  RollWindow(uint32_t frames, Prepare prepare) : edit_(frames) {
    prepare(edit_.roll);
    state().rolls.push_back(std::move(edit_.roll));
    state().current_roll = 1;
    state().main_tab = MainTab::Processing;
  }
  ~RollWindow() override {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = false;
    io.KeyShift = false;
  }
  AppState& state() { return ui_.state(); }
  RollSession& roll() { return state().rolls.front(); }

  // A click with the modifiers held, then enough frames that the next click
  // is not taken as the second of a double click.
  bool click_with(std::string_view label, bool shift, bool ctrl) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = shift;
    io.KeyCtrl = ctrl;
    const bool found = ui_.click(label);
    io.KeyShift = false;
    io.KeyCtrl = false;
    for (int i = 0; i < 30; ++i) ui_.frame();
    return found;
  }

  // One press of the key with Ctrl held, down in one frame and up in the next.
  void ctrl_key(int key) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeysDown[key] = true;
    ui_.frame();
    io.KeysDown[key] = false;
    ui_.frame();
    io.KeyCtrl = false;
  }

  // The keys go down together in one frame and come up in the next, with
  // the modifiers held over both.
  void press(std::initializer_list<int> keys, bool ctrl = false, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    for (int k : keys) io.KeysDown[k] = true;
    ui_.frame();
    for (int k : keys) io.KeysDown[k] = false;
    ui_.frame();
    io.KeyCtrl = false;
    io.KeyShift = false;
  }

  EditRoll edit_;
  HeadlessUi ui_{scannerless_inputs()};
};

}  // namespace ostrel::gui::testing
