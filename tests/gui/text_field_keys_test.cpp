// While a text field takes the typing, the text-editing keys are its own:
// Ctrl+A selects the field's text, Delete, Backspace and the arrows edit it,
// Ctrl+Z undoes in it; none of them selects, removes or undoes frames.
#include "roll_window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string_view>

namespace ostrel::gui {
namespace {

class TextFieldKeys : public testing::RollWindow {
 protected:
  TextFieldKeys() : RollWindow(3, [](RollSession&) {}) {
    // The keys a text field reads, mapped as the GLFW back end maps them.
    ImGuiIO& io = ImGui::GetIO();
    const std::pair<ImGuiKey, int> keys[] = {
        {ImGuiKey_LeftArrow, GLFW_KEY_LEFT}, {ImGuiKey_RightArrow, GLFW_KEY_RIGHT}, {ImGuiKey_UpArrow, GLFW_KEY_UP},
        {ImGuiKey_DownArrow, GLFW_KEY_DOWN}, {ImGuiKey_Home, GLFW_KEY_HOME},        {ImGuiKey_End, GLFW_KEY_END},
        {ImGuiKey_Delete, GLFW_KEY_DELETE},  {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE}, {ImGuiKey_Enter, GLFW_KEY_ENTER},
        {ImGuiKey_A, GLFW_KEY_A},            {ImGuiKey_C, GLFW_KEY_C},              {ImGuiKey_V, GLFW_KEY_V},
        {ImGuiKey_X, GLFW_KEY_X},            {ImGuiKey_Y, GLFW_KEY_Y},              {ImGuiKey_Z, GLFW_KEY_Z}};
    for (const auto& [key, code] : keys) io.KeyMap[key] = code;
  }
  void type(std::string_view text) {
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    ui_.frame();
    ui_.frame();
  }
  const std::string& file_template() { return state().export_settings.file_template; }
};

TEST_F(TextFieldKeys, CtrlAInTheFileNameTemplateSelectsItsTextSoTypingReplacesIt) {
  state().main_tab = MainTab::Export;
  ASSERT_TRUE(ui_.click("file_template"));
  type("{name}");
  press({GLFW_KEY_A}, true);
  type("{frame_name}_print");
  EXPECT_EQ(file_template(), "{frame_name}_print") << "the template is what was typed";
  EXPECT_TRUE(roll().selected.empty()) << "Ctrl+A selected no frame";
}

TEST_F(TextFieldKeys, DeleteBackspaceArrowsAndCtrlZEditTheFieldAndLeaveTheFrames) {
  state().main_tab = MainTab::Export;
  roll().selected = {2};
  roll().quarter_turns[2] = 1;
  roll().undo_stack.push_back(UndoSnapshot{});  // a step a Ctrl+Z outside the field would take
  ASSERT_TRUE(ui_.click("file_template"));
  press({GLFW_KEY_A}, true);
  type("abcd");
  press({GLFW_KEY_BACKSPACE});
  EXPECT_EQ(file_template(), "abc");
  press({GLFW_KEY_LEFT});
  press({GLFW_KEY_LEFT});
  press({GLFW_KEY_DELETE});
  EXPECT_EQ(file_template(), "ac") << "Left twice, then Delete, took the b";
  press({GLFW_KEY_Z}, true);
  EXPECT_EQ(file_template(), "abc") << "Ctrl+Z undid the Delete in the field";
  EXPECT_EQ(roll().frames.size(), 3u) << "no frame was removed";
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{2})) << "the arrows moved no selection";
  EXPECT_EQ(roll().undo_stack.size(), 1u) << "Ctrl+Z undid nothing of the roll";
  EXPECT_EQ(roll().quarter_turns.at(2), 1);
}

}  // namespace
}  // namespace ostrel::gui
