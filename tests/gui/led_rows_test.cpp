// The film window's exposure rows and process choice.
#include "gui/scan/film_window/led_rows.h"

#include "headless_ui.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace ostrel::gui {
namespace {

TEST(LedRows, SliderValuesBecomePulses) {
  EXPECT_EQ(colour_pulse_from_ms(0.01), 10u);
  EXPECT_EQ(colour_pulse_from_ms(62.5), 62'500u);
  EXPECT_EQ(colour_pulse_from_ms(1.25), 1'250u);
  EXPECT_EQ(colour_pulse_from_ms(1.2504), 1'250u);
  EXPECT_EQ(colour_pulse_from_ms(1.2506), 1'251u);
  EXPECT_EQ(colour_pulse_from_ms(-1.0), 0u);
  EXPECT_EQ(colour_pulse_from_ms(1e12), 4'294'967'295u);
  const struct {
    int32_t slider;
    uint32_t pulse;
  } infrared[] = {{0, 0}, {1, 2}, {2, 2}, {3, 3}, {62'500, 62'500}};
  for (const auto& c : infrared) EXPECT_EQ(infrared_pulse_from_slider(c.slider), c.pulse) << c.slider;
}

class Rows : public ::testing::Test {
 protected:
  Rows()
      : ui_({}, [this](AppState&) {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(300, 400));
          ImGui::Begin("Rows");
          changed_ = false;
          draw_led_rows(pulses_, changed_, enabled_);
          draw_process_choice(process_, 280);
          ImGui::End();
        }) {}

  // Presses on the middle of the row's field, drags the pointer `dx` points
  // and lets go; whether the last frame with the button down saw a change.
  bool drag(const char* label, float dx) {
    // Half a second of frames first: a press soon after the last one on the
    // same field would be a double click, which opens it for typing.
    for (int i = 0; i < 30; ++i) ui_.frame();
    auto w = ui_.widgets().find(label);
    if (!w) return false;
    ImGuiIO& io = ImGui::GetIO();
    const float y = (w->min.y + w->max.y) / 2;
    const float x = (w->min.x + w->max.x) / 2;
    io.MousePos = ImVec2(x, y);
    ui_.frame();
    io.MouseDown[0] = true;
    ui_.frame();
    io.MousePos = ImVec2(x + dx, y);
    ui_.frame();
    const bool seen = changed_;
    ui_.frame();
    io.MouseDown[0] = false;
    ui_.frame();
    return seen;
  }

  LedPulses pulses_{1000, 1000, 1000, 400};
  bool changed_ = false;
  bool enabled_ = true;
  FilmProcess process_ = FilmProcess::c41;
  testing::HeadlessUi ui_;
};

TEST_F(Rows, DraggingToTheEndsGivesTenAndSixtyTwoThousandFiveHundredMicroseconds) {
  // The whole scale is 4000 points of drag.
  EXPECT_TRUE(drag("led_R", -5000));
  EXPECT_EQ(pulses_[0], 10u);
  EXPECT_TRUE(drag("led_B", 5000));
  EXPECT_EQ(pulses_[2], 62'500u);
  EXPECT_EQ(pulses_[1], 1000u) << "the other rows stay";
  EXPECT_TRUE(drag("led_IR", 5000));
  EXPECT_EQ(pulses_[3], 62'500u);
  EXPECT_TRUE(drag("led_IR", -5000));
  EXPECT_EQ(pulses_[3], 0u) << "infrared goes down to no dust frame";
}

// A short drag is a fine step: 28 points once took red from 3.5 to 9 ms.
TEST_F(Rows, AShortDragIsAFineStep) {
  const struct {
    float dx;
    uint32_t low, high;
  } cases[] = {{28.0f, 3'600, 3'800}, {-28.0f, 3'200, 3'400}, {4.0f, 3'500, 3'550}};
  for (const auto& c : cases) {
    pulses_[0] = 3'500;
    EXPECT_TRUE(drag("led_R", c.dx)) << c.dx;
    EXPECT_GE(pulses_[0], c.low) << c.dx;
    EXPECT_LE(pulses_[0], c.high) << c.dx;
  }
}

TEST_F(Rows, TypedMillisecondsAndTheShownValueMapToMicroseconds) {
  const struct {
    const char* slider;
    uint32_t pulse;  // what the row starts from
    const char* shown;
    const char* typed;
    uint32_t stored;
    size_t index;
  } cases[] = {
      {"led_G", 1'250, "1.25", "2.5", 2'500, 1},
      {"led_R", 62'500, "62.50", "0.01", 10, 0},
      {"led_IR", 1'500, "1500", "1", 2, 3},
  };
  for (const auto& c : cases) {
    pulses_[c.index] = c.pulse;
    ui_.settle();
    auto w = ui_.widgets().find(c.slider);
    ASSERT_TRUE(w) << c.slider;
    // Ctrl and a click turn the slider into a text field holding its value.
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.MousePos = ImVec2((w->min.x + w->max.x) / 2, (w->min.y + w->max.y) / 2);
    io.KeyCtrl = true;
    ui_.frame();
    io.MouseDown[0] = true;
    ui_.frame();
    io.MouseDown[0] = false;
    io.KeyCtrl = false;
    ui_.frame();
    const ImGuiInputTextState* field = ImGui::GetInputTextState(ImGui::GetActiveID());
    ASSERT_TRUE(field) << c.slider;
    EXPECT_STREQ(field->InitialTextA.Data, c.shown) << c.slider;
    io.AddInputCharactersUTF8(c.typed);  // over the whole value, selected on opening
    ui_.frame();
    io.KeysDown[GLFW_KEY_ENTER] = true;
    ui_.frame();
    io.KeysDown[GLFW_KEY_ENTER] = false;
    ui_.settle();
    EXPECT_EQ(pulses_[c.index], c.stored) << c.slider << " typed " << c.typed;
  }
}

TEST_F(Rows, DisabledRowsShowTheirValuesAndDoNotReact) {
  enabled_ = false;
  EXPECT_FALSE(drag("led_G", -200));
  EXPECT_EQ(pulses_[1], 1000u);
  EXPECT_FALSE(ui_.widgets().find("led_G")->enabled);
}

TEST_F(Rows, TheProcessListOffersThreeProcesses) {
  ASSERT_TRUE(ui_.click("C-41 (colour negative)"));
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("B&W (negative)"));
  EXPECT_TRUE(ui_.widgets().find("E-6 (colour reversal)"));
  EXPECT_FALSE(ui_.widgets().find("B&W (reversal)"));
  ASSERT_TRUE(ui_.click("E-6 (colour reversal)"));
  EXPECT_EQ(process_, FilmProcess::e6);
  // A reversal film edited from its entry keeps its process on show.
  process_ = FilmProcess::bw_reversal;
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("B&W (reversal)"));
  EXPECT_EQ(process_, FilmProcess::bw_reversal);
}

}  // namespace
}  // namespace ostrel::gui
